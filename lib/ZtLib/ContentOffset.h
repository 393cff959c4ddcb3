// Arithmetic on content offsets (characters of a note's text plus one per
// picture). Offsets are 32-bit in every stored format, but the amounts added
// to them come from files and clients; sums are formed in 64 bits and
// saturated, so a hostile length can never overflow an offset. The two list
// helpers serve every offset-carrying list (links, anchors, pictures).
// Thread-safety: pure functions; the list helpers touch only their arguments.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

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
