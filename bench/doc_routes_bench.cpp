// The document reading routes of the real ZtSyncServer under load: writes the
// shared 10,000-note document (HtmlBenchDoc.h) and hands it to
// bench/lib/doc_routes_bench.py, which uploads it to a server of its own and
// prints "/document/tree" and "/document/note" requests per second (wrk with
// a Lua body, over TLS keep-alive) beside "/ping" of the same run, and the
// tree's time in the server against Python's json.dumps of the same rows.
#include "HtmlBenchDoc.h"
#include "ServerBenchDriver.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    std::string server, folder;
    if (!ServerBenchDriver::Prepare("/tmp/zt_docroutes_bench_XXXXXX", server, folder))
        return 1;
    const std::string path = folder + "/bench.ztd";
    const std::string html = HtmlBenchDoc::MakeDocument();
    if (!ServerBenchDriver::WriteFile(path, html))
        return 1;
    std::printf("document: %d notes, %.1f MB (native HTML)\n", HtmlBenchDoc::kNotes, html.size() / 1e6);
    std::fflush(stdout);

    return ServerBenchDriver::RunDriver(
        "doc_routes_bench.py", "'" + server + "' '" + path + "' " + std::to_string(HtmlBenchDoc::kNotes), folder);
}
