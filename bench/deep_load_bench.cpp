// Load and save time of a document of 100,000 notes each inside the previous
// one, beside the same notes side by side (the flat document is the
// reference: nesting must not change the cost per note). Both go through
// NoteDocument::Load (file read, parse, index rebuild, formatting repair) and
// NoteDocument::Save. Best of three runs each; the ratio is deep / flat and
// must stay under 3.
#include "DeepChainDoc.h"
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOHtml.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using DeepChainDoc::ChainHtml;

constexpr int kNotes = 100000;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Figures {
    double load = 1e9;
    double save = 1e9;
    size_t bytes = 0;
};

bool Measure(const std::string& folder, bool nested, Figures& f)
{
    const std::string path = folder + (nested ? "/deep.ztd" : "/flat.ztd");
    const std::string again = folder + (nested ? "/deep2.ztd" : "/flat2.ztd");
    const std::string html = ChainHtml(kNotes, nested);
    f.bytes = html.size();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(html.data(), 1, html.size(), out) != html.size()) {
        std::perror("write");
        return false;
    }
    std::fclose(out);
    for (int run = 0; run < 3; ++run) {
        NoteDocument doc;
        auto t0 = std::chrono::steady_clock::now();
        const int result = doc.Load(path.c_str(), nullptr, 0, true, false, -1);
        f.load = std::min(f.load, Seconds(t0));
        if (result != LOAD_OK || doc.GetNodeCount() != kNotes) {
            std::printf("load failed: %d (%d notes)\n", result, doc.GetNodeCount());
            return false;
        }
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        t0 = std::chrono::steady_clock::now();
        const int saved = doc.Save(again.c_str(), walker, false, 0, nullptr, nullptr, 0, 0, false);
        f.save = std::min(f.save, Seconds(t0));
        if (saved != SAVE_OK) {
            std::printf("save failed: %d\n", saved);
            return false;
        }
    }
    std::remove(path.c_str());
    std::remove(again.c_str());
    return true;
}

}  // namespace

int main()
{
    FileFormatFactory::Get().Register(FORMAT_HTML, FormatIO_HTML::Create);
    char folder[] = "/tmp/zt_deep_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    Figures deep;
    Figures flat;
    const bool ok = Measure(folder, false, flat) && Measure(folder, true, deep);
    rmdir(folder);
    if (!ok)
        return 1;
    std::printf("%d notes; deep %.1f MB, flat %.1f MB\n", kNotes, deep.bytes / 1e6, flat.bytes / 1e6);
    std::printf("load  deep %8.3f s   flat (reference) %8.3f s   ratio %5.2f\n", deep.load, flat.load,
                deep.load / flat.load);
    std::printf("save  deep %8.3f s   flat (reference) %8.3f s   ratio %5.2f\n", deep.save, flat.save,
                deep.save / flat.save);
    return deep.load / flat.load < 3.0 ? 0 : 2;
}
