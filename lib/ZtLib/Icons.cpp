#include "Icons.h"

#include <string>
#include <unordered_map>

namespace {

// Lookup maps over arIntIcons. Built on first use (thread-safe static
// initialisation) and never destroyed, so lookups stay valid during exit.
class IconMap
{
public:
    static const IconMap& Get()
    {
        static const IconMap* s_pMap = new IconMap();
        return *s_pMap;
    }

    std::unordered_map<int, const char**> m_mapIdx2Xpm;
    std::unordered_map<std::string, int> m_mapName2Idx;
    std::unordered_map<int, const char*> m_mapIdx2Name;

private:
    IconMap()
    {
        // Through a name map first: should a name ever repeat, the later row
        // wins in all three maps alike.
        std::unordered_map<std::string, int> rows;
        for (int i = 0; i < nIntIconsCount; i++)
            rows[arIntIcons[i].szName] = i;
        for (const auto& [name, row] : rows) {
            m_mapIdx2Xpm[row] = arIntIcons[row].pXpm;
            m_mapName2Idx[name] = row;
            m_mapIdx2Name[row] = arIntIcons[row].szName;
        }
    }
};

}  // namespace

int InternalIcon_GetImageCount()
{
    return static_cast<int>(IconMap::Get().m_mapIdx2Xpm.size());
}

const char** InternalIcon_GetFromIdx(int index)
{
    const auto& map = IconMap::Get().m_mapIdx2Xpm;
    auto it = map.find(index);
    return it != map.end() ? it->second : nullptr;
}

const char* InternalIcon_Index2Name(int index)
{
    const auto& map = IconMap::Get().m_mapIdx2Name;
    auto it = map.find(index);
    return it != map.end() ? it->second : "";
}

int InternalIcon_Name2Index(const char* name)
{
    if (name == nullptr)
        return -1;
    const auto& map = IconMap::Get().m_mapName2Idx;
    auto it = map.find(name);
    return it != map.end() ? it->second : -1;
}
