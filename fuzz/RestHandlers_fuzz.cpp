// Feeds arbitrary bytes to the REST handlers as a JSON request body (plain and
// as a gzip-marked body), as a URI to the route table, as the members of
// document and note requests over stored documents of every format, as the
// note snapshot of a document comparison, and as an
// uploaded document file that the reading routes then open, and as the
// members of every writing route (the fixture files are put back after each
// input): no input may
// crash, hang or reach a JSON getter with the wrong type. The storage lives
// in a scratch home; what a handler writes to the database is rolled back.
#include "DocumentsList.h"
#include "File64.h"
#include "FilePath.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "RestCommon.h"
#include "RestDocCompare.h"
#include "RestDocProps.h"
#include "RestDocRead.h"
#include "RestDocWrite.h"
#include "RestDocument.h"
#include "RestRoutes.h"
#include "RestSession.h"
#include "RestUser.h"
#include "ServerDocuments.h"
#include "ServerFormats.h"
#include "ServerStorage.h"
#include "SyncServer.h"
#include "sync/xHttpMessage.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"
#include "sync/xServerUrlDispatcher.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kSession[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct StoredDoc {
    int id;
    const char* password;
    std::string file;   // its stored file name
    std::string bytes;  // the file's content
};

// Stored documents: .ztd, .ztz, .zte with a password, and the scratch
// document whose file every input may replace.
std::vector<StoredDoc> g_stored;
int g_scratch = -1;
std::vector<std::string> g_noteIds;

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void BuildDocument(NoteDocument& doc)
{
    doc.m_strTitle = "fuzz";
    for (int i = 0; i < 4; ++i)
        doc.NodeInsert(i == 0 ? std::string() : doc.GetNodeByIdx(0).strID, -1, true, false);
    NoteNode& note = doc.GetNodeByIdx(1);
    note.SetText("some text", nullptr, nullptr, true);
    AttInfo att;
    att.strTitle = "a.bin";
    att.strData = std::string(100, 'x');
    att.nSize = 100;
    att.strCode = "code";
    note.pData->lstAttachments.push_back(att);
    note.bHasAttachments = true;
    doc.GetNodeByIdx(3).strCloneOfID = note.strID;
    doc.RefreshCloneMaps();
}

int StoreDocument(NoteDocument& doc, const char* ext, const char* password)
{
    static int counter = 0;
    const std::string upload = ServerStorage::GetUploadDir() + "/fixture" + std::to_string(++counter) + ext;
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    if (doc.Save(upload.c_str(), walker, false, 0, nullptr, password, 0, 0, false) != 0)
        std::abort();
    DocInfo info;
    info.name = std::string("doc") + ext;
    info.uid = "uid";
    const long long id = storage.AddDocument(info);
    if (id < 0 || !storage.SetDocumentFile(id, upload.c_str()))
        std::abort();
    return static_cast<int>(id);
}

std::string s_strHome;  // the scratch home, removed at exit

struct Setup {
    xServerUrlDispatcher dispatcher;
    Setup()
    {
        xHttpHeader::InitLibrary();
        RegisterRestRoutes(dispatcher);
        RegisterDocumentFormats();
        // A scratch home; /dev/shm keeps the fsync of every upload cheap.
        char home[] = "/dev/shm/zt_fuzz_rest_XXXXXX";
        char fallback[] = "/tmp/zt_fuzz_rest_XXXXXX";
        const char* dir = mkdtemp(home);
        if (dir == nullptr)
            dir = mkdtemp(fallback);
        if (dir == nullptr)
            std::abort();
        setenv("TARVOLIXPLUS_HOME", dir, 1);
        s_strHome = dir;
        std::atexit([] { File64::DeleteFolder(s_strHome); });
        ServerStorage::ResetPathsForTests();
        if (!EnsureDirExists(GetZtConfigDir()))
            std::abort();
        storage.SetAdminPasswordHash(std::string(64, 'a').c_str());
        if (!storage.Open() || !ServerStorage::EnsureDataDirs())
            std::abort();
        NoteDocument doc;
        BuildDocument(doc);
        for (const NoteNode& note : doc.GetNodeList())
            g_noteIds.push_back(note.strID);
        g_stored.push_back({StoreDocument(doc, ".ztd", ""), "", "", ""});
        g_stored.push_back({StoreDocument(doc, ".ztz", ""), "", "", ""});
        g_stored.push_back({StoreDocument(doc, ".zte", "pw"), "pw", "", ""});
        for (StoredDoc& stored : g_stored) {
            std::string path;
            if (!storage.GetDocumentFile(stored.id, stored.file) || !GetStoredDocumentPath(stored.id, path) ||
                !xHttpMessage::LoadFileToStr(path, stored.bytes))
                std::abort();
        }
        g_scratch = StoreDocument(doc, ".ztd", "");
        storage.ListUsers(g_lstUsersCache);
    }
};

// `prepare`: the body is parsed ahead, as the server does before its lock.
xHttpResponse Run(xRestHandler handler, const std::string& method, const std::string& uri, const std::string& body,
                  bool gzip, bool prepare = false)
{
    std::string text = method + " " + uri + " HTTP/1.1\r\nAuth: session=";
    text += kSession;
    text += "\r\nAccept-Encoding: gzip\r\n";
    if (gzip)
        text += "Content-Encoding: gzip\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    xHttpRequest request;
    request.FromString(text);
    request.SetMaxBodySize(1 << 20);
    xHttpResponse response;
    // Each handler may end the session (logout, delete); give it back.
    GetRestSessions().AddSession(kSession, 1, "admin", true);
    if (prepare)
        PrepareJsonBody(request);
    handler(request, response);
    response.ToString();
    return response;
}

void Run(xRestHandler handler, const std::string& body, bool gzip, bool prepare = false)
{
    Run(handler, "POST", "/x", body, gzip, prepare);
}

// Handlers that change the database, with the input as body; their rows are
// rolled back and the caches put back, so every input meets the same state.
void RunWritingHandlers(const std::string& input)
{
    const UserInfoMap users = g_lstUsersCache;
    const std::vector<DocInfo> docs = g_lstDocumentsCache;
    storage.GetDB().execDML("BEGIN");
    const xRestHandler handlers[] = {REST_Login,
                                     REST_Logout,
                                     REST_Ping,
                                     REST_UserCreate,
                                     REST_UserDelete,
                                     REST_UserSetPassword,
                                     REST_UserList,
                                     REST_StatsGetUserTraffic,
                                     REST_StatsResetUserTraffic,
                                     REST_DocCreate,
                                     REST_DocDelete};
    for (xRestHandler handler : handlers)
        Run(handler, input, false);
    Run(REST_UserCreate, input, true);
    Run(REST_UserCreate, input, false, true);
    Run(REST_DocCreate, input, true);
    storage.GetDB().execDML("ROLLBACK");
    g_lstUsersCache = users;
    g_lstDocumentsCache = docs;
}

const xRestHandler kReadHandlers[] = {REST_DocTree,      REST_DocNote,           REST_DocGetBranch,
                                      REST_NoteGetTitle, REST_NoteGetAttachment, REST_DocNoteProperties,
                                      REST_DocDownload,  REST_DocMatch,          REST_DocCompare};

// Well-formed requests whose member values come from the input: the first
// bytes pick the document, the note and the position; the rest is the note
// ID, the code and the password.
void RunShapedReads(const std::string& input)
{
    if (input.size() < 3)
        return;
    const unsigned char pick = static_cast<unsigned char>(input[0]);
    const StoredDoc& doc = g_stored[pick % g_stored.size()];
    const std::string& known = g_noteIds[static_cast<unsigned char>(input[1]) % g_noteIds.size()];
    const int pos = static_cast<signed char>(input[2]);
    const std::string rest = input.substr(3);
    const std::string note = (pick & 0x10) ? rest : known;
    const std::string code = (pick & 0x20) ? rest : std::string();
    const std::string password = (pick & 0x40) ? rest : std::string(doc.password);
    std::string body = "{\"id\":" + std::to_string(doc.id) + ",\"password\":" + JsonString(password) +
                       ",\"note\":" + JsonString(note) + ",\"pos\":" + std::to_string(pos);
    if (pick & 0x20)
        body += ",\"code\":" + JsonString(code);
    body += "}";
    for (xRestHandler handler : kReadHandlers)
        Run(handler, body, false);
}

const xRestHandler kWriteHandlers[] = {
    REST_DocWriteNote,      REST_DocWriteBranch,       REST_DocMoveNote,          REST_NoteSetTitle,
    REST_DocNoteDelete,     REST_NoteInsertAttachment, REST_NoteDeleteAttachment, REST_DocWriteNoteProperties,
    REST_DocWriteTitle,     REST_DocWriteAuthor,       REST_DocWriteReadOnly,     REST_DocWriteProperties,
    REST_DocWriteBookmarks, REST_DocGetProperties,     REST_DocGetBookmarks};

// Well-formed writing requests whose values come from the input, as for the
// shaped reads; the rest of the input is the note text, the branch, the
// title and the attachment data.
void RunShapedWrites(const std::string& input)
{
    if (input.size() < 3)
        return;
    const unsigned char pick = static_cast<unsigned char>(input[0]);
    const StoredDoc& doc = g_stored[pick % g_stored.size()];
    const std::string& known = g_noteIds[static_cast<unsigned char>(input[1]) % g_noteIds.size()];
    const std::string& other = g_noteIds[static_cast<unsigned char>(input[1] >> 4) % g_noteIds.size()];
    const int pos = static_cast<signed char>(input[2]);
    const std::string rest = JsonString(input.substr(3));
    const std::string head = "{\"id\":" + std::to_string(doc.id) + ",\"password\":" + JsonString(doc.password);
    const std::string note = head + ",\"note\":" + JsonString((pick & 0x10) ? input.substr(3) : known);
    const std::string pid = ",\"pid\":" + ((pick & 0x20) ? rest : JsonString((pick & 0x40) ? std::string() : other));
    const std::string p = ",\"pos\":" + std::to_string(pos);
    Run(REST_DocWriteNote, note + ",\"data\":" + rest + "}", false);
    Run(REST_DocWriteNoteProperties, note + ",\"data\":" + rest + "}", false);
    Run(REST_DocWriteBranch, head + pid + p + ",\"data\":" + rest + "}", false);
    Run(REST_DocMoveNote, note + pid + p + ",\"modified\":" + std::to_string(pos * 1000003) + "}", false);
    Run(REST_NoteSetTitle, note + ",\"title\":" + rest + "}", false);
    Run(REST_NoteInsertAttachment,
        note + p + ",\"title\":" + rest + ",\"created\":1,\"size\":3,\"hash\":\"h\",\"data\":" + rest +
            ((pick & 0x80) ? ",\"code\":" + rest : std::string()) + "}",
        false);
    Run(REST_NoteDeleteAttachment, note + p + ((pick & 0x80) ? ",\"code\":" + rest : std::string()) + "}", false);
    Run(REST_DocWriteTitle, head + ",\"title\":" + rest + ",\"props_modified\":" + std::to_string(pos & 0x7f) + "}",
        false);
    Run(REST_DocWriteBookmarks,
        head + ",\"props_modified\":1,\"bookmarks\":[{\"name\":" + rest + ",\"path\":" + rest + "}]}", false);
    Run(REST_DocNoteDelete, note + "}", false);
}

// A comparison request whose snapshot comes from the input: the first byte
// picks the document, the rest is the "notes" member (a JSON array in the
// seeds) with "$0" to "$3" standing for the fixture's note IDs, so that
// inputs reach notes both sides have as well as notes one side lacks.
void RunShapedCompare(const std::string& input)
{
    if (input.empty())
        return;
    const StoredDoc& doc = g_stored[static_cast<unsigned char>(input[0]) % g_stored.size()];
    std::string notes = input.substr(1);
    for (size_t i = 0; i < g_noteIds.size(); ++i) {
        const std::string token = "$" + std::to_string(i);
        for (size_t at = notes.find(token); at != std::string::npos; at = notes.find(token, at + g_noteIds[i].size()))
            notes.replace(at, token.size(), g_noteIds[i]);
    }
    const std::string head = "{\"id\":" + std::to_string(doc.id) + ",\"password\":" + JsonString(doc.password) +
                             ",\"title\":\"fuzz\",\"author\":\"\",\"props_modified\":" +
                             std::to_string(static_cast<unsigned char>(input[0])) + ",\"notes\":";
    Run(REST_DocCompare, head + notes + "}", false);
    Run(REST_DocCompare, head + notes + "}", false, true);
}

// Every fixture file back as it was and closed, so the writes of one input
// do not reach the next.
void RestoreFixtureFiles()
{
    for (StoredDoc& stored : g_stored) {
        EnsureDocUnloaded(stored.id);
        std::string path;
        if (!GetStoredDocumentPath(stored.id, path) || !xHttpMessage::DumpStrToFile(stored.bytes, path))
            std::abort();
    }
}

// The input as the scratch document's new file (its format from the first
// byte), then every reading route on what was uploaded.
void RunUploadAndRead(const std::string& input)
{
    static const char* const kExts[] = {".ztd", ".ztz", ".zte"};
    if (input.empty())
        return;
    const char* ext = kExts[static_cast<unsigned char>(input[0]) % 3];
    storage.GetDB().execDML(
        ("UPDATE DOCUMENTS SET NAME='scratch" + std::string(ext) + "' WHERE ID=" + std::to_string(g_scratch)).c_str());
    const std::string uri = "/document/upload/" + std::to_string(g_scratch);
    Run(REST_DocUpload, "PUT", uri, input.substr(1), false);
    const std::string password = ext == kExts[2] ? "pw" : "";
    const std::string idPassword = "{\"id\":" + std::to_string(g_scratch) + ",\"password\":" + JsonString(password);
    Run(REST_DocTree, idPassword + "}", false);
    // The first note the upload holds, if it opened.
    std::string path;
    xHttpResponse response;
    NoteDocument* doc = EnsureDocLoaded(g_scratch, password, path, response);
    if (doc == nullptr || doc->GetNodeCount() == 0)
        return;
    const std::string body = idPassword + ",\"note\":" + JsonString(doc->GetNodeByIdx(0).strID) + ",\"pos\":0}";
    for (xRestHandler handler : kReadHandlers)
        Run(handler, body, false);
}

// An upload URI from the input may name a fixture document: give it its
// file back, so later inputs meet the same documents.
void RestoreFixtures()
{
    for (StoredDoc& stored : g_stored) {
        std::string file;
        if (storage.GetDocumentFile(stored.id, file) && file == stored.file)
            continue;
        EnsureDocUnloaded(stored.id);
        const std::string upload = ServerStorage::GetUploadDir() + "/restore";
        if (!xHttpMessage::DumpStrToFile(stored.bytes, upload) || !storage.SetDocumentFile(stored.id, upload.c_str()) ||
            !storage.GetDocumentFile(stored.id, stored.file))
            std::abort();
    }
}

std::string Written(const rapidjson::Document& doc)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    const std::string input(reinterpret_cast<const char*>(data), size);

    RunWritingHandlers(input);
    for (xRestHandler handler : kReadHandlers)
        Run(handler, input, false);
    Run(REST_Login, input, true, true);
    // Both ways of reading a body must agree.
    {
        xHttpRequest a, b;
        a.SetBody(input);
        b.SetBody(input);
        PrepareJsonBody(a);
        rapidjson::Document da, db;
        xHttpResponse ra, rb;
        GetRestSessions().AddSession(kSession, 1, "admin", true);
        a.GetHeader().SetHeader("Auth", std::string("session=") + kSession);
        b.GetHeader().SetHeader("Auth", std::string("session=") + kSession);
        const bool okA = GetJsonBody(a, ra, da);
        const bool okB = GetJsonBody(b, rb, db);
        // Compared as written: == on objects looks members up by name, which
        // duplicate names defeat.
        if (okA != okB || ra.GetHeader().GetResponseCode() != rb.GetHeader().GetResponseCode() ||
            (okA && Written(da) != Written(db)))
            abort();
        if (okA && !IsValidJsonText(input))
            abort();
    }
    Run(REST_DocList, "GET", "/document/list", "", false);
    Run(REST_DocUpload, "PUT", "/document/upload/" + input, "x", false);
    RestoreFixtures();
    RunShapedReads(input);
    RunShapedCompare(input);
    for (const StoredDoc& doc : g_stored) {
        const std::string body = "{\"id\":" + std::to_string(doc.id) + ",\"password\":" + JsonString(doc.password);
        for (xRestHandler handler : kWriteHandlers) {
            Run(handler, input, false);
            Run(handler, body + "," + input.substr(input.empty() ? 0 : 1), false);
        }
    }
    RunShapedWrites(input);
    RestoreFixtureFiles();
    RunUploadAndRead(input);

    setup.dispatcher.GetHandler(input.c_str(), xHttpHeader::HTTP_POST);
    return 0;
}
