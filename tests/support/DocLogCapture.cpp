// Log capture for tests.
#include "support/DocLogCapture.h"

#include "debug/CircularBuffer.h"

#include <mutex>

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
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size()))
        ++n;
    return n;
}

void DocLogCapture::Clear()
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (CircularBuffer* ring = g_objCrashLog.load())
        ring->Clear();
}
