// Starts the TLS library the way the programs do, makes a context from the
// certificate given as argument (if any), frees it, calls the explicit
// cleanup and exits 0. The log goes to the screen so the caller can read the
// provider lines.
#include "logger.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"

#include <cstdio>

int main(int argc, char** argv)
{
    xLog_AddTarget(LOG_TARGET_SCREEN, LOG_TRACE, nullptr);
    xSSLSocket::InitSSLLib();
    {
        xSSLContext ctx;
        if (!ctx.Create(6))
            return 2;
        if (argc > 1 && !ctx.LoadKey(argv[1], argv[1], "", 1))
            return 3;
    }
    xSSLSocket::CleanupSSLLib();
    puts("helper done");
    return 0;
}
