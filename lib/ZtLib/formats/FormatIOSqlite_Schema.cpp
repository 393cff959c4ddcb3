// Tables, indexes, format-version detection and the in-place upgrade of
// older SQLite documents. An upgrade runs inside the exclusive transaction
// that CheckFormatUpgrade begins; its first failed statement ends it, and the
// caller rolls everything back, so a file is either upgraded whole or left
// exactly as it was (never a table dropped before its rows were copied).
#include "formats/FormatIOSqlite.h"

#include "StopWatch.h"
#include "formats/FormatIOSqlite_Schema.h"
#include "logger.h"

#include <iterator>
#include <string>
#include <vector>

using namespace sqlite_schema;

namespace {

// An SQL identifier in double quotes; names read from a file go into
// statements only this way, so a column name cannot carry SQL.
std::string QuoteIdentifier(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// The text between the n-th "[" and the following "]" of a definition text.
std::string BracketName(const char* sql, int n)
{
    const std::string text = sql;
    size_t pos = 0;
    for (int i = 0; i <= n; ++i) {
        pos = text.find('[', pos);
        if (pos == std::string::npos)
            return std::string();
        ++pos;
    }
    const size_t end = text.find(']', pos);
    return end == std::string::npos ? std::string() : text.substr(pos, end - pos);
}

// One index of a table, as SQLite describes it, to be made again after the
// table was rebuilt.
struct IndexDesc {
    std::string strName;
    std::string strSql;  // our own definition text, or one built from the columns
    std::vector<std::string> lstColumns;
};

// Runs the statements of one upgrade. The first failure is kept in the
// record and every later call does nothing, so a step reads as its
// statements and the upgrade ends at its first failure.
class UpgradeRunner
{
public:
    UpgradeRunner(CppSQLite3DB& db, CppSQLite3Exception& err) : m_db(db), m_err(err) {}

    bool Failed() const { return m_err.errorCode() != 0; }

    bool Exec(const char* sql, const char* logFormat = "Sqlite format [alter db]: Error: %s\n")
    {
        if (Failed())
            return false;
        m_db.execDML(sql, &m_err);
        if (Failed()) {
            xLog(LOG_ERROR, logFormat, m_err.errorMessage());
            return false;
        }
        return true;
    }
    bool HasColumn(const char* table, const char* column) { return m_db.getTableColExists(table, column); }
    bool HasTable(const char* table) { return m_db.tableExists(table); }
    // ALTER TABLE [table] ADD <def> when the column is missing.
    bool AddColumn(const char* table, const char* column, const char* def)
    {
        if (Failed())
            return false;
        if (HasColumn(table, column))
            return true;
        const std::string sql = std::string("ALTER TABLE [") + table + "] ADD " + def;
        return Exec(sql.c_str());
    }
    // Records a failure that did not come from a statement.
    void Fail(const CppSQLite3Exception& from)
    {
        if (!Failed())
            m_err = from;
    }

private:
    CppSQLite3DB& m_db;
    CppSQLite3Exception& m_err;
};

}  // namespace

// ---------------------------------------------------------------------------
// Tables and indexes

void FormatIO_Sqlite::CreateTables(CppSQLite3Exception& err) const
{
    static const char* const kTables[] = {
        kCreate_options,
        kCreate_notes,
        kCreate_images,
        kCreate_attachments,
        kCreate_formatting,
        kCreate_tags,
        kCreate_tags_notes,
        kCreate_links,
        kCreate_bookmarks,
        kCreate_custom_properties,
        kCreate_anchors,
        kCreate_deletions,
        kCreate_deletions_attachments,
    };
    for (const char* sql : kTables) {
        CppSQLite3Exception one;
        m_db.execDML(sql, &one);
        if (one.errorCode() != 0) {
            xLog(LOG_ERROR, "Sqlite format [create tables]: Error: %s\n", one.errorMessage());
            err = one;
            return;
        }
    }
}

void FormatIO_Sqlite::CreateIndexes(CppSQLite3Exception& err) const
{
    std::string sql;
    for (const char* index : kIndexes) {
        sql += index;
        sql += ";";
    }
    CppSQLite3Exception one;
    m_db.execDML(sql.c_str(), &one);
    if (one.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [create indexes]: Error: %s\n", one.errorMessage());
        err = one;
    }
}

// ---------------------------------------------------------------------------
// Version detection

int FormatIO_Sqlite::CalcFormatVersion() const
{
    CppSQLite3DB& db = m_db;
    auto has = [&db](const char* table, const char* column) { return db.getTableColExists(table, column); };
    struct Probe {
        const char* table1;
        const char* column1;
        const char* table2;  // null: one column only
        const char* column2;
        int version;
    };
    // The first probe that fails gives the version (14 is never reported).
    static const Probe kProbes[] = {
        {"notes", "note_id", nullptr, nullptr, 0},
        {"notes", "is_readonly", nullptr, nullptr, 1},
        {"notes", "note_clone_id", nullptr, nullptr, 2},
        {"notes", "syntax_highlight", nullptr, nullptr, 3},
        {"tasks", "alarm_sound", "notes", "task_alarm_sound", 4},
        {"formatting", "fmt_value", nullptr, nullptr, 5},
        {"custom_properties", "note_id", nullptr, nullptr, 6},
        {"notes", "use_custom_txt_color", "notes", "note_pid", 7},
        {"icons", "note_id", "notes", "note_pid", 8},
        {"attachments", "att_size", nullptr, nullptr, 9},
        {"notes", "use_custom_note_bkg_color", "notes", "note_pid", 10},
        {"notes", "hash", nullptr, nullptr, 11},
        {"notes", "hash_html", nullptr, nullptr, 12},
        {"anchors", "anc_id", nullptr, nullptr, 13},
        {"deletions", "del_id", nullptr, nullptr, 15},
        {"tasks", "script_path", "notes", "task_script_path", 16},
        {"deletions_attachments", "del_id", nullptr, nullptr, 17},
        {"tasks", "alarm_mode", "notes", "task_alarm_mode", 18},
        {"attachments", "att_target", nullptr, nullptr, 19},
        {"links", "lnk_length", nullptr, nullptr, 20},
        {"notes", "icon_file_title", nullptr, nullptr, 21},
    };
    for (const Probe& p : kProbes) {
        const bool present = has(p.table1, p.column1) || (p.table2 && has(p.table2, p.column2));
        if (!present)
            return p.version;
    }
    return SQLITE_FORMAT_VERSION;
}

// ---------------------------------------------------------------------------
// Table rebuild

int FormatIO_Sqlite::getTableColumnsCount(const std::string& table) const
{
    std::vector<std::string> names;
    if (!getTableColumnNames(names, table, -1))
        return -1;
    return static_cast<int>(names.size());
}

bool FormatIO_Sqlite::getTableColumnNames(std::vector<std::string>& names, const std::string& table, int count) const
{
    // table_xinfo would list hidden columns too; table_info gives the ones a
    // SELECT * returns. The table name is bound, never spliced.
    CppSQLite3Exception err;
    CppSQLite3Statement st = m_db.compileStatement("SELECT name FROM pragma_table_info(?)", &err);
    st.bind(1, table.c_str(), &err);
    CppSQLite3Query q = st.execQuery(&err);
    for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err)) {
        if (count >= 0 && static_cast<int>(names.size()) >= count)
            break;
        names.push_back(q.getStringField(0));
    }
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
        return false;
    }
    return true;
}

namespace {

// The CREATE INDEX indexes of table (not the automatic ones of UNIQUE and
// PRIMARY KEY, which the new definition brings itself).
bool ListTableIndexes(CppSQLite3DB& db, const std::string& table, std::vector<IndexDesc>& out, CppSQLite3Exception& err)
{
    CppSQLite3Statement st =
        db.compileStatement("SELECT name, [unique], partial FROM pragma_index_list(?) WHERE origin = 'c'", &err);
    st.bind(1, table.c_str(), &err);
    CppSQLite3Query q = st.execQuery(&err);
    std::vector<std::pair<std::string, bool>> names;
    for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err)) {
        if (q.getIntField(2) != 0) {
            // A partial index's condition is SQL from the file; it is not rerun.
            xLog(LOG_WARNING, "Sqlite format: partial index %s of %s is not kept\n", q.getStringField(0),
                 table.c_str());
            continue;
        }
        names.emplace_back(q.getStringField(0), q.getIntField(1) != 0);
    }
    q.finalize();
    if (err.errorCode() != 0)
        return false;
    for (const auto& [name, unique] : names) {
        IndexDesc desc;
        desc.strName = name;
        for (const char* known : kIndexes)
            if (BracketName(known, 0) == name && BracketName(known, 1) == table)
                desc.strSql = known;
        CppSQLite3Statement cols = db.compileStatement(
            "SELECT cid, name, [desc] FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", &err);
        cols.bind(1, name.c_str(), &err);
        CppSQLite3Query c = cols.execQuery(&err);
        std::string list;
        bool expression = false;
        for (; !c.eof() && err.errorCode() == 0; c.nextRow(&err)) {
            if (c.getIntField(0, -2) < 0) {
                expression = true;
                continue;
            }
            const std::string column = c.getStringField(1);
            desc.lstColumns.push_back(column);
            if (!list.empty())
                list += ", ";
            list += QuoteIdentifier(column) + (c.getIntField(2) ? " DESC" : " ASC");
        }
        if (err.errorCode() != 0)
            return false;
        if (expression) {
            xLog(LOG_WARNING, "Sqlite format: expression index %s of %s is not kept\n", name.c_str(), table.c_str());
            continue;
        }
        if (desc.strSql.empty())
            desc.strSql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
                          QuoteIdentifier(name) + " ON " + QuoteIdentifier(table) + " (" + list + ")";
        out.push_back(std::move(desc));
    }
    return true;
}

}  // namespace

bool FormatIO_Sqlite::fixTableColumnNames(const std::string& table, const std::string& createStatement,
                                          bool namesFromOld, CppSQLite3Exception& err) const
{
    const std::string old = table + "_old";
    auto fail = [&](const char* logFormat, const CppSQLite3Exception& e) {
        xLog(LOG_ERROR, logFormat, e.errorMessage() ? e.errorMessage() : "");
        err = e;
        return false;
    };
    CppSQLite3Exception e;
    std::vector<IndexDesc> indexes;
    if (!ListTableIndexes(m_db, table, indexes, e))
        return fail("Sqlite format [list indexes]: Error: %s\n", e);

    m_db.execDML(("ALTER TABLE " + QuoteIdentifier(table) + " RENAME TO " + QuoteIdentifier(old)).c_str(), &e);
    if (e.errorCode() != 0)
        return fail("Sqlite format [rename table]: Error: %s\n", e);
    m_db.execDML(createStatement.c_str(), &e);
    if (e.errorCode() != 0)
        return fail("Sqlite format [create new table]: Error: %s\n", e);

    std::vector<std::string> newCols;
    std::vector<std::string> oldCols;
    if (!getTableColumnNames(newCols, table, -1) || !getTableColumnNames(oldCols, old, -1)) {
        CppSQLite3Exception::Set(&e, CPPSQLITE_ERROR, "cannot read the table's columns");
        return fail("Sqlite format [insert from tmp]: Error: %s\n", e);
    }
    // Rows go into the first k columns of the new table. A column is taken
    // by its name when the old table has one of that name; only old columns
    // whose names the new definition does not know are taken by position
    // (with namesFromOld), so an old file whose columns were added in another
    // order keeps every value in its own column.
    const size_t k = std::min(newCols.size(), oldCols.size());
    auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        for (const std::string& s : list)
            if (s == name)
                return true;
        return false;
    };
    std::string targets;
    std::string sources;
    for (size_t i = 0; i < k; ++i) {
        std::string source;
        if (contains(oldCols, newCols[i]))
            source = newCols[i];
        else if (namesFromOld && !contains(newCols, oldCols[i]))
            source = oldCols[i];
        if (source.empty())
            continue;
        if (!targets.empty()) {
            targets += ", ";
            sources += ", ";
        }
        targets += QuoteIdentifier(newCols[i]);
        sources += QuoteIdentifier(source);
    }
    if (!targets.empty()) {
        const std::string sql = "INSERT INTO " + QuoteIdentifier(table) + " (" + targets + ") SELECT " + sources +
                                " FROM " + QuoteIdentifier(old);
        CppSQLite3Statement st = m_db.compileStatement(sql.c_str(), &e);
        st.execDML(&e);
        if (e.errorCode() != 0)
            return fail("Sqlite format [insert from tmp]: Error: %s\n", e);
    }
    m_db.execDML(("DROP TABLE " + QuoteIdentifier(old)).c_str(), &e);
    if (e.errorCode() != 0)
        return fail("Sqlite format [drop tmp table]: Error: %s\n", e);

    // Renaming moved the indexes to the old table, and dropping it took them
    // along: make each again on the new table.
    for (const IndexDesc& index : indexes) {
        bool columnsExist = true;
        for (const std::string& column : index.lstColumns)
            columnsExist = columnsExist && contains(newCols, column);
        if (!columnsExist) {
            xLog(LOG_WARNING, "Sqlite format: index %s names a dropped column, not kept\n", index.strName.c_str());
            continue;
        }
        m_db.execDML(index.strSql.c_str(), &e);
        if (e.errorCode() != 0)
            return fail("Sqlite format [create index]: Error: %s\n", e);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Upgrade

namespace {

// A notes column that takes its value from a legacy table.
struct LegacyColumn {
    const char* column;
    const char* def;
    const char* source;
};
const LegacyColumn kIconColumns[] = {
    {"icon_file_title", "[icon_file_title] VARCHAR(255) NULL", "image_title"},
    {"icon_file_data", "[icon_file_data] BLOB NULL", "image_data"},
    {"icon_file_is_png", "[icon_file_is_png] BOOLEAN NULL", "is_png"},
};
const LegacyColumn kTreeColumns[] = {
    {"note_pid", "[note_pid] VARCHAR(30) NULL", "note_pid"},
    {"note_pos", "[note_pos] INTEGER NULL", "note_pos"},
    {"is_expanded", "[is_expanded] BOOLEAN NULL", "is_expanded"},
};
const LegacyColumn kTaskColumns[] = {
    {"task_created_at", "[task_created_at] INTEGER NULL", "date_created"},
    {"task_due_at", "[task_due_at] INTEGER NULL", "date_due"},
    {"task_completed_at", "[task_completed_at] INTEGER NULL", "date_completed"},
    {"task_expire_at", "[task_expire_at] INTEGER NULL", "date_expire"},
    {"task_last_acknowledged_at", "[task_last_acknowledged_at] INTEGER NULL", "date_last_acknowledged"},
    {"task_priority", "[task_priority] INTEGER NULL", "task_priority"},
    {"task_status", "[task_status] INTEGER NULL", "task_status"},
    {"task_repeating", "[task_repeating] INTEGER NULL", "task_repeating"},
    {"task_script_path", "[task_script_path] TEXT NULL", "script_path"},
    {"task_alarm_sound", "[task_alarm_sound] TEXT NULL", "alarm_sound"},
    {"task_alarm_mode", "[task_alarm_mode] INTEGER NULL", "alarm_mode"},
};

// One legacy table folded into notes: its columns, its index (null: none)
// and the log lines of the two drops.
struct LegacyTable {
    const char* table;
    const LegacyColumn* columns;
    size_t count;
    const char* dropIndex;
    const char* dropIndexLog;
    const char* dropTable;
    const char* dropTableLog;
};
const LegacyTable kLegacyTables[] = {
    {"icons", kIconColumns, std::size(kIconColumns), "DROP INDEX IF EXISTS [IDX_ICONS]",
     "Sqlite format [drop icons idx]: Error: %s\n", "DROP TABLE IF EXISTS [icons]",
     "Sqlite format [drop icons]: Error: %s\n"},
    {"notes_tree", kTreeColumns, std::size(kTreeColumns), "DROP INDEX IF EXISTS [IDX_NOTES_TREE]",
     "Sqlite format [drop notes_tree idx]: Error: %s\n", "DROP TABLE IF EXISTS [notes_tree]",
     "Sqlite format [drop notes_tree]: Error: %s\n"},
    {"tasks", kTaskColumns, std::size(kTaskColumns), nullptr, nullptr, "DROP TABLE IF EXISTS [tasks]",
     "Sqlite format [drop tasks table]: Error: %s\n"},
};

// Copies notes columns from a legacy table keyed by note_id.
bool CopyFromLegacy(UpgradeRunner& u, const char* target, const char* legacy, const char* source)
{
    if (!u.HasColumn(legacy, source))
        return true;  // the value never existed in this file: NULL
    const std::string sql = std::string("UPDATE [notes] SET [") + target + "]=(SELECT [" + source + "] FROM [" +
                            legacy + "] WHERE notes.note_id=" + legacy + ".note_id)";
    return u.Exec(sql.c_str());
}

}  // namespace

namespace {

void UpgradeRebuildNotesAndTasks(const FormatIO_Sqlite& fmt, UpgradeRunner& u)
{
    StopWatch watch;
    if (!u.HasColumn("tasks", "alarm_mode") && !u.HasColumn("notes", "task_alarm_mode")) {
        CppSQLite3Exception e;
        if (!fmt.fixTableColumnNames("notes", kCreate_notes, true, e))
            u.Fail(e);
        if (!u.Failed() && u.HasTable("tasks") && !fmt.fixTableColumnNames("tasks", kCreate_tasks, true, e))
            u.Fail(e);
    }
    if (u.HasColumn("custo_properties", "note_id")) {
        u.Exec("DROP TABLE IF EXISTS [custom_properties]", "Sqlite format [rename notes]: Error: %s\n");
        u.Exec("ALTER TABLE [custo_properties] RENAME TO [custom_properties]",
               "Sqlite format [rename notes]: Error: %s\n");
    }
    const unsigned long long ms = watch.GetElapsedMiliSeconds();
    if (ms > 100) {
        std::string text;
        StopWatch::FormatDiffMsec(ms, text);
        xLog(LOG_DEBUG, "Sql fix executed in %s!\n", text.c_str());
    }
}

void UpgradeMoveLegacyTables(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    // Each legacy table is copied into the notes columns before it is
    // dropped; a file may lack any of them (IF EXISTS where absent).
    for (const LegacyTable& t : kLegacyTables) {
        for (size_t i = 0; i < t.count; ++i)
            u.AddColumn("notes", t.columns[i].column, t.columns[i].def);
        if (!u.HasTable(t.table))
            continue;
        for (size_t i = 0; i < t.count; ++i)
            CopyFromLegacy(u, t.columns[i].column, t.table, t.columns[i].source);
        if (t.dropIndex)
            u.Exec(t.dropIndex, t.dropIndexLog);
        u.Exec(t.dropTable, t.dropTableLog);
    }
}

// One step of the upgrade: brings a file of version v to v + 1.
using UpgradeStep = void (*)(const FormatIO_Sqlite& fmt, UpgradeRunner& u);

void UpgradeAddReadOnlyOptionsAndTasks(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("notes", "is_readonly", "[is_readonly] BOOLEAN NULL");
    u.AddColumn("notes", "is_template", "[is_template] BOOLEAN NULL");
    u.Exec(kCreate_options);
    u.Exec(kCreate_bookmarks);
    u.Exec(kCreate_tasks);
    u.Exec(kIndexes[5]);
    u.Exec(kIndexes[6]);
}

// A tasks table of the first layout (without its dates) is made anew.
void UpgradeAddCloneIdAndNewTasks(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    if (!u.HasTable("tasks")) {
        u.Exec(kCreate_tasks);
    } else if (!u.HasColumn("tasks", "date_created")) {
        u.Exec("DROP TABLE [tasks]");
        u.Exec(kCreate_tasks);
    }
    u.AddColumn("notes", "note_clone_id", "[note_clone_id] VARCHAR(30) NULL");
}

void UpgradeAddSyntaxHighlight(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("notes", "syntax_highlight", "[syntax_highlight] VARCHAR(120) NULL");
}

void UpgradeAddAlarmSound(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("tasks", "alarm_sound", "[alarm_sound] TEXT NULL");
}

void UpgradeAddFormattingValue(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("formatting", "fmt_value", "[fmt_value] INTEGER NULL");
}

void UpgradeAddCustomProperties(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.Exec(kCreate_custom_properties, "Sqlite format [create props]: Error: %s\n");
}

void UpgradeAddCustomColoursAndFont(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("notes", "use_custom_txt_color", "[use_custom_txt_color] BOOLEAN NULL");
    u.AddColumn("notes", "use_custom_bkg_color", "[use_custom_bkg_color] BOOLEAN NULL");
    u.AddColumn("notes", "use_custom_font", "[use_custom_font] BOOLEAN NULL");
    u.AddColumn("notes", "custom_txt_color", "[custom_txt_color] VARCHAR(50) NULL");
    u.AddColumn("notes", "custom_bkg_color", "[custom_bkg_color] VARCHAR(50) NULL");
    u.AddColumn("notes", "custom_font", "[custom_font] VARCHAR(255) NULL");
}

void UpgradeAddIcons(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.Exec(kCreate_icons);
}

void UpgradeAddAttachmentSize(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("attachments", "att_size", "[att_size] INTEGER NOT NULL DEFAULT 0");
    u.Exec("UPDATE attachments SET att_size=LENGTH(att_data)");
}

void UpgradeAddNoteBackground(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("notes", "use_custom_note_bkg_color", "[use_custom_note_bkg_color] BOOLEAN  NULL");
    u.AddColumn("notes", "custom_note_bkg_color", "[custom_note_bkg_color] VARCHAR(50) NULL");
}

void UpgradeAddHashes(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("notes", "hash", "[hash] VARCHAR(64) NULL");
    u.AddColumn("attachments", "hash", "[hash] VARCHAR(64) NULL");
}

void UpgradeAddHtmlHash(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("notes", "hash_html", "[hash_html] VARCHAR(64) NULL");
}

void UpgradeAddAnchors(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.Exec(kCreate_anchors);
}

void UpgradeAddHashIndexes(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.Exec(kIndexes[7]);
    u.Exec(kIndexes[8]);
}

void UpgradeAddDeletions(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.Exec(kCreate_deletions);
}

void UpgradeAddScriptPath(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("tasks", "script_path", "[script_path] TEXT NULL");
}

void UpgradeAddAttachmentDeletions(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.Exec(kIndexes[9]);
    u.Exec(kCreate_deletions_attachments);
    u.Exec(kIndexes[10]);
    u.AddColumn("attachments", "att_code", "[att_code] VARCHAR(30) NULL");
}

void UpgradeAddAttachmentTarget(const FormatIO_Sqlite&, UpgradeRunner& u)
{
    u.AddColumn("attachments", "att_target", "[att_target] VARCHAR(64) NULL");
}

// Links kept their text; now they keep its length, and the text column goes.
void UpgradeLinksToLengths(const FormatIO_Sqlite& fmt, UpgradeRunner& u)
{
    if (!u.HasColumn("links", "lnk_text"))
        return;
    u.AddColumn("links", "lnk_length", "[lnk_length] INTEGER NULL");
    u.Exec("UPDATE links SET lnk_length=LENGTH(lnk_text)");
    if (!u.Failed()) {
        CppSQLite3Exception e;
        if (!fmt.fixTableColumnNames("links", kCreate_links, false, e))
            u.Fail(e);
    }
}

// By the version they start from; version 0 has none (its file gets every
// table and index instead).
const UpgradeStep kUpgradeSteps[] = {
    nullptr,
    UpgradeAddReadOnlyOptionsAndTasks,  // 1
    UpgradeAddCloneIdAndNewTasks,
    UpgradeAddSyntaxHighlight,
    UpgradeAddAlarmSound,
    UpgradeAddFormattingValue,  // 5
    UpgradeAddCustomProperties,
    UpgradeAddCustomColoursAndFont,
    UpgradeAddIcons,
    UpgradeAddAttachmentSize,
    UpgradeAddNoteBackground,  // 10
    UpgradeAddHashes,
    UpgradeAddHtmlHash,
    UpgradeAddAnchors,
    UpgradeAddHashIndexes,
    UpgradeAddDeletions,  // 15
    UpgradeAddScriptPath,
    UpgradeAddAttachmentDeletions,
    UpgradeRebuildNotesAndTasks,
    UpgradeAddAttachmentTarget,
    UpgradeLinksToLengths,  // 20
    UpgradeMoveLegacyTables,
};
static_assert(std::size(kUpgradeSteps) == SQLITE_FORMAT_VERSION, "one upgrade step per older version");

void RunUpgradeSteps(const FormatIO_Sqlite& fmt, UpgradeRunner& u, int from)
{
    for (int v = from; v < SQLITE_FORMAT_VERSION && !u.Failed(); ++v) {
        xLog(LOG_INFO, "Sqlite database: update format from version %d to %d\n", v, v + 1);
        if (v >= 0 && kUpgradeSteps[v])
            kUpgradeSteps[v](fmt, u);
    }
}

}  // namespace

bool FormatIO_Sqlite::CheckFormatUpgrade(CppSQLite3Exception& err)
{
    if (m_nFormatVersion == SQLITE_FORMAT_VERSION) {
        xLog(LOG_INFO, "Sqlite database: skip format upgrade check (latest version)\n");
        return false;
    }
    xLog(LOG_DEBUG, "Sqlite database: check format upgrade\n");
    if (m_nFormatVersion < 0) {
        m_nFormatVersion = CalcFormatVersion();
        m_bNotesHasIsTask = m_db.getTableColExists("notes", "is_task");
        if (m_nFormatVersion == SQLITE_FORMAT_VERSION) {
            xLog(LOG_INFO, "Sqlite database: skip format upgrade check (latest version)\n");
            return false;
        }
    }
    xLog(LOG_DEBUG, "Sqlite database: detected format version %d, latest version is %d\n", m_nFormatVersion,
         SQLITE_FORMAT_VERSION);
    CppSQLite3Exception begin;
    m_db.execDML("BEGIN EXCLUSIVE", &begin);
    if (begin.errorCode() != 0) {
        xLog(LOG_ERROR, "Test: %d (%s)\n", begin.errorCode(), begin.errorMessage());
        err = begin;
        return false;
    }
    xLog(LOG_DEBUG, "Sqlite database: start updating format\n");
    if (m_nFormatVersion > SQLITE_FORMAT_VERSION - 1)
        return true;

    CppSQLite3Exception steps;
    UpgradeRunner u(m_db, steps);
    if (m_nFormatVersion == 0) {
        // A database without notes becomes a new, complete document.
        CreateTables(steps);
        if (!u.Failed())
            CreateIndexes(steps);
    } else {
        RunUpgradeSteps(*this, u, m_nFormatVersion);
    }
    if (u.Failed()) {
        xLog(LOG_ERROR, "Sqlite format [alter db]: Error: %s\n", steps.errorMessage());
        err = steps;
    }
    return true;
}
