// Notes whose IDs share an index hash, for the tests of the tree indexes:
// real 64-bit collisions cannot be found, so a test narrows the index hash
// (DocTreeCache::SetIndexHashBits) and computes IDs that collide under it.
// Thread-safety: the narrowed width is process-wide; a test narrows it only
// while no other thread uses documents, and before it builds any.
#pragma once

#include <string>

// Narrows the index hash for the guard's lifetime and restores the previous
// width. Documents built under the guard must be gone before it ends.
class ScopedIndexHashBits
{
public:
    explicit ScopedIndexHashBits(int bits);
    ~ScopedIndexHashBits();
    ScopedIndexHashBits(const ScopedIndexHashBits&) = delete;
    ScopedIndexHashBits& operator=(const ScopedIndexHashBits&) = delete;

private:
    int m_nPrevious;
};

// An ID of like's length and alphabet (the last characters varied) whose
// index hash under the current width equals that of target, and which
// differs from target. Empty when none is found (the width is too wide).
std::string IdSharingIndexHash(const std::string& target, const std::string& like);
