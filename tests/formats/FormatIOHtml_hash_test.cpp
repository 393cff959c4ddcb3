// Note hashes and the one-note HTML rendering they are computed from: a
// table of notes (plain, formatted, with pictures, links, anchors,
// attachments) with their expected rendering written out from the format,
// the SHA-1 digests checked against Python's hashlib; the text-hash
// shortcuts of SetText and RecalcHashes; the document folds over bookmarks
// and custom properties; the HTML format's refresh of missing hashes.
#include "formats/FormatIOHtml.h"

#include "DocActionBase.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "support/DocOutline.h"
#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Leaves the colour fields at their defaults; a colour tag has to be completed by the caller.
FmtInfo Tag(int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    return tag;
}

// One note and its expected rendering. The html text serves twice: it is compared with the
// renderer's output and is also the input for the expected HTML digest.
struct RenderCase {
    const char* name;
    // Writes straight into pData, so the caller must allocate the note's data before calling it.
    std::function<void(NoteNode&)> build;
    std::string html;
};

std::vector<RenderCase> Cases()
{
    return {
        {"plain", [](NoteNode& n) { n.pData->richText.strText = "Hello <World> & \"you\"\nbye"; },
         "Hello &lt;World&gt; &amp; &quot;you&quot;<BR>\nbye"},
        {"formatted",
         [](NoteNode& n) {
             // Offsets lie between characters: bold from 1 to 3 covers "bc", and the colour from 3
             // to 4 covers "d".
             n.pData->richText.strText = "abcd";
             n.pData->richText.lstFmt.push_back(Tag(FMT_BOLD_BEGIN, 1));
             n.pData->richText.lstFmt.push_back(Tag(FMT_BOLD_END, 3));
             FmtInfo c = Tag(FMT_COLOR_BEGIN, 3);
             // Colour channels have 16 bits and the rendering uses the high byte, so 0xff00 comes
             // out as ff.
             c.color.red = 0xff00;
             n.pData->richText.lstFmt.push_back(c);
             // The same object is reused for the end tag, which therefore carries the colour of
             // its begin tag.
             c.nType = FMT_COLOR_END;
             c.nOffset = 4;
             n.pData->richText.lstFmt.push_back(c);
         },
         "a<b>bc</b><span style=\"color:#ff0000\">d</span>"},
        {"picture",
         [](NoteNode& n) {
             // The picture takes up no character of the text: at offset 1 it is written between a
             // and b. The bytes PIX are UElY in base64.
             n.pData->richText.strText = "ab";
             PixInfo p;
             p.strData = "PIX";
             p.strName = "x.png";
             p.bPNG = true;
             p.nOffset = 1;
             n.pData->richText.lstPictures.push_back(p);
         },
         "a<img title=\"x.png\" src=\"data:image/png;base64,UElY\">b"},
        {"link",
         [](NoteNode& n) {
             n.pData->richText.strText = "see this";
             LinkInfo l;
             l.strNoteID = "TargetTargetTargetTarg";
             l.nOffset = 0;
             l.nLength = 3;
             n.pData->richText.lstLinks.push_back(l);
             // Each link has one target, so the note ID is cleared before the URL is set. A note
             // ID is written behind a #, a URL as it stands. The links cover characters 0 to 3 and
             // 4 to 8.
             l.strNoteID.clear();
             l.strURL = "https://example.org/";
             l.nOffset = 4;
             l.nLength = 4;
             n.pData->richText.lstLinks.push_back(l);
         },
         "<A href=\"#TargetTargetTargetTarg\">see</A> <A href=\"https://example.org/\">this</A>"},
        {"anchor",
         [](NoteNode& n) {
             // The anchor is written as an empty element at its offset. The blank before the
             // closing bracket is part of the rendering, so it enters the digest too.
             n.pData->richText.strText = "ab";
             AnchorInfo a;
             a.strName = "top";
             a.nOffset = 0;
             n.pData->richText.lstAnchors.push_back(a);
         },
         "<A name=\"top\" ></A>ab"},
        {"attachment",
         [](NoteNode& n) {
             // The attachment leaves no trace in the rendering, so a change to it would not show
             // in the HTML hash. Here the HTML and text digests come from the same input, "t".
             n.pData->richText.strText = "t";
             AttInfo a;
             a.strTitle = "f.bin";
             a.strData = "data";
             a.nSize = 4;
             n.pData->lstAttachments.push_back(a);
             n.bHasAttachments = 1;
         },
         "t"},
        {"background",
         [](NoteNode& n) {
             // The colour wraps the whole text in a DIV. Of each channel the high byte is used, so
             // 0x0100, 0x0200 and 0x0300 give 010203.
             n.pData->richText.strText = "bg";
             n.bUseCustomNoteBkgColor = 1;
             n.colorNoteBkg.red = 0x0100;
             n.colorNoteBkg.green = 0x0200;
             n.colorNoteBkg.blue = 0x0300;
         },
         "<DIV class=\"note_bkg\" style=\"background-color:#010203\">bg</DIV>"},
    };
}

// SHA-1 of each input from Python's hashlib, one hex digest per line.
std::vector<std::string> PythonSha1(const std::vector<std::string>& inputs)
{
    // Each input is sent as its byte length, a colon and the bytes, for example "3:abc". The
    // inputs may hold line feeds or colons or be empty, so no separator alone could divide them.
    std::string joined;
    for (const std::string& s : inputs)
        joined += std::to_string(s.size()) + ":" + s;
    // Reads bytes rather than text, so nothing is converted before hashing. It cuts at the first
    // colon, hashes the next n bytes and goes on with the rest until nothing is left.
    const char* script =
        "import sys,hashlib\n"
        "d=sys.stdin.buffer.read()\n"
        "while d:\n"
        "  n,_,d=d.partition(b':')\n"
        "  n=int(n)\n"
        "  print(hashlib.sha1(d[:n]).hexdigest())\n"
        "  d=d[n:]\n";
    std::string out;
    // A failed run is reported with its output, but the function goes on and returns whatever
    // lines it has. The caller must therefore check the count before indexing.
    EXPECT_TRUE(RunPython(script, joined, out)) << out;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // A last line without a line feed still counts; pos then moves past the end and the loop
        // stops.
        if (nl == std::string::npos)
            nl = out.size();
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

TEST(NoteHashes, RenderingAndHashesOfATableOfNotes)
{
    const std::vector<RenderCase> cases = Cases();
    // Holds two entries per case: the rendering at 2 * i and the text at 2 * i + 1. The text is
    // known only after build has run, so its place is filled later. One Python run then serves the
    // whole table.
    std::vector<std::string> inputs;
    for (const RenderCase& c : cases) {
        inputs.push_back(c.html);
        inputs.push_back(std::string());  // placeholder for the text
    }
    std::vector<NoteNode> notes(cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        notes[i].EnsureDataAllocated();
        cases[i].build(notes[i]);
        // A character count left over from the empty text would not match what build has stored.
        notes[i].pData->richText.nTextLength = -1;  // text was assigned directly
        inputs[2 * i + 1] = notes[i].pData->richText.strText;
    }
    const std::vector<std::string> digests = PythonSha1(inputs);
    ASSERT_EQ(digests.size(), inputs.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(RichText2Html(notes[i], true), cases[i].html);
        NoteNode& n = notes[i];
        n.strHash.clear();
        n.strHashHtml.clear();
        // Passing no hashes, with the last argument true, makes SetText compute both. Tags,
        // pictures and links must survive the call, since the HTML digest is that of the complete
        // rendering.
        n.SetText(n.pData->richText.strText.c_str(), nullptr, nullptr, true);
        EXPECT_EQ(n.strHash, digests[2 * i + 1]);
        EXPECT_EQ(n.strHashHtml, digests[2 * i]);
    }
}

TEST(NoteHashes, EmptyTextHashIsDigestOfZeroBytes)
{
    // Empty input is hashed like any other here. Leaving a note with empty text unhashed is
    // decided elsewhere, in UpdateHashes.
    std::string hash;
    NoteNode::CalcDataHash("", hash);
    EXPECT_EQ(hash, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    NoteNode::CalcDataHash("abc", hash);
    EXPECT_EQ(hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(NoteHashes, IdTitleDatesAndPositionDoNotEnterTheHtmlHash)
{
    NoteNode a, b;
    for (NoteNode* n : {&a, &b}) {
        n->EnsureDataAllocated();
        n->pData->richText.strText = "same\ntext";
        // The italic pair matters for the last check: a note without formatting would get its text
        // hash as HTML hash from RecalcHashes, and the two could not differ.
        n->pData->richText.lstFmt.push_back(Tag(FMT_ITALIC_BEGIN, 0));
        n->pData->richText.lstFmt.push_back(Tag(FMT_ITALIC_END, 4));
    }
    a.strID = "IdAIdAIdAIdAIdAIdAIdA1";
    a.strTitle = "First";
    a.nDateCreated = 100;
    a.nPos = 3;
    b.strID = "IdBIdBIdBIdBIdBIdBIdB2";
    b.strTitle = "Second";
    b.nDateModified = 999;
    a.RecalcHashes();
    b.RecalcHashes();
    EXPECT_EQ(a.strHashHtml, b.strHashHtml);
    EXPECT_NE(a.strHashHtml, a.strHash);
}

TEST(NoteHashes, PlainTextShortcutOfRecalcButNotOfSetText)
{
    // The same plain note can hold two different HTML hashes. SetText hashes the rendering
    // "a<BR>\nb", while RecalcHashes copies the text hash when there is nothing to render but
    // text. Code comparing HTML hashes must allow for which of them ran last.
    NoteNode n;
    n.SetText("a\nb", nullptr, nullptr, true);
    std::string text, html;
    NoteNode::CalcDataHash("a\nb", text);
    NoteNode::CalcDataHash("a<BR>\nb", html);
    EXPECT_EQ(n.strHash, text);
    EXPECT_EQ(n.strHashHtml, html);
    n.RecalcHashes();
    EXPECT_EQ(n.strHash, text);
    EXPECT_EQ(n.strHashHtml, text);
}

TEST(NoteHashes, SetTextWithGivenOrNoHashes)
{
    NoteNode n;
    // Given hashes are stored as they are, without being checked against the text.
    n.SetText("x", "given1", "given2", true);
    EXPECT_EQ(n.strHash, "given1");
    EXPECT_EQ(n.strHashHtml, "given2");
    // With no hashes and the last argument false, the old values stay although the text has
    // changed. Bringing them up to date is then up to the caller.
    n.SetText("changed", nullptr, nullptr, false);
    EXPECT_EQ(n.pData->richText.strText, "changed");
    EXPECT_EQ(n.strHash, "given1");
    EXPECT_EQ(n.strHashHtml, "given2");
}

// Stands in for an undo action and counts the pictures handed to it. Exec and Undo do nothing, as
// the test never runs the action itself.
class CountingUndo : public DocActionBase
{
public:
    bool Exec(bool) override { return true; }
    void Undo() override {}
    void PushPicture(PixInfo&) override { m_nPushed++; }
    int m_nPushed = 0;
};

TEST(NoteHashes, DeleteTxtTellsUndoOfPictureAndRehashes)
{
    NoteNode n;
    n.EnsureDataAllocated();
    n.pData->richText.SetText("abcd");
    PixInfo p;
    p.strData = "P";
    p.nOffset = 2;
    n.pData->richText.lstPictures.push_back(p);
    CountingUndo undo;
    // The cut removes b, c and the picture between them. The picture must go to the undo action
    // before it is lost, or the deletion could not be reversed. What remains is plain text, so
    // both hashes equal that of "ad".
    n.DeleteTxt(1, 0, 3, nullptr, &undo);
    EXPECT_EQ(undo.m_nPushed, 1);
    EXPECT_EQ(n.pData->richText.strText, "ad");
    EXPECT_TRUE(n.pData->richText.lstPictures.empty());
    std::string hash;
    NoteNode::CalcDataHash("ad", hash);
    EXPECT_EQ(n.strHash, hash);
    EXPECT_EQ(n.strHashHtml, hash);
}

// The values of std::hash differ between library implementations, so expected folds are computed
// with it rather than written out as constants.
uint64_t StdHash(const std::string& s)
{
    return std::hash<std::string>{}(s);
}

TEST(DocumentHashes, BookmarkAndCustomPropertyFolds)
{
    NoteDocument doc;
    EXPECT_EQ(doc.CalcBookmarkListHash(), 0u);
    EXPECT_EQ(doc.CalcCustomPropsHash(), 0u);
    doc.m_lstBookmarks.Insert("Title", "NoteId", -1);
    // The fold starts at 0 and for each string shifts left by one, then XORs in the string's hash.
    // An empty list thus gives 0, and a second bookmark continues from the value of the first.
    EXPECT_EQ(doc.CalcBookmarkListHash(), (StdHash("Title") << 1) ^ StdHash("NoteId"));
    doc.m_lstBookmarks.Insert("Other", "Id2", -1);
    const uint64_t before = doc.CalcBookmarkListHash();
    const uint64_t first = (StdHash("Title") << 1) ^ StdHash("NoteId");
    EXPECT_EQ(before, (((first << 1) ^ StdHash("Other")) << 1) ^ StdHash("Id2"));
    // The shift makes the order count: a plain XOR would give the same value after the swap.
    doc.m_lstBookmarks.Swap(0, 1);
    EXPECT_NE(doc.CalcBookmarkListHash(), before);

    doc.m_lstCustomProps.push_back({"name", "value"});
    EXPECT_EQ(doc.CalcCustomPropsHash(), (StdHash("name") << 1) ^ StdHash("value"));
    const uint64_t props = doc.CalcCustomPropsHash();
    doc.m_lstCustomProps[0].strValue = "value2";
    EXPECT_NE(doc.CalcCustomPropsHash(), props);
}

TEST(DocumentHashes, UpdateHashesFillsOneNoteAtATime)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC\nD"));
    // The assignments below write through pData, so each note needs its data first.
    for (NoteNode& n : doc.GetNodeList())
        n.EnsureDataAllocated();
    doc.GetNodeByIdx(0).pData->richText.strText = "a";
    doc.GetNodeByIdx(1).pData->richText.strText = "b";
    doc.GetNodeByIdx(2).strCloneOfID = "A";  // clones are never hashed
    doc.GetNodeByIdx(2).pData->richText.strText = "c";
    // With true, one call hashes one note and returns whether it found any work. A is done first,
    // then B; the third call returns false because the clone and the empty note do not count as
    // work.
    EXPECT_TRUE(doc.UpdateHashes(true));
    EXPECT_FALSE(doc.GetNodeByIdx(0).strHash.empty());
    EXPECT_TRUE(doc.GetNodeByIdx(1).strHash.empty());
    EXPECT_TRUE(doc.UpdateHashes(true));
    EXPECT_FALSE(doc.GetNodeByIdx(1).strHashHtml.empty());
    EXPECT_FALSE(doc.UpdateHashes(true));
    EXPECT_TRUE(doc.GetNodeByIdx(2).strHash.empty());
    EXPECT_TRUE(doc.GetNodeByIdx(3).strHash.empty());  // empty text
}

TEST(HtmlFormatHashes, EmptyDocumentNeedsNothing)
{
    NoteDocument doc;
    FormatIO_HTML format;
    // No load has taken place that would set the document, so the test sets it before asking about
    // hashes.
    format.m_pDoc = &doc;
    EXPECT_FALSE(format.AnyHashesToBeDone());
    EXPECT_FALSE(format.UpdateHashes(false));
}

TEST(HtmlFormatHashes, OneUnitAtATime)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC"));
    for (NoteNode& n : doc.GetNodeList())
        n.EnsureDataAllocated();
    NoteNode& a = doc.GetNodeByIdx(0);  // empty text, one attachment without code and hash
    AttInfo att;
    att.strData = "abc";
    att.nSize = 3;
    // The list holds a copy, so the checks below read the attachment through the note and not
    // through att.
    a.pData->lstAttachments.push_back(att);
    AttInfo sizeless;  // size 0: needs a code only
    a.pData->lstAttachments.push_back(sizeless);
    doc.GetNodeByIdx(1).strCloneOfID = "C";  // a clone with empty hashes: never touched
    doc.GetNodeByIdx(1).pData->richText.strText = "clone";
    FormatIO_HTML format;
    format.m_pDoc = &doc;

    ASSERT_TRUE(format.AnyHashesToBeDone());
    // Work goes in the order of the attachments, one value per call: the code of the first, its
    // hash, then the code of the second. Three calls finish the document, since notes with empty
    // text and the clone need nothing.
    ASSERT_TRUE(format.UpdateHashes(true));
    EXPECT_EQ(a.pData->lstAttachments[0].strCode.size(), 22u);
    EXPECT_TRUE(a.pData->lstAttachments[0].strHash.empty());
    ASSERT_TRUE(format.UpdateHashes(true));
    EXPECT_EQ(a.pData->lstAttachments[0].strHash, "a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_TRUE(format.UpdateHashes(true));
    EXPECT_FALSE(a.pData->lstAttachments[1].strCode.empty());
    EXPECT_TRUE(a.pData->lstAttachments[1].strHash.empty());
    EXPECT_FALSE(format.AnyHashesToBeDone());
    EXPECT_FALSE(format.UpdateHashes(true));
    EXPECT_TRUE(a.strHash.empty());
    EXPECT_TRUE(doc.GetNodeByIdx(1).strHash.empty());
}

TEST(HtmlFormatHashes, AllAtOnce)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB"));
    for (NoteNode& n : doc.GetNodeList())
        n.EnsureDataAllocated();
    doc.GetNodeByIdx(0).pData->richText.strText = "a\nb";
    doc.GetNodeByIdx(1).pData->richText.strText = "kept";
    // One hash is present and the other missing. Only the gap may be filled, so this made-up value
    // has to survive.
    doc.GetNodeByIdx(1).strHash = "present";
    FormatIO_HTML format;
    format.m_pDoc = &doc;
    EXPECT_TRUE(format.UpdateHashes(false));
    std::string html;
    // This refresh hashes the rendering, BR included, even for a plain note, unlike RecalcHashes.
    NoteNode::CalcDataHash("a<BR>\nb", html);
    EXPECT_EQ(doc.GetNodeByIdx(0).strHashHtml, html);
    EXPECT_EQ(doc.GetNodeByIdx(1).strHash, "present");
    EXPECT_FALSE(doc.GetNodeByIdx(1).strHashHtml.empty());
    EXPECT_FALSE(format.UpdateHashes(false));
}

TEST(HtmlFormatHashes, RendererHookIsRegistered)
{
    // Nothing in this test sets the hook, so it must already be in place. A null pointer has to
    // stop the test here, because it is called below.
    ASSERT_NE(GetNoteHtmlRenderer(), nullptr);
    NoteNode n;
    n.EnsureDataAllocated();
    n.pData->richText.strText = "a<b";
    EXPECT_EQ(GetNoteHtmlRenderer()(n, true), "a&lt;b");
}

}  // namespace
