// The document routes, called directly with requests built from text, over
// documents of every stored format built by the library; the file steps of
// the upload and the download are failed through FaultEnv.
#include "File64.h"
#include "FilePath.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "RestDocRead.h"
#include "RestDocument.h"
#include "RestRoutes.h"
#include "RestSession.h"
#include "ServerDocuments.h"
#include "ServerStorage.h"
#include "formats/FormatIOBase.h"
#include "SyncServer.h"
#include "platform/Env.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/DocResultNames.h"
#include "support/DocRouteTestEnv.h"
#include "support/TempDir.h"
#include "sync/xServerUrlDispatcher.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace {

// Builds the body the download and delete routes take: IdBody(7) gives {"id":7}.
std::string IdBody(int id)
{
    return "{\"id\":" + std::to_string(id) + "}";
}

// Returns the names in whatever order ListDir gives them, so the callers compare it only with
// lists of no name or one name. An entry called "temp" is left out, or the checks for an empty
// folder would trip over it.
std::vector<std::string> ListFolder(const std::string& dir)
{
    std::vector<std::string> names;
    zt::Env::Default()->ListDir(dir, names);
    std::vector<std::string> files;
    for (const std::string& n : names)
        if (n != "." && n != ".." && n != "temp")
            files.push_back(n);
    return files;
}

// A document file built by the library in the format of `ext`.
std::string LibraryDocumentBytes(const StoredFormat& format, const std::string& title)
{
    // The title is set after the fixture has filled the document, so the saved file carries the
    // caller's title. The tests use it to tell one version of a document from another.
    NoteDocument doc;
    BuildRouteFixtureDoc(doc);
    doc.m_strTitle = title;
    TempDir dir;
    const std::string path = dir.path() + "/doc" + format.ext;
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    // The same format.password is later sent with the tree request. A file saved with one password
    // and opened with another would make the upload tests fail for the wrong reason.
    EXPECT_SAVE_OK(doc.Save(path.c_str(), walker, false, 0, nullptr, format.password, 0, 0, false));
    return TempDir::ReadFile(path);
}

// Adds to the route fixture what the upload tests repeat: sending a body under the ordinary user's
// session, and looking past the routes at the stored file and the table rows.
class RestDocumentTest : public DocRouteTest
{
protected:
    // Sends the bytes as the raw PUT body. The document id travels in the uri, not in the body, so
    // each test can also pass a malformed uri here.
    RestReply Upload(const std::string& uri, const std::string& body, RestHeaders extra = {})
    {
        return Call(REST_DocUpload, "PUT", uri, m_strUser, body, std::move(extra));
    }
    // The stored file's bytes, "" when none.
    std::string StoredBytes(int id)
    {
        // The path is looked up on each call, since a successful upload stores the document under
        // a new file name. A path kept from before an upload names the replaced file.
        const std::string path = StoredPath(id);
        return path.empty() ? std::string() : TempDir::ReadFile(path);
    }
    // Counts with SQL and not through the list route, so a refused create can be shown to have
    // left no row even if the list route were at fault.
    int DocumentRows() { return storage.GetDB().execScalar("SELECT COUNT(*) FROM DOCUMENTS"); }
};

TEST_F(RestDocumentTest, CreateStoresTheRecordAndAnswersItsId)
{
    RestReply reply = Post(REST_DocCreate, "/document/create", "{\"name\":\"a.ztd\",\"uid\":\"U1\",\"title\":\"T\"}");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    rapidjson::Document json = ParseJson(reply.body);
    const int id = json["id"].GetInt();
    std::string name;
    ASSERT_TRUE(storage.GetDocumentName(id, name));
    EXPECT_EQ(name, "a.ztd");
    // Nothing stops a second record with the same name and uid.
    RestReply again = Post(REST_DocCreate, "/document/create", "{\"name\":\"a.ztd\",\"uid\":\"U1\",\"title\":\"T\"}");
    // Nothing else inserts a row between the two creates, so the second record gets the very next
    // id. An id equal to the first would mean the record had been reused.
    EXPECT_EQ(ParseJson(again.body)["id"].GetInt(), id + 1);
}

TEST_F(RestDocumentTest, CreateAcceptsNativeDocumentNamesOnly)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // The extension is what follows the last dot of the last path segment, in either letter case.
    // So "x.y.ztd" and "UPPER.ZTD" pass, while "dir.ztd/file" has its dot only in the folder part,
    // "a.ztd.html" ends in another extension and ".ztd." ends in an empty one.
    const Case cases[] = {
        {"a.ztd", true},       {"b.hzt", true},         {"c.zte", true},      {"d.ztz", true},
        {"e.ztdb", true},      {"f.ztde", true},        {"UPPER.ZTD", true},  {"x.y.ztd", true},
        {"dir/sub.ztd", true}, {"dir.x/noext", false},  {"page.html", false}, {"page.htm", false},
        {"notes.txt", false},  {"noext", false},        {"", false},          {"a.ztd.html", false},
        {"a.ztdx", false},     {"dir.ztd/file", false}, {".ztd.", false},     {"mind.mm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the accepted names before it have already added rows.
        const int before = DocumentRows();
        DocLogCapture log;
        // The name is pasted into the JSON without escaping, so a name added to the table must not
        // contain a quote or a backslash.
        RestReply reply = Post(REST_DocCreate, "/document/create",
                               std::string("{\"name\":\"") + c.name + "\",\"uid\":\"u\",\"title\":\"t\"}");
        if (c.accepted) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(DocumentRows(), before + 1);
        } else {
            EXPECT_EQ(reply.status, 400);
            EXPECT_TRUE(reply.body.empty());
            // The name has to be checked before the insert; a refusal that came after it would
            // show here as one row more.
            EXPECT_EQ(DocumentRows(), before);
            EXPECT_TRUE(log.Has("document name has no native document extension"));
        }
    }
}

TEST_F(RestDocumentTest, CreateAnswersEveryFailureStatus)
{
    const int user = SESSION_LEVEL_USER;
    ExpectRefused(
        REST_DocCreate, "/document/create",
        {
            {"no session", SESSION_LEVEL_NONE, "{\"name\":\"a.ztd\",\"uid\":\"u\",\"title\":\"t\"}", 401,
             "Invalid or empty session"},
            {"empty body", user, "", 400, "Request body is empty!"},
            {"not JSON", user, "{\"name\"", 400, "Failed parsing JSON"},
            {"not an object", user, "[\"a.ztd\"]", 400, "invalid parameters"},
            {"name missing", user, "{\"uid\":\"u\",\"title\":\"t\"}", 400, "invalid parameters"},
            {"uid a number", user, "{\"name\":\"a.ztd\",\"uid\":1,\"title\":\"t\"}", 400, "invalid parameters"},
            {"title missing", user, "{\"name\":\"a.ztd\",\"uid\":\"u\"}", 400, "invalid parameters"},
            {"NUL in the name", user, "{\"name\":\"a\\u0000b.ztd\",\"uid\":\"u\",\"title\":\"t\"}", 400,
             "invalid parameters"},
            {"NUL in the uid", user, "{\"name\":\"a.ztd\",\"uid\":\"u\\u0000\",\"title\":\"t\"}", 400,
             "invalid parameters"},
        });
    // None of the refused bodies above may have left a record behind.
    EXPECT_EQ(DocumentRows(), 0);

    // With the database closed, a perfectly valid request fails at the insert, which has to answer
    // 500 and not the 400 of a bad body. This comes last because the test has no storage after it.
    storage.Close();
    DocLogCapture log;
    EXPECT_EQ(Post(REST_DocCreate, "/document/create", "{\"name\":\"a.ztd\",\"uid\":\"u\",\"title\":\"t\"}").status,
              500);
    EXPECT_TRUE(log.Has("failed adding document info"));
}

TEST_F(RestDocumentTest, UploadStoresBodyPlainGzipAndWithTrailingSlash)
{
    // Every stored format goes through three ways of sending: as it is, compressed, and with a
    // slash after the id. The stored result must be the same in all three.
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const std::string bytes = LibraryDocumentBytes(format, "uploaded");
        const std::string name = std::string("doc") + format.ext;
        struct Case {
            const char* what;
            std::string suffix;
            bool gzip;
        };
        const std::vector<Case> cases = {{"plain", "", false}, {"gzip", "", true}, {"trailing slash", "/", false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A new record for each case, so that the bytes found afterwards can't be left over
            // from the case before.
            const int id = CreateRecord(name);
            RestHeaders headers;
            if (c.gzip)
                headers.push_back({"Content-Encoding", "gzip"});
            // The body is compressed exactly when the Content-Encoding header says so. The
            // comparison below is with the uncompressed bytes, so the route must inflate the body
            // before storing it.
            RestReply reply =
                Upload("/document/upload/" + std::to_string(id) + c.suffix, c.gzip ? RestGzip(bytes) : bytes, headers);
            ASSERT_EQ(reply.status, 201);
            EXPECT_TRUE(reply.body.empty());
            EXPECT_EQ(StoredBytes(id), bytes);
            // The stored name: 16 hexadecimal digits and the name's extension.
            const std::string file = GetBaseName(StoredPath(id));
            // For ".ztdb" that is 16 + 5 = 21 characters. The record's own name, "doc.ztdb", lends
            // only its extension to the stored file.
            EXPECT_EQ(file.size(), 16 + std::string(format.ext).size()) << file;
            // The note routes open what was uploaded.
            RestReply tree = Post(REST_DocTree, "/document/tree",
                                  "{\"id\":" + std::to_string(id) + ",\"password\":\"" + format.password + "\"}");
            ASSERT_EQ(tree.status, 200);
            EXPECT_EQ(ParseJson(tree.body)["title"].GetString(), std::string("uploaded"));
        }
    }
    // A finished upload is moved out of the upload folder, so none of the runs may leave a file
    // there.
    EXPECT_TRUE(ListFolder(ServerStorage::GetUploadDir()).empty());
}

TEST_F(RestDocumentTest, UploadRefusesBadBodiesAndStoresNothing)
{
    const int id = CreateRecord("doc.ztd");
    const std::string uri = "/document/upload/" + std::to_string(id);
    std::string gzip = RestGzip("some document text");
    // Changes one byte in the middle and keeps the length, so the declared Content-Length still
    // fits and the request fails at inflating, not for being short.
    gzip[gzip.size() / 2] ^= 0x55;
    struct Case {
        const char* what;
        // The requests are written out as text because a helper that computes the headers from the
        // body could not produce a length that disagrees with it.
        std::string text;  // the whole request
    };
    const std::string auth = "Auth: session=" + m_strUser + "\r\n";
    // "only this" is 9 bytes where 100 are declared, so a cut transfer must not be stored as a
    // complete file. The gzip of nothing has a body with a length above zero, yet inflates to no
    // bytes, and must be refused like an empty body.
    const std::vector<Case> cases = {
        {"empty body", "PUT " + uri + " HTTP/1.1\r\n" + auth + "\r\n"},
        {"zero length", "PUT " + uri + " HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n"},
        {"shorter than declared", "PUT " + uri + " HTTP/1.1\r\n" + auth + "Content-Length: 100\r\n\r\nonly this"},
        {"gzip that fails to inflate", "PUT " + uri + " HTTP/1.1\r\n" + auth +
                                           "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip.size()) +
                                           "\r\n\r\n" + gzip},
        {"gzip of nothing", "PUT " + uri + " HTTP/1.1\r\n" + auth + "Content-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(RestGzip("").size()) + "\r\n\r\n" + RestGzip("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xHttpRequest request;
        RestRequestFromText(request, c.text);
        RestReply reply = RestCall(REST_DocUpload, request);
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(StoredPath(id).empty());
        // Checked inside the loop, so that a leftover is reported under the case that made it.
        EXPECT_TRUE(ListFolder(ServerStorage::GetUploadDir()).empty());
    }
    EXPECT_TRUE(ListFolder(ServerStorage::GetFileDir()).empty());
    // With no session the answer is 401 even though this body could be stored, and the record
    // still gets no file.
    EXPECT_EQ(Call(REST_DocUpload, "PUT", uri, "", "x").status, 401);
    EXPECT_TRUE(StoredPath(id).empty());
}

TEST_F(RestDocumentTest, UploadIdIsParsedStrictly)
{
    const int id = CreateRecord("doc.ztd");
    // The uris below are built around record 1. With another id, a uri that was wrongly read as 1
    // would find no record and be refused anyway, and the test would prove nothing.
    ASSERT_EQ(id, 1);
    // Several of these would reach record 1 under a loose parser: "1abc" and "+1" read as 1, and
    // 4294967297 is 2^32 + 1, which wraps to 1 in 32 bits. 2147483648 is one above the largest
    // 32-bit int. "1//" has one slash more than the single one allowed, and 99 is well formed but
    // has no record.
    const char* refused[] = {
        "/document/upload",
        "/document/upload/",
        "/document/upload/abc",
        "/document/upload/1abc",
        "/document/upload/0",
        "/document/upload/-1",
        "/document/upload/+1",
        "/document/upload/01x",
        "/document/upload/4294967297",
        "/document/upload/2147483648",
        "/document/upload/1//",
        "/document/upload/99",
    };
    for (const char* uri : refused) {
        SCOPED_TRACE(uri);
        DocLogCapture log;
        // A bad id and an unknown id get the same status and log text, so a caller can't tell them
        // apart by the answer.
        EXPECT_EQ(Upload(uri, "bytes").status, 500);
        EXPECT_TRUE(log.Has("failed setting document file"));
        EXPECT_TRUE(StoredPath(id).empty());
    }
    EXPECT_TRUE(ListFolder(ServerStorage::GetUploadDir()).empty());
    // The id is the last segment; leading zeros are still decimal.
    EXPECT_EQ(Upload("/document/upload/7/1", "bytes").status, 201);
    // Record 7 does not exist, so the success shows that the segment before the last one is
    // ignored and the bytes land in record 1.
    EXPECT_EQ(StoredBytes(1), "bytes");
    EXPECT_EQ(Upload("/document/upload/001", "again").status, 201);
    EXPECT_EQ(StoredBytes(1), "again");
}

TEST_F(RestDocumentTest, FailedFileStepLeavesPreviousFileAndNoLeftovers)
{
    const StoredFormat& format = StoredFormats()[0];
    const std::string oldBytes = LibraryDocumentBytes(format, "old");
    // The 5000 added newlines make the new content far larger than the 100 bytes of disk space
    // allowed further down, whatever size the built document has.
    const std::string newBytes = LibraryDocumentBytes(format, "new") + std::string(5000, '\n');
    const int id = StoreBytes(oldBytes, "doc.ztd");
    const std::string oldPath = StoredPath(id);
    const std::string uri = "/document/upload/" + std::to_string(id);
    // The operations of one upload in the order a file goes through them: opened, written, synced,
    // closed, then renamed into the data folder. A failure at any of them must leave the old file
    // as the stored one.
    const FaultEnv::Op steps[] = {FaultEnv::Op::kOpen, FaultEnv::Op::kWrite, FaultEnv::Op::kSync, FaultEnv::Op::kClose,
                                  FaultEnv::Op::kRename};
    for (FaultEnv::Op step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        // Makes the first operation of this kind fail during the upload. The old file is already
        // stored by then, so the fault can't hit its creation.
        m_env.FailNth(step, 1);
        DocLogCapture log;
        EXPECT_EQ(Upload(uri, newBytes).status, 500);
        // Cleared before the checks, which read the stored file and list the folders themselves.
        m_env.ClearFaults();
        EXPECT_TRUE(log.Has("failed setting document file"));
        // The row must still name the old file; unchanged bytes alone would also be found if the
        // old content had been copied to a new name.
        EXPECT_EQ(StoredPath(id), oldPath);
        EXPECT_EQ(StoredBytes(id), oldBytes);
        EXPECT_TRUE(ListFolder(ServerStorage::GetUploadDir()).empty());
        // Exactly one file, the old one: no half-written or already renamed new file stays beside
        // it.
        EXPECT_EQ(ListFolder(ServerStorage::GetFileDir()).size(), 1u);
    }
    // A full disk: the write comes out short.
    m_env.SetDiskSpace(100);
    EXPECT_EQ(Upload(uri, newBytes).status, 500);
    // -1 lifts the limit again, so the upload below gets as far as the database.
    m_env.SetDiskSpace(-1);
    EXPECT_EQ(StoredBytes(id), oldBytes);
    EXPECT_TRUE(ListFolder(ServerStorage::GetUploadDir()).empty());

    // The row cannot be updated: the moved file goes again.
    ASSERT_GE(storage.GetDB().execDML("CREATE TRIGGER refuse BEFORE UPDATE ON DOCUMENTS BEGIN SELECT "
                                      "RAISE(ABORT, 'refused'); END"),
              0);
    // All file steps succeed this time and the trigger refuses the row change after them. The
    // route then has to take back a file already in the data folder, or it would stay there with
    // no row naming it.
    EXPECT_EQ(Upload(uri, newBytes).status, 500);
    EXPECT_EQ(StoredBytes(id), oldBytes);
    EXPECT_EQ(ListFolder(ServerStorage::GetFileDir()), std::vector<std::string>{GetBaseName(oldPath)});
    EXPECT_TRUE(ListFolder(ServerStorage::GetUploadDir()).empty());
}

TEST_F(RestDocumentTest, UploadClosesOpenCopyAndRemovesPreviousFileAfterTheRow)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const int id = StoreBytes(LibraryDocumentBytes(format, "first"), std::string("doc") + format.ext);
        const std::string firstPath = StoredPath(id);
        const std::string treeBody = "{\"id\":" + std::to_string(id) + ",\"password\":\"" + format.password + "\"}";
        // Asking for the tree opens the document and keeps it in g_docs1 under its file path,
        // which the next line confirms. Without an open copy, the check that the upload closes it
        // would be empty.
        ASSERT_EQ(Post(REST_DocTree, "/document/tree", treeBody).status, 200);
        ASSERT_GE(g_docs1.FindPosByPath(firstPath.c_str()), 0);

        // Drops what the first store and the tree request recorded, so that the positions found
        // below belong to the replacement.
        m_env.ClearJournal();
        ASSERT_EQ(Upload("/document/upload/" + std::to_string(id), LibraryDocumentBytes(format, "second")).status, 201);
        // A negative position means that no open document has this path. A copy left open would go
        // on serving the old content.
        EXPECT_LT(g_docs1.FindPosByPath(firstPath.c_str()), 0);
        EXPECT_FALSE(File64::PathExists(firstPath));
        // The old file goes only after the new one is in place.
        const std::vector<std::string> journal = m_env.Journal();
        // -1 stands for not seen, and the loop keeps the last match. The second document is built
        // after the journal was cleared, so a rename recorded by that build comes earlier and is
        // overwritten by the upload's own.
        int renamed = -1, removed = -1;
        for (size_t i = 0; i < journal.size(); ++i) {
            if (journal[i].rfind("rename ", 0) == 0)
                renamed = static_cast<int>(i);
            if (journal[i] == "remove " + firstPath)
                removed = static_cast<int>(i);
        }
        EXPECT_GE(renamed, 0);
        // Since renamed is at least 0, this also proves that a removal was seen: left at -1,
        // removed would fail. In the other order, a failure between the two steps would leave the
        // document with no file at all.
        EXPECT_GT(removed, renamed);
        RestReply tree = Post(REST_DocTree, "/document/tree", treeBody);
        ASSERT_EQ(tree.status, 200);
        EXPECT_EQ(ParseJson(tree.body)["title"].GetString(), std::string("second"));
    }
}

TEST_F(RestDocumentTest, DownloadAnswersTheStoredBytes)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const std::string bytes = LibraryDocumentBytes(format, "down");
        const int id = StoreBytes(bytes, std::string("doc") + format.ext);
        DocLogCapture log;
        RestReply reply = Post(REST_DocDownload, "/document/download", IdBody(id));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, bytes);
        // The request names no accepted encoding, so the bytes must go out as they are.
        EXPECT_FALSE(reply.gzipped);
        EXPECT_TRUE(reply.contentType.empty());
        EXPECT_TRUE(log.Has("Loaded document contents (" + std::to_string(bytes.size()) + " bytes)"));
        RestReply gz = Post(REST_DocDownload, "/document/download", IdBody(id), {{"Accept-Encoding", "gzip"}});
        ASSERT_EQ(gz.status, 200);
        EXPECT_TRUE(gz.gzipped);
        // The reply was compressed, yet its body equals the plain bytes: the test helper has
        // already inflated it.
        EXPECT_EQ(gz.body, bytes);
    }
}

TEST_F(RestDocumentTest, DownloadClosesTheOpenCopyAndSendsWhatWasSaved)
{
    const int id = StoreBytes(LibraryDocumentBytes(StoredFormats()[0], "before"), "doc.ztd");
    std::string path;
    xHttpResponse response;
    // Opens the document the way the note routes do, so the pointer is the shared open copy and
    // path receives its stored file. The pointer must not be used after the download, which closes
    // that copy.
    NoteDocument* doc = EnsureDocLoaded(id, "", path, response);
    ASSERT_NE(doc, nullptr);
    doc->m_strTitle = "saved change";
    ASSERT_TRUE(SaveDocument(*doc, path, ""));
    // Changed in memory only. If closing the copy saved it, this title would reach the file and
    // the download.
    doc->m_strTitle = "unsaved change";
    RestReply reply = Post(REST_DocDownload, "/document/download", IdBody(id));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(g_docs1.GetCount(), 0);
    // The search in the raw bytes works because the first stored format keeps the title as
    // readable text.
    EXPECT_NE(reply.body.find("saved change"), std::string::npos);
    // This is the check that decides: "unsaved change" contains "saved change", so the search
    // above would succeed for either title.
    EXPECT_EQ(reply.body.find("unsaved change"), std::string::npos);
}

TEST_F(RestDocumentTest, DownloadAnswersEveryFailureStatus)
{
    // A record that exists but has no file yet, as opposed to the unknown id 4242. Both answer
    // 500, with different messages.
    const int noFile = CreateRecord("never.ztd");
    const int stored = StoreBytes(std::string(100000, 'x'), "big.ztd");
    const int user = SESSION_LEVEL_USER;
    ExpectRefused(REST_DocDownload, "/document/download",
                  {
                      {"no session", SESSION_LEVEL_NONE, IdBody(stored), 401, "Invalid or empty session"},
                      {"empty body", user, "", 400, "Request body is empty!"},
                      {"id a string", user, "{\"id\":\"1\"}", 400, "invalid parameters"},
                      {"id missing", user, "{}", 400, "invalid parameters"},
                      {"unknown id", user, IdBody(4242), 500, "document file not found!"},
                      {"never uploaded", user, IdBody(noFile), 500, "Failed to load file contents!"},
                  });
    // A read error part-way: never a cut file with 200.
    for (int nth : {1, 2}) {  // the read of the bytes, then the read that finds the end
        SCOPED_TRACE(nth);
        // Failing the second read matters as much as the first: by then all 100000 bytes have
        // arrived, but the end of the file has not been confirmed, so the route must still answer
        // 500 with an empty body.
        m_env.FailNth(FaultEnv::Op::kRead, nth);
        DocLogCapture log;
        RestReply reply = Post(REST_DocDownload, "/document/download", IdBody(stored));
        m_env.ClearFaults();
        EXPECT_EQ(reply.status, 500);
        EXPECT_TRUE(reply.body.empty());
        EXPECT_TRUE(log.Has("Failed to load file contents!"));
    }
    // With the faults cleared, the same document downloads whole, so the failed reads did it no
    // harm.
    EXPECT_EQ(Post(REST_DocDownload, "/document/download", IdBody(stored)).body.size(), 100000u);
}

TEST_F(RestDocumentTest, ListShowsEveryRecordWithStoredFileSize)
{
    EXPECT_EQ(Call(REST_DocList, "GET", "/document/list", "", "").status, 401);
    RestReply empty = Call(REST_DocList, "GET", "/document/list", m_strUser, "");
    ASSERT_EQ(empty.status, 200);
    // With no records the answer is still an object holding an empty array, not null or an empty
    // body.
    EXPECT_EQ(empty.body, "{\"documents\":[]}");

    const int noFile = CreateRecord("never.ztd");
    const int stored = StoreBytes("12345", "five.ztz");
    RestReply reply = Call(REST_DocList, "GET", "/document/list", m_strUser, "", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.gzipped);
    rapidjson::Document json = ParseJson(reply.body);
    const rapidjson::Value& docs = json["documents"];
    ASSERT_EQ(docs.Size(), 2u);
    // The keys are compared by position, so their order is fixed too. rapidjson keeps the members
    // in the order of the text, which makes this comparison possible.
    const char* names[] = {"id", "uid", "name", "title", "size", "modified"};
    int k = 0;
    for (auto m = docs[0].MemberBegin(); m != docs[0].MemberEnd(); ++m, ++k)
        EXPECT_STREQ(m->name.GetString(), names[k]);
    EXPECT_EQ(docs[0]["id"].GetInt(), noFile);
    EXPECT_STREQ(docs[0]["name"].GetString(), "never.ztd");
    EXPECT_STREQ(docs[0]["uid"].GetString(), "uid-never.ztd");
    EXPECT_STREQ(docs[0]["title"].GetString(), "title of never.ztd");
    // A record with no file is listed all the same, with size -1 and an empty time. A size of 0
    // would look like an empty file.
    EXPECT_EQ(docs[0]["size"].GetInt(), -1);
    EXPECT_STREQ(docs[0]["modified"].GetString(), "");
    EXPECT_EQ(docs[1]["id"].GetInt(), stored);
    EXPECT_EQ(docs[1]["size"].GetInt(), 5);
    std::string modified = docs[1]["modified"].GetString();
    // Only the length is checked, because the time depends on the run: 10 characters of date, a
    // space and 8 of time.
    EXPECT_EQ(modified.size(), 19u) << modified;  // "2026.12.26 21:20:00"

    storage.Close();
    DocLogCapture log;
    EXPECT_EQ(Call(REST_DocList, "GET", "/document/list", m_strUser, "").status, 500);
    EXPECT_TRUE(log.Has("failed fetching document list"));
}

TEST_F(RestDocumentTest, ListShowsNoSizeWhenTheStoredFileIsGone)
{
    const int id = StoreBytes("12345", "five.ztd");
    // Removed behind the server's back, so the row still names the file. The list must then show
    // the same values as for a record that was never uploaded.
    ASSERT_EQ(zt::Env::Default()->RemoveFile(StoredPath(id)), 0);
    RestReply reply = Call(REST_DocList, "GET", "/document/list", m_strUser, "");
    ASSERT_EQ(reply.status, 200);
    rapidjson::Document json = ParseJson(reply.body);
    EXPECT_EQ(json["documents"][0]["size"].GetInt(), -1);
    EXPECT_STREQ(json["documents"][0]["modified"].GetString(), "");
}

TEST_F(RestDocumentTest, StoredNameThatLeavesTheDataFolderIsNeverUsed)
{
    // A row naming a file outside the data folder (an older or edited
    // database): nothing outside is read, listed, opened or removed.
    const int id = CreateRecord("doc.ztd");
    // One level above the data folder: a real document, so that opening it would succeed if the
    // stored name were followed.
    const std::string outside = ServerStorage::GetFileDir() + "/../outside.ztd";
    ASSERT_TRUE(TempDir::WriteFile(outside, LibraryDocumentBytes(StoredFormats()[0], "outside")));
    // Three ways out of the folder: straight up, the parent folder itself, and a path that first
    // enters a subfolder and then climbs two levels. The last one does not start with "..", so a
    // check of the beginning alone would miss it.
    for (const char* file : {"../outside.ztd", "..", "sub/../../outside.ztd"}) {
        SCOPED_TRACE(file);
        // The name is written straight into the row because the upload picks its own file names.
        // It is set again in each round, since the upload at the end of the round replaces it.
        CppSQLite3Statement stmt = storage.GetDB().compileStatement("UPDATE DOCUMENTS SET FILE=? WHERE ID=?");
        stmt.bind(1, file);
        stmt.bind(2, id);
        ASSERT_GE(stmt.execDML(), 0);
        EXPECT_EQ(Post(REST_DocDownload, "/document/download", IdBody(id)).status, 500);
        EXPECT_EQ(Post(REST_DocTree, "/document/tree", "{\"id\":" + std::to_string(id) + ",\"password\":\"\"}").status,
                  500);
        RestReply list = Call(REST_DocList, "GET", "/document/list", m_strUser, "");
        EXPECT_EQ(ParseJson(list.body)["documents"][0]["size"].GetInt(), -1);
        // An upload normally removes the file that the row named before. Here it must store the
        // new bytes under a name of its own and leave the outside file alone, which the next two
        // checks confirm.
        EXPECT_EQ(Upload("/document/upload/" + std::to_string(id), "new bytes").status, 201);
        EXPECT_TRUE(File64::PathExists(outside));
        EXPECT_EQ(StoredBytes(id), "new bytes");
    }
}

TEST_F(RestDocumentTest, MatchFindsTheFirstRecordWithNameAndUid)
{
    const int first = CreateRecord("a.ztd");
    // Same name and uid as the first record, so the match has two candidates and must answer the
    // lower id.
    CreateRecord("a.ztd");
    struct Case {
        std::string body;
        int status;
        int id;
    };
    // No match is a normal answer, 200 with id -1, not an error. The names are compared with
    // regard to case, so "A.ztd" finds nothing. The 0 in the refused cases is a filler that is not
    // compared.
    const std::vector<Case> cases = {
        {"{\"name\":\"a.ztd\",\"uid\":\"uid-a.ztd\"}", 200, first},
        {"{\"name\":\"a.ztd\",\"uid\":\"other\"}", 200, -1},
        {"{\"name\":\"A.ztd\",\"uid\":\"uid-a.ztd\"}", 200, -1},
        {"{\"name\":\"a.ztd\"}", 400, 0},
        {"{\"name\":\"a.ztd\",\"uid\":5}", 400, 0},
        {"", 400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        RestReply reply = Post(REST_DocMatch, "/document/match", c.body);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body, "{\"id\":" + std::to_string(c.id) + "}");
        }
    }
    EXPECT_EQ(Call(REST_DocMatch, "POST", "/document/match", "", cases[0].body).status, 401);
    // The body that matched above now fails only because the database is closed, so this must be
    // 500 and not "no match".
    storage.Close();
    DocLogCapture log;
    EXPECT_EQ(Post(REST_DocMatch, "/document/match", cases[0].body).status, 500);
    EXPECT_TRUE(log.Has("failed fetching document list"));
}

// The journal beside a stored SQLite document (one an open copy keeps, or
// one a crash left) goes with the file it belongs to: when an upload
// replaces that file and when the document is deleted.
TEST_F(RestDocumentTest, ReplacingOrDeletingASqliteDocumentLeavesNoJournal)
{
    const StoredFormat plain{".ztdb", ""};
    const int id = StoreBytes(LibraryDocumentBytes(plain, "first"), "doc.ztdb");
    const std::string tree = "{\"id\":" + std::to_string(id) + ",\"password\":\"\"}";
    const std::string first = StoredPath(id);
    // SQLite does not roll back from a journal whose header is all zeros, so the document still
    // opens with the content that was uploaded.
    ASSERT_TRUE(TempDir::WriteFile(first + "-journal", std::string(512, '\0')));  // as a crash leaves it
    ASSERT_EQ(Post(REST_DocTree, "/document/tree", tree).status, 200);            // open, the journal kept

    ASSERT_EQ(Upload("/document/upload/" + std::to_string(id), LibraryDocumentBytes(plain, "second")).status, 201);
    const std::string second = StoredPath(id);
    // The replacement has another file name and so another journal name. The old journal is
    // therefore not overwritten by itself and has to be removed along with its file.
    ASSERT_NE(second, first);
    // The whole folder is compared, so neither the first file nor its journal may be left.
    EXPECT_EQ(ListFolder(ServerStorage::GetFileDir()), std::vector<std::string>{GetBaseName(second)});
    ASSERT_EQ(Post(REST_DocTree, "/document/tree", tree).status, 200);
    // The same situation for the delete: the document is open and a journal lies beside its file.
    ASSERT_TRUE(TempDir::WriteFile(second + "-journal", std::string(512, '\0')));

    ASSERT_EQ(Call(REST_DocDelete, "POST", "/document/delete", m_strAdmin, IdBody(id)).status, 200);
    EXPECT_EQ(ListFolder(ServerStorage::GetFileDir()), std::vector<std::string>{});
}

TEST_F(RestDocumentTest, DeleteIsForTheAdministratorAndRemovesRowFileAndOpenCopy)
{
    const int id = StoreBytes(LibraryDocumentBytes(StoredFormats()[0], "gone"), "doc.ztd");
    const std::string path = StoredPath(id);
    ASSERT_EQ(Post(REST_DocTree, "/document/tree", "{\"id\":" + std::to_string(id) + ",\"password\":\"\"}").status,
              200);
    // Adds an entry to the log of deleted nodes under this document, so the end of the test can
    // show that it goes with the document.
    ASSERT_TRUE(storage.LogNodeDeleted(2, id, "n1", 5));

    const int admin = SESSION_LEVEL_ADMIN;
    // An ordinary user is refused with 401 and a message of its own, apart from the one for a
    // missing session. The row and the file must survive all of these cases, since the real delete
    // below needs them.
    ExpectRefused(REST_DocDelete, "/document/delete",
                  {
                      {"user session", SESSION_LEVEL_USER, IdBody(id), 401, "not an admin session"},
                      {"no session", SESSION_LEVEL_NONE, IdBody(id), 401, "Invalid or empty session"},
                      {"empty body", admin, "", 400, "Request body is empty!"},
                      {"id a string", admin, "{\"id\":\"x\"}", 400, "invalid parameters"},
                      {"unknown id", admin, IdBody(4242), 500, "failed deleting the document info"},
                  });
    EXPECT_TRUE(File64::PathExists(path));
    RestReply reply = Call(REST_DocDelete, "POST", "/document/delete", m_strAdmin, IdBody(id));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(g_docs1.GetCount(), 0);
    EXPECT_FALSE(File64::PathExists(path));
    std::string name;
    EXPECT_FALSE(storage.GetDocumentName(id, name));
    long long date = 0;
    // The entry logged above must no longer be found once its document is deleted.
    EXPECT_FALSE(storage.GetNodeDeleted(id, "n1", date));
}

// Checks the route table itself. It needs no documents, so it is a plain test without the fixture.
TEST(RestDocumentRoutes, RegisteredInOrderAndWritePathsBelowThemAnswerAsUnknown)
{
    xServerUrlDispatcher dispatcher;
    RegisterRestRoutes(dispatcher);
    struct Route {
        const char* uri;
        xHttpHeader::xHttpMethod method;
        xRestHandler handler;
    };
    // "/document/upload/12/" and "/document/note/abc" match by their beginning, the others as
    // written. "/document/note/title" also begins with "/document/note", so the longer route has
    // to win over the shorter one, which makes the order of registration matter.
    const Route routes[] = {
        {"/document/list", xHttpHeader::HTTP_GET, REST_DocList},
        {"/document/create", xHttpHeader::HTTP_POST, REST_DocCreate},
        {"/document/upload/12/", xHttpHeader::HTTP_PUT, REST_DocUpload},
        {"/document/delete", xHttpHeader::HTTP_POST, REST_DocDelete},
        {"/document/download", xHttpHeader::HTTP_POST, REST_DocDownload},
        {"/document/match", xHttpHeader::HTTP_POST, REST_DocMatch},
        {"/document/tree", xHttpHeader::HTTP_POST, REST_DocTree},
        {"/document/note", xHttpHeader::HTTP_POST, REST_DocNote},
        {"/document/note/abc", xHttpHeader::HTTP_POST, REST_DocNote},
        {"/document/branch", xHttpHeader::HTTP_POST, REST_DocGetBranch},
        {"/document/note/title", xHttpHeader::HTTP_POST, REST_NoteGetTitle},
        {"/document/note/attachment", xHttpHeader::HTTP_POST, REST_NoteGetAttachment},
        {"/document/note/properties", xHttpHeader::HTTP_POST, REST_DocNoteProperties},
    };
    for (const Route& r : routes)
        EXPECT_EQ(dispatcher.GetHandler(r.uri, r.method), r.handler) << r.uri;
    // The list route takes neither a trailing slash nor another method, unlike the upload route
    // above.
    EXPECT_EQ(dispatcher.GetHandler("/document/list/", xHttpHeader::HTTP_GET), nullptr);
    EXPECT_EQ(dispatcher.GetHandler("/document/list", xHttpHeader::HTTP_POST), nullptr);

    for (const char* uri : {"/document/note/write", "/document/note/delete", "/document/note/move",
                            "/document/note/rename", "/document/branch/create", "/document/note/attachment/create",
                            "/document/note/attachment/delete", "/document/note/properties/write"}) {
        SCOPED_TRACE(uri);
        xRestHandler handler = dispatcher.GetHandler(uri, xHttpHeader::HTTP_POST);
        ASSERT_NE(handler, nullptr);
        // These paths lie below the reading routes that match by prefix. If a writing path were
        // not registered ahead of them, a request to change or delete a note would be answered as
        // a read and look successful.
        for (xRestHandler reader : {REST_DocNote, REST_DocGetBranch, REST_NoteGetAttachment, REST_DocNoteProperties})
            EXPECT_NE(handler, reader);
        // The writing route itself: without a session it refuses.
        RestReply reply = RestCall(handler, "POST", uri, {}, "{}");
        EXPECT_EQ(reply.status, 401);
    }
}

}  // namespace
