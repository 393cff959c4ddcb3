// Formatting of a note's text, stored apart from the text as begin/end tags at
// content offsets (UTF-8 characters of the text plus one per picture). A run
// is the stretch between a begin tag and its matching end tag; the list of one
// note is kept in FmtComparator order and is edited, kept in step with text
// edits and copied out by range here.
// Thread-safety: plain value types with no shared state; a list is used by one
// thread at a time (the server serialises document access under its lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// GDK's colour record (pixel plus 16-bit channels), declared here so that the
// model and the server need no GTK at run time. Same name and layout as GDK's,
// so a file that includes GDK's headers first uses GDK's own declaration.
#ifndef __GDK_COLOR_H__
struct _GdkColor {
    uint32_t pixel;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};
typedef struct _GdkColor GdkColor;
#endif

// True when red, green and blue are equal (the pixel is ignored).
bool match_color(const GdkColor& a, const GdkColor& b);

// Tag kind codes. Persistent: both document formats store them unchanged.
// Every odd code N opens a run and N + 1 closes it; 0 stands alone.
enum FmtTagType {
    FMT_REMOVE = 0,
    FMT_BOLD_BEGIN = 1,
    FMT_BOLD_END = 2,
    FMT_ITALIC_BEGIN = 3,
    FMT_ITALIC_END = 4,
    FMT_UNDERLINE_BEGIN = 5,
    FMT_UNDERLINE_END = 6,
    FMT_COLOR_BEGIN = 7,
    FMT_COLOR_END = 8,
    FMT_STRIKE_BEGIN = 9,
    FMT_STRIKE_END = 10,
    FMT_BULLET_LIST_BEGIN = 11,
    FMT_BULLET_LIST_END = 12,
    FMT_BULLET_LINE_BEGIN = 13,
    FMT_BULLET_LINE_END = 14,
    FMT_BKG_COLOR_BEGIN = 15,
    FMT_BKG_COLOR_END = 16,
    FMT_FONT_BEGIN = 17,
    FMT_FONT_END = 18,
    FMT_ALIGN_LEFT_BEGIN = 19,
    FMT_ALIGN_LEFT_END = 20,
    FMT_ALIGN_RIGHT_BEGIN = 21,
    FMT_ALIGN_RIGHT_END = 22,
    FMT_ALIGN_CENTER_BEGIN = 23,
    FMT_ALIGN_CENTER_END = 24,
    FMT_SUPERSCRIPT_BEGIN = 25,
    FMT_SUPERSCRIPT_END = 26,
    FMT_SUBSCRIPT_BEGIN = 27,
    FMT_SUBSCRIPT_END = 28,
    FMT_ALIGN_JUSTIFY_BEGIN = 29,
    FMT_ALIGN_JUSTIFY_END = 30,
    FMT_LINE_SPACING_BEGIN = 31,
    FMT_LINE_SPACING_END = 32,
    FMT_TEXT_INDENT_BEGIN = 33,
    FMT_TEXT_INDENT_END = 34,
};

// One formatting tag. A plain value type; an end tag carries the attributes of
// its begin tag (colour, font or value) so that the two can be paired.
class FmtInfo
{
public:
    FmtInfo();
    FmtInfo(const FmtInfo&) = default;
    FmtInfo& operator=(const FmtInfo&) = default;
    FmtInfo(FmtInfo&&) = default;
    FmtInfo& operator=(FmtInfo&&) = default;

    // Type, offset, red, green, blue, value and font text equal (pixel and
    // bFlag are not compared).
    bool operator==(const FmtInfo& other) const;

    // False when the type differs; otherwise compares the attribute of the
    // kind: colour (7, 8, 15, 16), font (17, 18; null or empty `font` matches
    // only an empty font), value (31 to 34); other kinds always match.
    bool MatchTag(int type, const GdkColor& color, const char* font, int value) const;

    // Kinds the HTML writer encodes as styled spans (7, 15, 17, 31 / 8, 16, 18, 32).
    static bool IsEncodedAsSpanBegin(int type);
    static bool IsEncodedAsSpanEnd(int type);

    // True for codes whose signed remainder modulo 2 is 1 (so 0 and negative
    // codes count as end codes).
    static bool IsBeginType(int type) { return type % 2 == 1; }

    // GetTagName(type), for a font begin followed by "[" font "]".
    std::string GetInfo() const;

    int nType;            // FmtTagType code; -1 when constructed
    int nOffset;          // content offset; -1 when constructed
    GdkColor color;       // colour kinds (7, 8, 15, 16); all 0 when constructed
    std::string strFont;  // font kinds (17, 18): family, style words, size
    bool bFlag;           // carried with copies, ignored by equality
    int nValue;           // line spacing (31, 32) and text indent (33, 34); 100
};

// Sort order of tags: by offset; at one offset the closings first from the
// highest code down, then the openings from the lowest code up, except that a
// bullet list begin goes before the bullet line tags and the bullet line tags
// before a bullet list end. NOT a strict weak ordering on every input (13, 12
// and 1 at one offset form a cycle): never hand it to std::sort; use
// FmtInfoList::Sort, which is bounded and stable on any input.
struct FmtComparator {
    bool operator()(const FmtInfo& x, const FmtInfo& y) const;
};

// The formatting tags of one note: a vector of tags (plain element access by
// index) with the queries and editing operations below. Offsets and lengths
// passed in are clamped (and logged) rather than trusted: ends are computed
// in 64 bits and no offset is ever used as an index.
class FmtInfoList : public std::vector<FmtInfo>
{
public:
    FmtInfoList() = default;
    FmtInfoList(const FmtInfoList&) = default;
    FmtInfoList& operator=(const FmtInfoList&) = default;
    FmtInfoList(FmtInfoList&&) = default;
    FmtInfoList& operator=(FmtInfoList&&) = default;
    FmtInfoList& operator=(const std::vector<FmtInfo>& tags);

    // --- container operations ---
    bool IsEmpty() const { return empty(); }
    void Clear() { clear(); }
    // Removes the tag at `index`; an index outside the list does nothing.
    void Remove(int index);
    // Adds a copy at the end without looking at the order.
    void Append(const FmtInfo& tag) { push_back(tag); }
    int GetTagCount(int type) const;

    // Same size and every tag of this list has one of `other` with the same
    // type and offset (colour, font, value not compared).
    bool operator==(const FmtInfoList& other) const;

    // "bold begin" ... ; "unknown" for codes outside 0..34.
    static std::string GetTagName(int type);

    // --- searches; each returns an index or -1 ---
    // First tag of `type` from `startIndex` on; -1 when a tag of `stopType`
    // comes first, none is found or startIndex is negative.
    int FindTag(int type, int startIndex, int stopType = -1) const;
    // Tag of `type` at exactly `offset` from `startIndex` on; gives up at the
    // first tag with a greater offset.
    int FindTagAtOffset(int type, int offset, int startIndex = 0) const;
    // Partner type (type + 1 for a begin, type - 1 for an end) from
    // `startIndex` (included) in the given direction; no attribute compared.
    int FindOppositeTag(int type, int startIndex, bool forward, bool stopAtSameType, int stopType = -1) const;
    // Matching end (begin) of the tag at `index`, comparing the kind's
    // attribute; -1 when the same run is opened (closed) again first.
    int FindClosingTag(int index) const;
    int FindOpeningTag(int index) const;

    // --- range queries ---
    // A run of begin code `type` covers [start, end]; for 17 copies the font,
    // for 7 and 15 the colour of the covering run when pointers are given.
    bool IsRangeFormatted(int start, int end, int type, std::string* font = nullptr, GdkColor* color = nullptr) const;
    bool IsBoldFormattedComposite(int start, int end) const;
    bool IsItalicFormattedComposite(int start, int end) const;
    // Replays tags from `startIndex` while their offset is below `offset`
    // (or equal with `inclusive`); startIndex 0 resets the state first.
    // Returns the index of the last tag applied (startIndex - 1 when none).
    int GetStateUntil(int offset, std::string& font, GdkColor& color, GdkColor& bkgColor, bool& bold, bool& italic,
                      bool& underline, bool& strike, bool& bulletList, bool& bulletLine, int startIndex = 0,
                      bool inclusive = false) const;

    void Dump() const {}
    // Debug builds: asserts that the offsets are in order and, when
    // totalLength is not negative, inside [0, totalLength]. A broken order
    // or an offset outside the text corrupts the note when it is written.
    // Nothing in release builds.
    void AssertValid(int totalLength) const;

    // --- upkeep on text edits (offsets in content characters) ---
    // Tags after `offset` (and at it, except bullet list/line ends when
    // keepBulletEnds) move right by `length`. `text` is not used.
    void OnTxtInsert(int offset, int length, const char* text, bool keepBulletEnds);
    // Deletion of [offset, offset + length): shifts tags, drops runs that lose
    // all their text, moves tags inside the deleted text to `offset` and keeps
    // the bullet structure well-formed. A negative length does nothing.
    void OnTxtDelete(int offset, int length);
    // Replacement of [start, end) by `newText` (UTF-8; null is empty).
    void OnTxtReplaced(int start, int end, const char* newText);
    void OnLinkCreated(int, int) {}

    // Sorts into FmtComparator order with a bounded, stable algorithm of its
    // own: finishes on any input and keeps every tag (see FmtComparator).
    void Sort();
    // Sorts, then removes unbalanced and redundant tags.
    void FixFormattingList();
    // Inserts a copy after every tag whose offset is at most the tag's offset
    // + delta, then adds delta to the copy's offset; returns its index.
    int AppendSorted(const FmtInfo& tag, int delta = 0);
    // Inserts a copy before the first tag whose offset is at least the tag's;
    // returns its index.
    int PrependSorted(const FmtInfo& tag);
    // Inserts a copy at `index` (clamped to [0, size]).
    void Insert(int index, const FmtInfo& tag);
    // Merges the runs of `other`, the formatting of `length` characters being
    // inserted at `offset` (other's offsets are clamped to [0, length]).
    void Insert(const FmtInfoList& other, int offset, int length);

    // Clamps every tag offset into [0, totalLength] and re-sorts when any
    // moved; for lists read from files or clients. Returns the number clamped
    // (each batch logged once).
    int ClampOffsets(int totalLength);

    // --- range editing ---
    // Gives [start, end] one run of begin code `type` (0 removes all
    // formatting but bullets), merging with equal neighbouring runs. An empty
    // or reversed range, an end code or a code above 34 adds nothing. The
    // range operations leave the list in tag order.
    void AddFormatRange(int start, int end, int type, const GdkColor& color, const char* font, int value);
    // Removes begin code `type` from [start, end], cutting runs that reach in;
    // `fontToo` also removes "Bold"/"Italic" from fonts (types 1, 3).
    void ClearFormatRange(int start, int end, int type, bool fontToo);
    // Adds or removes "Bold" (type 1) or "Italic" (type 3) in the font runs of
    // [start, end]; other types do nothing.
    void ModifyFontFormatRange(int start, int end, int type, bool add);
    // Cuts span-encoded runs so that none has another span tag strictly inside.
    void BreakSpanTagsRange();
    // Splits runs of `type` that begin before `offset` (at or above
    // fromOffset, below toOffset when positive) and end after it.
    void BreakFormattingTag(int type, int offset, int fromOffset, int toOffset);

    // --- range copy ---
    // Fills `dest` with the formatting of [start, start + length] rebased to
    // 0, open runs opened at 0 and closed at length. Returns the number of
    // opening tags created at 0 for the state at `start`.
    int GetRange(FmtInfoList& dest, int start, int length) const;
    // A tag of `type` in GetRange(start, length).
    bool AnyFormattingWithinRange(int type, int start, int length) const;

private:
    // The steps of one OnTxtDelete (FmtInfoUpkeep.cpp).
    friend struct FmtDeletion;

    // Sorts tags into tag order, and a parallel vector of per-tag marks with
    // the same permutation when given.
    static void SortTags(std::vector<FmtInfo>& tags, std::vector<unsigned char>* roles);
    // Removes bullet tags that do not pair (list and line tags balanced, lines
    // inside lists); used after deletions that changed bullets.
    void RepairBullets();
    int FindFirstAtOrAbove(int offset) const;
    int PlaceAfter(const FmtInfo& tag);
    int PlaceBefore(const FmtInfo& tag);
    // The range operations without the final sort, for use by one another.
    void ClearRange(int start, int end, int type, bool fontToo);
    void ModifyFontRange(int start, int end, int type, bool add);
    void AddRange(int start, int end, int type, const GdkColor& color, const char* font, int value);
    void BreakSpans();
    void MergeRuns(int start, int end, int type, const GdkColor& color, const char* font, int value);
    void AddFontRange(int start, int end, const GdkColor& color, const char* font, int value);
    void ClearExclusiveKinds(int start, int end, int type);
    void AddNewFontRun(int start, int end, const char* font);
    void FoldStylesIntoFonts(int start, int end);
};
