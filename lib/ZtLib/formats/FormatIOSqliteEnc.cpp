/*
 * Holds the document password, which Load requires before handing over to FormatIO_Sqlite, and
 * swaps it when the open database is re-keyed.
 */
#include "formats/FormatIOSqliteEnc.h"

#include <openssl/crypto.h>

namespace {
void Wipe(std::string& s)
{
    // A plain memset just before the clear could be optimised away as a dead store;
    // OPENSSL_cleanse is not.
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}
}  // namespace

FormatIO_Base* FormatIO_SqliteEnc::Create()
{
    return new FormatIO_SqliteEnc();
}

FormatIO_SqliteEnc::~FormatIO_SqliteEnc()
{
    Wipe(m_strPassword);
}

int FormatIO_SqliteEnc::Load(const char* path, NoteDocument& doc, int arg)
{
    // Never open an encrypted document without a key.
    if (m_strPassword.empty())
        return LOAD_BAD_PASSWORD;
    return FormatIO_Sqlite::Load(path, doc, arg);
}

void FormatIO_SqliteEnc::SetPassword(const char* password)
{
    Wipe(m_strPassword);
    // Null becomes empty, which Load then refuses.
    m_strPassword = password ? password : "";
}

bool FormatIO_SqliteEnc::ChangePassword(const char* password)
{
    if (!password || !m_db.isOpen())
        return false;
    // Autocommit is 0 only inside a transaction; SQLite can roll one back itself after some
    // errors, leaving the flag stale.
    const bool hadTransaction = m_bTransactionOpen && sqlite3_get_autocommit(m_db.getHandle()) == 0;
    if (hadTransaction) {
        CppSQLite3Exception commit;
        CommitTransaction(commit);
    }
    CppSQLite3Exception err;
    m_statements.Clear();  // a rekey rewrites every page under the connection
    m_db.changePassword(password, &err);
    if (err.errorCode() != 0)
        return false;
    // Replaced only after the rekey succeeded, so a failure keeps the old password.
    Wipe(m_strPassword);
    m_strPassword = password;
    if (hadTransaction) {
        CppSQLite3Exception begin;
        StartTransaction(begin);
    }
    return true;
}
