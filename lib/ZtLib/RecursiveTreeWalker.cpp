/*
 * Steps through a selection of notes, one note per call. SetOperation stores the document, the
 * selection type and the start note; GetNextNode and GetPrevNode then let the Calc functions
 * propose a position, test it against the selection and return a node index or -1. m_nCurIdx
 * carries the position from call to call, and a negative value there makes the next call begin the
 * walk. Each -1 returned with a document set goes through Restart, which also drops the caches
 * built from the tree.
 */
#include "RecursiveTreeWalker.h"

#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "logger.h"

#include <algorithm>

void RecursiveTreeWalker::Clear()
{
    *this = RecursiveTreeWalker();
}

void RecursiveTreeWalker::SetOperation(NoteDocument& doc, const std::vector<std::string>& ids, int selType,
                                       int startIdx, bool wrap, int rootIdx)
{
    // Clear also sets m_bRevisitStart back to false, so a caller that wants the start note yielded
    // again on a wrap has to set it after this call.
    Clear();
    m_nSelType = selType;
    m_pDoc = &doc;
    if (selType == SEL_LIST) {
        m_lstIDs = ids;
        m_nStartIdx = ids.empty() ? -1 : 0;
    } else {
        // Top-level notes are the children of the empty ID, so this asks for the first of them.
        m_nStartIdx = startIdx >= 0 ? startIdx : DocumentIterator(doc).GetChildIdx("", 0);
    }
    // In this class only CalcFirstNode reads m_nRootIdx. IsValidIdx still tests against
    // m_nStartIdx, so the first child of a different root is yielded only if it also belongs to
    // the start note's selection.
    m_nRootIdx = rootIdx >= 0 ? rootIdx : m_nStartIdx;
    m_nCurIdx = -1;
    m_nStartDepth = -1;
    m_bWrap = wrap;
    m_bWrapped = false;
    m_bStartRevisited = false;
}

void RecursiveTreeWalker::SetOperation(NoteDocument* doc, const std::vector<std::string>& ids, int selType,
                                       int startIdx, bool wrap, int rootIdx)
{
    if (!doc) {
        Clear();
        return;
    }
    SetOperation(*doc, ids, selType, startIdx, wrap, rootIdx);
}

int RecursiveTreeWalker::GetNextNode()
{
    if (!m_pDoc)
        return -1;
    // The count is reset here as well as in Restart, because SetCurrentNode(-1) also puts a walk
    // back before its first note.
    if (m_nCurIdx < 0)
        m_nYielded = 0;
    m_nCurIdx = m_nCurIdx < 0 ? CalcFirstNode() : CalcNextNode();
    int result = -1;
    // In a list walk the position is a place in m_lstIDs and has to be turned into a node index.
    // In the other walks it is the node index already, but the Calc functions can hand back a note
    // outside the selection, such as the one after a branch, so it is tested once more.
    if (m_nCurIdx >= 0) {
        if (m_nSelType == SEL_LIST)
            result = ListEntryToNode(m_nCurIdx);
        else
            result = IsValidIdx(m_nCurIdx) ? m_nCurIdx : -1;
    }
    // Counting comes before the test for the end, so that a walk stopped by the limit is restarted
    // like one that ran out of notes.
    result = CountYield(result);
    // The end of a walk makes the next call start it again.
    if (result < 0)
        Restart();
    return result;
}

int RecursiveTreeWalker::GetPrevNode()
{
    if (!m_pDoc)
        return -1;
    if (m_nCurIdx < 0)
        m_nYielded = 0;
    m_nCurIdx = m_nCurIdx < 0 ? CalcLastNode() : CalcPrevNode();
    int result = -1;
    if (m_nCurIdx >= 0) {
        if (m_nSelType == SEL_LIST)
            result = ListEntryToNode(m_nCurIdx);
        else
            result = IsValidIdx(m_nCurIdx) ? m_nCurIdx : -1;
    }
    result = CountYield(result);
    if (result < 0)
        Restart();
    return result;
}

int RecursiveTreeWalker::CountYield(int result)
{
    if (result < 0)
        return result;
    // No selection holds more notes than the document (plus the start note
    // once more on a revisiting wrap). A damaged tree whose next-note chain
    // runs in a circle ends here instead of yielding forever.
    const int limit = (m_nSelType == SEL_LIST ? static_cast<int>(m_lstIDs.size()) : NodeCount()) + 1;
    // With 5 notes in the document the limit is 6: the sixth note is still returned and the
    // seventh ends the walk.
    if (++m_nYielded > limit) {
        xLog(LOG_ERROR, "RecursiveTreeWalker: walk over %d notes does not end, stopped\n", NodeCount());
        return -1;
    }
    return result;
}

void RecursiveTreeWalker::Restart()
{
    // Both caches describe the tree as it was during the walk, so they go together with the
    // position. Resetting m_bSuccessorsTried lets the next walk make the steps afresh. The
    // operation itself (type, start, wrap, list) stays.
    m_setBelowStart.clear();
    m_vecSteps.clear();
    m_nStepwiseSteps = 0;
    m_bSuccessorsTried = false;
    m_nCurIdx = -1;
    m_nYielded = 0;
    m_bWrapped = false;
    m_bStartRevisited = false;
}

void RecursiveTreeWalker::SetCurrentNode(int idx)
{
    // The index is stored as given, without a test against the selection. The wrap flags keep
    // their values, so the walk goes on from the new place as if it had got there by itself.
    if (m_nSelType != SEL_LIST) {
        m_nCurIdx = idx;
        return;
    }
    if (!IsValidNode(idx))
        return;
    const std::string& id = m_pDoc->m_lstNodes[static_cast<size_t>(idx)].strID;
    for (size_t i = 0; i < m_lstIDs.size(); ++i)
        if (m_lstIDs[i] == id) {
            m_nCurIdx = static_cast<int>(i);
            return;
        }
}

int RecursiveTreeWalker::NodeCount() const
{
    if (!m_pDoc)
        return 0;
    // The smaller of the stored count and the vector's size is used, so an index below the result
    // can be used on m_lstNodes even while the two differ.
    const int size = static_cast<int>(m_pDoc->m_lstNodes.size());
    return m_pDoc->m_nNodeCount < size ? m_pDoc->m_nNodeCount : size;
}

bool RecursiveTreeWalker::IsValidNode(int idx) const
{
    return idx >= 0 && idx < NodeCount();
}

int RecursiveTreeWalker::ListEntryToNode(int pos) const
{
    if (pos < 0 || pos >= static_cast<int>(m_lstIDs.size()) || m_lstIDs[static_cast<size_t>(pos)].empty())
        return -1;
    // GetNextNode and GetPrevNode treat a -1 from here like the end of the list and restart the
    // walk.
    const int idx = m_pDoc->GetIdxFromID(m_lstIDs[static_cast<size_t>(pos)]);
    return IsValidNode(idx) ? idx : -1;
}

int RecursiveTreeWalker::Depth(int idx) const
{
    if (!IsValidNode(idx))
        return -1;
    return DocumentIterator(*m_pDoc).CalcNodeLevel(idx);
}

bool RecursiveTreeWalker::IsValidIdx(int idx) const
{
    if (m_nSelType == SEL_LIST)
        return idx >= 0 && idx < static_cast<int>(m_lstIDs.size());
    if (!IsValidNode(idx))
        return false;
    switch (m_nSelType) {
    case SEL_NODE:
        return idx == m_nStartIdx;
    case SEL_CHILDREN:
        // By parent, not by depth: a note of the same depth elsewhere in the
        // tree is not a child of the start note.
        return IsValidNode(m_nStartIdx) && m_pDoc->m_lstNodes[static_cast<size_t>(idx)].strParentID ==
                                               m_pDoc->m_lstNodes[static_cast<size_t>(m_nStartIdx)].strID;
    case SEL_BRANCH:
        return idx == m_nStartIdx || IsBelowStart(idx);
    case SEL_DESCENDANTS:
        // The start note itself is not part of its descendants (a backward
        // walk would otherwise end on it).
        return idx != m_nStartIdx && IsBelowStart(idx);
    // A marked walk accepts every existing note here, because NextMarked and PrevMarked have
    // already chosen by the flag. Code that starts from an arbitrary note has to test bMarked
    // itself, as IsNoteWithinWalk does.
    case SEL_ALL:
    case SEL_MARKED:
        return true;
    default:
        return false;
    }
}

bool RecursiveTreeWalker::IsBelowStart(int idx) const
{
    if (!IsValidNode(m_nStartIdx) || idx == m_nStartIdx)
        return false;
    // The cheap tests come first: the direct parent by ID, then a parent already known to lie
    // below the start, and last the climb through the ancestors. In a chain start, b, c a forward
    // walk meets b first and stores it, so c is settled by finding b in the set.
    const std::string& parentId = m_pDoc->m_lstNodes[static_cast<size_t>(idx)].strParentID;
    bool below = false;
    if (parentId == m_pDoc->m_lstNodes[static_cast<size_t>(m_nStartIdx)].strID) {
        below = true;
    } else {
        const int parent = parentId.empty() ? -1 : m_pDoc->GetIdxFromID(parentId);
        below = (parent >= 0 && m_setBelowStart.count(parent) > 0) ||
                DocumentIterator(*m_pDoc).IsAncestorByIdx(m_nStartIdx, idx);
    }
    // Only positive answers are stored; a note outside the branch is tested again whenever it is
    // asked for.
    if (below)
        m_setBelowStart.insert(idx);
    return below;
}

int RecursiveTreeWalker::FirstTopLevel() const
{
    if (NodeCount() == 0)
        return -1;
    return DocumentIterator(*m_pDoc).GetChildIdx("", 0);
}

int RecursiveTreeWalker::LastInRecursiveOrder() const
{
    // Places in recursive order count from 0, so in a document of 8 notes the last one is asked
    // for as place 7.
    const int count = NodeCount();
    if (count == 0)
        return -1;
    return DocumentIterator(*m_pDoc).RecursiveIdx2NodeIdx(count - 1);
}

int RecursiveTreeWalker::NextMarked(int from) const
{
    // The search begins at the note after from; the flag of from itself is not looked at.
    DocumentIterator it(*m_pDoc);
    // Bounded by the note count: a damaged tree cannot keep the search going.
    int n = from;
    for (int steps = NodeCount(); steps > 0; --steps) {
        n = it.FindNextNodeIdx(n);
        if (!IsValidNode(n))
            return -1;
        if (m_pDoc->m_lstNodes[static_cast<size_t>(n)].bMarked)
            return n;
    }
    return -1;
}

int RecursiveTreeWalker::PrevMarked(int from) const
{
    DocumentIterator it(*m_pDoc);
    int n = from;
    for (int steps = NodeCount(); steps > 0; --steps) {
        n = it.FindPreviousNodeIdx(n);
        if (!IsValidNode(n))
            return -1;
        if (m_pDoc->m_lstNodes[static_cast<size_t>(n)].bMarked)
            return n;
    }
    return -1;
}

int RecursiveTreeWalker::CalcFirstNode() const
{
    if (!m_pDoc)
        return -1;
    switch (m_nSelType) {
    case SEL_LIST:
        return m_lstIDs.empty() ? -1 : 0;
    case SEL_BRANCH:
    case SEL_NODE:
        return m_nStartIdx;
    case SEL_CHILDREN:
    case SEL_DESCENDANTS:
        if (m_nStartIdx < 0 || !IsValidNode(m_nRootIdx))
            return -1;
        return DocumentIterator(*m_pDoc).GetChildIdx(m_pDoc->m_lstNodes[static_cast<size_t>(m_nRootIdx)].strID, 0);
    case SEL_MARKED: {
        const int first = FirstTopLevel();
        if (!IsValidNode(first))
            return -1;
        // NextMarked skips the note it is given, so the first note's own flag must be tested here
        // or a marked first note would be missed.
        return m_pDoc->m_lstNodes[static_cast<size_t>(first)].bMarked ? first : NextMarked(first);
    }
    case SEL_ALL:
        return NodeCount() > 0 ? m_nStartIdx : -1;
    default:
        return -1;
    }
}

int RecursiveTreeWalker::ApplyStartRule(int n)
{
    // Take notes 0, 1, 2 in a row with start 1 and wrap on. The walk yields 1, 2, 0 and then meets
    // 1 again: without m_bRevisitStart it ends there, with it 1 is yielded once more and the call
    // after that ends the walk.
    if (!m_bWrap || n != m_nStartIdx)
        return n;
    const bool yieldAgain = m_bRevisitStart && !m_bStartRevisited;
    m_bStartRevisited = true;
    return yieldAgain ? n : -1;
}

int RecursiveTreeWalker::CalcNextNode()
{
    const int a = m_nCurIdx;
    // List, marked and children walks return from this switch, so m_bWrap has no effect on them.
    switch (m_nSelType) {
    case SEL_LIST:
        return a + 1 < static_cast<int>(m_lstIDs.size()) ? a + 1 : -1;
    case SEL_MARKED:
        return NextMarked(a);
    case SEL_CHILDREN:
        return DocumentIterator(*m_pDoc).GetNextSibling(a);
    case SEL_ALL:
    case SEL_BRANCH:
    case SEL_NODE:
    case SEL_DESCENDANTS:
        break;
    default:
        return -1;
    }
    // Once the start note has come back around, the wrapped walk is over;
    // going on from it would yield the document a second time.
    if (m_bWrap && m_bStartRevisited)
        return -1;
    // The next note of the whole document is fetched even for a branch or a single note. It is
    // IsValidIdx that ends those walks, by turning down the first note outside the selection.
    int n = NextInRecursiveOrder(a);
    if (IsValidIdx(n))
        return ApplyStartRule(n);
    // m_bWrapped allows one jump to the other end per walk; a second run past the end is final.
    if (m_bWrap && !m_bWrapped) {
        if (m_nStartIdx < 0)
            return n;
        n = FirstTopLevel();
        m_bWrapped = true;
        // The first top-level note may be the start note itself.
        if (IsValidIdx(n))
            return ApplyStartRule(n);
    }
    // The index returned here may name a note outside the selection, for instance when a branch
    // walk has wrapped to a top-level note elsewhere. GetNextNode turns it into -1.
    return n;
}

void RecursiveTreeWalker::MakeSteps(WorkCrew* crew)
{
    // Set before the pass and whatever its outcome, so a tree that gives no steps is tried once
    // per walk and not again at each step.
    m_bSuccessorsTried = true;
    DocumentIterator(*m_pDoc).CalcRecursiveSteps(m_vecSteps, crew);
}

void RecursiveTreeWalker::PrepareWholeWalk(WorkCrew* crew)
{
    // Has to come after SetOperation, which clears the steps; a Restart, including the one at the
    // end of a walk, drops them as well.
    if (m_pDoc && m_nSelType == SEL_ALL && !m_bSuccessorsTried)
        MakeSteps(crew);
}

const tRecursiveStep* RecursiveTreeWalker::GetRecursiveStep(int idx) const
{
    // An nNext of -2 counts as no known place, and NextInRecursiveOrder then asks
    // DocumentIterator; -1 passes as an answer. The pointer returned leads into m_vecSteps, so it
    // must not be used after a Restart.
    if (idx < 0 || static_cast<size_t>(idx) >= m_vecSteps.size() || m_vecSteps[static_cast<size_t>(idx)].nNext == -2)
        return nullptr;
    return &m_vecSteps[static_cast<size_t>(idx)];
}

int RecursiveTreeWalker::NextInRecursiveOrder(int a)
{
    // Steps taken one by one before the places of the whole tree are made:
    // the pass then costs at most this many times the steps so far.
    constexpr int kCostRatio = 16;
    constexpr int kMinSteps = 32;
    // With 1600 notes the threshold is 1600 / 16 = 100, so the 101st step makes the pass. With 300
    // notes the division gives 18 and the minimum of 32 applies. MakeSteps may leave the vector
    // empty, in which case the single look-up below goes on serving.
    if (m_nSelType == SEL_ALL && !m_bSuccessorsTried &&
        ++m_nStepwiseSteps > std::max(kMinSteps, NodeCount() / kCostRatio))
        MakeSteps();
    if (const tRecursiveStep* step = GetRecursiveStep(a))
        return step->nNext;
    return DocumentIterator(*m_pDoc).FindNextNodeIdx(a);
}

int RecursiveTreeWalker::CalcLastNode() const
{
    if (!m_pDoc)
        return -1;
    switch (m_nSelType) {
    case SEL_LIST:
        return m_lstIDs.empty() ? -1 : static_cast<int>(m_lstIDs.size()) - 1;
    case SEL_NODE:
        return m_nStartIdx;
    case SEL_BRANCH:
    case SEL_DESCENDANTS: {
        if (m_nStartIdx < 0)
            return -1;
        const int last = DocumentIterator(*m_pDoc).GetLastNodeOfBranch(m_nStartIdx);
        // A last node equal to the start means there is nothing below it, and the start is not its
        // own descendant.
        if (m_nSelType == SEL_DESCENDANTS && last == m_nStartIdx)
            return -1;
        return last;
    }
    case SEL_CHILDREN: {
        if (!IsValidNode(m_nStartIdx))
            return -1;
        const DocumentIterator it(*m_pDoc);
        const std::string& id = m_pDoc->m_lstNodes[static_cast<size_t>(m_nStartIdx)].strID;
        const int count = it.CalcChildCount(id, false);
        // Child positions count from 0, so the last of 3 children is number 2.
        return count > 0 ? it.GetChildIdx(id, count - 1) : -1;
    }
    case SEL_MARKED: {
        const int last = LastInRecursiveOrder();
        if (!IsValidNode(last))
            return -1;
        return m_pDoc->m_lstNodes[static_cast<size_t>(last)].bMarked ? last : PrevMarked(last);
    }
    case SEL_ALL:
        // A backward walk over all notes also begins at the start note, not at the document's last
        // one. With m_bWrap set it reaches the last note after passing the first.
        return NodeCount() > 0 ? m_nStartIdx : -1;
    default:
        return -1;
    }
}

int RecursiveTreeWalker::CalcPrevNode()
{
    const int a = m_nCurIdx;
    switch (m_nSelType) {
    case SEL_LIST:
        return a < 0 ? -1 : a - 1;
    case SEL_MARKED:
        return PrevMarked(a);
    case SEL_CHILDREN:
        return DocumentIterator(*m_pDoc).GetPrevSibling(a);
    case SEL_ALL:
    case SEL_BRANCH:
    case SEL_NODE:
    case SEL_DESCENDANTS:
        break;
    default:
        return -1;
    }
    if (m_bWrap && m_bStartRevisited)
        return -1;
    // The prepared steps serve forward walks only; each backward step asks DocumentIterator.
    int p = DocumentIterator(*m_pDoc).FindPreviousNodeIdx(a);
    if (IsValidIdx(p))
        return ApplyStartRule(p);
    if (m_bWrap && !m_bWrapped) {
        // Going backwards, the wrap goes on from the last note in recursive order, where the
        // forward walk takes the first top-level note.
        p = LastInRecursiveOrder();
        m_bWrapped = true;
        if (IsValidIdx(p))
            return ApplyStartRule(p);
    }
    return p;
}

int RecursiveTreeWalker::CalcRelativeDepth(int idx) const
{
    if (m_nSelType == SEL_LIST)
        return 0;
    const int depth = Depth(idx);
    if (depth < 0)
        return -1;
    if (m_nSelType == SEL_ALL)
        return depth;
    const int startDepth = Depth(m_nStartIdx);
    if (startDepth < 0)
        return -1;
    // With the start at depth 2, a note at depth 4 gives 2 in a branch and 1 in a descendants
    // walk, where the start's direct children come out as 0. In a children walk the same children
    // give 1.
    const int rel = depth - startDepth;
    if (rel < 0)
        return -1;
    return m_nSelType == SEL_DESCENDANTS ? rel - 1 : rel;
}

int RecursiveTreeWalker::GetStartIdxDepth()
{
    if (m_nSelType == SEL_LIST)
        return 0;
    if (m_nStartDepth >= 0)
        return m_nStartDepth;
    const int depth = Depth(m_nStartIdx);
    // A failed look-up is not stored, so the depth is asked for again on the next call.
    if (depth >= 0)
        m_nStartDepth = depth;
    return depth;
}

bool RecursiveTreeWalker::IsNoteWithinWalk(const std::string& noteId) const
{
    if (noteId.empty() || !m_pDoc)
        return false;
    const int idx = m_pDoc->GetIdxFromID(noteId);
    if (!IsValidNode(idx)) {
        xLog(LOG_WARNING, "NoteWithinWalk: note [%s] not found!\n", noteId.c_str());
        return false;
    }
    // The IDs are compared directly because IsValidIdx would take a node index for a list
    // position.
    if (m_nSelType == SEL_LIST) {
        for (const std::string& id : m_lstIDs)
            if (id == noteId)
                return true;
        return false;
    }
    if (m_nSelType == SEL_MARKED)
        return m_pDoc->m_lstNodes[static_cast<size_t>(idx)].bMarked;
    return IsValidIdx(idx);
}

int RecursiveTreeWalker::GetTotalNoteCount() const
{
    if (!m_pDoc)
        return -1;
    const DocumentIterator it(*m_pDoc);
    const bool hasStart = IsValidNode(m_nStartIdx);
    // Mixing a stored string with a temporary makes the whole expression a temporary copy; binding
    // it to a const reference keeps it alive until the function returns.
    const std::string& startId = hasStart ? m_pDoc->m_lstNodes[static_cast<size_t>(m_nStartIdx)].strID : std::string();
    switch (m_nSelType) {
    case SEL_ALL:
        // This is the count of the whole document, whatever the start note and the wrap setting.
        return m_pDoc->m_nNodeCount;
    case SEL_BRANCH:
        return hasStart ? it.GetDescendantCount(startId) + 1 : -1;
    case SEL_NODE:
        return 1;
    case SEL_MARKED: {
        int count = 0;
        for (int i = 0; i < NodeCount(); ++i)
            if (m_pDoc->m_lstNodes[static_cast<size_t>(i)].bMarked)
                ++count;
        return count;
    }
    case SEL_CHILDREN:
        return hasStart ? it.GetChildCount(startId) : -1;
    case SEL_DESCENDANTS:
        return hasStart ? it.GetDescendantCount(startId) : -1;
    case SEL_LIST:
        // Entries are counted as listed, including repeated IDs and IDs that belong to no note.
        return static_cast<int>(m_lstIDs.size());
    default:
        return -1;
    }
}

const char* RecursiveTreeWalker::SelTypeToString(int type)
{
    switch (type) {
    case SEL_ALL:
        return "All";
    case SEL_BRANCH:
        return "Branch";
    case SEL_NODE:
        return "Node";
    case SEL_MARKED:
        return "Marked";
    case SEL_CHILDREN:
        return "Children";
    case SEL_DESCENDANTS:
        return "Descendants";
    case SEL_LIST:
        return "List";
    default:
        return "(unknown)";
    }
}
