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
#include "ServerBenchDriver.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
    return ServerBenchDriver::SaveWhole(doc, path);
}

}  // namespace

int main()
{
    std::string server, folder;
    if (!ServerBenchDriver::Prepare("/tmp/zt_notewrite_bench_XXXXXX", server, folder))
        return 1;
    std::string args;
    for (const char* ext : {".ztd", ".ztdb"}) {
        for (int notes : {100, 10000}) {
            const std::string path = folder + "/n" + std::to_string(notes) + ext;
            if (!Build(path, notes)) {
                std::fprintf(stderr, "note_write_bench: cannot build %s\n", path.c_str());
                return 1;
            }
            args += " '" + path + "'";
        }
    }
    return ServerBenchDriver::RunDriver("note_write_bench.py", "'" + server + "'" + args, folder);
}
