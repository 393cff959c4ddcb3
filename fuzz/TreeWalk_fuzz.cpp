// Walks, paths, title chains, ID changes and tag counts over note trees as
// files and clients may send them: parents missing or in a cycle, positions
// repeated, child counts that lie. Everything must end without a crash or a
// hang. When the input describes a proper tree (mode bit clear), the
// whole-document walk must yield every note once, in both directions, and a
// branch walk exactly as many notes as it reports.
#include "DocTreeCache.h"
#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
    uint8_t Next() { return m_nPos < m_nSize ? m_pData[m_nPos++] : 0; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

std::string Id(int i)
{
    return "n" + std::to_string(i);
}

void BuildProperTree(NoteDocument& doc, Bytes& in, int count)
{
    std::vector<int> children(static_cast<size_t>(count) + 1, 0);  // [0] = top level
    for (int i = 0; i < count; ++i) {
        NoteNode n;
        n.strID = Id(i);
        const int parent = i == 0 ? 0 : in.Next() % (i + 1);
        n.strParentID = parent == 0 ? std::string() : Id(parent - 1);
        n.nPos = children[static_cast<size_t>(parent)]++;
        doc.m_lstNodes.push_back(std::move(n));
    }
    for (int p = 0; p <= count; ++p)
        if (children[static_cast<size_t>(p)] > 0)
            doc.m_mapChildCount[DocTreeCache::HashID(p == 0 ? std::string() : Id(p - 1))] =
                children[static_cast<size_t>(p)];
}

void BuildArbitraryTree(NoteDocument& doc, Bytes& in, int count)
{
    for (int i = 0; i < count; ++i) {
        NoteNode n;
        n.strID = Id(in.Next() % 200 == 0 ? 0 : i);
        const uint8_t p = in.Next();
        if (p == 255)
            n.strParentID = "missing";
        else if (p % (count + 1) != 0)
            n.strParentID = Id(p % (count + 1) - 1);  // may be itself: a cycle
        n.nPos = static_cast<int8_t>(in.Next()) % 8;
        doc.m_lstNodes.push_back(std::move(n));
    }
    for (int i = 0; i <= count; ++i) {
        const int stored = static_cast<int8_t>(in.Next()) % 10;
        if (stored != 0)
            doc.m_mapChildCount[DocTreeCache::HashID(i == 0 ? std::string() : Id(i - 1))] = stored;
    }
}

// Marks, clones and tags from the input.
void Decorate(NoteDocument& doc, Bytes& in, int count)
{
    for (int i = 0; i < count; ++i) {
        NoteNode& n = doc.m_lstNodes[static_cast<size_t>(i)];
        const uint8_t b = in.Next();
        n.bMarked = b & 1;
        if (b & 2)
            n.strCloneOfID = Id(in.Next() % (count + 2));  // may be missing or itself
        if (b & 4)
            n.SetKeywords((b & 8) ? ";a;;b;" : "a");
    }
}

// Yields of one walk; a walker must stop by itself within its note count
// (list walks: list size) + 1.
std::vector<int> Walk(RecursiveTreeWalker& w, bool forward, int count)
{
    const int limit = (w.GetSelType() == SEL_LIST ? static_cast<int>(w.m_lstIDs.size()) : count) + 1;
    std::vector<int> out;
    for (;;) {
        const int idx = forward ? w.GetNextNode() : w.GetPrevNode();
        if (idx < 0)
            break;
        if (idx >= count)
            std::abort();
        out.push_back(idx);
        if (static_cast<int>(out.size()) > limit)
            std::abort();
    }
    return out;
}

void RunWalks(NoteDocument& doc, Bytes& in, int count, bool proper)
{
    RecursiveTreeWalker w;
    for (int type = 0; type <= SEL_LIST + 1; ++type) {
        const int start = static_cast<int>(in.Next() % (count + 1)) - 1;
        const bool wrap = in.Next() & 1;
        std::vector<std::string> ids;
        if (type == SEL_LIST)
            for (int i = 0; i < 4; ++i)
                ids.push_back(Id(in.Next() % (count + 1)));
        w.SetOperation(doc, ids, type, start, wrap, -1);
        w.m_bRevisitStart = in.Next() & 1;
        const std::vector<int> forward = Walk(w, true, count);
        const std::vector<int> backward = Walk(w, false, count);
        w.GetTotalNoteCount();
        w.GetStartIdxDepth();
        w.IsNoteWithinWalk(Id(start < 0 ? 0 : start));
        for (int i = -1; i <= count; ++i)
            w.CalcRelativeDepth(i);
        if (!proper || w.m_bRevisitStart)
            continue;
        if (type == SEL_ALL && (start < 0 || wrap)) {
            // Every note once, in either direction.
            if (std::set<int>(forward.begin(), forward.end()).size() != static_cast<size_t>(count) ||
                forward.size() != static_cast<size_t>(count))
                std::abort();
            if (wrap && std::set<int>(backward.begin(), backward.end()).size() != static_cast<size_t>(count))
                std::abort();
        }
        if ((type == SEL_BRANCH || type == SEL_DESCENDANTS || type == SEL_CHILDREN) &&
            static_cast<int>(forward.size()) != w.GetTotalNoteCount())
            std::abort();
    }
}

void RunPathsAndIds(NoteDocument& doc, Bytes& in, int count)
{
    std::string path;
    for (int i = -1; i <= count; ++i) {
        doc.CalcNodePath(i, path, static_cast<int>(in.Next() % (count + 1)) - 1);
        calc_node_hierarchy_title(doc, i, in.Next() & 1, (in.Next() & 1) ? "n0" : nullptr);
    }
    std::vector<std::string> ids;
    doc.GetNotesLinkingToTargetNote("n0", ids);
    doc.RefreshCloneMaps();
    doc.m_lstHoistStack.push_back(Id(in.Next() % (count + 1)));
    doc.RebuildHoistedKeywords();
    for (int i = 0; i < 4; ++i)
        doc.ModifyNoteID(Id(in.Next() % (count + 1)), (in.Next() & 1) ? Id(in.Next() % (count + 1)) : "x" + Id(i));
    doc.RenameTag("a", "b", {"n0", "n1", "x0"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    const uint8_t head = in.Next();
    const bool arbitrary = head & 0x80;
    const int count = 1 + head % 40;
    NoteDocument doc;
    if (arbitrary)
        BuildArbitraryTree(doc, in, count);
    else
        BuildProperTree(doc, in, count);
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    Decorate(doc, in, count);
    RunWalks(doc, in, count, !arbitrary);
    RunPathsAndIds(doc, in, count);
    RunWalks(doc, in, count, false);
    return 0;
}
