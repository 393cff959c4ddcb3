// Format object base: default size queries, the load-result texts and the
// note HTML renderer registration.
#include "formats/FormatIOBase.h"

#include "File64.h"
#include "NoteDocument.h"
#include "PixInfo.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <atomic>
#include <cstdint>

// Supplies the fallback behaviour of format objects: a document's size is either read from disk by
// its path or estimated from the nodes in memory, with -1 when there is no document. The estimate
// walks the nodes and adds text, formatting, attachments, pictures and links; pictures are really
// encoded to learn their size, which makes it far costlier than the disk query. Apart from that,
// load results are mapped to texts, and one process-wide renderer pointer is kept.
bool FormatIO_Base::_bEnableSharing = true;

namespace {

// Atomic, so one thread may register while another reads without a lock; readers get null until a
// renderer is set.
std::atomic<NoteHtmlRenderer> g_noteHtmlRenderer{nullptr};

int EncodedSize(PixInfo& picture, const char* type)
{
    char* buffer = nullptr;
    size_t size = 0;
    if (!picture.SaveToBuffer(&buffer, &size, type))
        return -1;
    g_free(buffer);
    // The sizes travel as int with -1 for failure, so a larger count is capped instead of wrapping
    // negative.
    return size > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
}

// The encoded size E of a picture for the size estimate: as PNG when its
// flag says so, else as JPEG.
int64_t PictureEstimate(const PixInfo& picture)
{
    int png = -1;
    int jpeg = -1;
    if (picture.pPixbuf) {
        FormatIO_Base::GetPictureMemorySizes(picture.pPixbuf.Get(), png, jpeg);
    } else {
        GdkPixbuf* decoded = PixInfo::LoadFromBuffer(picture.strData.data(), picture.strData.size(), -1, -1);
        if (decoded) {
            FormatIO_Base::GetPictureMemorySizes(decoded, png, jpeg);
            // Only the reference from decoding is dropped here; GetPictureMemorySizes balances its
            // own.
            g_object_unref(decoded);
        }
    }
    return picture.bPNG ? png : jpeg;
}

}  // namespace

const char* LoadResultText(int result)
{
    // A code without its own case falls to the default, so the result is never null; it is a
    // literal that callers must not free.
    switch (result) {
    case LOAD_ABORTED:
        return "Loading aborted by user!";
    case LOAD_FILE_NOT_FOUND:
        return "File not found!";
    case LOAD_BAD_PASSWORD:
        return "Invalid document password!";
    case LOAD_UNSUPPORTED_FORMAT:
        return "Unsupported document format!";
    case LOAD_PARSE_ERROR:
        return "Error when parsing document (bad formatting)!";
    case LOAD_NO_PERMISSION:
        return "Inadequate file permissions!";
    case LOAD_LOCKED:
        return "Can not load the file (locked by another process)!";
    case LOAD_FAILED:
        return "Failed to load the file!";
    case LOAD_NOT_SUPPORTED:
        return "Load operation is not supported for this format!";
    default:
        return "Unknown error!";
    }
}

void SetNoteHtmlRenderer(NoteHtmlRenderer renderer)
{
    g_noteHtmlRenderer.store(renderer);
}

NoteHtmlRenderer GetNoteHtmlRenderer()
{
    return g_noteHtmlRenderer.load();
}

int64_t FormatIO_Base::GetFileSize()
{
    if (!m_pDoc || m_pDoc->m_strPath.empty())
        return -1;
    return File64::FileSize(m_pDoc->m_strPath);
}

int64_t FormatIO_Base::CalcDocSize()
{
    if (!m_pDoc)
        return -1;
    // A node with text size 100, two formats and one 1000-byte attachment titled with 5 characters
    // gives 2000 + 100 + 30 + (5 + 1500 + 30) = 3665.
    int64_t size = 2000;
    for (NoteNode& note : m_pDoc->m_lstNodes) {
        // Must come before pData is dereferenced below.
        note.EnsureDataAllocated();
        const NoteNodeData& data = *note.pData;
        size += static_cast<int64_t>(data.richText.strText.size());
        size += 15 * static_cast<int64_t>(data.richText.lstFmt.size());
        for (const AttInfo& att : data.lstAttachments)
            size += static_cast<int64_t>(att.strTitle.size()) + static_cast<int64_t>(att.nSize) * 3 / 2 + 30;
        for (const PixInfo& picture : data.richText.lstPictures)
            size += static_cast<int64_t>(picture.strName.size()) + PictureEstimate(picture) * 3 / 2 + 30;
        for (const LinkInfo& link : data.richText.lstLinks)
            size += static_cast<int64_t>(link.strURL.size() + link.strNoteID.size());
    }
    return size;
}

void FormatIO_Base::GetPictureMemorySizes(GdkPixbuf* pixbuf, int& pngSize, int& jpegSize)
{
    pngSize = -1;
    jpegSize = -1;
    if (!pixbuf)
        return;
    // The encoder takes its own registered reference, released when it goes.
    g_object_ref(pixbuf);
    PixInfo encoder;
    encoder.pPixbuf = PixbufRef::Adopt(pixbuf);
    pngSize = EncodedSize(encoder, "png");
    jpegSize = EncodedSize(encoder, "jpeg");
}
