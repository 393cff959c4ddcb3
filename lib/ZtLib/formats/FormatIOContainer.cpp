/*
 * Decodes the body of a container file into HTML text and encodes it back by pushing it in chunks
 * through a chain of stream layers held by an IOProcess. On load, the file is opened and read, its
 * body is decoded into a string, and that string goes to the HTML reader. On save, the HTML writer
 * fills a string, which is compressed or enciphered and then written out piece by piece. The steps
 * hand each other whole strings in memory. The only state shared between calls is the limit on the
 * decoded size, kept in an atomic.
 */
#include "formats/FormatIOContainer.h"

#include "IOLayerEnc.h"
#include "IOLayerRedirect.h"
#include "IOLayerString.h"
#include "IOLayerZlib.h"
#include "IOProcess.h"
#include "NoteDocument.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIODynamicBase.h"
#include "formats/FormatIOHtml.h"
#include "logger.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace ZtContainer {

namespace {

// Larger inner texts reserve note slots up front, as the plain loader does.
constexpr size_t kReserveTextSize = 2000000;
constexpr size_t kBytesPerNote = 5000;

std::atomic<uint64_t> g_nMaxDecodedSize{kMaxDecodedSize};

// Collects decoded chunks in the string passed as user. The limit is tested before the append, so
// a refused chunk adds nothing: with a limit of 1000 and 900 bytes held, a chunk of 100 fits and
// one of 101 is refused.
bool AppendToString(const char* data, int len, void* user)
{
    if (!user || len <= 0)
        return true;
    auto* out = static_cast<std::string*>(user);
    if (out->size() + (size_t)len > g_nMaxDecodedSize.load(std::memory_order_relaxed)) {
        xLog(LOG_ERROR, "Container body decodes to more than %llu bytes, refused\n",
             (unsigned long long)g_nMaxDecodedSize.load(std::memory_order_relaxed));
        return false;
    }
    out->append(data, (size_t)len);
    return true;
}

// Progress and log calls take an int, so negative values become 0 and large ones stop at
// 2147483647 instead of wrapping.
int ClampInt(int64_t value)
{
    return (int)std::min<int64_t>(std::max<int64_t>(value, 0), INT32_MAX);
}

}  // namespace

void LogZlibProcessed(size_t inBytes, size_t outBytes)
{
    xLog(LOG_INFO, "Zlib processed bytes: %d, written out: %d\n", (int)std::min<size_t>(inBytes, INT32_MAX),
         (int)std::min<size_t>(outBytes, INT32_MAX));
}

void Wipe(std::string& text)
{
    // clear() alone only resets the length, and a compiler may drop a plain memset whose result is
    // not read again; OPENSSL_cleanse is kept.
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

uint64_t ReadBE64(const unsigned char* p)
{
    uint64_t v = 0;
    // Each round moves the earlier bytes up by eight bits, so the first byte ends on top: six zero
    // bytes, 01 and 02 give 258.
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void WriteBE64(unsigned char* p, uint64_t value)
{
    // Fills from the last byte backwards: 258 puts 2 into p[7], 1 into p[6] and zeros into the
    // rest.
    for (int i = 7; i >= 0; --i) {
        p[i] = (unsigned char)(value & 0xFF);
        value >>= 8;
    }
}

uint32_t ReadBE32(const unsigned char* p)
{
    // The casts come before the shifts because a byte is promoted to signed int, where a first
    // byte of 0x80 or more would be shifted into the sign bit.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void WriteBE32(unsigned char* p, uint32_t value)
{
    p[0] = (unsigned char)(value >> 24);
    p[1] = (unsigned char)(value >> 16);
    p[2] = (unsigned char)(value >> 8);
    p[3] = (unsigned char)value;
}

uint64_t SetMaxDecodedSize(uint64_t bytes)
{
    return g_nMaxDecodedSize.exchange(bytes);
}

// Layers are added in the order the data passes them: decipher, inflate, collect. The text is
// appended to out, and after a failure or a cancel out can still hold what was decoded until then,
// so the caller has to discard it.
int DecodeBody(const char* data, size_t len, const std::string* password, bool inflate, uint64_t limit, bool progress,
               int64_t progressBase, std::string& out)
{
    IOProcess process(IOLayerBase::MODE_READ);
    if (password) {
        auto* enc = process.Emplace<IOLayerEnc>();
        if (!enc->SetPassword(password->c_str()))
            return LOAD_BAD_PASSWORD;
    }
    IOLayerZlib* zlib = nullptr;
    if (inflate) {
        zlib = process.Emplace<IOLayerZlib>(true);
        if (zlib->m_nLastResult != Z_OK || zlib->HasFailed()) {
            xLog(LOG_INFO, "Error loading document: internal error detected in Zlib\n");
            return LOAD_FAILED;
        }
        // The layer's limit is signed; without the cap a huge unsigned value would turn negative.
        zlib->m_nLimit = (int64_t)std::min<uint64_t>(limit, (uint64_t)INT64_MAX);
    }
    auto* sink = process.Emplace<IOLayerRedirect>();
    sink->m_pfnCallback = AppendToString;
    sink->m_pCallbackData = &out;

    // The cipher deciphers in place, so every chunk is copied out first.
    std::vector<char> buffer(kChunk);
    for (size_t pos = 0; pos < len;) {
        if (ProgressInfo::_bCanceled)
            return LOAD_ABORTED;
        // progressBase counts the bytes ahead of the body, so the reported position is one in the
        // file, not in the body.
        if (progress)
            ProgressInfo::SetCurrentSize(ClampInt(progressBase + (int64_t)pos));
        const size_t n = std::min<size_t>(kChunk, len - pos);
        memcpy(buffer.data(), data + pos, n);
        bool more = false;
        process.Read(buffer.data(), (int)n, more);
        if (process.HasFailed())
            break;
        pos += n;
        // The zlib stream has ended: what follows is padding or foreign bytes.
        if (zlib && zlib->m_nLastResult == Z_STREAM_END)
            break;
    }
    // Finalize runs only if no layer has failed yet. It is needed even when every chunk went
    // through, because input that stops too early shows only at the end.
    const bool failed = process.HasFailed() || process.Finalize() < 0;
    if (zlib)
        xLog(LOG_INFO, "Zlib decompress total input: %d, output: %d\n", ClampInt(zlib->m_nInputBytes),
             ClampInt((int64_t)out.size()));
    if (failed) {
        xLog(LOG_ERROR, "Container body is damaged or cut short (%s)\n",
             inflate ? "compressed stream" : "cipher blocks");
        return LOAD_PARSE_ERROR;
    }
    return LOAD_OK;
}

// The loop does not run for an empty text, but Finalize still does, so the stream gets its proper
// end. The result is moved out of the sink while the process that holds the layer still exists;
// out stays untouched on failure.
bool Deflate(const std::string& text, std::string& out)
{
    IOProcess process(IOLayerBase::MODE_WRITE);
    process.Emplace<IOLayerZlib>(true);
    auto* sink = process.Emplace<IOLayerString>();
    for (size_t pos = 0; pos < text.size() && !process.HasFailed(); pos += kChunk) {
        const size_t n = std::min<size_t>(kChunk, text.size() - pos);
        process.Write(text.data() + pos, (int)n);
    }
    if (process.Finalize() < 0) {
        xLog(LOG_ERROR, "Zlib compression of the document failed\n");
        return false;
    }
    out = std::move(sink->m_str);
    return true;
}

// Finalize completes the last block, so 13 bytes of data give 16 enciphered bytes. The caller must
// keep the true length itself if it needs it.
bool Encipher(const std::string& data, const std::string& password, std::string& out)
{
    IOProcess process(IOLayerBase::MODE_WRITE);
    auto* enc = process.Emplace<IOLayerEnc>();
    auto* sink = process.Emplace<IOLayerString>();
    if (!enc->SetPassword(password.c_str()))
        return false;
    for (size_t pos = 0; pos < data.size() && !process.HasFailed(); pos += kChunk) {
        const size_t n = std::min<size_t>(kChunk, data.size() - pos);
        process.Write(data.data() + pos, (int)n);
    }
    if (process.Finalize() < 0) {
        xLog(LOG_ERROR, "Enciphering the document failed\n");
        return false;
    }
    out = std::move(sink->m_str);
    return true;
}

// The first open asks for write access and the second for reading only, while also sharing writes,
// so a file that another program is writing can still be read. LOAD_OK with locked false is a
// normal result: the lock may fail, or the file may be open for reading only.
int OpenForLoad(const std::string& path, File64& file, bool& locked)
{
    locked = false;
    if (file.Open(path, F64_READ | F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING)) {
        locked = file.Lock(false);
    } else {
        // Asked only after the open has failed, to tell a missing file from one that exists but
        // cannot be opened.
        if (!File64::PathExists(path))
            return LOAD_FILE_NOT_FOUND;
        if (!file.Open(path, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING))
            return LOAD_LOCKED;
    }
    file.adviseSequential();
    return LOAD_OK;
}

bool ReadRest(File64& file, std::string& out)
{
    out.clear();
    const int64_t size = file.FileSize();
    const int64_t pos = file.GetPosition();
    // Only a hint to avoid regrowth; the loop reads until it gets 0 bytes, whatever size was
    // reported.
    if (size > pos && pos >= 0)
        out.reserve((size_t)(size - pos));
    std::vector<char> buffer(65536);
    for (;;) {
        const int n = file.Read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer.data(), (size_t)n);
    }
}

// Resets the reader's state from an earlier parse first, so one format object can parse several
// texts in turn. A parentIdx that is not valid in doc becomes -1.
int ParseInner(FormatIO_HTML& format, const std::string& html, NoteDocument& doc, int parentIdx,
               const std::string& path)
{
    format.m_lstExtImages.clear();
    format.m_strDocTitle.clear();
    format.m_nParentIdx = doc.IsValidIndex(parentIdx) ? parentIdx : -1;
    format.m_nCurNote = -1;
    format.m_nTextMode = TEXT_NONE;
    format.m_strFileName = path;
    format.m_nOpenBlocks &= ~(unsigned)(BLOCK_FIGURE | BLOCK_FIGCAPTION);
    // A text of 10,000,000 bytes reserves 2000 slots; the count is capped at 4194304.
    if (html.size() > kReserveTextSize)
        doc.ReserveNotesMemory((int)std::min<size_t>(html.size() / kBytesPerNote, 1 << 22));

    // Compared after parsing, to tell a text without notes from one that failed after adding some.
    const int notesBefore = doc.GetNodeCount();
    const bool progress = format.m_bProgress;
    int result = format.LoadFromString(html, doc);
    format.m_bProgress = progress;
    // A text in which no start tag was seen stays a parse error, unless it was taken as foreign
    // HTML.
    if (result == LOAD_PARSE_ERROR && (format.m_bForeignHtml || format.m_nStartTags > 0) &&
        doc.GetNodeCount() == notesBefore) {
        // The string loader refuses text without a note; a saved document
        // without notes is still a valid file, as it is for the plain loader.
        doc.RefreshCloneMaps();
        format.OnNoteCompleted();
        format.AutoFixDocument();
        result = LOAD_OK;
    }
    if (result != LOAD_OK)
        return result;
    if (!format.m_mapRemappedIDs.empty())
        format.FixRemappedIDs();
    // The document's own format object need not be the reader passed in: HTML can be parsed into a
    // document kept in an incremental store, which then has to save the document-level data.
    if (doc.m_pFormat && doc.m_pFormat->IsDynamic()) {
        if (auto* dynamic = dynamic_cast<FormatIO_DynamicBase*>(doc.m_pFormat.get()))
            dynamic->StoreGlobalData();
    }
    if (ProgressInfo::_bCanceled)
        return LOAD_ABORTED;
    return LOAD_OK;
}

int RenderInner(FormatIO_HTML& format, RecursiveTreeWalker& walker, std::string& html)
{
    NoteDocument* doc = walker.GetDocument();
    if (!doc) {
        xLog(LOG_WARNING, "ERROR: document pointer missing!\n");
        return SAVE_FAILED;
    }
    // The flag is put back after the call, so the writer cannot change the caller's setting.
    const bool progress = format.m_bProgress;
    const int result = format.SaveToString(html, *doc, walker);
    format.m_bProgress = progress;
    return result;
}

// Works on a local file object and moves it into kept only at the end, so a failed call leaves
// kept as it was.
int WritePieces(const std::string& path, bool append, const tPiece* pieces, int count, File64& kept)
{
    File64 file;
    const unsigned long flags =
        append ? (F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING) : (F64_WRITE | F64_SHARE_READ | F64_CREATE);
    if (!file.Open(path, flags))
        return SAVE_OPEN_FAILED;
    if (append && file.SeekEnd() < 0) {
        xLog(LOG_INFO, "Failed to seek to the end of [%s]\n", path.c_str());
        return SAVE_FAILED;
    }
    for (int i = 0; i < count; ++i) {
        if (pieces[i].len && file.Write(pieces[i].data, pieces[i].len) != (int64_t)pieces[i].len) {
            xLog(LOG_INFO, "%s", pieces[i].failLog);
            // Closed before the delete, since Windows does not delete a file that is open without
            // delete sharing.
            file.Close();
            if (!append)
                File64::DeleteFileA(path);
            return SAVE_WRITE_ERROR;
        }
    }
    if (!file.FlushWriteBuffer()) {
        xLog(LOG_INFO, "Failed to write the document body to [%s]\n", path.c_str());
        file.Close();
        if (!append)
            File64::DeleteFileA(path);
        return SAVE_WRITE_ERROR;
    }
    kept = std::move(file);
    return SAVE_OK;
}

namespace {

// The inner text into "out.part", flushed to the device and renamed over
// out; the ".part" file is removed on every failure.
bool WriteThroughPart(const std::string& out, const std::string& data)
{
    const std::string part = out + ".part";
    // Removes a part file left over from an earlier run.
    File64::DeleteFileA(part);
    File64 file;
    if (!file.Open(part, F64_WRITE | F64_SHARE_READ | F64_CREATE)) {
        xLog(LOG_WARNING, "Failed to open output file: [%s]\n", part.c_str());
        return false;
    }
    bool ok = file.Write(data.data(), data.size()) == (int64_t)data.size() && file.Flush();
    // Close stands first so that it runs even after a failed write; with the operands swapped the
    // file would stay open for the delete below.
    ok = file.Close() && ok;
    if (!ok) {
        xLog(LOG_WARNING, "Failed to write output file: [%s]\n", part.c_str());
        File64::DeleteFileA(part);
        return false;
    }
    if (!File64::RenameOver(part, out)) {
        File64::DeleteFileA(part);
        return false;
    }
    return true;
}

}  // namespace

// The input is read whole and closed before the output is touched, so in and out may name the same
// file.
bool DumpDecoded(const char* in, const char* out,
                 const std::function<bool(const std::string& bytes, std::string& inner)>& decode)
{
    // Building a std::string from a null pointer is undefined, so null becomes an empty path.
    const std::string inPath = in ? in : "";
    const std::string outPath = out ? out : "";
    File64 input;
    if (!input.Open(inPath, F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING)) {
        xLog(LOG_WARNING, "Failed to open input file: [%s]\n", inPath.c_str());
        return false;
    }
    if (outPath.empty()) {
        xLog(LOG_WARNING, "Failed to open output file: [%s]\n", outPath.c_str());
        return false;
    }
    std::string bytes;
    if (!ReadRest(input, bytes)) {
        xLog(LOG_WARNING, "Failed to read input file: [%s]\n", inPath.c_str());
        return false;
    }
    input.Close();
    xLog(LOG_INFO, "Document file size: %d\n", (int)std::min<size_t>(bytes.size(), INT32_MAX));
    std::string inner;
    if (!decode(bytes, inner)) {
        // A failed decode may have left part of the text behind, so it is wiped on this path too.
        Wipe(inner);
        return false;
    }
    const bool ok = WriteThroughPart(outPath, inner);
    Wipe(inner);
    return ok;
}

}  // namespace ZtContainer
