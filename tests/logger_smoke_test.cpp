/*
 * Checks that a formatted message follows a 13-character prefix.
 */
#include "logger.h"

#include <gtest/gtest.h>

TEST(Logger, FormatMsgHasTimePrefix)
{
    std::string s = xLog_FormatMsg("hello %d", 5);
    ASSERT_GE(s.size(), 13u);
    EXPECT_EQ(s.substr(13), "hello 5");
}
