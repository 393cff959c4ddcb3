// Formatting range editing: adding and clearing a kind over a range, keeping
// bold/italic in fonts and in tags in step, and cutting span-encoded runs so
// that they never overlap.
#include "FmtInfo.h"

#include "logger.h"

#include <algorithm>
#include <map>

namespace {

const GdkColor kNoColor = {0, 0, 0, 0};

FmtInfo MakeTag(int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    return tag;
}

// Checks a range handed in by a caller; a reversed or negative range is
// logged and refused (false) or clamped at 0.
bool CheckRange(const char* what, int& start, int end)
{
    if (start < 0) {
        xLog(LOG_WARNING, "Formatting: %s range start %d clamped to 0\n", what, start);
        start = 0;
    }
    if (end < start) {
        xLog(LOG_WARNING, "Formatting: %s of the reversed range [%d, %d] ignored\n", what, start, end);
        return false;
    }
    return true;
}

// [s, e] overlaps [start, end) in the sense the font steps use.
bool RunsOverlap(int s, int e, int start, int end)
{
    return (s >= start && s < end) || (e >= start && e < end) || (start >= s && start < e) || (end >= s && end < e);
}

// The font with " Bold" or " Italic" added where a font description puts it.
std::string AddStyleWord(const std::string& font, int type)
{
    std::string result = font;
    if (type == FMT_BOLD_BEGIN) {
        size_t italic = result.find(" Italic");
        if (italic != std::string::npos) {
            result.insert(italic, " Bold");
            return result;
        }
        size_t blank = result.rfind(' ');
        if (blank != std::string::npos)
            result.insert(blank, " Bold");
        else
            result += " Bold";
        return result;
    }
    size_t blank = result.rfind(' ');
    if (blank != std::string::npos)
        result.insert(blank, " Italic");
    else
        result += " Italic";
    return result;
}

// The font without the style word and the character after it.
std::string RemoveStyleWord(const std::string& font, const char* word)
{
    std::string result = font;
    size_t pos = result.find(word);
    if (pos != std::string::npos)
        result.erase(pos, word[0] == 'B' ? 5 : 7);  // "Bold " / "Italic "; erase clips at the end
    return result;
}

// The run of begin code t (end code u) that reaches into [start, ...] from
// the left and is still open at start; -1 when none.
int RunOpenAtStart(const FmtInfoList& list, int start, int t, int u)
{
    int d = -1;
    for (size_t i = 0; i < list.size() && list[i].nOffset < start; ++i)
        if (list[i].nType == t)
            d = (int)i;
    if (d < 0)
        return -1;
    for (size_t i = d + 1; i < list.size() && list[i].nOffset <= start; ++i) {
        if (list[i].nType == u)
            return list[i].nOffset < start ? -1 : d;  // that run ends before the range
    }
    return d;
}

// The end tag of the run of code t that reaches out of [..., end] to the
// right; -1 when none.
int RunClosingAfterEnd(const FmtInfoList& list, int end, int t, int u)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const FmtInfo& tag = list[i];
        if (tag.nOffset <= end)
            continue;
        if (tag.nType == t)
            return -1;  // the next end closes a run that begins after the range
        if (tag.nType == u)
            return (int)i;
    }
    return -1;
}

// A tag of `type` at offset that cuts the run: it carries the run's value as
// well as its colour and font, so that the pairing (which compares the value
// of line spacing and indent) and the merging of AddFormatRange see the
// parts as equal.
FmtInfo CutOf(int type, int offset, const FmtInfo& run)
{
    FmtInfo cut = MakeTag(type, offset);
    cut.color = run.color;
    cut.strFont = run.strFont;
    cut.nValue = run.nValue;
    return cut;
}

// Begins and ends of runs equal to a new run (type, colour, font, value).
struct RunMatch {
    FmtInfoList& list;
    int beginType;
    int endType;
    const GdkColor& color;
    const char* font;
    int value;

    bool IsBegin(int i) const { return list[i].MatchTag(beginType, color, font, value); }
    bool IsEnd(int i) const { return list[i].MatchTag(endType, color, font, value); }
    void Erase(int i) { list.erase(list.begin() + i); }

    // The new run's begin tag at start; -1 when none.
    int FindNewBegin(int start) const
    {
        int s = -1;
        for (size_t i = 0; i < list.size() && list[i].nOffset <= start; ++i)
            if (list[i].nOffset == start && IsBegin((int)i))
                s = (int)i;
        return s;
    }

    // The new run's end tag at end; -1 when none.
    int FindNewEnd(int end) const
    {
        for (size_t i = 0; i < list.size() && list[i].nOffset <= end; ++i)
            if (list[i].nOffset == end && IsEnd((int)i))
                return (int)i;
        return -1;
    }

    // Joins the new run whose begin is at s with an equal run that ends at
    // start or is still open there; returns the joined run's begin index.
    int JoinAtStart(int s, int start)
    {
        if (s < 1)
            return s;
        int found = -1;
        for (int i = s - 1; i >= 0; --i) {
            if (IsEnd(i) || IsBegin(i)) {
                found = i;
                break;
            }
        }
        if (found >= 0 && IsEnd(found) && list[found].nOffset == start) {
            Erase(found);
            --s;
            if (s > 0) {
                for (int i = s - 1; i >= 0; --i) {
                    if (IsBegin(i)) {
                        Erase(s);
                        s = i;
                        break;
                    }
                    if (IsEnd(i))
                        break;
                }
            }
        } else if (found >= 0 && IsBegin(found)) {
            // An equal run is still open at start: drop the new begin, and the
            // closing tag at start that does not match it, if that is what
            // stands before it.
            Erase(s);
            if (s != 1) {
                for (int i = s - 2; i >= 0; --i) {
                    if (IsBegin(i)) {
                        const FmtInfo& closer = list[s - 1];
                        if (closer.nType == endType && closer.nOffset == start) {
                            Erase(s - 1);
                            s = i;
                        }
                        break;
                    }
                    if (IsEnd(i))
                        break;
                }
            }
        }
        return s;
    }

    // Removes an equal opening that follows the begin at s before any end.
    void DropDuplicateOpening(int s)
    {
        for (size_t i = s < 0 ? 0 : s + 1; i < list.size(); ++i) {
            if (IsBegin((int)i)) {
                Erase((int)i);
                return;
            }
            if (IsEnd((int)i))
                return;
        }
    }

    // Joins the new run whose end is at e with an equal run that begins at
    // end, or with one that contains the new run.
    void JoinAtEnd(int e, int end)
    {
        for (size_t i = e + 1; i < list.size(); ++i) {
            if (IsBegin((int)i)) {
                if (list[i].nOffset == end) {
                    Erase((int)i);
                    for (size_t j = e + 1; j < list.size(); ++j) {
                        if (IsEnd((int)j)) {
                            Erase(e);
                            break;
                        }
                        if (IsBegin((int)j))
                            break;
                    }
                }
                return;
            }
            if (IsEnd((int)i)) {
                Erase(e);
                // i moved down by one with the erase.
                for (size_t j = i; j < list.size(); ++j) {
                    if (IsEnd((int)j)) {
                        Erase((int)(i - 1));
                        break;
                    }
                    if (IsBegin((int)j))
                        break;
                }
                return;
            }
        }
    }
};

// Bold and italic carried by the fonts of the runs that overlap [start, end]:
// run start -> run end.
void CollectStyledFontRuns(const FmtInfoList& list, int start, int end, std::map<int, int>& bold,
                           std::map<int, int>& italic)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const FmtInfo& tag = list[i];
        if (tag.nType != FMT_FONT_BEGIN)
            continue;
        bool hasBold = tag.strFont.find(" Bold") != std::string::npos;
        bool hasItalic = tag.strFont.find(" Italic") != std::string::npos;
        if (!hasBold && !hasItalic)
            continue;
        int f = list.FindClosingTag((int)i);
        if (f < 0)
            continue;
        int s = tag.nOffset;
        int e = list[f].nOffset;
        if (!RunsOverlap(s, e, start, end))
            continue;
        if (hasBold)
            bold[s] = e;
        if (hasItalic)
            italic[s] = e;
    }
}

}  // namespace

// The public operations keep the list in tag order: the steps inside place
// tags by offset alone (a closing tag "after" the tags at its offset can land
// behind an opening one there), so the result is sorted once at the end.
void FmtInfoList::ClearFormatRange(int start, int end, int type, bool fontToo)
{
    ClearRange(start, end, type, fontToo);
    Sort();
    AssertValid(-1);
}

void FmtInfoList::ModifyFontFormatRange(int start, int end, int type, bool add)
{
    ModifyFontRange(start, end, type, add);
    Sort();
    AssertValid(-1);
}

void FmtInfoList::AddFormatRange(int start, int end, int type, const GdkColor& color, const char* font, int value)
{
    AddRange(start, end, type, color, font, value);
    Sort();
    AssertValid(-1);
}

void FmtInfoList::BreakSpanTagsRange()
{
    BreakSpans();
    Sort();
    AssertValid(-1);
}

void FmtInfoList::ClearRange(int start, int end, int type, bool fontToo)
{
    if (!FmtInfo::IsBeginType(type))
        return;
    if (!CheckRange("clear", start, end))
        return;
    const int T = type;
    const int U = type + 1;
    const int d = RunOpenAtStart(*this, start, T, U);
    const int k = RunClosingAfterEnd(*this, end, T, U);
    const FmtInfo dTag = d >= 0 ? (*this)[d] : FmtInfo();
    const FmtInfo kTag = k >= 0 ? (*this)[k] : FmtInfo();

    erase(std::remove_if(begin(), std::vector<FmtInfo>::end(),
                         [&](const FmtInfo& tag) {
                             return (tag.nType == T || tag.nType == U) && tag.nOffset >= start && tag.nOffset <= end;
                         }),
          std::vector<FmtInfo>::end());

    // The run cut on the left closes at start, the one cut on the right
    // reopens at end.
    if (d >= 0 && dTag.nOffset != start)
        PlaceAfter(CutOf(U, start, dTag));
    if (k >= 0 && kTag.nOffset != end)
        PlaceAfter(CutOf(T, end, kTag));
    // Bold and italic may be carried by the fonts of the range, too.
    if (fontToo && (T == FMT_BOLD_BEGIN || T == FMT_ITALIC_BEGIN))
        ModifyFontRange(start, end, T, false);
}

void FmtInfoList::ModifyFontRange(int start, int end, int type, bool add)
{
    if (type != FMT_BOLD_BEGIN && type != FMT_ITALIC_BEGIN)
        return;
    if (!CheckRange("font style change", start, end))
        return;
    if (start == end)
        return;  // no character to change; cutting would leave an empty run
    const char* word = type == FMT_BOLD_BEGIN ? "Bold" : "Italic";
    std::map<int, int> changed;  // range start -> range end of changed font runs

    size_t i = 0;
    // Every step moves i past the run it looked at (the inserted cut tags lie
    // inside it), so the walk ends.
    while (i < size() && (*this)[i].nOffset <= end) {
        if ((*this)[i].nType != FMT_FONT_BEGIN) {
            ++i;
            continue;
        }
        int f = FindClosingTag((int)i);
        if (f < 0) {
            ++i;
            continue;
        }
        int e = (*this)[i].nOffset;
        int g = (*this)[f].nOffset;
        // A run that ends at start or begins at end has no character in the
        // range; cutting it would leave an empty run at the edge.
        if (g <= start || e >= end) {
            i = f + 1;
            continue;
        }
        const std::string oldFont = (*this)[i].strFont;
        bool has = oldFont.find(word) != std::string::npos;
        if (has == add) {
            i = f + 1;  // already as wanted
            continue;
        }
        const std::string newFont = add ? AddStyleWord(oldFont, type) : RemoveStyleWord(oldFont, word);
        if (e < start) {
            // Cut the run at start: old font up to it, the new one from it.
            FmtInfo close = MakeTag(FMT_FONT_END, start);
            close.strFont = oldFont;
            int at = PlaceAfter(close);
            FmtInfo open = MakeTag(FMT_FONT_BEGIN, start);
            open.strFont = newFont;
            insert(begin() + at + 1, open);  // right after the cut
            if (at <= f)
                f += 2;
        } else {
            (*this)[i].strFont = newFont;
        }
        if (g > end) {
            // Cut the run at end: the new font up to it, the old one from it.
            FmtInfo close = MakeTag(FMT_FONT_END, end);
            close.strFont = newFont;
            int at = PlaceAfter(close);
            FmtInfo open = MakeTag(FMT_FONT_BEGIN, end);
            open.strFont = oldFont;
            insert(begin() + at + 1, open);
            if (at <= f)
                f += 2;
        } else {
            (*this)[f].strFont = newFont;
        }
        changed[std::max(e, start)] = std::min(g, end);
        i = f + 1;
    }
    // The font now carries the style (or has just lost it): explicit tags
    // over those runs go.
    for (const auto& rec : changed)
        ClearRange(rec.first, rec.second, type, false);
}

void FmtInfoList::AddRange(int start, int end, int type, const GdkColor& color, const char* font, int value)
{
    if (!CheckRange("add", start, end))
        return;
    // An empty run would put its end before its begin; it formats nothing.
    if (start == end && type != FMT_REMOVE)
        return;
    if (type == FMT_REMOVE) {
        static const int kinds[] = {FMT_BOLD_BEGIN,         FMT_ITALIC_BEGIN,        FMT_UNDERLINE_BEGIN,
                                    FMT_STRIKE_BEGIN,       FMT_COLOR_BEGIN,         FMT_BKG_COLOR_BEGIN,
                                    FMT_FONT_BEGIN,         FMT_ALIGN_LEFT_BEGIN,    FMT_ALIGN_RIGHT_BEGIN,
                                    FMT_ALIGN_CENTER_BEGIN, FMT_ALIGN_JUSTIFY_BEGIN, FMT_SUPERSCRIPT_BEGIN,
                                    FMT_SUBSCRIPT_BEGIN,    FMT_LINE_SPACING_BEGIN,  FMT_TEXT_INDENT_BEGIN};
        for (int kind : kinds)
            ClearRange(start, end, kind, true);
        return;
    }
    if (type == FMT_FONT_BEGIN) {
        AddFontRange(start, end, color, font, value);
        return;
    }
    ClearRange(start, end, type, false);
    ClearExclusiveKinds(start, end, type);
    // Only the begin codes of the table get tags; other codes still merge.
    if (FmtInfo::IsBeginType(type) && type >= FMT_BOLD_BEGIN && type <= FMT_TEXT_INDENT_BEGIN) {
        FmtInfo open = MakeTag(type, start);
        FmtInfo close = MakeTag(type + 1, end);
        if (type == FMT_COLOR_BEGIN || type == FMT_BKG_COLOR_BEGIN) {
            open.color = close.color = color;
        } else if (type == FMT_LINE_SPACING_BEGIN || type == FMT_TEXT_INDENT_BEGIN) {
            open.nValue = close.nValue = value;
        }
        PlaceAfter(open);
        PlaceBefore(close);
        if (type == FMT_COLOR_BEGIN || type == FMT_BKG_COLOR_BEGIN || type == FMT_LINE_SPACING_BEGIN)
            BreakSpans();
    }
    // Merging with an end code would take the first end tag of that code for
    // a duplicate opening and remove it, leaving its run unclosed.
    if (type == FMT_BULLET_LINE_BEGIN || !FmtInfo::IsBeginType(type))
        return;
    MergeRuns(start, end, type, color, font, value);
}

// The kinds that cannot share text with `type` leave [start, end]: the other
// alignments, the other of superscript and subscript; line spacing and
// indent are cleared once more.
void FmtInfoList::ClearExclusiveKinds(int start, int end, int type)
{
    switch (type) {
    case FMT_ALIGN_LEFT_BEGIN:
    case FMT_ALIGN_RIGHT_BEGIN:
    case FMT_ALIGN_CENTER_BEGIN:
    case FMT_ALIGN_JUSTIFY_BEGIN: {
        static const int aligns[] = {FMT_ALIGN_LEFT_BEGIN, FMT_ALIGN_RIGHT_BEGIN, FMT_ALIGN_CENTER_BEGIN,
                                     FMT_ALIGN_JUSTIFY_BEGIN};
        for (int other : aligns)
            if (other != type)
                ClearRange(start, end, other, true);
        break;
    }
    case FMT_SUPERSCRIPT_BEGIN:
        ClearRange(start, end, FMT_SUBSCRIPT_BEGIN, true);
        break;
    case FMT_SUBSCRIPT_BEGIN:
        ClearRange(start, end, FMT_SUPERSCRIPT_BEGIN, true);
        break;
    case FMT_LINE_SPACING_BEGIN:
    case FMT_TEXT_INDENT_BEGIN:
        ClearRange(start, end, type, true);
        break;
    default:
        break;
    }
}

void FmtInfoList::AddFontRange(int start, int end, const GdkColor& color, const char* font, int value)
{
    std::map<int, int> bold, italic;
    CollectStyledFontRuns(*this, start, end, bold, italic);
    ClearRange(start, end, FMT_FONT_BEGIN, false);
    if (font != nullptr && *font != '\0')
        AddNewFontRun(start, end, font);
    // The style of the replaced fonts becomes explicit tags, then is folded
    // into the fonts of the range again.
    for (const auto& rec : bold)
        AddRange(rec.first, rec.second, FMT_BOLD_BEGIN, kNoColor, nullptr, 100);
    for (const auto& rec : italic)
        AddRange(rec.first, rec.second, FMT_ITALIC_BEGIN, kNoColor, nullptr, 100);
    FoldStylesIntoFonts(start, end);
    (void)color;
    (void)value;
}

// The font run [start, end], "Family,Size" stored as "Family Size".
void FmtInfoList::AddNewFontRun(int start, int end, const char* font)
{
    std::string text = font;
    size_t comma = text.find(',');
    if (comma != std::string::npos)
        text[comma] = ' ';
    FmtInfo open = MakeTag(FMT_FONT_BEGIN, start);
    FmtInfo close = MakeTag(FMT_FONT_END, end);
    open.strFont = close.strFont = text;
    PlaceAfter(open);
    PlaceBefore(close);
    BreakSpans();
}

// Bold and italic runs that overlap [start, end] are carried by the fonts.
void FmtInfoList::FoldStylesIntoFonts(int start, int end)
{
    // Each fold can add cut tags; bound the walk so that a hostile list
    // cannot keep it going.
    size_t budget = 4 * size() + 64;
    for (size_t i = 0; i < size(); ++i) {
        if (budget-- == 0) {
            xLog(LOG_WARNING, "Formatting: font style folding stopped after too many steps (%d tags)\n", (int)size());
            break;
        }
        int t = (*this)[i].nType;
        if (t != FMT_BOLD_BEGIN && t != FMT_ITALIC_BEGIN)
            continue;
        int c = FindClosingTag((int)i);
        if (c <= 0)
            continue;
        int q = (*this)[i].nOffset;
        int p = (*this)[c].nOffset;
        if (RunsOverlap(q, p, start, end))
            ModifyFontRange(q, p, t, true);
    }
}

// Joins the new run [start, end] of `type` with equal runs that touch or
// contain it, and removes duplicate openings.
void FmtInfoList::MergeRuns(int start, int end, int type, const GdkColor& color, const char* font, int value)
{
    RunMatch runs{*this, type, FmtInfo::IsBeginType(type) ? type + 1 : -1, color, font, value};
    int s = runs.FindNewBegin(start);
    s = runs.JoinAtStart(s, start);
    runs.DropDuplicateOpening(s);
    const int e = runs.FindNewEnd(end);
    if (e < 0)
        return;
    runs.JoinAtEnd(e, end);
    // Bold and italic over fonts are carried by the fonts.
    if (type == FMT_BOLD_BEGIN || type == FMT_ITALIC_BEGIN)
        ModifyFontRange(start, end, type, true);
}

void FmtInfoList::BreakSpans()
{
    // Cuts add tags; a list of deeply nested spans could grow with the square
    // of its size, so the growth is bounded.
    const size_t limit = 16 * size() + 65536;
    size_t j = 0;
    while (j < size()) {
        if (!FmtInfo::IsEncodedAsSpanBegin((*this)[j].nType)) {
            ++j;
            continue;
        }
        int c = FindClosingTag((int)j);
        if (c <= (int)j + 1) {
            ++j;
            continue;
        }
        const int beginOffset = (*this)[j].nOffset;
        const int endOffset = (*this)[c].nOffset;
        size_t next = j + 1;
        for (int k = (int)j + 1; k < c; ++k) {
            const FmtInfo& inner = (*this)[k];
            int g = inner.nOffset;
            if (g == beginOffset || g == endOffset)
                continue;
            bool innerBegin = FmtInfo::IsEncodedAsSpanBegin(inner.nType);
            bool innerEnd = FmtInfo::IsEncodedAsSpanEnd(inner.nType);
            if (!innerBegin && !innerEnd)
                continue;
            if (size() + 2 > limit) {
                xLog(LOG_WARNING, "Formatting: span cutting stopped at %d tags\n", (int)size());
                return;
            }
            FmtInfo close = (*this)[c];
            close.nOffset = g;
            FmtInfo reopen = close;
            reopen.nType = (*this)[j].nType;
            reopen.color = (*this)[j].color;
            int at = k;
            if (innerEnd) {
                while (at < (int)size() && FmtInfo::IsEncodedAsSpanEnd((*this)[at].nType) && (*this)[at].nOffset == g)
                    ++at;
            }
            insert(begin() + at, close);
            insert(begin() + at + 1, reopen);
            next = k + 1;
            break;
        }
        j = next;
    }
}

void FmtInfoList::BreakFormattingTag(int type, int offset, int fromOffset, int toOffset)
{
    // Collect first, then insert: the copies must not be walked again.
    std::vector<FmtInfo> cuts;
    for (size_t i = 0; i < size(); ++i) {
        const FmtInfo& tag = (*this)[i];
        if (tag.nType != type || tag.nOffset >= offset || tag.nOffset < fromOffset)
            continue;
        if (toOffset > 0 && tag.nOffset >= toOffset)
            continue;
        int c = FindClosingTag((int)i);
        if (c < 0 || (*this)[c].nOffset <= offset)
            continue;
        FmtInfo close = (*this)[c];
        close.nOffset = offset;
        cuts.push_back(close);
        FmtInfo reopen = tag;
        reopen.nOffset = offset;
        cuts.push_back(reopen);
    }
    // The run keeps its begin tag; at the cut the end goes before and the
    // reopening begin after the tags already there (ends before begins).
    for (size_t i = 0; i < cuts.size(); i += 2) {
        PlaceBefore(cuts[i]);
        PlaceAfter(cuts[i + 1]);
    }
}
