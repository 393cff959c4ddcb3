// Log capture for tests.
#include "support/DocLogCapture.h"

#include "debug/CircularBuffer.h"

#include <mutex>

// Closes the ring target before swapping in a new buffer and opens it afterwards, so no line goes
// to a ring that is being replaced and the capture starts with an empty one.
DocLogCapture::DocLogCapture(LogLevel level)
{
    xLog_CloseTarget(LOG_TARGET_BUFFER);
    g_objCrashLog = new CircularBuffer(1 << 20);
    xLog_AddTarget(LOG_TARGET_BUFFER, level, nullptr);
}

DocLogCapture::~DocLogCapture()
{
    xLog_CloseTarget(LOG_TARGET_BUFFER);
}

std::string DocLogCapture::Text() const
{
    std::string out;
    xLog_GetBufferString(out);
    return out;
}

int DocLogCapture::Count(const std::string& text) const
{
    const std::string all = Text();
    int n = 0;
    // Resumes the search after the whole match, so overlapping matches are not counted: "aa" in
    // "aaaa" gives 2, not 3.
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size()))
        ++n;
    return n;
}

namespace {

::testing::AssertionResult FailureWithLog(const std::string& what, const std::string& log)
{
    return ::testing::AssertionFailure() << what << "; captured log (" << log.size() << " bytes):\n" << log;
}

}  // namespace

::testing::AssertionResult DocLogCapture::Has(const std::string& text) const
{
    // One copy of the log serves both the search and the failure message, so the text printed is
    // the text that was searched.
    const std::string all = Text();
    if (all.find(text) != std::string::npos)
        return ::testing::AssertionSuccess();
    return FailureWithLog("log lacks \"" + text + "\"", all);
}

::testing::AssertionResult DocLogCapture::Has(const std::string& text, int times) const
{
    const int n = Count(text);
    if (n == times)
        return ::testing::AssertionSuccess();
    return FailureWithLog(
        "log holds \"" + text + "\" " + std::to_string(n) + " times, expected " + std::to_string(times), Text());
}

::testing::AssertionResult DocLogCapture::Lacks(const std::string& text) const
{
    const std::string all = Text();
    if (all.find(text) == std::string::npos)
        return ::testing::AssertionSuccess();
    return FailureWithLog("log holds \"" + text + "\"", all);
}

::testing::AssertionResult DocLogCapture::IsEmpty() const
{
    const std::string all = Text();
    if (all.empty())
        return ::testing::AssertionSuccess();
    return FailureWithLog("log is not empty", all);
}

void DocLogCapture::Clear()
{
    // Holds the logger's mutex from reading the ring pointer to clearing the ring, so code that
    // takes the same mutex cannot act in between. With no ring installed there is nothing to
    // clear.
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (CircularBuffer* ring = g_objCrashLog.load())
        ring->Clear();
}
