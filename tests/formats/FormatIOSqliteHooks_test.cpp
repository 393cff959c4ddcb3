// Write-through change hooks of SQLite documents: a change through the
// model (or the hook itself), a commit, then the file read independently by
// Python's sqlite3 shows exactly that change; a statement that fails in the
// middle of a hook leaves the file as it was.
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqlite.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kN0[] = "n000000000000000000000";
const char kN1[] = "n000000000000000000001";
const char kN2[] = "n000000000000000000002";

class FormatIOSqliteHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.File("doc.ztdb");
        ASSERT_TRUE(SqliteFixture({"current", "4", path}));
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        format = dynamic_cast<FormatIO_Sqlite*>(doc.m_pFormat.get());
        ASSERT_NE(format, nullptr);
    }
    // Commits the open transaction, closes the document and reads the file.
    void CommitAndDump()
    {
        CppSQLite3Exception err;
        format->GetDB().execDML("COMMIT", &err);
        ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
        doc.Close(true);
        ASSERT_TRUE(SqliteDump(path, dump));
    }
    NoteNode& Note(const char* id) { return doc.GetNodeByIdx(doc.GetIdxFromID(id)); }
    const rapidjson::Value& Row(const char* id) { return dump["notes"][id]; }
    // Rows of a table that belong to a note (its note_id in column 1).
    std::vector<const rapidjson::Value*> RowsOf(const char* table, const char* id, int column = 1)
    {
        std::vector<const rapidjson::Value*> out;
        for (const auto& r : dump["rows"][table].GetArray())
            if (r[column].IsString() && std::string(r[column].GetString()) == id)
                out.push_back(&r);
        return out;
    }

    TempDir dir;
    std::string path;
    NoteDocument doc;
    FormatIO_Sqlite* format = nullptr;
    rapidjson::Document dump;
};

TEST_F(FormatIOSqliteHooks, UpdateOfEveryPartIsWhatPythonReads)
{
    NoteNode& note = Note(kN1);
    format->FetchNodeInfo(note, NODE_ALL);
    NoteNodeData& d = *note.pData;
    d.richText.strText = "Hello linked world";
    d.richText.lstFmt.clear();
    FmtInfo red;
    red.nType = FMT_COLOR_BEGIN;
    red.nOffset = 0;
    red.color.red = 0xff00;
    d.richText.lstFmt.Append(red);
    FmtInfo end;
    end.nType = FMT_COLOR_END;
    end.nOffset = 5;
    end.color.red = 0xff00;
    d.richText.lstFmt.Append(end);
    d.richText.lstAnchors.push_back(AnchorInfo{"here", 6});
    LinkInfo link;
    link.strURL = "http://l.test/";
    link.nOffset = 6;
    link.nLength = 6;
    d.richText.lstLinks.push_back(link);
    d.link.strNoteID = kN2;
    d.link.nOffset = 3;  // the note-level link is always stored at -1
    d.strKeywords = ";blue;;green;";
    d.lstProperties = {CustomProperty("k", "v")};
    AttInfo att;
    att.strTitle = "t.bin";
    att.strData = std::string("a\0b", 3);
    att.nSize = 3;
    att.strCode = "code0000000000000000001";
    d.lstAttachments = {att};
    d.task.bEnabled = true;
    d.task.dtCreated = Timestamp(1700000000LL);
    d.task.dtDue = Timestamp();  // not set
    d.task.nPriority = 4;
    note.strTitle = "New title";
    note.nDateModified = 4102444800LL;  // 2100: beyond 32 bits
    note.bExpanded = true;
    note.SetText(d.richText.strText.c_str(), "", "", true);
    std::string error;
    ASSERT_TRUE(format->UpdateNode(note, NODE_ALL, false, &error)) << error;
    CommitAndDump();

    const auto& row = Row(kN1);
    EXPECT_EQ(JsonText(row["note_text"]), "Hello linked world");
    EXPECT_EQ(JsonText(row["note_title"]), "New title");
    EXPECT_EQ(JsonText(row["hash"]), JsonText(row["text_sha1"]));
    EXPECT_EQ(JsonText(row["date_modified"]), "4102444800");
    EXPECT_EQ(JsonText(row["is_expanded"]), "1");
    EXPECT_EQ(JsonText(row["task_created_at"]), "1700000000");
    EXPECT_EQ(JsonText(row["task_due_at"]), "<null>");
    EXPECT_STREQ(dump["types"][kN1][0].GetString(), "null");  // SQL NULL, not the text 'NULL'
    EXPECT_EQ(JsonText(row["task_priority"]), "4");
    const auto fmt = RowsOf("formatting", kN1);
    ASSERT_EQ(fmt.size(), 2u);
    EXPECT_EQ(JsonText((*fmt[0])[4]), "#ff0000");
    EXPECT_EQ(JsonText((*fmt[1])[3]), "8");
    ASSERT_EQ(RowsOf("anchors", kN1).size(), 1u);
    const auto links = RowsOf("links", kN1);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(JsonText((*links[1])[2]), "-1");
    EXPECT_EQ(JsonText((*links[1])[5]), kN2);
    const auto atts = RowsOf("attachments", kN1, 2);
    ASSERT_EQ(atts.size(), 1u);
    EXPECT_EQ(JsonText((*atts[0])[5]), "610062");
    EXPECT_EQ(RowsOf("tags_notes", kN1).size(), 2u);  // the empty piece adds nothing
    ASSERT_EQ(RowsOf("custom_properties", kN1).size(), 1u);
}

TEST_F(FormatIOSqliteHooks, FailedStatementInTheMiddleLeavesTheFileAsItWas)
{
    NoteNode& note = Note(kN0);
    format->FetchNodeInfo(note, NODE_ALL);
    note.pData->richText.lstFmt.clear();  // would delete both formatting rows
    note.pData->richText.lstAnchors.push_back(AnchorInfo{"a", 1});
    // A trigger-free way to make the anchors insert fail: a row of the
    // right key already there under a unique index of the test's own.
    CppSQLite3Exception err;
    format->GetDB().execDML("CREATE UNIQUE INDEX test_only ON anchors (anc_name)", &err);
    format->GetDB().execDML("INSERT INTO anchors (note_id, anc_name, anc_offset) VALUES ('other', 'a', 0)", &err);
    ASSERT_EQ(err.errorCode(), 0);
    std::string error;
    DocLogCapture log;
    EXPECT_FALSE(format->UpdateNode(note, NODE_FORMATTING | NODE_ANCHORS | NODE_TEXT, false, &error));
    EXPECT_FALSE(error.empty());
    CommitAndDump();
    EXPECT_EQ(dump["rows"]["formatting"].Size(), 8u);  // two tags of each of the four notes
    EXPECT_EQ(RowsOf("formatting", kN0).size(), 2u);
}

TEST(FormatIOSqliteHookFaults, HookWhoseLastStatementFailsChangesNothing)
{
    struct Case {
        const char* name;
        const char* breakSql;  // makes the hook's last statement fail
        void (*hook)(NoteDocument& doc, FormatIO_Sqlite& f);
    };
    const Case cases[] = {
        {"delete", "DROP TABLE deletions",
         [](NoteDocument& doc, FormatIO_Sqlite& f) { f.OnNodeDeleted(doc.GetNodeByIdx(doc.GetIdxFromID(kN1)), true); }},
        {"attachment removal", "DROP TABLE deletions_attachments",
         [](NoteDocument& doc, FormatIO_Sqlite& f) {
             NoteNode& note = doc.GetNodeByIdx(doc.GetIdxFromID(kN0));
             f.FetchNodeInfo(note, NODE_ATTACHMENTS_INFO);
             f.OnNodeAttRemoved(note, 0);
         }},
        {"ID change", "DROP TABLE custom_properties",
         [](NoteDocument&, FormatIO_Sqlite& f) { f.ModifyNoteID(kN0, "renamed000000000000000"); }},
        {"tag", "CREATE UNIQUE INDEX test_only ON tags_notes (note_id)",
         [](NoteDocument& doc, FormatIO_Sqlite& f) {
             // A new tag row first, then a link that the index refuses.
             NoteNode& note = doc.GetNodeByIdx(doc.GetIdxFromID(kN1));
             f.OnNodeTagAdded(note, "first");
             f.OnNodeTagAdded(note, "second");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("doc.ztdb");
        ASSERT_TRUE(SqliteFixture({"current", "8", path}));
        rapidjson::Document before;
        ASSERT_TRUE(SqliteDump(path, before));
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        // Broken inside the open transaction, so the load sees a sound file.
        CppSQLite3Exception broken;
        SqliteFormatOf(doc).GetDB().execDML(c.breakSql, &broken);
        ASSERT_EQ(broken.errorCode(), 0);
        DocLogCapture log;
        c.hook(doc, SqliteFormatOf(doc));
        CppSQLite3Exception err;
        SqliteFormatOf(doc).GetDB().execDML("COMMIT", &err);
        ASSERT_EQ(err.errorCode(), 0);
        doc.Close(true);
        rapidjson::Document after;
        ASSERT_TRUE(SqliteDump(path, after));
        EXPECT_TRUE(after["notes"] == before["notes"]);
        const bool tagCase = std::string(c.name) == "tag";
        for (const char* table : {"attachments", "formatting", "tags", "links"}) {
            if (!tagCase || std::string(table) != "tags") {
                EXPECT_TRUE(after["rows"][table] == before["rows"][table]) << table;
            }
        }
        if (tagCase) {
            // The first tag went in whole; the second left nothing, not even its tag row.
            EXPECT_EQ(after["rows"]["tags"].Size(), 1u);
        }
    }
}

TEST_F(FormatIOSqliteHooks, UpdateOfAMissingNoteFails)
{
    NoteNode ghost;
    ghost.strID = "nosuchnote";
    DocLogCapture log;
    EXPECT_FALSE(format->UpdateNode(ghost, NODE_TEXT, false, nullptr));
    EXPECT_TRUE(log.Has("node to be updated ('nosuchnote') does not exist"));
    EXPECT_TRUE(format->UpdateNode(ghost, NODE_POSITION, false, nullptr));
}

TEST_F(FormatIOSqliteHooks, TreeChangesThroughTheModelAreWrittenThrough)
{
    doc.NodeInsert(kN0, 0, true, true);
    const std::string fresh = doc.GetNodeByIdx(doc.GetNodeCount() - 1).strID;
    ASSERT_TRUE(doc.NodeMove(kN2, "", 0));
    doc.RebuildMap();
    ASSERT_TRUE(doc.NodeDelete(kN1));
    ASSERT_TRUE(doc.ModifyNoteID(kN0, "renamed000000000000000"));
    EXPECT_TRUE(TreeIsValid(doc, false));
    std::map<std::string, std::pair<std::string, int>> places;
    for (const NoteNode& n : doc.GetNodeList())
        places[n.strID] = {n.strParentID, n.nPos};
    CommitAndDump();
    EXPECT_EQ(dump["notes"].MemberCount(), places.size());
    for (auto& m : dump["notes"].GetObject()) {
        SCOPED_TRACE(m.name.GetString());
        ASSERT_EQ(places.count(m.name.GetString()), 1u);
        EXPECT_EQ(JsonText(m.value["note_pid"]), places[m.name.GetString()].first);
        EXPECT_EQ(JsonText(m.value["note_pos"]), std::to_string(places[m.name.GetString()].second));
    }
    EXPECT_EQ(places[fresh].first, "renamed000000000000000");
    bool tomb = false;
    for (const auto& r : dump["rows"]["deletions"].GetArray())
        tomb = tomb || JsonText(r[1]) == kN1;
    EXPECT_TRUE(tomb);
    EXPECT_EQ(RowsOf("formatting", kN1).size(), 0u);
    EXPECT_EQ(RowsOf("formatting", "renamed000000000000000").size(), 2u);
}

TEST_F(FormatIOSqliteHooks, AttachmentsKeepPositionsAndLeaveTombstones)
{
    NoteNode& note = Note(kN2);
    note.EnsureDataAllocated();
    note.pData->lstAttachments.clear();
    for (const char* t : {"a", "b", "c"}) {
        AttInfo att;
        att.strTitle = t;
        att.strData = t;
        att.nSize = 1;
        att.strCode = std::string("code_") + t;
        note.pData->lstAttachments.push_back(att);
        format->OnNodeAttAdded(note, -1);
    }
    AttInfo first;
    first.strTitle = "first";
    first.strCode = "code_first";
    note.pData->lstAttachments.insert(note.pData->lstAttachments.begin() + 1, first);
    format->OnNodeAttAdded(note, 1);  // a, first, b, c
    note.pData->lstAttachments.erase(note.pData->lstAttachments.begin());
    format->OnNodeAttRemoved(note, 0);  // first, b, c
    note.pData->lstAttachments[2].strTitle = "c2";
    format->OnNodeAttUpdated(note, 2);
    format->OnNodeTagAdded(note, "x");
    format->OnNodeTagAdded(note, "x");
    format->OnNodeTagRemoved(note, "x");
    CommitAndDump();
    std::map<int, std::string> byPos;
    for (const auto* r : RowsOf("attachments", kN2, 2))
        byPos[(*r)[3].GetInt()] = JsonText((*r)[4]);
    EXPECT_EQ(byPos, (std::map<int, std::string>{{0, "first"}, {1, "b"}, {2, "c2"}}));
    ASSERT_GE(dump["rows"]["deletions_attachments"].Size(), 1u);
    EXPECT_EQ(JsonText(dump["rows"]["deletions_attachments"][dump["rows"]["deletions_attachments"].Size() - 1][1]),
              "code_a");
    EXPECT_EQ(RowsOf("tags_notes", kN2).size(), 1u);
}

}  // namespace

namespace {

// Text colour, tree background and note background of a note.
struct NoteColours {
    GdkColor text, bkg, noteBkg;
};

void SetColours(NoteNode& note, const NoteColours& c)
{
    note.bUseCustomTxtColor = note.bUseCustomBkgColor = note.bUseCustomNoteBkgColor = true;
    note.colorText = c.text;
    note.colorBkg = c.bkg;
    note.colorNoteBkg = c.noteBkg;
}

std::string ColoursText(const NoteNode& note)
{
    std::string out;
    for (const GdkColor* c : {&note.colorText, &note.colorBkg, &note.colorNoteBkg})
        out += std::to_string(c->red) + "/" + std::to_string(c->green) + "/" + std::to_string(c->blue) + " ";
    return out;
}

// The colours of the note with that ID as a fresh load of the file gives.
std::string ReloadedColours(const std::string& path, const char* id)
{
    NoteDocument doc;
    EXPECT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    const int idx = doc.GetIdxFromID(id);
    EXPECT_GE(idx, 0);
    return idx < 0 ? std::string() : ColoursText(doc.GetNodeByIdx(idx));
}

}  // namespace

// A properties update writes the colours as a save writes them: the same
// text in the file (read by Python) and the same colours after a reload.
// The cases: channels the text keeps exactly, channels with a low byte
// (only the high byte is stored), and the defaults (0x00FF channels, below
// one step of the stored text: black at its precision).
TEST_F(FormatIOSqliteHooks, UpdatedColoursAreStoredAndReadBackAsASaveStoresThem)
{
    const NoteNode fresh;
    const NoteColours cases[] = {
        {{0, 0x3333, 0x6666, 0x9999}, {0, 0xffff, 0, 0x8080}, {0, 0x0101, 0xfefe, 0xffff}},
        {{0, 0x1234, 0xabcd, 0xff00}, {0, 0x00ff, 0x0100, 0x7fff}, {0, 0x3300, 0x6600, 0x9900}},
        {fresh.colorText, fresh.colorBkg, fresh.colorNoteBkg},
    };
    const char* stored[][3] = {
        {"#336699", "#ff0080", "#01feff"}, {"#12abff", "#00017f", "#336699"}, {"#000000", "#000000", "#000000"}};
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        // The same note saved whole into a new file.
        NoteDocument whole;
        ASSERT_TRUE(BuildDocFromOutline(whole, "X", false));
        SetColours(whole.GetNodeByIdx(0), cases[k]);
        const std::string wholeId = whole.GetNodeByIdx(0).strID;
        const std::string savedPath = dir.File("saved" + std::to_string(k) + ".ztdb");
        RecursiveTreeWalker walker;
        walker.SetOperation(&whole, {}, SEL_ALL, -1, false, -1);
        ASSERT_EQ(whole.Save(savedPath.c_str(), walker, false, 0, nullptr, nullptr, FORMAT_SQLITE, 0, true), SAVE_OK);
        rapidjson::Document saved;
        ASSERT_TRUE(SqliteDump(savedPath, saved));

        // The note of the open file updated through the hook.
        if (!doc.m_pFormat) {
            ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
            format = dynamic_cast<FormatIO_Sqlite*>(doc.m_pFormat.get());
            ASSERT_NE(format, nullptr);
        }
        NoteNode& note = Note(kN1);
        format->FetchNodeInfo(note, NODE_ALL);
        SetColours(note, cases[k]);
        ASSERT_TRUE(format->UpdateNode(note, NODE_INFO, false, nullptr));
        CommitAndDump();

        const char* columns[] = {"custom_txt_color", "custom_bkg_color", "custom_note_bkg_color"};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(JsonText(Row(kN1)[columns[c]]), stored[k][c]) << columns[c];
            EXPECT_EQ(JsonText(saved["notes"][wholeId.c_str()][columns[c]]), stored[k][c]) << columns[c];
        }
        EXPECT_EQ(ReloadedColours(path, kN1), ReloadedColours(savedPath, wholeId.c_str()));
        if (k == 0) {
            // Channels the stored text keeps exactly read back as they were.
            NoteNode exact;
            SetColours(exact, cases[k]);
            EXPECT_EQ(ReloadedColours(path, kN1), ColoursText(exact));
        }
    }
}

namespace {

// Stored hashes of a note (SQL literals) and the ones the model then holds.
struct HashCase {
    const char* name;
    const char* storedHash;
    const char* storedHtml;
    const char* hash;
    const char* html;
    bool rewritten;  // whether the hashes differ, so their statement changes the row
};

class TextUpdateAsAFullWrite : public ::testing::TestWithParam<HashCase>
{};

// A text update leaves the hash columns alone where they hold the values
// already; the rows are those of an update that writes them as well.
TEST_P(TextUpdateAsAFullWrite, LeavesTheRowsAFullUpdateLeaves)
{
    const HashCase& c = GetParam();
    TempDir dir;
    const std::string saved = dir.File("saved.ztdb");
    const std::string full = dir.File("full.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", saved}));
    ASSERT_EQ(ExecOnFile(saved, std::string("UPDATE notes SET hash=") + c.storedHash + ", hash_html=" + c.storedHtml),
              "");
    ASSERT_TRUE(TempDir::WriteFile(full, TempDir::ReadFile(saved)));

    NoteDocument doc;
    ASSERT_EQ(doc.Load(saved.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    FormatIO_Sqlite& format = SqliteFormatOf(doc);
    NoteNode& note = doc.GetNodeByIdx(doc.GetIdxFromID(kN1));
    format.FetchNodeInfo(note, NODE_ALL);
    note.pData->richText.strText = "written text";
    note.strHash = c.hash;
    note.strHashHtml = c.html;
    const int before = sqlite3_total_changes(format.GetDB().getHandle());
    ASSERT_TRUE(format.UpdateNode(note, NODE_TEXT, false, nullptr));
    EXPECT_EQ(sqlite3_total_changes(format.GetDB().getHandle()) - before, c.rewritten ? 2 : 1);
    CppSQLite3Exception err;
    format.GetDB().execDML("COMMIT", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
    doc.Close(true);

    ASSERT_EQ(ExecOnFile(full, std::string("UPDATE notes SET note_text='written text', hash='") + c.hash +
                                   "', hash_html='" + c.html + "' WHERE note_id='" + kN1 + "'"),
              "");
    std::string savedDigest, fullDigest, savedRows, fullRows;
    ASSERT_TRUE(SqliteRowsDigest(saved, savedDigest, savedRows));
    ASSERT_TRUE(SqliteRowsDigest(full, fullDigest, fullRows));
    EXPECT_EQ(savedDigest, fullDigest) << savedRows << "\n" << fullRows;
}

INSTANTIATE_TEST_SUITE_P(FormatIOSqliteHooks, TextUpdateAsAFullWrite,
                         ::testing::Values(HashCase{"Unchanged", "'h1'", "'x1'", "h1", "x1", false},
                                           HashCase{"BothNew", "'h1'", "'x1'", "h2", "x2", true},
                                           HashCase{"OnlyHtmlNew", "'h1'", "'x1'", "h1", "x2", true},
                                           HashCase{"EmptyOverNull", "NULL", "NULL", "", "", true},
                                           HashCase{"EmptyKept", "''", "''", "", "", false},
                                           HashCase{"BlobOverText", "x'6831'", "'x1'", "h1", "x1", true}),
                         [](const ::testing::TestParamInfo<HashCase>& info) { return std::string(info.param.name); });

}  // namespace
