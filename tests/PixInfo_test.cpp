/*
 * Checks how note pictures are decoded, encoded, shared and kept in place while text changes. PNG
 * and JPEG bytes are produced with gdk-pixbuf, in some cases given false header sizes, and passed
 * to PixInfo::LoadFromBuffer. A picture it returns carries one reference, which the test either
 * drops itself or hands to PixbufRef::Adopt, after which g_pixMan counts the holders. The fixture
 * compares the manager's count before and after a test, so a forgotten release fails the test that
 * caused it. Offset arithmetic of PictureList is tested on entries without image data.
 */
#include "PixInfo.h"

#include "support/DocLogCapture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Encodes a width x height RGB picture in the given gdk-pixbuf type.
std::string MakePicture(const char* type, int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The trailing null ends the variadic list of option names and values. The cast gives it the
    // pointer type that list expects.
    gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, static_cast<char*>(nullptr));
    g_object_unref(pixbuf);
    EXPECT_TRUE(ok);
    // Copy by length, because encoded pictures contain zero bytes. The buffer was allocated by
    // GLib and has to go back through g_free.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Overwrites bytes in place from the last to the first, taking the lowest eight bits each time.
// 100000 is 0x000186A0, so four bytes become 00 01 86 A0. Bits beyond the given byte count are
// dropped, and the string must already reach pos + bytes.
void PutBigEndian(std::string& s, size_t pos, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        s[pos + i] = static_cast<char>(value & 0xFF);
}

// A PNG whose IHDR claims width x height, with a correct CRC so that only the
// size can make the decoder refuse it.
std::string PngClaiming(uint32_t width, uint32_t height)
{
    std::string png = MakePicture("png", 4, 4);
    // The header chunk follows the 8-byte signature: length at 8, type at 12, width at 16, height
    // at 20.
    PutBigEndian(png, 16, width, 4);
    PutBigEndian(png, 20, height, 4);
    // The checksum covers the chunk type and its data but not the length field: 4 + 13 = 17 bytes
    // from offset 12, which puts the stored value at 12 + 17 = 29.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    PutBigEndian(png, 29, static_cast<uint32_t>(crc), 4);
    return png;
}

// A JPEG whose frame header claims width x height.
std::string JpegClaiming(uint32_t width, uint32_t height)
{
    std::string jpeg = MakePicture("jpeg", 8, 8);
    // FF C0 marks a baseline frame header. Two length bytes and one precision byte follow the
    // marker, so height starts at +5 and width at +7, in that order and two bytes each.
    size_t sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    PutBigEndian(jpeg, sof + 5, height, 2);
    PutBigEndian(jpeg, sof + 7, width, 2);
    return jpeg;
}

// The GObject's own count, not to be confused with g_pixMan.GetRefCount, which counts
// registrations. Several registrations share a single GObject reference, so the two numbers
// normally differ.
int RefCountOf(GdkPixbuf* pixbuf)
{
    return static_cast<int>(G_OBJECT(pixbuf)->ref_count);
}

PixInfo PixAt(int offset, const char* name = "")
{
    PixInfo pix;
    pix.nOffset = offset;
    pix.strName = name;
    return pix;
}

std::vector<int> Offsets(const PictureList& list)
{
    std::vector<int> offsets;
    for (const PixInfo& pix : list)
        offsets.push_back(pix.nOffset);
    return offsets;
}

// Every test leaves the picture manager as it found it.
class PixInfoTest : public ::testing::Test
{
protected:
    void SetUp() override { m_nRegistered = g_pixMan.GetCount(); }
    // Runs after the locals of the test body are destroyed, so pictures held by PixInfo, PixbufRef
    // or PictureList variables have already been released.
    void TearDown() override { EXPECT_EQ(g_pixMan.GetCount(), m_nRegistered); }

    size_t m_nRegistered = 0;
};

}  // namespace

TEST_F(PixInfoTest, LoadFromBufferOfEmptyDataIsNull)
{
    EXPECT_EQ(PixInfo::LoadFromBuffer("", 0, -1, -1), nullptr);
    // A null pointer is refused even when the size claims there is data.
    EXPECT_EQ(PixInfo::LoadFromBuffer(nullptr, 10, -1, -1), nullptr);
}

TEST_F(PixInfoTest, LogLinesOfLoadingAndReleasing)
{
    DocLogCapture log;
    EXPECT_EQ(PixInfo::LoadFromBuffer("", 0, -1, -1), nullptr);
    std::string text = log.Text();
    EXPECT_TRUE(log.Has("Load Pix from buffer (size=0)\r\n"));
    // Exactly one line: refusing empty data adds no error message after the load line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    // Removing an unregistered picture logs and returns false but does not drop its reference, so
    // the pixbuf can still be registered below.
    EXPECT_FALSE(g_pixMan.RemoveRef(pixbuf));
    EXPECT_TRUE(log.Has("PixMemoryManager: unrefing pixmap that was not registered"));
    // Registration takes over the reference from gdk_pixbuf_new. The RemoveRef that follows frees
    // the picture, and an extra g_object_unref here would be one too many.
    g_pixMan.AddRef(pixbuf);
    EXPECT_TRUE(g_pixMan.RemoveRef(pixbuf));
    EXPECT_TRUE(log.Has("PixMemoryManager::RemoveRef, deleting object: "));

    PixInfo pix;
    pix.strData = "not a picture";
    char* buffer = nullptr;
    size_t size = 0;
    EXPECT_FALSE(pix.SaveToBuffer(&buffer, &size, nullptr));
    EXPECT_TRUE(log.Has("PixInfo::SaveToBuffer invalid image (buffer=13 bytes)"));
}

// Passing -1 for both sides means the picture's own size. The caller receives exactly one
// reference and has to release it.
TEST_F(PixInfoTest, LoadFromBufferDecodesPngAndJpegAtTheirOwnSize)
{
    for (const char* type : {"png", "jpeg"}) {
        std::string bytes = MakePicture(type, 30, 20);
        GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(bytes.data(), bytes.size(), -1, -1);
        ASSERT_NE(pixbuf, nullptr) << type;
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 30) << type;
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 20) << type;
        EXPECT_EQ(RefCountOf(pixbuf), 1) << type;
        g_object_unref(pixbuf);
    }
}

TEST_F(PixInfoTest, LoadFromBufferScalesToTheGivenSize)
{
    std::string png = MakePicture("png", 100, 50);
    GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(png.data(), png.size(), 20, 10);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 20);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 10);
    EXPECT_EQ(RefCountOf(pixbuf), 1);
    g_object_unref(pixbuf);
}

// An unusable target size does not make loading fail. Zero, negative and excessive sizes are
// ignored, and the picture comes back at its own 100 pixels.
TEST_F(PixInfoTest, LoadFromBufferKeepsOwnSizeWhenScaleTargetIsInvalid)
{
    std::string png = MakePicture("png", 100, 50);
    for (auto [w, h] : std::vector<std::pair<int, int>>{{20, 0}, {20, -5}, {100000, 100000}}) {
        GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(png.data(), png.size(), w, h);
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 100);
        g_object_unref(pixbuf);
    }
}

TEST_F(PixInfoTest, LoadFromBufferRejectsBadAndHostileData)
{
    const std::string png = MakePicture("png", 16, 16);
    const std::string jpeg = MakePicture("jpeg", 16, 16);
    // Holds BMP data: a valid picture, but in a format LoadFromBuffer refuses.
    const std::string gif = MakePicture("bmp", 4, 4);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"random bytes", std::string("hello, this is not a picture at all")},
        {"other format (bmp)", gif},
        {"png signature only", png.substr(0, 8)},
        {"png cut inside IHDR", png.substr(0, 20)},
        {"png cut after IHDR", png.substr(0, 40)},
        {"png with broken IHDR crc",
         [&] {
             // Byte 17 belongs to the width. Flipping one of its bits without recomputing the
             // checksum leaves the two in disagreement, unlike PngClaiming, which repairs the
             // checksum.
             std::string s = png;
             s[17] ^= 0x40;
             return s;
         }()},
        {"png claiming 100000x100000", PngClaiming(100000, 100000)},
        {"png claiming the largest 32-bit sides", PngClaiming(0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"png claiming one huge side", PngClaiming(0x7FFFFFFFu, 1)},
        {"png claiming 4097x4097 (over the limit)", PngClaiming(4097, 4097)},
        {"png claiming 0x0", PngClaiming(0, 0)},
        {"jpeg signature only", jpeg.substr(0, 3)},
        {"jpeg cut in headers", jpeg.substr(0, 30)},
        {"jpeg cut halfway", jpeg.substr(0, jpeg.size() / 2)},
        {"jpeg claiming 65535x65535", JpegClaiming(65535, 65535)},
        {"jpeg claiming 8x0", JpegClaiming(8, 0)},
        {"jpeg segment length past the end",
         [&] {
             // Six bytes hold the start marker, the next segment's marker and its length. The
             // length becomes 0x7FFF, or 32767, with no data behind it, so a reader that skips by
             // it would leave the buffer.
             std::string s = jpeg.substr(0, 6);
             s[4] = '\x7F';
             s[5] = '\xFF';
             return s;
         }()},
        {"jpeg without a frame header", std::string("\xFF\xD8\xFF\xD9", 4)},
    };
    for (const Case& c : cases) {
        GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(c.bytes.data(), c.bytes.size(), -1, -1);
        // A non-fatal check, so one accepted case is reported by name and the remaining ones still
        // run.
        EXPECT_EQ(pixbuf, nullptr) << c.name;
        if (pixbuf != nullptr)
            g_object_unref(pixbuf);
    }
}

TEST_F(PixInfoTest, LoadFromBufferAcceptsPicturesUpToTheLimit)
{
    std::string wide = MakePicture("png", 4096, 2);
    GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(wide.data(), wide.size(), -1, -1);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 4096);
    g_object_unref(pixbuf);
    // A header of exactly the limit is handed to the decoder; what it makes
    // of the missing rows is its business, but it must stay within bounds.
    std::string lying = PngClaiming(4096, 4096);
    pixbuf = PixInfo::LoadFromBuffer(lying.data(), lying.size(), -1, -1);
    if (pixbuf != nullptr) {
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 4096);
        g_object_unref(pixbuf);
    }
}

// Feeds each proper prefix, from zero bytes to one short of the whole file. A prefix may be
// refused or yield a picture, but a picture must have the width from the header.
TEST_F(PixInfoTest, LoadFromBufferSurvivesEveryTruncation)
{
    for (const char* type : {"png", "jpeg"}) {
        std::string bytes = MakePicture(type, 9, 7);
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(bytes.data(), cut, -1, -1);
            if (pixbuf != nullptr) {
                EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 9) << type << " cut " << cut;
                g_object_unref(pixbuf);
            }
        }
    }
}

TEST_F(PixInfoTest, DetectTypeChecksMagicBytes)
{
    EXPECT_STREQ(PixInfo::DetectType("\x89PNG\r\n\x1a\n", 8), "png");
    EXPECT_STREQ(PixInfo::DetectType("\xFF\xD8\xFF\xE0", 4), "jpeg");
    // The complete 8-byte signature is required; its first seven bytes are not enough.
    EXPECT_EQ(PixInfo::DetectType("\x89PNG\r\n\x1a", 7), nullptr);
    EXPECT_EQ(PixInfo::DetectType("GIF89a", 6), nullptr);
    EXPECT_EQ(PixInfo::DetectType(nullptr, 8), nullptr);
}

// SaveToBuffer decodes strData on demand and leaves the result registered in pPixbuf. With a null
// type, bPNG chooses the format: the same JPEG source is written first as JPEG and then as PNG.
// The caller frees the buffer with g_free.
TEST_F(PixInfoTest, SaveToBufferDecodesBytesAndKeepsThePicture)
{
    PixInfo pix;
    pix.strData = MakePicture("jpeg", 12, 9);
    pix.bPNG = false;
    char* buffer = nullptr;
    size_t size = 0;
    ASSERT_TRUE(pix.SaveToBuffer(&buffer, &size, nullptr));
    ASSERT_TRUE(pix.pPixbuf);
    EXPECT_EQ(g_pixMan.GetRefCount(pix.pPixbuf), 1);
    ASSERT_GE(size, 3u);
    EXPECT_EQ(memcmp(buffer, "\xFF\xD8\xFF", 3), 0);
    g_free(buffer);

    pix.bPNG = true;
    // The size can also be received in an unsigned long long, which is a different type from
    // size_t on some platforms even when both have 64 bits.
    unsigned long long size64 = 0;
    ASSERT_TRUE(pix.SaveToBuffer(&buffer, &size64, nullptr));
    ASSERT_GE(size64, 8u);
    EXPECT_STREQ(PixInfo::DetectType(buffer, size64), "png");
    GdkPixbuf* back = PixInfo::LoadFromBuffer(buffer, size64, -1, -1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(back), 12);
    EXPECT_EQ(gdk_pixbuf_get_height(back), 9);
    g_object_unref(back);
    g_free(buffer);
}

TEST_F(PixInfoTest, SaveToBufferOfUndecodableBytesFails)
{
    PixInfo pix;
    pix.strData = "not a picture";
    // Deliberately neither null nor zero, so the checks below prove that a failed save resets both
    // outputs. The pointer is never dereferenced.
    char* buffer = reinterpret_cast<char*>(1);
    size_t size = 7;
    EXPECT_FALSE(pix.SaveToBuffer(&buffer, &size, nullptr));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(pix.pPixbuf);
}

// The bytes decode well here, so the failure comes from the explicit type, which is used instead
// of the choice made by bPNG.
TEST_F(PixInfoTest, SaveToBufferWithUnknownTypeFails)
{
    PixInfo pix;
    pix.strData = MakePicture("png", 4, 4);
    char* buffer = nullptr;
    size_t size = 0;
    EXPECT_FALSE(pix.SaveToBuffer(&buffer, &size, "no-such-type"));
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(PixInfoTest, RemoveRefDropsTheObjectOnlyWithTheLastRegistration)
{
    std::string png = MakePicture("png", 4, 4);
    GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(png.data(), png.size(), -1, -1);
    ASSERT_NE(pixbuf, nullptr);
    g_object_ref(pixbuf);  // our own, to watch the manager's
    g_pixMan.AddRef(pixbuf);
    g_pixMan.AddRef(pixbuf);
    EXPECT_EQ(g_pixMan.GetRefCount(pixbuf), 2);
    EXPECT_FALSE(g_pixMan.RemoveRef(pixbuf));
    // Still the loader's reference plus our own; the two registrations added none. Only the last
    // RemoveRef returns true and drops the object's count from 2 to 1.
    EXPECT_EQ(RefCountOf(pixbuf), 2);
    EXPECT_TRUE(g_pixMan.RemoveRef(pixbuf));
    EXPECT_EQ(RefCountOf(pixbuf), 1);
    EXPECT_FALSE(g_pixMan.RemoveRef(pixbuf));  // no longer registered
    EXPECT_FALSE(g_pixMan.RemoveRef(nullptr));
    g_object_unref(pixbuf);
}

TEST_F(PixInfoTest, CopiesShareOnePictureAndTheLastOneFreesIt)
{
    std::string png = MakePicture("png", 4, 4);
    bool finalized = false;
    {
        PixInfo pix;
        pix.pPixbuf = PixbufRef::Adopt(PixInfo::LoadFromBuffer(png.data(), png.size(), -1, -1));
        GdkPixbuf* raw = pix.pPixbuf;
        ASSERT_NE(raw, nullptr);
        // A weak reference does not keep the picture alive; its callback sets the flag when the
        // object goes away, which shows the release without touching freed memory.
        g_object_weak_ref(
            G_OBJECT(raw), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
        {
            PixInfo copy = pix;
            PictureList list;
            list.Push(pix);
            list.Append(copy, 3);
            PictureList other = list;
            // One registration each for pix and copy and two for each list. Append adds a single
            // entry, so its 3 is not a repeat count.
            EXPECT_EQ(g_pixMan.GetRefCount(raw), 6);
            EXPECT_EQ(RefCountOf(raw), 1);
            other = PictureList();
            // Assigning an empty list releases the two entries of the old one: 6 - 2 = 4.
            EXPECT_EQ(g_pixMan.GetRefCount(raw), 4);
        }
        EXPECT_EQ(g_pixMan.GetRefCount(raw), 1);
        // Moving transfers the registration, so the count stays at 1 and the new variable becomes
        // the last holder until the block ends.
        PixInfo moved = std::move(pix);
        EXPECT_EQ(g_pixMan.GetRefCount(raw), 1);
        EXPECT_FALSE(finalized);
    }
    EXPECT_TRUE(finalized);
}

// Clear removes the entries themselves. Unref keeps them together with their encoded bytes and
// lets go of the decoded picture only.
TEST_F(PixInfoTest, ClearAndUnrefReleaseThePictures)
{
    std::string png = MakePicture("png", 4, 4);
    PixInfo pix;
    pix.strData = png;
    pix.pPixbuf = PixbufRef::Adopt(PixInfo::LoadFromBuffer(png.data(), png.size(), -1, -1));
    GdkPixbuf* raw = pix.pPixbuf;
    PictureList a, b;
    a.Push(pix);
    b.Push(pix);
    // Gives up this variable's share, so the counts below belong to the two lists alone.
    pix.pPixbuf = nullptr;
    EXPECT_EQ(g_pixMan.GetRefCount(raw), 2);
    a.Clear();
    EXPECT_EQ(g_pixMan.GetRefCount(raw), 1);
    b.Unref();
    EXPECT_FALSE(b[0].pPixbuf);
    EXPECT_EQ(b[0].strData, png);
    // The picture is gone by now, so raw serves only as a lookup key and must not be dereferenced.
    // An unregistered address counts as 0.
    EXPECT_EQ(g_pixMan.GetRefCount(raw), 0);
}

// With a single registration, releasing the old picture before taking the new one would free the
// very object being assigned. Both assignment and Reset have to cope with that.
TEST_F(PixInfoTest, SelfAssignmentKeepsTheReference)
{
    PixbufRef ref = PixbufRef::Adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2));
    PixbufRef& alias = ref;
    ref = alias;
    EXPECT_EQ(g_pixMan.GetRefCount(ref), 1);
    ref.Reset(ref.Get());
    EXPECT_EQ(g_pixMan.GetRefCount(ref), 1);
}

// Offset, name and the PNG flag decide equality, while ordering goes by offset.
TEST_F(PixInfoTest, EqualityIgnoresBytesAndPicture)
{
    PixInfo a = PixAt(3, "x.png"), b = PixAt(3, "x.png");
    a.strData = "one";
    b.strData = "two";
    EXPECT_TRUE(a == b);
    b.bPNG = true;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(PixAt(1) < PixAt(2));
}

TEST_F(PixInfoTest, InsertWithShiftMovesLaterPictures)
{
    PictureList list;
    for (int o : {1, 3, 5})
        list.Push(PixAt(o));
    // The new picture goes in front of the one already at 3 and takes up one position, so 3 and 5
    // become 4 and 6. Without the flag, as in the second insert, the others keep their offsets.
    list.Insert(PixAt(3, "new"), true);
    EXPECT_EQ(Offsets(list), (std::vector<int>{1, 3, 4, 6}));
    EXPECT_EQ(list[1].strName, "new");
    list.Insert(PixAt(0, "first"), false);
    EXPECT_EQ(Offsets(list), (std::vector<int>{0, 1, 3, 4, 6}));
}

TEST_F(PixInfoTest, RemoveWithShiftMovesLaterPicturesBack)
{
    PictureList list;
    for (int o : {1, 3, 5})
        list.Push(PixAt(o));
    // The argument is an index, not an offset: entry 1 is the picture at 3, and the one at 5 moves
    // back to 4.
    list.Remove(1, true);
    EXPECT_EQ(Offsets(list), (std::vector<int>{1, 4}));
    list.Remove(5, true);  // ignored
    list.Remove(-1, true);
    EXPECT_EQ(Offsets(list), (std::vector<int>{1, 4}));
}

TEST_F(PixInfoTest, TextEditUpkeep)
{
    // In the first case the deletion covers offsets 2 to 4, removing the pictures at 2 and 4 and
    // moving 6 to 3. The INT_MAX cases would overflow if offset and length were simply added: a
    // deletion must still cover the rest, and an insertion must stop at INT_MAX.
    struct Case {
        const char* name;
        std::vector<int> before;
        bool isDelete;
        int offset, length;
        std::vector<int> after;
        int expectBefore, expectRemoved;
    } cases[] = {
        {"delete removes covered and shifts later", {1, 2, 4, 6}, true, 2, 3, {1, 3}, 1, 2},
        {"delete of length 0 changes nothing", {1, 2}, true, 1, 0, {1, 2}, 0, 0},
        {"negative delete changes nothing", {1, 2}, true, 2, -4, {1, 2}, 1, 0},
        {"delete at end keeps earlier", {1, 5}, true, 5, 100, {1}, 1, 1},
        {"huge delete length does not overflow", {1, 5}, true, 2, INT_MAX, {1}, 1, 1},
        {"insert shifts at and after", {1, 2, 4}, false, 2, 3, {1, 5, 7}, 1, 0},
        {"insert saturates", {1, 5}, false, 2, INT_MAX, {1, INT_MAX}, 1, 0},
        {"negative insert changes nothing", {1, 5}, false, 2, -3, {1, 5}, 1, 0},
    };
    for (const Case& c : cases) {
        PictureList list;
        for (int o : c.before)
            list.Push(PixAt(o));
        // Starts at -1, which is no valid count, so the check below shows that both calls write
        // it, even when the length is zero or negative. It is the number of pictures strictly
        // before the edit; one exactly at the offset is not counted.
        int before = -1, removed = 0;
        if (c.isDelete)
            list.OnTxtDelete(c.offset, c.length, before, removed);
        else
            list.OnTxtInsert(c.offset, c.length, before);
        EXPECT_EQ(Offsets(list), c.after) << c.name;
        EXPECT_EQ(before, c.expectBefore) << c.name;
        EXPECT_EQ(removed, c.expectRemoved) << c.name;
    }
}

TEST_F(PixInfoTest, QueriesByOffset)
{
    PictureList list;
    for (int o : {1, 3, 5})
        list.Push(PixAt(o));
    EXPECT_EQ(list.FindAtOffset(3), 1);
    EXPECT_EQ(list.FindAtOffset(4), -1);
    EXPECT_EQ(list.PicsBeforeOffset(4, 0), 2);
    // The second argument is the index where counting starts: from 1, only the picture at 3 lies
    // before 4. A start past the end gives 0, and a negative one works like 0.
    EXPECT_EQ(list.PicsBeforeOffset(4, 1), 1);
    EXPECT_EQ(list.PicsBeforeOffset(4, 3), 0);
    EXPECT_EQ(list.PicsBeforeOffset(4, -2), 2);
    EXPECT_EQ(list.PicsInsideRange(2, 5), 0);  // the first picture lies at 1
    EXPECT_EQ(list.PicsInsideRange(1, 4), 2);
}

TEST_F(PixInfoTest, InequalityComparesOffsetNameAndFlag)
{
    PictureList a, b;
    a.Push(PixAt(1, "a"));
    b.Push(PixAt(1, "a"));
    // Differing bytes do not make lists unequal; offset, name, flag and the number of entries do.
    b[0].strData = "different bytes";
    EXPECT_FALSE(a != b);
    b[0].strName = "b";
    EXPECT_TRUE(a != b);
    b.Push(PixAt(2));
    EXPECT_TRUE(a != b);
}

TEST_F(PixInfoTest, TotalSizeCountsBytesAndPixelRows)
{
    PictureList list;
    PixInfo pix;
    pix.strData = std::string(10, 'x');
    list.Push(pix);
    pix.pPixbuf = PixbufRef::Adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2));
    // Rows may be padded, so the stride is asked for instead of taken as 3 pixels times 3 bytes.
    int stride = gdk_pixbuf_get_rowstride(pix.pPixbuf);
    list.Push(pix);
    // Both entries carry the 10 bytes, but only the second was pushed with a decoded picture,
    // which adds its two rows.
    EXPECT_EQ(list.TotalSizeInBytes(), 20 + 2 * stride);
}
