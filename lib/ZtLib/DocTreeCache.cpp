// Tree index maps and the ID hash.
#include "DocTreeCache.h"

PidSibKey::PidSibKey(const std::string& parentId, int sibling)
    : m_nParentHash(HashString(parentId)), m_nSibling(sibling)
{
}

bool PidSibKey::operator<(const PidSibKey& other) const
{
    if (m_nParentHash != other.m_nParentHash)
        return m_nParentHash < other.m_nParentHash;
    return m_nSibling < other.m_nSibling;
}

uint64_t PidSibKey::HashString(const std::string& text, uint64_t seed)
{
    return static_cast<uint64_t>(std::_Hash_bytes(text.data(), text.size(), static_cast<size_t>(seed)));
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
    if (id.empty())
        return -1;
    auto it = m_mapId2Idx.find(HashID(id));
    return it == m_mapId2Idx.end() ? -1 : it->second;
}

void DocTreeCache::UpdateNodeMap(const std::string& parentId, int sibling, const std::string& id)
{
    m_mapPidSib2Id[PidSibKey(parentId, sibling)] = HashID(id);
}

void DocTreeCache::RemoveNodeMap(const std::string& parentId, int sibling)
{
    m_mapPidSib2Id.erase(PidSibKey(parentId, sibling));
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
