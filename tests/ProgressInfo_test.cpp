#include "ProgressInfo.h"

#include <gtest/gtest.h>

TEST(ProgressInfo, SetTotalSizeResetsCurrent)
{
    ProgressInfo::SetTotalSize(10);
    ProgressInfo::SetCurrentSize(4);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 4);
    ProgressInfo::SetTotalSize(20);
    EXPECT_EQ(ProgressInfo::_nTotalSize, 20);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 0);
}

TEST(ProgressInfo, CurrentAboveTotalIsStoredAnyway)
{
    ProgressInfo::SetTotalSize(5);
    ProgressInfo::SetCurrentSize(7);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 7);
}
