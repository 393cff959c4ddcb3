// HTML export: a document with pictures, attachments and a nested tree
// exported as one page (files beside it or embedded) and as frames; every
// page must pass xmllint, every link and picture must point at a file inside
// the export folder, and hostile names from the document must never lead a
// write outside it.
#include "formats/FormatIOHtmlExport.h"

#include "GuiControllerBase.h"
#include "LinkInfo.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "support/ChildProcess.h"
#include "support/DocOutline.h"
#include "support/HtmlTestUtil.h"
#include "support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A user interface reduced to what the export asks of one: the folder with the frames template and
// a handler for the edit events. The exporter lends its texts through global pointers, and with
// m_bEdit set the handler appends a marker to each, so a test can find in the page where an edit
// ends up.
class TemplateGui : public GuiControllerBase
{
public:
    // An empty m_strDir gives nullptr, which is how a test makes the template unavailable. The
    // pointer belongs to m_strDir and holds until that string changes.
    const char* GetHtmlFramesTemplateDir() override { return m_strDir.empty() ? nullptr : m_strDir.c_str(); }
    // Marks every text the export lets a user interface edit.
    void HandleEvent(int code) override
    {
        if (!m_bEdit)
            return;
        // The pointer is tested before use because the export sets it back to null once it is
        // done. Appending keeps the exporter's own text in front of the marker, and the ID in the
        // marker tells which note the block was offered for.
        if (code == EVENT_EXPORT_NOTE && g_pStrNotePreHtmlExport)
            *g_pStrNotePreHtmlExport += "<!-- note " + g_strNoteIDPreHtmlExport + " -->\n";
        if (code == EVENT_EXPORT_HEADER && g_pStrHeaderPreHtmlExport)
            *g_pStrHeaderPreHtmlExport += "<!-- head -->\n";
        if (code == EVENT_EXPORT_TITLE && g_pStrNoteTitlePreHtmlExport)
            *g_pStrNoteTitlePreHtmlExport += " [t]";
    }
    std::string m_strDir = std::string(ZT_SOURCE_DIR) + "/data/html_frames";
    // Off by default, so the other tests see the export's own text unedited.
    bool m_bEdit = false;
};

// Encodes a 2x2 picture as PNG in memory. gdk-pixbuf allocates the buffer, so it is copied into
// the string and then freed with g_free. Later calls are expected to give the same bytes, since a
// test compares an exported file with a new call's result.
std::string PngBytes()
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* data = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
    std::string bytes(data, size);
    g_free(data);
    g_object_unref(pixbuf);
    return bytes;
}

// 304 bytes, more than the 255 that common Linux file systems allow for one name. It must stay
// above kHostileNames, which copies it during static initialisation, and that runs in order of
// definition within a file.
const std::string kLongName = std::string(300, 'x') + ".bin";
// Names from the document that must stay inside the export folder.
const std::vector<std::string> kHostileNames = {"../../x",
                                                "/abs",
                                                "a\x01"
                                                "b\nc\x7f",
                                                kLongName,
                                                "..",
                                                "sub\\..\\..\\up"};

// Builds an attachment held in memory. nSize is set from the data so that the two agree.
AttInfo Attachment(const std::string& title, const std::string& data)
{
    AttInfo att;
    att.strTitle = title;
    att.strData = data;
    att.nSize = static_cast<int32_t>(data.size());
    return att;
}

// Runs xmllint --html --noout on the page; returns its diagnostics, or a
// description of the failure to run it.
std::string XmllintErrors(const std::string& page)
{
    // Starts as a failure, so a run that leaves the status unset does not count as success.
    int status = -1;
    std::string result = nettest::RunCommand({"xmllint", "--html", "--noout", page}, &status);
    // An empty result means a valid page to the callers, so a failure that printed nothing needs a
    // text of its own. Without it, a machine without xmllint could pass every page.
    if (status != 0 && result.empty())
        result = "xmllint failed or cannot run";
    return result;
}

// Decodes the four entities in one pass each, with &amp; last: "&amp;lt;" becomes "&lt;" and stops
// there, whereas decoding &amp; first would turn it into "<".
std::string HtmlUnescape(std::string text)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& e : entities) {
        size_t pos = 0;
        while ((pos = text.find(e.first, pos)) != std::string::npos) {
            text.replace(pos, strlen(e.first), e.second);
            // Steps past the replacement so that its characters are not decoded again: "&amp;amp;"
            // ends as "&amp;", not as "&".
            pos += strlen(e.second);
        }
    }
    return text;
}

// Tells whether path is root or lies below it. weakly_canonical resolves ".." and symbolic links
// and accepts paths that do not exist. The character after the prefix must be a slash, or
// "/out/export_files2" would count as inside "/out/export_files".
bool IsInside(const fs::path& path, const fs::path& root)
{
    const std::string p = fs::weakly_canonical(path).string();
    const std::string r = fs::weakly_canonical(root).string();
    return p.compare(0, r.size(), r) == 0 && (p.size() == r.size() || p[r.size()] == '/');
}

// The local targets of the page's href and src attributes (and, for a
// script, of its quoted "../" URLs), resolved against the page's folder.
std::vector<fs::path> LocalTargets(const std::string& file)
{
    const std::string text = TempDir::ReadFile(file);
    std::vector<std::string> urls;
    // Finds double-quoted values in either letter case. The second group is the value, still
    // HTML-escaped, hence the HtmlUnescape below.
    static const std::regex attr("(href|src)=\"([^\"]*)\"", std::regex::icase);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), attr); m != std::sregex_iterator(); ++m)
        urls.push_back(HtmlUnescape((*m)[2].str()));
    // Takes the page addresses out of the tree script, such as '../notes/ID.html'. They are script
    // strings and not HTML, so no entities are decoded.
    static const std::regex jsUrl("'(\\.\\./[^']*)'");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), jsUrl); m != std::sregex_iterator(); ++m)
        urls.push_back((*m)[1].str());
    std::vector<fs::path> targets;
    for (std::string url : urls) {
        // Leaves out what names no local file: links within the page, script links, embedded data
        // and web addresses. rfind with position 0 is a prefix test.
        if (url.empty() || url[0] == '#' || url.rfind("javascript:", 0) == 0 || url.rfind("data:", 0) == 0 ||
            url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)
            continue;
        // The fragment goes before percent-decoding; the other way round, a file name holding an
        // encoded "%23" would be cut at its own '#'.
        const size_t hash = url.find('#');
        if (hash != std::string::npos)
            url.erase(hash);
        // Returns null for a malformed escape. The target then becomes the page's folder, which
        // fails the regular-file check in ExpectValidExport instead of passing unseen. A decoded
        // absolute path replaces the parent folder in the join, so it is caught by the check for
        // the export folder.
        gchar* path = g_uri_unescape_string(url.c_str(), nullptr);
        targets.push_back(fs::path(file).parent_path() / (path ? path : ""));
        g_free(path);
    }
    return targets;
}

// Gives each test a fresh five-note document and an output folder. Export writes the document to
// page; the Expect methods then read the result back from disk. Tests change doc, gui or the flags
// before they call Export, because SetUp has already filled in the content.
class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc,
                                        "Top\n"
                                        "  Child one\n"
                                        "    Grandchild\n"
                                        "  Child two\n"
                                        "Second\n",
                                        false));
        doc.m_pGui = &gui;
        // The angle brackets show whether the title is escaped on its way into the page.
        doc.m_strTitle = "Export <test>";
        const std::string png = PngBytes();
        NoteNode& top = Note("Top");
        // Eight characters, a line break, a tab and eight more make 18, so the picture at offset
        // 18 stands at the end of the text. The tab is expected as four non-breaking spaces.
        Text(top, "Top text\n\tindented");
        top.pData->richText.lstPictures.push_back(HtmlTestPicture(18, png, "photo.png"));
        top.pData->lstAttachments.push_back(Attachment("report.txt", "report bytes"));

        NoteNode& child = Note("Child one");
        Text(child, "see second");
        LinkInfo link;
        link.strNoteID = Note("Second").strID;
        // In "see second" the word "second" starts at 4 and is 6 long. The web link added next
        // covers "see" at 0, so the list is not in text order.
        link.nOffset = 4;
        link.nLength = 6;
        child.pData->richText.lstLinks.push_back(link);
        LinkInfo web;
        web.strURL = "http://example.com/?a=1&b=2";
        web.nOffset = 0;
        web.nLength = 3;
        child.pData->richText.lstLinks.push_back(web);
        // Two pictures without names and one with the same name as Top's.
        child.pData->richText.lstPictures.push_back(HtmlTestPicture(10, png, ""));
        // The text ends at 10 and each picture takes one position, hence offsets 10, 11 and 12.
        child.pData->richText.lstPictures.push_back(HtmlTestPicture(11, png, ""));
        child.pData->richText.lstPictures.push_back(HtmlTestPicture(12, png, "photo.png"));

        NoteNode& grand = Note("Grandchild");
        Text(grand, "hostile names");
        // The length of "hostile names": the pictures follow the text one after another, from 13
        // to 18.
        int offset = 13;
        for (const std::string& name : kHostileNames) {
            grand.pData->richText.lstPictures.push_back(HtmlTestPicture(offset++, png, name));
            // The data repeats the name, so a file found under a cleaned name can be traced to the
            // attachment it came from.
            grand.pData->lstAttachments.push_back(Attachment(name, "data of " + name));
        }
        // Without a title the export has to make up a file name; the test looks for one that
        // begins with "Attachment".
        grand.pData->lstAttachments.push_back(Attachment("", "untitled"));
        Text(Note("Second"), "last <note> & more");

        // One level below the temporary folder, so that a write that climbs out still lands where
        // ExpectNothingOutside looks. From export_files/attach, "../../x" would end up beside the
        // page.
        outDir = tmp.path() + "/out";
        ASSERT_TRUE(fs::create_directories(outDir));
        page = outDir + "/export.html";
    }

    // Finds a note by title, which still works after a test has changed the note's ID. The title
    // must exist in the outline.
    NoteNode& Note(const std::string& title)
    {
        const int idx = FindNoteByTitle(doc, title);
        EXPECT_GE(idx, 0) << title;
        return doc.GetNodeByIdx(static_cast<uint64_t>(idx));
    }

    // Allocates the note's data record before setting the text. SetUp calls this first for a note
    // because its next lines go through pData directly.
    static void Text(NoteNode& note, const std::string& text)
    {
        note.EnsureDataAllocated();
        note.pData->richText.SetText(text);
    }

    // Exports the whole document by default, or with SEL_BRANCH the branch that starts at index
    // start. Walker and writer are new for each call, so nothing carries over from an earlier
    // export. Returns the SAVE_ code for the test to check.
    int Export(int selType = SEL_ALL, int start = -1)
    {
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, selType, start, false, -1);
        FormatIO_HTMLExport format;
        format.PrepareSave(FORMAT_HTML_GENERIC, doc);
        return format.Save(page.c_str(), walker);
    }

    // Every page passes xmllint and every local link or picture of every
    // page and script names an existing file inside the export folder.
    void ExpectValidExport(const std::vector<std::string>& pages)
    {
        // Links must end in this folder, not merely in outDir. A page that links a style sheet
        // kept elsewhere therefore cannot go through this check, and those tests run xmllint
        // alone.
        const fs::path root = outDir + "/export_files";
        for (const std::string& file : pages) {
            // The size test comes first because size() - 5 would wrap round for a shorter path.
            // The tree script skips xmllint, but its addresses are still checked below.
            if (file.size() > 5 && file.compare(file.size() - 5, 5, ".html") == 0) {
                EXPECT_EQ(XmllintErrors(file), "") << file;
            }
            for (const fs::path& target : LocalTargets(file)) {
                EXPECT_TRUE(fs::is_regular_file(target)) << file << " -> " << target;
                EXPECT_TRUE(IsInside(target, root)) << file << " -> " << target;
            }
        }
    }

    // Nothing was written beside the page but the export folder, and nothing
    // above the output folder.
    void ExpectNothingOutside()
    {
        std::set<std::string> top;
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            top.insert(entry.path().filename().string());
        EXPECT_EQ(top, std::set<std::string>({"out"}));
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(outDir))
            beside.insert(entry.path().filename().string());
        // Compares whole sets, so an absent export_files fails as well as an extra file. It fits
        // exports that write a folder, not the embedded form.
        EXPECT_EQ(beside, std::set<std::string>({"export.html", "export_files"}));
        for (const auto& entry : fs::recursive_directory_iterator(outDir + "/export_files"))
            EXPECT_TRUE(IsInside(entry.path(), outDir + "/export_files")) << entry.path();
    }

    // Collects the main page, the HTML files below export_files and the tree script, the one
    // script whose addresses are checked. The folder must exist, or the iterator throws.
    std::vector<std::string> AllPages()
    {
        std::vector<std::string> pages = {page};
        for (const auto& entry : fs::recursive_directory_iterator(outDir + "/export_files"))
            if (entry.is_regular_file() &&
                (entry.path().extension() == ".html" || entry.path().filename() == "tree_data.js"))
                pages.push_back(entry.path().string());
        return pages;
    }

    // Members are destroyed in reverse order: doc goes before gui, which it points to, and the
    // temporary folder goes last.
    TempDir tmp;
    TemplateGui gui;
    NoteDocument doc;
    std::string outDir;
    std::string page;
};

struct SafeNameCase {
    std::string in;
    std::string out;
};

// Each "..", separator and control byte becomes one underscore: "../../x" turns into four
// underscores and the x. In "dots...name" the first two dots make a pair and the third stays.
// Accented UTF-8 letters pass unchanged, and "." and "" give an empty name, so a caller needs a
// fallback.
TEST(SafeFileNameTest, ReducesToOneHarmlessComponent)
{
    // The literal with the control bytes is split because a hex escape takes in every hex digit
    // that follows: "\x01b" would be the single byte 0x1b.
    const SafeNameCase cases[] = {
        {"photo.png", "photo.png"},
        {"../../x", "____x"},
        {"/abs", "_abs"},
        {"a\\b", "a_b"},
        {"..", "_"},
        {".", ""},
        {"", ""},
        {"a\x01"
         "b\nc\x7f",
         "a_b_c_"},
        {"dots...name", "dots_.name"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
    };
    for (const SafeNameCase& c : cases)
        EXPECT_EQ(FormatIO_HTMLExport::SafeFileName(c.in), c.out) << c.in;
}

// The 304-byte name must come out at exactly the limit with ".bin" intact, so the cut falls in the
// stem. The second name has two-byte letters, 200 bytes in all. It may end a byte below the limit,
// since half a letter would not be valid UTF-8.
TEST(SafeFileNameTest, LongNamesAreCutOnCharacterBoundariesKeepingTheExtension)
{
    const std::string cut = FormatIO_HTMLExport::SafeFileName(kLongName);
    EXPECT_EQ(cut.size(), FormatIO_HTMLExport::kMaxSafeNameLen);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".bin");
    std::string accents;
    for (int i = 0; i < 100; i++)
        accents += "\xC3\xA9";
    const std::string cutAccents = FormatIO_HTMLExport::SafeFileName(accents);
    EXPECT_LE(cutAccents.size(), FormatIO_HTMLExport::kMaxSafeNameLen);
    EXPECT_TRUE(g_utf8_validate(cutAccents.c_str(), static_cast<gssize>(cutAccents.size()), nullptr));
}

TEST_F(ExportTest, OnePageWithFilesIsValidAndStaysInsideItsFolder)
{
    doc.m_nHtmlFlags |= DOC_HTML_EXTERNAL_FILES;
    // Grandchild is on the third level, so a smaller depth would leave out the contents entry
    // looked for below.
    doc.m_nTOCDepth = 3;
    ASSERT_EQ(Export(), SAVE_OK);
    ExpectValidExport({page});
    ExpectNothingOutside();

    const std::string html = TempDir::ReadFile(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", 0), 0u);
    EXPECT_NE(html.find("<TITLE>Export &lt;test&gt;</TITLE>"), std::string::npos);
    EXPECT_NE(html.find("Table of contents"), std::string::npos);
    EXPECT_NE(html.find("<A href=\"#" + Note("Grandchild").strID + "\">Grandchild</A>"), std::string::npos);
    EXPECT_NE(html.find("src=\"export_files/img/photo.png\""), std::string::npos);
    // Child one's two unnamed pictures get numbered names; the numbers 2 and 3 follow Top's
    // picture, which comes first in the document.
    EXPECT_NE(html.find("src=\"export_files/img/Image_0002.png\""), std::string::npos);
    EXPECT_NE(html.find("src=\"export_files/img/Image_0003.png\""), std::string::npos);
    EXPECT_NE(html.find("href=\"export_files/attach/report.txt\""), std::string::npos);
    EXPECT_NE(html.find("href=\"export_files/attach/Attachment"), std::string::npos);
    EXPECT_NE(html.find("<A href=\"#" + Note("Second").strID + "\">second</A>"), std::string::npos);
    EXPECT_NE(html.find("href=\"http://example.com/?a=1&amp;b=2\" target=\"_blank\""), std::string::npos);
    EXPECT_NE(html.find("&nbsp;&nbsp;&nbsp;&nbsp;indented"), std::string::npos);
    EXPECT_NE(html.find("last &lt;note&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(TempDir::ReadFile(outDir + "/export_files/attach/report.txt"), "report bytes");
    // "../../x" after cleaning; the content proves that it is the attachment of that name.
    EXPECT_EQ(TempDir::ReadFile(outDir + "/export_files/attach/____x"), "data of ../../x");
    EXPECT_EQ(TempDir::ReadFile(outDir + "/export_files/img/photo.png"), PngBytes());
}

// With headings, the level picks the tag and the numbering spells out the path: Top is 1, Child
// one 1.1 and Grandchild 1.1.1 in an h3. The definition lists of the default layout must be gone.
TEST_F(ExportTest, HeadingsLayoutIsValid)
{
    doc.m_nHtmlFlags |= DOC_HTML_EXTERNAL_FILES;
    doc.m_nExportFlags |= DOC_EXPORT_HEADINGS | DOC_EXPORT_NUMBERING;
    doc.m_nTOCDepth = 1;
    ASSERT_EQ(Export(), SAVE_OK);
    ExpectValidExport({page});
    const std::string html = TempDir::ReadFile(page);
    EXPECT_NE(html.find("<h3>1.1.1. Grandchild</h3>"), std::string::npos);
    EXPECT_EQ(html.find("<DL>"), std::string::npos);
}

// Without DOC_HTML_EXTERNAL_FILES, pictures and attachments become base64 data URLs inside the
// page, so no folder may appear. LocalTargets skips such URLs.
TEST_F(ExportTest, EmbeddedExportNeedsNoFolder)
{
    ASSERT_EQ(Export(), SAVE_OK);
    ExpectValidExport({page});
    EXPECT_FALSE(fs::exists(outDir + "/export_files"));
    const std::string html = TempDir::ReadFile(page);
    EXPECT_NE(html.find("src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(html.find("href=\"data:application/octet-stream;base64,"), std::string::npos);
    // A hostile name cannot end the title attribute early.
    EXPECT_NE(html.find("title=\"ab\nc\""), std::string::npos);
}

TEST_F(ExportTest, FramesExportIsValidAndStaysInsideItsFolder)
{
    doc.m_nExportFlags |= DOC_EXPORT_FRAMES;
    // A hostile note ID names a page of its own.
    Note("Second").strID = "../../evil\\id";
    // The document finds notes by ID through its maps, so they are rebuilt after the direct change
    // and before the export. Links keep their own copy of the ID and are changed in the loop
    // below; the web link has none and stays as it is.
    doc.RebuildMap();
    for (LinkInfo& link : Note("Child one").pData->richText.lstLinks)
        if (!link.strNoteID.empty())
            link.strNoteID = "../../evil\\id";
    ASSERT_EQ(Export(), SAVE_OK);
    ExpectNothingOutside();
    const std::vector<std::string> pages = AllPages();
    // The frameset, top, toc, blank, tree script and one page per note.
    EXPECT_EQ(pages.size(), 5u + 5u);
    ExpectValidExport(pages);

    const std::string root = outDir + "/export_files/";
    const std::string script = TempDir::ReadFile(root + "web/tree_data.js");
    EXPECT_EQ(script.rfind("d = new dTree('d');\n", 0), 0u);
    EXPECT_NE(script.find("d.add(0,-1,'Top','../notes/" + Note("Top").strID + ".html');"), std::string::npos);
    // The arguments are the note's index and its parent's: Grandchild is 2 under Child one at 1,
    // and Top is 0 under -1, the root.
    EXPECT_NE(script.find("d.add(2,1,'Grandchild',"), std::string::npos);
    // Both ".." pairs, both slashes and the backslash of the ID become underscores.
    EXPECT_TRUE(fs::is_regular_file(root + "notes/____evil_id.html"));
    const std::string child = TempDir::ReadFile(root + "notes/" + Note("Child one").strID + ".html");
    // Note pages share one folder, so the link is the bare file name. It must be cleaned the same
    // way as the page's own name, or it would lead nowhere.
    EXPECT_NE(child.find("<A href=\"____evil_id.html\">second</A>"), std::string::npos);
    EXPECT_NE(child.find("src=\"img/Image_0002.png\""), std::string::npos);
}

TEST_F(ExportTest, FramesWithHeadingsNumberingAndStyleSheetAreValid)
{
    doc.m_nExportFlags |= DOC_EXPORT_FRAMES | DOC_EXPORT_HEADINGS | DOC_EXPORT_NUMBERING;
    doc.m_strCSSFile = tmp.path() + "/style.css";
    ASSERT_TRUE(TempDir::WriteFile(doc.m_strCSSFile, "h1 { color: navy; }\n"));
    // A global that other tests see too. It is reset before the ASSERT below, which leaves the
    // test at once when it fails.
    g_bNoteTitleHierarchy = true;
    const int result = Export(SEL_BRANCH, FindNoteByTitle(doc, "Top"));
    g_bNoteTitleHierarchy = false;
    ASSERT_EQ(result, SAVE_OK);
    // Runs xmllint alone, because the linked style sheet lies outside export_files and
    // ExpectValidExport would refuse it.
    for (const std::string& file : AllPages())
        if (fs::path(file).extension() == ".html") {
            EXPECT_EQ(XmllintErrors(file), "") << file;
        }
    const std::string grand = TempDir::ReadFile(outDir + "/export_files/notes/" + Note("Grandchild").strID + ".html");
    // The style sheet is linked relative to the notes folder.
    EXPECT_NE(grand.find("href=\"../../../style.css\""), std::string::npos);
    EXPECT_NE(grand.find("<TITLE>Top &gt; Child one &gt; Grandchild</TITLE>"), std::string::npos);
    // The branch's top note takes no number, so Child one is 1 and Grandchild 1.1, where the whole
    // document gives 1.1.1. The class counts levels from 0, the heading tag from 1.
    EXPECT_NE(grand.find("<h3 class=\"zt_level02\">1.1. Grandchild</h3>"), std::string::npos);
}

// With no template folder the export must fail before it creates the page, so that no half-made
// export is left behind.
TEST_F(ExportTest, FramesWithoutTemplateFailBeforeWriting)
{
    doc.m_nExportFlags |= DOC_EXPORT_FRAMES;
    gui.m_strDir.clear();
    EXPECT_EQ(Export(), SAVE_FAILED);
    EXPECT_FALSE(fs::exists(page));
}

TEST_F(ExportTest, BranchExportWarnsForLinksOutsideIt)
{
    doc.m_nTOCDepth = 2;
    ASSERT_EQ(Export(SEL_BRANCH, FindNoteByTitle(doc, "Top")), SAVE_OK);
    ExpectValidExport({page});
    const std::string html = TempDir::ReadFile(page);
    EXPECT_NE(html.find("function LinkWarning()"), std::string::npos);
    EXPECT_NE(html.find("<A href=\"javascript:;\" onclick=\"LinkWarning()\">second</A>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"zt_title\"><h1>"), std::string::npos);
    // The search is case-sensitive: the link's own text "second" stays in the page, while the
    // title "Second" would show that a note outside the branch got in.
    EXPECT_EQ(html.find("Second"), std::string::npos);
}

// A style sheet that cannot be found has a result code of its own, so a caller can tell it from
// other failures.
TEST_F(ExportTest, MissingStyleSheetIsReported)
{
    doc.m_strCSSFile = tmp.path() + "/missing.css";
    EXPECT_EQ(Export(), SAVE_CSS_MISSING);
}

TEST_F(ExportTest, LinkedStyleSheetGivesClassedValidPage)
{
    // Beside the page, so the link is the bare file name. The sheet is not in export_files, hence
    // xmllint alone below.
    doc.m_strCSSFile = outDir + "/style.css";
    ASSERT_TRUE(TempDir::WriteFile(doc.m_strCSSFile, "body { color: black; }\n"));
    doc.m_nTOCDepth = 2;
    ASSERT_EQ(Export(), SAVE_OK);
    EXPECT_EQ(XmllintErrors(page), "");
    const std::string html = TempDir::ReadFile(page);
    EXPECT_NE(html.find("<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\">"), std::string::npos);
    EXPECT_NE(html.find("<BODY class=\"zt_export_dl\">"), std::string::npos);
    EXPECT_NE(html.find("<DL class=\"zt_level02\">"), std::string::npos);
}

// The title marker must show up twice, in the table of contents and above the note, because both
// places print the edited title. The header marker lands between the head and the body.
TEST_F(ExportTest, UserInterfaceMayEditHeadTitlesAndNoteBlocks)
{
    gui.m_bEdit = true;
    doc.m_nTOCDepth = 1;
    ASSERT_EQ(Export(), SAVE_OK);
    EXPECT_EQ(XmllintErrors(page), "");
    const std::string html = TempDir::ReadFile(page);
    EXPECT_NE(html.find("</HEAD>\n<!-- head -->\n<BODY>"), std::string::npos);
    EXPECT_NE(html.find("<!-- note " + Note("Second").strID + " -->"), std::string::npos);
    EXPECT_NE(html.find(">Second [t]</A>"), std::string::npos);  // table of contents
    EXPECT_NE(html.find("></A>Second [t]</DT>"), std::string::npos);
    // The pointers led to texts that belong to the export. They must be null afterwards, or a
    // later event handler would write through a stale pointer.
    EXPECT_EQ(g_pStrNotePreHtmlExport, nullptr);
    EXPECT_EQ(g_pStrHeaderPreHtmlExport, nullptr);
    EXPECT_EQ(g_pStrNoteTitlePreHtmlExport, nullptr);
    EXPECT_TRUE(g_strNoteIDPreHtmlExport.empty());
}

TEST_F(ExportTest, CancelledExportLeavesNoPage)
{
    doc.m_nHtmlFlags |= DOC_HTML_EXTERNAL_FILES;
    // The cancel flag is static and shared by all tests. The destructor clears it however the test
    // ends, so later exports are not aborted.
    struct CancelScope {
        CancelScope() { ProgressInfo::_bCanceled = true; }
        ~CancelScope() { ProgressInfo::_bCanceled = false; }
    } cancel;
    EXPECT_EQ(Export(), SAVE_ABORTED);
    EXPECT_FALSE(fs::exists(page));
}

}  // namespace
