// Subtrees and merge: copying branches between documents.
#include "NoteDocument.h"
#include "NoteDocument_TreeEdit.h"

#include "DocumentIterator.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace {

// Parts a copied branch needs in memory.
constexpr unsigned kSubtreeMask = NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_INFO | NODE_FORMATTING;
constexpr unsigned kCopyMask = kSubtreeMask | NODE_ATTACHMENTS | NODE_ANCHORS;

// Node indexes of the branch at index in recursive order. Iterative, so a
// deep chain cannot exhaust the stack; bounded by the note count, so a
// child cycle in a damaged document ends (logged).
std::vector<int> BranchIndexes(NoteDocument& doc, int index)
{
    std::vector<int> out;
    if (!doc.IsValidIndex(index))
        return out;
    DocumentIterator it(doc);
    std::vector<int> pending{index};
    while (!pending.empty()) {
        const int cur = pending.back();
        pending.pop_back();
        if (static_cast<int>(out.size()) >= doc.GetNodeCount()) {
            xLog(LOG_ERROR, "GetSubtreeIDs: child cycle below note %d\n", index);
            break;
        }
        out.push_back(cur);
        const std::string& id = doc.m_lstNodes[static_cast<size_t>(cur)].strID;
        for (int k = doc_edit::ChildCount(doc, id) - 1; k >= 0; --k) {
            const int child = it.GetChildIdx(id, k);
            if (child >= 0)
                pending.push_back(child);
        }
    }
    return out;
}

// The note whose content a copy of the note at idx takes: its original when
// it is a clone whose original exists, else the note itself.
int ContentSource(const NoteDocument& doc, int idx)
{
    const NoteNode& note = doc.m_lstNodes[static_cast<size_t>(idx)];
    if (!note.IsClone())
        return idx;
    const int original = doc.GetIdxFromID(note.strCloneOfID);
    if (original >= 0)
        return original;
    xLog(LOG_WARNING, "Note:'%s' is a clone of non-existing note:'%s'\n", note.strID.c_str(),
         note.strCloneOfID.c_str());
    LogNoteTitle(note);
    return idx;
}

// The clone map entries of the given notes (clones whose original is here).
void RegisterClones(NoteDocument& doc, const std::vector<int>& indexes)
{
    for (int idx : indexes) {
        const NoteNode& n = doc.m_lstNodes[static_cast<size_t>(idx)];
        if (n.IsClone() && doc.GetIdxFromID(n.strCloneOfID) >= 0)
            doc.RegisterCloneRelation(n.strCloneOfID, n.strID);
    }
}

// A fresh ID that neither doc nor the IDs handed out in taken hold.
std::string FreshIdBesides(const NoteDocument& doc, const std::unordered_set<std::string>& taken)
{
    for (;;) {
        std::string id = doc_edit::FreshId(doc);
        if (!taken.count(id))
            return id;
    }
}

// Copies src's custom icon of the note with ID srcId (when it has one) into
// doc's icons under a new number, for the note copy.
void CopyCustomIcon(NoteDocument& doc, NoteDocument& src, const std::string& srcId, NoteNode& copy)
{
    auto icon = src.m_mapNoteIcon.find(srcId);
    if (icon == src.m_mapNoteIcon.end() || icon->second < 0)
        return;
    const int at = src.m_lstCustomIcons.FindAtOffset(icon->second);
    if (at < 0)
        return;
    PixInfo picture = src.m_lstCustomIcons[static_cast<size_t>(at)];
    picture.nOffset = doc.m_nNextIconNumber;
    doc.m_lstCustomIcons.push_back(picture);
    doc.m_mapNoteIcon[copy.strID] = doc.m_nNextIconNumber;
    copy.strIconInfo = std::to_string(doc.m_nNextIconNumber);
    doc.m_nNextIconNumber++;
}

// Number of the source notes at order that a merge puts at the top of the
// branch (top-level notes that got an ID here).
int CountTopLevel(const NoteDocument& src, const std::vector<int>& order,
                  const std::unordered_map<std::string, std::string>& newIds)
{
    int count = 0;
    for (int s : order) {
        const NoteNode& n = src.m_lstNodes[static_cast<size_t>(s)];
        if (n.strParentID.empty() && newIds.count(n.strID))
            ++count;
    }
    return count;
}

// The children of a parent from one position on, taken out of the sibling
// index while a merge appends its top-level notes there: each merged note
// then lands at the end (no sibling moves, no shift in the store per note),
// and the old children come back behind the merged ones, each moved and
// written once. Without this, m merged notes before t old ones cost m * t
// moves and m shifts that each scan the store's notes.
class TrailingSiblings
{
public:
    // Takes the children at from and after; none when take is false.
    TrailingSiblings(NoteDocument& doc, const std::string& parentId, int from, bool take)
        : m_doc(doc), m_strParent(parentId)
    {
        const int count = take ? doc_edit::ChildCount(doc, parentId) : from;
        for (int k = from; k < count; ++k) {
            const int idx = doc_edit::ChildAt(doc, parentId, k);
            if (idx < 0)
                break;
            doc.RemoveNodeMap(parentId, k);
            m_lstIdx.push_back(idx);
        }
        doc_edit::AddChildCount(doc, parentId, -static_cast<int>(m_lstIdx.size()));
    }
    TrailingSiblings(const TrailingSiblings&) = delete;
    TrailingSiblings& operator=(const TrailingSiblings&) = delete;
    // Puts them behind the children the parent has now; each new place is
    // written to the dynamic format.
    void Restore()
    {
        FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(m_doc);
        int pos = doc_edit::ChildCount(m_doc, m_strParent);
        for (int idx : m_lstIdx) {
            NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(idx)];
            note.nPos = pos++;
            m_doc.UpdateNodeMap(m_strParent, note.nPos, note.strID);
            if (dyn)
                dyn->OnNodeUpdate(note, NODE_POSITION, false, nullptr);
        }
        doc_edit::AddChildCount(m_doc, m_strParent, static_cast<int>(m_lstIdx.size()));
        m_lstIdx.clear();
    }

private:
    NoteDocument& m_doc;
    const std::string m_strParent;
    std::vector<int> m_lstIdx;  // node indexes in their old order
};

// Notes a merge appended that the dynamic format does not hold yet: written
// together, a few hundred at a time (the format may write them in one step;
// holding more would keep more of their texts in memory).
class PendingInserts
{
public:
    PendingInserts(NoteDocument& doc, FormatIO_DynamicBase& dyn) : m_doc(doc), m_dyn(dyn) {}
    PendingInserts(const PendingInserts&) = delete;
    PendingInserts& operator=(const PendingInserts&) = delete;

    // The note at index waits for the next write; a full batch is written.
    void Add(int index)
    {
        const NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(index)];
        m_lstIdx.push_back(index);
        m_nBytes += note.pData ? note.pData->richText.strText.size() : 0;
        if (note.pData)
            for (const AttInfo& att : note.pData->lstAttachments)
                m_nBytes += att.strData.size();
        if (m_lstIdx.size() >= kMaxNotes || m_nBytes >= kMaxBytes)
            Write();
    }
    // Writes the waiting notes, then counts their tags and lets their
    // contents go as Stored does.
    void Write()
    {
        if (m_lstIdx.empty())
            return;
        std::vector<NoteNode*> notes;
        notes.reserve(m_lstIdx.size());
        for (int idx : m_lstIdx)
            notes.push_back(&m_doc.m_lstNodes[static_cast<size_t>(idx)]);
        m_dyn.OnNodesInserted(notes);
        for (int idx : m_lstIdx)
            Stored(idx);
        m_lstIdx.clear();
        m_nBytes = 0;
    }
    // After the note at index is stored: its tags are counted (read back as
    // stored) and its contents, kept by the format, leave memory unless it
    // is (a clone of) the selected note.
    void Stored(int index)
    {
        NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(index)];
        m_doc.UpdateNodeKeywordsMap(note, m_doc.m_mapTags, true, false);
        const int original = note.IsClone() ? m_doc.GetIdxFromID(note.strCloneOfID) : -1;
        if (m_doc.m_nCurNote < 0 || (index != m_doc.m_nCurNote && original != m_doc.m_nCurNote))
            note.Clear(true);
    }

private:
    static constexpr size_t kMaxNotes = 256;
    static constexpr size_t kMaxBytes = 1 << 20;
    NoteDocument& m_doc;
    FormatIO_DynamicBase& m_dyn;
    std::vector<int> m_lstIdx;
    size_t m_nBytes = 0;
};

}  // namespace

void NoteDocument::GetSubtreeIDs(int index, std::vector<std::string>& ids, bool clear) const
{
    if (clear)
        ids.clear();
    // BranchIndexes only reads through the iterator.
    for (int idx : BranchIndexes(const_cast<NoteDocument&>(*this), index))
        ids.push_back(m_lstNodes[static_cast<size_t>(idx)].strID);
}

void NoteDocument::GetSubtree(int index, std::vector<NoteNode>& notes, bool clear, bool withoutRoot, int rootIdx)
{
    if (clear)
        notes.clear();
    const int root = rootIdx < 0 ? index : rootIdx;
    if (!IsValidIndex(root))
        return;
    const std::string rootId = m_lstNodes[static_cast<size_t>(root)].strID;
    FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this);
    for (int idx : BranchIndexes(*this, index)) {
        if (idx == root && withoutRoot)
            continue;
        NoteNode& note = m_lstNodes[static_cast<size_t>(idx)];
        if (dyn && idx != m_nCurNote)
            dyn->FetchNodeInfo(note, kSubtreeMask);
        notes.push_back(note);
        NoteNode& copy = notes.back();
        if (idx == root && clear) {
            copy.strParentID.clear();
            copy.nPos = 0;
        } else if (withoutRoot && copy.strParentID == rootId) {
            copy.strParentID.clear();
        }
    }
}

void NoteDocument::GetSubtree(int index, NoteDocument& target, bool withoutRoot)
{
    std::vector<NoteNode> notes;
    GetSubtree(index, notes, true, withoutRoot, -1);
    target.Close(true);
    target.AssignSubtree(notes);
}

void NoteDocument::AssignSubtree(const std::vector<NoteNode>& notes)
{
    m_lstNodes = notes;
    m_nNodeCount = static_cast<int>(m_lstNodes.size());
    if (!m_lstNodes.empty()) {
        m_lstNodes.front().strParentID.clear();
        m_lstNodes.front().nPos = 0;
    }
    RebuildMap();
    m_mapChildCount.clear();
    for (const NoteNode& n : m_lstNodes)
        doc_edit::AddChildCount(*this, n.strParentID, 1);
}

void NoteDocument::AssignSubtree(NoteDocument& src, int index, bool keepIDs, bool keepClones)
{
    if (&src == this) {
        xLog(LOG_ERROR, "AssignSubtree: source and target are the same document\n");
        return;
    }
    Clear();
    if (index < 0)
        return;
    // Recursive order puts every parent before its children, so a child's
    // parent always has its new ID when the child is copied.
    const std::vector<int> branch = BranchIndexes(src, index);
    std::unordered_map<std::string, std::string> newIds;
    std::unordered_set<std::string> taken;
    for (int i : branch) {
        const std::string& id = src.m_lstNodes[static_cast<size_t>(i)].strID;
        newIds[id] = keepIDs ? id : FreshIdBesides(*this, taken);
        taken.insert(newIds[id]);
    }

    FormatIO_DynamicBase* srcDyn = doc_edit::DynamicFormat(src);
    FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this);
    std::vector<int> added;
    for (int i : branch) {
        const NoteNode& from = src.m_lstNodes[static_cast<size_t>(i)];
        NoteNode copy;
        const int content = ContentSource(src, i);
        if (srcDyn)
            srcDyn->FetchNodeInfo(src.m_lstNodes[static_cast<size_t>(content)], kCopyMask);
        copy.CopyState(src.m_lstNodes[static_cast<size_t>(content)]);
        if (keepClones && from.IsClone()) {
            auto mapped = newIds.find(from.strCloneOfID);
            copy.strCloneOfID = mapped != newIds.end() ? mapped->second : from.strCloneOfID;
        } else if (!keepClones) {
            // A clone becomes a standalone copy of its original.
            copy.strCloneOfID.clear();
        }
        copy.strID = newIds[from.strID];
        if (i == index) {
            copy.nPos = 0;
        } else {
            copy.strParentID = keepIDs ? from.strParentID : newIds[from.strParentID];
            copy.nPos = from.nPos;
        }
        const int at = static_cast<int>(m_lstNodes.size());
        m_mapId2Idx.insert_or_assign(NoteIdKey(copy.strID), at);
        UpdateNodeMap(copy.strParentID, copy.nPos, copy.strID);
        doc_edit::AddChildCount(*this, copy.strParentID, 1);
        m_lstNodes.push_back(std::move(copy));
        m_nNodeCount = static_cast<int>(m_lstNodes.size());
        if (dyn) {
            dyn->OnNodeInsert(m_lstNodes.back(), true);
            dyn->OnNodeUpdate(m_lstNodes.back(), NODE_ALL, false, nullptr);
        }
        added.push_back(at);
    }
    if (keepClones)
        RegisterClones(*this, added);
    SetModified(true);
    UpdateNodeRec2IdxMap(0);
}

bool NoteDocument::Merge(NoteDocument& src, const std::string& parentId, int sibling, bool keepIDs)
{
    xLog(LOG_INFO, "NoteDocument::Merge, parentID=%s, sib=%d, keepids=%d\n", parentId.c_str(), sibling,
         keepIDs ? 1 : 0);
    if (&src == this) {
        // The loop appends to the vector it reads from.
        xLog(LOG_ERROR, "Merge: a document cannot be merged into itself\n");
        return false;
    }
    if (!parentId.empty() && GetIdxFromID(parentId) < 0) {
        xLog(LOG_ERROR, "Merge: parent note (%s) not found, nothing merged\n", parentId.c_str());
        return false;
    }
    m_bBlockMapRecalc = true;
    const int childCount = doc_edit::ChildCount(*this, parentId);
    const int base = (sibling < 0 || sibling > childCount) ? childCount : sibling;

    // First the source notes in recursive order and the ID each one gets
    // here, so that clone-of IDs can follow renamed originals that come
    // after their clones.
    DocumentIterator srcIt(src);
    std::vector<int> order;
    std::vector<bool> seen(src.m_lstNodes.size(), false);
    for (int j = 0; j < src.GetNodeCount(); ++j) {
        const int s = srcIt.RecursiveIdx2NodeIdx(j);
        if (s < 0 || static_cast<size_t>(s) >= src.m_lstNodes.size()) {
            xLog(LOG_ERROR, "Merge: failed to access recursive idx %d/%d in merged document\n", j, src.GetNodeCount());
            break;
        }
        if (seen[static_cast<size_t>(s)])
            continue;  // stale caches of the source: take each note once
        seen[static_cast<size_t>(s)] = true;
        order.push_back(s);
    }
    std::unordered_map<std::string, std::string> newIds;
    std::unordered_set<std::string> taken;
    std::vector<char> keptId(src.m_lstNodes.size(), 0);
    for (int s : order) {
        const std::string& id = src.m_lstNodes[static_cast<size_t>(s)].strID;
        const bool exists = !id.empty() && (GetIdxFromID(id) >= 0 || taken.count(id));
        std::string target;
        if (exists && keepIDs)
            continue;  // its children land under the existing note
        if (exists || id.empty()) {
            if (id.empty())
                xLog(LOG_ERROR, "Merge: note with empty ID (keep IDs: %d), given a new ID\n", keepIDs ? 1 : 0);
            target = FreshIdBesides(*this, taken);
        } else {
            target = id;
            keptId[static_cast<size_t>(s)] = 1;
        }
        taken.insert(target);
        newIds[id] = target;
    }

    FormatIO_DynamicBase* srcDyn = doc_edit::DynamicFormat(src);
    FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(*this);
    TrailingSiblings trailing(*this, parentId, base, CountTopLevel(src, order, newIds) > 0);
    std::optional<PendingInserts> pending;
    if (dyn)
        pending.emplace(*this, *dyn);
    std::vector<int> added;
    int topLevel = 0;
    for (int s : order) {
        NoteNode& from = src.m_lstNodes[static_cast<size_t>(s)];
        auto own = newIds.find(from.strID);
        if (own == newIds.end())
            continue;
        if (srcDyn)
            srcDyn->FetchNodeInfo(from, kCopyMask);
        from.FixFormatting(src.m_pFormat.get());

        std::string targetParent = parentId;
        int targetPos = from.nPos;
        if (!from.strParentID.empty()) {
            auto parent = newIds.find(from.strParentID);
            if (!keepIDs && parent == newIds.end()) {
                xLog(LOG_ERROR, "Merge: parent (%s) of note (%s) was not merged, note skipped\n",
                     from.strParentID.c_str(), from.strID.c_str());
                newIds.erase(own);
                continue;
            }
            targetParent = keepIDs ? from.strParentID : parent->second;
        } else {
            // Numbered without gaps even when keepIDs skipped a top-level note.
            targetPos = base + topLevel++;
        }
        // The copy is made in place: a note's text is copied once.
        m_lstNodes.push_back(from);
        m_nNodeCount = static_cast<int>(m_lstNodes.size());
        NoteNode& copy = m_lstNodes.back();
        copy.strID = own->second;
        copy.strParentID = targetParent;
        copy.nPos = targetPos;
        if (keptId[static_cast<size_t>(s)])
            m_mapDeletedNotes.erase(copy.strID);
        if (copy.IsClone()) {
            auto original = newIds.find(copy.strCloneOfID);
            if (original != newIds.end())
                copy.strCloneOfID = original->second;
        }
        CopyCustomIcon(*this, src, from.strID, copy);

        const int at = static_cast<int>(m_lstNodes.size()) - 1;
        added.push_back(at);
        if (!pending) {
            NodeRegister(copy, true, true);
        } else if (doc_edit::RegisterLastNote(*this, true, [&] { pending->Write(); })) {
            // Its siblings moved: the store shifts them along with the insert.
            dyn->OnNodeInsert(copy, true);
            dyn->OnNodeUpdate(copy, NODE_ALL, false, nullptr);
            pending->Stored(at);
        } else {
            pending->Add(at);
        }
    }
    if (pending)
        pending->Write();
    trailing.Restore();
    RegisterClones(*this, added);

    m_bBlockMapRecalc = false;
    UpdateNodeRec2IdxMap(0);
    xLog(LOG_INFO, "NoteDocument::Merge done\n");
    return true;
}
