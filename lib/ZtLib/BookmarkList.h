// A document's bookmarks: named references to notes, in the user's order.
// The document's bookmark hash, the file formats and the server read the
// entries; titles set through this class never hold a CR or LF.
// Not synchronised: used by one thread at a time, like the owning document.
#pragma once

#include <string>
#include <vector>

// One bookmark: the title shown to the user and the target note's ID.
struct BrowseBookmark {
    std::string strTitle;
    std::string strPath;
};

class BookmarkList
{
public:
    using const_iterator = std::vector<BrowseBookmark>::const_iterator;

    // Removes all entries.
    void Clear() { m_lstBookmarks.clear(); }

    // Adds an entry before `position`; a negative position or one not below
    // the count appends. The title is cleaned (CR removed, LF -> blank), a
    // null title or path counts as empty. Returns 1.
    int Insert(const char* title, const char* path, int position);

    // Replaces the title at index (cleaned as by Insert). Returns false and
    // logs when index is outside the list.
    bool SetBookTitle(int index, const std::string& title);

    // Removes the entry at index. Returns false and logs when index is
    // outside the list.
    bool Remove(int index);
    // Removes every entry whose path equals `path`; true when one was removed.
    bool Remove(const char* path);

    // Gives every entry with path `from` the path `to`; true when one changed.
    bool ReplacePath(const char* from, const char* to);

    // Index of the first entry whose title (case-sensitive), respectively
    // path, equals the text; -1 when none.
    int FindBookByTitle(const char* title) const;
    int FindBookByPath(const char* path) const;

    // Exchanges two entries. Returns false and logs when either index is
    // outside the list.
    bool Swap(int a, int b);

    // Sorts by title, ignoring underscores and ASCII letter case; entries
    // with equal cleaned titles may end in any order.
    void Sort(bool ascending);

    size_t size() const { return m_lstBookmarks.size(); }
    bool empty() const { return m_lstBookmarks.empty(); }
    int GetSize() const { return static_cast<int>(m_lstBookmarks.size()); }
    // The entry at index; index must be below size().
    const BrowseBookmark& operator[](size_t index) const { return m_lstBookmarks[index]; }
    const_iterator begin() const { return m_lstBookmarks.begin(); }
    const_iterator end() const { return m_lstBookmarks.end(); }

    // Title cleaning used by Insert and SetBookTitle: deletes CR, turns LF
    // into a blank.
    static std::string CleanTitle(const std::string& title);

private:
    bool IsValidIndex(int index) const { return index >= 0 && index < GetSize(); }

    std::vector<BrowseBookmark> m_lstBookmarks;
};

// Orders bookmarks by title with underscores deleted, compared without
// regard to ASCII letter case (strcasecmp rules).
class BookmarkSortComparator
{
public:
    explicit BookmarkSortComparator(bool ascending) : m_bAscending(ascending) {}
    bool operator()(const BrowseBookmark& x, const BrowseBookmark& y) const;

    // <0, 0 or >0 comparing two titles as the sort does.
    static int CompareTitles(const std::string& a, const std::string& b);

private:
    bool m_bAscending;
};
