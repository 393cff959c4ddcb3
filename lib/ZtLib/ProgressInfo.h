// ProgressInfo: process-wide progress of the running long load or save, with a
// cancel flag that loaders, writers and the upload poll.
// Thread-safety: none. The counters are plain globals; one long operation at a
// time reports through them, concurrent ones overwrite each other's values.
#pragma once

class ProgressInfo
{
public:
    // Sets the total amount of work and resets the work done to 0.
    static void SetTotalSize(int total);
    // Stores the work done; a value above the total is logged as a warning and
    // stored anyway.
    static void SetCurrentSize(int current);

    static int _nTotalSize;
    static int _nCurrentSize;
    static bool _bCanceled;
};
