/*
 * Compares edits and queries of rich texts with results worked out by hand. In the content strings
 * a # stands for a picture, which takes one content offset but no byte of strText; text, pictures,
 * tags, links and anchors are kept apart and must move together. The tables build a text with
 * RichMake or RichMakeWith, run one operation and compare the line from RichDescribe, where L2+3
 * is a link at 2 of length 3, A2 an anchor at 2 and 1@0 a tag of type 1 at 0. RichCheckInvariants
 * then looks for inconsistencies that this line may not show. The fixture adds a check that the
 * picture manager is left with as many pictures as before.
 */
#include "RichText.h"

#include "StringUtf8.h"
#include "support/DocLogCapture.h"
#include "support/FmtTestUtil.h"
#include "support/RichTextTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

LinkInfo Link(int offset, int length)
{
    LinkInfo link;
    link.strURL = "http://example.org/";
    link.nOffset = offset;
    link.nLength = length;
    return link;
}

// The name is derived from the offset, so anchors at different offsets get different names, such
// as n1 and n4.
AnchorInfo Anchor(int offset)
{
    return AnchorInfo{"n" + std::to_string(offset), offset};
}

// Every test leaves the picture manager as it found it.
class RichTextTest : public ::testing::Test
{
protected:
    void SetUp() override { m_nRegistered = g_pixMan.GetCount(); }
    // Runs after the test body has returned, so its local texts are already destroyed and must
    // have released their pictures.
    void TearDown() override { EXPECT_EQ(g_pixMan.GetCount(), m_nRegistered); }

    size_t m_nRegistered = 0;
};

}  // namespace

// --- reading -----------------------------------------------------------------

TEST_F(RichTextTest, PictureCountsAsOneCharacter)
{
    // Content offsets: a at 0, the picture at 1, b at 2. The text "ab" holds b at position 1.
    RichText rt = RichMake("a#b");
    EXPECT_EQ(rt.strText, "ab");
    EXPECT_EQ(rt.GetTotalLength(), 3);
    EXPECT_EQ(rt.GetTextAtOffset(0, 3), "ab");
    // The range covers nothing but the picture, which is not text; one character more reaches the
    // b.
    EXPECT_FALSE(rt.AnyTextAtOffset(1, 1));
    EXPECT_TRUE(rt.AnyTextAtOffset(1, 2));
    EXPECT_EQ(rt.GetTextAtOffset(1, 1), "");
    EXPECT_EQ(rt.GetTextAtOffset(2, 1), "b");
    // Turns a text position into a content offset by adding the pictures in front of it: b has
    // position 1 and one picture before it, so 2.
    EXPECT_EQ(rt.GetOffsetFromTextPos(1, false), 2);
    EXPECT_EQ(rt.GetOffsetFromTextPos(0, false), 0);
}

TEST_F(RichTextTest, TextQueriesRejectBadRanges)
{
    RichText rt = RichMake("a b\t\n");
    EXPECT_FALSE(rt.AnyTextAtOffset(0, 0));
    EXPECT_FALSE(rt.AnyTextAtOffset(-1, 3));
    EXPECT_FALSE(rt.AnyTextAtOffset(3, 2));  // only blanks
    // 2 + INT_MAX does not fit an int, so the length must be cut to the content before an end is
    // computed.
    EXPECT_TRUE(rt.AnyTextAtOffset(2, INT_MAX));
    EXPECT_EQ(rt.GetTextAtOffset(1, INT_MAX), " b\t\n");
    EXPECT_EQ(rt.GetTextAtOffset(INT_MAX, INT_MAX), "");
    EXPECT_EQ(rt.GetTextAtOffset(-5, 2), "");
}

TEST_F(RichTextTest, OffsetsCountCharactersNotBytes)
{
    // The literal is split because a hex escape takes in as many hex digits as follow, and the a
    // would be read as one of them. The text has 6 bytes and 3 characters; with the picture the
    // length is 4.
    RichText rt = RichMake(
        "\xC3\xA9"
        "a#\xE2\x82\xAC");  // é a picture €
    EXPECT_EQ(rt.GetTotalLength(), 4);
    EXPECT_EQ(rt.GetTextAtOffset(1, 1), "a");
    EXPECT_EQ(rt.GetTextAtOffset(2, 2), "\xE2\x82\xAC");
    // With true as second argument the position is in bytes, otherwise in characters. Byte 3 is
    // character 2, and the picture before it makes that offset 3.
    EXPECT_EQ(rt.GetOffsetFromTextPos(2, true), 1);  // byte 2 is the a
    EXPECT_EQ(rt.GetOffsetFromTextPos(3, true), 3);  // byte 3 is the euro sign
    EXPECT_EQ(rt.GetOffsetFromTextPos(-4, true), 0);
}

TEST_F(RichTextTest, LineRanges)
{
    // start..end excludes the line feed, and an offset on a line feed belongs to the line after
    // it: in "ab\ncd" offset 2 gives 3..5. The offset just past the last character still finds the
    // last line. Pictures count, so in "###a\nb" the first line is 0..4.
    struct Case {
        const char* content;
        int offset;
        bool found;
        int start, end;
    } cases[] = {
        {"ab\ncd", 1, true, 0, 2}, {"ab\ncd", 2, true, 3, 5},    {"ab\ncd", 4, true, 3, 5},
        {"ab\ncd", 5, true, 3, 5}, {"ab\ncd", 6, false, -1, -1}, {"ab\ncd", -1, false, -1, -1},
        {"", 0, true, 0, 0},       {"###a\nb", 5, true, 5, 6},   {"###a\nb", 1, true, 0, 4},
        {"a#\nb", 1, true, 0, 2},  {"a\n#b", 2, true, 2, 4},     {"a\n#b", 1, true, 2, 4},
    };
    for (const Case& c : cases) {
        RichText rt = RichMake(c.content);
        // Starting at 99 shows that a failed call sets both values to -1 instead of leaving them
        // alone.
        int start = 99, end = 99;
        EXPECT_EQ(rt.GetLineRangeFromOffset(c.offset, start, end), c.found) << c.content << " @" << c.offset;
        EXPECT_EQ(start, c.start) << c.content << " @" << c.offset;
        EXPECT_EQ(end, c.end) << c.content << " @" << c.offset;
    }
}

TEST_F(RichTextTest, CountIsCachedUntilTheTextChanges)
{
    RichText rt;
    rt.SetText("h\xC3\xA9llo");
    // -1 means not counted yet; the next GetTotalLength counts and stores the result.
    EXPECT_EQ(rt.nTextLength, -1);
    EXPECT_EQ(rt.GetTotalLength(), 5);
    EXPECT_EQ(rt.nTextLength, 5);
    rt.strText += "!";  // a change behind the cache's back stays invisible
    EXPECT_EQ(rt.GetTotalLength(), 5);
    // The position counts characters, so the text goes in after the h. The insertion also drops
    // the count, which is why the earlier "!" is seen afterwards: h, x, y, é, l, l, o, ! make 8.
    rt.TextInsert("xy", 1);
    EXPECT_EQ(rt.nTextLength, -1);
    EXPECT_EQ(rt.strText, "hxy\xC3\xA9llo!");
    EXPECT_EQ(rt.GetTotalLength(), 8);
}

TEST_F(RichTextTest, KindQueries)
{
    RichText rt = RichMake("ab");
    EXPECT_TRUE(rt.IsPlainTextOnly());
    // An anchor does not stop a text from being plain, whereas a link does.
    rt.lstAnchors.Push(Anchor(1));
    EXPECT_TRUE(rt.IsPlainTextOnly());
    rt.lstLinks.Append(Link(0, 1), 0);
    EXPECT_FALSE(rt.IsPlainTextOnly());
    RichText pic = RichMake("#");
    EXPECT_TRUE(pic.IsSinglePictureOnly());
    EXPECT_FALSE(pic.IsEmpty());
    // Tags around the picture do not matter to IsSinglePictureOnly, since the content is still
    // that one picture.
    pic.lstFmt = FmtParse("1@0 2@1");
    EXPECT_TRUE(pic.IsSinglePictureOnly());
    EXPECT_FALSE(pic.IsPlainTextOnly());
    pic.Clear();
    EXPECT_TRUE(pic.IsEmpty());
    // Clear stores 0 and not -1, as the count of an empty text is known.
    EXPECT_EQ(pic.nTextLength, 0);
}

// --- plain changes -------------------------------------------------------------

TEST_F(RichTextTest, ByteEditsClampPositions)
{
    RichText rt;
    rt.SetText("abcdef");
    rt.TextEraseBytes(2, 2);
    EXPECT_EQ(rt.strText, "abef");
    // Length 0 does not mean that nothing is erased: from byte 3 of "abef" the f goes. Delete
    // treats length 0 differently and changes nothing.
    rt.TextEraseBytes(3, 0);
    EXPECT_EQ(rt.strText, "abe");
    rt.TextEraseBytes(99, 1);  // beyond the end: clamped, nothing erased
    EXPECT_EQ(rt.strText, "abe");
    rt.TextInsertBytes("XY", 1);
    EXPECT_EQ(rt.strText, "aXYbe");
    rt.TextInsertBytes("!", 1000);
    EXPECT_EQ(rt.strText, "aXYbe!");
    // A negative position is taken as 0, so the text goes in front.
    rt.TextInsertBytes("<", -3);
    EXPECT_EQ(rt.strText, "<aXYbe!");
    rt.TextInsert("^", 100);
    EXPECT_EQ(rt.strText, "<aXYbe!^");
    rt.TextReplace("XY", "--");
    EXPECT_EQ(rt.strText, "<a--be!^");
    // An empty search string matches nothing, and the text stays as it is.
    rt.TextReplace("", "zz");
    EXPECT_EQ(rt.strText, "<a--be!^");
    EXPECT_EQ(rt.GetTotalLength(), 8);
}

TEST_F(RichTextTest, DeleteKeepsEverythingInStep)
{
    // Items behind the range move back by its length: deleting the b of "ab#cd" takes the link
    // from 3 to 2, the anchor from 4 to 3 and the closing tag from 5 to 4. A link over the range
    // shrinks, so deleting offsets 1 to 3 turns 0+5 into 0+2. A length beyond the end is cut, but
    // an offset outside the content makes the call do nothing.
    struct Case {
        const char* name;
        const char* content;
        std::vector<LinkInfo> links;
        std::vector<int> anchors;
        const char* tags;
        int offset, length;
        const char* expected;
    } cases[] = {
        {"picture and character", "a#b", {}, {}, "", 1, 2, "a"},
        {"text around a picture", "ab#cd", {Link(3, 2)}, {4}, "1@0 2@5", 1, 1, "a#cd L2+2 A3 F:1@0 2@4"},
        {"picture inside the range", "ab#cd", {Link(0, 5)}, {1, 4}, "", 1, 3, "ad L0+2 A1"},
        {"range beyond the end is clamped", "ab#cd", {}, {5}, "1@1 2@5", 3, 100, "ab# A3 F:1@1 2@3"},
        {"length 0 changes nothing", "ab", {}, {}, "", 0, 0, "ab"},
        {"offset beyond the end ignored", "ab", {}, {}, "", 2, 1, "ab"},
        {"negative offset ignored", "ab", {}, {}, "", -1, 1, "ab"},
        {"huge length", "ab#c", {}, {}, "", 1, INT_MAX, "a"},
    };
    for (const Case& c : cases) {
        RichText rt = RichMakeWith(c.content, c.links, c.anchors, c.tags);
        // Fills the count first, so that it is known even in the cases where Delete ignores the
        // range. The last check of the loop then fails if an edit drops the count instead of
        // adjusting it.
        rt.GetTotalLength();
        rt.Delete(c.offset, c.length, -1);
        EXPECT_EQ(RichDescribe(rt), c.expected) << c.name;
        EXPECT_EQ(RichCheckInvariants(rt), "") << c.name;
        EXPECT_GE(rt.nTextLength, 0) << c.name;
    }
}

TEST_F(RichTextTest, DeleteAdjustsTheCachedCount)
{
    RichText rt = RichMake("a#b");
    EXPECT_EQ(rt.GetTotalLength(), 3);
    // The cache counts characters of strText alone; GetTotalLength adds the picture on top.
    EXPECT_EQ(rt.nTextLength, 2);
    // Removes the picture and the b, but just the b lowers the cached count, from 2 to 1.
    rt.Delete(1, 2, -1);
    EXPECT_EQ(rt.strText, "a");
    EXPECT_TRUE(rt.lstPictures.empty());
    EXPECT_EQ(rt.nTextLength, 1);
    RichText stale = RichMake("abc");
    stale.Delete(0, 1, -1);  // counts first, so the cache is known afterwards
    EXPECT_EQ(stale.nTextLength, 2);
}

TEST_F(RichTextTest, DeleteAtAGivenBytePosition)
{
    RichText rt = RichMake(
        "\xC3\xA9"
        "bc");
    // The third argument is where the range starts in bytes. é takes bytes 0 and 1, so character 1
    // stands at byte 2, and the two must be given to match.
    rt.Delete(1, 1, 2);  // byte 2 is the b
    EXPECT_EQ(rt.strText,
              "\xC3\xA9"
              "c");
    rt.Delete(0, 1, 50);  // a byte position beyond the text erases nothing there
    EXPECT_EQ(rt.strText,
              "\xC3\xA9"
              "c");
    EXPECT_EQ(RichCheckInvariants(rt), "");
}

TEST_F(RichTextTest, CopiesShareDecodedPictures)
{
    RichText rt = RichMake("a#b#", true);
    // Serves as the key for asking the picture manager; this pointer holds no reference of its
    // own, as the count of 3 below shows.
    GdkPixbuf* first = rt.lstPictures[0].pPixbuf;
    ASSERT_NE(first, nullptr);
    {
        RichText copy = rt;
        RichText assigned;
        assigned = copy;
        // rt, copy and assigned each hold one reference to the same decoded picture instead of
        // decoding it again.
        EXPECT_EQ(g_pixMan.GetRefCount(first), 3);
        assigned.Clear();
        EXPECT_EQ(g_pixMan.GetRefCount(first), 2);
    }
    // Leaving the block destroyed copy, so rt is the last holder.
    EXPECT_EQ(g_pixMan.GetRefCount(first), 1);
}

// --- composite editing ---------------------------------------------------------

TEST_F(RichTextTest, InsertKeepsPicturesLinksAndAnchorsInPlace)
{
    // What stands at or behind the insertion offset moves by the length of the inserted content,
    // and the inserted items move by the offset. In the first case "X#Y" goes in at 2: the old
    // link moves from 3 to 6 and the old anchor from 4 to 7, while the new link goes from 0 to 2,
    // the new anchor from 1 to 3 and the new tags from 0 and 3 to 2 and 5. A link is extended when
    // the offset lies inside it, so 1+2 becomes 1+4, but not when it ends there.
    struct Case {
        const char* name;
        const char* content;
        std::vector<LinkInfo> links;
        std::vector<int> anchors;
        const char* tags;
        const char* otherContent;
        std::vector<LinkInfo> otherLinks;
        std::vector<int> otherAnchors;
        const char* otherTags;
        int offset;
        const char* expected;
    } cases[] = {
        {"rich into rich",
         "ab#cd",
         {Link(3, 2)},
         {4},
         "",
         "X#Y",
         {Link(0, 1)},
         {1},
         "1@0 2@3",
         2,
         "abX#Y#cd L2+1 L6+2 A3 A7 F:1@2 2@5"},
        {"at the start", "#ab", {Link(0, 3)}, {0}, "", "Z", {}, {}, "", 0, "Z#ab L1+3 A1"},
        {"at the end", "ab", {Link(0, 2)}, {2}, "", "#", {}, {}, "", 2, "ab# L0+2 A3"},
        {"beyond the end appends", "ab", {}, {}, "", "cd", {}, {}, "", 99, "abcd"},
        {"negative offset prepends", "ab", {}, {}, "", "cd", {}, {}, "", -3, "cdab"},
        {"inside a link grows it", "abcd", {Link(1, 2)}, {}, "", "XY", {}, {}, "", 2, "abXYcd L1+4"},
        {"inside a bold run", "abcd", {}, {}, "1@0 2@4", "XY", {}, {}, "", 2, "abXYcd F:1@0 2@6"},
        {"empty other", "ab", {Link(0, 2)}, {1}, "", "", {}, {}, "", 1, "ab L0+2 A1"},
        {"multibyte text",
         "\xC3\xA9#\xE2\x82\xAC",
         {},
         {2},
         "",
         "\xF0\x9F\x98\x80",
         {},
         {},
         "",
         2,
         "\xC3\xA9#\xF0\x9F\x98\x80\xE2\x82\xAC A3"},
    };
    for (const Case& c : cases) {
        RichText rt = RichMakeWith(c.content, c.links, c.anchors, c.tags);
        RichText other = RichMakeWith(c.otherContent, c.otherLinks, c.otherAnchors, c.otherTags);
        rt.Insert(other, c.offset);
        EXPECT_EQ(RichDescribe(rt), c.expected) << c.name;
        EXPECT_EQ(RichCheckInvariants(rt), "") << c.name;
    }
}

TEST_F(RichTextTest, RangesBeyondTheEndAreLogged)
{
    // Must exist before the calls whose messages are looked up below.
    DocLogCapture log(4);
    RichText rt = RichMake("ab");
    RichText other = RichMake("c");
    // An insertion too far behind is logged and still appended. The length in the message is the
    // one before the insertion, 2.
    rt.Insert(other, 99);
    EXPECT_EQ(rt.strText, "abc");
    RichText target;
    // 2 + 5 = 7 passes the 3 characters now present, so this copy is logged as well.
    rt.CopyTo(target, 2, 5);
    EXPECT_TRUE(log.Has("ERROR: trying to insert data at offset 99 in text having len 2\r\n"));
    EXPECT_TRUE(log.Has("Trying to copy from 2 to 7 in the text with 3 characters.\r\n"));
}

TEST_F(RichTextTest, InsertIntoItselfDoublesTheContent)
{
    RichText rt = RichMake("a#");
    rt.lstAnchors.Push(Anchor(1));
    // Source and target are the same object, so the edit must work from the content as it was
    // before. The inserted anchor goes from 1 to 2 and the old one from 1 to 3.
    rt.Insert(rt, 1);
    EXPECT_EQ(RichDescribe(rt), "aa## A2 A3");
    EXPECT_EQ(RichCheckInvariants(rt), "");
}

TEST_F(RichTextTest, BulletListPastedIntoBulletListStartsOnItsOwnLine)
{
    const char* bullets = "11@0 13@0 14@2 13@3 14@5 12@5";  // two lines: ab, cd
    RichText list = RichMake("ab\ncd");
    list.lstFmt = FmtParse(bullets);
    // One bullet line in the same kind of tags: 11 and 12 enclose the whole list, 13 and 14 a
    // single line.
    RichText other = RichMake("x");
    other.lstFmt = FmtParse("11@0 13@0 14@1 12@1");
    // Offset 4 lies between c and d, inside a bullet line. A line feed is put in front of the
    // pasted piece so that it does not run on from the c.
    list.Insert(other, 4);
    EXPECT_EQ(list.strText, "ab\nc\nxd");
    EXPECT_EQ(other.strText, "\nx");  // the pasted piece itself was changed
    EXPECT_EQ(RichCheckInvariants(list), "");

    // The same paste into a text without list tags adds no line feed.
    RichText plain = RichMake("ab\ncd");
    RichText other2 = RichMake("x");
    other2.lstFmt = FmtParse("11@0 13@0 14@1 12@1");
    plain.Insert(other2, 4);
    EXPECT_EQ(plain.strText, "ab\ncxd");
    EXPECT_EQ(RichCheckInvariants(plain), "");
}

TEST_F(RichTextTest, InsertPictureIgnoresThePicturesOwnOffset)
{
    RichText rt = RichMake("abc");
    PixInfo pix;
    pix.strData = RichTestPng();
    // Offset 57 is outside the text; the picture has to land at the offset passed to
    // InsertPicture.
    pix.nOffset = 57;
    rt.InsertPicture(1, pix);
    // The first picture made the content 4 long, so 4 is now its end and the same pix is appended.
    rt.InsertPicture(4, pix);
    EXPECT_EQ(RichDescribe(rt), "a#bc#");
    EXPECT_EQ(RichCheckInvariants(rt), "");
}

TEST_F(RichTextTest, CopyToRebasesTheRange)
{
    // Offsets are rebased to the start of the range. Copying 1..3 of "abcd" turns the link 1+2
    // into 0+2 and the anchors 1 and 3 into 0 and 2. A link ending where the range starts is left
    // out, while one starting where it ends is kept with length 0. Ranges that are negative or
    // pass the end copy nothing at all, unlike Delete, which cuts them.
    struct Case {
        const char* name;
        const char* content;
        std::vector<LinkInfo> links;
        std::vector<int> anchors;
        const char* tags;
        int offset, length;
        const char* expected;
    } cases[] = {
        {"middle of four",
         "abcd",
         {Link(1, 2), Link(0, 1), Link(3, 1)},
         {0, 1, 3, 4},
         "1@0 2@4",
         1,
         2,
         "bc L0+2 L2+0 A0 A2 F:1@0 2@2"},
        {"with pictures", "a#b#c", {Link(0, 5)}, {2}, "", 1, 3, "#b# L0+3 A1"},
        {"whole content", "ab#", {}, {3}, "1@1 2@3", 0, 3, "ab# A3 F:1@1 2@3"},
        {"empty range", "abc", {Link(1, 1)}, {1}, "", 1, 0, " L0+0 A0"},
        {"beyond the end", "abc", {}, {}, "", 2, 5, ""},
        {"negative offset", "abc", {}, {}, "", -1, 2, ""},
        {"negative length", "abc", {}, {}, "", 1, -2, ""},
        {"overflowing end", "abc", {}, {}, "", 2, INT_MAX, ""},
    };
    for (const Case& c : cases) {
        RichText rt = RichMakeWith(c.content, c.links, c.anchors, c.tags);
        // Starts with content, so the cases that expect an empty line prove that a refused copy
        // still clears the target.
        RichText target = RichMake("old#");
        rt.CopyTo(target, c.offset, c.length);
        EXPECT_EQ(RichDescribe(target), c.expected) << c.name;
        EXPECT_EQ(RichCheckInvariants(target), "") << c.name;
    }
}

TEST_F(RichTextTest, CopyToItselfKeepsTheRange)
{
    RichText rt = RichMake("ab#cd");
    // The content is source and target at once, so the range must be taken before the old content
    // is cleared.
    rt.CopyTo(rt, 1, 3);
    EXPECT_EQ(RichDescribe(rt), "b#c");
}

TEST_F(RichTextTest, ReplaceMultiWithNoSegmentsChangesNothing)
{
    RichText rt = RichMake("ab#");
    RichText replacement = RichMake("X");
    std::vector<DeleteSegment> none;
    rt.ReplaceMulti(none, replacement, nullptr);
    EXPECT_EQ(RichDescribe(rt), "ab#");
}

TEST_F(RichTextTest, ReplaceMultiKeepsEverythingInStep)
{
    // Segments count characters of strText, so a picture between two of their characters goes with
    // them, whereas one just before or after stays. They are handled in order of offset, whatever
    // order they are given in. In the last case {1, 3} takes bcd, {2, 3} is cut to the e, {10, 4}
    // becomes an empty stretch at the end and {-3, 1} one at the start. Each still receives the
    // replacement, hence "_a__f_" and the four entries of removed.
    struct Case {
        const char* name;
        const char* content;
        std::vector<LinkInfo> links;
        std::vector<int> anchors;
        const char* tags;
        std::vector<DeleteSegment> segments;  // characters; bytes filled in below
        const char* replacementContent;
        const char* replacementTags;
        const char* expected;
        std::vector<std::string> removed;
    } cases[] = {
        {"two words",
         "one two one",
         {Link(4, 3)},
         {4, 11},
         "1@4 2@7",
         {{8, 3}, {0, 3}},
         "1",
         "",
         "1 two 1 L2+3 A2 A7 F:1@2 2@5",
         {"one", "one"}},
        {"picture inside a stretch goes", "ab#cd", {}, {4}, "", {{1, 2}}, "X", "", "aXd A2", {"bc"}},
        {"picture after a stretch stays", "ab#cd", {}, {2}, "", {{0, 2}}, "XYZ", "", "XYZ#cd A3", {"ab"}},
        {"picture before a stretch stays", "a#bc", {}, {}, "", {{1, 1}}, "", "", "a#c", {"b"}},
        {"rich replacement", "abc", {}, {}, "", {{1, 1}}, "#Q", "1@0 2@2", "a#Qc F:1@1 2@3", {"b"}},
        {"rich replacement twice", "abcb", {}, {}, "", {{1, 1}, {3, 1}}, "#", "", "a#c#", {"b", "b"}},
        {"insertion", "ab", {Link(0, 2)}, {1}, "", {{1, 0}}, "XY", "", "aXYb L0+4 A3", {""}},
        {"multibyte", "\xC3\xA9\xC3\xA9\xC3\xA9", {}, {}, "", {{1, 1}}, "-", "", "\xC3\xA9-\xC3\xA9", {"\xC3\xA9"}},
        {"overlapping and outside segments are cut",
         "abcdef",
         {},
         {},
         "",
         {{1, 3}, {2, 3}, {10, 4}, {-3, 1}},
         "_",
         "",
         "_a__f_",
         {"", "bcd", "e", ""}},
    };
    for (const Case& c : cases) {
        RichText rt = RichMakeWith(c.content, c.links, c.anchors, c.tags);
        // A copy, because ReplaceMulti rewrites the segments it is given.
        std::vector<DeleteSegment> segments = c.segments;
        for (DeleteSegment& seg : segments) {
            size_t start, len;
            // Derives the byte fields from the characters: in a text of three é the segment {1, 1}
            // becomes byte 2, length 2.
            Utf8CharRangeToBytes(rt.strText, seg.nOffset, seg.nLength, start, len);
            seg.nBytePos = static_cast<int>(start);
            seg.nByteLen = static_cast<int>(len);
        }
        RichText replacement = RichMake(c.replacementContent);
        replacement.lstFmt = FmtParse(c.replacementTags);
        std::vector<std::string> removed;
        rt.GetTotalLength();
        rt.ReplaceMulti(segments, replacement, &removed);
        EXPECT_EQ(RichDescribe(rt), c.expected) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
        EXPECT_EQ(RichCheckInvariants(rt), "") << c.name;
    }
}

TEST_F(RichTextTest, ReplaceMultiTrustsCharactersOverLyingBytes)
{
    RichText rt = RichMake("abcdef");
    RichText replacement = RichMake("X");
    // The fields are character offset, character count, byte position and byte count. The byte
    // values of both segments contradict the characters, which select bc and e.
    std::vector<DeleteSegment> segments = {{1, 2, 400, -7}, {4, 1, 1, 1}};
    rt.ReplaceMulti(segments, replacement, nullptr);
    EXPECT_EQ(rt.strText, "aXdXf");
    // The byte fields are recomputed from the characters and written back to the caller's
    // segments.
    EXPECT_EQ(segments[0].nBytePos, 1);
    EXPECT_EQ(segments[0].nByteLen, 2);
    EXPECT_EQ(RichCheckInvariants(rt), "");
}

TEST_F(RichTextTest, ReplaceMultiStoresContentOffsets)
{
    RichText rt = RichMake("#a#b");
    RichText replacement = RichMake("");
    // Given in reverse order, to show that the segments also come back sorted.
    std::vector<DeleteSegment> segments = {{1, 1, 1, 1}, {0, 1, 0, 1}};
    rt.ReplaceMulti(segments, replacement, nullptr);
    // Offsets go in as text characters and come back as content offsets with pictures counted.
    // They refer to the content before the edit: the b is reported at 3, although the a in front
    // of it is removed too.
    EXPECT_EQ(segments[0].nOffset, 1);  // the a stood at content offset 1
    EXPECT_EQ(segments[1].nOffset, 3);  // the b at 3
    EXPECT_EQ(RichDescribe(rt), "##");
}

TEST_F(RichTextTest, NextSegmentWalksRunsOfEqualFormatting)
{
    RichText rt = RichMake("ab");
    // The bold range covers just the b, so the walk has to stop at offset 1.
    rt.lstFmt = FmtParse("1@1 2@2");
    int pos = 0;
    std::string text, font;
    PixbufRef pixbuf;
    GdkColor color{}, bkg{};
    bool bold, italic, underline, strike, lineEnd;
    ASSERT_TRUE(
        rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd, false));
    EXPECT_EQ(text, "a");
    EXPECT_FALSE(bold);
    EXPECT_EQ(pos, 1);
    ASSERT_TRUE(
        rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd, false));
    EXPECT_EQ(text, "b");
    EXPECT_TRUE(bold);
    EXPECT_EQ(pos, 2);
    // The closing tag at 2 ended the previous run before the end of the content was noticed, so
    // one more, empty run follows. It sets pos to -1, and a call with that returns false.
    ASSERT_TRUE(
        rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd, false));
    EXPECT_EQ(text, "");
    EXPECT_EQ(pos, -1);
    EXPECT_FALSE(
        rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd, false));
}

TEST_F(RichTextTest, NextSegmentStopsAtPicturesAndLineBreaks)
{
    // pos is the value after the call, where the next run starts; -1 marks the last run.
    struct Step {
        std::string text;
        bool picture;
        bool lineEnd;
        int pos;
    };
    // Content that ends in plain text gives -1 along with that text. If it ends in a picture or at
    // a tag, an empty run with -1 comes after. With stopAtLineBreak a line feed is skipped:
    // "ab\ncd" gives "ab" and goes on at 3, behind the line feed at 2.
    struct Case {
        const char* name;
        const char* content;
        const char* tags;
        bool stopAtLineBreak;
        std::vector<Step> steps;
    } cases[] = {
        {"picture between text",
         "a#b",
         "",
         false,
         {{"a", false, false, 1}, {"", true, false, 2}, {"b", false, false, -1}}},
        {"picture first and last",
         "#a#",
         "",
         false,
         {{"", true, false, 1}, {"a", false, false, 2}, {"", true, false, 3}, {"", false, false, -1}}},
        {"line breaks", "ab\ncd", "", true, {{"ab", false, true, 3}, {"cd", false, false, -1}}},
        {"line break before a tag",
         "a\nbc",
         "1@3 2@4",
         true,
         {{"a", false, true, 2}, {"b", false, false, 3}, {"c", false, false, 4}, {"", false, false, -1}}},
        {"picture before the line break",
         "a#\nb",
         "",
         true,
         {{"a", false, false, 1}, {"", true, false, 2}, {"", false, true, 3}, {"b", false, false, -1}}},
        {"line breaks kept without stopping", "a\nb", "", false, {{"a\nb", false, false, -1}}},
        {"multibyte run",
         "\xC3\xA9\xC3\xA9x",
         "1@2 2@3",
         false,
         {{"\xC3\xA9\xC3\xA9", false, false, 2}, {"x", false, false, 3}, {"", false, false, -1}}},
    };
    for (const Case& c : cases) {
        RichText rt = RichMake(c.content);
        rt.lstFmt = FmtParse(c.tags);
        int pos = 0;
        for (const Step& step : c.steps) {
            // The initial text shows that a text run, even an empty one, overwrites what was
            // there. The variables are new for each step, so apart from rt just pos carries over.
            std::string text = "stale", font;
            PixbufRef pixbuf;
            GdkColor color{}, bkg{};
            bool bold, italic, underline, strike, lineEnd;
            ASSERT_TRUE(rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd,
                                          c.stopAtLineBreak))
                << c.name;
            EXPECT_EQ(static_cast<bool>(pixbuf), step.picture) << c.name;
            // For a picture the text is not compared, so callers should look at pixbuf first.
            if (!step.picture) {
                EXPECT_EQ(text, step.text) << c.name;
            }
            EXPECT_EQ(lineEnd, step.lineEnd) << c.name;
            EXPECT_EQ(pos, step.pos) << c.name;
        }
    }
}

TEST_F(RichTextTest, NextSegmentEndsOnHostileOffsets)
{
    RichText rt = RichMake("abc");
    // Tag and picture lie far behind the three characters, so the walk can't rely on reaching them
    // before it ends.
    FmtInfo far = FmtTag(1, INT_MAX);
    rt.lstFmt.Append(far);
    PixInfo pix;
    pix.nOffset = INT_MAX;
    rt.lstPictures.Push(pix);
    int pos = 0, steps = 0;
    std::string text, font;
    PixbufRef pixbuf;
    GdkColor color{}, bkg{};
    bool bold, italic, underline, strike, lineEnd;
    // Stops on false or on the -1 of the last run; the limit of 10 turns an endless walk into a
    // failure.
    while (rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd, true) &&
           pos >= 0)
        ASSERT_LT(++steps, 10);
    // Negative positions other than -1 are refused as well.
    pos = -5;
    EXPECT_FALSE(
        rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd, true));
}
