// The document comparison of the real ZtSyncServer: writes the shared
// 10,000-note document (HtmlBenchDoc.h) as native HTML (.ztd) and, through
// the library, as a SQLite document (.ztdb), and hands both to
// bench/lib/doc_compare_bench.py, which uploads them to a server of its own
// and prints the time per "/document/compare" request over TLS (a snapshot
// equal to the server's copy, and one with 10% of the notes changed) beside
// the references of the same run: "/document/tree" of the same document and
// "/ping" through the same server, and Python's json.loads of the snapshot.
#include "HtmlBenchDoc.h"
#include "NoteDocument.h"
#include "ServerBenchDriver.h"
#include "formats/FormatIOBase.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The .ztd document read by the library and saved as .ztdb.
bool ConvertToSqlite(const std::string& from, const std::string& to)
{
    NoteDocument doc;
    return doc.Load(from.c_str(), "", 0, false, false, 0) == LOAD_OK && ServerBenchDriver::SaveWhole(doc, to);
}

}  // namespace

int main()
{
    std::string server, folder;
    if (!ServerBenchDriver::Prepare("/tmp/zt_compare_bench_XXXXXX", server, folder))
        return 1;
    const std::string ztd = folder + "/bench.ztd";
    const std::string ztdb = folder + "/bench.ztdb";
    if (!ServerBenchDriver::WriteFile(ztd, HtmlBenchDoc::MakeDocument()) || !ConvertToSqlite(ztd, ztdb)) {
        std::fprintf(stderr, "doc_compare_bench: cannot write the documents in %s\n", folder.c_str());
        return 1;
    }
    return ServerBenchDriver::RunDriver(
        "doc_compare_bench.py",
        "'" + server + "' " + std::to_string(HtmlBenchDoc::kNotes) + " '" + ztd + "' '" + ztdb + "'", folder);
}
