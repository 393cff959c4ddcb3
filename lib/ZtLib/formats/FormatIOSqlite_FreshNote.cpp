/*
 * Tells whether the note inserted last can have old rows in the two unindexed tables, by comparing
 * saved counters with the connection's current ones. BeforeInsert searches both tables once per
 * epoch, Inserted saves the note's ID with the connection's change count, and Take compares that
 * record and clears it. The epoch grows on commit, rollback or a changed handle, so older answers
 * simply stop matching. The order is BeforeInsert, the insert, Inserted, Take and then
 * HasNoRowsIn.
 */
#include "formats/FormatIOSqlite_FreshNote.h"

#include "logger.h"

namespace {

// Rows of a table whose note is missing (no note has an empty ID, so those
// rows cannot belong to a fresh note). The notes' key is indexed: one pass.
const char* const kRowsOfNoNote[SqliteFreshNote::kTableCount] = {
    "SELECT 1 FROM anchors WHERE note_id<>'' AND note_id NOT IN (SELECT note_id FROM notes) LIMIT 1",
    "SELECT 1 FROM custom_properties WHERE note_id<>'' AND note_id NOT IN (SELECT note_id FROM notes) LIMIT 1",
};

}  // namespace

SqliteFreshNote::~SqliteFreshNote()
{
    // m_pHooked may name a connection closed since, so the hooks are removed only if it is still
    // the current handle.
    if (m_pHooked && m_pHooked == m_db.getHandle()) {
        sqlite3_commit_hook(m_pHooked, nullptr, nullptr);
        sqlite3_rollback_hook(m_pHooked, nullptr, nullptr);
    }
}

int SqliteFreshNote::OnCommit(void* self)
{
    ++static_cast<SqliteFreshNote*>(self)->m_nEpoch;
    return 0;  // the commit goes on
}

void SqliteFreshNote::OnRollback(void* self)
{
    ++static_cast<SqliteFreshNote*>(self)->m_nEpoch;
}

long long SqliteFreshNote::Epoch()
{
    sqlite3* handle = m_db.getHandle();
    if (handle != m_pHooked) {
        // Nothing learned on another connection holds here.
        ++m_nEpoch;
        m_pHooked = handle;
        if (handle) {
            sqlite3_commit_hook(handle, OnCommit, this);
            sqlite3_rollback_hook(handle, OnRollback, this);
        }
    }
    return m_nEpoch;
}

void SqliteFreshNote::BeforeInsert()
{
    const long long epoch = Epoch();
    if (epoch == m_nTablesEpoch)
        return;
    for (int t = 0; t < kTableCount; ++t) {
        CppSQLite3Exception err;
        SqliteStatementLease st = m_statements.Lend(kRowsOfNoNote[t], err);
        CppSQLite3Query q = st->execQuery(&err);
        // A failed query counts as rows found: the answer stays false and the deletes still run.
        m_arrNoRows[t] = err.errorCode() == 0 && q.eof();
        if (err.errorCode() != 0)
            xLog(LOG_WARNING, "Sqlite format [fresh note check]: %s\n", err.errorMessage());
    }
    m_nTablesEpoch = epoch;
}

void SqliteFreshNote::Inserted(const std::string& noteId)
{
    m_strNoteId = noteId;
    m_nNoteEpoch = Epoch();
    // With 40 changes saved here, one more changed row makes 41 and Take answers false.
    m_nNoteChanges = m_db.getHandle() ? sqlite3_total_changes64(m_db.getHandle()) : -1;
}

bool SqliteFreshNote::Take(const std::string& noteId)
{
    const bool fresh = !m_strNoteId.empty() && noteId == m_strNoteId && m_nNoteEpoch == Epoch() && m_db.getHandle() &&
                       sqlite3_total_changes64(m_db.getHandle()) == m_nNoteChanges;
    m_strNoteId.clear();
    return fresh;
}

bool SqliteFreshNote::HasNoRowsIn(Table table) const
{
    // Reads the stored epoch without looking for a new handle; a Take that returned true has just
    // done that.
    return m_nTablesEpoch == m_nEpoch && m_arrNoRows[table];
}

void SqliteFreshNote::ForgetTables()
{
    m_nTablesEpoch = -1;
}
