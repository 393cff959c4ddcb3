// The SQLite VFS through which every database of the program is opened
// ("zt-codec", over SQLite's "unix" VFS). Plain files pass through unchanged;
// a file keyed with sqlite3_key has every page of the database file and every
// page image of its rollback journal encrypted by the page transform the
// SQLite format hands to Name (its page codec). The journal
// images are encrypted with the key the file had before the transaction and
// the journal checksums are those of the encrypted images, so a hot journal
// rolls back under the old key. Memory mapping and WAL are off for keyed
// files, and their temporary data stays in memory.
// A connection opened with Open has a VFS instance of its own, so that a
// database ATTACHed to it is read and written with the main database's keys
// when those are set (plain otherwise); the URI parameter "key=" with an
// empty value (ATTACH 'file:PATH?key=' AS name; the system SQLite takes URI
// file names) keeps the attached file plain, and any other value of it is
// refused (SQLITE_CANTOPEN). SQLite drops the key of ATTACH ... KEY, so
// that clause changes nothing.
// Thread-safety: registration is done once (thread-safe); Open may be called
// from any thread; a keyed database file belongs to one connection, which
// SQLite serialises.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

namespace SqliteCodecVfs {

constexpr int KEY_SIZE = 16;
// SQLite's largest page.
constexpr int MAX_PAGE_SIZE = 65536;

// What the VFS does to the pages of a keyed file. Implementations keep no
// state per file; they are called from the thread of any connection.
class PageTransform
{
public:
    virtual ~PageTransform() = default;
    // The file key of a password (its bytes, no terminating zero).
    virtual void DeriveKey(const void* password, size_t length, unsigned char key[KEY_SIZE]) const = 0;
    // Encrypts or decrypts data (length a multiple of 16, at most a page) in
    // place for page pageNumber. A prefix of a page must decrypt to the prefix
    // of the plain page: sub-page reads of page 1 are served that way. False
    // on failure.
    virtual bool CryptPage(const unsigned char key[KEY_SIZE], uint32_t pageNumber, unsigned char* data, size_t length,
                           bool encrypt) const = 0;
};

// Registers the VFS once (not as default) with the transform of keyed files
// and returns its name; null when SQLite has no "unix" VFS or registration
// failed. The transform must live as long as the process; every call passes
// the same one.
const char* Name(const PageTransform& transform);
// Opens path with sqlite3_open_v2 and flags through a VFS instance of the
// new connection (registered once per instance, pooled for reuse after the
// connection is destroyed). Returns SQLite's result; *db is set as
// sqlite3_open_v2 sets it (null when not even a handle could be made), and
// the caller closes it. Connections opened with Name instead get no
// hand-over of keys to attached databases.
int Open(const PageTransform& transform, const char* path, int flags, sqlite3** db);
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
