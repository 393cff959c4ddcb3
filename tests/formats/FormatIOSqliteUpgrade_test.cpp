// Format versions and upgrades of SQLite documents against files that
// Python's sqlite3 builds in the layout of every older version; the result
// is read back by Python and by the sqlite3 command-line tool.
#include "NoteDocument.h"
#include "formats/FormatIOSqlite.h"
#include "formats/FormatIOSqlite_Schema.h"
#include "support/ChildProcess.h"
#include "support/DocLogCapture.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

// Alpha and Gamma are top-level notes at positions 0 and 1; Beta and Delta are Alpha's children at
// positions 0 and 1. The ids have to match those the fixture writes, since the lookups in the
// document and in the dumps go by them.
const char kAlpha[] = "idAlpha000000000000001";
const char kBeta[] = "idBeta0000000000000002";
const char kGamma[] = "idGamma000000000000003";
const char kDelta[] = "idDelta000000000000004";

// Output of the sqlite3 command-line tool for one query (-readonly).
std::string Sqlite3Cli(const std::string& path, const std::string& sql)
{
    int status = -1;
    const std::string out = nettest::RunCommand({"sqlite3", "-readonly", "-separator", "|", path, sql}, &status);
    // A failing tool puts a marker in front of its output, so a comparison with an expected value
    // fails and the message shows what the tool said.
    return status == 0 ? out : "<sqlite3 failed> " + out;
}

// Opens the file through a bare format object instead of NoteDocument::Load, which would upgrade
// it, and derives the version from what is in the database. -100 lies outside the versions 0 to 22
// used here, so a file that did not open can't pass for an old one.
int DetectVersion(const std::string& path)
{
    FormatIO_Sqlite probe;
    CppSQLite3Exception err;
    probe.GetDB().open(path.c_str(), &err, CppSQLite3DB::OPEN_UNTRUSTED);
    return err.errorCode() == 0 ? probe.CalcFormatVersion() : -100;
}

// Order and duplicates are lost in the set, so count() on the result is 0 or 1. Each element has
// to be a string.
std::set<std::string> Names(const rapidjson::Value& array)
{
    std::set<std::string> out;
    for (const auto& v : array.GetArray())
        out.insert(v.GetString());
    return out;
}

// The pointer leads into the dump and is valid only while that document lives and is unchanged. An
// unknown id gives nullptr.
const rapidjson::Value* Note(const rapidjson::Document& dump, const char* id)
{
    const auto& notes = dump["notes"];
    auto it = notes.FindMember(id);
    return it == notes.MemberEnd() ? nullptr : &it->value;
}

// Brings a column to text so that values of different JSON types compare alike: the integer 1
// becomes "1". A column that doesn't exist and one that is NULL both give "<null>", so the result
// can't tell them apart.
std::string Str(const rapidjson::Value& note, const char* column)
{
    auto it = note.FindMember(column);
    if (it == note.MemberEnd() || it->value.IsNull())
        return "<null>";
    if (it->value.IsString())
        return it->value.GetString();
    if (it->value.IsInt64())
        return std::to_string(it->value.GetInt64());
    return "<other>";
}

TEST(FormatIOSqliteSchema, NewDatabaseGetsEveryTableAndIndexExactly)
{
    TempDir dir;
    const std::string path = dir.File("new.ztdb");
    ASSERT_TRUE(SqliteFixture({"make", "0", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    doc.Close(true);

    using namespace sqlite_schema;
    std::map<std::string, std::string> expected;
    // SQLite stores a CREATE statement without its IF NOT EXISTS, so the words are removed before
    // the texts are compared. A statement that lacks them would make erase() throw.
    auto add = [&](const char* sql) {
        std::string text = sql;
        const std::string ine = " IF NOT EXISTS";
        text.erase(text.find(ine), ine.size());
        // The first bracketed word is the object's name. In "CREATE TABLE [notes]" the brackets
        // are at 13 and 19, which leaves 19 - 13 - 1 = 5 characters.
        const size_t open = text.find('[');
        const std::string name = text.substr(open + 1, text.find(']') - open - 1);
        expected[name] = text;
    };
    for (const char* t : {kCreate_options, kCreate_notes, kCreate_images, kCreate_attachments, kCreate_formatting,
                          kCreate_tags, kCreate_tags_notes, kCreate_links, kCreate_bookmarks, kCreate_custom_properties,
                          kCreate_anchors, kCreate_deletions, kCreate_deletions_attachments})
        add(t);
    for (const char* i : kIndexes)
        add(i);
    // 13 tables and 11 indexes. Two statements with the same name would share one map entry and
    // lower the count.
    ASSERT_EQ(expected.size(), 24u);
    for (const auto& [name, sql] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Sqlite3Cli(path, "SELECT sql FROM sqlite_master WHERE name='" + name + "'"), sql + "\n");
    }
    // Nothing else but the fixture's own table and SQLite's bookkeeping.
    EXPECT_EQ(Sqlite3Cli(path,
                         "SELECT COUNT(*) FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
                         "'sqlite_%' AND name <> 'unrelated'"),
              "24\n");
    EXPECT_EQ(Sqlite3Cli(path, "PRAGMA integrity_check"), "ok\n");
}

TEST(FormatIOSqliteSchema, DetectsEveryFormatVersionFromItsColumns)
{
    TempDir dir;
    for (int v = 0; v <= 21; ++v) {
        SCOPED_TRACE(v);
        const std::string path = dir.File("v" + std::to_string(v) + ".ztdb");
        ASSERT_TRUE(SqliteFixture({"make", std::to_string(v), path}));
        EXPECT_EQ(DetectVersion(path), v == 14 ? 15 : v);  // 14 is never reported
    }
    // The layouts made by number end at 21; a file of version 22 comes from the fixture's other
    // mode.
    const std::string current = dir.File("c.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "3", current}));
    EXPECT_EQ(DetectVersion(current), 22);
}

struct UpgradeCase {
    int version;
    // Adds --icons-index to the fixture's arguments.
    bool iconsIndex;
};

class FormatIOSqliteUpgrade : public ::testing::TestWithParam<UpgradeCase>
{};

// Python dumps the file, Load upgrades it in place, and the result is checked twice: first as the
// loaded document holds it, then, after Close, as Python finds it in the file.
TEST_P(FormatIOSqliteUpgrade, EveryOlderVersionUpgradesKeepingTreeTasksIconsAndIndexes)
{
    const UpgradeCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("old.ztdb");
    std::vector<std::string> args = {"make", std::to_string(c.version), path};
    if (c.iconsIndex)
        args.push_back("--icons-index");
    ASSERT_TRUE(SqliteFixture(args));
    rapidjson::Document before;
    // Has to come before Load, which rewrites the file; the old titles, texts, dates and index
    // names are compared with this dump later.
    ASSERT_TRUE(SqliteDump(path, before));

    NoteDocument doc;
    DocLogCapture log;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK) << log.Text();
    EXPECT_TRUE(log.Has("Format upgrade committed"));
    ASSERT_EQ(doc.GetNodeCount(), 4);

    // The tree as the notes_tree table had it.
    struct Place {
        const char* id;
        const char* parent;
        int pos;
    };
    for (const Place& p :
         {Place{kAlpha, "", 0}, Place{kBeta, kAlpha, 0}, Place{kGamma, "", 1}, Place{kDelta, kAlpha, 1}}) {
        SCOPED_TRACE(p.id);
        const int idx = doc.GetIdxFromID(p.id);
        ASSERT_GE(idx, 0);
        const NoteNode& note = doc.GetNodeByIdx(idx);
        EXPECT_EQ(note.strParentID, p.parent);
        EXPECT_EQ(note.nPos, p.pos);
    }
    const NoteNode& alpha = doc.GetNodeByIdx(doc.GetIdxFromID(kAlpha));
    // Task values are expected from version 2 on. The due time is 3600 seconds after the creation
    // time, so swapped columns would show.
    if (c.version >= 2) {
        ASSERT_NE(alpha.pData, nullptr);
        EXPECT_TRUE(alpha.pData->task.bEnabled);
        EXPECT_EQ(alpha.pData->task.dtCreated.GetTime(), 1700000000);
        EXPECT_EQ(alpha.pData->task.dtDue.GetTime(), 1700003600);
        EXPECT_FALSE(alpha.pData->task.dtCompleted.IsValid());
        EXPECT_EQ(alpha.pData->task.nPriority, 2);
    }
    const NoteNode& gamma = doc.GetNodeByIdx(doc.GetIdxFromID(kGamma));
    EXPECT_EQ(gamma.nIconType, 0);
    EXPECT_FALSE(gamma.strIconInfo.empty());
    EXPECT_TRUE(gamma.bHasAttachments);
    // Delta's icon is looked up by note id in the document's icon map, and expected from version 9
    // on.
    if (c.version >= 9) {
        EXPECT_EQ(doc.m_mapNoteIcon.count(kDelta), 1u);
    }
    doc.Close(true);

    rapidjson::Document after;
    ASSERT_TRUE(SqliteDump(path, after));
    EXPECT_EQ(DetectVersion(path), 22);
    const std::set<std::string> tables = Names(after["tables"]);
    // The first three are tables whose content the notes table takes over. The names ending in
    // _old belong to table rebuilds, and one left behind would mean that a step did not clean up.
    for (const char* gone : {"notes_tree", "tasks", "icons", "notes_old", "links_old", "tasks_old"})
        EXPECT_EQ(tables.count(gone), 0u) << gone;
    // Python reads every note back with its parent, position and task.
    for (const char* id : {kAlpha, kBeta, kGamma, kDelta}) {
        SCOPED_TRACE(id);
        const rapidjson::Value* note = Note(after, id);
        ASSERT_NE(note, nullptr);
        const rapidjson::Value* old = Note(before, id);
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(Str(*note, "note_title"), Str(*old, "note_title"));
        EXPECT_EQ(Str(*note, "note_text"), Str(*old, "note_text"));
        EXPECT_EQ(Str(*note, "date_created"), Str(*old, "date_created"));
    }
    // Parent and position are now columns of the note's own row. A top-level note has an empty
    // parent, not NULL, which Str would return as "<null>".
    EXPECT_EQ(Str(*Note(after, kBeta), "note_pid"), kAlpha);
    EXPECT_EQ(Str(*Note(after, kDelta), "note_pos"), "1");
    EXPECT_EQ(Str(*Note(after, kGamma), "note_pid"), "");
    if (c.version >= 2) {
        EXPECT_EQ(Str(*Note(after, kAlpha), "task_created_at"), "1700000000");
        EXPECT_EQ(Str(*Note(after, kAlpha), "task_expire_at"), "1800000000");
    }
    // A note without a task must not get a zero time, which Str would return as "0".
    EXPECT_EQ(Str(*Note(after, kBeta), "task_created_at"), "<null>");
    if (c.version >= 9) {
        EXPECT_EQ(Str(*Note(after, kDelta), "icon_file_title"), "icon.png");
    }
    // Every index the file had is still there (the legacy tables' aside).
    const std::set<std::string> indexes = Names(after["indexes"]);
    for (const std::string& index : Names(before["indexes"])) {
        // SQLite drops a table's indexes together with the table, so a rebuilt table needs its
        // indexes created again. Only the indexes of the two tables that are gone may be absent.
        const size_t expected = (index == "IDX_ICONS" || index == "IDX_NOTES_TREE") ? 0u : 1u;
        EXPECT_EQ(indexes.count(index), expected) << index;
    }
    if (c.version >= 2) {
        // Checked separately because the loop above covers just the indexes the old file already
        // had.
        EXPECT_EQ(indexes.count("IDX_LINKS_NOTE_OFFSET"), 1u);
    }
    // The whole-note link and the attachment survive; lnk_text is gone.
    const std::set<std::string> linkCols = Names(after["columns"]["links"]);
    EXPECT_EQ(linkCols.count("lnk_text"), 0u);
    EXPECT_EQ(linkCols.count("lnk_length"), 1u);
    ASSERT_EQ(after["attachments"].Size(), 1u);
    // The dump holds the blob as hex text, so a zero byte inside it doesn't end the string early.
    EXPECT_STREQ(after["attachments"][0]["data"].GetString(), "6174746163682d002d6279746573");
    EXPECT_EQ(Sqlite3Cli(path, "PRAGMA integrity_check"), "ok\n");
}

// 21 plain cases and three with the extra index, 24 in all. Version 0 is left out because a new
// database has no notes to keep, and 22 because it is current.
std::vector<UpgradeCase> AllVersions()
{
    std::vector<UpgradeCase> out;
    for (int v = 1; v <= 21; ++v)
        out.push_back({v, false});
    for (int v : {9, 18, 21})
        out.push_back({v, true});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Versions, FormatIOSqliteUpgrade, ::testing::ValuesIn(AllVersions()),
                         [](const ::testing::TestParamInfo<UpgradeCase>& info) {
                             // Test names must be unique within the suite, so the suffix keeps V9
                             // and V9WithIconsIndex apart.
                             return "V" + std::to_string(info.param.version) +
                                    (info.param.iconsIndex ? "WithIconsIndex" : "");
                         });

TEST(FormatIOSqliteSchema, ColumnNamesFromTheFileCannotCarrySql)
{
    TempDir dir;
    const std::string path = dir.File("v18.ztdb");
    ASSERT_TRUE(SqliteFixture({"make", "18", path}));
    // Names that would end the column list and run a statement of their
    // own if they were spliced into the copy unquoted.
    ASSERT_EQ(ExecOnFile(path,
                         "ALTER TABLE notes ADD [x\"); DROP TABLE tags; --] TEXT;"
                         "ALTER TABLE tasks ADD \"y] FROM tasks; DROP TABLE bookmarks; --\" TEXT"),
              "");
    NoteDocument doc;
    DocLogCapture log;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK) << log.Text();
    EXPECT_EQ(doc.GetNodeCount(), 4);
    doc.Close(true);
    // One row shows that the table exists and kept its content; for a dropped table the tool would
    // fail and its marker would be compared instead.
    EXPECT_EQ(Sqlite3Cli(path, "SELECT COUNT(*) FROM tags"), "1\n");
    EXPECT_EQ(Sqlite3Cli(path, "SELECT COUNT(*) FROM bookmarks"), "1\n");
    EXPECT_EQ(DetectVersion(path), 22);
}

TEST(FormatIOSqliteSchema, FailedUpgradeRollsBackAndLeavesTheFileAsItWas)
{
    TempDir dir;
    const std::string path = dir.File("v18.ztdb");
    ASSERT_TRUE(SqliteFixture({"make", "18", path}));
    // A table in the way of the tasks rebuild makes step 18 fail after the
    // notes table was already rebuilt.
    ASSERT_EQ(ExecOnFile(path, "CREATE TABLE tasks_old (x)"), "");
    // Taken after tasks_old was added, so the blocking table is part of the expected state. The
    // ORDER BY makes the two outputs comparable line by line.
    const std::string schemaBefore = Sqlite3Cli(path, "SELECT sql FROM sqlite_master ORDER BY name");
    const std::string rowsBefore = Sqlite3Cli(path, "SELECT * FROM notes ORDER BY note_id");
    NoteDocument doc;
    DocLogCapture log;
    EXPECT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_UPGRADE_FAILED);
    EXPECT_TRUE(log.Has("Format upgrade failed"));
    EXPECT_EQ(doc.GetNodeCount(), 0);
    doc.Close(true);
    // CREATE, ALTER and DROP take part in SQLite's transactions, so the rollback has to bring back
    // the table definitions as well as the rows.
    EXPECT_EQ(Sqlite3Cli(path, "SELECT sql FROM sqlite_master ORDER BY name"), schemaBefore);
    EXPECT_EQ(Sqlite3Cli(path, "SELECT * FROM notes ORDER BY note_id"), rowsBefore);
    EXPECT_EQ(DetectVersion(path), 18);
}

}  // namespace
