// An encrypted SQLite document load on arbitrary bytes. The first byte picks
// the mode: odd - the rest is a plain database that is encrypted page by page
// with the fuzz password first (so the fuzzer reaches SQLite through the
// codec with structured pages); even - the rest is the .ztde file as it is
// (noise under the key). Whatever comes, the load ends with a documented
// result and a loaded document fetches its notes and saves in place.
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqliteEnc.h"
#include "formats/SqlitePageCodec.h"
#include "logger.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char kPassword[] = "fuzz password";

void Check(bool condition)
{
    if (!condition)
        abort();
}

const std::string& TempPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_sqlite_enc_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        unlink(name);
        return std::string(name) + ".ztde";
    }();
    return path;
}

void RemoveFiles(const std::string& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}

// Encrypts a plain database image page by page (page size from its header,
// 4096 when that is not a valid one); the tail is padded with zeros.
std::vector<unsigned char> Encrypt(const uint8_t* data, size_t size)
{
    size_t pageSize = 4096;
    if (size >= 18) {
        const size_t n = (size_t(data[16]) << 8) | data[17];
        const size_t s = n == 1 ? 65536 : n;
        if (s >= 512 && s <= 65536 && (s & (s - 1)) == 0)
            pageSize = s;
    }
    std::vector<unsigned char> out(data, data + size);
    out.resize((size + pageSize - 1) / pageSize * pageSize);
    unsigned char key[SqlitePageCodec::KEY_SIZE];
    SqlitePageCodec::DeriveKey(kPassword, sizeof kPassword - 1, key);
    for (size_t off = 0; off < out.size(); off += pageSize)
        SqlitePageCodec::CryptPage(key, static_cast<uint32_t>(off / pageSize) + 1, out.data() + off, pageSize, true);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (4u << 20))
        return 0;
    const std::string& path = TempPath();
    RemoveFiles(path);
    const std::vector<unsigned char> bytes =
        (data[0] & 1) ? Encrypt(data + 1, size - 1) : std::vector<unsigned char>(data + 1, data + size);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!written)
        return 0;
    {
        NoteDocument doc;
        FormatIO_SqliteEnc format;
        format.m_bProgress = false;
        FormatIO_Base::_bEnableSharing = false;
        format.SetPassword(kPassword);
        const int rc = format.Load(path.c_str(), doc, -1);
        Check(rc == LOAD_OK || rc == LOAD_ABORTED || rc == LOAD_UNSUPPORTED_FORMAT || rc == LOAD_PARSE_ERROR ||
              rc == LOAD_LOCKED || rc == LOAD_FAILED || rc == LOAD_UPGRADE_FAILED || rc == LOAD_BAD_PASSWORD);
        if (rc == LOAD_OK) {
            int fetched = 0;
            for (NoteNode& note : doc.GetNodeList()) {
                if (++fetched > 64)
                    break;
                format.FetchNodeInfo(note, NODE_ALL);
                format.UpdateNode(note, NODE_ALL, false, nullptr);
            }
            RecursiveTreeWalker all;
            all.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
            format.Save(path.c_str(), all);
        }
    }
    RemoveFiles(path);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xLog_CloseAllTargets();
    return 0;
}
