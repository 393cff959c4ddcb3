// Arithmetic on content offsets (characters of a note's text plus one per
// picture). Offsets are 32-bit in every stored format, but the amounts added
// to them come from files and clients; sums are formed in 64 bits and
// saturated, so a hostile length can never overflow an offset. The list
// helpers below serve every offset-carrying list (links, anchors, pictures):
// a vector of elements with an int nOffset, kept in ascending offset order
// where a helper says so.
// Thread-safety: pure functions; the list helpers touch only their arguments.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

// value saturated to the 32-bit range.
inline int ClampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// offset + delta, saturated.
inline int ShiftOffset(int offset, int64_t delta)
{
    return ClampToInt(static_cast<int64_t>(offset) + delta);
}

// offset + length as a 64-bit end.
inline int64_t RangeEnd(int offset, int64_t length)
{
    return static_cast<int64_t>(offset) + length;
}

// Appends a copy of item to list (a vector of elements with an int nOffset)
// with delta added to its offset, saturated. No sorting.
template <class List, class Item>
inline void AppendShifted(List& list, const Item& item, int64_t delta)
{
    list.push_back(item);
    if (delta != 0)
        list.back().nOffset = ShiftOffset(list.back().nOffset, delta);
}

// Appends copies of all of other's elements, offsets unchanged; other may be
// list itself (a vector cannot insert its own range, so that case copies first).
template <class List>
inline void AppendCopies(List& list, const List& other)
{
    if (&other == &list) {
        const List copy(other);
        list.insert(list.end(), copy.begin(), copy.end());
        return;
    }
    list.insert(list.end(), other.begin(), other.end());
}

// Sorts by offset; equal offsets keep their order.
template <class List>
inline void SortByOffset(List& list)
{
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.nOffset < b.nOffset; });
}

// Keeps, in order, the elements for which keep(element) returns true; keep
// may update the element it is given (std::remove_if does not allow that).
template <class List, class Keep>
inline void UpdateAndKeep(List& list, Keep keep)
{
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!keep(list[i]))
            continue;
        if (kept != i)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

// In a sorted list: index of the first element at offset, or -1.
template <class List>
inline int FindAtOffsetIn(const List& list, int offset)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].nOffset == offset)
            return static_cast<int>(i);
        if (list[i].nOffset > offset)
            break;
    }
    return -1;
}

// From index `from` on, the number of elements before the first one whose
// offset is not below offset.
template <class List>
inline int CountBeforeOffset(const List& list, int offset, size_t from = 0)
{
    int count = 0;
    for (size_t i = from; i < list.size() && list[i].nOffset < offset; ++i)
        ++count;
    return count;
}

// From the first element, the number before the first one whose offset is
// not in [start, end).
template <class List>
inline int CountInsideRange(const List& list, int start, int end)
{
    int count = 0;
    for (size_t i = 0; i < list.size() && list[i].nOffset >= start && list[i].nOffset < end; ++i)
        ++count;
    return count;
}

// Upkeep of elements at single offsets (anchors, pictures) for length
// characters inserted at offset: those at or after it move on by length
// (length < 1 moves nothing). Returns the number below offset.
template <class List>
inline int ShiftOnTxtInsert(List& list, int offset, int length)
{
    int before = 0;
    for (auto& item : list) {
        if (item.nOffset < offset)
            ++before;
        else if (length > 0)
            item.nOffset = ShiftOffset(item.nOffset, length);
    }
    return before;
}

// The same for length characters deleted at offset: elements in
// [offset, offset + length) go (counted in removed), later ones move back by
// length; before receives the number below offset. length < 1 changes nothing.
template <class List>
inline void ShiftOnTxtDelete(List& list, int offset, int length, int& before, int& removed)
{
    before = 0;
    removed = 0;
    const int64_t rangeEnd = RangeEnd(offset, std::max(length, 0));
    UpdateAndKeep(list, [&](auto& item) {
        if (item.nOffset < offset) {
            ++before;
        } else if (item.nOffset < rangeEnd) {
            ++removed;
            return false;
        } else if (length > 0) {
            item.nOffset = ShiftOffset(item.nOffset, -static_cast<int64_t>(length));
        }
        return true;
    });
}
