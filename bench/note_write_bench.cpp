// Note writes through the real ZtSyncServer: builds a 100-note and a
// 10,000-note document with the library, saved as .ztd (the whole file is
// rewritten on every write) and as .ztdb (one note's rows per write), and
// hands them to bench/lib/note_write_bench.py (with a third .ztdb: the
// 10,000 notes with three custom properties each), which prints writes per second
// and the cost per write against the file size, beside the reference of the
// same run: Python writing the same number of bytes to a new file with fsync
// and rename (.ztd), or one UPDATE committed by Python's sqlite3 with
// synchronous=FULL on a copy of the database (.ztdb). The two take turns in
// short rounds, so that both see the same load of a shared machine; the bytes
// each writes per write are printed beside (they do not depend on the load).
//
// Before that, in this process, the parts of one .ztd note write of the
// 10,000-note document, medians of several runs beside a write + fsync +
// rename of the saved file's bytes: the save after a one-note change (the
// server's way: adopted, UID kept), the same save with every note serialised
// (no kept blocks), the in-memory rendering, the fingerprints of all notes,
// and the O(notes) steps beside it (the save's coverage walk, a plain walk,
// and a map rebuild, which the note write no longer makes).
#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOHtml_BlockCache.h"
#include "ServerBenchDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// --- in-process parts of one .ztd note write ---------------------------------

constexpr int kRuns = 7;

double MedianMs(const std::function<void()>& step, int runs = kRuns)
{
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        step();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// As the server saves: whole document, adopted, UID kept.
int SaveAdopted(NoteDocument& doc, const std::string& path)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return doc.Save(path.c_str(), walker, true, 0, nullptr, "", 0, 0, true);
}

// The reference: the bytes written to a new file, synced, renamed over.
bool WriteSyncRename(const std::string& bytes, const std::string& path)
{
    const std::string part = path + ".part";
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    return close(fd) == 0 && ok && rename(part.c_str(), path.c_str()) == 0;
}

// What the save checks first: the walk reaches every note once.
size_t WalkCheck(NoteDocument& doc)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    std::vector<bool> seen(doc.GetNodeList().size(), false);
    size_t walked = 0;
    for (int idx = walker.GetNextNode(); idx >= 0; idx = walker.GetNextNode())
        if (!seen[static_cast<size_t>(idx)]) {
            seen[static_cast<size_t>(idx)] = true;
            walked++;
        }
    return walked;
}

void PrintStep(const char* what, double ms, double referenceMs)
{
    std::printf("  %-58s %8.2f ms  (%.2fx the reference)\n", what, ms, ms / referenceMs);
}

bool InProcessParts(const std::string& folder)
{
    NoteDocument doc;
    ServerBenchDriver::FillPlainNotes(doc, 10000);
    const std::string path = folder + "/inproc.ztd";
    // The first save gives the document its path; from the second on, the
    // kept blocks stand for the same file.
    if (SaveAdopted(doc, path) != SAVE_OK || SaveAdopted(doc, path) != SAVE_OK)
        return false;
    std::string bytes;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    const std::string refPath = folder + "/reference.ztd";
    bool ok = true;
    const double reference = MedianMs([&] { ok = WriteSyncRename(bytes, refPath) && ok; });

    int counter = 0;
    NoteNode& target = doc.GetNodeByIdx(5000);
    const double oneNote = MedianMs([&] {
        target.pData->richText.strText = "changed " + std::to_string(counter++) + " " + target.pData->richText.strText;
        ok = SaveAdopted(doc, path) == SAVE_OK && ok;
    });
    const auto* writer = dynamic_cast<const FormatIO_HTML*>(doc.m_pFormat.get());
    const int reused = writer ? writer->m_nBlocksReused : -1;
    const double everyNote = MedianMs([&] {
        for (NoteNode& note : doc.GetNodeList())
            note.pHtmlBlock.reset();
        ok = SaveAdopted(doc, path) == SAVE_OK && ok;
    });

    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    std::string html;
    const double render = MedianMs([&] {
        walker.Restart();
        FormatIO_HTML format;
        ok = format.SaveToString(html, doc, walker) == SAVE_OK && ok;
    });
    uint64_t sink = 0;
    const double fingerprints = MedianMs([&] {
        for (const NoteNode& note : doc.GetNodeList()) {
            uint64_t fingerprint = 0;
            NoteBlockFingerprint(1, 2, &note, &note, fingerprint);
            sink ^= fingerprint;
        }
    });
    size_t walked = 0;
    const double walkCheck = MedianMs([&] { walked = WalkCheck(doc); });
    int counted = 0;
    const double walkCount = MedianMs([&] {
        walker.Restart();
        counted = 0;
        while (walker.GetNextNode() >= 0)
            ++counted;
    });
    const double rebuild = MedianMs([&] { doc.RebuildMap(); });
    if (!ok) {
        std::fprintf(stderr, "note_write_bench: an in-process step failed\n");
        return false;
    }
    std::printf("In process, %zu of %d notes walked, %.2f MB, median of %d runs (fingerprints %llx):\n", walked,
                counted, static_cast<double>(bytes.size()) / 1e6, kRuns, static_cast<unsigned long long>(sink));
    std::printf("  %-58s %8.2f ms\n", "reference: write + fsync + rename of the file's bytes", reference);
    PrintStep("save after a one-note change (blocks kept)", oneNote, reference);
    std::printf("  %-58s %8d of %d\n", "  blocks written from the kept ones", reused, doc.GetNodeCount());
    PrintStep("save with every note serialised", everyNote, reference);
    PrintStep("whole document rendered into memory (blocks kept)", render, reference);
    PrintStep("fingerprints of all notes", fingerprints, reference);
    PrintStep("the save's coverage walk (every note once)", walkCheck, reference);
    PrintStep("a plain walk over every note", walkCount, reference);
    PrintStep("a map rebuild (not on the note write path)", rebuild, reference);
    std::fflush(stdout);
    return true;
}

// The plain notes, each with three custom properties: the table of
// properties then holds 30,000 rows, which a write must not scan.
bool SaveNotesWithProperties(const std::string& path, int notes)
{
    NoteDocument doc;
    ServerBenchDriver::FillPlainNotes(doc, notes);
    for (NoteNode& note : doc.GetNodeList()) {
        note.EnsureDataAllocated();
        for (int k = 0; k < 3; ++k)
            note.pData->lstProperties.emplace_back("key " + std::to_string(k), "value of " + note.strID);
    }
    return ServerBenchDriver::SaveWhole(doc, path);
}

}  // namespace

int main()
{
    std::string server, folder;
    if (!ServerBenchDriver::Prepare("/tmp/zt_notewrite_bench_XXXXXX", server, folder))
        return 1;
    if (!InProcessParts(folder))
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
    const std::string withProperties = folder + "/n10000props.ztdb";
    if (!SaveNotesWithProperties(withProperties, 10000)) {
        std::fprintf(stderr, "note_write_bench: cannot build %s\n", withProperties.c_str());
        return 1;
    }
    args += " '" + withProperties + "'";
    return ServerBenchDriver::RunDriver("note_write_bench.py", "'" + server + "'" + args, folder);
}
