// Clone relations of a document: the reverse index from originals to their
// clones, and the resolution of a clone to the note whose content it shows.
#include "NoteDocument.h"

#include "logger.h"

namespace {

const std::set<std::string> kNoClones;

}  // namespace

void NoteDocument::RegisterCloneRelation(const std::string& originalId, const std::string& cloneId)
{
    m_mapClones[originalId].insert(cloneId);
}

bool NoteDocument::UnregisterCloneRelation(const std::string& originalId, const std::string& cloneId)
{
    auto entry = m_mapClones.find(originalId);
    if (entry == m_mapClones.end())
        return false;
    return entry->second.erase(cloneId) > 0;
}

void NoteDocument::UnregisterAllCloneRelation(const std::string& originalId)
{
    m_mapClones.erase(originalId);
}

const std::set<std::string>& NoteDocument::GetCloneRelations(const std::string& originalId) const
{
    auto entry = m_mapClones.find(originalId);
    return entry == m_mapClones.end() ? kNoClones : entry->second;
}

bool NoteDocument::RemapCloneRelation(const std::string& originalId,
                                      const std::unordered_map<std::string, std::string>& remap)
{
    auto entry = m_mapClones.find(originalId);
    if (entry == m_mapClones.end())
        return false;
    // Built as a new set in one pass: inserting mapped IDs into the set
    // being walked could visit them again (or skip others).
    std::set<std::string> remapped;
    bool changed = false;
    for (const std::string& cloneId : entry->second) {
        auto mapped = remap.find(cloneId);
        if (mapped != remap.end()) {
            remapped.insert(mapped->second);
            changed = true;
        } else {
            remapped.insert(cloneId);
        }
    }
    if (changed)
        entry->second = std::move(remapped);
    return changed;
}

void NoteDocument::RefreshCloneMaps()
{
    const int count = static_cast<int>(m_lstNodes.size());
    for (const NoteNode& note : m_lstNodes) {
        if (!note.IsClone())
            continue;
        const int orig = GetIdxFromID(note.strCloneOfID);
        if (orig >= 0 && orig < count) {
            m_mapClones[m_lstNodes[static_cast<size_t>(orig)].strID].insert(note.strID);
        } else {
            xLog(LOG_ERROR, "Note (%s) is a clone of non-existing note (%s)\n", note.strID.c_str(),
                 note.strCloneOfID.c_str());
            LogNoteTitle(note);
        }
    }
}

const NoteNode* NoteDocument::GetOriginalByIdx(int index, int* originalIndex) const
{
    if (originalIndex)
        *originalIndex = index;
    if (index < 0 || index >= static_cast<int>(m_lstNodes.size())) {
        xLog(LOG_ERROR, "GetOriginalByIdx: invalid note index %d (count %d)\n", index,
             static_cast<int>(m_lstNodes.size()));
        return nullptr;
    }
    // One step only: a clone of a clone is not followed further.
    const int orig = ResolveCloneForContent(index);
    if (originalIndex)
        *originalIndex = orig;
    return &m_lstNodes[static_cast<size_t>(orig)];
}

NoteNode* NoteDocument::GetOriginalByIdx(int index, int* originalIndex)
{
    return const_cast<NoteNode*>(static_cast<const NoteDocument*>(this)->GetOriginalByIdx(index, originalIndex));
}
