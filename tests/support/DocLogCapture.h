// Captures log lines in a test through the logger's in-memory ring target:
// construct, run the code, then check with Has, Lacks or IsEmpty, which print
// the captured log when they fail:
//   EXPECT_TRUE(log.Has("Invalid document password"));
//   EXPECT_TRUE(log.Has("Hash value the same", 1));  // exactly once
//   EXPECT_TRUE(log.Lacks(secret));
// Text(), Contains() and Count() give the raw text and answers. One at a time
// per test process (the ring is process-wide); the destructor switches the
// ring target off again.
#pragma once

#include "logger.h"

#include <gtest/gtest.h>

#include <string>

class DocLogCapture
{
public:
    explicit DocLogCapture(LogLevel level = LOG_TRACE);
    ~DocLogCapture();
    DocLogCapture(const DocLogCapture&) = delete;
    DocLogCapture& operator=(const DocLogCapture&) = delete;

    // Everything logged since construction or the last Clear.
    std::string Text() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // Number of times text occurs.
    int Count(const std::string& text) const;

    // Checks for EXPECT_TRUE/ASSERT_TRUE; a failure message quotes the text
    // looked for and holds the whole captured log.
    // text occurs at least once.
    ::testing::AssertionResult Has(const std::string& text) const;
    // text occurs exactly `times` times.
    ::testing::AssertionResult Has(const std::string& text, int times) const;
    // text does not occur.
    ::testing::AssertionResult Lacks(const std::string& text) const;
    // Nothing was logged.
    ::testing::AssertionResult IsEmpty() const;
    void Clear();
};
