// The test-output helpers that name load and save results and print the
// captured log: a failing check must say which result or which log line it
// met, or the helpers hide what they were made to show.
#include "support/DocLogCapture.h"
#include "support/DocResultNames.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

TEST(DocResultNames, EveryLoadAndSaveResultHasItsName)
{
    // The last row is a code without a name; the number must appear in the text, or an unknown
    // result could not be identified. The save table ends the same way.
    const std::pair<int, const char*> loads[] = {
        {LOAD_NOT_SUPPORTED, "LOAD_NOT_SUPPORTED"},
        {LOAD_OK, "LOAD_OK"},
        {LOAD_ABORTED, "LOAD_ABORTED"},
        {LOAD_FILE_NOT_FOUND, "LOAD_FILE_NOT_FOUND"},
        {LOAD_BAD_PASSWORD, "LOAD_BAD_PASSWORD"},
        {LOAD_UNSUPPORTED_FORMAT, "LOAD_UNSUPPORTED_FORMAT"},
        {LOAD_PARSE_ERROR, "LOAD_PARSE_ERROR"},
        {LOAD_NO_PERMISSION, "LOAD_NO_PERMISSION"},
        {LOAD_LOCKED, "LOAD_LOCKED"},
        {LOAD_FAILED, "LOAD_FAILED"},
        {LOAD_UPGRADE_FAILED, "LOAD_UPGRADE_FAILED"},
        {9, "LOAD_? (9)"},
    };
    // The code is printed on failure because a wrong name alone would not tell which row it came
    // from.
    for (const auto& [code, name] : loads)
        EXPECT_EQ(LoadResultName(code), name) << code;
    const std::pair<int, const char*> saves[] = {
        {SAVE_OK, "SAVE_OK"},
        {SAVE_ABORTED, "SAVE_ABORTED"},
        {SAVE_UNSUPPORTED_FORMAT, "SAVE_UNSUPPORTED_FORMAT"},
        {SAVE_FILE_OP_FAILED, "SAVE_FILE_OP_FAILED"},
        {SAVE_OPEN_FAILED, "SAVE_OPEN_FAILED"},
        {SAVE_TRANSACTION_FAILED, "SAVE_TRANSACTION_FAILED"},
        {SAVE_CSS_MISSING, "SAVE_CSS_MISSING"},
        {SAVE_FAILED, "SAVE_FAILED"},
        {SAVE_WRITE_ERROR, "SAVE_WRITE_ERROR"},
        {SAVE_NOT_WRITABLE, "SAVE_NOT_WRITABLE"},
        {SAVE_NO_MEMORY, "SAVE_NO_MEMORY"},
        {-1, "SAVE_? (-1)"},
    };
    for (const auto& [code, name] : saves)
        EXPECT_EQ(SaveResultName(code), name) << code;
}

TEST(DocResultNames, FailedChecksNameBothResults)
{
    // These macros pass only when the statement fails once, in the stated way, with a message
    // containing the text. EXPECT_FATAL_FAILURE cannot use local variables in its statement, so
    // constants are passed.
    EXPECT_NONFATAL_FAILURE(EXPECT_LOAD_OK(LOAD_PARSE_ERROR), "gave LOAD_PARSE_ERROR (5), expected LOAD_OK (0)");
    EXPECT_FATAL_FAILURE(ASSERT_SAVE_IS(SAVE_OK, SAVE_WRITE_ERROR), "gave SAVE_OK (0), expected SAVE_WRITE_ERROR (10)");
    const int expected = LOAD_LOCKED;
    // Calling the predicate directly gives the whole message to compare. It ends with the source
    // text of the expected value, which tells a reader of a table-driven test where the 7 came
    // from.
    const ::testing::AssertionResult row = LoadResultIs("doc.Load()", "c.expected", LOAD_OK, expected);
    EXPECT_FALSE(row);
    EXPECT_STREQ(row.message(), "doc.Load() gave LOAD_OK (0), expected LOAD_LOCKED (7) from c.expected");
    EXPECT_TRUE(IsSaveOk(SAVE_OK));
    // The one-argument check has no expression text to quote, so its message speaks of "the load".
    EXPECT_STREQ(IsLoadOk(LOAD_BAD_PASSWORD).message(), "the load gave LOAD_BAD_PASSWORD (3)");
}

TEST(DocLogCaptureChecks, FailedChecksQuoteTheTextAndPrintTheLog)
{
    DocLogCapture log;
    xLog(LOG_ERROR, "first line\n");
    // Logging the same line twice separates the two forms of Has: without a count one match or
    // more is enough, while a count must be met exactly, so 2 passes and 1 fails.
    xLog(LOG_ERROR, "first line\n");
    EXPECT_TRUE(log.Has("first line"));
    EXPECT_TRUE(log.Has("first line", 2));
    EXPECT_TRUE(log.Lacks("second line"));

    // Reading message() from the failed result shows its wording without failing this test.
    const std::string missing = log.Has("second line").message();
    EXPECT_NE(missing.find("log lacks \"second line\""), std::string::npos) << missing;
    // The captured text must be part of the message, so that a failure shows what was logged
    // instead.
    EXPECT_NE(missing.find("first line"), std::string::npos) << missing;
    const std::string count = log.Has("first line", 1).message();
    EXPECT_NE(count.find("\"first line\" 2 times, expected 1"), std::string::npos) << count;
    // The search matches part of a line, so "first" is found in "first line" and Lacks fails.
    const std::string present = log.Lacks("first").message();
    EXPECT_NE(present.find("log holds \"first\"; captured log"), std::string::npos) << present;
    EXPECT_FALSE(log.IsEmpty());
    log.Clear();
    EXPECT_TRUE(log.IsEmpty());
}
