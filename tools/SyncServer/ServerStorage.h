// The server's own database "SyncServer.db" (users, documents and the log of
// note and attachment deletions), the data folder "sync" that holds the stored
// document files, and the users and documents caches. Every value enters SQL
// as a bound parameter; the database and the stored files are 0600, the
// folders 0700.
// Thread-safety: none of its own. Everything here (the connection, both
// caches, the data folder) is used at start-up before the accept loop runs or
// by a REST handler holding the server lock.
#pragma once

#include "formats/CppSQLite3.h"
#include "formats/FormatIOSqlite_Statements.h"
#include "platform/Env.h"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// One USERS row.
struct UserInfo {
    long long id = -1;
    std::string hash;
    std::string name;
    long long traffic = 0;
    long long traffic_quota = -1;
};

// One DOCUMENTS row, plus what the document list route adds.
struct DocInfo {
    long long id = -1;
    long long size = -1;  // stored file's size; -1 unknown
    std::string name;     // the client's file name
    std::string file;     // stored file name in the data folder ("" = none yet)
    std::string title;
    std::string uid;       // the document's unique ID
    std::string modified;  // stored file's modification time as text
};

typedef std::unordered_map<std::string, UserInfo> UserInfoMap;

// Users by name; the login reads it. Filled by ListUsers when empty.
extern UserInfoMap g_lstUsersCache;
// Documents in database row order, then the ones added since.
extern std::vector<DocInfo> g_lstDocumentsCache;

class ServerStorage
{
public:
    // OPERATIONS.OP_ID values.
    enum { OP_NOTE_DELETED = 2, OP_ATT_DELETED = 7 };
    // AddUser's result when the name is taken.
    enum : long long { USER_EXISTS = -2 };

    ServerStorage();
    virtual ~ServerStorage();
    ServerStorage(const ServerStorage&) = delete;
    ServerStorage& operator=(const ServerStorage&) = delete;

    // Settings folder + "SyncServer.db"; computed on first use and kept.
    static const std::string& GetDbPath();
    // Settings folder + "sync" (no trailing separator): the stored files.
    static const std::string& GetFileDir();
    // GetFileDir() + "/temp": the upload folder.
    static const std::string& GetUploadDir();
    // Forgets the cached paths (tests that move the settings folder).
    static void ResetPathsForTests();

    // Creates the data folder and its upload folder when missing and makes
    // both 0700; false (logged) when one cannot be made.
    static bool EnsureDataDirs();

    // Length of an upload name: the upload route names each upload with this
    // many lowercase hexadecimal digits; moved into the data folder with the
    // document's extension it is the stored file's name.
    enum { UPLOAD_NAME_LEN = 16 };

    // True when `digest` is 64 hexadecimal digits; `out` is then its
    // lowercase form (else untouched).
    static bool NormalizeDigest(const char* digest, std::string& out);

    // The administrator's configured digest (setting AdminPasswordHash); call
    // before Open. Anything but 64 hexadecimal digits is logged as an error
    // and kept as empty (no administrator row is made from it).
    void SetAdminPasswordHash(const char* digest);
    const std::string& GetAdminPasswordHash() const { return m_strAdminHash; }

    // Opens GetDbPath() (made 0600) and brings it to the current layout;
    // false when it cannot be opened (the caller logs the path).
    bool Open();
    // Closes the connection and lets the data folder go (also done by the
    // destructor).
    void Close();
    bool IsOpen() const { return m_db.isOpen(); }
    // Creates missing tables, upgrades older layouts, adds the administrator
    // to an empty USERS table. Runs on every Open.
    void Create();

    // Adds a user; the new ID (the cache entry for the name is set), -1 on a
    // database error (logged), USER_EXISTS when the name is taken.
    long long AddUser(const char* name, const char* hash);
    // Whether USERS has a row with that name; false also on an error.
    bool UserNameExists(const char* name);
    // Deletes the row; false on a database error (logged). The caller updates
    // the cache and ends the user's sessions when this returns true.
    bool RemoveUser(long long id);
    // True also when no row matched; false on a database error (logged).
    bool SetUserPassword(long long id, const char* hash);
    // Sets user 1 to the configured digest; false (logged) when none is
    // configured or on a database error.
    bool ResetAdminPassword();
    // out = the users cache, filled from the database first when empty;
    // false on a query error (not logged; the cache stays empty).
    bool ListUsers(UserInfoMap& out);
    bool UpdateUserTraffic(const UserInfo& info);

    // Stores name, uid and title (FILE stays NULL); info.id becomes the new
    // ID, a copy goes to the cache. -1 on a database error (logged).
    long long AddDocument(DocInfo& info);
    // Reloads the documents cache from the database; out = a copy. False on
    // a query error (not logged; the cache stays empty).
    bool ListDocuments(std::vector<DocInfo>& out);
    // False when there is no such row or on an error.
    bool GetDocumentName(long long id, std::string& name);
    // False when there is no such row or on an error; "" when never uploaded.
    bool GetDocumentFile(long long id, std::string& file);
    // Moves the uploaded file into the data folder as its base name plus the
    // extension of the document's NAME (made 0600) and records that name.
    // False when the document is unknown, the move fails, or the update
    // fails (logged; the moved file is removed again). The previous stored
    // file is not touched.
    bool SetDocumentFile(long long id, const char* uploadedPath);
    // Deletes the DOCUMENTS row and its OPERATIONS rows in one transaction,
    // then the stored file (RemoveStoredFile) and the cache entry. False
    // (logged, nothing changed) when the document is unknown or the
    // transaction fails.
    bool DeleteDocument(long long id);
    // Removes a stored file that no row names any more, with the SQLite side
    // files beside it ("-journal", "-wal", "-shm"): a journal an open
    // document kept, or one a crash left, must not outlive its database.
    static void RemoveStoredFile(const std::string& path);

    // Removes what an earlier run that ended abruptly (killed, power cut)
    // left of its work: the upload names in the upload folder, and in the
    // data folder the files of the server's naming (an upload name, the
    // document's extension, a save's ".part") that no DOCUMENTS row names,
    // with SQLite's side files ("-journal", "-wal", "-shm") of such files. A file a row names is never touched,
    // nor a side file of one (a hot journal rolls its database back on the
    // next open), nor any other name, folder or link. First takes an
    // exclusive lock on the data folder, held until Close: while another
    // server holds it, nothing is removed. Without the list of stored files
    // (a query error) the data folder is left alone. Call after Open and
    // EnsureDataDirs, before serving. Returns the count removed (logged).
    int RemoveLeftoverFiles();

    // Deletion log. Dates are 64-bit seconds; OP_DATE is the current time.
    bool LogNodeDeleted(long long userId, long long docId, const char* noteId, const long long& noteDate);
    // The latest deletion time of the note; false when none or on an error.
    bool GetNodeDeleted(long long docId, const char* noteId, long long& date);
    bool LogAttDeleted(long long userId, long long docId, const char* noteId, int attIndex, const char* attHash,
                       const long long& noteDate);
    // The latest deletion time of that attachment; false when none or on an error.
    bool GetAttDeleted(long long docId, const char* noteId, int attIndex, const char* attHash, long long& date);

    // The connection, for tests and maintenance; used under the server lock.
    CppSQLite3DB& GetDB() { return m_db; }

private:
    // Runs a prepared statement; false with the error logged when `logError`.
    bool Exec(CppSQLite3Statement& stmt, bool logError);
    // Executes constant SQL; false (logged when asked) on an error.
    bool ExecSql(const char* sql, bool logError);
    void UpgradeDocumentsTable();
    // Takes the data folder's lock for this server (kept until Close);
    // false, logged, when another server holds it or it cannot be taken.
    bool LockDataDir();
    // The FILE values of every DOCUMENTS row; false on a query error.
    bool ListStoredFiles(std::set<std::string>& out);

    CppSQLite3DB m_db;
    // Statements every document request runs, kept prepared (declared after
    // the connection: they go first).
    SqliteStatementCache m_statements{m_db};
    std::string m_strAdminHash;
    // The data folder, open for its lock while this server uses it.
    zt::FileHandle m_hDataDirLock = zt::kInvalidHandle;
};

// The server's storage, constructed before main.
extern ServerStorage storage;
