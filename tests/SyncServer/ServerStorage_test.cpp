/*
 * Drives ServerStorage against a real SQLite database and real files in a temporary home, and
 * checks many results from outside with Python's sqlite3, so that a mistake in the storage code
 * cannot hide itself. A typical test opens the storage, changes users, documents, the deletion log
 * or stored files, and then compares the rows, the files on disk, their modes and the two global
 * caches. The caches, the folder paths and the log buffer are process-wide, which is why the
 * fixture resets them around every test. The last tests cover the clean-up of files an earlier run
 * left.
 */
#include "ServerStorage.h"

#include "File64.h"
#include "FilePath.h"
#include "debug/CircularBuffer.h"
#include "logger.h"
#include "platform/Env.h"
#include "support/FaultEnv.h"
#include "support/PythonCodecPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Two spellings of one digest, 64 hexadecimal digits each: the storage has to turn the upper-case
// one into the lower-case one.
const char* const kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const char* const kDigestUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// Runs a Python sqlite3 script on the database (sys.argv[1]); its stdout.
std::string Py(const std::string& script, const std::string& dbPath)
{
    // The script starts with c already connected. Python opens a transaction for INSERT and the
    // like, so a script that writes has to end with c.commit() or its rows are lost.
    std::string out;
    EXPECT_TRUE(RunPython("import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n" + script, "", out, {dbPath})) << out;
    return out;
}

// A settings folder of its own and empty caches for every test.
class StorageTest : public ::testing::Test
{
protected:
    // The paths are reset first, because they are kept per process and could still point into the
    // previous test's home; the assertion on m_db checks just that.
    void SetUp() override
    {
        ServerStorage::ResetPathsForTests();
        g_lstUsersCache.clear();
        g_lstDocumentsCache.clear();
        ASSERT_TRUE(EnsureDirExists(GetZtConfigDir()));
        m_db = ServerStorage::GetDbPath();
        ASSERT_EQ(m_db, m_home.configDir() + "SyncServer.db");
        g_objCrashLog = new CircularBuffer(100000);
        xLog_AddTarget(LOG_TARGET_BUFFER, LOG_TRACE, nullptr);
    }
    // Undoes SetUp for the next test: the caches and paths are globals and would outlive this one.
    // Close also ends the hold on the data folder that RemoveLeftoverFiles takes.
    void TearDown() override
    {
        xLog_CloseTarget(LOG_TARGET_BUFFER);
        m_storage.Close();
        g_lstUsersCache.clear();
        g_lstDocumentsCache.clear();
        ServerStorage::ResetPathsForTests();
    }

    // What was logged since the last call.
    std::string TakeLog()
    {
        std::string out;
        xLog_GetBufferString(out);
        if (CircularBuffer* ring = g_objCrashLog.load())
            ring->Clear();
        return out;
    }
    // The digest has to be set first: Open uses it when it adds the admin row to a new database.
    void OpenWith(const char* digest)
    {
        m_storage.SetAdminPasswordHash(digest);
        ASSERT_TRUE(m_storage.Open());
    }
    // Closes, forgets the caches (a restart) and opens again.
    void Reopen()
    {
        // m_storage stays the same object and keeps its digest, but with the caches emptied
        // whatever the test then sees comes from the database.
        m_storage.Close();
        g_lstUsersCache.clear();
        g_lstDocumentsCache.clear();
        ASSERT_TRUE(m_storage.Open());
    }
    // An uploaded file in the upload folder, named like the upload route does.
    std::string Upload(const std::string& hex, const std::string& content)
    {
        // Creates the folders on first use. hex is the upload's file name, 16 digits in these
        // tests, and SetDocumentFile builds the stored name from it.
        EXPECT_TRUE(ServerStorage::EnsureDataDirs());
        std::string path = ServerStorage::GetUploadDir() + "/" + hex;
        EXPECT_TRUE(TempDir::WriteFile(path, content));
        return path;
    }
    // The document starts without a stored file; SetDocumentFile adds one. Returns the row id, or
    // -1 on failure.
    long long AddDoc(const char* name, const char* uid, const char* title)
    {
        DocInfo d;
        d.name = name;
        d.uid = uid;
        d.title = title;
        return m_storage.AddDocument(d);
    }

    // Declared before m_storage, so it is destroyed after it and the folder outlasts the open
    // database.
    ScopedZtHome m_home;
    std::string m_db;
    ServerStorage m_storage;
};

}  // namespace

TEST_F(StorageTest, NewDatabaseGetsLayoutAndAdminWithLowercasedDigest)
{
    OpenWith(kDigestUpper);
    EXPECT_EQ(m_storage.GetAdminPasswordHash(), kDigest);
    EXPECT_EQ(TempDir::Mode(m_db), 0600);

    // Names with the sqlite_ prefix are left out, since SQLite adds tables of its own, such as
    // sqlite_sequence for AUTOINCREMENT.
    std::string out =
        Py("for r in c.execute('SELECT ID, NAME, HASH, TRAFFIC_STATS, TRAFFIC_QUOTA FROM USERS'):"
           " print(r)\n"
           "print(sorted(r[0] for r in c.execute(\"SELECT name FROM sqlite_master WHERE "
           "type IN ('table','index') AND name NOT LIKE 'sqlite_%'\")))\n"
           "print([r[1] for r in c.execute('PRAGMA table_info(OPERATIONS)')])\n",
           m_db);
    EXPECT_EQ(out, std::string("(1, 'admin', '") + kDigest +
                       "', 0, -1)\n"
                       "['DOCUMENTS', 'IDX_OPERATIONS_DOC_NOTE', 'OPERATIONS', 'USERS']\n"
                       "['ID', 'OP_ID', 'USER_ID', 'DOC_ID', 'NOTE_ID', 'POS1', 'POS2', 'OP_DATE', 'NOTE_DATE', "
                       "'VALUE1', 'VALUE2']\n");
    ASSERT_EQ(g_lstUsersCache.count("admin"), 1u);
    EXPECT_EQ(g_lstUsersCache["admin"].id, 1);
    EXPECT_EQ(g_lstUsersCache["admin"].hash, kDigest);
}

TEST_F(StorageTest, InvalidOrEmptyDigestAddsNoAdmin)
{
    // In order: empty, far too short, one digit short, one too many, the right length with a "g",
    // and a valid digest with a trailing space, which makes 65 characters.
    const std::string bad[] = {
        "", "abc", std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string(kDigest) + " "};
    for (const std::string& digest : bad) {
        m_storage.SetAdminPasswordHash(digest.c_str());
        EXPECT_EQ(m_storage.GetAdminPasswordHash(), "") << digest;
        std::string log = TakeLog();
        // An empty digest counts as not configured and stays silent. It also could not go through
        // the other branch, as find("") matches at position 0 in any log.
        if (digest.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("Error: AdminPasswordHash is not 64 hexadecimal digits"), std::string::npos) << log;
            EXPECT_EQ(log.find(digest), std::string::npos) << "the digest must not be logged";
        }
    }
    // bad[5] looks most like a real digest. It is refused, so the new database has no users and
    // the reset has nothing to set.
    OpenWith(bad[5].c_str());
    EXPECT_EQ(Py("print(c.execute('SELECT COUNT(*) FROM USERS').fetchone()[0])\n", m_db), "0\n");
    EXPECT_FALSE(m_storage.ResetAdminPassword());
}

TEST_F(StorageTest, ReopeningChangesNothing)
{
    OpenWith(kDigest);
    ASSERT_GT(m_storage.AddUser("bob", kDigest), 1);
    const std::string dump =
        "for r in c.execute('SELECT type, name, sql FROM sqlite_master ORDER BY name'): "
        "print(r)\n"
        "for r in c.execute('SELECT * FROM USERS ORDER BY ID'): print(r)\n";
    std::string before = Py(dump, m_db);
    // A different digest, so that an Open which wrongly rewrote the admin row would change the
    // dump.
    m_storage.SetAdminPasswordHash(std::string(64, 'c').c_str());
    TakeLog();
    Reopen();
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(Py(dump, m_db), before);
}

// An older server's database, made here by Python: USERS without the
// traffic columns, DOCUMENTS with EXT, OPERATIONS without the index.
TEST_F(StorageTest, UpgradesOlderLayoutKeepingRows)
{
    Py("c.executescript('''\n"
       "CREATE TABLE [USERS] ([ID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [NAME] VARCHAR(100) NOT NULL,"
       " [HASH] VARCHAR(100) NOT NULL);\n"
       "CREATE TABLE [DOCUMENTS] ([ID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [NAME] VARCHAR(300) NOT NULL,"
       " [UID] VARCHAR(64) NOT NULL, [EXT] VARCHAR(10) NULL, [FILE] VARCHAR(100) NULL, [TITLE] VARCHAR(300) NULL);\n"
       "CREATE TABLE [OPERATIONS] ([ID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [OP_ID] INTEGER NOT NULL,"
       " [USER_ID] INTEGER NOT NULL, [DOC_ID] INTEGER NOT NULL, [NOTE_ID] VARCHAR(50) NOT NULL, [POS1] INTEGER NULL,"
       " [POS2] INTEGER NULL, [OP_DATE] INTEGER NULL, [NOTE_DATE] INTEGER NULL, VALUE1 VARCHAR(100) NULL,"
       " VALUE2 VARCHAR(100) NULL);\n"
       "INSERT INTO USERS (NAME, HASH) VALUES ('admin', 'h1'), ('ann', 'h2');\n"
       "INSERT INTO DOCUMENTS (ID, NAME, UID, EXT, FILE, TITLE) VALUES (3, 'a.ztd', 'U1', '.ztd', 'f1.ztd', 'T1'),"
       " (7, 'b.ztdb', 'U2', '.ztdb', NULL, NULL);\n"
       "INSERT INTO OPERATIONS (OP_ID, USER_ID, DOC_ID, NOTE_ID, OP_DATE) VALUES (2, 1, 3, 'n1', 100);\n"
       "''')\nc.commit()\n",
       m_db);
    // The admin row exists already, so the configured digest must not replace its 'h1'.
    OpenWith(kDigest);

    // SELECT * shows column order as well as values: USERS gains its two columns with 0 and -1,
    // and DOCUMENTS loses EXT without its neighbours shifting into the wrong place.
    EXPECT_EQ(Py("for r in c.execute('SELECT * FROM USERS ORDER BY ID'): print(r)\n"
                 "for r in c.execute('SELECT * FROM DOCUMENTS ORDER BY ID'): print(r)\n"
                 "print([r[1] for r in c.execute('PRAGMA table_info(DOCUMENTS)')])\n"
                 "print(c.execute(\"SELECT COUNT(*) FROM sqlite_master WHERE name='IDX_OPERATIONS_DOC_NOTE'\")"
                 ".fetchone()[0])\n",
                 m_db),
              "(1, 'admin', 'h1', 0, -1)\n(2, 'ann', 'h2', 0, -1)\n"
              "(3, 'a.ztd', 'U1', 'f1.ztd', 'T1')\n(7, 'b.ztdb', 'U2', None, None)\n"
              "['ID', 'NAME', 'UID', 'FILE', 'TITLE']\n1\n");
    long long date = 0;
    // The old row has OP_ID 2, the code LogNodeDeleted writes, so it is found by document 3 and
    // note "n1" and gives its OP_DATE of 100.
    EXPECT_TRUE(m_storage.GetNodeDeleted(3, "n1", date));
    EXPECT_EQ(date, 100);
    std::vector<DocInfo> docs;
    ASSERT_TRUE(m_storage.ListDocuments(docs));
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[1].id, 7);
    EXPECT_EQ(docs[1].file, "");
    EXPECT_EQ(docs[1].title, "");
    // A new document after the upgrade continues the old ids.
    EXPECT_EQ(AddDoc("c.ztd", "U3", "T3"), 8);
}

// The copy into the new table fails (a row the new layout refuses); the old
// table and its rows must survive instead of being dropped.
TEST_F(StorageTest, FailedUpgradeKeepsOldDocumentsTable)
{
    // NAME may be NULL in this old table, while the new layout demands a value, so the copy fails
    // at row 2.
    Py("c.executescript('''\n"
       "CREATE TABLE [DOCUMENTS] ([ID] INTEGER PRIMARY KEY AUTOINCREMENT, [NAME] VARCHAR(300) NULL,"
       " [UID] VARCHAR(64) NULL, [EXT] VARCHAR(10) NULL, [FILE] VARCHAR(100) NULL, [TITLE] VARCHAR(300) NULL);\n"
       "INSERT INTO DOCUMENTS (ID, NAME, UID, EXT) VALUES (1, 'a.ztd', 'U1', '.ztd'), (2, NULL, 'U2', '');\n"
       "''')\nc.commit()\n",
       m_db);
    // Open still succeeds: a failed upgrade is logged and the storage goes on with the old table.
    OpenWith(kDigest);
    EXPECT_NE(TakeLog().find("Upgrading the DOCUMENTS table failed"), std::string::npos);
    EXPECT_EQ(Py("print([r[1] for r in c.execute('PRAGMA table_info(DOCUMENTS)')])\n"
                 "print(c.execute('SELECT ID, NAME FROM DOCUMENTS ORDER BY ID').fetchall())\n"
                 "print(c.execute(\"SELECT COUNT(*) FROM sqlite_master WHERE name='DOCUMENTS_OLD'\").fetchone()[0])\n",
                 m_db),
              "['ID', 'NAME', 'UID', 'EXT', 'FILE', 'TITLE']\n[(1, 'a.ztd'), (2, None)]\n0\n");
}

TEST_F(StorageTest, UsersRoundTripAndDuplicateNameIsRefused)
{
    OpenWith(kDigest);
    // Closes the string and adds a statement if it is ever pasted into SQL text; as a bound value
    // it is just an odd name.
    const char* hostile = "x'); DELETE FROM USERS; --";
    long long id = m_storage.AddUser(hostile, "h-x");
    ASSERT_EQ(id, 2);
    EXPECT_EQ(m_storage.AddUser(hostile, "h-y"), ServerStorage::USER_EXISTS);
    EXPECT_EQ(m_storage.AddUser("admin", "h-z"), ServerStorage::USER_EXISTS);
    EXPECT_EQ(g_lstUsersCache[hostile].hash, "h-x");
    EXPECT_TRUE(m_storage.UserNameExists(hostile));
    EXPECT_FALSE(m_storage.UserNameExists("Admin"));

    EXPECT_TRUE(m_storage.SetUserPassword(id, "h-new"));
    EXPECT_TRUE(m_storage.SetUserPassword(99, "h-none"));  // no row: still no error
    EXPECT_TRUE(m_storage.SetUserPassword(1, "h-admin2"));
    // The reset takes the digest given to OpenWith, which overwrites "h-admin2"; the value read
    // after Reopen proves it reached the database.
    EXPECT_TRUE(m_storage.ResetAdminPassword());

    Reopen();
    UserInfoMap users;
    ASSERT_TRUE(m_storage.ListUsers(users));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users["admin"].hash, kDigest);
    EXPECT_EQ(users[hostile].id, id);
    EXPECT_EQ(users[hostile].hash, "h-new");
    EXPECT_EQ(users[hostile].traffic_quota, -1);

    EXPECT_TRUE(m_storage.RemoveUser(id));
    EXPECT_FALSE(m_storage.UserNameExists(hostile));
    // The cache is the caller's to update.
    EXPECT_EQ(g_lstUsersCache.count(hostile), 1u);
    EXPECT_EQ(Py("print(c.execute('SELECT COUNT(*) FROM USERS').fetchone()[0])\n", m_db), "1\n");
}

TEST_F(StorageTest, ListUsersReloadsOnlyAnEmptyCache)
{
    OpenWith(kDigest);
    // Added behind the storage's back: the cache already holds admin, so a list into another map
    // comes from the cache and misses eve.
    Py("c.execute(\"INSERT INTO USERS (NAME, HASH) VALUES ('eve', 'h')\")\nc.commit()\n", m_db);
    UserInfoMap users;
    ASSERT_TRUE(m_storage.ListUsers(users));
    EXPECT_EQ(users.count("eve"), 0u);
    // Asked to fill the cache itself: it is emptied and read again.
    ASSERT_TRUE(m_storage.ListUsers(g_lstUsersCache));
    EXPECT_EQ(g_lstUsersCache.count("eve"), 1u);

    UserInfo eve = g_lstUsersCache["eve"];
    // 2 to the power 35, or 34359738368, does not fit into 32 bits, so a narrowing anywhere on the
    // way would show.
    eve.traffic = 1LL << 35;
    eve.traffic_quota = 12;
    EXPECT_TRUE(m_storage.UpdateUserTraffic(eve));
    EXPECT_EQ(
        Py("print(c.execute(\"SELECT TRAFFIC_STATS, TRAFFIC_QUOTA FROM USERS WHERE NAME='eve'\").fetchone())\n", m_db),
        "(34359738368, 12)\n");
}

TEST_F(StorageTest, DocumentsRoundTripInRowOrder)
{
    OpenWith(kDigest);
    const char* hostileTitle = "T'); DROP TABLE DOCUMENTS; --";
    ASSERT_EQ(AddDoc("one.ztd", "U1", hostileTitle), 1);
    ASSERT_EQ(AddDoc("two.ztdb", "U2", ""), 2);
    ASSERT_EQ(g_lstDocumentsCache.size(), 2u);
    EXPECT_EQ(g_lstDocumentsCache[0].title, hostileTitle);

    // file starts with a leftover value to show that a document without a file sets it to an empty
    // string rather than leaving it alone.
    std::string name, file = "stale";
    EXPECT_TRUE(m_storage.GetDocumentName(2, name));
    EXPECT_EQ(name, "two.ztdb");
    EXPECT_TRUE(m_storage.GetDocumentFile(2, file));
    EXPECT_EQ(file, "");
    EXPECT_FALSE(m_storage.GetDocumentName(3, name));
    EXPECT_FALSE(m_storage.GetDocumentFile(3, file));

    Reopen();
    std::vector<DocInfo> docs;
    ASSERT_TRUE(m_storage.ListDocuments(docs));
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].id, 1);
    EXPECT_EQ(docs[0].name, "one.ztd");
    EXPECT_EQ(docs[0].uid, "U1");
    EXPECT_EQ(docs[0].title, hostileTitle);
    EXPECT_EQ(docs[0].size, -1);
    EXPECT_EQ(g_lstDocumentsCache.size(), 2u);
}

TEST_F(StorageTest, StoredFileTakesUploadNameAndDocumentExtension)
{
    OpenWith(kDigest);
    // The stored name is the upload's name plus the extension of the document's last path part,
    // split at / or \. So "my.notes.v2.ztd" gives ".ztd", while the dot in "dir.x/doc" belongs to
    // the folder and gives nothing. No other part of the document name reaches the disk, so
    // "../../evil.ztd" stays in the data folder.
    struct Case {
        const char* docName;
        const char* expectedFile;
    } cases[] = {
        {"my.notes.v2.ztd", "0123456789abcdef.ztd"}, {"noext", "0123456789abcdef"},
        {"dir.x/doc", "0123456789abcdef"},           {"dir.x\\doc.ztdb", "0123456789abcdef.ztdb"},
        {"../../evil.ztd", "0123456789abcdef.ztd"},
    };
    for (const Case& c : cases) {
        long long id = AddDoc(c.docName, "U", "T");
        // The upload name is the same each time, so some later cases replace a file that already
        // exists; the content is the case's own name, which tells the new file from the old.
        std::string upload = Upload("0123456789abcdef", c.docName);
        ASSERT_TRUE(m_storage.SetDocumentFile(id, upload.c_str())) << c.docName;
        std::string file;
        ASSERT_TRUE(m_storage.GetDocumentFile(id, file));
        EXPECT_EQ(file, c.expectedFile);
        std::string stored = ServerStorage::GetFileDir() + "/" + file;
        EXPECT_EQ(TempDir::ReadFile(stored), c.docName);
        EXPECT_EQ(TempDir::Mode(stored), 0600);
        EXPECT_FALSE(TempDir::Exists(upload));
    }
}

// Both ways of failing must change nothing: an unknown document leaves the upload in place, and a
// missing upload leaves the row without a file name, so no row points to a file that is not there.
TEST_F(StorageTest, SetDocumentFileFailsForUnknownDocumentOrMissingUpload)
{
    OpenWith(kDigest);
    long long id = AddDoc("a.ztd", "U", "T");
    std::string upload = Upload("00000000000000aa", "x");
    EXPECT_FALSE(m_storage.SetDocumentFile(id + 1, upload.c_str()));
    EXPECT_TRUE(TempDir::Exists(upload));
    EXPECT_FALSE(m_storage.SetDocumentFile(id, (upload + "-missing").c_str()));
    std::string file;
    ASSERT_TRUE(m_storage.GetDocumentFile(id, file));
    EXPECT_EQ(file, "");
}

TEST_F(StorageTest, DeleteDocumentRemovesRowOperationsFileAndCacheEntry)
{
    OpenWith(kDigest);
    long long a = AddDoc("a.ztd", "UA", "A");
    long long b = AddDoc("b.ztd", "UB", "B");
    long long c = AddDoc("c.ztd", "UC", "C");
    ASSERT_TRUE(m_storage.SetDocumentFile(b, Upload("00000000000000bb", "bytes").c_str()));
    ASSERT_TRUE(m_storage.LogNodeDeleted(1, b, "note", 5));
    // Logged for a as well under the same note id, so a deletion that forgot the document id would
    // take this row too; only [(1,)] may remain.
    ASSERT_TRUE(m_storage.LogNodeDeleted(1, a, "note", 5));
    const std::string stored = ServerStorage::GetFileDir() + "/00000000000000bb.ztd";
    ASSERT_TRUE(TempDir::Exists(stored));

    EXPECT_TRUE(m_storage.DeleteDocument(b));
    EXPECT_FALSE(TempDir::Exists(stored));
    ASSERT_EQ(g_lstDocumentsCache.size(), 2u);
    EXPECT_EQ(g_lstDocumentsCache[0].id, a);
    EXPECT_EQ(g_lstDocumentsCache[1].id, c);
    EXPECT_EQ(Py("print(c.execute('SELECT DOC_ID FROM OPERATIONS').fetchall())\n"
                 "print(c.execute('SELECT ID FROM DOCUMENTS ORDER BY ID').fetchall())\n",
                 m_db),
              "[(1,)]\n[(1,), (3,)]\n");
    // Never uploaded: nothing to remove, still deleted.
    EXPECT_TRUE(m_storage.DeleteDocument(c));
    EXPECT_FALSE(m_storage.DeleteDocument(c));
}

// The second statement of the deletion fails (a trigger planted for the
// test); the transaction must leave the row, its log and its file in place.
TEST_F(StorageTest, DeleteDocumentFailureLeavesNothingHalfDeleted)
{
    OpenWith(kDigest);
    long long id = AddDoc("a.ztd", "UA", "A");
    ASSERT_TRUE(m_storage.SetDocumentFile(id, Upload("00000000000000cc", "keep me").c_str()));
    ASSERT_TRUE(m_storage.LogNodeDeleted(1, id, "note", 5));
    // Closed while Python changes the schema; the trigger is stored in the database, so it is
    // active again after Reopen.
    m_storage.Close();
    Py("c.execute(\"CREATE TRIGGER fail_ops BEFORE DELETE ON OPERATIONS BEGIN SELECT RAISE(ABORT, 'injected'); "
       "END\")\nc.commit()\n",
       m_db);
    Reopen();
    std::vector<DocInfo> docs;
    ASSERT_TRUE(m_storage.ListDocuments(docs));

    TakeLog();
    EXPECT_FALSE(m_storage.DeleteDocument(id));
    EXPECT_NE(TakeLog().find("injected"), std::string::npos);

    const std::string stored = ServerStorage::GetFileDir() + "/00000000000000cc.ztd";
    // Removing a file cannot be rolled back, so it may go only once the rows are gone for good.
    EXPECT_EQ(TempDir::ReadFile(stored), "keep me");
    ASSERT_EQ(g_lstDocumentsCache.size(), 1u);
    EXPECT_EQ(Py("print(c.execute('SELECT ID, FILE FROM DOCUMENTS').fetchall())\n"
                 "print(c.execute('SELECT COUNT(*) FROM OPERATIONS').fetchone()[0])\n",
                 m_db),
              "[(1, '00000000000000cc.ztd')]\n1\n");
    // The connection is usable afterwards (no transaction left open).
    EXPECT_GT(AddDoc("b.ztd", "UB", "B"), 0);
    EXPECT_EQ(Py("print(c.execute('SELECT COUNT(*) FROM DOCUMENTS').fetchone()[0])\n", m_db), "2\n");
}

TEST_F(StorageTest, DeletionLogKeepsSixtyFourBitDatesAndReturnsLatest)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    OpenWith(kDigest);
    // 5000000000 is above 2147483647, the largest signed 32-bit value, which as seconds since 1970
    // ends in January 2038.
    const long long noteDate = 5000000000LL;  // after 2038
    const long long start = zt::Env::Default()->NowMicros() / 1000000;

    ASSERT_TRUE(m_storage.LogNodeDeleted(4, 9, "n'1", noteDate));
    // 40 * 365 * 24 * 3600 is 1261440000 seconds, times 1000000 for the clock's microseconds. The
    // LL suffix makes the product 64-bit from the start.
    env.AdvanceClock(40LL * 365 * 24 * 3600 * 1000000);  // into the 2060s
    ASSERT_TRUE(m_storage.LogNodeDeleted(4, 9, "n'1", noteDate));
    ASSERT_TRUE(m_storage.LogAttDeleted(4, 9, "n'1", 2, "hash-a", noteDate));

    long long date = 0;
    ASSERT_TRUE(m_storage.GetNodeDeleted(9, "n'1", date));
    // Two rows match; the date must be that of the second one, 40 years later, and it must not
    // have been cut to 32 bits.
    EXPECT_GE(date, start + 40LL * 365 * 24 * 3600);
    EXPECT_GT(date, 0x7fffffffLL);
    EXPECT_FALSE(m_storage.GetNodeDeleted(9, "n1", date));
    EXPECT_FALSE(m_storage.GetNodeDeleted(8, "n'1", date));

    long long attDate = 0;
    EXPECT_TRUE(m_storage.GetAttDeleted(9, "n'1", 2, "hash-a", attDate));
    // Logged right after the note row; the real clock may tick between them.
    EXPECT_GE(attDate, date);
    EXPECT_LE(attDate, date + 2);
    EXPECT_FALSE(m_storage.GetAttDeleted(9, "n'1", 3, "hash-a", attDate));
    EXPECT_FALSE(m_storage.GetAttDeleted(9, "n'1", 2, "hash-b", attDate));

    // The last column is 1 where OP_DATE passes the 32-bit limit: 0 for the first row, written
    // before the clock moved, and 1 for the other two. OP_ID is 2 for a note and 7 for an
    // attachment, whose 2 and "hash-a" go into POS1 and VALUE1.
    EXPECT_EQ(Py("for r in c.execute('SELECT OP_ID, USER_ID, DOC_ID, NOTE_ID, POS1, NOTE_DATE, VALUE1, "
                 "OP_DATE > 2147483647 FROM OPERATIONS ORDER BY ID'): print(r)\n",
                 m_db),
              "(2, 4, 9, \"n'1\", None, 5000000000, None, 0)\n"
              "(2, 4, 9, \"n'1\", None, 5000000000, None, 1)\n"
              "(7, 4, 9, \"n'1\", 2, 5000000000, 'hash-a', 1)\n");
}

TEST_F(StorageTest, DataFoldersArePrivate)
{
    ASSERT_TRUE(EnsureDirExists(ServerStorage::GetFileDir()));
    // The folder already exists and is open to others, so creating missing folders is not enough:
    // EnsureDataDirs has to tighten the mode to 0700.
    ASSERT_EQ(zt::Env::Default()->SetMode(ServerStorage::GetFileDir(), 0755), 0);
    ASSERT_TRUE(ServerStorage::EnsureDataDirs());
    EXPECT_EQ(ServerStorage::GetFileDir(), m_home.configDir() + "sync");
    EXPECT_EQ(ServerStorage::GetUploadDir(), m_home.configDir() + "sync/temp");
    EXPECT_EQ(TempDir::Mode(ServerStorage::GetFileDir()), 0700);
    EXPECT_EQ(TempDir::Mode(ServerStorage::GetUploadDir()), 0700);
}

TEST_F(StorageTest, ExistingDatabaseIsMadePrivateOnOpen)
{
    // SQLite takes an empty file as a new database, so Open fills this one in place, and its 0644
    // would stay unless Open changes the mode.
    ASSERT_TRUE(TempDir::WriteFile(m_db, ""));
    ASSERT_EQ(zt::Env::Default()->SetMode(m_db, 0644), 0);
    OpenWith(kDigest);
    EXPECT_EQ(TempDir::Mode(m_db), 0600);
    // SQLite gives its journal the database's mode.
    ASSERT_TRUE(m_storage.GetDB().execDML("BEGIN") >= 0);
    AddDoc("a.ztd", "U", "T");
    // By default SQLite's journal file exists only while the transaction is open, so its mode has
    // to be looked at before COMMIT.
    EXPECT_EQ(TempDir::Mode(m_db + "-journal"), 0600);
    m_storage.GetDB().execDML("COMMIT");
}

TEST_F(StorageTest, ClosedStorageFailsEveryOperation)
{
    // Open is never called here. Calls that return an id report -1, the others false, and no
    // document may reach the cache.
    UserInfoMap users;
    std::vector<DocInfo> docs;
    std::string s;
    long long d = 0;
    DocInfo info;
    EXPECT_EQ(m_storage.AddUser("a", "b"), -1);
    EXPECT_FALSE(m_storage.RemoveUser(1));
    EXPECT_FALSE(m_storage.SetUserPassword(1, "x"));
    EXPECT_FALSE(m_storage.ResetAdminPassword());
    EXPECT_FALSE(m_storage.ListUsers(users));
    EXPECT_EQ(m_storage.AddDocument(info), -1);
    EXPECT_FALSE(m_storage.ListDocuments(docs));
    EXPECT_FALSE(m_storage.GetDocumentFile(1, s));
    EXPECT_FALSE(m_storage.DeleteDocument(1));
    EXPECT_FALSE(m_storage.LogNodeDeleted(1, 1, "n", d));
    EXPECT_FALSE(m_storage.GetNodeDeleted(1, "n", d));
    EXPECT_TRUE(g_lstDocumentsCache.empty());
}

TEST_F(StorageTest, UnopenableDatabaseMakesOpenFail)
{
    // The database path is taken by a folder.
    ASSERT_TRUE(EnsureDirExists(m_db));
    m_storage.SetAdminPasswordHash(kDigest);
    EXPECT_FALSE(m_storage.Open());
    EXPECT_FALSE(m_storage.IsOpen());
    EXPECT_EQ(TempDir::Mode(m_db), 0700);  // a folder in the way is left alone
}

namespace {

// A file in the data folder ("sync/...") or its upload folder
// ("sync/temp/..."), what a row makes of it, and whether start-up cleanup
// removes it.
struct LeftoverCase {
    const char* path;     // below the settings folder
    const char* docName;  // non-null: a document row names this file, its NAME
    bool removed;
};

// The server's names are 16 lower-case hexadecimal digits with an optional extension, so upper
// case, 15 digits and 17 digits each make a foreign name that is kept. In a line with a docName,
// the path must be the digits plus that document's extension, as the test stores it through
// SetDocumentFile and compares the name.
const LeftoverCase kLeftoverCases[] = {
    // Stored documents, and SQLite's hot journals and side files of them.
    {"sync/0123456789abcdef.ztd", "a.ztd", false},
    {"sync/1111111111111111.ztdb", "b.ztdb", false},
    {"sync/1111111111111111.ztdb-journal", nullptr, false},
    {"sync/2222222222222222", "noext", false},
    {"sync/2222222222222222-wal", nullptr, false},
    // A client may name a document "x.part": its stored file ends like a save's.
    {"sync/3333333333333333.part", "x.part", false},
    // A save's ".part" file (SQLite's journal of one too).
    {"sync/0123456789abcdef.ztd.part", nullptr, true},
    {"sync/1111111111111111.ztdb.part", nullptr, true},
    {"sync/1111111111111111.ztdb.part-journal", nullptr, true},
    // An upload moved in whose row never named it, or the file an upload
    // replaced, with a side file.
    {"sync/4444444444444444.ztz", nullptr, true},
    {"sync/4444444444444444.ztz-shm", nullptr, true},
    // Names the server does not make.
    {"sync/notes.txt", nullptr, false},
    {"sync/ABCDEF0123456789.ztd", nullptr, false},
    {"sync/0123456789abcde.ztd", nullptr, false},
    {"sync/0123456789abcdef0.ztd", nullptr, false},
    {"sync/README.part", nullptr, false},
    {"sync/5555555555555555.ztd-journal.bak", nullptr, false},
    // An upload not yet moved in; the upload folder holds nothing else of ours.
    {"sync/temp/6666666666666666", nullptr, true},
    {"sync/temp/6666666666666666.ztd", nullptr, false},
    {"sync/temp/keep.me", nullptr, false},
};

}  // namespace

TEST_F(StorageTest, StartUpRemovesOnlyTheServersOwnLeftovers)
{
    OpenWith(kDigest);
    ASSERT_TRUE(ServerStorage::EnsureDataDirs());
    const std::string config = m_home.configDir();
    int expectRemoved = 0;
    for (const LeftoverCase& c : kLeftoverCases) {
        const std::string path = config + c.path;
        if (c.docName) {
            // Stored the way an upload is: the upload name plus the document's extension.
            const std::string file = GetBaseName(path);
            const long long id = AddDoc(c.docName, "U", "T");
            // substr(0, 16) takes the digits only: "1111111111111111.ztdb" is uploaded as
            // "1111111111111111" and gets ".ztdb" back from the document's name.
            ASSERT_TRUE(m_storage.SetDocumentFile(id, Upload(file.substr(0, 16), c.path).c_str())) << c.path;
            std::string named;
            ASSERT_TRUE(m_storage.GetDocumentFile(id, named));
            ASSERT_EQ(named, file);
        } else {
            ASSERT_TRUE(TempDir::WriteFile(path, c.path));
        }
        expectRemoved += c.removed ? 1 : 0;
    }
    // Folders and links of the server's naming are never followed or removed.
    ASSERT_TRUE(EnsureDirExists(config + "sync/7777777777777777.ztd"));
    // The link points to a file that is kept, so PathExists below is true whether or not it
    // follows links.
    ASSERT_EQ(symlink((config + "sync/notes.txt").c_str(), (config + "sync/8888888888888888.ztd").c_str()), 0);

    TakeLog();
    EXPECT_EQ(m_storage.RemoveLeftoverFiles(), expectRemoved);
    for (const LeftoverCase& c : kLeftoverCases) {
        EXPECT_EQ(TempDir::Exists(config + c.path), !c.removed) << c.path;
        if (!c.removed) {
            EXPECT_EQ(TempDir::ReadFile(config + c.path), c.path);
        }
    }
    EXPECT_TRUE(File64::PathExists(config + "sync/7777777777777777.ztd"));
    EXPECT_TRUE(File64::PathExists(config + "sync/8888888888888888.ztd"));
    EXPECT_NE(TakeLog().find("Removed " + std::to_string(expectRemoved) + " temporary files an earlier run left"),
              std::string::npos);
    // Nothing of ours is left for a second pass.
    EXPECT_EQ(m_storage.RemoveLeftoverFiles(), 0);
}

TEST_F(StorageTest, StartUpKeepsTheLeftoversWhileAnotherServerUsesTheDataFolder)
{
    OpenWith(kDigest);
    ASSERT_TRUE(ServerStorage::EnsureDataDirs());
    // Nothing to remove yet; the call matters because it also takes the hold on the folder, which
    // lasts until Close.
    EXPECT_EQ(m_storage.RemoveLeftoverFiles(), 0);  // this server holds the folder from now on
    const std::string upload = Upload("9999999999999999", "an upload in progress");
    const std::string part = ServerStorage::GetFileDir() + "/9999999999999999.ztd.part";
    ASSERT_TRUE(TempDir::WriteFile(part, "a save in progress"));

    ServerStorage second;
    // A second storage object on the same database and folder plays the part of another server
    // process.
    ASSERT_TRUE(second.Open());
    TakeLog();
    EXPECT_EQ(second.RemoveLeftoverFiles(), 0);
    EXPECT_NE(TakeLog().find("Another server uses " + ServerStorage::GetFileDir()), std::string::npos);
    EXPECT_TRUE(TempDir::Exists(upload));
    EXPECT_TRUE(TempDir::Exists(part));

    // Once the first one has let the folder go, they are an earlier run's.
    m_storage.Close();
    EXPECT_EQ(second.RemoveLeftoverFiles(), 2);
    EXPECT_FALSE(TempDir::Exists(upload));
    EXPECT_FALSE(TempDir::Exists(part));
    second.Close();
}

TEST_F(StorageTest, StartUpLeavesTheDataFolderAloneWhenTheStoredFilesAreUnknown)
{
    OpenWith(kDigest);
    ASSERT_TRUE(ServerStorage::EnsureDataDirs());
    const std::string upload = Upload("abababababababab", "upload");
    const std::string part = ServerStorage::GetFileDir() + "/abababababababab.ztd.part";
    ASSERT_TRUE(TempDir::WriteFile(part, "save"));
    // With the table gone under that name, the query for the stored file names fails, and the
    // storage cannot know which files in the data folder belong to documents.
    ASSERT_TRUE(m_storage.GetDB().execDML("ALTER TABLE DOCUMENTS RENAME TO DOCUMENTS_AWAY") >= 0);
    TakeLog();
    // Upload names are never stored documents; the rest cannot be told apart.
    EXPECT_EQ(m_storage.RemoveLeftoverFiles(), 1);
    EXPECT_FALSE(TempDir::Exists(upload));
    EXPECT_TRUE(TempDir::Exists(part));
    EXPECT_NE(TakeLog().find("the data folder's temporary files are kept"), std::string::npos);
}
