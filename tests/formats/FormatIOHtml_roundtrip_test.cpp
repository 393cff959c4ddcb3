// Write then read back: a document built in memory with every field the
// native HTML format carries is rendered by the writer and parsed by the
// reader into a fresh document, which must equal it field by field; a
// second write of the read document gives the same bytes.
#include "formats/FormatIOHtml.h"

#include "Base64.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "support/DocOutline.h"
#include "support/HtmlTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets only the type and the offset; the other fields keep whatever FmtInfo gives them by default.
// A colour tag needs its colour assigned afterwards, as BuildRich does.
FmtInfo Tag(int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    return tag;
}

GdkColor Rgb(uint16_t r, uint16_t g, uint16_t b)
{
    // The empty braces zero the whole struct, so a member not set below never holds a stray value.
    GdkColor c{};
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

// Fills the document that both full round trip tests compare. It returns void because the fatal
// gtest assertions need that, and such an assertion leaves only this function, not the calling
// test.
void BuildRich(NoteDocument& doc, const std::string& png)
{
    // Two spaces of indent make one level. The notes get indexes in reading order, Alpha 0, Beta
    // 1, Gamma 2, Delta 3 and Epsilon 4, and the GetNodeByIdx calls below depend on that order.
    ASSERT_TRUE(BuildDocFromOutline(doc, "Alpha\n  Beta\n    Gamma\n  Delta\nEpsilon", false));
    doc.m_strUID = "DocUIDDocUIDDocUIDDocU1";
    doc.m_strAuthor = "Ann";
    doc.m_strTitle = "Round trip";
    doc.m_nLastNote = 3;
    doc.m_bReadOnly = true;
    doc.m_nPropModified = 1700000001;
    // The value mixes quotes, an ampersand and angle brackets, so it comes back equal only if the
    // writer escapes it and the reader undoes exactly that.
    doc.m_lstCustomProps.push_back({"owner", "a \"b\" & <c>"});
    doc.m_mapDeletedNotes["GoneGoneGoneGoneGone12"] = 1;
    doc.m_mapDeletedAtts["AttGoneAttGoneAttGone1"] = 1;
    int i = 0;
    // The counter gives each note its own dates and hashes, so values swapped between notes show
    // up in the comparison. Epsilon, for example, gets creation date 1600000004, forty times 'e'
    // and forty times '4'.
    for (NoteNode& n : doc.GetNodeList()) {
        n.nDateCreated = 1600000000 + i;
        n.nDateModified = 1600001000 + i;
        n.strHash = std::string(40, static_cast<char>('a' + i));
        n.strHashHtml = std::string(40, static_cast<char>('0' + i));
        // Must come before the first use of pData, both on the next line and in the note-specific
        // code further down.
        n.EnsureDataAllocated();
        n.pData->richText.SetText("Text of " + n.strTitle + " <&>\nsecond line");
        i++;
    }
    // The bookmark is keyed by Beta's ID, and the string test later expects that same ID in
    // strPath.
    doc.m_lstBookmarks.Insert("First mark", doc.GetNodeByIdx(1).strID.c_str(), -1);

    NoteNode& alpha = doc.GetNodeByIdx(0);
    alpha.nIconType = 0;
    alpha.strIconInfo = "folder";
    alpha.bExpanded = alpha.bFinished = alpha.bReadOnly = alpha.bTemplate = 1;
    alpha.bUseCustomTxtColor = 1;
    // The low byte of each channel is zero, so nothing is lost when the format cuts a channel to 8
    // bits: 0x1200 is kept as 0x12.
    alpha.colorText = Rgb(0x1200, 0x3400, 0x5600);
    alpha.bUseCustomNoteBkgColor = 1;
    alpha.colorNoteBkg = Rgb(0xab00, 0xcd00, 0xef00);
    alpha.pData->strKeywords = "one;two";
    alpha.pData->strSourceLanguage = "cpp";
    alpha.pData->lstProperties.push_back({"status", "draft & <wip>"});
    Task& task = alpha.pData->task;
    // ExpectSameNote looks at the other task fields only when this flag is set, so without it the
    // values below would go uncompared.
    task.bEnabled = true;
    task.dtCreated = Timestamp(1600000100);
    task.dtDue = Timestamp(1600000200);
    task.nPriority = 3;
    task.nStatus = 1;
    task.nRepeating = 2;
    task.strScriptPath = "run.lua";

    RichText& rt = alpha.pData->richText;  // "Text of Alpha <&>\nsecond line"
    // Offsets count characters of the text above, and an end tag sits just past the last covered
    // character. Bold 0 to 4 covers "Text", the colour from 5 to 7 covers "of" and italic 8 to 13
    // covers "Alpha". The tags are added in rising offset order.
    rt.lstFmt.push_back(Tag(FMT_BOLD_BEGIN, 0));
    rt.lstFmt.push_back(Tag(FMT_BOLD_END, 4));
    FmtInfo color = Tag(FMT_COLOR_BEGIN, 5);
    color.color = Rgb(0xff00, 0, 0);
    rt.lstFmt.push_back(color);
    // The same struct is reused, so the end tag carries the colour of its begin tag; the
    // comparison checks the colour of end tags too.
    color.nType = FMT_COLOR_END;
    color.nOffset = 7;
    rt.lstFmt.push_back(color);
    rt.lstFmt.push_back(Tag(FMT_ITALIC_BEGIN, 8));
    rt.lstFmt.push_back(Tag(FMT_ITALIC_END, 13));

    NoteNode& beta = doc.GetNodeByIdx(1);
    LinkInfo link;
    // An internal link, from the first four characters of Beta's text ("Text") to Gamma by its ID.
    link.strNoteID = doc.GetNodeByIdx(2).strID;
    link.nOffset = 0;
    link.nLength = 4;
    beta.pData->richText.lstLinks.push_back(link);
    // The struct is reused for a web link over "Beta" (offset 8, length 4). Without this clear,
    // the second link would hold a note ID and a URL at once.
    link.strNoteID.clear();
    link.strURL = "https://example.org/a?b=1";
    link.nOffset = 8;
    link.nLength = 4;
    beta.pData->richText.lstLinks.push_back(link);
    AnchorInfo anchor;
    anchor.strName = "mark1";
    anchor.nOffset = 5;
    beta.pData->richText.lstAnchors.push_back(anchor);

    NoteNode& gamma = doc.GetNodeByIdx(2);
    PixInfo pic;
    pic.strData = png;
    pic.strName = "green.png";
    pic.bPNG = true;
    // Puts the picture inside the first word, after "Te", so its position has to survive between
    // text characters and not just at an edge.
    pic.nOffset = 2;
    gamma.pData->richText.lstPictures.push_back(pic);
    AttInfo att;
    att.strTitle = "data & more.bin";
    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end the string at once. Four raw bytes plus the six characters of " bytes" make
    // 10, the same number as nSize.
    att.strData = std::string("\x00\x01\x02\xff bytes", 10);
    att.nSize = 10;
    // Not a digest of the data. The comparison expects it back as it stands, so a hash recomputed
    // on the way would be noticed.
    att.strHash = "hashhashhash";
    att.strCode = "CodeCodeCodeCodeCode12";
    gamma.pData->lstAttachments.push_back(att);
    gamma.bHasAttachments = 1;

    NoteNode& delta = doc.GetNodeByIdx(3);
    // Replaces the text given in the loop. pData stays allocated, and ExpectSameNote requires the
    // note read back to have its data block as well, even with no text.
    delta.pData->richText.SetText("");  // a leaf without text
}

// Renders the whole document with a fresh walker and a fresh format object, so two calls share no
// state and their outputs can be compared byte for byte. It uses EXPECT since a fatal assertion
// cannot be used in a function that returns a value; after a failed save the caller still gets
// whatever was written.
std::string WriteAll(NoteDocument& doc)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    FormatIO_HTML format;
    std::string out;
    EXPECT_EQ(format.SaveToString(out, doc, walker), SAVE_OK);
    return out;
}

// The format keeps 8 bits per colour channel.
bool SameColor8(const GdkColor& a, const GdkColor& b)
{
    // Dropping the low byte makes 0x1200 and 0x12ff equal, while 0x1200 and 0x1300 differ.
    return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}

// The first argument is the original, the second the note read back. The original must have pData
// allocated, as it is dereferenced without a check. A fatal assertion ends only this call, so the
// caller's loop goes on to the next note.
void ExpectSameNote(const NoteNode& a, const NoteNode& b)
{
    // Adds the note's title to each failure message, since the callers run this in a loop.
    SCOPED_TRACE(a.strTitle);
    EXPECT_EQ(a.strID, b.strID);
    EXPECT_EQ(a.strParentID, b.strParentID);
    EXPECT_EQ(a.nPos, b.nPos);
    EXPECT_EQ(a.strTitle, b.strTitle);
    EXPECT_EQ(a.strHash, b.strHash);
    EXPECT_EQ(a.strHashHtml, b.strHashHtml);
    EXPECT_EQ(a.nDateCreated, b.nDateCreated);
    EXPECT_EQ(a.nDateModified, b.nDateModified);
    EXPECT_EQ(a.nIconType, b.nIconType);
    EXPECT_EQ(a.strIconInfo, b.strIconInfo);
    EXPECT_EQ(a.bExpanded, b.bExpanded);
    EXPECT_EQ(a.bFinished, b.bFinished);
    EXPECT_EQ(a.bReadOnly, b.bReadOnly);
    EXPECT_EQ(a.bTemplate, b.bTemplate);
    EXPECT_EQ(a.bUseCustomTxtColor, b.bUseCustomTxtColor);
    EXPECT_EQ(a.bUseCustomNoteBkgColor, b.bUseCustomNoteBkgColor);
    // A colour is compared only when its flag is on. Testing the original's flag is enough,
    // because the flags were compared just above.
    if (a.bUseCustomTxtColor) {
        EXPECT_TRUE(SameColor8(a.colorText, b.colorText));
    }
    if (a.bUseCustomNoteBkgColor) {
        EXPECT_TRUE(SameColor8(a.colorNoteBkg, b.colorNoteBkg));
    }
    // Fatal, because the data block is dereferenced two lines below.
    ASSERT_NE(b.pData, nullptr);
    const NoteNodeData& da = *a.pData;
    const NoteNodeData& db = *b.pData;
    EXPECT_EQ(da.richText.strText, db.richText.strText);
    EXPECT_TRUE(da.richText.lstFmt == db.richText.lstFmt);
    // The list comparison above is not fatal, so the sizes are asserted before the loop indexes
    // both lists. The loop then compares colours by their upper 8 bits.
    ASSERT_EQ(da.richText.lstFmt.size(), db.richText.lstFmt.size());
    for (size_t i = 0; i < da.richText.lstFmt.size(); i++)
        EXPECT_TRUE(SameColor8(da.richText.lstFmt[i].color, db.richText.lstFmt[i].color)) << i;
    ASSERT_EQ(da.richText.lstLinks.size(), db.richText.lstLinks.size());
    for (size_t i = 0; i < da.richText.lstLinks.size(); i++) {
        EXPECT_EQ(da.richText.lstLinks[i].strURL, db.richText.lstLinks[i].strURL);
        EXPECT_EQ(da.richText.lstLinks[i].strNoteID, db.richText.lstLinks[i].strNoteID);
        EXPECT_EQ(da.richText.lstLinks[i].nOffset, db.richText.lstLinks[i].nOffset);
        EXPECT_EQ(da.richText.lstLinks[i].nLength, db.richText.lstLinks[i].nLength);
    }
    EXPECT_TRUE(da.richText.lstAnchors == db.richText.lstAnchors);
    ASSERT_EQ(da.richText.lstPictures.size(), db.richText.lstPictures.size());
    for (size_t i = 0; i < da.richText.lstPictures.size(); i++) {
        EXPECT_EQ(da.richText.lstPictures[i].strData, db.richText.lstPictures[i].strData);
        EXPECT_EQ(da.richText.lstPictures[i].strName, db.richText.lstPictures[i].strName);
        EXPECT_EQ(da.richText.lstPictures[i].nOffset, db.richText.lstPictures[i].nOffset);
        EXPECT_EQ(da.richText.lstPictures[i].bPNG, db.richText.lstPictures[i].bPNG);
    }
    ASSERT_EQ(da.lstAttachments.size(), db.lstAttachments.size());
    for (size_t i = 0; i < da.lstAttachments.size(); i++) {
        EXPECT_EQ(da.lstAttachments[i].strTitle, db.lstAttachments[i].strTitle);
        EXPECT_EQ(da.lstAttachments[i].strData, db.lstAttachments[i].strData);
        EXPECT_EQ(da.lstAttachments[i].nSize, db.lstAttachments[i].nSize);
        EXPECT_EQ(da.lstAttachments[i].strHash, db.lstAttachments[i].strHash);
        EXPECT_EQ(da.lstAttachments[i].strCode, db.lstAttachments[i].strCode);
    }
    EXPECT_EQ(da.lstProperties, db.lstProperties);
    EXPECT_EQ(da.strKeywords, db.strKeywords);
    EXPECT_EQ(da.strSourceLanguage, db.strSourceLanguage);
    EXPECT_EQ(da.task.bEnabled, db.task.bEnabled);
    // With the task switched off, its remaining fields are left out of the comparison.
    if (da.task.bEnabled) {
        EXPECT_EQ(da.task.dtCreated.m_nTime, db.task.dtCreated.m_nTime);
        EXPECT_EQ(da.task.dtDue.m_nTime, db.task.dtDue.m_nTime);
        EXPECT_EQ(da.task.nPriority, db.task.nPriority);
        EXPECT_EQ(da.task.nStatus, db.task.nStatus);
        EXPECT_EQ(da.task.nRepeating, db.task.nRepeating);
        EXPECT_EQ(da.task.strScriptPath, db.task.strScriptPath);
    }
}

TEST(HtmlRoundTrip, WrittenDocumentReadsBackFieldByField)
{
    const std::string png = HtmlTestPng(3, 2, 0x00ff00ff);
    NoteDocument doc;
    BuildRich(doc, png);
    const std::string html = WriteAll(doc);

    NoteDocument back;
    FormatIO_HTML reader;
    // Fatal, because the checks below read from the loaded document.
    ASSERT_EQ(reader.LoadFromString(html, back), LOAD_OK);
    EXPECT_EQ(back.m_strUID, doc.m_strUID);
    EXPECT_EQ(back.m_strAuthor, doc.m_strAuthor);
    EXPECT_EQ(back.m_strTitle, doc.m_strTitle);
    EXPECT_EQ(back.m_bReadOnly, doc.m_bReadOnly);
    EXPECT_EQ(back.m_nPropModified, doc.m_nPropModified);
    EXPECT_EQ(back.m_nLastNote, doc.m_nLastNote);
    EXPECT_EQ(back.m_lstCustomProps, doc.m_lstCustomProps);
    EXPECT_EQ(back.m_mapDeletedNotes.size(), 1u);
    EXPECT_EQ(back.m_mapDeletedNotes.count("GoneGoneGoneGoneGone12"), 1u);
    EXPECT_EQ(back.m_mapDeletedAtts.count("AttGoneAttGoneAttGone1"), 1u);
    // The size is asserted first so that indexing the first bookmark is valid.
    ASSERT_EQ(back.m_lstBookmarks.size(), 1u);
    EXPECT_EQ(back.m_lstBookmarks[0].strTitle, "First mark");
    EXPECT_EQ(back.m_lstBookmarks[0].strPath, doc.GetNodeByIdx(1).strID);
    // Equal counts let the loop below use one index for both documents.
    ASSERT_EQ(back.GetNodeCount(), doc.GetNodeCount());
    // The writer repairs nothing here: the picture is still in place.
    ASSERT_EQ(doc.GetNodeByIdx(2).pData->richText.lstPictures.size(), 1u);
    for (int i = 0; i < doc.GetNodeCount(); i++)
        ExpectSameNote(doc.GetNodeByIdx(static_cast<uint64_t>(i)), back.GetNodeByIdx(static_cast<uint64_t>(i)));
    EXPECT_EQ(DocToOutline(back), DocToOutline(doc));

    // The read document writes the same bytes again.
    EXPECT_EQ(WriteAll(back), html);
}

// Takes the same document through a file on disk, with SaveNative and Load in place of the string
// calls, and then compares the notes.
TEST(HtmlRoundTrip, FileSavedAndLoadedBack)
{
    TempDir dir;
    const std::string path = dir.File("round.ztd");
    NoteDocument doc;
    BuildRich(doc, HtmlTestPng(3, 2, 0x00ff00ff));
    {
        // The inner scope destroys the walker and the writer before the file is opened for
        // reading.
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        FormatIO_HTML writer;
        ASSERT_EQ(writer.SaveNative(path.c_str(), walker), SAVE_OK);
    }
    NoteDocument back;
    FormatIO_HTML reader;
    ASSERT_EQ(reader.Load(path.c_str(), back, -1), LOAD_OK);
    ASSERT_EQ(back.GetNodeCount(), doc.GetNodeCount());
    for (int i = 0; i < doc.GetNodeCount(); i++)
        ExpectSameNote(doc.GetNodeByIdx(static_cast<uint64_t>(i)), back.GetNodeByIdx(static_cast<uint64_t>(i)));
}

// An attachment without bytes is written as a data link with nothing after
// "base64,"; it reads back as an attachment (zero bytes, its title, code and
// hash), beside a non-empty one, and never as the note's title link.
TEST(HtmlRoundTrip, EmptyAttachmentStaysAnAttachment)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "Holder\n  Child\nPlain", false));
    // Index 0 is Holder, which has a child and no text; index 2 is Plain, a leaf with text. The
    // two attachments are thus tried in both kinds of note.
    for (int idx : {0, 2}) {
        NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(idx));
        note.EnsureDataAllocated();
        if (idx == 2)
            note.pData->richText.SetText("some text");
        // The empty attachment goes in first and the full one second; the checks after loading
        // rely on that order.
        AttInfo empty;
        empty.strTitle = "empty & nothing.txt";
        empty.strCode = "EmptyCodeEmptyCode1234";
        empty.strHash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
        empty.nSize = 0;
        note.pData->lstAttachments.push_back(empty);
        AttInfo full;
        full.strTitle = "full.bin";
        full.strData = "xyz";
        full.nSize = 3;
        full.strCode = "FullCodeFullCodeFull12";
        note.pData->lstAttachments.push_back(full);
        note.bHasAttachments = 1;
    }
    const std::string html = WriteAll(doc);
    // The closing quote straight after the comma shows that an empty payload was really written.
    // Without this check the test could pass while never reaching that case.
    ASSERT_NE(html.find("href=\"data:application/octet-stream;base64,\""), std::string::npos);

    NoteDocument back;
    FormatIO_HTML reader;
    ASSERT_EQ(reader.LoadFromString(html, back), LOAD_OK);
    ASSERT_EQ(back.GetNodeCount(), 3);
    for (int idx : {0, 2}) {
        SCOPED_TRACE(idx);
        const NoteNode& note = back.GetNodeByIdx(static_cast<uint64_t>(idx));
        ASSERT_NE(note.pData, nullptr);
        // The empty data link must not end up as the note's own link, nor, two lines down, as a
        // link inside the text.
        EXPECT_TRUE(note.pData->link.strURL.empty());
        EXPECT_TRUE(note.pData->link.strNoteID.empty());
        EXPECT_TRUE(note.pData->richText.lstLinks.empty());
        ASSERT_EQ(note.pData->lstAttachments.size(), 2u);
        const AttInfo& empty = note.pData->lstAttachments[0];
        EXPECT_EQ(empty.strTitle, "empty & nothing.txt");
        EXPECT_EQ(empty.strCode, "EmptyCodeEmptyCode1234");
        EXPECT_EQ(empty.strHash, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
        EXPECT_EQ(empty.nSize, 0);
        EXPECT_TRUE(empty.strData.empty());
        EXPECT_EQ(note.pData->lstAttachments[1].strData, "xyz");
        EXPECT_TRUE(note.bHasAttachments);
    }
    EXPECT_EQ(back.GetNodeByIdx(2).pData->richText.strText, "some text");
    EXPECT_EQ(WriteAll(back), html);
}

// A document title or author with markup characters (a fuzzing run found a
// title taken from a client's page) is written escaped: it reads back the
// same and the notes after it still load.
TEST(HtmlRoundTrip, DocumentTitleAndAuthorWithMarkupCharactersReadBack)
{
    // The fourth text holds ready-made entities that must come back as typed: decoding them once
    // too often would turn "&amp;" into "&". The last one opens a comment without closing it,
    // which unescaped could swallow the notes that follow.
    for (const char* text : {"a <b> \"c\" & d", "x<t\"y", "x\"y>z", "&amp; &lt;tag&gt; &#65;", "<!-- no comment"}) {
        // Each text is tried once as title and once as author, in a new document each time.
        for (bool author : {false, true}) {
            SCOPED_TRACE(std::string(author ? "author " : "title ") + text);
            NoteDocument doc;
            ASSERT_TRUE(BuildDocFromOutline(doc, "One\n  Two", false));
            (author ? doc.m_strAuthor : doc.m_strTitle) = text;
            const std::string html = WriteAll(doc);
            NoteDocument back;
            FormatIO_HTML reader;
            ASSERT_EQ(reader.LoadFromString(html, back), LOAD_OK);
            EXPECT_EQ(author ? back.m_strAuthor : back.m_strTitle, text);
            // An unchanged outline shows that the markup in the header text neither added notes
            // nor hid any.
            EXPECT_EQ(DocToOutline(back), "One\n  Two");
        }
    }
}

// Supplies a genuine image for the picture in the test below. The size is passed along with the
// pointer because PNG data contains zero bytes.
std::string PngBase64()
{
    const std::string png = HtmlTestPng(2, 2, 0xff0000ff);
    std::string out;
    b64encode(reinterpret_cast<const unsigned char*>(png.data()), png.size(), out, false);
    return out;
}

// Single-quoted attributes can carry double quotes and markup into a note ID
// or a link target (a fuzzing run found such an ID). Such an ID is not taken
// (the note keeps its fresh one) and a quote in a link becomes %22, so the
// written document reads back with the same notes and links.
TEST(HtmlRoundTrip, QuotesInNoteIdsAndLinksCannotChangeTheWrittenStructure)
{
    // Two notes, a and b. Single-quoted values hold a double quote followed by markup in a note
    // ID, a web link, an attachment code, an internal link and a picture title. The second note's
    // ID ends in a control character instead.
    const std::string html =
        "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"><BODY><DL>"
        "<DT><A name='X\"></A></DT><DT>evil'></A>a<DD>t<A href='http://e.org/\"><DT>x'>l</A>"
        "<DT><A name='ok\x01'></A>b"
        "<A code='c\"></A><DT>z' href=\"data:application/octet-stream;base64,eHl6\"></A>"
        "<DD><A href='#N\"></A><DT>y'>m</A>"
        "<img title='p\"><DT>w' src=\"data:image/png;base64," +
        PngBase64() + "\"></DL>";
    NoteDocument doc;
    FormatIO_HTML reader;
    ASSERT_EQ(reader.LoadFromString(html, doc), LOAD_OK);
    // Five of the quoted values contain a DT tag. If the reader took one of them for real markup,
    // there would be more than two notes.
    ASSERT_EQ(doc.GetNodeCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(doc.GetNodeByIdx(static_cast<uint64_t>(i)).strID.find_first_of("\"<>&\x01"), std::string::npos);
    // Using at() makes a missing link throw, which gtest reports as a failure, instead of reading
    // past the end of the list.
    const LinkInfo& link = doc.GetNodeByIdx(0).pData->richText.lstLinks.at(0);
    // Only the double quote is replaced; the angle brackets stay as they were.
    EXPECT_EQ(link.strURL, "http://e.org/%22><DT>x");
    // The leading # marks an internal link and is dropped, and the rest goes into strNoteID with
    // its quote replaced.
    EXPECT_EQ(doc.GetNodeByIdx(1).pData->richText.lstLinks.at(0).strNoteID, "N%22></A><DT>y");
    // Attachment codes, and picture names on the next line, get the same replacement as link
    // targets.
    EXPECT_EQ(doc.GetNodeByIdx(1).pData->lstAttachments.at(0).strCode, "c%22></A><DT>z");
    EXPECT_EQ(doc.GetNodeByIdx(1).pData->richText.lstPictures.at(0).strName, "p%22><DT>w");

    const std::string first = WriteAll(doc);
    NoteDocument back;
    // A separate reader, so the second load cannot lean on state left by the first.
    FormatIO_HTML reader2;
    ASSERT_EQ(reader2.LoadFromString(first, back), LOAD_OK);
    EXPECT_EQ(DocToOutline(back), DocToOutline(doc));
    EXPECT_EQ(back.GetNodeByIdx(0).pData->richText.lstLinks.at(0).strURL, link.strURL);
    // The replacement is stable: %22 comes back as %22, neither turned back into a quote nor
    // encoded a second time.
    EXPECT_EQ(back.GetNodeByIdx(1).pData->richText.lstLinks.at(0).strNoteID, "N%22></A><DT>y");
    EXPECT_EQ(WriteAll(back), first);
}

}  // namespace
