// A selection of notes of one document (all, a branch, one note, the marked
// notes, children, descendants or a list of IDs) stepped through in the
// document's recursive order (depth-first pre-order), forwards or backwards,
// optionally wrapping around the document's end. Every format's Save writes
// exactly the notes a walker yields, with their depth relative to the
// selection. Positions are node indexes, except in list walks, where the
// current position is an index into the walker's ID list.
// Thread-safety: none; a walker is used by the thread that owns its
// document. The document must outlive the walker and must not lose notes
// while it is used.
#pragma once

#include "DocumentIterator.h"

#include <string>
#include <unordered_set>
#include <vector>

class NoteDocument;

// Selection types; the numbers are what callers pass around.
enum SelType : int {
    SEL_ALL = 1,          // every note, from the start note on
    SEL_BRANCH = 2,       // the start note and all its descendants
    SEL_NODE = 3,         // the start note only
    SEL_MARKED = 4,       // the notes whose marked flag is set
    SEL_CHILDREN = 5,     // the direct children of the start note
    SEL_DESCENDANTS = 6,  // all descendants of the start note, without it
    SEL_LIST = 7,         // the notes named by the walker's ID list, in list order
};

class RecursiveTreeWalker
{
public:
    // No document, type -1, every position -1, no wrap, empty list.
    RecursiveTreeWalker() = default;
    // Copies every member; the document pointer is shared, not owned.
    RecursiveTreeWalker(const RecursiveTreeWalker& other) = default;
    RecursiveTreeWalker& operator=(const RecursiveTreeWalker& other) = default;

    // Back to the values of a new walker; the list is emptied.
    void Clear();
    // A document is set and the type is not -1.
    bool IsValid() const { return m_pDoc != nullptr && m_nSelType != -1; }

    // Configures a walk over doc. List walks take ids and start at list
    // position 0 (-1 for an empty list). Other walks start at startIdx, or
    // at the first top-level note when startIdx is negative (-1 when the
    // document is empty). rootIdx names the note whose first child begins a
    // children or descendants walk; negative means the start note.
    void SetOperation(NoteDocument& doc, const std::vector<std::string>& ids, int selType, int startIdx, bool wrap,
                      int rootIdx);
    // The same; a null document leaves the walker cleared.
    void SetOperation(NoteDocument* doc, const std::vector<std::string>& ids, int selType, int startIdx, bool wrap,
                      int rootIdx);

    // Next / previous note of the walk as a node index; -1 at the end (or for
    // a list entry whose ID belongs to no note). Whenever -1 is returned the
    // walker restarts, so the next call yields the first (last) note again.
    int GetNextNode();
    int GetPrevNode();
    // Forget the position and any wrap: the next call starts the walk anew.
    void Restart();
    // Moves the position to note idx (list walks: to the first list entry
    // naming that note's ID; unchanged when none does).
    void SetCurrentNode(int idx);

    // Whether the note at a node index (list walks: a list position) belongs
    // to the selection.
    bool IsValidIdx(int idx) const;
    int CalcFirstNode() const;
    int CalcNextNode();
    int CalcLastNode() const;
    int CalcPrevNode();

    // Depth of the note relative to the selection: 0 in list walks, the
    // note's own depth in SEL_ALL, otherwise depth(idx) - depth(start)
    // (one less in SEL_DESCENDANTS); -1 when the note lies above the start.
    int CalcRelativeDepth(int idx) const;
    // Depth of the start note (cached); 0 in list walks, -1 without a
    // valid start note.
    int GetStartIdxDepth();
    // Whether the note with that ID belongs to the selection; false (logged
    // at warning level) for an ID no note has, false for an empty ID.
    bool IsNoteWithinWalk(const std::string& noteId) const;
    // A walk over all notes that is going to be walked to its end (a save)
    // makes the place of every note now instead of after some steps, with
    // the crew's threads where one is given.
    void PrepareWholeWalk(class WorkCrew* crew = nullptr);
    // The note's place in the tree as the walk over all notes knows it
    // (parent, depth, children, last child), the answers of the
    // DocumentIterator calls; null when the walk knows none (other walks,
    // an irregular tree, early in a walk, or a note the walk does not reach).
    const tRecursiveStep* GetRecursiveStep(int idx) const;
    // Number of notes the walk yields; -1 for an unknown type or a missing
    // start note in the branch, children and descendants walks.
    int GetTotalNoteCount() const;

    NoteDocument* GetDocument() const { return m_pDoc; }
    int GetSelType() const { return m_nSelType; }

    // The text of a selection type; "(unknown)" for other values.
    static const char* SelTypeToString(int type);

    // --- members (read by the formats) ---
    NoteDocument* m_pDoc = nullptr;  // not owned
    int m_nSelType = -1;
    int m_nRootIdx = -1;
    int m_nStartIdx = -1;
    int m_nCurIdx = -1;  // -1 = not started
    bool m_bWrap = false;
    bool m_bWrapped = false;
    bool m_bRevisitStart = false;  // on wrapping, yield the start note once more
    bool m_bStartRevisited = false;
    int m_nStartDepth = -1;  // -1 = not computed
    std::vector<std::string> m_lstIDs;

private:
    int m_nYielded = 0;  // notes yielded since the walk (re)started
    // Notes found below the start note since the walk (re)started: a child
    // of one of them needs one look-up instead of a climb to the start, so a
    // forward walk of a deep branch stays linear. The tree must not change
    // during a walk without a Restart.
    mutable std::unordered_set<int> m_setBelowStart;
    // A walk over all notes steps through the successors of the whole tree,
    // made in one pass once the walk has gone some way (a search that stops
    // early does not pay for the whole document); empty before that and
    // when the tree is not regular, where each step asks DocumentIterator.
    // Made again after a Restart, like m_setBelowStart.
    std::vector<tRecursiveStep> m_vecSteps;
    int m_nStepwiseSteps = 0;
    bool m_bSuccessorsTried = false;

    // -1 when the walk has yielded more notes than it can hold.
    int CountYield(int result);
    // The note after a in recursive order (DocumentIterator::FindNextNodeIdx).
    int NextInRecursiveOrder(int a);
    void MakeSteps(class WorkCrew* crew = nullptr);
    int NodeCount() const;
    bool IsValidNode(int idx) const;
    // Node index of a list position; -1 for an empty or unknown ID.
    int ListEntryToNode(int pos) const;
    int Depth(int idx) const;
    // The wrap-around rule at the start note shared by both directions:
    // returns n, or -1 when the walk ends at the start note.
    int ApplyStartRule(int n);
    // The note lies below the start note (never the start note itself).
    bool IsBelowStart(int idx) const;
    int NextMarked(int from) const;
    int PrevMarked(int from) const;
    int FirstTopLevel() const;
    int LastInRecursiveOrder() const;
};
