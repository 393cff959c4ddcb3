// Saving a SQLite document: to its own file (store the document data and
// commit the long-running transaction), or to another file (a complete new
// database written from the document, then adopted). Also the transaction
// discipline, the file dump, the hash check, integrity check, compaction and
// the reverse link lookup.
#include "formats/FormatIOSqlite.h"

#include "GuiControllerBase.h"
#include "NoteDocument.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "logger.h"
#include "platform/Env.h"

#include <string>
#include <unordered_map>

namespace {

int PrimaryCode(const CppSQLite3Exception& err)
{
    return err.errorCode() & 0xFF;
}

// The line and result of a save to another file that failed with err.
int SaveFailed(const CppSQLite3Exception& err)
{
    xLog(LOG_ERROR, "Error saving .ztde/.ztde: %s\n", err.errorMessage() ? err.errorMessage() : "");
    return SAVE_FAILED;
}

}  // namespace

void FormatIO_Sqlite::CommitTransaction(CppSQLite3Exception& err)
{
    m_statements.Exec("COMMIT TRANSACTION", err);
    if (err.errorCode() == 0)
        return;
    xLog(LOG_ERROR, "%s\n", err.errorMessage());
    ForgetStoredRows();  // the transaction may have been rolled back
    // A failed COMMIT may have ended the transaction (SQLite rolls back on
    // some errors, e.g. a full disk): begin the next one so that later
    // changes never run in autocommit mode, each durable on its own.
    if (sqlite3_get_autocommit(m_db.getHandle()) != 0) {
        CppSQLite3Exception begin;
        StartTransaction(begin);
    }
}

int FormatIO_Sqlite::SaveInPlace()
{
    StoreGlobalData();
    CppSQLite3Exception err;
    m_bTransactionOpen = false;
    if (sqlite3_get_autocommit(m_db.getHandle()) == 0) {
        CommitTransaction(err);
        if (err.errorCode() != 0) {
            m_bTransactionOpen = true;
            xLog(LOG_ERROR, "Error saving .ztdb/.ztde: [COMMIT TRANSACTION] failed! Error: %s\n", err.errorMessage());
            return SAVE_FAILED;
        }
    }
    if (!m_bLoadedByOtherProcess) {
        if (m_nFormatVersion != SQLITE_FORMAT_VERSION)
            ForgetStoredRows();  // an upgrade rebuilds tables
        if (!CheckFormatUpgrade(err)) {
            xLog(LOG_INFO, "Format upgrade skipped\n");
        } else if (err.errorCode() != 0) {
            xLog(LOG_ERROR, "Format upgrade failed: %s\n", err.errorMessage());
            if (PrimaryCode(err) != SQLITE_READONLY) {
                CppSQLite3Exception rollback;
                m_db.execDML("ROLLBACK", &rollback);
            }
            CppSQLite3Exception begin;
            StartTransaction(begin);
            m_bTransactionOpen = true;
            return SAVE_WRITE_ERROR;
        } else {
            xLog(LOG_INFO, "Format upgrade committed\n");
            m_db.execDML("COMMIT", &err);
            m_nFormatVersion = SQLITE_FORMAT_VERSION;
        }
    }
    CppSQLite3Exception begin;
    StartTransaction(begin);
    m_bTransactionOpen = true;
    if (begin.errorCode() != 0) {
        xLog(LOG_ERROR, "Error saving .ztdb/.ztde: [BEGIN EXCLUSIVE] failed! Error: %s\n", begin.errorMessage());
        return SAVE_TRANSACTION_FAILED;
    }
    return SAVE_OK;
}

// The note as it goes into the new file: itself, or a working copy with a
// clone turned into a standalone note, a replaced clone-of ID, or (at the
// top of the walk) a new place. Returns false when the note is not written.
bool FormatIO_Sqlite::PrepareSavedNote(RecursiveTreeWalker& walker, int index, NoteNode& copy, bool& useCopy,
                                       int& answer, std::unordered_map<std::string, std::string>& replacement,
                                       int& result)
{
    NoteDocument& doc = *m_pDoc;
    NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(index));
    const int depth = walker.CalcRelativeDepth(index);
    bool convert = false;
    useCopy = false;
    if (note.IsClone() && !walker.IsNoteWithinWalk(note.strCloneOfID)) {
        if (answer == 0 && !doc.m_bKeepClones) {
            GuiControllerBase* gui = doc.m_pGui ? doc.m_pGui : &g_gui_base;
            answer = gui->ConvertClonesOnSave(note.strTitle.c_str());
            if (answer < 0) {
                result = SAVE_ABORTED;
                return false;
            }
        }
        if (answer == 1 && replacement.count(note.strCloneOfID) == 0) {
            replacement[note.strCloneOfID] = note.strID;
            xLog(LOG_INFO, "Export converts clone %s from original %s to become a new original parent\n",
                 note.strID.c_str(), note.strCloneOfID.c_str());
        }
        convert = answer == 2 || (answer == 1 && replacement[note.strCloneOfID] == note.strID);
    }
    auto takeOriginal = [&](NoteNode& target) {
        const int orig = doc.GetIdxFromID(note.strCloneOfID);
        if (orig >= 0) {
            NoteNode& original = doc.GetNodeByIdx(static_cast<uint64_t>(orig));
            FetchNodeInfo(original, NODE_ALL);
            target.CopyData(original);
        }
        target.strCloneOfID.clear();
        doc.UnregisterAllCloneRelation(note.strID);
        return orig >= 0;
    };
    auto replaceCloneOf = [&](NoteNode& target) {
        if (!note.IsClone() || answer != 1)
            return;
        auto it = replacement.find(note.strCloneOfID);
        const std::string to = it == replacement.end() ? std::string() : it->second;
        if (to == note.strID)
            return;
        xLog(LOG_INFO, "Export replaces original ID for clone %s from %s to %s\n", note.strID.c_str(),
             note.strCloneOfID.c_str(), to.c_str());
        target.strCloneOfID = to;
    };
    auto makeCopy = [&]() {
        copy = NoteNode();
        copy.strID = note.strID;
        copy.strParentID = note.strParentID;
        copy.nPos = note.nPos;
        copy.strCloneOfID = note.strCloneOfID;
        copy.CopyState(note);
        copy.nIconType = note.nIconType;
        copy.strIconInfo = note.strIconInfo;
        copy.strHash = note.strHash;
        copy.strHashHtml = note.strHashHtml;
        useCopy = true;
    };
    if (depth == 0) {
        makeCopy();
        if (convert)
            takeOriginal(copy);
        else
            replaceCloneOf(copy);
        const int sel = walker.GetSelType();
        if (sel == SEL_BRANCH || sel == SEL_NODE) {
            copy.strParentID.clear();
            copy.nPos = 0;
        } else if (sel == SEL_DESCENDANTS) {
            copy.strParentID.clear();
        }
        return true;
    }
    if (convert) {
        if (doc.GetIdxFromID(note.strCloneOfID) < 0)
            return false;
        makeCopy();
        takeOriginal(copy);
        return true;
    }
    if (note.IsClone() && answer == 1) {
        auto it = replacement.find(note.strCloneOfID);
        if (it == replacement.end() || it->second != note.strID) {
            makeCopy();
            replaceCloneOf(copy);
        }
    }
    return true;
}

int FormatIO_Sqlite::SaveToNewFile(const char* path, RecursiveTreeWalker& walker)
{
    CppSQLite3Exception err;
    int rc = CreateNewFile(path, err);
    if (rc != SAVE_OK)
        return rc;
    rc = WriteWalkedNotes(walker, err);
    if (rc != SAVE_OK)
        return rc;
    CreateIndexes(err);
    if (err.errorCode() != 0)
        return SaveFailed(err);
    WriteTombstones(err);
    if (err.errorCode() != 0)
        return SaveFailed(err);
    StoreGlobalData();
    m_strPath = path;
    m_db.execDML("COMMIT TRANSACTION", &err);
    if (err.errorCode() != 0)
        return SaveFailed(err);
    CppSQLite3Exception begin;
    StartTransaction(begin);
    m_bTransactionOpen = true;
    if (begin.errorCode() != 0)
        xLog(LOG_ERROR, "Error saving .ztdb/.ztde: [BEGIN EXCLUSIVE] failed! Error: %s\n", begin.errorMessage());
    return SAVE_OK;
}

// The connection moves to path, an empty database with every table, inside
// the transaction that will hold the whole copy.
int FormatIO_Sqlite::CreateNewFile(const char* path, CppSQLite3Exception& err)
{
    zt::Env* env = zt::Env::Default();
    zt::FileInfo info;
    int error = 0;
    if (env->Stat(path, info) == 0 && !env->CanWrite(path, error))
        return SAVE_NOT_WRITABLE;

    Close();  // the old file's open transaction is dropped either way; its kept journal goes
    OpenConnection(path, err);
    // The whole copy is one transaction, so syncing costs only the fsyncs of
    // its commit, and that first commit (like every later one) must reach
    // the disk: synchronous=FULL from the start (it cannot be changed inside
    // the transaction).
    const std::string cacheSize = "PRAGMA cache_size=" + std::to_string(kBulkCachePages) + ";";
    for (const char* pragma :
         {"PRAGMA synchronous=FULL", "PRAGMA count_changes=OFF", "PRAGMA temp_store=MEMORY", cacheSize.c_str()})
        if (err.errorCode() == 0)
            m_db.execDML(pragma, &err);
    if (err.errorCode() != 0)
        return SaveFailed(err);
    KeepJournalWhileOpen();
    m_bLoadedByOtherProcess = false;
    StartTransaction(err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Error saving .ztde/.ztde: %s\n", err.errorMessage());
        return PrimaryCode(err) == SQLITE_FULL ? SAVE_WRITE_ERROR : SAVE_FAILED;
    }
    CreateTables(err);
    if (err.errorCode() != 0)
        return SaveFailed(err);
    m_bNotesHasIsTask = false;
    m_nFormatVersion = SQLITE_FORMAT_VERSION;
    return SAVE_OK;
}

// Each note of the walk, as PrepareSavedNote has it, with its custom icon.
// Notes of a document that loads them on demand are unloaded again.
int FormatIO_Sqlite::WriteWalkedNotes(RecursiveTreeWalker& walker, CppSQLite3Exception& err)
{
    NoteDocument& doc = *m_pDoc;
    FormatIO_Base* target = doc.m_pFormat.get();
    const bool dynamicTarget = target && target->IsDynamic();
    if (m_bProgress)
        ProgressInfo::SetTotalSize(doc.GetNodeCount());
    int progress = 0;
    int answer = doc.m_nCloneSaveMode;
    std::unordered_map<std::string, std::string> replacement;
    for (int index = walker.GetNextNode(); index >= 0; index = walker.GetNextNode()) {
        doc.OnNoteSelected(index, NODE_ALL, true);
        NoteNode& stored = doc.GetNodeByIdx(static_cast<uint64_t>(index));
        if (m_bProgress)
            ProgressInfo::SetCurrentSize(++progress);
        NoteNode copy;
        bool useCopy = false;
        int result = SAVE_OK;
        if (!PrepareSavedNote(walker, index, copy, useCopy, answer, replacement, result)) {
            if (result != SAVE_OK)
                return result;
            continue;
        }
        NoteNode& written = useCopy ? copy : stored;
        if (!OnNodeInsertFull(written)) {
            CppSQLite3Exception::Set(&err, CPPSQLITE_ERROR, "cannot write a note");
            return SaveFailed(err);
        }
        if (written.nIconType == -3 && written.strCloneOfID == stored.strCloneOfID)
            SetNoteCustomIcon(doc, stored.strID, written, *this);
        if (dynamicTarget && index != doc.m_nCurNote)
            stored.Clear(true);
    }
    doc.m_nCloneSaveMode = answer;
    return SAVE_OK;
}

// Tombstones go along, or peers would see deleted notes and attachments come
// back from the copy.
void FormatIO_Sqlite::WriteTombstones(CppSQLite3Exception& err)
{
    const NoteDocument& doc = *m_pDoc;
    for (const auto& [id, unused] : doc.m_mapDeletedNotes) {
        SqliteStatementLease st = m_statements.Lend("INSERT OR IGNORE INTO deletions (note_id) VALUES (?)", err);
        st->bind(1, id.c_str(), &err);
        st->execDML(&err);
    }
    for (const auto& [code, unused] : doc.m_mapDeletedAtts) {
        SqliteStatementLease st = m_statements.Lend("INSERT INTO deletions_attachments (att_code) VALUES (?)", err);
        st->bind(1, code.c_str(), &err);
        st->execDML(&err);
    }
}

int FormatIO_Sqlite::Save(const char* path, RecursiveTreeWalker& walker)
{
    if (!path || !walker.GetDocument())
        return SAVE_FAILED;
    xLog(LOG_INFO, "Sqlite::Save(%s)\n", path);
    m_pDoc = walker.GetDocument();
    if (!m_strPath.empty() && m_strPath == path && m_db.isOpen())
        return SaveInPlace();
    return SaveToNewFile(path, walker);
}

bool FormatIO_Sqlite::ReacquireDocumentFile(const char* path)
{
    // The saved copy was renamed into place under the connection; SQLite
    // still names it (and would name its journal) after the old name, so the
    // connection is opened again under the new one. The transaction begun
    // after the save holds no change yet.
    if (!path)
        return false;
    const bool wasOpen = m_bTransactionOpen;
    Close();
    CppSQLite3Exception err;
    OpenConnection(path, err);
    if (err.errorCode() == 0)
        m_db.execDML("PRAGMA synchronous=FULL", &err);
    m_strPath = path;
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite: cannot reopen %s: %s\n", path, err.errorMessage());
        return false;
    }
    KeepJournalWhileOpen();
    if (wasOpen) {
        StartTransaction(err);
        m_bTransactionOpen = true;
    }
    return err.errorCode() == 0;
}

bool FormatIO_Sqlite::OnNodeInsertFull(NoteNode& note)
{
    note.EnsureDataAllocated();
    CppSQLite3Exception err;
    NoteNode* const one[] = {&note};
    if (!InsertNoteRows(one, err)) {
        xLog(LOG_ERROR, "Sqlite format [update node]: Sql [INSERT INTO notes] failed! Error: %s\n", err.errorMessage());
        return false;
    }
    return UpdateNode(note, kOwnRowParts, true, nullptr);
}

bool FormatIO_Sqlite::DumpFile(const char* src, const char* dst, const char* password)
{
    Close();
    if (!src || !dst)
        return false;
    CppSQLite3Exception err;
    m_db.open(src, &err, CppSQLite3DB::OPEN_UNTRUSTED);
    m_db.setBusyTimeout(5000);
    if (err.errorCode() == 0 && password && *password)
        m_db.setPassword(password, &err);
    // BackupTo keys its copy with the document password; the dump is the
    // plain database, so that password is set aside for the copy.
    std::string documentPassword;
    documentPassword.swap(m_strPassword);
    const bool ok = err.errorCode() == 0 && BackupTo(dst);
    m_strPassword.swap(documentPassword);
    Close();
    return ok;
}

bool FormatIO_Sqlite::AnyHashesToBeDone()
{
    if (!m_db.isOpen())
        return false;
    struct Check {
        const char* sql;
        const char* log;
    };
    static const Check kChecks[] = {
        {"SELECT note_id FROM notes WHERE hash IS NULL OR hash='' LIMIT 1", "Sqlite format [count hash1]: Error: %s\n"},
        {"SELECT note_id FROM notes WHERE hash_html IS NULL OR hash_html='' LIMIT 1",
         "Sqlite format [count hash2]: Error: %s\n"},
        {"SELECT att_id FROM attachments WHERE hash IS NULL OR hash='' LIMIT 1",
         "Sqlite format [count hash3]: Error: %s\n"},
        {"SELECT att_id FROM attachments WHERE att_code IS NULL OR att_code='' LIMIT 1",
         "Sqlite format [count hash3]: Error: %s\n"},
    };
    CppSQLite3Exception err;
    for (const Check& c : kChecks) {
        CppSQLite3Query q = m_db.execQuery(c.sql, &err);
        if (err.errorCode() != 0) {
            xLog(LOG_ERROR, c.log, err.errorMessage());
            continue;
        }
        if (!q.eof())
            return true;
    }
    return false;
}

void FormatIO_Sqlite::CheckFileIntegrity(CppSQLite3Exception& err) const
{
    CppSQLite3Query q = m_db.execQuery("PRAGMA integrity_check", &err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
        return;
    }
    const std::string first = q.eof() ? std::string() : q.getStringField(0);
    q.finalize();
    if (first == "ok")
        return;
    xLog(LOG_WARNING, "Sqlite corruption detected (rebuild indexes): %s\n", first.c_str());
    m_db.execDML("REINDEX", &err);
    if (err.errorCode() != 0)
        xLog(LOG_ERROR, "Sqlite format [reindex database]: Error: %s\n", err.errorMessage());
    else
        xLog(LOG_INFO, "Sqlite format integrity passed OK\n");
}

int FormatIO_Sqlite::GetNotesLinkingToTargetNote(const std::string& noteId, std::vector<std::string>& ids)
{
    ids.clear();
    CppSQLite3Exception err;
    CppSQLite3Statement st = m_db.compileStatement("SELECT note_id FROM links WHERE target_note_id=?", &err);
    st.bind(1, noteId.c_str(), &err);
    CppSQLite3Query q = st.execQuery(&err);
    for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err))
        ids.push_back(q.getStringField(0));
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [reverse linking]: Error: %s\n", err.errorMessage());
        return 0;
    }
    return 1;
}

bool FormatIO_Sqlite::CompactDatabase(std::string& error)
{
    static const char* const kOrphans[] = {
        "DELETE FROM custom_properties WHERE note_id NOT IN (SELECT note_id FROM notes) AND note_id NOT NULL",
        "DELETE FROM tags_notes WHERE note_id NOT IN (SELECT note_id FROM notes)",
        "DELETE FROM attachments WHERE note_id NOT IN (SELECT note_id FROM notes)",
        "DELETE FROM images WHERE note_id NOT IN (SELECT note_id FROM notes)",
        "DELETE FROM formatting WHERE note_id NOT IN (SELECT note_id FROM notes)",
        "DELETE FROM links WHERE note_id NOT IN (SELECT note_id FROM notes)",
    };
    CppSQLite3Exception err;
    for (const char* sql : kOrphans) {
        m_db.execDML(sql, &err);
        if (err.errorCode() != 0)
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
    }
    const bool inTransaction = m_bTransactionOpen && sqlite3_get_autocommit(m_db.getHandle()) == 0;
    if (inTransaction)
        CommitTransaction(err);
    if (sqlite3_get_autocommit(m_db.getHandle()) != 0) {
        CheckFileIntegrity(err);
        m_db.execDML("VACUUM", &err);
    }
    auto restart = [&]() {
        CppSQLite3Exception begin;
        if (m_bTransactionOpen && !m_bLoadedByOtherProcess && sqlite3_get_autocommit(m_db.getHandle()) != 0)
            StartTransaction(begin);
        return begin;
    };
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [compact database]: Error: %s\n", err.errorMessage());
        error = err.errorMessage();
        restart();
        return false;
    }
    const CppSQLite3Exception begin = restart();
    if (begin.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [compact database]: Error: %s\n", begin.errorMessage());
        error = begin.errorMessage();
        return false;
    }
    return true;
}

float FormatIO_Sqlite::CalcDbFragmentationPercent() const
{
    if (!m_db.isOpen())
        return -1.0f;
    CppSQLite3Exception err;
    long long pages = 10000;
    long long free = 0;
    {
        CppSQLite3Query q = m_db.execQuery("PRAGMA page_count", &err);
        if (!q.eof())
            pages = q.getInt64Field(0, 10000);
    }
    {
        CppSQLite3Query q = m_db.execQuery("PRAGMA freelist_count", &err);
        if (!q.eof())
            free = q.getInt64Field(0, 0);
    }
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [compact database]: Error: %s\n", err.errorMessage());
        return -2.0f;
    }
    if (pages <= 0)
        return 0.0f;  // an empty database has nothing to compact
    return static_cast<float>(free) * 100.0f / static_cast<float>(pages);
}
