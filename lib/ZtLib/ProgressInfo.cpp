/*
 * Keeps the done and total counts of one long operation in static members; setting a total
 * restarts the done count and leaves the cancel flag as it was.
 */
#include "ProgressInfo.h"

#include "logger.h"

int ProgressInfo::_nTotalSize = 0;
int ProgressInfo::_nCurrentSize = 0;
bool ProgressInfo::_bCanceled = false;

void ProgressInfo::SetTotalSize(int total)
{
    _nCurrentSize = 0;
    _nTotalSize = total;
    xLog(LOG_DEBUG, "Progress: SetTotalSize %d\n", total);
}

void ProgressInfo::SetCurrentSize(int current)
{
    if (current > _nTotalSize)
        xLog(LOG_WARNING, "Progress: invalid progress state detected %d/%d!\n", current, _nTotalSize);
    _nCurrentSize = current;
}
