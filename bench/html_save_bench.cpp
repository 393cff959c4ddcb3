// Save speed of the native HTML writer on the generated 10,000-note document
// of the load benchmark (about 20 MB): FormatIO_HTML::SaveNative to a file in
// MB/s beside `cp` of the same file, and the note hash computation for all
// notes (text and HTML hashes, notes/s) beside `sha1sum` over the file.
// The cold save serialises every note (no kept note blocks); the warm one
// writes the blocks a first save kept, as later saves of a document do.
// Best of three runs each; prints the peak memory of load + saves + hashes.
#include "HtmlBenchDoc.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOHtml.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using HtmlBenchDoc::MakeDocument;
using HtmlBenchDoc::Seconds;

double BestOfThree(const std::string& command)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        if (rc == -1 || WEXITSTATUS(rc) != 0)
            return -1;
        best = std::min(best, Seconds(t0));
    }
    return best;
}

// Best of three saves of doc to out; with reuse the saves keep and reuse
// note blocks, after a first save that is not counted. -1 on failure.
double BestSave(NoteDocument& doc, const std::string& out, bool reuse, long long& bytes)
{
    double best = 1e9;
    for (int run = reuse ? -1 : 0; run < 3; ++run) {
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        FormatIO_HTML writer;
        writer.m_bProgress = false;
        writer.m_bReuseNoteBlocks = reuse;
        const auto t0 = std::chrono::steady_clock::now();
        const int result = writer.SaveNative(out.c_str(), walker);
        const double seconds = Seconds(t0);
        if (result != SAVE_OK) {
            std::printf("save failed: %d\n", result);
            return -1;
        }
        if (run >= 0)
            best = std::min(best, seconds);
        FILE* f = std::fopen(out.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        bytes = std::ftell(f);
        std::fclose(f);
    }
    return best;
}

}  // namespace

int main()
{
    char folder[] = "/tmp/zt_html_save_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string in = std::string(folder) + "/in.ztd";
    const std::string out = std::string(folder) + "/out.ztd";
    const std::string copy = std::string(folder) + "/copy.ztd";
    {
        const std::string html = MakeDocument();
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f || std::fwrite(html.data(), 1, html.size(), f) != html.size()) {
            std::perror("write");
            return 1;
        }
        std::fclose(f);
    }
    NoteDocument doc;
    {
        FormatIO_HTML reader;
        reader.m_bProgress = false;
        if (reader.Load(in.c_str(), doc, -1) != LOAD_OK) {
            std::printf("load failed\n");
            return 1;
        }
        reader.ReleaseDocumentFile();
    }

    long long bytes = 0;
    const double cold = BestSave(doc, out, false, bytes);
    const double warm = BestSave(doc, out, true, bytes);
    if (cold < 0 || warm < 0)
        return 1;

    double hashes = 1e9;
    for (int run = 0; run < 3; ++run) {
        for (NoteNode& n : doc.GetNodeList()) {
            n.strHash.clear();
            n.strHashHtml.clear();
        }
        const auto t0 = std::chrono::steady_clock::now();
        doc.UpdateHashes(false);
        hashes = std::min(hashes, Seconds(t0));
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);

    const double cp = BestOfThree("cp '" + out + "' '" + copy + "'");
    const double sha = BestOfThree("sha1sum '" + out + "' > /dev/null");
    const int notes = doc.GetNodeCount();
    std::printf("document: %d notes, %.1f MB written\n", notes, bytes / 1e6);
    std::printf("SaveNative, cold          %8.3f s  (%.1f MB/s)\n", cold, bytes / 1e6 / cold);
    std::printf("SaveNative, warm          %8.3f s  (%.1f MB/s)\n", warm, bytes / 1e6 / warm);
    if (cp > 0) {
        std::printf("cp of the saved file      %8.3f s  (%.1f MB/s)\n", cp, bytes / 1e6 / cp);
        std::printf("cold save %.2fx cp, warm save %.2fx cp\n", cp / cold, cp / warm);
    }
    std::printf("note hashes, all notes    %8.3f s  (%.0f notes/s)\n", hashes, notes / hashes);
    if (sha > 0) {
        std::printf("sha1sum of the saved file %8.3f s  (%.1f MB/s)\n", sha, bytes / 1e6 / sha);
        std::printf("note hashes %.2fx sha1sum\n", sha / hashes);
    }
    std::printf("peak memory (load + saves + hashes): %.1f MB\n", usage.ru_maxrss / 1024.0);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(copy.c_str());
    rmdir(folder);
    return 0;
}
