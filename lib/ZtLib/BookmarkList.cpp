/*
 * Keeps an ordered list of title and path pairs, addressed by position, title or path. Titles are
 * cleaned of line breaks on insertion and renaming, while paths are stored unchanged. Null text
 * counts as empty throughout, and a bad index is logged and refused, except on insertion, where it
 * means the end. Sorting goes through a comparator that ignores underscores and ASCII case, unlike
 * the searches, which compare exact bytes.
 */
#include "BookmarkList.h"

#include "logger.h"

#include <algorithm>

namespace {

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

std::string WithoutUnderscores(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '_')
            out.push_back(c);
    return out;
}

int FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

// A CR LF pair becomes one space, because the CR is dropped and the LF replaced; a lone CR
// vanishes, joining its neighbours.
std::string BookmarkList::CleanTitle(const std::string& title)
{
    std::string out;
    out.reserve(title.size());
    for (char c : title) {
        if (c == '\r')
            continue;
        out.push_back(c == '\n' ? ' ' : c);
    }
    return out;
}

int BookmarkList::Insert(const char* title, const char* path, int position)
{
    BrowseBookmark entry{CleanTitle(OrEmpty(title)), OrEmpty(path)};
    if (position < 0 || position >= GetSize())
        m_lstBookmarks.push_back(std::move(entry));
    else
        m_lstBookmarks.insert(m_lstBookmarks.begin() + position, std::move(entry));
    return 1;
}

bool BookmarkList::SetBookTitle(int index, const std::string& title)
{
    if (!IsValidIndex(index)) {
        xLog(LOG_WARNING, "Bookmarks: cannot rename entry %d of %d\n", index, GetSize());
        return false;
    }
    m_lstBookmarks[index].strTitle = CleanTitle(title);
    return true;
}

bool BookmarkList::Remove(int index)
{
    if (!IsValidIndex(index)) {
        xLog(LOG_WARNING, "Bookmarks: cannot remove entry %d of %d\n", index, GetSize());
        return false;
    }
    m_lstBookmarks.erase(m_lstBookmarks.begin() + index);
    return true;
}

// Removes every entry with this path, not just the first; null matches entries whose path is
// empty.
bool BookmarkList::Remove(const char* path)
{
    const std::string target(OrEmpty(path));
    return std::erase_if(m_lstBookmarks, [&](const BrowseBookmark& b) { return b.strPath == target; }) > 0;
}

bool BookmarkList::ReplacePath(const char* from, const char* to)
{
    // Copied first, since the caller may pass a pointer into an entry's own path, which the loop
    // overwrites.
    const std::string source(OrEmpty(from));
    bool changed = false;
    for (auto it = m_lstBookmarks.rbegin(); it != m_lstBookmarks.rend(); ++it) {
        if (it->strPath == source) {
            it->strPath = OrEmpty(to);
            changed = true;
        }
    }
    return changed;
}

int BookmarkList::FindBookByTitle(const char* title) const
{
    const std::string target(OrEmpty(title));
    for (size_t i = 0; i < m_lstBookmarks.size(); i++)
        if (m_lstBookmarks[i].strTitle == target)
            return static_cast<int>(i);
    return -1;
}

int BookmarkList::FindBookByPath(const char* path) const
{
    const std::string target(OrEmpty(path));
    for (size_t i = 0; i < m_lstBookmarks.size(); i++)
        if (m_lstBookmarks[i].strPath == target)
            return static_cast<int>(i);
    return -1;
}

bool BookmarkList::Swap(int a, int b)
{
    if (!IsValidIndex(a) || !IsValidIndex(b)) {
        xLog(LOG_WARNING, "Bookmarks: cannot swap entries %d and %d of %d\n", a, b, GetSize());
        return false;
    }
    std::swap(m_lstBookmarks[a], m_lstBookmarks[b]);
    return true;
}

void BookmarkList::Sort(bool ascending)
{
    // The sort is not stable, so entries whose titles compare equal may end up in either order.
    std::sort(m_lstBookmarks.begin(), m_lstBookmarks.end(), BookmarkSortComparator(ascending));
}

int BookmarkSortComparator::CompareTitles(const std::string& a, const std::string& b)
{
    const std::string x = WithoutUnderscores(a);
    const std::string y = WithoutUnderscores(b);
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; i++) {
        // The first difference decides: "a_b" against "AC" compares b with c and gives -1.
        // Unsigned bytes place non-ASCII characters after ASCII ones.
        int d = FoldAscii(static_cast<unsigned char>(x[i])) - FoldAscii(static_cast<unsigned char>(y[i]));
        if (d != 0)
            return d;
    }
    if (x.size() == y.size())
        return 0;
    return x.size() < y.size() ? -1 : 1;
}

bool BookmarkSortComparator::operator()(const BrowseBookmark& x, const BrowseBookmark& y) const
{
    int c = CompareTitles(x.strTitle, y.strTitle);
    // Both directions are strict, so equal titles give false either way, as std::sort requires;
    // negating the ascending result would break that.
    return m_bAscending ? c < 0 : c > 0;
}
