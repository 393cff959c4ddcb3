// The routes that push a client's changes into a stored document note by
// note: a note's contents, a new branch, a move, a rename, a delete, an
// attachment added or removed, a note's properties. Each changes the open
// copy (ServerDocuments), tells an incremental format where the model does
// not, saves the document at once and answers 200 without a body; a request
// the routes refuse changes nothing. Deletions are recorded in the server's
// deletion log. Note text is never logged; titles only at trace level.
// Thread-safety: handlers run on connection threads under the server lock,
// which serialises the open documents, their format objects, the server
// database and the process-wide progress counters.
#pragma once

class xHttpRequest;
class xHttpResponse;

// "/document/note/write": {"id", "password", "note", "data" (native HTML of
// one note)}: the target's rich text, modification time and both hashes
// become the parsed note's. A clone writes its original. 400 unparsable data
// or no such note.
void REST_DocWriteNote(xHttpRequest& request, xHttpResponse& response);
// "/document/branch/create": {"id", "password", "pid", "pos", "data" (native
// HTML of a branch)}: merged under "pid" from "pos" on (-1 appends), keeping
// IDs and skipping notes whose ID exists. 400 for a document that does not
// load, a missing parent, a position outside -1..children, or no note.
void REST_DocWriteBranch(xHttpRequest& request, xHttpResponse& response);
// "/document/note/move": {"id", "password", "note", "pid", "pos", optional
// "modified" (unsigned)}. 400 for no such note, a parent that is missing,
// the note or inside its branch, a position outside -1..children, or the
// place the note already has.
void REST_DocMoveNote(xHttpRequest& request, xHttpResponse& response);
// "/document/note/rename": {"id", "password", "note", "title" (not empty)}.
void REST_NoteSetTitle(xHttpRequest& request, xHttpResponse& response);
// "/document/note/delete": {"id", "password", "note"}: the note and its
// branch; 200 without a change for no such note. The note (not its
// descendants) is recorded in the deletion log once the save succeeded.
void REST_DocNoteDelete(xHttpRequest& request, xHttpResponse& response);
// "/document/note/attachment/create": {"id", "password", "note", "pos"
// (-1 appends, else 0..count), "title" (not empty), "created", "size",
// "hash", "data" (Base64, either alphabet), optional "code" (a fresh one
// when empty)} into the original of a clone.
void REST_NoteInsertAttachment(xHttpRequest& request, xHttpResponse& response);
// "/document/note/attachment/delete": {"id", "password", "note", "pos",
// optional "code" (a non-empty code that matches selects over "pos")}. 400
// for a position outside the list. Recorded in the deletion log after the
// save succeeded.
void REST_NoteDeleteAttachment(xHttpRequest& request, xHttpResponse& response);
// "/document/note/properties/write": {"id", "password", "note", "data"
// (native HTML of one note)}: flags, colours, font, icon, modification time,
// keywords, note link, task, source language and custom properties become
// the parsed note's; text, title, IDs, position and attachments stay.
void REST_DocWriteNoteProperties(xHttpRequest& request, xHttpResponse& response);
