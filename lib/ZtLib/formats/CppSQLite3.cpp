/*
 * Wraps SQLite's C interface in objects that record errors instead of throwing them: a failing
 * method fills the caller's optional CppSQLite3Exception and returns a fallback value.
 * CppSQLite3DB owns the connection and hands out query, table and statement objects. A query walks
 * a prepared statement row by row, while a table holds a complete result as text. Copying a query,
 * table or statement moves its SQLite resource out of the source, so that it is released once. A
 * query made by CppSQLite3Statement borrows the statement, which must outlive it. CppSQLite3Binary
 * separately converts bytes to and from text free of zeros and apostrophes.
 */
#include "formats/CppSQLite3.h"

#include "formats/SqlitePageCodec.h"
#include "platform/SqliteCodecVfs.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// The wrapper's own error texts (code CPPSQLITE_ERROR).
static const char* const kDbNotOpen = "Database not open";
static const char* const kNullVM = "Null Virtual Machine pointer";
static const char* const kBadFieldIndex = "Invalid field index requested";
static const char* const kBadFieldName = "Invalid field name requested";
static const char* const kBadRowIndex = "Invalid row index requested";
static const char* const kNullResults = "Null Results pointer";
static const char* const kBadScalar = "Invalid scalar query";
// Also reported when a length would not fit in an int, not just when malloc fails.
static const char* const kNoMemory = "Cannot allocate memory";
static const char* const kCannotDecode = "Cannot decode binary";

// ---------------------------------------------------------------------------
// CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int errCode, const char* errMess, bool deleteMsg) : mnErrCode(errCode)
{
    // Builds a private copy such as "SQLITE_ERROR[1]: no such table: t". It must be made before
    // the free below, since errMess is one of its inputs.
    mpszErrMess = sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(errCode), errCode, errMess ? errMess : "");
    if (deleteMsg && errMess)
        sqlite3_free(const_cast<char*>(errMess));
}

CppSQLite3Exception::CppSQLite3Exception() : mnErrCode(0), mpszErrMess(nullptr)
{
}

// Each object owns its own message text, so copies can be destroyed in any order.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& e) : mnErrCode(e.mnErrCode), mpszErrMess(nullptr)
{
    if (e.mpszErrMess)
        mpszErrMess = sqlite3_mprintf("%s", e.mpszErrMess);
}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& e)
{
    // Without this check, assigning an object to itself would free the message and then copy from
    // the freed memory.
    if (this == &e)
        return *this;
    sqlite3_free(mpszErrMess);
    mnErrCode = e.mnErrCode;
    mpszErrMess = e.mpszErrMess ? sqlite3_mprintf("%s", e.mpszErrMess) : nullptr;
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception()
{
    sqlite3_free(mpszErrMess);
}

// Compares the whole code, so a value that is not listed gives "UNKNOWN_ERROR"; the constructor
// prints the number next to the name, which keeps such an error identifiable.
const char* CppSQLite3Exception::errorCodeAsString(int errCode)
{
    switch (errCode) {
    case SQLITE_OK:
        return "SQLITE_OK";
    case SQLITE_ERROR:
        return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
        return "SQLITE_INTERNAL";
    case SQLITE_PERM:
        return "SQLITE_PERM";
    case SQLITE_ABORT:
        return "SQLITE_ABORT";
    case SQLITE_BUSY:
        return "SQLITE_BUSY";
    case SQLITE_LOCKED:
        return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
        return "SQLITE_NOMEM";
    case SQLITE_READONLY:
        return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
        return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
        return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
        return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
        return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
        return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
        return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
        return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY:
        return "SQLITE_EMPTY";
    case SQLITE_SCHEMA:
        return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
        return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
        return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
        return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
        return "SQLITE_MISUSE";
    case SQLITE_NOLFS:
        return "SQLITE_NOLFS";
    case SQLITE_AUTH:
        return "SQLITE_AUTH";
    case SQLITE_FORMAT:
        return "SQLITE_FORMAT";
    case SQLITE_RANGE:
        return "SQLITE_RANGE";
    case SQLITE_ROW:
        return "SQLITE_ROW";
    case SQLITE_DONE:
        return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
        return "CPPSQLITE_ERROR";
    default:
        return "UNKNOWN_ERROR";
    }
}

// Records an error in e, or does nothing when the caller passed none. With deleteMsg the message
// must come from SQLite's allocator and belongs to this call either way.
void CppSQLite3Exception::Set(CppSQLite3Exception* e, int errCode, const char* errMess, bool deleteMsg)
{
    if (e) {
        *e = CppSQLite3Exception(errCode, errMess, deleteMsg);
    } else if (deleteMsg && errMess) {
        // Nobody wants the text, but ownership was still handed over, so it is freed here.
        sqlite3_free(const_cast<char*>(errMess));
    }
}

// Shorthand for the two kinds of error the classes below record.
static void SetOwnError(CppSQLite3Exception* e, const char* text)
{
    CppSQLite3Exception::Set(e, CPPSQLITE_ERROR, text);
}

// The connection's message is overwritten by later SQLite calls, so this has to run right after
// the failing one; Set copies the text at once. Without a connection the generic text for the code
// is used.
static void SetDbError(CppSQLite3Exception* e, int code, sqlite3* db)
{
    if (e)
        CppSQLite3Exception::Set(e, code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// ---------------------------------------------------------------------------
// CppSQLite3Buffer

CppSQLite3Buffer::CppSQLite3Buffer() : mpBuf(nullptr)
{
}

CppSQLite3Buffer::~CppSQLite3Buffer()
{
    clear();
}

void CppSQLite3Buffer::clear()
{
    sqlite3_free(mpBuf);
    mpBuf = nullptr;
}

// Formats with SQLite's own printf, which adds conversions such as %q and %Q for quoting SQL. Each
// call frees the previous result, so earlier pointers die and no argument may point into this
// buffer. Returns null when memory runs out.
const char* CppSQLite3Buffer::format(const char* szFormat, ...)
{
    clear();
    va_list va;
    va_start(va, szFormat);
    mpBuf = sqlite3_vmprintf(szFormat, va);
    va_end(va);
    return mpBuf;
}

// ---------------------------------------------------------------------------
// Binary text encoding

int sqlite3_encode_binary(const unsigned char* in, int n, unsigned char* out)
{
    // Empty input still gets an offset byte, so the text is "x" and not an empty string. The
    // decoder takes 'x' as the offset, meets the terminator and returns length 0.
    if (n <= 0) {
        out[0] = 'x';
        out[1] = 0;
        return 1;
    }
    // Subtracts a chosen offset from each byte and stores that offset first. The counts let the
    // search below price an offset without going through the input again. For the bytes 0, 1, 2
    // the offsets 1 and 2 still need 2 and 1 escapes and 3 needs none, so the output is 3, 0xFD,
    // 0xFE, 0xFF and a terminator, and the result is 4.
    int cnt[256] = {};
    for (int i = 0; i < n; i++)
        cnt[in[i]]++;
    // The offset that makes the fewest bytes land on 0, 1 or the apostrophe,
    // the three values that need an escape.
    int e = 0;
    // The search always improves on n: the 254 usable offsets together cause at most 3n escapes,
    // so one of them causes fewer than n. The offset is therefore never left at 0, which would end
    // the text at its first byte.
    int best = n;
    for (int i = 1; i < 256; i++) {
        // The offset is itself written to the output, so it must not be an apostrophe either.
        if (i == '\'')
            continue;
        int sum = cnt[i] + cnt[(i + 1) & 0xff] + cnt[(i + '\'') & 0xff];
        if (sum < best) {
            best = sum;
            e = i;
            if (best == 0)
                break;
        }
    }
    out[0] = (unsigned char)e;
    int j = 1;
    for (int i = 0; i < n; i++) {
        // The mask wraps a negative difference back into a byte: 0 - 3 becomes 0xFD.
        int x = (in[i] - e) & 0xff;
        if (x == 0) {
            out[j++] = 1;
            out[j++] = 1;
        } else if (x == 1) {
            out[j++] = 1;
            out[j++] = 2;
        } else if (x == '\'') {
            out[j++] = 1;
            out[j++] = 3;
        } else {
            out[j++] = (unsigned char)x;
        }
    }
    out[j] = 0;
    return j;
}

// Undoes sqlite3_encode_binary and returns the number of bytes, or -1 when an escape byte 1 is not
// followed by 1, 2 or 3. The input needs an offset byte ahead of its terminating zero. in and out
// may be the same buffer: the offset is read before anything is written, and each output byte uses
// up at least one input byte, so writing stays behind reading.
int sqlite3_decode_binary(const unsigned char* in, unsigned char* out)
{
    int e = *(in++);
    int i = 0;
    int c;
    while ((c = *(in++)) != 0) {
        if (c == 1) {
            c = *(in++);
            if (c == 1)
                c = 0;
            else if (c == 2)
                c = 1;
            else if (c == 3)
                c = '\'';
            else
                return -1;
        }
        // Adds the offset back modulo 256: with offset 3, 0xFD becomes 0 again.
        out[i++] = (unsigned char)((c + e) & 0xff);
    }
    return i;
}

// ---------------------------------------------------------------------------
// CppSQLite3Binary

CppSQLite3Binary::CppSQLite3Binary() : mpBuf(nullptr), mnBinaryLen(0), mnBufferLen(0), mnEncodedLen(0), mbEncoded(false)
{
}

CppSQLite3Binary::~CppSQLite3Binary()
{
    clear();
}

// The old contents are freed before the copy, so pBuf must not point into this object's own
// buffer.
void CppSQLite3Binary::setBinary(const unsigned char* pBuf, int nLen, CppSQLite3Exception* e)
{
    unsigned char* buf = allocBuffer(nLen, e);
    if (buf && nLen > 0)
        memcpy(buf, pBuf, (size_t)nLen);
}

void CppSQLite3Binary::setEncoded(const unsigned char* pBuf, CppSQLite3Exception* e)
{
    // The binary length goes back to 0 here and stays so until getBinary decodes the text.
    clear();
    size_t len = strlen((const char*)pBuf);
    // The lengths are kept as int: a longer text is refused, never cut.
    if (len >= 0x7fffffffu) {
        SetOwnError(e, kNoMemory);
        return;
    }
    mpBuf = (unsigned char*)malloc(len + 1);
    if (!mpBuf) {
        SetOwnError(e, kNoMemory);
        return;
    }
    memcpy(mpBuf, pBuf, len + 1);
    mnEncodedLen = (int)len;
    mnBufferLen = (int)len + 1;
    mbEncoded = true;
}

// Converts the buffer to text the first time it is asked for and keeps it in that form. The object
// owns the returned pointer, and a later getBinary rewrites the same memory, so use or copy the
// text before asking for the other form.
const unsigned char* CppSQLite3Binary::getEncoded(CppSQLite3Exception* e)
{
    if (!mpBuf)
        return nullptr;
    if (!mbEncoded) {
        // The encoder writes the offset first and may write two bytes for one, so it would overrun
        // input it has not read yet; it therefore reads from a copy. At least one byte is
        // requested because malloc(0) may return null, which would look like a failure.
        unsigned char* tmp = (unsigned char*)malloc(mnBinaryLen > 0 ? (size_t)mnBinaryLen : 1);
        if (!tmp) {
            SetOwnError(e, kNoMemory);
            return nullptr;
        }
        if (mnBinaryLen > 0)
            memcpy(tmp, mpBuf, (size_t)mnBinaryLen);
        mnEncodedLen = sqlite3_encode_binary(tmp, mnBinaryLen, mpBuf);
        free(tmp);
        mbEncoded = true;
    }
    return mpBuf;
}

const unsigned char* CppSQLite3Binary::getBinary(CppSQLite3Exception* e)
{
    if (!mpBuf)
        return nullptr;
    if (mbEncoded) {
        // Decoding in place works because the binary form is shorter than the text.
        int len = sqlite3_decode_binary(mpBuf, mpBuf);
        if (len == -1) {
            SetOwnError(e, kCannotDecode);
            return nullptr;
        }
        mnBinaryLen = len;
        mbEncoded = false;
    }
    return mpBuf;
}

// Decodes first, because after setEncoded the length is not known yet. This leaves the buffer in
// binary form. A decoding error is not reported; the stored length is returned as it stands.
int CppSQLite3Binary::getBinaryLength()
{
    getBinary(nullptr);
    return mnBinaryLen;
}

// Discards the old contents and returns a buffer for nLen raw bytes that getEncoded can later
// reuse for the text. A negative length counts as 0. For 254 bytes the size is 257 + 3 = 260,
// while the longest text is 1 offset + 254 bytes + 3 escapes + 1 terminator = 259. On failure the
// object is left empty.
unsigned char* CppSQLite3Binary::allocBuffer(int nLen, CppSQLite3Exception* e)
{
    clear();
    if (nLen < 0)
        nLen = 0;
    mnBinaryLen = nLen;
    // Room for the encoded form: at most 3 of every 254 bytes need an escape.
    // 64-bit arithmetic so a large length cannot overflow.
    long long size = ((long long)nLen * 257) / 254 + 3;
    if (size > 0x7fffffffLL) {
        mnBinaryLen = 0;
        SetOwnError(e, kNoMemory);
        return nullptr;
    }
    mpBuf = (unsigned char*)malloc((size_t)size);
    if (!mpBuf) {
        mnBinaryLen = 0;
        SetOwnError(e, kNoMemory);
        return nullptr;
    }
    mnBufferLen = (int)size;
    mbEncoded = false;
    return mpBuf;
}

void CppSQLite3Binary::clear()
{
    free(mpBuf);
    mpBuf = nullptr;
    mnBinaryLen = 0;
    mnBufferLen = 0;
    mnEncodedLen = 0;
    mbEncoded = false;
}

// ---------------------------------------------------------------------------
// CppSQLite3Query

CppSQLite3Query::CppSQLite3Query() : mpDB(nullptr), mpVM(nullptr), mbEof(true), mnCols(0), mbOwnVM(false)
{
}

CppSQLite3Query::CppSQLite3Query(const CppSQLite3Query& rQuery)
    : mpDB(rQuery.mpDB), mpVM(rQuery.mpVM), mbEof(rQuery.mbEof), mnCols(rQuery.mnCols), mbOwnVM(rQuery.mbOwnVM)
{
    // Copying moves the statement: only one object may finalize it.
    const_cast<CppSQLite3Query&>(rQuery).mpVM = nullptr;
}

// The column count is read once here, and later index checks use this stored value. bOwnVM decides
// whether this object finalizes the statement or merely uses it.
CppSQLite3Query::CppSQLite3Query(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM)
    : mpDB(pDB), mpVM(pVM), mbEof(bEof), mnCols(pVM ? sqlite3_column_count(pVM) : 0), mbOwnVM(bOwnVM)
{
}

CppSQLite3Query& CppSQLite3Query::operator=(const CppSQLite3Query& rQuery)
{
    if (this == &rQuery)
        return *this;
    // Our own statement must go before its pointer is overwritten, or it would never be finalized.
    release();
    mpDB = rQuery.mpDB;
    mpVM = rQuery.mpVM;
    mbEof = rQuery.mbEof;
    mnCols = rQuery.mnCols;
    mbOwnVM = rQuery.mbOwnVM;
    const_cast<CppSQLite3Query&>(rQuery).mpVM = nullptr;
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    release();
}

// A borrowed statement is just forgotten, because the CppSQLite3Statement that made it finalizes
// it. Clearing the pointer makes a second call harmless.
void CppSQLite3Query::release()
{
    if (mpVM && mbOwnVM)
        sqlite3_finalize(mpVM);
    mpVM = nullptr;
}

bool CppSQLite3Query::checkVM(CppSQLite3Exception* e) const
{
    if (!mpVM) {
        SetOwnError(e, kNullVM);
        return false;
    }
    return true;
}

// Guards the numbered field accessors. With 3 columns, 0 to 2 pass; a query without columns
// refuses every index.
bool CppSQLite3Query::checkIndex(int nField, CppSQLite3Exception* e) const
{
    if (!checkVM(e))
        return false;
    if (nField < 0 || nField > mnCols - 1) {
        SetOwnError(e, kBadFieldIndex);
        return false;
    }
    return true;
}

// The comparison is exact, including upper and lower case, and the first of several columns with
// the same name wins. A null name is reported like an unknown one.
int CppSQLite3Query::fieldIndex(const char* szField, CppSQLite3Exception* e)
{
    if (!checkVM(e))
        return -1;
    if (szField) {
        for (int i = 0; i < mnCols; i++) {
            const char* name = sqlite3_column_name(mpVM, i);
            if (name && strcmp(szField, name) == 0)
                return i;
        }
    }
    SetOwnError(e, kBadFieldName);
    return -1;
}

const char* CppSQLite3Query::fieldName(int nCol, CppSQLite3Exception* e)
{
    if (!checkIndex(nCol, e))
        return nullptr;
    return sqlite3_column_name(mpVM, nCol);
}

const char* CppSQLite3Query::fieldDeclType(int nCol, CppSQLite3Exception* e)
{
    if (!checkIndex(nCol, e))
        return nullptr;
    return sqlite3_column_decltype(mpVM, nCol);
}

// A bad index gives -1 when the caller passed an error record, and SQLITE_NULL when not.
// fieldIsNull without a record therefore answers true for a column that does not exist.
int CppSQLite3Query::fieldDataType(int nCol, CppSQLite3Exception* e)
{
    if (!checkIndex(nCol, e))
        return e ? -1 : SQLITE_NULL;
    return sqlite3_column_type(mpVM, nCol);
}

// SQLite converts the value to text and keeps ownership of it. The pointer is good until the query
// moves to another row, the statement is reset or finalized, or the column is converted to another
// type.
const char* CppSQLite3Query::fieldValue(int nField, CppSQLite3Exception* e)
{
    if (!checkIndex(nField, e))
        return nullptr;
    return (const char*)sqlite3_column_text(mpVM, nField);
}

const char* CppSQLite3Query::fieldValueByName(const char* szField, CppSQLite3Exception* e)
{
    int nField = fieldIndex(szField, e);
    if (nField < 0)
        return nullptr;
    return fieldValue(nField, e);
}

// The type is tested first because SQLite would turn NULL into 0, which could not be told from a
// stored 0. Values beyond 32 bits need getInt64Field, as SQLite returns just the low 32 bits here.
int CppSQLite3Query::getIntField(int nField, int nNullValue, CppSQLite3Exception* e)
{
    if (!checkIndex(nField, e) || sqlite3_column_type(mpVM, nField) == SQLITE_NULL)
        return nNullValue;
    return sqlite3_column_int(mpVM, nField);
}

long long CppSQLite3Query::getInt64Field(int nField, long long nNullValue, CppSQLite3Exception* e)
{
    if (!checkIndex(nField, e) || sqlite3_column_type(mpVM, nField) == SQLITE_NULL)
        return nNullValue;
    return sqlite3_column_int64(mpVM, nField);
}

double CppSQLite3Query::getFloatField(int nField, double fNullValue, CppSQLite3Exception* e)
{
    if (!checkIndex(nField, e) || sqlite3_column_type(mpVM, nField) == SQLITE_NULL)
        return fNullValue;
    return sqlite3_column_double(mpVM, nField);
}

const char* CppSQLite3Query::getStringField(int nField, const char* szNullValue, CppSQLite3Exception* e)
{
    if (!checkIndex(nField, e))
        return szNullValue;
    const char* text = (const char*)sqlite3_column_text(mpVM, nField);
    // A null text stands for SQL NULL, and it gives the caller's default. An empty string is a
    // value and is returned as such.
    return text ? text : szNullValue;
}

const unsigned char* CppSQLite3Query::getBlobField(int nField, int& nLen, CppSQLite3Exception* e)
{
    nLen = 0;
    if (!checkIndex(nField, e))
        return nullptr;
    // The data is fetched before its size, the order SQLite recommends, because fetching can
    // convert the value and change its length. An empty blob gives a null pointer with length 0.
    const unsigned char* data = (const unsigned char*)sqlite3_column_blob(mpVM, nField);
    nLen = sqlite3_column_bytes(mpVM, nField);
    return data;
}

bool CppSQLite3Query::fieldIsNull(int nField, CppSQLite3Exception* e)
{
    return fieldDataType(nField, e) == SQLITE_NULL;
}

// The lookups by name in this group pass no error record, so an unknown column quietly gives the
// caller's default, the same result as SQL NULL.
int CppSQLite3Query::getIntFieldByName(const char* szField, int nNullValue)
{
    int nField = fieldIndex(szField, nullptr);
    return nField < 0 ? nNullValue : getIntField(nField, nNullValue);
}

long long CppSQLite3Query::getInt64FieldByName(const char* szField, long long nNullValue)
{
    int nField = fieldIndex(szField, nullptr);
    return nField < 0 ? nNullValue : getInt64Field(nField, nNullValue);
}

double CppSQLite3Query::getFloatFieldByName(const char* szField, double fNullValue)
{
    int nField = fieldIndex(szField, nullptr);
    return nField < 0 ? fNullValue : getFloatField(nField, fNullValue);
}

const char* CppSQLite3Query::getStringFieldByName(const char* szField, const char* szNullValue)
{
    int nField = fieldIndex(szField, nullptr);
    return nField < 0 ? szNullValue : getStringField(nField, szNullValue);
}

const unsigned char* CppSQLite3Query::getBlobFieldByName(const char* szField, int& nLen)
{
    nLen = 0;
    int nField = fieldIndex(szField, nullptr);
    return nField < 0 ? nullptr : getBlobField(nField, nLen);
}

bool CppSQLite3Query::fieldIsNullByName(const char* szField)
{
    int nField = fieldIndex(szField, nullptr);
    // An unknown column counts as null, matching the defaults returned by the getters above.
    return nField < 0 ? true : fieldIsNull(nField);
}

// Moves to the next row. The first row is already current when a query is handed out, so a loop
// reads the fields first and calls this at its end.
void CppSQLite3Query::nextRow(CppSQLite3Exception* e)
{
    if (!checkVM(e)) {
        mbEof = true;
        return;
    }
    int rc = sqlite3_step(mpVM);
    if (rc == SQLITE_DONE) {
        mbEof = true;
    } else if (rc == SQLITE_ROW) {
        // positioned on the next row
    } else {
        // The statement is spent; setting the end flag lets a caller's loop
        // over the rows terminate.
        int rc2;
        // An owned statement is finished for good. A borrowed one is only reset, because its
        // CppSQLite3Statement still holds the pointer and may run it again.
        if (mbOwnVM) {
            rc2 = sqlite3_finalize(mpVM);
            mpVM = nullptr;
        } else {
            rc2 = sqlite3_reset(mpVM);
        }
        mbEof = true;
        // Finalize or reset normally repeats the code of the failed step; when it reports success,
        // the code of the step itself is used.
        SetDbError(e, rc2 != SQLITE_OK ? rc2 : rc, mpDB);
    }
}

// Unlike release, this reports an error, and it leaves a borrowed statement attached. SQLite
// returns the code of the last failed step here, so an error need not come from the finalizing
// itself.
void CppSQLite3Query::finalize(CppSQLite3Exception* e)
{
    if (mpVM && mbOwnVM) {
        int rc = sqlite3_finalize(mpVM);
        mpVM = nullptr;
        if (rc != SQLITE_OK)
            SetDbError(e, rc, mpDB);
    }
}

// ---------------------------------------------------------------------------
// CppSQLite3Table

CppSQLite3Table::CppSQLite3Table() : mnCols(0), mnRows(0), mnCurrentRow(0), mpaszResults(nullptr)
{
}

CppSQLite3Table::CppSQLite3Table(const CppSQLite3Table& rTable)
    : mnCols(rTable.mnCols), mnRows(rTable.mnRows), mnCurrentRow(rTable.mnCurrentRow), mpaszResults(rTable.mpaszResults)
{
    const_cast<CppSQLite3Table&>(rTable).mpaszResults = nullptr;
}

// Takes over an array from sqlite3_get_table with (nRows + 1) * nCols strings. It has to be
// released by sqlite3_free_table, which finalize does.
CppSQLite3Table::CppSQLite3Table(char** paszResults, int nRows, int nCols)
    : mnCols(nCols), mnRows(nRows), mnCurrentRow(0), mpaszResults(paszResults)
{
}

CppSQLite3Table& CppSQLite3Table::operator=(const CppSQLite3Table& rTable)
{
    if (this == &rTable)
        return *this;
    // Frees our own array before its pointer is replaced. The source then gives its array up, so
    // the two objects never free the same one.
    finalize();
    mpaszResults = rTable.mpaszResults;
    const_cast<CppSQLite3Table&>(rTable).mpaszResults = nullptr;
    mnCols = rTable.mnCols;
    mnRows = rTable.mnRows;
    mnCurrentRow = rTable.mnCurrentRow;
    return *this;
}

CppSQLite3Table::~CppSQLite3Table()
{
    finalize();
}

void CppSQLite3Table::finalize()
{
    if (mpaszResults) {
        sqlite3_free_table(mpaszResults);
        mpaszResults = nullptr;
    }
}

bool CppSQLite3Table::checkResults(CppSQLite3Exception* e) const
{
    if (!mpaszResults) {
        SetOwnError(e, kNullResults);
        return false;
    }
    return true;
}

// Returns the stored count even when there is no result array; in that case the error record is
// what tells the caller.
int CppSQLite3Table::numFields(CppSQLite3Exception* e) const
{
    checkResults(e);
    return mnCols;
}

int CppSQLite3Table::numRows(CppSQLite3Exception* e) const
{
    checkResults(e);
    return mnRows;
}

void CppSQLite3Table::setRow(int nRow, CppSQLite3Exception* e)
{
    if (!checkResults(e))
        return;
    // A refused index leaves the current row unchanged. With no rows the upper limit is -1, so
    // every index is refused.
    if (nRow < 0 || nRow > mnRows - 1) {
        SetOwnError(e, kBadRowIndex);
        return;
    }
    mnCurrentRow = nRow;
}

const char* CppSQLite3Table::fieldName(int nCol, CppSQLite3Exception* e) const
{
    if (!checkResults(e))
        return nullptr;
    if (nCol < 0 || nCol > mnCols - 1) {
        SetOwnError(e, kBadFieldIndex);
        return nullptr;
    }
    return mpaszResults[nCol];
}

// Reads from the row chosen by setRow, row 0 at first. The array is flat: with 3 columns, field 2
// of row 1 is at (1 + 1) * 3 + 2 = 8, after three names and the three values of row 0. A null
// result means SQL NULL or, with an error recorded, a bad index.
const char* CppSQLite3Table::fieldValue(int nField, CppSQLite3Exception* e) const
{
    if (!checkResults(e))
        return nullptr;
    if (nField < 0 || nField > mnCols - 1) {
        SetOwnError(e, kBadFieldIndex);
        return nullptr;
    }
    // Row 0 of the array holds the column names.
    return mpaszResults[(mnCurrentRow + 1) * mnCols + nField];
}

int CppSQLite3Table::fieldIndexOf(const char* szField, CppSQLite3Exception* e) const
{
    if (!checkResults(e))
        return -1;
    if (szField) {
        for (int i = 0; i < mnCols; i++) {
            if (mpaszResults[i] && strcmp(szField, mpaszResults[i]) == 0)
                return i;
        }
    }
    SetOwnError(e, kBadFieldName);
    return -1;
}

const char* CppSQLite3Table::fieldValueByName(const char* szField, CppSQLite3Exception* e) const
{
    int nField = fieldIndexOf(szField, e);
    return nField < 0 ? nullptr : fieldValue(nField, e);
}

// Also true for a bad index or a missing result, so pass an error record where the difference
// matters.
bool CppSQLite3Table::fieldIsNull(int nField, CppSQLite3Exception* e) const
{
    return fieldValue(nField, e) == nullptr;
}

bool CppSQLite3Table::fieldIsNullByName(const char* szField, CppSQLite3Exception* e) const
{
    return fieldValueByName(szField, e) == nullptr;
}

// A table keeps its values as text, so numbers are parsed on each call. atoi reads the leading
// digits: "12abc" gives 12 and "abc" gives 0, while only a null value gives nNullValue.
int CppSQLite3Table::getIntField(int nField, int nNullValue, CppSQLite3Exception* e) const
{
    const char* v = fieldValue(nField, e);
    return v ? atoi(v) : nNullValue;
}

int CppSQLite3Table::getIntFieldByName(const char* szField, int nNullValue, CppSQLite3Exception* e) const
{
    const char* v = fieldValueByName(szField, e);
    return v ? atoi(v) : nNullValue;
}

double CppSQLite3Table::getFloatField(int nField, double fNullValue, CppSQLite3Exception* e) const
{
    const char* v = fieldValue(nField, e);
    return v ? atof(v) : fNullValue;
}

double CppSQLite3Table::getFloatFieldByName(const char* szField, double fNullValue, CppSQLite3Exception* e) const
{
    const char* v = fieldValueByName(szField, e);
    return v ? atof(v) : fNullValue;
}

const char* CppSQLite3Table::getStringField(int nField, const char* szNullValue, CppSQLite3Exception* e) const
{
    const char* v = fieldValue(nField, e);
    return v ? v : szNullValue;
}

const char* CppSQLite3Table::getStringFieldByName(const char* szField, const char* szNullValue,
                                                  CppSQLite3Exception* e) const
{
    const char* v = fieldValueByName(szField, e);
    return v ? v : szNullValue;
}

// ---------------------------------------------------------------------------
// CppSQLite3Statement

CppSQLite3Statement::CppSQLite3Statement() : mpDB(nullptr), mpVM(nullptr)
{
}

// Takes the statement away from the source, whose later calls then record the null pointer error.
// The connection pointer is shared, not owned.
CppSQLite3Statement::CppSQLite3Statement(const CppSQLite3Statement& rStatement)
    : mpDB(rStatement.mpDB), mpVM(rStatement.mpVM)
{
    const_cast<CppSQLite3Statement&>(rStatement).mpVM = nullptr;
}

CppSQLite3Statement::CppSQLite3Statement(sqlite3* pDB, sqlite3_stmt* pVM) : mpDB(pDB), mpVM(pVM)
{
}

CppSQLite3Statement& CppSQLite3Statement::operator=(const CppSQLite3Statement& rStatement)
{
    if (this == &rStatement)
        return *this;
    // The statement held so far is finalized first, which also ends the use of queries that
    // borrowed it.
    if (mpVM)
        sqlite3_finalize(mpVM);
    mpDB = rStatement.mpDB;
    mpVM = rStatement.mpVM;
    const_cast<CppSQLite3Statement&>(rStatement).mpVM = nullptr;
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement()
{
    if (mpVM)
        sqlite3_finalize(mpVM);
}

bool CppSQLite3Statement::checkDB(CppSQLite3Exception* e) const
{
    if (!mpDB) {
        SetOwnError(e, kDbNotOpen);
        return false;
    }
    return true;
}

bool CppSQLite3Statement::checkVM(CppSQLite3Exception* e) const
{
    if (!mpVM) {
        SetOwnError(e, kNullVM);
        return false;
    }
    return true;
}

// Runs the statement to its end and returns the number of changed rows, or -1 on failure. SQLite's
// counter covers the latest INSERT, UPDATE or DELETE, so after another kind of statement it still
// shows the older count.
int CppSQLite3Statement::execDML(CppSQLite3Exception* e)
{
    if (!checkDB(e) || !checkVM(e))
        return -1;
    int rc = sqlite3_step(mpVM);
    if (rc == SQLITE_DONE) {
        int changes = sqlite3_changes(mpDB);
        // Makes the statement ready for new bindings and another run. Reset keeps the values bound
        // so far.
        rc = sqlite3_reset(mpVM);
        if (rc != SQLITE_OK) {
            SetDbError(e, rc, mpDB);
            return -1;
        }
        return changes;
    }
    // A row (the statement was a query) or an error: the reset's code tells
    // which; after a row it is SQLITE_OK.
    rc = sqlite3_reset(mpVM);
    SetDbError(e, rc, mpDB);
    return -1;
}

// Performs the first step, so the returned query already stands on its first row or at its end. It
// borrows this object's statement: call reset after reading the rows and before binding new
// values, because SQLite refuses to bind while a statement is in progress.
CppSQLite3Query CppSQLite3Statement::execQuery(CppSQLite3Exception* e)
{
    if (!checkDB(e) || !checkVM(e))
        return CppSQLite3Query();
    int rc = sqlite3_step(mpVM);
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(mpDB, mpVM, true, false);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(mpDB, mpVM, false, false);
    // Reset returns the code of the failed step and leaves the statement usable for another try.
    rc = sqlite3_reset(mpVM);
    SetDbError(e, rc, mpDB);
    return CppSQLite3Query(mpDB, mpVM, true, false);
}

void CppSQLite3Statement::bind(int nParam, const char* szValue, CppSQLite3Exception* e)
{
    bindText(nParam, szValue, true, e);
}

// SQLite keeps the caller's pointer here instead of copying, so the text must stay valid and
// unchanged until the parameter is bound again or the statement is finalized. bind makes a copy
// and has no such rule.
void CppSQLite3Statement::bindStatic(int nParam, const char* szValue, CppSQLite3Exception* e)
{
    bindText(nParam, szValue, false, e);
}

void CppSQLite3Statement::bindText(int nParam, const char* szValue, bool copy, CppSQLite3Exception* e)
{
    if (!checkVM(e))
        return;
    // Parameters are numbered from 1. The length -1 makes SQLite read up to the terminating zero,
    // and a null szValue binds SQL NULL.
    int rc = sqlite3_bind_text(mpVM, nParam, szValue, -1, copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    if (rc != SQLITE_OK)
        CppSQLite3Exception::Set(e, rc, "Error binding string param");
}

void CppSQLite3Statement::bind(int nParam, int nValue, CppSQLite3Exception* e)
{
    if (!checkVM(e))
        return;
    int rc = sqlite3_bind_int(mpVM, nParam, nValue);
    if (rc != SQLITE_OK)
        CppSQLite3Exception::Set(e, rc, "Error binding int param");
}

void CppSQLite3Statement::bind(int nParam, long long nValue, CppSQLite3Exception* e)
{
    if (!checkVM(e))
        return;
    int rc = sqlite3_bind_int64(mpVM, nParam, (sqlite3_int64)nValue);
    if (rc != SQLITE_OK)
        CppSQLite3Exception::Set(e, rc, "Error binding int param");
}

void CppSQLite3Statement::bind(int nParam, double dValue, CppSQLite3Exception* e)
{
    if (!checkVM(e))
        return;
    int rc = sqlite3_bind_double(mpVM, nParam, dValue);
    if (rc != SQLITE_OK)
        CppSQLite3Exception::Set(e, rc, "Error binding double param");
}

void CppSQLite3Statement::bind(int nParam, const unsigned char* blobValue, int nLen, CppSQLite3Exception* e)
{
    if (!checkVM(e))
        return;
    // SQLite copies the bytes during the call, so the caller may free them afterwards. The length
    // is explicit, so zeros inside the data are kept.
    int rc = sqlite3_bind_blob(mpVM, nParam, blobValue, nLen, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        CppSQLite3Exception::Set(e, rc, "Error binding blob param");
}

void CppSQLite3Statement::bindNull(int nParam, CppSQLite3Exception* e)
{
    if (!checkVM(e))
        return;
    int rc = sqlite3_bind_null(mpVM, nParam);
    if (rc != SQLITE_OK)
        CppSQLite3Exception::Set(e, rc, "Error binding NULL param");
}

// Needed between a run that returned rows and the next binding. SQLite repeats the last step's
// failure here, so a recorded error can be older than this call.
void CppSQLite3Statement::reset(CppSQLite3Exception* e)
{
    if (!mpVM)
        return;
    int rc = sqlite3_reset(mpVM);
    if (rc != SQLITE_OK)
        SetDbError(e, rc, mpDB);
}

// Sets the parameters back to NULL. Reset does not do this, so a parameter that is not bound again
// would otherwise keep its value from the previous run.
void CppSQLite3Statement::clearBindings()
{
    if (mpVM)
        sqlite3_clear_bindings(mpVM);
}

void CppSQLite3Statement::finalize(CppSQLite3Exception* e)
{
    if (!mpVM)
        return;
    int rc = sqlite3_finalize(mpVM);
    // Cleared even when an error is returned, because SQLite has freed the statement anyway and
    // the destructor must not finalize it again.
    mpVM = nullptr;
    if (rc != SQLITE_OK)
        SetDbError(e, rc, mpDB);
}

// ---------------------------------------------------------------------------
// CppSQLite3DB

CppSQLite3DB::CppSQLite3DB() : mpDB(nullptr), mnBusyTimeoutMs(60000)
{
}

CppSQLite3DB::~CppSQLite3DB()
{
    close();
}

bool CppSQLite3DB::checkDB(CppSQLite3Exception* e) const
{
    if (!mpDB) {
        SetOwnError(e, kDbNotOpen);
        return false;
    }
    return true;
}

// Sets one on/off connection option; false when SQLite refuses it.
static bool SetDbConfig(sqlite3* db, int option, int value)
{
    // Starts at -1, which is neither on nor off, so an option that SQLite does not report back
    // fails the comparison.
    int now = -1;
    return sqlite3_db_config(db, option, value, &now) == SQLITE_OK && now == value;
}

// Opens or creates the file and then sets the connection's options. Failure is reported only
// through e, so callers should pass a record and look at it before going on.
void CppSQLite3DB::open(const char* szFile, CppSQLite3Exception* e, unsigned flags)
{
    // Every database goes through the codec VFS (plain files pass through).
    const int openFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | ((flags & OPEN_ONE_THREAD) ? SQLITE_OPEN_NOMUTEX : 0);
    int rc = SqliteCodecVfs::Open(SqlitePageCodec::Transform(), szFile, openFlags, &mpDB);
    if (rc != SQLITE_OK) {
        SetDbError(e, rc, mpDB);
    } else {
        // Errors now carry the detailed code: a violated UNIQUE constraint gives 2067 instead of
        // 19. Code that tests for a basic code has to take the low 8 bits, as 2067 & 0xff is 19.
        sqlite3_extended_result_codes(mpDB, 1);
        // Defensive mode keeps SQL from corrupting the file on purpose
        // (writable_schema, journal_mode=OFF and the like).
        bool ok = SetDbConfig(mpDB, SQLITE_DBCONFIG_DEFENSIVE, 1);
        if (ok && (flags & OPEN_UNTRUSTED)) {
            // A file from outside could carry triggers or views that run
            // SQL (or functions with side effects) the program never wrote.
            ok = SetDbConfig(mpDB, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0) &&
                 SetDbConfig(mpDB, SQLITE_DBCONFIG_ENABLE_VIEW, 0) &&
                 SetDbConfig(mpDB, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0) &&
                 SetDbConfig(mpDB, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
            // A damaged or crafted page must fail as corruption instead of
            // being read past its cell bounds, and nothing of the file is
            // mapped (a file truncated under us would fault the process).
            ok = ok && sqlite3_exec(mpDB, "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0", nullptr, nullptr, nullptr) ==
                           SQLITE_OK;
        }
        if (!ok)
            CppSQLite3Exception::Set(e, CPPSQLITE_ERROR, "Cannot set the database's safety options");
    }
    // Applies the stored timeout to the new connection; a value set before open had no connection
    // to go to.
    setBusyTimeout(mnBusyTimeoutMs);
}

int CppSQLite3DB::close()
{
    if (!mpDB)
        return 0;
    // close_v2: statements still alive (a query a caller kept) do not keep
    // the handle from being released; SQLite frees it with the last one.
    int rc = sqlite3_close_v2(mpDB);
    mpDB = nullptr;
    return rc;
}

void CppSQLite3DB::setBusyTimeout(int nMillisecs)
{
    mnBusyTimeoutMs = nMillisecs;
    if (mpDB)
        sqlite3_busy_timeout(mpDB, nMillisecs);
}

// The name is bound as a value, so it needs no quoting and is compared exactly, including case. A
// closed database or a null name gives false.
bool CppSQLite3DB::tableExists(const char* szTable)
{
    CppSQLite3Statement stmt =
        compileStatement("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", nullptr);
    stmt.bind(1, szTable);
    // Declared after stmt and therefore destroyed before it, as a query that borrows its statement
    // must be.
    CppSQLite3Query q = stmt.execQuery(nullptr);
    return !q.eof() && q.getIntField(0, 0) > 0;
}

bool CppSQLite3DB::indexExists(const char* szIndex)
{
    if (!mpDB || !szIndex)
        return false;
    CppSQLite3Buffer sql;
    // %Q writes an SQL string literal with embedded quotes doubled.
    if (!sql.format("PRAGMA index_info(%Q)", szIndex))
        return false;
    CppSQLite3Exception err;
    CppSQLite3Query q = execQuery(sql, &err);
    return err.errorCode() == 0 && !q.eof();
}

bool CppSQLite3DB::getTableColExists(const char* szTable, const char* szColumn)
{
    if (!mpDB || !szTable || !szColumn)
        return false;
    // The null database name makes SQLite search all attached databases. The null outputs skip the
    // column's details, since the return code alone answers the question.
    return sqlite3_table_column_metadata(mpDB, nullptr, szTable, szColumn, nullptr, nullptr, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
}

// Runs one or more statements separated by semicolons. The result is the row count of the latest
// INSERT, UPDATE or DELETE, not a sum over all of them; -1 means failure.
int CppSQLite3DB::execDML(const char* szSQL, CppSQLite3Exception* e)
{
    if (!checkDB(e))
        return -1;
    char* szError = nullptr;
    int rc = sqlite3_exec(mpDB, szSQL, nullptr, nullptr, &szError);
    if (rc == SQLITE_OK) {
        sqlite3_free(szError);
        return sqlite3_changes(mpDB);
    }
    // sqlite3_exec allocates the message, and Set takes it over and frees it even when e is null.
    // Without a message the connection's own text is used.
    if (szError)
        CppSQLite3Exception::Set(e, rc, szError, true);
    else
        SetDbError(e, rc, mpDB);
    return -1;
}

// Prepares just the first statement in szSQL and ignores what follows. The result can be null
// without an error, namely for text that is empty or holds only a comment. Callers check for an
// open connection first.
sqlite3_stmt* CppSQLite3DB::compile(const char* szSQL, CppSQLite3Exception* e)
{
    sqlite3_stmt* pVM = nullptr;
    int rc = sqlite3_prepare_v2(mpDB, szSQL, -1, &pVM, nullptr);
    if (rc != SQLITE_OK) {
        SetDbError(e, rc, mpDB);
        if (pVM) {
            sqlite3_finalize(pVM);
            pVM = nullptr;
        }
    }
    return pVM;
}

// Prepares the statement and makes the first step, so the returned query already stands on its
// first row or at its end. That query owns the statement and finalizes it. Use a fresh or cleared
// error record, because an old error in e suppresses the rows.
CppSQLite3Query CppSQLite3DB::execQuery(const char* szSQL, CppSQLite3Exception* e)
{
    if (!checkDB(e))
        return CppSQLite3Query();
    sqlite3_stmt* pVM = compile(szSQL, e);
    // An error already in the record (this preparation's or an earlier
    // call's) means the caller's sequence has failed: no rows.
    if (e && e->errorCode() != 0)
        return CppSQLite3Query(mpDB, pVM, true, true);
    // There is nothing to step, so the caller gets an empty query and no error.
    if (!pVM)
        return CppSQLite3Query(mpDB, nullptr, true, true);
    int rc = sqlite3_step(pVM);
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(mpDB, pVM, true, true);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(mpDB, pVM, false, true);
    // Finalizing returns the code of the failed step and releases the statement, so the query is
    // built without one.
    rc = sqlite3_finalize(pVM);
    SetDbError(e, rc, mpDB);
    return CppSQLite3Query(mpDB, nullptr, true, true);
}

// Returns the first column of the first row as an int. The query runs without an error record, so
// bad SQL, a closed database and an empty result are all reported as an invalid scalar query with
// -1. SQL NULL gives 0. As -1 can also be a real value, check e to tell them apart.
int CppSQLite3DB::execScalar(const char* szSQL, CppSQLite3Exception* e)
{
    CppSQLite3Query q = execQuery(szSQL, nullptr);
    if (q.eof() || q.numFields() < 1) {
        SetOwnError(e, kBadScalar);
        return -1;
    }
    const char* v = q.fieldValue(0);
    return v ? atoi(v) : 0;
}

// Reads the whole result into memory at once, with each value as text. The returned table owns the
// array and no longer needs the connection.
CppSQLite3Table CppSQLite3DB::getTable(const char* szSQL, CppSQLite3Exception* e)
{
    if (!checkDB(e))
        return CppSQLite3Table();
    char* szError = nullptr;
    char** paszResults = nullptr;
    int nRows = 0;
    int nCols = 0;
    int rc = sqlite3_get_table(mpDB, szSQL, &paszResults, &nRows, &nCols, &szError);
    if (rc == SQLITE_OK) {
        sqlite3_free(szError);
        return CppSQLite3Table(paszResults, nRows, nCols);
    }
    if (paszResults)
        sqlite3_free_table(paszResults);
    if (szError)
        CppSQLite3Exception::Set(e, rc, szError, true);
    else
        SetDbError(e, rc, mpDB);
    return CppSQLite3Table();
}

// When preparation fails, the returned object holds no statement, and running it or binding to it
// records the null pointer error.
CppSQLite3Statement CppSQLite3DB::compileStatement(const char* szSQL, CppSQLite3Exception* e)
{
    if (!checkDB(e))
        return CppSQLite3Statement();
    return CppSQLite3Statement(mpDB, compile(szSQL, e));
}

long long CppSQLite3DB::lastRowId() const
{
    return mpDB ? (long long)sqlite3_last_insert_rowid(mpDB) : 0;
}

// Shared by setPassword and changePassword, which differ only in the function they pass. The
// password goes over as its bytes without the terminator, and a null one has length 0. On failure
// the connection is closed, so later calls find no open database.
void CppSQLite3DB::applyKey(int (*fn)(sqlite3*, const void*, int), const char* szPassword, CppSQLite3Exception* e)
{
    if (!checkDB(e))
        return;
    int len = szPassword ? (int)strlen(szPassword) : 0;
    int rc = fn(mpDB, szPassword, len);
    if (rc != SQLITE_OK) {
        // Copy the message before the connection (which owns it) goes.
        CppSQLite3Exception err(rc, sqlite3_errmsg(mpDB));
        close();
        // Assignment copies the text again, so the caller's record stays valid after err is gone.
        if (e)
            *e = err;
    }
}

void CppSQLite3DB::setPassword(const char* szPassword, CppSQLite3Exception* e)
{
    applyKey(sqlite3_key, szPassword, e);
}

void CppSQLite3DB::changePassword(const char* szPassword, CppSQLite3Exception* e)
{
    applyKey(sqlite3_rekey, szPassword, e);
}

// Has SQLite call back when a statement starts to run; a null callback turns this off. data is
// handed through untouched and must stay valid as long as tracing is on. Tracing belongs to the
// connection, so it has to be set again after a new open.
void CppSQLite3DB::trace(int (*callback)(unsigned, void*, void*, void*), void* data)
{
    if (mpDB)
        sqlite3_trace_v2(mpDB, SQLITE_TRACE_STMT, callback, data);
}
