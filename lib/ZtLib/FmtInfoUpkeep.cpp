// Formatting upkeep on text edits: tag offsets follow insertions, deletions
// and replacements, runs that lose all their text disappear, bullet lists stay
// well-formed; plus the merge of a pasted piece and the list repair.
#include "FmtInfo.h"
#include "StringUtf8.h"

#include "logger.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace {

int ClampToInt(int64_t value)
{
    return (int)std::clamp<int64_t>(value, INT_MIN, INT_MAX);
}

}  // namespace

void FmtInfoList::OnTxtInsert(int offset, int length, const char* text, bool keepBulletEnds)
{
    (void)text;
    if (length <= 0) {
        if (length < 0)
            xLog(LOG_WARNING, "Formatting: insertion of negative length %d at %d ignored\n", length, offset);
        return;
    }
    bool kept = false;
    for (FmtInfo& tag : *this) {
        if (tag.nOffset < offset)
            continue;
        if (tag.nOffset == offset && keepBulletEnds &&
            (tag.nType == FMT_BULLET_LIST_END || tag.nType == FMT_BULLET_LINE_END)) {
            kept = true;
            continue;
        }
        tag.nOffset = ClampToInt((int64_t)tag.nOffset + length);
    }
    // Ends that stay can stand behind tags of their old offset that moved on.
    if (kept)
        Sort();
}

void FmtInfoList::OnTxtReplaced(int start, int end, const char* newText)
{
    if (start < 0 || end < start) {
        xLog(LOG_WARNING, "Formatting: replacement of the range [%d, %d) clamped\n", start, end);
        start = std::max(start, 0);
        end = std::max(end, start);
    }
    int64_t n = newText ? Utf8CharCount(newText) : 0;
    int64_t d = (int64_t)end - start;
    if (n == d)
        return;
    if (n < d) {
        OnTxtDelete(ClampToInt(start + n), ClampToInt(d - n));
        return;
    }
    for (FmtInfo& tag : *this)
        if (tag.nOffset >= end)
            tag.nOffset = ClampToInt(tag.nOffset + (n - d));
}

// --- deletion ---

namespace {

// Tags the deletion must follow through its steps, whatever moves them.
enum : unsigned char {
    ROLE_NONE = 0,
    ROLE_LINE = 1,
    ROLE_PREV_LINE = 2,
    ROLE_PREV_LINE_END = 3,
    ROLE_DROPPED = 255,  // removed by the deletion, compacted after its walk
};

#ifndef NDEBUG
// The highest offset a deletion of [offset, end) may leave in a list whose
// offsets were in order and inside [0, its highest offset] before: the text
// got shorter, and no tag may end up outside it or before its start. -1 when
// the list was not like that (lists from clients come in any order).
int DeletionBound(const FmtInfoList& list, int offset, int end)
{
    int hi = 0;
    for (const FmtInfo& tag : list) {
        if (tag.nOffset < hi)
            return -1;
        hi = tag.nOffset;
    }
    if (hi >= end)
        return hi - (end - offset);
    return hi >= offset ? offset : hi;
}
#endif

}  // namespace

// One deletion of [offset, end) from a tag list, as its steps. Beside each
// tag the list carries a role, kept in step on every insert and erase, so
// that the last steps find the bullet tags noted before the edit.
struct FmtDeletion {
    FmtInfoList& tags;
    std::vector<unsigned char> role;
    const int offset;
    const int end;
    const int length;

    // The bullet line that began exactly at the deleted text (its index before
    // the edit, -1 when none), whether it was the first and the last line of
    // its list, and where the line before it ended (-1 when unknown).
    int lineIndexBefore = -1;
    bool lineFirst = false;
    bool lineLast = false;
    int prevLineEndOffset = -1;
    // The walk saw a bullet line end or will add list tags, which steps
    // after it must put in place.
    bool anyLineEnd = false;
    bool anyDropped = false;
    // List and line tags added by the walk, placed after it so the walk
    // never handles them.
    std::vector<FmtInfo> pending;
    // Some step changed the bullet structure; it is checked once at the end.
    bool bulletsChanged = false;

    FmtDeletion(FmtInfoList& list, int at, int stop)
        : tags(list), role(list.size(), ROLE_NONE), offset(at), end(stop), length(stop - at)
    {
    }

    int Size() const { return (int)tags.size(); }
    FmtInfo& operator[](int i) { return tags[i]; }
    bool Alive(int i) const { return role[i] != ROLE_DROPPED; }
    void Drop(int i)
    {
        role[i] = ROLE_DROPPED;
        anyDropped = true;
    }
    void Erase(int i)
    {
        tags.erase(tags.begin() + i);
        role.erase(role.begin() + i);
    }
    void InsertAt(int i, const FmtInfo& tag)
    {
        tags.insert(tags.begin() + i, tag);
        role.insert(role.begin() + i, ROLE_NONE);
    }
    int Find(unsigned char r) const
    {
        for (size_t i = 0; i < role.size(); ++i)
            if (role[i] == r)
                return (int)i;
        return -1;
    }
    // After every tag whose offset is at most the tag's.
    int PlaceAfter(const FmtInfo& tag)
    {
        int i = Size();
        while (i > 0 && tags[i - 1].nOffset > tag.nOffset)
            --i;
        InsertAt(i, tag);
        return i;
    }
    void SortInStep() { FmtInfoList::SortTags(tags, &role); }
    // Offset of a position after the edit.
    int After(int o) const { return o < offset ? o : (o >= end ? o - length : offset); }

    void Run()
    {
        NoteBulletLineAtStart();
        ShiftCollapseAndDrop();
        RemoveDroppedAndAddPending();
        if (anyLineEnd)
            MoveLineEndsToTheNextLine();
        SortInStep();
        JoinListsThatNowTouch();
        if (lineIndexBefore >= 0 && length == 1 && !(lineFirst && lineLast))
            JoinLineWithItsNeighbour();
    }

    void NoteBulletLineAtStart();
    void NotePreviousLine(int line);
    void ShiftCollapseAndDrop();
    int FindLivePartner(int i, int count) const;
    bool OnlyTagsLeftBefore(int i, int partner) const;
    void RepairListAroundRemovedLine(int i, int count, int lineEndOffset);
    void RemoveDroppedAndAddPending();
    void MoveLineEndsToTheNextLine();
    void JoinListsThatNowTouch();
    void JoinLineWithItsNeighbour();
    void MoveListBeginBackOverLine();
    void EndListWithPreviousLine();
    void RejoinListAroundPreviousLine();
};

// The bullet line beginning exactly at the deleted text, and where it stands
// in its list.
void FmtDeletion::NoteBulletLineAtStart()
{
    const int line = tags.FindTagAtOffset(FMT_BULLET_LINE_BEGIN, offset, 0);
    lineIndexBefore = line;
    if (line < 0)
        return;
    role[line] = ROLE_LINE;
    NotePreviousLine(line);
    lineLast = true;
    for (int i = line + 1; i < Size(); ++i) {
        int t = tags[i].nType;
        if (t == FMT_BULLET_LIST_END)
            break;
        if (t == FMT_BULLET_LINE_BEGIN) {
            lineLast = false;
            break;
        }
    }
}

// The line before `line` in its list and that line's end; the line is the
// list's first when there is none.
void FmtDeletion::NotePreviousLine(int line)
{
    lineFirst = true;
    for (int i = line - 1; i >= 0; --i) {
        int t = tags[i].nType;
        if (t == FMT_BULLET_LIST_BEGIN)
            return;
        if (t != FMT_BULLET_LINE_BEGIN)
            continue;
        lineFirst = false;
        role[i] = ROLE_PREV_LINE;
        for (int j = i + 1; j < Size(); ++j) {
            if (tags[j].nType == FMT_BULLET_LINE_BEGIN)
                break;
            if (tags[j].nType == FMT_BULLET_LINE_END) {
                role[j] = ROLE_PREV_LINE_END;
                prevLineEndOffset = tags[j].nOffset;
                break;
            }
        }
        return;
    }
}

// Shift, collapse and drop. Dropped tags are only marked during the walk
// (indices stay put and the walk stays linear however many runs go) and
// removed after it.
void FmtDeletion::ShiftCollapseAndDrop()
{
    const int count = Size();
    for (int i = 0; i < count; ++i) {
        FmtInfo& tag = tags[i];
        const int t = tag.nType;
        if (t == FMT_BULLET_LINE_END)
            anyLineEnd = true;
        if (!Alive(i))
            continue;
        const int off = tag.nOffset;
        if (off < offset)
            continue;
        if (off >= end) {
            tag.nOffset = off - length;
            continue;
        }
        if (!FmtInfo::IsBeginType(t)) {
            tag.nOffset = offset;
            continue;
        }
        const int partner = FindLivePartner(i, count);
        // A begin left at its old offset would stand at another character, or
        // past the end of the content: it moves to the deletion point like
        // every other tag inside the deleted text.
        if (partner < 0) {
            tag.nOffset = offset;
            continue;
        }
        const int partnerOffset = tags[partner].nOffset;
        if (partnerOffset <= end) {
            // The run loses all its text.
            Drop(partner);
            Drop(i);
            if (t >= FMT_BULLET_LIST_BEGIN && t <= FMT_BULLET_LINE_BEGIN)
                bulletsChanged = true;
            continue;
        }
        if (t != FMT_BULLET_LINE_BEGIN) {
            tag.nOffset = offset;  // a list begin may be moved on by the repair below
            continue;
        }
        // The rest of the line is no longer a bullet line.
        const bool firstTwo = OnlyTagsLeftBefore(i, partner);
        Drop(partner);
        Drop(i);
        bulletsChanged = true;
        if (!firstTwo)
            RepairListAroundRemovedLine(i, count, partnerOffset);
    }
}

// The next live tag of the begin's end code from i on; a list begin stops
// the search for a list end.
int FmtDeletion::FindLivePartner(int i, int count) const
{
    const int t = tags[i].nType;
    for (int k = i + 1; k < count; ++k) {
        if (!Alive(k))
            continue;
        if (t == FMT_BULLET_LIST_BEGIN && tags[k].nType == FMT_BULLET_LIST_BEGIN)
            return -1;
        if (tags[k].nType == t + 1)
            return k;
    }
    return -1;
}

// The line [i, partner] holds the first two tags left in the list.
bool FmtDeletion::OnlyTagsLeftBefore(int i, int partner) const
{
    for (int k = 0; k < i; ++k)
        if (Alive(k))
            return false;
    for (int k = i + 1; k < partner; ++k)
        if (Alive(k))
            return false;
    return true;
}

// The line at i (ending at lineEndOffset before the edit) was removed: a list
// left with lines only after it begins there, one with lines on both sides
// is split, one with none left goes.
void FmtDeletion::RepairListAroundRemovedLine(int i, int count, int lineEndOffset)
{
    int listBegin = -1;
    for (int k = i - 1; k >= 0; --k) {
        if (!Alive(k))
            continue;
        int u = tags[k].nType;
        if (u == FMT_BULLET_LIST_END || u == -1)
            break;
        if (u == FMT_BULLET_LIST_BEGIN) {
            listBegin = k;
            break;
        }
    }
    int listEnd = -1, nextLine = -1;
    for (int k = i + 1; k < count; ++k) {
        if (!Alive(k))
            continue;
        int u = tags[k].nType;
        if (u == FMT_BULLET_LIST_BEGIN)
            break;
        if (u == FMT_BULLET_LIST_END) {
            listEnd = k;
            break;
        }
        if (u == FMT_BULLET_LINE_BEGIN && nextLine < 0)
            nextLine = k;
    }
    bool lineBefore = false;
    for (int k = listBegin + 1; listBegin >= 0 && k < i; ++k)
        if (Alive(k) && tags[k].nType == FMT_BULLET_LINE_BEGIN)
            lineBefore = true;
    const bool lineAfter = nextLine >= 0;
    if (listBegin >= 0) {
        if (!lineBefore && lineAfter) {
            tags[listBegin].nOffset = After(lineEndOffset);
        } else if (lineBefore && lineAfter) {
            pending.push_back(FmtInfo());
            pending.back().nType = FMT_BULLET_LIST_END;
            pending.back().nOffset = std::max(offset - 1, 0);
            pending.push_back(FmtInfo());
            pending.back().nType = FMT_BULLET_LIST_BEGIN;
            pending.back().nOffset = After(tags[nextLine].nOffset);
        } else if (!lineBefore && !lineAfter) {
            if (listEnd >= 0)
                Drop(listEnd);
            Drop(listBegin);
        }
    } else if (listEnd >= 0 && !lineAfter) {
        Drop(listEnd);
    }
}

// Removes the tags the walk dropped in one pass, then places the list tags
// it added.
void FmtDeletion::RemoveDroppedAndAddPending()
{
    if (anyDropped) {
        size_t out = 0;
        for (size_t i = 0; i < tags.size(); ++i) {
            if (role[i] == ROLE_DROPPED)
                continue;
            if (out != i) {
                tags[out] = std::move(tags[i]);
                role[out] = role[i];
            }
            ++out;
        }
        tags.resize(out);
        role.resize(out);
    }
    for (const FmtInfo& tag : pending)
        PlaceAfter(tag);
    anyLineEnd = anyLineEnd || !pending.empty();
}

// Bullet line ends stand where the next line begins, or at the list's end.
// Walked backwards so that each end needs no search of its own.
void FmtDeletion::MoveLineEndsToTheNextLine()
{
    int nextLineBegin = INT_MIN, nextListEnd = INT_MIN;
    for (int k = Size() - 1; k >= 0; --k) {
        int u = tags[k].nType;
        if (u == FMT_BULLET_LIST_BEGIN) {
            nextLineBegin = nextListEnd = INT_MIN;
        } else if (u == FMT_BULLET_LINE_BEGIN) {
            nextLineBegin = tags[k].nOffset;
        } else if (u == FMT_BULLET_LIST_END) {
            nextListEnd = tags[k].nOffset;
        } else if (u == FMT_BULLET_LINE_END) {
            if (nextLineBegin != INT_MIN)
                tags[k].nOffset = nextLineBegin;
            else if (nextListEnd != INT_MIN)
                tags[k].nOffset = nextListEnd;
        }
    }
}

// A list that ends at the deletion point and one that begins right after it
// become one.
void FmtDeletion::JoinListsThatNowTouch()
{
    const int listEndHere = tags.FindTagAtOffset(FMT_BULLET_LIST_END, offset, 0);
    if (listEndHere < 0)
        return;
    for (int k = listEndHere + 1; k < Size(); ++k) {
        int u = tags[k].nType;
        if (u != FMT_BULLET_LIST_BEGIN && u != FMT_BULLET_LIST_END)
            continue;
        if (u == FMT_BULLET_LIST_BEGIN && (int64_t)tags[k].nOffset == (int64_t)offset + 1) {
            int lineEnd = tags.FindTagAtOffset(FMT_BULLET_LINE_END, offset, 0);
            if (lineEnd >= 0)
                tags[lineEnd].nOffset = offset + 1;
            Erase(k);
            Erase(listEndHere);
            bulletsChanged = true;
            SortInStep();  // the moved line end must stand in order again
        }
        return;
    }
}

// One character deleted at the start of a bullet line (its bullet): the
// line joins the one before it, or leaves the list at its edge.
void FmtDeletion::JoinLineWithItsNeighbour()
{
    bulletsChanged = true;
    if (lineFirst)
        MoveListBeginBackOverLine();
    else if (lineLast)
        EndListWithPreviousLine();
    else
        RejoinListAroundPreviousLine();
    SortInStep();
}

// The list's first line lost its bullet: the list begin moves back by one.
void FmtDeletion::MoveListBeginBackOverLine()
{
    const int lineNow = Find(ROLE_LINE);
    if (lineNow < 0 || tags.FindTag(FMT_BULLET_LIST_END, lineNow, -1) < 0 || lineIndexBefore <= 0)
        return;
    for (int k = lineNow - 1; k >= 0; --k) {
        int u = tags[k].nType;
        if (u == FMT_BULLET_LIST_END || u == -1)
            return;
        if (u == FMT_BULLET_LIST_BEGIN) {
            if (tags[k].nOffset > 0)
                tags[k].nOffset -= 1;
            return;
        }
    }
}

// The list's last line lost its bullet: the list ends where the line before
// it ended.
void FmtDeletion::EndListWithPreviousLine()
{
    const int prevLine = Find(ROLE_PREV_LINE);
    if (prevLine < 0)
        return;
    int listEnd = tags.FindTag(FMT_BULLET_LIST_END, prevLine + 1, -1);
    int prevEnd = Find(ROLE_PREV_LINE_END);
    if (listEnd >= 0 && prevLineEndOffset >= 0) {
        tags[listEnd].nOffset = prevLineEndOffset;
        if (prevEnd >= 0)
            tags[prevEnd].nOffset = prevLineEndOffset;
    }
}

// A middle line lost its bullet: a split of the list at it is undone, or the
// line before it ends one character earlier.
void FmtDeletion::RejoinListAroundPreviousLine()
{
    const int prevLine = Find(ROLE_PREV_LINE);
    if (prevLine < 0)
        return;
    int listBegin = tags.FindTag(FMT_BULLET_LIST_BEGIN, prevLine + 1, -1);
    bool rejoined = false;
    if (listBegin >= 0) {
        const int v = tags[listBegin].nOffset;
        int listEnd = v > INT_MIN ? tags.FindTagAtOffset(FMT_BULLET_LIST_END, v - 1, 0) : -1;
        if (listEnd >= 0) {
            Erase(std::max(listBegin, listEnd));
            Erase(std::min(listBegin, listEnd));
            rejoined = true;
        } else {
            int lineEnd = tags.FindTagAtOffset(FMT_BULLET_LINE_END, v, 0);
            if (lineEnd >= 0)
                Erase(lineEnd);
        }
    }
    if (!rejoined && prevLineEndOffset > 0) {
        FmtInfo lineEnd;
        lineEnd.nType = FMT_BULLET_LINE_END;
        lineEnd.nOffset = prevLineEndOffset - 1;
        PlaceAfter(lineEnd);
    }
}

void FmtInfoList::OnTxtDelete(int offset, int length)
{
    if (empty() || length == 0)
        return;
    if (length < 0) {
        xLog(LOG_WARNING, "Formatting: deletion of negative length %d at %d ignored\n", length, offset);
        return;
    }
    if (offset < 0) {
        xLog(LOG_WARNING, "Formatting: deletion at negative offset %d clamped to 0\n", offset);
        int64_t rest = (int64_t)length + offset;
        if (rest <= 0)
            return;
        length = (int)rest;
        offset = 0;
    }
    const int end = ClampToInt((int64_t)offset + length);
#ifndef NDEBUG
    const int bound = DeletionBound(*this, offset, end);
#endif
    FmtDeletion deletion(*this, offset, end);
    deletion.Run();
    // What callers rely on is a well-formed bullet structure; the steps above
    // work from positions noted before the edit, so check it once more.
    if (deletion.bulletsChanged)
        RepairBullets();
#ifndef NDEBUG
    if (bound >= 0)
        AssertValid(bound);
#endif
}

void FmtInfoList::RepairBullets()
{
    bool inList = false, inLine = false, inserted = false;
    int openList = -1, openLine = -1;
    size_t i = 0;
    while (i < size()) {
        int t = (*this)[i].nType;
        bool drop = false;
        switch (t) {
        case FMT_BULLET_LIST_BEGIN:
            drop = inList;
            if (!drop) {
                inList = true;
                openList = (int)i;
            }
            break;
        case FMT_BULLET_LINE_BEGIN:
            drop = !inList || inLine;
            if (!drop) {
                inLine = true;
                openLine = (int)i;
            }
            break;
        case FMT_BULLET_LINE_END:
            drop = !inLine;
            inLine = false;
            break;
        case FMT_BULLET_LIST_END:
            drop = !inList;
            if (!drop && inLine) {
                if (openLine >= 0 && (*this)[openLine].nOffset == (*this)[i].nOffset) {
                    // A line that begins where its list ends is empty: drop it.
                    erase(begin() + openLine);
                    --i;
                } else {
                    // Close the open line where the list closes.
                    FmtInfo end;
                    end.nType = FMT_BULLET_LINE_END;
                    end.nOffset = (*this)[i].nOffset;
                    insert(begin() + i, end);
                    ++i;
                    inserted = true;
                }
                inLine = false;
            }
            inList = false;
            break;
        default:
            break;
        }
        if (drop)
            erase(begin() + i);
        else
            ++i;
    }
    // Whatever is still open at the end has no closing tag to pair with.
    if (inLine && openLine >= 0)
        erase(begin() + openLine);
    if (inList && openList >= 0)
        erase(begin() + openList);
    if (inserted)
        Sort();  // an inserted line end must stand before other ends at its offset
}

// --- merging a piece and repairing ---

void FmtInfoList::Insert(const FmtInfoList& other, int offset, int length)
{
    if (offset < 0 || length < 0) {
        xLog(LOG_WARNING, "Formatting: insertion of %d characters at %d clamped\n", length, offset);
        offset = std::max(offset, 0);
        length = std::max(length, 0);
    }
    for (FmtInfo& tag : *this)
        if (tag.nOffset >= offset)
            tag.nOffset = ClampToInt((int64_t)tag.nOffset + length);

    // Partner of each begin: the next tag of type + 1, unless a tag of type -1
    // comes first. Found with one backward pass instead of a search per tag.
    const int n = (int)other.size();
    std::vector<int> partner(n, -1);
    {
        std::unordered_map<int, int> nextOfType;
        int nextStop = INT_MAX;
        for (int i = n - 1; i >= 0; --i) {
            int t = other[i].nType;
            if (FmtInfo::IsBeginType(t) && t != INT_MAX) {
                auto it = nextOfType.find(t + 1);
                if (it != nextOfType.end() && it->second < nextStop)
                    partner[i] = it->second;
            }
            nextOfType[t] = i;
            if (t == -1)
                nextStop = i;
        }
    }
    // The piece's offsets are its own: keep them inside the inserted text.
    auto place = [&](int o) { return ClampToInt((int64_t)offset + std::clamp(o, 0, length)); };
    for (int i = 0; i < n; ++i) {
        if (partner[i] < 0)
            continue;
        const FmtInfo& open = other[i];
        // The run keeps its amount (line spacing, indent), which its pairing
        // compares.
        AddRange(place(open.nOffset), place(other[partner[i]].nOffset), open.nType, open.color, open.strFont.c_str(),
                 open.nValue);
    }
    FixFormattingList();
}

namespace {

// The colour in force of one colour kind while the repair walks the list.
struct ColorRun {
    int beginType;
    GdkColor none;  // the colour without a run: black text, white background
    GdkColor current;

    bool IsNone(const GdkColor& c) const { return match_color(c, none); }
};

// The repair of one colour tag at i: a begin of the colour in force or of
// no colour goes, another begin first closes the colour in force (i then
// moves on by one); an end that does not close the colour in force goes.
// True when the tag at i is to be dropped.
bool RepairColorTag(FmtInfoList& list, size_t& i, ColorRun& run)
{
    const FmtInfo& tag = list[i];
    if (tag.nType != run.beginType) {
        if (!match_color(tag.color, run.current) || run.IsNone(run.current))
            return true;
        run.current = run.none;
        return false;
    }
    if (match_color(tag.color, run.current) || run.IsNone(tag.color))
        return true;
    const GdkColor newColor = tag.color;
    if (!run.IsNone(run.current)) {
        FmtInfo close;
        close.nType = run.beginType + 1;
        close.nOffset = tag.nOffset;
        close.color = run.current;
        list.insert(list.begin() + i, close);
        ++i;
    }
    run.current = newColor;
    return false;
}

}  // namespace

void FmtInfoList::FixFormattingList()
{
    Sort();
    bool flags[6] = {false, false, false, false, false, false};
    ColorRun textColor = {FMT_COLOR_BEGIN, {0, 0, 0, 0}, {0, 0, 0, 0}};
    ColorRun bkgColor = {FMT_BKG_COLOR_BEGIN, {0, 65535, 65535, 65535}, {0, 65535, 65535, 65535}};
    std::string font;
    // The on/off kinds, each with its slot in flags.
    auto flagOf = [](int t) {
        switch (t) {
        case FMT_BOLD_BEGIN:
        case FMT_BOLD_END:
            return 0;
        case FMT_ITALIC_BEGIN:
        case FMT_ITALIC_END:
            return 1;
        case FMT_UNDERLINE_BEGIN:
        case FMT_UNDERLINE_END:
            return 2;
        case FMT_STRIKE_BEGIN:
        case FMT_STRIKE_END:
            return 3;
        case FMT_BULLET_LIST_BEGIN:
        case FMT_BULLET_LIST_END:
            return 4;
        case FMT_BULLET_LINE_BEGIN:
        case FMT_BULLET_LINE_END:
            return 5;
        default:
            return -1;
        }
    };
    size_t i = 0;
    while (i < size()) {
        FmtInfo& tag = (*this)[i];
        const int t = tag.nType;
        bool drop = false;
        int flag = flagOf(t);
        if (flag >= 0) {
            if (FmtInfo::IsBeginType(t)) {
                drop = flags[flag];
                flags[flag] = true;
            } else {
                drop = !flags[flag];
                flags[flag] = false;
            }
        } else if (t == FMT_COLOR_BEGIN || t == FMT_COLOR_END) {
            drop = RepairColorTag(*this, i, textColor);
        } else if (t == FMT_BKG_COLOR_BEGIN || t == FMT_BKG_COLOR_END) {
            drop = RepairColorTag(*this, i, bkgColor);
        } else if (t == FMT_FONT_BEGIN) {
            if (tag.strFont == font)
                drop = true;
            else
                font = tag.strFont;
        } else if (t == FMT_FONT_END) {
            if (font.empty())
                drop = true;
            else
                font.clear();
        }
        if (drop)
            erase(begin() + i);
        else
            ++i;
    }
    AssertValid(-1);
}
