// The encrypted document container (.zte): header layout of a save, loads of
// every header version, interop with an independent Python implementation in
// both directions, and a table of broken files that must fail with the
// documented result and leave the document untouched.
#include "formats/FormatIOEncHtml.h"

#include "File64.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "SHA1.h"
#include "formats/FormatIOContainer.h"
#include "support/ContainerTestUtil.h"
#include "support/DocOutline.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kPassword[] = "Secret pass 1";

int SaveDoc(NoteDocument& doc, const std::string& path, FormatIO_EncHTML& format, bool append = false)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return format.Save(path.c_str(), walker, append);
}

int LoadDoc(const std::string& path, NoteDocument& doc, const char* password, FormatIO_EncHTML* use = nullptr)
{
    FormatIO_EncHTML own;
    FormatIO_EncHTML& format = use ? *use : own;
    format.SetPassword(password);
    return format.Load(path.c_str(), doc, -1);
}

std::string Sha1(const std::string& text)
{
    CSHA1 sha;
    sha.Reset();
    sha.Update(reinterpret_cast<const unsigned char*>(text.data()), (unsigned long)text.size());
    sha.Final();
    unsigned char out[20];
    sha.GetHash(out);
    return std::string(reinterpret_cast<char*>(out), 20);
}

class EncHtmlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BuildContainerDoc(m_doc);
        m_strHtml = RenderNativeHtml(m_doc);
        m_strPath = m_dir.File("doc.zte");
    }

    // A saved file of the fixture document.
    std::string SavedBytes(int version = 3)
    {
        FormatIO_EncHTML format;
        format.SetPassword(kPassword);
        format.m_nVersion = version;
        EXPECT_EQ(SaveDoc(m_doc, m_strPath, format), SAVE_OK);
        return TempDir::ReadFile(m_strPath);
    }

    TempDir m_dir;
    NoteDocument m_doc;
    std::string m_strHtml;
    std::string m_strPath;
};

TEST_F(EncHtmlTest, NewObjectSavesVersion3WithSaltedDigestAndExactStreamSize)
{
    FormatIO_EncHTML fresh;
    EXPECT_EQ(fresh.m_nVersion, 3);
    EXPECT_EQ(fresh.GetFormat(), FORMAT_HTML_ENC);
    EXPECT_TRUE(fresh.IsEncrypted());
    const std::string bytes = SavedBytes();
    ASSERT_GT(bytes.size(), 52u);
    EXPECT_EQ(bytes.substr(0, 8), "TARVOLIX");
    EXPECT_EQ(bytes.substr(8, 4), "enc3");
    const std::string salt = bytes.substr(12, 4);
    EXPECT_EQ(bytes.substr(16, 20), Sha1(std::string(kPassword) + salt));
    EXPECT_EQ(bytes.substr(36, 8), std::string(8, '\0'));
    const uint64_t stream = ZtContainer::ReadBE64(reinterpret_cast<const unsigned char*>(bytes.data()) + 44);
    std::string compressed;
    ASSERT_TRUE(ZtContainer::Deflate(m_strHtml, compressed));
    EXPECT_EQ(stream, compressed.size());
    EXPECT_EQ((bytes.size() - 52) % 8, 0u);
    EXPECT_EQ(bytes.size() - 52, (compressed.size() + 7) / 8 * 8);

    // Each save draws a fresh salt (a repeat has odds of 2^-32).
    EXPECT_NE(SavedBytes().substr(12, 4), salt);
}

TEST_F(EncHtmlTest, SavedFileLoadsBackAndKeepsTheFileLocked)
{
    SavedBytes();
    NoteDocument back;
    FormatIO_EncHTML format;
    ASSERT_EQ(LoadDoc(m_strPath, back, kPassword, &format), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
    EXPECT_NE(DocSummary(back).find("|pic blue.png"), std::string::npos) << DocSummary(back);
    EXPECT_NE(DocSummary(back).find("|att blob.bin 13"), std::string::npos);
    EXPECT_NE(DocSummary(back).find("    Grandchild"), std::string::npos);
    EXPECT_EQ(back.m_strUID, m_doc.m_strUID);
    EXPECT_TRUE(format.m_bFileLocked);
    EXPECT_FALSE(format.IsLoadedByAnotherProcess());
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
        format.m_nVersion = 3;
        ASSERT_EQ(LoadDoc(m_strPath, back, kPassword, &format), LOAD_OK);
        EXPECT_EQ(format.m_nVersion, version);
        EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
    }
}

TEST_F(EncHtmlTest, EmptyDocumentSavesAndLoads)
{
    NoteDocument empty;
    empty.m_strUID = "EmptyEmptyEmptyEmptyEm";
    FormatIO_EncHTML format;
    format.SetPassword(kPassword);
    ASSERT_EQ(SaveDoc(empty, m_strPath, format), SAVE_OK);
    NoteDocument back;
    EXPECT_EQ(LoadDoc(m_strPath, back, kPassword), LOAD_OK);
    EXPECT_EQ(back.GetNodeCount(), 0);
    EXPECT_EQ(back.m_strUID, empty.m_strUID);
}

TEST_F(EncHtmlTest, PythonDecryptsOurFileToTheSameNativeText)
{
    if (!ContainerPeerAvailable())
        FAIL() << "python3-cryptography (Blowfish) missing for " << ZT_PYTHON
               << " (scripts/install-deps.sh installs it)";
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::string bytes = SavedBytes(version);
        std::string inner;
        ASSERT_TRUE(RunContainerPeer({"decode-zte", kPassword}, bytes, inner));
        EXPECT_EQ(inner, m_strHtml);
    }
}

TEST_F(EncHtmlTest, EveryHeaderVersionBuiltByPythonLoads)
{
    if (!ContainerPeerAvailable())
        FAIL() << "python3-cryptography (Blowfish) missing for " << ZT_PYTHON
               << " (scripts/install-deps.sh installs it)";
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        std::string bytes;
        ASSERT_TRUE(RunContainerPeer({"encode-zte", kPassword, std::to_string(version)}, m_strHtml, bytes));
        ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
        NoteDocument back;
        FormatIO_EncHTML format;
        ASSERT_EQ(LoadDoc(m_strPath, back, kPassword, &format), LOAD_OK);
        EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
        EXPECT_EQ(format.m_nVersion, version);
        const unsigned char reserved[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(memcmp(format.m_reserved, reserved, 8), 0);
    }
}

TEST_F(EncHtmlTest, Version2FileIsSavedAgainAsVersion2WithItsReservedBytes)
{
    if (!ContainerPeerAvailable())
        FAIL() << "python3-cryptography (Blowfish) missing for " << ZT_PYTHON
               << " (scripts/install-deps.sh installs it)";
    std::string bytes;
    ASSERT_TRUE(RunContainerPeer({"encode-zte", kPassword, "2"}, m_strHtml, bytes));
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
    NoteDocument back;
    FormatIO_EncHTML format;
    ASSERT_EQ(LoadDoc(m_strPath, back, kPassword, &format), LOAD_OK);
    const std::string again = m_dir.File("again.zte");
    ASSERT_EQ(SaveDoc(back, again, format), SAVE_OK);
    const std::string saved = TempDir::ReadFile(again);
    EXPECT_EQ(saved.substr(8, 4), "enc2");
    EXPECT_EQ(saved.substr(32, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string inner;
    ASSERT_TRUE(RunContainerPeer({"decode-zte", kPassword}, saved, inner));
    EXPECT_EQ(inner, RenderNativeHtml(back));
}

// A stored size larger than the stream means the rest of the file: the
// stream's own end stops the inflater. Version 2 has its size 8 bytes earlier.
TEST_F(EncHtmlTest, StoredStreamSizeLargerThanTheStreamLoadsCompletely)
{
    for (int version : {2, 3}) {
        const std::string good = SavedBytes(version);
        const size_t field = version == 3 ? 44 : 40;
        const uint64_t stream = ZtContainer::ReadBE64(reinterpret_cast<const unsigned char*>(good.data()) + field);
        const struct {
            const char* name;
            uint64_t size;
        } kSizes[] = {
            {"one byte more", stream + 1},
            {"one block more", stream + 8},
            {"twice", stream * 2},
            {"256 times", stream * 256},
            {"largest", ~0ULL},
        };
        for (const auto& c : kSizes) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            std::string bytes = good;
            unsigned char size[8];
            ZtContainer::WriteBE64(size, c.size);
            bytes.replace(field, 8, reinterpret_cast<char*>(size), 8);
            ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
            NoteDocument back;
            FormatIO_EncHTML format;
            EXPECT_EQ(LoadDoc(m_strPath, back, kPassword, &format), LOAD_OK);
            EXPECT_EQ(format.m_nVersion, version);
            EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
            // Short of the stream still fails.
            ZtContainer::WriteBE64(size, stream - 1);
            bytes.replace(field, 8, reinterpret_cast<char*>(size), 8);
            ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
            NoteDocument none;
            EXPECT_EQ(LoadDoc(m_strPath, none, kPassword), LOAD_PARSE_ERROR);
            EXPECT_EQ(none.GetNodeCount(), 0);
        }
    }
}

// A broken file: the load fails with its code and adds nothing.
struct tBroken {
    const char* name;
    std::string (*make)(const std::string& good);
    const char* password;
    int result;
};

std::string SetStreamSize(const std::string& good, uint64_t value)
{
    std::string bytes = good;
    unsigned char size[8];
    ZtContainer::WriteBE64(size, value);
    bytes.replace(44, 8, reinterpret_cast<char*>(size), 8);
    return bytes;
}

const tBroken kBroken[] = {
    {"wrong password", [](const std::string& g) { return g; }, "Secret pass 2", LOAD_BAD_PASSWORD},
    {"password differing in case", [](const std::string& g) { return g; }, "secret pass 1", LOAD_BAD_PASSWORD},
    {"empty password", [](const std::string& g) { return g; }, "", LOAD_BAD_PASSWORD},
    {"empty file", [](const std::string&) { return std::string(); }, kPassword, LOAD_PARSE_ERROR},
    {"bad magic", [](const std::string& g) { return "TARVOLIY" + g.substr(8); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in magic", [](const std::string& g) { return g.substr(0, 5); }, kPassword, LOAD_PARSE_ERROR},
    {"cut after magic", [](const std::string& g) { return g.substr(0, 8); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in tag", [](const std::string& g) { return g.substr(0, 10); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in salt", [](const std::string& g) { return g.substr(0, 14); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in digest", [](const std::string& g) { return g.substr(0, 30); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in reserved", [](const std::string& g) { return g.substr(0, 40); }, kPassword, LOAD_PARSE_ERROR},
    {"cut in stream size", [](const std::string& g) { return g.substr(0, 48); }, kPassword, LOAD_PARSE_ERROR},
    {"header only", [](const std::string& g) { return g.substr(0, 52); }, kPassword, LOAD_PARSE_ERROR},
    {"body cut by a block", [](const std::string& g) { return g.substr(0, g.size() - 8); }, kPassword,
     LOAD_PARSE_ERROR},
    {"body cut in a block", [](const std::string& g) { return g.substr(0, g.size() - 3); }, kPassword,
     LOAD_PARSE_ERROR},
    {"stream size 0", [](const std::string& g) { return SetStreamSize(g, 0); }, kPassword, LOAD_PARSE_ERROR},
    {"stream size short of the stream", [](const std::string& g) { return SetStreamSize(g, (g.size() - 52) / 2); },
     kPassword, LOAD_PARSE_ERROR},
    {"damaged compressed data",
     [](const std::string& g) {
         std::string b = g;
         for (size_t i = 52 + 64; i < 52 + 72 && i < b.size(); ++i)
             b[i] = (char)(b[i] ^ 0x5A);
         return b;
     },
     kPassword, LOAD_PARSE_ERROR},
};

TEST_F(EncHtmlTest, BrokenFilesFailWithTheirCodeAndLoadNothing)
{
    const std::string good = SavedBytes();
    for (const tBroken& c : kBroken) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TempDir::WriteFile(m_strPath, c.make(good)));
        NoteDocument doc;
        ASSERT_TRUE(BuildDocFromOutline(doc, "Existing\n  Kept"));
        const std::string before = DocSummary(doc);
        FormatIO_EncHTML format;
        format.SetPassword(c.password);
        EXPECT_EQ(format.Load(m_strPath.c_str(), doc, -1), c.result);
        EXPECT_EQ(DocSummary(doc), before);
        EXPECT_FALSE(format.m_bFileLocked);
    }
}

TEST_F(EncHtmlTest, MissingFileAndMissingAppendTarget)
{
    NoteDocument doc;
    EXPECT_EQ(LoadDoc(m_dir.File("none.zte"), doc, kPassword), LOAD_FILE_NOT_FOUND);
    FormatIO_EncHTML format;
    format.SetPassword(kPassword);
    EXPECT_EQ(SaveDoc(m_doc, m_dir.File("none.zte"), format, true), SAVE_OPEN_FAILED);
    EXPECT_FALSE(TempDir::Exists(m_dir.File("none.zte")));
    FormatIO_EncHTML noPassword;
    EXPECT_EQ(SaveDoc(m_doc, m_strPath, noPassword), SAVE_FAILED);
}

TEST_F(EncHtmlTest, AppendWritesASecondContainerAfterTheExistingBytes)
{
    const std::string prefix = "existing bytes\n";
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, prefix));
    FormatIO_EncHTML format;
    format.SetPassword(kPassword);
    ASSERT_EQ(SaveDoc(m_doc, m_strPath, format, true), SAVE_OK);
    const std::string bytes = TempDir::ReadFile(m_strPath);
    ASSERT_EQ(bytes.substr(0, prefix.size()), prefix);
    std::string html;
    int version = 0;
    unsigned char reserved[8];
    EXPECT_EQ(FormatIO_EncHTML::DecodeContainer(bytes.substr(prefix.size()), kPassword, html, version, reserved, false),
              LOAD_OK);
    EXPECT_EQ(html, m_strHtml);
    EXPECT_EQ(version, 3);
}

TEST_F(EncHtmlTest, SaveOverALongerFileLeavesNoOldBytes)
{
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, std::string(200000, 'x')));
    const std::string bytes = SavedBytes();
    EXPECT_LT(bytes.size(), 200000u);
    NoteDocument back;
    EXPECT_EQ(LoadDoc(m_strPath, back, kPassword), LOAD_OK);
}

TEST_F(EncHtmlTest, DumpFileWritesTheInnerText)
{
    SavedBytes(2);
    FormatIO_EncHTML format;
    const std::string out = m_dir.File("dump.ztd");
    ASSERT_TRUE(format.DumpFile(m_strPath.c_str(), out.c_str(), kPassword));
    EXPECT_EQ(TempDir::ReadFile(out), m_strHtml);
    EXPECT_EQ(format.m_nVersion, 2);
    EXPECT_FALSE(format.DumpFile(m_strPath.c_str(), out.c_str(), "wrong"));
}

// The output is only replaced once the input decoded: a wrong password (or a
// damaged file) leaves what was there, and a good dump gives the bytes
// Python's own decoder reads from the same container.
TEST_F(EncHtmlTest, DumpFileKeepsTheOldOutputUntilTheInputDecodes)
{
    const std::string out = m_dir.File("dump.ztd");
    const std::string old = std::string(300000, 'o') + "old output\n";
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::string container = SavedBytes(version);
        ASSERT_TRUE(TempDir::WriteFile(out, old));
        FormatIO_EncHTML format;
        EXPECT_FALSE(format.DumpFile(m_strPath.c_str(), out.c_str(), "wrong"));
        EXPECT_EQ(TempDir::ReadFile(out), old);
        std::string cut = container.substr(0, container.size() - 9);
        ASSERT_TRUE(TempDir::WriteFile(m_dir.File("cut.zte"), cut));
        EXPECT_FALSE(format.DumpFile(m_dir.File("cut.zte").c_str(), out.c_str(), kPassword));
        EXPECT_EQ(TempDir::ReadFile(out), old);
        EXPECT_FALSE(TempDir::Exists(out + ".part"));

        ASSERT_TRUE(format.DumpFile(m_strPath.c_str(), out.c_str(), kPassword));
        std::string inner;
        ASSERT_TRUE(RunContainerPeer({"decode-zte", kPassword}, container, inner));
        EXPECT_EQ(TempDir::ReadFile(out), inner);
        EXPECT_EQ(inner, m_strHtml);
        EXPECT_FALSE(TempDir::Exists(out + ".part"));
    }
}

TEST(EncHtmlSalt, SaltBytesAreAppendedLeastSignificantFirst)
{
    std::string pw = "pw";
    FormatIO_EncHTML::SaltPassword(pw, 0x04030201);
    EXPECT_EQ(pw, "pw\x01\x02\x03\x04");
}

}  // namespace
