// Formatting range copy: the formatting of a stretch of content as a list of
// its own, rebased to 0, with the runs open at its ends opened and closed.
#include "FmtInfo.h"

#include "logger.h"

#include <algorithm>
#include <climits>

namespace {

FmtInfo Created(int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    return tag;
}

bool IsBlack(const GdkColor& c)
{
    return c.red == 0 && c.green == 0 && c.blue == 0;
}

bool IsWhite(const GdkColor& c)
{
    return c.red == 65535 && c.green == 65535 && c.blue == 65535;
}

// Walking back from `from`: the begin of `beginType` when it comes before an
// end of `beginType` + 1; -1 otherwise.
int OpenParagraphRun(const FmtInfoList& list, int from, int beginType)
{
    for (int i = from; i >= 0; --i) {
        int t = list[i].nType;
        if (t == beginType + 1)
            return -1;
        if (t == beginType)
            return i;
    }
    return -1;
}

} // namespace

int FmtInfoList::GetRange(FmtInfoList& dest, int start, int length) const
{
    dest.Clear();
    if (start < 0 || length < 0) {
        xLog(LOG_WARNING, "Formatting: copy of %d characters at %d clamped\n", length, start);
        start = std::max(start, 0);
        length = std::max(length, 0);
    }
    const int64_t end64 = (int64_t)start + length;
    const int E = (int)std::min<int64_t>(end64, INT_MAX);
    length = E - start;

    std::string font;
    GdkColor color, bkgColor;
    bool bold, italic, underline, strike, bulletList, bulletLine;

    // Created tags carry only the attribute of their own kind.
    // 2. Runs open at start (the tags exactly at start are copied in step 4).
    int opened = 0;
    int resumeIndex = 0;
    if (start > 0) {
        int last = GetStateUntil(start, font, color, bkgColor, bold, italic, underline, strike, bulletList,
                                 bulletLine, 0, false);
        resumeIndex = last + 1;
        const struct {
            bool on;
            int type;
        } flags[] = {{bold, 1}, {italic, 3}, {underline, 5}, {strike, 9}, {bulletList, 11}, {bulletLine, 13}};
        for (const auto& f : flags)
            if (f.on)
                dest.PlaceAfter(Created(f.type, 0));
        if (!font.empty()) {
            FmtInfo tag = Created(FMT_FONT_BEGIN, 0);
            tag.strFont = font;
            dest.PlaceAfter(tag);
        }
        if (!IsBlack(color)) {
            FmtInfo tag = Created(FMT_COLOR_BEGIN, 0);
            tag.color = color;
            dest.PlaceAfter(tag);
        }
        if (!IsWhite(bkgColor)) {
            FmtInfo tag = Created(FMT_BKG_COLOR_BEGIN, 0);
            tag.color = bkgColor;
            dest.PlaceAfter(tag);
        }
        opened = (int)dest.size();
    }

    // 3. Indent and line spacing runs open before start. They keep their
    // amount: the pairing compares it, and the copy must not lose it.
    int firstAtStart = FindFirstAtOrAbove(start);
    if (firstAtStart != 0 && !empty()) {
        int from = firstAtStart - 1; // the last tag when none reaches start
        int open = OpenParagraphRun(*this, from, FMT_TEXT_INDENT_BEGIN);
        if (open >= 0) {
            FmtInfo tag = Created(FMT_TEXT_INDENT_BEGIN, 0);
            tag.nValue = (*this)[open].nValue;
            dest.PlaceAfter(tag);
        }
        open = OpenParagraphRun(*this, from, FMT_LINE_SPACING_BEGIN);
        if (open >= 0) {
            FmtInfo tag = Created(FMT_LINE_SPACING_BEGIN, 0);
            tag.nValue = (*this)[open].nValue;
            dest.PlaceAfter(tag);
        }
    }

    // 4. The tags of the stretch, rebased.
    for (const FmtInfo& tag : *this) {
        if (tag.nOffset < start || tag.nOffset > E)
            continue;
        FmtInfo copy = tag;
        copy.nOffset = tag.nOffset - start;
        dest.PlaceAfter(copy);
    }

    // 5. Runs still open at E, the tags exactly at E included.
    if (start == 0)
        resumeIndex = 0;
    GetStateUntil(E, font, color, bkgColor, bold, italic, underline, strike, bulletList, bulletLine, resumeIndex,
                  true);
    {
        const struct {
            bool on;
            int type;
        } flags[] = {{bold, 2}, {italic, 4}, {underline, 6}, {strike, 10}, {bulletLine, 14}, {bulletList, 12}};
        for (const auto& f : flags)
            if (f.on)
                dest.PlaceAfter(Created(f.type, length));
        if (!font.empty()) {
            FmtInfo tag = Created(FMT_FONT_END, length);
            tag.strFont = font;
            dest.PlaceAfter(tag);
        }
        if (!IsBlack(color)) {
            FmtInfo tag = Created(FMT_COLOR_END, length);
            tag.color = color;
            dest.PlaceAfter(tag);
        }
        if (!IsWhite(bkgColor)) {
            FmtInfo tag = Created(FMT_BKG_COLOR_END, length);
            tag.color = bkgColor;
            dest.PlaceAfter(tag);
        }
    }

    // 6. Indent and line spacing runs still open at E are closed at length,
    // also those opened at 0 by step 3, and the tags exactly at E count (they
    // were copied in step 4), so that every run in the copy is closed once.
    if (!empty()) {
        int firstAfterEnd = (int)size();
        for (size_t i = 0; i < size(); ++i) {
            if ((*this)[i].nOffset > E) {
                firstAfterEnd = (int)i;
                break;
            }
        }
        if (firstAfterEnd != 0) {
            int from = firstAfterEnd - 1;
            int open = OpenParagraphRun(*this, from, FMT_TEXT_INDENT_BEGIN);
            if (open >= 0) {
                FmtInfo tag = Created(FMT_TEXT_INDENT_END, length);
                tag.nValue = (*this)[open].nValue;
                dest.PlaceAfter(tag);
            }
            open = OpenParagraphRun(*this, from, FMT_LINE_SPACING_BEGIN);
            if (open >= 0) {
                FmtInfo tag = Created(FMT_LINE_SPACING_END, length);
                tag.nValue = (*this)[open].nValue;
                dest.PlaceAfter(tag);
            }
        }
    }
    return opened;
}

bool FmtInfoList::AnyFormattingWithinRange(int type, int start, int length) const
{
    FmtInfoList range;
    GetRange(range, start, length);
    return range.FindTag(type, 0, -1) >= 0;
}
