// The zlib document container (.ztz): header layout of a save, interop with
// Python's zlib in both directions, the same document as a plain native load
// of the same text (repairs included), append, and a table of broken files
// that must fail with the documented result and leave the document untouched.
#include "formats/FormatIOZlibHtml.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOContainer.h"
#include "support/ContainerTestUtil.h"
#include "support/DocOutline.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

int SaveDoc(NoteDocument& doc, const std::string& path, FormatIO_ZlibHTML& format, bool append = false)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return format.Save(path.c_str(), walker, append);
}

class ZlibHtmlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BuildContainerDoc(m_doc);
        m_strHtml = RenderNativeHtml(m_doc);
        m_strPath = m_dir.File("doc.ztz");
    }

    std::string SavedBytes()
    {
        FormatIO_ZlibHTML format;
        EXPECT_EQ(SaveDoc(m_doc, m_strPath, format), SAVE_OK);
        return TempDir::ReadFile(m_strPath);
    }

    TempDir m_dir;
    NoteDocument m_doc;
    std::string m_strHtml;
    std::string m_strPath;
};

TEST_F(ZlibHtmlTest, SavedFileIsTheHeaderAndTheExactZlibStream)
{
    FormatIO_ZlibHTML fresh;
    EXPECT_EQ(fresh.GetFormat(), FORMAT_HTML_ZLIB);
    EXPECT_FALSE(fresh.IsEncrypted());
    const std::string bytes = SavedBytes();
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

TEST_F(ZlibHtmlTest, PythonInflatesOurFileAndOurLoaderReadsPythonsFile)
{
    std::string inner;
    ASSERT_TRUE(RunContainerPeer({"decode-ztz"}, SavedBytes(), inner));
    EXPECT_EQ(inner, m_strHtml);

    std::string bytes;
    ASSERT_TRUE(RunContainerPeer({"encode-ztz"}, m_strHtml, bytes));
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
    NoteDocument back;
    FormatIO_ZlibHTML reader;
    ASSERT_EQ(reader.Load(m_strPath.c_str(), back, -1), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
    // The reserved bytes are carried to the next save unchanged.
    const std::string again = m_dir.File("again.ztz");
    ASSERT_EQ(SaveDoc(back, again, reader), SAVE_OK);
    EXPECT_EQ(TempDir::ReadFile(again).substr(13, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
}

TEST_F(ZlibHtmlTest, LoadRunsTheSamePassesAsAPlainNativeLoad)
{
    // Two notes with the same ID (remapped on load) and a bold never closed
    // (closed at the note's end).
    std::string html = m_strHtml;
    const std::string first = m_doc.GetNodeByIdx(0).strID;
    const std::string last = m_doc.GetNodeByIdx(4).strID;
    for (size_t pos = html.find(last); pos != std::string::npos; pos = html.find(last, pos))
        html.replace(pos, last.size(), first);
    const size_t text = html.find("Note Last");
    ASSERT_NE(text, std::string::npos);
    html.insert(text, "<b>");

    const std::string plainPath = m_dir.File("plain.ztd");
    ASSERT_TRUE(TempDir::WriteFile(plainPath, html));
    NoteDocument plain;
    FormatIO_HTML plainReader;
    ASSERT_EQ(plainReader.Load(plainPath.c_str(), plain, -1), LOAD_OK);

    std::string bytes;
    ASSERT_TRUE(FormatIO_ZlibHTML::EncodeContainer(html, FormatIO_ZlibHTML().m_reserved, bytes));
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
    NoteDocument zipped;
    FormatIO_ZlibHTML reader;
    ASSERT_EQ(reader.Load(m_strPath.c_str(), zipped, -1), LOAD_OK);

    EXPECT_EQ(DocSummary(zipped), DocSummary(plain));
    std::set<std::string> ids;
    for (int i = 0; i < zipped.GetNodeCount(); ++i)
        ids.insert(zipped.GetNodeByIdx((uint64_t)i).strID);
    EXPECT_EQ(ids.size(), (size_t)zipped.GetNodeCount());
    const RichText& lastText = zipped.GetNodeByIdx(4).pData->richText;
    ASSERT_EQ(lastText.lstFmt.size(), plain.GetNodeByIdx(4).pData->richText.lstFmt.size());
    EXPECT_EQ(lastText.lstFmt.size() % 2, 0u);
}

TEST_F(ZlibHtmlTest, OtherTagAndLargerStoredSizeWithinTheFileStillLoad)
{
    std::string bytes = SavedBytes();
    bytes.replace(8, 5, "zlib9");
    bytes += std::string(100, 'z');  // trailing bytes the stream's end stops before
    unsigned char size[8];
    ZtContainer::WriteBE64(size, bytes.size() - 29);
    bytes.replace(21, 8, reinterpret_cast<char*>(size), 8);
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, bytes));
    NoteDocument back;
    FormatIO_ZlibHTML reader;
    EXPECT_EQ(reader.Load(m_strPath.c_str(), back, -1), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
}

struct tBroken {
    const char* name;
    std::string (*make)(const std::string& good);
};

std::string SetStreamSize(const std::string& good, uint64_t value)
{
    std::string bytes = good;
    unsigned char size[8];
    ZtContainer::WriteBE64(size, value);
    bytes.replace(21, 8, reinterpret_cast<char*>(size), 8);
    return bytes;
}

// A stored size larger than the stream means the rest of the file: the
// stream's own end stops the inflater.
TEST_F(ZlibHtmlTest, StoredStreamSizeLargerThanTheStreamLoadsCompletely)
{
    const std::string good = SavedBytes();
    const uint64_t stream = good.size() - 29;
    const struct {
        const char* name;
        uint64_t size;
    } kSizes[] = {
        {"one byte more", stream + 1},
        {"twice", stream * 2},
        {"256 times", stream * 256},
        {"largest", ~0ULL},
        {"exact", stream},
    };
    for (const auto& c : kSizes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TempDir::WriteFile(m_strPath, SetStreamSize(good, c.size)));
        NoteDocument back;
        FormatIO_ZlibHTML reader;
        EXPECT_EQ(reader.Load(m_strPath.c_str(), back, -1), LOAD_OK);
        EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
    }
}

TEST_F(ZlibHtmlTest, BodyInflatingPastTheMaximumIsRefusedWhileInflating)
{
    const std::string good = SavedBytes();
    std::string bomb;
    ASSERT_TRUE(ZtContainer::Deflate(m_strHtml + std::string(4 << 20, ' '), bomb));
    const std::string file = SetStreamSize(good.substr(0, 29) + bomb, bomb.size());
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, file));
    const uint64_t before = ZtContainer::SetMaxDecodedSize(1 << 20);
    NoteDocument doc;
    FormatIO_ZlibHTML format;
    EXPECT_EQ(format.Load(m_strPath.c_str(), doc, -1), LOAD_PARSE_ERROR);
    EXPECT_EQ(doc.GetNodeCount(), 0);
    // The same document within the maximum loads.
    ZtContainer::SetMaxDecodedSize(m_strHtml.size());
    ASSERT_TRUE(TempDir::WriteFile(m_strPath, good));
    NoteDocument back;
    FormatIO_ZlibHTML reader;
    EXPECT_EQ(reader.Load(m_strPath.c_str(), back, -1), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
    EXPECT_EQ(ZtContainer::SetMaxDecodedSize(before), m_strHtml.size());
    EXPECT_EQ(before, ZtContainer::kMaxDecodedSize);
}

const tBroken kBroken[] = {
    {"empty file", [](const std::string&) { return std::string(); }},
    {"bad magic", [](const std::string& g) { return "tARVOLIX" + g.substr(8); }},
    {"cut in magic", [](const std::string& g) { return g.substr(0, 3); }},
    {"cut in tag", [](const std::string& g) { return g.substr(0, 11); }},
    {"cut in reserved", [](const std::string& g) { return g.substr(0, 17); }},
    {"cut in stream size", [](const std::string& g) { return g.substr(0, 25); }},
    {"header only", [](const std::string& g) { return g.substr(0, 29); }},
    {"stream cut", [](const std::string& g) { return g.substr(0, g.size() - 10); }},
    {"stream cut, size fixed",
     [](const std::string& g) { return SetStreamSize(g.substr(0, g.size() - 10), g.size() - 39); }},
    {"stream size 0", [](const std::string& g) { return SetStreamSize(g, 0); }},
    {"stream size one short", [](const std::string& g) { return SetStreamSize(g, g.size() - 30); }},
    {"stream size half", [](const std::string& g) { return SetStreamSize(g, (g.size() - 29) / 2); }},
    {"damaged zlib data",
     [](const std::string& g) {
         std::string b = g;
         for (size_t i = 29 + 40; i < 29 + 48 && i < b.size(); ++i)
             b[i] = (char)(b[i] ^ 0x5A);
         return b;
     }},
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
        ASSERT_TRUE(BuildDocFromOutline(doc, "Existing\n  Kept"));
        const std::string before = DocSummary(doc);
        FormatIO_ZlibHTML format;
        EXPECT_EQ(format.Load(m_strPath.c_str(), doc, -1), LOAD_PARSE_ERROR);
        EXPECT_EQ(DocSummary(doc), before);
        EXPECT_FALSE(format.m_bFileLocked);
    }
}

TEST_F(ZlibHtmlTest, AppendWritesASecondContainerWithItsOwnSize)
{
    const std::string first = SavedBytes();
    FormatIO_ZlibHTML format;
    EXPECT_EQ(SaveDoc(m_doc, m_dir.File("none.ztz"), format, true), SAVE_OPEN_FAILED);
    ASSERT_EQ(SaveDoc(m_doc, m_strPath, format, true), SAVE_OK);
    const std::string bytes = TempDir::ReadFile(m_strPath);
    ASSERT_EQ(bytes.substr(0, first.size()), first);
    const std::string second = bytes.substr(first.size());
    EXPECT_EQ(ZtContainer::ReadBE64(reinterpret_cast<const unsigned char*>(second.data()) + 21), second.size() - 29);
    std::string html;
    int version = 0;
    unsigned char reserved[8];
    EXPECT_EQ(FormatIO_ZlibHTML::DecodeContainer(second, html, version, reserved, false), LOAD_OK);
    EXPECT_EQ(html, m_strHtml);
    // The first container still loads from the start of the file.
    NoteDocument back;
    EXPECT_EQ(format.Load(m_strPath.c_str(), back, -1), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
}

TEST_F(ZlibHtmlTest, CancelledLoadIsAbortedBeforeAnyNoteArrives)
{
    SavedBytes();
    NoteDocument doc;
    FormatIO_ZlibHTML format;
    ProgressInfo::_bCanceled = true;
    const int result = format.Load(m_strPath.c_str(), doc, -1);
    ProgressInfo::_bCanceled = false;
    EXPECT_EQ(result, LOAD_ABORTED);
    EXPECT_EQ(doc.GetNodeCount(), 0);
}

TEST_F(ZlibHtmlTest, DumpFileWritesTheInflatedText)
{
    SavedBytes();
    FormatIO_ZlibHTML format;
    const std::string out = m_dir.File("dump.ztd");
    ASSERT_TRUE(format.DumpFile(m_strPath.c_str(), out.c_str(), nullptr));
    EXPECT_EQ(TempDir::ReadFile(out), m_strHtml);
    EXPECT_FALSE(format.DumpFile(m_dir.File("none.ztz").c_str(), out.c_str(), nullptr));
}

TEST_F(ZlibHtmlTest, DumpFileKeepsTheOldOutputUntilTheInputDecodes)
{
    const std::string container = SavedBytes();
    const std::string out = m_dir.File("dump.ztd");
    const std::string old = std::string(300000, 'o') + "old output\n";
    std::string damaged = container;
    damaged[damaged.size() / 2] ^= 0x55;
    damaged[damaged.size() / 2 + 1] ^= 0x55;
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("damaged.ztz"), damaged));
    const std::string inputs[] = {m_dir.File("damaged.ztz"), m_dir.File("none.ztz")};
    FormatIO_ZlibHTML format;
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        ASSERT_TRUE(TempDir::WriteFile(out, old));
        EXPECT_FALSE(format.DumpFile(in.c_str(), out.c_str(), nullptr));
        EXPECT_EQ(TempDir::ReadFile(out), old);
        EXPECT_FALSE(TempDir::Exists(out + ".part"));
    }
    ASSERT_TRUE(format.DumpFile(m_strPath.c_str(), out.c_str(), nullptr));
    std::string inner;
    ASSERT_TRUE(RunContainerPeer({"decode-ztz"}, container, inner));
    EXPECT_EQ(TempDir::ReadFile(out), inner);
    EXPECT_FALSE(TempDir::Exists(out + ".part"));
}

}  // namespace
