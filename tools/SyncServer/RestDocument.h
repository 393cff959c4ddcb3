// The document routes: list the stored documents, create a document record,
// upload its file, download it, find a document by name and unique ID, and
// delete it. A document is a DOCUMENTS row first; its upload becomes the
// stored file that the note routes open through ServerDocuments. Only the
// native document formats are stored.
// Thread-safety: handlers run on connection threads under the server lock,
// which serialises the storage, the data folder and the open documents.
#pragma once

#include <string>

class xHttpRequest;
class xHttpResponse;

// True when `name` (a client's file name) ends in the extension of a native
// document format (.ztd, .hzt, .zte, .ztz, .ztdb, .ztde, letter case
// ignored): the only documents the server stores. Any other extension, or
// none, would be read or written as something else than the document.
bool IsNativeDocumentName(const std::string& name);

// "/document/list" (GET, level 1): {"documents": [{"id", "uid", "name",
// "title", "size", "modified"}]} in row order; size -1 and modified "" for a
// document without a stored file. 401 no session, 500 the rows cannot be read.
void REST_DocList(xHttpRequest& request, xHttpResponse& response);
// "/document/create" (POST, level 1): {"name", "uid", "title"} -> {"id"}.
// 400 a member missing or mistyped, a NUL in one, or a name without a native
// document extension (nothing is created); 500 the row cannot be added.
void REST_DocCreate(xHttpRequest& request, xHttpResponse& response);
// "/document/upload/<id>" (PUT, level 1; one trailing "/" ignored): the body
// (inflated when sent gzip) becomes the document's stored file; 201.
// 400 an empty, cut or undecodable body (nothing stored); 500 an id that is
// not a decimal number from 1 to 2^31-1 or names no document, or the file
// cannot be written durably or recorded (the temporary file is removed). An
// open copy of the document is closed first; the previous stored file is
// removed once the row names the new one.
void REST_DocUpload(xHttpRequest& request, xHttpResponse& response);
// The same handler under its other name; no route uses it.
void REST_NoteWriteAttachmentBody(xHttpRequest& request, xHttpResponse& response);
// "/document/delete" (POST, level 2): {"id"}; closes the open copy, removes
// the row, its deletion log and the stored file. 400 bad member, 500 unknown
// id or a database error.
void REST_DocDelete(xHttpRequest& request, xHttpResponse& response);
// "/document/download" (POST, level 1): {"id"} -> the stored file's bytes
// (gzip when asked exactly), after closing the open copy. 400 bad member;
// 500 unknown id, no stored file, or any read error (never a cut file).
void REST_DocDownload(xHttpRequest& request, xHttpResponse& response);
// "/document/match" (POST, level 1): {"name", "uid"} -> {"id"} of the first
// row with both equal, -1 when none. 400 bad members, 500 unreadable rows.
void REST_DocMatch(xHttpRequest& request, xHttpResponse& response);
