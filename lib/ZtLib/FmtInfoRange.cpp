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
        result.erase(pos, word[0] == 'B' ? 5 : 7); // "Bold " / "Italic "; erase clips at the end
    return result;
}

} // namespace

// The public operations keep the list in tag order: the steps inside place
// tags by offset alone (a closing tag "after" the tags at its offset can land
// behind an opening one there), so the result is sorted once at the end.
void FmtInfoList::ClearFormatRange(int start, int end, int type, bool fontToo)
{
    ClearRange(start, end, type, fontToo);
    Sort();
}

void FmtInfoList::ModifyFontFormatRange(int start, int end, int type, bool add)
{
    ModifyFontRange(start, end, type, add);
    Sort();
}

void FmtInfoList::AddFormatRange(int start, int end, int type, const GdkColor& color, const char* font, int value)
{
    AddRange(start, end, type, color, font, value);
    Sort();
}

void FmtInfoList::BreakSpanTagsRange()
{
    BreakSpans();
    Sort();
}

void FmtInfoList::ClearRange(int start, int end, int type, bool fontToo)
{
    if (!FmtInfo::IsBeginType(type))
        return;
    if (!CheckRange("clear", start, end))
        return;
    const int T = type;
    const int U = type + 1;

    // 1. The run that reaches into the range from the left, if still open at start.
    int d = -1;
    for (size_t i = 0; i < size() && (*this)[i].nOffset < start; ++i)
        if ((*this)[i].nType == T)
            d = (int)i;
    if (d >= 0) {
        for (size_t i = d + 1; i < size() && (*this)[i].nOffset <= start; ++i) {
            if ((*this)[i].nType == U) {
                if ((*this)[i].nOffset < start)
                    d = -1; // that run ends before the range
                break;
            }
        }
    }
    // 2. The run that reaches out of the range to the right.
    int k = -1;
    for (size_t i = 0; i < size(); ++i) {
        const FmtInfo& tag = (*this)[i];
        if (tag.nOffset <= end)
            continue;
        if (tag.nType == T)
            break; // the next end closes a run that begins after the range
        if (tag.nType == U) {
            k = (int)i;
            break;
        }
    }
    bool haveD = d >= 0;
    bool haveK = k >= 0;
    FmtInfo dTag = haveD ? (*this)[d] : FmtInfo();
    FmtInfo kTag = haveK ? (*this)[k] : FmtInfo();

    // 3. Drop every tag of the kind inside the range.
    erase(std::remove_if(begin(), std::vector<FmtInfo>::end(),
                         [&](const FmtInfo& tag) {
                             return (tag.nType == T || tag.nType == U) && tag.nOffset >= start && tag.nOffset <= end;
                         }),
          std::vector<FmtInfo>::end());

    // 4, 5. Close the run cut on the left at start, reopen the run cut on the
    // right at end. The cut tags carry the run's value as well as its colour
    // and font, so that the pairing (which compares the value of line spacing
    // and indent) and the merging of AddFormatRange see the parts as equal.
    if (haveD && dTag.nOffset != start) {
        FmtInfo close = MakeTag(U, start);
        close.color = dTag.color;
        close.strFont = dTag.strFont;
        close.nValue = dTag.nValue;
        PlaceAfter(close);
    }
    if (haveK && kTag.nOffset != end) {
        FmtInfo open = MakeTag(T, end);
        open.color = kTag.color;
        open.strFont = kTag.strFont;
        open.nValue = kTag.nValue;
        PlaceAfter(open);
    }
    // 6.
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
        return; // no character to change; cutting would leave an empty run
    const char* word = type == FMT_BOLD_BEGIN ? "Bold" : "Italic";
    std::map<int, int> changed; // range start -> range end of changed font runs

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
            i = f + 1; // already as wanted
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
            insert(begin() + at + 1, open); // right after the cut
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
        static const int kinds[] = {1, 3, 5, 9, 7, 15, 17, 19, 21, 23, 29, 25, 27, 31, 33};
        for (int kind : kinds)
            ClearRange(start, end, kind, true);
        return;
    }
    if (type == FMT_FONT_BEGIN) {
        AddFontRange(start, end, color, font, value);
        return;
    }
    ClearRange(start, end, type, false);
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

void FmtInfoList::AddFontRange(int start, int end, const GdkColor& color, const char* font, int value)
{
    // 1. Bold and italic carried by the fonts about to be replaced.
    std::map<int, int> bold, italic;
    for (size_t i = 0; i < size(); ++i) {
        const FmtInfo& tag = (*this)[i];
        if (tag.nType != FMT_FONT_BEGIN)
            continue;
        bool hasBold = tag.strFont.find(" Bold") != std::string::npos;
        bool hasItalic = tag.strFont.find(" Italic") != std::string::npos;
        if (!hasBold && !hasItalic)
            continue;
        int f = FindClosingTag((int)i);
        if (f < 0)
            continue;
        int s = tag.nOffset;
        int e = (*this)[f].nOffset;
        if (!RunsOverlap(s, e, start, end))
            continue;
        if (hasBold)
            bold[s] = e;
        if (hasItalic)
            italic[s] = e;
    }
    ClearRange(start, end, FMT_FONT_BEGIN, false);

    // 3. The new font run, "Family,Size" stored as "Family Size".
    if (font != nullptr && *font != '\0') {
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

    // 4. The style of the replaced fonts becomes explicit tags, then is folded
    // into the fonts of the range again.
    for (const auto& rec : bold)
        AddRange(rec.first, rec.second, FMT_BOLD_BEGIN, kNoColor, nullptr, 100);
    for (const auto& rec : italic)
        AddRange(rec.first, rec.second, FMT_ITALIC_BEGIN, kNoColor, nullptr, 100);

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
    (void)color;
    (void)value;
}

// Joins the new run [start, end] of `type` with equal runs that touch or
// contain it, and removes duplicate openings.
void FmtInfoList::MergeRuns(int start, int end, int type, const GdkColor& color, const char* font, int value)
{
    const int T = type;
    const int U = FmtInfo::IsBeginType(type) ? type + 1 : -1;
    auto isBegin = [&](int i) { return (*this)[i].MatchTag(T, color, font, value); };
    auto isEnd = [&](int i) { return (*this)[i].MatchTag(U, color, font, value); };

    // 1. The new begin tag.
    int s = -1;
    for (size_t i = 0; i < size() && (*this)[i].nOffset <= start; ++i)
        if ((*this)[i].nOffset == start && isBegin((int)i))
            s = (int)i;

    // 2. Join with an equal run that ends at start or is still open there.
    if (s >= 1) {
        int found = -1;
        for (int i = s - 1; i >= 0; --i) {
            if (isEnd(i) || isBegin(i)) {
                found = i;
                break;
            }
        }
        if (found >= 0 && isEnd(found) && (*this)[found].nOffset == start) {
            erase(begin() + found);
            --s;
            if (s > 0) {
                for (int i = s - 1; i >= 0; --i) {
                    if (isBegin(i)) {
                        erase(begin() + s);
                        s = i;
                        break;
                    }
                    if (isEnd(i))
                        break;
                }
            }
        } else if (found >= 0 && isBegin(found)) {
            // An equal run is still open at start: drop the new begin, and the
            // closing tag at start that does not match it, if that is what
            // stands before it.
            erase(begin() + s);
            if (s != 1) {
                for (int i = s - 2; i >= 0; --i) {
                    if (isBegin(i)) {
                        const FmtInfo& closer = (*this)[s - 1];
                        if (closer.nType == U && closer.nOffset == start) {
                            erase(begin() + (s - 1));
                            s = i;
                        }
                        break;
                    }
                    if (isEnd(i))
                        break;
                }
            }
        }
    }

    // 3. A duplicate opening after the run's begin.
    for (size_t i = s < 0 ? 0 : s + 1; i < size(); ++i) {
        if (isBegin((int)i)) {
            erase(begin() + i);
            break;
        }
        if (isEnd((int)i))
            break;
    }

    // 4. The new end tag.
    int e = -1;
    for (size_t i = 0; i < size() && (*this)[i].nOffset <= end; ++i) {
        if ((*this)[i].nOffset == end && isEnd((int)i)) {
            e = (int)i;
            break;
        }
    }
    if (e < 0)
        return;

    // 5. Join with an equal run that begins at end, or one that contains the new run.
    for (size_t i = e + 1; i < size(); ++i) {
        if (isBegin((int)i)) {
            if ((*this)[i].nOffset == end) {
                erase(begin() + i);
                for (size_t j = e + 1; j < size(); ++j) {
                    if (isEnd((int)j)) {
                        erase(begin() + e);
                        break;
                    }
                    if (isBegin((int)j))
                        break;
                }
            }
            break;
        }
        if (isEnd((int)i)) {
            erase(begin() + e);
            // i moved down by one with the erase.
            for (size_t j = i; j < size(); ++j) {
                if (isEnd((int)j)) {
                    erase(begin() + (i - 1));
                    break;
                }
                if (isBegin((int)j))
                    break;
            }
            break;
        }
    }

    // 8. Bold and italic over fonts are carried by the fonts.
    if (T == FMT_BOLD_BEGIN || T == FMT_ITALIC_BEGIN)
        ModifyFontRange(start, end, T, true);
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
                while (at < (int)size() && FmtInfo::IsEncodedAsSpanEnd((*this)[at].nType) &&
                       (*this)[at].nOffset == g)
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
