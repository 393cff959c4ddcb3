// The SQLite document format object: creation, the open database and its
// long-running transaction, the document options and the online backup.
#include "formats/FormatIOSqlite.h"

#include "Icons.h"
#include "NoteDocument.h"
#include "TextConvert.h"
#include "logger.h"
#include "platform/Env.h"

#include <algorithm>
#include <cstdio>
#include <string>

bool FormatIO_Sqlite::_bKeepJournal = false;
int (*FormatIO_Sqlite::_pfnTrace)(unsigned, void*, void*, void*) = nullptr;
void* FormatIO_Sqlite::_pTraceData = nullptr;

FormatIO_Base* FormatIO_Sqlite::Create()
{
    return new FormatIO_Sqlite();
}

FormatIO_Sqlite::FormatIO_Sqlite() = default;

FormatIO_Sqlite::~FormatIO_Sqlite()
{
    Close();
}

void FormatIO_Sqlite::RegisterSqlTraceHandler(int (*fn)(unsigned, void*, void*, void*), void* data)
{
    _pfnTrace = fn;
    _pTraceData = data;
}

int FormatIO_Sqlite::RegisterErrLogHandler(void (*fn)(void*, int, const char*), void* data)
{
    return sqlite3_config(SQLITE_CONFIG_LOG, fn, data);
}

void FormatIO_Sqlite::ParseStoredColour(const char* text, GdkColor& colour)
{
    GdkColor parsed{};
    if (text && *text && parse_gtk_color(text, parsed))
        colour = parsed;
}

std::string FormatIO_Sqlite::StoredColourText(const GdkColor& colour)
{
    // "#%02x%02x%02x" by hand: three of them go with every note written.
    static const char kHex[] = "0123456789abcdef";
    std::string text(7, '#');
    int at = 1;
    for (const unsigned channel : {colour.red >> 8, colour.green >> 8, colour.blue >> 8}) {
        text[at++] = kHex[(channel >> 4) & 0xF];
        text[at++] = kHex[channel & 0xF];
    }
    return text;
}

void FormatIO_Sqlite::NormalizeBuiltinIcon(NoteNode& note)
{
    if (note.nIconType < 0)
        return;
    if (note.strIconInfo.empty())
        note.strIconInfo = InternalIcon_Index2Name(note.nIconType);
    note.nIconType = 0;
}

void FormatIO_Sqlite::Close()
{
    ForgetStoredRows();
    m_pageSize = PageSizeKnown();  // a later connection may get the same handle
    if (!m_db.isOpen())
        return;
    if (m_bTransactionOpen && sqlite3_get_autocommit(m_db.getHandle()) == 0) {
        CppSQLite3Exception err;
        m_db.execDML("ROLLBACK", &err);
    }
    m_bTransactionOpen = false;
    ReleaseKeptJournal();
    m_statements.Clear();
    m_db.close();
}

namespace {

// The journal mode PRAGMA's answer (the mode in force after it), "" on failure.
std::string RunJournalModePragma(CppSQLite3DB& db, const char* sql, CppSQLite3Exception& err)
{
    CppSQLite3Query q = db.execQuery(sql, &err);
    if (err.errorCode() != 0 || q.eof())
        return std::string();
    return q.getStringField(0, "");
}

}  // namespace

void FormatIO_Sqlite::KeepJournalWhileOpen()
{
    m_bJournalKept = false;
    if (!_bKeepJournal || !m_db.isOpen())
        return;
    CppSQLite3Exception err;
    if (RunJournalModePragma(m_db, "PRAGMA journal_mode", err) != "delete")
        return;  // WAL (stored in the file) or a mode the file's user chose
    m_bJournalKept = RunJournalModePragma(m_db, "PRAGMA journal_mode=PERSIST", err) == "persist";
    if (!m_bJournalKept)
        xLog(LOG_WARNING, "Sqlite: journal of %s not kept: %s\n", m_strPath.c_str(),
             err.errorMessage() ? err.errorMessage() : "mode unchanged");
}

void FormatIO_Sqlite::ReleaseKeptJournal()
{
    if (!m_bJournalKept)
        return;
    m_bJournalKept = false;
    CppSQLite3Exception err;
    // A file whose header says WAL has made the connection a WAL one: leaving
    // WAL would rewrite that header.
    if (RunJournalModePragma(m_db, "PRAGMA journal_mode", err) != "persist")
        return;
    if (RunJournalModePragma(m_db, "PRAGMA journal_mode=DELETE", err) != "delete")
        xLog(LOG_WARNING, "Sqlite: journal of %s not released: %s\n", m_strPath.c_str(),
             err.errorMessage() ? err.errorMessage() : "mode unchanged");
}

void FormatIO_Sqlite::StartTransaction(CppSQLite3Exception& err)
{
    m_bTransactionOpen = true;
    if (m_bLoadedByOtherProcess)
        return;
    // Kept prepared, as the COMMIT: every save of the server ends one
    // transaction and begins the next.
    m_statements.Exec(FormatIO_Base::_bEnableSharing ? "BEGIN" : "BEGIN EXCLUSIVE", err);
}

bool FormatIO_Sqlite::IsFileWritable() const
{
    int error = 0;
    return !m_strPath.empty() && zt::Env::Default()->CanWrite(m_strPath, error);
}

int64_t FormatIO_Sqlite::GetFileSize()
{
    if (!m_db.isOpen())
        return -1;
    // Every save asks (for the free-space check). SQLite prepares the
    // page_count and page_size pragmas again for every run, so the page
    // size, which only a VACUUM can change (and ours never does), is read
    // once for the connection and again only after another connection's
    // commit.
    auto read = [this](const char* pragma) {
        CppSQLite3Exception err;
        SqliteStatementLease st = m_statements.Lend(pragma, err);
        if (err.errorCode() != 0)
            return -1LL;
        CppSQLite3Query q = st->execQuery(&err);
        return err.errorCode() != 0 || q.eof() ? -1LL : q.getInt64Field(0, -1);
    };
    const long long pages = read("PRAGMA page_count");
    if (pages < 0)
        return -1;
    if (!IsCurrent(m_pageSize.stamp)) {
        const long long pageSize = read("PRAGMA page_size");
        if (pageSize < 0)
            return -1;
        m_pageSize = PageSizeKnown{CurrentStamp(), pageSize};
    }
    return static_cast<int64_t>(pages) * static_cast<int64_t>(m_pageSize.pageSize);
}

namespace {

// One options row as a save writes it.
struct OptionRow {
    const char* name;
    std::string text;  // the stored text (an integer row: its decimal form)
    bool asInteger;
    const char* logFormat;
};

}  // namespace

void FormatIO_Sqlite::SaveGlobalOptions() const
{
    if (!m_pDoc || !m_db.isOpen())
        return;
    const NoteDocument& doc = *m_pDoc;
    const OptionRow rows[] = {
        {"is_readonly", doc.m_bReadOnly ? "1" : "0", false, "Sqlite format [save global]: Error: %s\n"},
        {"prop_modified", std::to_string(static_cast<unsigned>(doc.m_nPropModified)), false,
         "Sqlite format [save global]: Error: %s\n"},
        {"start_node", doc.GetNoteIDAt(doc.m_nCurNote).c_str(), false, "Sqlite format [save globa2]: Error: %s\n"},
        {"doc_title", doc.m_strTitle.c_str(), false, "Sqlite format [save globa3]: Error: %s\n"},
        {"doc_author", doc.m_strAuthor.c_str(), false, "Sqlite format [save globa6]: Error: %s\n"},
        {"doc_UID", doc.m_strUID.c_str(), false, "Sqlite format [save globa4]: Error: %s\n"},
        {"format_version", std::to_string(SQLITE_FORMAT_VERSION), true, "Sqlite format [save globa5]: Error: %s\n"},
    };
    std::string texts;
    for (const OptionRow& row : rows)
        texts.append(row.text).push_back('\0');
    // Every save stores the options; unchanged since the last save (and no
    // other connection committed since), the rows are not even read.
    if (m_optionsStored.texts == texts && IsCurrent(m_optionsStored.stamp))
        return;
    bool allStored = true;
    for (const OptionRow& row : rows)
        allStored = WriteOptionRow(row.name, row.text, row.asInteger, row.logFormat) && allStored;
    if (allStored)
        m_optionsStored = OptionsKnown{CurrentStamp(), std::move(texts)};
    else
        m_optionsStored = OptionsKnown();
}

bool FormatIO_Sqlite::WriteOptionRow(const char* name, const std::string& text, bool asInteger,
                                     const char* logFormat) const
{
    // A row that holds the value already is left alone, so a one-note write
    // does not rewrite its page.
    if (IsOptionStored(name, text))
        return true;
    CppSQLite3Exception err;
    SqliteStatementLease st = m_statements.Lend(
        "INSERT OR REPLACE INTO options (id, opt_name, opt_value) VALUES ((select id from options where "
        "opt_name = ?), ?, ?)",
        err);
    st->bind(1, name, &err);
    st->bind(2, name, &err);
    if (asInteger)
        st->bind(3, std::atoi(text.c_str()), &err);
    else
        st->bind(3, text.c_str(), &err);
    st->execDML(&err);
    if (err.errorCode() == 0)
        return true;
    xLog(LOG_ERROR, logFormat, err.errorMessage());
    return false;
}

bool FormatIO_Sqlite::IsOptionStored(const char* name, const std::string& text) const
{
    CppSQLite3Exception err;
    SqliteStatementLease st = m_statements.Lend("SELECT opt_value FROM options WHERE opt_name = ?", err);
    if (err.errorCode() != 0)
        return false;
    st->bind(1, name, &err);
    CppSQLite3Query q = st->execQuery(&err);
    if (err.errorCode() != 0 || q.eof() || q.fieldDataType(0) != SQLITE_TEXT)
        return false;
    int length = 0;
    const unsigned char* stored = q.getBlobField(0, length);  // null for an empty text
    if (length <= 0)
        return text.empty();
    return stored != nullptr && static_cast<size_t>(length) == text.size() &&
           std::equal(text.begin(), text.end(), reinterpret_cast<const char*>(stored));
}

bool FormatIO_Sqlite::BackupTo(const char* path)
{
    xLog(LOG_INFO, "Backup sqlite document start\n");
    if (!path || !m_db.isOpen())
        return false;
    CppSQLite3DB copy;
    CppSQLite3Exception err;
    copy.open(path, &err);
    // An encrypted document keys its copy before the first page is written,
    // so no plain copy ever reaches the disk.
    if (err.errorCode() == 0 && !m_strPassword.empty())
        copy.setPassword(m_strPassword.c_str(), &err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Backup sqlite failed to open backup database\n");
        return false;
    }
    const bool hadTransaction = m_bTransactionOpen && sqlite3_get_autocommit(m_db.getHandle()) == 0;
    if (hadTransaction) {
        CppSQLite3Exception commit;
        CommitTransaction(commit);
    }
    bool ok = false;
    if (sqlite3_backup* b = sqlite3_backup_init(copy.getHandle(), "main", m_db.getHandle(), "main")) {
        // Only a backup that reached its end and finished cleanly is a copy.
        const int rc = sqlite3_backup_step(b, -1);
        ok = (rc & 0xFF) == SQLITE_DONE;
        ok = (sqlite3_backup_finish(b) & 0xFF) == SQLITE_OK && ok;
    } else {
        xLog(LOG_ERROR, "Failed to initiate sqlite backup.\n");
    }
    ok = copy.close() == SQLITE_OK && ok;
    if (hadTransaction) {
        CppSQLite3Exception begin;
        StartTransaction(begin);
    }
    xLog(LOG_INFO, "Backup sqlite document end\n");
    return ok;
}
