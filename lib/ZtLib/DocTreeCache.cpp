// Tree index maps and the ID hash.
#include "DocTreeCache.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <ostream>

namespace {

// The ID hash's multiplier and the shift of its mixing step.
constexpr uint64_t kHashMul = 0xc6a4a7935bd1e995ULL;
constexpr int kHashShift = 47;

// Folds the top 17 bits into the bottom 17; multiplication alone carries changes only upwards.
uint64_t ShiftMix(uint64_t v)
{
    return v ^ (v >> kHashShift);
}

// n (at most 8) bytes as a little-endian number: the byte order the hash is
// defined in (the x86-64 one clients use), whatever this machine's is.
uint64_t LoadLittleEndian(const unsigned char* p, size_t n)
{
    // Whole words take a fixed-size memcpy, which is valid at any alignment; shorter tails and
    // big-endian machines use the loop below.
    if constexpr (std::endian::native == std::endian::little) {
        if (n == 8) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
    }
    uint64_t v = 0;
    // Goes from the last byte to the first, so the bytes 01 02 03 give 0x030201.
    for (size_t i = n; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// Low bits of the ID hash the index keys use; all of them outside tests.
std::atomic<uint64_t> g_nIndexHashMask{~uint64_t{0}};

}  // namespace

// The hash reads the member, not the moved-from parameter; this relies on m_strID being declared
// before m_nHash.
NoteIdKey::NoteIdKey(std::string id) : m_strID(std::move(id)), m_nHash(DocTreeCache::IndexHash(m_strID))
{
}

std::ostream& operator<<(std::ostream& out, const NoteIdKey& key)
{
    return out << key.GetID();
}

// Must equal the hash stored in a NoteIdKey of the same text, mask included, or lookups by plain
// ID would search the wrong bucket.
size_t NoteIdKeyHash::operator()(const std::string& id) const noexcept
{
    return static_cast<size_t>(DocTreeCache::IndexHash(id));
}

// id must not be null: unlike the NoteIdKey constructor, the conversion to string_view does not
// accept it.
size_t NoteIdKeyHash::operator()(const char* id) const noexcept
{
    return static_cast<size_t>(DocTreeCache::IndexHash(id));
}

// Sibling 3 flips the parent hash with 6, the same value PidSibKey gets through Mix.
size_t PidSibKeyHash::operator()(const PidSibRef& ref) const noexcept
{
    return Mix(DocTreeCache::IndexHash(ref.parentId), ref.sibling);
}

PidSibKey::PidSibKey(const std::string& parentId, int sibling) : m_parent(parentId), m_nSibling(sibling)
{
}

// The order follows hashes, so it is not alphabetical. Comparing the ID text next keeps parents
// that share a hash apart, in agreement with operator==.
bool PidSibKey::operator<(const PidSibKey& other) const
{
    if (m_parent.GetHash() != other.m_parent.GetHash())
        return m_parent.GetHash() < other.m_parent.GetHash();
    if (m_parent.GetID() != other.m_parent.GetID())
        return m_parent.GetID() < other.m_parent.GetID();
    return m_nSibling < other.m_nSibling;
}

uint64_t PidSibKey::HashString(std::string_view text, uint64_t seed)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t len = text.size();
    // Length rounded down to a multiple of 8: 13 bytes give one whole word and a tail of 5.
    const size_t whole = len & ~size_t{7};
    // Mixing in the length separates texts whose tails load as the same number, such as "a" and
    // "a" followed by a zero byte.
    uint64_t hash = seed ^ (static_cast<uint64_t>(len) * kHashMul);
    for (size_t at = 0; at < whole; at += 8) {
        hash ^= ShiftMix(LoadLittleEndian(bytes + at, 8) * kHashMul) * kHashMul;
        hash *= kHashMul;
    }
    // The tail goes in without the mixing that whole words get. Empty text skips both this and the
    // loop, leaving the seed to the final mixing.
    if (len != whole) {
        hash ^= LoadLittleEndian(bytes + whole, len - whole);
        hash *= kHashMul;
    }
    hash = ShiftMix(hash) * kHashMul;
    return ShiftMix(hash);
}

uint64_t DocTreeCache::IndexHash(std::string_view id)
{
    // Relaxed order suffices, since no other data is published through the mask.
    return PidSibKey::HashString(id) & g_nIndexHashMask.load(std::memory_order_relaxed);
}

int DocTreeCache::SetIndexHashBits(int bits)
{
    bits = bits < 1 ? 1 : (bits > 64 ? 64 : bits);
    // Shifting a 64-bit value by 64 is undefined, so the full width is handled apart; 8 bits give
    // 0xFF.
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    const uint64_t old = g_nIndexHashMask.exchange(mask, std::memory_order_relaxed);
    // The mask is a run of low ones, so its bit count is the old width and can be passed back in
    // to restore it.
    return std::popcount(old);
}

DocTreeCache& DocTreeCache::operator=(const DocTreeCache& other)
{
    if (this == &other)
        return *this;
    m_mapRec2Idx = other.m_mapRec2Idx;
    m_mapIdx2Rec = other.m_mapIdx2Rec;
    m_mapChildCount = other.m_mapChildCount;
    m_mapId2Idx = other.m_mapId2Idx;
    m_mapPidSib2Id = other.m_mapPidSib2Id;
    return *this;
}

int DocTreeCache::GetIdxFromID(const std::string& id) const
{
    // The empty ID stands for the top level, which is not a note. GetIdxFromKey has no such check
    // and simply looks the key up.
    if (id.empty())
        return -1;
    auto it = m_mapId2Idx.find(id);
    return it == m_mapId2Idx.end() ? -1 : it->second;
}

int DocTreeCache::GetIdxFromKey(const NoteIdKey& key) const
{
    auto it = m_mapId2Idx.find(key);
    return it == m_mapId2Idx.end() ? -1 : it->second;
}

const NoteIdKey* DocTreeCache::FindChildKey(const std::string& parentId, int sibling) const
{
    auto it = m_mapPidSib2Id.find(PidSibRef{parentId, sibling});
    // The pointer leads into the map: it survives a rehash but not the removal of the entry, and
    // UpdateNodeMap can change the key it points to.
    return it == m_mapPidSib2Id.end() ? nullptr : &it->second;
}

const NoteIdKey* DocTreeCache::FindChildKey(const NoteIdKey& parent, int sibling) const
{
    auto it = m_mapPidSib2Id.find(PidSibKeyRef{parent, sibling});
    return it == m_mapPidSib2Id.end() ? nullptr : &it->second;
}

int DocTreeCache::GetChildCountOfKey(const NoteIdKey& key) const
{
    auto it = m_mapChildCount.find(key);
    return it == m_mapChildCount.end() ? 0 : it->second;
}

void DocTreeCache::UpdateNodeMap(const std::string& parentId, int sibling, const std::string& id)
{
    // Looking up by reference first means that overwriting a position copies no parent ID. Only
    // the position map changes here; child counts and the ID index are left as they are.
    auto it = m_mapPidSib2Id.find(PidSibRef{parentId, sibling});
    if (it != m_mapPidSib2Id.end())
        it->second = NoteIdKey(id);
    else
        m_mapPidSib2Id.emplace(PidSibKey(parentId, sibling), NoteIdKey(id));
}

void DocTreeCache::RemoveNodeMap(const std::string& parentId, int sibling)
{
    auto it = m_mapPidSib2Id.find(PidSibRef{parentId, sibling});
    if (it != m_mapPidSib2Id.end())
        m_mapPidSib2Id.erase(it);
}

void DocTreeCache::ClearRecCache()
{
    m_mapRec2Idx.clear();
    m_mapIdx2Rec.clear();
}

void DocTreeCache::ClearTreeMaps()
{
    m_mapRec2Idx.clear();
    m_mapIdx2Rec.clear();
    m_mapChildCount.clear();
    m_mapId2Idx.clear();
    m_mapPidSib2Id.clear();
}
