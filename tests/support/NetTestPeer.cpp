/*
 * Gets a port by opening a socket on port 0; -1 on failure.
 */
#include "support/NetTestPeer.h"

#include "net/xSocket.h"

namespace nettest {

int FreePort()
{
    xSocket s;
    if (!s.Open("127.0.0.1", 0))
        return -1;
    return s.GetLocalPort();
}

}  // namespace nettest
