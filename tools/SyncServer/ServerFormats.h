// The document formats the server loads and saves documents with, registered
// with the format factory at start-up.
// Thread-safety: call once on the main thread before serving starts.
#pragma once

// Registers every document format that is built into the server with
// FileFormatFactory; returns how many ids were registered. The full set is
// FORMAT_HTML_GENERIC and FORMAT_HTML (HTML document), FORMAT_HTML_ENC
// (encrypted HTML), FORMAT_HTML_ZLIB (zlib HTML), FORMAT_SQLITE (SQLite
// document) and FORMAT_SQLITE_ENC (encrypted SQLite document), in that order;
// formats whose classes are not part of the server yet are left out, and
// documents of those formats then fail to load. Installs the HTML writer as
// the model's note HTML renderer too, and makes the SQLite documents keep
// their rollback journal while they are open (the server commits every
// change of a document it holds open; FormatIO_Sqlite::SetKeepJournalWhileOpen).
int RegisterDocumentFormats();
