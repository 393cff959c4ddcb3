/*
 * Checks how stored documents are opened, shared, saved, closed and passed to clients as HTML.
 * Most tests save a small document into storage, then call EnsureDocLoaded, which returns the open
 * copy from g_docs1 or reads the stored file, and reports a refusal through the response code.
 * SaveDocument writes the open copy back to the path that the load returned. A test that wants to
 * see what is on disk must call EnsureDocUnloaded before loading again, or it gets the copy in
 * memory.
 */
#include "ServerDocuments.h"

#include "Base64.h"
#include "DocumentsList.h"
#include "File64.h"
#include "FilePath.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "ServerFormats.h"
#include "ServerStorage.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIODynamicBase.h"
#include "SyncServer.h"
#include "sync/xHttpResponse.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/DocResultNames.h"
#include "support/HtmlTestUtil.h"
#include "support/RestTestEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Adds document formats, data folders and helpers that fill the storage to the REST test base. The
// open documents live in g_docs1, which outlasts a single test, so the fixture has to empty it.
class ServerDocumentsTest : public RestServerTest
{
protected:
    void SetUp() override
    {
        // The base comes first. The data folders must exist before a test runs, since
        // StoreDocument saves straight into the upload folder.
        RestServerTest::SetUp();
        RegisterDocumentFormats();
        ASSERT_TRUE(ServerStorage::EnsureDataDirs());
    }
    void TearDown() override
    {
        // Closes the documents while the base environment is still up. One left open would be
        // counted by the GetCount checks of a later test.
        g_docs1.CloseAllDocuments();
        RestServerTest::TearDown();
    }

    // A document named `name` in storage whose stored file is `doc` saved
    // with the model; its id.
    int StoreDocument(NoteDocument& doc, const std::string& name, const char* password = "")
    {
        // Save gets no format argument, only a path, so the upload carries the extension of the
        // stored name: "notes.ztd" is saved as "up.ztd".
        const std::string upload = ServerStorage::GetUploadDir() + "/up" + FileExtension(name);
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        EXPECT_SAVE_OK(doc.Save(upload.c_str(), walker, false, 0, nullptr, password, 0, 0, false));
        return StoreFile(upload, name);
    }
    // Registers a file under a new document record and returns its id. The record has to come
    // first, because SetDocumentFile needs the id. The uid is built from the name, so different
    // names in a test give different uids.
    int StoreFile(const std::string& upload, const std::string& name)
    {
        DocInfo info;
        info.name = name;
        info.title = name;
        info.uid = "uid-" + name;
        const long long id = storage.AddDocument(info);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(storage.SetDocumentFile(id, upload.c_str()));
        return static_cast<int>(id);
    }
    // Returns the part from the last dot on, dot included: "notes.ztd" gives ".ztd". The name must
    // contain a dot; without one, rfind returns npos and substr throws.
    static std::string FileExtension(const std::string& name) { return name.substr(name.rfind('.')); }

    // A three-note document; B has text and an attachment.
    static void MakeDoc(NoteDocument& doc)
    {
        // The indent makes B a child of A, while C is a second top-level note. Tests compare
        // against this same outline after a reload.
        ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  B\nC"));
        NoteNode& b = doc.GetNodeByIdx(FindNoteByTitle(doc, "B"));
        b.SetText("hello world", nullptr, nullptr, true);
        AttInfo att;
        att.strTitle = "a.bin";
        att.strData = "payload";
        // The size is set by hand and must match the data: "payload" has 7 bytes.
        att.nSize = 7;
        b.pData->lstAttachments.push_back(att);
    }
};

// The second load must return the same pointer as the first, which shows that both requests share
// one document and that g_docs1 holds a single entry.
TEST_F(ServerDocumentsTest, LoadsStoredFileOnceAndServesTheOpenCopy)
{
    NoteDocument src;
    MakeDoc(src);
    const int id = StoreDocument(src, "notes.ztd");

    DocLogCapture log;
    std::string path;
    xHttpResponse response;
    NoteDocument* doc = EnsureDocLoaded(id, "", path, response);
    ASSERT_NE(doc, nullptr);
    std::string file;
    ASSERT_TRUE(storage.GetDocumentFile(id, file));
    // path is filled by the call: the file folder plus the file name kept in the storage record.
    // Later saves use it as their target.
    EXPECT_EQ(path, ServerStorage::GetFileDir() + "/" + file);
    EXPECT_EQ(DocToOutline(*doc), "A\n  B\nC");
    EXPECT_TRUE(log.Has("Document loaded in thread"));

    NoteDocument* again = EnsureDocLoaded(id, "", path, response);
    EXPECT_EQ(again, doc);
    EXPECT_TRUE(log.Has("Document DbID=" + std::to_string(id) + " was already loaded"));
    EXPECT_EQ(g_docs1.GetCount(), 1);
}

TEST_F(ServerDocumentsTest, OpenCopyOfPlainDocumentRefusesAnyOtherPassword)
{
    NoteDocument src;
    MakeDoc(src);
    const int id = StoreDocument(src, "notes.ztd");

    DocLogCapture log;
    std::string path;
    xHttpResponse response;
    // A plain format ignores the password, so the open copy keeps none.
    ASSERT_NE(EnsureDocLoaded(id, "pw", path, response), nullptr);

    xHttpResponse refused;
    // The same "pw" that opened the file is refused now, because it is compared with the empty
    // password of the open copy.
    EXPECT_EQ(EnsureDocLoaded(id, "pw", path, refused), nullptr);
    EXPECT_EQ(refused.GetHeader().GetResponseCode(), 403);
    EXPECT_TRUE(log.Has("Invalid document password"));
    EXPECT_TRUE(log.Lacks("pw\n"));

    // A fresh response keeps the 403 of the refused call out of this one.
    xHttpResponse ok;
    EXPECT_NE(EnsureDocLoaded(id, "", path, ok), nullptr);
}

TEST_F(ServerDocumentsTest, EncryptedDocumentNeedsItsPassword)
{
    NoteDocument src;
    MakeDoc(src);
    const int id = StoreDocument(src, "secret.zte", "right-pass");

    DocLogCapture log;
    std::string path;
    xHttpResponse wrong;
    EXPECT_EQ(EnsureDocLoaded(id, "wrong-pass", path, wrong), nullptr);
    // Here the refusal comes from reading the file, as nothing is open yet; the loop further down
    // gets its 403 from the open copy.
    EXPECT_EQ(wrong.GetHeader().GetResponseCode(), 403);
    EXPECT_TRUE(log.Has("Invalid document password"));
    EXPECT_EQ(g_docs1.GetCount(), 0);

    xHttpResponse right;
    NoteDocument* doc = EnsureDocLoaded(id, "right-pass", path, right);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(DocToOutline(*doc), "A\n  B\nC");

    // The open copy checks the password too, also a prefix of the right one.
    for (const char* guess : {"wrong-pass", "right", "", "right-pass-"}) {
        // The guesses differ in content, are too short, empty, or one character too long, so only
        // a comparison over the full length refuses them all.
        xHttpResponse refused;
        EXPECT_EQ(EnsureDocLoaded(id, guess, path, refused), nullptr) << guess;
        EXPECT_EQ(refused.GetHeader().GetResponseCode(), 403);
    }
    EXPECT_TRUE(log.Lacks("right-pass"));
    EXPECT_TRUE(log.Lacks("wrong-pass"));

    doc->GetNodeByIdx(FindNoteByTitle(*doc, "C")).strTitle = "D";
    // The password is passed again on saving, and the reload below must succeed with the same one.
    ASSERT_TRUE(SaveDocument(*doc, path, "right-pass"));
    EnsureDocUnloaded(id);
    doc = EnsureDocLoaded(id, "right-pass", path, right);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(DocToOutline(*doc), "A\n  B\nD");
}

TEST_F(ServerDocumentsTest, UnloadClosesAndNextRequestReadsStoredFileAgain)
{
    NoteDocument src;
    MakeDoc(src);
    const int id = StoreDocument(src, "notes.ztd");
    std::string path;
    xHttpResponse response;
    NoteDocument* doc = EnsureDocLoaded(id, "", path, response);
    ASSERT_NE(doc, nullptr);
    // Changes the open copy only. The reload below shows "C" again, so unloading drops unsaved
    // changes and does not write them.
    doc->GetNodeByIdx(FindNoteByTitle(*doc, "C")).strTitle = "changed, not saved";

    EnsureDocUnloaded(id);
    EXPECT_EQ(g_docs1.GetCount(), 0);
    EnsureDocUnloaded(id);  // nothing open: no effect
    // An id that was never stored is accepted as well.
    EnsureDocUnloaded(9999);

    doc = EnsureDocLoaded(id, "", path, response);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(DocToOutline(*doc), "A\n  B\nC");
}

TEST_F(ServerDocumentsTest, SaveWritesChangesBackToStoredFile)
{
    NoteDocument src;
    MakeDoc(src);
    const int id = StoreDocument(src, "notes.ztd");
    std::string path;
    xHttpResponse response;
    NoteDocument* doc = EnsureDocLoaded(id, "", path, response);
    ASSERT_NE(doc, nullptr);
    doc->GetNodeByIdx(FindNoteByTitle(*doc, "C")).strTitle = "D";
    ASSERT_TRUE(SaveDocument(*doc, path, ""));

    // Without this the next load would return the open copy, which says "D" whether or not the
    // file was written.
    EnsureDocUnloaded(id);
    doc = EnsureDocLoaded(id, "", path, response);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(DocToOutline(*doc), "A\n  B\nD");
    const NoteNode& b = doc->GetNodeByIdx(FindNoteByTitle(*doc, "B"));
    ASSERT_NE(b.pData, nullptr);
    // The whole file is rewritten for a changed title, so the untouched attachment must survive as
    // well.
    ASSERT_EQ(b.pData->lstAttachments.size(), 1u);
    EXPECT_EQ(b.pData->lstAttachments[0].strData, "payload");
}

// A note the tree does not reach: a whole-file save refuses (it would drop
// it); a document that writes through commits what its hooks wrote, with no
// walk at all.
TEST_F(ServerDocumentsTest, OnlyWholeFileSavesWalkTheTree)
{
    struct Case {
        const char* name;
        bool saved;
    };
    // The .ztdb document writes through and is expected to save; the .ztd document is written as a
    // whole and is expected to refuse.
    for (const Case& c : {Case{"notes.ztdb", true}, Case{"notes.ztd", false}}) {
        SCOPED_TRACE(c.name);
        NoteDocument src;
        MakeDoc(src);
        const int id = StoreDocument(src, c.name);
        std::string path;
        xHttpResponse response;
        NoteDocument* doc = EnsureDocLoaded(id, "", path, response);
        ASSERT_NE(doc, nullptr);
        NoteNode& note = doc->GetNodeByIdx(FindNoteByTitle(*doc, "C"));
        note.strTitle = "D";
        // The cast gives null for the .ztd format. For .ztdb the hook has to be called, since
        // assigning strTitle changes only the note in memory.
        if (auto* dynamic = dynamic_cast<FormatIO_DynamicBase*>(doc->m_pFormat.get()))
            dynamic->OnNodeUpdate(note, NODE_TITLE, false, nullptr);
        // No note has the ID "NoSuchParent", so a walk down from the top never arrives at this
        // one.
        NoteNode orphan;
        orphan.strID = "Orphan";
        orphan.strParentID = "NoSuchParent";
        doc->PushNode(orphan);
        // The note was pushed straight into the list, so the map is rebuilt before the save.
        doc->RebuildMap();
        DocLogCapture log;
        EXPECT_EQ(SaveDocument(*doc, path, ""), c.saved);
        // The message must appear exactly when the save is refused, so the .ztdb round also proves
        // that no walk complained.
        EXPECT_EQ(log.Contains("the note tree reaches"), !c.saved) << log.Text();
        EnsureDocUnloaded(id);
        doc = EnsureDocLoaded(id, "", path, response);
        ASSERT_NE(doc, nullptr);
        // "D" is on disk only for .ztdb. The refused .ztd save must leave the old file intact,
        // still with "C".
        EXPECT_EQ(DocToOutline(*doc), c.saved ? "A\n  B\nD" : "A\n  B\nC");
    }
}

// No format goes with the extension, so the save has to return false and log it. SaveDocument
// needs only a document and a path here, no storage record.
TEST_F(ServerDocumentsTest, SaveFailureIsReported)
{
    NoteDocument src;
    MakeDoc(src);
    DocLogCapture log;
    EXPECT_FALSE(SaveDocument(src, ServerStorage::GetFileDir() + "/bad.unknownext", ""));
    EXPECT_TRUE(log.Has("failed saving document changes"));
}

TEST_F(ServerDocumentsTest, NoteTravelsToHtmlAndBackWithHashes)
{
    NoteDocument doc;
    MakeDoc(doc);
    const int idx = FindNoteByTitle(doc, "B");
    NoteNode& b = doc.GetNodeByIdx(idx);
    // Both hashes must be filled beforehand, or the comparisons at the end would pass on two empty
    // strings.
    ASSERT_FALSE(b.strHash.empty());
    ASSERT_FALSE(b.strHashHtml.empty());
    const unsigned flags = doc.m_nHtmlFlags;
    // These counters are static and so shared by the whole process. The odd values make it visible
    // if a conversion to or from HTML leaves its own numbers behind.
    ProgressInfo::_nTotalSize = 123;
    ProgressInfo::_nCurrentSize = 45;

    std::string html = NoteNode_ToHtml(doc, idx);
    // The export may use other HTML flags while it runs, but the document must have its own back
    // afterwards.
    EXPECT_EQ(doc.m_nHtmlFlags, flags);
    EXPECT_EQ(ProgressInfo::_nTotalSize, 123);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 45);
    EXPECT_NE(html.find("hello world"), std::string::npos);
    EXPECT_EQ(html.find("payload"), std::string::npos);  // attachments are left out
    // The angle brackets limit the search to a title standing alone between tags, as a bare "C"
    // could occur anywhere in the markup.
    EXPECT_EQ(html.find(">C<"), std::string::npos);      // one note only

    NoteNode parsed;
    ASSERT_TRUE(NoteNode_FromHtml(parsed, html));
    EXPECT_EQ(ProgressInfo::_nTotalSize, 123);
    EXPECT_EQ(ProgressInfo::_nCurrentSize, 45);
    EXPECT_EQ(parsed.strID, b.strID);
    EXPECT_EQ(parsed.strTitle, "B");
    ASSERT_NE(parsed.pData, nullptr);
    EXPECT_EQ(parsed.pData->richText.strText, "hello world");
    // Equal hashes let a note that went through HTML be recognised as unchanged.
    EXPECT_EQ(parsed.strHash, b.strHash);
    EXPECT_EQ(parsed.strHashHtml, b.strHashHtml);
    EXPECT_TRUE(parsed.pData->lstAttachments.empty());
}

// Covers empty input and valid HTML that holds no note. Both return false, and the title set
// beforehand must still be there.
TEST_F(ServerDocumentsTest, FromHtmlWithoutNoteLeavesNoteUnchanged)
{
    NoteNode note;
    note.strTitle = "keep";
    for (std::string text : {std::string(), std::string("<html><body>no notes</body></html>")}) {
        EXPECT_FALSE(NoteNode_FromHtml(note, text));
        EXPECT_EQ(note.strTitle, "keep");
    }
}

TEST_F(ServerDocumentsTest, ClientHtmlNeverOpensLocalFilesNorResolvesIconPaths)
{
    // Files a client could name: beside the working folder, absolute, and
    // beside the stored documents.
    TempDir dir;
    const std::string png = HtmlTestPng(4, 4, 0xff0000ff);
    ASSERT_TRUE(TempDir::WriteFile(dir.File("pic.png"), png));
    ASSERT_TRUE(TempDir::WriteFile(ServerStorage::GetFileDir() + "/near.png", png));
    // Four spellings of a real picture file: absolute path, file URL, bare name, and a path
    // through the parent folder.
    for (const std::string& src : {dir.File("pic.png"), std::string("file://") + dir.File("pic.png"),
                                   std::string("near.png"), std::string("../sync/near.png")}) {
        SCOPED_TRACE(src);
        // The same src is used twice, as the icon_file property and as the img source, so each
        // round checks both ways of naming a file.
        std::string html =
            "<!DOCTYPE Tarvolix-File>\n<HTML>\n<BODY>\n<DL>\n"
            "<DT><A name=\"ClientNoteIdClientNote1\"></A>client</DT>\n"
            "<!--property:icon_file=" +
            src +
            "-->\n"
            "<DD>\nbefore<img src=\"" +
            src + "\">after\n</DD>\n</DL>\n</BODY>\n</HTML>\n";
        NoteNode note;
        ASSERT_TRUE(NoteNode_FromHtml(note, html));
        EXPECT_EQ(note.nIconType, -1);
        EXPECT_EQ(note.strIconInfo, src);  // kept as text, never made a path
        ASSERT_NE(note.pData, nullptr);
        // The note itself is still accepted; only the picture is missing from it.
        EXPECT_EQ(note.pData->richText.lstPictures.size(), 0u);
    }
    // The same picture inline is read: the reader does take pictures.
    std::string b64;
    b64encode(reinterpret_cast<const unsigned char*>(png.data()), png.size(), b64, true);
    std::string html =
        "<!DOCTYPE Tarvolix-File>\n<HTML>\n<BODY>\n<DL>\n<DT><A name=\"ClientNoteIdClientNote1\"></A>c</DT>\n"
        "<DD>\nbefore<img src=\"data:image/png;base64," +
        b64 + "\">after\n</DD>\n</DL>\n</BODY>\n</HTML>\n";
    NoteNode inline_;
    ASSERT_TRUE(NoteNode_FromHtml(inline_, html));
    EXPECT_EQ(inline_.pData->richText.lstPictures.size(), 1u);
}

// Two different causes give the same answer: a record that never got a file, and the id 4242,
// which has no record. In both cases nothing may be left open.
TEST_F(ServerDocumentsTest, UnknownIdOrNoStoredFileAnswers500)
{
    DocInfo info;
    info.name = "never.ztd";
    info.uid = "u1";
    const long long noFile = storage.AddDocument(info);
    ASSERT_GT(noFile, 0);
    for (int id : {static_cast<int>(noFile), 4242}) {
        DocLogCapture log;
        std::string path;
        xHttpResponse response;
        EXPECT_EQ(EnsureDocLoaded(id, "", path, response), nullptr);
        EXPECT_EQ(response.GetHeader().GetResponseCode(), 500);
        EXPECT_TRUE(log.Has("Document file not found!"));
    }
    EXPECT_EQ(g_docs1.GetCount(), 0);
}

// The file exists here but cannot be parsed, which is answered with 404, unlike the 500 for a file
// that is not found.
TEST_F(ServerDocumentsTest, FileThatFailsToLoadAnswers404AndLeavesNothingOpen)
{
    struct Case {
        const char* name;
        const char* content;
        int code;
        const char* text;
    };
    // The HTML reader accepts any text, so what fails here is the format.
    const std::vector<Case> cases = {
        // A .ztdb that is no database.
        {"db.ztdb", "SQLite format 3", LOAD_PARSE_ERROR, "Error when parsing document (bad formatting)!"},
    };
    for (const Case& c : cases) {
        const std::string upload = ServerStorage::GetUploadDir() + "/up" + FileExtension(c.name);
        ASSERT_TRUE(TempDir::WriteFile(upload, c.content));
        const int id = StoreFile(upload, c.name);
        DocLogCapture log;
        std::string path;
        xHttpResponse response;
        EXPECT_EQ(EnsureDocLoaded(id, "", path, response), nullptr) << c.name;
        EXPECT_EQ(response.GetHeader().GetResponseCode(), 404) << c.name;
        // The expected message is put together after the call, because path is set by
        // EnsureDocLoaded even when loading fails.
        EXPECT_TRUE(
            log.Has("Error loading document: " + path + " (error: " + std::to_string(c.code) + " '" + c.text + "')!"));
        EXPECT_EQ(g_docs1.GetCount(), 0);
    }
}

// An encrypted document without its password, or with a wrong one, is a bad
// password (403), and nothing stays open.
TEST_F(ServerDocumentsTest, EncryptedDocumentWithoutTheRightPasswordAnswers403)
{
    const std::string upload = ServerStorage::GetUploadDir() + "/up.ztde";
    // The content is 4096 equal bytes, not a document saved with a password. Such a file is
    // answered like a wrong password, with 403 and not the 404 of a parse error.
    ASSERT_TRUE(TempDir::WriteFile(upload, std::string(4096, '\x5a')));
    const int id = StoreFile(upload, "enc.ztde");
    for (const char* password : {"", "wrong"}) {
        DocLogCapture log;
        std::string path;
        xHttpResponse response;
        EXPECT_EQ(EnsureDocLoaded(id, password, path, response), nullptr);
        EXPECT_EQ(response.GetHeader().GetResponseCode(), 403) << password;
        EXPECT_TRUE(log.Has("Invalid document password"));
        EXPECT_EQ(g_docs1.GetCount(), 0);
    }
}

}  // namespace
