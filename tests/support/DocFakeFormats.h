// Fake document formats for model tests: FakeFormat (a whole-file format
// with a chosen id and load/save result) and FakeDynamicFormat (an
// incremental format that records every hook call as a line of text, e.g.
// "FetchNodeInfo A 0xffff", "OnNodePixRemoved A 1", "OnNodeDeleted B 1").
// Their creators can be registered with FileFormatFactory.
#pragma once

#include "formats/FormatIODynamicBase.h"

#include <string>
#include <vector>

class FakeFormat : public FormatIO_Base
{
public:
    explicit FakeFormat(int id = FORMAT_HTML) : m_nId(id) { ++s_nAlive; }

    // Stores &doc in m_pDoc and returns m_nLoadResult; counts the call.
    int Load(const char* path, NoteDocument& doc, int arg) override;
    // Returns m_nSaveResult; counts the call.
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    int GetFormat() override { return m_nId; }
    bool IsEncrypted() override { return m_bEncrypted; }
    void SetPassword(const char* password) override { m_strPassword = password ? password : ""; }

    int m_nId;
    int m_nLoadResult = LOAD_OK;
    int m_nSaveResult = SAVE_OK;
    bool m_bEncrypted = false;
    int m_nLoads = 0;
    int m_nSaves = 0;
    std::string m_strLastPath;
    std::string m_strPassword;

    // Creators for FileFormatFactory: id 2 (plain) and id 3 (encrypted).
    static FormatIO_Base* CreateHtml();
    static FormatIO_Base* CreateEncrypted();
    // Number of FakeFormat objects alive (to show who deletes them).
    static int s_nAlive;
    FakeFormat(const FakeFormat&) = delete;
    FakeFormat& operator=(const FakeFormat&) = delete;
    ~FakeFormat() override;
};

class FakeDynamicFormat : public FormatIO_DynamicBase
{
public:
    explicit FakeDynamicFormat(int id = FORMAT_SQLITE) : m_nId(id) {}

    int Load(const char* path, NoteDocument& doc, int arg) override;
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    int GetFormat() override { return m_nId; }

    bool HasAttachments(NoteNode& note) override;
    bool HasNote(NoteNode& note) override;
    void OnNodeInsert(NoteNode& note, bool renumberSiblings) override;
    void OnNodeDeleted(NoteNode& note, bool isDeletedNote) override;
    void OnNodeTxtInsert(NoteNode& note, int offset, int length) override;
    void OnNodeTxtDelete(NoteNode& note, int offset, int length) override;
    void FetchNodeAtt(NoteNode& note, int index) override;
    // Records the call; when m_strFetchText is set, gives the note that text.
    void FetchNodeInfo(NoteNode& note, unsigned mask) override;
    void OnNodeUpdate(NoteNode& note, unsigned mask, bool flag, std::string* extra) override;
    void OnNodeUpdate_ReadOnly(NoteNode& note) override;
    void OnNodeAttAdded(NoteNode& note, int index) override;
    void OnNodeAttRemoved(NoteNode& note, int index) override;
    void OnNodeAttUpdated(NoteNode& note, int index) override;
    void OnNodePixAdded(NoteNode& note, PixInfo& picture, const std::string& encodedBytes) override;
    void OnNodePixAdded(NoteNode& note, PixInfo& picture) override;
    void OnNodePixRemoved(NoteNode& note, int index) override;
    void OnNodeTagAdded(NoteNode& note, const std::string& tag) override;
    void OnNodeTagRemoved(NoteNode& note, const std::string& tag) override;
    void OnRemoveTag(const std::string& tag) override;
    void OnNodeCustomIconSet(NoteNode& note, PixInfo& picture) override;
    void OnNodeCustomIconRemoved(NoteNode& note) override;
    void ModifyNoteID(const std::string& oldId, const std::string& newId) override;
    void GetUsedColors(std::unordered_map<std::string, int>& colors) override;
    bool BackupTo(const char* path) override;
    void OnExpandAll() override;
    void OnCollapseAll() override;
    void StoreGlobalData() override;

    int m_nId;
    int m_nLoadResult = LOAD_OK;
    std::string m_strFetchText;     // text FetchNodeInfo puts into notes (when non-empty)
    std::string m_strLastPixBytes;  // bytes of the last OnNodePixAdded with bytes
    std::vector<std::string> m_lstCalls;

    static FormatIO_Base* Create();

private:
    void Record(const std::string& line) { m_lstCalls.push_back(line); }
};
