// Storing new notes: one note (OnNodeInsert, the update then writes its
// parts) or a branch of notes at once (OnNodesInserted). A branch goes in
// chunks, table by table: the notes rows of a chunk in one statement, their
// formatting rows in a few, each note's other rows after. Every table gets
// its rows in the order a note-by-note write gives them, so AUTOINCREMENT
// and row IDs are the same as if each note had been inserted and updated on
// its own.
#include "formats/FormatIOSqlite.h"

#include "NoteNode.h"
#include "formats/FormatIOSqlite_Savepoint.h"
#include "logger.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

const char kInsertLog[] = "Sqlite format [insert notes]: Sql [%s] failed! Error: %s\n";

// Notes of a branch written per chunk (35 or 36 values per notes row).
constexpr size_t kNotesPerChunk = 16;
// The tables with an index on note_id that a note's own rows are in.
const char* const kIndexedTables[] = {"formatting", "images", "attachments", "links", "tags_notes"};
// IDs looked up by one statement of HasRowsInIndexedTables at most.
constexpr size_t kIdsPerRowsCheck = 64;
// Branches of this many notes dirty more pages than SQLite's default page
// cache holds; for them the cache grows to what a whole-file save uses
// (FormatIO_Sqlite::kBulkCachePages) while they are written.
constexpr size_t kLargeInsertNotes = 512;

// The connection's page cache raised for one large insert and set back
// after it (setting it back frees the pages above the old size): pages
// spilled to the file midway cost a journal sync each time.
class LargeInsertCache
{
public:
    LargeInsertCache(CppSQLite3DB& db, size_t notes) : m_db(db)
    {
        if (notes < kLargeInsertNotes)
            return;
        CppSQLite3Exception err;
        {
            CppSQLite3Query q = m_db.execQuery("PRAGMA cache_size", &err);
            if (err.errorCode() != 0 || q.eof())
                return;
            m_nOld = q.getInt64Field(0, 0);
        }
        if (m_nOld >= FormatIO_Sqlite::kBulkCachePages || m_nOld < 0)
            return;
        m_db.execDML(("PRAGMA cache_size=" + std::to_string(FormatIO_Sqlite::kBulkCachePages)).c_str(), &err);
        m_bRaised = err.errorCode() == 0;
    }
    ~LargeInsertCache()
    {
        if (!m_bRaised)
            return;
        CppSQLite3Exception err;
        m_db.execDML(("PRAGMA cache_size=" + std::to_string(m_nOld)).c_str(), &err);
        if (err.errorCode() != 0)
            xLog(LOG_WARNING, "Sqlite format [insert notes]: page cache not set back: %s\n",
                 err.errorMessage() ? err.errorMessage() : "");
    }
    LargeInsertCache(const LargeInsertCache&) = delete;
    LargeInsertCache& operator=(const LargeInsertCache&) = delete;

private:
    CppSQLite3DB& m_db;
    long long m_nOld = 0;
    bool m_bRaised = false;
};

// Formatting rows written by one statement at most. Fewer go in pieces of
// powers of two, so that at most a few statement texts are ever prepared.
constexpr size_t kFormattingRowsPerInsert = 64;

// The columns of a whole notes row, in the order InsertNoteRows binds them
// (the info columns as BindInfo binds them).
const char kNotesRowColumns[] =
    "INSERT OR FAIL INTO notes (note_id, note_title, note_pid, note_pos, is_expanded, task_due_at, task_created_at, "
    "task_completed_at, task_expire_at, task_priority, task_status, task_repeating, task_last_acknowledged_at, "
    "task_alarm_mode, task_script_path, note_text, hash, hash_html, date_created, date_modified, icon_type, "
    "icon_info, is_finished, is_readonly, is_template, syntax_highlight, note_clone_id, use_custom_txt_color, "
    "use_custom_bkg_color, use_custom_font, custom_txt_color, custom_bkg_color, custom_font, "
    "use_custom_note_bkg_color, custom_note_bkg_color";
constexpr int kNotesRowValues = 35;

bool IsColourTag(int type)
{
    return type == FMT_COLOR_BEGIN || type == FMT_COLOR_END || type == FMT_BKG_COLOR_BEGIN || type == FMT_BKG_COLOR_END;
}

// The texts of an INSERT of 1 to maxRows rows: head followed by that many
// copies of row, comma-separated. Made once (the tables below are built in
// their static initializers and only read after, from any thread): a branch
// runs them hundreds of times.
class MultiRowSqlTexts
{
public:
    MultiRowSqlTexts(const std::string& head, const std::string& row, size_t maxRows)
    {
        std::string sql = head;
        for (size_t r = 0; r < maxRows; ++r) {
            sql += r > 0 ? ", " + row : row;
            m_lstTexts.push_back(sql);
        }
    }
    const char* Get(size_t rows) const
    {
        assert(rows >= 1 && rows <= m_lstTexts.size());
        return m_lstTexts[rows - 1].c_str();
    }

private:
    std::vector<std::string> m_lstTexts;  // [r]: r + 1 rows
};

MultiRowSqlTexts MakeNoteRowsTexts(bool hasIsTask)
{
    std::string row = "(?";
    for (int v = 1; v < kNotesRowValues; ++v)
        row += ", ?";
    row += hasIsTask ? ", 0)" : ")";
    const std::string head = std::string(kNotesRowColumns) + (hasIsTask ? ", is_task) VALUES " : ") VALUES ");
    return MultiRowSqlTexts(head, row, kNotesPerChunk);
}

const char* NoteRowsSql(bool hasIsTask, size_t rows)
{
    static const MultiRowSqlTexts s_texts[2] = {MakeNoteRowsTexts(false), MakeNoteRowsTexts(true)};
    return s_texts[hasIsTask ? 1 : 0].Get(rows);
}

const char* FormattingRowsSql(size_t rows)
{
    static const MultiRowSqlTexts s_texts(
        "INSERT OR FAIL INTO formatting (note_id, note_offset, fmt_tag, fmt_color, fmt_font, fmt_value) VALUES ",
        "(?, ?, ?, ?, ?, ?)", kFormattingRowsPerInsert);
    return s_texts.Get(rows);
}

}  // namespace

void FormatIO_Sqlite::OnNodeInsert(NoteNode& note, bool renumber)
{
    // An append is one statement, atomic by itself; a shift of the
    // following siblings goes with the insert in a savepoint.
    std::optional<SqliteSavepoint> sp;
    if (renumber && !sp.emplace(m_statements, "node_insert").IsOpen())
        return;
    m_freshNote.BeforeInsert();
    CppSQLite3Exception err;
    const char* sql = m_bNotesHasIsTask
                          ? "INSERT INTO notes (note_id, note_clone_id, note_title, note_pid, note_pos, is_finished, "
                            "is_task) VALUES (?, ?, ?, ?, ?, 0, 0)"
                          : "INSERT INTO notes (note_id, note_clone_id, note_title, note_pid, note_pos, is_finished) "
                            "VALUES (?, ?, ?, ?, ?, 0)";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.strID.c_str(), &err);
            st.bind(2, note.strCloneOfID.c_str(), &err);
            st.bind(3, note.strTitle.c_str(), &err);
            st.bind(4, note.strParentID.c_str(), &err);
            st.bind(5, static_cast<int>(note.nPos), &err);
        })) {
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
        return;
    }
    if (renumber) {
        const char shift[] = "UPDATE notes SET note_pos=note_pos+1 WHERE note_pid=? AND note_pos>=? AND note_id<>?";
        if (!ShiftSiblings(shift, note, err)) {
            xLog(LOG_ERROR, "SQL=[%s], Error: %s\n", shift, err.errorMessage());
            return;
        }
        sp->Commit();
    }
    m_freshNote.Inserted(note.strID);
}

bool FormatIO_Sqlite::InsertNoteRows(std::span<NoteNode* const> notes, CppSQLite3Exception& err)
{
    BoundTexts made;
    return m_statements.Run(NoteRowsSql(m_bNotesHasIsTask, notes.size()), err, [&](CppSQLite3Statement& st) {
        int i = 1;
        for (const NoteNode* note : notes) {
            st.bindStatic(i++, note->strID.c_str(), &err);
            st.bindStatic(i++, note->strTitle.c_str(), &err);
            st.bindStatic(i++, note->strParentID.c_str(), &err);
            st.bind(i++, static_cast<int>(note->nPos), &err);
            st.bind(i++, note->bExpanded ? 1 : 0, &err);
            BindTask(st, i, *note, err);
            st.bindStatic(i++, note->pData->richText.strText.c_str(), &err);
            st.bindStatic(i++, note->strHash.c_str(), &err);
            st.bindStatic(i++, note->strHashHtml.c_str(), &err);
            BindInfo(st, i, *note, made, err);
        }
    });
}

bool FormatIO_Sqlite::InsertFormattingRows(std::span<NoteNode* const> notes, CppSQLite3Exception& err)
{
    struct Row {
        const NoteNode* note;
        const FmtInfo* tag;
    };
    std::vector<Row> rows;
    for (const NoteNode* note : notes)
        for (const FmtInfo& tag : note->pData->richText.lstFmt)
            rows.push_back({note, &tag});
    // Several rows per statement: each statement also reads and writes the
    // table's AUTOINCREMENT counter. The rows keep their order, and with it
    // their row IDs.
    std::span<const Row> left(rows);
    while (!left.empty()) {
        const std::span<const Row> piece = left.first(std::bit_floor(std::min(left.size(), kFormattingRowsPerInsert)));
        left = left.subspan(piece.size());
        BoundTexts made;
        const bool ok = m_statements.Run(FormattingRowsSql(piece.size()), err, [&](CppSQLite3Statement& st) {
            int i = 1;
            for (const Row& r : piece) {
                made.push_back(IsColourTag(r.tag->nType) ? StoredColourText(r.tag->color) : std::string());
                st.bindStatic(i++, r.note->strID.c_str(), &err);
                st.bind(i++, r.tag->nOffset, &err);
                st.bind(i++, r.tag->nType, &err);
                st.bindStatic(i++, made.back().c_str(), &err);
                st.bindStatic(i++, r.tag->strFont.c_str(), &err);
                st.bind(i++, r.tag->nValue, &err);
            }
        });
        if (!ok)
            return false;
    }
    return true;
}

bool FormatIO_Sqlite::WriteFormatting(NoteNode& note, bool rowsAreNew, CppSQLite3Exception& err)
{
    if (!rowsAreNew && !m_statements.Run("DELETE FROM formatting WHERE note_id=?", err,
                                         [&](CppSQLite3Statement& st) { st.bind(1, note.strID.c_str(), &err); }))
        return false;
    NoteNode* const one[] = {&note};
    return InsertFormattingRows(one, err);
}

bool FormatIO_Sqlite::HasRowsInIndexedTables(std::span<NoteNode* const> notes)
{
    return HasRowsInPieces(notes, kIndexedTables);
}

bool FormatIO_Sqlite::HasRowsInFilledTables(std::span<NoteNode* const> notes)
{
    // Many documents have no pictures, attachments or links at all: one look
    // at such a table saves a look-up per ID there.
    for (const char* table : kIndexedTables) {
        const char* const one[] = {table};
        if (TableHasRows(table) && HasRowsInPieces(notes, one))
            return true;
    }
    return false;
}

bool FormatIO_Sqlite::HasRowsInPieces(std::span<NoteNode* const> notes, std::span<const char* const> tables)
{
    // In pieces of powers of two: a few statement texts serve any count.
    for (std::span<NoteNode* const> left = notes; !left.empty();) {
        const size_t piece = std::bit_floor(std::min(left.size(), kIdsPerRowsCheck));
        if (HasRowsOfIds(left.first(piece), tables))
            return true;
        left = left.subspan(piece);
    }
    return false;
}

bool FormatIO_Sqlite::TableHasRows(const char* table)
{
    CppSQLite3Exception err;
    SqliteStatementLease st =
        m_statements.Lend((std::string("SELECT EXISTS (SELECT 1 FROM ") + table + ")").c_str(), err);
    CppSQLite3Query q = st->execQuery(&err);
    if (err.errorCode() != 0 || q.eof()) {
        xLog(LOG_WARNING, "Sqlite format [rows of %s]: Error: %s\n", table,
             err.errorMessage() ? err.errorMessage() : "");
        return true;  // as if it had: its rows are looked up
    }
    return q.getIntField(0) != 0;
}

bool FormatIO_Sqlite::HasRowsOfIds(std::span<NoteNode* const> notes, std::span<const char* const> tables)
{
    // The IDs as a list of values joined to each table: a look-up per ID in
    // its index (an IN list would first be built into a temporary index,
    // once per table and statement).
    std::string ids = "(VALUES ";
    for (size_t i = 1; i <= notes.size(); ++i)
        ids += (i > 1 ? ", (?" : "(?") + std::to_string(i) + ")";
    ids += ") AS v CROSS JOIN ";
    std::string sql = "SELECT ";
    for (const char* table : tables) {
        if (sql.size() > 7)
            sql += " OR ";
        sql += "EXISTS (SELECT 1 FROM " + ids + table + " AS t WHERE t.note_id=v.column1)";
    }
    CppSQLite3Exception err;
    SqliteStatementLease st = m_statements.Lend(sql.c_str(), err);
    int i = 1;
    for (const NoteNode* note : notes)
        st->bindStatic(i++, note->strID.c_str(), &err);
    CppSQLite3Query q = st->execQuery(&err);
    if (err.errorCode() != 0 || q.eof()) {
        xLog(LOG_WARNING, "Sqlite format [rows of notes]: Error: %s\n", err.errorMessage() ? err.errorMessage() : "");
        return true;  // as if there were: the deletes run
    }
    return q.getIntField(0) != 0;
}

bool FormatIO_Sqlite::InsertWholeNote(NoteNode& note, const NewRows& known, CppSQLite3Exception& err)
{
    note.EnsureDataAllocated();
    NoteNode* const one[] = {&note};
    if (!InsertNoteRows(one, err)) {
        xLog(LOG_ERROR, kInsertLog, "INSERT INTO notes", err.errorMessage() ? err.errorMessage() : "");
        return false;
    }
    const char* failed = WriteOwnRows(note, kOwnRowParts, known, err);
    if (failed)
        xLog(LOG_ERROR, kInsertLog, failed, err.errorMessage() ? err.errorMessage() : "");
    return failed == nullptr;
}

bool FormatIO_Sqlite::InsertChunk(std::span<NoteNode* const> notes, bool mayHaveRows)
{
    CppSQLite3Exception err;
    // Their rows were not there before: where the check of this transaction
    // found no rows of a missing note, none are theirs either.
    NewRows known;
    known.anchors = m_freshNote.HasNoRowsIn(SqliteFreshNote::kAnchors);
    known.properties = m_freshNote.HasNoRowsIn(SqliteFreshNote::kProperties);
    if (mayHaveRows && HasRowsInIndexedTables(notes)) {
        // Rows of earlier notes of these IDs: note by note, deleting them
        // first, as the update of each note would.
        for (NoteNode* note : notes)
            if (!InsertWholeNote(*note, known, err))
                return false;
        return true;
    }
    known.indexed = true;
    if (!InsertNoteRows(notes, err)) {
        xLog(LOG_ERROR, kInsertLog, "INSERT INTO notes", err.errorMessage() ? err.errorMessage() : "");
        return false;
    }
    if (!InsertFormattingRows(notes, err)) {
        xLog(LOG_ERROR, kInsertLog, "INSERT INTO formatting", err.errorMessage() ? err.errorMessage() : "");
        return false;
    }
    for (NoteNode* note : notes) {
        const char* failed = WriteOwnRows(*note, kOwnRowParts & ~NODE_FORMATTING, known, err);
        if (failed) {
            xLog(LOG_ERROR, kInsertLog, failed, err.errorMessage() ? err.errorMessage() : "");
            return false;
        }
    }
    return true;
}

void FormatIO_Sqlite::OnNodesInserted(const std::vector<NoteNode*>& notes)
{
    m_untagged.ids.clear();
    {
        const LargeInsertCache cache(m_db, notes.size());
        // One savepoint for all: the pages the notes touch are journaled
        // once, not once per note.
        SqliteSavepoint sp(m_statements, "nodes_insert");
        if (sp.IsOpen()) {
            m_freshNote.BeforeInsert();
            for (NoteNode* note : notes)
                note->EnsureDataAllocated();
            // One look for all: a chunk's rows carry only its own IDs, so a
            // later chunk is looked at again only when the batch has rows.
            const bool mayHaveRows = HasRowsInFilledTables(notes);
            bool ok = true;
            for (size_t first = 0; ok && first < notes.size(); first += kNotesPerChunk)
                ok = InsertChunk(std::span(notes).subspan(first, std::min(kNotesPerChunk, notes.size() - first)),
                                 mayHaveRows);
            if (ok) {
                const long long epoch = m_freshNote.Epoch();
                sp.Commit();
                RememberUntagged(notes, epoch);
                return;
            }
            xLog(LOG_WARNING, "Sqlite format [insert notes]: writing %d notes at once failed, each goes on its own\n",
                 static_cast<int>(notes.size()));
        }
    }
    // As the notes would have been written one by one: a failed one leaves
    // nothing of itself, the others are kept.
    FormatIO_DynamicBase::OnNodesInserted(notes);
}

void FormatIO_Sqlite::RememberUntagged(const std::vector<NoteNode*>& notes, long long epoch)
{
    // Every note was stored whole: its tags_notes rows are the tags of its
    // keywords (the texts between semicolons), none when it has none.
    for (const NoteNode* note : notes)
        if (note->pData->strKeywords.find_first_not_of(';') == std::string::npos)
            m_untagged.ids.insert(note->strID);
    m_untagged.handle = m_db.getHandle();
    m_untagged.epoch = epoch;
    m_untagged.changes = m_untagged.handle ? sqlite3_total_changes64(m_db.getHandle()) : -1;
}

bool FormatIO_Sqlite::IsKnownUntagged(const std::string& noteId)
{
    // The epoch read before the release: a release that ended the
    // transaction (no long-running one open) lets others write tags.
    return m_untagged.handle && m_untagged.handle == m_db.getHandle() && m_untagged.epoch == m_freshNote.Epoch() &&
           sqlite3_total_changes64(m_db.getHandle()) == m_untagged.changes && m_untagged.ids.count(noteId) > 0;
}
