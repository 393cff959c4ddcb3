// The documents a program has open: owns them, remembers the current one and
// finds one by path, base name, unique ID or numeric id. The server keeps one
// process-wide list of the documents its handlers have loaded.
// Thread-safety: none; the server uses its list only under its server-wide
// lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GuiControllerBase;
class NoteDocument;

class DocumentsList
{
public:
    DocumentsList();
    // Frees only the list: the documents still in it stay alive (their
    // owner closes them with CloseAllDocuments first; the server does so at
    // exit, before the storage their formats use is gone).
    ~DocumentsList();
    DocumentsList(const DocumentsList&) = delete;
    DocumentsList& operator=(const DocumentsList&) = delete;

    // Creates an empty document using m_pGuiController (also when null),
    // inserts it at pos (appends when pos is negative or not below the
    // count); with makeCurrent it becomes current. Returns its index.
    int AddDocument(bool makeCurrent, int pos);
    // Deletes the document at idx (closed without saving) and removes it;
    // keeps m_nCurrent on the same document where it can. An invalid idx
    // does nothing.
    void CloseDocument(int idx);
    void CloseCurDocument();
    // Deletes every document; the list is empty and nothing is current.
    void CloseAllDocuments();
    // Closes, from the last to the first, every document whose format object
    // is dynamic.
    void CloseAllDynamicDocuments();
    // Moves the document at from to position to (the end when to is at or
    // beyond the last index); an invalid from does nothing. m_nCurrent is
    // not changed.
    void MoveDoc(int from, int to);

    // Index of that very object; -1.
    int GetDocIdx(const NoteDocument& doc) const;
    // Index of the document with that m_nDocID; -1.
    int GetDocIdxFromID(int64_t id) const;
    // The document with that m_nDocID; otherwise a process-wide empty
    // placeholder (never null, the same object every time).
    NoteDocument* GetDocByID(int64_t id) const;
    bool IsCurDocValid() const { return m_nCurrent >= 0 && m_nCurrent < GetCount(); }
    // A current document exists and has doc's m_nDocID.
    bool IsActiveDoc(const NoteDocument& doc) const;
    // First open document whose path equals path (PathsEqual); -1. Never a
    // document without a path.
    int FindPosByPath(const char* path) const;
    // First open document whose file name (without folder) equals name
    // exactly; -1.
    int FindPosByBaseName(const char* name) const;
    // First open document whose m_strUID equals uid; -1.
    int FindPosByUID(const std::string& uid) const;
    // Number of modified documents.
    int GetModifiedCount() const;
    // Equal ignoring ASCII case; two empty paths are equal, an empty and a
    // non-empty one are not. Null counts as empty.
    static bool PathsEqual(const char* a, const char* b);

    int GetCount() const { return static_cast<int>(m_lstDocs.size()); }
    // The document at idx; null for an invalid idx.
    NoteDocument* GetDoc(int idx) const;

    int m_nCurrent = -1;
    std::vector<std::unique_ptr<NoteDocument>> m_lstDocs;
    GuiControllerBase* m_pGuiController = nullptr;  // not owned

private:
    void RemoveAt(int idx);
};
