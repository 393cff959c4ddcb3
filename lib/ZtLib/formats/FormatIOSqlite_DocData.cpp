// Document-level data of a SQLite document: bookmarks and the document's
// own custom properties (the options rows are in FormatIOSqlite.cpp), the
// filling of missing hashes and attachment codes, and the colours in use.
// Each writer that replaces a set of rows runs inside one savepoint, so a
// failure part-way leaves the rows as they were.
#include "formats/FormatIOSqlite.h"

#include "NoteDocument.h"
#include "formats/FormatIOSqlite_Savepoint.h"
#include "formats/FormatIOSqlite_Schema.h"
#include "logger.h"

#include <string>
#include <vector>

void FormatIO_Sqlite::UpdateDocBookmarks() const
{
    if (!m_pDoc || !m_db.isOpen())
        return;
    // Every save stores the bookmarks; with none in the document and none
    // stored, the rewrite would only dirty the table's pages.
    if (m_pDoc->m_lstBookmarks.empty() && !HasBookmarkRows())
        return;
    SqliteSavepoint sp(m_statements, "doc_bookmarks");
    CppSQLite3Exception err;
    m_statements.Exec("DELETE FROM bookmarks", err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [bookmarks]: Error: %s\n", err.errorMessage());
        return;
    }
    SqliteStatementLease st =
        m_statements.Lend("INSERT INTO bookmarks (node_id, book_title, book_pos) VALUES (?, ?, ?)", err);
    int pos = 0;
    for (const BrowseBookmark& b : m_pDoc->m_lstBookmarks) {
        st->bind(1, b.strPath.c_str(), &err);
        st->bind(2, b.strTitle.c_str(), &err);
        st->bind(3, pos++, &err);
        st->execDML(&err);
        if (err.errorCode() != 0) {
            xLog(LOG_ERROR, "Sqlite format [bookmarks]: Error: %s\n", err.errorMessage());
            return;
        }
    }
    sp.Commit();
}

bool FormatIO_Sqlite::HasBookmarkRows() const
{
    CppSQLite3Exception err;
    SqliteStatementLease st = m_statements.Lend("SELECT 1 FROM bookmarks LIMIT 1", err);
    if (err.errorCode() != 0)
        return true;
    CppSQLite3Query q = st->execQuery(&err);
    return err.errorCode() != 0 || !q.eof();
}

void FormatIO_Sqlite::SaveGlobalCustomProperties() const
{
    if (!m_pDoc || !m_db.isOpen())
        return;
    // Document properties are the rows without a note: NULL, and the empty
    // text that some writers stored (the load reads both as the document's,
    // so both are replaced here, or each save would add them once more).
    const char kDelete[] = "DELETE FROM custom_properties WHERE note_id IS NULL OR note_id = ''";
    const char kInsert[] = "INSERT INTO custom_properties (prop_name, prop_value) VALUES(?, ?)";
    const bool none = m_pDoc->m_lstCustomProps.empty();
    if (none && KnownNoDocPropRows())
        return;
    ForgetDocPropRows();
    SqliteSavepoint sp(m_statements, "doc_props");
    CppSQLite3Exception err;
    m_statements.Exec(kDelete, err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [save custom props]: Sql [%s] failed! Error: %s\n", kDelete, err.errorMessage());
        return;
    }
    SqliteStatementLease st = m_statements.Lend(kInsert, err);
    for (const CustomProperty& p : m_pDoc->m_lstCustomProps) {
        st->bind(1, p.strName.c_str(), &err);
        st->bind(2, p.strValue.c_str(), &err);
        st->execDML(&err);
        if (err.errorCode() != 0) {
            xLog(LOG_ERROR, "Sqlite format [save global custom props]: Sql [%s] failed! Error: %s\n", kInsert,
                 err.errorMessage());
            return;
        }
    }
    sp.Commit();
    if (none)
        SetNoDocPropRows();
}

int64_t FormatIO_Sqlite::ReadDataVersion() const
{
    CppSQLite3Exception err;
    SqliteStatementLease st = m_statements.Lend("PRAGMA data_version", err);
    if (err.errorCode() != 0)
        return -1;
    CppSQLite3Query q = st->execQuery(&err);
    return err.errorCode() != 0 || q.eof() ? -1 : q.getInt64Field(0, -1);
}

bool FormatIO_Sqlite::IsCurrent(const ConnectionStamp& stamp) const
{
    return stamp.handle != nullptr && stamp.handle == m_db.getHandle() && stamp.dataVersion >= 0 &&
           ReadDataVersion() == stamp.dataVersion;
}

bool FormatIO_Sqlite::KnownNoDocPropRows() const
{
    return IsCurrent(m_docPropsNone);
}

void FormatIO_Sqlite::SetNoDocPropRows() const
{
    m_docPropsNone = CurrentStamp();
}

void FormatIO_Sqlite::StoreGlobalData()
{
    SaveGlobalOptions();
    UpdateDocBookmarks();
    SaveGlobalCustomProperties();
}

void FormatIO_Sqlite::GetUsedColors(std::unordered_map<std::string, int>& colors)
{
    if (!m_db.isOpen())
        return;
    CppSQLite3Exception err;
    CppSQLite3Statement st =
        m_db.compileStatement("SELECT fmt_color FROM formatting WHERE fmt_tag=? OR fmt_tag=?", &err);
    st.bind(1, static_cast<int>(FMT_COLOR_BEGIN), &err);
    st.bind(2, static_cast<int>(FMT_BKG_COLOR_BEGIN), &err);
    CppSQLite3Query q = st.execQuery(&err);
    std::unordered_map<std::string, int> found;
    for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err))
        found[q.getStringField(0)]++;
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [fetch used colors]: Sql failed! Error: %s\n", err.errorMessage());
        return;
    }
    for (const auto& [colour, n] : found)
        colors[colour] += n;
}

namespace {

// Keys of the rows a phase fills (" LIMIT 1" with onlyOne).
bool SelectKeys(CppSQLite3DB& db, std::string sql, bool onlyOne, std::vector<std::string>& keys,
                CppSQLite3Exception& err)
{
    if (onlyOne)
        sql += " LIMIT 1";
    CppSQLite3Query q = db.execQuery(sql.c_str(), &err);
    for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err))
        keys.push_back(q.getStringField(0));
    return err.errorCode() == 0;
}

// "UPDATE ... SET <column>=? WHERE <key>=?" with value and the key (an
// integer row ID when keyIsRowId); false, logged with logFormat, on failure.
bool SetByKey(CppSQLite3DB& db, const char* sql, const std::string& value, const std::string& key, bool keyIsRowId,
              const char* logFormat)
{
    CppSQLite3Exception err;
    CppSQLite3Statement up = db.compileStatement(sql, &err);
    up.bind(1, value.c_str(), &err);
    if (keyIsRowId)
        up.bind(2, std::atoll(key.c_str()), &err);
    else
        up.bind(2, key.c_str(), &err);
    up.execDML(&err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, logFormat, err.errorMessage());
        return false;
    }
    return true;
}

// The note's title for the log; never that of an encrypted document.
const char* TitleOf(const NoteDocument& doc, const std::string& id, bool encrypted)
{
    if (encrypted)
        return "";
    const int idx = doc.GetIdxFromID(id);
    return idx >= 0 ? doc.GetNodeByIdx(static_cast<uint64_t>(idx)).strTitle.c_str() : "";
}

}  // namespace

// One UpdateHashes: with onlyOne it ends at the first value filled.
struct FormatIO_Sqlite::HashFillRun {
    bool onlyOne = false;
    bool filled = false;  // a value was written
    bool failed = false;  // a text hash could not be written: the run reports false
    bool Done() const { return onlyOne && filled; }
};

// What a step's compute says of one key: write its value, pass the row over,
// or end the run.
enum class FormatIO_Sqlite::HashFill { Set, Skip, Stop };

// A step that fills one column for the keys select names, written by update;
// compute gives each key's value.
struct FormatIO_Sqlite::HashFillStep {
    const char* select;
    const char* update;  // "UPDATE ... SET <column>=? WHERE <key>=?"
    bool keyIsRowId;
    const char* logFormat;  // the line of a failed update
    HashFill (FormatIO_Sqlite::*compute)(const std::string& key, std::string& value);
};

bool FormatIO_Sqlite::UpdateHashes(bool onlyOne)
{
    if (!m_pDoc || !m_db.isOpen())
        return false;
    static constexpr HashFillStep kSteps[] = {
        {"SELECT att_id FROM attachments WHERE hash IS NULL OR LENGTH(hash)=0",
         "UPDATE attachments SET hash=? WHERE att_id=?", true, "Sqlite format [update att hash]: Error: %s\n",
         &FormatIO_Sqlite::ComputeAttachmentHash},
        {"SELECT note_id FROM notes WHERE hash_html IS NULL OR LENGTH(hash_html)=0",
         "UPDATE notes SET hash_html=? WHERE note_id=?", false, "Sqlite format [update html hash]: Error: %s\n",
         &FormatIO_Sqlite::ComputeHtmlHash},
        {"SELECT att_id FROM attachments WHERE att_code IS NULL OR LENGTH(att_code)=0",
         "UPDATE attachments SET att_code=? WHERE att_id=?", true, "Sqlite format [update att_code]: Error: %s\n",
         &FormatIO_Sqlite::ComputeAttachmentCode},
    };
    HashFillRun run{onlyOne};
    // Text hashes first, then the steps in order; each may end the run.
    if (!FillTextHashes(run))
        for (const HashFillStep& step : kSteps)
            if (FillEachKey(run, step))
                break;
    return run.filled && !run.failed;
}

// Unlike the later steps, a text hash that cannot be written ends the run
// as failed.
bool FormatIO_Sqlite::FillTextHashes(HashFillRun& run)
{
    const char kSelect[] = "SELECT note_id FROM notes WHERE hash IS NULL OR LENGTH(hash)=0";
    std::vector<std::string> ids;
    CppSQLite3Exception err;
    if (!SelectKeys(m_db, kSelect, run.onlyOne, ids, err)) {
        xLog(LOG_ERROR, "Sqlite format update [1]: Error: %s\n", err.errorMessage());
        return true;
    }
    for (const std::string& id : ids) {
        CppSQLite3Statement read = m_db.compileStatement("SELECT note_text FROM notes WHERE note_id=?", &err);
        read.bind(1, id.c_str(), &err);
        CppSQLite3Query q = read.execQuery(&err);
        if (err.errorCode() != 0) {
            xLog(LOG_ERROR, "Sqlite format update [1]: Error: %s\n", err.errorMessage());
            return true;
        }
        if (q.eof())
            continue;
        xLog(LOG_INFO, "Sqlite database: calculate text hash for note ID=%s (%s)\n", id.c_str(),
             TitleOf(*m_pDoc, id, IsEncrypted()));
        std::string hash;
        NoteNode::CalcDataHash(q.getStringField(0), hash);
        q.finalize();
        if (!SetByKey(m_db, "UPDATE notes SET hash=? WHERE note_id=?", hash, id, false,
                      "Sqlite format [update hash]: Error: %s\n")) {
            run.failed = true;
            return true;
        }
        run.filled = true;
        if (run.Done())
            return true;
    }
    return false;
}

// Every row the step's select names gets the value its compute gives it. True
// when the run ends here (done with onlyOne, or compute said Stop); a failed
// select leaves the step to the next, a row whose write fails is passed over.
bool FormatIO_Sqlite::FillEachKey(HashFillRun& run, const HashFillStep& step)
{
    std::vector<std::string> keys;
    CppSQLite3Exception err;
    if (!SelectKeys(m_db, step.select, run.onlyOne, keys, err)) {
        LogFetchFailure(step.select, err);
        return false;
    }
    for (const std::string& key : keys) {
        std::string value;
        const HashFill f = (this->*step.compute)(key, value);
        if (f == HashFill::Stop)
            return true;
        if (f == HashFill::Skip || !SetByKey(m_db, step.update, value, key, step.keyIsRowId, step.logFormat))
            continue;
        run.filled = true;
        if (run.Done())
            return true;
    }
    return false;
}

FormatIO_Sqlite::HashFill FormatIO_Sqlite::ComputeAttachmentHash(const std::string& key, std::string& hash)
{
    const long long attId = std::atoll(key.c_str());
    CppSQLite3Exception err;
    CppSQLite3Statement read = m_db.compileStatement("SELECT att_size, att_data FROM attachments WHERE att_id=?", &err);
    read.bind(1, attId, &err);
    CppSQLite3Query q = read.execQuery(&err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format update [1]: Error: %s\n", err.errorMessage());
        return HashFill::Stop;
    }
    if (q.eof())
        return HashFill::Skip;
    xLog(LOG_INFO, "Sqlite database: calculate hash for attachment ID=%lld\n", attId);
    int len = 0;
    const unsigned char* data = q.getBlobField(1, len);
    const std::string bytes =
        data && len > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)) : std::string();
    q.finalize();
    NoteNode::CalcDataHash(bytes, hash);
    return HashFill::Set;
}

// The note is fetched whole first (FetchNodeInfo computes a missing hash
// only once every part is in).
FormatIO_Sqlite::HashFill FormatIO_Sqlite::ComputeHtmlHash(const std::string& id, std::string& hash)
{
    xLog(LOG_INFO, "Sqlite database: calculate html hash for note ID=%s (%s)\n", id.c_str(),
         TitleOf(*m_pDoc, id, IsEncrypted()));
    NoteNode note;
    note.strID = id;
    FetchNodeInfo(note, 0x2099);
    hash = note.strHashHtml;
    return HashFill::Set;
}

FormatIO_Sqlite::HashFill FormatIO_Sqlite::ComputeAttachmentCode(const std::string&, std::string& code)
{
    NoteDocument::GenerateUniqueNodeID(code);
    return HashFill::Set;
}

// Custom-properties tables of older files carry a uniqueness constraint that
// refuses a second property of the same name. The table is rebuilt from its
// own rows (note and document properties alike) inside one savepoint, so a
// failure anywhere leaves the old table as it was.
void FormatIO_Sqlite::FixCustomPropertiesTable()
{
    if (!m_db.isOpen() || m_bLoadedByOtherProcess)
        return;
    m_freshNote.ForgetTables();
    CppSQLite3Exception err;
    CppSQLite3Query q = m_db.execQuery("SELECT sql FROM sqlite_master WHERE name='custom_properties'", &err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [fix custom prop]: Error: %s\n", err.errorMessage());
        return;
    }
    if (q.eof())
        return;
    const bool unique = std::string(q.getStringField(0)).find("UNIQUE") != std::string::npos;
    q.finalize();
    if (!unique)
        return;
    ForgetDocPropRows();
    m_db.execDML("SAVEPOINT fix_custom_props", &err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [fix custom prop]: Error: %s\n", err.errorMessage());
        return;
    }
    std::string create = sqlite_schema::kCreate_custom_properties;
    const std::string from = "[custom_properties]";
    create.replace(create.find(from), from.size(), "[custom_properties_new]");
    m_db.execDML(create.c_str(), &err);
    m_db.execDML(
        "INSERT INTO custom_properties_new (note_id, prop_name, prop_value) "
        "SELECT note_id, prop_name, prop_value FROM custom_properties ORDER BY rowid",
        &err);
    m_db.execDML("DROP TABLE custom_properties", &err);
    m_db.execDML("ALTER TABLE custom_properties_new RENAME TO custom_properties", &err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [fix custom prop]: Error: %s\n", err.errorMessage());
        CppSQLite3Exception undo;
        m_db.execDML("ROLLBACK TO fix_custom_props", &undo);
    }
    CppSQLite3Exception release;
    m_db.execDML("RELEASE fix_custom_props", &release);
}
