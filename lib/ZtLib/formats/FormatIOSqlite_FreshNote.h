// What a note row just inserted into a SQLite document is known not to
// have: rows in the tables that have no index on note_id (anchors and
// custom_properties). The update that follows every insert deletes the
// note's old rows there first, and without an index each such delete reads
// the whole table: a branch of n notes with anchors would cost n * n.
// A note whose insert succeeded had no notes row, so rows of its ID in those
// tables would be rows of no note; whether a table holds any is checked once
// per transaction, before the first insert, and stays true while only this
// connection writes (every hook keeps a note's rows with the note). The
// knowledge ends with the transaction (commit and rollback hooks of the
// connection) and whenever another statement changed rows after the insert.
// Thread-safety: used with its connection by one thread.
#pragma once

#include "formats/FormatIOSqlite_Statements.h"

#include <string>

class SqliteFreshNote
{
public:
    // The tables without an index on note_id.
    enum Table { kAnchors, kProperties, kTableCount };

    SqliteFreshNote(CppSQLite3DB& db, SqliteStatementCache& statements) : m_db(db), m_statements(statements) {}
    // Takes its hooks off the connection.
    ~SqliteFreshNote();
    SqliteFreshNote(const SqliteFreshNote&) = delete;
    SqliteFreshNote& operator=(const SqliteFreshNote&) = delete;

    // Before the insert of a note row: learns, once per transaction,
    // whether each table holds rows whose note is missing.
    void BeforeInsert();
    // The row of noteId was inserted; nothing else was written since.
    void Inserted(const std::string& noteId);
    // Whether noteId is the note inserted last, with no row of any table
    // changed since and the same transaction still open. Forgets it either
    // way: the caller is about to write its rows.
    bool Take(const std::string& noteId);
    // A fresh note has no rows in table (true only while the check of this
    // transaction found none there).
    bool HasNoRowsIn(Table table) const;
    // Rows may have been written for a note that has no row (or moved to
    // another ID): the tables are checked again at the next insert.
    void ForgetTables();

    // The transaction count of the connection, installing the commit and
    // rollback hooks on a connection opened since the last call.
    long long Epoch();

private:
    static int OnCommit(void* self);
    static void OnRollback(void* self);

    CppSQLite3DB& m_db;
    SqliteStatementCache& m_statements;
    sqlite3* m_pHooked = nullptr;  // the connection the hooks are on
    long long m_nEpoch = 0;        // transactions ended on it
    long long m_nTablesEpoch = -1;
    bool m_arrNoRows[kTableCount] = {false, false};
    std::string m_strNoteId;
    long long m_nNoteEpoch = -1;
    long long m_nNoteChanges = -1;  // total changes right after its insert
};
