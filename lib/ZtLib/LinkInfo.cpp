/*
 * Keeps the links and named anchors of a rich text lined up with its characters while text is
 * inserted, deleted or replaced. Callers report a change through the OnTxt methods, which move,
 * resize or drop the items it touches. Links have a length, so their cases are worked out here one
 * by one; anchors are single positions and go through shared offset helpers. Both lists are plain
 * vectors searched from the front, and neither Append nor OnLinkCreated sorts, so a caller that
 * breaks the ascending order has to call Sort.
 */
#include "LinkInfo.h"

#include "ContentOffset.h"
#include "FilePath.h"
#include "StringUtf8.h"
#include "logger.h"

#include <algorithm>
#include <cstdint>

// ---------------------------------------------------------------------------
// LinkInfo

void LinkInfo::Clear()
{
    strURL.clear();
    strNoteID.clear();
    nOffset = -1;
    nLength = -1;
    bRelative = false;
}

void LinkInfo::RecalcRelative()
{
    // The flag does not follow strURL by itself, so call this after changing the URL.
    // EqualIgnoreOffset compares the flag too and would otherwise tell two links to the same
    // target apart.
    bRelative = !IsAbsoluteLocalPathURL(strURL);
}

bool LinkInfo::operator==(const LinkInfo& other) const
{
    return nOffset == other.nOffset && EqualIgnoreOffset(other);
}

bool LinkInfo::EqualIgnoreOffset(const LinkInfo& other) const
{
    return nLength == other.nLength && strNoteID == other.strNoteID && strURL == other.strURL &&
           bRelative == other.bRelative;
}

// ---------------------------------------------------------------------------
// LinkInfoList

namespace {

// Gives the exclusive end: a link at offset 5 with length 3 ends at 8, and offset 8 no longer
// belongs to it.
int64_t LinkEnd(const LinkInfo& link)
{
    return RangeEnd(link.nOffset, link.nLength);
}

}  // namespace

void LinkInfoList::Append(const LinkInfo& link, int delta)
{
    AppendShifted(*this, link, delta);
}

void LinkInfoList::Remove(size_t index)
{
    // A negative int passed in becomes a huge size_t and is caught by the same test.
    if (index >= size()) {
        xLog(LOG_WARNING, "LinkList: remove of link %zu out of %zu ignored\n", index, size());
        return;
    }
    erase(begin() + static_cast<std::ptrdiff_t>(index));
}

void LinkInfoList::Sort()
{
    SortByOffset(*this);
}

int LinkInfoList::Find(int offset) const
{
    for (size_t i = 0; i < size(); ++i) {
        const LinkInfo& link = (*this)[i];
        // The minimum of 1 also confines a note-level link (offset -1, length -1) to position -1,
        // so no real offset finds it.
        int64_t end = RangeEnd(link.nOffset, std::max(link.nLength, 1));
        if (link.nOffset <= offset && offset < end)
            return static_cast<int>(i);
    }
    return -1;
}

int LinkInfoList::FindNext(int offset) const
{
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i].nOffset >= offset)
            return static_cast<int>(i);
    return -1;
}

bool LinkInfoList::IsRangeOccupied(int start, int length) const
{
    const int64_t from = start;
    const int64_t to = RangeEnd(start, length);
    for (const LinkInfo& link : *this) {
        const int64_t s = link.nOffset;
        const int64_t e = LinkEnd(link);
        // Touching counts as well as overlap. With a link over [5, 8), a stretch [2, 5) is
        // occupied through its end and [8, 10) through the link's end. An empty stretch at 5 is
        // occupied, one at 8 is free.
        if ((from >= s && from < e) || (to >= s && to < e) || (s >= from && s < to) || (e >= from && e < to))
            return true;
    }
    return false;
}

bool LinkInfoList::AreLinksEqual(const LinkInfoList& other) const
{
    if (size() != other.size())
        return false;
    for (size_t i = 0; i < size(); ++i)
        if (!(*this)[i].EqualIgnoreOffset(other[i]))
            return false;
    return true;
}

void LinkInfoList::OnTxtInsert(int offset, int length, bool moveAtStart)
{
    if (length < 1)
        return;
    for (LinkInfo& link : *this) {
        // Inserting 2 characters at 5 turns a link over [5, 8) into [7, 10) with moveAtStart and
        // into [5, 10) without. An insertion at 8 is past its last character and leaves it alone.
        if (offset < link.nOffset || (offset == link.nOffset && moveAtStart))
            link.nOffset = ShiftOffset(link.nOffset, length);
        else if (offset < LinkEnd(link))
            link.nLength = ShiftOffset(link.nLength, length);
    }
}

void LinkInfoList::OnTxtDelete(int offset, int length)
{
    if (length < 1)
        return;
    const int64_t d = RangeEnd(offset, length);
    // The callback returns false to drop the link. Deleting [4, 7) turns a link over [8, 9) into
    // [5, 6), [5, 10) into [4, 7), [2, 10) into [2, 7) and [2, 6) into [2, 4); a link over [5, 7)
    // goes.
    UpdateAndKeep(*this, [&](LinkInfo& link) {
        const int64_t s = link.nOffset;
        const int64_t e = LinkEnd(link);
        if (s >= d) {
            link.nOffset = ShiftOffset(link.nOffset, -static_cast<int64_t>(length));
        } else if (s >= offset) {
            if (e <= d)
                return false;  // wholly deleted
            link.nOffset = offset;
            link.nLength = ClampToInt(e - d);
        } else if (e > offset) {
            link.nLength = ClampToInt(e > d ? e - s - length : offset - s);
        }
        return true;
    });
}

void LinkInfoList::OnTxtReplaced(int start, int end, const char* text)
{
    OnTxtReplacedBy(start, end, text != nullptr ? Utf8CharCount(text) : 0);
}

void LinkInfoList::OnTxtReplacedBy(int start, int end, int newLength)
{
    // A reversed range becomes an insertion at start that removes nothing.
    if (end < start)
        end = start;
    const int64_t n = std::max(newLength, 0);
    const int64_t removedLen = static_cast<int64_t>(end) - start;
    const int64_t delta = n - removedLen;
    // Replacing [4, 7) by 5 characters gives a delta of 2: a link over [7, 9) moves to [9, 11),
    // [2, 10) grows to [2, 12) and an exactly covered [4, 7) becomes [4, 9), while [5, 9) is
    // dropped.
    UpdateAndKeep(*this, [&](LinkInfo& link) {
        const int64_t s = link.nOffset;
        const int64_t e = LinkEnd(link);
        // A link starting exactly at the end of a non-empty stretch keeps its
        // characters, which now follow the replacement.
        if (s > end || (s == end && start < end)) {
            link.nOffset = ShiftOffset(link.nOffset, delta);
        } else if ((start < e && e < end) || (start < s && s < end)) {
            return false;  // lost part of its characters to the replacement
        } else if (s <= start && start < e) {
            // The partial overlaps were dropped above, so this link encloses the whole replaced
            // stretch and its length can change by the plain difference.
            link.nLength = ClampToInt(link.nLength - removedLen + n);
        }
        return true;
    });
}

void LinkInfoList::OnLinkCreated(int start, int length)
{
    if (length < 1)
        return;
    const int64_t c = RangeEnd(start, length);
    const size_t count = size();  // appended first parts are not examined again
    size_t i = 0;
    size_t examined = 0;
    while (examined < count) {
        ++examined;
        LinkInfo& link = (*this)[i];
        const int64_t s = link.nOffset;
        const int64_t e = LinkEnd(link);
        if (s >= start && s < c && e <= c) {
            // The next link slides into slot i, so i stays while examined has already counted this
            // one.
            erase(begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (s < start && e > start && e <= c) {
            link.nLength = ClampToInt(start - s);
        } else if (s >= start && s < c && e > c) {
            link.nOffset = ClampToInt(c);
            link.nLength = ClampToInt(e - c);
        } else if (s < start && e > c) {
            // The front part is copied before the link is cut down to its tail. A new link over
            // [4, 6) inside [2, 10) leaves [6, 10) in this slot and [2, 4) at the end of the list.
            LinkInfo first = link;
            first.nLength = ClampToInt(start - s);
            link.nOffset = ClampToInt(c);
            link.nLength = ClampToInt(e - c);
            push_back(first);  // may move the elements; `link` is not used again
        }
        ++i;
    }
}

// ---------------------------------------------------------------------------
// AnchorInfoList

void AnchorInfoList::Append(const AnchorInfo& anchor, int delta)
{
    AppendShifted(*this, anchor, delta);
}

void AnchorInfoList::Append(const AnchorInfoList& other)
{
    AppendCopies(*this, other);
}

void AnchorInfoList::Insert(const AnchorInfo& anchor)
{
    push_back(anchor);
    // Equal offsets keep their order, so the new anchor lands behind those already at its
    // position.
    Sort();
}

void AnchorInfoList::Remove(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= size()) {
        xLog(LOG_WARNING, "AnchorList: remove of anchor %d out of %zu ignored\n", index, size());
        return;
    }
    erase(begin() + index);
}

void AnchorInfoList::Sort()
{
    SortByOffset(*this);
}

int AnchorInfoList::FindAtOffset(int offset) const
{
    return FindAtOffsetIn(*this, offset);
}

int AnchorInfoList::PicsBeforeOffset(int offset) const
{
    return CountBeforeOffset(*this, offset);
}

int AnchorInfoList::PicsInsideRange(int start, int end) const
{
    return CountInsideRange(*this, start, end);
}

bool AnchorInfoList::operator!=(const AnchorInfoList& other) const
{
    // The size test must come first: std::equal with three iterators would read past the end of a
    // shorter other list.
    return size() != other.size() || !std::equal(begin(), end(), other.begin());
}

void AnchorInfoList::OnTxtInsert(int offset, int length)
{
    ShiftOnTxtInsert(*this, offset, length);
}

void AnchorInfoList::OnTxtDelete(int offset, int length)
{
    // The shared helper fills these two counters; an anchor list has no use for them.
    int before = 0;
    int removed = 0;
    ShiftOnTxtDelete(*this, offset, length, before, removed);
}
