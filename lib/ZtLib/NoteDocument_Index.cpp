// Tree index upkeep of a note document: the ID and (parent, position) maps
// and the recursive-index caches.
#include "NoteDocument.h"

#include "DocumentIterator.h"
#include "logger.h"

// Derives both lookup maps afresh from m_lstNodes, so IDs, parents and positions in the list must
// be settled first. Child counts and the recursive-index caches stay as they were; AssignSubtree,
// for one, recounts the children itself afterwards.
void NoteDocument::RebuildMap()
{
    m_nNodeCount = static_cast<int>(m_lstNodes.size());
    m_mapId2Idx.clear();
    m_mapPidSib2Id.clear();
    m_mapId2Idx.reserve(m_lstNodes.size());
    m_mapPidSib2Id.reserve(m_lstNodes.size());
    for (int i = 0; i < m_nNodeCount; ++i) {
        const NoteNode& note = m_lstNodes[static_cast<size_t>(i)];
        NoteIdKey key(note.strID);
        auto [it, inserted] = m_mapId2Idx.emplace(key, i);
        if (!inserted) {
            // Two notes with one ID: the later one is indexed.
            it->second = i;
            xLog(LOG_ERROR, "Hash value the same for two different notes (ID2=%s)!\n", note.strID.c_str());
        }
        // The key is moved only now, after emplace has copied it. If two notes claim one parent
        // and position, the later takes the slot.
        m_mapPidSib2Id.insert_or_assign(PidSibKey(note.strParentID, note.nPos), std::move(key));
    }
}

// A start of 0 rebuilds the caches. A higher start only writes entries from that note on, which is
// right only while earlier notes keep their recursive indexes, as when NodeInsert appends at the
// top level.
void NoteDocument::UpdateNodeRec2IdxMap(int start, int, int, bool)
{
    if (start < 0)
        start = 0;
    if (start == 0) {
        ClearRecCache();
        m_mapRec2Idx.reserve(static_cast<size_t>(m_nNodeCount));
        m_mapIdx2Rec.reserve(static_cast<size_t>(m_nNodeCount));
    }
    DocumentIterator it(*this);
    for (int i = start; i < m_nNodeCount; ++i) {
        const int rec = it.NodeIdx2RecursiveIdx(i);
        if (rec < 0)
            xLog(LOG_ERROR, "UpdateNodeRec2IdxMap: note %d of %d has no recursive index\n", i, m_nNodeCount);
        auto found = m_mapRec2Idx.find(rec);
        if (found != m_mapRec2Idx.end()) {
            if (start == 0 && found->second == i)
                continue;
            if (start == 0 && found->second >= 0 && found->second < m_nNodeCount) {
                const NoteNode& first = m_lstNodes[static_cast<size_t>(found->second)];
                const NoteNode& second = m_lstNodes[static_cast<size_t>(i)];
                xLog(LOG_INFO, "Recursive index %d is duplicated:\n\tNote1='%s'\n\tNote2='%s'\n", rec,
                     first.strID.c_str(), second.strID.c_str());
                LogNoteTitle(first);
                LogNoteTitle(second);
            }
            // The later note wins: if notes 2 and 5 both get index 4, 4 leads to 5, yet
            // m_mapIdx2Rec holds 4 for both.
            found->second = i;
        } else {
            m_mapRec2Idx[rec] = i;
        }
        m_mapIdx2Rec[i] = rec;
    }
}

// A plain flag, not a counter: one release ends nested blocks too. While it is set, NodeInsert and
// NodeRegister skip their cache update, so a batch pays for one full pass at release.
void NoteDocument::BlockMapRecalc(bool block)
{
    if (block) {
        m_bBlockMapRecalc = true;
        return;
    }
    m_bBlockMapRecalc = false;
    UpdateNodeRec2IdxMap(0);
}
