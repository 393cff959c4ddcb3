// Navigation over a document's tree: children at a position, siblings,
// ancestors, depth, descendant counts, the next and previous note in
// recursive (depth-first pre-order) order, and the conversion between node
// index and recursive index, which fills the document's caches lazily. It
// answers from the tree index maps and the notes' parent IDs and positions.
// Every walk is bounded by the note count, so a parent cycle sent by a
// client ends with an error instead of a hang.
// Thread-safety: none; bound to one document, used by that document's thread.
#pragma once

#include <string>
#include <vector>

class NoteDocument;
class NoteIdKey;
class NoteNode;

// One note's place in a regular tree, as the calls of this class answer it.
struct tRecursiveStep {
    int nNext = -2;           // FindNextNodeIdx; -1 after the last note, -2 not reached
    int nParent = -1;         // node index of the parent; -1 at the top
    int nDepth = 0;           // CalcNodeLevel
    int nChildren = 0;        // GetChildCount of the note's ID
    bool bLastChild = false;  // its position is the last of its parent's child count
};

class DocumentIterator
{
public:
    explicit DocumentIterator(NoteDocument& doc) : m_doc(doc) {}

    NoteDocument& GetDocument() const { return m_doc; }

    // Node index of the child of parentId at sibling; -1 (logged at error
    // level unless sibling < 0) when there is none.
    int GetChildIdx(const std::string& parentId, int sibling) const;
    // ID of that child; a shared empty string when there is none. Never logs.
    const std::string& GetChildID(const std::string& parentId, int sibling) const;
    // Number of children of the ID ("" = top level) from the child counts; 0
    // when unknown.
    int GetChildCount(const std::string& id) const;
    bool HasChildren(const std::string& id) const { return !GetChildID(id, 0).empty(); }
    // Both notes have the same parent ID (a note is its own sibling); false
    // for invalid indexes.
    bool IsSiblingByIdx(int a, int b) const;
    // Note a lies on the parent chain of note b (b itself never counts).
    bool IsAncestorByIdx(int a, int b) const;
    // The note with that ID; null (logged) when there is none.
    NoteNode* GetNodeByID(const std::string& id) const;
    // Parent steps to the top (0 for a top-level note); -1 for an invalid
    // index. A missing parent ends the count.
    int CalcNodeLevel(int index) const;
    // The sibling after / before the note; -1 when none (after the last
    // child the lookup miss is logged).
    int GetNextSibling(int index) const;
    int GetPrevSibling(int index) const;
    // Next / previous note in recursive order; -1 at the end or on a broken
    // tree (logged).
    int FindNextNodeIdx(int index) const;
    int FindPreviousNodeIdx(int index) const;
    // Last note of the note's branch in recursive order (the note itself
    // without children); -1 for an invalid index or a broken tree.
    int GetLastNodeOfBranch(int index) const;
    // Number of all notes below the ID ("" = all notes).
    int GetDescendantCount(const std::string& id) const;
    // Children of the ID found by scanning the note vector; with recursive
    // all descendants. Independent of the child counts.
    int CalcChildCount(const std::string& id, bool recursive) const;
    // The place of every note in a walk in recursive order, in one pass over
    // the child positions from the top (see tRecursiveStep); notes the pass
    // does not reach from the top keep nNext -2. False (steps empty) when
    // the tree is not regular: a child position below a count holds no
    // note, a note's parent ID, position or ID disagrees with the position
    // that holds it, or a note is reached twice. The step-by-step calls
    // then remain the answer. With a crew, large levels of the tree are
    // resolved on its threads; the steps are the same.
    bool CalcRecursiveSteps(std::vector<tRecursiveStep>& steps, class WorkCrew* crew = nullptr) const;
    // Recursive index of the note (cached both ways); -1 for an invalid
    // index or a tree whose walk does not end.
    int NodeIdx2RecursiveIdx(int index) const;
    // Node index at a recursive index: from the cache, else CalcIdxFromRec.
    int RecursiveIdx2NodeIdx(int rec) const;
    // The same, computed by walking forward from the cached predecessor or
    // from the first note; -1 (logged) when the walk ends first.
    int CalcIdxFromRec(int rec) const;

private:
    bool IsValid(int index) const;
    int ChildIdxQuiet(const std::string& parentId, int sibling) const;
    void StoreRec(int index, int rec) const;
    struct tStepPass;
    // CalcRecursiveSteps' steps: the children of the level's parents into
    // their places from pass.kids[begin] on (places: how many), each with
    // its step but depth and successor; false when the tree is not regular
    // there.
    bool ResolveLevel(tStepPass& pass, size_t begin, WorkCrew* crew, size_t& places) const;
    // The level's children in places [from, to) (ResolveLevel's work item).
    void ResolvePlaces(tStepPass& pass, size_t from, size_t to) const;
    // Depth and successor of each note, from the child lists in kids (the
    // first topCount the top level's).
    static void LinkRecursiveOrder(std::vector<tRecursiveStep>& steps, const std::vector<int>& kids, size_t topCount,
                                   const std::vector<int>& firstKid);

    NoteDocument& m_doc;
};
