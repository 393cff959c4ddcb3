/*
 * Applies client changes to a stored document: note text, whole branches, moves, titles,
 * deletions, attachments and note properties. Each handler checks the request members first, opens
 * the document, looks up the note or parent it needs, changes the open copy in memory and ends
 * with Save. Where a handler reports to an incremental format, it does so after the change in
 * memory and before Save. Text, properties and attachments land on the original of a clone, while
 * moves, titles and deletions act on the note the request names. Deletions are logged to storage
 * only once the file has been saved.
 */
#include "RestDocWrite.h"

#include "Base64.h"
#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RestCommon.h"
#include "RestDocRead.h"
#include "RestSession.h"
#include "ServerDocuments.h"
#include "ServerStorage.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Names what a text write hands to an incremental format. Title, task, properties and tags are
// left out because REST_DocWriteNote does not copy them from the client's note.
constexpr unsigned kNoteWriteMask = NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_INFO | NODE_FORMATTING | NODE_ANCHORS;
// A move changes the note's place in the tree and its modification date, so text and attachments
// are not named here.
constexpr unsigned kMoveMask = NODE_INFO | NODE_POSITION;
// Everything the properties write copies: the keywords and the note link
// are stored apart from the other properties, and the pictures and text
// links share rows with what is rewritten, so all of it is fetched first.
constexpr unsigned kPropertiesMask = NODE_PICTURES | NODE_INFO | NODE_TASK | NODE_PROPERTIES | NODE_TAGS | NODE_LINKS;

// The note's original (the note itself unless it is a clone); null answers 400.
NoteNode* TargetOriginal(DocRouteRequest& route, xHttpResponse& response, const std::string& noteId, int idx)
{
    // The index must already be valid: callers refuse a negative FindNote result before they get
    // here.
    NoteNode* original = route.doc->GetOriginalByIdx(idx, nullptr);
    if (original == nullptr)
        route.NoteNotFound(response, noteId);
    return original;
}

// Number of children of parentId ("" = top level), from the document's
// child counts (which every tree change keeps), so a write does not walk
// every note.
int ChildCount(NoteDocument& doc, const std::string& parentId)
{
    return DocumentIterator(doc).GetChildCount(parentId);
}

// The same leaving out the note at idx when it is one of them.
int ChildCountWithout(NoteDocument& doc, const std::string& parentId, int idx)
{
    // A note moved within its own parent leaves its old place first, so it must not count. With
    // three children, moving one of them allows positions 0 to 2, while a note from elsewhere may
    // use 0 to 3. The index must be valid, because it is cast to unsigned.
    const bool isChild = doc.GetNodeByIdx(static_cast<uint64_t>(idx)).strParentID == parentId;
    return ChildCount(doc, parentId) - (isChild ? 1 : 0);
}

// Frees a string's buffer: a large request member is held once, by what
// was parsed from it.
void FreeString(std::string& text)
{
    // Swapping with an empty temporary releases the buffer when the statement ends; clear() would
    // normally keep the capacity.
    std::string().swap(text);
}

// -1 (append) or 0..count.
bool PositionInRange(int pos, int count)
{
    // The count itself is a valid position, meaning after the last entry: with three entries -1
    // and 0 to 3 pass, 4 and -2 do not.
    return pos == -1 || (pos >= 0 && pos <= count);
}

// Whether the note at idx lies in the branch of noteId (the note itself
// included). Bounded by the note count, so a damaged tree cannot loop.
bool InBranchOf(const DocRouteRequest& route, int idx, const std::string& noteId)
{
    // Climbs from the note towards the top level by parent ID. For A with child B with child C,
    // asking whether C lies in A visits C, B, then A and answers true. A parent ID that matches no
    // note gives index -1, which ends the loop with false.
    const size_t total = route.doc->GetNodeList().size();
    for (size_t steps = 0; idx >= 0 && steps <= total; ++steps) {
        const NoteNode& note = route.doc->GetNodeByIdx(idx);
        if (note.strID == noteId)
            return true;
        if (note.strParentID.empty())
            return false;
        idx = route.FindNote(note.strParentID);
    }
    return false;
}

void ParseFailed(xHttpResponse& response, const char* what)
{
    // The word passed in names the kind of data in the message, "note" or "branch".
    RestRefuse(response, 400, "failed to parse %s data\n", what);
}

}  // namespace

void REST_DocWriteNote(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    std::string noteId, data;
    int idx = -1;
    if (!route.Begin(request, response))
        return;
    if (!JsonGetString(route.body, "note", noteId) || !JsonTakeString(request, route.body, "data", data))
        return RestInvalidParameters(response);
    if (!route.OpenDocument(response))
        return;
    // The client's HTML is read into a separate note, so a parse failure leaves the open document
    // as it was.
    NoteNode parsed;
    const bool read = NoteNode_FromHtml(parsed, data);
    // Freed before the result is checked, so the buffer goes on both the success and the failure
    // path.
    FreeString(data);
    if (!read)
        return ParseFailed(response, "note");
    idx = route.FindNote(noteId);
    if (idx < 0)
        return route.NoteNotFound(response, noteId);
    // For a clone this is another node than the one at idx, so everything below must go through
    // target.
    NoteNode* target = TargetOriginal(route, response, noteId, idx);
    if (target == nullptr)
        return;
    // Both notes need their data block before pData is dereferenced below.
    target->EnsureDataAllocated();
    parsed.EnsureDataAllocated();
    // Moved rather than copied, so the parsed note's text must not be read after this; only its
    // date and hashes still are.
    target->pData->richText = std::move(parsed.pData->richText);
    // The date and both hashes come from the parsed note and must be set together with the text,
    // since they describe that text.
    target->nDateModified = parsed.nDateModified;
    target->strHashHtml = parsed.strHashHtml;
    target->strHash = parsed.strHash;
    xLog(LOG_DEBUG, "Wrote note %d length, modified: %u, hash: %s\n", target->pData->richText.GetTotalLength(),
         static_cast<uint32_t>(target->nDateModified), target->strHashHtml.c_str());
    if (FormatIO_DynamicBase* dynamic = route.Dynamic())
        dynamic->OnNodeUpdate(*target, kNoteWriteMask, false, nullptr);
    route.Save(response);
}

namespace {

// Parses the client's branch (the text is freed once read) and moves its
// notes into the open document under parentId at pos, so a note's text is
// held once. False with the status set (400).
bool MergeClientBranch(DocRouteRequest& route, xHttpResponse& response, const std::string& parentId, int pos,
                       std::string& data)
{
    NoteDocument scratch;
    const int result = Document_FromHtml(data, scratch);
    FreeString(data);
    // A branch that parses but holds no notes is refused in the same way as one that fails to
    // parse.
    if (result != 0 || scratch.GetNodeCount() <= 0) {
        ParseFailed(response, "branch");
        return false;
    }
    xLog(LOG_DEBUG, "Merge %d client notes under ('%s',%d)\n", scratch.GetNodeCount(), parentId.c_str(), pos);
    if (!route.doc->Merge(std::move(scratch), parentId, pos, true)) {
        RestRefuse(response, 400, "failed to merge branch\n");
        return false;
    }
    xLog(LOG_DEBUG, "Note count after merge: %d\n", route.doc->GetNodeCount());
    return true;
}

}  // namespace

void REST_DocWriteBranch(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    std::string parentId, data;
    int pos = 0;
    if (!JsonGetString(route.body, "pid", parentId) || !JsonGetInt(route.body, "pos", pos) ||
        !JsonTakeString(request, route.body, "data", data))
        return RestInvalidParameters(response);
    // OpenDocument has set and logged its own status (500, 403 or 404);
    // this route answers 400 for every document it cannot open.
    if (!route.OpenDocument(response))
        return RestReplaceStatus(response, 400, "failed to load document file\n");
    NoteDocument& doc = *route.doc;
    // An empty parent ID means the top level and needs no lookup; any other must name an existing
    // note.
    if (!parentId.empty() && route.FindNote(parentId) < 0)
        return RestRefuse(response, 400, "Failed to find parent note: %s\n", parentId.c_str());
    // Checked before the branch is parsed, so a bad position costs no parsing and changes nothing.
    if (!PositionInRange(pos, ChildCount(doc, parentId)))
        return RestRefuse(response, 400, "Invalid branch position %d\n", pos);
    // On failure the response is already set and nothing is saved.
    if (MergeClientBranch(route, response, parentId, pos, data))
        route.Save(response);
}

void REST_DocMoveNote(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    std::string noteId, parentId;
    int pos = 0;
    if (!JsonGetString(route.body, "note", noteId) || !JsonGetString(route.body, "pid", parentId) ||
        !JsonGetInt(route.body, "pos", pos))
        return RestInvalidParameters(response);
    unsigned modified = 0;
    // The date is optional: if it cannot be read as an unsigned number the request still goes
    // ahead and the note keeps its own date.
    const bool hasModified = JsonGetUint(route.body, "modified", modified);
    if (!route.OpenDocument(response))
        return;
    NoteDocument& doc = *route.doc;
    const int idx = route.FindNote(noteId);
    const int parentIdx = parentId.empty() ? -1 : route.FindNote(parentId);
    // The new parent may not be the moved note or one of its descendants, which would cut the
    // branch off in a loop. With A above B above C, moving A under C is refused because the climb
    // from C reaches A.
    const bool parentOk = parentId.empty() || (parentIdx >= 0 && !InBranchOf(route, parentIdx, noteId));
    // The order matters: a missing note has index -1, and testing that first keeps it from being
    // used as an index in ChildCountWithout.
    if (idx < 0 || !parentOk || !PositionInRange(pos, ChildCountWithout(doc, parentId, idx)))
        return RestRefuse(response, 400, "Failed to move note: %s\nDocument note count: %d\n", noteId.c_str(),
                          doc.GetNodeCount());
    // The model stamps a moved note with the current time; the client
    // names the time it wants, or keeps the note's own.
    const int64_t keptModified = doc.GetNodeByIdx(idx).nDateModified;
    // The note's own date must have been read before this call, which overwrites it.
    if (!doc.NodeMove(noteId, parentId, pos))
        return RestRefuse(response, 400, "Failed to move note: %s\nDocument note count: %d\n", noteId.c_str(),
                          doc.GetNodeCount());
    // The move keeps the tree indexes: the note's index is the same.
    const int moved = route.FindNote(noteId);
    if (moved >= 0) {
        NoteNode& note = doc.GetNodeByIdx(moved);
        // Has to follow NodeMove and precede the update below, so that the incremental format sees
        // the final date.
        note.nDateModified = hasModified ? static_cast<int64_t>(modified) : keptModified;
        if (FormatIO_DynamicBase* dynamic = route.Dynamic())
            dynamic->OnNodeUpdate(note, kMoveMask, false, nullptr);
    }
    route.Save(response);
}

void REST_NoteSetTitle(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    std::string noteId, title;
    // An empty title counts as an invalid parameter, so a note cannot lose its title through this
    // route.
    if (!JsonGetString(route.body, "note", noteId) || !JsonGetString(route.body, "title", title) || title.empty())
        return RestInvalidParameters(response);
    if (!route.OpenDocument(response))
        return;
    const int idx = route.FindNote(noteId);
    if (idx < 0)
        return route.NoteNotFound(response, noteId);
    // The named note itself is renamed, even if it is a clone; its original is not looked up,
    // unlike in the text and property writes.
    NoteNode& note = route.doc->GetNodeByIdx(idx);
    note.SetTitle(title.c_str());
    xLog(LOG_TRACE, "Renamed note %s to '%s'\n", noteId.c_str(), note.strTitle.c_str());
    if (FormatIO_DynamicBase* dynamic = route.Dynamic())
        dynamic->OnNodeUpdate(note, NODE_TITLE, false, nullptr);
    route.Save(response);
}

void REST_DocNoteDelete(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    // Reads the session and body directly instead of through Begin, so that a missing "id",
    // "password" or "note" gets the same message.
    if (!GetJsonBody(request, response, route.body, SESSION_LEVEL_USER))
        return;
    std::string noteId;
    if (!JsonGetInt(route.body, "id", route.id) || !JsonGetString(route.body, "password", route.password) ||
        !JsonGetString(route.body, "note", noteId))
        return RestRefuse(response, 400, "missing input parameter!\n");
    if (!route.OpenDocument(response))
        return;
    const int idx = route.FindNote(noteId);
    // Repeating a deletion therefore succeeds, without another save or log entry.
    if (idx < 0)
        return;  // nothing to delete: 200
    // Copied out now because the node is gone after NodeDelete, yet the log entry needs its date.
    const int64_t modified = route.doc->GetNodeByIdx(idx).nDateModified;
    if (!route.doc->NodeDelete(noteId))
        return RestRefuse(response, 400, "failed to delete note\n");
    // A failed save leaves the note in the stored file, so no deletion may be logged. It also
    // closes the open copy, which is why only local values are used from here on.
    if (!route.Save(response))
        return;
    const long long date = modified;
    // The date logged is the note's last modification, not the time of the deletion.
    storage.LogNodeDeleted(GetUserFromSession(request), route.id, noteId.c_str(), date);
}

void REST_NoteInsertAttachment(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    std::string noteId, data;
    int pos = 0, created = 0, size = 0;
    AttInfo att;
    // The data is decoded and the attachment built completely before the document is opened, so a
    // bad member is refused without touching it.
    if (!JsonGetString(route.body, "note", noteId) || !JsonGetInt(route.body, "pos", pos) ||
        !JsonGetString(route.body, "title", att.strTitle) || !JsonGetInt(route.body, "created", created) ||
        !JsonGetInt(route.body, "size", size) || !JsonGetString(route.body, "hash", att.strHash) ||
        att.strTitle.empty())
        return RestInvalidParameters(response);
    JsonGetString(route.body, "code", att.strCode);  // optional; anything but a string counts as none
    if (!JsonTakeString(request, route.body, "data", data))
        return RestInvalidParameters(response);
    att.nAux = static_cast<int64_t>(created);
    att.nSize = size;
    // Both Base64 alphabets: the URL-safe one maps onto the standard one.
    std::replace(data.begin(), data.end(), '_', '/');
    // Standard Base64 holds neither '-' nor '_', so it passes through both replacements unchanged;
    // "-_8" becomes "+/8".
    std::replace(data.begin(), data.end(), '-', '+');
    b64decode(data.data(), data.size(), att.strData);
    FreeString(data);
    // A code sent by the client is kept. Otherwise one is generated, since selecting by code and
    // marking an attachment as deleted both ignore an empty code.
    if (att.strCode.empty())
        NoteDocument::GenerateUniqueNodeID(att.strCode);

    if (!route.OpenDocument(response))
        return;
    // Brings the attachment list into memory as well, so the range check below sees the real
    // number of attachments.
    NoteNode* original = route.AttachmentOwner(response, noteId);
    if (original == nullptr)
        return;
    FormatIO_DynamicBase* dynamic = route.Dynamic();
    std::vector<AttInfo>& atts = original->pData->lstAttachments;
    if (!PositionInRange(pos, static_cast<int>(atts.size())))
        return RestRefuse(response, 400, "Invalid attachment position %d (total attachments: %d)\n", pos,
                          static_cast<int>(atts.size()));
    // Turns -1 into the real index before it is used: begin() - 1 would be invalid, and the
    // incremental format needs the actual place. With two attachments, -1 becomes 2.
    if (pos < 0)
        pos = static_cast<int>(atts.size());
    // The attachment is moved into the list, so att must not be read afterwards.
    atts.insert(atts.begin() + pos, std::move(att));
    original->bHasAttachments = true;
    // Called after the insertion, so pos is the index of the new entry in the list.
    if (dynamic != nullptr)
        dynamic->OnNodeAttAdded(*original, pos);
    route.Save(response);
}

void REST_NoteDeleteAttachment(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    std::string noteId;
    int pos = 0;
    // Reads the members and opens the document itself. It sets pos to the index found, which may
    // differ from the one sent when a code matched, so pos is valid for the list below.
    NoteNode* original = route.OpenAttachment(response, noteId, pos);
    if (original == nullptr)
        return;
    FormatIO_DynamicBase* dynamic = route.Dynamic();
    std::vector<AttInfo>& atts = original->pData->lstAttachments;
    // A copy, not a reference: the entry is erased below, while its hash and date are still needed
    // for the log.
    const AttInfo removed = atts[static_cast<size_t>(pos)];
    // An empty code names no attachment: it must not mark every code-less
    // attachment of the document as deleted.
    if (!removed.strCode.empty())
        route.doc->m_mapDeletedAtts[removed.strCode] = 1;
    atts.erase(atts.begin() + pos);
    // The flag must match the list, because ListedAttachments asks an incremental format for a
    // missing list only when the flag is set.
    original->bHasAttachments = !atts.empty();
    // The index is the one the attachment had before it was erased; by now it may belong to the
    // next entry or lie past the end.
    if (dynamic != nullptr)
        dynamic->OnNodeAttRemoved(*original, pos);
    if (!route.Save(response))
        return;
    const long long date = removed.nAux;
    // Logged only after a successful save. The note ID is the one the client sent, which may be a
    // clone's, and the date is the attachment's creation time.
    storage.LogAttDeleted(GetUserFromSession(request), route.id, noteId.c_str(), pos, removed.strHash.c_str(), date);
}

void REST_DocWriteNoteProperties(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    std::string noteId, data;
    if (!JsonGetString(route.body, "note", noteId) || !JsonGetString(route.body, "data", data))
        return RestInvalidParameters(response);
    if (!route.OpenDocument(response))
        return;
    const size_t received = data.size();
    NoteNode parsed;
    if (!NoteNode_FromHtml(parsed, data)) {
        RestRefuse(response, 400, "failed to parse note data\n");
        xLog(LOG_DEBUG, "received %d bytes of note data\n", static_cast<int>(received));
        return;
    }
    const int idx = route.FindNote(noteId);
    if (idx < 0)
        return route.NoteNotFound(response, noteId);
    NoteNode* target = TargetOriginal(route, response, noteId, idx);
    if (target == nullptr)
        return;
    FormatIO_DynamicBase* dynamic = route.Dynamic();
    // Must come before the copying: what is fetched is then overwritten by the client's values,
    // not the other way round.
    if (dynamic != nullptr)
        dynamic->FetchNodeInfo(*target, kPropertiesMask);
    target->EnsureDataAllocated();
    parsed.EnsureDataAllocated();
    NoteNodeData& to = *target->pData;
    const NoteNodeData& from = *parsed.pData;
    // The whole list is replaced, so a property missing from the client's note disappears from the
    // stored one.
    to.lstProperties = from.lstProperties;
    // Title, text, hashes and attachments are deliberately absent from this copying: the
    // properties route sends a note without text, and writing that back must not empty the stored
    // note.
    target->bFinished = parsed.bFinished;
    target->bReadOnly = parsed.bReadOnly;
    target->bTemplate = parsed.bTemplate;
    target->bUseCustomBkgColor = parsed.bUseCustomBkgColor;
    target->bUseCustomTxtColor = parsed.bUseCustomTxtColor;
    target->bUseCustomNoteBkgColor = parsed.bUseCustomNoteBkgColor;
    target->bUseCustomFont = parsed.bUseCustomFont;
    target->colorNoteBkg = parsed.colorNoteBkg;
    target->colorBkg = parsed.colorBkg;
    target->colorText = parsed.colorText;
    target->strCustomFont = parsed.strCustomFont;
    target->strIconInfo = parsed.strIconInfo;
    target->nIconType = parsed.nIconType;
    target->nDateModified = parsed.nDateModified;
    target->SetKeywords(from.strKeywords.c_str());
    to.link = from.link;
    to.task = from.task;
    target->SetSourceLanguage(from.strSourceLanguage.c_str());
    xLog(LOG_DEBUG, "Wrote properties of note %s (%d bytes received)\n", noteId.c_str(), static_cast<int>(received));
    // Uses the same mask as the fetch, so each part named for writing was asked for beforehand.
    if (dynamic != nullptr)
        dynamic->OnNodeUpdate(*target, kPropertiesMask, false, nullptr);
    route.Save(response);
}
