// Note move and delete: changes of the tree's shape that keep every note
// reachable once and the siblings of every parent numbered 0..n-1.
#include "NoteDocument.h"
#include "NoteDocument_TreeEdit.h"

#include "DocumentIterator.h"
#include "StopWatch.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <unordered_set>

namespace {

// True when the note at parentIdx is the note with ID id or lies inside its
// branch, or when its parent chain does not end (a damaged document): a
// move there would make a cycle or hang a walk.
bool InsideBranch(const NoteDocument& doc, int parentIdx, const std::string& id)
{
    int cur = parentIdx;
    for (int steps = 0; steps <= doc.GetNodeCount(); ++steps) {
        const NoteNode& n = doc.m_lstNodes[static_cast<size_t>(cur)];
        if (n.strID == id)
            return true;
        if (n.strParentID.empty())
            return false;
        cur = doc.GetIdxFromID(n.strParentID);
        if (cur < 0)
            return false;
    }
    return true;
}

// Keeps a remembered node index pointing at its note after the sorted
// indexes in removed left the vector; -1 when its note was removed.
int FollowIndex(int index, const std::vector<int>& removed)
{
    if (index < 0)
        return index;
    auto it = std::lower_bound(removed.begin(), removed.end(), index);
    if (it != removed.end() && *it == index)
        return -1;
    return index - static_cast<int>(it - removed.begin());
}

// Before a branch is deleted: every original in it that has clones outside
// it hands its content to the first of them in tree order, which becomes
// the original of the others; clones inside the branch leave their
// original's set. Without this the surviving clones would show a missing
// note and the next save would have to ask what to do with them, which a
// server cannot answer (the save is aborted and the deletion lost).
void HandOverClones(NoteDocument& doc, const std::unordered_set<std::string>& deleted, FormatIO_DynamicBase* dyn)
{
    std::unordered_map<std::string, std::vector<int>> survivors;
    for (int i = 0; i < doc.GetNodeCount(); ++i) {
        const NoteNode& n = doc.m_lstNodes[static_cast<size_t>(i)];
        if (!n.IsClone())
            continue;
        if (deleted.count(n.strID))
            doc.UnregisterCloneRelation(n.strCloneOfID, n.strID);
        else if (deleted.count(n.strCloneOfID))
            survivors[n.strCloneOfID].push_back(i);
    }
    const DocumentIterator it(doc);
    for (auto& [originalId, clones] : survivors) {
        const int original = doc.GetIdxFromID(originalId);
        if (original < 0)
            continue;
        auto first = std::min_element(clones.begin(), clones.end(), [&](int a, int b) {
            return it.NodeIdx2RecursiveIdx(a) < it.NodeIdx2RecursiveIdx(b);
        });
        NoteNode& from = doc.m_lstNodes[static_cast<size_t>(original)];
        NoteNode& heir = doc.m_lstNodes[static_cast<size_t>(*first)];
        if (dyn)
            dyn->FetchNodeInfo(from, NODE_ALL);
        heir.CopyData(from);
        heir.bHasAttachments = from.bHasAttachments;
        heir.strCloneOfID.clear();
        doc.UnregisterAllCloneRelation(originalId);
        xLog(LOG_INFO, "Delete note: clone %s becomes the original of the %d other clones of %s\n", heir.strID.c_str(),
             static_cast<int>(clones.size()) - 1, originalId.c_str());
        if (dyn)
            dyn->OnNodeUpdate(heir, NODE_ALL, false, nullptr);
        for (int idx : clones) {
            if (idx == *first)
                continue;
            NoteNode& clone = doc.m_lstNodes[static_cast<size_t>(idx)];
            clone.strCloneOfID = heir.strID;
            doc.RegisterCloneRelation(heir.strID, clone.strID);
            if (dyn)
                dyn->OnNodeUpdate(clone, NODE_INFO, false, nullptr);
        }
    }
    for (const std::string& id : deleted)
        doc.UnregisterAllCloneRelation(id);
}

}  // namespace

bool NoteDocument::NodeMove(const std::string& id, const std::string& newParentId, int newSibling)
{
    const int index = GetIdxFromID(id);
    if (index < 0)
        return false;
    if (!newParentId.empty()) {
        const int parentIdx = GetIdxFromID(newParentId);
        if (parentIdx < 0) {
            xLog(LOG_WARNING, "NodeMove: new parent (%s) of note (%s) not found\n", newParentId.c_str(), id.c_str());
            return false;
        }
        if (InsideBranch(*this, parentIdx, id)) {
            xLog(LOG_WARNING, "NodeMove: new parent (%s) is note (%s) or lies below it\n", newParentId.c_str(),
                 id.c_str());
            return false;
        }
    }

    NoteNode& note = m_lstNodes[static_cast<size_t>(index)];
    const std::string oldParent = note.strParentID;
    const int oldPos = note.nPos;
    const bool sameParent = oldParent == newParentId;
    // Valid places: within the parent's children, one more under a new one.
    const int lastPos =
        sameParent ? std::max(doc_edit::ChildCount(*this, oldParent) - 1, 0) : doc_edit::ChildCount(*this, newParentId);
    const int newPos = (newSibling < 0 || newSibling > lastPos) ? lastPos : newSibling;
    if (sameParent && newPos == oldPos)
        return false;

    FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this);
    RemoveNodeMap(oldParent, oldPos);
    note.strParentID = newParentId;
    note.nPos = newPos;
    if (!sameParent) {
        doc_edit::CloseSlot(*this, oldParent, oldPos + 1, doc_edit::ChildCount(*this, oldParent) - 1, dyn);
        doc_edit::OpenSlot(*this, newParentId, newPos, dyn);
        doc_edit::AddChildCount(*this, oldParent, -1);
        doc_edit::AddChildCount(*this, newParentId, 1);
    } else if (newPos < oldPos) {
        for (int k = oldPos - 1; k >= newPos; --k) {
            const int idx = doc_edit::MoveChild(*this, oldParent, k, k + 1);
            if (idx < 0)
                break;
            if (dyn)
                dyn->OnNodeUpdate(m_lstNodes[static_cast<size_t>(idx)], NODE_POSITION, false, nullptr);
        }
    } else {
        doc_edit::CloseSlot(*this, oldParent, oldPos + 1, newPos, dyn);
    }
    UpdateNodeMap(newParentId, newPos, id);
    // The note sits where it was put, and the map names it there; under a
    // new parent that place is one of its children's 0..count-1.
    assert(note.strParentID == newParentId && note.nPos == newPos &&
           doc_edit::ChildAt(*this, newParentId, newPos) == index);
    assert(sameParent || newPos < doc_edit::ChildCount(*this, newParentId));
    note.nDateModified = doc_edit::NowSeconds();
    if (dyn)
        dyn->OnNodeUpdate(note, NODE_POSITION | NODE_INFO, false, nullptr);

    // Recursive indexes between the old and the new place change; the
    // iterator recomputes them on demand (a full rebuild here would make a
    // series of moves quadratic in the document size).
    doc_edit::InvalidateRecCache(*this);
    SetModified(true);
    return true;
}

bool NoteDocument::MoveNodeUp(int index)
{
    if (!IsValidIndex(index))
        return false;
    const NoteNode& note = m_lstNodes[static_cast<size_t>(index)];
    if (note.nPos <= 0)
        return false;
    const std::string id = note.strID;
    return NodeMove(id, note.strParentID, note.nPos - 1);
}

bool NoteDocument::MoveNodeDown(int index)
{
    if (!IsValidIndex(index))
        return false;
    const NoteNode& note = m_lstNodes[static_cast<size_t>(index)];
    if (DocumentIterator(*this).GetChildIdx(note.strParentID, note.nPos + 1) < 0)
        return false;
    const std::string id = note.strID;
    return NodeMove(id, note.strParentID, note.nPos + 1);
}

bool NoteDocument::MoveNodeLeft(int index)
{
    if (!IsValidIndex(index))
        return false;
    const NoteNode& note = m_lstNodes[static_cast<size_t>(index)];
    if (note.strParentID.empty())
        return false;
    const int parentIdx = GetIdxFromID(note.strParentID);
    if (parentIdx < 0)
        return false;
    const NoteNode& parent = m_lstNodes[static_cast<size_t>(parentIdx)];
    const std::string id = note.strID;
    const std::string grandParent = parent.strParentID;
    return NodeMove(id, grandParent, parent.nPos + 1);
}

bool NoteDocument::MoveNodeRight(int index)
{
    if (!IsValidIndex(index))
        return false;
    const NoteNode& note = m_lstNodes[static_cast<size_t>(index)];
    const int prev = doc_edit::ChildAt(*this, note.strParentID, note.nPos - 1);
    if (prev < 0)
        return false;
    const std::string id = note.strID;
    const std::string newParent = m_lstNodes[static_cast<size_t>(prev)].strID;
    return NodeMove(id, newParent, doc_edit::ChildCount(*this, newParent));
}

bool NoteDocument::NodeDelete(const std::string& id)
{
    const int index = GetIdxFromID(id);
    if (index < 0)
        return false;
    const std::string parent = m_lstNodes[static_cast<size_t>(index)].strParentID;
    const int pos = m_lstNodes[static_cast<size_t>(index)].nPos;
    StopWatch watch;

    std::vector<std::string> ids;
    GetSubtreeIDs(index, ids, false);
    xLog(LOG_INFO, "Delete note: start deleting notes\n");

    FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this);
    HandOverClones(*this, std::unordered_set<std::string>(ids.begin(), ids.end()), dyn);
    std::vector<int> removed;
    removed.reserve(ids.size());
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        auto found = m_mapId2Idx.find(*it);
        if (found == m_mapId2Idx.end())
            continue;
        NoteNode& n = m_lstNodes[static_cast<size_t>(found->second)];
        if (dyn)
            dyn->OnNodeDeleted(n, *it == id);
        if (*it == id) {
            auto count = m_mapChildCount.find(parent);
            if (count != m_mapChildCount.end())
                count->second--;
        }
        if (auto count = m_mapChildCount.find(*it); count != m_mapChildCount.end())
            m_mapChildCount.erase(count);
        m_lstHistory.Remove(it->c_str());
        RemoveNodeMap(n.strParentID, n.nPos);
        m_mapDeletedNotes[*it] = 1;
        if (static_cast<size_t>(found->second) < m_lstNodes.size())
            removed.push_back(found->second);
        m_mapId2Idx.erase(found);
    }

    // Compact the vector keeping record order. Only notes after the first
    // removed one change their node index; their entries are lowered in
    // place by the number of removed notes before them, which costs far less
    // than hashing every ID again.
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    if (!removed.empty()) {
        size_t out = static_cast<size_t>(removed.front());
        size_t next = 0;
        for (size_t in = out; in < m_lstNodes.size(); ++in) {
            if (next < removed.size() && static_cast<size_t>(removed[next]) == in) {
                ++next;
                continue;
            }
            if (out != in)
                m_lstNodes[out] = std::move(m_lstNodes[in]);
            ++out;
        }
        m_lstNodes.resize(out);
        for (auto& entry : m_mapId2Idx) {
            if (entry.second > removed.front())
                entry.second = FollowIndex(entry.second, removed);
        }
    }
    m_nNodeCount = static_cast<int>(m_lstNodes.size());
    // The deleted ID left the index, and no position names it.
    assert(GetIdxFromID(id) < 0);
    assert(!FindChildKey(parent, pos) || FindChildKey(parent, pos)->GetID() != id);
    m_nCurNote = FollowIndex(m_nCurNote, removed);
    m_nLastNote = FollowIndex(m_nLastNote, removed);

    doc_edit::CloseSlot(*this, parent, pos + 1, doc_edit::ChildCount(*this, parent), dyn);
    if (!parent.empty() && doc_edit::ChildCount(*this, parent) == 0) {
        const int p = GetIdxFromID(parent);
        if (p >= 0)
            m_lstNodes[static_cast<size_t>(p)].bExpanded = false;
    }
    doc_edit::InvalidateRecCache(*this);

    std::string elapsed;
    StopWatch::FormatDiffMsec(watch.GetElapsedMiliSeconds(), elapsed);
    xLog(LOG_INFO, "Delete note executed in %s!\n", elapsed.c_str());
    SetModified(true);
    return true;
}

int NoteDocument::CalcNodeLevel(int index) const
{
    int level = -1;
    // A parent cycle in a damaged document must not loop forever.
    for (int steps = 0; steps <= m_nNodeCount && IsValidIndex(index); ++steps) {
        ++level;
        const NoteNode& n = m_lstNodes[static_cast<size_t>(index)];
        if (n.strParentID.empty())
            break;
        index = GetIdxFromID(n.strParentID);
    }
    return level;
}
