// The administration client's document operations against the real
// ZtSyncServer program: list, create, upload, download and delete.
#include "support/AdminServerTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef SyncClientAdmin::DocumentInfo DocumentInfo;

// The result points into the caller's vector, so it holds only until that vector is filled again.
// A test that lists the documents a second time must look the id up again. An id that is not in
// the list gives nullptr.
const DocumentInfo* FindDocument(const std::vector<DocumentInfo>& docs, int id)
{
    auto it = std::find_if(docs.begin(), docs.end(), [&](const DocumentInfo& d) { return d.id == id; });
    return it == docs.end() ? nullptr : &*it;
}

// A small native HTML document (any bytes would do for the file routes).
std::string SomeDocument()
{
    std::string text = "<html><body>";
    // The paragraphs take 61,890 bytes (17 fixed characters and one to four digits each), so the
    // whole text is 61,916 bytes.
    for (int i = 0; i < 3000; i++)
        text += "<p>note text " + std::to_string(i) + "</p>";
    return text + "</body></html>";
}

// Each test gets its own fixture object and so its own empty folder, which keeps files of the same
// name in different tests apart.
class AdminRestDocs : public AdminServerTest
{
protected:
    TempDir m_dir;
};

TEST_F(AdminRestDocs, DocumentLifeFromCreateToDelete)
{
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    std::string error;

    DocumentInfo info;
    info.name = "notes.ztd";
    info.uid = "UID-1234";
    info.title = "My notes";
    // The listing below shows an empty time for the new document, so this value is not taken over
    // by the server.
    info.modified = "ignored";
    const int id = admin->AddDocument(info, error);
    ASSERT_GT(id, 0) << error;

    std::vector<DocumentInfo> docs;
    ASSERT_TRUE(admin->ListDocuments(docs, error)) << error;
    const DocumentInfo* listed = FindDocument(docs, id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->name, "notes.ztd");
    EXPECT_EQ(listed->uid, "UID-1234");
    EXPECT_EQ(listed->title, "My notes");
    // Created, not yet uploaded.
    EXPECT_EQ(listed->size, -1);
    EXPECT_EQ(listed->modified, "");

    // Nothing to download yet: refused, and no file appears.
    const std::string target = m_dir.File("down.ztd");
    EXPECT_FALSE(admin->DownloadDocument(id, target.c_str(), error, false));
    EXPECT_EQ(error, "500 (Internal Server Error)");
    EXPECT_FALSE(TempDir::Exists(target));
    error.clear();

    // Bigger than one upload piece.
    const std::string content = SomeDocument();
    // Guards the test itself: were the piece size raised above 61,916 bytes, the upload would no
    // longer cover a file sent in several pieces.
    ASSERT_GT(content.size(), (size_t)SyncClientAdmin::UPLOAD_PIECE);
    const std::string source = m_dir.File("up.ztd");
    ASSERT_TRUE(TempDir::WriteFile(source, content));
    ASSERT_TRUE(admin->UploadDocument(source.c_str(), id, error)) << error << m_objServer.Output();

    ASSERT_TRUE(admin->ListDocuments(docs, error)) << error;
    // The list was refilled, so the old pointer must not be used any more.
    listed = FindDocument(docs, id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->size, (int)content.size());
    EXPECT_FALSE(listed->modified.empty());

    // The download (gzip on the wire) replaces an existing longer file.
    ASSERT_TRUE(TempDir::WriteFile(target, content + content));
    ASSERT_TRUE(admin->DownloadDocument(id, target.c_str(), error, false)) << error;
    EXPECT_EQ(TempDir::ReadFile(target), content);
    EXPECT_FALSE(TempDir::Exists(target + ".part"));

    // The server refuses an empty upload (it cannot tell it from a body cut
    // short); the stored file stays.
    const std::string empty = m_dir.File("empty.ztd");
    ASSERT_TRUE(TempDir::WriteFile(empty, ""));
    EXPECT_FALSE(admin->UploadDocument(empty.c_str(), id, error));
    EXPECT_EQ(error, "400 (Bad Request)");
    error.clear();
    // Fetching the document again shows what the server still holds after the refused upload.
    ASSERT_TRUE(admin->DownloadDocument(id, target.c_str(), error, false)) << error;
    EXPECT_EQ(TempDir::ReadFile(target), content);

    ASSERT_TRUE(admin->DeleteDocument(id, error)) << error;
    ASSERT_TRUE(admin->ListDocuments(docs, error)) << error;
    EXPECT_EQ(FindDocument(docs, id), nullptr);
    // Deleting is not repeatable: the second call with the same id is an error, not a silent
    // success.
    EXPECT_FALSE(admin->DeleteDocument(id, error));
    EXPECT_EQ(error, "500 (Internal Server Error)");
}

TEST_F(AdminRestDocs, OnlyTheAdministratorDeletesDocuments)
{
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    std::string error;
    ASSERT_GT(admin->CreateUser("dave", "pw", error), 0) << error;
    DocumentInfo info;
    info.name = "d.ztd";
    info.uid = "U";
    info.title = "T";
    const int id = admin->AddDocument(info, error);
    ASSERT_GT(id, 0) << error;

    std::unique_ptr<SyncClientAdmin> dave = NewClient("dave", "pw");
    // NewClient does not log in by itself, so the session has to be opened here.
    ASSERT_TRUE(dave->Login(error)) << error;
    std::vector<DocumentInfo> docs;
    EXPECT_TRUE(dave->ListDocuments(docs, error)) << error;
    // Dave sees the document, so the refusal below is about his rights and not about an unknown
    // id.
    EXPECT_NE(FindDocument(docs, id), nullptr);
    EXPECT_FALSE(dave->DeleteDocument(id, error));
    EXPECT_EQ(error, "401 (Unauthorized)");
    error.clear();
    // This succeeds only if Dave's refused call left the document in place.
    EXPECT_TRUE(admin->DeleteDocument(id, error)) << error;
}

TEST_F(AdminRestDocs, UploadToAnUnknownDocumentIsRefused)
{
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    const std::string source = m_dir.File("x.ztd");
    ASSERT_TRUE(TempDir::WriteFile(source, "x"));
    std::string error;
    // No document with this id was created here, and the server reports that as a 500 and not as a
    // 404.
    EXPECT_FALSE(admin->UploadDocument(source.c_str(), 9999, error));
    EXPECT_EQ(error, "500 (Internal Server Error)");
    // The connection stays usable.
    error.clear();
    EXPECT_TRUE(admin->Ping(error)) << error;
}

}  // namespace
