// RC4 stream cipher, used only by the key derivation of encrypted SQLite
// documents (OpenSSL 3 keeps RC4 in its legacy provider, which we do not load).
// Thread-safety: free function, no shared state.
#pragma once

#include <cstddef>

// Encrypts (or decrypts) data in place with RC4 under key (keyLength 1..256).
void Rc4Crypt(const unsigned char* key, size_t keyLength, unsigned char* data, size_t length);
