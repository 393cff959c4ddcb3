/*
 * Answers the routes that read a stored document and implements DocRouteRequest, the per-request
 * object the write routes also build on. Begin reads the body, ID and password, the route checks
 * its own members, and OpenDocument then supplies the document that the note and attachment
 * helpers work on. An incremental format may not have filled in a note's attachment list or data
 * yet, so these are requested from the format object before use. HTML is rendered with
 * m_bKeepClones switched on, and the other replies are built as JSON. A helper that reports
 * failure ends the route, and the handler simply returns.
 */
#include "RestDocRead.h"

#include "Base64.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RestCommon.h"
#include "RestSession.h"
#include "ServerDocuments.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <cstdint>
#include <string>

namespace {

// The incremental format of the document, null for whole-file formats.
FormatIO_DynamicBase* DynamicFormat(NoteDocument& doc)
{
    // A document without a format object is treated like one with a whole-file format, so callers
    // need a single null test.
    if (doc.m_pFormat == nullptr || !doc.m_pFormat->IsDynamic())
        return nullptr;
    return dynamic_cast<FormatIO_DynamicBase*>(doc.m_pFormat.get());
}

// While a note is rendered for a client, a clone whose original lies outside
// the rendering stays a clone and no user-interface question is asked.
class KeepClonesScope
{
public:
    // The previous value is saved rather than taken to be false, so a scope opened inside another
    // leaves the flag on until the outer one ends.
    explicit KeepClonesScope(NoteDocument& doc) : m_doc(doc), m_bSaved(doc.m_bKeepClones) { doc.m_bKeepClones = true; }
    ~KeepClonesScope() { m_doc.m_bKeepClones = m_bSaved; }
    // A copy would restore the flag a second time, possibly while the first scope is still in use.
    KeepClonesScope(const KeepClonesScope&) = delete;
    KeepClonesScope& operator=(const KeepClonesScope&) = delete;

private:
    NoteDocument& m_doc;
    bool m_bSaved;
};

// Begin, the "note" member, the open document and the note's index; false
// with the status set (the note missing is left to the route: idx -1).
bool OpenNoteRequest(xHttpRequest& request, xHttpResponse& response, DocRouteRequest& route, std::string& noteId,
                     int& idx)
{
    if (!route.Begin(request, response))
        return false;
    // Checked before the document is opened, so a request without a note ID costs no load.
    if (!JsonGetString(route.body, "note", noteId)) {
        RestInvalidParameters(response);
        return false;
    }
    if (!route.OpenDocument(response))
        return false;
    // True promises an open document, not a found note: callers must test `idx` before passing it
    // to GetNodeByIdx.
    idx = route.FindNote(noteId);
    return true;
}

// The note route and the properties route say "notes count" and answer
// 404; the title and attachment routes say "note count" and answer 400.
void NoteNotFound(xHttpResponse& response, const std::string& noteId, const NoteDocument& doc, int status)
{
    // Both texts take the note ID and then the count; a reworded one must keep %s before %d to
    // match the arguments below.
    const char* reason = status == 404 ? "Failed to find note: %s\nDocument notes count: %d\n"
                                       : "Failed to find note: %s\nDocument note count: %d\n";
    RestRefuse(response, status, reason, noteId.c_str(), doc.GetNodeCount());
}

// Never a partial rendering with 200.
void AnswerHtml(bool rendered, const std::string& html, xHttpRequest& request, xHttpResponse& response)
{
    if (!rendered)
        return RestRefuse(response, 500, "Failed rendering note HTML\n");
    SetEncodedResponse(html, "text/html", request, response);
}

// The note's state without its text and attachments, as a scratch note of
// its own (a new ID), rendered alone.
bool RenderNoteProperties(const NoteNode& note, std::string& html)
{
    // Clearing the text and attachments of the stored note would damage the open document, so the
    // clearing is done on a note in a throwaway one.
    NoteDocument scratch;
    scratch.NodeInsert("", -1, true, true);
    if (scratch.GetNodeCount() != 1)
        return false;
    NoteNode& copy = scratch.GetNodeByIdx(0);
    copy.CopyState(note);
    // pData is dereferenced from here on, so it has to exist first. The clearing follows CopyState
    // so that nothing it brought along survives.
    copy.EnsureDataAllocated();
    copy.pData->richText.Clear();
    copy.pData->lstAttachments.clear();
    copy.bHasAttachments = false;
    // The flag is set on the scratch document because that is the one rendered. Declared after it,
    // the scope restores the flag before the document is destroyed.
    KeepClonesScope keep(scratch);
    return NoteNode_ToHtml(scratch, 0, html);
}

// What an HTML reading route renders of the note it names.
enum class HtmlRead { kNote, kBranch, kProperties };

// The three HTML reading routes: find the note (missing: 404 with the
// route's own log line), render it, answer the HTML or 500.
void AnswerNoteHtml(xHttpRequest& request, xHttpResponse& response, HtmlRead what)
{
    DocRouteRequest route;
    std::string noteId;
    int idx = -1;
    if (!OpenNoteRequest(request, response, route, noteId, idx))
        return;
    // Has to come before the general test below, which would otherwise answer a missing branch
    // with the longer text.
    if (idx < 0 && what == HtmlRead::kBranch)
        return RestRefuse(response, 404, "note not found\n");
    if (idx < 0)
        return NoteNotFound(response, noteId, *route.doc, 404);
    std::string html;
    bool rendered = false;
    if (what == HtmlRead::kProperties) {
        rendered = RenderNoteProperties(route.doc->GetNodeByIdx(idx), html);
    } else {
        // The scope closes with this block, so the document has its own flag value back before the
        // reply is sent. The properties case needs none here, as it sets one on its scratch
        // document.
        KeepClonesScope keep(*route.doc);
        rendered = what == HtmlRead::kBranch ? NoteBranch_ToHtml(*route.doc, idx, html)
                                             : NoteNode_ToHtml(*route.doc, idx, html);
    }
    AnswerHtml(rendered, html, request, response);
}

// Describes one note's attachments for the tree reply without their data. "idx" is the zero-based
// place in the list, and "code" is the text SelectAttachment matches. The note is not const
// because listing may fetch into it.
rapidjson::Value TreeAttachments(NoteNode& note, FormatIO_DynamicBase* dynamic,
                                 rapidjson::Document::AllocatorType& alloc)
{
    const std::vector<AttInfo>& atts = ListedAttachments(note, dynamic);
    rapidjson::Value list(rapidjson::kArrayType);
    list.Reserve(static_cast<rapidjson::SizeType>(atts.size()), alloc);
    for (size_t i = 0; i < atts.size(); ++i) {
        const AttInfo& att = atts[i];
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("idx", rapidjson::Value(static_cast<int>(i)), alloc);
        item.AddMember("name", JsonText(att.strTitle, alloc), alloc);
        item.AddMember("size", rapidjson::Value(att.nSize), alloc);
        item.AddMember("hash", JsonText(att.strHash, alloc), alloc);
        item.AddMember("code", JsonText(att.strCode, alloc), alloc);
        list.PushBack(item, alloc);
    }
    return list;
}

}  // namespace

// Returns the note's own list, asking the format only if there is an incremental one, the note is
// flagged as having attachments and the list is still empty. A list with two entries is therefore
// returned as it stands. `fetched` tells that the format was asked, not that it delivered
// anything. The reference points into the note's data and must not outlive it.
std::vector<AttInfo>& ListedAttachments(NoteNode& note, FormatIO_DynamicBase* dynamic, bool* fetched)
{
    note.EnsureDataAllocated();
    std::vector<AttInfo>& atts = note.pData->lstAttachments;
    const bool ask = dynamic != nullptr && note.bHasAttachments && atts.empty();
    if (ask)
        dynamic->FetchNodeInfo(note, NODE_ATTACHMENTS_INFO);
    if (fetched != nullptr)
        *fetched = ask;
    // The fetch receives the whole note, so the list is looked up again through pData instead of
    // through the earlier reference.
    return note.pData->lstAttachments;
}

// A matching code wins over the position: with codes a and b, code b and pos 0 give 1. The first
// match counts. An empty or unknown code returns `pos` unchecked, so the caller must test the
// range.
int SelectAttachment(const std::vector<AttInfo>& atts, const std::string& code, int pos)
{
    if (code.empty())
        return pos;
    for (size_t i = 0; i < atts.size(); ++i)
        if (atts[i].strCode == code)
            return static_cast<int>(i);
    return pos;
}

// Must be the first call on the object: the ID and password it stores are what OpenDocument uses,
// and routes read their own members from `body`.
bool DocRouteRequest::Begin(xHttpRequest& request, xHttpResponse& response)
{
    if (!GetJsonBody(request, response, body, SESSION_LEVEL_USER))
        return false;
    if (!JsonGetInt(body, "id", id) || !JsonGetString(body, "password", password)) {
        RestInvalidParameters(response);
        return false;
    }
    return true;
}

// Passes `path` along with the ID and password; Save later writes with the same path and password,
// so it needs this call to have succeeded.
bool DocRouteRequest::OpenDocument(xHttpResponse& response)
{
    doc = EnsureDocLoaded(id, password, path, response);
    return doc != nullptr;
}

// Gives -1 without an open document, so callers handle that case and an unknown note with one test
// for a negative index.
int DocRouteRequest::FindNote(const std::string& noteId) const
{
    return doc == nullptr ? -1 : doc->GetIdxFromID(noteId);
}

// Needs an open document, as `doc` is dereferenced. The leading :: is required: inside the class
// the plain name finds this member and not the free function.
void DocRouteRequest::NoteNotFound(xHttpResponse& response, const std::string& noteId) const
{
    ::NoteNotFound(response, noteId, *doc, 400);
}

// Finds the note whose attachment list counts, which for a clone is its original. An unknown note
// and a clone whose original cannot be found get the same 400. Unlike ListedAttachments, it asks
// an incremental format on every call, even if the list already has entries.
NoteNode* DocRouteRequest::AttachmentOwner(xHttpResponse& response, const std::string& noteId) const
{
    const int idx = FindNote(noteId);
    NoteNode* original = idx < 0 ? nullptr : doc->GetOriginalByIdx(idx, nullptr);
    if (original == nullptr) {
        NoteNotFound(response, noteId);
        return nullptr;
    }
    if (FormatIO_DynamicBase* dynamic = Dynamic())
        dynamic->FetchNodeInfo(*original, NODE_ATTACHMENTS_INFO);
    // Callers go straight to pData, so it is allocated even when there was no format to ask.
    original->EnsureDataAllocated();
    return original;
}

// Goes from a request that has passed Begin to a checked attachment, opening the document on the
// way. `pos` comes back as the index actually chosen, which may differ from the one sent. A
// non-null result means `pos` lies within the owner's list at that moment; a later fetch can
// change the list.
NoteNode* DocRouteRequest::OpenAttachment(xHttpResponse& response, std::string& noteId, int& pos)
{
    std::string code;
    if (!JsonGetString(body, "note", noteId) || !JsonGetInt(body, "pos", pos)) {
        RestInvalidParameters(response);
        return nullptr;
    }
    JsonGetString(body, "code", code);  // optional; anything but a string counts as none
    if (!OpenDocument(response))
        return nullptr;
    NoteNode* owner = AttachmentOwner(response, noteId);
    if (owner == nullptr)
        return nullptr;
    const std::vector<AttInfo>& atts = owner->pData->lstAttachments;
    pos = SelectAttachment(atts, code, pos);
    // Tested after the selection because a code can make up for a bad position: pos 9 with a code
    // found at index 0 passes. With two attachments and no code, only 0 and 1 pass.
    if (pos < 0 || pos >= static_cast<int>(atts.size())) {
        RestRefuse(response, 400, "Failed to find attachment %d (total attachments: %d)\n", pos,
                   static_cast<int>(atts.size()));
        return nullptr;
    }
    return owner;
}

FormatIO_DynamicBase* DocRouteRequest::Dynamic() const
{
    return doc == nullptr ? nullptr : DynamicFormat(*doc);
}

// Success leaves the response untouched, so a route may still add its own reply. Failure unloads
// the document, which ends the life of references to it or its notes; `doc` is cleared first so
// that it does not dangle.
bool DocRouteRequest::Save(xHttpResponse& response)
{
    if (SaveDocument(*doc, path, password))
        return true;
    doc = nullptr;
    EnsureDocUnloaded(id);
    RestSetStatus(response, 500);
    return false;
}

void REST_DocTree(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response) || !route.OpenDocument(response))
        return;
    NoteDocument& doc = *route.doc;
    FormatIO_DynamicBase* dynamic = DynamicFormat(doc);

    rapidjson::Document reply;
    reply.SetObject();
    rapidjson::Document::AllocatorType& alloc = reply.GetAllocator();
    reply.AddMember("title", JsonText(doc.m_strTitle, alloc), alloc);
    rapidjson::Value notes(rapidjson::kArrayType);
    // The tree is sent flat, one element per node in list order; "pid" and "pos" carry the
    // structure.
    std::vector<NoteNode>& nodes = doc.GetNodeList();
    notes.Reserve(static_cast<rapidjson::SizeType>(nodes.size()), alloc);
    for (NoteNode& note : nodes) {
        // Listing may fetch into the note, so it is done before the note's fields are read.
        rapidjson::Value attachments = TreeAttachments(note, dynamic, alloc);
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("id", JsonText(note.strID, alloc), alloc);
        item.AddMember("pid", JsonText(note.strParentID, alloc), alloc);
        item.AddMember("pos", rapidjson::Value(note.nPos), alloc);
        item.AddMember("cloneof", JsonText(note.strCloneOfID, alloc), alloc);
        // The low 32 bits, as clients have always read it.
        item.AddMember("modified", rapidjson::Value(static_cast<uint32_t>(note.nDateModified)), alloc);
        item.AddMember("title", JsonText(note.strTitle, alloc), alloc);
        item.AddMember("hash", JsonText(note.strHashHtml, alloc), alloc);
        // Moves the array into the item, so `attachments` is null afterwards.
        item.AddMember("attachments", attachments, alloc);
        notes.PushBack(item, alloc);
    }
    reply.AddMember("notes", notes, alloc);
    SetJsonResponse(reply, request, response);
}

void REST_DocNote(xHttpRequest& request, xHttpResponse& response)
{
    AnswerNoteHtml(request, response, HtmlRead::kNote);
}

void REST_DocGetBranch(xHttpRequest& request, xHttpResponse& response)
{
    AnswerNoteHtml(request, response, HtmlRead::kBranch);
}

void REST_NoteGetTitle(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    std::string noteId;
    int idx = -1;
    if (!OpenNoteRequest(request, response, route, noteId, idx))
        return;
    if (idx < 0)
        return NoteNotFound(response, noteId, *route.doc, 400);
    // The title comes from the named node itself; for a clone, no step to the original is made.
    NoteNode& note = route.doc->GetNodeByIdx(idx);
    note.EnsureDataAllocated();
    rapidjson::Document reply;
    reply.SetObject();
    reply.AddMember("title", JsonText(note.strTitle, reply.GetAllocator()), reply.GetAllocator());
    SetJsonResponse(reply, request, response);
}

void REST_NoteGetAttachment(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    // Only Begin is called here, since OpenAttachment opens the document itself once its members
    // are checked.
    if (!route.Begin(request, response))
        return;
    std::string noteId;
    int pos = 0;
    // Attachments live in the original of a clone.
    NoteNode* original = route.OpenAttachment(response, noteId, pos);
    if (original == nullptr)
        return;
    // So far only the attachment information was requested; the bytes need this second fetch.
    // Without an incremental format, strData is used as it stands.
    FormatIO_DynamicBase* dynamic = route.Dynamic();
    if (dynamic != nullptr)
        dynamic->FetchNodeAtt(*original, pos);
    // The fetch may have replaced the list; read the attachment afresh.
    if (pos >= static_cast<int>(original->pData->lstAttachments.size()))
        return RestRefuse(response, 400, "Failed to find attachment %d (total attachments: %d)\n", pos,
                          static_cast<int>(original->pData->lstAttachments.size()));
    const AttInfo& att = original->pData->lstAttachments[static_cast<size_t>(pos)];
    // Both sides are widened to 64 bits so that a signed and an unsigned size are not compared
    // directly. A difference is logged and the reply still goes out.
    if (static_cast<int64_t>(att.nSize) != static_cast<int64_t>(att.strData.size()))
        xLog(LOG_WARNING, "REST: attachment data size does not match (%d vs %d bytes)\n", att.nSize,
             static_cast<int>(att.strData.size()));
    std::string data;
    b64encode(reinterpret_cast<const unsigned char*>(att.strData.data()), att.strData.size(), data, false);
    // Empty output is an error only for non-empty input: an attachment of zero bytes properly
    // encodes to an empty string, while three bytes give four characters.
    if (data.empty() && !att.strData.empty())
        return RestRefuse(response, 500, "Failed encoding attachment data\n");

    rapidjson::Document reply;
    reply.SetObject();
    rapidjson::Document::AllocatorType& alloc = reply.GetAllocator();
    reply.AddMember("title", JsonText(att.strTitle, alloc), alloc);
    // nAux is sent as the creation time, narrowed to a signed 32-bit number.
    reply.AddMember("created", rapidjson::Value(static_cast<int32_t>(att.nAux)), alloc);
    reply.AddMember("hash", JsonText(att.strHash, alloc), alloc);
    reply.AddMember("data", JsonText(data, alloc), alloc);
    reply.AddMember("size", rapidjson::Value(att.nSize), alloc);
    reply.AddMember("code", JsonText(att.strCode, alloc), alloc);
    SetJsonResponse(reply, request, response);
}

void REST_DocNoteProperties(xHttpRequest& request, xHttpResponse& response)
{
    AnswerNoteHtml(request, response, HtmlRead::kProperties);
}
