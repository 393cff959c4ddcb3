#include "support/DocRouteTestEnv.h"

#include "DocumentsList.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "ServerFormats.h"
#include "RestSession.h"
#include "ServerStorage.h"
#include "SyncServer.h"
#include "formats/FormatIOBase.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TempDir.h"

#include <atomic>

const std::vector<StoredFormat>& StoredFormats()
{
    static const std::vector<StoredFormat> formats = {
        {".ztd", ""},
        {".ztz", ""},
        {".zte", "route-pass"},
        {".ztdb", ""},
        {".ztde", "route-pass"},
    };
    return formats;
}

rapidjson::Document ParseJson(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

namespace {

AttInfo MakeAttachment(const std::string& title, const std::string& data, const std::string& code)
{
    AttInfo att;
    att.strTitle = title;
    att.strData = data;
    att.nSize = static_cast<int32_t>(data.size());
    att.strCode = code;
    NoteNode::CalcDataHash(data, att.strHash);
    return att;
}

// A fresh upload name per stored file, as the server's random names are.
std::string NextUploadPath(const std::string& name)
{
    static std::atomic<int> counter{0};
    const std::string ext = name.rfind('.') == std::string::npos ? std::string() : name.substr(name.rfind('.'));
    return ServerStorage::GetUploadDir() + "/up" + std::to_string(++counter) + ext;
}

}  // namespace

void BuildRouteFixtureDoc(NoteDocument& doc)
{
    ASSERT_TRUE(BuildDocFromOutline(doc, "Root\n  B\n    C\nD\nE", false));
    doc.m_strTitle = "Route title";
    NoteNode& b = doc.GetNodeByIdx(FindNoteByTitle(doc, "B"));
    b.SetText("hello <world> & more", nullptr, nullptr, true);
    b.pData->lstProperties.emplace_back("colour", "blue");
    b.SetKeywords(";tag1;tag2;");
    b.SetSourceLanguage("cpp");
    std::string bytes54;
    for (int i = 0; i < 54; ++i)
        bytes54 += static_cast<char>('A' + i % 26);
    b.pData->lstAttachments.push_back(MakeAttachment("a.bin", bytes54, "code-a"));
    b.pData->lstAttachments.push_back(MakeAttachment("b.txt", "z", "code-b"));
    b.bHasAttachments = true;
    NoteNode& c = doc.GetNodeByIdx(FindNoteByTitle(doc, "C"));
    c.SetText("child text", nullptr, nullptr, true);
    NoteNode& d = doc.GetNodeByIdx(FindNoteByTitle(doc, "D"));
    d.strCloneOfID = b.strID;
    doc.GetNodeByIdx(FindNoteByTitle(doc, "E")).nDateModified = (int64_t(1) << 32) + 5;
    doc.RefreshCloneMaps();
}

void DocRouteTest::SetUp()
{
    RestServerTest::SetUp();
    RegisterDocumentFormats();
    ASSERT_TRUE(ServerStorage::EnsureDataDirs());
    ASSERT_GT(storage.AddUser("alice", UserDigest("alice", "alice-pw").c_str()), 0);
    m_strUser = Login("alice", "alice-pw");
    ASSERT_FALSE(m_strUser.empty());
    m_strAdmin = LoginAdmin();
    ASSERT_FALSE(m_strAdmin.empty());
}

void DocRouteTest::TearDown()
{
    g_docs1.CloseAllDocuments();
    RestServerTest::TearDown();
}

int DocRouteTest::StoreDocument(NoteDocument& doc, const std::string& name, const std::string& password)
{
    const std::string upload = NextUploadPath(name);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    EXPECT_EQ(doc.Save(upload.c_str(), walker, false, 0, nullptr, password.c_str(), 0, 0, false), SAVE_OK) << name;
    const int id = CreateRecord(name);
    EXPECT_TRUE(storage.SetDocumentFile(id, upload.c_str()));
    return id;
}

int DocRouteTest::StoreBytes(const std::string& bytes, const std::string& name)
{
    const std::string upload = NextUploadPath(name);
    EXPECT_TRUE(TempDir::WriteFile(upload, bytes));
    const int id = CreateRecord(name);
    EXPECT_TRUE(storage.SetDocumentFile(id, upload.c_str()));
    return id;
}

int DocRouteTest::CreateRecord(const std::string& name)
{
    DocInfo info;
    info.name = name;
    info.title = "title of " + name;
    info.uid = "uid-" + name;
    const long long id = storage.AddDocument(info);
    EXPECT_GT(id, 0);
    return static_cast<int>(id);
}

std::string DocRouteTest::StoredPath(int id)
{
    std::string file;
    if (!storage.GetDocumentFile(id, file) || file.empty())
        return std::string();
    return ServerStorage::GetFileDir() + "/" + file;
}

RestReply DocRouteTest::Post(xRestHandler handler, const std::string& path, const std::string& body,
                             RestHeaders extra)
{
    return Call(handler, "POST", path, m_strUser, body, std::move(extra));
}

void DocRouteTest::ExpectRefused(xRestHandler handler, const std::string& path,
                                 const std::vector<RefusedRequest>& requests)
{
    for (const RefusedRequest& r : requests) {
        SCOPED_TRACE(r.what);
        const std::string session = r.session == SESSION_LEVEL_ADMIN  ? m_strAdmin
                                    : r.session == SESSION_LEVEL_USER ? m_strUser
                                                                      : std::string();
        DocLogCapture log;
        RestReply reply = Call(handler, "POST", path, session, r.body);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_TRUE(reply.body.empty()) << reply.body;
        EXPECT_TRUE(log.Contains(r.log)) << log.Text();
    }
}
