// The routes that read a stored document without downloading it: the note
// tree with what a client needs to decide what to synchronise, one note or
// one branch as native HTML, a note's title, one attachment with its data,
// and a note's properties without its text; all answer from the open copy
// (ServerDocuments) and change nothing in it. Also the common steps every
// document and note route starts with (DocRouteRequest).
// Thread-safety: handlers run on connection threads under the server lock,
// which serialises the open documents, their format objects and the
// process-wide progress counters.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

class FormatIO_DynamicBase;
class NoteDocument;
class NoteNode;
class AttInfo;
class xHttpRequest;
class xHttpResponse;

// The common route steps: session and JSON body at level 1, the members
// "id" (integer) and "password" (string) in that order, then the open
// document. Routes read their own further members from `body` between Begin
// and OpenDocument, in their documented order.
class DocRouteRequest
{
public:
    // Session, body, "id", "password". False with the status set (401, 400;
    // a bad member logs "invalid parameters").
    bool Begin(xHttpRequest& request, xHttpResponse& response);
    // EnsureDocLoaded with the id and password. False with the status set
    // (500 no stored file, 403 wrong password, 404 the file fails to load).
    bool OpenDocument(xHttpResponse& response);
    // The node index of the note with that ID in the open document; -1
    // when there is none (the index compares the ID text).
    int FindNote(const std::string& noteId) const;
    // Logs "Failed to find note" with the note count and answers 400.
    void NoteNotFound(xHttpResponse& response, const std::string& noteId) const;
    // The note whose attachments the note `noteId` shows: the note itself or
    // the original of a clone, with its attachment list in memory (an
    // incremental format is asked for it). Null with "Failed to find note"
    // logged and 400 when there is no such note.
    NoteNode* AttachmentOwner(xHttpResponse& response, const std::string& noteId) const;
    // The attachment a request names by "note", "pos" and an optional "code"
    // (code over position), after the document is opened: its owner (as
    // AttachmentOwner) with pos set to its index. Null when answered already:
    // 400 for bad members, a missing note or no such attachment, or whatever
    // OpenDocument answered.
    NoteNode* OpenAttachment(xHttpResponse& response, std::string& noteId, int& pos);
    // The document's incremental format; null for whole-file formats.
    FormatIO_DynamicBase* Dynamic() const;
    // SaveDocument to the stored file with the request's password. On
    // failure: 500, and the open copy is closed so that the next request
    // reloads what the file holds.
    bool Save(xHttpResponse& response);

    rapidjson::Document body;
    int id = 0;
    std::string password;
    std::string path;             // the stored file, once open
    NoteDocument* doc = nullptr;  // the open copy, once open
};

// The attachment list of a note as the tree and the comparison list it: the
// note's own list (a clone lists none of its original's). An incremental
// format keeps attachment lists out of memory until asked; it is asked (for
// the list without data) when the note is flagged as having attachments and
// none are in memory, and `fetched`, when given, tells whether it was.
std::vector<AttInfo>& ListedAttachments(NoteNode& note, FormatIO_DynamicBase* dynamic, bool* fetched = nullptr);

// The position a request selects in an attachment list: the first
// attachment whose code equals a non-empty `code`, else `pos` (an empty code
// never matches).
int SelectAttachment(const std::vector<AttInfo>& atts, const std::string& code, int pos);

// "/document/tree": {"id", "password"} -> {"title", "notes": [{"id", "pid",
// "pos", "cloneof", "modified", "title", "hash", "attachments": [{"idx",
// "name", "size", "hash", "code"}]}]} in note-vector order. An incremental
// format is asked for the attachment list of a note flagged as having
// attachments whose list is not in memory yet.
void REST_DocTree(xHttpRequest& request, xHttpResponse& response);
// "/document/note": {"id", "password", "note"} -> the note as a native HTML
// document (no attachments). 404 no such note; 500 rendering failed.
void REST_DocNote(xHttpRequest& request, xHttpResponse& response);
// "/document/branch": the note and its descendants as native HTML, written
// with the document's own options. 404 no such note; 500 rendering failed.
void REST_DocGetBranch(xHttpRequest& request, xHttpResponse& response);
// "/document/note/title": -> {"title"}. 400 no such note.
void REST_NoteGetTitle(xHttpRequest& request, xHttpResponse& response);
// "/document/note/attachment": {"id", "password", "note", "pos", optional
// "code"} -> {"title", "created", "hash", "data" (Base64, no padding, a line
// feed after every 72 characters), "size", "code"} of the original note's
// attachment; a non-empty code that matches selects over "pos". 400 no such
// note or a position outside the list.
void REST_NoteGetAttachment(xHttpRequest& request, xHttpResponse& response);
// "/document/note/properties": the note's state (title, dates, task, link,
// properties, tags) as native HTML of a scratch note with its own ID, no text
// and no attachments. 404 no such note; 500 rendering failed.
void REST_DocNoteProperties(xHttpRequest& request, xHttpResponse& response);
