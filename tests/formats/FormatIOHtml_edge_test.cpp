// Edge cases of the native HTML reader: tree structure, property comments,
// text and formatting rules, links, anchors and pictures.
#include "formats/FormatIOHtml.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "StringUtf8.h"
#include "support/DocLogCapture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Native document text around body (the generator marks it native).
std::string Native(const std::string& body)
{
    // The body sits in a complete document because the generator in the head picks the reading
    // rules: with this content m_bForeignHtml stays false. Whitespace and paragraphs are read
    // differently in a foreign page.
    return "<HTML><HEAD><meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"></HEAD><BODY>" + body +
           "</BODY></HTML>";
}

// One native note with the given text markup.
std::string NativeNote(const std::string& text)
{
    // The markup starts right after DD, so the offsets expected by the tests count from the first
    // character of text.
    return Native("<DL><DT>n<DD>" + text + "</DD></DL>");
}

// Parses in its constructor, so a test can check results at once. The reader is kept next to the
// document because several tests look at what it recorded during the load, such as failed images
// or changed IDs.
struct Loaded {
    NoteDocument doc;
    FormatIO_HTML reader;
    int result = -1;

    explicit Loaded(const std::string& html, bool page = false)
    {
        // Has to come before the load. It selects the generic format, in which a page without any
        // DL list still becomes a note; without it such a string ends in LOAD_PARSE_ERROR.
        if (page)
            reader.PrepareLoad(FORMAT_HTML_GENERIC);
        result = reader.LoadFromString(html, doc);
    }
    // Dereferences pData, so it fits only notes that have data. A note with a title and nothing
    // else may have none.
    RichText& Text(int idx = 0) { return Note(idx).pData->richText; }
    NoteNode& Note(int idx) { return doc.GetNodeByIdx(idx); }
    // "type@offset" for every tag, in list order.
    std::string Tags(int idx = 0)
    {
        // Bold over the second character of a text reads "1@1 2@2": begin tag 1 at offset 1, end
        // tag 2 at offset 2. An empty string means no tags.
        std::string out;
        for (const FmtInfo& t : Text(idx).lstFmt)
            out += (out.empty() ? "" : " ") + std::to_string(t.nType) + "@" + std::to_string(t.nOffset);
        return out;
    }
};

// --- structure ---------------------------------------------------------------

TEST(HtmlReaderStructure, NestedListsBuildTheTree)
{
    // The inner DL opens while a is the current note, so b becomes its child. After the inner list
    // closes, c is back at the top level, and its position 1 counts siblings, not notes.
    Loaded l(Native("<DL><DT>a<DL><DT>b</DL><DT>c</DL>"));
    ASSERT_EQ(l.result, LOAD_OK);
    ASSERT_EQ(l.doc.GetNodeCount(), 3);
    EXPECT_EQ(l.Note(0).strTitle, "a");
    EXPECT_EQ(l.Note(1).strTitle, "b");
    EXPECT_EQ(l.Note(2).strTitle, "c");
    EXPECT_EQ(l.Note(0).strParentID, "");
    EXPECT_EQ(l.Note(1).strParentID, l.Note(0).strID);
    EXPECT_EQ(l.Note(2).strParentID, "");
    EXPECT_EQ(l.Note(2).nPos, 1);
}

TEST(HtmlReaderStructure, ForeignGeneratorOrNoneMeansForeignRules)
{
    // The last head has the right name but nothing after it, and that is not enough to count as
    // native.
    for (const char* head : {"", "<meta name=\"generator\" content=\"Other Editor 1.0\">",
                             "<meta name=\"generator\" content=\"Tarvolix\">"}) {
        Loaded l(std::string("<HTML><HEAD>") + head + "</HEAD><BODY><DL><DT>a<DD>x</DL></BODY></HTML>");
        EXPECT_TRUE(l.reader.m_bForeignHtml) << head;
    }
    Loaded native(NativeNote("x"));
    EXPECT_FALSE(native.reader.m_bForeignHtml);
}

TEST(HtmlReaderStructure, CharsetMetaConvertsTextAndTitles)
{
    // Byte 0x9A is U+0161 in windows-1250, which is C5 A1 in UTF-8. It stands in the title, the
    // text and a property comment, because each of them has to pass through the conversion.
    Loaded l(
        "<HTML><HEAD><meta http-equiv='Content-Type' content='text/html; charset=windows-1250'>"
        "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"></HEAD><BODY>"
        "<DL><DT>t\x9a<DD>\x9a<!--custom-property name=\"p\" value=\"\x9a\"--></DL></BODY></HTML>");
    ASSERT_EQ(l.result, LOAD_OK);
    EXPECT_EQ(l.Note(0).strTitle, "t\xC5\xA1");
    EXPECT_EQ(l.Text().strText, "\xC5\xA1");
    EXPECT_EQ(l.Note(0).pData->lstProperties[0].strValue, "\xC5\xA1");
}

TEST(HtmlReaderStructure, KeywordsCollapseRepeatedSeparators)
{
    // Empty parts are dropped before joining and counting, so "a;;;b" gives two tags with one use
    // each. A lone separator leaves no keyword, and the note may then have no data at all, hence
    // the null check.
    Loaded l(Native("<DL><DT>a<!--property:keywords=a;;;b--><DT>b<!--property:keywords=;--></DL>"));
    EXPECT_EQ(l.Note(0).pData->strKeywords, "a;b");
    EXPECT_EQ(l.doc.m_mapTags["a"], 1);
    EXPECT_EQ(l.doc.m_mapTags["b"], 1);
    EXPECT_TRUE(l.Note(1).pData == nullptr || l.Note(1).pData->strKeywords.empty());
}

TEST(HtmlReaderStructure, RepeatedCustomPropertyKeepsOneEntryAndCountsBoth)
{
    // Property comments ahead of the first DT belong to the document. The second value replaces
    // the first in the same entry, while the use count still rises for each comment, giving 2.
    Loaded l(
        Native("<!--custom-property name=\"k\" value=\"1\"--><!--custom-property name=\"k\" value=\"2\"-->"
               "<DL><DT>a</DL>"));
    ASSERT_EQ(l.doc.m_lstCustomProps.size(), 1u);
    EXPECT_EQ(l.doc.m_lstCustomProps[0].strValue, "2");
    EXPECT_EQ(l.doc.m_mapCustomPropUse["k"], 2);
}

TEST(HtmlReaderStructure, DefinitionTermsInsideFigureCreateNoNote)
{
    // The DT inside the figure starts no note and its "b" is dropped, but the caption text stays
    // in the running text between x and y.
    Loaded l(Native("<DL><DT>a<DD>x<figure><DT>b<figcaption>cap</figcaption></figure>y</DL>"));
    ASSERT_EQ(l.doc.GetNodeCount(), 1);
    EXPECT_EQ(l.Text().strText, "xcapy");
}

TEST(HtmlReaderStructure, StringWithoutNoteIsNoNote)
{
    // These inputs fail for different reasons: nothing at all, text outside a list, an empty page,
    // a property with no note to attach to, and a native head with no DL. The document must stay
    // empty in each case.
    for (const char* html :
         {"", "plain text", "<html></html>", "<!--property:UID=x-->",
          "<HTML><HEAD><meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"></HEAD><BODY></BODY>"}) {
        Loaded l(html);
        EXPECT_EQ(l.result, LOAD_PARSE_ERROR) << html;
        EXPECT_EQ(l.doc.GetNodeCount(), 0);
    }
}

TEST(HtmlReaderStructure, NoteCountIsOnlyAHint)
{
    // Reserving room for two billion notes on the word of the file would exhaust memory, so the
    // count must not drive the allocation. One real note has to leave the capacity small.
    Loaded l(Native("<!--property:note_count=2000000000--><DL><DT>a</DL>"));
    ASSERT_EQ(l.result, LOAD_OK);
    EXPECT_LT(l.doc.m_lstNodes.capacity(), 1000u);
}

// --- text and formatting -------------------------------------------------------

TEST(HtmlReaderText, EmptyBoldPairIsDropped)
{
    Loaded l(NativeNote("<b></b>x<b>y</b>"));
    EXPECT_EQ(l.Text().strText, "xy");
    EXPECT_EQ(l.Tags(), "1@1 2@2");
}

TEST(HtmlReaderText, OpenItalicIsClosedAtTheNextNote)
{
    // The DT ends the first note with its italic still open. The end tag is added at the end of
    // that note's text, offset 1, so the formatting does not run on into m.
    Loaded l(Native("<DL><DT>n<DD><i>a<DT>m</DL>"));
    ASSERT_EQ(l.doc.GetNodeCount(), 2);
    EXPECT_EQ(l.Tags(0), "3@0 4@1");
}

TEST(HtmlReaderText, UnclosedBulletLineIsClosedByTheNextLine)
{
    // Declared ahead of Loaded because parsing happens in that constructor, and the messages must
    // already be captured then.
    DocLogCapture log;
    Loaded l(NativeNote("<UL><LI>one<LI>two</UL>"));
    EXPECT_EQ(l.Text().strText, "\xE2\x80\xA2one\n\xE2\x80\xA2two\n");
    // Offsets count characters, so the three-byte bullet counts as one and "•one" plus its line
    // feed makes 5. Line one is therefore 13@0 to 14@5, line two 13@5 to 14@10, inside the list
    // pair 11@0 and 12@10.
    EXPECT_EQ(l.Tags(), "11@0 13@0 14@5 13@5 14@10 12@10");
    EXPECT_TRUE(log.Has("Detected unclosed bulleted line - fixing"));
}

TEST(HtmlReaderText, ForeignWhitespaceRules)
{
    // A source line break with its indent shrinks to one blank. In the second page the nbsp is not
    // swallowed by the blanks around it, so two characters remain between a and b.
    Loaded a("<html><body>a\n   b</body></html>", true);
    EXPECT_EQ(a.Text().strText, "a b");
    Loaded b("<html><body>a &nbsp; b</body></html>", true);
    EXPECT_EQ(b.Text().strText, "a  b");
}

TEST(HtmlReaderText, NativeLineFeedsStayUntilTheFirstBreak)
{
    // The first line feed is kept, the BR becomes one, and the line feed after z turns into a
    // blank because a BR has been seen by then.
    Loaded l(NativeNote("x\ny<BR>z\nw"));
    EXPECT_EQ(l.Text().strText, "x\ny\nz w");
}

TEST(HtmlReaderText, SpanOverBlanksLeavesNoTagsAroundAWordBothEnds)
{
    // A style over nothing but blanks leaves no tags. Around a word both begin tags share offset 1
    // and both end tags offset 5, with colour ahead of bold at either end.
    Loaded blank(NativeNote("a<span style=\"color:#ff0000; font-weight:bold\">  </span>b"));
    EXPECT_EQ(blank.Tags(), "");
    Loaded word(NativeNote("a<span style=\"color:#ff0000; font-weight:bold\">word</span>b"));
    EXPECT_EQ(word.Tags(), "7@1 1@1 8@5 2@5");
}

TEST(HtmlReaderText, ParagraphAlignment)
{
    Loaded centre(NativeNote("<p align=\"center\">a</p>"));
    EXPECT_EQ(centre.Tags(), "23@0 24@1");
    Loaded left(NativeNote("<p>a</p>"));
    EXPECT_EQ(left.Tags(), "");
}

TEST(HtmlReaderText, ForeignParagraphsAreSeparatedByAnEmptyLine)
{
    // Each closing paragraph adds two line feeds, the last one included. The page has no title
    // element, so the note gets the default title.
    Loaded l("<html><body><p>one</p><p>two</p></body></html>", true);
    EXPECT_EQ(l.Text().strText, "one\n\ntwo\n\n");
    EXPECT_EQ(l.Note(0).strTitle, "New note");
}

TEST(HtmlReaderText, ForeignTablesAndInlineElements)
{
    Loaded l(
        "<html><body><table><tr><td>a</td><td>b</td></tr></table><strong>s</strong><em>e</em>"
        "<hr><h1>h</h1><script>no</script><style>no</style><picture>no</picture></body></html>",
        true);
    // Each cell ends in a tab and the row in a line feed, which makes 5 characters, so the bold
    // "s" runs from 5 to 6 and the italic "e" from 6 to 7. The heading adds no tags, and the
    // content of script, style and picture is dropped.
    EXPECT_EQ(l.Text().strText, "a\tb\t\nse\nh\n");
    EXPECT_EQ(l.Tags(), "1@5 2@6 3@6 4@7");
}

TEST(HtmlReaderText, CharacterCountIsKeptWhileAppending)
{
    // Each round adds a two-byte and a one-byte character, so the text ends at 6000 bytes but 4000
    // characters. A count kept in bytes would put the last tag past the end of the text.
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "\xC3\xA4<b>x</b>";
    Loaded l(NativeNote(body));
    RichText& rt = l.Text();
    EXPECT_EQ(rt.nTextLength, 4000);
    EXPECT_EQ(Utf8CharCount(rt.strText), 4000);
    EXPECT_EQ(rt.lstFmt.back().nOffset, 4000);
}

TEST(HtmlReaderText, InvalidReferencesAndBytesNeverGiveInvalidUtf8)
{
    // The inputs are a surrogate, the number one past the last code point 0x10FFFF, a byte that
    // UTF-8 never uses, and a lead byte with no continuation. The literal is split after \xff
    // because the d would otherwise be read as part of the escape.
    Loaded l(
        NativeNote("a&#xD800;b&#1114112;c\xff"
                   "d\xC3"));
    const std::string& t = l.Text().strText;
    EXPECT_TRUE(g_utf8_validate(t.data(), (gssize)t.size(), nullptr)) << t;
    // Five bytes: a, the three bytes of U+FFFD, and b.
    EXPECT_EQ(t.substr(0, 5),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(l.Text().nTextLength, Utf8CharCount(t));
}

// --- links, anchors, pictures ------------------------------------------------------

TEST(HtmlReaderLinks, EmptyNamedAnchorMarksItsOffset)
{
    // An anchor needs an empty element: x is recorded after "ab" at offset 2, while y encloses
    // text and leaves no entry.
    Loaded l(NativeNote("ab<A name=\"x\"></A>cd<A name=\"y\">t</A>"));
    ASSERT_EQ(l.Text().lstAnchors.size(), 1u);
    EXPECT_EQ(l.Text().lstAnchors[0].strName, "x");
    EXPECT_EQ(l.Text().lstAnchors[0].nOffset, 2);
    EXPECT_EQ(l.doc.m_mapAnchors["x"], l.Note(0).strID);
}

TEST(HtmlReaderLinks, HrefForms)
{
    struct Case {
        const char* href;
        const char* url;
        const char* noteId;
    } cases[] = {
        {"#ID", "", "ID"},
        {"file://C:/docs/b.ztd#ID", "file://C:/docs/b.ztd", "ID"},
        {"file://C:/docs/b.html#top", "file://C:/docs/b.html#top", ""},
        {"https://a.org/x#frag", "https://a.org/x#frag", ""},
        {"file://#ID", "file://", "ID"},
        {"/abs/p.png", "file:///abs/p.png", ""},
        {"file://http://web.org/", "http://web.org/", ""},
        {"javascript:open_window('http://w.org/p')", "http://w.org/p", ""},
    };
    for (const Case& c : cases) {
        Loaded l(NativeNote(std::string("a<A href=\"") + c.href + "\">bc</A>"));
        ASSERT_EQ(l.Text().lstLinks.size(), 1u) << c.href;
        const LinkInfo& link = l.Text().lstLinks[0];
        EXPECT_EQ(link.strURL, c.url) << c.href;
        EXPECT_EQ(link.strNoteID, c.noteId) << c.href;
        EXPECT_EQ(link.nOffset, 1);
        EXPECT_EQ(link.nLength, 2);
    }
}

TEST(HtmlReaderLinks, RepeatedNoteIdGetsTheFreshIdAndOneLogLine)
{
    DocLogCapture log;
    Loaded l(Native(
        "<DL><DT><A name=\"SameIDSameIDSameIDSame\"></A>one<DT><A name=\"SameIDSameIDSameIDSame\"></A>two</DL>"));
    ASSERT_EQ(l.doc.GetNodeCount(), 2);
    // The first note keeps the ID and the later one changes. The map leads from the old ID to the
    // new one.
    EXPECT_EQ(l.Note(0).strID, "SameIDSameIDSameIDSame");
    EXPECT_NE(l.Note(1).strID, "SameIDSameIDSameIDSame");
    EXPECT_EQ(l.reader.m_mapRemappedIDs["SameIDSameIDSameIDSame"], l.Note(1).strID);
    EXPECT_TRUE(
        log.Has("Two notes with same ID (SameIDSameIDSameIDSame). New one changed to: (" + l.Note(1).strID + ").", 1));
    // Titles reach the log at trace level only.
    EXPECT_TRUE(log.Has("Note (SameIDSameIDSameIDSame) title: 'one'", 1));
}

TEST(HtmlReaderLinks, WebPictureIsOnlyRecorded)
{
    // Nothing is fetched during the load. The note index and the offset 2 after "ab" are kept with
    // the address, so the place of the picture is not lost.
    Loaded l(NativeNote("ab<img title=\"t\" src=\"https://web.org/p.png\">c"));
    EXPECT_TRUE(l.Text().lstPictures.empty());
    ASSERT_EQ(l.reader.m_lstExtImages.size(), 1u);
    EXPECT_EQ(l.reader.m_lstExtImages[0].strSrc, "https://web.org/p.png");
    EXPECT_EQ(l.reader.m_lstExtImages[0].strTitle, "t");
    EXPECT_EQ(l.reader.m_lstExtImages[0].nNoteIdx, 0);
    EXPECT_EQ(l.reader.m_lstExtImages[0].nOffset, 2);
}

TEST(HtmlReaderLinks, UndecodableIconLeavesTheIconAndCountsTheFailure)
{
    // The data gives no usable picture, yet the note itself still loads. Its icon type stays at
    // -2, and no custom icon is stored.
    Loaded l(Native("<DL><DT><img src=\"data:image/png;base64,AAAA\">t</DL>"));
    EXPECT_EQ(l.Note(0).nIconType, -2);
    EXPECT_EQ(l.reader.m_nFailedImages, 1);
    EXPECT_TRUE(l.doc.m_lstCustomIcons.empty());
}

TEST(HtmlReaderLinks, LocalPictureIsNeverReadFromAString)
{
    DocLogCapture log;
    Loaded l(NativeNote("a<img src=\"/etc/hostname\">b"));
    EXPECT_TRUE(l.Text().lstPictures.empty());
    // An empty picture list could also come from a file that does not decode, so the message is
    // what shows that the path was skipped.
    EXPECT_TRUE(log.Has("Skipped embedding image: /etc/hostname"));
}

}  // namespace
