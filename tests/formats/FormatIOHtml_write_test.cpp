// The native HTML writer: the whole file of a document with every note and
// document property (written out here from the format's literals, so any
// changed byte shows), nested levels and their closing tags, Node and Branch
// walks, plain rendering, clones, and saving to a file with its failures.
#include "formats/FormatIOHtml.h"

#include "GuiControllerBase.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "platform/Env.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stops before the closing HEAD tag, because the writer puts the author and title lines between
// these lines and that tag. The doctype line, and the LastNote comment when there is one, come
// before it, so each test adds those itself.
const std::string kHead =
    "<HTML>\n<HEAD>\n"
    "<meta content=\"text/html;charset=UTF-8\" http-equiv=\"Content-Type\">\n"
    "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\">\n"
    "<meta name=\"format_version\" content=\"4.5.1\">\n";
const std::string kEnd = "</BODY>\n</HTML>\n";

// The mandatory property comments of a note.
std::string Props(const std::string& created, const std::string& modified, const std::string& hash = "",
                  const std::string& hashHtml = "")
{
    // The two hash comments are expected even for a note without hashes, with nothing after the
    // equals sign. The order is fixed: created, modified, hash, HTML hash.
    return "<!--property:date_created=" + created + "-->\n" + "<!--property:date_modified=" + modified + "-->\n" +
           "<!--property:hash=" + hash + "-->\n" + "<!--property:hash_html=" + hashHtml + "-->\n";
}

std::string DT(const std::string& id)
{
    // The ID serves as anchor name and as visible title, so this fits only notes whose title
    // equals their ID and that have no title link, colours or font. Notes "A" and "B" in the
    // whole-document test are therefore spelled out by hand.
    return "<DT><A name=\"" + id + "\"></A>" + id + "</DT>\n";
}

NoteNode& Note(NoteDocument& doc, const std::string& title)
{
    // The title is looked up at the time of the call, so a test that renames a note must take its
    // reference first, as the whole-document test does with "A".
    const int idx = FindNoteByTitle(doc, title);
    EXPECT_GE(idx, 0) << title;
    return doc.GetNodeByIdx(static_cast<uint64_t>(idx));
}

// "A" (children "A1", "A2") and "B"; each note's text is its title in
// lower case, all dates 0.
void BuildSimple(NoteDocument& doc)
{
    // ASSERT macros return from the enclosing function, which is why this helper returns void.
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n  A2\nB"));
    doc.m_strUID = "DocUID";
    // Fixed zero dates let the expected text use Props("0", "0") for every note instead of the
    // time the note was created.
    for (NoteNode& n : doc.GetNodeList()) {
        n.nDateCreated = 0;
        n.nDateModified = 0;
        n.EnsureDataAllocated();
        std::string text = n.strTitle;
        // Lower case keeps the text apart from the title: "A1" can only come from the DT line and
        // "a1" only from the DD block.
        for (char& c : text)
            c = static_cast<char>(tolower(c));
        n.pData->richText.strText = text;
    }
}

std::string Render(NoteDocument& doc, int selType, int startIdx, int* result = nullptr, unsigned flags = 0)
{
    // A fresh walker and format for each call keep one rendering from affecting the next. The
    // document is shared and not const, since a save can change it: tests read the tab size and
    // the clone mode back afterwards.
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, selType, startIdx, false, -1);
    FormatIO_HTML format;
    // The flags are added to those the constructor set rather than replacing them.
    format.m_nFlags |= flags;
    std::string out;
    // A caller that passes a result pointer checks the code itself. Without one, anything but
    // SAVE_OK fails the test here, so the other tests need only compare the text.
    const int r = format.SaveToString(out, doc, walker);
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, SAVE_OK);
    return out;
}

GdkColor Rgb(uint16_t r, uint16_t g, uint16_t b)
{
    // The channels hold 16 bits and the writer prints the high byte of each: 0xff80 comes out as
    // ff and 0x3400 as 34. Values with a nonzero low byte therefore show that it is dropped.
    GdkColor c{};
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}

TEST(HtmlWriter, WholeDocumentWithEveryProperty)
{
    // Sets nearly every field to a value that is recognisable in the output, then compares the
    // complete string, so the order of the lines is checked as well as their content.
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n  A2\nB"));
    doc.m_strUID = "DocUID";
    doc.m_strAuthor = "Ann <A>";
    doc.m_strTitle = "Doc <T>";
    doc.m_nLastNote = 2;
    doc.m_bReadOnly = true;
    // The low 32 bits are all ones and are written unsigned, as 4294967295. Note A's creation date
    // has the same bits but is written signed, as -1.
    doc.m_nPropModified = 0x1FFFFFFFFLL;
    doc.m_lstBookmarks.Insert("Mark", "A1", -1);
    doc.m_lstCustomProps.push_back({"p<", "v&"});
    doc.m_mapDeletedNotes["Gone1"] = 1;
    doc.m_mapDeletedAtts["Att1"] = 1;
    // The folder of this path, /docs, is what A1's icon path is made relative to.
    doc.m_strPath = "/docs/d.ztd";

    NoteNode& a = Note(doc, "A");
    // The CR LF pair must give a single line break, written as a BR tag and a newline, while the
    // angle brackets of the title are escaped.
    a.strTitle = "T<A>\r\nline2";
    a.nDateCreated = 0x1FFFFFFFFLL;  // low 32 bits read as signed: -1
    a.nDateModified = 7;
    a.strHash = "h1";
    a.strHashHtml = "h2";
    // The icon type chooses the property: 0 writes icon_internal with the name, -1 (A1) writes
    // icon_file with a path, and -2 (A2) writes neither.
    a.nIconType = 0;
    a.strIconInfo = "icon_name";
    a.bReadOnly = a.bTemplate = a.bFinished = a.bExpanded = 1;
    // Text colour, background and font become three nested spans around the title, in that order
    // from the outside. The note background goes to the DIV around the text instead.
    a.bUseCustomTxtColor = a.bUseCustomBkgColor = a.bUseCustomFont = a.bUseCustomNoteBkgColor = 1;
    a.colorText = Rgb(0xff00, 0, 0);
    a.colorBkg = Rgb(0, 0xffff, 0);
    a.colorNoteBkg = Rgb(0, 0, 0xff80);
    a.strCustomFont = "Sans 10";
    a.EnsureDataAllocated();
    a.pData->strKeywords = "k<1>";
    a.pData->strSourceLanguage = "cpp";
    a.pData->task.bEnabled = true;
    a.pData->task.dtCreated = Timestamp(100);
    a.pData->task.dtDue = Timestamp(200);
    a.pData->task.nPriority = 2;
    a.pData->task.nStatus = 1;
    a.pData->task.strScriptPath = "s.lua";
    a.pData->task.nRepeating = 3;
    // The ampersand in the name and the quotes in the value must both be escaped, as they stand
    // inside quoted attributes.
    a.pData->lstProperties.push_back({"a&b", "\"q\""});
    AttInfo att;
    att.strTitle = "f.txt";
    att.strCode = "c1";
    // Three bytes make exactly four base64 characters without padding: "xyz" becomes eHl6 in the
    // data link.
    att.strData = "xyz";
    att.nSize = 3;
    a.pData->lstAttachments.push_back(att);
    a.pData->richText.strText = "at";
    FmtInfo bold;
    bold.nType = FMT_BOLD_BEGIN;
    // Offsets count from the start of the text, and the end mark stands after the last bold
    // character: begin 1 and end 2 on "at" give a plain "a" and a bold "t".
    bold.nOffset = 1;
    a.pData->richText.lstFmt.push_back(bold);
    bold.nType = FMT_BOLD_END;
    bold.nOffset = 2;
    a.pData->richText.lstFmt.push_back(bold);

    NoteNode& a1 = Note(doc, "A1");
    a1.nDateCreated = 1;
    a1.nDateModified = 2;
    a1.nIconType = -1;
    // Written as icons/i.png: the folder /docs is removed although the case differs, and the
    // backslash becomes a slash.
    a1.strIconInfo = "/DOCS/icons\\i.png";
    a1.EnsureDataAllocated();
    a1.pData->richText.strText = "x";

    NoteNode& a2 = Note(doc, "A2");
    a2.nDateCreated = 3;
    a2.nDateModified = 4;
    a2.nIconType = -2;

    NoteNode& b = Note(doc, "B");
    b.nDateCreated = 5;
    b.nDateModified = 6;
    b.EnsureDataAllocated();
    b.pData->link.strURL = "https://e.org";
    // The note ID is joined to the URL after a hash sign, and the resulting link wraps the title
    // of B, not its text.
    b.pData->link.strNoteID = "Z";
    b.pData->richText.strText = "b";

    // A's DD stays open while its children are written, so the DL of A1 follows the DIV directly.
    // The closing DL and DD come only after A2, the last child. The note count of 4 includes the
    // nested notes.
    const std::string expected =
        "<!DOCTYPE Tarvolix-File>\n"
        "<!--LastNote:2-->\n" +
        kHead +
        "<meta name=\"author\" content=\"Ann &lt;A&gt;\">\n"
        "<TITLE>Doc &lt;T&gt;</TITLE>\n"  // both escaped: the reader unescapes them
        "</HEAD>\n"
        "<BODY>\n"
        "<!--property:UID=DocUID-->\n"
        "<!--property:read_only-->\n"
        "<!--property:prop_modified=4294967295-->\n"
        "<!--property:note_count=4-->\n"
        "<!--property:bookmark:A1;Mark-->\n"
        "<!--custom-property name=\"p&lt;\" value=\"v&amp;\"-->\n"
        "<!--property:note_deleted=Gone1-->\n"
        "<!--property:att_deleted=Att1-->\n"
        // A
        "<DL>\n"
        "<DT><span style=\"color:#ff0000\"><span style=\"background-color:#00ff00\">"
        "<span style=\"font:Sans 10\"><A name=\"A\"></A>T&lt;A&gt;<BR>\nline2"
        "</span>\n</span>\n</span>\n</DT>\n"
        "<!--property:icon_internal=icon_name-->\n"
        "<!--property:keywords=k&lt;1&gt;-->\n"
        "<!--property:syntax_highlight=cpp-->\n"
        "<!--property:read_only-->\n"
        "<!--property:is_template-->\n"
        "<!--property:date_created=-1-->\n"
        "<!--property:date_modified=7-->\n"
        "<!--property:finished=1-->\n"
        "<!--property:expanded-->\n"
        "<!--property:hash=h1-->\n"
        "<!--property:hash_html=h2-->\n"
        "<!--task:date_created=100-->\n"
        "<!--task:date_due=200-->\n"
        "<!--task:priority=2-->\n"
        "<!--task:status=1-->\n"
        "<!--task:script_path=s.lua-->\n"
        "<!--task:repeating=3-->\n"
        "<!--custom-property name=\"a&amp;b\" value=\"&quot;q&quot;\"-->\n"
        "<A code=\"c1\" title=\"f.txt\" href=\"data:application/octet-stream;base64,eHl6\"></A>\n"
        "<DD>\n"
        "<DIV class=\"note_bkg\" style=\"background-color:#0000ff\">a<b>t</b></DIV>"
        // A1
        "<DL>\n" +
        DT("A1") + "<!--property:icon_file=icons/i.png-->\n" + Props("1", "2") + "<DD>\nx\n</DD>\n" +
        // A2: no text, no children: no DD; it closes A's list and A.
        DT("A2") + Props("3", "4") + "</DL>\n</DD>\n" +
        // B with its title link
        "<DT><A name=\"B\"></A><A href=\"https://e.org#Z\">B</A></DT>\n" + Props("5", "6") + "<DD>\nb\n</DD>\n" +
        "</DL>\n" + kEnd;
    EXPECT_EQ(Render(doc, SEL_ALL, -1), expected);
}

TEST(HtmlWriter, EmptyDocument)
{
    // A document without notes gets no DL at all. The property date and the note count are still
    // written as zeros, while the LastNote, author and title lines are left out.
    NoteDocument doc;
    doc.m_strUID = "U";
    const std::string expected = "<!DOCTYPE Tarvolix-File>\n" + kHead + "</HEAD>\n<BODY>\n" +
                                 "<!--property:UID=U-->\n"
                                 "<!--property:prop_modified=0-->\n"
                                 "<!--property:note_count=0-->\n" +
                                 kEnd;
    EXPECT_EQ(Render(doc, SEL_ALL, -1), expected);
}

TEST(HtmlWriter, TabSizeZeroBecomesFour)
{
    // The save corrects the value in the document itself, so the test reads the member afterwards
    // and ignores the rendered text.
    NoteDocument doc;
    doc.m_nTabSize = 0;
    Render(doc, SEL_ALL, -1);
    EXPECT_EQ(doc.m_nTabSize, 4);
}

TEST(HtmlWriter, NoHeaderStartsWithUidComment)
{
    NoteDocument doc;
    BuildSimple(doc);
    // The flag removes the doctype, the head, the body tag and the closing tags, leaving the UID
    // comment as the first line. A single-note walk also writes no property date or note count,
    // and does not close its DL.
    doc.m_nHtmlFlags |= DOC_HTML_NO_HEADER;
    const std::string out = Render(doc, SEL_NODE, FindNoteByTitle(doc, "B"));
    EXPECT_EQ(out, "<!--property:UID=DocUID-->\n<DL>\n" + DT("B") + Props("0", "0") + "<DD>\nb\n</DD>\n");
}

TEST(HtmlWriter, OldFormatDoctype)
{
    NoteDocument doc;
    const std::string out = Render(doc, SEL_ALL, -1, nullptr, HTML_FLAG_OLD_FORMAT);
    // Calling rfind with position 0 tests for a prefix, so only the start of the file matters
    // here.
    EXPECT_EQ(out.rfind("<!DOCTYPE Velmora-File>\n<HTML>\n", 0), 0u);
}

TEST(HtmlWriter, NestedLevelsCloseAfterLastChild)
{
    NoteDocument doc;
    BuildSimple(doc);
    // A leaf's text is followed by a newline and the closing DD. A parent's text runs straight
    // into the DL of its children, and its DD is closed after theirs.
    const std::string tree = "<DL>\n" + DT("A") + Props("0", "0") + "<DD>\na" + "<DL>\n" + DT("A1") + Props("0", "0") +
                             "<DD>\na1\n</DD>\n" + DT("A2") + Props("0", "0") + "<DD>\na2\n</DD>\n" + "</DL>\n</DD>\n" +
                             DT("B") + Props("0", "0") + "<DD>\nb\n</DD>\n" + "</DL>\n";
    const std::string out = Render(doc, SEL_ALL, -1);
    // Comparison starts at the first DL. The lines before it are covered by the whole-document
    // test.
    const size_t start = out.find("<DL>\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(out.substr(start), tree + kEnd);
}

TEST(HtmlWriter, NodeWalkLeavesListAndDDOpen)
{
    NoteDocument doc;
    BuildSimple(doc);
    // Only A is written, yet its DD is left open because A has children in the document. B, a
    // leaf, does get its closing DD in the same kind of walk.
    const std::string out = Render(doc, SEL_NODE, FindNoteByTitle(doc, "A"));
    EXPECT_EQ(out, "<!DOCTYPE Tarvolix-File>\n" + kHead + "</HEAD>\n<BODY>\n" + "<!--property:UID=DocUID-->\n" +
                       "<DL>\n" + DT("A") + Props("0", "0") + "<DD>\na" + kEnd);
}

TEST(HtmlWriter, BranchWalkClosesInnerLevelsOnly)
{
    NoteDocument doc;
    BuildSimple(doc);
    // The DL around A1 and A2 is closed after A2, but A's own DD and the outer DL stay open,
    // because the walk ends inside the branch it started from.
    const std::string out = Render(doc, SEL_BRANCH, FindNoteByTitle(doc, "A"));
    const std::string tree = "<DL>\n" + DT("A") + Props("0", "0") + "<DD>\na" + "<DL>\n" + DT("A1") + Props("0", "0") +
                             "<DD>\na1\n</DD>\n" + DT("A2") + Props("0", "0") + "<DD>\na2\n</DD>\n" + "</DL>\n";
    EXPECT_EQ(
        out, "<!DOCTYPE Tarvolix-File>\n" + kHead + "</HEAD>\n<BODY>\n" + "<!--property:UID=DocUID-->\n" + tree + kEnd);
}

TEST(HtmlWriter, PlainRenderingIsTheContentOnly)
{
    NoteDocument doc;
    BuildSimple(doc);
    doc.m_strTitle = "Not written";
    NoteNode& a = Note(doc, "A");
    a.bUseCustomNoteBkgColor = 1;
    a.colorNoteBkg = Rgb(0x1200, 0x3400, 0x5600);
    // Title, list tags and property comments are all missing. The note background is part of the
    // content and stays, as the high bytes 12, 34 and 56.
    const std::string body = "<DIV class=\"note_bkg\" style=\"background-color:#123456\">a</DIV>";
    EXPECT_EQ(Render(doc, SEL_NODE, FindNoteByTitle(doc, "A"), nullptr, HTML_FLAG_PLAIN),
              "<!DOCTYPE Tarvolix-File>\n" + kHead + "</HEAD>\n<BODY>\n" + body + kEnd);
    // With the header switched off as well, nothing but the content is left, without even the UID
    // comment.
    doc.m_nHtmlFlags |= DOC_HTML_NO_HEADER;
    EXPECT_EQ(Render(doc, SEL_NODE, FindNoteByTitle(doc, "A"), nullptr, HTML_FLAG_PLAIN), body);
}

TEST(HtmlWriter, TreeOnlyWritesTitlesWithoutProperties)
{
    NoteDocument doc;
    BuildSimple(doc);
    doc.m_nHtmlFlags |= DOC_HTML_NO_HEADER;
    // The walker and format are built by hand because Render can set m_nFlags but not m_nOptions.
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_NODE, FindNoteByTitle(doc, "B"), false, -1);
    FormatIO_HTML format;
    format.m_nOptions |= HTML_OPT_TREE_ONLY;
    std::string out;
    ASSERT_EQ(format.SaveToString(out, doc, walker), SAVE_OK);
    // Output ends after the DT line: property comments, text and closing tags are all absent.
    EXPECT_EQ(out, "<!--property:UID=DocUID-->\n<DL>\n" + DT("B"));
}

TEST(HtmlWriter, NoAttachmentsFlagLeavesThemOut)
{
    NoteDocument doc;
    BuildSimple(doc);
    doc.m_nHtmlFlags |= DOC_HTML_NO_HEADER | DOC_HTML_NO_ATTACHMENTS;
    AttInfo att;
    att.strData = "q";
    // The expected string is the one for B without any attachment, so even a bare A tag would make
    // the comparison fail.
    Note(doc, "B").pData->lstAttachments.push_back(att);
    EXPECT_EQ(Render(doc, SEL_NODE, FindNoteByTitle(doc, "B")),
              "<!--property:UID=DocUID-->\n<DL>\n" + DT("B") + Props("0", "0") + "<DD>\nb\n</DD>\n");
}

// --- clones -------------------------------------------------------------------

class AnswerGui : public GuiControllerBase
{
public:
    // The answer is fixed for the life of the object. A save takes it as the clone mode: after an
    // answer of 1, m_nCloneSaveMode is 1.
    explicit AnswerGui(int answer) : m_nAnswer(answer) {}
    int ConvertClonesOnSave(const char*) override
    {
        // Counted so that tests can tell a question asked once for the whole save from one asked
        // for each clone, or not at all.
        m_nAsked++;
        return m_nAnswer;
    }
    int m_nAnswer;
    int m_nAsked = 0;
};

// "A", "P" with children "B" and "C"; B and C are clones of A.
void BuildClones(NoteDocument& doc)
{
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nP\n  B\n  C"));
    doc.m_strUID = "DocUID";
    doc.m_nHtmlFlags |= DOC_HTML_NO_HEADER;
    for (NoteNode& n : doc.GetNodeList()) {
        n.nDateCreated = n.nDateModified = 0;
        n.EnsureDataAllocated();
    }
    // Only the original holds text. Wherever "orig" appears under B or C, the writer must have
    // fetched it from A.
    Note(doc, "A").pData->richText.strText = "orig";
    Note(doc, "B").strCloneOfID = "A";
    Note(doc, "C").strCloneOfID = "A";
    // Must come last: the source IDs above are set directly on the notes, so the maps have to be
    // rebuilt from them before a save.
    doc.RefreshCloneMaps();
}

std::string CloneBlock(const std::string& id, const std::string& source, const std::string& text)
{
    // An empty source leaves out the clone_source comment, which is how an ordinary note looks.
    // Empty text leaves out the DD block.
    std::string s = DT(id) + (source.empty() ? "" : "<!--property:clone_source=" + source + "-->\n") + Props("0", "0");
    if (!text.empty())
        s += "<DD>\n" + text + "\n</DD>\n";
    return s;
}

TEST(HtmlWriterClones, CloneInsideTheWalkIsWrittenAsClone)
{
    NoteDocument doc;
    BuildClones(doc);
    // The original is part of this walk, so no question is needed: the save succeeds although no
    // GUI is set.
    const std::string out = Render(doc, SEL_ALL, -1);
    EXPECT_NE(out.find(CloneBlock("B", "A", "")), std::string::npos) << out;
    // C is the last child, so the closing DL directly after its properties proves that no DD with
    // text was written for it.
    EXPECT_NE(out.find(CloneBlock("C", "A", "") + "</DL>\n</DD>\n"), std::string::npos) << out;
}

TEST(HtmlWriterClones, ModeFourWritesTextAndSource)
{
    NoteDocument doc;
    BuildClones(doc);
    // In this mode a clone keeps its clone_source comment and also carries the text of the
    // original.
    doc.m_nCloneSaveMode = 4;
    const std::string out = Render(doc, SEL_ALL, -1);
    EXPECT_NE(out.find(CloneBlock("B", "A", "orig")), std::string::npos) << out;
}

TEST(HtmlWriterClones, UnansweredQuestionAbortsTheSave)
{
    NoteDocument doc;
    BuildClones(doc);
    int result = -1;
    // Walking from P leaves the original A outside the selection. The save then has to ask what to
    // do with the clones, and with no GUI to answer, it stops.
    Render(doc, SEL_BRANCH, FindNoteByTitle(doc, "P"), &result);
    EXPECT_EQ(result, SAVE_ABORTED);
}

TEST(HtmlWriterClones, ModeOneMakesTheFirstCloneTheOriginal)
{
    NoteDocument doc;
    BuildClones(doc);
    AnswerGui gui(1);
    doc.m_pGui = &gui;
    const std::string out = Render(doc, SEL_BRANCH, FindNoteByTitle(doc, "P"));
    // One question covers both B and C.
    EXPECT_EQ(gui.m_nAsked, 1);
    EXPECT_EQ(doc.m_nCloneSaveMode, 1);
    // B loses its source and receives A's text, and C is then redirected from A to B. The
    // replacement is recorded in m_mapSaveIDs.
    EXPECT_NE(out.find(CloneBlock("B", "", "orig")), std::string::npos) << out;
    EXPECT_NE(out.find(CloneBlock("C", "B", "")), std::string::npos) << out;
    EXPECT_EQ(doc.m_mapSaveIDs["A"], "B");
}

TEST(HtmlWriterClones, ModeTwoWritesOutsideSourceAsStandaloneNote)
{
    NoteDocument doc;
    BuildClones(doc);
    AnswerGui gui(2);
    doc.m_pGui = &gui;
    const std::string out = Render(doc, SEL_BRANCH, FindNoteByTitle(doc, "P"));
    // Neither note refers to the other here: each loses its source and gets its own copy of the
    // text.
    EXPECT_NE(out.find(CloneBlock("B", "", "orig")), std::string::npos) << out;
    EXPECT_NE(out.find(CloneBlock("C", "", "orig")), std::string::npos) << out;
}

TEST(HtmlWriterClones, KeepClonesAsksNothing)
{
    NoteDocument doc;
    BuildClones(doc);
    doc.m_bKeepClones = true;
    // The answer of -1 is never used, as the counter below confirms.
    AnswerGui gui(-1);
    doc.m_pGui = &gui;
    const std::string out = Render(doc, SEL_BRANCH, FindNoteByTitle(doc, "P"));
    EXPECT_EQ(gui.m_nAsked, 0);
    // B still names A as its source, although A itself is not in the output.
    EXPECT_NE(out.find(CloneBlock("B", "A", "")), std::string::npos) << out;
}

// --- whole-document completeness ------------------------------------------------

TEST(HtmlWriter, WholeDocumentSaveMissingANoteFails)
{
    NoteDocument doc;
    BuildSimple(doc);
    NoteNode orphan;
    orphan.strID = "Orphan";
    orphan.strTitle = "Orphan";
    // No note has this ID, so a walk through the tree cannot reach the orphan, while the document
    // still counts it.
    orphan.strParentID = "NoSuchParent";
    orphan.nPos = 0;
    doc.PushNode(orphan);
    // The node was pushed directly into the document, so the map is rebuilt before the save uses
    // it.
    doc.RebuildMap();
    ASSERT_EQ(doc.GetNodeCount(), 5);
    DocLogCapture log;
    int result = 0;
    Render(doc, SEL_ALL, -1, &result);
    // A whole-document save compares the notes written with the notes held, here 4 against 5, and
    // reports a failure instead of a file that silently lacks one.
    EXPECT_EQ(result, SAVE_FAILED);
    EXPECT_TRUE(log.Has("Wrote 4 notes (out of total 5 notes in document)"));
}

// --- saving to a file -------------------------------------------------------------

TEST(HtmlWriterFile, SaveWritesTheSameBytesAsTheStringAndTruncates)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztd");
    // The old content is longer than the new document, so a save that did not truncate would leave
    // z characters at the end and fail the comparison.
    ASSERT_TRUE(TempDir::WriteFile(path, std::string(20000, 'z')));
    NoteDocument doc;
    BuildSimple(doc);
    const std::string expected = Render(doc, SEL_ALL, -1);
    {
        // The inner scope ends the life of the format, which keeps the file open and locked after
        // a successful save, before the file is read back.
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        FormatIO_HTML format;
        ASSERT_EQ(format.SaveNative(path.c_str(), walker), SAVE_OK);
        EXPECT_TRUE(format.m_bFileLocked);
        EXPECT_TRUE(format.m_fileKept.IsOpen());
    }
    EXPECT_EQ(TempDir::ReadFile(path), expected);
}

TEST(HtmlWriterFile, OpenFailureReturnsOpenFailed)
{
    TempDir dir;
    NoteDocument doc;
    BuildSimple(doc);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    FormatIO_HTML format;
    // The folder does not exist, so the file cannot be created, and no lock may be recorded.
    EXPECT_EQ(format.SaveNative(dir.File("missing/doc.ztd").c_str(), walker), SAVE_OPEN_FAILED);
    EXPECT_FALSE(format.m_bFileLocked);
}

TEST(HtmlWriterFile, WriteErrorRemovesThePartlyWrittenFile)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztd");
    NoteDocument doc;
    BuildSimple(doc);
    for (NoteNode& n : doc.GetNodeList())
        n.pData->richText.strText = std::string(70 * 1024, 'x');  // written by itself, not gathered
    // Four large notes give at least three separate writes. Failing the first, second and third in
    // turn covers errors both at the start and after part of the file is on disk.
    for (int nth = 1; nth <= 3; nth++) {
        FaultEnv env;
        // Declared after env, so it is destroyed first and never refers to an environment that is
        // gone. A new pair in each round also restarts the count of writes.
        zt::ScopedDefaultEnv scoped(&env);
        env.FailNth(FaultEnv::Op::kWrite, nth);
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        FormatIO_HTML format;
        EXPECT_EQ(format.SaveNative(path.c_str(), walker), SAVE_WRITE_ERROR) << nth;
        EXPECT_FALSE(format.m_bFileLocked);
        EXPECT_FALSE(File64::PathExists(path)) << nth;
    }
}

TEST(HtmlWriterFile, FullDiskFailsTheSave)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztd");
    NoteDocument doc;
    BuildSimple(doc);
    FaultEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    // 100 bytes is less than the header lines alone, so even this small document cannot fit.
    env.SetDiskSpace(100);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    FormatIO_HTML format;
    EXPECT_EQ(format.SaveNative(path.c_str(), walker), SAVE_WRITE_ERROR);
    EXPECT_FALSE(File64::PathExists(path));
}

TEST(HtmlWriterFile, CancelledSaveLeavesNoFile)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztd");
    NoteDocument doc;
    BuildSimple(doc);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    FormatIO_HTML format;
    // The flag is static and shared by all saves in the process. It is cleared straight after the
    // call, before any check, so that it cannot cancel the saves of later tests.
    ProgressInfo::_bCanceled = true;
    const int result = format.SaveNative(path.c_str(), walker);
    ProgressInfo::_bCanceled = false;
    EXPECT_EQ(result, SAVE_ABORTED);
    EXPECT_FALSE(File64::PathExists(path));
}

}  // namespace

namespace {

TEST(HtmlWriterFile, SaveThroughTheFormatInterface)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztd");
    NoteDocument doc;
    BuildSimple(doc);
    const std::string expected = Render(doc, SEL_ALL, -1);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    // Create returns an object that the caller owns. Here it is used only through the base class,
    // as general code would use it.
    FormatIO_Base* format = FormatIO_HTML::Create();
    EXPECT_EQ(format->Save(path.c_str(), walker), SAVE_OK);
    // Deleted before the file is read, since a successful save keeps the file open for as long as
    // the format lives.
    delete format;
    EXPECT_EQ(TempDir::ReadFile(path), expected);
}

}  // namespace
