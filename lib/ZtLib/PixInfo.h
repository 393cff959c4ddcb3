// Pictures embedded in a note's text: the encoded bytes (PNG or JPEG, as the
// document files store them) with a name and a content offset, optionally with
// the decoded picture. Decoded pictures are shared between copies through a
// reference-counted handle (PixbufRef) whose counts live in the process-wide
// picture manager, so a copy takes a reference and destruction releases it.
// Thread-safety: a PixInfo or PictureList is used by one thread at a time; the
// picture manager serialises its own table, so handles may be copied and
// destroyed on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The decoded picture type, declared as gdk-pixbuf declares it, so that users
// of pictures need not see the toolkit; code that decodes or draws includes
// <gdk-pixbuf/gdk-pixbuf.h> itself.
typedef struct _GdkPixbuf GdkPixbuf;

// Counts how many handles share each decoded picture. A picture enters with
// the one GObject reference its creator gave it; the manager takes none of its
// own and drops that one when the last registered handle lets go.
class PixMemoryManager
{
public:
    PixMemoryManager() = default;
    PixMemoryManager(const PixMemoryManager&) = delete;
    PixMemoryManager& operator=(const PixMemoryManager&) = delete;

    // The process-wide manager. It is never destroyed, so handles inside
    // static objects may still release pictures while the program exits.
    static PixMemoryManager& Instance();

    // A picture not yet in the table enters with count 1; otherwise its count
    // grows by 1. Null is ignored.
    void AddRef(GdkPixbuf* pixbuf);
    // Returns true when this call dropped the last registration (and with it
    // the picture's GObject reference); false for null, for an unregistered
    // picture (logged) and while other registrations remain.
    bool RemoveRef(GdkPixbuf* pixbuf);

    // Registrations of pixbuf (0 when unregistered); number of registered
    // pictures. For diagnostics and tests.
    int GetRefCount(GdkPixbuf* pixbuf) const;
    size_t GetCount() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<GdkPixbuf*, int> m_mapRefs;
};

// The process-wide picture manager (the same object as Instance()).
extern PixMemoryManager& g_pixMan;

// Handle of a decoded picture. Copying registers one more user with the
// picture manager, destruction and reset release one.
class PixbufRef
{
public:
    PixbufRef() = default;
    PixbufRef(std::nullptr_t) {}
    PixbufRef(const PixbufRef& other);
    PixbufRef(PixbufRef&& other) noexcept;
    PixbufRef& operator=(const PixbufRef& other);
    PixbufRef& operator=(PixbufRef&& other) noexcept;
    PixbufRef& operator=(std::nullptr_t);
    ~PixbufRef();

    // Takes over the one reference its creator gave pixbuf (as LoadFromBuffer
    // returns it); null gives an empty handle.
    static PixbufRef Adopt(GdkPixbuf* pixbuf);

    // Releases the picture held (if any) and takes over pixbuf as Adopt does.
    void Reset(GdkPixbuf* pixbuf = nullptr);

    GdkPixbuf* Get() const { return m_pPixbuf; }
    operator GdkPixbuf*() const { return m_pPixbuf; }
    explicit operator bool() const { return m_pPixbuf != nullptr; }

private:
    GdkPixbuf* m_pPixbuf = nullptr;
};

// One picture of a rich text (or of a document's picture list).
class PixInfo
{
public:
    // Largest decoded picture accepted, in pixels; the bytes come from
    // documents and clients, so a lying header must not make us allocate
    // gigabytes.
    static constexpr int64_t kMaxPixels = 4096LL * 4096LL;

    std::string strData;  // encoded bytes (PNG or JPEG)
    std::string strName;  // file name or title
    int64_t nRowID = 0;   // row of the SQLite document format, 0 when not stored
    int nOffset = 0;      // content offset (each picture counts as one character)
    PixbufRef pPixbuf;    // decoded picture, shared between copies
    bool bPNG = false;    // encoded (or to be encoded) as PNG, else JPEG

    // Same offset, name and PNG flag; bytes and decoded picture are ignored.
    bool operator==(const PixInfo& other) const;
    bool operator<(const PixInfo& other) const { return nOffset < other.nOffset; }

    // Decodes PNG or JPEG bytes (recognised by their magic bytes, nothing
    // else is accepted) of at most kMaxPixels pixels. width > 0 and height > 0
    // scale the result. Returns null on failure (logged); the caller owns the
    // one reference of the result (hand it to PixbufRef::Adopt).
    static GdkPixbuf* LoadFromBuffer(const char* data, unsigned long long size, int width, int height);

    // Encodes pPixbuf (decoding strData first when there is none) as type, or
    // as "png"/"jpeg" by bPNG when type is null. Returns false on failure
    // (logged); on success *buffer must be freed with g_free.
    bool SaveToBuffer(char** buffer, size_t* size, const char* type = nullptr);
    bool SaveToBuffer(char** buffer, unsigned long long* size, const char* type = nullptr);

    // "png", "jpeg", or null when the bytes start with neither signature.
    static const char* DetectType(const char* data, unsigned long long size);
};

// The pictures of one rich text, kept in ascending offset order by the
// operations that sort; Push and Append add at the end and leave ordering to
// the caller. Every entry holds its own reference to its decoded picture.
class PictureList : public std::vector<PixInfo>
{
public:
    // Appends a copy (logged at trace level). No sorting.
    void Push(const PixInfo& picture);
    // Appends a copy with delta added to its offset. No sorting.
    void Append(const PixInfo& picture, int delta);
    // Appends copies of all of other's pictures, offsets unchanged.
    void Append(const PictureList& other);
    // With shiftOffsets, pictures at or after the new one's offset move on by
    // one; then adds a copy and sorts.
    void Insert(const PixInfo& picture, bool shiftOffsets);
    // Removes entry index (an index outside the list is logged and ignored);
    // with shiftOffsets later pictures move back by one.
    void Remove(int index, bool shiftOffsets);
    void Clear() { clear(); }
    // Sorts by offset; equal offsets keep their order.
    void Sort();

    // Index of the picture at offset, or -1.
    int FindAtOffset(int offset) const;
    // From startIndex on, the number of pictures before the first one whose
    // offset is not below offset; 0 when startIndex is not below the count.
    int PicsBeforeOffset(int offset, int startIndex) const;
    // From the first picture, the number before the first one whose offset is
    // not in [start, end).
    int PicsInsideRange(int start, int end) const;

    // Pictures at or after offset move on by length (length < 1 moves
    // nothing); before receives the number of pictures below offset.
    void OnTxtInsert(int offset, int length, int& before);
    // before receives the number below offset; pictures in
    // [offset, offset + length) are removed (counted in removed), later ones
    // move back by length. length < 1 changes nothing.
    void OnTxtDelete(int offset, int length, int& before, int& removed);

    // Encoded bytes plus decoded pixel rows of all pictures (clamped to INT_MAX).
    int TotalSizeInBytes() const;

    // Every entry already holds its own reference; kept for callers that
    // register after copying. Does nothing.
    void AddRef() {}
    // Releases every entry's decoded picture now (pPixbuf becomes null); the
    // encoded bytes stay.
    void Unref();

    // Counts differ, or a pair at one index differs in offset, name or PNG flag.
    bool operator!=(const PictureList& other) const;

    void Dump() const {}
    void AssertValid(int) const {}
};
