// A thin object layer over SQLite 3 used by every database access of the
// system (SQLite documents and the server database). Nothing is thrown: every
// operation that can fail takes a CppSQLite3Exception* last and fills it with
// the error; a null pointer means the caller does not want to know, and a call
// that succeeds leaves the record unchanged, so one record passed to several
// calls keeps the last error written into it.
// Thread-safety: no locks. A connection and everything made from it are used
// by one thread at a time (SQLite itself is built thread-safe).
#pragma once

#include <sqlite3.h>

// The wrapper's own error code (its texts are listed in CppSQLite3.cpp).
constexpr int CPPSQLITE_ERROR = 1000;

// Error record: a code (0 = none) and a message "<NAME>[<code>]: <text>".
class CppSQLite3Exception
{
public:
    // Message = "%s[%d]: %s" from the name of `errCode`, the code and `errMess`
    // (empty for null). With `deleteMsg` a non-null `errMess` is released with
    // sqlite3_free (texts that SQLite allocated).
    CppSQLite3Exception(int errCode, const char* errMess, bool deleteMsg = false);
    CppSQLite3Exception();
    CppSQLite3Exception(const CppSQLite3Exception& e);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& e);
    virtual ~CppSQLite3Exception();

    int errorCode() const { return mnErrCode; }
    // Null when no error was recorded.
    const char* errorMessage() const { return mpszErrMess; }
    // Name of a primary SQLite result code, "CPPSQLITE_ERROR" for 1000,
    // "UNKNOWN_ERROR" for anything else (extended codes included).
    static const char* errorCodeAsString(int errCode);

    // Fills `e` (when not null) with a new error; the ones below all use it.
    static void Set(CppSQLite3Exception* e, int errCode, const char* errMess, bool deleteMsg = false);

private:
    int mnErrCode;
    char* mpszErrMess;
};

// A formatted SQL string made by SQLite's formatter (%q, %Q, %w quoting).
// Prefer bound parameters for values; this is for identifiers and constants.
class CppSQLite3Buffer
{
public:
    CppSQLite3Buffer();
    ~CppSQLite3Buffer();
    CppSQLite3Buffer(const CppSQLite3Buffer&) = delete;
    CppSQLite3Buffer& operator=(const CppSQLite3Buffer&) = delete;

    // Releases the previous text and returns the new one (null when out of memory).
    const char* format(const char* szFormat, ...);
    operator const char*() const { return mpBuf; }
    void clear();

private:
    char* mpBuf;
};

// Binary data in the zero-free text encoding of sqlite3_encode_binary.
class CppSQLite3Binary
{
public:
    CppSQLite3Binary();
    ~CppSQLite3Binary();
    CppSQLite3Binary(const CppSQLite3Binary&) = delete;
    CppSQLite3Binary& operator=(const CppSQLite3Binary&) = delete;

    // Copies the bytes (nothing copied when the allocation fails).
    void setBinary(const unsigned char* pBuf, int nLen, CppSQLite3Exception* e = nullptr);
    // Copies an encoded text (with its zero); 1000 "Cannot allocate memory".
    void setEncoded(const unsigned char* pBuf, CppSQLite3Exception* e = nullptr);
    // The encoded text (encodes in place first when needed); null on failure.
    const unsigned char* getEncoded(CppSQLite3Exception* e = nullptr);
    // The binary bytes (decodes in place first when needed); null and 1000
    // "Cannot decode binary" for a bad escape.
    const unsigned char* getBinary(CppSQLite3Exception* e = nullptr);
    // Length of the binary bytes (decodes first when needed).
    int getBinaryLength();
    // A buffer for nLen binary bytes; null and 1000 "Cannot allocate memory".
    unsigned char* allocBuffer(int nLen, CppSQLite3Exception* e = nullptr);
    void clear();

private:
    unsigned char* mpBuf;
    int mnBinaryLen;
    int mnBufferLen;
    int mnEncodedLen;
    bool mbEncoded;
};

// A cursor over a stepped statement; columns by 0-based index. Copying moves
// the statement (the source is left without one).
class CppSQLite3Query
{
public:
    CppSQLite3Query();
    CppSQLite3Query(const CppSQLite3Query& rQuery);
    CppSQLite3Query(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM = true);
    CppSQLite3Query& operator=(const CppSQLite3Query& rQuery);
    virtual ~CppSQLite3Query();

    int numFields() const { return mnCols; }
    // Index of the first column named exactly `szField`; -1 and 1000 "Invalid
    // field name requested" when none (or null).
    int fieldIndex(const char* szField, CppSQLite3Exception* e = nullptr);
    // Bad index: null and 1000 "Invalid field index requested".
    const char* fieldName(int nCol, CppSQLite3Exception* e = nullptr);
    const char* fieldDeclType(int nCol, CppSQLite3Exception* e = nullptr);
    // SQLITE_INTEGER..SQLITE_NULL; bad index: -1 with an error record, the
    // null type without one.
    int fieldDataType(int nCol, CppSQLite3Exception* e = nullptr);

    const char* fieldValue(int nField, CppSQLite3Exception* e = nullptr);
    // Null for an unknown name.
    const char* fieldValueByName(const char* szField, CppSQLite3Exception* e = nullptr);

    // The column converted; `nNullValue` when it is SQL NULL or the index is bad.
    int getIntField(int nField, int nNullValue = 0, CppSQLite3Exception* e = nullptr);
    long long getInt64Field(int nField, long long nNullValue = 0, CppSQLite3Exception* e = nullptr);
    double getFloatField(int nField, double fNullValue = 0.0, CppSQLite3Exception* e = nullptr);
    const char* getStringField(int nField, const char* szNullValue = "", CppSQLite3Exception* e = nullptr);
    // The column's bytes and their count in nLen; null for a bad index.
    const unsigned char* getBlobField(int nField, int& nLen, CppSQLite3Exception* e = nullptr);
    bool fieldIsNull(int nField, CppSQLite3Exception* e = nullptr);

    // By name (no error record): an unknown name gives the null value.
    int getIntFieldByName(const char* szField, int nNullValue = 0);
    long long getInt64FieldByName(const char* szField, long long nNullValue = 0);
    double getFloatFieldByName(const char* szField, double fNullValue = 0.0);
    const char* getStringFieldByName(const char* szField, const char* szNullValue = "");
    const unsigned char* getBlobFieldByName(const char* szField, int& nLen);
    // True also for an unknown name.
    bool fieldIsNullByName(const char* szField);

    bool eof() const { return mbEof; }
    // Steps to the next row. An error ends the statement (finalized when
    // owned, reset when borrowed), sets the end flag and fills `e`.
    void nextRow(CppSQLite3Exception* e = nullptr);
    // Finalizes an owned statement; a borrowed one is left alone.
    void finalize(CppSQLite3Exception* e = nullptr);

private:
    // False (and 1000 "Null Virtual Machine pointer") without a statement.
    bool checkVM(CppSQLite3Exception* e) const;
    bool checkIndex(int nField, CppSQLite3Exception* e) const;
    void release();

    sqlite3* mpDB;
    sqlite3_stmt* mpVM;
    bool mbEof;
    int mnCols;
    bool mbOwnVM;
};

// An in-memory result table (sqlite3_get_table). Copying moves the array.
class CppSQLite3Table
{
public:
    CppSQLite3Table();
    CppSQLite3Table(const CppSQLite3Table& rTable);
    CppSQLite3Table(char** paszResults, int nRows, int nCols);
    CppSQLite3Table& operator=(const CppSQLite3Table& rTable);
    virtual ~CppSQLite3Table();

    int numFields(CppSQLite3Exception* e = nullptr) const;
    int numRows(CppSQLite3Exception* e = nullptr) const;
    // Outside 0..rows-1: 1000 "Invalid row index requested".
    void setRow(int nRow, CppSQLite3Exception* e = nullptr);

    const char* fieldName(int nCol, CppSQLite3Exception* e = nullptr) const;
    const char* fieldValue(int nField, CppSQLite3Exception* e = nullptr) const;
    const char* fieldValueByName(const char* szField, CppSQLite3Exception* e = nullptr) const;
    bool fieldIsNull(int nField, CppSQLite3Exception* e = nullptr) const;
    bool fieldIsNullByName(const char* szField, CppSQLite3Exception* e = nullptr) const;
    int getIntField(int nField, int nNullValue = 0, CppSQLite3Exception* e = nullptr) const;
    int getIntFieldByName(const char* szField, int nNullValue = 0, CppSQLite3Exception* e = nullptr) const;
    double getFloatField(int nField, double fNullValue = 0.0, CppSQLite3Exception* e = nullptr) const;
    double getFloatFieldByName(const char* szField, double fNullValue = 0.0, CppSQLite3Exception* e = nullptr) const;
    const char* getStringField(int nField, const char* szNullValue = "", CppSQLite3Exception* e = nullptr) const;
    const char* getStringFieldByName(const char* szField, const char* szNullValue = "",
                                     CppSQLite3Exception* e = nullptr) const;
    // Frees the array.
    void finalize();

private:
    bool checkResults(CppSQLite3Exception* e) const;
    int fieldIndexOf(const char* szField, CppSQLite3Exception* e) const;

    int mnCols;
    int mnRows;
    int mnCurrentRow;
    char** mpaszResults;
};

// A prepared statement with bound parameters (1-based indexes). Copying moves
// the statement.
class CppSQLite3Statement
{
public:
    CppSQLite3Statement();
    CppSQLite3Statement(const CppSQLite3Statement& rStatement);
    CppSQLite3Statement(sqlite3* pDB, sqlite3_stmt* pVM);
    CppSQLite3Statement& operator=(const CppSQLite3Statement& rStatement);
    virtual ~CppSQLite3Statement();

    // Steps once; SQLITE_DONE: the change count (the statement is reset and
    // keeps its bindings). Anything else: -1 with the reset's code and text.
    int execDML(CppSQLite3Exception* e = nullptr);
    // Steps once; the query borrows the statement. An error: query at its end.
    CppSQLite3Query execQuery(CppSQLite3Exception* e = nullptr);

    // SQLite copies texts and blobs; a null text binds NULL.
    void bind(int nParam, const char* szValue, CppSQLite3Exception* e = nullptr);
    // As bind, without the copy: the text must stay as it is until the
    // parameter is bound again, the bindings are cleared or the statement is
    // finalized. For the many texts of a branch insert.
    void bindStatic(int nParam, const char* szValue, CppSQLite3Exception* e = nullptr);
    void bind(int nParam, int nValue, CppSQLite3Exception* e = nullptr);
    void bind(int nParam, long long nValue, CppSQLite3Exception* e = nullptr);
    void bind(int nParam, double dwValue, CppSQLite3Exception* e = nullptr);
    void bind(int nParam, const unsigned char* blobValue, int nLen, CppSQLite3Exception* e = nullptr);
    void bindNull(int nParam, CppSQLite3Exception* e = nullptr);

    void reset(CppSQLite3Exception* e = nullptr);
    // Every parameter back to NULL (a kept statement lets go of bound texts).
    void clearBindings();
    void finalize(CppSQLite3Exception* e = nullptr);
    // Whether a statement is held (a failed compile holds none).
    bool isValid() const { return mpVM != nullptr; }

private:
    bool checkDB(CppSQLite3Exception* e) const;
    bool checkVM(CppSQLite3Exception* e) const;
    // sqlite3_bind_text of the whole C string, copied or not.
    void bindText(int nParam, const char* szValue, bool copy, CppSQLite3Exception* e);

    sqlite3* mpDB;
    sqlite3_stmt* mpVM;
};

// A connection. Opened databases always run with SQLITE_DBCONFIG_DEFENSIVE
// (no writable schema, no journal_mode=OFF tricks); files the program did not
// write itself are opened with OPEN_UNTRUSTED.
class CppSQLite3DB
{
public:
    // open() flags.
    enum : unsigned {
        // Triggers and views off, the schema not trusted, no extension
        // loading, cell size checks on and no memory mapping: for files that
        // come from outside (uploaded documents), whose schema could run SQL
        // the program never wrote and whose pages may be crafted.
        OPEN_UNTRUSTED = 0x1,
        // The connection runs without SQLite's own lock (SQLITE_OPEN_NOMUTEX):
        // for a caller that already keeps it to one thread at a time, where
        // the lock taken by every bind and step is pure cost.
        OPEN_ONE_THREAD = 0x2,
    };

    CppSQLite3DB();
    virtual ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Opens (creating when missing) the UTF-8 path. Failure: the record gets
    // SQLite's code and message; the handle stays until close() (isOpen is
    // true). The stored busy time-out is applied in both cases.
    void open(const char* szFile, CppSQLite3Exception* e = nullptr, unsigned flags = 0);
    // 0 when not open; else sqlite3_close_v2's result (the handle is forgotten).
    int close();
    bool isOpen() const { return mpDB != nullptr; }

    // Whether a table of that name exists (the name is a bound parameter).
    bool tableExists(const char* szTable);
    // Whether an index of that name exists and has columns.
    bool indexExists(const char* szIndex);
    // Whether the table has the column (any attached database).
    bool getTableColExists(const char* szTable, const char* szColumn);

    // Runs one or more statements; the change count, -1 on failure.
    int execDML(const char* szSQL, CppSQLite3Exception* e = nullptr);
    // A query on the first row (owning its statement); at its end on failure,
    // and without stepping when `e` already holds an error.
    CppSQLite3Query execQuery(const char* szSQL, CppSQLite3Exception* e = nullptr);
    // First column of the first row as int; -1 and 1000 "Invalid scalar
    // query" when there is none.
    int execScalar(const char* szSQL, CppSQLite3Exception* e = nullptr);
    CppSQLite3Table getTable(const char* szSQL, CppSQLite3Exception* e = nullptr);
    // A statement holding none on failure.
    CppSQLite3Statement compileStatement(const char* szSQL, CppSQLite3Exception* e = nullptr);

    long long lastRowId() const;
    void setBusyTimeout(int nMillisecs);

    // Page-encryption key of the open database (sqlite3_key / sqlite3_rekey
    // of the codec VFS every database is opened through); an empty password
    // keys nothing (setPassword) or decrypts the file (changePassword).
    // Failure: the connection is closed and the record gets the error.
    void setPassword(const char* szPassword, CppSQLite3Exception* e = nullptr);
    void changePassword(const char* szPassword, CppSQLite3Exception* e = nullptr);

    // Statement tracing (SQLITE_TRACE_STMT) when open.
    void trace(int (*callback)(unsigned, void*, void*, void*), void* data);

    // The raw handle (null when closed), for the SQLite document format.
    sqlite3* getHandle() const { return mpDB; }

private:
    bool checkDB(CppSQLite3Exception* e) const;
    sqlite3_stmt* compile(const char* szSQL, CppSQLite3Exception* e);
    void applyKey(int (*fn)(sqlite3*, const void*, int), const char* szPassword, CppSQLite3Exception* e);

    sqlite3* mpDB;
    int mnBusyTimeoutMs;
};

// Encodes n bytes into a zero-free text that can stand in an SQL string
// literal; out must hold (n * 257) / 254 + 3 bytes. Returns the text length.
int sqlite3_encode_binary(const unsigned char* in, int n, unsigned char* out);
// Decodes such a text into out (in == out is allowed); the byte count, or -1
// for a bad escape.
int sqlite3_decode_binary(const unsigned char* in, unsigned char* out);
