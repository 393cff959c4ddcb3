// Note content serialisation of the native HTML writer: text escaping and
// line breaks, the order of markup at one offset, pictures, links, anchors,
// bullets, every formatting kind and the attachment block, each against the
// exact bytes the format defines.
#include "formats/FormatIOHtml.h"

#include "Base64.h"
#include "DocumentIterator.h"
#include "IOLayerString.h"
#include "IOProcess.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "support/DocOutline.h"
#include "support/HtmlTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

FmtInfo Tag(int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    return tag;
}

// The IMG element of a picture with these bytes, written out from the format.
std::string Img(const std::string& bytes, const std::string& name = "p.png", bool png = true)
{
    // The last argument makes the encoder break long output into lines, which
    // LongPictureBase64HasLineBreaks depends on.
    std::string b64;
    b64encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), b64, true);
    return "<img title=\"" + name + "\" src=\"data:image/" + (png ? "png" : "jpeg") + ";base64," + b64 + "\">";
}

class SerializeTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so markup added to the note in one test does
    // not reach another.
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, "N"));
        note().EnsureDataAllocated();
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        format.m_pDoc = &doc;
    }

    NoteNode& note() { return doc.GetNodeByIdx(0); }
    RichText& rt() { return note().pData->richText; }

    // Serialises the fixture's own note, not a copy, with a new iterator and an empty string on
    // each call. Tests that loop over cases must therefore clear whatever lists they filled.
    std::string Serialize(bool isExport = false)
    {
        DocumentIterator it(doc);
        std::string out;
        format.SerializeNoteContents(note(), isExport, it, walker, out);
        return out;
    }

    NoteDocument doc;
    RecursiveTreeWalker walker;
    FormatIO_HTML format;
};

struct TextCase {
    const char* text;
    const char* html;
};

TEST_F(SerializeTest, TextIsEscapedAndLineFeedsBecomeBR)
{
    // The cases also fix what stays untouched: the apostrophe, a CR without a line feed, tabs and
    // double spaces.
    const TextCase cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a<b&\"c>d'e", "a&lt;b&amp;&quot;c&gt;d'e"},
        {"one\ntwo", "one<BR>\ntwo"},
        {"one\r\ntwo", "one<BR>\ntwo"},
        {"one\rtwo", "one\rtwo"},
        {"\n\n", "<BR>\n<BR>\n"},
        {"tab\there  two", "tab\there  two"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const TextCase& c : cases) {
        rt().strText = c.text;
        EXPECT_EQ(Serialize(), c.html) << c.text;
    }
}

TEST_F(SerializeTest, BoldOverMiddleCharacters)
{
    // The literal is in two parts because a hex escape takes in all hex digits that follow, and
    // the d would become part of the last byte. In characters the text is a, b, the accented
    // letter and d, so the end offset 3 lies behind the accented letter although that is byte 4.
    rt().strText =
        "ab\xC3\xA9"
        "d";  // a multi-byte character inside the run
    rt().lstFmt.push_back(Tag(FMT_BOLD_BEGIN, 1));
    rt().lstFmt.push_back(Tag(FMT_BOLD_END, 3));
    EXPECT_EQ(Serialize(), "a<b>b\xC3\xA9</b>d");
}

TEST_F(SerializeTest, BoldBeginGoesBeforePictureAtSameOffset)
{
    rt().strText = "ab";
    // The picture takes up character 1 and moves b to 2, which makes 3 the end of the content and
    // the place for the closing tag. The opening tag at 1 goes in front of the picture, as that is
    // the first segment with characters at that offset.
    rt().lstPictures.push_back(HtmlTestPicture(1, "PIXDATA"));
    rt().lstFmt.push_back(Tag(FMT_BOLD_BEGIN, 1));
    rt().lstFmt.push_back(Tag(FMT_BOLD_END, 3));
    EXPECT_EQ(Serialize(), "a<b>" + Img("PIXDATA") + "b</b>");
}

TEST_F(SerializeTest, AnchorThenLinkThenFormattingAtOneOffset)
{
    rt().strText = "abc";
    LinkInfo link;
    link.strNoteID = "TargetNoteId";
    link.nOffset = 1;
    link.nLength = 1;
    rt().lstLinks.push_back(link);
    // Links are inserted before formatting, so at offset 1 the bold tag comes behind the link's
    // start, and at 2 its end comes behind the link's end. The tags therefore cross in the
    // expected bytes. The anchor goes in last but in front of the others.
    rt().lstFmt.push_back(Tag(FMT_BOLD_BEGIN, 1));
    rt().lstFmt.push_back(Tag(FMT_BOLD_END, 2));
    AnchorInfo anchor;
    anchor.strName = "here";
    anchor.nOffset = 1;
    rt().lstAnchors.push_back(anchor);
    EXPECT_EQ(Serialize(), "a<A name=\"here\" ></A><A href=\"#TargetNoteId\"><b>b</A></b>c");
}

TEST_F(SerializeTest, LinkHrefs)
{
    // Unlike text, the address is written without escaping its ampersand. A note ID goes behind a
    // hash sign, after the address if there is one.
    struct Case {
        const char* url;
        const char* noteId;
        const char* href;
    } cases[] = {
        {"https://example.org/?a=1&b=2", "", "https://example.org/?a=1&b=2"},
        {"", "NoteIdNoteIdNoteIdNote", "#NoteIdNoteIdNoteIdNote"},
        {"file:///abs/other.ztd", "Id1", "file:///abs/other.ztd#Id1"},
    };
    for (const Case& c : cases) {
        // The link list would otherwise keep the links of the earlier cases.
        rt().Clear();
        rt().strText = "xy";
        LinkInfo link;
        link.strURL = c.url;
        link.strNoteID = c.noteId;
        link.nOffset = 0;
        link.nLength = 2;
        rt().lstLinks.push_back(link);
        EXPECT_EQ(Serialize(), std::string("<A href=\"") + c.href + "\">xy</A>") << c.href;
    }
}

TEST_F(SerializeTest, RelativeFileLinkIsRebasedToTheWrittenFile)
{
    // The link is relative to the folder of the document, /home/u/docs, while the output goes to
    // /home/u/out. The same file seen from there is one folder up and then down into docs.
    doc.m_strPath = "/home/u/docs/a.ztd";
    format.m_strFileName = "/home/u/out/b.ztd";
    rt().strText = "x";
    LinkInfo link;
    link.strURL = "file://pics/p.txt";
    link.nOffset = 0;
    link.nLength = 1;
    rt().lstLinks.push_back(link);
    EXPECT_EQ(Serialize(), "<A href=\"file://../docs/pics/p.txt\">x</A>");
}

TEST_F(SerializeTest, BulletLineLosesBulletAndLineBreak)
{
    // The bullet is three bytes but one character, so item takes 1 to 4, CR is 5, LF is 6, and the
    // line ends at 7. The line break is thus inside the list item, where it is removed rather than
    // turned into BR.
    rt().strText = "\xE2\x80\xA2item\r\nnext";
    rt().lstFmt.push_back(Tag(FMT_BULLET_LIST_BEGIN, 0));
    rt().lstFmt.push_back(Tag(FMT_BULLET_LINE_BEGIN, 0));
    rt().lstFmt.push_back(Tag(FMT_BULLET_LINE_END, 7));
    rt().lstFmt.push_back(Tag(FMT_BULLET_LIST_END, 7));
    EXPECT_EQ(Serialize(), "<UL>\n<LI>item</LI>\n</UL>\nnext");
}

TEST_F(SerializeTest, PicturesOnEmptyTextAndOneBeyondTheEnd)
{
    // On empty text the first picture goes in at the end of the content, offset 0, and takes up
    // one character. That makes 1 the new end for the second, while 5 lies beyond the end, 2, and
    // is dropped.
    rt().lstPictures.push_back(HtmlTestPicture(0, "ONE", "a.jpg", false));
    rt().lstPictures.push_back(HtmlTestPicture(1, "TWO"));
    rt().lstPictures.push_back(HtmlTestPicture(5, "FIVE"));
    EXPECT_EQ(Serialize(), Img("ONE", "a.jpg", false) + Img("TWO"));
}

TEST_F(SerializeTest, PictureThatCannotBeEncodedKeepsItsOffset)
{
    rt().strText = "ab";
    PixInfo broken;  // no bytes and no decoded picture
    broken.nOffset = 1;
    rt().lstPictures.push_back(broken);
    // The broken picture leaves no markup but still takes up character 1, so b is at 2 and the end
    // at 3. If it held no place, 2 would already be the end and the bold tag would come after b.
    rt().lstFmt.push_back(Tag(FMT_BOLD_BEGIN, 2));
    rt().lstFmt.push_back(Tag(FMT_BOLD_END, 3));
    EXPECT_EQ(Serialize(), "a<b>b</b>");
}

TEST_F(SerializeTest, LongPictureBase64HasLineBreaks)
{
    const std::string bytes(120, 'x');
    rt().lstPictures.push_back(HtmlTestPicture(0, bytes));
    const std::string html = Serialize();
    EXPECT_EQ(html, Img(bytes));
    // The comparison with Img alone would also hold if the encoder wrote a single line, since both
    // sides use it; this makes sure that 120 bytes, 160 characters in base64, are really broken
    // up.
    EXPECT_NE(html.find('\n'), std::string::npos);
}

TEST_F(SerializeTest, EveryFormattingKind)
{
    struct Case {
        int type;
        const char* markup;
    } cases[] = {
        {0, ""},
        {FMT_BOLD_BEGIN, "<b>"},
        {FMT_BOLD_END, "</b>"},
        {FMT_ITALIC_BEGIN, "<i>"},
        {FMT_ITALIC_END, "</i>"},
        {FMT_UNDERLINE_BEGIN, "<u>"},
        {FMT_UNDERLINE_END, "</u>"},
        {FMT_COLOR_BEGIN, "<span style=\"color:#ff8001\">"},
        {FMT_COLOR_END, "</span>"},
        {FMT_STRIKE_BEGIN, "<s>"},
        {FMT_STRIKE_END, "</s>"},
        {FMT_BULLET_LIST_BEGIN, "<UL>\n"},
        {FMT_BULLET_LIST_END, "</UL>\n"},
        {FMT_BULLET_LINE_BEGIN, "<LI>"},
        {FMT_BULLET_LINE_END, "</LI>\n"},
        {FMT_BKG_COLOR_BEGIN, "<span style=\"background-color:#ff8001\">"},
        {FMT_BKG_COLOR_END, "</span>"},
        {FMT_FONT_BEGIN, "<span style=\"font: Sans Bold 12\">"},
        {FMT_FONT_END, "</span>"},
        {FMT_ALIGN_LEFT_BEGIN, "<p>"},
        {FMT_ALIGN_LEFT_END, "</p>"},
        {FMT_ALIGN_RIGHT_BEGIN, "<p align=\"right\">"},
        {FMT_ALIGN_RIGHT_END, "</p>"},
        {FMT_ALIGN_CENTER_BEGIN, "<p align=\"center\">"},
        {FMT_ALIGN_CENTER_END, "</p>"},
        {FMT_SUPERSCRIPT_BEGIN, "<sup>"},
        {FMT_SUPERSCRIPT_END, "</sup>"},
        {FMT_SUBSCRIPT_BEGIN, "<sub>"},
        {FMT_SUBSCRIPT_END, "</sub>"},
        {FMT_ALIGN_JUSTIFY_BEGIN, "<p align=\"justify\">"},
        {FMT_ALIGN_JUSTIFY_END, "</p>"},
        {FMT_LINE_SPACING_BEGIN, "<span style=\"line-height: 150%\">"},
        {FMT_LINE_SPACING_END, "</span>"},
        {FMT_TEXT_INDENT_BEGIN, ""},
        {FMT_TEXT_INDENT_END, ""},
        {77, ""},
    };
    for (const Case& c : cases) {
        FmtInfo tag = Tag(c.type, 0);
        // The markup takes the upper byte of each 16-bit channel: 0xff12 gives ff, 0x80ff gives 80
        // and 0x0100 gives 01. The lower bytes are set so that using them would show.
        tag.color.red = 0xff12;
        tag.color.green = 0x80ff;
        tag.color.blue = 0x0100;
        // The spaces around the font name must not reach the markup.
        tag.strFont = "  Sans Bold 12 ";
        tag.nValue = 150;
        // Starts with content already in the string to show that the tag is appended to it.
        std::string out = "x";
        format.EncodeFormattingTag(tag, out, false);
        EXPECT_EQ(out, std::string("x") + c.markup) << c.type;
    }
}

TEST_F(SerializeTest, TagsWithoutMarkupLeaveNothing)
{
    rt().strText = "ab";
    rt().lstFmt.push_back(Tag(0, 1));
    rt().lstFmt.push_back(Tag(FMT_TEXT_INDENT_BEGIN, 1));
    rt().lstFmt.push_back(Tag(FMT_TEXT_INDENT_END, 2));
    EXPECT_EQ(Serialize(), "ab");
}

TEST_F(SerializeTest, MarkupBeyondTheTextIsDropped)
{
    rt().strText = "ab";
    // The text ends at 2, so the closing tag there is still written, while the tag at 9 has no
    // place and is dropped.
    rt().lstFmt.push_back(Tag(FMT_BOLD_BEGIN, 0));
    rt().lstFmt.push_back(Tag(FMT_BOLD_END, 2));
    rt().lstFmt.push_back(Tag(FMT_ITALIC_BEGIN, 9));
    EXPECT_EQ(Serialize(), "<b>ab</b>");
}

TEST_F(SerializeTest, AttachmentBlock)
{
    AttInfo a;
    a.strTitle = "a<b>.bin";
    a.strHash = "hash1";
    a.strCode = "code1";
    a.strTarget = "tgt";
    a.strData = "xyz";
    a.nSize = 3;
    // Empty hash, code and target leave out their attributes, but an empty title is still written.
    // The href encodes the single byte present although nSize says 5.
    AttInfo empty;  // empty title, no hash, code or target, size disagreeing
    empty.strData = "q";
    empty.nSize = 5;
    note().pData->lstAttachments = {a, empty};
    IOProcess unused(IOLayerBase::MODE_WRITE);
    std::string out;
    // The attachment markup is collected in out, which the test then compares.
    ASSERT_TRUE(format.WriteNodeAttachments(note(), unused, false, &out));
    EXPECT_EQ(out,
              "<A hash=\"hash1\" code=\"code1\" target=\"tgt\" title=\"a&lt;b&gt;.bin\" "
              "href=\"data:application/octet-stream;base64,eHl6\"></A>\n"
              "<A title=\"\" href=\"data:application/octet-stream;base64,cQ==\"></A>\n");
    EXPECT_EQ(format.m_nAttachmentCount, 2);
}

TEST(SegmentList, InsertSplitsTextAtCharacterBoundaries)
{
    const std::string text = "\xC3\xA9\xC3\xA9\xC3\xA9";
    FormatIO_HTML::tSegmentList list;
    // Three characters of two bytes each. The insert at 1 must cut at byte 2 and the insert at 2
    // at byte 4; cutting at the character number would tear a letter apart.
    list.Start(text);
    // Both inserts belong to one run and share this position, with offsets that do not go back.
    int pos = 0, charPos = 0;
    FormatIO_HTML::InsertToSegmentList(list, "<i>", 1, 0, pos, charPos, false);
    FormatIO_HTML::InsertToSegmentList(list, "</i>", 2, 0, pos, charPos, false);
    const std::vector<FormatIO_HTML::tSegment>& segments = list.Finish();
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(list.Bytes(segments[0]), "\xC3\xA9");
    EXPECT_EQ(list.Bytes(segments[1]), "<i>");
    EXPECT_EQ(list.Bytes(segments[2]), "\xC3\xA9");
    EXPECT_EQ(list.Bytes(segments[3]), "</i>");
    EXPECT_EQ(list.Bytes(segments[4]), "\xC3\xA9");
    // The length of the rest is checked as well, since later inserts would find their place by
    // these counts.
    EXPECT_EQ(segments[4].charLen, 1);
}

TEST(SegmentList, CharLengthOfMarkup)
{
    // The element name is matched whatever its case, and the attributes do not matter. The text
    // case has three bytes but counts two characters.
    EXPECT_EQ(FormatIO_HTML::tSegmentList::CharLength("<iMg src=x>", false), 1);
    EXPECT_EQ(FormatIO_HTML::tSegmentList::CharLength("<b>", false), 0);
    EXPECT_EQ(FormatIO_HTML::tSegmentList::CharLength("a\xC3\xA9", true), 2);
}

}  // namespace
