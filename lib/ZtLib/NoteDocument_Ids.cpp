// Operations over the whole tree: a note's ID change, the notes linking to
// a note, the colours used by formatting, outline numbers and title chains,
// and the hoisted branch.
#include "NoteDocument.h"

#include "DocumentIterator.h"
#include "ExpiredTasks.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <cstdio>

namespace {

const std::string kNoHoistRoot;

FormatIO_DynamicBase* DynamicFormat(FormatIO_Base* format)
{
    if (!format || !format->IsDynamic())
        return nullptr;
    return dynamic_cast<FormatIO_DynamicBase*>(format);
}

template <class Map>
void MoveKey(Map& map, const typename Map::key_type& from, const typename Map::key_type& to)
{
    auto found = map.find(from);
    if (found == map.end())
        return;
    auto value = std::move(found->second);
    map.erase(found);
    map[to] = std::move(value);
}

}  // namespace

bool NoteDocument::ModifyNoteID(const std::string& oldId, const std::string& newId)
{
    if (oldId.empty() || newId.empty() || oldId == newId)
        return false;
    const int idx = GetIdxFromID(oldId);
    if (!IsValidIndex(idx) || idx >= static_cast<int>(m_lstNodes.size()) ||
        m_lstNodes[static_cast<size_t>(idx)].strID != oldId)
        return false;
    // Two notes with one ID would make one of them unreachable through the
    // ID index, and every later change would hit the wrong note.
    if (GetIdxFromID(newId) >= 0) {
        xLog(LOG_ERROR, "ModifyNoteID: ID [%s] is already taken, note [%s] keeps its ID\n", newId.c_str(),
             oldId.c_str());
        return false;
    }
    FormatIO_DynamicBase* dynamic = DynamicFormat(m_pFormat.get());
    const DocumentIterator it(*this);

    // The children follow their parent's new ID.
    for (int k = it.GetChildCount(oldId) - 1; k >= 0; --k) {
        const int child = it.GetChildIdx(oldId, k);
        if (!IsValidIndex(child))
            continue;
        NoteNode& note = m_lstNodes[static_cast<size_t>(child)];
        RemoveNodeMap(oldId, note.nPos);
        note.strParentID = newId;
        UpdateNodeMap(newId, note.nPos, note.strID);
        if (dynamic)
            dynamic->OnNodeUpdate(note, NODE_POSITION, false, nullptr);
    }

    NoteNode& note = m_lstNodes[static_cast<size_t>(idx)];
    RemoveNodeMap(note.strParentID, note.nPos);
    note.strID = newId;
    UpdateNodeMap(note.strParentID, note.nPos, newId);
    MoveKey(m_mapId2Idx, oldId, newId);
    MoveKey(m_mapChildCount, oldId, newId);

    if (dynamic)
        dynamic->ModifyNoteID(oldId, newId);

    m_lstHistory.Replace(oldId.c_str(), newId.c_str());
    m_lstBookmarks.ReplacePath(oldId.c_str(), newId.c_str());
    for (std::string& hoisted : m_lstHoistStack)
        if (hoisted == oldId) {
            hoisted = newId;
            break;
        }
    for (std::string& listed : m_lstNoteIDs)
        if (listed == oldId) {
            listed = newId;
            auto value = m_mapNoteValues.find(oldId);
            const int stored = value == m_mapNoteValues.end() ? 0 : value->second;
            if (value != m_mapNoteValues.end())
                m_mapNoteValues.erase(value);
            m_mapNoteValues[newId] = stored;
            break;
        }
    MoveKey(m_mapNoteIcon, oldId, newId);
    if (m_strLastNoteID == oldId)
        m_strLastNoteID = newId;

    // The note's own place in its original's set of clones.
    if (note.IsClone() && UnregisterCloneRelation(note.strCloneOfID, oldId))
        RegisterCloneRelation(note.strCloneOfID, newId);

    // Its clones point at the new ID, and its set of clones moves with it.
    // Every note is looked at, not just the set, so a stale set cannot leave
    // a clone pointing at an ID that no longer exists.
    std::set<std::string> clones;
    auto entry = m_mapClones.find(oldId);
    const bool hadEntry = entry != m_mapClones.end();
    if (hadEntry) {
        clones = std::move(entry->second);
        m_mapClones.erase(entry);
    }
    for (NoteNode& other : m_lstNodes) {
        if (other.strCloneOfID != oldId)
            continue;
        other.strCloneOfID = newId;
        clones.insert(other.strID);
        if (dynamic)
            dynamic->OnNodeUpdate(other, NODE_INFO, false, nullptr);
    }
    if (hadEntry || !clones.empty())
        m_mapClones[newId].insert(clones.begin(), clones.end());

    TaskExpireList_NoteIDChanged(*this, oldId, newId);
    // Node indexes and recursive indexes are unchanged: the caches stay valid.
    return true;
}

bool NoteDocument::GetNotesLinkingToTargetNote(const std::string& targetId, std::vector<std::string>& ids)
{
    ids.clear();
    if (FormatIO_DynamicBase* dynamic = DynamicFormat(m_pFormat.get()))
        return dynamic->GetNotesLinkingToTargetNote(targetId, ids) != 0;
    const DocumentIterator it(*this);
    if (m_nNodeCount == 0)
        return true;
    int idx = it.GetChildIdx("", 0);
    // Bounded by the note count: a damaged tree cannot make the walk loop.
    for (int steps = 0; IsValidIndex(idx) && steps < m_nNodeCount; ++steps, idx = it.FindNextNodeIdx(idx)) {
        const NoteNode* content = GetOriginalByIdx(idx, nullptr);
        if (!content || !content->pData)
            continue;
        bool links = content->pData->link.strNoteID == targetId && !targetId.empty();
        if (!links)
            for (const LinkInfo& link : content->pData->richText.lstLinks)
                if (!link.strNoteID.empty() && link.strNoteID == targetId) {
                    links = true;
                    break;
                }
        if (links)
            ids.push_back(m_lstNodes[static_cast<size_t>(idx)].strID);
    }
    return true;
}

void NoteDocument::GetUsedColors(std::unordered_map<std::string, int>& colors)
{
    if (FormatIO_DynamicBase* dynamic = DynamicFormat(m_pFormat.get())) {
        dynamic->GetUsedColors(colors);
        return;
    }
    char text[16];
    for (const NoteNode& note : m_lstNodes) {
        // A note without a data record has no formatting to count.
        if (!note.pData)
            continue;
        for (const FmtInfo& tag : note.pData->richText.lstFmt) {
            if (tag.nType != FMT_COLOR_BEGIN && tag.nType != FMT_BKG_COLOR_BEGIN)
                continue;
            std::snprintf(text, sizeof(text), "#%04x%04x%04x", tag.color.red, tag.color.green, tag.color.blue);
            ++colors[text];
        }
    }
}

void NoteDocument::CalcNodePath(int index, std::string& path, int stopIdx) const
{
    path.clear();
    const int count = static_cast<int>(m_lstNodes.size());
    char part[16];
    // A client can send a parent cycle; the walk up takes at most one step
    // per note.
    for (int steps = 0; index >= 0 && index < count && index != stopIdx; ++steps) {
        if (steps >= count) {
            xLog(LOG_ERROR, "CalcNodePath: parent cycle above note %d\n", index);
            path.clear();
            return;
        }
        const NoteNode& note = m_lstNodes[static_cast<size_t>(index)];
        std::snprintf(part, sizeof(part), "%d.", note.nPos + 1);
        path.insert(0, part);
        if (note.strParentID.empty())
            break;
        index = GetIdxFromID(note.strParentID);
    }
}

const std::string& NoteDocument::GetHoistRoot() const
{
    return m_lstHoistStack.empty() ? kNoHoistRoot : m_lstHoistStack.back();
}

std::string calc_node_hierarchy_title(NoteDocument& doc, int index, bool fromParent, const char* stopId)
{
    std::string result;
    const int count = static_cast<int>(doc.m_lstNodes.size());
    if (index < 0 || index >= count)
        return result;
    if (fromParent) {
        const std::string& parent = doc.m_lstNodes[static_cast<size_t>(index)].strParentID;
        index = parent.empty() ? -1 : doc.GetIdxFromID(parent);
    }
    const bool hasStop = stopId && *stopId;
    for (int steps = 0; index >= 0 && index < count; ++steps) {
        if (steps >= count) {
            xLog(LOG_ERROR, "calc_node_hierarchy_title: parent cycle above note %d\n", index);
            break;
        }
        const NoteNode& note = doc.m_lstNodes[static_cast<size_t>(index)];
        if (hasStop && note.strID == stopId)
            break;
        if (!result.empty())
            result.insert(0, " > ");
        result.insert(0, note.strTitle);
        if (note.strParentID.empty())
            break;
        index = doc.GetIdxFromID(note.strParentID);
    }
    for (char& c : result)
        if (c == '\n')
            c = ' ';
    return result;
}
