#include "ServerDocuments.h"

#include "DocumentsList.h"
#include "DurableWait.h"
#include "FilePath.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "ServerStorage.h"
#include "SyncServer.h"
#include "Thread.h"
#include "UniqueId.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtml.h"
#include "logger.h"
#include "sync/xHttpResponse.h"
#include "sync/xSSLServer.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every byte is compared whatever the first difference, so the time taken
// tells nothing about how much of a guess was right.
bool PasswordsEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The name is the one storage recorded when it moved an upload in; anything
// that could leave the data folder is refused all the same.
bool GetStoredFilePath(const std::string& file, std::string& path)
{
    static const std::string kSeparators("/\\\0", 3);
    if (file.empty() || file == "." || file == ".." || file.find_first_of(kSeparators) != std::string::npos)
        return false;
    path = ServerStorage::GetFileDir();
    EnsureTerminated(path, '/');
    path += file;
    return true;
}

namespace {

// Stored files whose save gave the server lock up to wait for the device;
// changed and read under the server lock.
std::set<std::string> g_setDurableSaves;
std::condition_variable_any g_cvDurableSaves;
thread_local xSSLServer* t_pLockGivenBy = nullptr;

void OnDurableWait(const std::string& path, bool begin)
{
    if (begin) {
        xSSLServer* server = xSSLServer::GetLockHolder();
        if (server == nullptr)
            return;  // not a handler call: nothing to give up
        g_setDurableSaves.insert(path);
        t_pLockGivenBy = server;
        server->ReleaseLockForWait();
    } else if (xSSLServer* server = t_pLockGivenBy) {
        t_pLockGivenBy = nullptr;
        server->RetakeLockAfterWait();
        g_setDurableSaves.erase(path);
        g_cvDurableSaves.notify_all();
    }
}

// A request for a file whose save is still on its way to the device waits
// for it, so it sees that file as the reply to the save's request will
// report it, and the open document is never touched by two requests at once.
void WaitForDurableSave(const std::string& path)
{
    xSSLServer* server = xSSLServer::GetLockHolder();
    if (server == nullptr)
        return;
    while (g_setDurableSaves.count(path) != 0)
        g_cvDurableSaves.wait(server->GetServerLock());
}

}  // namespace

void InstallDurableWaitHook()
{
    SetDurableWaitHook(OnDurableWait);
}

bool GetStoredDocumentPath(int id, std::string& path)
{
    std::string file;
    if (!storage.GetDocumentFile(id, file) || !GetStoredFilePath(file, path))
        return false;
    WaitForDurableSave(path);
    return true;
}

namespace {

struct SavedProgress {
    SavedProgress() : total(ProgressInfo::_nTotalSize), current(ProgressInfo::_nCurrentSize) {}
    ~SavedProgress()
    {
        ProgressInfo::_nTotalSize = total;
        ProgressInfo::_nCurrentSize = current;
    }
    SavedProgress(const SavedProgress&) = delete;
    SavedProgress& operator=(const SavedProgress&) = delete;
    int total;
    int current;
};

// The list frees only itself at exit; the documents open then are closed
// here, after the connection threads have ended and before the storage and
// the list are destroyed (handlers registered with atexit after their
// construction run before their destructors), so that an incremental format
// closes its database properly.
void CloseOpenDocumentsAtExit()
{
    CloseOpenDocuments();
}

void RegisterCloseAtExit()
{
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(CloseOpenDocumentsAtExit); });
}

}  // namespace

NoteDocument* EnsureDocLoaded(int id, const std::string& password, std::string& path, xHttpResponse& response)
{
    if (!GetStoredDocumentPath(id, path)) {
        xLog(LOG_ERROR, "Document file not found!\n");
        response.GetHeader().SetResponseCode(500);
        return nullptr;
    }

    const int pos = g_docs1.FindPosByPath(path.c_str());
    if (pos >= 0) {
        NoteDocument* doc = g_docs1.GetDoc(pos);
        if (!PasswordsEqual(password, doc->m_strPassword)) {
            xLog(LOG_ERROR, "Invalid document password\n");
            response.GetHeader().SetResponseCode(403);
            return nullptr;
        }
        xLog(LOG_DEBUG, "Document DbID=%d was already loaded\n", id);
        return doc;
    }

    RegisterCloseAtExit();
    const int idx = g_docs1.AddDocument(true, -1);
    NoteDocument* doc = g_docs1.GetDoc(idx);
    const int result =
        doc->Load(path.c_str(), password.c_str(), NoteDocument::GetFormatFromFileName(path.c_str()), true, false, -1);
    if (result == LOAD_OK) {
        xLog(LOG_DEBUG, "Document loaded in thread %d!\n", static_cast<int>(Thread::GetCurrentThreadID()));
        return doc;
    }
    if (result == LOAD_BAD_PASSWORD) {
        xLog(LOG_ERROR, "Invalid document password\n");
        response.GetHeader().SetResponseCode(403);
    } else {
        xLog(LOG_ERROR, "Error loading document: %s (error: %d '%s')!\n", path.c_str(), result, LoadResultText(result));
        response.GetHeader().SetResponseCode(404);
    }
    g_docs1.CloseDocument(idx);
    return nullptr;
}

void CloseOpenDocuments()
{
    g_docs1.CloseAllDocuments();
}

void EnsureDocUnloaded(int id)
{
    std::string path;
    if (!GetStoredDocumentPath(id, path))
        return;
    const int pos = g_docs1.FindPosByPath(path.c_str());
    if (pos >= 0)
        g_docs1.CloseDocument(pos);
}

bool SaveDocument(NoteDocument& document, const std::string& path, const std::string& password)
{
    // A whole-file format writes only what the walk reaches; the save itself
    // refuses a walk that does not reach every note exactly once (a note
    // would vanish from the file without a word), and a format that writes
    // every change through only commits, walking nothing.
    RecursiveTreeWalker walker;
    walker.SetOperation(document, std::vector<std::string>(), SEL_ALL, -1, false, -1);
    const int result =
        document.Save(path.c_str(), walker, true, 0, nullptr, password.c_str(),
                      NoteDocument::GetFormatFromFileName(path.c_str()), document.m_nCloneSaveMode, true);
    if (result != SAVE_OK) {
        xLog(LOG_ERROR, "failed saving document changes\n");
        return false;
    }
    return true;
}

bool NoteNode_ToHtml(NoteDocument& document, int noteIndex, std::string& out)
{
    SavedProgress progress;
    const unsigned htmlFlags = document.m_nHtmlFlags;

    int result = SAVE_OK;
    {
        FormatIO_HTML format;
        document.m_nHtmlFlags &= ~DOC_HTML_NO_HEADER;
        document.m_nHtmlFlags |= DOC_HTML_NO_ATTACHMENTS;
        RecursiveTreeWalker walker;
        walker.SetOperation(document, std::vector<std::string>(), SEL_NODE, noteIndex, false, -1);
        result = format.SaveToString(out, document, walker);
    }
    document.m_nHtmlFlags = htmlFlags;
    return result == SAVE_OK;
}

bool NoteBranch_ToHtml(NoteDocument& document, int noteIndex, std::string& out)
{
    SavedProgress progress;
    FormatIO_HTML format;
    RecursiveTreeWalker walker;
    walker.SetOperation(document, std::vector<std::string>(), SEL_BRANCH, noteIndex, false, -1);
    return format.SaveToString(out, document, walker) == SAVE_OK;
}

std::string NoteNode_ToHtml(NoteDocument& document, int noteIndex)
{
    std::string out;
    NoteNode_ToHtml(document, noteIndex, out);
    return out;
}

int Document_FromHtml(const std::string& html, NoteDocument& into)
{
    SavedProgress progress;
    FormatIO_HTML format;
    format.m_bProgress = false;
    return format.LoadFromString(html, into);
}

bool NoteNode_FromHtml(NoteNode& note, std::string& html)
{
    // The scratch document's UID and its notes' IDs are thrown away (the
    // routes copy the parsed note's contents into a note of their own): no
    // digest for them.
    ScratchIdScope scratchIds;
    NoteDocument temp;
    Document_FromHtml(html, temp);
    if (temp.GetNodeCount() <= 0 || temp.GetNodeList().empty())
        return false;
    // The scratch document goes at once: its note is moved out, not copied.
    note = std::move(temp.GetNodeByIdx(0));
    return true;
}
