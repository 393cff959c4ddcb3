// The SQLite VFS through which every database of the program is opened
// ("zt-codec", over SQLite's "unix" VFS). Plain files pass through unchanged;
// a file keyed with sqlite3_key has every page of the database file and every
// page image of its rollback journal encrypted (SqlitePageCodec). The journal
// images are encrypted with the key the file had before the transaction and
// the journal checksums are those of the encrypted images, so a hot journal
// rolls back under the old key. Memory mapping and WAL are off for keyed
// files, and their temporary data stays in memory.
// Thread-safety: registration is done once (thread-safe); a keyed database
// file belongs to one connection, which SQLite serialises.
#pragma once

#include <sqlite3.h>

namespace SqliteCodecVfs {
// Registers the VFS once (not as default) and returns its name; null when
// SQLite has no "unix" VFS or registration failed.
const char* Name();
// Whether the main database of db is encrypted.
bool IsEncrypted(sqlite3* db);
}  // namespace SqliteCodecVfs

extern "C" {
// Keys the main database of db (opened through this VFS) with the password
// bytes; an empty key leaves it plain. SQLITE_MISUSE when db was not opened
// through the VFS.
int sqlite3_key(sqlite3* db, const void* key, int length);
int sqlite3_key_v2(sqlite3* db, const char* dbName, const void* key, int length);
// Re-encrypts every page of the main database with a new key (empty: plain)
// in one transaction; on failure the file and the keys are as before.
int sqlite3_rekey(sqlite3* db, const void* key, int length);
int sqlite3_rekey_v2(sqlite3* db, const char* dbName, const void* key, int length);
void sqlite3_activate_see(const char* passPhrase);
}
