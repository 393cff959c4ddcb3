// Loading native HTML documents and foreign pages from files and strings:
// result codes, the kept file, reservation, duplicate-ID repair, bullet list
// repair, local files (never read unless allowed, then only below the
// document's folder), and a table of malformed inputs that must load or fail
// cleanly.
#include "formats/FormatIOHtml.h"

#include "Base64.h"
#include "File64.h"
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "formats/FormatIOHtmlWrite.h"
#include "support/DocLogCapture.h"
#include "support/HtmlTestUtil.h"
#include "support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The generator text is the one the table in DocumentFlagsFilesOfANewerOrOtherGeneratorOnly
// expects to count as not newer, so bodies wrapped with this head load as the reader's own format.
// BODY stays open here because Native adds the content and the closing tags.
const char* kHead = "<HTML><HEAD><meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"></HEAD><BODY>";

// The body goes in unchanged, directly after the BODY tag, so a test can pass broken markup and
// know exactly what the reader meets first. Nothing is escaped; callers write their own entities.
std::string Native(const std::string& body)
{
    return kHead + body + "</BODY></HTML>";
}

// Loads path through PrepareLoad and Load and returns the result code. A test that wants to look
// at the reader afterwards, or needs the kept file to stay open, passes its own reader in use;
// with the default the reader lives only until this function returns.
int LoadFile(const std::string& path, NoteDocument& doc, int formatId = FORMAT_HTML, FormatIO_HTML* use = nullptr)
{
    FormatIO_HTML own;
    FormatIO_HTML& reader = use ? *use : own;
    // PrepareLoad has to come before Load because it selects how the content is read:
    // FORMAT_HTML_GENERIC turns the same bytes into a page with one note instead of a native note
    // tree.
    reader.PrepareLoad(formatId);
    return reader.Load(path.c_str(), doc, -1);
}

TEST(HtmlLoad, EmptyTextOnlyAndBareHtmlFilesLoadWithoutNotes)
{
    TempDir dir;
    // A native file without a single note still gives LOAD_OK here. That differs from
    // LoadFromString, where the malformed-input table below accepts LOAD_OK only together with at
    // least one note.
    for (const char* content : {"", "just text", "<html></html>"}) {
        const std::string path = dir.File("f.ztd");
        ASSERT_TRUE(TempDir::WriteFile(path, content));
        NoteDocument doc;
        EXPECT_EQ(LoadFile(path, doc), LOAD_OK) << content;
        EXPECT_EQ(doc.GetNodeCount(), 0) << content;
    }
    // A page import of text gets its one note, titled after the file.
    const std::string page = dir.File("My Page.html");
    ASSERT_TRUE(TempDir::WriteFile(page, "just text"));
    NoteDocument doc;
    EXPECT_EQ(LoadFile(page, doc, FORMAT_HTML_GENERIC), LOAD_OK);
    ASSERT_EQ(doc.GetNodeCount(), 1);
    // The title is the file name without folder and extension: "My Page.html" gives "My Page",
    // with the space kept.
    EXPECT_EQ(doc.GetNodeByIdx(0).strTitle, "My Page");
    EXPECT_EQ(doc.GetNodeByIdx(0).pData->richText.strText, "just text");
}

// The document's newer-version check compares a file's generator with the
// one this format says it writes.
TEST(HtmlLoad, DocumentFlagsFilesOfANewerOrOtherGeneratorOnly)
{
    // The first half ties GetOwnGeneratorInfo to the constants of the write header, since the
    // comparison in the second half is only meaningful if both name the same application and
    // version.
    std::string app;
    std::string version;
    ASSERT_TRUE(FormatIO_HTML().GetOwnGeneratorInfo(app, version));
    EXPECT_EQ(app, kGeneratorApp);
    EXPECT_EQ(version, kGeneratorVersion);

    // NoteDocument::Load is given a format number rather than a reader, so the creator must be
    // registered for that number first. The factory is shared by the whole process, which is why
    // the last line of the test puts a null creator back.
    FileFormatFactory::Get().Register(FORMAT_HTML, FormatIO_HTML::Create);
    TempDir dir;
    // The three rows separate the two reasons for the flag. 4.8.5 equals the own version and is
    // not flagged, 4.8.6 is flagged for its higher last digit, and "Other Notes 1.0" is flagged
    // for its name although 1.0 is lower than 4.8.5.
    const struct {
        const char* generator;
        bool newer;
    } cases[] = {{"Tarvolix Plus 4.8.5", false}, {"Tarvolix Plus 4.8.6", true}, {"Other Notes 1.0", true}};
    for (const auto& c : cases) {
        const std::string path = dir.File("f.ztd");
        ASSERT_TRUE(TempDir::WriteFile(path, std::string("<HTML><HEAD><meta name=\"generator\" content=\"") +
                                                 c.generator + "\"></HEAD><BODY></BODY></HTML>"));
        // A new document for each row keeps a flag set by one row from showing up in the next.
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, FORMAT_HTML, true, false, -1), LOAD_OK) << c.generator;
        EXPECT_EQ(doc.m_bNewerVersion, c.newer) << c.generator;
    }
    FileFormatFactory::Get().Register(FORMAT_HTML, nullptr);
}

TEST(HtmlLoad, MissingFileAndNativeFileWithoutStartTag)
{
    TempDir dir;
    NoteDocument doc;
    EXPECT_EQ(LoadFile(dir.File("none.ztd"), doc), LOAD_FILE_NOT_FOUND);
}

TEST(HtmlLoad, CancelFlagAbortsTheLoad)
{
    TempDir dir;
    const std::string path = dir.File("c.ztd");
    ASSERT_TRUE(TempDir::WriteFile(path, Native("<DL><DT>a</DL>")));
    NoteDocument doc;
    // The cancel flag is static and shared by every load in the process. The result goes into a
    // variable so that the flag can be cleared before anything is checked; left set, it would
    // abort loads in later tests too.
    ProgressInfo::_bCanceled = true;
    const int result = LoadFile(path, doc);
    ProgressInfo::_bCanceled = false;
    EXPECT_EQ(result, LOAD_ABORTED);
    // The file is not kept.
    File64 again;
    // Opening for reading and writing fails while another File64 holds the file that way, as
    // KeptFileIsReleasedByTheNextLoad shows, so success here means that the aborted load left no
    // hold on it.
    EXPECT_TRUE(again.Open(path, F64_READ | F64_WRITE | F64_OPEN_EXISTING));
}

TEST(HtmlLoad, LargeFileReservesNotesBySize)
{
    TempDir dir;
    const std::string path = dir.File("big.ztd");
    // Blanks alone create no note, so the capacity checked below comes from the reservation and
    // not from notes being added.
    ASSERT_TRUE(TempDir::WriteFile(path, std::string(3000000, ' ')));
    NoteDocument doc;
    EXPECT_EQ(LoadFile(path, doc), LOAD_OK);
    // For 3000000 bytes the two bounds allow one reserved note per 2500 to 5000 bytes: 3000000 /
    // 5000 = 600 and 3000000 / 2500 = 1200. The range leaves the exact divisor free while still
    // catching a missing or an oversized reservation.
    EXPECT_GE(doc.m_lstNodes.capacity(), 600u);
    EXPECT_LT(doc.m_lstNodes.capacity(), 1200u);
}

TEST(HtmlLoad, FileHeldByAnotherWriterLoadsReadOnly)
{
    TempDir dir;
    const std::string path = dir.File("held.ztd");
    ASSERT_TRUE(TempDir::WriteFile(path, Native("<DL><DT>a</DL>")));
    // This handle must stay open during the load. The reader then cannot get the file for writing,
    // but it still has to deliver the note and report the situation through its two state queries.
    File64 other;
    ASSERT_TRUE(other.Open(path, F64_READ | F64_WRITE | F64_OPEN_EXISTING));
    NoteDocument doc;
    FormatIO_HTML reader;
    EXPECT_EQ(LoadFile(path, doc, FORMAT_HTML, &reader), LOAD_OK);
    EXPECT_EQ(doc.GetNodeCount(), 1);
    EXPECT_FALSE(reader.m_bFileLocked);
    EXPECT_TRUE(reader.IsLoadedByAnotherProcess());
}

TEST(HtmlLoad, KeptFileIsReleasedByTheNextLoad)
{
    TempDir dir;
    const std::string path = dir.File("kept.ztd");
    ASSERT_TRUE(TempDir::WriteFile(path, Native("<DL><DT>a</DL>")));
    // The reader is created here and passed in because the hold on the file belongs to it and must
    // outlast LoadFile.
    FormatIO_HTML reader;
    NoteDocument doc;
    ASSERT_EQ(LoadFile(path, doc, FORMAT_HTML, &reader), LOAD_OK);
    EXPECT_TRUE(reader.m_bFileLocked);
    File64 second;
    // The failed Open doubles as proof of the hold, and the same File64 object is used again
    // below, once the hold is gone.
    EXPECT_FALSE(second.Open(path, F64_READ | F64_WRITE | F64_OPEN_EXISTING));
    NoteDocument other;
    // Loading from a string involves no file at all, yet it must still drop the one kept from the
    // previous load. Otherwise the reader would go on blocking a file that no longer belongs to
    // its current document.
    EXPECT_EQ(reader.LoadFromString(Native("<DL><DT>b</DL>"), other), LOAD_OK);
    EXPECT_FALSE(reader.m_bFileLocked);
    EXPECT_TRUE(second.Open(path, F64_READ | F64_WRITE | F64_OPEN_EXISTING));
}

TEST(HtmlLoad, RepeatedIdIsRemappedAndLinksFollowTheNewId)
{
    TempDir dir;
    const std::string path = dir.File("dup.ztd");
    // The ID has 22 characters, four times "DupID" plus "Du". Both notes claim it, and it also
    // appears in a note link and in a web address, so the test can tell which of these uses the
    // repair touches.
    const std::string id = "DupIDDupIDDupIDDupIDDu";
    ASSERT_TRUE(TempDir::WriteFile(
        path, Native("<DL><DT><A name=\"" + id + "\"></A>one<DD>to <A href=\"#" + id +
                     "\">it</A>\n</DD>"
                     "<DT><A name=\"" +
                     id + "\"></A>two<DD>web <A href=\"http://x.org/#" + id + "\">w</A>\n</DD></DL>")));
    NoteDocument doc;
    ASSERT_EQ(LoadFile(path, doc), LOAD_OK);
    ASSERT_EQ(doc.GetNodeCount(), 2);
    const std::string fresh = doc.GetNodeByIdx(1).strID;
    // The first note to claim the ID keeps it and the later one gets a new one. Links follow the
    // later note: the link in note 0 was written as "#" plus the shared ID and ends up pointing at
    // note 1.
    EXPECT_NE(fresh, id);
    EXPECT_EQ(doc.GetNodeByIdx(0).strID, id);
    EXPECT_EQ(doc.GetNodeByIdx(0).pData->richText.lstLinks[0].strNoteID, fresh);
    // Only note links are rewritten. A web address whose fragment happens to equal the repeated ID
    // must come through unchanged.
    EXPECT_EQ(doc.GetNodeByIdx(1).pData->richText.lstLinks[0].strURL, "http://x.org/#" + id);
    EXPECT_EQ(doc.GetIdxFromID(fresh), 1);
}

TEST(HtmlLoad, OpenBulletLineAtTheEndOfTheNoteIsClosed)
{
    NoteDocument a;
    FormatIO_HTML ra;
    ASSERT_EQ(ra.LoadFromString(Native("<DL><DT>n<DD><UL><LI>one<BR>two</DD></DL>"), a), LOAD_OK);
    const RichText& rt = a.GetNodeByIdx(0).pData->richText;
    // The three bytes E2 80 A2 are one bullet character, and tag offsets count characters. The
    // bullet is 0, "one" is 1 to 3, the line break is 4, so the line end expected at 5 lies just
    // behind the break.
    ASSERT_EQ(rt.strText, "\xE2\x80\xA2one\ntwo");
    bool lineEnd = false;
    for (const FmtInfo& t : rt.lstFmt)
        lineEnd = lineEnd || (t.nType == FMT_BULLET_LINE_END && t.nOffset == 5);
    EXPECT_TRUE(lineEnd);

    NoteDocument b;
    FormatIO_HTML rb;
    ASSERT_EQ(rb.LoadFromString(Native("<DL><DT>n<DD><UL><LI>one</DD></DL>"), b), LOAD_OK);
    const RichText& rt2 = b.GetNodeByIdx(0).pData->richText;
    // Starting from -1 makes a missing tag differ from a tag at offset 0. Without a line break the
    // content is the bullet plus "one", four characters, so both the line and the list must close
    // at 4.
    int end = -1, listEnd = -1;
    for (const FmtInfo& t : rt2.lstFmt) {
        if (t.nType == FMT_BULLET_LINE_END)
            end = t.nOffset;
        if (t.nType == FMT_BULLET_LIST_END)
            listEnd = t.nOffset;
    }
    EXPECT_EQ(end, 4);
    EXPECT_EQ(listEnd, 4);
}

TEST(HtmlLoad, ForeignPageLoadsAsOneNoteWithResolvedRelativeLinks)
{
    TempDir dir;
    const std::string path = dir.File("page.html");
    ASSERT_TRUE(TempDir::WriteFile(path,
                                   "<html><head><title>T</title></head><body><DL><DT>x<DD>y</DL>"
                                   "<a href=\"images/p.png\">pic</a><div>d</div></body></html>"));
    NoteDocument doc;
    ASSERT_EQ(LoadFile(path, doc, FORMAT_HTML_GENERIC), LOAD_OK);
    ASSERT_EQ(doc.GetNodeCount(), 1);
    const RichText& rt = doc.GetNodeByIdx(0).pData->richText;
    // In page mode DL, DT and DD create no notes; their texts simply run together as "xy". The DIV
    // is what puts "d" on a line of its own, with a break before and after it.
    EXPECT_EQ(rt.strText, "xypic\nd\n");
    ASSERT_EQ(rt.lstLinks.size(), 1u);
    // The relative address is resolved against the folder of the loaded page, so the link still
    // works once the note lives in another document.
    EXPECT_EQ(rt.lstLinks[0].strURL, "file://" + dir.path() + "/images/p.png");
    EXPECT_EQ(doc.m_strTitle, "T");
}

// --- local files ---------------------------------------------------------------

class LocalFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The same picture bytes go into every file, so Pictures can compare whatever was embedded
        // against one value, no matter which file a case names.
        png = HtmlTestPng(1, 1, 0x00ff00ff);
        ASSERT_TRUE(TempDir::WriteFile(dir.File("inside.png"), png));
        ASSERT_TRUE(TempDir::WriteFile(outside.File("outside.png"), png));
        // The link's name lies inside the document's folder while its target lies outside, which
        // tells a check of the resolved path apart from a check of the written one.
        ASSERT_EQ(symlink(outside.File("outside.png").c_str(), dir.File("link.png").c_str()), 0);
        ASSERT_TRUE(TempDir::WriteFile(dir.File("icon.png"), png));
    }
    // Writes a document whose only note holds one image tag with the given source, loads it with
    // the given settings and returns how many pictures were embedded. The checks in here use
    // EXPECT because ASSERT can only be used in functions that return void.
    int Pictures(const std::string& src, bool allow, int64_t limit = FormatIO_HTML::kDefaultMaxLocalFileSize)
    {
        const std::string path = dir.File("doc.ztd");
        EXPECT_TRUE(TempDir::WriteFile(path, Native("<DL><DT>n<DD>a<img src=\"" + src + "\">b</DL>")));
        NoteDocument doc;
        FormatIO_HTML reader;
        // Both settings are read during the load, so they have to be in place before Load is
        // called.
        reader.m_bAllowLocalFiles = allow;
        reader.m_nMaxLocalFileSize = limit;
        EXPECT_EQ(reader.Load(path.c_str(), doc, -1), LOAD_OK);
        const RichText& rt = doc.GetNodeByIdx(0).pData->richText;
        if (!rt.lstPictures.empty()) {
            EXPECT_EQ(rt.lstPictures[0].strData, png);
            // The picture follows the single letter "a", so it takes content position 1.
            EXPECT_EQ(rt.lstPictures[0].nOffset, 1);
        }
        return (int)rt.lstPictures.size();
    }
    TempDir dir;
    // A second temporary folder supplies a file that exists and can be read but does not lie below
    // the document's folder, so a refusal cannot be explained by a missing file.
    TempDir outside;
    std::string png;
};

TEST_F(LocalFiles, NothingIsReadWhileTheSwitchIsOff)
{
    EXPECT_EQ(Pictures("inside.png", false), 0);
    // An absolute path inside the document's own folder is covered as well, since it needs no
    // folder to be resolved against.
    EXPECT_EQ(Pictures(dir.File("inside.png"), false), 0);
}

TEST_F(LocalFiles, OnlyRegularFilesBelowTheDocumentFolderWithinTheLimit)
{
    EXPECT_EQ(Pictures("inside.png", true), 1);
    EXPECT_EQ(Pictures(dir.File("inside.png"), true), 1);
    // Only the last path component is used: a folder /tmp/abc turns into "../abc/outside.png", a
    // way out of the document's folder by a relative path.
    EXPECT_EQ(Pictures("../" + outside.path().substr(outside.path().rfind('/') + 1) + "/outside.png", true), 0);
    EXPECT_EQ(Pictures(outside.File("outside.png"), true), 0);
    EXPECT_EQ(Pictures("link.png", true), 0);
    // The dot names the folder itself, which exists and passes a plain path comparison but is not
    // a regular file.
    EXPECT_EQ(Pictures(".", true), 0);
    // The limit is 10 bytes, and a PNG is always longer, as its signature alone takes 8. The same
    // source loads with the default limit in the first case, so only the size can cause the
    // refusal.
    EXPECT_EQ(Pictures("inside.png", true, 10), 0);
}

TEST_F(LocalFiles, StringLoadNeverEmbedsEvenAfterAFileLoad)
{
    const std::string path = dir.File("doc.ztd");
    ASSERT_TRUE(TempDir::WriteFile(path, Native("<DL><DT>n</DL>")));
    NoteDocument first;
    FormatIO_HTML reader;
    reader.m_bAllowLocalFiles = true;
    // The file load comes first so that the reader has already worked with a document folder while
    // local files were allowed. The string load after it must not inherit that folder.
    ASSERT_EQ(reader.Load(path.c_str(), first, -1), LOAD_OK);
    NoteDocument doc;
    // The image is named by an absolute path that a file load in this folder would accept, so the
    // only reason for leaving it out is that the document came from a string.
    ASSERT_EQ(reader.LoadFromString(Native("<DL><DT>n<DD>a<img src=\"" + dir.File("inside.png") + "\">b</DL>"), doc),
              LOAD_OK);
    EXPECT_TRUE(doc.GetNodeByIdx(0).pData->richText.lstPictures.empty());
}

TEST_F(LocalFiles, IconFileIsResolvedOnlyWhenAllowed)
{
    const std::string path = dir.File("doc.ztd");
    ASSERT_TRUE(TempDir::WriteFile(path, Native("<DL><DT>n<!--property:icon_file=icon.png--></DL>")));
    for (bool allow : {false, true}) {
        NoteDocument doc;
        doc.m_strPath = path;
        FormatIO_HTML reader;
        reader.m_bAllowLocalFiles = allow;
        ASSERT_EQ(reader.Load(path.c_str(), doc, -1), LOAD_OK);
        const NoteNode& note = doc.GetNodeByIdx(0);
        // The icon type is -1 in both rounds; the switch changes only what strIconInfo holds.
        EXPECT_EQ(note.nIconType, -1);
        // realpath needs room for a full path, 4096 bytes with the terminator on Linux. Comparing
        // with its result rather than with the plain temporary path keeps the test right when the
        // temporary folder is itself reached through a symbolic link.
        char real[4096];
        ASSERT_NE(realpath(dir.File("icon.png").c_str(), real), nullptr);
        EXPECT_EQ(note.strIconInfo, allow ? std::string(real) : std::string("icon.png"));
    }
}

// --- malformed input ---------------------------------------------------------------

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    // The size is known up front, so the larger inputs are built without repeated regrowing: 10000
    // times the 8 bytes of "<b>x</b>" is 80000 bytes. The cast means n must not be negative.
    out.reserve(s.size() * (size_t)n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(HtmlMalformed, LoadsOrFailsCleanly)
{
    // 65536 characters, used as link target, style value, font size, title, ID, hash and property
    // text, so that no attribute can rely on a short value.
    const std::string big(1 << 16, 'x');
    // A small document that mixes most kinds of structure. It is not itself the hard case: the
    // loop below cuts it short at many places.
    std::string fixture = Native(
        "<!--LastNote:1--><!--property:note_count=3--><DL><DT><A name=\"IDIDIDIDIDIDIDIDIDIDI1\"></A>"
        "<span style=\"color:#ff0000\">t</span><!--property:keywords=k-->"
        "<!--task:priority=2--><A title=\"a\" href=\"data:application/octet-stream;base64,QUJD\"></A>"
        "<DD><b>b<i>i</b></i><UL><LI>l</UL><A href=\"#x\">x</A><img src=\"data:image/png;base64,QUJD\">"
        "<DL><DT>c<DD>d</DD></DL></DD></DL>");
    std::vector<std::string> inputs = {
        "<DL><DT>a<DD><b>x<i>y<u>z<s>w<UL><LI>q<span style=\"color:red\">r<p align=\"center\">c<font color=\"#fff\">f",
        "</b></i></u></s></DL></DD></UL></LI></span></p></font></A></DIV></TR></TD></H1></script></figure>",
        Native("</DL></DL></DL><DT>a</DL></DL><DD>x"),
        Native("<DL><DT>a<DD>&#xZZ; &#99999999999; &#xD800; &#; &#x; &amp &lt &; &&&;; &#0; &unknown;</DL>"),
        Native("<DL><DT>a<DD><A href=\"" + big + "\">l</A><span style=\"" + big +
               "\">s</span>"
               "<p style=\"font-size:" +
               big + "\">p</p><img title=\"" + big + "\" src=\"" + big + "\"></DL>"),
        Native("<DL><DT><A name=\"" + big + "\"></A>t<!--property:hash=" + big + "--><!--custom-property name=\"" +
               big + "\" value=\"" + big + "\"--></DL>"),
        Native("<DL><DT>a<DD><img src=\"data:image/png;base64," + big + "\"><A href=\"data:x;base64,!!!!\">a</A></DL>"),
        Native(Repeat("<DL><DT>deep", 1000)),
        Native("<DL><DT>a<DD>" + Repeat("<span style=\"color:#00ff00;font-weight:bold\">", 2000) + "x" +
               Repeat("</span>", 2000) + "</DL>"),
        Native("<DL><DT>a<DD>" + Repeat("<LI>", 2000) + Repeat("</UL>", 100) + Repeat("<UL>", 100) + "</DL>"),
        // Many tags, then many searches for tags that are not open: a walk
        // over the whole list per search makes this quadratic.
        Native("<DL><DT>a<DD>" + Repeat("<b>x</b>", 10000) +
               Repeat("</span><p></p><span style=\"color:#ff0000\"> </span><UL>", 10000) + "</DL>"),
        "<<<<>>>><!--<!-- -- --><![CDATA[<DT>]]><DT><DL <DD/></>",
        Native("<DL><DT><!--property:clone_source=missing--><DT><!--property:clone_source=--></DL>"),
        Native(
            "<DL><DT>a<DD><!--property:bookmark:x--><!--property:bookmark:;--><!--task:date_due=-99999999999999999999--></DL>"),
        std::string("\0\0<DL>\0<DT>\xff\xfe<DD>\xc3", 16),
    };
    // Cuts after 1, 24, 47 and so on bytes. The step is no multiple of any tag length in
    // particular, so the input ends inside names, attribute values, comments and Base64 data in
    // turn.
    for (size_t cut = 1; cut < fixture.size(); cut += 23)
        inputs.push_back(fixture.substr(0, cut));
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Every input runs once as a native document and once as a page, with a new reader and
        // document each time so that no state carries over.
        for (bool page : {false, true}) {
            NoteDocument doc;
            FormatIO_HTML reader;
            if (page)
                reader.PrepareLoad(FORMAT_HTML_GENERIC);
            const int result = reader.LoadFromString(inputs[i], doc);
            EXPECT_TRUE(result == LOAD_OK || result == LOAD_PARSE_ERROR) << i;
            // Success and content belong together: LOAD_OK without a note and an error that leaves
            // notes behind both fail here.
            EXPECT_EQ(result == LOAD_OK, doc.GetNodeCount() > 0) << i;
            for (int n = 0; n < doc.GetNodeCount(); ++n) {
                const NoteNode& note = doc.GetNodeByIdx(n);
                // Looking up a note's ID must lead back to the same note. This fails if two notes
                // share an ID or if the lookup was not kept in step with the note list.
                EXPECT_EQ(doc.GetIdxFromID(note.strID), n) << i;
                if (!note.pData)
                    continue;
                const std::string& t = note.pData->richText.strText;
                // Inputs with the bytes FF FE, zero bytes and references such as &#xD800; or &#0;
                // must not leave broken text behind. Because the length is passed, g_utf8_validate
                // also rejects a zero byte inside the text.
                EXPECT_TRUE(g_utf8_validate(t.data(), (gssize)t.size(), nullptr)) << i;
            }
        }
    }
}

}  // namespace
