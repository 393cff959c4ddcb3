// Note creation, insertion and registration, and the sibling renumbering
// steps that move, delete and merge share with them.
#include "NoteDocument.h"
#include "NoteDocument_TreeEdit.h"

#include "DocumentIterator.h"
#include "Timestamp.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <cassert>
#include <functional>

namespace doc_edit {

FormatIO_DynamicBase* DynamicFormat(NoteDocument& doc)
{
    if (!doc.m_pFormat || !doc.m_pFormat->IsDynamic())
        return nullptr;
    return dynamic_cast<FormatIO_DynamicBase*>(doc.m_pFormat.get());
}

int64_t NowSeconds()
{
    return Timestamp::GetCurrentTimestamp().GetTime();
}

int ChildCount(const NoteDocument& doc, const std::string& parentId)
{
    auto it = doc.m_mapChildCount.find(parentId);
    return it == doc.m_mapChildCount.end() ? 0 : it->second;
}

void AddChildCount(NoteDocument& doc, const std::string& parentId, int delta)
{
    auto it = doc.m_mapChildCount.find(parentId);
    if (it != doc.m_mapChildCount.end())
        it->second += delta;
    else
        doc.m_mapChildCount.emplace(parentId, delta);
}

int ChildAt(const NoteDocument& doc, const std::string& parentId, int sibling)
{
    if (sibling < 0)
        return -1;
    const NoteIdKey* child = doc.FindChildKey(parentId, sibling);
    if (!child)
        return -1;
    const int idx = doc.GetIdxFromKey(*child);
    if (idx < 0 || static_cast<size_t>(idx) >= doc.m_lstNodes.size())
        return -1;
    return idx;
}

int MoveChild(NoteDocument& doc, const std::string& parentId, int from, int to)
{
    const int idx = ChildAt(doc, parentId, from);
    if (idx < 0)
        return -1;
    NoteNode& child = doc.m_lstNodes[static_cast<size_t>(idx)];
    doc.RemoveNodeMap(parentId, from);
    child.nPos = to;
    doc.UpdateNodeMap(parentId, to, child.strID);
    assert(ChildAt(doc, parentId, to) == idx && !doc.FindChildKey(parentId, from));
    return idx;
}

void OpenSlot(NoteDocument& doc, const std::string& parentId, int sibling, FormatIO_DynamicBase* dyn)
{
    for (int k = ChildCount(doc, parentId) - 1; k >= sibling; --k) {
        const int idx = MoveChild(doc, parentId, k, k + 1);
        if (idx < 0)
            break;
        if (dyn)
            dyn->OnNodeUpdate(doc.m_lstNodes[static_cast<size_t>(idx)], NODE_POSITION, false, nullptr);
    }
}

void CloseSlot(NoteDocument& doc, const std::string& parentId, int first, int last, FormatIO_DynamicBase* dyn)
{
    for (int k = first; k <= last; ++k) {
        const int idx = MoveChild(doc, parentId, k, k - 1);
        if (idx < 0)
            break;
        if (dyn)
            dyn->OnNodeUpdate(doc.m_lstNodes[static_cast<size_t>(idx)], NODE_POSITION, false, nullptr);
    }
}

void InvalidateRecCache(NoteDocument& doc)
{
    if (!doc.m_mapRec2Idx.empty() || !doc.m_mapIdx2Rec.empty())
        doc.ClearRecCache();
}

std::string FreshId(const NoteDocument& doc)
{
    std::string id;
    // IDs are MD5 digests of time and random values, so a repeat is all but
    // impossible; still, a note must never share its ID with another.
    for (int draw = 0;; ++draw) {
        NoteDocument::GenerateUniqueNodeID(id);
        auto it = doc.m_mapId2Idx.find(id);
        if (it == doc.m_mapId2Idx.end())
            return id;
        if (draw < 50) {
            const int other = it->second;
            const bool valid = other >= 0 && static_cast<size_t>(other) < doc.m_lstNodes.size();
            xLog(LOG_ERROR, "Hash value duplicate found (idx2=%d, ID2=%s, idx1=%d, ID1=%s)!\n",
                 static_cast<int>(doc.m_lstNodes.size()), id.c_str(), other,
                 valid ? doc.m_lstNodes[static_cast<size_t>(other)].strID.c_str() : "");
        }
    }
}

}  // namespace doc_edit

namespace {

// The parent a new note may take: parentId when it is empty or names a note
// outside the new note's own branch, else the top level (logged). Without
// this a caller could attach a note to nothing or to its own descendant,
// and the note would be unreachable.
std::string SafeParent(const NoteDocument& doc, const std::string& parentId, const std::string& ownId)
{
    if (parentId.empty())
        return parentId;
    int cur = doc.GetIdxFromID(parentId);
    if (cur < 0) {
        xLog(LOG_ERROR, "Insert note: parent (%s) not found, note (%s) goes to the top level\n", parentId.c_str(),
             ownId.c_str());
        return std::string();
    }
    // The walk below can only meet a registered note with the new note's ID,
    // so an ID no note has (every note a load or a merge adds) cannot close a
    // cycle; skipping the walk keeps deep documents linear to build.
    if (doc.GetIdxFromID(ownId) < 0)
        return parentId;
    for (int steps = 0; steps <= doc.GetNodeCount() && cur >= 0; ++steps) {
        const NoteNode& n = doc.m_lstNodes[static_cast<size_t>(cur)];
        if (n.strID == ownId) {
            xLog(LOG_ERROR, "Insert note: parent (%s) lies below note (%s), note goes to the top level\n",
                 parentId.c_str(), ownId.c_str());
            return std::string();
        }
        if (n.strParentID.empty())
            return parentId;
        cur = doc.GetIdxFromID(n.strParentID);
    }
    return parentId;
}

// Position for a new child of parentId: sibling when it lies in
// [0, child count) (the slot is opened, and opened is set), else after the
// last child. An append moves no sibling, so the store need not look for
// siblings to shift (without an index on the parent that is a scan of every
// note, once per note of a branch).
int TakeChildSlot(NoteDocument& doc, const std::string& parentId, int sibling, bool& opened,
                  const std::function<void()>& beforeMove = nullptr)
{
    const int count = doc_edit::ChildCount(doc, parentId);
    opened = sibling >= 0 && sibling < count;
    if (!opened) {
        if (sibling > count)
            xLog(LOG_WARNING, "Insert note: position %d beyond the %d children of (%s), appended\n", sibling, count,
                 parentId.c_str());
        return count;
    }
    if (beforeMove)
        beforeMove();
    doc_edit::OpenSlot(doc, parentId, sibling, nullptr);
    return sibling;
}

}  // namespace

NoteNode& NoteDocument::NodeCreate()
{
    m_lstNodes.emplace_back();
    m_nNodeCount++;
    return m_lstNodes.back();
}

void NoteDocument::PushNode(const NoteNode& note)
{
    doc_edit::AddChildCount(*this, note.strParentID, 1);
    m_lstNodes.push_back(note);
    m_nNodeCount++;
}

void NoteDocument::PushNodeMove(NoteNode& note)
{
    doc_edit::AddChildCount(*this, note.strParentID, 1);
    m_lstNodes.push_back(std::move(note));
    m_nNodeCount++;
}

void NoteDocument::NodeInsert(const std::string& parentId, int sibling, bool registerNote, bool notify)
{
    NoteNode note;
    note.strID = doc_edit::FreshId(*this);
    note.strParentID = registerNote ? SafeParent(*this, parentId, note.strID) : parentId;
    note.nDateCreated = note.nDateModified = doc_edit::NowSeconds();

    // Appending at the end of the top level (the only case that keeps the
    // cached recursive indexes of all other notes valid).
    const bool topLevelAppend =
        note.strParentID.empty() && (sibling < 0 || sibling >= doc_edit::ChildCount(*this, note.strParentID));
    bool opened = false;
    note.nPos = TakeChildSlot(*this, note.strParentID, sibling, opened);
    UpdateNodeMap(note.strParentID, note.nPos, note.strID);

    if (notify) {
        if (FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this)) {
            dyn->OnNodeInsert(note, opened);
            dyn->OnNodeUpdate(note, NODE_TEXT | NODE_INFO, false, nullptr);
        }
    }

    const int index = static_cast<int>(m_lstNodes.size());
    const std::string parent = note.strParentID;
    NoteIdKey key(note.strID);
    m_lstNodes.push_back(std::move(note));
    if (registerNote)
        m_mapId2Idx.insert_or_assign(std::move(key), index);
    doc_edit::AddChildCount(*this, parent, 1);
    SetModified(true);
    m_nNodeCount = static_cast<int>(m_lstNodes.size());
    // The new note holds its slot: one of 0..count-1, and the map names it.
    assert(m_lstNodes.back().nPos < doc_edit::ChildCount(*this, parent));
    assert(!registerNote || doc_edit::ChildAt(*this, parent, m_lstNodes.back().nPos) == index);

    if (registerNote && !m_bBlockMapRecalc)
        UpdateNodeRec2IdxMap(topLevelAppend ? index : 0);
}

void NoteDocument::NodeInsert(NoteNode& note, bool registerNote, bool notify)
{
    if (note.strID.empty()) {
        xLog(LOG_ERROR, "Trying to insert note with empty ID!\n");
        note.strID = doc_edit::FreshId(*this);
    }
    m_lstNodes.push_back(note);
    m_nNodeCount = static_cast<int>(m_lstNodes.size());
    NodeRegister(note, registerNote, notify);
}

bool doc_edit::RegisterLastNote(NoteDocument& doc, bool registerNote, const std::function<void()>& beforeMove)
{
    const int index = static_cast<int>(doc.m_lstNodes.size()) - 1;
    NoteNode& last = doc.m_lstNodes.back();
    if (registerNote) {
        auto taken = doc.m_mapId2Idx.find(last.strID);
        if (last.strID.empty() || (taken != doc.m_mapId2Idx.end() && taken->second != index)) {
            const std::string fresh = FreshId(doc);
            xLog(LOG_ERROR, "NodeRegister: note ID (%s) is empty or taken, the note gets ID %s\n", last.strID.c_str(),
                 fresh.c_str());
            last.strID = fresh;
        }
        last.strParentID = SafeParent(doc, last.strParentID, last.strID);
    }
    bool opened = false;
    last.nPos = TakeChildSlot(doc, last.strParentID, last.nPos, opened, beforeMove);
    doc.UpdateNodeMap(last.strParentID, last.nPos, last.strID);
    if (registerNote)
        doc.m_mapId2Idx.insert_or_assign(NoteIdKey(last.strID), index);
    AddChildCount(doc, last.strParentID, 1);
    assert(last.nPos < ChildCount(doc, last.strParentID));
    assert(!registerNote || ChildAt(doc, last.strParentID, last.nPos) == index);
    doc.SetModified(true);
    return opened;
}

void NoteDocument::NodeRegister(NoteNode& note, bool registerNote, bool notify)
{
    if (m_lstNodes.empty()) {
        xLog(LOG_ERROR, "NodeRegister: document has no note to register (%s)\n", note.strID.c_str());
        return;
    }
    const bool opened = doc_edit::RegisterLastNote(*this, registerNote, nullptr);
    NoteNode& last = m_lstNodes.back();
    if (&note != &last) {
        note.strID = last.strID;
        note.strParentID = last.strParentID;
        note.nPos = last.nPos;
    }

    if (notify) {
        if (FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this)) {
            dyn->OnNodeInsert(last, opened);
            dyn->OnNodeUpdate(last, NODE_ALL, false, nullptr);
        }
    }

    UpdateNodeKeywordsMap(last, m_mapTags, true, false);

    if (registerNote && !m_bBlockMapRecalc)
        UpdateNodeRec2IdxMap(0);
}

void NoteDocument::NodeInitID(int index, const std::string& newId)
{
    if (index < 0 || static_cast<size_t>(index) >= m_lstNodes.size() || newId.empty()) {
        xLog(LOG_ERROR, "NodeInitID: invalid note %d or empty ID (%s)\n", index, newId.c_str());
        return;
    }
    NoteNode& note = m_lstNodes[static_cast<size_t>(index)];
    const std::string oldId = note.strID;
    if (oldId == newId)
        return;
    auto taken = m_mapId2Idx.find(newId);
    if (taken != m_mapId2Idx.end() && taken->second != index) {
        // Two notes under one ID would make one of them unreachable.
        xLog(LOG_ERROR, "NodeInitID: ID %s already belongs to note %d, note %d keeps ID %s\n", newId.c_str(),
             taken->second, index, oldId.c_str());
        return;
    }

    auto own = m_mapId2Idx.find(oldId);
    if (own != m_mapId2Idx.end() && own->second == index)
        m_mapId2Idx.erase(own);
    m_mapId2Idx.insert_or_assign(NoteIdKey(newId), index);
    auto count = m_mapChildCount.find(oldId);
    if (count != m_mapChildCount.end()) {
        const int n = count->second;
        m_mapChildCount.erase(count);
        m_mapChildCount.insert_or_assign(NoteIdKey(newId), n);
    }
    if (FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this))
        dyn->ModifyNoteID(oldId, newId);
    RemoveNodeMap(note.strParentID, note.nPos);
    note.strID = newId;
    UpdateNodeMap(note.strParentID, note.nPos, newId);
}
