/*
 * Decodes PNG and JPEG bytes to pixbufs and encodes them back, counts the handles that share each
 * decoded picture, and keeps picture offsets in step with text. LoadFromBuffer takes bytes through
 * signature detection, a header reader that finds the size without decoding, a gdk-pixbuf loader
 * whose signal checks the size again, and optional scaling. Its result carries one GObject
 * reference, which PixbufRef places under the manager's table; handle copies then change only a
 * number there, and the last release unrefs the pixbuf. PictureList mostly delegates offset
 * arithmetic to shared helpers and relies on ascending offsets, so entries added unsorted need a
 * Sort before position queries.
 */
#include "PixInfo.h"

#include "ContentOffset.h"
#include "logger.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <algorithm>
#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------
// PixMemoryManager

PixMemoryManager& PixMemoryManager::Instance()
{
    // Deliberately never destroyed: handles held by static objects of other
    // files are released after this file's statics would be gone.
    static PixMemoryManager* s_pManager = new PixMemoryManager;
    return *s_pManager;
}

// PixbufRef calls Instance() instead of using this reference, because a static object in another
// source file may be constructed before the reference is bound.
PixMemoryManager& g_pixMan = PixMemoryManager::Instance();

void PixMemoryManager::AddRef(GdkPixbuf* pixbuf)
{
    if (pixbuf == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new key starts at 0, so the first registration gives 1. The GObject count is left alone:
    // three handles on one picture mean 3 here and still a single GObject reference.
    ++m_mapRefs[pixbuf];
}

bool PixMemoryManager::RemoveRef(GdkPixbuf* pixbuf)
{
    if (pixbuf == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapRefs.find(pixbuf);
        if (it == m_mapRefs.end()) {
            xLog(LOG_WARNING, "PixMemoryManager: unrefing pixmap that was not registered\n");
            return false;
        }
        // With two handles, the first release leaves 1 and returns false; the second finds 1,
        // falls through to the erase and drops the picture.
        if (it->second >= 2) {
            --it->second;
            return false;
        }
        m_mapRefs.erase(it);
    }
    // The entry is erased before the unref because a freed address can be reused by a new pixbuf,
    // which must not find an old count. The unref runs outside the lock, so freeing pixels does
    // not block other threads.
    xLog(LOG_DEBUG, "PixMemoryManager::RemoveRef, deleting object: %p\n", static_cast<void*>(pixbuf));
    g_object_unref(pixbuf);
    return true;
}

int PixMemoryManager::GetRefCount(GdkPixbuf* pixbuf) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapRefs.find(pixbuf);
    // A lookup with find adds no entry for an unknown picture. Null gives 0, since AddRef never
    // registers it.
    return it == m_mapRefs.end() ? 0 : it->second;
}

size_t PixMemoryManager::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapRefs.size();
}

// ---------------------------------------------------------------------------
// PixbufRef

PixbufRef::PixbufRef(const PixbufRef& other) : m_pPixbuf(other.m_pPixbuf)
{
    PixMemoryManager::Instance().AddRef(m_pPixbuf);
}

// The registration passes from one handle to the other, so the count stays the same and the table
// is not locked. Being noexcept, it lets a growing vector move its pictures instead of copying
// them.
PixbufRef::PixbufRef(PixbufRef&& other) noexcept : m_pPixbuf(other.m_pPixbuf)
{
    other.m_pPixbuf = nullptr;
}

PixbufRef& PixbufRef::operator=(const PixbufRef& other)
{
    // Handles on the same picture, self-assignment included, already have a registration each, so
    // the count is right as it is.
    if (other.m_pPixbuf != m_pPixbuf) {
        // Register the new one first: releasing ours may be the last user of
        // a picture that other shares.
        PixMemoryManager::Instance().AddRef(other.m_pPixbuf);
        PixMemoryManager::Instance().RemoveRef(m_pPixbuf);
        m_pPixbuf = other.m_pPixbuf;
    }
    return *this;
}

PixbufRef& PixbufRef::operator=(PixbufRef&& other) noexcept
{
    if (this != &other) {
        // This also holds when both handles share one picture: a count of 2 drops to 1, this
        // handle takes the pointer and the other becomes empty, leaving one handle for one
        // registration.
        PixMemoryManager::Instance().RemoveRef(m_pPixbuf);
        m_pPixbuf = other.m_pPixbuf;
        other.m_pPixbuf = nullptr;
    }
    return *this;
}

PixbufRef& PixbufRef::operator=(std::nullptr_t)
{
    Reset(nullptr);
    return *this;
}

PixbufRef::~PixbufRef()
{
    PixMemoryManager::Instance().RemoveRef(m_pPixbuf);
}

PixbufRef PixbufRef::Adopt(GdkPixbuf* pixbuf)
{
    PixbufRef ref;
    ref.Reset(pixbuf);
    return ref;
}

void PixbufRef::Reset(GdkPixbuf* pixbuf)
{
    if (pixbuf == m_pPixbuf)
        return;
    // Registering before releasing keeps the order used in copy assignment. For Reset(nullptr)
    // this call does nothing and only the release below takes effect.
    PixMemoryManager::Instance().AddRef(pixbuf);
    PixMemoryManager::Instance().RemoveRef(m_pPixbuf);
    m_pPixbuf = pixbuf;
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// PNG signature and the fixed position of the IHDR chunk, which the format
// must come first in every PNG file.
const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// 8 signature bytes, 4 of chunk length, 4 of chunk type, 4 of width and 4 of height make 24: the
// end of the size fields, not of the whole chunk.
const size_t kPngIhdrEnd = 24;
// JPEG starts with SOI followed by the first marker's 0xFF.
const unsigned char kJpegSignature[3] = {0xFF, 0xD8, 0xFF};
// The loader is fed in pieces so that a size-prepared veto stops it early.
const size_t kLoaderChunk = 64 * 1024;

// Reads at most 4 bytes, which the caller has checked are present. The bytes 02 80 give 2 * 256 +
// 128 = 640.
uint32_t ReadBigEndian(const unsigned char* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

bool ReadPngSize(const unsigned char* data, size_t size, int64_t& width, int64_t& height)
{
    // The chunk type sits at 12, after the signature and the chunk length. The signature itself
    // was already matched by DetectType.
    if (size < kPngIhdrEnd || memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    width = ReadBigEndian(data + 16, 4);
    height = ReadBigEndian(data + 20, 4);
    return true;
}

bool IsJpegSofMarker(unsigned char marker)
{
    // SOF0-SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments up to the first frame header, as the decoder
// does; false when the data ends or the scan starts before one.
bool ReadJpegSize(const unsigned char* data, size_t size, int64_t& width, int64_t& height)
{
    // Skips the two SOI bytes, which DetectType has matched.
    size_t pos = 2;
    while (pos < size) {
        if (data[pos] != 0xFF) {
            ++pos;  // garbage between segments, skipped by the decoder too
            continue;
        }
        while (pos < size && data[pos] == 0xFF)
            ++pos;  // fill bytes
        if (pos >= size)
            return false;
        unsigned char marker = data[pos++];
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // markers without a length
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00)
            return false;  // end or scan before any frame header
        // pos never passes size here, so the unsigned subtraction cannot wrap. The same holds for
        // the later checks of this form.
        if (size - pos < 2)
            return false;
        size_t length = ReadBigEndian(data + pos, 2);
        // The length field counts its own two bytes, so 2 is the smallest valid value.
        if (length < 2)
            return false;
        if (IsJpegSofMarker(marker)) {
            // Seven bytes cover length (2), sample precision (1), height (2) and width (2). With
            // 00 11 08 01 E0 02 80 the length is 17, the height at +3 is 480 and the width at +5
            // is 640.
            if (length < 7 || size - pos < 7)
                return false;
            height = ReadBigEndian(data + pos + 3, 2);
            width = ReadBigEndian(data + pos + 5, 2);
            return true;
        }
        if (size - pos < length)
            return false;
        // pos still points at the length field, which counts itself, so this lands just behind the
        // segment. In a file starting FF D8 FF E0 00 10, pos is 4 and the length 16, so the walk
        // goes on at 20.
        pos += length;
    }
    return false;
}

// Carries the verdict from the size-prepared handler to FeedLoader and LoadFromBuffer. The loader
// keeps only its address, so it must outlive the writes and the close.
struct LoaderGuard {
    bool bTooLarge = false;
    int nWidth = 0;
    int nHeight = 0;
};

void OnSizePrepared(GdkPixbufLoader*, gint width, gint height, gpointer user)
{
    auto* guard = static_cast<LoaderGuard*>(user);
    guard->nWidth = width;
    guard->nHeight = height;
    // 4096 x 4096 is exactly the limit and passes; 4097 x 4096 does not. A side of zero is vetoed
    // here because the earlier header test, which only looks for values above the limit, lets it
    // through.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > PixInfo::kMaxPixels)
        guard->bTooLarge = true;
}

// Writes data into the loader piece by piece; false on a write error (logged)
// or when the size-prepared handler vetoed the picture.
bool FeedLoader(GdkPixbufLoader* loader, const unsigned char* data, size_t size, const LoaderGuard& guard)
{
    // The handler runs inside the write call and can only set the flag, so the veto takes effect
    // before the next piece. 150000 bytes go in as 65536, 65536 and 18928.
    for (size_t pos = 0; pos < size && !guard.bTooLarge;) {
        size_t chunk = std::min(kLoaderChunk, size - pos);
        GError* error = nullptr;
        if (!gdk_pixbuf_loader_write(loader, data + pos, chunk, &error)) {
            if (error != nullptr && error->message != nullptr)
                xLog(LOG_ERROR, "%s\n", error->message);
            else
                xLog(LOG_ERROR, "Unknown pix loader error!\n");
            g_clear_error(&error);
            return false;
        }
        pos += chunk;
    }
    return !guard.bTooLarge;
}

// Consumes the caller's reference to picture and returns one reference in exchange: to the scaled
// copy, or to the unchanged picture when scaling is impossible. Expects width above 0, which the
// caller tests.
GdkPixbuf* ScalePicture(GdkPixbuf* picture, int width, int height)
{
    GdkPixbuf* scaled = nullptr;
    // The pixel limit also applies to the requested size. A width of 200 with height 0 skips
    // scaling, logs the warning and returns the picture at its own size.
    if (height > 0 && static_cast<int64_t>(width) * height <= PixInfo::kMaxPixels)
        scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR);
    if (scaled == nullptr) {
        xLog(LOG_WARNING, "Failed to resize pix!\n");
        return picture;
    }
    g_object_unref(picture);
    return scaled;
}

}  // namespace

// The returned literals double as gdk-pixbuf type names, so LoadFromBuffer passes them straight to
// the loader.
const char* PixInfo::DetectType(const char* data, unsigned long long size)
{
    if (data == nullptr)
        return nullptr;
    if (size >= sizeof(kPngSignature) && memcmp(data, kPngSignature, sizeof(kPngSignature)) == 0)
        return "png";
    if (size >= sizeof(kJpegSignature) && memcmp(data, kJpegSignature, sizeof(kJpegSignature)) == 0)
        return "jpeg";
    return nullptr;
}

GdkPixbuf* PixInfo::LoadFromBuffer(const char* data, unsigned long long size, int width, int height)
{
    xLog(LOG_TRACE, "Load Pix from buffer (size=%d)\n", static_cast<int>(std::min<unsigned long long>(size, INT_MAX)));
    if (size == 0 || data == nullptr)
        return nullptr;
    const char* type = DetectType(data, size);
    if (type == nullptr) {
        xLog(LOG_ERROR, "Pix loader: data is neither PNG nor JPEG (size=%llu)\n", size);
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // 64-bit values keep a PNG side such as 0xFFFFFFFF positive, so it fails the limit test. Once
    // both sides are at most 2^24, their product is at most 2^48 and cannot overflow.
    int64_t headerWidth = 0, headerHeight = 0;
    bool sized = strcmp(type, "png") == 0 ? ReadPngSize(bytes, size, headerWidth, headerHeight)
                                          : ReadJpegSize(bytes, size, headerWidth, headerHeight);
    if (!sized) {
        xLog(LOG_ERROR, "Pix loader: %s header is missing or truncated (size=%llu)\n", type, size);
        return nullptr;
    }
    // PNG sizes are 32-bit each, so test the sides before multiplying them.
    if (headerWidth > kMaxPixels || headerHeight > kMaxPixels || headerWidth * headerHeight > kMaxPixels) {
        xLog(LOG_ERROR, "Pix loader: %s picture of %lldx%lld pixels is too large\n", type,
             static_cast<long long>(headerWidth), static_cast<long long>(headerHeight));
        return nullptr;
    }

    GError* error = nullptr;
    // Naming the type restricts decoding to that format's loader instead of letting gdk-pixbuf
    // choose one from the bytes.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (loader == nullptr) {
        xLog(LOG_ERROR, "Pix loader: no %s loader: %s\n", type, error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return nullptr;
    }
    LoaderGuard guard;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &guard);
    bool written = FeedLoader(loader, bytes, size, guard);

    // Always closed, also after a failed write: an unclosed loader is an error.
    bool closed = gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* picture = nullptr;
    // Tested first because closing a loader that was stopped early can itself fail, and the size
    // is the real reason to log. A failed write needs no branch, as FeedLoader has already logged
    // it.
    if (guard.bTooLarge) {
        xLog(LOG_ERROR, "Pix loader: %s picture of %dx%d pixels is too large\n", type, guard.nWidth, guard.nHeight);
    } else if (written && !closed) {
        if (error != nullptr && error->message != nullptr)
            xLog(LOG_ERROR, "Parsing: %s\n", error->message);
        else
            xLog(LOG_ERROR, "Pix loader failed parsing data!\n");
    } else if (written) {
        // Fetched only after a successful close, when decoding is complete. The loader owns this
        // pixbuf, so an extra reference is taken for the caller before the loader is released
        // below.
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
        if (picture == nullptr)
            xLog(LOG_ERROR, "Pix loader error getting data!\n");
        else
            g_object_ref(picture);
    }
    g_clear_error(&error);
    g_object_unref(loader);

    if (picture != nullptr && width > 0)
        picture = ScalePicture(picture, width, height);
    return picture;
}

bool PixInfo::SaveToBuffer(char** buffer, size_t* size, const char* type)
{
    if (buffer == nullptr || size == nullptr) {
        xLog(LOG_ERROR, "PixInfo::SaveToBuffer called without output buffer\n");
        return false;
    }
    *buffer = nullptr;
    *size = 0;
    if (type == nullptr)
        type = bPNG ? "png" : "jpeg";
    // The decoded picture stays in the handle, so later calls skip decoding. Reset takes over the
    // reference that LoadFromBuffer returns, and -1 keeps the picture's own size.
    if (!pPixbuf)
        pPixbuf.Reset(LoadFromBuffer(strData.data(), strData.size(), -1, -1));
    if (!pPixbuf || !GDK_IS_PIXBUF(pPixbuf.Get())) {
        xLog(LOG_ERROR, "PixInfo::SaveToBuffer invalid image (buffer=%d bytes)\n",
             static_cast<int>(std::min<size_t>(strData.size(), INT_MAX)));
        return false;
    }
    GError* error = nullptr;
    gsize length = 0;
    gboolean ok;
    // Only PNG gets the compression option; other types use the encoder's defaults. The option
    // list is variadic, so its end must be a null of pointer type.
    if (strcmp(type, "png") == 0)
        ok = gdk_pixbuf_save_to_buffer(pPixbuf.Get(), buffer, &length, type, &error, "compression", "9",
                                       static_cast<char*>(nullptr));
    else
        ok = gdk_pixbuf_save_to_buffer(pPixbuf.Get(), buffer, &length, type, &error, static_cast<char*>(nullptr));
    if (!ok) {
        xLog(LOG_INFO, "Error: %s\n", error != nullptr && error->message != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        *buffer = nullptr;
        return false;
    }
    *size = length;
    return true;
}

bool PixInfo::SaveToBuffer(char** buffer, unsigned long long* size, const char* type)
{
    size_t length = 0;
    // A null size is passed on as null so that the other overload rejects it. On failure length is
    // still 0, and that is what the caller receives.
    bool ok = SaveToBuffer(buffer, size != nullptr ? &length : nullptr, type);
    if (size != nullptr)
        *size = length;
    return ok;
}

bool PixInfo::operator==(const PixInfo& other) const
{
    return nOffset == other.nOffset && strName == other.strName && bPNG == other.bPNG;
}

// ---------------------------------------------------------------------------
// PictureList

void PictureList::Push(const PixInfo& picture)
{
    xLog(LOG_TRACE, "PicList: push picture (bytes=%d)\n",
         static_cast<int>(std::min<size_t>(picture.strData.size(), INT_MAX)));
    push_back(picture);
}

void PictureList::Append(const PixInfo& picture, int delta)
{
    AppendShifted(*this, picture, delta);
}

void PictureList::Append(const PictureList& other)
{
    AppendCopies(*this, other);
}

void PictureList::Insert(const PixInfo& picture, bool shiftOffsets)
{
    // Shifting comes before the new entry is added, so the newcomer keeps its offset. Inserting at
    // 3 into pictures at 3 and 5 gives 4 and 6, then 3, 4, 6 after sorting. Without shifting, an
    // equal offset puts the newcomer behind the existing picture.
    if (shiftOffsets) {
        for (PixInfo& pix : *this)
            if (pix.nOffset >= picture.nOffset)
                pix.nOffset = ShiftOffset(pix.nOffset, 1);
    }
    push_back(picture);
    Sort();
}

void PictureList::Remove(int index, bool shiftOffsets)
{
    if (index < 0 || static_cast<size_t>(index) >= size()) {
        xLog(LOG_WARNING, "PicList: remove of picture %d out of %d ignored\n", index, static_cast<int>(size()));
        return;
    }
    int removedOffset = (*this)[index].nOffset;
    // Removing index 1 from offsets 2, 5, 9 leaves 2 and 8. NoteNode's OnTxtReplaced and
    // OnTxtDelete pass false because they move the later pictures themselves, by the full change
    // in length.
    if (shiftOffsets) {
        for (PixInfo& pix : *this)
            if (pix.nOffset > removedOffset)
                pix.nOffset = ShiftOffset(pix.nOffset, -1);
    }
    erase(begin() + index);
}

void PictureList::Sort()
{
    SortByOffset(*this);
}

int PictureList::FindAtOffset(int offset) const
{
    return FindAtOffsetIn(*this, offset);
}

int PictureList::PicsBeforeOffset(int offset, int startIndex) const
{
    // A negative start counts from the first picture; cast unclamped, it would become a huge
    // index. NoteNode::OnTxtInsert subtracts the result to get a text position: with pictures at 2
    // and 7, content offset 10 is text offset 8.
    return CountBeforeOffset(*this, offset, static_cast<size_t>(std::max(startIndex, 0)));
}

int PictureList::PicsInsideRange(int start, int end) const
{
    return CountInsideRange(*this, start, end);
}

void PictureList::OnTxtInsert(int offset, int length, int& before)
{
    before = ShiftOnTxtInsert(*this, offset, length);
}

void PictureList::OnTxtDelete(int offset, int length, int& before, int& removed)
{
    ShiftOnTxtDelete(*this, offset, length, before, removed);
}

int PictureList::TotalSizeInBytes() const
{
    int64_t total = 0;
    for (const PixInfo& pix : *this) {
        total += static_cast<int64_t>(pix.strData.size());
        // Pixel memory is height times rowstride, which includes row padding: 50 rows of 300 bytes
        // add 15000. A picture shared by several entries is counted for each of them.
        if (pix.pPixbuf)
            total += static_cast<int64_t>(gdk_pixbuf_get_height(pix.pPixbuf.Get())) *
                     gdk_pixbuf_get_rowstride(pix.pPixbuf.Get());
        // Clamping after each picture keeps the running total small enough for the int result.
        if (total >= INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(total);
}

void PictureList::Unref()
{
    // Assigning null goes through Reset to RemoveRef, so pixels are freed only if no handle
    // elsewhere still shares them. SaveToBuffer can decode the picture again from strData.
    for (PixInfo& pix : *this)
        pix.pPixbuf = nullptr;
}

bool PictureList::operator!=(const PictureList& other) const
{
    // The sizes must be compared first: this form of std::equal reads as many entries from other
    // as this list has.
    return size() != other.size() || !std::equal(begin(), end(), other.begin());
}
