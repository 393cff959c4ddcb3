#include "formats/FormatIOZlibHtml.h"

#include "File64.h"
#include "NoteDocument.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOContainer.h"
#include "logger.h"

#include <algorithm>
#include <cstring>

namespace {

const char kMagic[] = "TARVOLIX";
const char kTag[] = "zlib1";

}  // namespace

FormatIO_ZlibHTML::FormatIO_ZlibHTML() = default;

FormatIO_ZlibHTML::~FormatIO_ZlibHTML() = default;

FormatIO_Base* FormatIO_ZlibHTML::Create()
{
    return new FormatIO_ZlibHTML();
}

int FormatIO_ZlibHTML::DecodeContainer(const std::string& file, std::string& html, int& version,
                                       unsigned char reserved[8], bool progress)
{
    html.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    if (size < (size_t)kMagicLen || memcmp(p, kMagic, kMagicLen) != 0) {
        xLog(LOG_ERROR, "Compressed document: format header signature doesn't match\n");
        return LOAD_PARSE_ERROR;
    }
    if (size < (size_t)kHeaderSize) {
        xLog(LOG_ERROR, "Compressed document: header cut at byte %zu of %d\n", size, kHeaderSize);
        return LOAD_PARSE_ERROR;
    }
    // Other tags are accepted as they stand.
    const bool tagged = memcmp(p + kMagicLen, kTag, kTagLen) == 0;
    const unsigned char* res = p + kMagicLen + kTagLen;
    const uint64_t stream = ZtContainer::ReadBE64(res + kReservedLen);
    const uint64_t body = size - kHeaderSize;
    xLog(LOG_INFO, "Zlib stream size as read from file is: %llu\n", (unsigned long long)stream);
    // A stored size beyond the body means the rest of the file (other writers
    // store larger sizes); the stream's own end stops the inflater, so a size
    // short of the stream still fails.
    const uint64_t limit = std::min(stream, body);
    if (limit == 0) {
        xLog(LOG_ERROR, "Compressed document: stream size %llu, %llu body bytes\n", (unsigned long long)stream,
             (unsigned long long)body);
        return LOAD_PARSE_ERROR;
    }
    const int result = ZtContainer::DecodeBody(file.data() + kHeaderSize, (size_t)limit, nullptr, true, limit, progress,
                                               kHeaderSize, html);
    if (result != LOAD_OK) {
        html.clear();
        return result;
    }
    if (tagged)
        version = 1;
    memcpy(reserved, res, kReservedLen);
    return LOAD_OK;
}

bool FormatIO_ZlibHTML::EncodeContainer(const std::string& html, const unsigned char reserved[8], std::string& out)
{
    out.clear();
    std::string stream;
    if (!ZtContainer::Deflate(html, stream))
        return false;
    out.reserve(kHeaderSize + stream.size());
    out.append(kMagic, kMagicLen);
    out.append(kTag, kTagLen);
    out.append(reinterpret_cast<const char*>(reserved), kReservedLen);
    unsigned char size[kStreamSizeLen];
    ZtContainer::WriteBE64(size, stream.size());
    out.append(reinterpret_cast<const char*>(size), kStreamSizeLen);
    out += stream;
    return true;
}

int FormatIO_ZlibHTML::Load(const char* path, NoteDocument& doc, int parentIdx)
{
    Clear();
    m_nParentIdx = doc.IsValidIndex(parentIdx) ? parentIdx : -1;
    m_nCurNote = -1;
    ReleaseDocumentFile();
    m_pDoc = &doc;
    const std::string file = path ? path : "";

    File64 input;
    bool locked = false;
    int result = ZtContainer::OpenForLoad(file, input, locked);
    if (result != LOAD_OK)
        return result;
    std::string bytes;
    if (!ZtContainer::ReadRest(input, bytes)) {
        xLog(LOG_ERROR, "Compressed document: failed to read [%s]\n", file.c_str());
        return LOAD_FAILED;
    }
    xLog(LOG_INFO, "Document file size: %d\n", (int)std::min<size_t>(bytes.size(), INT32_MAX));
    if (m_bProgress)
        ProgressInfo::SetTotalSize((int)std::min<size_t>(bytes.size(), INT32_MAX));
    std::string html;
    int version = m_nVersion;
    unsigned char reserved[kReservedLen];
    result = DecodeContainer(bytes, html, version, reserved, m_bProgress);
    if (result != LOAD_OK) {
        xLog(LOG_ERROR, "Compressed document [%s] not loaded: %s\n", file.c_str(), LoadResultText(result));
        return result;
    }
    xLog(LOG_INFO, "Done reading\n");
    m_nVersion = version;
    memcpy(m_reserved, reserved, kReservedLen);
    bytes.clear();
    result = ZtContainer::ParseInner(*this, html, doc, parentIdx, file);
    if (result != LOAD_OK)
        return result;
    if (locked)
        KeepFile(input);
    return LOAD_OK;
}

int FormatIO_ZlibHTML::Save(const char* path, RecursiveTreeWalker& walker)
{
    return Save(path, walker, false);
}

int FormatIO_ZlibHTML::Save(const char* path, RecursiveTreeWalker& walker, bool append)
{
    m_pDoc = walker.GetDocument();
    std::string html;
    int result = ZtContainer::RenderInner(*this, walker, html);
    if (result != SAVE_OK)
        return result;
    std::string bytes;
    if (!EncodeContainer(html, m_reserved, bytes))
        return SAVE_FAILED;
    html.clear();

    const char* base = bytes.data();
    const ZtContainer::tPiece pieces[] = {
        {base, kMagicLen, "Failed to write header\n"},
        {base + kMagicLen, kTagLen, "Failed to write header (1)\n"},
        {base + kMagicLen + kTagLen, kReservedLen, "Failed to write header (2)\n"},
        {base + kMagicLen + kTagLen + kReservedLen, kStreamSizeLen, "Failed to write header (3)\n"},
        {base + kHeaderSize, bytes.size() - kHeaderSize, "Failed to write document body\n"},
    };
    // The kept handle may be the target itself.
    ReleaseDocumentFile();
    File64 written;
    result = ZtContainer::WritePieces(path ? path : "", append, pieces, 5, written);
    if (result != SAVE_OK)
        return result;
    if (append) {
        if (!written.Close()) {
            xLog(LOG_ERROR, "Compressed document: closing [%s] failed\n", path);
            return SAVE_WRITE_ERROR;
        }
        return SAVE_OK;
    }
    KeepFile(written, true);
    return SAVE_OK;
}

bool FormatIO_ZlibHTML::DumpFile(const char* in, const char* out, const char* /*pw*/)
{
    Clear();
    return ZtContainer::DumpDecoded(in, out, [&](const std::string& bytes, std::string& html) {
        int version = m_nVersion;
        unsigned char reserved[kReservedLen];
        if (DecodeContainer(bytes, html, version, reserved, false) != LOAD_OK)
            return false;
        m_nVersion = version;
        xLog(LOG_INFO, "Zlib processed bytes: %d, written out: %d\n", (int)std::min<size_t>(bytes.size(), INT32_MAX),
             (int)std::min<size_t>(html.size(), INT32_MAX));
        return true;
    });
}
