// Page codec of encrypted SQLite documents (.ztde): key derivation from the
// password, per-page key and IV, AES-128-CBC over whole pages; the page
// transform of the "zt-codec" VFS.
// Thread-safety: free functions without shared state; safe from any thread.
#pragma once

#include "platform/SqliteCodecVfs.h"

#include <cstddef>
#include <cstdint>

namespace SqlitePageCodec {

constexpr int KEY_SIZE = SqliteCodecVfs::KEY_SIZE;
constexpr int MAX_PAGE_SIZE = SqliteCodecVfs::MAX_PAGE_SIZE;
// Only the first 32 password bytes take part in the key.
constexpr int PASSWORD_BYTES = 32;

// The document key of a password (its bytes, no terminating zero).
void DeriveKey(const void* password, size_t length, unsigned char key[KEY_SIZE]);
// Page key: MD5 of key, page number (32-bit little-endian) and the salt.
void PageKey(const unsigned char key[KEY_SIZE], uint32_t pageNumber, unsigned char out[KEY_SIZE]);
// IV: MD5 of four outputs of L'Ecuyer's generator seeded with pageNumber + 1.
void PageIv(uint32_t pageNumber, unsigned char out[16]);
// AES-128-CBC over data (length a multiple of 16) in place, for page
// pageNumber. Decrypting a prefix of a page gives the prefix of the plain
// page (CBC), which is how sub-page reads of page 1 are served.
// False only when OpenSSL fails (out of memory).
bool CryptPage(const unsigned char key[KEY_SIZE], uint32_t pageNumber, unsigned char* data, size_t length,
               bool encrypt);
// The functions above as the page transform of the "zt-codec" VFS.
const SqliteCodecVfs::PageTransform& Transform();

}  // namespace SqlitePageCodec
