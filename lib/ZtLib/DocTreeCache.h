// The tree indexes of a note document: five hash maps over the flat note
// vector, keyed by the 64-bit hash of note IDs (never by the ID text): ID to
// node index, (parent, sibling position) to child, child counts, and the
// cached conversion between node index and recursive (depth-first pre-order)
// index. NoteDocument derives from it; DocumentIterator reads it.
// Thread-safety: none; a document and its indexes are used by one thread at
// a time (the server serialises document access under its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

// Seed of the ID hash: with it std::_Hash_bytes is what g++'s
// std::hash<std::string> returns on a 64-bit target. Clients compute the same
// values (the document hashes fold it), so it must never change.
constexpr uint64_t kIdHashSeed = 0xc70f6907UL;

// Key of the (parent, position) map.
class PidSibKey
{
public:
    PidSibKey(const std::string& parentId, int sibling);
    PidSibKey(const PidSibKey& other) = default;
    PidSibKey& operator=(const PidSibKey& other) = default;

    bool operator==(const PidSibKey& other) const
    {
        return m_nParentHash == other.m_nParentHash && m_nSibling == other.m_nSibling;
    }
    // By parent hash, then by sibling.
    bool operator<(const PidSibKey& other) const;

    // The 64-bit hash of the text's bytes with the given seed
    // (std::_Hash_bytes, called explicitly so that it cannot change with the
    // standard library's choice of std::hash).
    static uint64_t HashString(const std::string& text, uint64_t seed = kIdHashSeed);

    uint64_t m_nParentHash;  // ID hash of the parent ID ("" for top-level notes)
    int32_t m_nSibling;      // sibling position
};

template <>
struct std::hash<PidSibKey>
{
    size_t operator()(const PidSibKey& key) const noexcept
    {
        return static_cast<size_t>(key.m_nParentHash ^
                                   (static_cast<uint64_t>(static_cast<int64_t>(key.m_nSibling)) * 2));
    }
};

// Hash-map keys are already well-mixed 64-bit hashes; hashing them again
// would only cost time.
struct IdHashIdentity
{
    size_t operator()(uint64_t h) const noexcept { return static_cast<size_t>(h); }
};

class DocTreeCache
{
public:
    using IdHashMap = std::unordered_map<uint64_t, int, IdHashIdentity>;
    using PidSibMap = std::unordered_map<PidSibKey, uint64_t>;

    DocTreeCache() = default;
    DocTreeCache(const DocTreeCache& other) = default;
    // Copies all five maps; self-assignment does nothing.
    DocTreeCache& operator=(const DocTreeCache& other);
    virtual ~DocTreeCache() = default;

    // The ID hash (PidSibKey::HashString with kIdHashSeed).
    static uint64_t HashID(const std::string& id) { return PidSibKey::HashString(id); }

    // Node index of the note with that ID as last indexed; -1 when the ID is
    // empty or not indexed. The note's ID text is not compared.
    int GetIdxFromID(const std::string& id) const;
    // Sets (parent, sibling) -> hash(id), inserting or overwriting.
    void UpdateNodeMap(const std::string& parentId, int sibling, const std::string& id);
    // Erases the (parent, sibling) key; nothing when absent.
    void RemoveNodeMap(const std::string& parentId, int sibling);
    // Empties both recursive-index caches.
    void ClearRecCache();
    // Empties all five maps.
    void ClearTreeMaps();

    std::unordered_map<int, int> m_mapRec2Idx;  // recursive index -> node index (cache)
    std::unordered_map<int, int> m_mapIdx2Rec;  // node index -> recursive index (cache)
    IdHashMap m_mapChildCount;                  // ID hash -> number of children ("" = top level)
    IdHashMap m_mapId2Idx;                      // ID hash -> node index
    PidSibMap m_mapPidSib2Id;                   // (parent hash, position) -> child ID hash
};
