// The server's memory for one large write: builds the 100-note plain
// document of the write benches as .ztd and as .ztdb and hands them to
// bench/lib/write_memory_bench.py, which sends one note of 50 MB of text to a
// fresh ZtSyncServer per case, once as a note write ("/document/note/write")
// and once as a one-note branch ("/document/branch/create"), and prints the
// rise of the server's peak resident memory (VmHWM) above what it held with
// the document open, against the request body's size.
#include "ServerBenchDriver.h"

#include <cstdio>
#include <string>

int main()
{
    std::string server, folder;
    if (!ServerBenchDriver::Prepare("/tmp/zt_writemem_bench_XXXXXX", server, folder))
        return 1;
    std::string args;
    for (const char* ext : {".ztd", ".ztdb"}) {
        const std::string path = folder + "/n100" + ext;
        if (!ServerBenchDriver::SavePlainNotes(path, 100)) {
            std::fprintf(stderr, "write_memory_bench: cannot build %s\n", path.c_str());
            return 1;
        }
        args += " '" + path + "'";
    }
    return ServerBenchDriver::RunDriver("write_memory_bench.py", "'" + server + "'" + args, folder);
}
