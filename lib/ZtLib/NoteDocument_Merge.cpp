// Subtrees and merge: copying (or, from a temporary, moving) branches
// between documents.
#include "NoteDocument.h"
#include "NoteDocument_TreeEdit.h"

#include "DocumentIterator.h"
#include "WorkCrew.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

// Merges of this many notes or more write their batches aside (see
// PendingInserts) when the format can.
size_t g_nAsideNotes = 2048;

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
// together, up to 1024 notes or 1 MB of their texts at a time (the format
// may write them in one step, journaling the pages they touch once per
// batch; holding more would keep more of their texts in memory). Aside, a
// batch is written on a helper thread while the merge appends the next
// one: the caller then keeps room in the node list for every note it
// appends, so that no note in flight moves, and calls the format only
// through Flush meanwhile.
class PendingInserts
{
public:
    PendingInserts(NoteDocument& doc, FormatIO_DynamicBase& dyn, bool aside)
        : m_doc(doc), m_dyn(dyn), m_bAside(aside), m_pNodes(doc.m_lstNodes.data())
    {
    }
    PendingInserts(const PendingInserts&) = delete;
    PendingInserts& operator=(const PendingInserts&) = delete;

    // The note at index waits for the next write; a full batch is written.
    void Add(int index)
    {
        assert(!m_bAside || m_doc.m_lstNodes.data() == m_pNodes);
        const NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(index)];
        m_lstIdx.push_back(index);
        m_nBytes += note.pData ? note.pData->richText.strText.size() : 0;
        if (note.pData)
            for (const AttInfo& att : note.pData->lstAttachments)
                m_nBytes += att.strData.size();
        // The first batch aside is short, so that the helper starts soon.
        const size_t full = m_bAside && !m_crew ? kFirstAsideNotes : kMaxNotes;
        if (m_lstIdx.size() >= full || m_nBytes >= kMaxBytes)
            Write();
    }
    // Every waiting note is stored when this returns.
    void Flush()
    {
        Write();
        FinishAside();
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
    // Hands the waiting notes to the format: aside once the batch before
    // is done, or here.
    void Write()
    {
        if (m_lstIdx.empty())
            return;
        FinishAside();
        std::vector<NoteNode*> notes;
        notes.reserve(m_lstIdx.size());
        for (int idx : m_lstIdx) {
            NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(idx)];
            note.EnsureDataAllocated();  // here: the merge reads the pointer meanwhile
            notes.push_back(&note);
        }
        m_nBytes = 0;
        if (!m_bAside) {
            m_dyn.OnNodesInserted(notes);
            for (int idx : m_lstIdx)
                Stored(idx);
            m_lstIdx.clear();
            return;
        }
        m_lstAside.swap(m_lstIdx);
        m_lstIdx.clear();
        m_lstAsideNotes = std::move(notes);
        if (!m_crew)
            m_crew.emplace(1);
        m_crew->Start(1, [this](size_t, int) { m_dyn.OnNodesInserted(m_lstAsideNotes); });
    }
    // Waits for the batch aside, then finishes its notes as Write does;
    // what the format threw there is rethrown here.
    void FinishAside()
    {
        if (m_lstAside.empty())
            return;
        std::vector<int> done;
        done.swap(m_lstAside);
        m_crew->Wait();
        for (int idx : done)
            Stored(idx);
    }

    static constexpr size_t kMaxNotes = 1024;
    static constexpr size_t kFirstAsideNotes = 128;
    static constexpr size_t kMaxBytes = 1 << 20;
    NoteDocument& m_doc;
    FormatIO_DynamicBase& m_dyn;
    const bool m_bAside;
    const NoteNode* const m_pNodes;  // where the node list was: it must not move while aside
    std::vector<int> m_lstIdx;
    size_t m_nBytes = 0;
    std::vector<int> m_lstAside;  // the batch being written aside
    std::vector<NoteNode*> m_lstAsideNotes;
    std::optional<WorkCrew> m_crew;  // last: it ends (waiting for its batch) before the lists
};

// One merge of src into doc under parentId from position base. The plan
// (which source notes go in, in what order, under what IDs) is made before
// the target changes; then each planned note is appended, placed and
// registered. With move the source notes themselves are moved in, so a
// note's text is held once.
class NoteMerger
{
public:
    NoteMerger(NoteDocument& doc, NoteDocument& src, const std::string& parentId, int base, bool keepIDs, bool move)
        : m_doc(doc), m_src(src), m_strParent(parentId), m_nBase(base), m_bKeepIDs(keepIDs), m_bMove(move)
    {
    }
    NoteMerger(const NoteMerger&) = delete;
    NoteMerger& operator=(const NoteMerger&) = delete;

    void Run()
    {
        PlanOrder();
        PlanIds();
        FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(m_doc);
        TrailingSiblings trailing(m_doc, m_strParent, m_nBase, CountTopLevel(m_src, m_lstOrder, m_mapNewIds) > 0);
        // Room for every note at once: no note moves while the merge appends,
        // and the list grows once.
        KeepRoom(m_lstOrder.size());
        if (dyn)
            m_pending.emplace(m_doc, *dyn, dyn->CanInsertAside() && m_lstOrder.size() >= g_nAsideNotes);
        for (int s : m_lstOrder)
            MergeNote(s);
        if (m_pending)
            m_pending->Flush();
        trailing.Restore();
        RegisterClones(m_doc, m_lstAdded);
    }

private:
    // The source notes in recursive order, each once: clone-of IDs can then
    // follow renamed originals that come after their clones.
    void PlanOrder()
    {
        DocumentIterator srcIt(m_src);
        std::vector<bool> seen(m_src.m_lstNodes.size(), false);
        for (int j = 0; j < m_src.GetNodeCount(); ++j) {
            const int s = srcIt.RecursiveIdx2NodeIdx(j);
            if (s < 0 || static_cast<size_t>(s) >= m_src.m_lstNodes.size()) {
                xLog(LOG_ERROR, "Merge: failed to access recursive idx %d/%d in merged document\n", j,
                     m_src.GetNodeCount());
                break;
            }
            if (seen[static_cast<size_t>(s)])
                continue;  // stale caches of the source: take each note once
            seen[static_cast<size_t>(s)] = true;
            m_lstOrder.push_back(s);
        }
    }

    // The ID each merged note gets here; a note left out has none.
    void PlanIds()
    {
        std::unordered_set<std::string> taken;
        m_lstKeptId.assign(m_src.m_lstNodes.size(), 0);
        for (int s : m_lstOrder) {
            const std::string& id = m_src.m_lstNodes[static_cast<size_t>(s)].strID;
            const bool exists = !id.empty() && (m_doc.GetIdxFromID(id) >= 0 || taken.count(id));
            std::string target;
            if (exists && m_bKeepIDs)
                continue;  // its children land under the existing note
            if (exists || id.empty()) {
                if (id.empty())
                    xLog(LOG_ERROR, "Merge: note with empty ID (keep IDs: %d), given a new ID\n", m_bKeepIDs ? 1 : 0);
                target = FreshIdBesides(m_doc, taken);
            } else {
                target = id;
                m_lstKeptId[static_cast<size_t>(s)] = 1;
            }
            taken.insert(target);
            m_mapNewIds[id] = target;
        }
    }

    // Merges the source note at s when the plan has it and its parent made it.
    void MergeNote(int s)
    {
        NoteNode& from = m_src.m_lstNodes[static_cast<size_t>(s)];
        auto own = m_mapNewIds.find(from.strID);
        if (own == m_mapNewIds.end())
            return;
        if (FormatIO_DynamicBase* srcDyn = doc_edit::DynamicFormat(m_src))
            srcDyn->FetchNodeInfo(from, kCopyMask);
        from.FixFormatting(m_src.m_pFormat.get());
        std::string targetParent;
        int targetPos = 0;
        if (!TargetPlace(from, targetParent, targetPos)) {
            m_mapNewIds.erase(own);
            return;
        }
        // own->first is the source ID: from's own may be moved away below.
        NoteNode& note = Append(from);
        note.strID = own->second;
        note.strParentID = std::move(targetParent);
        note.nPos = targetPos;
        if (m_lstKeptId[static_cast<size_t>(s)])
            m_doc.m_mapDeletedNotes.erase(note.strID);
        if (note.IsClone()) {
            auto original = m_mapNewIds.find(note.strCloneOfID);
            if (original != m_mapNewIds.end())
                note.strCloneOfID = original->second;
        }
        CopyCustomIcon(m_doc, m_src, own->first, note);
        Register(note);
    }

    // The parent and position the source note gets here; false (logged)
    // when its parent was not merged.
    bool TargetPlace(const NoteNode& from, std::string& parent, int& pos)
    {
        if (from.strParentID.empty()) {
            // Numbered without gaps even when keepIDs skipped a top-level note.
            parent = m_strParent;
            pos = m_nBase + m_nTopLevel++;
            return true;
        }
        auto mapped = m_mapNewIds.find(from.strParentID);
        if (!m_bKeepIDs && mapped == m_mapNewIds.end()) {
            xLog(LOG_ERROR, "Merge: parent (%s) of note (%s) was not merged, note skipped\n", from.strParentID.c_str(),
                 from.strID.c_str());
            return false;
        }
        parent = m_bKeepIDs ? from.strParentID : mapped->second;
        pos = from.nPos;
        return true;
    }

    // Capacity for count more notes, grown at least twofold.
    void KeepRoom(size_t count)
    {
        std::vector<NoteNode>& list = m_doc.m_lstNodes;
        if (list.capacity() - list.size() < count)
            list.reserve(std::max(list.size() + count, 2 * list.capacity()));
    }

    // The merged note, made in place at the end of the target's list: a
    // copy of from, or from itself moved in.
    NoteNode& Append(NoteNode& from)
    {
        if (m_bMove)
            m_doc.m_lstNodes.push_back(std::move(from));
        else
            m_doc.m_lstNodes.push_back(from);
        m_doc.m_nNodeCount = static_cast<int>(m_doc.m_lstNodes.size());
        return m_doc.m_lstNodes.back();
    }

    // Enters the note just appended into the indexes and, through the
    // pending batch, the dynamic format.
    void Register(NoteNode& note)
    {
        const int at = static_cast<int>(m_doc.m_lstNodes.size()) - 1;
        m_lstAdded.push_back(at);
        if (!m_pending) {
            m_doc.NodeRegister(note, true, true);
        } else if (doc_edit::RegisterLastNote(m_doc, true, [&] { m_pending->Flush(); })) {
            // Its siblings moved: the store shifts them along with the insert.
            FormatIO_DynamicBase* dyn = doc_edit::DynamicFormat(m_doc);
            dyn->OnNodeInsert(note, true);
            dyn->OnNodeUpdate(note, NODE_ALL, false, nullptr);
            m_pending->Stored(at);
        } else {
            m_pending->Add(at);
        }
    }

    NoteDocument& m_doc;
    NoteDocument& m_src;
    const std::string m_strParent;
    const int m_nBase;
    const bool m_bKeepIDs;
    const bool m_bMove;
    std::vector<int> m_lstOrder;                               // source node indexes, recursive order
    std::unordered_map<std::string, std::string> m_mapNewIds;  // source ID -> ID here
    std::vector<char> m_lstKeptId;                             // per source index: keeps its ID
    std::optional<PendingInserts> m_pending;                   // with a dynamic target format
    std::vector<int> m_lstAdded;                               // target node indexes appended
    int m_nTopLevel = 0;
};

// Checks, the merge, then the caches: the body of both Merge overloads.
bool MergeInto(NoteDocument& doc, NoteDocument& src, const std::string& parentId, int sibling, bool keepIDs, bool move)
{
    xLog(LOG_INFO, "NoteDocument::Merge, parentID=%s, sib=%d, keepids=%d\n", parentId.c_str(), sibling,
         keepIDs ? 1 : 0);
    if (&src == &doc) {
        // The loop appends to the vector it reads from.
        xLog(LOG_ERROR, "Merge: a document cannot be merged into itself\n");
        return false;
    }
    if (!parentId.empty() && doc.GetIdxFromID(parentId) < 0) {
        xLog(LOG_ERROR, "Merge: parent note (%s) not found, nothing merged\n", parentId.c_str());
        return false;
    }
    doc.m_bBlockMapRecalc = true;
    const int childCount = doc_edit::ChildCount(doc, parentId);
    const int base = (sibling < 0 || sibling > childCount) ? childCount : sibling;
    NoteMerger(doc, src, parentId, base, keepIDs, move).Run();
    if (move)
        src.Clear();  // its notes are here now, or were left out
    doc.m_bBlockMapRecalc = false;
    doc.UpdateNodeRec2IdxMap(0);
    xLog(LOG_INFO, "NoteDocument::Merge done\n");
    return true;
}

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
    return MergeInto(*this, src, parentId, sibling, keepIDs, false);
}

bool NoteDocument::Merge(NoteDocument&& src, const std::string& parentId, int sibling, bool keepIDs)
{
    return MergeInto(*this, src, parentId, sibling, keepIDs, true);
}

size_t doc_edit::SetAsideMinNotes(size_t notes)
{
    return std::exchange(g_nAsideNotes, notes);
}
