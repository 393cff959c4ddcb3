// Directory walking and byte-for-byte file copy. The walkers report the
// entries of a folder to a callback, optionally only files or only folders,
// optionally descending; links are reported as files and never followed, so a
// walk (and a folder deletion built on it) never leaves the tree it was given.
// Thread-safety: no state beyond the call; the callback runs on the caller's
// thread, after the folder's names have been read.
#pragma once

#include <string>

// Walk flags (bit set).
enum : int {
    ENUM_LIST_FILES = 1,
    ENUM_LIST_DIRS = 2,
    ENUM_RECURSIVE = 4,
};

// Called once per reported entry with its full path; false stops the whole walk.
typedef bool (*EnumDirCallback)(const char* path, void* user);

// Walks `folder`, joining entry paths as "folder/name". Returns 0 when the
// walk ended (all seen, or the callback stopped it), -1 when the folder or a
// subfolder cannot be opened, -2 when an entry's status cannot be read; the
// first non-zero result of a subfolder ends the walk.
int EnumDirectory(const char* folder, EnumDirCallback callback, void* user, int flags);

// The same walk, joining with a "/" added only when the folder does not end
// with one; always returns 0 (a folder that cannot be opened reports nothing,
// an entry that vanished is skipped).
int New_EnumDirectory(const char* folder, EnumDirCallback callback, void* user, int flags);

// Copies `source` to `target` (created 0600 when missing, emptied when it
// exists). False (logged at level 4) when the source cannot be opened, the
// target cannot be created, both name the same file, or reading, writing or
// closing fails; a failed copy removes the partial target.
bool copy_file(const std::string& source, const std::string& target);
