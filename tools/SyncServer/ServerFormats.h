// The document formats the server loads and saves documents with, registered
// with the format factory at start-up.
// Thread-safety: call once on the main thread before serving starts.
#pragma once

// Registers every document format that is built into the server with
// FileFormatFactory; returns how many ids were registered. The full set is
// 7 and 2 (HTML document), 3 (encrypted HTML), 23 (zlib HTML), 15 (SQLite
// document) and 16 (encrypted SQLite document), in that order; formats whose
// classes are not part of the server yet are left out, and documents of
// those formats then fail to load.
int RegisterDocumentFormats();
