// The encrypted document container (.zte), what only it has: the header
// layout of a save with its salted digest, loads of every header version,
// the version and reserved bytes kept across a save, the password's part in
// loads, saves and dumps, and the broken headers of its own fields. The
// cases both containers share are in FormatIOHtmlContainer_test.cpp.
#include "formats/FormatIOEncHtml.h"

#include "NoteDocument.h"
#include "SHA1.h"
#include "formats/FormatIOContainer.h"
#include "support/DocLogCapture.h"
#include "support/ContainerTestFixture.h"
#include "support/ContainerTestUtil.h"
#include "support/DocOutline.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the bytes an encrypted save writes and how loads and dumps read them back. SavedBytes
// writes the fixture's document to m_strPath and returns the file's bytes, so a test can inspect
// them, break them or load the path again, then compare with m_doc or m_strHtml. A version 3 file
// has the magic at 0, tag at 8, salt at 12, digest at 16, reserved bytes at 36, stream size at 44
// and the body from 52. In version 2 the reserved bytes start at 32.
const char* const kPassword = kContainerPassword;

std::string Sha1(const std::string& text)
{
    CSHA1 sha;
    sha.Reset();
    sha.Update(reinterpret_cast<const unsigned char*>(text.data()), (unsigned long)text.size());
    sha.Final();
    unsigned char out[20];
    sha.GetHash(out);
    // The length is passed because a digest can hold zero bytes, which would end a plain C string
    // early.
    return std::string(reinterpret_cast<char*>(out), 20);
}

using EncHtmlTest = ContainerTest<EncHtmlTraits>;

TEST_F(EncHtmlTest, NewObjectSavesVersion3WithSaltedDigestAndExactStreamSize)
{
    FormatIO_EncHTML fresh;
    EXPECT_EQ(fresh.m_nVersion, 3);
    EXPECT_EQ(fresh.GetFormat(), FORMAT_HTML_ENC);
    EXPECT_TRUE(fresh.IsEncrypted());
    const std::string bytes = SavedBytes();
    // The checks below cut at fixed offsets up to 52, so a file without a body has to stop the
    // test here.
    ASSERT_GT(bytes.size(), 52u);
    EXPECT_EQ(bytes.substr(0, 8), "TARVOLIX");
    EXPECT_EQ(bytes.substr(8, 4), "enc3");
    const std::string salt = bytes.substr(12, 4);
    // The digest covers the password followed by the salt's four bytes in file order.
    EXPECT_EQ(bytes.substr(16, 20), Sha1(std::string(kPassword) + salt));
    // The length is spelled out because a literal of zeros would compare as an empty string.
    EXPECT_EQ(bytes.substr(36, 8), std::string(8, '\0'));
    const uint64_t stream = ZtContainer::ReadBE64(reinterpret_cast<const unsigned char*>(bytes.data()) + 44);
    std::string compressed;
    ASSERT_TRUE(ZtContainer::Deflate(m_strHtml, compressed));
    EXPECT_EQ(stream, compressed.size());
    EXPECT_EQ((bytes.size() - 52) % 8, 0u);
    // The body is the stream rounded up to whole blocks of 8: a stream of 13 bytes gives (13 + 7)
    // / 8 * 8 = 16, and one of 16 stays 16. The size stored at 44 is the unrounded one.
    EXPECT_EQ(bytes.size() - 52, (compressed.size() + 7) / 8 * 8);

    // Each save draws a fresh salt (a repeat has odds of 2^-32).
    EXPECT_NE(SavedBytes().substr(12, 4), salt);
}

TEST_F(EncHtmlTest, OwnFilesOfEveryVersionLoadBackWithTheirVersion)
{
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::string bytes = SavedBytes(version);
        EXPECT_EQ(bytes.substr(8, 4), version == 3 ? "enc3" : version == 2 ? "enc2" : bytes.substr(8, 4));
        EXPECT_EQ((bytes.size() - FormatIO_EncHTML::HeaderSize(version)) % 8, 0u);
        NoteDocument back;
        FormatIO_EncHTML format;
        // Set to a known value so that a result of 1 or 2 can only have come from the file.
        format.m_nVersion = 3;
        ASSERT_EQ(LoadFile(m_strPath, back, &format), LOAD_OK);
        EXPECT_EQ(format.m_nVersion, version);
        EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
    }
}

TEST_F(EncHtmlTest, Version2FileIsSavedAgainAsVersion2WithItsReservedBytes)
{
    ASSERT_TRUE(ContainerPeerAvailable()) << kContainerPeerMissing;
    std::string bytes;
    ASSERT_TRUE(RunContainerPeer({"encode-zte", kPassword, "2"}, m_strHtml, bytes));
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
    NoteDocument back;
    FormatIO_EncHTML format;
    ASSERT_EQ(LoadFile(m_strPath, back, &format), LOAD_OK);
    const std::string again = m_dir.File("again.zte");
    // The format object that loaded the file also does the save, which is how version 2 and the
    // reserved bytes reach the new file.
    ASSERT_EQ(SaveContainerDoc(back, again, format), SAVE_OK);
    const std::string saved = TempDir::ReadFile(again);
    EXPECT_EQ(saved.substr(8, 4), "enc2");
    EXPECT_EQ(saved.substr(32, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string inner;
    ASSERT_TRUE(RunContainerPeer({"decode-zte", kPassword}, saved, inner));
    EXPECT_EQ(inner, RenderNativeHtml(back));
}

// A broken file: the load fails with its code and adds nothing.
struct tBroken {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture; each takes the good
    // bytes and returns its own broken copy.
    std::string (*make)(const std::string& good);
    const char* password;
    int result;
};

// The cuts follow the version 3 layout: 8 leaves just the magic, 10 ends inside the tag, 14 inside
// the salt and 30 inside the digest. Dropping 3 bytes leaves 5 in the last block of 8. An intact
// file with another password has its own result code, apart from the parse errors.
const tBroken kBroken[] = {
    {"wrong password", [](const std::string& g) { return g; }, "Secret pass 2", LOAD_BAD_PASSWORD},
    {"password differing in case", [](const std::string& g) { return g; }, "secret pass 1", LOAD_BAD_PASSWORD},
    {"empty password", [](const std::string& g) { return g; }, "", LOAD_BAD_PASSWORD},
    {"cut after magic", [](const std::string& g) { return g.substr(0, 8); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in tag", [](const std::string& g) { return g.substr(0, 10); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in salt", [](const std::string& g) { return g.substr(0, 14); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in digest", [](const std::string& g) { return g.substr(0, 30); }, kPassword, LOAD_PARSE_ERROR},
    {"body cut in a block", [](const std::string& g) { return g.substr(0, g.size() - 3); }, kPassword,
     LOAD_PARSE_ERROR},
};

TEST_F(EncHtmlTest, BrokenFilesFailWithTheirCodeAndLoadNothing)
{
    const std::string good = SavedBytes();
    for (const tBroken& c : kBroken) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TempDir::WriteFile(m_strPath, c.make(good)));
        NoteDocument doc;
        // The target already holds notes, so a failed load that cleared the document or added to
        // it would change the summary.
        ASSERT_TRUE(BuildDocFromOutline(doc, "Existing\n  Kept"));
        const std::string before = DocSummary(doc);
        FormatIO_EncHTML format;
        format.SetPassword(c.password);
        EXPECT_EQ(format.Load(m_strPath.c_str(), doc, -1), c.result);
        EXPECT_EQ(DocSummary(doc), before);
        EXPECT_FALSE(format.m_bFileLocked);
    }
}

TEST_F(EncHtmlTest, SaveWithoutAPasswordFails)
{
    FormatIO_EncHTML noPassword;
    EXPECT_EQ(SaveContainerDoc(m_doc, m_strPath, noPassword), SAVE_FAILED);
    EXPECT_FALSE(TempDir::Exists(m_strPath));
}

TEST_F(EncHtmlTest, DumpFileTakesTheFilesVersionAndNeedsItsPassword)
{
    SavedBytes(2);
    FormatIO_EncHTML format;
    const std::string out = m_dir.File("dump.ztd");
    ASSERT_TRUE(format.DumpFile(m_strPath.c_str(), out.c_str(), kPassword));
    EXPECT_EQ(TempDir::ReadFile(out), m_strHtml);
    // The object started at version 3, so the 2 was read from the dumped file.
    EXPECT_EQ(format.m_nVersion, 2);
    EXPECT_FALSE(format.DumpFile(m_strPath.c_str(), out.c_str(), "wrong"));
}

// A dump names the zlib stream's counts where the file has one (2 and 3).
TEST_F(EncHtmlTest, DumpLogsTheZlibCountsOfVersionsWithAStream)
{
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::string bytes = SavedBytes(version);
        DocLogCapture log;
        FormatIO_EncHTML format;
        ASSERT_TRUE(format.DumpFile(m_strPath.c_str(), m_dir.File("dump.ztd").c_str(), kPassword));
        if (version == 1)
            EXPECT_TRUE(log.Lacks("Zlib processed bytes"));
        else
            EXPECT_TRUE(log.Has("Zlib processed bytes: " + std::to_string(bytes.size()) +
                                    ", written out: " + std::to_string(m_strHtml.size()),
                                1));
    }
}

TEST(EncHtmlSalt, SaltBytesAreAppendedLeastSignificantFirst)
{
    std::string pw = "pw";
    // The lowest byte, 0x01, goes first and 0x04 last, the order in which the salt lies in a
    // version 3 header.
    FormatIO_EncHTML::SaltPassword(pw, 0x04030201);
    EXPECT_EQ(pw, "pw\x01\x02\x03\x04");
}

}  // namespace
