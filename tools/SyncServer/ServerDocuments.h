// The documents the REST handlers work on: loads a stored document into the
// open-documents list g_docs1 on first use and serves that open copy to every
// later request with the same password, closes it before its stored file is
// sent or removed, saves it back after a change, and moves single notes
// between the document model and the native HTML document text they travel
// in. Thread-safety: none of its own; every function is called by a handler
// holding the server lock, which serialises g_docs1, its documents and the
// process-wide progress counters.
#pragma once

#include <string>

class NoteDocument;
class NoteNode;
class xHttpResponse;

// Documents still open when the process ends are closed at exit.

// The open document for DOCUMENTS id `id`, loaded from its stored file when
// not open yet; `path` becomes the stored file's path. On failure: null, the
// response's status set (500 unknown id or no stored file, 403 wrong
// password, 404 the file fails to load) and one error logged; a failed load
// leaves nothing in g_docs1. The password is never logged.
NoteDocument* EnsureDocLoaded(int id, const std::string& password, std::string& path, xHttpResponse& response);

// Lets a save's wait for the storage device run without the server lock:
// the request whose save it is keeps its document, and every request for
// the same stored file waits until that save is done (GetStoredDocumentPath
// waits). Called once at start-up, before serving.
void InstallDurableWaitHook();

// Closes the open copy of that document, if any. No result, no log.
void EnsureDocUnloaded(int id);

// Closes every open document (an incremental format ends its transaction and
// lets its kept journal go). The shutdown calls it once the connection
// threads have ended and before the crypto library is cleaned up: closing an
// encrypted document still reads through its page codec. Documents open at
// exit are closed all the same.
void CloseOpenDocuments();

// The path in the data folder of a stored file named `file` (DOCUMENTS.FILE).
// False for an empty name or one that could leave the data folder (a
// separator, "." or "..").
bool GetStoredFilePath(const std::string& file, std::string& path);
// The stored file's path of DOCUMENTS id `id` (the data folder, "/", FILE);
// in a handler call, after any save of that file still waiting for the
// device has finished.
// False when the document is unknown, has no stored file yet, or its
// recorded name could leave the data folder (a separator, "." or "..").
bool GetStoredDocumentPath(int id, std::string& path);

// Writes every note of the document to `path` in the format of its extension
// with `password` and no backups; false (logged) when the save fails or the
// tree walk does not reach every note (nothing is written then). A format
// that writes changes through to its open file at `path` commits them: no
// walk is made.
bool SaveDocument(NoteDocument& document, const std::string& path, const std::string& password);

// The complete native HTML document text (header and footer included, no
// attachments) of the one note at `noteIndex`. The document's write options
// and the progress counters are as before when it returns.
std::string NoteNode_ToHtml(NoteDocument& document, int noteIndex);
// The same into `out`; false when the writer failed (out is then not a
// complete rendering and must not be sent).
bool NoteNode_ToHtml(NoteDocument& document, int noteIndex, std::string& out);

// The native HTML document text of the note at `noteIndex` and all its
// descendants in depth-first order, written with the document's own write
// options; the progress counters are as before when it returns. False when
// the writer failed (out must not be sent).
bool NoteBranch_ToHtml(NoteDocument& document, int noteIndex, std::string& out);

// Parses `html` with the HTML reader (which never reads local files) into
// `into`, the progress counters as before when it returns; the reader's
// result (LOAD_OK when it read the text).
int Document_FromHtml(const std::string& html, NoteDocument& into);

// Parses `html` with the HTML reader (which never reads local files) and
// makes `note` the first note it holds (moved out of the scratch document,
// so no second copy of a large note is made); false, with `note` unchanged,
// when the text holds no note. The note's ID is one of the parse only
// (ScratchIdScope): callers take its contents, never its ID.
bool NoteNode_FromHtml(NoteNode& note, std::string& html);
