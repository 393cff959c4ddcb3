// The native writer's one-pass note contents against the segment list they
// stand in for: the same bytes, and the same note afterwards, for notes whose
// markup meets at one offset, nests, overlaps, lies past the end or out of
// order (which the list alone then writes). Also the check the HTML hash
// relies on to render a note without repairing a copy of it.
#include "formats/FormatIOHtml.h"

#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "support/DocOutline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct TagCase {
    int type;
    int offset;
    // MakeTag fills the fields for all of these kinds from this one number, whatever the tag's
    // type.
    int value = 0;  // colour (red channel), font number or line spacing
};

struct LinkCase {
    int offset;
    int length;
    const char* url = "https://example.org/?a&b";
    const char* noteID = "";
};

struct AnchorCase {
    int offset;
    const char* name;
};

struct StreamCase {
    // Also becomes the name of the parameterised test, so it must be unique in the table and
    // consist of letters, digits and underscores.
    const char* name;
    const char* text;
    std::vector<TagCase> tags;
    std::vector<LinkCase> links = {};
    std::vector<AnchorCase> anchors = {};
    std::vector<int> pictures = {};
};

FmtInfo MakeTag(const TagCase& item)
{
    FmtInfo tag;
    tag.nType = item.type;
    tag.nOffset = item.offset;
    tag.nValue = item.value;
    // Shifted into the upper byte, the part that reaches the markup, so two different values up to
    // 255 give two different colours: 5 becomes 0x0500.
    tag.color.red = static_cast<uint16_t>(item.value << 8);
    tag.strFont = "Sans " + std::to_string(10 + item.value);
    return tag;
}

// Element by element (FmtInfoList's == takes an unsorted list as a set).
bool SameTags(const FmtInfoList& a, const FmtInfoList& b)
{
    // The form with both end iterators also returns false when the lists differ in length. The
    // colour is not compared; MakeTag derives it from the same number as nValue, which is.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FmtInfo& x, const FmtInfo& y) {
        return x.nType == y.nType && x.nOffset == y.nOffset && x.nValue == y.nValue && x.strFont == y.strFont;
    });
}

// Builds a note from a case exactly as listed, without sorting or repairing anything, so that
// disorder in the table reaches the code under test.
void FillNote(RichText& rt, const StreamCase& c)
{
    rt.Clear();
    rt.strText = c.text;
    // Leaves no character count from an earlier text behind.
    rt.nTextLength = -1;
    for (const TagCase& item : c.tags)
        rt.lstFmt.push_back(MakeTag(item));
    for (const LinkCase& item : c.links) {
        LinkInfo link;
        link.nOffset = item.offset;
        link.nLength = item.length;
        link.strURL = item.url;
        link.strNoteID = item.noteID;
        rt.lstLinks.push_back(link);
    }
    for (const AnchorCase& item : c.anchors) {
        AnchorInfo anchor;
        anchor.nOffset = item.offset;
        anchor.strName = item.name;
        rt.lstAnchors.push_back(anchor);
    }
    for (int offset : c.pictures) {
        PixInfo picture;
        picture.nOffset = offset;
        // The offset is part of the bytes, so pictures that change places give different markup.
        picture.strData = "PIX" + std::to_string(offset);
        picture.strName = "p.png";
        picture.bPNG = true;
        rt.lstPictures.push_back(picture);
    }
}

// The table serves two tests: the comparison of the two writers and, through the repair, the hash
// rendering, so a new row has to hold in both. Offsets count characters, with each picture as one.
// In CarriageReturnCutFromItsLineFeed, for example, offset 3 falls between the CR at 2 and the LF
// at 3. The CR is then alone in its piece and kept, and the LF gives a BR of its own inside the
// bold part.
const StreamCase kCases[] = {
    {"PlainText", "a<b&\"c>d\r\ne\rf\n", {}},
    {"EmptyTextWithTags", "", {{FMT_BOLD_BEGIN, 0}, {FMT_BOLD_END, 0}, {FMT_COLOR_BEGIN, 0, 3}, {FMT_COLOR_END, 0, 3}}},
    {"TagsAtOneOffset",
     "abcdef",
     {{FMT_BOLD_BEGIN, 2},
      {FMT_ITALIC_BEGIN, 2},
      {FMT_UNDERLINE_BEGIN, 2},
      {FMT_UNDERLINE_END, 4},
      {FMT_ITALIC_END, 4},
      {FMT_BOLD_END, 4}}},
    {"NestedAndOverlapping",
     "one two three four",
     {{FMT_BOLD_BEGIN, 0},
      {FMT_ITALIC_BEGIN, 2},
      {FMT_BOLD_END, 6},
      {FMT_FONT_BEGIN, 7, 2},
      {FMT_ITALIC_END, 9},
      {FMT_FONT_END, 12, 2},
      {FMT_LINE_SPACING_BEGIN, 13, 150},
      {FMT_LINE_SPACING_END, 18, 150}}},
    {"LinksSpanningTags",
     "see the web page here",
     {{FMT_BOLD_BEGIN, 2}, {FMT_BOLD_END, 10}, {FMT_BKG_COLOR_BEGIN, 10, 7}, {FMT_BKG_COLOR_END, 21, 7}},
     {{0, 7, "https://a.example/?x=1&y=2"}, {8, 0, "", "NoteIdNoteIdNoteIdNote"}, {8, 13, "file:///tmp/x", "Id"}}},
    {"OverlappingLinksTakeTheList", "abcdefghij", {{FMT_BOLD_BEGIN, 1}, {FMT_BOLD_END, 9}}, {{0, 6}, {3, 5}}},
    {"LinksOutOfOrderAreSorted", "abcdefghij", {}, {{6, 2}, {0, 3}, {3, 1}}},
    {"AnchorsAndPicturesAtTagOffsets",
     "abcd",
     {{FMT_BOLD_BEGIN, 1}, {FMT_BOLD_END, 3}, {FMT_ITALIC_BEGIN, 4}, {FMT_ITALIC_END, 6}},
     {{1, 2}},
     {{1, "first"}, {1, "second"}, {3, "third"}, {6, "end1"}, {6, "end2"}},
     {1, 3}},
    {"AnchorsAloneAtTheEnd", "ab", {}, {}, {{2, "x"}, {2, "y"}, {2, "z"}}},
    {"AnchorsAtTheEndWithTagsThere",
     "ab",
     {{FMT_BOLD_BEGIN, 0}, {FMT_BOLD_END, 2}},
     {},
     {{2, "x"}, {2, "y"}, {0, "start"}}},
    {"AnchorsOutOfOrderAreSorted", "abcdef", {}, {}, {{5, "late"}, {1, "early"}, {5, "late2"}}},
    {"BulletLines",
     "\xE2\x80\xA2 first\r\n\xE2\x80\xA2\xE2\x80\xA2 second\n\xE2\x80\xA2\nplain",
     {{FMT_BULLET_LIST_BEGIN, 0},
      {FMT_BULLET_LINE_BEGIN, 0},
      {FMT_BOLD_BEGIN, 1},
      {FMT_BOLD_END, 3},
      {FMT_BULLET_LINE_END, 8},
      {FMT_BULLET_LINE_BEGIN, 9},
      {FMT_BULLET_LINE_END, 18},
      {FMT_BULLET_LINE_BEGIN, 19},
      {FMT_BULLET_LINE_END, 20},
      {FMT_BULLET_LIST_END, 21}}},
    {"BulletLineWithOnlyABullet",
     "\xE2\x80\xA2",
     {{FMT_BULLET_LINE_BEGIN, 0}, {FMT_ITALIC_BEGIN, 1}, {FMT_ITALIC_END, 1}, {FMT_BULLET_LINE_END, 1}}},
    {"MultibyteText",
     "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80!",
     {{FMT_BOLD_BEGIN, 1}, {FMT_BOLD_END, 3}, {FMT_STRIKE_BEGIN, 4}, {FMT_STRIKE_END, 8}},
     {{5, 2}},
     {{7, "smile"}},
     {6}},
    {"EscapesAtPieceEdges",
     "<&>\"x\"<&>",
     {{FMT_BOLD_BEGIN, 1}, {FMT_BOLD_END, 2}, {FMT_ITALIC_BEGIN, 3}, {FMT_ITALIC_END, 6}}},
    {"CarriageReturnCutFromItsLineFeed", "ab\r\ncd", {{FMT_BOLD_BEGIN, 3}, {FMT_BOLD_END, 5}}},
    {"TagsPastTheEnd",
     "abc",
     {{FMT_BOLD_BEGIN, 1}, {FMT_BOLD_END, 3}, {FMT_ITALIC_BEGIN, 4}, {FMT_ITALIC_END, 9}},
     {{2, 10}, {7, 1}},
     {{3, "end"}, {8, "beyond"}},
     {2, 9}},
    {"TagsOutOfOrderTakeTheList", "abcdef", {{FMT_BOLD_BEGIN, 4}, {FMT_BOLD_END, 5}, {FMT_ITALIC_BEGIN, 1}}},
    {"PicturesOutOfOrderTakeTheList", "abcdef", {{FMT_BOLD_BEGIN, 0}, {FMT_BOLD_END, 2}}, {}, {}, {4, 1}},
    {"NegativeOffsetsTakeTheList", "abc", {{FMT_BOLD_BEGIN, -1}, {FMT_BOLD_END, 2}}, {{-2, 3}}},
    {"KindsWithoutMarkup", "abcd", {{0, 1}, {FMT_TEXT_INDENT_BEGIN, 2}, {FMT_TEXT_INDENT_END, 3}, {77, 3}}},
    {"EveryKindWithMarkup",
     "abcdefghijklmnopqrstuvwxyz0123456789",
     {{FMT_BOLD_BEGIN, 0},
      {FMT_COLOR_BEGIN, 1, 5},
      {FMT_COLOR_END, 2, 5},
      {FMT_STRIKE_BEGIN, 3},
      {FMT_STRIKE_END, 4},
      {FMT_ALIGN_LEFT_BEGIN, 5},
      {FMT_ALIGN_LEFT_END, 6},
      {FMT_ALIGN_RIGHT_BEGIN, 7},
      {FMT_ALIGN_RIGHT_END, 8},
      {FMT_ALIGN_CENTER_BEGIN, 9},
      {FMT_ALIGN_CENTER_END, 10},
      {FMT_SUPERSCRIPT_BEGIN, 11},
      {FMT_SUPERSCRIPT_END, 12},
      {FMT_SUBSCRIPT_BEGIN, 13},
      {FMT_SUBSCRIPT_END, 14},
      {FMT_ALIGN_JUSTIFY_BEGIN, 15},
      {FMT_ALIGN_JUSTIFY_END, 16},
      {FMT_BOLD_END, 36}}},
};

class StreamTest : public ::testing::TestWithParam<StreamCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, "N"));
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        format.m_pDoc = &doc;
    }

    NoteDocument doc;
    RecursiveTreeWalker walker;
    FormatIO_HTML format;
};

TEST_P(StreamTest, WritesTheSegmentListBytesAndLeavesTheSameNote)
{
    // Two notes are filled alike, one for each writer, because writing may reorder the lists and
    // the result is compared as well.
    NoteNode streamed, listed;
    streamed.EnsureDataAllocated();
    listed.EnsureDataAllocated();
    FillNote(streamed.pData->richText, GetParam());
    FillNote(listed.pData->richText, GetParam());
    DocumentIterator it(doc);
    // Both strings start with leftover content, so the writers must also agree on what happens to
    // it.
    std::string viaStream = "old bytes", viaList = "old bytes";
    format.SerializeNoteContents(streamed, false, it, walker, viaStream);
    format.SerializeNoteContentsBySegments(listed, false, it, walker, viaList);
    EXPECT_EQ(viaStream, viaList);
    const RichText &a = streamed.pData->richText, &b = listed.pData->richText;
    EXPECT_TRUE(a.lstLinks == b.lstLinks);
    EXPECT_TRUE(a.lstAnchors == b.lstAnchors);
    // Compared in order, as a changed order of tags at one offset would change the markup.
    EXPECT_TRUE(SameTags(a.lstFmt, b.lstFmt));
}

INSTANTIATE_TEST_SUITE_P(Notes, StreamTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// The HTML hash renders a note the repair would keep as it is without a
// repaired copy; the bytes are those of the copy, and the note stays as it
// was. Notes the repair changes still render from the repaired copy.
TEST(StreamHash, RenderingEqualsTheRepairedCopyAndLeavesTheNote)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "N"));
    DocumentIterator it(doc);
    RecursiveTreeWalker walker;
    FormatIO_HTML format;
    // Gives the format used for the expected bytes the plain setting, to match the rendering asked
    // for with true below.
    format.m_nFlags |= HTML_FLAG_PLAIN;
    for (const StreamCase& c : kCases) {
        NoteNode note;
        note.EnsureDataAllocated();
        FillNote(note.pData->richText, c);
        // Kept apart from both note and copy: the copy starts from it, and the note is checked
        // against it after rendering.
        const RichText before = note.pData->richText;
        NoteNode copy;
        copy.EnsureDataAllocated();
        copy.pData->richText = before;
        // The repair runs on the copy only. For cases it changes, the expected bytes come from the
        // changed lists while the note must still have its old ones.
        copy.FixFormatting(nullptr);
        std::string expected;
        format.SerializeNoteContentsBySegments(copy, false, it, walker, expected);
        // Covers both ways of rendering with the same check, since the table has rows the repair
        // leaves alone and rows it alters.
        EXPECT_EQ(RichText2Html(note, true), expected) << c.name;
        EXPECT_TRUE(note.pData->richText.lstLinks == before.lstLinks) << c.name;
        EXPECT_TRUE(note.pData->richText.lstAnchors == before.lstAnchors) << c.name;
        EXPECT_TRUE(SameTags(note.pData->richText.lstFmt, before.lstFmt)) << c.name;
    }
}

// IsFormattingSettled says whether FixFormatting changes the note: random
// tag lists of a few kinds and values, some paired, some not.
TEST(StreamHash, FormattingIsSettledExactlyWhenTheRepairKeepsEverything)
{
    std::mt19937 rng(11);
    // The argument must be above 0, as it is the divisor.
    const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int kinds[] = {FMT_BOLD_BEGIN, FMT_COLOR_BEGIN, FMT_FONT_BEGIN, FMT_LINE_SPACING_BEGIN,
                         FMT_BULLET_LINE_BEGIN};
    int settled = 0;
    for (int round = 0; round < 3000; round++) {
        NoteNode note;
        note.EnsureDataAllocated();
        RichText& rt = note.pData->richText;
        rt.strText = "abcdefghij";
        rt.nTextLength = -1;
        for (int pair = below(5); pair > 0; pair--) {
            const int type = kinds[below(5)];
            // Two values per kind are enough to get neighbouring runs that agree and others that
            // differ. Line spacing uses 100 or 150 and the other kinds 0 or 1.
            const int value = type == FMT_LINE_SPACING_BEGIN ? 100 + 50 * below(2) : below(2);
            rt.lstFmt.push_back(MakeTag({type, below(11), value}));
            // One start in eight gets no end. An end takes the type number after its start, draws
            // its own offset, which may lie before the start, and in one case of eight has a value
            // that does not match.
            if (below(8))
                rt.lstFmt.push_back(MakeTag({type + 1, below(11), below(8) ? value : value + 1}));
        }
        // Puts the tags in offset order, so the rounds test pairing and values rather than
        // disorder. Being stable, the sort leaves tags at one offset in the order they were added,
        // and an end can still come before its start.
        std::stable_sort(rt.lstFmt.begin(), rt.lstFmt.end(),
                         [](const FmtInfo& a, const FmtInfo& b) { return a.nOffset < b.nOffset; });
        for (int i = below(3); i > 0; i--) {
            PixInfo picture;
            // The text has 10 characters and there are at most two pictures, so the content ends
            // at 12 at the latest and an offset of 13 is beyond it.
            picture.nOffset = below(14);
            picture.strData = "P";
            rt.lstPictures.push_back(picture);
        }
        // A copy, because rt refers to the note's own data, which the repair changes in place.
        const RichText before = rt;
        // Has to be asked before the repair, since afterwards it would judge the repaired note.
        const bool expected = note.IsFormattingSettled();
        note.FixFormatting(nullptr);
        // For pictures the count is enough to notice one that the repair removed; for tags each
        // element and its place must agree.
        const bool unchanged = SameTags(rt.lstFmt, before.lstFmt) && rt.lstPictures.size() == before.lstPictures.size();
        ASSERT_EQ(expected, unchanged) << "round " << round;
        settled += expected;
    }
    // Guards the test itself: at least a tenth of the 3000 rounds or so must fall on each side. If
    // nearly all notes were settled, or nearly none, a check that gave the same answer every time
    // could pass almost unnoticed.
    EXPECT_GT(settled, 300);
    EXPECT_LT(settled, 2700);
}

}  // namespace
