/*
 * Keeps the server's SQLite database and its data folder in step. Open sets the file's mode,
 * connects and runs Create, which builds or upgrades the tables, fills the users cache and may add
 * the administrator; RemoveLeftoverFiles then relies on that connection and on the folders from
 * EnsureDataDirs. A document starts as a row without a file in AddDocument, gains one when
 * SetDocumentFile moves an upload in, and loses row, log entries and file in DeleteDocument. The
 * global caches are not updated by every method that writes their tables, so check that before
 * relying on a cached value.
 */
#include "ServerStorage.h"

#include "FilePath.h"
#include "logger.h"
#include "platform/Env.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

UserInfoMap g_lstUsersCache;
std::vector<DocInfo> g_lstDocumentsCache;
ServerStorage storage;

// The layout of the three tables; these exact statements make them.
static const char* const kCreateUsers =
    "CREATE TABLE [USERS] ([ID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [NAME] VARCHAR(100) NOT NULL, "
    "[HASH] VARCHAR(100) NOT NULL)";
// Used both for a new database and by UpgradeDocumentsTable, so the two paths end with the same
// layout. FILE may be NULL because a row exists before its first upload arrives.
static const char* const kCreateDocuments =
    "CREATE TABLE [DOCUMENTS] ([ID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [NAME] VARCHAR(300) NOT NULL, "
    "[UID] VARCHAR(64) NOT NULL, [FILE] VARCHAR(100) NULL, [TITLE] VARCHAR(300) NULL)";
// One table logs both kinds of deletion, told apart by OP_ID. POS1 and VALUE1 are filled only for
// attachments, with the attachment's index and hash; a note's row leaves them NULL.
static const char* const kCreateOperations =
    "CREATE TABLE [OPERATIONS] ([ID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [OP_ID] INTEGER NOT NULL, "
    "[USER_ID] INTEGER NOT NULL, [DOC_ID] INTEGER NOT NULL, [NOTE_ID] VARCHAR(50) NOT NULL, [POS1] INTEGER NULL, "
    "[POS2] INTEGER NULL, [OP_DATE] INTEGER NULL, [NOTE_DATE] INTEGER NULL, VALUE1 VARCHAR(100) NULL, "
    "VALUE2 VARCHAR(100) NULL)";
// The comparison looks deletions up by document and note.
static const char* const kCreateOperationsIndex =
    "CREATE INDEX IF NOT EXISTS [IDX_OPERATIONS_DOC_NOTE] ON [OPERATIONS] ([DOC_ID], [NOTE_ID])";

static const unsigned kFileMode = 0600;
// A folder needs the execute bit as well, or its owner could not reach the files inside; hence
// 0700 here against 0600 for files.
static const unsigned kDirMode = 0700;

// ---------------------------------------------------------------------------
// Paths

static std::mutex s_pathLock;
static bool s_bPathsSet = false;
static std::string s_strDbPath;
static std::string s_strFileDir;
static std::string s_strUploadDir;

// Tests and sets the flag under the lock, so the first caller builds all three strings before
// another can read them. The names are appended directly, so the settings folder must end with a
// separator: "/x/" gives "/x/SyncServer.db", "/x/sync" and "/x/sync/temp".
static void EnsurePaths()
{
    std::lock_guard<std::mutex> lock(s_pathLock);
    if (s_bPathsSet)
        return;
    const std::string& config = GetZtConfigDir();
    s_strDbPath = config + "SyncServer.db";
    s_strFileDir = config + "sync";
    s_strUploadDir = s_strFileDir + "/temp";
    s_bPathsSet = true;
}

const std::string& ServerStorage::GetDbPath()
{
    EnsurePaths();
    return s_strDbPath;
}

const std::string& ServerStorage::GetFileDir()
{
    EnsurePaths();
    return s_strFileDir;
}

const std::string& ServerStorage::GetUploadDir()
{
    EnsurePaths();
    return s_strUploadDir;
}

// Only the flag is dropped; the next getter assigns the same string objects again. A reference
// kept from an earlier getter call therefore changes its value at that point.
void ServerStorage::ResetPathsForTests()
{
    std::lock_guard<std::mutex> lock(s_pathLock);
    s_bPathsSet = false;
}

// Creates the folder when missing and makes it private to the user.
static bool EnsurePrivateDir(const std::string& dir)
{
    if (!EnsureDirExists(dir))
        return false;
    zt::Env* env = zt::Env::Default();
    // Done for a folder that was already there too, so one created earlier with a wider mode is
    // narrowed.
    int rc = env->SetMode(dir, kDirMode);
    if (rc != 0) {
        xLog(LOG_ERROR, "Error '%s' when setting the mode of folder %s\n", env->ErrorText(rc).c_str(), dir.c_str());
        return false;
    }
    return true;
}

bool ServerStorage::EnsureDataDirs()
{
    // The data folder goes first because the upload folder lies inside it. Separate variables make
    // the second call run even when the first fails, so both problems reach the log in one start.
    bool a = EnsurePrivateDir(GetFileDir());
    bool b = EnsurePrivateDir(GetUploadDir());
    return a && b;
}

bool ServerStorage::NormalizeDigest(const char* digest, std::string& out)
{
    if (!digest)
        return false;
    // Collected in a local string so that a digest rejected halfway leaves `out` untouched. The
    // length test inside the loop stops at the 65th digit instead of copying an overlong input to
    // its end.
    std::string s;
    for (const char* p = digest; *p; ++p) {
        char c = *p;
        // Only A to F are shifted: 'C' is 67, and 67 - 65 + 97 gives 99, which is 'c'. Stored
        // digests thus have one spelling and can be compared as plain strings.
        if (c >= 'A' && c <= 'F')
            c = (char)(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
        s += c;
        if (s.size() > 64)
            return false;
    }
    if (s.size() != 64)
        return false;
    out = s;
    return true;
}

// ---------------------------------------------------------------------------
// Connection and layout

ServerStorage::ServerStorage()
{
}

ServerStorage::~ServerStorage()
{
    Close();
}

void ServerStorage::SetAdminPasswordHash(const char* digest)
{
    // Cleared first because NormalizeDigest does not write its output on failure; without this an
    // earlier valid digest would survive a later invalid one.
    m_strAdminHash.clear();
    if (!digest || !*digest)
        return;
    // The value itself is a secret-equivalent: never logged.
    if (!NormalizeDigest(digest, m_strAdminHash))
        xLog(LOG_ERROR, "AdminPasswordHash is not 64 hexadecimal digits; it is ignored\n");
}

// The database file and its journals (which SQLite creates with the file's
// mode) hold every user's digest: only the owner may read them.
static void MakeDbFilePrivate(const std::string& path)
{
    zt::Env* env = zt::Env::Default();
    zt::FileInfo info;
    if (env->Stat(path, info) == 0 && !info.isFile)
        return;  // not a file: the open reports it
    int err = 0;
    // Creating the file here, before SQLite opens it, means a new database has the private mode
    // from the start. The SetMode below covers a file that existed with a wider one. A failure
    // here is not reported, since the open in Open meets the same problem.
    zt::FileHandle h = env->OpenFile(path, zt::kOpenRead | zt::kOpenWrite | zt::kOpenCreate, kFileMode, err);
    if (h != zt::kInvalidHandle)
        env->CloseFile(h);
    env->SetMode(path, kFileMode);
}

bool ServerStorage::Open()
{
    if (m_db.isOpen())
        return true;
    const std::string& path = GetDbPath();
    // The settings folder has to exist before MakeDbFilePrivate tries to create the database file
    // in it.
    EnsureDirExists(GetZtConfigDir());
    MakeDbFilePrivate(path);
    CppSQLite3Exception err;
    m_db.open(path.c_str(), &err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
        m_db.close();
        return false;
    }
    Create();
    return true;
}

void ServerStorage::Close()
{
    // Prepared statements must be finalized before their connection closes, since SQLite refuses
    // to close a connection that still has some. Closing the folder handle afterwards gives up the
    // data folder lock, and resetting it lets the destructor call Close again without closing the
    // handle twice.
    m_statements.Clear();
    m_db.close();
    if (m_hDataDirLock != zt::kInvalidHandle) {
        zt::Env::Default()->CloseFile(m_hDataDirLock);
        m_hDataDirLock = zt::kInvalidHandle;
    }
}

bool ServerStorage::ExecSql(const char* sql, bool logError)
{
    CppSQLite3Exception err;
    m_db.execDML(sql, &err);
    if (err.errorCode() != 0) {
        if (logError)
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
        return false;
    }
    return true;
}

bool ServerStorage::Exec(CppSQLite3Statement& stmt, bool logError)
{
    CppSQLite3Exception err;
    stmt.execDML(&err);
    if (err.errorCode() != 0) {
        if (logError)
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
        return false;
    }
    return true;
}

void ServerStorage::Create()
{
    if (!m_db.isOpen())
        return;
    // A table that exists already makes its statement fail; that is expected.
    ExecSql(kCreateUsers, false);
    ExecSql(kCreateDocuments, false);
    ExecSql(kCreateOperations, false);

    // kCreateUsers does not contain the traffic columns, so a brand-new table gets them here as
    // well. SQLite accepts an added NOT NULL column only with a non-NULL default; existing users
    // get 0 traffic and a quota of -1.
    if (!m_db.getTableColExists("USERS", "TRAFFIC_STATS")) {
        ExecSql("ALTER TABLE [USERS] ADD [TRAFFIC_STATS] INTEGER NOT NULL DEFAULT 0", false);
        ExecSql("ALTER TABLE [USERS] ADD [TRAFFIC_QUOTA] INTEGER NOT NULL DEFAULT -1", false);
    }
    if (m_db.getTableColExists("DOCUMENTS", "EXT"))
        UpgradeDocumentsTable();
    ExecSql(kCreateOperationsIndex, true);

    UserInfoMap users;
    // Has to follow the column step above, because the query in ListUsers selects TRAFFIC_STATS
    // and TRAFFIC_QUOTA.
    ListUsers(users);
    if (users.empty() && !m_strAdminHash.empty())
        AddUser("admin", m_strAdminHash.c_str());
}

// Moves an older DOCUMENTS table (with the column EXT) to the current layout.
// One transaction: a step that fails must not leave the rows only in the old
// table, or dropped with it.
void ServerStorage::UpgradeDocumentsTable()
{
    if (!ExecSql("BEGIN", true))
        return;
    // The old table is renamed first to free its name for kCreateDocuments. IDs are copied
    // explicitly because OPERATIONS rows refer to documents by ID. The && chain stops at the first
    // failure, a failed COMMIT included, and SQLite can roll back table changes as well as rows.
    bool ok = ExecSql("ALTER TABLE [DOCUMENTS] RENAME TO [DOCUMENTS_OLD]", true) && ExecSql(kCreateDocuments, true) &&
              ExecSql(
                  "INSERT INTO [DOCUMENTS] (ID, NAME, UID, FILE, TITLE) SELECT ID, NAME, UID, FILE, TITLE FROM "
                  "[DOCUMENTS_OLD]",
                  true) &&
              ExecSql("DROP TABLE [DOCUMENTS_OLD]", true) && ExecSql("COMMIT", true);
    if (!ok) {
        ExecSql("ROLLBACK", false);
        xLog(LOG_ERROR, "Upgrading the DOCUMENTS table failed; it is left as it was\n");
    }
}

// ---------------------------------------------------------------------------
// Users

long long ServerStorage::AddUser(const char* name, const char* hash)
{
    if (!m_db.isOpen())
        return -1;
    // The NAME column has no UNIQUE constraint, so this check is what keeps a name from being
    // inserted twice.
    if (UserNameExists(name))
        return USER_EXISTS;
    CppSQLite3Statement stmt = m_db.compileStatement("INSERT INTO USERS (NAME, HASH) VALUES(?, ?)");
    stmt.bind(1, name);
    stmt.bind(2, hash);
    if (!Exec(stmt, true))
        return -1;
    long long id = m_db.lastRowId();
    // Adds the entry or overwrites one under the same name. ListUsers reads the table only while
    // the cache is empty, so the cache should be filled before a user is added, or the new entry
    // would stand alone; Create does that during Open.
    UserInfo& info = g_lstUsersCache[name ? name : ""];
    info.id = id;
    info.hash = hash ? hash : "";
    info.name = name ? name : "";
    info.traffic = 0;
    info.traffic_quota = -1;
    return id;
}

bool ServerStorage::UserNameExists(const char* name)
{
    if (!m_db.isOpen())
        return false;
    // COUNT(*) yields one row even for an unknown name, so the count decides and not the presence
    // of a row. SQLite compares text by case here: "Admin" and "admin" are different names.
    CppSQLite3Statement stmt = m_db.compileStatement("SELECT COUNT(*) FROM USERS WHERE NAME=?");
    stmt.bind(1, name);
    CppSQLite3Exception err;
    CppSQLite3Query q = stmt.execQuery(&err);
    return err.errorCode() == 0 && !q.eof() && q.getInt64Field(0, 0) > 0;
}

bool ServerStorage::RemoveUser(long long id)
{
    if (!m_db.isOpen())
        return false;
    CppSQLite3Statement stmt = m_db.compileStatement("DELETE FROM USERS WHERE ID=?");
    stmt.bind(1, id);
    return Exec(stmt, true);
}

bool ServerStorage::SetUserPassword(long long id, const char* hash)
{
    if (!m_db.isOpen())
        return false;
    // Only the row is written; the hash held in g_lstUsersCache is not changed here.
    CppSQLite3Statement stmt = m_db.compileStatement("UPDATE USERS SET HASH=? WHERE ID=?");
    stmt.bind(1, hash);
    stmt.bind(2, id);
    return Exec(stmt, true);
}

bool ServerStorage::ResetAdminPassword()
{
    if (!m_db.isOpen())
        return false;
    if (m_strAdminHash.empty()) {
        xLog(LOG_ERROR, "Cannot reset the admin password: no valid AdminPasswordHash is configured\n");
        return false;
    }
    // ID 1 is the first that AUTOINCREMENT hands out in a new table, so it is the row Create adds
    // when a digest is configured at the first Open.
    return SetUserPassword(1, m_strAdminHash.c_str());
}

bool ServerStorage::ListUsers(UserInfoMap& out)
{
    if (!m_db.isOpen())
        return false;
    // When the caller passes g_lstUsersCache itself, this empties the cache and so forces a fresh
    // read from the table. With any other map, a filled cache is simply copied.
    out.clear();
    if (g_lstUsersCache.empty()) {
        CppSQLite3Exception err;
        CppSQLite3Query q = m_db.execQuery("SELECT ID, NAME, HASH, TRAFFIC_STATS, TRAFFIC_QUOTA FROM USERS", &err);
        while (err.errorCode() == 0 && !q.eof()) {
            UserInfo info;
            info.id = q.getInt64Field(0, 0);
            info.name = q.getStringField(1, "");
            info.hash = q.getStringField(2, "");
            info.traffic = q.getInt64Field(3, 0);
            info.traffic_quota = q.getInt64Field(4, -1);
            // With duplicate names from older databases the last row wins.
            g_lstUsersCache[info.name] = info;
            q.nextRow(&err);
        }
        if (err.errorCode() != 0) {
            // Rows read before the error are dropped: a partly filled cache is not empty, so the
            // next call would take it as complete and never read the rest.
            g_lstUsersCache.clear();
            return false;
        }
    }
    if (&out != &g_lstUsersCache)
        out = g_lstUsersCache;
    return true;
}

bool ServerStorage::UpdateUserTraffic(const UserInfo& info)
{
    if (!m_db.isOpen())
        return false;
    // Both columns are written from `info`, so a caller that changes only the traffic must still
    // pass the user's current quota.
    CppSQLite3Statement stmt = m_db.compileStatement("UPDATE USERS SET TRAFFIC_STATS=?, TRAFFIC_QUOTA=? WHERE ID=?");
    stmt.bind(1, info.traffic);
    stmt.bind(2, info.traffic_quota);
    stmt.bind(3, info.id);
    return Exec(stmt, false);
}

// ---------------------------------------------------------------------------
// Documents

long long ServerStorage::AddDocument(DocInfo& info)
{
    if (!m_db.isOpen())
        return -1;
    CppSQLite3Statement stmt = m_db.compileStatement("INSERT INTO DOCUMENTS (NAME, UID, TITLE) VALUES (?,?,?)");
    stmt.bind(1, info.name.c_str());
    stmt.bind(2, info.uid.c_str());
    stmt.bind(3, info.title.c_str());
    if (!Exec(stmt, true))
        return -1;
    // The ID is set before the push so that the cached copy carries it too.
    info.id = m_db.lastRowId();
    g_lstDocumentsCache.push_back(info);
    return info.id;
}

bool ServerStorage::ListDocuments(std::vector<DocInfo>& out)
{
    if (!m_db.isOpen())
        return false;
    out.clear();
    // Unlike ListUsers, this reads the table on each call. That is also how a FILE value written
    // by SetDocumentFile reaches the cache. Fields that are not columns, such as size and
    // modified, return to their defaults.
    g_lstDocumentsCache.clear();
    CppSQLite3Exception err;
    CppSQLite3Query q = m_db.execQuery("SELECT ID, NAME, FILE, UID, TITLE FROM DOCUMENTS", &err);
    while (err.errorCode() == 0 && !q.eof()) {
        DocInfo info;
        info.id = q.getInt64Field(0, -1);
        info.name = q.getStringField(1, "");
        info.file = q.getStringField(2, "");
        info.uid = q.getStringField(3, "");
        info.title = q.getStringField(4, "");
        g_lstDocumentsCache.push_back(info);
        q.nextRow(&err);
    }
    if (err.errorCode() != 0) {
        g_lstDocumentsCache.clear();
        return false;
    }
    out = g_lstDocumentsCache;
    return true;
}

// Runs a one-column query on a document row; false for no row or an error.
// Every document request looks its file up: the statement is kept prepared
// (the lease resets it and clears its binding, so each use reads the row as
// it is now).
static bool GetDocumentText(SqliteStatementCache& statements, const char* sql, long long id, std::string& value)
{
    CppSQLite3Exception err;
    SqliteStatementLease stmt = statements.Lend(sql, err);
    if (err.errorCode() != 0)
        return false;
    stmt->bind(1, id, &err);
    // The query is declared after the lease, so it is destroyed first and is finished before the
    // statement goes back to the cache.
    CppSQLite3Query q = stmt->execQuery(&err);
    if (err.errorCode() != 0 || q.eof())
        return false;
    // A NULL column becomes "" and still counts as success, so a caller can tell a document
    // without a file from an unknown ID. The text is copied into `value` while the row is still
    // current.
    value = q.getStringField(0, "");
    return true;
}

bool ServerStorage::GetDocumentName(long long id, std::string& name)
{
    if (!m_db.isOpen())
        return false;
    return GetDocumentText(m_statements, "SELECT NAME FROM DOCUMENTS WHERE ID=?", id, name);
}

bool ServerStorage::GetDocumentFile(long long id, std::string& file)
{
    if (!m_db.isOpen())
        return false;
    return GetDocumentText(m_statements, "SELECT FILE FROM DOCUMENTS WHERE ID=?", id, file);
}

bool ServerStorage::SetDocumentFile(long long id, const char* uploadedPath)
{
    if (!m_db.isOpen() || !uploadedPath)
        return false;
    std::string name;
    if (!GetDocumentName(id, name))
        return false;
    // The upload's own (server-made) name plus the extension of the client's
    // name: the extension chooses the document format on load.
    std::string fileName = GetBaseName(uploadedPath) + GetFileExt(name);
    // An upload "0123456789abcdef" for a document named "plan.html" is stored as
    // "0123456789abcdef.html". FILE records this bare name without the folder, and readers put
    // GetFileDir() in front.
    std::string target = GetFileDir() + "/" + fileName;
    zt::Env* env = zt::Env::Default();
    // The move comes before the UPDATE, so the row never names a file that has not arrived. If the
    // UPDATE then fails, the upload is gone from the upload folder and the client has to send it
    // again.
    int rc = env->RenameFile(uploadedPath, target);
    if (rc != 0) {
        xLog(LOG_ERROR, "Error '%s' when moving %s to %s\n", env->ErrorText(rc).c_str(), uploadedPath, target.c_str());
        return false;
    }
    env->SetMode(target, kFileMode);
    CppSQLite3Statement stmt = m_db.compileStatement("UPDATE DOCUMENTS SET FILE=? WHERE ID=?");
    stmt.bind(1, fileName.c_str());
    stmt.bind(2, id);
    if (!Exec(stmt, true)) {
        // No row names the moved file: it would stay in the data folder for good.
        env->RemoveFile(target);
        return false;
    }
    return true;
}

bool ServerStorage::DeleteDocument(long long id)
{
    if (!m_db.isOpen())
        return false;
    std::string file;
    // The file name must be read now, because the row that holds it is deleted below. This also
    // turns an unknown ID into a false result before a transaction starts.
    if (!GetDocumentFile(id, file))
        return false;

    // Both deletions or neither: a document row gone with its deletion log
    // left (or the reverse) would mislead the comparison of a new document
    // that later gets the same id.
    if (!ExecSql("BEGIN IMMEDIATE", true))
        return false;
    CppSQLite3Statement delDoc = m_db.compileStatement("DELETE FROM DOCUMENTS WHERE ID=?");
    delDoc.bind(1, id);
    CppSQLite3Statement delOps = m_db.compileStatement("DELETE FROM OPERATIONS WHERE DOC_ID=?");
    delOps.bind(1, id);
    bool ok = Exec(delDoc, true) && Exec(delOps, true) && ExecSql("COMMIT", true);
    if (!ok) {
        ExecSql("ROLLBACK", false);
        return false;
    }

    // Only after the commit: a failed transaction must keep the file its row names.
    if (!file.empty())
        RemoveStoredFile(GetFileDir() + "/" + file);

    for (auto it = g_lstDocumentsCache.begin(); it != g_lstDocumentsCache.end(); ++it) {
        // ID is the primary key and so unique; the loop can stop at the first match, which also
        // avoids using the iterator that erase has invalidated.
        if (it->id == id) {
            g_lstDocumentsCache.erase(it);
            break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Leftovers of an earlier run

// The files SQLite keeps beside a database while it writes it.
static const char* const kSqliteSideSuffixes[] = {"-journal", "-wal", "-shm"};

void ServerStorage::RemoveStoredFile(const std::string& path)
{
    zt::Env* env = zt::Env::Default();
    env->RemoveFile(path);
    for (const char* suffix : kSqliteSideSuffixes) {
        zt::FileInfo info;
        if (env->Stat(path + suffix, info, false) == 0 && info.isFile)
            env->RemoveFile(path + suffix);
    }
}

// Exactly 16 lowercase hexadecimal digits: "0123456789abcdef" passes, while the same name in
// capitals, or with an extension, does not.
static bool IsUploadName(const std::string& name)
{
    if (name.size() != ServerStorage::UPLOAD_NAME_LEN)
        return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// What the server names in the data folder: an upload name, the extension
// of the document's name (SetDocumentFile; from its last dot, so no other
// dot follows) or none, and maybe the ".part" of a save.
static bool IsServerNamed(const std::string& name)
{
    // Traced: "0123456789abcdef.html.part" leaves ".html.part", which is cut to ".html" and
    // accepted. "0123456789abcdef.part" leaves nothing and is accepted. "0123456789abcdef.a.b"
    // fails on its second dot, and "0123456789abcdefg" fails because "g" does not start with one.
    static const std::string kPart = ".part";
    const size_t n = ServerStorage::UPLOAD_NAME_LEN;
    if (name.size() < n || !IsUploadName(name.substr(0, n)))
        return false;
    std::string ext = name.substr(n);
    if (ext.size() >= kPart.size() && ext.compare(ext.size() - kPart.size(), kPart.size(), kPart) == 0)
        ext.resize(ext.size() - kPart.size());
    return ext.empty() || (ext[0] == '.' && ext.find('.', 1) == std::string::npos);
}

// The database a SQLite side file belongs to; the name itself otherwise.
static std::string SqliteDatabaseOf(const std::string& name)
{
    for (const char* suffix : kSqliteSideSuffixes) {
        const size_t len = strlen(suffix);
        // The name must be longer than the suffix, so a file called just "-wal" is not reduced to
        // an empty name. One suffix at most is taken off.
        if (name.size() > len && name.compare(name.size() - len, len, suffix) == 0)
            return name.substr(0, name.size() - len);
    }
    return name;
}

// A file of the data folder that only an unfinished step made: the
// server's naming, and neither it nor the database it is a side file of
// is a stored document.
static bool IsLeftover(const std::string& name, const std::set<std::string>& stored)
{
    if (stored.count(name) != 0)
        return false;
    // With "0123456789abcdef.db" stored, "0123456789abcdef.db-journal" maps to it and is kept,
    // since SQLite may need it to restore the database. "0123456789abcdef.db.part" is no side file
    // and no row names it, so it counts as a leftover.
    const std::string database = SqliteDatabaseOf(name);
    return stored.count(database) == 0 && IsServerNamed(database);
}

// Removes the plain files of `dir` whose names `leftover` picks; the count
// removed.
template <typename Pick>
static int RemoveFilesIn(const std::string& dir, Pick leftover)
{
    zt::Env* env = zt::Env::Default();
    // All names are collected before the first removal, so deleting files cannot disturb the
    // listing. A folder that cannot be listed counts as nothing removed.
    std::vector<std::string> names;
    if (env->ListDir(dir, names) != 0)
        return 0;
    int removed = 0;
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        zt::FileInfo info;
        // The name is tested first, so files that do not fit the pattern cost no Stat. The isFile
        // test keeps a folder with a matching name from being removed.
        if (!leftover(name) || env->Stat(path, info, false) != 0 || !info.isFile)
            continue;
        const int rc = env->RemoveFile(path);
        // One file that cannot be removed does not end the pass; it is logged, left out of the
        // count and can be tried at the next start.
        if (rc != 0) {
            xLog(LOG_WARNING, "Error '%s' when removing leftover file %s\n", env->ErrorText(rc).c_str(), path.c_str());
            continue;
        }
        xLog(LOG_DEBUG, "Removed leftover file %s\n", path.c_str());
        removed++;
    }
    return removed;
}

bool ServerStorage::LockDataDir()
{
    // A second call must not open the folder again: the lock belongs to the handle kept in the
    // member, and this server already holds it.
    if (m_hDataDirLock != zt::kInvalidHandle)
        return true;
    zt::Env* env = zt::Env::Default();
    int rc = 0;
    zt::FileHandle h = env->OpenFile(GetFileDir(), zt::kOpenDirectory, 0, rc);
    if (h != zt::kInvalidHandle) {
        rc = env->LockFile(h, zt::LockMode::kExclusive);
        if (rc == 0) {
            m_hDataDirLock = h;
            return true;
        }
        // The result of CloseFile is not stored, so `rc` still holds the reason from OpenFile or
        // LockFile that the messages below choose between.
        env->CloseFile(h);
    }
    if (rc == zt::kErrInUse)
        xLog(LOG_WARNING, "Another server uses %s; its temporary files are kept\n", GetFileDir().c_str());
    else
        xLog(LOG_WARNING, "Error '%s' when locking folder %s; temporary files are kept\n", env->ErrorText(rc).c_str(),
             GetFileDir().c_str());
    return false;
}

bool ServerStorage::ListStoredFiles(std::set<std::string>& out)
{
    out.clear();
    CppSQLite3Exception err;
    CppSQLite3Query q = m_db.execQuery("SELECT FILE FROM DOCUMENTS WHERE FILE IS NOT NULL", &err);
    while (err.errorCode() == 0 && !q.eof()) {
        out.insert(q.getStringField(0, ""));
        q.nextRow(&err);
    }
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
        // `out` may hold only some of the names at this point and must not be used: each stored
        // file absent from it would look like a leftover and be deleted.
        return false;
    }
    return true;
}

int ServerStorage::RemoveLeftoverFiles()
{
    // The lock comes before any removal because the uploads and saves of another running server
    // look just like leftovers. It stays held after this method returns.
    if (!m_db.isOpen() || !LockDataDir())
        return 0;
    // Upload names are never stored there: a row names a file of the data folder.
    int removed = RemoveFilesIn(GetUploadDir(), IsUploadName);
    std::set<std::string> stored;
    if (ListStoredFiles(stored))
        removed += RemoveFilesIn(GetFileDir(), [&](const std::string& name) { return IsLeftover(name, stored); });
    else
        xLog(LOG_WARNING, "Stored files unknown; the data folder's temporary files are kept\n");
    xLog(LOG_INFO, "Removed %d temporary files an earlier run left\n", removed);
    return removed;
}

// ---------------------------------------------------------------------------
// Deletion log

static long long NowSeconds()
{
    // Whole seconds, with the fraction cut off: 2,500,000 microseconds give 2. Both log methods
    // use it, so all OP_DATE values written here share one unit and can be compared.
    return zt::Env::Default()->NowMicros() / 1000000;
}

bool ServerStorage::LogNodeDeleted(long long userId, long long docId, const char* noteId, const long long& noteDate)
{
    if (!m_db.isOpen())
        return false;
    // Each deletion adds a row and earlier ones stay, so a note that was deleted twice has two.
    // NOTE_DATE keeps the date passed in by the caller; GetNodeDeleted answers from OP_DATE, the
    // moment of logging.
    CppSQLite3Statement stmt = m_db.compileStatement(
        "INSERT INTO OPERATIONS (USER_ID, OP_ID, DOC_ID, NOTE_ID, NOTE_DATE, OP_DATE) VALUES(?,?,?,?,?,?)");
    stmt.bind(1, userId);
    stmt.bind(2, (int)OP_NOTE_DELETED);
    stmt.bind(3, docId);
    stmt.bind(4, noteId);
    stmt.bind(5, noteDate);
    stmt.bind(6, NowSeconds());
    return Exec(stmt, false);
}

// Reads the one value of a MAX query; false when it is NULL (no row matched).
static bool ReadMaxDate(CppSQLite3Statement& stmt, long long& date)
{
    CppSQLite3Exception err;
    CppSQLite3Query q = stmt.execQuery(&err);
    // MAX without GROUP BY returns one row even when nothing matched, holding NULL, so eof() alone
    // would not reveal an empty result. Rows dated 100 and 250 give 250; `date` is left unchanged
    // on false.
    if (err.errorCode() != 0 || q.eof() || q.fieldIsNull(0))
        return false;
    date = q.getInt64Field(0, 0);
    return true;
}

bool ServerStorage::GetNodeDeleted(long long docId, const char* noteId, long long& date)
{
    if (!m_db.isOpen())
        return false;
    CppSQLite3Statement stmt =
        m_db.compileStatement("SELECT MAX(OP_DATE) FROM OPERATIONS WHERE OP_ID=? AND DOC_ID=? AND NOTE_ID=?");
    stmt.bind(1, (int)OP_NOTE_DELETED);
    stmt.bind(2, docId);
    stmt.bind(3, noteId);
    return ReadMaxDate(stmt, date);
}

bool ServerStorage::LogAttDeleted(long long userId, long long docId, const char* noteId, int attIndex,
                                  const char* attHash, const long long& noteDate)
{
    if (!m_db.isOpen())
        return false;
    CppSQLite3Statement stmt = m_db.compileStatement(
        "INSERT INTO OPERATIONS (USER_ID, OP_ID, DOC_ID, NOTE_ID, NOTE_DATE, OP_DATE, POS1, VALUE1) "
        "VALUES(?,?,?,?,?,?,?,?)");
    stmt.bind(1, userId);
    stmt.bind(2, (int)OP_ATT_DELETED);
    stmt.bind(3, docId);
    stmt.bind(4, noteId);
    stmt.bind(5, noteDate);
    stmt.bind(6, NowSeconds());
    // The index and hash are stored together because GetAttDeleted needs both to match. A deletion
    // logged for index 2 is not found when the same hash is asked for at index 1.
    stmt.bind(7, attIndex);
    stmt.bind(8, attHash);
    return Exec(stmt, false);
}

bool ServerStorage::GetAttDeleted(long long docId, const char* noteId, int attIndex, const char* attHash,
                                  long long& date)
{
    if (!m_db.isOpen())
        return false;
    // The OP_ID condition keeps note deletions of the same document and note out of the result, as
    // they lie in the same table.
    CppSQLite3Statement stmt = m_db.compileStatement(
        "SELECT MAX(OP_DATE) FROM OPERATIONS WHERE OP_ID=? AND DOC_ID=? AND NOTE_ID=? AND POS1=? AND VALUE1=?");
    stmt.bind(1, (int)OP_ATT_DELETED);
    stmt.bind(2, docId);
    stmt.bind(3, noteId);
    stmt.bind(4, attIndex);
    stmt.bind(5, attHash);
    return ReadMaxDate(stmt, date);
}
