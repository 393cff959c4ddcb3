// Branch inserts and note writes of SQLite documents store exactly the rows
// that writing each note on its own (an insert, then an update of all its
// parts) stored: after the change and the save, Python's sqlite3 reads every
// row of every table (rowids, values and their storage classes, the
// AUTOINCREMENT counters) and the digest of that listing is compared with
// the one the note-by-note writer left for the same change.
#include "NoteDocument.h"
#include "NoteDocument_TreeEdit.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqlite.h"
#include "support/DocOutline.h"
#include "support/HtmlTestUtil.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace {

const char kN0[] = "n000000000000000000000";
const char kN1[] = "n000000000000000000001";
const char kN2[] = "n000000000000000000002";

// What the note write route stores of a note.
constexpr unsigned kNoteWriteMask = NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_INFO | NODE_FORMATTING | NODE_ANCHORS;

FmtInfo Tag(int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    return tag;
}

// Fixed text, dates and a bold word; every fifth note also gets twenty
// colour tags (more than one statement's worth of formatting rows).
void FillNote(NoteNode& note, int i)
{
    note.EnsureDataAllocated();
    const std::string text = "Text of branch note " + std::to_string(i) + " with a few more words in it.";
    note.SetText(text.c_str(), nullptr, nullptr, false);
    note.pData->richText.lstFmt.Clear();
    note.pData->richText.lstFmt.Append(Tag(FMT_BOLD_BEGIN, 0));
    note.pData->richText.lstFmt.Append(Tag(FMT_BOLD_END, 4));
    for (int k = 0; i % 5 == 0 && k < 10; ++k) {
        FmtInfo begin = Tag(FMT_COLOR_BEGIN, 5 + 2 * k);
        begin.color.red = static_cast<uint16_t>(0x1100 * k);
        begin.color.blue = 0xff00;
        FmtInfo end = begin;
        end.nType = FMT_COLOR_END;
        end.nOffset = 6 + 2 * k;
        note.pData->richText.lstFmt.Append(begin);
        note.pData->richText.lstFmt.Append(end);
    }
    note.RecalcHashes();
    note.nDateCreated = 1700000000 + i;
    note.nDateModified = 1700100000 + i;
}

// Anchors, links (one to another note), tags, properties, attachments, a
// picture, a task, colours, flags.
void FillEveryPart(NoteNode& note, int i, const std::string& linkTarget)
{
    FillNote(note, i);
    NoteNodeData& d = *note.pData;
    d.richText.lstAnchors.push_back(AnchorInfo{"anchor" + std::to_string(i), 3});
    LinkInfo url;
    url.strURL = "http://example.test/" + std::to_string(i);
    url.nOffset = 5;
    url.nLength = 6;
    d.richText.lstLinks.push_back(url);
    d.link.strNoteID = linkTarget;
    d.strKeywords = i % 2 ? ";alpha;beta;" : ";beta;gamma;";
    d.lstProperties = {CustomProperty("colour", "blue"), CustomProperty("n", std::to_string(i))};
    for (int k = 0; k < 2; ++k) {
        AttInfo att;
        att.strTitle = "file" + std::to_string(k) + ".bin";
        att.strData = std::string("data\0of attachment ", 19) + std::to_string(i * 10 + k);
        att.nSize = static_cast<int32_t>(att.strData.size());
        att.strHash = "hash" + std::to_string(i * 10 + k);
        att.strCode = "code" + std::to_string(i * 10 + k);
        d.lstAttachments.push_back(att);
    }
    d.richText.lstPictures.push_back(
        HtmlTestPicture(2, "not really a png " + std::to_string(i), "p" + std::to_string(i) + ".png"));
    d.task.bEnabled = true;
    d.task.dtCreated = Timestamp(1700000000LL + i);
    d.task.dtDue = Timestamp(1800000000LL + i);
    d.task.nPriority = i;
    d.task.strScriptPath = "/bin/true";
    note.bUseCustomTxtColor = true;
    note.colorText.red = 0x1200;
    note.colorText.green = 0xab00;
    note.bUseCustomNoteBkgColor = true;
    note.colorNoteBkg.blue = 0x3400;
    note.bReadOnly = i % 2 == 1;
    note.bExpanded = true;
    note.nIconType = 3;
}

// The source document of an outline (titles are the IDs) with FillNote for
// every note.
void BuildBranch(NoteDocument& src, const std::string& outline)
{
    ASSERT_TRUE(BuildDocFromOutline(src, outline));
    int i = 0;
    for (NoteNode& note : src.GetNodeList())
        FillNote(note, i++);
}

std::string FlatOutline(const char* prefix, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += prefix + std::to_string(100 + i) + "\n";
    return out;
}

std::string ChainOutline(const char* prefix, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string(2 * static_cast<size_t>(i), ' ') + prefix + std::to_string(100 + i) + "\n";
    return out;
}

void MergeFlatBranchBeforeTrailingSiblings(NoteDocument& doc)
{
    NoteDocument src;
    BuildBranch(src, FlatOutline("F", 40));
    ASSERT_TRUE(doc.Merge(src, "", 1, true));
}

// More notes than the merge hands over at once.
void MergeFlatBranchOfManyBatches(NoteDocument& doc)
{
    NoteDocument src;
    BuildBranch(src, FlatOutline("M", 300));
    ASSERT_TRUE(doc.Merge(src, kN1, -1, true));
}

// The file holds a notes row of a branch note's ID that the document does
// not know: that note's insert fails, the others are stored.
void MergeNoteWhoseRowIsThereAlready(NoteDocument& doc)
{
    CppSQLite3Exception err;
    SqliteFormatOf(doc).GetDB().execDML(
        "INSERT INTO notes (note_id, note_title, is_finished, note_pid, note_pos) VALUES ('F105', 'stray', 0, '', 9)",
        &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
    NoteDocument src;
    BuildBranch(src, FlatOutline("F", 20));
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
}

void MergeDeepChainUnderANote(NoteDocument& doc)
{
    NoteDocument src;
    BuildBranch(src, ChainOutline("D", 40));
    ASSERT_TRUE(doc.Merge(src, kN2, 0, true));
}

void MergeNotesWithEveryPart(NoteDocument& doc)
{
    NoteDocument src;
    ASSERT_TRUE(BuildDocFromOutline(src, "P0\n  P1\n  P2\n    P3\nP4\nP5"));
    int i = 0;
    for (NoteNode& note : src.GetNodeList())
        FillEveryPart(note, i++, "P1");
    NoteNode& clone = src.GetNodeByIdx(static_cast<uint64_t>(src.GetIdxFromID("P5")));
    clone.strCloneOfID = "P0";
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
}

// A source note with the ID of n0 (kept there) takes its children to n0,
// before the two it has: their siblings move.
void MergeChildrenBeforeThoseOfAnExistingNote(NoteDocument& doc)
{
    NoteDocument src;
    BuildBranch(src, std::string(kN0) + "\n  X100\n  X101\n    X102\nX103");
    ASSERT_TRUE(doc.Merge(src, "", 0, true));
}

// Rows of a deleted note were left behind (another writer); a new note of
// that ID must not inherit them.
void MergeNoteWhoseIdHasRowsLeft(NoteDocument& doc)
{
    CppSQLite3DB& db = SqliteFormatOf(doc).GetDB();
    for (
        const char* sql :
        {"INSERT INTO formatting (note_id, note_offset, fmt_tag) VALUES ('O101', 1, 1)",
         "INSERT INTO images (note_id, note_offset, image_title, image_data, is_png) VALUES ('O101', 0, 'i', x'00', 1)",
         "INSERT INTO attachments (note_id, note_pos, att_title, att_data) VALUES ('O101', 0, 'a', x'01')",
         "INSERT INTO links (note_id, note_offset, lnk_length, target_url) VALUES ('O101', 0, 1, 'http://old/')",
         "INSERT INTO tags_notes (note_id, tag_id) VALUES ('O101', 77)",
         "INSERT INTO anchors (note_id, anc_name, anc_offset) VALUES ('O101', 'old', 0)",
         "INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES ('O101', 'old', 'x')",
         "INSERT INTO anchors (note_id, anc_name, anc_offset) VALUES ('Gone', 'kept', 0)",
         "INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES ('Gone', 'kept', 'x')"}) {
        CppSQLite3Exception err;
        db.execDML(sql, &err);
        ASSERT_EQ(err.errorCode(), 0) << sql << ": " << err.errorMessage();
    }
    NoteDocument src;
    ASSERT_TRUE(BuildDocFromOutline(src, "O100\n  O101\n  O102"));
    int i = 0;
    for (NoteNode& note : src.GetNodeList())
        FillEveryPart(note, i++, "O100");
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
}

// Note i of a branch has only some parts, each part in only some notes:
// formatting in every other note, links, pictures, attachments, properties,
// anchors and tags each in a few.
void FillSomeParts(NoteNode& note, int i)
{
    FillNote(note, i);
    NoteNodeData& d = *note.pData;
    if (i % 2 == 1)
        d.richText.lstFmt.Clear();
    if (i % 3 == 0) {
        LinkInfo url;
        url.strURL = "http://example.test/some/" + std::to_string(i);
        url.nOffset = 1;
        url.nLength = 4;
        d.richText.lstLinks.push_back(url);
    }
    if (i % 4 == 1) {
        d.richText.lstPictures.push_back(
            HtmlTestPicture(3, "picture bytes " + std::to_string(i), "s" + std::to_string(i) + ".png"));
    }
    if (i % 5 == 2) {
        AttInfo att;
        att.strTitle = "some" + std::to_string(i) + ".txt";
        att.strData = "attached " + std::to_string(i);
        att.nSize = static_cast<int32_t>(att.strData.size());
        att.strHash = "somehash" + std::to_string(i);
        att.strCode = "somecode" + std::to_string(i);
        d.lstAttachments.push_back(att);
    }
    if (i % 3 == 1)
        d.lstProperties = {CustomProperty("k", std::to_string(i))};
    if (i % 4 == 3)
        d.richText.lstAnchors.push_back(AnchorInfo{"a" + std::to_string(i), 1});
    if (i % 3 == 2)
        d.strKeywords = i % 2 ? ";red;" : ";red;blue;";
    note.RecalcHashes();
}

void MergeBranchWithSomePartsInSomeNotes(NoteDocument& doc)
{
    NoteDocument src;
    ASSERT_TRUE(BuildDocFromOutline(src, FlatOutline("S", 12) + "  S200\n  S201\n"));
    int i = 0;
    for (NoteNode& note : src.GetNodeList())
        FillSomeParts(note, i++);
    ASSERT_TRUE(doc.Merge(src, kN1, 1, true));
}

// A row of the ID of a branch note is left in one table only (the others
// hold none at all): the note-by-note writer deletes it first.
void MergeNoteWhoseIdHasATagRowLeft(NoteDocument& doc)
{
    CppSQLite3Exception err;
    SqliteFormatOf(doc).GetDB().execDML("INSERT INTO tags_notes (note_id, tag_id) VALUES ('Q101', 77)", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
    NoteDocument src;
    BuildBranch(src, FlatOutline("Q", 3));
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
}

void WriteTextAndFormattingOfANote(NoteDocument& doc)
{
    NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(doc.GetIdxFromID(kN1)));
    FormatIO_Sqlite& format = SqliteFormatOf(doc);
    format.FetchNodeInfo(note, NODE_ALL);
    FillNote(note, 5);
    note.pData->richText.lstAnchors.push_back(AnchorInfo{"here", 2});
    LinkInfo url;
    url.strURL = "http://example.test/write";
    url.nOffset = 1;
    url.nLength = 3;
    note.pData->richText.lstLinks.push_back(url);
    format.OnNodeUpdate(note, kNoteWriteMask, false, nullptr);
}

struct RowsCase {
    const char* name;
    int fixtureNotes;
    void (*change)(NoteDocument&);
    const char* digest;  // of the rows the note-by-note writer stored
};

const RowsCase kRowsCases[] = {
    {"FlatBranchBeforeTrailingSiblings", 4, MergeFlatBranchBeforeTrailingSiblings,
     "43c41a9f93a45975df494e6c3ce7e098af9f45f9"},
    {"FlatBranchOfManyBatches", 4, MergeFlatBranchOfManyBatches, "b0c5768c62a7a8ee3e973610e5317dded18a79eb"},
    {"NoteWhoseRowIsThereAlready", 4, MergeNoteWhoseRowIsThereAlready, "f71ff78db0846d01f3b83e1963cd7a8c3ca9ba20"},
    {"DeepChainUnderANote", 4, MergeDeepChainUnderANote, "9ef2c420162b57453e1fb74a3216e0483d07e30e"},
    {"NotesWithEveryPart", 4, MergeNotesWithEveryPart, "8cf914913b4331d2a128bca555c6608d0305b1ad"},
    {"ChildrenBeforeThoseOfAnExistingNote", 12, MergeChildrenBeforeThoseOfAnExistingNote,
     "cd5b809464e170bfa30be036d26f00e3a518f474"},
    {"NoteWhoseIdHasRowsLeft", 4, MergeNoteWhoseIdHasRowsLeft, "bb278c8ce52104b270b358717761b71b755e3d9b"},
    {"NoteWriteOfTextAndFormatting", 4, WriteTextAndFormattingOfANote, "997ed5353f1d36f15cfefb7b627641e30911ced0"},
    {"BranchWithSomePartsInSomeNotes", 4, MergeBranchWithSomePartsInSomeNotes,
     "e12527e34e23a11e2713b3a36b655dd48ca50d6d"},
    {"NoteWhoseIdHasATagRowLeft", 4, MergeNoteWhoseIdHasATagRowLeft, "508114ffa62271a767cd9273e54b8a258fe27660"},
};

class FormatIOSqliteInsertRows : public ::testing::TestWithParam<RowsCase>
{};

// The change of c on its fixture, saved; the digest of the stored rows.
void StoreCase(const RowsCase& c, std::string& digest, std::string& rows)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", std::to_string(c.fixtureNotes), path}));
    {
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        c.change(doc);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(TreeIsValid(doc, false));
        doc.m_strUID = "FixedDocumentUid000000";
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        ASSERT_EQ(doc.Save(path.c_str(), walker, true, 0, nullptr, "", 0, doc.m_nCloneSaveMode, true), SAVE_OK);
        doc.Close(true);
    }
    ASSERT_TRUE(SqliteRowsDigest(path, digest, rows));
}

TEST_P(FormatIOSqliteInsertRows, StoresTheRowsOfANoteByNoteWrite)
{
    std::string digest, rows;
    ASSERT_NO_FATAL_FAILURE(StoreCase(GetParam(), digest, rows));
    EXPECT_EQ(digest, GetParam().digest) << GetParam().name << " rows: " << rows.substr(0, 6000);
}

// Every merge's batches written on a helper thread while the merge goes on
// (large merges do so): the same rows.
TEST_P(FormatIOSqliteInsertRows, StoresTheSameRowsWithBatchesAside)
{
    const size_t old = doc_edit::SetAsideMinNotes(0);
    std::string digest, rows;
    StoreCase(GetParam(), digest, rows);
    doc_edit::SetAsideMinNotes(old);
    EXPECT_EQ(digest, GetParam().digest) << GetParam().name << " rows: " << rows.substr(0, 6000);
}

INSTANTIATE_TEST_SUITE_P(Changes, FormatIOSqliteInsertRows, ::testing::ValuesIn(kRowsCases),
                         [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

// The tags of the merged notes are counted as stored, also for notes whose
// tags are not read back; a tag written to such a note later reads back.
TEST(FormatIOSqliteInsertTags, MergeCountsStoredTagsAndLaterTagWritesReadBack)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    NoteDocument src;
    ASSERT_TRUE(BuildDocFromOutline(src, FlatOutline("T", 9)));
    int i = 0;
    for (NoteNode& note : src.GetNodeList())
        FillSomeParts(note, i++);  // T102, T105, T108 carry tags
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
    const std::unordered_map<std::string, int> expected = {{"red", 3}, {"blue", 2}};
    EXPECT_EQ(doc.m_mapTags, expected);

    FormatIO_Sqlite& format = SqliteFormatOf(doc);
    NoteNode& untagged = doc.GetNodeByIdx(static_cast<uint64_t>(doc.GetIdxFromID("T100")));
    format.FetchNodeInfo(untagged, NODE_TAGS);
    EXPECT_EQ(untagged.pData->strKeywords, "");
    format.OnNodeTagAdded(untagged, "green");
    format.FetchNodeInfo(untagged, NODE_TAGS);
    EXPECT_EQ(untagged.pData->strKeywords, ";green;");
    NoteNode& tagged = doc.GetNodeByIdx(static_cast<uint64_t>(doc.GetIdxFromID("T105")));
    format.FetchNodeInfo(tagged, NODE_TAGS);
    EXPECT_EQ(tagged.pData->strKeywords, ";red;");
}

// A large branch is written with a larger page cache; afterwards the
// connection has its own size again, and every note is stored.
TEST(FormatIOSqliteInsertCache, ALargeBranchLeavesThePageCacheAsItWas)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    const auto cacheSize = [&]() {
        CppSQLite3Exception err;
        CppSQLite3Query q = SqliteFormatOf(doc).GetDB().execQuery("PRAGMA cache_size", &err);
        EXPECT_EQ(err.errorCode(), 0);
        return q.eof() ? 0LL : q.getInt64Field(0, 0);
    };
    const long long before = cacheSize();
    NoteDocument src;
    BuildBranch(src, FlatOutline("C", 1500));
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
    EXPECT_EQ(cacheSize(), before);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    ASSERT_EQ(doc.Save(path.c_str(), walker, true, 0, nullptr, "", 0, doc.m_nCloneSaveMode, true), SAVE_OK);
    doc.Close(true);
    NoteDocument back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    EXPECT_EQ(back.GetNodeCount(), 4 + 1500);
}

}  // namespace
