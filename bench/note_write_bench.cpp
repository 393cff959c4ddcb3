// Note writes through the real ZtSyncServer: builds a 100-note and a
// 10,000-note document with the library, saved as .ztd (the whole file is
// rewritten on every write) and as .ztdb (one note's rows per write), and
// hands them to bench/lib/note_write_bench.py, which prints writes per second
// and the cost per write against the file size, beside the reference of the
// same run: Python writing the same number of bytes to a new file with fsync
// and rename (.ztd), or one UPDATE committed by Python's sqlite3 with
// synchronous=FULL on a copy of the database (.ztdb).
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOSqlite.h"
#include "FileFormatFactory.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Build(const std::string& path, int notes)
{
    NoteDocument doc;
    for (int i = 0; i < notes; ++i) {
        doc.NodeInsert("", -1, true, false);
        NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(doc.GetNodeCount() - 1));
        note.SetTitle(("note " + std::to_string(i)).c_str());
        std::string text = "bench-text-" + std::to_string(i) + " ";
        for (int k = 0; k < 20; ++k)
            text += "some words of the note body that make it look like a real note; ";
        note.SetText(text.c_str(), nullptr, nullptr, true);
    }
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return doc.Save(path.c_str(), walker, false, 0, nullptr, "", 0, 0, false) == SAVE_OK;
}

}  // namespace

int main()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        std::perror("readlink");
        return 1;
    }
    self[n] = '\0';
    std::string build(self);
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    const std::string server = build + "/tools/SyncServer/ZtSyncServer";

    FileFormatFactory::Get().Register(2, FormatIO_HTML::Create);
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);

    char folder[] = "/tmp/zt_notewrite_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string args;
    for (const char* ext : {".ztd", ".ztdb"}) {
        for (int notes : {100, 10000}) {
            const std::string path = std::string(folder) + "/n" + std::to_string(notes) + ext;
            if (!Build(path, notes)) {
                std::fprintf(stderr, "note_write_bench: cannot build %s\n", path.c_str());
                return 1;
            }
            args += " '" + path + "'";
        }
    }
    const std::string script = std::string(ZT_SOURCE_DIR) + "/bench/lib/note_write_bench.py";
    const int status = std::system((std::string(ZT_PYTHON) + " '" + script + "' '" + server + "'" + args).c_str());
    std::system((std::string("rm -rf '") + folder + "'").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : 1;
}
