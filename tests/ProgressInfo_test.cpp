/*
 * Checks the size counters and cancel flag of ProgressInfo, along with the log text that changing
 * the sizes produces. Each test gets a new in-memory log buffer, but ProgressInfo's values are
 * static and the fixture does not reset them, so both size tests set a total before they rely on
 * the current size.
 */
#include "ProgressInfo.h"
#include "debug/CircularBuffer.h"
#include "logger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ProgressInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
            g_objCrashLog = new CircularBuffer(10000);
        }
        xLog_AddTarget(LOG_TARGET_BUFFER, LOG_DEBUG, nullptr);
    }
    void TearDown() override { xLog_CloseAllTargets(); }

    static std::string Log()
    {
        std::string s;
        xLog_GetBufferString(s);
        return s;
    }
};

}  // namespace

TEST_F(ProgressInfoTest, SetTotalSizeResetsCurrentAndLogsAtDebugLevel)
{
    ProgressInfo::SetTotalSize(10);
    ProgressInfo::SetCurrentSize(4);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 4);
    ProgressInfo::SetTotalSize(20);
    EXPECT_EQ(ProgressInfo::_nTotalSize, 20);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 0);
    std::string log = Log();
    EXPECT_NE(log.find("Progress: SetTotalSize 10\r\n"), std::string::npos);
    EXPECT_NE(log.find("Progress: SetTotalSize 20\r\n"), std::string::npos);
    EXPECT_EQ(log.find("invalid"), std::string::npos);
}

TEST_F(ProgressInfoTest, CurrentAboveTotalIsWarnedAndStoredAnyway)
{
    ProgressInfo::SetTotalSize(5);
    // With the target at LOG_WARNING and the buffer cleared after SetTotalSize, 5 of 5 must leave
    // the log empty, while 7 of 5 adds one line.
    xLog_AddTarget(LOG_TARGET_BUFFER, LOG_WARNING, nullptr);
    g_objCrashLog.load()->Clear();
    ProgressInfo::SetCurrentSize(5);
    EXPECT_EQ(Log(), "");
    ProgressInfo::SetCurrentSize(7);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 7);
    std::string log = Log();
    // substr throws when its start lies past the end, so the length is asserted first.
    ASSERT_GE(log.size(), 13u);
    EXPECT_EQ(log.substr(13), "Progress: invalid progress state detected 7/5!\r\n");
}

TEST_F(ProgressInfoTest, CancelFlagStartsClear)
{
    EXPECT_FALSE(ProgressInfo::_bCanceled);
}
