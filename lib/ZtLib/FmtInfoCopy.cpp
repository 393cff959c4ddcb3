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

// The runs in force at an offset, as GetStateUntil replays them.
struct RunState {
    std::string font;
    GdkColor color;
    GdkColor bkgColor;
    bool bold, italic, underline, strike, bulletList, bulletLine;

    // Replays list from `from` up to offset; the index of the last tag applied.
    int ReadUntil(const FmtInfoList& list, int offset, int from, bool inclusive)
    {
        return list.GetStateUntil(offset, font, color, bkgColor, bold, italic, underline, strike, bulletList,
                                  bulletLine, from, inclusive);
    }
};

// Opens (closing: closes) at `offset` of dest every run the state has in
// force. Created tags carry only the attribute of their own kind; closings
// end the bullet line before its list.
void AddStateTags(FmtInfoList& dest, const RunState& state, int offset, bool closing)
{
    const struct {
        bool on;
        int type;
    } opens[] = {{state.bold, FMT_BOLD_BEGIN},
                 {state.italic, FMT_ITALIC_BEGIN},
                 {state.underline, FMT_UNDERLINE_BEGIN},
                 {state.strike, FMT_STRIKE_BEGIN},
                 {state.bulletList, FMT_BULLET_LIST_BEGIN},
                 {state.bulletLine, FMT_BULLET_LINE_BEGIN}},
      closes[] = {{state.bold, FMT_BOLD_END},
                  {state.italic, FMT_ITALIC_END},
                  {state.underline, FMT_UNDERLINE_END},
                  {state.strike, FMT_STRIKE_END},
                  {state.bulletLine, FMT_BULLET_LINE_END},
                  {state.bulletList, FMT_BULLET_LIST_END}};
    for (const auto& f : closing ? closes : opens)
        if (f.on)
            dest.AppendSorted(Created(f.type, offset));
    if (!state.font.empty()) {
        FmtInfo tag = Created(closing ? FMT_FONT_END : FMT_FONT_BEGIN, offset);
        tag.strFont = state.font;
        dest.AppendSorted(tag);
    }
    if (!IsBlack(state.color)) {
        FmtInfo tag = Created(closing ? FMT_COLOR_END : FMT_COLOR_BEGIN, offset);
        tag.color = state.color;
        dest.AppendSorted(tag);
    }
    if (!IsWhite(state.bkgColor)) {
        FmtInfo tag = Created(closing ? FMT_BKG_COLOR_END : FMT_BKG_COLOR_BEGIN, offset);
        tag.color = state.bkgColor;
        dest.AppendSorted(tag);
    }
}

// Index of the first tag at or above offset (above it without orEqual);
// the list's size when there is none.
int FirstIndexFrom(const FmtInfoList& list, int offset, bool orEqual)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (orEqual ? list[i].nOffset >= offset : list[i].nOffset > offset)
            return (int)i;
    return (int)list.size();
}

// Opens (closing: closes) at `offset` of dest the indent and line spacing
// runs open at the tag `from` of list. They keep their amount: the pairing
// compares it, and the copy must not lose it.
void AddParagraphRunTags(const FmtInfoList& list, FmtInfoList& dest, int from, int offset, bool closing)
{
    for (int begin : {FMT_TEXT_INDENT_BEGIN, FMT_LINE_SPACING_BEGIN}) {
        const int open = OpenParagraphRun(list, from, begin);
        if (open < 0)
            continue;
        FmtInfo tag = Created(closing ? begin + 1 : begin, offset);
        tag.nValue = list[open].nValue;
        dest.AppendSorted(tag);
    }
}

// The tags of [start, end], rebased to 0.
void CopyStretch(const FmtInfoList& list, FmtInfoList& dest, int start, int end)
{
    for (const FmtInfo& tag : list) {
        if (tag.nOffset < start || tag.nOffset > end)
            continue;
        FmtInfo copy = tag;
        copy.nOffset = tag.nOffset - start;
        dest.AppendSorted(copy);
    }
}

}  // namespace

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

    // The runs open at start, the tags exactly at start excluded (they are
    // part of the stretch).
    RunState state;
    int opened = 0;
    int resumeIndex = 0;
    if (start > 0) {
        resumeIndex = state.ReadUntil(*this, start, 0, false) + 1;
        AddStateTags(dest, state, 0, false);
        opened = (int)dest.size();
    }
    const int firstAtStart = FirstIndexFrom(*this, start, true);
    if (firstAtStart != 0)  // the last tag before start, or the last tag when none reaches start
        AddParagraphRunTags(*this, dest, firstAtStart - 1, 0, false);

    CopyStretch(*this, dest, start, E);

    // The runs still open at E, the tags exactly at E included; for indent
    // and line spacing also those opened at 0 above, so that every run in
    // the copy is closed once.
    state.ReadUntil(*this, E, start == 0 ? 0 : resumeIndex, true);
    AddStateTags(dest, state, length, true);
    const int firstAfterEnd = FirstIndexFrom(*this, E, false);
    if (firstAfterEnd != 0)
        AddParagraphRunTags(*this, dest, firstAfterEnd - 1, length, true);

    dest.AssertValid(length);
    return opened;
}

bool FmtInfoList::AnyFormattingWithinRange(int type, int start, int length) const
{
    FmtInfoList range;
    GetRange(range, start, length);
    return range.FindTag(type, 0, -1) >= 0;
}
