// The zlib document container (.ztz), what only it has: the header layout
// of a save, other tags accepted, and the broken headers and streams of its
// own fields. The cases both containers share are in
// FormatIOHtmlContainer_test.cpp.
#include "formats/FormatIOZlibHtml.h"

#include "NoteDocument.h"
#include "formats/FormatIOContainer.h"
#include "support/ContainerTestFixture.h"
#include "support/ContainerTestUtil.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ZlibHtmlTest = ContainerTest<ZlibHtmlTraits>;

TEST_F(ZlibHtmlTest, SavedFileIsTheHeaderAndTheExactZlibStream)
{
    FormatIO_ZlibHTML fresh;
    EXPECT_EQ(fresh.GetFormat(), FORMAT_HTML_ZLIB);
    EXPECT_FALSE(fresh.IsEncrypted());
    const std::string bytes = SavedBytes();
    // Guards the reads below: the header is 13 bytes of signature and tag, 8 zero bytes and an
    // 8-byte big-endian stream size, 29 in all. With fewer bytes, size() - 29 would wrap around.
    ASSERT_GT(bytes.size(), 29u);
    EXPECT_EQ(bytes.substr(0, 13), "TARVOLIXzlib1");
    EXPECT_EQ(bytes.substr(13, 8), std::string(8, '\0'));
    const uint64_t stream = ZtContainer::ReadBE64(reinterpret_cast<const unsigned char*>(bytes.data()) + 21);
    EXPECT_EQ(stream, bytes.size() - 29);

    NoteDocument back;
    FormatIO_ZlibHTML reader;
    ASSERT_EQ(reader.Load(m_strPath.c_str(), back, -1), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
    EXPECT_NE(DocSummary(back).find("|pic blue.png"), std::string::npos);
    EXPECT_TRUE(reader.m_bFileLocked);
}

// The compressed container's own lines: the file's size and the end of the
// read on a load, the byte counts on a dump.
TEST_F(ZlibHtmlTest, LoadAndDumpLogTheirReadAndCounts)
{
    const std::string bytes = SavedBytes();
    {
        // The inner scope ends the first capture before the dump starts its own.
        DocLogCapture log;
        NoteDocument back;
        ASSERT_EQ(LoadFile(m_strPath, back), LOAD_OK);
        EXPECT_TRUE(log.Has("Document file size: " + std::to_string(bytes.size()), 1));
        EXPECT_TRUE(log.Has("Done reading", 1));
        EXPECT_TRUE(log.Lacks("Zlib processed bytes"));
    }
    DocLogCapture log;
    FormatIO_ZlibHTML format;
    ASSERT_TRUE(format.DumpFile(m_strPath.c_str(), m_dir.File("out.html").c_str(), nullptr));
    // The processed count is that of the whole file, with the 29 header bytes included.
    EXPECT_TRUE(log.Has("Zlib processed bytes: " + std::to_string(bytes.size()) +
                            ", written out: " + std::to_string(TempDir::ReadFile(m_dir.File("out.html")).size()),
                        1));
    EXPECT_TRUE(log.Lacks("Done reading"));
}

// Overwrites bytes 21 to 28 of a copy and leaves its length as it was. The input needs a complete
// header.
std::string SetStreamSize(const std::string& good, uint64_t value)
{
    std::string bytes = good;
    unsigned char size[8];
    ZtContainer::WriteBE64(size, value);
    bytes.replace(21, 8, reinterpret_cast<char*>(size), 8);
    return bytes;
}

TEST_F(ZlibHtmlTest, OtherTagAndLargerStoredSizeWithinTheFileStillLoad)
{
    std::string bytes = SavedBytes();
    // The new tag is also five bytes long, so the fields behind it stay at their offsets.
    bytes.replace(8, 5, "zlib9");
    bytes += std::string(100, 'z');  // trailing bytes the stream's end stops before
    // The stored size now counts the 100 extra bytes and still ends exactly at the end of the
    // file.
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, SetStreamSize(bytes, bytes.size() - 29)));
    NoteDocument back;
    FormatIO_ZlibHTML reader;
    EXPECT_EQ(reader.Load(m_strPath.c_str(), back, -1), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
}

struct tBroken {
    const char* name;
    std::string (*make)(const std::string& good);
};

// Each case breaks one thing. For a 1000-byte file, the second keeps 990 bytes and stores 961,
// which is 990 - 29, so the header agrees and only the stream is incomplete. The third stores 970
// where 971 is right. The last flips one bit in the checksum that ends a zlib stream.
const tBroken kBroken[] = {
    {"cut in tag", [](const std::string& g) { return g.substr(0, 11); }},
    {"stream cut, size fixed",
     [](const std::string& g) { return SetStreamSize(g.substr(0, g.size() - 10), g.size() - 39); }},
    {"stream size one short", [](const std::string& g) { return SetStreamSize(g, g.size() - 30); }},
    {"damaged checksum",
     [](const std::string& g) {
         std::string b = g;
         b[b.size() - 1] = (char)(b[b.size() - 1] ^ 1);
         return b;
     }},
};

TEST_F(ZlibHtmlTest, BrokenFilesFailAsParseErrorsAndLoadNothing)
{
    const std::string good = SavedBytes();
    for (const tBroken& c : kBroken) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TempDir::WriteFile(m_strPath, c.make(good)));
        NoteDocument doc;
        // The document starts with notes of its own, so a failed load that cleared it or added to
        // it would change the summary.
        ASSERT_TRUE(BuildDocFromOutline(doc, "Existing\n  Kept"));
        const std::string before = DocSummary(doc);
        FormatIO_ZlibHTML format;
        EXPECT_EQ(format.Load(m_strPath.c_str(), doc, -1), LOAD_PARSE_ERROR);
        EXPECT_EQ(DocSummary(doc), before);
        // A failed load must not leave the file locked, unlike a successful one.
        EXPECT_FALSE(format.m_bFileLocked);
    }
}

}  // namespace
