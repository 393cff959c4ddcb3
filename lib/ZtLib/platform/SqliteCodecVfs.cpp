#include "SqliteCodecVfs.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

namespace Codec = SqliteCodecVfs;

// The transform of keyed files, set once by Name before the first open.
const SqliteCodecVfs::PageTransform* g_transform = nullptr;

// SQLite's rollback journal checksum of a page image without the nonce: the
// sum of the bytes at pageSize-200, pageSize-400, ... (above 0).
uint32_t JournalChecksumSum(const unsigned char* page, size_t pageSize)
{
    uint32_t sum = 0;
    for (long i = static_cast<long>(pageSize) - 200; i > 0; i -= 200)
        sum += page[i];
    return sum;
}

// Keys of one database file; shared by the file and its rollback journal.
struct CodecState {
    bool encrypted = false;
    bool hasReadKey = false;
    bool hasWriteKey = false;
    unsigned char readKey[Codec::KEY_SIZE] = {};   // pages in the file, journal images
    unsigned char writeKey[Codec::KEY_SIZE] = {};  // pages written to the file
    uint32_t pageSize = 0;                         // learnt from whole-page I/O
    // During a rekey: pages already written under the write key, and whether
    // the transaction started rolling back (the journal was read).
    bool rekeying = false;
    bool rolledBack = false;
    std::unordered_set<uint32_t> rewritten;
    unsigned char buffer[Codec::MAX_PAGE_SIZE];  // encrypted copies on their way out

    ~CodecState()
    {
        OPENSSL_cleanse(readKey, sizeof readKey);
        OPENSSL_cleanse(writeKey, sizeof writeKey);
        OPENSSL_cleanse(buffer, sizeof buffer);
    }
    const unsigned char* KeyForRead(uint32_t page) const
    {
        if (rekeying && rewritten.count(page))
            return hasWriteKey ? writeKey : nullptr;
        return hasReadKey ? readKey : nullptr;
    }
    // An attached file read and written with the main database's keys.
    void TakeKeysFrom(const CodecState& main)
    {
        encrypted = main.encrypted;
        hasReadKey = main.hasReadKey;
        hasWriteKey = main.hasWriteKey;
        std::memcpy(readKey, main.readKey, sizeof readKey);
        std::memcpy(writeKey, main.writeKey, sizeof writeKey);
    }
    // The rekey failed: pages go back under the read key.
    void RevertWriteKey()
    {
        hasWriteKey = hasReadKey;
        std::memcpy(writeKey, readKey, sizeof writeKey);
        rewritten.clear();
        if (!hasReadKey)
            encrypted = false;
    }
};

enum class Kind { MainDb, MainJournal, Other };

// Position of a journal record being written or read: its page number comes
// first (4 bytes), then the image, then the checksum.
struct JournalCursor {
    sqlite3_int64 dataOffset = -1;
    sqlite3_int64 checksumOffset = -1;
    uint32_t page = 0;
    uint32_t delta = 0;  // encrypted minus plain checksum
};

// The VFS of one connection opened with Open: SQLite opens every file of
// the connection (its databases, attached ones included, and their
// journals) through the VFS the connection was opened with, so xOpen learns
// from its VFS argument whose file it opens. Instances are pooled and stay
// registered for the life of the process, so a VFS pointer SQLite still
// holds is never dangling; one is reused once its connection and every file
// opened through it are gone.
struct ConnectionVfs {
    sqlite3_vfs vfs;  // pAppData points back here
    char name[32];
    // The keys of the connection's main database file, known once the open
    // returned; read by xOpen under the connection.
    std::shared_ptr<CodecState> main;
    bool opened = false;  // the connection's main database is open
    // The connection (until SQLite destroys it) and each file open through it.
    std::atomic<int> users{0};
    std::atomic<bool> connectionHeld{false};  // the connection's share of users
};

struct CodecFile {
    sqlite3_file base;
    sqlite3_file* real;
    Kind kind;
    std::shared_ptr<CodecState> state;
    JournalCursor writing, reading;
    ConnectionVfs* owner = nullptr;  // null for files opened by the shared VFS's name
};

sqlite3_vfs* g_unix = nullptr;
sqlite3_vfs g_vfs;

constexpr const char* kVfsName = "zt-codec";

uint32_t GetBe32(const void* p)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
void PutBe32(void* p, uint32_t v)
{
    unsigned char* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}
bool IsPageSize(int n)
{
    return n >= 512 && n <= Codec::MAX_PAGE_SIZE && (n & (n - 1)) == 0;
}

CodecFile* Cf(sqlite3_file* f)
{
    return reinterpret_cast<CodecFile*>(f);
}
bool Encrypted(CodecFile* f)
{
    return f->state && f->state->encrypted;
}

// Page size from a decrypted page-1 prefix that holds SQLite's header.
void LearnPageSize(CodecState& st, const unsigned char* page, size_t length)
{
    if (length < 18 || std::memcmp(page, "SQLite format 3", 16) != 0)
        return;
    const uint32_t n = (uint32_t(page[16]) << 8) | page[17];
    const uint32_t size = n == 1 ? 65536 : n;
    if (IsPageSize(static_cast<int>(size)))
        st.pageSize = size;
}

int MainRead(CodecFile* f, void* data, int amt, sqlite3_int64 off)
{
    CodecState& st = *f->state;
    sqlite3_file* real = f->real;
    if (IsPageSize(amt) && off % amt == 0) {
        const int rc = real->pMethods->xRead(real, data, amt, off);
        if (rc != SQLITE_OK)
            return rc;  // a short read is zero-filled: no page there
        const uint32_t page = static_cast<uint32_t>(off / amt) + 1;
        if (const unsigned char* key = st.KeyForRead(page)) {
            if (!g_transform->CryptPage(key, page, static_cast<unsigned char*>(data), amt, false))
                return SQLITE_IOERR_READ;
        }
        if (page == 1)
            LearnPageSize(st, static_cast<unsigned char*>(data), amt);
        return SQLITE_OK;
    }
    // A part of a page (the header of page 1, the change counter): decrypt
    // the page from its start up to the block that holds the last byte.
    const sqlite3_int64 pageSize = st.pageSize ? st.pageSize : Codec::MAX_PAGE_SIZE;
    const sqlite3_int64 start = st.pageSize ? off / pageSize * pageSize : 0;
    const sqlite3_int64 within = off - start;
    if (amt <= 0 || within + amt > pageSize)
        return SQLITE_IOERR_READ;
    const int length = static_cast<int>((within + amt + 15) / 16 * 16);
    const int rc = real->pMethods->xRead(real, st.buffer, length, start);
    if (rc != SQLITE_OK) {
        std::memset(data, 0, amt);
        return rc;
    }
    const uint32_t page = static_cast<uint32_t>(start / pageSize) + 1;
    if (const unsigned char* key = st.KeyForRead(page)) {
        if (!g_transform->CryptPage(key, page, st.buffer, length, false))
            return SQLITE_IOERR_READ;
    }
    if (page == 1)
        LearnPageSize(st, st.buffer, length);
    std::memcpy(data, st.buffer + within, amt);
    return SQLITE_OK;
}

int MainWrite(CodecFile* f, const void* data, int amt, sqlite3_int64 off)
{
    CodecState& st = *f->state;
    sqlite3_file* real = f->real;
    // SQLite writes the database file in whole pages only.
    if (!IsPageSize(amt) || off % amt != 0)
        return SQLITE_IOERR_WRITE;
    const uint32_t page = static_cast<uint32_t>(off / amt) + 1;
    // Page 1 asking for WAL (read/write versions 2): WAL files would hold
    // plain pages, so the change is refused and the transaction rolls back.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (page == 1 && (bytes[18] == 2 || bytes[19] == 2))
        return SQLITE_IOERR_WRITE;
    st.pageSize = static_cast<uint32_t>(amt);
    if (st.rekeying)
        st.rewritten.insert(page);
    if (!st.hasWriteKey)
        return real->pMethods->xWrite(real, data, amt, off);
    std::memcpy(st.buffer, data, amt);
    if (!g_transform->CryptPage(st.writeKey, page, st.buffer, amt, true))
        return SQLITE_IOERR_WRITE;
    return real->pMethods->xWrite(real, st.buffer, amt, off);
}

int JournalWrite(CodecFile* f, const void* data, int amt, sqlite3_int64 off)
{
    CodecState& st = *f->state;
    sqlite3_file* real = f->real;
    JournalCursor& c = f->writing;
    if (amt == 4 && off == c.checksumOffset) {
        unsigned char stored[4];
        PutBe32(stored, GetBe32(data) + c.delta);
        c.checksumOffset = -1;
        return real->pMethods->xWrite(real, stored, 4, off);
    }
    if (amt == 4) {
        c.page = GetBe32(data);
        c.dataOffset = off + 4;
        return real->pMethods->xWrite(real, data, amt, off);
    }
    if (off == c.dataOffset && IsPageSize(amt) && st.hasReadKey) {
        c.dataOffset = -1;
        std::memcpy(st.buffer, data, amt);
        const uint32_t plainSum = JournalChecksumSum(st.buffer, amt);
        if (!g_transform->CryptPage(st.readKey, c.page, st.buffer, amt, true))
            return SQLITE_IOERR_WRITE;
        c.delta = JournalChecksumSum(st.buffer, amt) - plainSum;
        c.checksumOffset = off + amt;
        return real->pMethods->xWrite(real, st.buffer, amt, off);
    }
    return real->pMethods->xWrite(real, data, amt, off);
}

int JournalRead(CodecFile* f, void* data, int amt, sqlite3_int64 off)
{
    CodecState& st = *f->state;
    sqlite3_file* real = f->real;
    JournalCursor& c = f->reading;
    const int rc = real->pMethods->xRead(real, data, amt, off);
    if (rc != SQLITE_OK)
        return rc;
    if (amt == 4 && off == c.checksumOffset) {
        PutBe32(data, GetBe32(data) - c.delta);
        c.checksumOffset = -1;
    } else if (amt == 4) {
        c.page = GetBe32(data);
        c.dataOffset = off + 4;
    } else if (off == c.dataOffset && IsPageSize(amt)) {
        c.dataOffset = -1;
        // Page images are read back only to roll back: a rekey in progress
        // has failed, and the restored pages go back under the old key.
        if (st.rekeying && !st.rolledBack) {
            st.rolledBack = true;
            st.RevertWriteKey();
            st.encrypted = true;  // until the rollback is done
        }
        if (st.hasReadKey) {
            unsigned char* page = static_cast<unsigned char*>(data);
            const uint32_t storedSum = JournalChecksumSum(page, amt);
            if (!g_transform->CryptPage(st.readKey, c.page, page, amt, false))
                return SQLITE_IOERR_READ;
            c.delta = storedSum - JournalChecksumSum(page, amt);
            c.checksumOffset = off + amt;
        }
    }
    return SQLITE_OK;
}

// ---- io methods --------------------------------------------------------

void ReleaseConnectionVfs(ConnectionVfs* conn);

int xClose(sqlite3_file* file)
{
    CodecFile* f = Cf(file);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    ConnectionVfs* owner = f->owner;
    f->~CodecFile();
    if (owner)
        ReleaseConnectionVfs(owner);
    return rc;
}
int xRead(sqlite3_file* file, void* data, int amt, sqlite3_int64 off)
{
    CodecFile* f = Cf(file);
    if (f->kind == Kind::MainDb && Encrypted(f))
        return MainRead(f, data, amt, off);
    if (f->kind == Kind::MainJournal && Encrypted(f))
        return JournalRead(f, data, amt, off);
    return f->real->pMethods->xRead(f->real, data, amt, off);
}
int xWrite(sqlite3_file* file, const void* data, int amt, sqlite3_int64 off)
{
    CodecFile* f = Cf(file);
    if (f->kind == Kind::MainDb && Encrypted(f))
        return MainWrite(f, data, amt, off);
    if (f->kind == Kind::MainJournal && Encrypted(f))
        return JournalWrite(f, data, amt, off);
    return f->real->pMethods->xWrite(f->real, data, amt, off);
}
int xTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return Cf(file)->real->pMethods->xTruncate(Cf(file)->real, size);
}
int xSync(sqlite3_file* file, int flags)
{
    return Cf(file)->real->pMethods->xSync(Cf(file)->real, flags);
}
int xFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return Cf(file)->real->pMethods->xFileSize(Cf(file)->real, size);
}
int xLock(sqlite3_file* file, int lock)
{
    return Cf(file)->real->pMethods->xLock(Cf(file)->real, lock);
}
int xUnlock(sqlite3_file* file, int lock)
{
    return Cf(file)->real->pMethods->xUnlock(Cf(file)->real, lock);
}
int xCheckReservedLock(sqlite3_file* file, int* out)
{
    return Cf(file)->real->pMethods->xCheckReservedLock(Cf(file)->real, out);
}
int xFileControl(sqlite3_file* file, int op, void* arg)
{
    CodecFile* f = Cf(file);
    if (op == SQLITE_FCNTL_MMAP_SIZE && Encrypted(f))
        *static_cast<sqlite3_int64*>(arg) = 0;  // pages must pass through xRead
    return f->real->pMethods->xFileControl(f->real, op, arg);
}
int xSectorSize(sqlite3_file* file)
{
    return Cf(file)->real->pMethods->xSectorSize(Cf(file)->real);
}
int xDeviceCharacteristics(sqlite3_file* file)
{
    return Cf(file)->real->pMethods->xDeviceCharacteristics(Cf(file)->real);
}
int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    sqlite3_file* real = Cf(file)->real;
    if (Encrypted(Cf(file)) || real->pMethods->iVersion < 2 || !real->pMethods->xShmMap)
        return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    sqlite3_file* real = Cf(file)->real;
    return real->pMethods->xShmLock(real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* file)
{
    sqlite3_file* real = Cf(file)->real;
    real->pMethods->xShmBarrier(real);
}
int xShmUnmap(sqlite3_file* file, int deleteFlag)
{
    sqlite3_file* real = Cf(file)->real;
    return real->pMethods->xShmUnmap(real, deleteFlag);
}
int xFetch(sqlite3_file* file, sqlite3_int64 off, int amt, void** out)
{
    CodecFile* f = Cf(file);
    if (Encrypted(f) || f->real->pMethods->iVersion < 3) {
        *out = nullptr;  // the pager falls back to xRead
        return SQLITE_OK;
    }
    return f->real->pMethods->xFetch(f->real, off, amt, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 off, void* p)
{
    CodecFile* f = Cf(file);
    if (f->real->pMethods->iVersion < 3)
        return SQLITE_OK;
    return f->real->pMethods->xUnfetch(f->real, off, p);
}

const sqlite3_io_methods g_methods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

size_t RealOffset()
{
    return (sizeof(CodecFile) + 15) / 16 * 16;
}

// The keys of the database file a journal or WAL file belongs to (SQLite
// hands the pager's own database file back for the name it opens).
std::shared_ptr<CodecState> MainStateOf(sqlite3_filename zName)
{
    sqlite3_file* db = zName ? sqlite3_database_file_object(zName) : nullptr;
    if (!db || db->pMethods != &g_methods)
        return nullptr;
    return reinterpret_cast<CodecFile*>(db)->state;
}

// The URI parameter of an attached file's name that chooses its key; only
// the empty value (the file is plain) is offered.
constexpr const char* kKeyParameter = "key";

// The keys of a database attached to the connection of conn (its main
// database is known by then): plain when its URI says key=, else the main
// database's keys when that one is keyed. False for a key the VFS cannot
// take (a non-empty key parameter).
bool KeyAttachedFile(const ConnectionVfs& conn, sqlite3_filename zName, CodecState& state)
{
    if (!conn.opened)
        return true;  // the connection's own main database
    if (const char* key = zName ? sqlite3_uri_parameter(zName, kKeyParameter) : nullptr)
        return *key == 0;
    if (conn.main && conn.main->encrypted)
        state.TakeKeysFrom(*conn.main);
    return true;
}

int xOpen(sqlite3_vfs* vfs, sqlite3_filename zName, sqlite3_file* file, int flags, int* outFlags)
{
    ConnectionVfs* conn = static_cast<ConnectionVfs*>(vfs->pAppData);
    CodecFile* f = new (file) CodecFile();
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + RealOffset());
    std::memset(f->real, 0, g_unix->szOsFile);
    f->kind = Kind::Other;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        f->kind = Kind::MainDb;
        f->state = std::make_shared<CodecState>();
        if (conn && !KeyAttachedFile(*conn, zName, *f->state)) {
            f->~CodecFile();
            return SQLITE_CANTOPEN;
        }
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        f->kind = Kind::MainJournal;
        f->state = MainStateOf(zName);
    } else if (flags & SQLITE_OPEN_WAL) {
        std::shared_ptr<CodecState> st = MainStateOf(zName);
        if (st && st->encrypted) {
            f->~CodecFile();
            return SQLITE_CANTOPEN;  // no WAL for encrypted files
        }
    }
    const int rc = g_unix->xOpen(g_unix, zName, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->~CodecFile();
        return rc;
    }
    f->base.pMethods = &g_methods;
    if (conn) {
        conn->users.fetch_add(1);
        f->owner = conn;
    }
    return SQLITE_OK;
}

// ---- vfs methods forwarded to unix --------------------------------------

int xDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_unix->xDelete(g_unix, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_unix->xAccess(g_unix, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_unix->xFullPathname(g_unix, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name)
{
    return g_unix->xDlOpen(g_unix, name);
}
void xDlError(sqlite3_vfs*, int n, char* out)
{
    g_unix->xDlError(g_unix, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void)
{
    return g_unix->xDlSym(g_unix, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h)
{
    g_unix->xDlClose(g_unix, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out)
{
    return g_unix->xRandomness(g_unix, n, out);
}
int xSleep(sqlite3_vfs*, int us)
{
    return g_unix->xSleep(g_unix, us);
}
int xCurrentTime(sqlite3_vfs*, double* out)
{
    return g_unix->xCurrentTime(g_unix, out);
}
int xGetLastError(sqlite3_vfs*, int n, char* out)
{
    return g_unix->xGetLastError ? g_unix->xGetLastError(g_unix, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_unix->xCurrentTimeInt64(g_unix, out);
}

// The codec state of db's main file, null when it was not opened here.
CodecFile* MainFile(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &g_methods)
        return nullptr;
    CodecFile* f = Cf(file);
    return f->kind == Kind::MainDb && f->state ? f : nullptr;
}

int KeepTempInMemory(sqlite3* db)
{
    return sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
}

// ---- one VFS per connection ---------------------------------------------

class ConnectionVfsPool
{
public:
    // An idle instance, or a new one registered with SQLite; null when
    // registration fails. The caller holds it as the connection's user.
    ConnectionVfs* Acquire()
    {
        ConnectionVfs* conn = TakeIdle();
        if (!conn)
            conn = Make();
        if (conn) {
            conn->opened = false;
            conn->connectionHeld.store(true);
            conn->users.store(1);
        }
        return conn;
    }
    // One user of conn is gone; with the last one it becomes idle.
    void Release(ConnectionVfs* conn)
    {
        if (conn->users.fetch_sub(1) != 1)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        conn->main.reset();
        m_idle.push_back(conn);
    }

private:
    ConnectionVfs* TakeIdle()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.empty())
            return nullptr;
        ConnectionVfs* conn = m_idle.back();
        m_idle.pop_back();
        return conn;
    }
    // A new instance, registered after the pool's lock is let go: no SQLite
    // call (which takes SQLite's own locks) is made under it. One that
    // fails to register stays unused.
    ConnectionVfs* Make()
    {
        ConnectionVfs* made = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            made = &m_all.emplace_back();
            std::snprintf(made->name, sizeof made->name, "%s-%zu", kVfsName, m_all.size());
        }
        made->vfs = g_vfs;
        made->vfs.zName = made->name;
        made->vfs.pAppData = made;
        return sqlite3_vfs_register(&made->vfs, 0) == SQLITE_OK ? made : nullptr;
    }

    std::mutex m_mutex;
    std::deque<ConnectionVfs> m_all;  // elements never move
    std::vector<ConnectionVfs*> m_idle;
};

// Never destroyed: SQLite keeps the pointers of registered VFSes until the
// process ends, and connections may still close during static destruction.
ConnectionVfsPool& Pool()
{
    static ConnectionVfsPool& pool = *new ConnectionVfsPool();
    return pool;
}

void ReleaseConnectionVfs(ConnectionVfs* conn)
{
    Pool().Release(conn);
}

// The connection's own use of its VFS ends (once).
void ReleaseConnection(void* arg)
{
    ConnectionVfs* conn = static_cast<ConnectionVfs*>(arg);
    if (conn->connectionHeld.exchange(false))
        ReleaseConnectionVfs(conn);
}

// SQLite destroys a connection's functions after it has closed the
// connection's files, zombie connections included: the destructor of this
// one tells the pool that the connection is gone. The function itself
// returns NULL.
constexpr const char* kConnectionFunction = "zt_codec_connection";

void ConnectionFunction(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_null(context);
}

}  // namespace

const char* SqliteCodecVfs::Name(const PageTransform& transform)
{
    static const char* name = [&transform]() -> const char* {
        g_transform = &transform;
        g_unix = sqlite3_vfs_find("unix");
        if (!g_unix || g_unix->iVersion < 2)
            return nullptr;
        std::memset(&g_vfs, 0, sizeof g_vfs);
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = static_cast<int>(RealOffset()) + g_unix->szOsFile;
        g_vfs.mxPathname = g_unix->mxPathname;
        g_vfs.zName = kVfsName;
        g_vfs.xOpen = xOpen;
        g_vfs.xDelete = xDelete;
        g_vfs.xAccess = xAccess;
        g_vfs.xFullPathname = xFullPathname;
        g_vfs.xDlOpen = xDlOpen;
        g_vfs.xDlError = xDlError;
        g_vfs.xDlSym = xDlSym;
        g_vfs.xDlClose = xDlClose;
        g_vfs.xRandomness = xRandomness;
        g_vfs.xSleep = xSleep;
        g_vfs.xCurrentTime = xCurrentTime;
        g_vfs.xGetLastError = xGetLastError;
        g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
    }();
    assert(g_transform == &transform);
    return name;
}

int SqliteCodecVfs::Open(const PageTransform& transform, const char* path, int flags, sqlite3** db)
{
    *db = nullptr;
    if (!Name(transform))
        return SQLITE_ERROR;
    ConnectionVfs* conn = Pool().Acquire();
    if (!conn)
        return SQLITE_NOMEM;
    const int rc = sqlite3_open_v2(path, db, flags, conn->name);
    if (!*db) {
        ReleaseConnection(conn);
        return rc;
    }
    if (CodecFile* f = MainFile(*db))
        conn->main = f->state;
    conn->opened = true;
    // On failure SQLite has called the destructor already (or, for a misused
    // handle, nobody will): the connection must not be used.
    if (sqlite3_create_function_v2(*db, kConnectionFunction, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, conn,
                                   ConnectionFunction, nullptr, nullptr, ReleaseConnection) != SQLITE_OK) {
        ReleaseConnection(conn);
        sqlite3_close_v2(*db);
        *db = nullptr;
        return SQLITE_NOMEM;
    }
    return rc;
}

bool SqliteCodecVfs::IsEncrypted(sqlite3* db)
{
    CodecFile* f = MainFile(db);
    return f && f->state->encrypted;
}

extern "C" int sqlite3_key(sqlite3* db, const void* key, int length)
{
    CodecFile* f = MainFile(db);
    if (!f)
        return SQLITE_MISUSE;
    if (!key || length <= 0)
        return SQLITE_OK;  // an empty key leaves the file plain
    CodecState& st = *f->state;
    g_transform->DeriveKey(key, static_cast<size_t>(length), st.readKey);
    std::memcpy(st.writeKey, st.readKey, sizeof st.writeKey);
    st.hasReadKey = st.hasWriteKey = true;
    st.encrypted = true;
    return KeepTempInMemory(db);
}

extern "C" int sqlite3_key_v2(sqlite3* db, const char*, const void* key, int length)
{
    return sqlite3_key(db, key, length);
}

extern "C" int sqlite3_rekey(sqlite3* db, const void* key, int length)
{
    CodecFile* f = MainFile(db);
    if (!f)
        return SQLITE_MISUSE;
    CodecState& st = *f->state;
    const bool newKey = key && length > 0;
    if (!newKey && !st.encrypted)
        return SQLITE_OK;
    if (newKey) {
        g_transform->DeriveKey(key, static_cast<size_t>(length), st.writeKey);
        st.hasWriteKey = true;
    } else {
        st.hasWriteKey = false;
    }
    if (!st.encrypted) {
        st.encrypted = true;
        st.hasReadKey = false;
    }
    int rc = KeepTempInMemory(db);
    if (rc == SQLITE_OK) {
        // VACUUM rewrites every page inside one transaction with a rollback
        // journal; the journal keeps the old images under the old key.
        st.rekeying = true;
        st.rolledBack = false;
        st.rewritten.clear();
        rc = sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
        st.rekeying = false;
    }
    if (rc == SQLITE_OK && !st.rolledBack) {
        st.rewritten.clear();
        if (st.hasWriteKey) {
            std::memcpy(st.readKey, st.writeKey, sizeof st.readKey);
            st.hasReadKey = true;
        } else {
            st.hasReadKey = false;
            st.encrypted = false;
        }
        return SQLITE_OK;
    }
    st.RevertWriteKey();
    st.rolledBack = false;
    return rc == SQLITE_OK ? SQLITE_ABORT : rc;
}

extern "C" int sqlite3_rekey_v2(sqlite3* db, const char*, const void* key, int length)
{
    return sqlite3_rekey(db, key, length);
}

extern "C" void sqlite3_activate_see(const char*)
{}
