// What both document containers (.zte, .ztz) share, as one typed suite:
// save and load back, interop with the Python peer in both directions, the
// same passes as a plain native load, stored sizes, broken files that fail
// and load nothing, append, cancel, and DumpFile keeping the old output.
// Each container's own header layout and cases are in its own test file.
#include "formats/FormatIOHtmlContainer.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "formats/FormatIOContainer.h"
#include "support/ContainerTestFixture.h"
#include "support/ContainerTestUtil.h"
#include "support/DocOutline.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

namespace {

// Runs each test below once for the encrypted and once for the zlib container. The traits type
// supplies what differs: the format class, its versions, header offsets, keys and peer commands. A
// test usually calls SavedBytes, which leaves a good file at m_strPath, changes or replaces that
// file, then loads or dumps it and compares with m_doc or m_strHtml. Members are reached through
// this-> because the base class depends on the template parameter. Two tests change process-wide
// state, the decoded size limit and the cancel flag, and have to put it back.
template <typename Traits>
class HtmlContainerTest : public ContainerTest<Traits>
{
};

// Gives the two instances readable suffixes in the test names in place of the indexes 0 and 1; the
// index passed in is ignored.
struct ContainerNames {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, EncHtmlTraits> ? "Enc" : "Zlib";
    }
};

using ContainerTypes = ::testing::Types<EncHtmlTraits, ZlibHtmlTraits>;
TYPED_TEST_SUITE(HtmlContainerTest, ContainerTypes, ContainerNames);

// Overwrites the 8 bytes at field with value, highest byte first, and keeps the file's length. A
// value of 300 is stored as six zero bytes, then 01 2C.
std::string WithStreamSize(const std::string& good, size_t field, uint64_t value)
{
    std::string bytes = good;
    unsigned char size[8];
    ZtContainer::WriteBE64(size, value);
    bytes.replace(field, 8, reinterpret_cast<char*>(size), 8);
    return bytes;
}

TYPED_TEST(HtmlContainerTest, SavedFileLoadsBackAndKeepsTheFileLocked)
{
    this->SavedBytes();
    NoteDocument back;
    typename TypeParam::Format format;
    ASSERT_EQ(this->LoadFile(this->m_strPath, back, &format), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(this->m_doc));
    // These three look for an image, an attachment and a nested note by text, since two summaries
    // that both lacked them would still be equal.
    EXPECT_NE(DocSummary(back).find("|pic blue.png"), std::string::npos) << DocSummary(back);
    EXPECT_NE(DocSummary(back).find("|att blob.bin 13"), std::string::npos);
    EXPECT_NE(DocSummary(back).find("    Grandchild"), std::string::npos);
    EXPECT_EQ(back.m_strUID, this->m_doc.m_strUID);
    EXPECT_TRUE(format.m_bFileLocked);
    // The lock was taken by this process, so it must not be reported as another one's.
    EXPECT_FALSE(format.IsLoadedByAnotherProcess());
}

TYPED_TEST(HtmlContainerTest, EmptyDocumentSavesAndLoads)
{
    NoteDocument empty;
    // With no notes to compare, the document's own ID is what shows that the content made the
    // trip.
    empty.m_strUID = "EmptyEmptyEmptyEmptyEm";
    typename TypeParam::Format format;
    // The format needs its setup before a save: an encrypted one without a password would fail.
    TypeParam::Prepare(format);
    ASSERT_EQ(SaveContainerDoc(empty, this->m_strPath, format), SAVE_OK);
    NoteDocument back;
    EXPECT_EQ(this->LoadFile(this->m_strPath, back), LOAD_OK);
    EXPECT_EQ(back.GetNodeCount(), 0);
    EXPECT_EQ(back.m_strUID, empty.m_strUID);
}

TYPED_TEST(HtmlContainerTest, PeerDecodesOurFileOfEveryVersionToTheSameNativeText)
{
    ASSERT_TRUE(TypeParam::PeerReady()) << kContainerPeerMissing;
    for (int version : TypeParam::Versions()) {
        SCOPED_TRACE(version);
        std::string inner;
        // SavedBytes runs once per version, so the peer gets a file written in exactly that
        // version's layout.
        ASSERT_TRUE(RunContainerPeer(TypeParam::PeerDecode(), this->SavedBytes(version), inner));
        EXPECT_EQ(inner, this->m_strHtml);
    }
}

TYPED_TEST(HtmlContainerTest, FileOfEveryVersionBuiltByThePeerLoadsWithItsVersionAndReservedBytes)
{
    ASSERT_TRUE(TypeParam::PeerReady()) << kContainerPeerMissing;
    for (int version : TypeParam::Versions()) {
        SCOPED_TRACE(version);
        std::string bytes;
        ASSERT_TRUE(RunContainerPeer(TypeParam::PeerEncode(version), this->m_strHtml, bytes));
        ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, bytes));
        NoteDocument back;
        typename TypeParam::Format format;
        ASSERT_EQ(this->LoadFile(this->m_strPath, back, &format), LOAD_OK);
        EXPECT_EQ(DocSummary(back), DocSummary(this->m_doc));
        EXPECT_EQ(format.m_nVersion, version);
        // All 8 bytes are taken by length, so a zero among them does not shorten the comparison.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(format.m_reserved), 8), TypeParam::PeerReserved());

        // The reserved bytes are carried to the next save unchanged.
        const std::string again = this->m_dir.File("again");
        // Saving through the format that did the load keeps the file's version too, so the offset
        // for that version is the right place to look.
        ASSERT_EQ(SaveContainerDoc(back, again, format), SAVE_OK);
        EXPECT_EQ(TempDir::ReadFile(again).substr(TypeParam::ReservedField(version), 8), TypeParam::PeerReserved());
    }
}

TYPED_TEST(HtmlContainerTest, LoadRunsTheSamePassesAsAPlainNativeLoad)
{
    // Two notes with the same ID (remapped on load) and a bold never closed
    // (closed at the note's end).
    std::string html = this->m_strHtml;
    const std::string first = this->m_doc.GetNodeByIdx(0).strID;
    const std::string last = this->m_doc.GetNodeByIdx(4).strID;
    // Gives the fifth note the first one's ID wherever it occurs. The search resumes where the
    // last replacement was made, and ends because the old ID is gone from there.
    for (size_t pos = html.find(last); pos != std::string::npos; pos = html.find(last, pos))
        html.replace(pos, last.size(), first);
    const size_t text = html.find("Note Last");
    ASSERT_NE(text, std::string::npos);
    html.insert(text, "<b>");

    // The same altered text goes through the plain reader first, and its result is the reference
    // for the container load.
    const std::string plainPath = this->m_dir.File("plain.ztd");
    ASSERT_TRUE(TempDir::WriteFile(plainPath, html));
    NoteDocument plain;
    FormatIO_HTML plainReader;
    ASSERT_EQ(plainReader.Load(plainPath.c_str(), plain, -1), LOAD_OK);

    std::string bytes;
    ASSERT_TRUE(TypeParam::Encode(html, bytes));
    ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, bytes));
    NoteDocument packed;
    ASSERT_EQ(this->LoadFile(this->m_strPath, packed), LOAD_OK);

    EXPECT_EQ(DocSummary(packed), DocSummary(plain));
    std::set<std::string> ids;
    // Equal summaries would not show a duplicate that both loads kept. A set drops repeats, so its
    // size matches the note count only if the IDs are distinct.
    for (int i = 0; i < packed.GetNodeCount(); ++i)
        ids.insert(packed.GetNodeByIdx((uint64_t)i).strID);
    EXPECT_EQ(ids.size(), (size_t)packed.GetNodeCount());
    const RichText& lastText = packed.GetNodeByIdx(4).pData->richText;
    ASSERT_EQ(lastText.lstFmt.size(), plain.GetNodeByIdx(4).pData->richText.lstFmt.size());
    // Formatting entries come in start and end pairs; a bold left open would make the count odd.
    EXPECT_EQ(lastText.lstFmt.size() % 2, 0u);
}

// A stored size larger than the stream means the rest of the file: the
// stream's own end stops the inflater. Short of the stream still fails.
TYPED_TEST(HtmlContainerTest, StoredStreamSizeLargerThanTheStreamLoadsCompletely)
{
    // Versions without a stored stream size have no field to change, so the loop takes just those
    // that have one.
    for (int version : TypeParam::StreamVersions()) {
        const std::string good = this->SavedBytes(version);
        const size_t field = TypeParam::StreamSizeField(version);
        const uint64_t stream = ZtContainer::ReadBE64(reinterpret_cast<const unsigned char*>(good.data()) + field);
        // For a stream of 1000 bytes the sizes are 1000, 1001, 1008, 2000, 256000 and 2^64 - 1.
        // The last would wrap around if an offset were added to it in 64 bits, so it also covers
        // the arithmetic at the limit.
        const struct {
            const char* name;
            uint64_t size;
        } kSizes[] = {
            {"exact", stream},     {"one byte more", stream + 1}, {"one block more", stream + 8},
            {"twice", stream * 2}, {"256 times", stream * 256},   {"largest", ~0ULL},
        };
        for (const auto& c : kSizes) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, WithStreamSize(good, field, c.size)));
            NoteDocument back;
            typename TypeParam::Format format;
            EXPECT_EQ(this->LoadFile(this->m_strPath, back, &format), LOAD_OK);
            EXPECT_EQ(format.m_nVersion, version);
            EXPECT_EQ(DocSummary(back), DocSummary(this->m_doc));
        }
        // One byte less cuts off the end of the stream, so the inflater never reaches its end
        // mark, even though the byte is still in the file.
        ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, WithStreamSize(good, field, stream - 1)));
        NoteDocument none;
        EXPECT_EQ(this->LoadFile(this->m_strPath, none), LOAD_PARSE_ERROR);
        EXPECT_EQ(none.GetNodeCount(), 0);
    }
}

TYPED_TEST(HtmlContainerTest, BodyDecodingPastTheMaximumIsRefusedWhileInflating)
{
    std::string bomb;
    // Four MiB of spaces pack into a small file, so the size on disk gives no hint of how much it
    // decodes to.
    ASSERT_TRUE(TypeParam::Encode(this->m_strHtml + std::string(4 << 20, ' '), bomb));
    ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, bomb));
    // The limit is shared by the whole process and the call returns the old one, kept to restore
    // it. From here to the restore the test uses EXPECT, not ASSERT, so a failed check can't
    // return early and leave the small limit to later tests.
    const uint64_t before = ZtContainer::SetMaxDecodedSize(1 << 20);
    NoteDocument doc;
    EXPECT_EQ(this->LoadFile(this->m_strPath, doc), LOAD_PARSE_ERROR);
    EXPECT_EQ(doc.GetNodeCount(), 0);
    // The same document within the maximum loads.
    ZtContainer::SetMaxDecodedSize(this->m_strHtml.size());
    this->SavedBytes();
    NoteDocument back;
    // The limit now equals the text's length exactly, so this also shows that the maximum itself
    // is allowed.
    EXPECT_EQ(this->LoadFile(this->m_strPath, back), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(this->m_doc));
    // Restores the old limit; the value returned is the one it replaces.
    EXPECT_EQ(ZtContainer::SetMaxDecodedSize(before), this->m_strHtml.size());
    EXPECT_EQ(before, ZtContainer::kMaxDecodedSize);
}

// Where a broken file differs from a good one, in the good one's layout.
struct tLayout {
    // The header's length, which is also the offset where the body starts.
    size_t header;
    size_t reserved;
    size_t stream;
    // Counted from the start of the body, unlike the two offsets above, which count from the start
    // of the file.
    size_t damageAt;
};

struct tBroken {
    const char* name;
    std::string (*make)(const std::string& good, const tLayout& at);
};

// Returns a copy with up to len bytes changed from the given offset, stopping at the end of the
// data. XOR with a nonzero value changes every byte it touches, whatever it held, so the damage is
// never a no-op.
std::string Damaged(const std::string& good, size_t from, size_t len)
{
    std::string b = good;
    for (size_t i = from; i < from + len && i < b.size(); ++i)
        b[i] = (char)(b[i] ^ 0x5A);
    return b;
}

// Rows take their offsets from the layout so that one table fits both containers. A cut at a
// field's offset plus 4 ends in the middle of its 8 bytes. Cutting 8 bytes keeps an encrypted body
// in whole blocks, so the missing end has to be noticed in the stream itself, while cutting 10
// also leaves a partial block.
const tBroken kBroken[] = {
    {"empty file", [](const std::string&, const tLayout&) { return std::string(); }},
    {"bad magic start", [](const std::string& g, const tLayout&) { return "tARVOLIX" + g.substr(8); }},
    {"bad magic end", [](const std::string& g, const tLayout&) { return "TARVOLIY" + g.substr(8); }},
    {"cut early in magic", [](const std::string& g, const tLayout&) { return g.substr(0, 3); }},
    {"cut in magic", [](const std::string& g, const tLayout&) { return g.substr(0, 5); }},
    {"cut in reserved", [](const std::string& g, const tLayout& at) { return g.substr(0, at.reserved + 4); }},
    {"cut in stream size", [](const std::string& g, const tLayout& at) { return g.substr(0, at.stream + 4); }},
    {"header only", [](const std::string& g, const tLayout& at) { return g.substr(0, at.header); }},
    {"body cut by a block", [](const std::string& g, const tLayout&) { return g.substr(0, g.size() - 8); }},
    {"body cut by 10 bytes", [](const std::string& g, const tLayout&) { return g.substr(0, g.size() - 10); }},
    {"stream size 0", [](const std::string& g, const tLayout& at) { return WithStreamSize(g, at.stream, 0); }},
    {"stream size half",
     [](const std::string& g, const tLayout& at) { return WithStreamSize(g, at.stream, (g.size() - at.header) / 2); }},
    {"damaged body data",
     [](const std::string& g, const tLayout& at) { return Damaged(g, at.header + at.damageAt, 8); }},
};

TYPED_TEST(HtmlContainerTest, BrokenFilesFailAsParseErrorsAndLoadNothing)
{
    const int version = TypeParam::kDefaultVersion;
    const std::string good = this->SavedBytes();
    // The offsets are those of the default version, because the good file was saved without naming
    // another.
    const tLayout at{TypeParam::HeaderSize(version), TypeParam::ReservedField(version),
                     TypeParam::StreamSizeField(version), TypeParam::kDamageAt};
    for (const tBroken& c : kBroken) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, c.make(good, at)));
        NoteDocument doc;
        // Existing notes make both a cleared and a partly filled document visible in the summary.
        ASSERT_TRUE(BuildDocFromOutline(doc, "Existing\n  Kept"));
        const std::string before = DocSummary(doc);
        typename TypeParam::Format format;
        EXPECT_EQ(this->LoadFile(this->m_strPath, doc, &format), LOAD_PARSE_ERROR);
        EXPECT_EQ(DocSummary(doc), before);
        EXPECT_FALSE(format.m_bFileLocked);
    }
}

TYPED_TEST(HtmlContainerTest, MissingFileAndMissingAppendTarget)
{
    NoteDocument doc;
    EXPECT_EQ(this->LoadFile(this->m_dir.File("none"), doc), LOAD_FILE_NOT_FOUND);
    typename TypeParam::Format format;
    TypeParam::Prepare(format);
    // Append needs a file that is already there. It fails on opening and, as the next check shows,
    // does not create one.
    EXPECT_EQ(SaveContainerDoc(this->m_doc, this->m_dir.File("none"), format, true), SAVE_OPEN_FAILED);
    EXPECT_FALSE(TempDir::Exists(this->m_dir.File("none")));
}

// After other bytes or after a first container; the first still loads.
TYPED_TEST(HtmlContainerTest, AppendWritesASecondContainerAfterTheExistingBytes)
{
    const std::string container = this->SavedBytes();
    // The container comes last on purpose: the load after the loop needs a file made of two
    // containers.
    for (const std::string& prefix : {std::string("existing bytes\n"), container}) {
        SCOPED_TRACE(prefix.size());
        ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, prefix));
        typename TypeParam::Format format;
        TypeParam::Prepare(format);
        ASSERT_EQ(SaveContainerDoc(this->m_doc, this->m_strPath, format, true), SAVE_OK);
        const std::string bytes = TempDir::ReadFile(this->m_strPath);
        ASSERT_EQ(bytes.substr(0, prefix.size()), prefix);
        // Cuts off the old bytes so that the field offsets count from the start of the second
        // container.
        const std::string second = bytes.substr(prefix.size());
        // Its own stream size, not one counting the bytes before it.
        const size_t field = TypeParam::StreamSizeField(TypeParam::kDefaultVersion);
        // The same document packs to the same size, so the field must equal the first container's.
        // A size taken from the file position would be larger by the prefix.
        EXPECT_EQ(second.substr(field, 8), container.substr(field, 8));
        std::string html;
        int version = 0;
        EXPECT_EQ(TypeParam::Decode(second, html, version), LOAD_OK);
        EXPECT_EQ(html, this->m_strHtml);
        EXPECT_EQ(version, TypeParam::kDefaultVersion);
    }
    NoteDocument back;
    // The file now holds two containers, and a load from its start reads the first without
    // tripping over the second.
    EXPECT_EQ(this->LoadFile(this->m_strPath, back), LOAD_OK);
    EXPECT_EQ(DocSummary(back), DocSummary(this->m_doc));
}

TYPED_TEST(HtmlContainerTest, SaveOverALongerFileLeavesNoOldBytes)
{
    ASSERT_TRUE(TempDir::WriteFile(this->m_strPath, std::string(200000, 'x')));
    const std::string bytes = this->SavedBytes();
    // Makes sure the new file really is shorter; otherwise the old bytes would be overwritten
    // anyway and the test would show nothing.
    EXPECT_LT(bytes.size(), 200000u);
    NoteDocument back;
    EXPECT_EQ(this->LoadFile(this->m_strPath, back), LOAD_OK);
}

TYPED_TEST(HtmlContainerTest, CancelledLoadIsAbortedBeforeAnyNoteArrives)
{
    this->SavedBytes();
    NoteDocument doc;
    // The flag is static and is set before the load starts, so the load finds it at its first
    // check.
    ProgressInfo::_bCanceled = true;
    const int result = this->LoadFile(this->m_strPath, doc);
    // Reset before the result is checked, so that later loads in this process are not cancelled as
    // well.
    ProgressInfo::_bCanceled = false;
    EXPECT_EQ(result, LOAD_ABORTED);
    EXPECT_EQ(doc.GetNodeCount(), 0);
}

TYPED_TEST(HtmlContainerTest, DumpFileWritesTheInnerText)
{
    this->SavedBytes();
    typename TypeParam::Format format;
    const std::string out = this->m_dir.File("dump.ztd");
    // The key goes in as an argument, so the format object needs no setup before a dump.
    ASSERT_TRUE(format.DumpFile(this->m_strPath.c_str(), out.c_str(), TypeParam::DumpKey()));
    EXPECT_EQ(TempDir::ReadFile(out), this->m_strHtml);
    EXPECT_FALSE(format.DumpFile(this->m_dir.File("none").c_str(), out.c_str(), TypeParam::DumpKey()));
}

// The output is only replaced once the input decoded: a wrong key, a damaged,
// cut or missing file leaves what was there, and a good dump gives the bytes
// the peer's own decoder reads from the same container.
TYPED_TEST(HtmlContainerTest, DumpFileKeepsTheOldOutputUntilTheInputDecodes)
{
    const std::string out = this->m_dir.File("dump.ztd");
    // Long enough that a shorter dump written over it without truncation would leave a visible
    // tail.
    const std::string old = std::string(300000, 'o') + "old output\n";
    for (int version : TypeParam::Versions()) {
        SCOPED_TRACE(version);
        const std::string container = this->SavedBytes(version);
        std::string damaged = container;
        // Flips bits in two neighbouring bytes at the middle of the file; the length stays the
        // same, so only the content can give the damage away.
        damaged[damaged.size() / 2] ^= 0x55;
        damaged[damaged.size() / 2 + 1] ^= 0x55;
        ASSERT_TRUE(TempDir::WriteFile(this->m_dir.File("damaged"), damaged));
        // Nine bytes are one whole block and one byte more, so an encrypted body loses its block
        // alignment as well as its end.
        ASSERT_TRUE(TempDir::WriteFile(this->m_dir.File("cut"), container.substr(0, container.size() - 9)));
        struct {
            std::string in;
            const char* key;
        } inputs[] = {
            {this->m_dir.File("cut"), TypeParam::DumpKey()},
            {this->m_dir.File("none"), TypeParam::DumpKey()},
            {this->m_dir.File("damaged"), TypeParam::DumpKey()},
            {this->m_strPath, TypeParam::WrongKey()},
        };
        // One object serves all the failing dumps and then the good one, so a failure must leave
        // nothing behind in it that spoils the next call.
        typename TypeParam::Format format;
        for (const auto& c : inputs) {
            SCOPED_TRACE(c.in);
            // Not every version has to notice changed bytes; the traits tell which do, and for the
            // others a dump may succeed.
            if (c.in == this->m_dir.File("damaged") && !TypeParam::DetectsDamage(version))
                continue;
            if (c.in == this->m_strPath && c.key == nullptr)
                continue;  // no key to get wrong
            // Written again for each input, so that every row starts from the same old output.
            ASSERT_TRUE(TempDir::WriteFile(out, old));
            EXPECT_FALSE(format.DumpFile(c.in.c_str(), out.c_str(), c.key));
            EXPECT_EQ(TempDir::ReadFile(out), old);
            // A failed dump must not leave its partial output beside the target either.
            EXPECT_FALSE(TempDir::Exists(out + ".part"));
        }
        ASSERT_TRUE(format.DumpFile(this->m_strPath.c_str(), out.c_str(), TypeParam::DumpKey()));
        std::string inner;
        // The peer decodes the bytes kept in memory, so its result does not depend on the files
        // the dumps worked with.
        ASSERT_TRUE(RunContainerPeer(TypeParam::PeerDecode(), container, inner));
        EXPECT_EQ(TempDir::ReadFile(out), inner);
        EXPECT_EQ(inner, this->m_strHtml);
        EXPECT_FALSE(TempDir::Exists(out + ".part"));
    }
}

}  // namespace
