#include "RestDocument.h"

#include "File64.h"
#include "FilePath.h"
#include "NoteDocument.h"
#include "RestCommon.h"
#include "RestSession.h"
#include "ServerDocuments.h"
#include "ServerStorage.h"
#include "Timestamp.h"
#include "formats/FormatIOBase.h"
#include "logger.h"
#include "platform/Env.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <openssl/rand.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The database cuts text at a NUL, so such a value would be stored as
// another one than the client sent.
bool HasNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

// The id of "/document/upload/<id>" with one trailing "/" ignored: decimal
// digits only, 1 to INT_MAX. A sign, spaces, trailing text or an overflow
// would otherwise name another document than the one written.
bool ParseUploadId(const std::string& uri, int& id)
{
    std::string path = uri;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string text = slash == std::string::npos ? path : path.substr(slash + 1);
    if (text.empty() || text.size() > 10)
        return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT_MAX)
        return false;
    id = static_cast<int>(value);
    return true;
}

// 16 lowercase hexadecimal digits from the cryptographic generator: the
// temporary upload name, later the stored file's name.
bool MakeUploadName(std::string& name)
{
    unsigned char random[8];
    if (RAND_bytes(random, sizeof(random)) != 1)
        return false;
    name = Bin2Hex(random, sizeof(random));
    return true;
}

// Writes `data` to a new file and makes it durable: every write, the flush,
// the fsync and the close are checked, so a stored document is never a
// short file that looked complete.
bool WriteFileDurably(const std::string& path, const std::string& data)
{
    File64 file;
    if (!file.Open(path, F64_WRITE | F64_CREATE))
        return false;
    bool ok = data.empty() || file.Write(data.data(), data.size()) == static_cast<int64_t>(data.size());
    ok = ok && file.Flush();
    return file.Close() && ok;
}

// The whole file, or false: a read error or a file that ends before its
// size never yields a partial copy.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    File64 file;
    if (!file.Open(path, F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING))
        return false;
    const int64_t size = file.FileSize();
    if (size < 0 || static_cast<uint64_t>(size) > out.max_size())
        return false;
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out.size()) {
        const int n = file.Read(&out[got], out.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    char extra = 0;
    const bool complete = got == out.size() && file.Read(&extra, 1) == 0;
    file.Close();
    if (!complete)
        out.clear();
    return complete;
}

void RemoveIfPresent(const std::string& path)
{
    if (File64::PathExists(path))
        zt::Env::Default()->RemoveFile(path);
}

void UploadFailed(xHttpResponse& response)
{
    RestRefuse(response, 500, "failed setting document file\n");
}

// Moves the written upload in and, only once the row names it, removes the
// file the document had before, so a failure at any step leaves the
// document with a complete file.
bool StoreUpload(int id, const std::string& temp)
{
    std::string previous;
    const bool hadFile = GetStoredDocumentPath(id, previous);
    // The open copy may hold the old file (an incremental format keeps it
    // open); the next request opens the new one.
    EnsureDocUnloaded(id);
    if (!storage.SetDocumentFile(id, temp.c_str()))
        return false;
    File64::SyncFolder(ServerStorage::GetFileDir());
    std::string current;
    if (hadFile && GetStoredDocumentPath(id, current) && current != previous)
        ServerStorage::RemoveStoredFile(previous);
    return true;
}

void DocUpload(xHttpRequest& request, xHttpResponse& response)
{
    if (!VerifySession(request, SESSION_LEVEL_USER))
        return RestSetStatus(response, 401);
    bool decoded = true;
    const std::string& body = request.GetBodyDecoded(decoded);
    // The message has logged why the gzip body could not be inflated.
    if (!decoded)
        return RestSetStatus(response, 400);
    // Also a body shorter than its declared length: it was dropped.
    if (body.empty())
        return RestRefuse(response, 400, "Request body is empty!\n");
    int id = 0;
    std::string name;
    if (!ParseUploadId(request.GetHeader().GetURI(), id) || !storage.GetDocumentName(id, name)) {
        xLog(LOG_ERROR, "Upload for an unknown document id\n");
        UploadFailed(response);
        return;
    }
    std::string tempName;
    if (!MakeUploadName(tempName)) {
        xLog(LOG_ERROR, "Failed to make a random upload name\n");
        UploadFailed(response);
        return;
    }
    const std::string temp = ServerStorage::GetUploadDir() + "/" + tempName;
    if (!WriteFileDurably(temp, body)) {
        xLog(LOG_ERROR, "Failed writing the upload to %s\n", temp.c_str());
        RemoveIfPresent(temp);
        UploadFailed(response);
        return;
    }
    if (!StoreUpload(id, temp)) {
        RemoveIfPresent(temp);
        UploadFailed(response);
        return;
    }
    xLog(LOG_DEBUG, "Stored upload of %lu bytes for document %d\n", static_cast<unsigned long>(body.size()), id);
    RestSetStatus(response, 201);
}

// The members of a request naming a document by id, for the level given.
bool ReadDocumentId(xHttpRequest& request, xHttpResponse& response, int level, int& id)
{
    rapidjson::Document doc;
    if (!GetJsonBody(request, response, doc, level))
        return false;
    if (!JsonGetInt(doc, "id", id)) {
        RestInvalidParameters(response);
        return false;
    }
    return true;
}

// The document rows; false with 500 when they cannot be read.
bool ListStoredDocuments(xHttpResponse& response, std::vector<DocInfo>& docs)
{
    if (storage.ListDocuments(docs))
        return true;
    RestRefuse(response, 500, "failed fetching document list\n");
    return false;
}

// {"id": id}
void AnswerId(long long id, xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document reply;
    reply.SetObject();
    reply.AddMember("id", rapidjson::Value(static_cast<int64_t>(id)), reply.GetAllocator());
    SetJsonResponse(reply, request, response);
}

}  // namespace

bool IsNativeDocumentName(const std::string& name)
{
    const std::string ext = GetFileExt(name);
    if (ext.empty())
        return false;
    switch (NoteDocument::GetFormatFromFileName(ext.c_str())) {
    case FORMAT_HTML:
    case FORMAT_HTML_OLD:
    case FORMAT_HTML_ENC:
    case FORMAT_HTML_ZLIB:
    case FORMAT_SQLITE:
    case FORMAT_SQLITE_ENC:
        return true;
    default:
        return false;
    }
}

void REST_DocList(xHttpRequest& request, xHttpResponse& response)
{
    if (!VerifySession(request, SESSION_LEVEL_USER))
        return RestSetStatus(response, 401);
    std::vector<DocInfo> docs;
    if (!ListStoredDocuments(response, docs))
        return;
    rapidjson::Document reply;
    reply.SetObject();
    rapidjson::Document::AllocatorType& alloc = reply.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (DocInfo& info : docs) {
        std::string path;
        zt::FileInfo stat;
        if (GetStoredFilePath(info.file, path) && zt::Env::Default()->Stat(path, stat) == 0 && stat.isFile) {
            info.size = stat.size;
            FormatDateTime(stat.modifiedTime, info.modified);
        }
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("id", rapidjson::Value(static_cast<int64_t>(info.id)), alloc);
        item.AddMember("uid", JsonText(info.uid, alloc), alloc);
        item.AddMember("name", JsonText(info.name, alloc), alloc);
        item.AddMember("title", JsonText(info.title, alloc), alloc);
        item.AddMember("size", rapidjson::Value(static_cast<int64_t>(info.size)), alloc);
        item.AddMember("modified", JsonText(info.modified, alloc), alloc);
        list.PushBack(item, alloc);
    }
    reply.AddMember("documents", list, alloc);
    SetJsonResponse(reply, request, response);
}

void REST_DocCreate(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    if (!GetJsonBody(request, response, doc, SESSION_LEVEL_USER))
        return;
    DocInfo info;
    if (!JsonGetString(doc, "name", info.name) || !JsonGetString(doc, "uid", info.uid) ||
        !JsonGetString(doc, "title", info.title) || HasNul(info.name) || HasNul(info.uid) || HasNul(info.title))
        return RestInvalidParameters(response);
    // An .html document would be rewritten as an export page at its first
    // save; other foreign types could not be saved at all.
    if (!IsNativeDocumentName(info.name))
        return RestRefuse(response, 400, "document name has no native document extension\n");
    const long long id = storage.AddDocument(info);
    if (id < 0)
        return RestRefuse(response, 500, "failed adding document info\n");
    AnswerId(id, request, response);
}

void REST_DocUpload(xHttpRequest& request, xHttpResponse& response)
{
    DocUpload(request, response);
}

void REST_NoteWriteAttachmentBody(xHttpRequest& request, xHttpResponse& response)
{
    DocUpload(request, response);
}

void REST_DocDelete(xHttpRequest& request, xHttpResponse& response)
{
    int id = 0;
    if (!ReadDocumentId(request, response, SESSION_LEVEL_ADMIN, id))
        return;
    EnsureDocUnloaded(id);
    if (!storage.DeleteDocument(id))
        RestRefuse(response, 500, "failed deleting the document info\n");
}

void REST_DocDownload(xHttpRequest& request, xHttpResponse& response)
{
    int id = 0;
    if (!ReadDocumentId(request, response, SESSION_LEVEL_USER, id))
        return;
    // What the last save wrote, with nothing held open.
    EnsureDocUnloaded(id);
    std::string file;
    if (!storage.GetDocumentFile(id, file))
        return RestRefuse(response, 500, "document file not found!\n");
    std::string path, bytes;
    if (!GetStoredFilePath(file, path) || !ReadWholeFile(path, bytes))
        return RestRefuse(response, 500, "Failed to load file contents!\n");
    xLog(LOG_DEBUG, "Loaded document contents (%u bytes)\n", static_cast<unsigned>(bytes.size()));
    std::string encoding;
    request.GetHeader().GetHeader("Accept-Encoding", encoding, false);
    response.SetBodyEncoded(bytes, encoding);
}

void REST_DocMatch(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    if (!GetJsonBody(request, response, doc, SESSION_LEVEL_USER))
        return;
    std::string name, uid;
    if (!JsonGetString(doc, "name", name) || !JsonGetString(doc, "uid", uid))
        return RestInvalidParameters(response);
    std::vector<DocInfo> docs;
    if (!ListStoredDocuments(response, docs))
        return;
    long long id = -1;
    for (const DocInfo& info : docs) {
        if (info.name == name && info.uid == uid) {
            xLog(LOG_DEBUG, "Found document matching name (%s) and ID (%s)\n", name.c_str(), uid.c_str());
            id = info.id;
            break;
        }
    }
    AnswerId(id, request, response);
}
