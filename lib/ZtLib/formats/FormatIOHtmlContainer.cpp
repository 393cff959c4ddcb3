/*
 * Moves a document between a container file and the HTML reader and writer, while a derived class
 * supplies the coding through DecodeImage and EncodeImage. A load opens the file, decodes it in
 * memory and then parses the text; a save renders and encodes first, so the target is not touched
 * until a complete image exists. The handle kept by either one has to be released before the next
 * load or save opens a file. A dump shares only the decoding step and leaves the document alone.
 */
#include "formats/FormatIOHtmlContainer.h"

#include "File64.h"
#include "NoteDocument.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "logger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

const std::string& FormatIO_HtmlContainer::LoadKey() const
{
    // Static because the caller gets a reference, which has to outlive this call.
    static const std::string kNoKey;
    return kNoKey;
}

int FormatIO_HtmlContainer::Load(const char* path, NoteDocument& doc, int parentIdx)
{
    Clear();
    ReleaseDocumentFile();
    if (!CanDecode())
        return LOAD_BAD_PASSWORD;
    m_pDoc = &doc;
    m_nParentIdx = doc.IsValidIndex(parentIdx) ? parentIdx : -1;
    m_nCurNote = -1;
    const std::string file = path ? path : "";

    File64 input;
    bool locked = false;
    int result = ZtContainer::OpenForLoad(file, input, locked);
    if (result != LOAD_OK)
        return result;
    std::string html;
    result = DecodeFile(input, file, html);
    if (result != LOAD_OK)
        return result;
    result = ZtContainer::ParseInner(*this, html, doc, parentIdx, file);
    // Wiped before the result is looked at, so the plain text is also cleared when parsing fails.
    ZtContainer::Wipe(html);
    if (result != LOAD_OK)
        return result;
    if (locked)
        KeepFile(input);
    return LOAD_OK;
}

// The rest of the opened file decoded whole into html; m_nVersion and
// m_reserved take the file's values only when it decodes.
int FormatIO_HtmlContainer::DecodeFile(File64& input, const std::string& path, std::string& html)
{
    std::string bytes;
    if (!ZtContainer::ReadRest(input, bytes)) {
        xLog(LOG_ERROR, "%s: failed to read [%s]\n", ContainerName(), path.c_str());
        return LOAD_FAILED;
    }
    // The log and the progress bar count in int. A file of 3 GiB is reported as 2147483647 bytes,
    // while decoding still gets all of them.
    const int total = (int)std::min<size_t>(bytes.size(), INT32_MAX);
    LogFileRead(total);
    if (m_bProgress)
        ProgressInfo::SetTotalSize(total);
    // Starts from the current version because DecodeImage leaves it alone when the file names
    // none.
    int version = m_nVersion;
    unsigned char reserved[kReservedLen];
    const int result = DecodeImage(bytes, LoadKey(), html, version, reserved, m_bProgress);
    if (result != LOAD_OK) {
        xLog(LOG_ERROR, "%s [%s] not loaded: %s\n", ContainerName(), path.c_str(), LoadResultText(result));
        return result;
    }
    LogDecoded(bytes.size(), html.size(), version, false);
    m_nVersion = version;
    memcpy(m_reserved, reserved, kReservedLen);
    return LOAD_OK;
}

int FormatIO_HtmlContainer::Save(const char* path, RecursiveTreeWalker& walker)
{
    return Save(path, walker, false);
}

int FormatIO_HtmlContainer::Save(const char* path, RecursiveTreeWalker& walker, bool append)
{
    if (!CanEncode())
        return SAVE_FAILED;
    m_pDoc = walker.GetDocument();
    std::string html;
    const int result = ZtContainer::RenderInner(*this, walker, html);
    if (result != SAVE_OK)
        return result;
    std::string bytes;
    // The pieces point into bytes, so bytes must live, unchanged, until WriteImage has returned.
    std::vector<ZtContainer::tPiece> pieces;
    const bool encoded = EncodeImage(html, bytes, pieces);
    ZtContainer::Wipe(html);
    if (!encoded)
        return SAVE_FAILED;
    return WriteImage(path, append, pieces);
}

int FormatIO_HtmlContainer::WriteImage(const char* path, bool append, const std::vector<ZtContainer::tPiece>& pieces)
{
    // The kept handle may be the target itself.
    ReleaseDocumentFile();
    File64 written;
    const int result = ZtContainer::WritePieces(path ? path : "", append, pieces.data(), (int)pieces.size(), written);
    if (result != SAVE_OK)
        return result;
    // An appended file is closed here, so that an error on closing still reaches the caller.
    if (append) {
        if (!written.Close()) {
            xLog(LOG_ERROR, "%s: closing [%s] failed\n", ContainerName(), path);
            return SAVE_WRITE_ERROR;
        }
        return SAVE_OK;
    }
    KeepFile(written, true);
    return SAVE_OK;
}

bool FormatIO_HtmlContainer::DumpFile(const char* in, const char* out, const char* pw)
{
    Clear();
    return ZtContainer::DumpDecoded(in, out, [&](const std::string& bytes, std::string& html) {
        std::string password = pw ? pw : "";
        int version = m_nVersion;
        unsigned char reserved[kReservedLen];
        const int result = DecodeImage(bytes, password, html, version, reserved, false);
        ZtContainer::Wipe(password);
        if (result != LOAD_OK)
            return false;
        LogDecoded(bytes.size(), html.size(), version, true);
        // The reserved bytes are dropped here; a dump takes over the version alone.
        m_nVersion = version;
        return true;
    });
}
