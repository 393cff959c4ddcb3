// A second program instance for the logger tests: takes the log file target at
// argv[1], logs one line, says "ready" and keeps the file until stdin closes.
#include "logger.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, argv[1]);
    if (!xLog_HasTarget(LOG_TARGET_FILE))
        return 1;
    xLog(LOG_INFO, "helper holds the log\n");
    printf("ready\n");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    xLog_CloseAllTargets();
    return 0;
}
