// Fake document formats for model tests.
#include "support/DocFakeFormats.h"

#include "NoteDocument.h"

#include <cstdio>

namespace {

// 16 becomes "0x10"; the longest 32-bit value, "0xffffffff", needs 11 bytes with its terminator
// and fits the buffer.
std::string Hex(unsigned v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

}  // namespace

// One count shared by all objects; the destructor lowers it, so a test can tell whether a format
// was deleted.
int FakeFormat::s_nAlive = 0;

FakeFormat::~FakeFormat()
{
    --s_nAlive;
}

// Opens no file and leaves the document's content alone: it notes the call and returns the result
// set in m_nLoadResult. Only the document's address is kept, so the pointer is valid no longer
// than the document.
int FakeFormat::Load(const char* path, NoteDocument& doc, int)
{
    m_pDoc = &doc;
    // Building a std::string from a null pointer is undefined, so a null path is kept as "".
    m_strLastPath = path ? path : "";
    ++m_nLoads;
    return m_nLoadResult;
}

// Writes nothing and never uses the walker; m_nSaveResult lets a test play a successful or a
// failed save.
int FakeFormat::Save(const char* path, RecursiveTreeWalker&)
{
    m_strLastPath = path ? path : "";
    ++m_nSaves;
    return m_nSaveResult;
}

FormatIO_Base* FakeFormat::CreateHtml()
{
    return new FakeFormat(FORMAT_HTML);
}

// Differs from CreateHtml in its type and in the encrypted flag, which is set on the object after
// construction; no encryption takes place.
FormatIO_Base* FakeFormat::CreateEncrypted()
{
    FakeFormat* f = new FakeFormat(FORMAT_HTML_ENC);
    f->m_bEncrypted = true;
    return f;
}

FormatIO_Base* FakeDynamicFormat::Create()
{
    return new FakeDynamicFormat(FORMAT_SQLITE);
}

// Ignores the path and logs the bare word "Load", so the expected log does not depend on file
// names.
int FakeDynamicFormat::Load(const char*, NoteDocument& doc, int)
{
    m_pDoc = &doc;
    Record("Load");
    return m_nLoadResult;
}

// Unlike FakeFormat::Save, this has no adjustable result and reports success each time.
int FakeDynamicFormat::Save(const char*, RecursiveTreeWalker&)
{
    Record("Save");
    return SAVE_OK;
}

// Answers from the note's own flag, so a test steers the reply by setting bHasAttachments.
bool FakeDynamicFormat::HasAttachments(NoteNode& note)
{
    Record("HasAttachments " + note.strID);
    return note.bHasAttachments;
}

// Claims to hold every note it is asked about, whether or not it was inserted before.
bool FakeDynamicFormat::HasNote(NoteNode& note)
{
    Record("HasNote " + note.strID);
    return true;
}

void FakeDynamicFormat::OnNodeInsert(NoteNode& note, bool renumber)
{
    // The bool is logged as a number, giving "OnNodeInsert <id> 1" or "OnNodeInsert <id> 0".
    Record("OnNodeInsert " + note.strID + " " + std::to_string(renumber));
}

void FakeDynamicFormat::OnNodeDeleted(NoteNode& note, bool isDeleted)
{
    Record("OnNodeDeleted " + note.strID + " " + std::to_string(isDeleted));
}

void FakeDynamicFormat::OnNodeTxtInsert(NoteNode& note, int offset, int length)
{
    Record("OnNodeTxtInsert " + note.strID + " " + std::to_string(offset) + " " + std::to_string(length));
}

void FakeDynamicFormat::OnNodeTxtDelete(NoteNode& note, int offset, int length)
{
    Record("OnNodeTxtDelete " + note.strID + " " + std::to_string(offset) + " " + std::to_string(length));
}

void FakeDynamicFormat::FetchNodeAtt(NoteNode& note, int index)
{
    Record("FetchNodeAtt " + note.strID + " " + std::to_string(index));
}

// Plays a store that supplies text on demand. The mask is only logged: whichever bits are set, a
// non-empty m_strFetchText becomes the note's text, while an empty one leaves the note untouched.
void FakeDynamicFormat::FetchNodeInfo(NoteNode& note, unsigned mask)
{
    Record("FetchNodeInfo " + note.strID + " " + Hex(mask));
    if (!m_strFetchText.empty()) {
        // Must come first, as pData is dereferenced on the next line.
        note.EnsureDataAllocated();
        note.pData->richText.SetText(m_strFetchText);
    }
}

// The bool and the string pointer are left out of the log, and nothing is written through the
// pointer.
void FakeDynamicFormat::OnNodeUpdate(NoteNode& note, unsigned mask, bool, std::string*)
{
    Record("OnNodeUpdate " + note.strID + " " + Hex(mask));
}

void FakeDynamicFormat::OnNodeUpdate_ReadOnly(NoteNode& note)
{
    Record("OnNodeUpdate_ReadOnly " + note.strID);
}

void FakeDynamicFormat::OnNodeAttAdded(NoteNode& note, int index)
{
    Record("OnNodeAttAdded " + note.strID + " " + std::to_string(index));
}

void FakeDynamicFormat::OnNodeAttRemoved(NoteNode& note, int index)
{
    Record("OnNodeAttRemoved " + note.strID + " " + std::to_string(index));
}

void FakeDynamicFormat::OnNodeAttUpdated(NoteNode& note, int index)
{
    Record("OnNodeAttUpdated " + note.strID + " " + std::to_string(index));
}

// Logs offset and byte count, as in "OnNodePixAdded <id> 5 120", while the overload without bytes
// stops after the offset; the log thus shows which of the two was called. The bytes themselves are
// kept for the test, and only those of the latest call.
void FakeDynamicFormat::OnNodePixAdded(NoteNode& note, PixInfo& picture, const std::string& bytes)
{
    m_strLastPixBytes = bytes;
    Record("OnNodePixAdded " + note.strID + " " + std::to_string(picture.nOffset) + " " + std::to_string(bytes.size()));
}

void FakeDynamicFormat::OnNodePixAdded(NoteNode& note, PixInfo& picture)
{
    Record("OnNodePixAdded " + note.strID + " " + std::to_string(picture.nOffset));
}

void FakeDynamicFormat::OnNodePixRemoved(NoteNode& note, int index)
{
    Record("OnNodePixRemoved " + note.strID + " " + std::to_string(index));
}

void FakeDynamicFormat::OnNodeTagAdded(NoteNode& note, const std::string& tag)
{
    Record("OnNodeTagAdded " + note.strID + " " + tag);
}

void FakeDynamicFormat::OnNodeTagRemoved(NoteNode& note, const std::string& tag)
{
    Record("OnNodeTagRemoved " + note.strID + " " + tag);
}

void FakeDynamicFormat::OnRemoveTag(const std::string& tag)
{
    Record("OnRemoveTag " + tag);
}

void FakeDynamicFormat::OnNodeCustomIconSet(NoteNode& note, PixInfo&)
{
    Record("OnNodeCustomIconSet " + note.strID);
}

void FakeDynamicFormat::OnNodeCustomIconRemoved(NoteNode& note)
{
    Record("OnNodeCustomIconRemoved " + note.strID);
}

// Logs both IDs, old one first, and changes no note.
void FakeDynamicFormat::ModifyNoteID(const std::string& oldId, const std::string& newId)
{
    Record("ModifyNoteID " + oldId + " " + newId);
}

// Leaves the caller's map as it was, so this format contributes no colours.
void FakeDynamicFormat::GetUsedColors(std::unordered_map<std::string, int>&)
{
    Record("GetUsedColors");
}

bool FakeDynamicFormat::BackupTo(const char* path)
{
    // A null path leaves "BackupTo " with its trailing space, which an expected log has to match.
    // No file is written, though the result is true.
    Record(std::string("BackupTo ") + (path ? path : ""));
    return true;
}

void FakeDynamicFormat::OnExpandAll()
{
    Record("OnExpandAll");
}

void FakeDynamicFormat::OnCollapseAll()
{
    Record("OnCollapseAll");
}

void FakeDynamicFormat::StoreGlobalData()
{
    Record("StoreGlobalData");
}
