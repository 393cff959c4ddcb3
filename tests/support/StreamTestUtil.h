// Helpers for the stream-layer and cipher tests: deterministic test data and hex
// conversion. (Temporary folders: support/TempDir.h; the Python peer:
// support/PythonCodecPeer.h.)
#pragma once

#include <cstdint>
#include <string>

// n bytes of deterministic data that compresses somewhat (words and noise).
std::string MakeTestData(size_t n, uint32_t seed = 1);

// Lowercase hexadecimal of bytes, and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);
