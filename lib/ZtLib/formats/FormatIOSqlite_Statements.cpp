/*
 * Lends compiled SQLite statements and takes them back. Lend compiles a text on first use, keeps
 * it in a map and marks it in use; the lease's Release resets the statement and lifts the mark. A
 * lease holds raw pointers into the map, so an entry must outlive its lease.
 */
#include "formats/FormatIOSqlite_Statements.h"

#include <algorithm>
#include <cassert>
#include <utility>

SqliteStatementLease::SqliteStatementLease(SqliteStatementLease&& other) noexcept
    : m_pShared(std::exchange(other.m_pShared, nullptr)),
      m_pInUse(std::exchange(other.m_pInUse, nullptr)),
      m_own(other.m_own)  // the wrapper's copy takes the statement over
{
}

SqliteStatementLease& SqliteStatementLease::operator=(SqliteStatementLease&& other) noexcept
{
    if (this != &other) {
        // Gives back the old statement first; its entry would otherwise stay marked in use.
        Release();
        m_pShared = std::exchange(other.m_pShared, nullptr);
        m_pInUse = std::exchange(other.m_pInUse, nullptr);
        m_own = other.m_own;
    }
    return *this;
}

void SqliteStatementLease::Release()
{
    // Null after a move, after an earlier release or for a one-off statement: no cache entry to
    // give back.
    if (!m_pShared)
        return;
    m_pShared->reset();
    m_pShared->clearBindings();
    *m_pInUse = false;
    m_pShared = nullptr;
    m_pInUse = nullptr;
}

SqliteStatementLease SqliteStatementCache::Lend(const char* sql, CppSQLite3Exception& err)
{
    SqliteStatementLease lease;
    if (m_db.getHandle() != m_pHandle) {
        Clear();
        m_pHandle = m_db.getHandle();
    }
    auto found = m_mapStatements.find(sql);
    if (found != m_mapStatements.end() && found->second.inUse) {
        lease.m_own = m_db.compileStatement(sql, &err);
        return lease;
    }
    if (found == m_mapStatements.end()) {
        CppSQLite3Statement fresh = m_db.compileStatement(sql, &err);
        // A failed compile is not stored, so the next call tries again.
        if (!fresh.isValid())
            return lease;
        found = m_mapStatements.emplace(sql, Entry()).first;
        found->second.statement = fresh;
    }
    found->second.inUse = true;
    // Elements of an unordered_map keep their address through a rehash, so later insertions leave
    // this lease valid.
    lease.m_pShared = &found->second.statement;
    lease.m_pInUse = &found->second.inUse;
    return lease;
}

int SqliteStatementCache::Exec(const char* sql, CppSQLite3Exception& err)
{
    SqliteStatementLease st = Lend(sql, err);
    return err.errorCode() == 0 ? st->execDML(&err) : -1;
}

void SqliteStatementCache::Clear()
{
    assert(std::none_of(m_mapStatements.begin(), m_mapStatements.end(),
                        [](const auto& kept) { return kept.second.inUse; }) &&
           "a statement is still lent out");
    m_mapStatements.clear();
    m_pHandle = nullptr;
}
