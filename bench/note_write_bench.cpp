// Note writes through the real ZtSyncServer: builds a 100-note and a
// 10,000-note document with the library, saved as .ztd (the whole file is
// rewritten on every write) and as .ztdb (one note's rows per write), and
// hands them to bench/lib/note_write_bench.py, which prints writes per second
// and the cost per write against the file size, beside the reference of the
// same run: Python writing the same number of bytes to a new file with fsync
// and rename (.ztd), or one UPDATE committed by Python's sqlite3 with
// synchronous=FULL on a copy of the database (.ztdb).
#include "ServerBenchDriver.h"

#include <cstdio>
#include <string>

int main()
{
    std::string server, folder;
    if (!ServerBenchDriver::Prepare("/tmp/zt_notewrite_bench_XXXXXX", server, folder))
        return 1;
    std::string args;
    for (const char* ext : {".ztd", ".ztdb"}) {
        for (int notes : {100, 10000}) {
            const std::string path = folder + "/n" + std::to_string(notes) + ext;
            if (!ServerBenchDriver::SavePlainNotes(path, notes)) {
                std::fprintf(stderr, "note_write_bench: cannot build %s\n", path.c_str());
                return 1;
            }
            args += " '" + path + "'";
        }
    }
    return ServerBenchDriver::RunDriver("note_write_bench.py", "'" + server + "'" + args, folder);
}
