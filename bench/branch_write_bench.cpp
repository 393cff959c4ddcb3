// Branch writes through the library, as the server's branch route does them:
// NoteDocument::Merge of a parsed branch into an open document, then the save
// of the whole document (a .ztd rewrites its file, a .ztdb commits the rows
// the merge wrote). Branches of n notes side by side and one of n notes each
// inside the previous one; the same branch into a .ztd is the reference.
// Usage: bench_branch_write_bench [flat|deep N]...  (default: flat 1000,
// 2000, 4000, 8000 and deep 100000). Prints the best of three runs per case
// and format (the machine may be busy) and the ratio .ztdb / .ztd; exits 2
// when flat 8000 is over 3x or deep 100000 over 10 s.
#include "DeepChainDoc.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "ServerBenchDriver.h"
#include "SqliteBenchDoc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 3;

struct Case {
    bool nested;
    int notes;
};

// A document of ten notes stored at path and loaded again, so that a .ztdb
// is open on its database as the server holds it.
bool OpenTarget(const std::string& path, NoteDocument& doc)
{
    {
        NoteDocument build;
        for (int i = 0; i < 10; ++i)
            build.NodeInsert("", -1, true, false);
        if (!ServerBenchDriver::SaveWhole(build, path))
            return false;
    }
    doc.m_bReportProgress = false;
    return doc.Load(path.c_str(), "", NoteDocument::GetFormatFromFileName(path.c_str()), true, false, -1) == LOAD_OK;
}

// Seconds of Merge + save of the branch in source into a fresh document at
// path; negative (the reason printed) on failure.
double TimeBranchWrite(const std::string& path, NoteDocument& source)
{
    NoteDocument doc;
    if (!OpenTarget(path, doc)) {
        std::printf("cannot make the target document %s\n", path.c_str());
        return -1;
    }
    const int before = doc.GetNodeCount();
    const auto t0 = std::chrono::steady_clock::now();
    if (!doc.Merge(source, "", 0, true)) {
        std::printf("merge into %s failed\n", path.c_str());
        return -1;
    }
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    const int saved = doc.Save(path.c_str(), walker, true, 0, nullptr, "",
                               NoteDocument::GetFormatFromFileName(path.c_str()), doc.m_nCloneSaveMode, true);
    const double seconds = SqliteBenchDoc::Seconds(t0);
    if (saved != SAVE_OK || doc.GetNodeCount() != before + source.GetNodeCount()) {
        std::printf("save of %s failed: %d (%d notes)\n", path.c_str(), saved, doc.GetNodeCount());
        return -1;
    }
    return seconds;
}

bool LoadBranch(const std::string& folder, const Case& c, NoteDocument& source)
{
    const std::string path = folder + "/branch.ztd";
    if (!ServerBenchDriver::WriteFile(path, DeepChainDoc::ChainHtml(c.notes, c.nested)))
        return false;
    source.m_bReportProgress = false;
    const int result = source.Load(path.c_str(), "", FORMAT_HTML, false, false, -1);
    std::remove(path.c_str());
    if (result != LOAD_OK || source.GetNodeCount() != c.notes) {
        std::printf("cannot load the branch: %d (%d notes)\n", result, source.GetNodeCount());
        return false;
    }
    return true;
}

std::vector<Case> ParseCases(int argc, char** argv)
{
    std::vector<Case> cases;
    for (int i = 1; i + 1 < argc; i += 2)
        cases.push_back({std::strcmp(argv[i], "deep") == 0, std::atoi(argv[i + 1])});
    if (cases.empty())
        cases = {{false, 1000}, {false, 2000}, {false, 4000}, {false, 8000}, {true, 100000}};
    return cases;
}

}  // namespace

int main(int argc, char** argv)
{
    ServerBenchDriver::RegisterFormats();
    const std::string folder = SqliteBenchDoc::MakeFolder("/tmp/zt_branch_bench_XXXXXX");
    if (folder.empty())
        return 1;
    int status = 0;
    for (const Case& c : ParseCases(argc, argv)) {
        double seconds[2] = {0, 0};
        const char* const exts[2] = {".ztd", ".ztdb"};
        for (int f = 0; f < 2 && status != 1; ++f) {
            seconds[f] = 1e9;
            for (int run = 0; run < kRuns && status != 1; ++run) {
                NoteDocument source;
                const std::string path = folder + "/target" + exts[f];
                const double s = LoadBranch(folder, c, source) ? TimeBranchWrite(path, source) : -1;
                if (s < 0)
                    status = 1;
                seconds[f] = std::min(seconds[f], s);
                std::remove(path.c_str());
            }
        }
        if (status == 1)
            break;
        const double ratio = seconds[1] / seconds[0];
        std::printf("%-4s %6d notes: .ztdb %8.3f s   .ztd (reference) %8.3f s   ratio %6.2f\n",
                    c.nested ? "deep" : "flat", c.notes, seconds[1], seconds[0], ratio);
        std::fflush(stdout);
        if ((!c.nested && c.notes == 8000 && ratio > 3.0) || (c.nested && c.notes == 100000 && seconds[1] > 10.0))
            status = 2;
    }
    std::system(("rm -rf '" + folder + "'").c_str());
    return status;
}
