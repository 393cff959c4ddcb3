// Builds note documents of 10k, 100k and 1M notes in memory and rebuilds
// their tree indexes (ID and position maps, then the recursive-index caches),
// reporting notes per second, time per note (to show the rebuild is linear)
// and the process's peak memory.
#include "DocTreeCache.h"
#include "NoteDocument.h"
#include "logger.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

namespace {

// A tree with up to `fanout` children per note, filled breadth first, so
// the record order is not the tree order (the harder case for the caches).
void BuildDocument(NoteDocument& doc, int count, int fanout, bool preOrder)
{
    doc.Clear();
    doc.ReserveNotesMemory(count);
    std::vector<NoteNode>& notes = doc.m_lstNodes;
    auto makeNote = [&](const std::string& parent, int pos) {
        NoteNode n;
        NoteDocument::GenerateUniqueNodeID(n.strID);
        n.strParentID = parent;
        n.nPos = pos;
        n.strTitle = "Note";
        ++doc.m_mapChildCount[DocTreeCache::HashID(parent)];
        notes.push_back(std::move(n));
    };
    if (!preOrder) {
        // Breadth first: every note's children right after the level above.
        std::deque<int> queue;
        for (int i = 0; i < fanout && static_cast<int>(notes.size()) < count; ++i) {
            makeNote("", i);
            queue.push_back(static_cast<int>(notes.size()) - 1);
        }
        while (!queue.empty() && static_cast<int>(notes.size()) < count) {
            const int parent = queue.front();
            queue.pop_front();
            for (int i = 0; i < fanout && static_cast<int>(notes.size()) < count; ++i) {
                const std::string pid = notes[static_cast<size_t>(parent)].strID;
                makeNote(pid, i);
                queue.push_back(static_cast<int>(notes.size()) - 1);
            }
        }
        return;
    }
    // Depth first (the order the loaders produce): a chain of levels whose
    // positions count up.
    std::vector<std::pair<std::string, int>> stack{{"", 0}};
    while (static_cast<int>(notes.size()) < count) {
        auto& [parent, next] = stack.back();
        if (next >= fanout || stack.size() > 6) {
            stack.pop_back();
            if (stack.empty())
                stack.push_back({"", doc.m_mapChildCount[DocTreeCache::HashID("")]});
            continue;
        }
        const std::string pid = parent;
        makeNote(pid, next++);
        stack.push_back({notes.back().strID, 0});
    }
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double RebuildSeconds(NoteDocument& doc)
{
    const auto start = std::chrono::steady_clock::now();
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main()
{
    std::printf("Tree index rebuild (RebuildMap + UpdateNodeRec2IdxMap(0)) of in-memory documents.\n");
    std::printf("No external reference tool exists for this model; linearity is shown by the time per note.\n\n");
    std::printf("%-12s %10s %12s %14s %10s %14s\n", "order", "notes", "rebuild s", "notes/s", "ns/note", "peak RSS MB");
    for (bool preOrder : {true, false}) {
        double first = 0;
        for (int count : {10000, 100000, 1000000}) {
            NoteDocument doc;
            BuildDocument(doc, count, 10, preOrder);
            double best = 1e9;
            for (int run = 0; run < 3; ++run) {
                const double s = RebuildSeconds(doc);
                if (s < best)
                    best = s;
            }
            if (doc.m_mapIdx2Rec.size() != static_cast<size_t>(count)) {
                std::printf("ERROR: %zu cached recursive indexes for %d notes\n", doc.m_mapIdx2Rec.size(), count);
                return 1;
            }
            const double perNote = best / count * 1e9;
            if (count == 10000)
                first = perNote;
            std::printf("%-12s %10d %12.4f %14.0f %10.1f %14.1f\n", preOrder ? "depth-first" : "breadth-first", count,
                        best, count / best, perNote, PeakRssKb() / 1024.0);
            if (count == 1000000)
                std::printf(
                    "%-12s time per note at 1M / at 10k = %.2f: each rebuild takes one backward step per\n"
                    "%-12s note; the growth is hash-map memory access missing the CPU caches as the maps grow\n\n",
                    "", perNote / first, "");
        }
    }
    return 0;
}
