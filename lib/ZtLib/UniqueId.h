// Note, document and attachment IDs: 22-character strings made from an MD5
// digest in unpadded Base64 with "+" written as "x" and "/" as "y", unique in
// practice across files, servers and clients; plus the process-wide numeric
// document counter and the case-insensitive comparison used for paths.
// Thread-safety: every function may be called from any thread; the shared
// random state and counters are guarded by one process-wide mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Length of every note and document ID.
constexpr size_t kUniqueIdLength = 22;

// Replaces out with a new ID (MD5 of the time, the processor time and three
// pseudo-random values). On the unlikely failure of the digest out is left
// empty and the failure logged.
void GenerateUniqueNodeID(std::string& out);

// While an object of this class lives on a thread, GenerateUniqueNodeID on
// that thread makes IDs without the digest: of the same shape, unique within
// the process (a process-wide counter under a random prefix), not across
// processes. For a scratch parse whose notes' IDs are thrown away (the
// server's parse of one client note); an ID that is kept must be made
// outside such a scope.
class ScratchIdScope
{
public:
    ScratchIdScope();
    ~ScratchIdScope();
    ScratchIdScope(const ScratchIdScope&) = delete;
    ScratchIdScope& operator=(const ScratchIdScope&) = delete;
};

// Replaces out with the ID of the given digest input: MD5 through OpenSSL's
// EVP interface, Base64 without padding, "+" -> "x", "/" -> "y". Returns
// false (out empty, one log line) when the digest fails.
bool MakeUniqueIdFromSeed(const void* data, size_t length, std::string& out);

// The 24 digest-input bytes GenerateUniqueNodeID hashes: t (8 bytes), the
// processor time (4) and three random values (4 each), all little-endian.
std::string UniqueIdSeedBytes(int64_t t, uint32_t processorTime, uint32_t rand1, uint32_t rand2, uint32_t rand3);

// True when id has the shape of a generated ID: 22 characters of A-Z, a-z,
// 0-9, "x"/"y" included, ending in A, Q, g or w.
bool IsUniqueIdShape(const std::string& id);

// The next numeric document id of this process: 1 for the first call, then
// 2, 3, ... (64-bit, so it never wraps in practice).
int64_t NextDocumentIDCounter();

// True when both are empty; false when exactly one is; otherwise true when
// they are equal ignoring the case of ASCII letters.
bool StringsEqualInsensitive(const std::string& a, const std::string& b);
