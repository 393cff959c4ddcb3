// Whether one client's note writes stall the others: builds the plain
// document of the write benches with 10,000 notes of 312 words as .ztd
// (about 19.7 MB, rewritten on every write) and hands it to bench/lib/write_interference_bench.py, which
// writes notes through the real ZtSyncServer as fast as one TLS connection
// can while a second connection sends "/ping", and prints the ping latency
// (median, p99) idle and under the writes, and the write rate beside Python
// writing the stored file's bytes with fsync and rename in the same run.
#include "ServerBenchDriver.h"

#include <cstdio>
#include <string>

int main()
{
    std::string server, folder;
    if (!ServerBenchDriver::Prepare("/tmp/zt_interference_bench_XXXXXX", server, folder))
        return 1;
    const std::string path = folder + "/n10000.ztd";
    if (!ServerBenchDriver::SavePlainNotes(path, 10000, 26)) {
        std::fprintf(stderr, "write_interference_bench: cannot build %s\n", path.c_str());
        return 1;
    }
    return ServerBenchDriver::RunDriver("write_interference_bench.py", "'" + server + "' '" + path + "'", folder);
}
