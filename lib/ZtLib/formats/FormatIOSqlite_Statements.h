// Prepared statements of a SQLite document's connection, kept for reuse. The
// change hooks run the same few statements for every note they write, and
// preparing a statement costs more than running it, so a branch of thousands
// of notes would spend most of its time in the SQL compiler. A statement is
// lent to one user at a time; a second user of the same text while the first
// still holds it gets a statement of its own for that use.
// Thread-safety: used with its connection by one thread.
#pragma once

#include "formats/CppSQLite3.h"

#include <string>
#include <unordered_map>

class SqliteStatementCache;

// One use of a statement: reset and its bindings cleared when the lease ends,
// so that the next user starts clean and no bound text or blob stays in
// memory. A query run on it must end before the lease does.
class SqliteStatementLease
{
public:
    SqliteStatementLease() = default;
    SqliteStatementLease(SqliteStatementLease&& other) noexcept;
    SqliteStatementLease& operator=(SqliteStatementLease&& other) noexcept;
    SqliteStatementLease(const SqliteStatementLease&) = delete;
    SqliteStatementLease& operator=(const SqliteStatementLease&) = delete;
    ~SqliteStatementLease() { Release(); }

    // The statement (invalid when it could not be prepared).
    CppSQLite3Statement& operator*() { return m_pShared ? *m_pShared : m_own; }
    CppSQLite3Statement* operator->() { return &**this; }

private:
    friend class SqliteStatementCache;
    void Release();

    CppSQLite3Statement* m_pShared = nullptr;  // a cached statement, or null
    bool* m_pInUse = nullptr;                  // its in-use flag
    CppSQLite3Statement m_own;                 // the statement of a one-off use
};

class SqliteStatementCache
{
public:
    explicit SqliteStatementCache(CppSQLite3DB& db) : m_db(db) {}
    ~SqliteStatementCache() { Clear(); }
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    // The prepared statement of sql for one use; an invalid statement (err
    // filled with the compiler's message) when sql cannot be prepared. A
    // connection opened since the last call (a new handle) drops every kept
    // statement first.
    SqliteStatementLease Lend(const char* sql, CppSQLite3Exception& err);
    // Runs sql, a statement without parameters, once; its change count, or
    // -1 (err filled) on failure.
    int Exec(const char* sql, CppSQLite3Exception& err);
    // Runs sql once with the values bind(statement) binds; false (err
    // filled) on failure, else true with the change count in *changes.
    template <typename Binder>
    bool Run(const char* sql, CppSQLite3Exception& err, Binder bind, int* changes = nullptr)
    {
        SqliteStatementLease st = Lend(sql, err);
        if (err.errorCode() != 0)
            return false;
        bind(*st);
        const int n = st->execDML(&err);
        if (changes)
            *changes = n;
        return err.errorCode() == 0;
    }
    // Finalizes every kept statement; required before the connection is
    // closed, reopened or rekeyed. No lease may be held.
    void Clear();

private:
    struct Entry {
        CppSQLite3Statement statement;
        bool inUse = false;
    };
    CppSQLite3DB& m_db;
    sqlite3* m_pHandle = nullptr;  // the connection the kept statements belong to
    std::unordered_map<std::string, Entry> m_mapStatements;
};
