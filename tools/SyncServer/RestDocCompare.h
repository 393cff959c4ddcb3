// The document comparison a client synchronises by: the client sends a
// snapshot of its copy (document properties and, per note, its place in the
// tree, time, title, content hash and attachment list, no contents), and the
// reply lists the operations that bring the two copies together, each saying
// on which side the change is to be made. Neither copy is changed.
// The cost is near-linear in the snapshot and the document: notes are found
// by their ID text through hash maps built once per request, "reported
// already through an ancestor" is answered by AncestorMarks (so a parent
// cycle or a deep chain in a snapshot costs no more than a flat list), and
// the deletion log is asked once per note the server lacks, through its
// index.
// Thread-safety: the handler runs on a connection thread under the server
// lock, which serialises the open documents, their format objects and the
// server database.
#pragma once

class xHttpRequest;
class xHttpResponse;

// "/document/compare": {"id", "password", "title", optional "author",
// "props_modified", "read_only", "bookmarks_hash", "custom_props_hash",
// "notes": [{"id", "pid", "pos", "cloneof", "modified", "title",
// "attachments": [{"name", "size", "hash", optional "code"}], optional
// "hash"}]} -> {"operations": [{"op", "id", "pid", "pos", "local",
// "modified", "title"}]}: document-level operations (9, 12, 13, 11, 10),
// then the notes the client lacks in server order (1), then per client note
// in request order 1 or 2, or 3 or 8, 4, 5 and its attachment operations
// (6, 7). 400 "invalid parameters" when a required request member is missing
// or mistyped; a note or attachment element that lacks a required member or
// has one of the wrong type is skipped. Load failures answer as
// EnsureDocLoaded does (500, 403, 404).
void REST_DocCompare(xHttpRequest& request, xHttpResponse& response);
