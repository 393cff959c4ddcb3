// Moves and deletes on large in-memory note documents: 10,000 random moves
// (into random parents at random positions; refused ones counted apart) and
// 10,000 random deletes on a 100,000-note document, with a 10,000-note
// document beside it to show how the cost per operation grows with the
// document. There is no external tool for this model; the yardstick printed
// beside each figure is one full rebuild of the tree indexes
// (RebuildMap + UpdateNodeRec2IdxMap(0)) of the same document, the cost of
// one linear pass.
#include "DocTreeCache.h"
#include "NoteDocument.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Depth first, up to `fanout` children per note and four levels, so the
// top level holds many branches of about a thousand notes.
void BuildDocument(NoteDocument& doc, int count, int fanout)
{
    doc.Clear();
    doc.ReserveNotesMemory(count);
    std::vector<std::pair<std::string, int>> stack{{"", 0}};
    while (static_cast<int>(doc.m_lstNodes.size()) < count) {
        auto& [parent, next] = stack.back();
        if ((next >= fanout && stack.size() > 1) || stack.size() > 4) {
            stack.pop_back();
            continue;
        }
        NoteNode n;
        NoteDocument::GenerateUniqueNodeID(n.strID);
        n.strParentID = parent;
        n.nPos = next++;
        n.strTitle = "Note";
        ++doc.m_mapChildCount[DocTreeCache::HashID(n.strParentID)];
        stack.push_back({n.strID, 0});
        doc.m_lstNodes.push_back(std::move(n));
    }
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
}

double RebuildSeconds(NoteDocument& doc)
{
    const auto start = Clock::now();
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    return Since(start);
}

void Report(const char* what, int notes, int ops, double seconds, double rebuild, const char* extra)
{
    const double perOp = seconds / ops;
    std::printf("%-8s %8d %8d %10.3f %12.0f %12.1f %14.2f   %s\n", what, notes, ops, seconds, ops / seconds,
                perOp * 1e6, perOp / rebuild, extra);
}

void Run(int count, int ops, std::mt19937& rng)
{
    NoteDocument doc;
    BuildDocument(doc, count, 10);
    const double rebuild = RebuildSeconds(doc);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    int moved = 0, refused = 0;
    auto start = Clock::now();
    for (int i = 0; i < ops; ++i) {
        const std::string id = doc.m_lstNodes[static_cast<size_t>(pick(doc.GetNodeCount()))].strID;
        const std::string parent =
            pick(10) == 0 ? std::string() : doc.m_lstNodes[static_cast<size_t>(pick(doc.GetNodeCount()))].strID;
        const int pos = pick(12) - 1;  // -1 (after the last child) .. 10
        doc.NodeMove(id, parent, pos) ? ++moved : ++refused;
    }
    double seconds = Since(start);
    char extra[96];
    std::snprintf(extra, sizeof extra, "%d moved, %d refused (own branch)", moved, refused);
    Report("move", count, ops, seconds, rebuild, extra);

    const int before = doc.GetNodeCount();
    start = Clock::now();
    for (int i = 0; i < ops && doc.GetNodeCount() > 0; ++i) {
        const std::string id = doc.m_lstNodes[static_cast<size_t>(pick(doc.GetNodeCount()))].strID;
        doc.NodeDelete(id);
    }
    seconds = Since(start);
    std::snprintf(extra, sizeof extra, "%d notes removed with their branches", before - doc.GetNodeCount());
    Report("delete", count, ops, seconds, rebuild, extra);
}

}  // namespace

int main()
{
    std::printf("Random NodeMove and NodeDelete on in-memory documents (fanout 10, four levels).\n");
    std::printf("Yardstick: one full tree index rebuild of the same document (a linear pass).\n\n");
    std::printf("%-8s %8s %8s %10s %12s %12s %14s\n", "op", "notes", "ops", "seconds", "ops/s", "us/op", "op/rebuild");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::mt19937 rng(12345);
    Run(10000, 1000, rng);
    Run(100000, 10000, rng);
    return 0;
}
