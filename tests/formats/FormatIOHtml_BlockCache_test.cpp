// The note blocks a native save keeps for the next one: after a save, a
// change through each model operation (and through direct field writes, as
// the server handlers make them) is followed by a save whose bytes must equal
// those of a document built and changed the same way that never kept a
// block; the counts say which notes were serialised again. Also the .zte and
// .ztz containers, walks that keep nothing, and the fingerprint hash itself.
#include "formats/FormatIOHtml_BlockCache.h"

#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOEncHtml.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOHtml_Ahead.h"
#include "formats/FormatIOZlibHtml.h"
#include "platform/Env.h"
#include "support/DocOutline.h"
#include "support/FaultEnv.h"
#include "support/HtmlTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Model operations stamp notes with the time; both documents of a case must
// see the same clock.
class FixedClockEnv : public zt::EnvWrapper
{
public:
    FixedClockEnv() : zt::EnvWrapper(zt::Env::Default()) {}
    int64_t NowMicros() override { return 1700000000LL * 1000000; }
};

NoteNode& N(NoteDocument& doc, const std::string& id)
{
    const int idx = doc.GetIdxFromID(id);
    EXPECT_GE(idx, 0) << id;
    return doc.GetNodeByIdx(static_cast<uint64_t>(idx < 0 ? 0 : idx));
}

RichText& Text(NoteDocument& doc, const std::string& id)
{
    NoteNode& note = N(doc, id);
    note.EnsureDataAllocated();
    return note.pData->richText;
}

AttInfo MakeAttachment(const std::string& title, const std::string& data)
{
    AttInfo att;
    att.strTitle = title;
    att.strData = data;
    att.nSize = static_cast<int32_t>(data.size());
    att.strCode = "code-" + title;
    return att;
}

LinkInfo MakeLink(const std::string& url, const std::string& noteId, int offset, int length)
{
    LinkInfo link;
    link.strURL = url;
    link.strNoteID = noteId;
    link.nOffset = offset;
    link.nLength = length;
    link.RecalcRelative();
    return link;
}

// A (children A1, A2 with child A21), B, C (a clone of A) and D (no data
// record): text with markup characters, formatting, links to a URL, a note
// and a relative file, an anchor, a picture, attachments, task, keywords,
// properties and colours. Everything the writer reads is fixed.
void BuildFixture(NoteDocument& doc)
{
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n  A2\n    A21\nB\nC\nD"));
    doc.m_strUID = "BlockCacheDocUID";
    for (NoteNode& note : doc.GetNodeList()) {
        note.nDateCreated = 1000;
        note.nDateModified = 2000;
    }
    const GdkColor red = {0, 0xFFFF, 0, 0};
    RichText& a = Text(doc, "A");
    a.SetText("alpha <bold> & link anchor\nsecond line");
    a.lstFmt.AddFormatRange(0, 5, FMT_BOLD_BEGIN, red, nullptr, 100);
    a.lstFmt.AddFormatRange(6, 12, FMT_COLOR_BEGIN, red, nullptr, 100);
    a.lstLinks.push_back(MakeLink("https://example.org/x?a=1&b=2", "", 15, 4));
    a.lstAnchors.Insert(AnchorInfo{"here", 20});
    ASSERT_TRUE(doc.AddNotePicture(N(doc, "A"), 27, "dot.png", HtmlTestPng(2, 2, 0xFF0000FF), true, 0, 0));
    N(doc, "A").pData->lstAttachments.push_back(MakeAttachment("a.txt", "attachment <bytes> of A"));
    N(doc, "A").bHasAttachments = 1;

    Text(doc, "A1").SetText("one, see B");
    Text(doc, "A1").lstLinks.push_back(MakeLink("", "B", 9, 1));
    Text(doc, "A2").SetText("two with a file link");
    Text(doc, "A2").lstLinks.push_back(MakeLink("file://docs/readme.txt", "", 11, 4));

    NoteNode& deep = N(doc, "A21");
    Text(doc, "A21").SetText("deep\n\tindented");
    deep.pData->task.bEnabled = true;
    deep.pData->task.nPriority = 2;
    deep.SetKeywords("work;home");
    deep.pData->lstProperties.emplace_back("colour", "blue");
    deep.bUseCustomTxtColor = 1;
    deep.colorText = red;

    Text(doc, "B").SetText("beta");
    N(doc, "B").pData->lstAttachments.push_back(MakeAttachment("b.bin", std::string("\0\1\2\3binary", 10)));
    N(doc, "B").bHasAttachments = 1;

    N(doc, "C").strCloneOfID = "A";
    doc.RefreshCloneMaps();
}

// Four hundred notes, a third of them children, with every kind of content
// the fixture has spread over them; among them clones, a custom icon, a
// picture without encoded bytes, a note without a data record, a note of
// 70 KB and tags the save's repair removes.
void BuildLargeFixture(NoteDocument& doc)
{
    constexpr int kNotes = 400;
    std::string outline;
    for (int i = 0; i < kNotes; i++)
        outline += (i % 3 == 2 ? "  N" : "N") + std::to_string(i) + "\n";
    ASSERT_TRUE(BuildDocFromOutline(doc, outline));
    doc.m_strUID = "LargeBlockDocUID";
    const GdkColor blue = {0, 0, 0, 0xFFFF};
    const std::string png = HtmlTestPng(2, 1, 0x336699FF);
    for (int i = 0; i < kNotes; i++) {
        const std::string id = "N" + std::to_string(i);
        NoteNode& note = N(doc, id);
        note.nDateCreated = 1000 + i;
        note.nDateModified = 2000 + i;
        RichText& text = Text(doc, id);
        text.SetText("note " + id + " <with> & markup, links and more text\n\tsecond line " + std::string(i % 50, 'x'));
        if (i == 200)  // large enough to be written by itself
            text.SetText(text.strText + std::string(70 * 1024, 'y'));
        if (i % 5 == 0)
            text.lstFmt.AddFormatRange(0, 4, i % 10 ? FMT_BOLD_BEGIN : FMT_COLOR_BEGIN, blue, nullptr, 100);
        if (i % 7 == 0) {
            text.lstLinks.push_back(MakeLink("https://example.org/?n=" + id, "", 20, 5));
            text.lstLinks.push_back(MakeLink("", "N1", 6, 3));  // out of order: sorted by the save
        }
        if (i % 11 == 0)
            text.lstAnchors.Insert(AnchorInfo{"a" + id, 12});
        if (i % 13 == 0) {
            ASSERT_TRUE(doc.AddNotePicture(note, 30, id + ".png", png, true, 0, 0));
        }
        if (i % 17 == 0) {
            note.pData->lstAttachments.push_back(MakeAttachment(id + ".txt", "bytes <of> " + id));
            note.bHasAttachments = 1;
        }
        if (i % 19 == 0) {
            FmtInfo stray;
            stray.nType = FMT_ITALIC_BEGIN;
            stray.nOffset = 2;
            text.lstFmt.push_back(stray);
        }
        if (i % 29 == 0) {
            note.pData->task.bEnabled = true;
            note.pData->task.nPriority = i % 4;
            note.SetKeywords(("k" + id).c_str());
            note.pData->lstProperties.emplace_back("p", id);
        }
        if (i % 69 == 0 && i > 0)
            note.strCloneOfID = "N" + std::to_string(i - 2);
    }
    PixInfo icon;
    icon.nOffset = 0;
    icon.strName = "ico";
    icon.strData = png;
    icon.bPNG = true;
    doc.m_lstCustomIcons.push_back(icon);
    doc.m_mapNoteIcon["N4"] = 0;
    N(doc, "N4").nIconType = -3;
    N(doc, "N4").strIconInfo = "0";
    PixInfo& pixels = Text(doc, "N13").lstPictures[0];
    pixels.pPixbuf = PixbufRef::Adopt(PixInfo::LoadFromBuffer(pixels.strData.data(), pixels.strData.size(), 0, 0));
    ASSERT_TRUE(pixels.pPixbuf);
    pixels.strData.clear();
    N(doc, "N10").pData.reset();
    doc.RefreshCloneMaps();
}

// What one case does to a saved document, and how many note blocks the next
// save must serialise (the rest it writes from the kept blocks).
struct tChange {
    const char* name;
    std::function<void(NoteDocument&)> apply;
    int serialised;
    int cloneSaveMode = 0;
};

void InsertAt(NoteDocument& doc, const std::string& id, int offset, const char* text)
{
    N(doc, id).OnTxtInsert(offset, static_cast<int>(strlen(text)), text, false, true);
}

// The editor's delete: the text goes first, then the lists follow. The
// fixture's texts are ASCII before their first picture, so characters are
// bytes there.
void DeleteAt(NoteDocument& doc, const std::string& id, int offset, int length)
{
    Text(doc, id).TextEraseBytes(offset, length);
    N(doc, id).OnTxtDelete(offset, length, length, nullptr, nullptr);
}

NoteNode NewNote(const std::string& id, const std::string& parentId, int pos, const std::string& text)
{
    NoteNode note;
    note.strID = id;
    note.strParentID = parentId;
    note.nPos = pos;
    note.strTitle = id;
    note.nDateCreated = 3000;
    note.nDateModified = 4000;
    note.SetText(text.c_str(), nullptr, nullptr, false);
    return note;
}

const std::vector<tChange>& Changes()
{
    static const std::vector<tChange> changes = {
        {"Nothing", [](NoteDocument&) {}, 0},
        {"TextInsert", [](NoteDocument& d) { InsertAt(d, "A1", 3, " more"); }, 1},
        {"TextDeleteBeforeLinkAndPicture", [](NoteDocument& d) { DeleteAt(d, "A", 0, 3); }, 1},
        {"TextDeleteWithDeleteTxt", [](NoteDocument& d) { N(d, "A").DeleteTxt(27, 0, 1, nullptr, nullptr); }, 1},
        {"SetTextWithHashes", [](NoteDocument& d) { N(d, "B").SetText("beta two", nullptr, nullptr, true); }, 1},
        {"InsertThenDeleteLeavesTheSameText",
         [](NoteDocument& d) {
             InsertAt(d, "A2", 2, "xyz");
             DeleteAt(d, "A2", 2, 3);
         },
         0},
        {"FormattingRangeAdded",
         [](NoteDocument& d) { Text(d, "A1").lstFmt.AddFormatRange(0, 3, FMT_ITALIC_BEGIN, GdkColor{}, nullptr, 100); },
         1},
        // Both tags of the run, or the save's repair drops the pair.
        {"FormattingColourWrittenDirectly",
         [](NoteDocument& d) {
             FmtInfoList& tags = Text(d, "A").lstFmt;
             ASSERT_EQ(tags[2].nType, FMT_COLOR_BEGIN);
             tags[2].color.blue = tags[3].color.blue = 0x8000;
         },
         1},
        {"FontOfATagWrittenDirectly",
         [](NoteDocument& d) {
             RichText& rt = Text(d, "B");
             rt.lstFmt.AddFormatRange(0, 2, FMT_FONT_BEGIN, GdkColor{}, "Sans 10", 100);
         },
         1},
        {"LinkAdded", [](NoteDocument& d) { Text(d, "A2").lstLinks.push_back(MakeLink("https://z.org", "", 0, 3)); },
         1},
        {"LinkTargetWrittenDirectly", [](NoteDocument& d) { Text(d, "A1").lstLinks[0].strNoteID = "A21"; }, 1},
        {"LinkAppendedOutOfOrder",
         [](NoteDocument& d) { Text(d, "A").lstLinks.push_back(MakeLink("https://first.org", "", 0, 2)); }, 1},
        // The save's repair removes what the change added: the kept block
        // matches again.
        {"UnpairedTagAddedIsRepairedAway",
         [](NoteDocument& d) {
             FmtInfo stray;
             stray.nType = FMT_BOLD_BEGIN;
             stray.nOffset = 1;
             Text(d, "A1").lstFmt.push_back(stray);
         },
         0},
        {"AnchorRenamed", [](NoteDocument& d) { Text(d, "A").lstAnchors[0].strName = "there"; }, 1},
        {"PictureAdded",
         [](NoteDocument& d) {
             ASSERT_TRUE(d.AddNotePicture(N(d, "A1"), 2, "p.png", HtmlTestPng(3, 1, 0x00FF00FF), true, 0, 0));
         },
         1},
        {"PictureBytesWrittenDirectly",
         [](NoteDocument& d) { Text(d, "A").lstPictures[0].strData = HtmlTestPng(2, 2, 0x0000FFFF); }, 1},
        {"PictureRenamed", [](NoteDocument& d) { Text(d, "A").lstPictures[0].strName = "big.png"; }, 1},
        {"PictureRemoved", [](NoteDocument& d) { Text(d, "A").lstPictures.Remove(0, false); }, 1},
        {"AttachmentAdded",
         [](NoteDocument& d) {
             N(d, "A1").pData->lstAttachments.push_back(MakeAttachment("n.txt", "new"));
             N(d, "A1").bHasAttachments = 1;
         },
         1},
        {"AttachmentRemoved",
         [](NoteDocument& d) {
             N(d, "B").pData->lstAttachments.clear();
             N(d, "B").bHasAttachments = 0;
         },
         1},
        {"AttachmentBytesChanged", [](NoteDocument& d) { N(d, "B").pData->lstAttachments[0].strData[1] = 'x'; }, 1},
        {"AttachmentHashAndTargetSet",
         [](NoteDocument& d) {
             AttInfo& att = N(d, "A").pData->lstAttachments[0];
             att.strHash = "0123456789abcdef0123456789abcdef01234567";
             att.strTarget = "_blank";
         },
         1},
        {"AttachmentTitleChanged", [](NoteDocument& d) { N(d, "B").pData->lstAttachments[0].strTitle = "c&d.bin"; }, 1},
        {"TitleChanged", [](NoteDocument& d) { N(d, "A1").SetTitle("one <new> & title"); }, 0},
        {"KeywordsTaskPropertiesChanged",
         [](NoteDocument& d) {
             NoteNode& n = N(d, "A21");
             n.SetKeywords("work");
             n.pData->task.nPriority = 5;
             n.pData->lstProperties.emplace_back("size", "2");
             n.bFinished = 1;
         },
         0},
        {"ColoursChanged",
         [](NoteDocument& d) {
             N(d, "B").bUseCustomBkgColor = 1;
             N(d, "B").colorBkg = GdkColor{0, 0, 0xFFFF, 0};
             N(d, "A2").bUseCustomNoteBkgColor = 1;
             N(d, "A2").colorNoteBkg = GdkColor{0, 0x1000, 0x2000, 0x3000};
         },
         0},
        {"HashesAndDatesWrittenDirectly",
         [](NoteDocument& d) {
             N(d, "A").strHash = "1111111111111111111111111111111111111111";
             N(d, "A").nDateModified = 9000;
         },
         0},
        {"NoteMoved", [](NoteDocument& d) { ASSERT_TRUE(d.NodeMove("A2", "", 0)); }, 0},
        {"NoteMovedUpAndRight",
         [](NoteDocument& d) {
             ASSERT_TRUE(d.MoveNodeUp(d.GetIdxFromID("D")));
             ASSERT_TRUE(d.MoveNodeRight(d.GetIdxFromID("B")));
         },
         0},
        {"BranchDeleted", [](NoteDocument& d) { ASSERT_TRUE(d.NodeDelete("A2")); }, 0},
        // C, the clone outside the branch, takes A's content over.
        {"OriginalWithCloneDeleted", [](NoteDocument& d) { ASSERT_TRUE(d.NodeDelete("A")); }, 1},
        {"IdChanged", [](NoteDocument& d) { ASSERT_TRUE(d.ModifyNoteID("B", "B2")); }, 1},
        {"IdOfAnOriginalChanged", [](NoteDocument& d) { ASSERT_TRUE(d.ModifyNoteID("A", "A9")); }, 1},
        {"CloneMade",
         [](NoteDocument& d) {
             N(d, "D").strCloneOfID = "B";
             d.RegisterCloneRelation("B", "D");
         },
         1},
        {"CloneMadeStandalone",
         [](NoteDocument& d) {
             NoteNode& clone = N(d, "C");
             clone.CopyData(N(d, "A"));
             clone.strCloneOfID.clear();
             d.UnregisterCloneRelation("A", "C");
         },
         1},
        // Mode 4 writes a clone's text too: a change of the original is
        // written twice.
        {"OriginalOfAWrittenCloneChanged", [](NoteDocument& d) { InsertAt(d, "A", 0, ">"); }, 2, 4},
        {"BranchMerged",
         [](NoteDocument& d) {
             NoteDocument branch;
             NoteNode top = NewNote("M1", "", 0, "merged <top>");
             NoteNode child = NewNote("M2", "M1", 0, "merged child");
             branch.PushNode(top);
             branch.PushNode(child);
             branch.RebuildMap();
             ASSERT_TRUE(d.Merge(branch, "B", 0, true));
         },
         2},
        {"NoteInserted",
         [](NoteDocument& d) {
             NoteNode note = NewNote("E", "A", 1, "inserted");
             d.NodeInsert(note, true, false);
         },
         1},
        // The server's note write: the rich text replaced, dates and hashes
        // assigned, the maps rebuilt.
        {"ServerNoteWrite",
         [](NoteDocument& d) {
             NoteNode parsed;
             parsed.SetText("written by a client <b>", nullptr, nullptr, true);
             NoteNode& target = N(d, "A1");
             target.pData->richText = parsed.pData->richText;
             target.nDateModified = 5000;
             target.strHash = parsed.strHash;
             target.strHashHtml = parsed.strHashHtml;
             d.RebuildMap();
         },
         1},
        {"ServerNoteWriteOfTheSameContent",
         [](NoteDocument& d) {
             RichText copy = Text(d, "A");
             Text(d, "A") = copy;
             d.RebuildMap();
         },
         0},
    };
    return changes;
}

int SaveDoc(NoteDocument& doc, const std::string& path, const char* password = "", int cloneSaveMode = 0)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return doc.Save(path.c_str(), walker, true, 0, nullptr, password, 0, cloneSaveMode, true);
}

const FormatIO_HTML& Writer(const NoteDocument& doc)
{
    const auto* writer = dynamic_cast<const FormatIO_HTML*>(doc.m_pFormat.get());
    EXPECT_NE(writer, nullptr);
    static const FormatIO_HTML s_none;
    return writer ? *writer : s_none;
}

void DropBlocks(NoteDocument& doc)
{
    for (NoteNode& note : doc.GetNodeList())
        note.pHtmlBlock.reset();
}

// Equal bytes, or where they part.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    const size_t from = at < 80 ? 0 : at - 80;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                         << at << ":\n--- got\n"
                                         << got.substr(from, 240) << "\n--- want\n"
                                         << want.substr(from, 240);
}

class NoteBlockSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileFormatFactory::Get().Register(FORMAT_HTML, FormatIO_HTML::Create);
        FileFormatFactory::Get().Register(FORMAT_HTML_ENC, FormatIO_EncHTML::Create);
        FileFormatFactory::Get().Register(FORMAT_HTML_ZLIB, FormatIO_ZlibHTML::Create);
    }
    void TearDown() override
    {
        FileFormatFactory::Get().Register(FORMAT_HTML, nullptr);
        FileFormatFactory::Get().Register(FORMAT_HTML_ENC, nullptr);
        FileFormatFactory::Get().Register(FORMAT_HTML_ZLIB, nullptr);
    }

    FixedClockEnv m_clock;
    zt::ScopedDefaultEnv m_env{&m_clock};
    TempDir m_dir;
};

class NoteBlockCacheTest : public NoteBlockSaveTest, public ::testing::WithParamInterface<tChange>
{
protected:
    // Builds doc and saves it to name twice (the first save gives the
    // document its path, which file links are written relative to), drops
    // its kept blocks when told, applies the change and saves again; returns
    // the bytes of the last save.
    std::string SaveChanged(NoteDocument& doc, const std::string& name, bool dropBlocks, const char* password = "")
    {
        const tChange& change = GetParam();
        BuildFixture(doc);
        EXPECT_EQ(SaveDoc(doc, m_dir.File(name), password, change.cloneSaveMode), SAVE_OK);
        EXPECT_EQ(SaveDoc(doc, m_dir.File(name), password, change.cloneSaveMode), SAVE_OK);
        if (dropBlocks)
            DropBlocks(doc);
        change.apply(doc);
        EXPECT_EQ(SaveDoc(doc, m_dir.File(name), password, change.cloneSaveMode), SAVE_OK);
        return TempDir::ReadFile(m_dir.File(name));
    }
};

TEST_P(NoteBlockCacheTest, NextSaveEqualsASaveWithoutKeptBlocks)
{
    NoteDocument kept, fresh;
    const std::string keptBytes = SaveChanged(kept, "kept.ztd", false);
    const std::string freshBytes = SaveChanged(fresh, "fresh.ztd", true);
    ASSERT_FALSE(keptBytes.empty());
    EXPECT_TRUE(SameBytes(keptBytes, freshBytes));
    const int notes = kept.GetNodeCount();
    EXPECT_EQ(Writer(kept).m_nBlocksSerialised, GetParam().serialised);
    EXPECT_EQ(Writer(kept).m_nBlocksReused, notes - GetParam().serialised);
    EXPECT_EQ(Writer(fresh).m_nBlocksReused, 0);
    EXPECT_EQ(Writer(fresh).m_nBlocksSerialised, notes);
}

// The same saves with every note that can be made ahead made on helper
// threads: the bytes and counts of saves made by the saving thread alone.
TEST_P(NoteBlockCacheTest, NotesMadeAheadGiveTheSameSave)
{
    NoteDocument serial, ahead;
    const std::string serialBytes = SaveChanged(serial, "serial.ztd", false);
    std::string aheadBytes;
    {
        const int old = NoteWriteAhead::SetMinNotes(0);
        aheadBytes = SaveChanged(ahead, "ahead.ztd", false);
        NoteWriteAhead::SetMinNotes(old);
    }
    ASSERT_FALSE(aheadBytes.empty());
    EXPECT_TRUE(SameBytes(aheadBytes, serialBytes));
    EXPECT_EQ(Writer(serial).m_nNotesMadeAhead, 0);
    EXPECT_GT(Writer(ahead).m_nNotesMadeAhead, 0);
    EXPECT_EQ(Writer(ahead).m_nBlocksSerialised, Writer(serial).m_nBlocksSerialised);
    EXPECT_EQ(Writer(ahead).m_nBlocksReused, Writer(serial).m_nBlocksReused);
}

TEST_P(NoteBlockCacheTest, CompressedContainerHoldsTheSameHtml)
{
    NoteDocument kept, fresh;
    std::string keptHtml, freshHtml;
    int version = 0;
    unsigned char reserved[FormatIO_ZlibHTML::kReservedLen];
    ASSERT_EQ(
        FormatIO_ZlibHTML::DecodeContainer(SaveChanged(kept, "kept.ztz", false), keptHtml, version, reserved, false),
        LOAD_OK);
    ASSERT_EQ(
        FormatIO_ZlibHTML::DecodeContainer(SaveChanged(fresh, "fresh.ztz", true), freshHtml, version, reserved, false),
        LOAD_OK);
    EXPECT_TRUE(SameBytes(keptHtml, freshHtml));
    EXPECT_EQ(Writer(kept).m_nBlocksSerialised, GetParam().serialised);
}

INSTANTIATE_TEST_SUITE_P(EachModelChange, NoteBlockCacheTest, ::testing::ValuesIn(Changes()),
                         [](const ::testing::TestParamInfo<tChange>& info) { return std::string(info.param.name); });

// The encrypted container: every save has a fresh salt, so the inner HTML
// is compared, and the file loads back into what was saved.
TEST_F(NoteBlockSaveTest, EncryptedContainerRoundTripsAfterAChange)
{
    NoteDocument kept, fresh;
    BuildFixture(kept);
    BuildFixture(fresh);
    const std::string keptPath = m_dir.File("kept.zte"), freshPath = m_dir.File("fresh.zte");
    ASSERT_EQ(SaveDoc(kept, keptPath, "pw"), SAVE_OK);
    ASSERT_EQ(SaveDoc(kept, keptPath, "pw"), SAVE_OK);
    InsertAt(kept, "A21", 0, "changed ");
    InsertAt(fresh, "A21", 0, "changed ");
    ASSERT_EQ(SaveDoc(kept, keptPath, "pw"), SAVE_OK);
    EXPECT_EQ(Writer(kept).m_nBlocksSerialised, 1);
    ASSERT_EQ(SaveDoc(fresh, freshPath, "pw"), SAVE_OK);
    ASSERT_EQ(SaveDoc(fresh, freshPath, "pw"), SAVE_OK);

    std::string keptHtml, freshHtml;
    int version = 0;
    unsigned char reserved[FormatIO_EncHTML::kReservedLen];
    ASSERT_EQ(FormatIO_EncHTML::DecodeContainer(TempDir::ReadFile(keptPath), "pw", keptHtml, version, reserved, false),
              LOAD_OK);
    ASSERT_EQ(
        FormatIO_EncHTML::DecodeContainer(TempDir::ReadFile(freshPath), "pw", freshHtml, version, reserved, false),
        LOAD_OK);
    EXPECT_TRUE(SameBytes(keptHtml, freshHtml));

    NoteDocument loaded;
    ASSERT_EQ(loaded.Load(keptPath.c_str(), "pw", 0, false, false, -1), LOAD_OK);
    EXPECT_EQ(loaded.GetNodeCount(), kept.GetNodeCount());
    EXPECT_EQ(Text(loaded, "A21").strText, "changed deep\n\tindented");
}

TEST_F(NoteBlockSaveTest, SavingIntoAnotherFolderSerialisesTheNoteWithAFileLink)
{
    NoteDocument kept, fresh;
    TempDir other;
    for (NoteDocument* doc : {&kept, &fresh}) {
        BuildFixture(*doc);
        ASSERT_EQ(SaveDoc(*doc, m_dir.File("doc.ztd")), SAVE_OK);
        ASSERT_EQ(SaveDoc(*doc, m_dir.File("doc.ztd")), SAVE_OK);
    }
    DropBlocks(fresh);
    // A2's relative file link is written relative to the new folder.
    ASSERT_EQ(SaveDoc(kept, other.File("kept.ztd")), SAVE_OK);
    EXPECT_EQ(Writer(kept).m_nBlocksSerialised, 1);
    ASSERT_EQ(SaveDoc(fresh, other.File("fresh.ztd")), SAVE_OK);
    EXPECT_TRUE(SameBytes(TempDir::ReadFile(other.File("kept.ztd")), TempDir::ReadFile(other.File("fresh.ztd"))));
    // Now the document's own folder is the new one too; another name in it
    // changes nothing a block holds.
    ASSERT_EQ(SaveDoc(kept, other.File("kept.ztd")), SAVE_OK);
    ASSERT_EQ(SaveDoc(kept, other.File("renamed.ztd")), SAVE_OK);
    EXPECT_EQ(Writer(kept).m_nBlocksSerialised, 0);
}

// A relative file link is written relative to the document's folder; a
// document whose path changed (as a rename or a new load gives it) must not
// write the links kept for the old folder.
TEST_F(NoteBlockSaveTest, DocumentFolderChangeRewritesRelativeFileLinks)
{
    NoteDocument doc;
    BuildFixture(doc);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    std::string first, second, off;
    doc.m_strPath = "/srv/one/doc.ztd";
    ASSERT_EQ(FormatIO_HTML().SaveToString(first, doc, walker), SAVE_OK);
    doc.m_strPath = "/srv/two/doc.ztd";
    walker.Restart();
    FormatIO_HTML kept;
    ASSERT_EQ(kept.SaveToString(second, doc, walker), SAVE_OK);
    EXPECT_EQ(kept.m_nBlocksSerialised, 1);
    FormatIO_HTML without;
    without.m_bReuseNoteBlocks = false;
    walker.Restart();
    ASSERT_EQ(without.SaveToString(off, doc, walker), SAVE_OK);
    EXPECT_NE(first, off);
    EXPECT_TRUE(SameBytes(second, off));
}

TEST_F(NoteBlockSaveTest, PictureWithoutEncodedBytesIsSerialisedOnEverySave)
{
    NoteDocument kept, fresh;
    BuildFixture(kept);
    BuildFixture(fresh);
    for (NoteDocument* doc : {&kept, &fresh}) {
        PixInfo& picture = Text(*doc, "A").lstPictures[0];
        picture.pPixbuf =
            PixbufRef::Adopt(PixInfo::LoadFromBuffer(picture.strData.data(), picture.strData.size(), 0, 0));
        ASSERT_TRUE(picture.pPixbuf);
        picture.strData.clear();
    }
    for (int round = 0; round < 3; round++)
        ASSERT_EQ(SaveDoc(kept, m_dir.File("kept.ztd")), SAVE_OK);
    EXPECT_EQ(Writer(kept).m_nBlocksSerialised, 1);
    EXPECT_EQ(N(kept, "A").pHtmlBlock, nullptr);
    ASSERT_EQ(SaveDoc(fresh, m_dir.File("fresh.ztd")), SAVE_OK);
    DropBlocks(fresh);
    ASSERT_EQ(SaveDoc(fresh, m_dir.File("fresh.ztd")), SAVE_OK);
    EXPECT_TRUE(SameBytes(TempDir::ReadFile(m_dir.File("kept.ztd")), TempDir::ReadFile(m_dir.File("fresh.ztd"))));
}

TEST_F(NoteBlockSaveTest, ACopiedDocumentSharesBlocksAndChangesOnlyItsOwn)
{
    NoteDocument original;
    BuildFixture(original);
    ASSERT_EQ(SaveDoc(original, m_dir.File("original.ztd")), SAVE_OK);
    ASSERT_EQ(SaveDoc(original, m_dir.File("original.ztd")), SAVE_OK);
    const std::string before = TempDir::ReadFile(m_dir.File("original.ztd"));
    NoteDocument copy(original);
    EXPECT_EQ(N(copy, "A").pHtmlBlock, N(original, "A").pHtmlBlock);
    InsertAt(copy, "A", 0, "copy ");
    ASSERT_EQ(SaveDoc(copy, m_dir.File("copy.ztd")), SAVE_OK);
    EXPECT_EQ(Writer(copy).m_nBlocksSerialised, 1);
    EXPECT_NE(N(copy, "A").pHtmlBlock, N(original, "A").pHtmlBlock);
    ASSERT_EQ(SaveDoc(original, m_dir.File("original.ztd")), SAVE_OK);
    EXPECT_EQ(Writer(original).m_nBlocksSerialised, 0);
    EXPECT_TRUE(SameBytes(TempDir::ReadFile(m_dir.File("original.ztd")), before));
}

// A large document saved with its notes made ahead on helper threads and by
// the saving thread alone: a rendering that keeps no blocks, the first save
// that keeps them, the next that reuses them and one after changes.
TEST_F(NoteBlockSaveTest, LargeDocumentMadeAheadEqualsASerialSave)
{
    NoteDocument serial, ahead;
    BuildLargeFixture(serial);
    BuildLargeFixture(ahead);
    const int notes = serial.GetNodeCount();
    const auto change = [](NoteDocument& doc) {
        InsertAt(doc, "N5", 3, " changed");
        Text(doc, "N30").lstFmt.AddFormatRange(1, 3, FMT_UNDERLINE_BEGIN, GdkColor{}, nullptr, 100);
        N(doc, "N51").pData->lstAttachments.push_back(MakeAttachment("new.bin", "new"));
        Text(doc, "N2").SetText("the original of a clone, changed");
        ASSERT_TRUE(doc.NodeMove("N7", "N0", 0));
    };
    const int old = NoteWriteAhead::SetMinNotes(notes + 1);
    const auto saveBoth = [&](const char* name, int wantAhead) {
        NoteWriteAhead::SetMinNotes(notes + 1);
        ASSERT_EQ(SaveDoc(serial, m_dir.File(std::string("serial-") + name)), SAVE_OK);
        NoteWriteAhead::SetMinNotes(notes);
        ASSERT_EQ(SaveDoc(ahead, m_dir.File(std::string("ahead-") + name)), SAVE_OK);
        EXPECT_TRUE(SameBytes(TempDir::ReadFile(m_dir.File(std::string("ahead-") + name)),
                              TempDir::ReadFile(m_dir.File(std::string("serial-") + name))))
            << name;
        EXPECT_EQ(Writer(serial).m_nNotesMadeAhead, 0) << name;
        EXPECT_EQ(Writer(ahead).m_nNotesMadeAhead, wantAhead) << name;
        EXPECT_EQ(Writer(ahead).m_nBlocksSerialised, Writer(serial).m_nBlocksSerialised) << name;
        EXPECT_EQ(Writer(ahead).m_nBlocksReused, Writer(serial).m_nBlocksReused) << name;
    };
    // Everything but the five clones, the icon note and the picture note.
    const int madeAhead = notes - 7;
    {
        RecursiveTreeWalker walker;
        walker.SetOperation(ahead, {}, SEL_ALL, -1, false, -1);
        FormatIO_HTML cold;
        cold.m_bReuseNoteBlocks = false;
        std::string aheadHtml, serialHtml;
        NoteWriteAhead::SetMinNotes(notes);
        ASSERT_EQ(cold.SaveToString(aheadHtml, ahead, walker), SAVE_OK);
        EXPECT_EQ(cold.m_nNotesMadeAhead, madeAhead);
        NoteWriteAhead::SetMinNotes(notes + 1);
        walker.SetOperation(serial, {}, SEL_ALL, -1, false, -1);
        ASSERT_EQ(cold.SaveToString(serialHtml, serial, walker), SAVE_OK);
        EXPECT_TRUE(SameBytes(aheadHtml, serialHtml));
    }
    saveBoth("first.ztd", madeAhead);
    saveBoth("second.ztd", madeAhead);
    change(serial);
    change(ahead);
    saveBoth("changed.ztd", madeAhead);
    EXPECT_GT(Writer(ahead).m_nBlocksSerialised, 0);
    NoteWriteAhead::SetMinNotes(old);
}

// Walks of part of the document, plain renderings and a writer with reuse
// switched off neither read nor keep blocks.
TEST_F(NoteBlockSaveTest, OnlyWholeDocumentNativeWalksUseBlocks)
{
    NoteDocument doc;
    BuildFixture(doc);
    for (int selType : {SEL_BRANCH, SEL_NODE}) {
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, selType, doc.GetIdxFromID("A"), false, -1);
        FormatIO_HTML format;
        std::string out;
        ASSERT_EQ(format.SaveToString(out, doc, walker), SAVE_OK);
        EXPECT_EQ(format.m_nBlocksReused, 0);
        for (const NoteNode& note : doc.GetNodeList())
            EXPECT_EQ(note.pHtmlBlock, nullptr) << note.strID;
    }
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    FormatIO_HTML off;
    off.m_bReuseNoteBlocks = false;
    std::string offHtml;
    ASSERT_EQ(off.SaveToString(offHtml, doc, walker), SAVE_OK);
    EXPECT_EQ(N(doc, "A").pHtmlBlock, nullptr);
    EXPECT_EQ(off.m_nBlocksSerialised, doc.GetNodeCount());

    FormatIO_HTML first, second;
    std::string firstHtml, secondHtml;
    walker.Restart();
    ASSERT_EQ(first.SaveToString(firstHtml, doc, walker), SAVE_OK);
    walker.Restart();
    ASSERT_EQ(second.SaveToString(secondHtml, doc, walker), SAVE_OK);
    EXPECT_EQ(second.m_nBlocksReused, doc.GetNodeCount());
    EXPECT_TRUE(SameBytes(secondHtml, offHtml));
    EXPECT_TRUE(SameBytes(firstHtml, offHtml));
}

// Small pieces are gathered into large writes: a file of many notes holds
// exactly the rendered text, and a failing write still fails the save
// and removes the file.
TEST_F(NoteBlockSaveTest, ManySmallNotesAreWrittenInLargePiecesInOrder)
{
    NoteDocument doc;
    std::string outline;
    for (int i = 0; i < 4000; i++)
        outline += (i % 2 ? "  n" : "n") + std::to_string(i) + "\n";
    ASSERT_TRUE(BuildDocFromOutline(doc, outline));
    // Every hundredth text goes to the file by itself, between gathered
    // pieces (and, with the notes made ahead, between chunks).
    for (size_t i = 0; i < doc.GetNodeList().size(); i++) {
        NoteNode& note = doc.GetNodeList()[i];
        note.SetText(std::string(i % 100 ? 400 : 70 * 1024, note.strID.back()).c_str(), nullptr, nullptr, false);
    }
    doc.m_strUID = "GatherDocUID";
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    std::string html;
    {
        // The reference: every note made and written by the saving thread.
        const int old = NoteWriteAhead::SetMinNotes(doc.GetNodeCount() + 1);
        ASSERT_EQ(FormatIO_HTML().SaveToString(html, doc, walker), SAVE_OK);
        NoteWriteAhead::SetMinNotes(old);
    }
    ASSERT_GT(html.size(), 2u << 20);  // two pieces of the largest gathered size
    const std::string path = m_dir.File("gather.ztd");
    {
        FormatIO_HTML format;
        walker.Restart();
        ASSERT_EQ(format.SaveNative(path.c_str(), walker), SAVE_OK);
        EXPECT_EQ(format.m_nNotesMadeAhead, doc.GetNodeCount());
    }
    EXPECT_TRUE(SameBytes(TempDir::ReadFile(path), html));
    for (int nth = 1; nth <= 3; nth++) {
        FaultEnv faults;
        zt::ScopedDefaultEnv scoped(&faults);
        faults.FailNth(FaultEnv::Op::kWrite, nth);
        FormatIO_HTML format;
        walker.Restart();
        EXPECT_EQ(format.SaveNative(path.c_str(), walker), SAVE_WRITE_ERROR) << nth;
        EXPECT_FALSE(TempDir::Exists(path)) << nth;
    }
}

// Every field of the tags and pictures the writer reads, in list order.
std::string DescribeRepaired(const RichText& rt)
{
    std::string out;
    for (const FmtInfo& tag : rt.lstFmt)
        out += std::to_string(tag.nType) + "@" + std::to_string(tag.nOffset) + "/" + std::to_string(tag.color.red) +
               "," + std::to_string(tag.color.green) + "," + std::to_string(tag.color.blue) + "/" + tag.strFont + "/" +
               std::to_string(tag.nValue) + " ";
    for (const PixInfo& picture : rt.lstPictures)
        out += "pic@" + std::to_string(picture.nOffset) + " ";
    return out;
}

// Random tags and pictures, some out of order, unpaired or outside the text.
void RandomTagsAndPictures(std::mt19937& rng, NoteNode& note)
{
    static const int kTypes[] = {1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 25, 26, 31, 32, 33, 34};
    note.SetText(std::string(1 + rng() % 30, 'x').c_str(), nullptr, nullptr, false);
    RichText& rt = note.pData->richText;
    const int count = static_cast<int>(rng() % 30);
    for (int k = 0; k < count; ++k) {
        FmtInfo tag;
        tag.nType = kTypes[rng() % (sizeof(kTypes) / sizeof(kTypes[0]))];
        tag.nOffset = static_cast<int>(rng() % 40) - 3;
        const int variant = static_cast<int>(rng() % 3);
        tag.color.red = static_cast<uint16_t>(variant * 1000);
        tag.strFont = variant ? "Sans " + std::to_string(variant) : "";
        tag.nValue = variant == 0 ? 100 : 100 + variant * 25;
        rt.lstFmt.push_back(tag);
    }
    const int pictures = static_cast<int>(rng() % 4);
    for (int k = 0; k < pictures; ++k) {
        PixInfo picture;
        picture.strData = HtmlTestPng(1, 1, 0x102030FF);
        picture.bPNG = true;
        picture.nOffset = static_cast<int>(rng() % 40) - 3;
        rt.lstPictures.push_back(picture);
    }
}

// A save repairs each note's tags and pictures before writing it; a note
// whose kept block still matches skips the repair only when the repair had
// changed nothing. Some notes need two repairs (the first leaves an end
// before its begin): every save must then be what a save without kept
// blocks writes.
TEST_F(NoteBlockSaveTest, NotesTheRepairDoesNotSettleAtOnceAreRepairedAgain)
{
    std::mt19937 rng(20261227);
    int unsettled = 0, saved = 0;
    // Saves are slow (each one syncs a file): every note the repair does not
    // settle at once, and the first few others.
    for (int round = 0; round < 3000 && saved < 40; ++round) {
        const std::mt19937 start = rng;
        NoteNode probe;
        RandomTagsAndPictures(rng, probe);
        probe.FixFormatting(nullptr);
        const std::string once = DescribeRepaired(probe.pData->richText);
        probe.FixFormatting(nullptr);
        const bool settles = DescribeRepaired(probe.pData->richText) == once;
        if (settles && round >= 10)
            continue;
        unsettled += settles ? 0 : 1;
        saved++;
        NoteDocument kept, fresh;
        for (NoteDocument* doc : {&kept, &fresh}) {
            std::mt19937 same = start;
            ASSERT_TRUE(BuildDocFromOutline(*doc, "N\nM"));
            doc->m_strUID = "RepairDocUID";
            RandomTagsAndPictures(same, N(*doc, "N"));
        }
        for (int save = 0; save < 3; ++save) {
            ASSERT_EQ(SaveDoc(kept, m_dir.File("kept.ztd")), SAVE_OK);
            DropBlocks(fresh);
            ASSERT_EQ(SaveDoc(fresh, m_dir.File("fresh.ztd")), SAVE_OK);
            ASSERT_TRUE(
                SameBytes(TempDir::ReadFile(m_dir.File("kept.ztd")), TempDir::ReadFile(m_dir.File("fresh.ztd"))))
                << "round " << round << ", save " << save;
        }
    }
    // The case the settled flag exists for occurred.
    EXPECT_GT(unsettled, 0);
}

TEST(NoteBlockHash, EveryBitAndEveryLengthCounts)
{
    std::string data(300, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7 + 1);
    std::set<uint64_t> seen;
    for (size_t len = 0; len <= data.size(); len++)
        EXPECT_TRUE(seen.insert(NoteBlockHash(data.data(), len)).second) << len;
    const std::string zeros(200, '\0');
    for (size_t len = 1; len <= zeros.size(); len++)
        EXPECT_TRUE(seen.insert(NoteBlockHash(zeros.data(), len)).second) << len;
    for (size_t bit = 0; bit < data.size() * 8; bit++) {
        std::string flipped = data;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_TRUE(seen.insert(NoteBlockHash(flipped.data(), flipped.size())).second) << bit;
    }
}

TEST(NoteBlockHash, StringsCountWithTheirBoundaries)
{
    NoteBlockHasher ab_c, a_bc, abc;
    ab_c.AddString("ab");
    ab_c.AddString("c");
    a_bc.AddString("a");
    a_bc.AddString("bc");
    abc.AddString("abc");
    EXPECT_NE(ab_c.Finish(), a_bc.Finish());
    EXPECT_NE(ab_c.Finish(), abc.Finish());
    NoteBlockHasher one, other;
    one.AddU64(1);
    one.AddU64(2);
    other.AddU64(2);
    other.AddU64(1);
    EXPECT_NE(one.Finish(), other.Finish());
    EXPECT_NE(NoteBlockHasher(5).Finish(), NoteBlockHasher(6).Finish());
}

// A note with one of each part the fingerprint reads, every field set to a
// value that differs from the defaults.
NoteNode FingerprintNote()
{
    NoteNode note;
    note.strID = "FingerprintNote";
    note.EnsureDataAllocated();
    RichText& text = note.pData->richText;
    text.strText = "some text of the note, long enough for the bulk hash of more than 32 bytes";
    for (int i = 0; i < 2; ++i) {
        FmtInfo tag;
        tag.nType = FMT_FONT_BEGIN;
        tag.nOffset = 3 + i;
        tag.color = {0, 0x1111, 0x2222, 0x3333};
        tag.strFont = "Sans 12";
        tag.nValue = 100;
        text.lstFmt.push_back(tag);
    }
    text.lstLinks.push_back(MakeLink("https://example.org/a", "Target", 5, 2));
    text.lstLinks.push_back(MakeLink("file://docs/readme.txt", "", 9, 3));
    text.lstAnchors.Push(AnchorInfo{"here", 7});
    PixInfo picture;
    picture.strData = "encoded picture bytes";
    picture.strName = "dot.png";
    picture.nOffset = 11;
    picture.bPNG = true;
    text.lstPictures.push_back(picture);
    note.pData->lstAttachments.push_back(MakeAttachment("a.txt", "attachment bytes"));
    note.pData->lstAttachments[0].strHash = "hash";
    note.pData->lstAttachments[0].strTarget = "target";
    return note;
}

uint64_t FingerprintOf(const NoteNode& note, uint64_t folders = 7)
{
    uint64_t fingerprint = 0;
    EXPECT_TRUE(NoteBlockFingerprint(3, folders, &note, &note, fingerprint));
    return fingerprint;
}

struct tFingerprintChange {
    const char* name;
    std::function<void(NoteNode&)> change;
};

// Fields of one tag, link or picture go in side by side as words; each one
// and each move of a value between neighbours must still count.
std::vector<tFingerprintChange> FingerprintChanges()
{
    auto tag = [](NoteNode& n) -> FmtInfo& { return n.pData->richText.lstFmt[0]; };
    auto link = [](NoteNode& n) -> LinkInfo& { return n.pData->richText.lstLinks[0]; };
    auto pic = [](NoteNode& n) -> PixInfo& { return n.pData->richText.lstPictures[0]; };
    auto att = [](NoteNode& n) -> AttInfo& { return n.pData->lstAttachments[0]; };
    return {
        {"Id", [](NoteNode& n) { n.strID = "FingerprintNotf"; }},
        {"Text", [](NoteNode& n) { n.pData->richText.strText.back() = '!'; }},
        {"TextLength", [](NoteNode& n) { n.pData->richText.strText += '\0'; }},
        {"TagType", [=](NoteNode& n) { tag(n).nType = FMT_FONT_END; }},
        {"TagOffset", [=](NoteNode& n) { tag(n).nOffset = 4; }},
        {"TagTypeAndOffsetSwapped", [=](NoteNode& n) { std::swap(tag(n).nType, tag(n).nOffset); }},
        {"TagRed", [=](NoteNode& n) { tag(n).color.red = 1; }},
        {"TagGreen", [=](NoteNode& n) { tag(n).color.green = 1; }},
        {"TagBlue", [=](NoteNode& n) { tag(n).color.blue = 1; }},
        {"TagValue", [=](NoteNode& n) { tag(n).nValue = 101; }},
        {"TagFont", [=](NoteNode& n) { tag(n).strFont = "Sans 13"; }},
        {"TagFontEmpty", [=](NoteNode& n) { tag(n).strFont.clear(); }},
        {"TagFontMovedToNextTag",
         [](NoteNode& n) {
             n.pData->richText.lstFmt[0].strFont = "Sans";
             n.pData->richText.lstFmt[1].strFont = " 12Sans 12";
         }},
        {"TagRemoved", [](NoteNode& n) { n.pData->richText.lstFmt.pop_back(); }},
        {"LinkUrl", [=](NoteNode& n) { link(n).strURL = "https://example.org/b"; }},
        {"LinkNote", [=](NoteNode& n) { link(n).strNoteID = "Targes"; }},
        {"LinkUrlEndMovedIntoNote",
         [=](NoteNode& n) {
             link(n).strURL = "https://example.org/";
             link(n).strNoteID = "aTarget";
         }},
        {"LinkOffset", [=](NoteNode& n) { link(n).nOffset = 6; }},
        {"LinkLength", [=](NoteNode& n) { link(n).nLength = 3; }},
        {"LinkRelative", [=](NoteNode& n) { link(n).bRelative = !link(n).bRelative; }},
        {"AnchorName", [](NoteNode& n) { n.pData->richText.lstAnchors[0].strName = "there"; }},
        {"AnchorOffset", [](NoteNode& n) { n.pData->richText.lstAnchors[0].nOffset = 8; }},
        {"PictureData", [=](NoteNode& n) { pic(n).strData[0] = 'E'; }},
        {"PictureName", [=](NoteNode& n) { pic(n).strName = "dot.jpg"; }},
        {"PictureOffset", [=](NoteNode& n) { pic(n).nOffset = 12; }},
        {"PictureKind", [=](NoteNode& n) { pic(n).bPNG = false; }},
        {"AttachmentTitle", [=](NoteNode& n) { att(n).strTitle = "b.txt"; }},
        {"AttachmentData", [=](NoteNode& n) { att(n).strData += "!"; }},
        {"AttachmentHash", [=](NoteNode& n) { att(n).strHash = "hasi"; }},
        {"AttachmentCode", [=](NoteNode& n) { att(n).strCode = "code"; }},
        {"AttachmentTarget", [=](NoteNode& n) { att(n).strTarget = "targes"; }},
        {"AttachmentSize", [=](NoteNode& n) { att(n).nSize++; }},
    };
}

TEST(NoteBlockFingerprint, EachInputChangesTheFingerprint)
{
    const NoteNode base = FingerprintNote();
    const uint64_t before = FingerprintOf(base);
    EXPECT_EQ(before, FingerprintOf(FingerprintNote()));
    std::set<uint64_t> seen{before};
    for (const tFingerprintChange& c : FingerprintChanges()) {
        NoteNode changed = FingerprintNote();
        c.change(changed);
        EXPECT_TRUE(seen.insert(FingerprintOf(changed)).second) << c.name;
    }
}

TEST(NoteBlockFingerprint, FoldersCountOnlyForFileLinks)
{
    NoteNode note = FingerprintNote();
    EXPECT_NE(FingerprintOf(note, 7), FingerprintOf(note, 8));
    note.pData->richText.lstLinks.pop_back();
    EXPECT_EQ(FingerprintOf(note, 7), FingerprintOf(note, 8));
}

TEST(NoteBlockHash, ShortStringsCountEveryByteAndTheirLength)
{
    // Strings up to 32 bytes go in as words, zero-padded: a trailing zero
    // byte must still change the value, and so must each byte.
    std::set<uint64_t> seen;
    std::string text;
    for (int len = 0; len <= 40; ++len) {
        NoteBlockHasher hasher;
        hasher.AddString(text);
        EXPECT_TRUE(seen.insert(hasher.Finish()).second) << len;
        text += '\0';
    }
    const std::string word = "0123456789abcdefghijklmnopqrstu";
    for (size_t i = 0; i < word.size(); ++i) {
        std::string changed = word;
        changed[i] = static_cast<char>(changed[i] ^ 0x40);
        NoteBlockHasher hasher;
        hasher.AddString(changed);
        EXPECT_TRUE(seen.insert(hasher.Finish()).second) << i;
    }
    NoteBlockHasher odd, even;
    odd.AddU64(5);
    even.AddU64(5);
    even.AddU64(0);
    EXPECT_NE(odd.Finish(), even.Finish());
}

}  // namespace
