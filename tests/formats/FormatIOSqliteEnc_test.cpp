// Encrypted SQLite documents (.ztde): the page codec checked against an
// independent Python implementation (tests/formats/ztde_codec.py) in both
// directions, the format object's password results, journal rollback under
// the old key, and writers killed in the middle of transactions and rekeys.
#include "File64.h"
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/CppSQLite3.h"
#include "formats/FormatIOSqliteEnc.h"
#include "formats/SqlitePageCodec.h"
#include "platform/SqliteCodecVfs.h"
#include "support/PythonCodecPeer.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// The script is used in two ways: RunCodecScript runs it as a program, and the key test loads it
// with runpy to call its functions directly.
const std::string kCodecScript = std::string(ZT_TESTS_DIR) + "/formats/ztde_codec.py";

bool RunCodecScript(const std::string& cmd, const std::string& in, const std::string& out, const std::string& pw)
{
    std::string output;
    const bool ok =
        RunPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')", "",
                  output, {kCodecScript, cmd, in, out, pw});
    // The Python output is reported here, so callers only need to assert the returned flag to stop
    // their test.
    if (!ok)
        ADD_FAILURE() << output;
    return ok;
}

// Gives two lowercase digits per byte, high half first, which is the form of Python's bytes.hex():
// the byte 0x4f becomes "4f". The key test compares such strings directly.
std::string Hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Opens path through the codec VFS, keyed with password unless it is null.
void OpenKeyed(CppSQLite3DB& db, const std::string& path, const char* password, CppSQLite3Exception& err)
{
    // The key is set after the open and before any statement runs, since the first statement
    // already has to read page 1. A null password leaves the connection plain, so tests can use
    // one call for both kinds of file.
    db.open(path.c_str(), &err);
    if (password)
        db.setPassword(password, &err);
}

// A keyed database of several hundred pages (overflow chains, an index).
void MakeKeyedDatabase(const std::string& path, const char* password, int rows)
{
    CppSQLite3DB db;
    CppSQLite3Exception err;
    OpenKeyed(db, path, password, err);
    ASSERT_EQ(err.errorCode(), 0);
    // The recursive query counts i from 1 to rows, and row i gets the text 'row i' and i % 9000
    // zero bytes. Nothing here is random or time-dependent, and the test that compares two files
    // byte for byte relies on that.
    const std::string sql =
        "create table t(id integer primary key, s text, b blob); create index ts on t(s);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
        std::to_string(rows) + ") insert into t select i, 'row ' || i, zeroblob(i % 9000) from n";
    ASSERT_GT(db.execDML(sql.c_str(), &err), 0) << err.errorMessage();
}

// "count|sum|hash" of the table, as Python's sqlite3 sees a plain file.
std::string PythonSummary(const std::string& plainPath)
{
    // Each row is hashed as id|s|length; so row 1 of MakeKeyedDatabase gives "1|row 1|1;". Only
    // the length of the blob enters the digest, not its bytes. OurSummary has to build exactly the
    // same text, so change both together. The sqlite3 module knows nothing of the codec, so an
    // encrypted file fails here.
    std::string out;
    EXPECT_TRUE(
        RunPython("import sqlite3, sys, hashlib\n"
                  "c = sqlite3.connect(sys.argv[1])\n"
                  "assert c.execute('pragma integrity_check').fetchone()[0] == 'ok'\n"
                  "h = hashlib.md5()\n"
                  "n = 0\n"
                  "for i, s, b in c.execute('select id, s, b from t order by id'):\n"
                  "    h.update(('%d|%s|%d;' % (i, s, len(b))).encode())\n"
                  "    n += 1\n"
                  "print('%d|%s' % (n, h.hexdigest()), end='')\n",
                  "", out, {plainPath}))
        << out;
    return out;
}

// Builds the string PythonSummary gives, but reads the file through the codec with password, so
// the two can be compared with a plain equality. A file that does not open or is unsound yields
// "not ok: ...", which equals no summary and makes the caller's comparison fail.
std::string OurSummary(const std::string& path, const char* password)
{
    CppSQLite3DB db;
    CppSQLite3Exception err;
    OpenKeyed(db, path, password, err);
    CppSQLite3Query check = db.execQuery("pragma integrity_check", &err);
    if (err.errorCode() != 0 || check.eof() || std::strcmp(check.fieldValue(0), "ok") != 0)
        return "not ok: " + std::string(err.errorMessage() ? err.errorMessage() : "");
    check.finalize();
    std::string text;
    int n = 0;
    // length(b) takes the place of len(b) on the Python side, and the separators must stay the
    // same as there.
    for (CppSQLite3Query q = db.execQuery("select id, s, length(b) from t order by id", &err); !q.eof(); q.nextRow()) {
        text += std::string(q.fieldValue(0)) + "|" + q.fieldValue(1) + "|" + q.fieldValue(2) + ";";
        ++n;
    }
    // The same digest as the Python side.
    std::string digest;
    EXPECT_TRUE(RunPython("import sys, hashlib; print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(), end='')", text,
                          digest));
    // The row count stands ahead of the digest so that tests can check it alone by a prefix, such
    // as "3000|".
    return std::to_string(n) + "|" + digest;
}

// Checks the three derivations in isolation: the document key of "secret", the IV of page 7 and
// the key of page 7 made from the document key. When a whole-file test fails too, this one tells
// whether the derivation or the page handling is at fault.
TEST(SqlitePageCodec, KeyIvAndPagesMatchTheIndependentImplementation)
{
    unsigned char key[16];
    SqlitePageCodec::DeriveKey("secret", 6, key);
    unsigned char iv[16];
    SqlitePageCodec::PageIv(7, iv);
    unsigned char pk[16];
    SqlitePageCodec::PageKey(key, 7, pk);
    std::string out;
    ASSERT_TRUE(
        RunPython("import runpy, sys\n"
                  "m = runpy.run_path(sys.argv[1])\n"
                  "k = m['doc_key'](b'secret')\n"
                  "print(k.hex(), m['page_iv'](7).hex(), m['page_key'](k, 7).hex(), end='')\n",
                  "", out, {kCodecScript}))
        << out;
    EXPECT_EQ(out, Hex(key, 16) + " " + Hex(iv, 16) + " " + Hex(pk, 16));
}

TEST(SqlitePageCodec, OnlyTheFirst32PasswordBytesCount)
{
    const std::string a(32, 'x');
    unsigned char k1[16], k2[16], k3[16];
    // The two passwords are 40 and 37 bytes long and differ only after byte 32, so they must give
    // one key. The third is a single 'x': its key must differ, which shows that a short password
    // is not treated as the same letter repeated up to 32.
    SqlitePageCodec::DeriveKey((a + "tail one").data(), a.size() + 8, k1);
    SqlitePageCodec::DeriveKey((a + "other").data(), a.size() + 5, k2);
    SqlitePageCodec::DeriveKey("x", 1, k3);
    EXPECT_EQ(Hex(k1, 16), Hex(k2, 16));
    EXPECT_NE(Hex(k1, 16), Hex(k3, 16));
}

// Covers the direction from this library to Python. The password holds a space and a non-ASCII
// letter, so both sides must take the same bytes for it.
TEST(SqliteCodecVfs, PythonDecryptsOurFileIntoTheSameRows)
{
    TempDir dir;
    const std::string enc = dir.File("a.ztde"), plain = dir.File("a.db");
    MakeKeyedDatabase(enc, "pass word é", 3000);
    const std::string head = TempDir::ReadFile(enc).substr(0, 16);
    // The explicit length of 16 keeps the closing zero byte of SQLite's file header in the
    // comparison; a string built from the literal alone would stop after 15.
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));
    ASSERT_TRUE(RunCodecScript("decrypt", enc, plain, "pass word é"));
    const std::string expected = OurSummary(enc, "pass word é");
    EXPECT_EQ(expected.substr(0, 5), "3000|");
    EXPECT_EQ(PythonSummary(plain), expected);
}

// Covers the opposite direction: Python writes a plain file, its codec encrypts it, and this
// library must read the same rows. The page size is set before the first table because SQLite
// fixes it once the database has content; 1024 makes the codec work with a size other than the
// usual 4096.
TEST(SqliteCodecVfs, OurLibraryOpensAFileThePythonCodecEncrypted)
{
    TempDir dir;
    const std::string enc = dir.File("b.ztde"), plain = dir.File("b.db");
    std::string out;
    ASSERT_TRUE(RunPython(
        "import sqlite3, sys\n"
        "c = sqlite3.connect(sys.argv[1])\n"
        "c.execute('pragma page_size=1024')\n"
        "c.execute('create table t(id integer primary key, s text, b blob)')\n"
        "c.executemany('insert into t values(?,?,?)', [(i, 'row %d' % i, bytes(i % 3000)) for i in range(1, 801)])\n"
        "c.commit()\n",
        "", out, {plain}))
        << out;
    ASSERT_TRUE(RunCodecScript("encrypt", plain, enc, "hunter2"));
    const std::string ours = OurSummary(enc, "hunter2");
    EXPECT_EQ(ours.substr(0, 4), "800|");
    EXPECT_EQ(ours, PythonSummary(plain));
}

TEST(SqliteCodecVfs, SamePageContentGivesTheSameBytesAndPlainFilesPassThrough)
{
    TempDir dir;
    MakeKeyedDatabase(dir.File("1.ztde"), "k", 200);
    MakeKeyedDatabase(dir.File("2.ztde"), "k", 200);
    // Equal content under an equal key must give equal files, so nothing random may enter a page.
    // The comparison sits inside EXPECT_TRUE to keep a failure from printing two binary files.
    EXPECT_TRUE(TempDir::ReadFile(dir.File("1.ztde")) == TempDir::ReadFile(dir.File("2.ztde")));
    // Without a key the file is an ordinary database.
    CppSQLite3DB db;
    CppSQLite3Exception err;
    db.open(dir.File("p.db").c_str(), &err);
    db.execDML("create table t(id integer primary key, s text, b blob); insert into t values(1, 'x', x'00')", &err);
    // Closing first lets Python read a finished file with no connection of ours still on it.
    db.close();
    EXPECT_EQ(PythonSummary(dir.File("p.db")).substr(0, 2), "1|");
}

TEST(SqliteCodecVfs, RolledBackTransactionRestoresPagesUnderTheKey)
{
    TempDir dir;
    const std::string path = dir.File("r.ztde");
    MakeKeyedDatabase(path, "k", 2000);
    // The summary is taken from the file before the change and again at the end through a new
    // connection, so the final comparison sees what is on disk and not pages left in the first
    // connection's cache.
    const std::string before = OurSummary(path, "k");
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        OpenKeyed(db, path, "k", err);
        // A tiny cache spills changed pages to the file before the rollback.
        ASSERT_GE(db.execDML("pragma cache_size=5; begin; update t set s = s || ' changed', b = zeroblob(7000);"
                             "delete from t where id % 2 = 0",
                             &err),
                  0)
            << err.errorMessage();
        // By now changed pages have already been written to the database file, so the rollback
        // must bring the old ones back from the journal, and both reads and writes pass through
        // the codec.
        db.execDML("rollback", &err);
        ASSERT_EQ(err.errorCode(), 0);
    }
    EXPECT_EQ(OurSummary(path, "k"), before);
}

TEST(SqliteCodecVfs, WalIsRefusedAndWrongPasswordWritesNothing)
{
    TempDir dir;
    const std::string path = dir.File("w.ztde");
    MakeKeyedDatabase(path, "k", 50);
    // One snapshot serves both attempts below: neither the refused switch to WAL nor the insert
    // with a wrong password may alter a single byte.
    const std::string bytes = TempDir::ReadFile(path);
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        OpenKeyed(db, path, "k", err);
        // Whatever the pragma answers, its change of page 1 is refused.
        CppSQLite3Query q = db.execQuery("pragma journal_mode=WAL", &err);
        if (err.errorCode() == 0 && !q.eof())
            q.nextRow();
    }
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        OpenKeyed(db, path, "wrong", err);
        // Page 1 does not decode to a database header under the wrong key, so the insert fails
        // before it can write. The mask with 0xFF reduces an extended result code to its primary
        // one.
        EXPECT_EQ(db.execDML("insert into t values(null, 'x', null)", &err), -1);
        EXPECT_EQ(err.errorCode() & 0xFF, SQLITE_NOTADB);
    }
    EXPECT_TRUE(TempDir::ReadFile(path) == bytes);
    EXPECT_EQ(OurSummary(path, "k").substr(0, 3), "50|");
    CppSQLite3DB db;
    CppSQLite3Exception err;
    OpenKeyed(db, path, "k", err);
    CppSQLite3Query q = db.execQuery("pragma journal_mode", &err);
    ASSERT_FALSE(q.eof());
    // "delete" is SQLite's default rollback journal, so this answer shows that the WAL request
    // left no trace in the file.
    EXPECT_STREQ(q.fieldValue(0), "delete");
}

// Takes one file from keyed to plain and back to keyed under a new password, and compares the same
// summary after each step. The first result is read by Python's sqlite3, which proves that the
// pages really are plain.
TEST(SqliteCodecVfs, RekeyToEmptyDecryptsAndBackToAKeyEncrypts)
{
    TempDir dir;
    const std::string path = dir.File("e.ztde");
    MakeKeyedDatabase(path, "k", 500);
    const std::string before = OurSummary(path, "k");
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        OpenKeyed(db, path, "k", err);
        db.changePassword("", &err);
        ASSERT_EQ(err.errorCode(), 0);
        // The open connection itself must have switched over, not just the file; the opposite
        // check follows the second change.
        EXPECT_FALSE(SqliteCodecVfs::IsEncrypted(db.getHandle()));
    }
    EXPECT_EQ(PythonSummary(path), before);
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        // The file is plain at this point, so it is opened without a key; changePassword then has
        // to encrypt pages that were never under one.
        db.open(path.c_str(), &err);
        db.changePassword("new", &err);
        ASSERT_EQ(err.errorCode(), 0);
        EXPECT_TRUE(SqliteCodecVfs::IsEncrypted(db.getHandle()));
    }
    EXPECT_NE(TempDir::ReadFile(path).substr(0, 15), "SQLite format 3");
    EXPECT_EQ(OurSummary(path, "new"), before);
}

// ---- attached databases -----------------------------------------------------

// What Python's sqlite3 says reading the file's schema: empty when it reads.
std::string PythonOpenError(const std::string& path)
{
    // sqlite3.connect alone does not read the file, so the query on sqlite_master is what forces
    // page 1 to be read and parsed. Only DatabaseError is turned into text; another exception ends
    // the script and fails the expectation.
    std::string out;
    EXPECT_TRUE(
        RunPython("import sqlite3, sys\n"
                  "try:\n"
                  "    sqlite3.connect(sys.argv[1]).execute('select count(*) from sqlite_master').fetchone()\n"
                  "except sqlite3.DatabaseError as e:\n"
                  "    print(e, end='')\n",
                  "", out, {path}))
        << out;
    return out;
}

// A failure is fatal only inside this helper: ASSERT_EQ returns from Exec and the calling test
// goes on, with the failing SQL in the message.
void Exec(CppSQLite3DB& db, const std::string& sql)
{
    CppSQLite3Exception err;
    db.execDML(sql.c_str(), &err);
    ASSERT_EQ(err.errorCode(), 0) << sql << ": " << err.errorMessage();
}

long Scalar(CppSQLite3DB& db, const std::string& sql)
{
    CppSQLite3Exception err;
    const long n = db.execScalar(sql.c_str(), &err);
    EXPECT_EQ(err.errorCode(), 0) << sql << ": " << err.errorMessage();
    return n;
}

// The columns are spelled out because "create table as select" would drop the primary key. The
// three places take the target schema twice and then the source.
const char kCopyTable[] =
    "create table %s.t(id integer primary key, s text, b blob); insert into %s.t select * from %s.t";

std::string CopyTable(const std::string& to, const std::string& from)
{
    // The names filled in are short schema names such as "fresh" and "other", not paths, so 256
    // bytes are ample; snprintf would cut off a longer statement.
    char sql[256];
    std::snprintf(sql, sizeof sql, kCopyTable, to.c_str(), to.c_str(), from.c_str());
    return sql;
}

TEST(SqliteCodecVfs, AttachedFileOfAKeyedConnectionIsReadAndWrittenWithTheMainKeys)
{
    TempDir dir;
    const std::string main = dir.File("main.ztde"), other = dir.File("other.ztde");
    const std::string fresh = dir.File("fresh.ztde"), decrypted = dir.File("fresh.db");
    MakeKeyedDatabase(main, "pw", 20);
    // Both files share one password, so the main connection's keys fit the attached file as well.
    // The differing row counts, 20 and 300, show which file a query really read.
    MakeKeyedDatabase(other, "pw", 300);
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        OpenKeyed(db, main, "pw", err);
        ASSERT_EQ(err.errorCode(), 0);
        Exec(db, "attach '" + other + "' as other");
        EXPECT_EQ(Scalar(db, "select count(*) from other.t"), 300);
        // A change of both files commits through their journals, each under its key.
        Exec(db,
             "begin; insert into other.t values(1000, 'added', x'00'); insert into main.t select * from other.t "
             "where id > 290; commit");
        // This file does not exist yet, so attaching creates it, and the copy shows that a new
        // attached file is encrypted from its first page.
        Exec(db, "attach '" + fresh + "' as fresh");
        Exec(db, CopyTable("fresh", "other"));
    }
    // The file other had 300 rows and gained id 1000, which makes 301. Of these, ids 291 to 300
    // and 1000 are above 290, so main grows by 11 rows from 20 to 31.
    EXPECT_EQ(OurSummary(other, "pw").substr(0, 4), "301|");
    EXPECT_EQ(OurSummary(main, "pw").substr(0, 3), "31|");
    for (const std::string& path : {other, fresh})
        EXPECT_EQ(PythonOpenError(path), "file is not a database") << path;
    ASSERT_TRUE(RunCodecScript("decrypt", fresh, decrypted, "pw"));
    EXPECT_EQ(PythonSummary(decrypted), OurSummary(other, "pw"));
}

// The counterpart for a connection without a key: an existing attached file (120 rows and one
// added) and a newly created one must both stay readable for Python's sqlite3.
TEST(SqliteCodecVfs, AttachedFileOfAPlainConnectionStaysPlain)
{
    TempDir dir;
    const std::string main = dir.File("main.db"), other = dir.File("other.db"), fresh = dir.File("fresh.db");
    MakeKeyedDatabase(main, nullptr, 5);
    MakeKeyedDatabase(other, nullptr, 120);
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        db.open(main.c_str(), &err);
        Exec(db, "attach '" + other + "' as other");
        EXPECT_EQ(Scalar(db, "select count(*) from other.t"), 120);
        Exec(db, "insert into other.t values(1000, 'added', x'00')");
        Exec(db, "attach '" + fresh + "' as fresh");
        Exec(db, CopyTable("fresh", "other"));
    }
    EXPECT_EQ(PythonSummary(other).substr(0, 4), "121|");
    EXPECT_EQ(PythonSummary(fresh), PythonSummary(other));
}

TEST(SqliteCodecVfs, EmptyKeyParameterAttachesAPlainFileToAKeyedConnection)
{
    TempDir dir;
    const std::string main = dir.File("main.ztde"), plain = dir.File("plain.db"), fresh = dir.File("fresh.db");
    MakeKeyedDatabase(main, "pw", 10);
    MakeKeyedDatabase(plain, nullptr, 40);
    // Baseline for the refused attach below, which must fail before anything in the plain file
    // changes.
    const std::string plainBytes = TempDir::ReadFile(plain);
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        OpenKeyed(db, main, "pw", err);
        // Only the empty key is offered: another one is refused, the file untouched.
        db.execDML(("attach 'file:" + plain + "?key=pw' as p").c_str(), &err);
        EXPECT_EQ(err.errorCode() & 0xFF, SQLITE_CANTOPEN) << err.errorMessage();
        EXPECT_TRUE(TempDir::ReadFile(plain) == plainBytes);
        // SQLite drops the key of a KEY clause: the file is read with the main keys.
        db.execDML(("attach '" + plain + "' as p key ''").c_str(), &err);
        EXPECT_EQ(err.errorCode(), SQLITE_NOTADB) << err.errorMessage();
        Exec(db, "attach 'file:" + plain + "?key=' as p");
        EXPECT_EQ(Scalar(db, "select count(*) from p.t"), 40);
        // Adding 1000 moves main's ids to 1001 to 1010, clear of the ids 1 to 40 already in the
        // plain file. The count becomes 50, and both keyed and plain pages take part in one
        // statement.
        Exec(db, "insert into p.t select id + 1000, s, b from main.t");
        Exec(db, "attach 'file:" + fresh + "?key=' as fresh");
        Exec(db, CopyTable("fresh", "p"));
        EXPECT_TRUE(SqliteCodecVfs::IsEncrypted(db.getHandle()));
    }
    EXPECT_EQ(PythonSummary(plain).substr(0, 3), "50|");
    EXPECT_EQ(PythonSummary(fresh), PythonSummary(plain));
    // The main file still opens with its password and still has its 10 rows, so plain attachments
    // did not affect its own encryption.
    EXPECT_EQ(OurSummary(main, "pw").substr(0, 3), "10|");
}

TEST(SqliteCodecVfs, AttachedFileUnderAnotherKeyIsNotADatabaseAndNothingIsWritten)
{
    // A null password goes unchanged to MakeKeyedDatabase and OpenKeyed, where it means no key, so
    // one loop can cover each mismatch of keyed and plain.
    struct Case {
        const char* name;
        const char* mainPassword;   // null: a plain connection
        const char* otherPassword;  // null: a plain file
    };
    const Case cases[] = {
        {"other password", "pw", "other"},
        {"plain file on a keyed connection", "pw", nullptr},
        {"keyed file on a plain connection", nullptr, "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string main = dir.File("main.db"), other = dir.File("other.db");
        MakeKeyedDatabase(main, c.mainPassword, 10);
        MakeKeyedDatabase(other, c.otherPassword, 30);
        const std::string bytes = TempDir::ReadFile(other);
        {
            CppSQLite3DB db;
            CppSQLite3Exception err;
            OpenKeyed(db, main, c.mainPassword, err);
            db.execDML(("attach '" + other + "' as other; insert into other.t values(1000, 'x', null)").c_str(), &err);
            EXPECT_EQ(err.errorCode(), SQLITE_NOTADB);
            EXPECT_NE(std::string(err.errorMessage()).find("file is not a database"), std::string::npos)
                << err.errorMessage();
            // The failed attach must not spoil the connection: the main database is still read
            // with its own keys.
            EXPECT_EQ(Scalar(db, "select count(*) from main.t"), 10);
        }
        EXPECT_TRUE(TempDir::ReadFile(other) == bytes);
        // A leftover journal would mean that a write to the foreign file had at least begun.
        EXPECT_FALSE(TempDir::Exists(other + "-journal"));
    }
}

// Names of the VFS instances registered for connections.
int ConnectionVfsCount()
{
    // sqlite3_vfs_find(nullptr) returns the default VFS, which is the head of SQLite's list, so
    // following pNext visits each registered one. The walk takes no lock; call it while no other
    // thread opens or closes connections.
    int n = 0;
    for (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs; vfs = vfs->pNext)
        n += std::strncmp(vfs->zName, "zt-codec-", 9) == 0;
    return n;
}

TEST(SqliteCodecVfs, ConnectionVfsIsReusedOnlyAfterItsConnectionIsGone)
{
    TempDir dir;
    const std::string main = dir.File("main.ztde"), other = dir.File("other.ztde"), plain = dir.File("plain.db");
    MakeKeyedDatabase(main, "pw", 10);
    MakeKeyedDatabase(other, "pw", 300);
    MakeKeyedDatabase(plain, nullptr, 1);
    // A connection closed while a statement still reads its attached file
    // lives on as a zombie, with its VFS.
    sqlite3* zombie = nullptr;
    // Works on the raw handle because the test needs sqlite3_close_v2, which accepts a connection
    // with an unfinished statement and postpones its real end until that statement is finalized.
    ASSERT_EQ(SqliteCodecVfs::Open(SqlitePageCodec::Transform(), main.c_str(), SQLITE_OPEN_READWRITE, &zombie),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_key(zombie, "pw", 2), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(zombie, ("attach '" + other + "' as other").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(zombie, "select id from other.t order by id", -1, &rows, nullptr), SQLITE_OK);
    // A single step leaves the statement in the middle of the attached file, with most of the 300
    // rows still to be read and decrypted after the close.
    ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
    ASSERT_EQ(sqlite3_close_v2(zombie), SQLITE_OK);
    // Counted while the zombie is alive, so its own instance is included.
    const int registered = ConnectionVfsCount();
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Connections opened meanwhile never inherit the zombie's keys.
        CppSQLite3DB db;
        CppSQLite3Exception err;
        db.open(plain.c_str(), &err);
        db.execDML(("attach '" + other + "' as other").c_str(), &err);
        // The plain connection must fail on the encrypted file. Had it been given the zombie's VFS
        // along with its keys, the attach would succeed and this error would be missing.
        ASSERT_EQ(err.errorCode(), SQLITE_NOTADB);
    }
    // Starts at 1 for the row already fetched above; the loop then has to deliver the other 299,
    // which works only while the zombie's keys are intact.
    int n = 1;
    while (sqlite3_step(rows) == SQLITE_ROW)
        ++n;
    EXPECT_EQ(n, 300);
    EXPECT_EQ(sqlite3_finalize(rows), SQLITE_OK);
    // Closed connections give their instances back: the count stays put.
    EXPECT_LE(ConnectionVfsCount(), registered + 1);
}

TEST(SqliteCodecVfs, ConnectionsOnManyThreadsEachAttachWithTheirOwnKeys)
{
    TempDir dir;
    constexpr int kThreads = 8;
    for (int t = 0; t < kThreads; ++t) {
        const std::string pw = "pw" + std::to_string(t);
        MakeKeyedDatabase(dir.File("main" + std::to_string(t)), pw.c_str(), 5);
        // Each thread gets its own password and its own row count, for example "pw3" and 53 rows
        // for thread 3, so reading with another thread's keys or from its file shows up as an
        // error or a wrong number.
        MakeKeyedDatabase(dir.File("other" + std::to_string(t)), pw.c_str(), 50 + t);
    }
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized while they run; each thread writes only its
    // own element, so no lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t]() {
            // t is captured by value because the loop goes on changing it, while dir and failures
            // are captured by reference and outlive the threads, which are joined below.
            const std::string pw = "pw" + std::to_string(t);
            const std::string attach = "attach '" + dir.File("other" + std::to_string(t)) + "' as other";
            for (int i = 0; i < 25; ++i) {
                CppSQLite3DB db;
                CppSQLite3Exception err;
                OpenKeyed(db, dir.File("main" + std::to_string(t)), pw.c_str(), err);
                db.execDML(attach.c_str(), &err);
                // The count is not queried once the attach has failed, and 50 + t is the number of
                // rows this thread's file was made with.
                if (err.errorCode() != 0 || db.execScalar("select count(*) from other.t", &err) != 50 + t)
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---- the format object ------------------------------------------------------

class FormatIOSqliteEnc : public ::testing::Test
{
protected:
    // The document tests below name the format only by its id, so the factory must know how to
    // create it. Registering in SetUp keeps each test runnable by itself.
    void SetUp() override { FileFormatFactory::Get().Register(FORMAT_SQLITE_ENC, FormatIO_SqliteEnc::Create); }
};

// Saves the entire document: the walker covers everything through SEL_ALL, and the password goes
// straight to Save together with the encrypted format's id.
int SaveEncrypted(NoteDocument& doc, const std::string& path, const char* password)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
    return doc.Save(path.c_str(), walker, false, 0, nullptr, password, FORMAT_SQLITE_ENC, 0, true);
}

// The fixture document of `notes` notes (plain at plain) saved encrypted at enc.
void SaveEncryptedFixture(const std::string& plain, const std::string& enc, int notes, const char* password)
{
    // The assertions here end only this helper, so tests wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(SqliteFixture({"current", std::to_string(notes), plain}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(plain.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    ASSERT_EQ(SaveEncrypted(doc, enc, password), SAVE_OK);
}

TEST_F(FormatIOSqliteEnc, SavedDocumentLoadsWithItsPasswordAndPythonReadsItsNotes)
{
    TempDir dir;
    const std::string plain = dir.File("doc.ztdb"), enc = dir.File("doc.ztde"), dec = dir.File("dec.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "20", plain}));
    {
        NoteDocument doc;
        ASSERT_EQ(doc.Load(plain.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        ASSERT_EQ(SaveEncrypted(doc, enc, "doc pw"), SAVE_OK);
    }
    EXPECT_NE(TempDir::ReadFile(enc).substr(0, 15), "SQLite format 3");
    NoteDocument doc;
    ASSERT_EQ(doc.Load(enc.c_str(), "doc pw", FORMAT_SQLITE_ENC, false, false, -1), LOAD_OK);
    EXPECT_EQ(doc.GetNodeCount(), 20u);
    // The document is closed before the file is handed to the Python codec, so the script reads
    // its final state.
    doc.Close(true);
    ASSERT_TRUE(RunCodecScript("decrypt", enc, dec, "doc pw"));
    rapidjson::Document a, b;
    ASSERT_TRUE(SqliteDump(plain, a));
    ASSERT_TRUE(SqliteDump(dec, b));
    EXPECT_STREQ(b["integrity"].GetString(), "ok");
    // Just the notes are compared, as text, between the plain original and the decrypted copy;
    // other parts of the two dumps may differ without failing the test.
    EXPECT_EQ(JsonText(a["notes"]), JsonText(b["notes"]));
}

// The journal kept while the document is open goes through the codec as
// the default one does: its header zeroed between commits, each commit
// readable by the Python codec at once, the journal gone with the document.
TEST_F(FormatIOSqliteEnc, KeptJournalOfAnEncryptedDocumentIsZeroedBetweenCommitsAndGoesAtClose)
{
    TempDir dir;
    const std::string plain = dir.File("doc.ztdb"), enc = dir.File("doc.ztde"), dec = dir.File("dec.ztdb");
    ASSERT_NO_FATAL_FAILURE(SaveEncryptedFixture(plain, enc, 4, "doc pw"));
    // Stands ahead of the load so that the document is opened while it is in force; IsJournalKept
    // below confirms that it took effect.
    SqliteKeptJournalScope scope;
    NoteDocument doc;
    ASSERT_EQ(doc.Load(enc.c_str(), "doc pw", FORMAT_SQLITE_ENC, false, false, -1), LOAD_OK);
    EXPECT_TRUE(SqliteFormatOf(doc).IsJournalKept());
    // Two rounds are needed: the second commit reuses the journal left by the first and must zero
    // its header again.
    for (const char* text : {"first", "second"}) {
        SCOPED_TRACE(text);
        NoteNode& note = doc.GetNodeByIdx(0);
        note.EnsureDataAllocated();
        note.SetText(text, "", "", true);
        ASSERT_TRUE(SqliteFormatOf(doc).UpdateNode(note, NODE_TEXT, false, nullptr));
        RecursiveTreeWalker walker;
        walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
        ASSERT_EQ(doc.Save(enc.c_str(), walker, true, 0, nullptr, "doc pw", FORMAT_SQLITE_ENC, 0, true), SAVE_OK);
        ASSERT_TRUE(File64::PathExists(enc + "-journal"));
        // The fields of a SQLite journal header take 28 bytes: 8 of magic and five 4-byte numbers.
        // With these zeroed, the next reader does not see a journal to roll back, although the
        // file still exists.
        EXPECT_EQ(TempDir::ReadFile(enc + "-journal").substr(0, 28), std::string(28, '\0'));
        // The document is still open here, so the commit must already be complete in the main file
        // without the journal's help.
        ASSERT_TRUE(RunCodecScript("decrypt", enc, dec, "doc pw"));
        rapidjson::Document dump;
        ASSERT_TRUE(SqliteDump(dec, dump));
        EXPECT_STREQ(dump["integrity"].GetString(), "ok");
        EXPECT_EQ(JsonText(dump["notes"][note.strID.c_str()]["note_text"]), text);
    }
    doc.Close(true);
    EXPECT_FALSE(File64::PathExists(enc + "-journal"));
}

TEST_F(FormatIOSqliteEnc, EmptyOrWrongPasswordIsABadPasswordAndTouchesNothing)
{
    TempDir dir;
    const std::string path = dir.File("k.ztde");
    MakeKeyedDatabase(path, "right", 30);
    const std::string bytes = TempDir::ReadFile(path);
    {
        FormatIO_SqliteEnc format;
        NoteDocument d1;
        // An empty password counts as a bad one here and does not mean a plain file; the object
        // must also be left with its database closed.
        format.SetPassword("");
        EXPECT_EQ(format.Load(path.c_str(), d1, -1), LOAD_BAD_PASSWORD);
        EXPECT_FALSE(format.GetDB().isOpen());
    }
    NoteDocument d2;
    // The same result has to come through the document as well, where the format object is created
    // from its id.
    EXPECT_EQ(d2.Load(path.c_str(), "wrong", FORMAT_SQLITE_ENC, false, false, -1), LOAD_BAD_PASSWORD);
    d2.Close(true);
    EXPECT_TRUE(TempDir::ReadFile(path) == bytes);
}

TEST_F(FormatIOSqliteEnc, BackupAndChangePasswordKeepTheDocumentEncrypted)
{
    TempDir dir;
    const std::string plain = dir.File("doc.ztdb"), enc = dir.File("doc.ztde"), copy = dir.File("copy.ztde");
    ASSERT_NO_FATAL_FAILURE(SaveEncryptedFixture(plain, enc, 6, "one"));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(enc.c_str(), "one", FORMAT_SQLITE_ENC, false, false, -1), LOAD_OK);
    // The document owns this object; the raw pointer is used only until doc.Close below.
    auto* format = dynamic_cast<FormatIO_SqliteEnc*>(doc.m_pFormat.get());
    ASSERT_NE(format, nullptr);
    ASSERT_TRUE(format->BackupTo(copy.c_str()));
    EXPECT_NE(TempDir::ReadFile(copy).substr(0, 15), "SQLite format 3");
    // The backup comes first, so the copy stays under "one" while the original moves to "two". The
    // two loads at the end check exactly that split.
    ASSERT_TRUE(format->ChangePassword("two"));
    doc.Close(true);
    NoteDocument a, b;
    EXPECT_EQ(a.Load(copy.c_str(), "one", FORMAT_SQLITE_ENC, false, false, -1), LOAD_OK);
    EXPECT_EQ(a.GetNodeCount(), 6u);
    EXPECT_EQ(b.Load(enc.c_str(), "two", FORMAT_SQLITE_ENC, false, false, -1), LOAD_OK);
    EXPECT_EQ(b.GetNodeCount(), 6u);
}

TEST_F(FormatIOSqliteEnc, DumpFileWritesAPlainCopyWithEveryRow)
{
    TempDir dir;
    const std::string src = dir.File("src.ztde");
    MakeKeyedDatabase(src, "dump pw", 700);
    const std::string expected = OurSummary(src, "dump pw");
    ASSERT_EQ(expected.substr(0, 4), "700|");
    FormatIO_SqliteEnc encrypted;
    encrypted.SetPassword("dump pw");  // the object's own password keys nothing here
    FormatIO_Sqlite plain;
    // The plain format object must manage the encrypted source too, since the password comes as an
    // argument of DumpFile. Each object writes to its own file, named by its format number.
    FormatIO_Sqlite* objects[] = {&encrypted, &plain};
    for (FormatIO_Sqlite* format : objects) {
        SCOPED_TRACE(format->GetFormat());
        const std::string dst = dir.File("dump" + std::to_string(format->GetFormat()) + ".db");
        ASSERT_TRUE(format->DumpFile(src.c_str(), dst.c_str(), "dump pw"));
        EXPECT_FALSE(format->GetDB().isOpen());
        EXPECT_EQ(TempDir::ReadFile(dst).substr(0, 15), "SQLite format 3");
        EXPECT_EQ(PythonSummary(dst), expected);
    }
    // With a wrong password the call must report failure instead of leaving the caller to believe
    // in a copy.
    EXPECT_FALSE(plain.DumpFile(src.c_str(), dir.File("wrong.db").c_str(), "wrong"));
}

// ---- killed writers -----------------------------------------------------------

pid_t StartHelper(const std::vector<std::string>& args, FILE*& out)
{
    int fd = -1;
    const pid_t pid = SpawnTestHelper("FormatIOSqliteEnc_writer_helper", args, fd);
    // fdopen takes over the descriptor, so the later fclose closes both. Without a descriptor, out
    // keeps the value the caller gave it.
    if (fd >= 0)
        out = fdopen(fd, "r");
    return pid;
}

// Reads lines until `stop` of them arrived, waits a random moment and kills
// the child; returns every line it wrote.
std::vector<std::string> RunAndKill(const std::vector<std::string>& args, int stop, std::mt19937& rng, int maxDelayUs)
{
    FILE* out = nullptr;
    const pid_t pid = StartHelper(args, out);
    EXPECT_GT(pid, 0);
    std::vector<std::string> lines;
    char line[64];
    // The count is tested before fgets, so the loop does not block waiting for a line beyond the
    // wanted number. It also ends when the child exits early. A helper line has to fit in 63
    // characters; a longer one would come in pieces and be counted more than once.
    while ((int)lines.size() < stop && std::fgets(line, sizeof line, out))
        lines.emplace_back(line);
    // The kill lands at an arbitrary point of the I/O of the next steps.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % maxDelayUs));
    // SIGKILL cannot be caught, so the child gets no chance to roll back, flush or delete its
    // journal.
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child's end ensures that it writes nothing more and that its file locks are
    // gone before the caller opens the file.
    waitpid(pid, &status, 0);
    // Lines written between the last read and the kill are still in the pipe. They must be counted
    // too, as they acknowledge commits that the file has to contain.
    while (std::fgets(line, sizeof line, out))
        lines.emplace_back(line);
    std::fclose(out);
    // A child that ended by itself was not interrupted, so the run would prove nothing.
    EXPECT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    return lines;
}

// The counter after a sound open with password, -1 when it does not open.
long CounterOf(const std::string& path, const char* password)
{
    // Opening after a kill is itself the recovery: the first read finds the journal left behind
    // and rolls it back through the codec. Only then does the integrity check judge the result.
    CppSQLite3DB db;
    CppSQLite3Exception err;
    OpenKeyed(db, path, password, err);
    CppSQLite3Query q = db.execQuery("pragma integrity_check", &err);
    if (err.errorCode() != 0 || q.eof() || std::strcmp(q.fieldValue(0), "ok") != 0)
        return -1;
    q.finalize();
    return db.execScalar("select n from c", &err);
}

// Runs the txn child (mode "txn" or "txn-keep") and kills it 25 times; each
// time the file opens sound with every acknowledged commit.
void ExpectKilledTransactionsLeaveSoundFiles(const char* mode)
{
    TempDir dir;
    const std::string path = dir.File("c.ztde");
    // The fixed seed repeats the same stop counts and delays in each test run, although the exact
    // point of the kill still depends on the machine's timing.
    std::mt19937 rng(20261226);
    long total = 0;
    for (int run = 0; run < 25; ++run) {
        SCOPED_TRACE(run);
        // Gives 1 to 15. With at least one acknowledged commit awaited, the file and its counter
        // exist even after the first run.
        const int stop = 1 + static_cast<int>(rng() % 15);
        const std::vector<std::string> lines = RunAndKill({mode, path, "pw"}, stop, rng, 20000);
        const long acked = static_cast<long>(lines.size());
        const long n = CounterOf(path, "pw");
        // The child may die after a commit but before its line gets out, so one commit more than
        // acknowledged is allowed. With a total of 10 and 4 lines read, the counter must be 14 or
        // 15; fewer would be a lost commit.
        ASSERT_GE(n, total + acked);
        ASSERT_LE(n, total + acked + 1);
        // The next child continues on the same file, so the counter found now is its starting
        // point.
        total = n;
    }
}

TEST(SqliteCodecCrash, KilledTransactionsLeaveASoundFileWithEveryCommit)
{
    ExpectKilledTransactionsLeaveSoundFiles("txn");
}

// The kept journal (its header zeroed at each commit through the codec)
// rolls an interrupted transaction back under the key as well.
TEST(SqliteCodecCrash, KilledTransactionsWithAKeptJournalLeaveASoundFileWithEveryCommit)
{
    ExpectKilledTransactionsLeaveSoundFiles("txn-keep");
}

TEST(SqliteCodecCrash, KilledRekeyLeavesAFileThatOpensWithTheOldOrTheNewPassword)
{
    TempDir dir;
    const std::string path = dir.File("k.ztde");
    MakeKeyedDatabase(path, "A", 4000);
    {
        CppSQLite3DB db;
        CppSQLite3Exception err;
        OpenKeyed(db, path, "A", err);
        // The single value 7 is the marker CounterOf looks for; with it one number tells whether a
        // password opens the file and the content is sound.
        db.execDML("create table c(n); insert into c values(7)", &err);
        ASSERT_EQ(err.errorCode(), 0);
    }
    std::mt19937 rng(7);
    std::string current = "A", other = "B";
    int oldSeen = 0, newSeen = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const std::vector<std::string> lines =
            RunAndKill({"rekey", path, current, other}, 1 + static_cast<int>(rng() % 3), rng, 400000);
        ASSERT_FALSE(lines.empty());
        // Rekey i goes to `other` for even i, back to `current` for odd i.
        long started = -1, finished = -1;
        for (const std::string& l : lines) {
            // The blank in "rekey " keeps the two kinds of line apart: "rekeyed 2" has an 'e' in
            // that place. The numbers start after 6 and 8 characters.
            if (l.rfind("rekey ", 0) == 0)
                started = std::atol(l.c_str() + 6);
            if (l.rfind("rekeyed ", 0) == 0)
                finished = std::atol(l.c_str() + 8);
        }
        // For the last rekey begun, number 2 goes from current to other, and number 3 goes from
        // other back to current.
        const std::string before = started % 2 == 0 ? current : other;
        const std::string after = started % 2 == 0 ? other : current;
        // If the last rekey was reported finished, the old password is not accepted as an outcome:
        // -1 sends the run to the branch that requires the new one. Otherwise either password may
        // be right, and the old one is tried first.
        const long withBefore = finished == started ? -1 : CounterOf(path, before.c_str());
        if (withBefore == 7) {
            ++oldSeen;
            current = before;
        } else {
            ASSERT_EQ(CounterOf(path, after.c_str()), 7) << "neither password opens the file";
            ++newSeen;
            current = after;
        }
        // current now holds whichever password opened the file, and the next child starts from it,
        // so an interrupted rekey is followed by further ones on the same file.
        other = current == "A" ? "B" : "A";
    }
    EXPECT_EQ(OurSummary(path, current.c_str()).substr(0, 5), "4000|");
    // The split is printed and not asserted, because timing decides how many kills land before or
    // after the commit.
    std::printf("rekeys killed midway: %d, after commit: %d\n", oldSeen, newSeen);
}

}  // namespace
