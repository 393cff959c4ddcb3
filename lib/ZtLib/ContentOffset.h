// Arithmetic on content offsets (characters of a note's text plus one per
// picture). Offsets are 32-bit in every stored format, but the amounts added
// to them come from files and clients; sums are formed in 64 bits and
// saturated, so a hostile length can never overflow an offset.
// Thread-safety: pure functions.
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
