// Base64 for pictures and attachments inside HTML documents, note and document
// IDs and the server's JSON bodies. The encoder breaks lines after every 72
// characters; the decoder accepts the standard and URL-safe alphabets, padded
// or not, with line breaks, and never fails.
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

// Replaces out with the standard Base64 of data: a "\n" after every 72
// characters (also after the last full group when it completes a line); "="
// padding only when pad is true. out is left empty when the encoding's size
// would overflow.
void b64encode(const unsigned char* data, uint64_t length, std::string& out, bool pad);
// Appends the same encoding to out; false (out unchanged) when there is
// nothing to encode or the encoding's size would overflow.
bool b64encodeAppend(const unsigned char* data, uint64_t length, std::string& out, bool pad);

// Replaces out with the decoded bytes: CR and LF are skipped, the first "="
// ends the text, "+", "-", "." count 62 and "/", "_", "," 63, any other unknown
// byte counts as 0; a trailing group of 2 or 3 characters gives 1 or 2 bytes.
void b64decode(const void* data, uint64_t length, std::string& out);
