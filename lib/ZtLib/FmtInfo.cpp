// Formatting tags: the tag, its kinds, the tag order and the read-only
// queries on a list.
#include "FmtInfo.h"

#include "logger.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unordered_set>

// Gives a note's formatting tags a fixed order and answers questions about the runs they mark.
// SortTags puts the vector in ascending offset order, then OrderGroup rearranges the groups
// sharing one offset that break the type rule. The lookups walk the vector directly, and
// FindTagAtOffset, GetStateUntil and PlaceAfter stop at the first offset beyond their target, so
// they need ascending offsets. PlaceBefore and PlaceAfter keep that offset order but ignore the
// type order within an offset, which takes a later Sort; ClampOffsets runs one itself when it
// moves a tag.
bool match_color(const GdkColor& a, const GdkColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Type -1 names no kind, so GetTagName reports it as "unknown", and a debug AssertValid that is
// given a length rejects offset -1. A new tag therefore needs both fields set before it goes into
// a list.
FmtInfo::FmtInfo() : nType(-1), nOffset(-1), color{0, 0, 0, 0}, bFlag(false), nValue(100)
{
}

// Compares the attributes whatever the kind, unlike MatchTag: two bold tags that differ just in
// nValue are unequal here but match there.
bool FmtInfo::operator==(const FmtInfo& other) const
{
    return nType == other.nType && nOffset == other.nOffset && match_color(color, other.color) &&
           nValue == other.nValue && strFont == other.strFont;
}

bool FmtInfo::MatchTag(int type, const GdkColor& matchColor, const char* font, int value) const
{
    if (nType != type)
        return false;
    // Attributes foreign to the kind are ignored, so callers may pass a tag's whole set of fields
    // without knowing its kind, as FindClosingTag and FindOpeningTag do.
    switch (type) {
    case FMT_COLOR_BEGIN:
    case FMT_COLOR_END:
    case FMT_BKG_COLOR_BEGIN:
    case FMT_BKG_COLOR_END:
        return match_color(color, matchColor);
    case FMT_FONT_BEGIN:
    case FMT_FONT_END:
        // The null test has to come first, because comparing a std::string with a null pointer is
        // undefined.
        if (font == nullptr || *font == '\0')
            return strFont.empty();
        return strFont == font;
    case FMT_LINE_SPACING_BEGIN:
    case FMT_LINE_SPACING_END:
    case FMT_TEXT_INDENT_BEGIN:
    case FMT_TEXT_INDENT_END:
        return nValue == value;
    // Kinds without an attribute, such as bold, alignment and the bullet tags, are settled by the
    // type test above.
    default:
        return true;
    }
}

// Text indent (33, 34) carries a value just as line spacing does, yet is not in this set or in
// IsEncodedAsSpanEnd; a kind added to one function needs its partner code in the other.
bool FmtInfo::IsEncodedAsSpanBegin(int type)
{
    return type == FMT_COLOR_BEGIN || type == FMT_BKG_COLOR_BEGIN || type == FMT_FONT_BEGIN ||
           type == FMT_LINE_SPACING_BEGIN;
}

bool FmtInfo::IsEncodedAsSpanEnd(int type)
{
    return type == FMT_COLOR_END || type == FMT_BKG_COLOR_END || type == FMT_FONT_END || type == FMT_LINE_SPACING_END;
}

std::string FmtInfo::GetInfo() const
{
    std::string info = FmtInfoList::GetTagName(nType);
    // A font begin with "Sans Bold 12" gives "font begin[Sans Bold 12]"; a font end gives its
    // plain name although it carries a font too.
    if (nType == FMT_FONT_BEGIN) {
        info += "[";
        info += strFont;
        info += "]";
    }
    return info;
}

// --- tag order ---

namespace {

// At one offset: ends before begins; ends by descending code, begins by
// ascending code.
bool GeneralBefore(int t, int u)
{
    bool tBegin = FmtInfo::IsBeginType(t);
    bool uBegin = FmtInfo::IsBeginType(u);
    // Closing first keeps runs that merely touch from overlapping: with bold over 0 to 5 and
    // italic over 5 to 9, the tags at 5 come out as bold end (2), then italic begin (3).
    if (tBegin != uBegin)
        return !tBegin;
    // The opposite directions make runs nest: bold and font opened together give 1, 17 and closed
    // together give 18, 2. Code 0 and negative codes count as ends, so they follow the real end
    // codes. Equal types give false both ways, which leaves their order to the stable sort.
    return tBegin ? t < u : t > u;
}

// The comparator's rule for two tags at one offset; depends on the types only.
bool TypeBefore(int t, int u)
{
    // The bullet cases override the general rule for the pairs 11/14 and 12/13, which it would
    // order as 14, 11 and 12, 13. Both directions of a pair must agree, so a change in one case
    // needs the mirrored change in the other. This is also where the cycle comes from: 13 goes
    // before 12, 12 before 1 as an end before a begin, and 1 before 13 as the lower begin code.
    switch (t) {
    case FMT_BULLET_LIST_BEGIN:
        if (u == FMT_BULLET_LINE_BEGIN || u == FMT_BULLET_LINE_END)
            return true;
        // Returns what GeneralBefore would for the remaining types: ends other than 14 and lower
        // begin codes go first, higher begin codes go after.
        return FmtInfo::IsBeginType(u) && u > FMT_BULLET_LIST_BEGIN;
    case FMT_BULLET_LINE_END:
        if (u == FMT_BULLET_LIST_END)
            return true;
        if (u == FMT_BULLET_LIST_BEGIN)
            return false;
        return GeneralBefore(t, u);
    case FMT_BULLET_LINE_BEGIN:
        if (u == FMT_BULLET_LIST_END)
            return true;
        if (u == FMT_BULLET_LIST_BEGIN)
            return false;
        return FmtInfo::IsBeginType(u) && u > FMT_BULLET_LINE_BEGIN;
    case FMT_BULLET_LIST_END:
        // Mirrors the line begin case above, so a list end stays behind the line tags at its
        // offset.
        if (u == FMT_BULLET_LINE_BEGIN || u == FMT_BULLET_LINE_END)
            return false;
        return GeneralBefore(t, u);
    default:
        return GeneralBefore(t, u);
    }
}

bool IsBulletType(int t)
{
    // Relies on the four bullet codes being consecutive, 11 to 14.
    return t >= FMT_BULLET_LIST_BEGIN && t <= FMT_BULLET_LINE_END;
}

// A total order on type codes that equals TypeBefore for every pair of
// non-bullet types (the general rule): ends (descending) before begins
// (ascending).
bool GeneralKeyLess(int t, int u)
{
    return GeneralBefore(t, u);
}

// True when the tags [b, e), all at one offset, hold no bullet tag and are in
// the general order, which is then the comparator's.
bool GroupInGeneralOrder(const std::vector<FmtInfo>& tags, size_t b, size_t e)
{
    // Comparing neighbours is enough because the general rule, unlike the full comparator, is
    // transitive. One bullet tag sends the whole group to OrderGroup, even if it is already in
    // place.
    for (size_t i = b; i < e; ++i) {
        int t = tags[i].nType;
        if (IsBulletType(t))
            return false;
        if (i > b && GeneralKeyLess(t, tags[i - 1].nType))
            return false;
    }
    return true;
}

// Orders the tags [b, e) of `order` (indices into `tags`, all at one offset).
// The comparator depends on the types only, and only the four bullet types
// break the general rule, so: bucket by type (stable), order the distinct
// types by the general rule, then let the types move by insertion with the
// comparator itself. Each non-bullet type can only pass the at most four
// bullet types, so this is linear after the bucket sort and ends on any
// input; on every group where the comparator is a strict weak ordering it
// gives exactly the comparator's order. The result depends only on which
// tags are present, so sorting again changes nothing.
void OrderGroup(const std::vector<FmtInfo>& tags, std::vector<int>& order, size_t b, size_t e)
{
    // Uses the general rule and not TypeBefore, since a standard sort needs a strict weak
    // ordering. Being stable, it keeps tags of equal type in their incoming order, for example two
    // colour begins with different colours.
    std::stable_sort(order.begin() + b, order.begin() + e,
                     [&tags](int x, int y) { return GeneralKeyLess(tags[x].nType, tags[y].nType); });
    // Distinct types in general order, each with its bucket [first, last).
    struct Bucket {
        int type;
        size_t first;
        size_t last;
    };
    std::vector<Bucket> buckets;
    // Equal types are adjacent after the sort, so comparing with the last bucket is enough to
    // collect each type once.
    for (size_t i = b; i < e; ++i) {
        int t = tags[order[i]].nType;
        if (buckets.empty() || buckets.back().type != t)
            buckets.push_back({t, i, i + 1});
        else
            buckets.back().last = i + 1;
    }
    // Insertion by the comparator; bounded by j > 0 whatever the comparator says.
    for (size_t i = 1; i < buckets.size(); ++i) {
        Bucket cur = buckets[i];
        size_t j = i;
        // Stops at the first neighbour the type may not pass. Types 11 and 14 start as 14, 11 and
        // become 11, 14. The cyclic set 13, 12, 1 starts as 12, 1, 13 and stays so: 13 may not
        // pass 1, so it is never compared with 12.
        while (j > 0 && TypeBefore(cur.type, buckets[j - 1].type)) {
            buckets[j] = buckets[j - 1];
            --j;
        }
        buckets[j] = cur;
    }
    // Collected in a separate vector because the buckets refer to positions in `order`, which must
    // stay unchanged until the last one has been read.
    std::vector<int> merged;
    merged.reserve(e - b);
    for (const Bucket& bk : buckets)
        for (size_t i = bk.first; i < bk.last; ++i)
            merged.push_back(order[i]);
    std::copy(merged.begin(), merged.end(), order.begin() + b);
}

}  // namespace

bool FmtComparator::operator()(const FmtInfo& x, const FmtInfo& y) const
{
    if (x.nOffset != y.nOffset)
        return x.nOffset < y.nOffset;
    return TypeBefore(x.nType, y.nType);
}

// Sorts tags (and the parallel marks, when given) in place. Sorted input,
// the common case after an edit, costs one pass and no allocation; only
// groups at one offset that are out of order are rearranged.
void FmtInfoList::SortTags(std::vector<FmtInfo>& tags, std::vector<unsigned char>* roles)
{
    // When `roles` is given it must have as many entries as `tags`, since both are indexed by the
    // same positions.
    const size_t n = tags.size();
    // One pass: are offsets ascending, and does any group at one offset need
    // work? Only bullet tags or codes against the general order make a group
    // need it.
    bool byOffset = true;
    size_t firstGroupToOrder = n;
    for (size_t i = 1; i < n; ++i) {
        // One descending pair settles it: the offsets are sorted in full below, and whatever was
        // noted about groups no longer counts.
        if (tags[i - 1].nOffset > tags[i].nOffset) {
            byOffset = false;
            break;
        }
        if (firstGroupToOrder == n && tags[i - 1].nOffset == tags[i].nOffset &&
            (IsBulletType(tags[i - 1].nType) || IsBulletType(tags[i].nType) ||
             GeneralKeyLess(tags[i].nType, tags[i - 1].nType))) {
            firstGroupToOrder = i - 1;
            // Steps back to the group's start, since the pair that showed the problem may lie
            // inside it. Types 2, 1, 2 at one offset are noticed at the third tag, but the group
            // to order begins at the first.
            while (firstGroupToOrder > 0 && tags[firstGroupToOrder - 1].nOffset == tags[i].nOffset)
                --firstGroupToOrder;
        }
    }
    if (byOffset && firstGroupToOrder == n)
        return;
    if (!byOffset) {
        firstGroupToOrder = 0;
        std::vector<int> order(n);
        for (size_t i = 0; i < n; ++i)
            order[i] = (int)i;
        // Sorts indices and not tags, so that the same permutation can be applied to `roles`
        // afterwards. Stability keeps tags at one offset in their incoming order.
        std::stable_sort(order.begin(), order.end(),
                         [&tags](int x, int y) { return tags[x].nOffset < tags[y].nOffset; });
        std::vector<FmtInfo> sorted;
        sorted.reserve(n);
        for (int idx : order)
            sorted.push_back(std::move(tags[idx]));
        tags = std::move(sorted);
        if (roles) {
            std::vector<unsigned char> sortedRoles;
            sortedRoles.reserve(n);
            for (int idx : order)
                sortedRoles.push_back((*roles)[idx]);
            *roles = std::move(sortedRoles);
        }
    }
    // Declared outside the loop so that their storage is reused from group to group.
    std::vector<int> order;
    std::vector<FmtInfo> moved;
    std::vector<unsigned char> movedRoles;
    size_t b = firstGroupToOrder;
    while (b < n) {
        size_t e = b + 1;
        while (e < n && tags[e].nOffset == tags[b].nOffset)
            ++e;
        // The first pass noted just the first group that may need work, so later groups are tested
        // here; single tags and groups already in order are left untouched.
        if (e - b > 1 && !GroupInGeneralOrder(tags, b, e)) {
            order.clear();
            // The entries are positions in the whole list while the bounds handed to OrderGroup
            // are positions in `order`, which is why the call passes 0 and the group's size.
            for (size_t i = b; i < e; ++i)
                order.push_back((int)i);
            OrderGroup(tags, order, 0, order.size());
            moved.clear();
            movedRoles.clear();
            for (int idx : order) {
                moved.push_back(std::move(tags[idx]));
                if (roles)
                    movedRoles.push_back((*roles)[idx]);
            }
            // Written back after the whole group has been moved out, because an earlier slot may
            // be the source of a later tag.
            for (size_t i = b; i < e; ++i) {
                tags[i] = std::move(moved[i - b]);
                if (roles)
                    (*roles)[i] = movedRoles[i - b];
            }
        }
        b = e;
    }
}

// Checks offsets only: a group whose types are out of tag order passes.
void FmtInfoList::AssertValid(int totalLength) const
{
#ifndef NDEBUG
    for (size_t i = 0; i < size(); ++i) {
        const int o = (*this)[i].nOffset;
        assert(i == 0 || (*this)[i - 1].nOffset <= o);
        assert(totalLength < 0 || (o >= 0 && o <= totalLength));
    }
#else
    (void)totalLength;
#endif
}

void FmtInfoList::Sort()
{
    // With no marks to carry along, just the tags are permuted.
    SortTags(*this, nullptr);
}

// --- container operations and queries ---

FmtInfoList& FmtInfoList::operator=(const std::vector<FmtInfo>& tags)
{
    // Calls the base assignment by name; a plain assignment of a vector would choose this operator
    // again and recurse without end.
    std::vector<FmtInfo>::operator=(tags);
    return *this;
}

void FmtInfoList::Remove(int index)
{
    // Tested before the iterator arithmetic, since erasing outside the vector is undefined.
    if (index < 0 || index >= (int)size()) {
        xLog(LOG_WARNING, "Formatting: remove of tag %d in a list of %d tags ignored\n", index, (int)size());
        return;
    }
    erase(begin() + index);
}

int FmtInfoList::GetTagCount(int type) const
{
    int count = 0;
    for (const FmtInfo& tag : *this)
        if (tag.nType == type)
            ++count;
    return count;
}

bool FmtInfoList::operator==(const FmtInfoList& other) const
{
    // With equal sizes one direction is checked and copies are not counted: 1 at 0 twice plus 2 at
    // 5 equals 1 at 0 plus 2 at 5 twice.
    if (size() != other.size())
        return false;
    bool otherSorted = true;
    for (size_t i = 1; i < other.size() && otherSorted; ++i)
        otherSorted = other[i - 1].nOffset <= other[i].nOffset;
    if (otherSorted) {
        // The scan that gives up at a greater offset finds exactly the
        // (type, offset) pairs present; look them up instead of rescanning.
        std::unordered_set<uint64_t> present;
        present.reserve(other.size());
        // Packs both fields into one key, type in the upper 32 bits: type 7 at offset 20 gives
        // 0x700000014. The casts to uint32_t keep a negative offset from spreading its sign bits
        // over the type half.
        for (const FmtInfo& tag : other)
            present.insert(((uint64_t)(uint32_t)tag.nType << 32) | (uint32_t)tag.nOffset);
        for (const FmtInfo& tag : *this)
            if (!present.count(((uint64_t)(uint32_t)tag.nType << 32) | (uint32_t)tag.nOffset))
                return false;
        return true;
    }
    for (const FmtInfo& tag : *this) {
        bool found = false;
        for (const FmtInfo& o : other) {
            if (o.nOffset > tag.nOffset)
                break;
            if (o.nType == tag.nType && o.nOffset == tag.nOffset) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

std::string FmtInfoList::GetTagName(int type)
{
    static const char* const names[] = {
        "remove formatting", "bold begin",         "bold end",         "italic begin",       "italic end",
        "underline begin",   "underline end",      "color begin",      "color end",          "strike begin",
        "strike end",        "bullet list begin",  "bullet list end",  "bullet line begin",  "bullet line end",
        "bkg color begin",   "bkg color end",      "font begin",       "font end",           "align left begin",
        "align left end",    "align right begin",  "align right end",  "align center begin", "align center end",
        "superscript begin", "superscript end",    "subscript begin",  "subscript end",      "align justify begin",
        "align justify end", "line spacing begin", "line spacing end", "text indent begin",  "text indent end",
    };
    // The table is indexed by code, so its order must follow FmtTagType; its size supplies the
    // upper bound.
    if (type < 0 || type >= (int)(sizeof(names) / sizeof(names[0])))
        return "unknown";
    return names[type];
}

int FmtInfoList::FindTag(int type, int startIndex, int stopType) const
{
    if (startIndex < 0)
        return -1;
    for (size_t i = startIndex; i < size(); ++i) {
        int t = (*this)[i].nType;
        // The stop test comes first, so a search whose `type` equals `stopType` returns -1. The
        // default -1 lets the scan run past any tag with a real kind code.
        if (t == stopType)
            return -1;
        if (t == type)
            return (int)i;
    }
    return -1;
}

int FmtInfoList::FindTagAtOffset(int type, int offset, int startIndex) const
{
    if (startIndex < 0)
        return -1;
    for (size_t i = startIndex; i < size(); ++i) {
        const FmtInfo& tag = (*this)[i];
        // Sound only while offsets ascend from startIndex on; nothing beyond this point can then
        // lie at `offset`.
        if (tag.nOffset > offset)
            return -1;
        if (tag.nType == type && tag.nOffset == offset)
            return (int)i;
    }
    return -1;
}

int FmtInfoList::FindOppositeTag(int type, int startIndex, bool forward, bool stopAtSameType, int stopType) const
{
    if (startIndex < 0 || startIndex >= (int)size())
        return -1;
    int partner = FmtInfo::IsBeginType(type) ? type + 1 : type - 1;
    if (partner < 0)
        partner = -1;
    // A signed index lets the backward walk end below 0. With stopAtSameType, a startIndex that
    // points at a tag of `type` itself returns -1 at once, so callers using it begin at the
    // neighbour.
    for (int i = startIndex; i >= 0 && i < (int)size(); i += forward ? 1 : -1) {
        int t = (*this)[i].nType;
        if (stopAtSameType && t == type)
            return -1;
        if (t == stopType)
            return -1;
        if (t == partner)
            return i;
    }
    return -1;
}

// Comparing attributes lets runs of different colours nest: from the red begin in red begin, blue
// begin, blue end, red end, the blue pair matches neither test and the result is index 3.
int FmtInfoList::FindClosingTag(int index) const
{
    if (index < 0 || index >= (int)size())
        return -1;
    const FmtInfo& tag = (*this)[index];
    int t = tag.nType;
    int p = FmtInfo::IsBeginType(t) ? t + 1 : t - 1;
    const char* font = tag.strFont.c_str();
    for (size_t i = index + 1; i < size(); ++i) {
        const FmtInfo& other = (*this)[i];
        // Another begin with the same attribute ends the search, so an end further on is not
        // credited to the earlier begin.
        if (other.MatchTag(t, tag.color, font, tag.nValue))
            return -1;
        if (other.MatchTag(p, tag.color, font, tag.nValue))
            return (int)i;
    }
    return -1;
}

// Mirror image of FindClosingTag: walks back from the tag before `index`, and an equal end met
// first means that the begin beyond it belongs to that other run.
int FmtInfoList::FindOpeningTag(int index) const
{
    if (index < 0 || index >= (int)size())
        return -1;
    const FmtInfo& tag = (*this)[index];
    int t = tag.nType;
    int p = FmtInfo::IsBeginType(t) ? t + 1 : t - 1;
    const char* font = tag.strFont.c_str();
    for (int i = index - 1; i >= 0; --i) {
        const FmtInfo& other = (*this)[i];
        if (other.MatchTag(t, tag.color, font, tag.nValue))
            return -1;
        if (other.MatchTag(p, tag.color, font, tag.nValue))
            return i;
    }
    return -1;
}

bool FmtInfoList::IsRangeFormatted(int start, int end, int type, std::string* font, GdkColor* color) const
{
    if (!FmtInfo::IsBeginType(type))
        return false;
    // Pairs each begin with the next end code by type alone and tests one run at a time. Bold over
    // 0 to 5 and again over 5 to 10 therefore does not cover 3 to 7; such neighbours have to be
    // merged first.
    size_t i = 0;
    while (i < size()) {
        size_t b = i;
        while (b < size() && (*this)[b].nType != type)
            ++b;
        if (b >= size())
            return false;
        size_t e = b + 1;
        while (e < size() && (*this)[e].nType != type + 1)
            ++e;
        if (e >= size())
            return false;
        const FmtInfo& open = (*this)[b];
        // Both bounds are inclusive: a run from 2 to 8 covers 2 to 8, and also the empty range at
        // 8. The outputs are written only on success, so they keep their old values when the
        // result is false.
        if (open.nOffset <= start && (*this)[e].nOffset >= end) {
            if (type == FMT_FONT_BEGIN && font)
                *font = open.strFont;
            if ((type == FMT_COLOR_BEGIN || type == FMT_BKG_COLOR_BEGIN) && color)
                *color = open.color;
            return true;
        }
        // Continues after the end tag, so a second begin of the type lying between the pair is
        // skipped.
        i = e + 1;
    }
    return false;
}

// Bold can come from a bold run or from the word in the font text. The word is matched with its
// letter case and anywhere in the text, so "Sans Bold 12" counts and "Sans bold 12" does not.
bool FmtInfoList::IsBoldFormattedComposite(int start, int end) const
{
    if (IsRangeFormatted(start, end, FMT_BOLD_BEGIN))
        return true;
    std::string font;
    return IsRangeFormatted(start, end, FMT_FONT_BEGIN, &font) && font.find("Bold") != std::string::npos;
}

bool FmtInfoList::IsItalicFormattedComposite(int start, int end) const
{
    if (IsRangeFormatted(start, end, FMT_ITALIC_BEGIN))
        return true;
    std::string font;
    return IsRangeFormatted(start, end, FMT_FONT_BEGIN, &font) && font.find("Italic") != std::string::npos;
}

int FmtInfoList::GetStateUntil(int offset, std::string& font, GdkColor& color, GdkColor& bkgColor, bool& bold,
                               bool& italic, bool& underline, bool& strike, bool& bulletList, bool& bulletLine,
                               int startIndex, bool inclusive) const
{
    if (startIndex < 0)
        startIndex = 0;
    // From a later index the caller's variables are taken as the state so far. To go on from an
    // earlier call, pass its result plus 1 along with the same variables.
    if (startIndex == 0) {
        font.clear();
        color = GdkColor{0, 0, 0, 0};
        bkgColor = GdkColor{0, 65535, 65535, 65535};
        bold = italic = underline = strike = bulletList = bulletLine = false;
    }
    // Comes after the reset, so an empty list still yields the defaults: no font, black text,
    // white background, no styles. The result is then -1.
    if (startIndex >= (int)size())
        return startIndex - 1;
    int last = startIndex - 1;
    for (size_t i = startIndex; i < size(); ++i) {
        const FmtInfo& tag = (*this)[i];
        // With bold begin at 2 and bold end at 5, offset 5 gives bold on and index 0; with
        // `inclusive` the end is replayed too, giving bold off and index 1.
        if (!(tag.nOffset < offset || (inclusive && tag.nOffset == offset)))
            break;
        switch (tag.nType) {
        case FMT_BOLD_BEGIN:
            bold = true;
            break;
        case FMT_BOLD_END:
            bold = false;
            break;
        case FMT_ITALIC_BEGIN:
            italic = true;
            break;
        case FMT_ITALIC_END:
            italic = false;
            break;
        case FMT_UNDERLINE_BEGIN:
            underline = true;
            break;
        case FMT_UNDERLINE_END:
            underline = false;
            break;
        case FMT_STRIKE_BEGIN:
            strike = true;
            break;
        case FMT_STRIKE_END:
            strike = false;
            break;
        case FMT_BULLET_LIST_BEGIN:
            bulletList = true;
            break;
        case FMT_BULLET_LIST_END:
            bulletList = false;
            break;
        case FMT_BULLET_LINE_BEGIN:
            bulletLine = true;
            break;
        case FMT_BULLET_LINE_END:
            bulletLine = false;
            break;
        case FMT_COLOR_BEGIN:
            color = tag.color;
            break;
        case FMT_COLOR_END:
            // An end returns to the default and not to an enclosing run's value, since no stack is
            // kept: blue over 3 to 5 inside red over 0 to 10 leaves black from 5 on.
            color = GdkColor{0, 0, 0, 0};
            break;
        case FMT_BKG_COLOR_BEGIN:
            bkgColor = tag.color;
            break;
        case FMT_BKG_COLOR_END:
            bkgColor = GdkColor{0, 65535, 65535, 65535};
            break;
        case FMT_FONT_BEGIN:
            font = tag.strFont;
            break;
        case FMT_FONT_END:
            font.clear();
            break;
        default:
            break;
        }
        // Counts kinds that change none of the outputs too, such as alignment, so that a resumed
        // call does not visit them again.
        last = (int)i;
    }
    return last;
}

// --- placement helpers ---

int FmtInfoList::FindFirstAtOrAbove(int offset) const
{
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i].nOffset >= offset)
            return (int)i;
    // The size is a valid insertion position, so PlaceBefore appends when no tag lies that far.
    return (int)size();
}

// After every tag whose offset is at most the tag's: after the last such tag.
// Scans from the end, where tags are usually appended.
int FmtInfoList::PlaceAfter(const FmtInfo& tag)
{
    size_t i = size();
    // For offsets 0, 4, 4, 9 a new tag at 4 gets index 3 here and index 1 from PlaceBefore.
    while (i > 0 && (*this)[i - 1].nOffset > tag.nOffset)
        --i;
    insert(begin() + i, tag);
    return (int)i;
}

int FmtInfoList::PlaceBefore(const FmtInfo& tag)
{
    int i = FindFirstAtOrAbove(tag.nOffset);
    insert(begin() + i, tag);
    return i;
}

int FmtInfoList::AppendSorted(const FmtInfo& tag, int delta)
{
    FmtInfo copy = tag;
    // Added in 64 bits because the int sum could overflow, which is undefined; a target past the
    // int range ends at its limit. The caller's tag keeps its own offset.
    int64_t target = (int64_t)tag.nOffset + delta;
    copy.nOffset = (int)std::clamp<int64_t>(target, INT32_MIN, INT32_MAX);
    return PlaceAfter(copy);
}

int FmtInfoList::PrependSorted(const FmtInfo& tag)
{
    return PlaceBefore(tag);
}

void FmtInfoList::Insert(int index, const FmtInfo& tag)
{
    // The size itself is allowed and appends. In a list of 4 tags, index -3 becomes 0 and index 9
    // becomes 4. The tag's offset is not looked at, so keeping the order is up to the caller.
    if (index < 0 || index > (int)size()) {
        xLog(LOG_WARNING, "Formatting: insert at %d in a list of %d tags clamped\n", index, (int)size());
        index = std::clamp(index, 0, (int)size());
    }
    insert(begin() + index, tag);
}

int FmtInfoList::ClampOffsets(int totalLength)
{
    // A negative length counts as an empty text, which moves every tag to 0; it would otherwise
    // become the offset given to tags past the end.
    if (totalLength < 0)
        totalLength = 0;
    int clamped = 0;
    for (FmtInfo& tag : *this) {
        if (tag.nOffset < 0 || tag.nOffset > totalLength) {
            tag.nOffset = tag.nOffset < 0 ? 0 : totalLength;
            ++clamped;
        }
    }
    if (clamped) {
        xLog(LOG_WARNING, "Formatting: %d tag offsets outside the content length %d clamped\n", clamped, totalLength);
        // Clamping can bring tags from different offsets together, where the type rule now applies
        // between them. With length 10, offsets 3, 10 and 12 become 3, 10 and 10, and the last two
        // must be ordered as one group.
        Sort();
    }
    return clamped;
}
