// Format factory, format ids from file names, result codes and the format
// base defaults, with fake formats.
#include "FileFormatFactory.h"

#include "NoteDocument.h"
#include "formats/FormatIODynamicBase.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace {

// Ids far from the real ones, so these tests never meet another
// registration in the process-wide factory.
constexpr int kFakeId = 901;
constexpr int kOtherId = 902;

// The two creators differ only in the id they pass to FakeFormat, 1001 here and 1002 below, so
// GetFormat() on the created object shows which of them the factory ran.
FormatIO_Base* CreateFirst()
{
    return new FakeFormat(1001);
}

FormatIO_Base* CreateSecond()
{
    return new FakeFormat(1002);
}

// Makes the noHeader flag visible in the output: a note titled "t" renders as "t!" without a
// header and as "t?" with one. The note's text is ignored, so only title and flag can change the
// result.
std::string RenderStub(const NoteNode& note, bool noHeader)
{
    return note.strTitle + (noHeader ? "!" : "?");
}

}  // namespace

TEST(FileFormatFactory, GetReturnsOneProcessWideFactory)
{
    EXPECT_EQ(&FileFormatFactory::Get(), &FileFormatFactory::Get());
}

// The factory hands over a new object on each call, which the caller deletes. The id is
// registered, used and removed inside this one test.
TEST(FileFormatFactory, CreatesFromRegisteredCreator)
{
    FileFormatFactory& f = FileFormatFactory::Get();
    f.Register(kFakeId, &FakeFormat::CreateHtml);
    EXPECT_TRUE(f.IsRegistered(kFakeId));
    FormatIO_Base* format = f.CreateFileFormat(kFakeId);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetFormat(), FORMAT_HTML);
    delete format;
    // A null creator removes the entry. The factory lives as long as the process, so without this
    // the id would stay known to tests that run later.
    f.Register(kFakeId, nullptr);
    EXPECT_FALSE(f.IsRegistered(kFakeId));
}

// Registering an id that is already taken is not an error: the last creator wins, so the object
// reports 1002 and not 1001.
TEST(FileFormatFactory, SecondRegistrationReplacesFirst)
{
    FileFormatFactory& f = FileFormatFactory::Get();
    f.Register(kOtherId, &CreateFirst);
    f.Register(kOtherId, &CreateSecond);
    FormatIO_Base* format = f.CreateFileFormat(kOtherId);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetFormat(), 1002);
    delete format;
    f.Register(kOtherId, nullptr);
}

// An id without a creator yields null, not an exception. That includes -1, the value
// GetFormatFromFileName returns for an unknown name.
TEST(FileFormatFactory, UnregisteredIdGivesNull)
{
    EXPECT_EQ(FileFormatFactory::Get().CreateFileFormat(903), nullptr);
    EXPECT_EQ(FileFormatFactory::Get().CreateFileFormat(-1), nullptr);
}

// Registrations belong to the factory instance. A local one starts empty, so real ids can be used
// here without touching the process-wide table, and nothing has to be unregistered afterwards.
TEST(FileFormatFactory, FreshFactoryKnowsNothing)
{
    FileFormatFactory own;
    EXPECT_EQ(own.CreateFileFormat(FORMAT_HTML), nullptr);
    own.Register(FORMAT_SQLITE, &FakeDynamicFormat::Create);
    FormatIO_Base* format = own.CreateFileFormat(FORMAT_SQLITE);
    ASSERT_NE(format, nullptr);
    EXPECT_TRUE(format->IsDynamic());
    delete format;
}

// The expected id is a plain number, not a FORMAT_ constant, so a renumbered constant makes a row
// fail. -1 stands for an unknown format.
struct NameCase {
    const char* path;
    int id;
};

class FormatFromFileName : public ::testing::TestWithParam<NameCase>
{};

TEST_P(FormatFromFileName, MapsExtension)
{
    EXPECT_EQ(NoteDocument::GetFormatFromFileName(GetParam().path), GetParam().id) << GetParam().path;
}

// Extensions match in any case ("notes.ZTD" and "a/b.ztd" both give 2), with one exception: "MM"
// is 8, "mm" is 14 and the mixed "Mm" is unknown. A dot in a folder name does not start an
// extension, whether the separator is a slash or a backslash, so "/home/a.b/file" gives -1. A name
// ending in a bare dot and an empty name are unknown too.
INSTANTIATE_TEST_SUITE_P(Table, FormatFromFileName,
                         ::testing::Values(NameCase{"notes.ZTD", 2}, NameCase{"a/b.ztd", 2}, NameCase{"x.hzt", 1},
                                           NameCase{"x.zte", 3}, NameCase{"x.ztz", 23}, NameCase{"x.ztdb", 15},
                                           NameCase{"x.ZTDE", 16}, NameCase{"map.MM", 8}, NameCase{"map.mm", 14},
                                           NameCase{"map.Mm", -1}, NameCase{"C:\\dir.d\\file", -1},
                                           NameCase{"/home/a.b/file", -1}, NameCase{"page.htm", 7},
                                           NameCase{"page.HTML", 7}, NameCase{"x.txt", 6}, NameCase{"x.gjots2", 4},
                                           NameCase{"x.ctb", 44}, NameCase{"x.md", 42}, NameCase{"x.toodledo", 35},
                                           NameCase{"x.mmap", 31}, NameCase{"noext", -1}, NameCase{"x.unknown", -1},
                                           NameCase{"x.", -1}, NameCase{"", -1}));

TEST(FormatFromFileName, NullPathIsUnknown)
{
    EXPECT_EQ(NoteDocument::GetFormatFromFileName(nullptr), -1);
}

// Load and save codes overlap in value but not in meaning: 2 is LOAD_FILE_NOT_FOUND on one side
// and SAVE_UNSUPPORTED_FORMAT on the other, so a code can't be passed from one set to the other.
TEST(ResultCodes, AreFixed)
{
    EXPECT_EQ(LOAD_OK, 0);
    EXPECT_EQ(LOAD_ABORTED, 1);
    EXPECT_EQ(LOAD_FILE_NOT_FOUND, 2);
    EXPECT_EQ(LOAD_BAD_PASSWORD, 3);
    EXPECT_EQ(LOAD_UNSUPPORTED_FORMAT, 4);
    EXPECT_EQ(LOAD_PARSE_ERROR, 5);
    EXPECT_EQ(LOAD_NO_PERMISSION, 6);
    EXPECT_EQ(LOAD_LOCKED, 7);
    EXPECT_EQ(LOAD_FAILED, 8);
    EXPECT_EQ(LOAD_UPGRADE_FAILED, 10);
    EXPECT_EQ(LOAD_NOT_SUPPORTED, -1);
    EXPECT_EQ(SAVE_OK, 0);
    EXPECT_EQ(SAVE_ABORTED, 1);
    EXPECT_EQ(SAVE_UNSUPPORTED_FORMAT, 2);
    EXPECT_EQ(SAVE_FILE_OP_FAILED, 3);
    EXPECT_EQ(SAVE_OPEN_FAILED, 4);
    EXPECT_EQ(SAVE_TRANSACTION_FAILED, 5);
    EXPECT_EQ(SAVE_CSS_MISSING, 6);
    EXPECT_EQ(SAVE_FAILED, 7);
    EXPECT_EQ(SAVE_WRITE_ERROR, 10);
    EXPECT_EQ(SAVE_NOT_WRITABLE, 11);
    EXPECT_EQ(SAVE_NO_MEMORY, 12);
    EXPECT_EQ(NODE_ALL, 0xFFFFu);
    // Pins only the union of the five flags, the bits 0x2000, 0x80, 0x10, 0x08 and 0x01. Two flags
    // that swapped values would still pass.
    EXPECT_EQ(NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_FORMATTING | NODE_ANCHORS, 0x2099u);
    EXPECT_EQ(FORMAT_HTML, 2);
    EXPECT_EQ(FORMAT_HTML_ENC, 3);
    EXPECT_EQ(FORMAT_HTML_GENERIC, 7);
    EXPECT_EQ(FORMAT_SQLITE, 15);
    EXPECT_EQ(FORMAT_SQLITE_ENC, 16);
    EXPECT_EQ(FORMAT_HTML_ZLIB, 23);
}

// Codes without a text of their own share the fallback "Unknown error!". LOAD_OK is among them, so
// success has to be recognised by the code and not by the text.
TEST(ResultCodes, LoadTexts)
{
    EXPECT_STREQ(LoadResultText(LOAD_FILE_NOT_FOUND), "File not found!");
    EXPECT_STREQ(LoadResultText(LOAD_BAD_PASSWORD), "Invalid document password!");
    EXPECT_STREQ(LoadResultText(LOAD_LOCKED), "Can not load the file (locked by another process)!");
    EXPECT_STREQ(LoadResultText(LOAD_NOT_SUPPORTED), "Load operation is not supported for this format!");
    EXPECT_STREQ(LoadResultText(LOAD_UPGRADE_FAILED), "Unknown error!");
    EXPECT_STREQ(LoadResultText(LOAD_OK), "Unknown error!");
    EXPECT_STREQ(LoadResultText(99), "Unknown error!");
}

TEST(FormatIOBase, DefaultsAndHooksDoNothing)
{
    FakeFormat f;
    // This flag is static and shared by all formats, so the check also relies on no earlier test
    // in the process having switched it off.
    EXPECT_TRUE(FormatIO_Base::_bEnableSharing);
    EXPECT_TRUE(f.m_bProgress);
    EXPECT_EQ(f.m_pDoc, nullptr);
    EXPECT_FALSE(f.IsDynamic());
    EXPECT_FALSE(f.IsLoadedByAnotherProcess());
    EXPECT_FALSE(f.AnyHashesToBeDone());
    EXPECT_FALSE(f.UpdateHashes(true));
    EXPECT_FALSE(f.DumpFile("a", "b", "c"));
    EXPECT_EQ(f.GetStoredFormatVersion(), -1);
    // Filled beforehand so that the checks below can show that a false return leaves both strings
    // as they were.
    std::string app = "x", version = "y";
    EXPECT_FALSE(f.GetGeneratorInfo(app, version));
    EXPECT_FALSE(f.GetOwnGeneratorInfo(app, version));
    EXPECT_EQ(app, "x");
    EXPECT_EQ(version, "y");
    EXPECT_EQ(f.GetOwnFormatVersion(), -1);
    EXPECT_TRUE(f.GetOpenFilePath().empty());
    EXPECT_TRUE(f.ReacquireDocumentFile("p"));
    NoteDocument doc;
    // These calls have no result to check; the test passes if they return. m_pDoc is still null
    // here, so the default hooks have to cope without a document.
    f.PrepareLoad(7);
    f.PrepareSave(7, doc);
    f.SaveGlobalOptions();
    f.ReleaseDocumentFile();
    FormatIO_Base::RunLoop(0);
}

// The dynamic base reports the value of m_bLoadedByOtherProcess, unlike the plain base with its
// fixed false. The link query returns 0 and neither clears nor extends the caller's list, hence
// the "keep" entry.
TEST(FormatIOBase, DynamicBaseDefaults)
{
    FakeDynamicFormat f;
    EXPECT_TRUE(f.IsDynamic());
    EXPECT_FALSE(f.IsLoadedByAnotherProcess());
    f.m_bLoadedByOtherProcess = true;
    EXPECT_TRUE(f.IsLoadedByAnotherProcess());
    std::vector<std::string> out{"keep"};
    EXPECT_EQ(f.GetNotesLinkingToTargetNote("A", out), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"keep"}));
}

// -1 means that no size is known, both without a document and with one that has no path yet. Once
// the path names a file, the result is its length on disk, 5 for "12345".
TEST(FormatIOBase, GetFileSizeOfDocumentFile)
{
    FakeFormat f;
    EXPECT_EQ(f.GetFileSize(), -1);
    NoteDocument doc;
    f.m_pDoc = &doc;
    EXPECT_EQ(f.GetFileSize(), -1);
    TempDir dir;
    doc.m_strPath = dir.File("d.ztd");
    ASSERT_TRUE(TempDir::WriteFile(doc.m_strPath, "12345"));
    EXPECT_EQ(f.GetFileSize(), 5);
}

// The estimate starts at 2000 for an empty document and grows with the content; without a document
// it is -1.
TEST(FormatIOBase, CalcDocSizeEstimate)
{
    FakeFormat f;
    EXPECT_EQ(f.CalcDocSize(), -1);
    NoteDocument doc;
    f.m_pDoc = &doc;
    EXPECT_EQ(f.CalcDocSize(), 2000);
    ASSERT_TRUE(BuildDocFromOutline(doc, "A"));
    NoteNode& n = doc.m_lstNodes[0];
    // Has to come before the first access through pData, which the next lines dereference.
    n.EnsureDataAllocated();
    n.pData->richText.SetText("hello");
    FmtInfo tag;
    tag.nType = FMT_BOLD_BEGIN;
    tag.nOffset = 0;
    n.pData->richText.lstFmt.Append(tag);
    EXPECT_EQ(f.CalcDocSize(), 2020);

    AttInfo att;
    att.strTitle = "abc";
    att.nSize = 10;
    n.pData->lstAttachments.push_back(att);
    LinkInfo link;
    link.strURL = "http://x";
    link.strNoteID = "ID";
    n.pData->richText.lstLinks.Append(link, 0);
    // The attachment adds 3 for its title, 15 for its size of 10, and 30 more. The link adds the
    // lengths of its URL and note id, 8 and 2. Together that is 58, so 2078.
    EXPECT_EQ(f.CalcDocSize(), 2020 + (3 + 15 + 30) + (8 + 2));
}

TEST(FormatIOBase, PictureMemorySizes)
{
    // Starting at 0 proves that the null call really writes -1 to both outputs.
    int png = 0, jpeg = 0;
    FormatIO_Base::GetPictureMemorySizes(nullptr, png, jpeg);
    EXPECT_EQ(png, -1);
    EXPECT_EQ(jpeg, -1);
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 16);
    // gdk_pixbuf_new leaves the pixels uninitialised, so they are filled before being encoded.
    // Only positive sizes are expected below, as exact ones depend on the encoders.
    gdk_pixbuf_fill(pb, 0x808080ff);
    FormatIO_Base::GetPictureMemorySizes(pb, png, jpeg);
    EXPECT_GT(png, 0);
    EXPECT_GT(jpeg, 0);
    // The caller's reference is untouched.
    EXPECT_EQ(G_OBJECT(pb)->ref_count, 1u);
    g_object_unref(pb);
}

TEST(FormatIOBase, NoteHtmlRendererIsRegisteredFunction)
{
    // The renderer is a process-wide function pointer, so the one found here is put back at the
    // end.
    const NoteHtmlRenderer before = GetNoteHtmlRenderer();
    SetNoteHtmlRenderer(&RenderStub);
    NoteNode n;
    n.strTitle = "t";
    ASSERT_NE(GetNoteHtmlRenderer(), nullptr);
    EXPECT_EQ(GetNoteHtmlRenderer()(n, true), "t!");
    SetNoteHtmlRenderer(before);
}

// The model hashes a note's HTML only through the installed renderer.
TEST(FormatIOBase, NoteHtmlHashIsTheInstalledRenderersOutput)
{
    const NoteHtmlRenderer before = GetNoteHtmlRenderer();
    SetNoteHtmlRenderer(&RenderStub);
    NoteNode n;
    n.strTitle = "t";
    // The title has to be set first: SetText computes the hash at once, and the stub renders
    // nothing but the title.
    n.SetText("body", "", "", true);
    std::string expected;
    // The "!" shows that the model asks the renderer for HTML without a header.
    NoteNode::CalcDataHash("t!", expected);
    EXPECT_EQ(n.strHashHtml, expected);
    SetNoteHtmlRenderer(before);
}

// Without a renderer the HTML hash is left empty (still to be done) with a
// log line, never kept stale: the next UpdateHashes with one fills it in.
TEST(FormatIOBase, NoteHtmlHashWithoutRendererStaysEmptyAndIsLogged)
{
    const NoteHtmlRenderer before = GetNoteHtmlRenderer();
    NoteNode n;
    n.strID = "note-1";
    n.SetText("old", "", "", true);
    // Needs a renderer installed from the start. A hash must exist here, or the empty one checked
    // later would prove nothing.
    ASSERT_FALSE(n.strHashHtml.empty());
    SetNoteHtmlRenderer(nullptr);
    {
        DocLogCapture log;
        n.SetText("new text", "", "", true);
        EXPECT_TRUE(n.strHashHtml.empty());
        // The other hash is still computed, so a missing renderer affects only the HTML one.
        EXPECT_FALSE(n.strHash.empty());
        EXPECT_TRUE(log.Has("No note HTML renderer installed, HTML hash of note note-1 left empty", 1));
    }
    SetNoteHtmlRenderer(before);
}
