// The file name offered when a document is saved: the server's document name
// is outside input and must not pick the folder or make a hidden file.
// GLib only (no GTK), so the fuzz build can compile it.
// Thread-safety: a pure function.
#pragma once

#include <string>

// The last path component of `name` (after the last "/" or "\\") without
// control characters and without leading dots, made valid UTF-8; "document"
// when nothing is left (also for null).
std::string SafeDownloadName(const char* name);
