// A savepoint around one multi-statement change of a SQLite document: the
// change is kept by Commit and rolled back when the object goes out of scope
// without it, so a failed hook leaves the file as it was.
// Thread-safety: used with its connection by one thread.
#pragma once

#include "formats/FormatIOSqlite_Statements.h"

#include <string>

class SqliteSavepoint
{
public:
    // The statements come from the connection's cache: a hook runs for
    // every note of a branch, and each opens and ends a savepoint.
    SqliteSavepoint(SqliteStatementCache& statements, const char* name) : m_statements(statements), m_name(name)
    {
        m_bOpen = Run("SAVEPOINT ");
    }
    SqliteSavepoint(const SqliteSavepoint&) = delete;
    SqliteSavepoint& operator=(const SqliteSavepoint&) = delete;
    ~SqliteSavepoint()
    {
        if (!m_bOpen)
            return;
        Run("ROLLBACK TO ");
        Run("RELEASE ");
    }
    // False when the savepoint could not be begun (the change must not run).
    bool IsOpen() const { return m_bOpen; }
    void Commit()
    {
        if (!m_bOpen)
            return;
        Run("RELEASE ");
        m_bOpen = false;
    }

private:
    bool Run(const char* verb)
    {
        CppSQLite3Exception err;
        return m_statements.Exec((verb + m_name).c_str(), err) >= 0;
    }

    SqliteStatementCache& m_statements;
    std::string m_name;
    bool m_bOpen = false;
};
