// The tree indexes of a note document: five hash maps over the flat note
// vector: ID to node index, (parent, sibling position) to child, child
// counts, and the cached conversion between node index and recursive
// (depth-first pre-order) index. The maps are keyed by the ID text; the
// 64-bit ID hash only places the keys, so notes whose IDs share a hash are
// distinct keys and all stay findable. NoteDocument derives from it;
// DocumentIterator reads it.
// Thread-safety: none; a document and its indexes are used by one thread at
// a time (the server serialises document access under its lock). The only
// process-wide state is the test seam SetIndexHashBits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>

// Seed of the ID hash: with it the ID hash is what g++'s
// std::hash<std::string> returns on a 64-bit target. Clients compute the same
// values (the document hashes fold it), so it must never change.
constexpr uint64_t kIdHashSeed = 0xc70f6907UL;

// The key of a note ID in the tree indexes: the ID text with its index hash
// (computed once). Keys are equal only when their texts are.
class NoteIdKey
{
public:
    // The key of the empty ID (the top level).
    NoteIdKey() : NoteIdKey(std::string()) {}
    // Implicit on purpose: the maps are indexed by ID text.
    NoteIdKey(std::string id);
    NoteIdKey(const char* id) : NoteIdKey(std::string(id ? id : "")) {}

    const std::string& GetID() const { return m_strID; }
    uint64_t GetHash() const { return m_nHash; }

    bool operator==(const NoteIdKey& other) const { return m_nHash == other.m_nHash && m_strID == other.m_strID; }

private:
    std::string m_strID;
    uint64_t m_nHash;
};

// Writes the ID text (for test messages).
std::ostream& operator<<(std::ostream& out, const NoteIdKey& key);

// Hash and equality of NoteIdKey maps; both also take a plain ID, so a
// lookup by ID neither copies it nor builds a key.
struct NoteIdKeyHash {
    using is_transparent = void;
    size_t operator()(const NoteIdKey& key) const noexcept { return static_cast<size_t>(key.GetHash()); }
    size_t operator()(const std::string& id) const noexcept;
    size_t operator()(const char* id) const noexcept;
};

struct NoteIdKeyEqual {
    using is_transparent = void;
    bool operator()(const NoteIdKey& a, const NoteIdKey& b) const { return a == b; }
    bool operator()(const NoteIdKey& a, const std::string& b) const { return a.GetID() == b; }
    bool operator()(const std::string& a, const NoteIdKey& b) const { return a == b.GetID(); }
    bool operator()(const NoteIdKey& a, const char* b) const { return a.GetID() == b; }
    bool operator()(const char* a, const NoteIdKey& b) const { return b.GetID() == a; }
};

// A (parent, position) pair to look up without copying the parent ID; the
// parent must outlive the lookup.
struct PidSibRef {
    const std::string& parentId;
    int32_t sibling;
};

// The same with the parent's key, whose hash is already known: a walk that
// holds the keys looks children up without hashing an ID again.
struct PidSibKeyRef {
    const NoteIdKey& parent;
    int32_t sibling;
};

// Key of the (parent, position) map.
class PidSibKey
{
public:
    PidSibKey(const std::string& parentId, int sibling);
    PidSibKey(const PidSibKey& other) = default;
    PidSibKey& operator=(const PidSibKey& other) = default;

    bool operator==(const PidSibKey& other) const
    {
        return m_nSibling == other.m_nSibling && m_parent == other.m_parent;
    }
    // By parent hash, then parent ID, then sibling.
    bool operator<(const PidSibKey& other) const;

    // The 64-bit ID hash of the text's bytes with the given seed: g++'s
    // 64-bit std::_Hash_bytes (a MurmurHash64A variant), implemented here
    // so that a compiler update cannot change the values peers compare.
    // Never narrowed by the test seam.
    static uint64_t HashString(std::string_view text, uint64_t seed = kIdHashSeed);

    NoteIdKey m_parent;  // parent ID ("" for top-level notes) with its hash
    int32_t m_nSibling;  // sibling position
};

// parent hash XOR (sibling sign-extended, times 2); also takes a PidSibRef.
struct PidSibKeyHash {
    using is_transparent = void;
    size_t operator()(const PidSibKey& key) const noexcept { return Mix(key.m_parent.GetHash(), key.m_nSibling); }
    size_t operator()(const PidSibRef& ref) const noexcept;
    size_t operator()(const PidSibKeyRef& ref) const noexcept { return Mix(ref.parent.GetHash(), ref.sibling); }
    static size_t Mix(uint64_t parentHash, int32_t sibling)
    {
        return static_cast<size_t>(parentHash ^ (static_cast<uint64_t>(static_cast<int64_t>(sibling)) * 2));
    }
};

struct PidSibKeyEqual {
    using is_transparent = void;
    bool operator()(const PidSibKey& a, const PidSibKey& b) const { return a == b; }
    bool operator()(const PidSibKey& a, const PidSibRef& b) const
    {
        return a.m_nSibling == b.sibling && a.m_parent.GetID() == b.parentId;
    }
    bool operator()(const PidSibRef& a, const PidSibKey& b) const { return (*this)(b, a); }
    bool operator()(const PidSibKey& a, const PidSibKeyRef& b) const
    {
        return a.m_nSibling == b.sibling && a.m_parent == b.parent;
    }
    bool operator()(const PidSibKeyRef& a, const PidSibKey& b) const { return (*this)(b, a); }
};

template <>
struct std::hash<PidSibKey> {
    size_t operator()(const PidSibKey& key) const noexcept { return PidSibKeyHash{}(key); }
};

class DocTreeCache
{
public:
    using IdKeyMap = std::unordered_map<NoteIdKey, int, NoteIdKeyHash, NoteIdKeyEqual>;
    using PidSibMap = std::unordered_map<PidSibKey, NoteIdKey, PidSibKeyHash, PidSibKeyEqual>;

    DocTreeCache() = default;
    DocTreeCache(const DocTreeCache& other) = default;
    // Copies all five maps; self-assignment does nothing.
    DocTreeCache& operator=(const DocTreeCache& other);
    virtual ~DocTreeCache() = default;

    // The index key of an ID (its text and index hash). The maps turn an ID
    // into its key themselves (map[id] is map[HashID(id)]).
    static NoteIdKey HashID(const std::string& id) { return NoteIdKey(id); }
    // The hash that places an ID in the maps: the ID hash, narrowed to the
    // width SetIndexHashBits set (64 bits unless a test narrowed it).
    static uint64_t IndexHash(std::string_view id);
    // Test seam: narrows the index hash to its low `bits` bits (clamped to
    // 1..64), so that a test can compute IDs that share an index hash and
    // show they stay apart. Returns the previous width. Only while no
    // document exists and no other thread hashes IDs: keys made under one
    // width do not match lookups under another. The ID hash itself
    // (HashString, the document hashes) is never narrowed.
    static int SetIndexHashBits(int bits);

    // Node index of the note with that ID as last indexed; -1 when the ID is
    // empty or not indexed. Keys compare the ID text.
    int GetIdxFromID(const std::string& id) const;
    // Node index indexed under the key; -1 when none.
    int GetIdxFromKey(const NoteIdKey& key) const;
    // Key of the child at (parent, sibling) in the position map; null when
    // that position holds none.
    const NoteIdKey* FindChildKey(const std::string& parentId, int sibling) const;
    // The same by the parent's key (no ID hashing).
    const NoteIdKey* FindChildKey(const NoteIdKey& parent, int sibling) const;
    // Number of children of the key in the child counts; 0 when unknown.
    int GetChildCountOfKey(const NoteIdKey& key) const;
    // Sets (parent, sibling) -> id, inserting or overwriting.
    void UpdateNodeMap(const std::string& parentId, int sibling, const std::string& id);
    // Erases the (parent, sibling) key; nothing when absent.
    void RemoveNodeMap(const std::string& parentId, int sibling);
    // Empties both recursive-index caches.
    void ClearRecCache();
    // Empties all five maps.
    void ClearTreeMaps();

    std::unordered_map<int, int> m_mapRec2Idx;  // recursive index -> node index (cache)
    std::unordered_map<int, int> m_mapIdx2Rec;  // node index -> recursive index (cache)
    IdKeyMap m_mapChildCount;                   // ID -> number of children ("" = top level)
    IdKeyMap m_mapId2Idx;                       // ID -> node index
    PidSibMap m_mapPidSib2Id;                   // (parent ID, position) -> child ID
};
