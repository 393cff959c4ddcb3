// Document tree navigation.
#include "DocumentIterator.h"

#include "NoteDocument.h"
#include "WorkCrew.h"
#include "logger.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// GetChildID returns this by reference on a miss, so it has to outlive the call; a local string
// would leave the caller with a dangling reference.
const std::string kEmpty;

}  // namespace

// An index has to pass both the document's note count and the vector's real size. The other
// methods index the vector unchecked, so lookup results go through here first. With a count of 5
// but 3 stored notes, 0 to 2 pass.
bool DocumentIterator::IsValid(int index) const
{
    return index >= 0 && index < m_doc.GetNodeCount() && static_cast<size_t>(index) < m_doc.m_lstNodes.size();
}

// The same two lookups as GetChildIdx without the logging, because GetChildID, and HasChildren
// through it, ask about positions that may well be empty.
int DocumentIterator::ChildIdxQuiet(const std::string& parentId, int sibling) const
{
    if (sibling < 0)
        return -1;
    const NoteIdKey* child = m_doc.FindChildKey(parentId, sibling);
    if (!child)
        return -1;
    const int idx = m_doc.GetIdxFromKey(*child);
    return IsValid(idx) ? idx : -1;
}

// Two lookups in a row: parent and position give the child's key, the key gives its index. Each
// has its own message, so the log tells which of the two has no entry.
int DocumentIterator::GetChildIdx(const std::string& parentId, int sibling) const
{
    if (sibling < 0)
        return -1;
    const NoteIdKey* child = m_doc.FindChildKey(parentId, sibling);
    if (!child) {
        xLog(LOG_ERROR, "GetChildIdx: failed to find pid/sib entry (%s, %d)\n", parentId.c_str(), sibling);
        return -1;
    }
    const int idx = m_doc.GetIdxFromKey(*child);
    if (!IsValid(idx)) {
        // The hash is cut to 32 bits to match %d, so the logged id may be negative and is not the
        // ID text.
        xLog(LOG_ERROR, "GetChildIdx: failed to find id/idx entry (id=%d, pid=%s, sib=%d)\n",
             static_cast<int>(static_cast<uint32_t>(child->GetHash())), parentId.c_str(), sibling);
        return -1;
    }
    return idx;
}

// On a hit the reference points into the note itself, so it must not be kept across changes to the
// note vector.
const std::string& DocumentIterator::GetChildID(const std::string& parentId, int sibling) const
{
    const int idx = ChildIdxQuiet(parentId, sibling);
    return idx < 0 ? kEmpty : m_doc.m_lstNodes[static_cast<size_t>(idx)].strID;
}

int DocumentIterator::GetChildCount(const std::string& id) const
{
    auto it = m_doc.m_mapChildCount.find(id);
    return it == m_doc.m_mapChildCount.end() ? 0 : it->second;
}

// Compares the stored parent IDs without looking the parent up, so two notes naming the same
// missing parent still count as siblings.
bool DocumentIterator::IsSiblingByIdx(int a, int b) const
{
    if (!IsValid(a) || !IsValid(b))
        return false;
    return m_doc.m_lstNodes[static_cast<size_t>(a)].strParentID == m_doc.m_lstNodes[static_cast<size_t>(b)].strParentID;
}

// Climbs from b towards the top and compares each parent ID with a's ID.
bool DocumentIterator::IsAncestorByIdx(int a, int b) const
{
    if (!IsValid(a) || !IsValid(b))
        return false;
    const std::string& ancestorId = m_doc.m_lstNodes[static_cast<size_t>(a)].strID;
    int cur = b;
    // A parent cycle would otherwise never end: no chain is longer than the
    // note count.
    for (int steps = 0; steps <= m_doc.GetNodeCount(); ++steps) {
        const std::string& parent = m_doc.m_lstNodes[static_cast<size_t>(cur)].strParentID;
        // Compared before the parent is looked up, so a direct parent is recognised without an
        // index lookup.
        if (parent == ancestorId)
            return true;
        if (parent.empty())
            return false;
        cur = m_doc.GetIdxFromID(parent);
        if (!IsValid(cur))
            return false;
    }
    return false;
}

NoteNode* DocumentIterator::GetNodeByID(const std::string& id) const
{
    const int idx = m_doc.GetIdxFromID(id);
    if (!IsValid(idx)) {
        xLog(LOG_ERROR, "GetNodeByID: no note found with ID (%s)\n", id.c_str());
        return nullptr;
    }
    // Points into the note vector; adding or removing notes can invalidate it.
    return &m_doc.m_lstNodes[static_cast<size_t>(idx)];
}

// Counts parent IDs on the way up. For C below B below the top-level note A, B gives 1, A gives 2,
// and A's empty parent ID ends the loop with 2.
int DocumentIterator::CalcNodeLevel(int index) const
{
    if (!IsValid(index))
        return -1;
    int level = 0;
    std::string parent = m_doc.m_lstNodes[static_cast<size_t>(index)].strParentID;
    while (!parent.empty()) {
        ++level;
        // Even when the highest parent is missing, n notes allow at most n steps, so step n + 1
        // proves a cycle.
        if (level > m_doc.GetNodeCount()) {
            xLog(LOG_ERROR, "CalcNodeLevel: parent cycle above note %d\n", index);
            return -1;
        }
        const int p = m_doc.GetIdxFromID(parent);
        // The missing parent has already been counted, so a note directly below an unknown ID gets
        // level 1, not 0.
        if (!IsValid(p))
            break;
        parent = m_doc.m_lstNodes[static_cast<size_t>(p)].strParentID;
    }
    return level;
}

// The child count is not consulted here, which is why the step past the last child ends in a
// logged miss. FindNextNodeIdx tests the count first and stays quiet.
int DocumentIterator::GetNextSibling(int index) const
{
    if (!IsValid(index))
        return -1;
    const NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(index)];
    const int p = note.nPos + 1;
    if (p < 0)
        return -1;
    return GetChildIdx(note.strParentID, p);
}

int DocumentIterator::GetPrevSibling(int index) const
{
    if (!IsValid(index))
        return -1;
    const NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(index)];
    // The first child returns here, before a lookup that would have nothing to find.
    if (note.nPos <= 0)
        return -1;
    return GetChildIdx(note.strParentID, note.nPos - 1);
}

// Goes down first, then sideways, then up: the first child, else the next sibling of the note or
// of its nearest ancestor that has one. With A holding B and C, and D after A, the order is A, B,
// C, D; from C the walk climbs to A and finds D.
int DocumentIterator::FindNextNodeIdx(int index) const
{
    if (!IsValid(index))
        return -1;
    const NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(index)];
    if (GetChildCount(note.strID) > 0) {
        const int child = GetChildIdx(note.strID, 0);
        // When the count promises a child that the lookup cannot find, the walk goes on with the
        // siblings instead of ending.
        if (child >= 0)
            return child;
    }
    int cur = index;
    // The first round looks at the note itself, each further round at the next ancestor up.
    for (int steps = 0; steps <= m_doc.GetNodeCount(); ++steps) {
        const NoteNode& n = m_doc.m_lstNodes[static_cast<size_t>(cur)];
        const int next = n.nPos + 1;
        // Testing the count first keeps the normal end of a sibling list from being logged as a
        // missing entry.
        if (next >= 0 && next < GetChildCount(n.strParentID)) {
            const int sib = GetChildIdx(n.strParentID, next);
            if (sib >= 0)
                return sib;
        }
        if (n.strParentID.empty())
            return -1;
        cur = m_doc.GetIdxFromID(n.strParentID);
        if (!IsValid(cur))
            return -1;
    }
    xLog(LOG_ERROR, "FindNextNodeIdx: parent cycle above note %d\n", index);
    return -1;
}

// The pass of CalcRecursiveSteps over the tree, level by level: kids holds
// every parent's children together (the top level's first), in the order a
// queue of parents would give them.
struct DocumentIterator::tStepPass {
    // A parent of the level being resolved and where its children go.
    struct tParent {
        // Not owned: it comes from FindChildKey or is the top key local to CalcRecursiveSteps, so
        // the tree must not change during the pass.
        const NoteIdKey* key;
        int nIdx;      // -1 for the top
        int nCount;    // its child count
        size_t first;  // place of its first child in kids
    };
    // The caller's vector, indexed by node index, whereas kids and keys are indexed by place.
    std::vector<tRecursiveStep>& steps;
    std::vector<int> kids;
    // The key of the note at the same place in kids, kept so that the next level can look up its
    // children without finding the key again.
    std::vector<const NoteIdKey*> keys;
    // Indexed by node index: the place where that note's children start. It has meaning only for
    // notes with children.
    std::vector<int> firstKid;
    // A note is taken by one place only; a second place fails the pass.
    std::vector<std::atomic<bool>> taken;
    // Ascending by first, which the binary search in ResolvePlaces depends on.
    std::vector<tParent> parents;
    std::vector<tParent> next;  // the next level's, then swapped in
    // Atomic because several work items may set it at the same time.
    std::atomic<bool> failed{false};

    // Everything gets its full size here, so threads can write separate elements without a vector
    // growing under them. The atomics could not be moved to a larger buffer anyway.
    tStepPass(std::vector<tRecursiveStep>& out, size_t count)
        : steps(out), kids(count, -1), keys(count, nullptr), firstKid(count, 0), taken(count)
    {
    }
};

// Works in three steps: lay out the places on the calling thread, fill them, perhaps on the crew,
// then collect the next level on the calling thread again.
bool DocumentIterator::ResolveLevel(tStepPass& pass, size_t begin, WorkCrew* crew, size_t& places) const
{
    // Levels this small cost more to hand out than to resolve.
    constexpr size_t kPlacesPerItem = 1024;
    places = 0;
    // A running sum. With begin 10 and two parents of 2 and 3 children, the children start at 10
    // and 12 and places ends at 5.
    for (tStepPass::tParent& parent : pass.parents) {
        parent.first = begin + places;
        places += static_cast<size_t>(parent.nCount);
        // The top has index -1 and therefore no slot in firstKid.
        if (parent.nIdx >= 0)
            pass.firstKid[static_cast<size_t>(parent.nIdx)] = static_cast<int>(parent.first);
    }
    // More places than notes left: some note would be reached twice.
    if (places > pass.kids.size() - begin)
        return false;
    // Rounds up: 1024 places make one item, 1025 make two, none make none.
    const size_t items = (places + kPlacesPerItem - 1) / kPlacesPerItem;
    const auto resolve = [&](size_t item, int) {
        // The ranges of two items never overlap, and the last one is cut off at the end of the
        // level.
        const size_t from = begin + item * kPlacesPerItem;
        ResolvePlaces(pass, from, std::min(from + kPlacesPerItem, begin + places));
    };
    // The code below reads what the items wrote, so Run may return only after all of them are
    // done.
    if (crew && items > 1)
        crew->Run(items, resolve);
    else
        for (size_t item = 0; item < items; ++item)
            resolve(item, 0);
    if (pass.failed)
        return false;
    // The next level's parents, in the order of their places.
    pass.next.clear();
    // Collected by place on one thread, so the order does not depend on which item finished first.
    for (size_t at = begin; at < begin + places; ++at) {
        const int idx = pass.kids[at];
        const int children = pass.steps[static_cast<size_t>(idx)].nChildren;
        // Childless notes are left out, so the parents of a later level all start at different
        // places. The 0 is replaced when the next call lays out its places.
        if (children > 0)
            pass.next.push_back({pass.keys[at], idx, children, 0});
    }
    pass.parents.swap(pass.next);
    return true;
}

// May run on several threads at once; each call writes only its own places and the steps of notes
// it has claimed itself.
void DocumentIterator::ResolvePlaces(tStepPass& pass, size_t from, size_t to) const
{
    // The parent of place from: the last that starts at or before it.
    auto parent = std::upper_bound(pass.parents.begin(), pass.parents.end(), from,
                                   [](size_t place, const tStepPass::tParent& p) { return place < p.first; });
    // Cannot step before the beginning, as the first parent starts at begin, which is at most
    // from. With starts 10 and 12 and from 11, the search finds the second parent and this goes
    // back to the first.
    --parent;
    // The children do not depend on each other, so the processor overlaps
    // their lookups; the tree's lookups are memory bound.
    for (size_t at = from; at < to; ++at) {
        while (at >= parent->first + static_cast<size_t>(parent->nCount))
            ++parent;
        const int sibling = static_cast<int>(at - parent->first);
        const NoteIdKey* key = m_doc.FindChildKey(*parent->key, sibling);
        const int idx = key ? m_doc.GetIdxFromKey(*key) : -1;
        // Where the step-by-step walk would log, climb differently or go in
        // a circle, it stays the answer.
        if (!IsValid(idx) || pass.taken[static_cast<size_t>(idx)].exchange(true)) {
            // The exchange returns true to all but the first claimant, so a note held by two
            // places fails the pass whichever thread comes second.
            pass.failed = true;
            return;
        }
        const NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(idx)];
        // The walks up and back read the note's own position and parent ID, the walks down read
        // the child lookup. One step can stand for both only where they agree.
        if (note.nPos != sibling || note.strParentID != parent->key->GetID() || note.strID != key->GetID()) {
            pass.failed = true;
            return;
        }
        tRecursiveStep& step = pass.steps[static_cast<size_t>(idx)];
        // Replaces -2, which marks the note as reached; LinkRecursiveOrder then fills in the
        // successor for all but the last note.
        step.nNext = -1;
        step.nParent = parent->nIdx;
        step.nChildren = m_doc.GetChildCountOfKey(*key);
        step.bLastChild = sibling + 1 == parent->nCount;
        pass.kids[at] = idx;
        pass.keys[at] = key;
    }
}

// Resolves the tree breadth first, since the notes of one level can be looked up independently,
// then links them depth first in a cheap second pass over plain indexes.
bool DocumentIterator::CalcRecursiveSteps(std::vector<tRecursiveStep>& steps, WorkCrew* crew) const
{
    // The smaller of the two figures, as in IsValid, so each index accepted there has a slot in
    // the arrays.
    const size_t count = std::min(static_cast<size_t>(std::max(m_doc.GetNodeCount(), 0)), m_doc.m_lstNodes.size());
    steps.assign(count, tRecursiveStep());
    tStepPass pass(steps, count);
    // The first parent entry points to this local, so it has to live as long as the loop.
    const NoteIdKey top;
    pass.parents.push_back({&top, -1, std::max(m_doc.GetChildCountOfKey(top), 0), 0});
    size_t filled = 0;
    size_t topCount = 0;
    // Each level takes places no other level has, so the pass ends after
    // at most count notes.
    while (!pass.parents.empty()) {
        size_t places = 0;
        if (!ResolveLevel(pass, filled, crew, places)) {
            steps.clear();
            return false;
        }
        // Only the first level starts at 0, since a further level exists only if this one placed
        // notes.
        if (filled == 0)
            topCount = places;
        filled += places;
    }
    pass.kids.resize(filled);
    LinkRecursiveOrder(steps, pass.kids, topCount, pass.firstKid);
    return true;
}

// Keeps its own stack of ranges, so depth cannot exhaust the call stack. With kids A, D, B, C, a
// topCount of 2 and A's two children from place 2, the links run A, B, C, D.
void DocumentIterator::LinkRecursiveOrder(std::vector<tRecursiveStep>& steps, const std::vector<int>& kids,
                                          size_t topCount, const std::vector<int>& firstKid)
{
    // Depth first over the resolved child lists: (next kid, end) per level.
    std::vector<std::pair<size_t, size_t>> levels{{0, topCount}};
    int prev = -1;
    while (!levels.empty()) {
        auto& level = levels.back();
        if (level.first >= level.second) {
            levels.pop_back();
            continue;
        }
        // Advanced before the push below, which may move the entries and leave level dangling; the
        // range then resumes behind this kid.
        const int idx = kids[level.first++];
        tRecursiveStep& step = steps[static_cast<size_t>(idx)];
        // Taken before the note's own children are pushed: with only the top range on the stack,
        // the depth is 0.
        step.nDepth = static_cast<int>(levels.size()) - 1;
        if (prev >= 0)
            steps[static_cast<size_t>(prev)].nNext = idx;
        prev = idx;
        if (step.nChildren > 0) {
            const size_t first = static_cast<size_t>(firstKid[static_cast<size_t>(idx)]);
            levels.push_back({first, first + static_cast<size_t>(step.nChildren)});
        }
    }
}

// The reverse of FindNextNodeIdx: the last note in the previous sibling's branch, or the parent
// for a first child. If D follows A, and A holds B and C, the note before D is C and the note
// before B is A.
int DocumentIterator::FindPreviousNodeIdx(int index) const
{
    if (!IsValid(index))
        return -1;
    const NoteNode& note = m_doc.m_lstNodes[static_cast<size_t>(index)];
    if (note.nPos > 0) {
        int s = GetChildIdx(note.strParentID, note.nPos - 1);
        if (s < 0) {
            xLog(LOG_ERROR,
                 "FindPreviousNodeIdx: error calculating previous index for %d (parent:%s, sib:%d -> idx: %d)\n", index,
                 note.strParentID.c_str(), note.nPos - 1, -1);
            return -1;
        }
        // Kept for the messages, because s moves down the branch.
        const int prevSibling = s;
        for (int steps = 0; steps <= m_doc.GetNodeCount(); ++steps) {
            const std::string& id = m_doc.m_lstNodes[static_cast<size_t>(s)].strID;
            const int n = GetChildCount(id);
            if (n <= 0)
                return s;
            const int last = GetChildIdx(id, n - 1);
            if (last < 0) {
                xLog(LOG_ERROR,
                     "FindPreviousNodeIdx: error calculating last child index for %d (parent:%s, sib:%d -> idx: %d)\n",
                     prevSibling, id.c_str(), n - 1, -1);
                return -1;
            }
            s = last;
        }
        xLog(LOG_ERROR, "FindPreviousNodeIdx: child cycle below note %d\n", prevSibling);
        return -1;
    }
    if (note.strParentID.empty())
        return -1;
    const int parent = m_doc.GetIdxFromID(note.strParentID);
    if (!IsValid(parent)) {
        xLog(LOG_ERROR, "FindPreviousNodeIdx: error calculating idx for parent [%s] (child idx=%d)\n",
             note.strParentID.c_str(), index);
        return -1;
    }
    return parent;
}

// Follows the last child downwards until a note has none; with 3 children it goes on at position
// 2.
int DocumentIterator::GetLastNodeOfBranch(int index) const
{
    if (!IsValid(index))
        return -1;
    int cur = index;
    for (int steps = 0; steps <= m_doc.GetNodeCount(); ++steps) {
        const std::string& id = m_doc.m_lstNodes[static_cast<size_t>(cur)].strID;
        const int n = GetChildCount(id);
        if (n <= 0)
            return cur;
        cur = GetChildIdx(id, n - 1);
        if (cur < 0)
            return -1;
    }
    xLog(LOG_ERROR, "GetLastNodeOfBranch: child cycle below note %d\n", index);
    return -1;
}

int DocumentIterator::GetDescendantCount(const std::string& id) const
{
    // Iterative, so a deep chain cannot exhaust the stack; the visit bound
    // stops a child cycle.
    std::vector<std::string> pending{id};
    int total = 0;
    int visits = 0;
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        const int n = GetChildCount(current);
        // Adds the children of each visited ID, not the visit itself. For A holding B and C, with
        // D below B, that is 2 + 1 + 0 + 0 = 3.
        total += n;
        for (int k = 0; k < n; ++k) {
            const int child = GetChildIdx(current, k);
            if (child < 0)
                continue;
            if (++visits > m_doc.GetNodeCount()) {
                xLog(LOG_ERROR, "GetDescendantCount: child cycle below (%s)\n", id.c_str());
                return total;
            }
            pending.push_back(m_doc.m_lstNodes[static_cast<size_t>(child)].strID);
        }
    }
    return total;
}

// The direct children come from the scan; with recursive, the notes below them come from
// GetDescendantCount and so from the child counts.
int DocumentIterator::CalcChildCount(const std::string& id, bool recursive) const
{
    int count = 0;
    for (const NoteNode& note : m_doc.m_lstNodes) {
        if (note.strParentID != id)
            continue;
        // An empty ID means the top level to GetDescendantCount and would add the whole tree, so
        // such a note counts as one.
        if (recursive && !note.strID.empty())
            count += 1 + GetDescendantCount(note.strID);
        else
            ++count;
    }
    return count;
}

// Writes both directions together so that they agree. Although const, it changes the document
// through the reference, so lookups that fill the cache are not read-only.
void DocumentIterator::StoreRec(int index, int rec) const
{
    m_doc.m_mapIdx2Rec[index] = rec;
    m_doc.m_mapRec2Idx[rec] = index;
}

int DocumentIterator::NodeIdx2RecursiveIdx(int index) const
{
    if (!IsValid(index))
        return -1;
    auto cached = m_doc.m_mapIdx2Rec.find(index);
    // Returned unchecked, so whatever changes the order of the notes has to drop the cached
    // entries.
    if (cached != m_doc.m_mapIdx2Rec.end())
        return cached->second;

    // Walk backward to the first cached note (or the first note of all).
    // Every note passed gets its index stored as well, so that a rebuild in
    // any record order costs one step per note overall. The common case (the
    // previous note is cached: record order is tree order) needs no list.
    const int first = FindPreviousNodeIdx(index);
    if (first < 0) {
        StoreRec(index, 0);
        return 0;
    }
    auto firstHit = m_doc.m_mapIdx2Rec.find(first);
    if (firstHit != m_doc.m_mapIdx2Rec.end() && firstHit->second >= 0) {
        const int answer = firstHit->second + 1;
        StoreRec(index, answer);
        return answer;
    }
    // path[k] lies k notes before index, which the loop at the end uses to number them.
    std::vector<int> path{index, first};
    int answer = -1;
    int cur = first;
    // steps is the distance from index back to prev, hence the start at 2. If prev has recursive
    // index 5 at distance 2, the answer is 7 and path gets 7 and 6.
    for (int steps = 2; steps <= m_doc.GetNodeCount() + 1; ++steps) {
        const int prev = FindPreviousNodeIdx(cur);
        if (prev < 0) {
            // cur is the first note of all, one step nearer than prev would have been, so its
            // distance is the answer.
            answer = steps - 1;
            break;
        }
        auto hit = m_doc.m_mapIdx2Rec.find(prev);
        if (hit != m_doc.m_mapIdx2Rec.end() && hit->second >= 0) {
            answer = steps + hit->second;
            break;
        }
        path.push_back(prev);
        cur = prev;
    }
    if (answer < 0) {
        xLog(LOG_ERROR, "NodeIdx2RecursiveIdx: no start found before note %d (cycle)\n", index);
        return -1;
    }
    for (size_t k = 0; k < path.size(); ++k)
        StoreRec(path[k], answer - static_cast<int>(k));
    return answer;
}

// A cached index that is no longer valid is ignored and computed anew.
int DocumentIterator::RecursiveIdx2NodeIdx(int rec) const
{
    auto it = m_doc.m_mapRec2Idx.find(rec);
    if (it != m_doc.m_mapRec2Idx.end() && IsValid(it->second))
        return it->second;
    return CalcIdxFromRec(rec);
}

int DocumentIterator::CalcIdxFromRec(int rec) const
{
    if (rec < 0)
        return -1;
    int d = -1;
    int cur = 0;
    // Only the direct predecessor is tried: 8 looks for 7 and otherwise walks from the first note.
    // Ascending requests thus cost one step each.
    auto before = rec >= 1 ? m_doc.m_mapRec2Idx.find(rec - 1) : m_doc.m_mapRec2Idx.end();
    if (before != m_doc.m_mapRec2Idx.end() && IsValid(before->second)) {
        d = before->second;
        cur = rec - 1;
    } else {
        // In an empty tree this gives -1, which is also the result for rec 0; a larger rec fails
        // at the first step of the loop.
        d = GetChildIdx(std::string(), 0);
        if (d >= 0)
            StoreRec(d, 0);
        cur = 0;
    }
    while (cur < rec) {
        d = FindNextNodeIdx(d);
        if (d == -1) {
            xLog(LOG_ERROR, "Failed to find note with recidx=%d, last found note recidx=%d\n", rec, cur);
            return -1;
        }
        ++cur;
        StoreRec(d, cur);
    }
    return d;
}
