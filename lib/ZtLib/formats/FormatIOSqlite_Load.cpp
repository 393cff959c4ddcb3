// Loading a SQLite document: open (untrusted), sharing probe, upgrade, the
// note tree in one query, fresh IDs for colliding notes, tree repairs, the
// side tables, options and bookmarks, then the long-running transaction.
// Every value of the file is checked before use: a position outside the
// tree, a parent naming no note and parent cycles are repaired (and written
// back), so the tree walks of the model always reach every note.
#include "formats/FormatIOSqlite.h"

#include "DocumentIterator.h"
#include "Icons.h"
#include "NoteDocument.h"
#include "NoteDocument_TreeEdit.h"
#include "PixInfo.h"
#include "ProgressInfo.h"
#include "StopWatch.h"
#include "TextConvert.h"
#include "logger.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

bool g_bDebugMode = false;

namespace {

// Primary result code of an error record (the wrapper keeps extended codes).
int PrimaryCode(const CppSQLite3Exception& err)
{
    return err.errorCode() & 0xFF;
}

const char kTreeQuery[] =
    "select notes.note_id, notes.note_title, notes.icon_type, notes.icon_info, notes.note_pid, notes.note_pos, "
    "notes.is_readonly, notes.is_template, notes.is_expanded, notes.task_created_at, notes.task_due_at, "
    "notes.task_completed_at, notes.task_expire_at, notes.task_priority, notes.task_status, notes.task_repeating, "
    "notes.task_script_path, notes.task_last_acknowledged_at, notes.task_alarm_mode, notes.note_clone_id, "
    "notes.syntax_highlight, notes.use_custom_txt_color, notes.use_custom_bkg_color, notes.use_custom_font, "
    "notes.custom_txt_color, notes.custom_bkg_color, notes.custom_font, notes.icon_file_title, "
    "notes.icon_file_data, notes.icon_file_is_png, notes.is_finished, notes.use_custom_note_bkg_color, "
    "notes.custom_note_bkg_color, notes.date_created, notes.date_modified, notes.hash, notes.hash_html, "
    "COUNT(attachments.note_id), links.note_offset, links.lnk_length, links.target_url, links.target_note_id "
    "from notes LEFT JOIN attachments ON notes.note_id=attachments.note_id LEFT JOIN links ON "
    "notes.note_id=links.note_id AND links.note_offset=-1 GROUP BY notes.note_id";

// Positions beyond this are certainly wrong (a document cannot hold that
// many siblings); they are kept below it so adding an offset cannot
// overflow, and the sibling repair renumbers them.
constexpr int kMaxSiblingPos = 1 << 30;

bool Flag(CppSQLite3Query& q, int col)
{
    return q.getInt64Field(col, 0) > 0;
}

// A time column: SQL NULL, and the text 'NULL' that older writers stored,
// both mean "not set".
bool ReadTime(CppSQLite3Query& q, int col, Timestamp& out)
{
    if (q.fieldIsNull(col))
        return false;
    if (q.fieldDataType(col) == SQLITE_TEXT && strcasecmp(q.getStringField(col), "NULL") == 0)
        return false;
    out = static_cast<long long>(q.getInt64Field(col, 0));
    return true;
}

int ClampInt(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// A custom icon goes under the note's final ID (a fresh one after a
// collision), as the next icon number of the document.
void RegisterLoadedIcon(NoteDocument& doc, NoteNode& note, PixInfo& icon)
{
    icon.nOffset = doc.m_nNextIconNumber;
    doc.m_lstCustomIcons.Push(icon);
    doc.m_mapNoteIcon[note.strID] = doc.m_nNextIconNumber;
    if (note.nIconType == -3)
        note.strIconInfo = std::to_string(doc.m_nNextIconNumber);
    doc.m_nNextIconNumber++;
}

// The tree query's columns 38..41: the note's own link (the one at offset
// -1), when it has one.
void ReadWholeNoteLink(CppSQLite3Query& q, NoteNode& note)
{
    if (q.fieldIsNull(38))
        return;
    note.EnsureDataAllocated();
    LinkInfo& link = note.pData->link;
    link.nOffset = q.getIntField(38, -1);
    link.nLength = q.getIntField(39, -1);
    link.strURL = q.getStringField(40);
    link.strNoteID = q.getStringField(41);
}

}  // namespace

void FormatIO_Sqlite::OpenConnection(const char* path, CppSQLite3Exception& err)
{
    // Documents come from users and uploads: the schema is not trusted
    // (no triggers, views, unsafe functions), see CppSQLite3DB::open.
    m_db.open(path, &err, CppSQLite3DB::OPEN_UNTRUSTED | CppSQLite3DB::OPEN_ONE_THREAD);
    m_db.setBusyTimeout(5000);
    if (err.errorCode() == 0 && !m_strPassword.empty())
        m_db.setPassword(m_strPassword.c_str(), &err);
}

int FormatIO_Sqlite::OpenDatabase(const char* path, CppSQLite3Exception& err)
{
    Close();
    OpenConnection(path, err);
    if (_pfnTrace)
        m_db.trace(_pfnTrace, _pTraceData);
    m_strPath = path;

    CppSQLite3Exception pragma;
    m_db.execDML("PRAGMA synchronous=FULL", &pragma);
    if (err.errorCode() == 0)
        err = pragma;
    if (err.errorCode() != 0) {
        if (!m_strPassword.empty() && PrimaryCode(err) == SQLITE_NOTADB) {
            xLog(LOG_WARNING, "Error loading .ztde: Invalid password or corrupted file! Error: %s\n",
                 err.errorMessage());
            return LOAD_BAD_PASSWORD;
        }
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
        if (PrimaryCode(err) == SQLITE_BUSY)
            return LOAD_LOCKED;
        xLog(LOG_WARNING, "Format error 1.\n");
        return LOAD_PARSE_ERROR;
    }

    CppSQLite3Exception probe;
    m_db.execDML("BEGIN EXCLUSIVE", &probe);
    if (probe.errorCode() == 0) {
        m_bLoadedByOtherProcess = false;
        m_db.execDML("ROLLBACK", &probe);
    } else if (PrimaryCode(probe) == SQLITE_READONLY) {
        m_bLoadedByOtherProcess = false;
    } else {
        m_bLoadedByOtherProcess = true;
        if (!FormatIO_Base::_bEnableSharing)
            return LOAD_LOCKED;
    }
    // After the probe: its lock read the header, so a WAL file shows as one.
    KeepJournalWhileOpen();
    xLog(LOG_DEBUG, "Sqlite database opened successfully\n");
    return LOAD_OK;
}

int FormatIO_Sqlite::ProbeAndUpgrade(CppSQLite3Exception& err)
{
    if (!m_bLoadedByOtherProcess) {
        m_db.execDML("PRAGMA count_changes=OFF", &err);
        if (err.errorCode() != 0) {
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
            if (PrimaryCode(err) == SQLITE_BUSY)
                return LOAD_LOCKED;
            xLog(LOG_WARNING, "Format error 2.\n");
            return LOAD_PARSE_ERROR;
        }
        if (!CheckFormatUpgrade(err)) {
            xLog(LOG_INFO, "Format upgrade skipped\n");
        } else if (err.errorCode() == 0) {
            xLog(LOG_INFO, "Format upgrade committed\n");
            m_db.execDML("COMMIT", &err);
            if (err.errorCode() == 0) {
                m_nFormatVersion = SQLITE_FORMAT_VERSION;
                // A rebuilt notes table has no is_task column any more.
                m_bNotesHasIsTask = m_db.getTableColExists("notes", "is_task");
            }
        } else {
            xLog(LOG_ERROR, "Format upgrade failed: %s\n", err.errorMessage());
            if (PrimaryCode(err) != SQLITE_READONLY) {
                CppSQLite3Exception rollback;
                m_db.execDML("ROLLBACK", &rollback);
            }
            m_nFormatVersion = -1;  // detected again by the next attempt
            return LOAD_UPGRADE_FAILED;
        }
    }
    if (err.errorCode() != 0) {
        if (!m_strPassword.empty() && PrimaryCode(err) == SQLITE_NOTADB) {
            xLog(LOG_WARNING, "Error loading .ztde: Invalid password or corrupted file! Error: %s\n",
                 err.errorMessage());
            return LOAD_BAD_PASSWORD;
        }
        xLog(LOG_ERROR, "Error loading .ztde/.ztde: %s\n", err.errorMessage());
        if (PrimaryCode(err) == SQLITE_BUSY)
            return LOAD_LOCKED;
        if (PrimaryCode(err) == SQLITE_READONLY)
            return LOAD_UPGRADE_FAILED;
        xLog(LOG_WARNING, "Format error 3.\n");
        return LOAD_PARSE_ERROR;
    }
    return LOAD_OK;
}

bool FormatIO_Sqlite::ReadNoteRow(CppSQLite3Query& q, NoteNode& note, PixInfo& icon) const
{
    note.nIconType = q.getIntField(2, -2);
    note.strIconInfo = q.getStringField(3);
    note.strParentID = q.getStringField(4);
    const long long pos = q.getInt64Field(5, -1);
    note.nPos = (pos < 0 || pos > kMaxSiblingPos) ? kMaxSiblingPos : static_cast<int>(pos);
    note.bReadOnly = Flag(q, 6);
    note.bTemplate = Flag(q, 7);
    note.bExpanded = Flag(q, 8);

    Timestamp created;
    if (ReadTime(q, 9, created)) {
        note.EnsureDataAllocated();
        Task& task = note.pData->task;
        task.bEnabled = true;
        task.dtCreated = created;
        ReadTime(q, 10, task.dtDue);
        ReadTime(q, 11, task.dtCompleted);
        ReadTime(q, 12, task.dtExpire);
        task.nPriority = q.getIntField(13, 0);
        task.nStatus = q.getIntField(14, 0);
        task.nRepeating = q.getIntField(15, 0);
        task.strScriptPath = q.getStringField(16);
        ReadTime(q, 17, task.dtLastAck);
        task.nAlarmMode = q.getIntField(18, 0);
    }

    note.strCloneOfID = q.getStringField(19);
    const std::string language = q.getStringField(20);
    if (!language.empty())
        note.SetSourceLanguage(language.c_str());
    note.bUseCustomTxtColor = Flag(q, 21);
    note.bUseCustomBkgColor = Flag(q, 22);
    note.bUseCustomFont = Flag(q, 23);
    ParseStoredColour(q.getStringField(24), note.colorText);
    ParseStoredColour(q.getStringField(25), note.colorBkg);
    note.strCustomFont = q.getStringField(26);
    SanitizeFont(note.strCustomFont);

    bool hasIcon = false;
    int iconLen = 0;
    const unsigned char* iconBytes = q.fieldIsNull(28) ? nullptr : q.getBlobField(28, iconLen);
    if (iconBytes && iconLen > 0) {
        // Undecodable bytes are ignored; LoadFromBuffer bounds the pixels.
        if (GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(reinterpret_cast<const char*>(iconBytes),
                                                        static_cast<unsigned long long>(iconLen), -1, -1)) {
            icon.pPixbuf = PixbufRef::Adopt(pixbuf);
            // Kept as stored, so a save writes the same bytes again.
            icon.strData.assign(reinterpret_cast<const char*>(iconBytes), static_cast<size_t>(iconLen));
            icon.strName = q.getStringField(27);
            icon.bPNG = Flag(q, 29);
            hasIcon = true;
        }
    }

    note.bFinished = Flag(q, 30);
    note.bUseCustomNoteBkgColor = Flag(q, 31);
    ParseStoredColour(q.getStringField(32), note.colorNoteBkg);
    note.nDateCreated = q.getInt64Field(33, 0);
    note.nDateModified = q.getInt64Field(34, 0);
    note.strHash = q.getStringField(35);
    note.strHashHtml = q.getStringField(36);
    note.bHasAttachments = q.getInt64Field(37, 0) > 0;
    return hasIcon;
}

// What the rows of one load share: where the file's top-level notes go, the
// IDs taken so far, and the document an import also writes to.
struct FormatIO_Sqlite::TreeLoad {
    NoteDocument& doc;
    const std::string& targetParent;
    int childOffset;
    FormatIO_DynamicBase* importTarget;
    std::unordered_set<std::string> seen;
};

int FormatIO_Sqlite::ReadNoteTree(NoteDocument& doc, const std::string& targetParent, int childOffset,
                                  FormatIO_Base* target, CppSQLite3Exception& err)
{
    if (m_bProgress)
        CountRowsForProgress(doc);
    FormatIO_DynamicBase* importTarget = nullptr;
    if (target && target != this && target->IsDynamic())
        importTarget = dynamic_cast<FormatIO_DynamicBase*>(target);
    TreeLoad load{doc, targetParent, childOffset, importTarget, {}};

    CppSQLite3Query q = m_db.execQuery(kTreeQuery, &err);
    if (err.errorCode() != 0)
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
    int progress = 0;
    while (!q.eof()) {
        if (ProgressInfo::_bCanceled)
            return LOAD_ABORTED;
        LoadTreeRow(q, load);
        CppSQLite3Exception step;
        q.nextRow(&step);
        if (step.errorCode() != 0) {
            xLog(LOG_ERROR, "%s\n", step.errorMessage());
            xLog(LOG_WARNING, "Format error 6.\n");
            return LOAD_PARSE_ERROR;
        }
        if (m_bProgress)
            ProgressInfo::SetCurrentSize(++progress);
    }
    return TreeQueryResult(err);
}

void FormatIO_Sqlite::CountRowsForProgress(NoteDocument& doc)
{
    auto scalar = [&](const char* sql) {
        CppSQLite3Exception one;
        const int n = m_db.execScalar(sql, &one);
        if (one.errorCode() != 0) {
            xLog(LOG_ERROR, "%s\n", one.errorMessage());
            return 0;
        }
        return std::max(n, 0);
    };
    const int notes = scalar("select count(*) from notes");
    const int tags = scalar("select count(*) from tags, tags_notes WHERE tags.tag_id=tags_notes.tag_id");
    const int props = scalar("select count(*) from custom_properties");
    ProgressInfo::SetTotalSize(static_cast<int>(std::min<long long>(INT_MAX, 0LL + notes + tags + props)));
    // A count is a hint from the file: reserve at most what the file
    // could hold (about 100 bytes a row at least) and never above a bound.
    if (notes > 0)
        doc.ReserveNotesMemory(std::min(notes, 1 << 20));
}

void FormatIO_Sqlite::LoadTreeRow(CppSQLite3Query& q, TreeLoad& load)
{
    NoteNode note;
    note.strID = q.getStringField(0);
    note.SetTitle(q.getStringField(1));
    if (note.strID.empty()) {
        // Titles of encrypted documents stay out of the log.
        if (IsEncrypted())
            xLog(LOG_ERROR, "Note with empty ID detected!\n");
        else
            xLog(LOG_ERROR, "Note with empty ID detected [title: %s]!\n", note.strTitle.c_str());
        return;
    }
    PixInfo icon;
    const bool hasIcon = ReadNoteRow(q, note, icon);
    PlaceLoadedNote(note, load);
    const std::string fileId = note.strID;
    GiveLoadedNoteOwnID(note, load);
    if (hasIcon)
        RegisterLoadedIcon(load.doc, note, icon);
    ReadWholeNoteLink(q, note);
    NormalizeBuiltinIcon(note);
    if (load.importTarget)
        ImportLoadedNote(note, fileId, load);
    AssertNodeValid(fileId);
    load.doc.PushNodeMove(note);
}

// A parent the load gave a fresh ID is named by it; the file's top-level
// notes go under the target parent, after its children.
void FormatIO_Sqlite::PlaceLoadedNote(NoteNode& note, const TreeLoad& load) const
{
    if (!note.strParentID.empty()) {
        auto mapped = m_mapOldToNew.find(note.strParentID);
        if (mapped != m_mapOldToNew.end())
            note.strParentID = mapped->second;
    } else {
        note.strParentID = load.targetParent;
        note.nPos = std::min(kMaxSiblingPos, note.nPos + load.childOffset);
    }
}

// A note whose ID the file holds twice, or the document holds already, gets
// a fresh one; for the latter the old-new pairs let references follow it.
void FormatIO_Sqlite::GiveLoadedNoteOwnID(NoteNode& note, TreeLoad& load)
{
    const std::string fileId = note.strID;
    if (!load.seen.insert(fileId).second) {
        // The file holds the ID twice (GROUP BY keeps text '1' and
        // integer 1 apart); the second copy gets an ID of its own.
        NoteDocument::GenerateUniqueNodeID(note.strID);
        xLog(LOG_ERROR, "Duplicate note ID in the file: %s, given %s\n", fileId.c_str(), note.strID.c_str());
        load.seen.insert(note.strID);
    } else if (load.doc.GetIdxFromID(note.strID) >= 0) {
        std::string fresh;
        NoteDocument::GenerateUniqueNodeID(fresh);
        m_mapNewToOld[fresh] = note.strID;
        m_mapOldToNew[note.strID] = fresh;
        note.strID = fresh;
        load.seen.insert(fresh);
        if (!note.strCloneOfID.empty()) {
            m_mapNewToCloneOf[fresh] = note.strCloneOfID;
            note.strCloneOfID.clear();
        }
    }
}

// Every part goes along, the note's attributes (dates, icon, flags, colours,
// font) and its own icon picture included; the parts are read under the ID
// the file gave the note.
void FormatIO_Sqlite::ImportLoadedNote(NoteNode& note, const std::string& fileId, TreeLoad& load)
{
    const unsigned kImportMask = 0x26BD | NODE_INFO;
    load.importTarget->OnNodeInsert(note, false);
    const std::string current = note.strID;
    note.strID = fileId;
    FetchNodeInfo(note, kImportMask);
    note.strID = current;
    load.importTarget->OnNodeUpdate(note, kImportMask, true, nullptr);
    SetNoteCustomIcon(load.doc, note.strID, note, *load.importTarget);
}

int FormatIO_Sqlite::TreeQueryResult(const CppSQLite3Exception& err)
{
    if (err.errorCode() == 0)
        return LOAD_OK;
    xLog(LOG_ERROR, "%s\n", err.errorMessage());
    if (PrimaryCode(err) == SQLITE_BUSY) {
        xLog(LOG_ERROR, "Error loading .ztdb/.ztde: Sql database locked!\n");
        Close();
        return LOAD_LOCKED;
    }
    xLog(LOG_ERROR, "Error loading .ztdb/.ztde: Sql [%s] failed! Error: %s\n", kTreeQuery, err.errorMessage());
    return LOAD_FAILED;
}

void FormatIO_Sqlite::SetNoteCustomIcon(NoteDocument& doc, const std::string& iconOf, NoteNode& note,
                                        FormatIO_DynamicBase& to)
{
    auto icon = doc.m_mapNoteIcon.find(iconOf);
    if (icon == doc.m_mapNoteIcon.end())
        return;
    for (PixInfo& picture : doc.m_lstCustomIcons)
        if (picture.nOffset == icon->second) {
            to.OnNodeCustomIconSet(note, picture);
            return;
        }
}

void FormatIO_Sqlite::FixRemappedIDs(FormatIO_Base* target)
{
    if (!m_pDoc || target == this || m_mapNewToOld.empty())
        return;
    NoteDocument& doc = *m_pDoc;
    FormatIO_DynamicBase* dynamic =
        (target && target->IsDynamic()) ? dynamic_cast<FormatIO_DynamicBase*>(target) : nullptr;
    std::vector<NoteNode>& notes = doc.GetNodeList();
    const size_t first = static_cast<size_t>(std::max(0, m_nFirstLoadedNote));
    bool cloneSet = false;
    for (const auto& [fresh, old] : m_mapNewToOld) {
        auto cloneIt = m_mapNewToCloneOf.find(fresh);
        const std::string src = cloneIt == m_mapNewToCloneOf.end() ? std::string() : cloneIt->second;
        for (size_t i = first; i < notes.size(); ++i) {
            NoteNode& note = notes[i];
            if (note.strParentID == old)
                note.strParentID = fresh;
            if (note.strID == fresh && !src.empty()) {
                auto mapped = m_mapOldToNew.find(src);
                note.strCloneOfID = mapped == m_mapOldToNew.end() ? std::string() : mapped->second;
                cloneSet = true;
            }
            if (doc.UnregisterCloneRelation(old, note.strID))
                doc.RegisterCloneRelation(fresh, note.strID);
            note.EnsureDataAllocated();
            LinkInfo& link = note.pData->link;
            if (link.strURL.empty() && link.strNoteID == old)
                link.strNoteID = fresh;
            for (LinkInfo& l : note.pData->richText.lstLinks)
                if (l.strURL.empty() && l.strNoteID == old)
                    l.strNoteID = fresh;
            if (dynamic)
                dynamic->OnNodeUpdate(note, 0x2150, false, nullptr);
        }
        doc.m_lstBookmarks.ReplacePath(old.c_str(), fresh.c_str());
    }
    if (cloneSet)
        doc.RefreshCloneMaps();
}

int FormatIO_Sqlite::GetChildIDs(const std::string& parentId, std::vector<std::string>& ids) const
{
    if (!m_pDoc)
        return 0;
    int n = 0;
    for (const NoteNode& note : m_pDoc->GetNodeList())
        if (note.strParentID == parentId) {
            ids.push_back(note.strID);
            ++n;
        }
    return n;
}

void FormatIO_Sqlite::AssertNodeValid(const std::string& noteId) const
{
    if (!g_bDebugMode)
        return;
    CppSQLite3Exception err;
    CppSQLite3Statement st =
        m_db.compileStatement("SELECT note_pos FROM notes WHERE note_pid=? ORDER BY note_pos ASC", &err);
    st.bind(1, noteId.c_str(), &err);
    CppSQLite3Query q = st.execQuery(&err);
    for (int i = 0; !q.eof() && err.errorCode() == 0; q.nextRow(&err), ++i) {
        const int value = q.getIntField(0, -1);
        if (value != i) {
            xLog(LOG_ERROR, "Sqlite format: error with tree position (starting from %d) for parent node=%s (val=%d)\n",
                 i, noteId.c_str(), value);
            return;
        }
    }
    if (err.errorCode() != 0)
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
}

namespace {

// The loaded notes under repair: the parent of each (by index) and which of
// them changed. Notes before first were in the document before the load.
class TreeRepair
{
public:
    TreeRepair(std::vector<NoteNode>& notes, size_t first) : m_notes(notes), m_nFirst(first), m_dirty(notes.size())
    {
        m_mapIndex.reserve(notes.size());
        for (size_t i = 0; i < notes.size(); ++i)
            m_mapIndex.emplace(notes[i].strID, i);
    }

    bool Changed() const { return m_bChanged; }
    // By index: the note was changed.
    const std::vector<bool>& Dirty() const { return m_dirty; }

    // A parent ID that names no note becomes empty (top level).
    void ClearUnknownParents()
    {
        for (size_t i = m_nFirst; i < m_notes.size(); ++i)
            if (ParentOf(i) == -2) {
                xLog(LOG_ERROR, "Invalid parent ID detected in the note: %s\n", m_notes[i].strParentID.c_str());
                m_notes[i].strParentID.clear();
                MarkDirty(i);
            }
    }

    // Parent cycles (a note under itself, A under B under A) are broken by
    // putting the cycle's first note in node order at the top level. Each
    // note is walked up from once: a walk ends at the top, at a note an
    // earlier walk finished, or on its own path (a cycle).
    void BreakParentCycles()
    {
        // 0 unvisited, 1 on the current path, 2 finished.
        std::vector<unsigned char> state(m_notes.size(), 0);
        std::vector<size_t> path;
        for (size_t start = 0; start < m_notes.size(); ++start) {
            if (state[start] != 0)
                continue;
            path.clear();
            for (size_t cur = start;;) {
                state[cur] = 1;
                path.push_back(cur);
                const long long p = ParentOf(cur);
                if (p < 0 || state[static_cast<size_t>(p)] == 2)
                    break;
                if (state[static_cast<size_t>(p)] == 1) {
                    BreakCycle(path, static_cast<size_t>(p));
                    break;
                }
                cur = static_cast<size_t>(p);
            }
            for (size_t n : path)
                state[n] = 2;
        }
    }

    // Every list of siblings is renumbered 0..n-1 in the order of its stored
    // positions (equal positions: IDs in case-insensitive descending order).
    void RenumberSiblings()
    {
        std::unordered_map<std::string, std::vector<size_t>> lists;
        for (size_t i = 0; i < m_notes.size(); ++i)
            lists[m_notes[i].strParentID].push_back(i);
        for (auto& [parent, children] : lists) {
            std::sort(children.begin(), children.end(), [&](size_t a, size_t b) {
                if (m_notes[a].nPos != m_notes[b].nPos)
                    return m_notes[a].nPos < m_notes[b].nPos;
                const int c = strcasecmp(m_notes[a].strID.c_str(), m_notes[b].strID.c_str());
                if (c != 0)
                    return c > 0;
                return a < b;
            });
            for (size_t k = 0; k < children.size(); ++k)
                SetPosition(children[k], static_cast<int>(k));
        }
    }

private:
    // -1 for a top-level note, -2 for a parent ID that names no note.
    long long ParentOf(size_t i) const
    {
        if (m_notes[i].strParentID.empty())
            return -1;
        auto it = m_mapIndex.find(m_notes[i].strParentID);
        return it == m_mapIndex.end() ? -2 : static_cast<long long>(it->second);
    }

    // The path from its note p to its end is a cycle.
    void BreakCycle(const std::vector<size_t>& path, size_t p)
    {
        const auto from = std::find(path.begin(), path.end(), p);
        const size_t breakAt = *std::min_element(from, path.end());
        xLog(LOG_ERROR, "Parent cycle detected at the note: %s (parent %s), moved to the top level\n",
             m_notes[breakAt].strID.c_str(), m_notes[breakAt].strParentID.c_str());
        m_notes[breakAt].strParentID.clear();
        MarkDirty(breakAt);
    }

    void SetPosition(size_t i, int pos)
    {
        NoteNode& note = m_notes[i];
        if (note.nPos == pos)
            return;
        if (i >= m_nFirst)
            xLog(LOG_WARNING, "Invalid sibling index %d detected in the note: %s\n", note.nPos, note.strID.c_str());
        note.nPos = pos;
        MarkDirty(i);
    }

    void MarkDirty(size_t i) { m_dirty[i] = m_bChanged = true; }

    std::vector<NoteNode>& m_notes;
    const size_t m_nFirst;
    std::unordered_map<std::string, size_t> m_mapIndex;
    std::vector<bool> m_dirty;
    bool m_bChanged = false;
};

}  // namespace

// One pass over the loaded tree, linear in the number of notes (plus the
// sort of each list of siblings): unknown parents, then parent cycles, then
// sibling positions (see TreeRepair). Each change is logged and written
// through (see WriteRepairedPositions).
bool FormatIO_Sqlite::RepairTree(NoteDocument& doc)
{
    std::vector<NoteNode>& notes = doc.GetNodeList();
    const size_t first = static_cast<size_t>(std::max(0, m_nFirstLoadedNote));
    TreeRepair repair(notes, first);
    repair.ClearUnknownParents();
    repair.BreakParentCycles();
    repair.RenumberSiblings();
    if (!repair.Changed())
        return false;
    doc.RebuildMap();
    doc.m_mapChildCount.clear();
    for (const NoteNode& note : notes)
        doc_edit::AddChildCount(doc, note.strParentID, 1);
    WriteRepairedPositions(notes, repair.Dirty(), first);
    return true;
}

// Repairs go to the database that will hold the notes: this one for a plain
// load, the document's own for an import into a SQLite document; an import
// into another kind of document leaves the source file as it is.
void FormatIO_Sqlite::WriteRepairedPositions(std::vector<NoteNode>& notes, const std::vector<bool>& dirty, size_t first)
{
    FormatIO_Base* owner = m_pDoc ? m_pDoc->m_pFormat.get() : nullptr;
    FormatIO_DynamicBase* importTarget =
        (owner && owner != this && owner->IsDynamic()) ? dynamic_cast<FormatIO_DynamicBase*>(owner) : nullptr;
    const bool write = m_pDoc && (!owner || owner == this || importTarget);
    if (!write)
        return;
    for (size_t i = first; i < notes.size(); ++i) {
        if (!dirty[i])
            continue;
        if (importTarget)
            importTarget->OnNodeUpdate(notes[i], NODE_POSITION, false, nullptr);
        else
            WriteNodePosition(notes[i]);
    }
}

int FormatIO_Sqlite::ReadSideTables(NoteDocument& doc)
{
    struct Side {
        const char* sql;
        int kind;
    };
    static const Side kSides[] = {
        {"select note_id, anc_name FROM anchors", 0},
        {"select note_id FROM deletions", 1},
        {"select att_code FROM deletions_attachments", 2},
    };
    for (const Side& side : kSides) {
        CppSQLite3Exception err;
        CppSQLite3Query q = m_db.execQuery(side.sql, &err);
        for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err)) {
            if (ProgressInfo::_bCanceled)
                return LOAD_ABORTED;
            if (side.kind == 0)
                doc.m_mapAnchors[q.getStringField(1)] = q.getStringField(0);
            else if (side.kind == 1)
                doc.m_mapDeletedNotes[q.getStringField(0)] = 1;
            else
                doc.m_mapDeletedAtts[q.getStringField(0)] = 1;
        }
        if (err.errorCode() != 0)
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
    }
    return LOAD_OK;
}

int FormatIO_Sqlite::ReadTagsAndProperties(NoteDocument& doc, CppSQLite3Exception& err)
{
    // Test T1: a failure (also one recorded earlier in the load) ends the
    // load of a writable file; a read-only file loads what it can.
    auto check = [&](const char* sql, LogLevel busyLevel, const char* busyLine) -> int {
        if (err.errorCode() == 0)
            return LOAD_OK;
        if (PrimaryCode(err) == SQLITE_BUSY) {
            xLog(busyLevel, busyLine, err.errorMessage());
            Close();
            return LOAD_LOCKED;
        }
        xLog(LOG_ERROR, "Error loading .ztdb/.ztde: Sql [%s] failed! Error: %s\n", sql, err.errorMessage());
        return IsFileWritable() ? LOAD_UNSUPPORTED_FORMAT : LOAD_OK;
    };
    const char* busy = "Error loading .ztdb/.ztde: Sql database locked! Error: %s\n";

    const char kTags[] =
        "select tags_notes.note_id, tags.tag_name from tags, tags_notes WHERE tags.tag_id=tags_notes.tag_id";
    int rc = check(kTags, LOG_ERROR, busy);
    if (rc != LOAD_OK)
        return rc;
    {
        CppSQLite3Query q = m_db.execQuery(kTags, &err);
        for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err)) {
            if (ProgressInfo::_bCanceled)
                return LOAD_ABORTED;
            const int idx = doc.GetIdxFromID(q.getStringField(0));
            if (idx < 0)
                continue;
            NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(idx));
            note.EnsureDataAllocated();
            std::string keywords = note.pData->strKeywords;
            tag_list_quote(keywords);
            const std::string tag = q.getStringField(1);
            if (keywords.empty())
                keywords = ";";
            keywords += tag + ";";
            note.SetKeywords(keywords.c_str());
            doc.m_mapTags[tag]++;
        }
    }
    rc = check(kTags, LOG_ERROR, busy);
    if (rc != LOAD_OK)
        return rc;

    const char kProps[] = "select note_id, prop_name, prop_value from custom_properties";
    rc = check(kProps, LOG_WARNING, busy);
    if (rc != LOAD_OK)
        return rc;
    {
        CppSQLite3Query q = m_db.execQuery(kProps, &err);
        for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err)) {
            if (ProgressInfo::_bCanceled)
                return LOAD_ABORTED;
            const std::string noteId = q.getStringField(0);
            CustomProperty prop(q.getStringField(1), q.getStringField(2));
            doc.m_mapCustomPropUse[prop.strName]++;
            if (noteId.empty()) {
                doc.m_lstCustomProps.push_back(std::move(prop));
                continue;
            }
            const int idx = doc.GetIdxFromID(noteId);
            if (idx < 0)
                continue;
            NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(idx));
            note.EnsureDataAllocated();
            note.pData->lstProperties.push_back(std::move(prop));
        }
    }
    return check(kProps, LOG_ERROR, "Error loading .ztdb/.ztde: Sql database locked!\n");
}

int FormatIO_Sqlite::ReadOptions(NoteDocument& doc, FormatIO_Base* target)
{
    auto read = [this](const char* name, std::string& value) {
        CppSQLite3Exception err;
        CppSQLite3Statement st = m_db.compileStatement("SELECT opt_value FROM options WHERE opt_name = ?", &err);
        st.bind(1, name, &err);
        CppSQLite3Query q = st.execQuery(&err);
        if (err.errorCode() != 0) {
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
            return -1;
        }
        if (q.eof())
            return 0;
        value = q.getStringField(0);
        return 1;
    };
    std::string value;
    if (read("is_readonly", value) > 0)
        doc.m_bReadOnly = std::atoll(value.c_str()) > 0;
    if (read("prop_modified", value) > 0)
        doc.m_nPropModified = static_cast<int64_t>(std::strtoull(value.c_str(), nullptr, 10) & 0xFFFFFFFFu);
    if (read("start_node", value) > 0)
        doc.m_nCurNote = value.empty() ? -1 : doc.GetIdxFromID(value);
    const bool own = !target || target == this;
    if (read("doc_title", value) > 0 && own)
        doc.m_strTitle = value;
    if (read("doc_author", value) > 0 && own)
        doc.m_strAuthor = value;
    if (read("doc_UID", value) > 0)
        doc.m_strUID = value;

    m_nStoredFormatVersion = -1;
    const int rc = read("format_version", value);
    if (rc < 0 && IsFileWritable())
        return LOAD_PARSE_ERROR;
    if (rc > 0)
        m_nStoredFormatVersion = ClampInt(std::atoll(value.c_str()));
    return LOAD_OK;
}

void FormatIO_Sqlite::ReadBookmarks(NoteDocument& doc)
{
    const char kSql[] = "select node_id, book_title FROM bookmarks ORDER BY book_pos ASC";
    CppSQLite3Exception err;
    CppSQLite3Query q = m_db.execQuery(kSql, &err);
    for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err)) {
        if (ProgressInfo::_bCanceled)
            return;
        doc.m_lstBookmarks.Insert(q.getStringField(1), q.getStringField(0), -1);
    }
    if (err.errorCode() != 0)
        xLog(LOG_ERROR, "Error loading .ztdb/.ztde: Sql [%s] failed! Error: %s\n", kSql, err.errorMessage());
}

int FormatIO_Sqlite::Load(const char* path, NoteDocument& doc, int arg)
{
    if (!path)
        return LOAD_FILE_NOT_FOUND;
    xLog(LOG_INFO, "Sqlite::Load(%s)\n", path);
    StopWatch watch;
    m_pDoc = &doc;
    std::string targetParent;
    if (arg >= 0 && arg < static_cast<int>(doc.GetNodeList().size()))
        targetParent = doc.GetNodeByIdx(static_cast<uint64_t>(arg)).strID;
    const int childOffset = DocumentIterator(doc).CalcChildCount(targetParent, false);
    FormatIO_Base* target = doc.m_pFormat.get();
    m_mapNewToOld.clear();
    m_mapOldToNew.clear();
    m_mapNewToCloneOf.clear();
    m_nFirstLoadedNote = static_cast<int>(doc.GetNodeList().size());

    CppSQLite3Exception openErr;
    int rc = OpenDatabase(path, openErr);
    if (rc != LOAD_OK)
        return rc;
    rc = ProbeAndUpgrade(openErr);
    if (rc != LOAD_OK)
        return rc;

    xLog(LOG_DEBUG, "Sqlite load note tree\n");
    CppSQLite3Exception loadErr;
    rc = ReadNoteTree(doc, targetParent, childOffset, target, loadErr);
    if (rc != LOAD_OK)
        return rc;
    xLog(LOG_DEBUG, "Sqlite: done loading note tree\n");
    doc.m_nNodeCount = static_cast<int>(doc.GetNodeList().size());
    doc.RebuildMap();
    FixRemappedIDs(target);

    rc = ReadSideTables(doc);
    if (rc != LOAD_OK)
        return rc;
    RepairTree(doc);
    rc = ReadTagsAndProperties(doc, loadErr);
    if (rc != LOAD_OK)
        return rc;
    FixCustomPropertiesTable();
    rc = ReadOptions(doc, target);
    if (rc != LOAD_OK)
        return rc;
    ReadBookmarks(doc);

    StartTransaction(loadErr);
    if (loadErr.errorCode() != 0)
        xLog(LOG_ERROR, "Error loading .ztdb/.ztde: [BEGIN EXCLUSIVE] failed! Error: %s\n", loadErr.errorMessage());
    doc.RefreshCloneMaps();
    if (ProgressInfo::_bCanceled) {
        Close();
        return LOAD_ABORTED;
    }
    std::string elapsed;
    StopWatch::FormatDiffMsec(watch.GetElapsedMiliSeconds(), elapsed);
    xLog(LOG_INFO, "Sqlite::Load(%s) - success, done in %s\n", path, elapsed.c_str());
    return LOAD_OK;
}
