// The document comparison of the real ZtSyncServer: writes the shared
// 10,000-note document (HtmlBenchDoc.h) as native HTML (.ztd) and, through
// the library, as a SQLite document (.ztdb), and hands both to
// bench/lib/doc_compare_bench.py, which uploads them to a server of its own
// and prints the time per "/document/compare" request over TLS (a snapshot
// equal to the server's copy, and one with 10% of the notes changed) beside
// the references of the same run: "/document/tree" of the same document and
// "/ping" through the same server, and Python's json.loads of the snapshot.
#include "FileFormatFactory.h"
#include "HtmlBenchDoc.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOSqlite.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr)
        std::fclose(f);
    return ok;
}

// The .ztd document read by the library and saved as .ztdb.
bool ConvertToSqlite(const std::string& from, const std::string& to)
{
    NoteDocument doc;
    if (doc.Load(from.c_str(), "", 0, false, false, 0) != LOAD_OK)
        return false;
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return doc.Save(to.c_str(), walker, false, 0, nullptr, "", 0, 0, false) == SAVE_OK;
}

}  // namespace

int main()
{
    // The server binary lies beside this program's folder in the build tree.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        std::perror("readlink");
        return 1;
    }
    self[n] = '\0';
    std::string build(self);
    build = build.substr(0, build.rfind('/'));  // <build>/bench
    build = build.substr(0, build.rfind('/'));  // <build>
    const std::string server = build + "/tools/SyncServer/ZtSyncServer";

    FileFormatFactory::Get().Register(2, FormatIO_HTML::Create);
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);

    char folder[] = "/tmp/zt_compare_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string ztd = std::string(folder) + "/bench.ztd";
    const std::string ztdb = std::string(folder) + "/bench.ztdb";
    if (!WriteFile(ztd, HtmlBenchDoc::MakeDocument()) || !ConvertToSqlite(ztd, ztdb)) {
        std::fprintf(stderr, "doc_compare_bench: cannot write the documents in %s\n", folder);
        return 1;
    }
    const std::string script = std::string(ZT_SOURCE_DIR) + "/bench/lib/doc_compare_bench.py";
    const std::string command = std::string(ZT_PYTHON) + " '" + script + "' '" + server + "' " +
                                std::to_string(HtmlBenchDoc::kNotes) + " '" + ztd + "' '" + ztdb + "'";
    const int status = std::system(command.c_str());
    std::system((std::string("rm -rf '") + folder + "'").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : 1;
}
