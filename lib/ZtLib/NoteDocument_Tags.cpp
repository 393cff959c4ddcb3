// Tags (keywords) of notes: the document's use counts, the hoisted
// branch's counts, renaming a tag, and the quoted form of a tag list.
#include "NoteDocument.h"

#include "RecursiveTreeWalker.h"
#include "Timestamp.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

namespace {

// Tag counts live in maps from tag to number of uses, and notes hold their tags as one
// semicolon-separated string. Counting splits that string and raises or lowers map entries, for
// the whole document or for a walked branch. Renaming edits the string in its quoted form, where
// each tag has a separator on both sides, and adjusts the document's counts as it goes. When the
// attached format is dynamic, it is asked for a note's tags before they are read and told of tag
// changes; otherwise those steps are skipped.
FormatIO_DynamicBase* DynamicFormat(FormatIO_Base* format)
{
    if (!format || !format->IsDynamic())
        return nullptr;
    return dynamic_cast<FormatIO_DynamicBase*>(format);
}

// Calls fn for every non-empty tag of a ";"-separated list, in order.
template <class Fn>
void ForEachTag(const std::string& list, Fn fn)
{
    // Empty pieces are skipped, so ";a;;b;" yields "a" and "b". At begin == size the search finds
    // nothing, and the step past the end stops the loop.
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(';', begin);
        if (end == std::string::npos)
            end = list.size();
        if (end > begin)
            fn(list.substr(begin, end - begin));
        begin = end + 1;
    }
}

}  // namespace

// Turns "red" into ";red;" so that a search for ";red;" cannot match inside "darkred". An empty
// list stays empty, and a lone ";" is left as it is.
void tag_list_quote(std::string& list)
{
    if (list.empty())
        return;
    if (list.front() != ';')
        list.insert(0, 1, ';');
    if (list.back() != ';')
        list.push_back(';');
}

void NoteDocument::UpdateNodeKeywordsMap(NoteNode& note, std::unordered_map<std::string, int>& counts, bool add,
                                         bool notify) const
{
    FormatIO_DynamicBase* dynamic = DynamicFormat(m_pFormat.get());
    if (dynamic)
        dynamic->FetchNodeInfo(note, NODE_TAGS);
    note.EnsureDataAllocated();
    ForEachTag(note.pData->strKeywords, [&](const std::string& tag) {
        if (add) {
            ++counts[tag];
            return;
        }
        auto found = counts.find(tag);
        // A count of 2 becomes 1 and is stored; a count of 1 becomes 0 and the entry is erased. A
        // missing tag gives -1: there is nothing to erase, but the format is still notified if
        // asked.
        const int left = (found == counts.end() ? 0 : found->second) - 1;
        if (left > 0) {
            found->second = left;
            return;
        }
        if (found != counts.end())
            counts.erase(found);
        if (notify && dynamic)
            dynamic->OnRemoveTag(tag);
    });
}

void NoteDocument::RebuildHoistedKeywords()
{
    const std::string& root = GetHoistRoot();
    if (root.empty()) {
        m_mapHoistedTags = m_mapTags;
        return;
    }
    // Cleared before the lookup, so an unknown root leaves the map empty instead of keeping an
    // earlier branch's counts.
    m_mapHoistedTags.clear();
    const int rootIdx = GetIdxFromID(root);
    if (!IsValidIndex(rootIdx)) {
        // Without this check the walker would start at the first top-level
        // note and count the tags of an unrelated branch.
        xLog(LOG_WARNING, "RebuildHoistedKeywords: hoisted note [%s] not found\n", root.c_str());
        return;
    }
    RecursiveTreeWalker walker;
    walker.SetOperation(*this, {}, SEL_BRANCH, rootIdx, false, -1);
    for (int idx = walker.GetNextNode(); idx >= 0; idx = walker.GetNextNode()) {
        NoteNode* content = GetOriginalByIdx(idx, nullptr);
        if (content)
            UpdateNodeKeywordsMap(*content, m_mapHoistedTags, true, false);
    }
}

void NoteDocument::RenameTag(const char* oldTag, const char* newTag, const std::vector<std::string>& noteIds)
{
    if (!oldTag || !newTag || std::string(oldTag) == newTag)
        return;
    const std::string oldName(oldTag);
    const std::string newName(newTag);
    const std::string oldQ = ";" + oldName + ";";
    const std::string newQ = ";" + newName + ";";
    FormatIO_DynamicBase* dynamic = DynamicFormat(m_pFormat.get());

    for (size_t k = 0; k < noteIds.size(); ++k) {
        if (k % 10 == 0)
            FormatIO_Base::RunLoop(20);
        const int idx = GetIdxFromID(noteIds[k]);
        if (!IsValidIndex(idx) || idx >= static_cast<int>(m_lstNodes.size()))
            continue;
        NoteNode* note = GetOriginalByIdx(idx, nullptr);
        if (!note)
            continue;
        if (dynamic)
            dynamic->FetchNodeInfo(*note, NODE_TAGS);
        note->FixFormatting(m_pFormat.get());
        note->EnsureDataAllocated();

        // Edits go to a copy; a note without the old tag is skipped unchanged.
        std::string list = note->pData->strKeywords;
        tag_list_quote(list);
        const size_t at = list.find(oldQ);
        if (at == std::string::npos)
            continue;
        // Drop the tag and the separator after it; the one before stays.
        list.erase(at + 1, oldName.size() + 1);
        tag_list_quote(list);
        --m_mapTags[oldName];
        if (dynamic)
            dynamic->OnNodeTagRemoved(*note, oldName);
        // Renaming "red" to "green" turns ";red;blue;" into ";blue;" and then ";blue;green;". A
        // note that already has "green" only loses "red", and the count of "green" stays.
        if (list.find(newQ) == std::string::npos) {
            // list still ends with ";" (the separator before the old tag).
            list += newName;
            list += ';';
            ++m_mapTags[newName];
            if (dynamic)
                dynamic->OnNodeTagAdded(*note, newName);
        }
        note->SetKeywords(list.c_str());
        note->nDateModified = Timestamp::GetCurrentTimestamp().GetTime();
    }

    auto left = m_mapTags.find(oldName);
    // Notes outside noteIds may still use the old tag, so it is dropped only when no uses remain.
    if (left == m_mapTags.end() || left->second <= 0) {
        if (left != m_mapTags.end())
            m_mapTags.erase(left);
        if (dynamic)
            dynamic->OnRemoveTag(oldName);
    }
    SetModified(true);
}
