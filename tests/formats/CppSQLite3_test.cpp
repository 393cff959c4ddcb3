/*
 * Checks a C++ layer over SQLite against real database files: its error records, its text coding
 * for binary data, and its connections, statements, queries and tables. Most calls take an
 * optional error record. A failing call fills it and returns -1 or an empty object, while a
 * succeeding call leaves it as it was, so several tests pass one record through a chain of calls
 * and look at it at the end. SqliteDbTest gives each of its tests a fresh file with one table t.
 * Later tests open their own files to cover passwords, databases made elsewhere and tracing.
 */
#include "formats/CppSQLite3.h"

#include "support/PythonCodecPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A record without an error has a null message, and building a std::string from null is undefined.
std::string Msg(const CppSQLite3Exception& e)
{
    return e.errorMessage() ? e.errorMessage() : "(null)";
}

// Also right when s is shorter than the prefix: compare then takes what there is and reports a
// difference.
bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

class SqliteDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_dir.File("t.db");
        CppSQLite3Exception err;
        m_db.open(m_path.c_str(), &err);
        ASSERT_EQ(err.errorCode(), 0) << Msg(err);
        // Creating a table changes no rows, hence 0; a failure would give -1.
        ASSERT_EQ(m_db.execDML("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, f REAL, b BLOB)", &err),
                  0)
            << Msg(err);
    }

    // Adds rows with name "row0", "row1" and so on and n counting from 0, while SQLite hands out
    // ids from 1 in a fresh table. The statement is bound again straight after execDML, which
    // works only because execDML resets it; SQLite refuses to bind to a statement that is still
    // running.
    void InsertRows(int count)
    {
        CppSQLite3Statement st = m_db.compileStatement("INSERT INTO t (name, n) VALUES (?, ?)");
        for (int i = 0; i < count; i++) {
            st.bind(1, ("row" + std::to_string(i)).c_str());
            st.bind(2, i);
            ASSERT_EQ(st.execDML(), 1);
        }
    }

    // Members are destroyed in reverse order, so the connection goes before the folder that holds
    // its file.
    TempDir m_dir;
    std::string m_path;
    CppSQLite3DB m_db;
};

}  // namespace

// --- Error records ------------------------------------------------------------

TEST(CppSQLite3ExceptionTest, MessageNamesTheCode)
{
    // Codes without an entry in the name table still show their number. 266 is an extended code,
    // 10 + 256, and isn't reduced to its base code before the lookup. A null text leaves nothing
    // after the colon.
    struct Case {
        int code;
        const char* text;
        const char* expected;
    } cases[] = {
        {5, "database is locked", "SQLITE_BUSY[5]: database is locked"},
        {266, "disk I/O error", "UNKNOWN_ERROR[266]: disk I/O error"},
        {26, "x", "UNKNOWN_ERROR[26]: x"},
        {1000, "Invalid scalar query", "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
        {101, nullptr, "SQLITE_DONE[101]: "},
        {0, "not an error", "SQLITE_OK[0]: not an error"},
    };
    for (const Case& c : cases) {
        CppSQLite3Exception e(c.code, c.text);
        EXPECT_EQ(e.errorCode(), c.code);
        EXPECT_EQ(Msg(e), c.expected);
    }
    CppSQLite3Exception none;
    EXPECT_EQ(none.errorCode(), 0);
    EXPECT_EQ(none.errorMessage(), nullptr);
}

TEST(CppSQLite3ExceptionTest, CopyDuplicatesAndReleasesSqliteText)
{
    char* text = sqlite3_mprintf("%s", "owned by sqlite");
    CppSQLite3Exception a(1, text, true);  // frees `text`; ASan would see a leak or a double free
    CppSQLite3Exception b(a);
    CppSQLite3Exception c;
    c = b;
    // Self-assignment must not free the text before copying it.
    c = c;
    EXPECT_EQ(Msg(c), "SQLITE_ERROR[1]: owned by sqlite");
    // Different pointers prove that the copy has its own text, so both records can release theirs.
    EXPECT_NE(a.errorMessage(), b.errorMessage());
}

// --- Binary text encoding -------------------------------------------------------

TEST(CppSQLite3BinaryTest, EncodingMatchesKnownForms)
{
    // The first output byte is an offset subtracted from each input byte, modulo 256. For 00 01 27
    // the offset is 2, giving FE FF 25. Offset 1 would turn the 01 into a zero byte, which needs
    // an escape. Empty input becomes a lone "x".
    struct Case {
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
    } cases[] = {
        {{}, {'x'}},
        {{0x00, 0x01, 0x27}, {0x02, 0xFE, 0xFF, 0x25}},
        {{'a', 'b', 'c'}, {0x01, 0x60, 0x61, 0x62}},
    };
    for (const Case& c : cases) {
        // The size covers the offset byte, every byte doubled by an escape, and the terminator.
        // The 0xAA filling makes the check for a closing zero meaningful.
        std::vector<unsigned char> buf(c.in.size() * 2 + 3, 0xAA);
        int n = sqlite3_encode_binary(c.in.data(), (int)c.in.size(), buf.data());
        ASSERT_EQ(n, (int)c.out.size());
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + n), c.out);
        EXPECT_EQ(buf[n], 0);
        std::vector<unsigned char> dec(c.in.size() + 1);
        ASSERT_EQ(sqlite3_decode_binary(buf.data(), dec.data()), (int)c.in.size());
        EXPECT_EQ(std::vector<unsigned char>(dec.begin(), dec.begin() + c.in.size()), c.in);
    }
}

TEST(CppSQLite3BinaryTest, AllByteValuesEscapeThreeAndDecodeInPlace)
{
    std::vector<unsigned char> in(256);
    for (int i = 0; i < 256; i++)
        in[i] = (unsigned char)i;
    // Gives 262 bytes: 256 * 257 / 254 is 259 in integer arithmetic, plus 3. The encoded form
    // needs 260 and its terminator.
    std::vector<unsigned char> buf(256 * 257 / 254 + 3);
    // With every byte value present, whatever the offset, three results fall on 0, 1 and the quote
    // and take two bytes each. That makes 1 offset byte + 256 + 3 = 260.
    ASSERT_EQ(sqlite3_encode_binary(in.data(), 256, buf.data()), 260);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(std::memchr(buf.data(), 0, 260), nullptr);
    EXPECT_EQ(std::memchr(buf.data(), '\'', 260), nullptr);
    // Decoding into its own input works because output is never longer than the input already
    // read, so writing stays behind reading.
    ASSERT_EQ(sqlite3_decode_binary(buf.data(), buf.data()), 256);
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + 256), in);
}

TEST(CppSQLite3BinaryTest, BadEscapeIsRefused)
{
    // 0x05 is the offset and 0x01 starts an escape, but 0x04 is not one of the three valid escape
    // codes.
    const unsigned char bad[] = {0x05, 'a', 0x01, 0x04, 'b', 0};
    unsigned char out[8];
    EXPECT_EQ(sqlite3_decode_binary(bad, out), -1);

    CppSQLite3Binary bin;
    // The bad text is accepted here without a report; the error comes up when getBinary has to
    // decode it.
    bin.setEncoded(bad);
    CppSQLite3Exception err;
    EXPECT_EQ(bin.getBinary(&err), nullptr);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Cannot decode binary");
}

TEST(CppSQLite3BinaryTest, RandomBytesRoundTripThroughTheObject)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int len : {1, 2, 253, 254, 1000, 70000}) {
        std::vector<unsigned char> data(len);
        for (auto& b : data)
            b = (unsigned char)rng();
        CppSQLite3Binary bin;
        bin.setBinary(data.data(), len);
        // Copying as a C string stops at the first zero byte. If the encoding let one through, the
        // length check below would fail.
        std::string encoded = (const char*)bin.getEncoded();
        EXPECT_EQ(encoded.find('\''), std::string::npos);
        CppSQLite3Binary back;
        back.setEncoded((const unsigned char*)encoded.c_str());
        ASSERT_EQ(back.getBinaryLength(), len);
        EXPECT_EQ(std::memcmp(back.getBinary(), data.data(), len), 0);
    }
}

// --- Connection, statements, queries ---------------------------------------------

TEST_F(SqliteDbTest, HostileTextStaysDataWhenBound)
{
    // Covers quotes that would end a literal, printf-style conversions, multi-byte characters and
    // the empty string.
    const char* hostile[] = {
        "'; DROP TABLE t; --",
        "Robert'); DELETE FROM t; --",
        "\" OR 1=1 --",
        "%s%n%q",
        "\xE2\x80\x8B \xF0\x9F\x98\x80 \\ ' \"",
        "",
    };
    CppSQLite3Statement ins = m_db.compileStatement("INSERT INTO t (name) VALUES (?)");
    for (const char* h : hostile) {
        ins.bind(1, h);
        ASSERT_EQ(ins.execDML(), 1);
    }
    EXPECT_TRUE(m_db.tableExists("t"));
    for (const char* h : hostile) {
        // An aggregate query yields one row even when nothing matches, so the count is what tells.
        // MAX(name) brings the stored text back for comparison. The empty string is found as well,
        // which shows that it wasn't stored as NULL.
        CppSQLite3Statement sel = m_db.compileStatement("SELECT COUNT(*), MAX(name) FROM t WHERE name=?");
        sel.bind(1, h);
        CppSQLite3Query q = sel.execQuery();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.getIntField(0), 1) << h;
        EXPECT_STREQ(q.getStringField(1), h);
    }
    // Names are bound or quoted too.
    EXPECT_FALSE(m_db.tableExists("t' OR '1'='1"));
    // The odd names must be looked up as plain text; the next check shows that t is still there.
    EXPECT_FALSE(m_db.indexExists("x'); DROP TABLE t; --"));
    EXPECT_TRUE(m_db.tableExists("t"));
}

TEST_F(SqliteDbTest, FailingCallFillsRecordAndSucceedingCallLeavesIt)
{
    CppSQLite3Exception err;
    EXPECT_EQ(m_db.execDML("INSERT INTO nosuch VALUES (1)", &err), -1);
    EXPECT_EQ(err.errorCode(), SQLITE_ERROR);
    EXPECT_TRUE(StartsWith(Msg(err), "SQLITE_ERROR[1]: no such table")) << Msg(err);
    const std::string first = Msg(err);

    // Each of these succeeds and must not touch the record.
    EXPECT_EQ(m_db.execDML("INSERT INTO t (name) VALUES ('a')", &err), 1);
    CppSQLite3Statement st = m_db.compileStatement("INSERT INTO t (name, n, f, b) VALUES (?, ?, ?, ?)", &err);
    ASSERT_TRUE(st.isValid());
    st.bind(1, "b", &err);
    st.bind(2, 5LL, &err);
    st.bind(3, 1.5, &err);
    st.bindNull(4, &err);
    EXPECT_EQ(st.execDML(&err), 1);
    st.reset(&err);
    CppSQLite3Table tab = m_db.getTable("SELECT name FROM t", &err);
    EXPECT_EQ(tab.numRows(), 2);
    // The record still holds the error from the first call. A caller that reuses a record
    // therefore can't take its code as the result of the latest call.
    EXPECT_EQ(err.errorCode(), SQLITE_ERROR);
    EXPECT_EQ(Msg(err), first);

    // A later failure replaces it.
    st.bind(9, "x", &err);
    EXPECT_EQ(err.errorCode(), SQLITE_RANGE);
    EXPECT_EQ(Msg(err), "SQLITE_RANGE[25]: Error binding string param");
}

TEST_F(SqliteDbTest, QueryAfterEarlierErrorYieldsNoRows)
{
    InsertRows(3);
    CppSQLite3Exception err;
    m_db.execDML("SELEKT 1", &err);
    ASSERT_NE(err.errorCode(), 0);
    // The SQL is valid, but execQuery looks at the record first and returns an exhausted query if
    // it already holds an error. Use a fresh record when an earlier failure shouldn't stop the
    // query.
    CppSQLite3Query q = m_db.execQuery("SELECT * FROM t", &err);
    EXPECT_TRUE(q.eof());
    // Without the record the same query has rows.
    CppSQLite3Query q2 = m_db.execQuery("SELECT * FROM t");
    EXPECT_FALSE(q2.eof());
    // The record keeps later errors.
    m_db.execDML("INSERT INTO t (id) VALUES (1)", &err);
    // Extended codes keep the base code in the low byte, so the mask makes the check independent
    // of the kind of constraint.
    EXPECT_EQ(err.errorCode() & 0xff, SQLITE_CONSTRAINT);
}

TEST_F(SqliteDbTest, ConstraintErrorCarriesExtendedCode)
{
    InsertRows(1);
    CppSQLite3Statement st = m_db.compileStatement("INSERT INTO t (id) VALUES (?)");
    st.bind(1, 1);
    CppSQLite3Exception err;
    EXPECT_EQ(st.execDML(&err), -1);
    // 1555 is 19, the plain constraint code, plus 6 * 256. The name table has no entry for it, so
    // the message says UNKNOWN_ERROR.
    EXPECT_EQ(err.errorCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_TRUE(StartsWith(Msg(err), "UNKNOWN_ERROR[1555]: UNIQUE constraint failed")) << Msg(err);
}

TEST_F(SqliteDbTest, StatementExecDMLOnRowReturnsMinusOneWithCodeZero)
{
    InsertRows(1);
    CppSQLite3Statement st = m_db.compileStatement("SELECT * FROM t");
    CppSQLite3Exception err;
    // A SELECT that yields a row isn't valid for execDML, yet SQLite reports no error for it. The
    // record gets a message with code 0, so the return value is what shows the failure.
    EXPECT_EQ(st.execDML(&err), -1);
    EXPECT_EQ(err.errorCode(), 0);
    EXPECT_NE(err.errorMessage(), nullptr);
}

TEST_F(SqliteDbTest, StatementRunsAgainWithNewBindingsAndBorrowedQuery)
{
    InsertRows(5);
    CppSQLite3Statement st = m_db.compileStatement("SELECT name FROM t WHERE n >= ? ORDER BY n");
    // With n from 0 to 4 these starts give 5, 2 and 0 rows; the last one checks a query that is at
    // its end from the beginning.
    for (int from : {0, 3, 5}) {
        st.bind(1, from);
        CppSQLite3Query q = st.execQuery();
        int rows = 0;
        for (; !q.eof(); q.nextRow())
            EXPECT_EQ(q.getStringField(0), "row" + std::to_string(from + rows++));
        EXPECT_EQ(rows, 5 - from);
        q.finalize();  // borrowed: the statement survives
        // Needed before the next bind, because a statement that has been stepped must be reset
        // before it takes new values.
        st.reset();
    }
    EXPECT_TRUE(st.isValid());
}

TEST_F(SqliteDbTest, FieldAccessorsReportBadIndexesAndNames)
{
    CppSQLite3Statement st = m_db.compileStatement("INSERT INTO t (name, n, f, b) VALUES (?, ?, ?, ?)");
    // The zeros at the start and in the middle would cut the data short if its length were taken
    // from a terminator.
    const unsigned char blob[] = {0, 1, 2, 0, 255};
    st.bind(1, "x");
    // Needs more than 32 bits, so a value squeezed through int on the way in or out would show.
    st.bind(2, 1LL << 40);
    st.bind(3, 2.25);
    st.bind(4, blob, (int)sizeof blob);
    ASSERT_EQ(st.execDML(), 1);
    // Leaves name, n, f and b NULL for the checks on the second row.
    m_db.execDML("INSERT INTO t (name) VALUES (NULL)");

    CppSQLite3Query q = m_db.execQuery("SELECT id, name, n, f, b FROM t ORDER BY id");
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.numFields(), 5);
    EXPECT_EQ(q.getInt64Field(2), 1LL << 40);
    EXPECT_EQ(q.getInt64FieldByName("n"), 1LL << 40);
    EXPECT_DOUBLE_EQ(q.getFloatFieldByName("f"), 2.25);
    EXPECT_STREQ(q.fieldValueByName("name"), "x");
    EXPECT_STREQ(q.fieldDeclType(1), "TEXT");
    EXPECT_EQ(q.fieldDataType(4), SQLITE_BLOB);
    int len = 0;
    const unsigned char* b = q.getBlobFieldByName("b", len);
    ASSERT_EQ(len, (int)sizeof blob);
    // The blob belongs to the current row, so it is compared before nextRow moves on.
    EXPECT_EQ(std::memcmp(b, blob, len), 0);

    CppSQLite3Exception err;
    // Five fields have indexes 0 to 4, so 5 is the first bad one.
    EXPECT_EQ(q.fieldValue(5, &err), nullptr);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(q.fieldIndex("N", &err), -1);  // case-sensitive
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    // For a bad index, the call given a record returns -1, while the one without a record answers
    // SQLITE_NULL.
    EXPECT_EQ(q.fieldDataType(-1, &err), -1);
    EXPECT_EQ(q.fieldDataType(-1), SQLITE_NULL);
    // An unknown name acts like a NULL field: the caller's default comes back, and
    // fieldIsNullByName says true.
    EXPECT_EQ(q.getInt64FieldByName("nosuch", -7), -7);
    EXPECT_TRUE(q.fieldIsNullByName("nosuch"));

    q.nextRow();
    ASSERT_FALSE(q.eof());
    EXPECT_TRUE(q.fieldIsNullByName("name"));
    // The defaults replace NULL values; without them a caller couldn't tell a NULL number from a
    // stored 0.
    EXPECT_STREQ(q.getStringField(1, "dflt"), "dflt");
    EXPECT_EQ(q.getIntField(2, -3), -3);
    q.nextRow();
    EXPECT_TRUE(q.eof());
}

TEST_F(SqliteDbTest, ScalarAndTable)
{
    InsertRows(4);
    EXPECT_EQ(m_db.execScalar("SELECT COUNT(*) FROM t"), 4);
    // NULL counts as 0, while a query without rows gives -1 and an error. Since -1 could also be a
    // stored value, only the record tells the two apart.
    EXPECT_EQ(m_db.execScalar("SELECT NULL"), 0);
    CppSQLite3Exception err;
    EXPECT_EQ(m_db.execScalar("SELECT n FROM t WHERE n > 100", &err), -1);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Invalid scalar query");

    CppSQLite3Table tab = m_db.getTable("SELECT name, n, f FROM t ORDER BY n");
    ASSERT_EQ(tab.numRows(), 4);
    ASSERT_EQ(tab.numFields(), 3);
    EXPECT_STREQ(tab.fieldName(1), "n");
    // Rows count from 0, so this selects the third one; the valid range here is 0 to 3.
    tab.setRow(2);
    EXPECT_STREQ(tab.fieldValueByName("name"), "row2");
    EXPECT_EQ(tab.getIntField(1), 2);
    EXPECT_TRUE(tab.fieldIsNull(2));
    EXPECT_DOUBLE_EQ(tab.getFloatFieldByName("f", 9.5), 9.5);
    tab.setRow(4, &err);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Invalid row index requested");
    // Copying hands the results over. The source keeps its row count of 4 but has no data, so even
    // numRows reports an error on it. The current row moves along too, which is why the copy reads
    // "row2".
    CppSQLite3Table moved(tab);
    EXPECT_EQ(tab.numRows(&err), 4);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Null Results pointer");
    EXPECT_STREQ(moved.getStringField(0), "row2");

    // Unlike execQuery, getTable runs although the record already holds an error, and its own
    // failure replaces the old message.
    CppSQLite3Table bad = m_db.getTable("SELECT nosuch FROM t", &err);
    EXPECT_EQ(bad.numRows(), 0);
    EXPECT_TRUE(StartsWith(Msg(err), "SQLITE_ERROR[1]: no such column")) << Msg(err);
}

TEST_F(SqliteDbTest, CopyingMovesTheStatement)
{
    InsertRows(2);
    CppSQLite3Query a = m_db.execQuery("SELECT name FROM t ORDER BY n");
    // The copy takes over the running statement, and the source is left empty. Passing a query by
    // value therefore ends its use in the caller.
    CppSQLite3Query b(a);
    CppSQLite3Exception err;
    a.nextRow(&err);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_STREQ(b.getStringField(0), "row0");
    CppSQLite3Query c;
    c = b;
    // Assigning to itself must not release the statement it is about to take over.
    c = c;
    EXPECT_STREQ(c.getStringField(0), "row0");

    CppSQLite3Statement s1 = m_db.compileStatement("SELECT 1");
    CppSQLite3Statement s2 = s1;
    EXPECT_FALSE(s1.isValid());
    EXPECT_TRUE(s2.isValid());
    // The emptied source reports an error and -1 instead of passing a null statement on to SQLite.
    EXPECT_EQ(s1.execDML(&err), -1);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(SqliteDbTest, NextRowAfterAnErrorEndsTheQuery)
{
    InsertRows(50);
    // Joins three copies of 50 rows into 125000 results, so the query is far from its end when it
    // is interrupted.
    CppSQLite3Query q = m_db.execQuery("SELECT a.n FROM t a, t b, t c ORDER BY a.n + b.n + c.n");
    ASSERT_FALSE(q.eof());
    // The interrupt affects statements that are running at this moment, so the query must already
    // have delivered a row.
    sqlite3_interrupt(m_db.getHandle());
    CppSQLite3Exception err;
    int guard = 0;
    // The guard stops the loop after ten steps; if the error didn't set eof, this would otherwise
    // run through the remaining rows or spin.
    while (!q.eof() && guard++ < 10)
        q.nextRow(&err);
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(err.errorCode(), SQLITE_INTERRUPT);
}

TEST_F(SqliteDbTest, CompileErrorGivesEmptyStatement)
{
    CppSQLite3Exception err;
    CppSQLite3Statement st = m_db.compileStatement("INSERT INTO t VALUES (", &err);
    EXPECT_FALSE(st.isValid());
    EXPECT_TRUE(StartsWith(Msg(err), "SQLITE_ERROR[1]: ")) << Msg(err);
    // A second record, so that the message checked is sure to come from bind and not from the
    // failed compile.
    CppSQLite3Exception err2;
    st.bind(1, 3, &err2);
    EXPECT_EQ(Msg(err2), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(SqliteDbTest, ColumnAndIndexQueries)
{
    // The square brackets let the index name contain a quote, which then has to survive the
    // lookup.
    m_db.execDML("CREATE INDEX [ix'q] ON t (name)");
    EXPECT_TRUE(m_db.indexExists("ix'q"));
    EXPECT_FALSE(m_db.indexExists("ix"));
    EXPECT_TRUE(m_db.getTableColExists("t", "name"));
    EXPECT_FALSE(m_db.getTableColExists("t", "nosuch"));
    // A missing table is answered with false, just like a missing column.
    EXPECT_FALSE(m_db.getTableColExists("nosuch", "name"));
    EXPECT_FALSE(m_db.tableExists("nosuch"));
    m_db.execDML("INSERT INTO t (name) VALUES ('z')");
    EXPECT_EQ(m_db.lastRowId(), 1);
}

TEST_F(SqliteDbTest, DefensiveModeRefusesSchemaWrites)
{
    CppSQLite3Exception err;
    m_db.execDML("PRAGMA writable_schema=ON", &err);
    m_db.execDML("UPDATE sqlite_master SET sql='CREATE TABLE t (x)' WHERE name='t'", &err);
    EXPECT_NE(err.errorCode(), 0);
    EXPECT_EQ(m_db.execScalar("SELECT COUNT(*) FROM pragma_table_info('t')"), 5);
}

TEST_F(SqliteDbTest, BufferQuotesLiterals)
{
    CppSQLite3Buffer buf;
    // %Q adds the outer quotes and doubles inner ones, while %q just doubles them and leaves the
    // outer quotes to the format.
    EXPECT_STREQ(buf.format("SELECT %Q, %q", "it's", "a'b"), "SELECT 'it''s', a''b");
    // A null argument becomes the bare word NULL, without quotes. The cast is there because a
    // variadic call needs a real pointer type.
    EXPECT_STREQ(buf.format("%Q", (const char*)nullptr), "NULL");
    buf.clear();
    EXPECT_EQ((const char*)buf, nullptr);
}

TEST(CppSQLite3DBTest, OperationsOnClosedConnectionReportNotOpen)
{
    CppSQLite3DB db;
    EXPECT_FALSE(db.isOpen());
    // Closing a connection that was never opened counts as success.
    EXPECT_EQ(db.close(), 0);
    CppSQLite3Exception err;
    EXPECT_EQ(db.execDML("SELECT 1", &err), -1);
    EXPECT_EQ(Msg(err), "CPPSQLITE_ERROR[1000]: Database not open");
    // A fresh record, because one that already held the error above would empty the query by
    // itself and hide the check for a closed connection.
    CppSQLite3Exception e2;
    EXPECT_TRUE(db.execQuery("SELECT 1", &e2).eof());
    EXPECT_EQ(e2.errorCode(), CPPSQLITE_ERROR);
    CppSQLite3Exception e3;
    EXPECT_FALSE(db.compileStatement("SELECT 1", &e3).isValid());
    EXPECT_EQ(Msg(e3), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_FALSE(db.tableExists("t"));
}

TEST(CppSQLite3DBTest, OpenFailureKeepsHandleUntilClose)
{
    TempDir dir;
    CppSQLite3DB db;
    CppSQLite3Exception err;
    db.open((dir.path() + "/missing/folder/x.db").c_str(), &err);
    EXPECT_EQ(err.errorCode(), SQLITE_CANTOPEN);
    EXPECT_TRUE(StartsWith(Msg(err), "SQLITE_CANTOPEN[14]: ")) << Msg(err);
    // SQLite hands out a handle even when opening fails, and it has to be closed to free it. So
    // isOpen means that a handle is held, not that the file could be opened; check the record for
    // that.
    EXPECT_TRUE(db.isOpen());
    EXPECT_NE(db.close(), -1);
    EXPECT_FALSE(db.isOpen());
}

// The wrapper keys through the codec VFS: the file is not plain, opens
// again with the password and refuses a wrong one; changePassword re-keys.
TEST(CppSQLite3DBTest, PasswordKeysAndChangePasswordRekeys)
{
    TempDir dir;
    const std::string path = dir.File("k.db");
    {
        CppSQLite3DB db;
        db.open(path.c_str());
        CppSQLite3Exception err;
        // The password comes right after open, before any SQL touches the file.
        db.setPassword("secret", &err);
        ASSERT_EQ(err.errorCode(), 0);
        // Both statements run in one call; the result is the one row changed by the insert.
        ASSERT_EQ(db.execDML("create table t(x); insert into t values(42)", &err), 1);
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char head[16] = {};
    ASSERT_EQ(std::fread(head, 1, 16, f), 16u);
    std::fclose(f);
    // A plain database starts with this text and its terminating zero, 16 bytes together.
    EXPECT_NE(std::memcmp(head, "SQLite format 3", 16), 0);

    CppSQLite3DB wrong;
    wrong.open(path.c_str());
    CppSQLite3Exception err;
    wrong.setPassword("other", &err);
    // A wrong password comes to light when the first statement reads the file and finds no valid
    // database in it.
    EXPECT_EQ(wrong.execDML("insert into t values(1)", &err), -1);
    EXPECT_EQ(err.errorCode() & 0xFF, SQLITE_NOTADB) << err.errorMessage();
    wrong.close();

    CppSQLite3DB db;
    db.open(path.c_str());
    CppSQLite3Exception ok;
    db.setPassword("secret", &ok);
    EXPECT_EQ(db.execScalar("select x from t", &ok), 42);
    db.changePassword("other", &ok);
    ASSERT_EQ(ok.errorCode(), 0);
    EXPECT_TRUE(db.isOpen());
    db.close();
    // changePassword left the connection open, so it is closed and reopened here to prove that the
    // new password works for the file on disk. The record ok is shared by all these steps; its
    // code must still be 0 at the end.
    db.open(path.c_str());
    db.setPassword("other", &ok);
    EXPECT_EQ(db.execScalar("select x from t", &ok), 42);
    EXPECT_EQ(ok.errorCode(), 0);
}

// A file from outside carries a trigger and a view; opened as untrusted,
// neither runs.
TEST(CppSQLite3DBTest, UntrustedOpenDisablesTriggersAndViews)
{
    TempDir dir;
    const std::string path = dir.File("foreign.db");
    std::string out;
    ASSERT_TRUE(
        RunPython("import sqlite3,sys\n"
                  "c=sqlite3.connect(sys.argv[1])\n"
                  "c.executescript('''CREATE TABLE a(x); CREATE TABLE log(y);\n"
                  "CREATE TRIGGER tr AFTER INSERT ON a BEGIN INSERT INTO log VALUES (new.x); END;\n"
                  "CREATE VIEW v AS SELECT x FROM a;''')\n"
                  "c.commit()\n",
                  "", out, {path}))
        << out;

    CppSQLite3DB trusted;
    trusted.open(path.c_str());
    // First opened in the normal mode as a control: the trigger writes one row to log and the view
    // can be read, so the file's own objects do work.
    trusted.execDML("INSERT INTO a VALUES (1)");
    EXPECT_EQ(trusted.execScalar("SELECT COUNT(*) FROM log"), 1);
    EXPECT_EQ(trusted.execScalar("SELECT COUNT(*) FROM v"), 1);
    trusted.close();

    CppSQLite3DB untrusted;
    CppSQLite3Exception err;
    untrusted.open(path.c_str(), &err, CppSQLite3DB::OPEN_UNTRUSTED);
    ASSERT_EQ(err.errorCode(), 0) << Msg(err);
    // The insert itself succeeds, but log stays at the one row from before because the trigger
    // didn't fire.
    EXPECT_EQ(untrusted.execDML("INSERT INTO a VALUES (2)"), 1);
    EXPECT_EQ(untrusted.execScalar("SELECT COUNT(*) FROM log"), 1);
    CppSQLite3Query q = untrusted.execQuery("SELECT * FROM v", &err);
    EXPECT_TRUE(q.eof());
    // An empty result alone could also come from an empty view; the error code shows that reading
    // the view was refused.
    EXPECT_NE(err.errorCode(), 0);
}

TEST(CppSQLite3DBTest, TraceSeesStatements)
{
    TempDir dir;
    CppSQLite3DB db;
    db.open(dir.File("tr.db").c_str());
    std::vector<std::string> seen;
    // SQLite takes a plain function pointer, so the lambda captures nothing and gets the list
    // through the data argument. Reading x as text holds for events that report a statement's
    // start.
    db.trace(
        [](unsigned, void* data, void*, void* x) {
            static_cast<std::vector<std::string>*>(data)->push_back(static_cast<const char*>(x));
            return 0;
        },
        &seen);
    db.execDML("CREATE TABLE q (a)");
    // One call must give one event; SQL run by the wrapper for its own purposes would show up here
    // as extra entries.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "CREATE TABLE q (a)");
}
