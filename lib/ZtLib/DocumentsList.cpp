// Open documents list.
#include "DocumentsList.h"

#include "FilePath.h"
#include "NoteDocument.h"
#include "UniqueId.h"
#include "formats/FormatIOBase.h"

#include <utility>

// Out of line: the list's members need NoteDocument complete.
DocumentsList::DocumentsList() = default;

// release gives up each pointer without deleting, so the vector then destroys only null pointers.
// CloseAllDocuments, in contrast, does destroy the documents.
DocumentsList::~DocumentsList()
{
    for (std::unique_ptr<NoteDocument>& doc : m_lstDocs)
        (void)doc.release();  // left alive on purpose, see the header
}

// A position outside the list appends: with 3 documents, both -1 and 3 give index 3.
int DocumentsList::AddDocument(bool makeCurrent, int pos)
{
    auto doc = std::make_unique<NoteDocument>();
    doc->m_pGui = m_pGuiController;
    int idx = GetCount();
    if (pos >= 0 && pos < GetCount())
        idx = pos;
    m_lstDocs.insert(m_lstDocs.begin() + idx, std::move(doc));
    if (makeCurrent)
        m_nCurrent = idx;
    return idx;
}

// Expects a valid index; callers check it.
void DocumentsList::RemoveAt(int idx)
{
    m_lstDocs.erase(m_lstDocs.begin() + idx);
    if (idx == m_nCurrent) {
        // The document that moves into the gap becomes current. Closing the last of 3 while it is
        // current gives 1, closing the only one gives -1.
        if (m_nCurrent >= GetCount())
            m_nCurrent = GetCount() - 1;
    } else if (idx < m_nCurrent) {
        // The current document has moved down one place, so its index follows.
        --m_nCurrent;
    }
}

void DocumentsList::CloseDocument(int idx)
{
    if (idx < 0 || idx >= GetCount())
        return;
    RemoveAt(idx);
}

void DocumentsList::CloseCurDocument()
{
    if (IsCurDocValid())
        CloseDocument(m_nCurrent);
}

void DocumentsList::CloseAllDocuments()
{
    m_lstDocs.clear();
    m_nCurrent = -1;
}

void DocumentsList::CloseAllDynamicDocuments()
{
    // Backwards, so a removal shifts only documents already looked at. Those without a format
    // stay.
    for (int i = GetCount() - 1; i >= 0; --i) {
        FormatIO_Base* format = m_lstDocs[static_cast<size_t>(i)]->m_pFormat.get();
        if (format && format->IsDynamic())
            RemoveAt(i);
    }
}

void DocumentsList::MoveDoc(int from, int to)
{
    if (from < 0 || from >= GetCount())
        return;
    std::unique_ptr<NoteDocument> doc = std::move(m_lstDocs[static_cast<size_t>(from)]);
    m_lstDocs.erase(m_lstDocs.begin() + from);
    // The target is clamped after the erase and counts in the shortened list: moving A from 0 to 2
    // in A, B, C gives B, C, A.
    if (to < 0)
        to = 0;
    if (to > GetCount())
        to = GetCount();
    m_lstDocs.insert(m_lstDocs.begin() + to, std::move(doc));
}

// Compares addresses, not document IDs.
int DocumentsList::GetDocIdx(const NoteDocument& doc) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_lstDocs[static_cast<size_t>(i)].get() == &doc)
            return i;
    return -1;
}

int DocumentsList::GetDocIdxFromID(int64_t id) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_lstDocs[static_cast<size_t>(i)]->m_nDocID == id)
            return i;
    return -1;
}

// An unknown ID yields one shared placeholder, not null, so a caller that must know whether the
// document exists should use GetDocIdxFromID.
NoteDocument* DocumentsList::GetDocByID(int64_t id) const
{
    const int idx = GetDocIdxFromID(id);
    if (idx >= 0)
        return m_lstDocs[static_cast<size_t>(idx)].get();
    // Never destroyed, so callers holding it during exit stay safe.
    static NoteDocument* const s_placeholder = new NoteDocument;
    return s_placeholder;
}

// Compares IDs, so a different object with the same ID also counts as active.
bool DocumentsList::IsActiveDoc(const NoteDocument& doc) const
{
    return IsCurDocValid() && m_lstDocs[static_cast<size_t>(m_nCurrent)]->m_nDocID == doc.m_nDocID;
}

int DocumentsList::FindPosByPath(const char* path) const
{
    for (int i = 0; i < GetCount(); ++i) {
        const NoteDocument* doc = m_lstDocs[static_cast<size_t>(i)].get();
        if (doc->IsOpen() && PathsEqual(doc->m_strPath.c_str(), path))
            return i;
    }
    return -1;
}

int DocumentsList::FindPosByBaseName(const char* name) const
{
    const std::string wanted = name ? name : "";
    for (int i = 0; i < GetCount(); ++i) {
        const NoteDocument* doc = m_lstDocs[static_cast<size_t>(i)].get();
        // Unlike FindPosByPath, this comparison respects case.
        if (doc->IsOpen() && GetBaseName(doc->m_strPath) == wanted)
            return i;
    }
    return -1;
}

int DocumentsList::FindPosByUID(const std::string& uid) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_lstDocs[static_cast<size_t>(i)]->IsOpen() && m_lstDocs[static_cast<size_t>(i)]->m_strUID == uid)
            return i;
    return -1;
}

int DocumentsList::GetModifiedCount() const
{
    int count = 0;
    for (const std::unique_ptr<NoteDocument>& doc : m_lstDocs)
        if (doc->m_bModified)
            ++count;
    return count;
}

// Null counts as an empty path, so two nulls are equal.
bool DocumentsList::PathsEqual(const char* a, const char* b)
{
    return StringsEqualInsensitive(a ? a : "", b ? b : "");
}

// The list keeps ownership; the pointer ends with the document's removal.
NoteDocument* DocumentsList::GetDoc(int idx) const
{
    if (idx < 0 || idx >= GetCount())
        return nullptr;
    return m_lstDocs[static_cast<size_t>(idx)].get();
}
