// Walks, outline numbers, ID changes and tag renames on in-memory documents
// of 10k and 100k notes, reporting operations per second and the time per
// note, so that the cost of each operation in the document size shows.
#include "DocTreeCache.h"
#include "ExpiredTasks.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "logger.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Depth-first record order (as the loaders produce), up to 10 children per
// note and 6 levels; every note carries two tags.
void BuildDocument(NoteDocument& doc, int count)
{
    doc.Clear();
    doc.ReserveNotesMemory(count);
    std::vector<NoteNode>& notes = doc.m_lstNodes;
    // Each entry is a parent ID with the position its next child gets. The bottom entry, with the
    // empty ID, stands for the root, so notes made from it are top-level.
    std::vector<std::pair<std::string, int>> stack{{"", 0}};
    while (static_cast<int>(notes.size()) < count) {
        // References into the top entry. The push_back at the end of the loop may move the stack's
        // storage, so parent and next must not be used after it.
        auto& [parent, next] = stack.back();
        // With seven entries the top one is a note on level 6, which gets no children. The first
        // notes thus form a chain from n0 to n5, and n6 becomes the second child of n4. A full
        // top-level branch holds 111,111 notes, so both sizes built here stay inside the first
        // one.
        if (next >= 10 || stack.size() > 6) {
            stack.pop_back();
            if (stack.empty())
                stack.push_back({"", doc.m_mapChildCount[DocTreeCache::HashID("")]});
            continue;
        }
        NoteNode n;
        n.strID = "n" + std::to_string(notes.size());
        n.strParentID = parent;
        n.nPos = next++;
        n.strTitle = "Note";
        n.SetKeywords(notes.size() % 2 ? "odd;all" : "even;all");
        ++doc.m_mapChildCount[DocTreeCache::HashID(parent)];
        notes.push_back(std::move(n));
        // The ID is read back from the vector because n has been moved from.
        stack.push_back({notes.back().strID, 0});
    }
    // The notes went straight into m_lstNodes, so the lookup maps are brought up to date here,
    // once, after the last note is in place.
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    for (NoteNode& n : notes)
        doc.UpdateNodeKeywordsMap(n, doc.m_mapTags, true, false);
}

template <class Fn>
double Seconds(Fn fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The last column is s / ops / notes in nanoseconds: 200 operations on 10,000 notes in 0.5 s give
// 400 ops/s and 250 ns.
void Report(const char* what, int notes, int ops, double s)
{
    std::printf("%-34s %8d %10d %10.4f %14.0f %12.1f\n", what, notes, ops, s, ops / s, s / ops / notes * 1e9);
}

}  // namespace

int main()
{
    std::printf("Tree walks and whole-tree operations on in-memory documents.\n");
    std::printf("No external reference tool exists for this model; the cost per operation shows in the last\n");
    std::printf("column (time per operation per note in the document): constant from 10k to 100k notes means\n");
    std::printf("linear in the document size.\n\n");
    std::printf("%-34s %8s %10s %10s %14s %12s\n", "operation", "notes", "ops", "seconds", "ops/s", "ns/op/note");
    for (int count : {10000, 100000}) {
        NoteDocument doc;
        BuildDocument(doc, count);

        RecursiveTreeWalker w;
        long sum = 0;
        double s = Seconds([&] {
            w.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
            for (int idx = w.GetNextNode(); idx >= 0; idx = w.GetNextNode())
                sum += w.CalcRelativeDepth(idx);
        });
        Report("walk SEL_ALL + depth (1 walk)", count, 1, s);

        s = Seconds([&] {
            for (int top = 0; top < count; ++top) {
                // Only notes with an empty parent ID start a branch walk. The scan over all
                // records to find them is part of the measured time.
                if (!doc.m_lstNodes[static_cast<size_t>(top)].strParentID.empty())
                    continue;
                w.SetOperation(doc, {}, SEL_BRANCH, top, false, -1);
                for (int idx = w.GetNextNode(); idx >= 0; idx = w.GetNextNode())
                    sum += w.CalcRelativeDepth(idx);
            }
        });
        Report("walk every top-level branch", count, 1, s);

        std::string path;
        s = Seconds([&] {
            for (int i = 0; i < count; ++i) {
                doc.CalcNodePath(i, path, -1);
                sum += static_cast<long>(path.size());
            }
        });
        Report("CalcNodePath of every note", count, 1, s);

        const int renames = 200;
        s = Seconds([&] {
            for (int i = 0; i < renames; ++i) {
                // The stride spreads the 200 renames over the whole document: every 50th note at
                // 10,000 and every 500th at 100,000. The new IDs cannot clash, as generated ones
                // have only digits after the "n" while these end in "x".
                const std::string from = "n" + std::to_string(i * (count / renames));
                doc.ModifyNoteID(from, from + "x");
            }
        });
        Report("ModifyNoteID", count, renames, s);

        // Even record indexes are the ones BuildDocument tagged "even". The IDs are read from the
        // records because some have just been renamed, such as n0 to n0x.
        std::vector<std::string> ids;
        for (int i = 0; i < count; i += 2)
            ids.push_back(doc.m_lstNodes[static_cast<size_t>(i)].strID);
        s = Seconds([&] { doc.RenameTag("even", "pair", ids); });
        Report("RenameTag in half the notes", count, 1, s);

        s = Seconds([&] {
            doc.m_lstHoistStack = {doc.m_lstNodes[0].strID};
            doc.RebuildHoistedKeywords();
        });
        Report("RebuildHoistedKeywords (1 branch)", count, 1, s);
        for (int i = 0; i < count; i += 10) {
            // Every tenth note becomes a task outside the timed call. EnsureDataAllocated must
            // come before pData is dereferenced, and adding i gives each task its own due value.
            NoteNode& n = doc.m_lstNodes[static_cast<size_t>(i)];
            n.EnsureDataAllocated();
            n.pData->task.bEnabled = true;
            n.pData->task.dtDue = Timestamp(2000000000LL + i);
        }
        s = Seconds([&] { TaskExpireList_DocAdded(doc, nullptr); });
        Report("TaskExpireList_DocAdded (10% tasks)", count, 1, s);
        // Takes the document's tasks out again while doc is still alive, since it is destroyed at
        // the end of this pass.
        TaskExpireList_DocRemoved(doc, nullptr);
        // Makes the output depend on sum, so the compiler cannot drop the walks and path
        // calculations as unused work.
        if (sum == 42)
            std::printf(" ");
    }
    return 0;
}
