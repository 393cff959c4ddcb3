// The native HTML reader on a hand-written document that uses every
// structure the reader knows: the tree, document and note properties, custom
// properties, tasks, bookmarks, formatting, links, anchors, an icon, a
// picture and an attachment; every field read is checked.
#include "formats/FormatIOHtml.h"

#include "Base64.h"
#include "Icons.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "StringUtf8.h"
#include "support/DocLogCapture.h"
#include "support/HtmlTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The IDs differ in every position's letter and in the last digit, so a mix-up shows in a failure
// message at once. Notes 1, 2 and 3 are nested in each other, while note 4 is a second top-level
// note and a clone of note 1.
const char* kId1 = "AAAAAAAAAAAAAAAAAAAAA1";
const char* kId2 = "BBBBBBBBBBBBBBBBBBBBB2";
const char* kId3 = "CCCCCCCCCCCCCCCCCCCCC3";
const char* kId4 = "DDDDDDDDDDDDDDDDDDDDD4";

// Encodes by pointer and size, so data with zero bytes inside, such as the attachment below, goes
// through whole.
std::string B64(const std::string& bytes)
{
    std::string out;
    b64encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, true);
    return out;
}

// Content offset of the first occurrence of needle in the note text (no
// pictures before it).
int Off(const std::string& text, const std::string& needle)
{
    const size_t p = text.find(needle);
    // A needle that is not in the text is reported here, with its own wording, instead of
    // surfacing later as a puzzling offset.
    EXPECT_NE(p, std::string::npos) << needle;
    // The search gives a byte position, but the document counts characters. Each bullet takes
    // three bytes and counts as one character, so for a word behind both bullets of the fixture
    // the byte position is 4 higher than the character offset.
    return Utf8ByteToCharOffset(text, p);
}

// Holds the source text together with the raw bytes that went into it, so tests can compare
// decoded data with the originals. The member initializers run before the constructor body, which
// relies on png and attachment being ready to encode.
struct Fixture {
    std::string png = HtmlTestPng(2, 3, 0xff0000ff);
    // The length has to be given because the text starts with a zero byte and would otherwise be
    // taken as empty: 3 bytes, 16 characters with their blanks and one closing byte make 20.
    std::string attachment = std::string("\x00\x01\x02 attached bytes \xff", 20);
    std::string html;

    Fixture()
    {
        // The icon name is looked up instead of written out, so the fixture stays valid if the
        // name changes. Reading it back must lead to index 0 again.
        const std::string icon = InternalIcon_Index2Name(0);
        // Position decides what a property belongs to. Those before the first DL describe the
        // document, those behind a DT describe that note, and read_only and custom-property appear
        // in both places to test this. Child lists sit inside their parent's DD, which is how the
        // nesting of notes 1, 2 and 3 is expressed.
        html =
            "<!DOCTYPE Tarvolix-File>\n"
            "<!--LastNote:2-->\n"
            "<HTML>\n<HEAD>\n"
            "<meta content=\"text/html;charset=UTF-8\" http-equiv=\"Content-Type\">\n"
            "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\">\n"
            "<meta name=\"format_version\" content=\"4.5.1\">\n"
            "<meta name=\"author\" content=\"Ann Author\">\n"
            "<TITLE>Fixture &amp; Doc</TITLE>\n"
            "</HEAD>\n<BODY>\n"
            "<!--property:UID=DocUIDDocUIDDocUIDDocUI-->\n"
            "<!--property:read_only-->\n"
            "<!--property:prop_modified=1700000001-->\n"
            "<!--property:note_count=4-->\n"
            "<!--property:bookmark:" +
            std::string(kId2) +
            ";Child mark-->\n"
            "<!--custom-property name=\"docprop\" value=\"doc value\"-->\n"
            "<!--property:note_deleted=GoneNoteGoneNoteGoneNo-->\n"
            "<!--property:att_deleted=GoneAttGoneAttGoneAttG-->\n"
            "<DL>\n"
            // Note 1: title colours, font and link; every note property; an
            // attachment; text with every formatting the writer produces.
            "<DT><span style=\"color:#ff0000\"><span style=\"background-color:#00ff00\">"
            "<span style=\"font:Sans Bold 12\"><A name=\"" +
            std::string(kId1) +
            "\"></A>"
            "<A href=\"https://example.com/t\">First &lt;note&gt;</A></span>\n</span>\n</span>\n</DT>\n"
            "<!--property:icon_internal=" +
            icon +
            "-->\n"
            "<!--property:keywords=alpha;;beta-->\n"
            "<!--property:syntax_highlight=cpp-->\n"
            "<!--property:is_template-->\n"
            "<!--property:date_created=1600000000-->\n"
            "<!--property:date_modified=1600000100-->\n"
            "<!--property:finished=1-->\n"
            "<!--property:expanded-->\n"
            "<!--property:hash=0123456789abcdef0123456789abcdef01234567-->\n"
            "<!--property:hash_html=89abcdef0123456789abcdef0123456789abcdef-->\n"
            "<!--custom-property name=\"np\" value=\"note value\"-->\n"
            "<A hash=\"h1\" code=\"c1\" target=\"t1\" title=\"file.bin\" "
            "href=\"data:application/octet-stream;base64," +
            B64(attachment) +
            "\"></A>\n"
            "<DD>\n"
            "<DIV class=\"note_bkg\" style=\"background-color:#0000ff\">"
            "<b>bold</b> <i>ital</i> <u>under</u> <s>strike</s> <sup>sup</sup><sub>sub</sub> "
            "<span style=\"color:#ff0000\">red</span> "
            "<span style=\"background-color:#00ff00\">green</span> "
            "<span style=\"font: Serif 14\">serif</span> "
            "<span style=\"line-height: 150%\">tall</span><BR>\n"
            "<p align=\"right\">right</p><p align=\"center\">center</p>"
            "<p align=\"justify\">just</p><p>left</p>"
            "<UL>\n<LI>one</LI>\n<LI>two</LI>\n</UL>\n"
            "link <A href=\"#" +
            std::string(kId2) +
            "\">to child</A> web <A href=\"https://x.org/a%20b\">x</A> "
            "anchor<A name=\"anc1\" ></A>here "
            "<img title=\"pic\" src=\"data:image/png;base64," +
            B64(png) +
            "\">end"
            "</DIV>"
            "<DL>\n"
            // Note 2: child of note 1, with a task and a note-level property.
            "<DT><A name=\"" +
            std::string(kId2) +
            "\"></A>Child</DT>\n"
            "<!--property:read_only-->\n"
            "<!--property:date_created=1600000200-->\n"
            "<!--property:date_modified=1600000300-->\n"
            "<!--property:hash=-->\n"
            "<!--property:hash_html=-->\n"
            "<!--task:date_created=1600001000-->\n"
            "<!--task:date_due=1600002000-->\n"
            "<!--task:date_completed=1600003000-->\n"
            "<!--task:date_expire=1600004000-->\n"
            "<!--task:date_last_acknowledged=1600005000-->\n"
            "<!--task:priority=3-->\n"
            "<!--task:status=2-->\n"
            "<!--task:script_path=/bin/true-->\n"
            "<!--task:repeating=1-->\n"
            "<!--custom-property name=\"a&amp;b\" value=\"x\"-->\n"
            "<DD>\n"
            "child <font color=\"#112233\">text</font>"
            "<DL>\n"
            // Note 3: grandchild, plain.
            "<DT><A name=\"" +
            std::string(kId3) +
            "\"></A>Grand</DT>\n"
            "<!--property:date_created=5-->\n"
            "<!--property:date_modified=6-->\n"
            "<DD>\n"
            "deep\n</DD>\n"
            "</DL>\n</DD>\n</DL>\n</DD>\n"
            // Note 4: top level, a clone of note 1 with a custom icon.
            "<DT><A name=\"" +
            std::string(kId4) + "\"></A><img title=\"ico\" src=\"data:image/png;base64," + B64(png) +
            "\">Clone</DT>\n"
            // (clone_source first, so that the clone rule for tags applies)
            "<!--property:clone_source=" +
            std::string(kId1) +
            "-->\n"
            "<!--property:keywords=ignored-->\n"
            "</DL>\n"
            "</BODY>\n</HTML>\n";
    }
};

// Loads the fixture afresh for each test, since the framework builds a new object per test. A test
// may therefore use operator[] on the document's maps, which can add entries, without disturbing
// another one.
class HtmlFixtureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
        // loaded document with four notes.
        ASSERT_EQ(reader.LoadFromString(fx.html, doc), LOAD_OK);
        ASSERT_EQ(doc.GetNodeCount(), 4);
    }
    // Finds a note by its ID, so tests do not depend on record order. An unknown ID is reported
    // and then answered with note 0, which exists after SetUp, to avoid an access with a negative
    // index.
    NoteNode& Note(const char* id)
    {
        const int idx = doc.GetIdxFromID(id);
        EXPECT_GE(idx, 0) << id;
        return doc.GetNodeByIdx(idx < 0 ? 0 : idx);
    }

    Fixture fx;
    NoteDocument doc;
    // The reader stays alive next to the document because some checks ask it for what it learned
    // about the file, such as the generator and the format version.
    FormatIO_HTML reader;
};

TEST_F(HtmlFixtureTest, DocumentPropertiesAreRead)
{
    EXPECT_EQ(doc.m_nLastNote, 2);
    // The title is written with &amp; in the source, so this also checks that entities in it are
    // decoded.
    EXPECT_EQ(doc.m_strTitle, "Fixture & Doc");
    EXPECT_EQ(doc.m_strAuthor, "Ann Author");
    EXPECT_EQ(doc.m_strUID, "DocUIDDocUIDDocUIDDocUI");
    EXPECT_TRUE(doc.m_bReadOnly);
    EXPECT_EQ(doc.m_nPropModified, 1700000001);
    ASSERT_EQ(doc.m_lstBookmarks.size(), 1u);
    // A bookmark is stored as note ID, semicolon, title. The part before the semicolon lands in
    // strPath and the rest in strTitle.
    EXPECT_EQ(doc.m_lstBookmarks[0].strTitle, "Child mark");
    EXPECT_EQ(doc.m_lstBookmarks[0].strPath, kId2);
    ASSERT_EQ(doc.m_lstCustomProps.size(), 1u);
    EXPECT_EQ(doc.m_lstCustomProps[0], CustomProperty("docprop", "doc value"));
    // Besides the property itself the document keeps a use count per property name, and the single
    // docprop entry counts as one use.
    EXPECT_EQ(doc.m_mapCustomPropUse["docprop"], 1);
    EXPECT_EQ(doc.m_mapDeletedNotes.count("GoneNoteGoneNoteGoneNo"), 1u);
    EXPECT_EQ(doc.m_mapDeletedAtts.count("GoneAttGoneAttGoneAttG"), 1u);
    std::string app, version;
    // The generator is split so that the version is the last word: "Tarvolix Plus 4.8.5" gives a
    // name that itself contains a blank, and "4.8.5".
    EXPECT_TRUE(reader.GetGeneratorInfo(app, version));
    EXPECT_EQ(app, "Tarvolix Plus");
    EXPECT_EQ(version, "4.8.5");
    EXPECT_EQ(reader.m_strFormatVersion, "4.5.1");
    // With a known generator the text must not be taken for a foreign page, which would turn the
    // whole tree into one note.
    EXPECT_FALSE(reader.m_bForeignHtml);
    EXPECT_TRUE(reader.m_nFlags & HTML_FLAG_LONG_IDS);
}

TEST_F(HtmlFixtureTest, TreeFollowsTheNestedLists)
{
    // An empty parent ID marks a top-level note.
    EXPECT_EQ(Note(kId1).strParentID, "");
    EXPECT_EQ(Note(kId1).nPos, 0);
    EXPECT_EQ(Note(kId2).strParentID, kId1);
    EXPECT_EQ(Note(kId2).nPos, 0);
    EXPECT_EQ(Note(kId3).strParentID, kId2);
    EXPECT_EQ(Note(kId4).strParentID, "");
    // nPos counts among siblings, not over the whole document: note 4 is the fourth record but the
    // second top-level note, hence 1.
    EXPECT_EQ(Note(kId4).nPos, 1);
    EXPECT_EQ(Note(kId3).strTitle, "Grand");
    // The source has a line break after the DD tag and another before its end tag. Neither belongs
    // to the text.
    EXPECT_EQ(Note(kId3).pData->richText.strText, "deep");
    EXPECT_EQ(Note(kId3).nDateCreated, 5);
    EXPECT_EQ(Note(kId3).nDateModified, 6);
    // Recursive order equals record order here.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(doc.m_mapIdx2Rec[i], i);
}

TEST_F(HtmlFixtureTest, NoteOnePropertiesTitleAndAttachment)
{
    NoteNode& n = Note(kId1);
    EXPECT_EQ(n.strTitle, "First <note>");
    EXPECT_TRUE(n.bUseCustomTxtColor);
    // Colour channels are wider than the two hex digits of the source, so only the high byte is
    // compared. The check holds whether ff was widened to ff00 or to ffff.
    EXPECT_EQ(n.colorText.red >> 8, 0xff);
    EXPECT_EQ(n.colorText.green, 0);
    EXPECT_TRUE(n.bUseCustomBkgColor);
    EXPECT_EQ(n.colorBkg.green >> 8, 0xff);
    EXPECT_TRUE(n.bUseCustomFont);
    EXPECT_EQ(n.strCustomFont, "Sans Bold 12");
    EXPECT_EQ(n.nIconType, 0);
    EXPECT_EQ(n.strIconInfo, InternalIcon_Index2Name(0));
    // The source says "alpha;;beta"; the empty keyword between the two semicolons is dropped, and
    // the two others are joined again with one.
    EXPECT_EQ(n.pData->strKeywords, "alpha;beta");
    // Each keyword is also counted in the document's tag map. The counts of 1 show too that the
    // clone of this note adds nothing to them.
    EXPECT_EQ(doc.m_mapTags["alpha"], 1);
    EXPECT_EQ(doc.m_mapTags["beta"], 1);
    EXPECT_EQ(n.pData->strSourceLanguage, "cpp");
    EXPECT_TRUE(n.bTemplate);
    // The document is read-only and so is note 2, but this note has no such property. Neither the
    // document's flag nor the child's may spill over to it.
    EXPECT_FALSE(n.bReadOnly);
    EXPECT_EQ(n.nDateCreated, 1600000000);
    EXPECT_EQ(n.nDateModified, 1600000100);
    EXPECT_TRUE(n.bFinished);
    EXPECT_TRUE(n.bExpanded);
    EXPECT_EQ(n.strHash, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(n.strHashHtml, "89abcdef0123456789abcdef0123456789abcdef");
    ASSERT_EQ(n.pData->lstProperties.size(), 1u);
    EXPECT_EQ(n.pData->lstProperties[0], CustomProperty("np", "note value"));
    // A link around the title belongs to the note as a whole and is kept in pData->link, apart
    // from the links of the note text.
    EXPECT_EQ(n.pData->link.strURL, "https://example.com/t");
    EXPECT_EQ(n.pData->link.strNoteID, "");
    EXPECT_EQ(n.pData->link.nOffset, 0);
    // Task data is enabled by the presence of task comments, and this note has none.
    EXPECT_FALSE(n.pData->task.bEnabled);

    ASSERT_EQ(n.pData->lstAttachments.size(), 1u);
    const AttInfo& att = n.pData->lstAttachments[0];
    EXPECT_TRUE(n.bHasAttachments);
    EXPECT_EQ(att.strTitle, "file.bin");
    // The comparison covers the whole byte string, including the leading zero byte and the closing
    // ff byte, so a decoder that stopped at a zero would fail.
    EXPECT_EQ(att.strData, fx.attachment);
    EXPECT_EQ(att.nSize, (int)fx.attachment.size());
    EXPECT_EQ(att.strHash, "h1");
    EXPECT_EQ(att.strCode, "c1");
    EXPECT_EQ(att.strTarget, "t1");
    // The background of the note text comes from the DIV with class note_bkg. It is separate from
    // the title background checked above, and the different colours, blue and green, would reveal
    // a swap.
    EXPECT_TRUE(n.bUseCustomNoteBkgColor);
    EXPECT_EQ(n.colorNoteBkg.blue >> 8, 0xff);
}

TEST_F(HtmlFixtureTest, NoteOneTextAndEveryFormattingTag)
{
    RichText& rt = Note(kId1).pData->richText;
    const std::string& t = rt.strText;
    // The breaks in the source do not count as text: the one behind BR and those around UL and LI
    // vanish. BR gives a line break, each LI a bullet in front and a break behind, and the P tags
    // only set the alignment, so their words run together.
    EXPECT_EQ(t,
              "bold ital under strike supsub red green serif tall\n"
              "rightcenterjustleft\xE2\x80\xA2one\n\xE2\x80\xA2two\n"
              "link to child web x anchorhere end");
    // Gives a word's first character and the position just behind its last, where begin and end
    // tags belong: "bold" gives 0 and 4, "ital" 5 and 9. Off takes the first match, so a word
    // added to the fixture must not occur earlier in the text.
    auto span = [&](const char* word) { return std::make_pair(Off(t, word), Off(t, word) + Utf8CharCount(word)); };
    struct Want {
        int type;
        int offset;
    };
    // Type and position of each expected tag; the search below ignores their order. The
    // left-aligned paragraph has no entry, as left is the default and makes no tag. A bullet line
    // ends behind its line break, so the end for "one" shares its offset with the begin for "two".
    std::vector<Want> want = {
        {FMT_BOLD_BEGIN, span("bold").first},
        {FMT_BOLD_END, span("bold").second},
        {FMT_ITALIC_BEGIN, span("ital").first},
        {FMT_ITALIC_END, span("ital").second},
        {FMT_UNDERLINE_BEGIN, span("under").first},
        {FMT_UNDERLINE_END, span("under").second},
        {FMT_STRIKE_BEGIN, span("strike").first},
        {FMT_STRIKE_END, span("strike").second},
        {FMT_SUPERSCRIPT_BEGIN, span("sup").first},
        {FMT_SUPERSCRIPT_END, span("sup").second},
        {FMT_SUBSCRIPT_BEGIN, span("sub").first},
        {FMT_SUBSCRIPT_END, span("sub").second},
        {FMT_COLOR_BEGIN, span("red").first},
        {FMT_COLOR_END, span("red").second},
        {FMT_BKG_COLOR_BEGIN, span("green").first},
        {FMT_BKG_COLOR_END, span("green").second},
        {FMT_FONT_BEGIN, span("serif").first},
        {FMT_FONT_END, span("serif").second},
        {FMT_LINE_SPACING_BEGIN, span("tall").first},
        {FMT_LINE_SPACING_END, span("tall").second},
        {FMT_ALIGN_RIGHT_BEGIN, span("right").first},
        {FMT_ALIGN_RIGHT_END, span("right").second},
        {FMT_ALIGN_CENTER_BEGIN, span("center").first},
        {FMT_ALIGN_CENTER_END, span("center").second},
        {FMT_ALIGN_JUSTIFY_BEGIN, span("just").first},
        {FMT_ALIGN_JUSTIFY_END, span("just").second},
        {FMT_BULLET_LIST_BEGIN, Off(t, "\xE2\x80\xA2one")},
        {FMT_BULLET_LINE_BEGIN, Off(t, "\xE2\x80\xA2one")},
        {FMT_BULLET_LINE_END, Off(t, "\xE2\x80\xA2two")},
        {FMT_BULLET_LINE_BEGIN, Off(t, "\xE2\x80\xA2two")},
        {FMT_BULLET_LINE_END, Off(t, "link")},
        {FMT_BULLET_LIST_END, Off(t, "link")},
    };
    for (const Want& w : want) {
        bool found = false;
        for (const FmtInfo& tag : rt.lstFmt)
            found = found || (tag.nType == w.type && tag.nOffset == w.offset);
        EXPECT_TRUE(found) << FmtInfoList::GetTagName(w.type) << " at " << w.offset;
    }
    // The entries of want differ from each other and each was looked for above, so equal sizes
    // also rule out tags nobody expected.
    EXPECT_EQ(rt.lstFmt.size(), want.size());
    // The loop above compared only type and offset. Begin tags that carry a value are checked
    // here: colour, font or percentage.
    for (const FmtInfo& tag : rt.lstFmt) {
        if (tag.nType == FMT_COLOR_BEGIN) {
            EXPECT_EQ(tag.color.red >> 8, 0xff);
        } else if (tag.nType == FMT_BKG_COLOR_BEGIN) {
            EXPECT_EQ(tag.color.green >> 8, 0xff);
        } else if (tag.nType == FMT_FONT_BEGIN) {
            // The source writes "font: Serif 14"; the blank behind the colon is not part of the
            // font name.
            EXPECT_EQ(tag.strFont, "Serif 14");
        } else if (tag.nType == FMT_LINE_SPACING_BEGIN) {
            EXPECT_EQ(tag.nValue, 150);
        }
    }
}

TEST_F(HtmlFixtureTest, NoteOneLinksAnchorAndPicture)
{
    NoteNode& n = Note(kId1);
    RichText& rt = n.pData->richText;
    const std::string& t = rt.strText;
    ASSERT_EQ(rt.lstLinks.size(), 2u);
    // A target that starts with # is a note link: the ID goes into strNoteID and the address stays
    // empty. A web link is the reverse, as the second entry shows.
    EXPECT_EQ(rt.lstLinks[0].strURL, "");
    EXPECT_EQ(rt.lstLinks[0].strNoteID, kId2);
    EXPECT_EQ(rt.lstLinks[0].nOffset, Off(t, "to child"));
    EXPECT_EQ(rt.lstLinks[0].nLength, 8);
    // The %20 of the source is decoded to a blank when the address is read.
    EXPECT_EQ(rt.lstLinks[1].strURL, "https://x.org/a b");
    EXPECT_EQ(rt.lstLinks[1].strNoteID, "");
    // The longer needle pins down the link text "x", a single letter that could easily turn up
    // elsewhere if the fixture grows.
    EXPECT_EQ(rt.lstLinks[1].nOffset, Off(t, "x anchor"));
    EXPECT_EQ(rt.lstLinks[1].nLength, 1);
    ASSERT_EQ(rt.lstAnchors.size(), 1u);
    EXPECT_EQ(rt.lstAnchors[0].strName, "anc1");
    // The anchor has no text of its own. It sits between "anchor" and "here", so its offset is
    // that of the first character behind it.
    EXPECT_EQ(rt.lstAnchors[0].nOffset, Off(t, "here"));
    // Anchor names are also recorded for the document, each with the ID of the note that holds it.
    EXPECT_EQ(doc.m_mapAnchors["anc1"], kId1);
    ASSERT_EQ(rt.lstPictures.size(), 1u);
    // The picture stands directly in front of "end" and takes that position in the content. The
    // text does not contain the picture, so Off still gives the right number here, while "end"
    // itself has moved one further in the content.
    EXPECT_EQ(rt.lstPictures[0].nOffset, Off(t, "end"));
    EXPECT_EQ(rt.lstPictures[0].strName, "pic");
    EXPECT_TRUE(rt.lstPictures[0].bPNG);
    EXPECT_EQ(rt.lstPictures[0].strData, fx.png);
    // In the total length a picture counts as one position on top of the characters of the text.
    EXPECT_EQ(rt.GetTotalLength(), Utf8CharCount(t) + 1);
}

TEST_F(HtmlFixtureTest, NoteTwoTaskAndProperties)
{
    NoteNode& n = Note(kId2);
    EXPECT_EQ(n.strTitle, "Child");
    EXPECT_TRUE(n.bReadOnly);
    EXPECT_EQ(n.nDateCreated, 1600000200);
    EXPECT_EQ(n.nDateModified, 1600000300);
    // A hash property with nothing behind the equals sign is valid and leaves the hash empty.
    EXPECT_EQ(n.strHash, "");
    const Task& task = n.pData->task;
    EXPECT_TRUE(task.bEnabled);
    // The five task dates differ from each other, so a value stored in the wrong field cannot pass
    // unnoticed.
    EXPECT_EQ(task.dtCreated.GetTime(), 1600001000);
    EXPECT_EQ(task.dtDue.GetTime(), 1600002000);
    EXPECT_EQ(task.dtCompleted.GetTime(), 1600003000);
    EXPECT_EQ(task.dtExpire.GetTime(), 1600004000);
    EXPECT_EQ(task.dtLastAck.GetTime(), 1600005000);
    EXPECT_EQ(task.nPriority, 3);
    EXPECT_EQ(task.nStatus, 2);
    EXPECT_EQ(task.strScriptPath, "/bin/true");
    EXPECT_EQ(task.nRepeating, 1);
    ASSERT_EQ(n.pData->lstProperties.size(), 1u);
    // The property name is written as "a&amp;b", so names have their entities decoded as well as
    // values.
    EXPECT_EQ(n.pData->lstProperties[0], CustomProperty("a&b", "x"));
    RichText& rt = n.pData->richText;
    EXPECT_EQ(rt.strText, "child text");
    ASSERT_EQ(rt.lstFmt.size(), 2u);
    EXPECT_EQ(rt.lstFmt[0].nType, FMT_COLOR_BEGIN);
    // The old font tag with a color attribute yields the same pair of colour tags as a styled
    // span. "child " has 6 characters and "text" has 4, so the pair lies at 6 and 10.
    EXPECT_EQ(rt.lstFmt[0].nOffset, 6);
    // Three different channel values show that red, green and blue are not exchanged.
    EXPECT_EQ(rt.lstFmt[0].color.red >> 8, 0x11);
    EXPECT_EQ(rt.lstFmt[0].color.green >> 8, 0x22);
    EXPECT_EQ(rt.lstFmt[0].color.blue >> 8, 0x33);
    EXPECT_EQ(rt.lstFmt[1].nType, FMT_COLOR_END);
    EXPECT_EQ(rt.lstFmt[1].nOffset, 10);
}

TEST_F(HtmlFixtureTest, CloneWithCustomIcon)
{
    NoteNode& n = Note(kId4);
    EXPECT_EQ(n.strTitle, "Clone");
    EXPECT_EQ(n.strCloneOfID, kId1);
    // A clone may have no data block at all, so the pointer is tested before the keywords are.
    EXPECT_TRUE(n.pData == nullptr || n.pData->strKeywords.empty());  // a clone keeps no tags
    EXPECT_EQ(doc.m_mapTags.count("ignored"), 0u);
    // The type tells how strIconInfo is to be read: 0 in note 1 is the index of an internal icon,
    // while -3 marks a custom icon kept in the document, with its number stored as text.
    EXPECT_EQ(n.nIconType, -3);
    ASSERT_EQ(doc.m_lstCustomIcons.size(), 1u);
    EXPECT_EQ(n.strIconInfo, std::to_string(doc.m_lstCustomIcons[0].nOffset));
    // The icon's number links three places: the icon list, the note's strIconInfo and the map from
    // note ID to icon. They have to agree, and the next free number must lie one above it so that
    // a new icon cannot take the same one.
    EXPECT_EQ(doc.m_mapNoteIcon[kId4], doc.m_lstCustomIcons[0].nOffset);
    EXPECT_EQ(doc.m_lstCustomIcons[0].strName, "ico");
    EXPECT_TRUE(doc.m_lstCustomIcons[0].pPixbuf);
    EXPECT_EQ(doc.m_nNextIconNumber, doc.m_lstCustomIcons[0].nOffset + 1);
    ASSERT_EQ(doc.m_mapClones.count(kId1), 1u);
    // The clone map leads from the source note to the set of its clones, the opposite direction of
    // strCloneOfID.
    EXPECT_EQ(doc.m_mapClones[kId1].count(kId4), 1u);
}

TEST(HtmlFixtureLoad, FileLoadGivesTheSameDocumentAndKeepsTheFileLocked)
{
    // Loads the same content once from a string and once from a file and compares the results, so
    // the string load serves as the reference.
    Fixture fx;
    NoteDocument fromString;
    FormatIO_HTML a;
    ASSERT_EQ(a.LoadFromString(fx.html, fromString), LOAD_OK);
    // The same bytes through the file loader (its 8192-byte blocks cut the
    // tokens elsewhere).
    TempDir dir;
    const std::string path = dir.File("doc.ztd");
    ASSERT_TRUE(TempDir::WriteFile(path, fx.html));
    NoteDocument fromFile;
    {
        // The reader lives only in this block. The comparison below then works on the document
        // alone and shows that its content does not depend on the reader still being there.
        FormatIO_HTML b;
        ASSERT_EQ(b.Load(path.c_str(), fromFile, -1), LOAD_OK);
        EXPECT_FALSE(b.IsLoadedByAnotherProcess());
        EXPECT_TRUE(b.m_bFileLocked);
    }
    // Fatal on a mismatch, because the loop uses one index for both documents.
    ASSERT_EQ(fromFile.GetNodeCount(), fromString.GetNodeCount());
    for (int i = 0; i < fromFile.GetNodeCount(); ++i) {
        const NoteNode& x = fromString.GetNodeByIdx(i);
        const NoteNode& y = fromFile.GetNodeByIdx(i);
        EXPECT_EQ(x.strID, y.strID);
        EXPECT_EQ(x.strTitle, y.strTitle);
        // Both notes must have data or both must lack it. The check is fatal since the block below
        // looks at only one of the two pointers before using both.
        ASSERT_EQ(x.pData != nullptr, y.pData != nullptr);
        if (x.pData) {
            EXPECT_EQ(x.pData->richText.strText, y.pData->richText.strText);
            EXPECT_TRUE(x.pData->richText.lstFmt == y.pData->richText.lstFmt);
            EXPECT_EQ(x.pData->richText.lstLinks.size(), y.pData->richText.lstLinks.size());
        }
    }
}

// What the writer makes of the fixture reads back to the same notes.
TEST(HtmlFixtureRoundTrip, WrittenDocumentReadsBackTheSame)
{
    // The reading tests show that the fixture is understood correctly, so its document can serve
    // here as the reference for writer and reader together.
    Fixture fx;
    NoteDocument doc;
    FormatIO_HTML reader;
    ASSERT_EQ(reader.LoadFromString(fx.html, doc), LOAD_OK);
    std::string written;
    {
        FormatIO_HTML writer;
        RecursiveTreeWalker walker;
        // The walker decides which notes are written and in what order, so it has to be set up on
        // the document before SaveToString uses it.
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        // Set before saving because the loop below expects note 4 to come back as a clone of note
        // 1, with the same strCloneOfID.
        doc.m_bKeepClones = true;
        ASSERT_EQ(writer.SaveToString(written, doc, walker), SAVE_OK);
    }
    NoteDocument back;
    FormatIO_HTML again;
    // On failure the message shows the first 2000 characters of the written text, enough to see
    // the head and the first properties without flooding the log.
    ASSERT_EQ(again.LoadFromString(written, back), LOAD_OK) << written.substr(0, 2000);
    ASSERT_EQ(back.GetNodeCount(), doc.GetNodeCount());
    EXPECT_EQ(back.m_strUID, doc.m_strUID);
    EXPECT_EQ(back.m_lstCustomProps, doc.m_lstCustomProps);
    EXPECT_EQ(back.m_lstBookmarks.size(), doc.m_lstBookmarks.size());
    for (int i = 0; i < doc.GetNodeCount(); ++i) {
        const NoteNode& x = doc.GetNodeByIdx(i);
        const NoteNode& y = back.GetNodeByIdx(i);
        // Equal IDs at equal indexes show that the record order survived as well, which the rest
        // of the loop relies on.
        EXPECT_EQ(y.strID, x.strID);
        EXPECT_EQ(y.strParentID, x.strParentID);
        EXPECT_EQ(y.strTitle, x.strTitle);
        EXPECT_EQ(y.strCloneOfID, x.strCloneOfID);
        EXPECT_EQ(y.nDateCreated, x.nDateCreated);
        EXPECT_EQ(y.nIconType, x.nIconType) << i;
        // For clones and notes without data the comparison ends with the fields above. The content
        // of a clone belongs to its source, which is compared in its own round.
        if (!x.pData || x.IsClone())
            continue;
        ASSERT_TRUE(y.pData) << i;
        const RichText& a = x.pData->richText;
        const RichText& b = y.pData->richText;
        EXPECT_EQ(b.strText, a.strText) << i;
        // The tags must match in order as well as in content, which is stricter than the search by
        // type and offset in the reading test.
        EXPECT_TRUE(b.lstFmt == a.lstFmt) << i;
        EXPECT_EQ(b.lstLinks.size(), a.lstLinks.size()) << i;
        EXPECT_EQ(b.lstAnchors.size(), a.lstAnchors.size()) << i;
        // Fatal on a mismatch, as the loop below indexes both picture lists with the same counter.
        // The attachments are handled the same way.
        ASSERT_EQ(b.lstPictures.size(), a.lstPictures.size()) << i;
        for (size_t k = 0; k < a.lstPictures.size(); ++k)
            EXPECT_EQ(b.lstPictures[k].strData, a.lstPictures[k].strData);
        ASSERT_EQ(y.pData->lstAttachments.size(), x.pData->lstAttachments.size()) << i;
        for (size_t k = 0; k < x.pData->lstAttachments.size(); ++k)
            EXPECT_EQ(y.pData->lstAttachments[k].strData, x.pData->lstAttachments[k].strData);
        EXPECT_EQ(y.pData->lstProperties, x.pData->lstProperties) << i;
        EXPECT_EQ(y.pData->strKeywords, x.pData->strKeywords) << i;
        EXPECT_EQ(y.pData->task.bEnabled, x.pData->task.bEnabled) << i;
        EXPECT_EQ(y.pData->task.nPriority, x.pData->task.nPriority) << i;
        EXPECT_EQ(y.pData->link.strURL, x.pData->link.strURL) << i;
    }
}

}  // namespace
