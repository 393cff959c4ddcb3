// A savepoint around one multi-statement change of a SQLite document: the
// change is kept by Commit and rolled back when the object goes out of scope
// without it, so a failed hook leaves the file as it was.
// Thread-safety: used with its connection by one thread.
#pragma once

#include "formats/CppSQLite3.h"

#include <string>

class SqliteSavepoint
{
public:
    SqliteSavepoint(CppSQLite3DB& db, const char* name) : m_db(db), m_name(name)
    {
        CppSQLite3Exception err;
        m_db.execDML(("SAVEPOINT " + m_name).c_str(), &err);
        m_bOpen = err.errorCode() == 0;
    }
    SqliteSavepoint(const SqliteSavepoint&) = delete;
    SqliteSavepoint& operator=(const SqliteSavepoint&) = delete;
    ~SqliteSavepoint()
    {
        if (!m_bOpen)
            return;
        CppSQLite3Exception err;
        m_db.execDML(("ROLLBACK TO " + m_name).c_str(), &err);
        m_db.execDML(("RELEASE " + m_name).c_str(), &err);
    }
    // False when the savepoint could not be begun (the change must not run).
    bool IsOpen() const { return m_bOpen; }
    void Commit()
    {
        if (!m_bOpen)
            return;
        CppSQLite3Exception err;
        m_db.execDML(("RELEASE " + m_name).c_str(), &err);
        m_bOpen = false;
    }

private:
    CppSQLite3DB& m_db;
    std::string m_name;
    bool m_bOpen = false;
};
