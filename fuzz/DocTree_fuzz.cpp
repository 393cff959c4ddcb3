// Note trees come from files and clients: parent IDs may name missing notes
// or form cycles, positions may repeat or leave gaps, stored child counts may
// lie. Whatever the tree, index rebuilds and every navigation must end
// without a crash. When the input describes a proper tree (mode bit clear),
// the forward walk must visit every note once and the recursive indexes must
// follow that walk.
#include "DocTreeCache.h"
#include "DocumentIterator.h"
#include "NoteDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

void BuildProperTree(NoteDocument& doc, Bytes& in, int count)
{
    std::vector<int> children(static_cast<size_t>(count) + 1, 0);  // [0] = top level
    for (int i = 0; i < count; ++i) {
        NoteNode n;
        n.strID = "n" + std::to_string(i);
        // Parent among the notes before: any record order of a proper tree.
        const int parent = i == 0 ? 0 : in.Next() % (i + 1);
        n.strParentID = parent == 0 ? std::string() : "n" + std::to_string(parent - 1);
        n.nPos = children[static_cast<size_t>(parent)]++;
        doc.m_lstNodes.push_back(std::move(n));
    }
    for (int p = 0; p <= count; ++p)
        if (children[static_cast<size_t>(p)] > 0)
            doc.m_mapChildCount[DocTreeCache::HashID(p == 0 ? std::string() : "n" + std::to_string(p - 1))] =
                children[static_cast<size_t>(p)];
}

void BuildArbitraryTree(NoteDocument& doc, Bytes& in, int count)
{
    for (int i = 0; i < count; ++i) {
        NoteNode n;
        n.strID = "n" + std::to_string(in.Next() % 200 == 0 ? 0 : i);  // now and then a repeated ID
        const uint8_t p = in.Next();
        if (p == 255)
            n.strParentID = "missing";
        else if (p % (count + 1) != 0)
            n.strParentID = "n" + std::to_string(p % (count + 1) - 1);  // may be itself: a cycle
        n.nPos = static_cast<int8_t>(in.Next()) % 8;
        doc.m_lstNodes.push_back(std::move(n));
    }
    for (int i = 0; i <= count; ++i) {
        const int stored = static_cast<int8_t>(in.Next()) % 10;
        if (stored != 0)
            doc.m_mapChildCount[DocTreeCache::HashID(i == 0 ? std::string() : "n" + std::to_string(i - 1))] = stored;
    }
}

void Navigate(NoteDocument& doc, int count)
{
    DocumentIterator it(doc);
    for (int i = -1; i <= count; ++i) {
        it.FindNextNodeIdx(i);
        it.FindPreviousNodeIdx(i);
        it.GetLastNodeOfBranch(i);
        it.GetNextSibling(i);
        it.GetPrevSibling(i);
        it.CalcNodeLevel(i);
        it.IsAncestorByIdx(0, i);
        it.IsSiblingByIdx(i, count - 1);
        it.NodeIdx2RecursiveIdx(i);
        it.RecursiveIdx2NodeIdx(i);
        it.CalcIdxFromRec(i);
        if (i >= 0 && i < count) {
            const std::string id = doc.m_lstNodes[static_cast<size_t>(i)].strID;
            it.GetDescendantCount(id);
            it.CalcChildCount(id, true);
            it.HasChildren(id);
        }
    }
    it.GetDescendantCount(std::string());
    it.CalcChildCount(std::string(), true);
}

void CheckProperTree(NoteDocument& doc, int count)
{
    DocumentIterator it(doc);
    std::vector<int> seen(static_cast<size_t>(count), 0);
    int rec = 0;
    for (int i = it.GetChildIdx(std::string(), 0); i >= 0; i = it.FindNextNodeIdx(i), ++rec) {
        if (++seen[static_cast<size_t>(i)] > 1 || rec >= count)
            std::abort();
        if (it.NodeIdx2RecursiveIdx(i) != rec || it.RecursiveIdx2NodeIdx(rec) != i)
            std::abort();
    }
    if (rec != count || it.GetDescendantCount(std::string()) != count)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    const uint8_t head = in.Next();
    const bool arbitrary = head & 0x80;
    const int count = 1 + head % 48;
    NoteDocument doc;
    if (arbitrary)
        BuildArbitraryTree(doc, in, count);
    else
        BuildProperTree(doc, in, count);
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    if (!arbitrary)
        CheckProperTree(doc, count);
    doc.ClearRecCache();
    Navigate(doc, count);
    doc.BlockMapRecalc(false);
    return 0;
}
