// A save's wait for the storage device, announced to the program around it.
// A whole-file save writes its bytes, then waits for the device to hold them
// (sync, rename, folder sync); that wait touches no document in memory. A
// program that serialises document access under one lock can give the lock
// up for the wait, so other requests are served meanwhile, and keep requests
// for the same file waiting until the scope ends.
// Thread-safety: the hook is set once at start-up, before any save runs;
// scopes may run on any thread, each calling the hook on its own thread.
#pragma once

#include <string>

// Called with begin true before the wait for `path` and with begin false
// after it, on the saving thread. Must not fail and must not throw.
using DurableWaitHook = void (*)(const std::string& path, bool begin);

// Sets the process-wide hook (null: none, the default).
void SetDurableWaitHook(DurableWaitHook hook);

// Calls the hook with begin true on construction and false on destruction
// (nothing without a hook). Nothing inside the scope may touch a document.
class DurableWaitScope
{
public:
    explicit DurableWaitScope(const std::string& path);
    ~DurableWaitScope();
    DurableWaitScope(const DurableWaitScope&) = delete;
    DurableWaitScope& operator=(const DurableWaitScope&) = delete;

private:
    const std::string m_strPath;
    const DurableWaitHook m_pHook;
};
