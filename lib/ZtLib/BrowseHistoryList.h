// Back-and-forward history of the notes a document has shown, kept as note
// IDs. The document keeps it consistent when notes are deleted or change
// their ID. Not synchronised: used by one thread at a time, like the document
// that owns it.
#pragma once

#include <string>
#include <vector>

class BrowseHistoryList
{
public:
    // Most entries the back list keeps; older ones are dropped.
    static constexpr size_t kMaxBackEntries = 20;

    // Makes id the current note. Does nothing for an empty (or null) id or
    // the current id; otherwise the old current id goes onto the back list
    // and the forward list is emptied.
    void Push(const char* id);

    // Steps back one note and returns its id; "" (and no change) when the
    // back list is empty.
    std::string MovePrev();
    // Steps forward one note and returns its id; "" (and no change) when the
    // forward list is empty.
    std::string MoveNext();
    // Steps `steps` times back (back true) or forward; returns the id of the
    // last step taken, "" when steps <= 0 or a step found its list empty.
    std::string Move(int steps, bool back);

    bool CanMovePrev() const { return !m_lstBack.empty(); }
    bool CanMoveNext() const { return !m_lstForward.empty(); }

    // Forgets a deleted note: drops it from both lists; when it is current,
    // the newest back entry (else the newest forward entry) takes its place.
    // Does nothing for an empty or null id.
    void Remove(const char* id);
    // Renames oldId to newId everywhere; does nothing when either is empty.
    void Replace(const char* oldId, const char* newId);

    // Empties both lists and the current id.
    void Clear();

    const std::string& GetCurrent() const { return m_strCurrent; }
    const std::vector<std::string>& GetBackList() const { return m_lstBack; }
    const std::vector<std::string>& GetForwardList() const { return m_lstForward; }

private:
    // Moves the newest entry of `from` to current, the current id onto `to`.
    std::string Step(std::vector<std::string>& from, std::vector<std::string>& to);

    std::vector<std::string> m_lstBack;     // oldest first
    std::vector<std::string> m_lstForward;  // the next one last
    std::string m_strCurrent;
};
