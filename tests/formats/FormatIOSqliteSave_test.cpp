// Saving SQLite documents: in place (the hooks' changes become durable only
// with the save), to a new file (a complete copy with tombstones and custom
// icons, read back by Python's sqlite3), and the online backup.
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqlite.h"
#include "support/DocLogCapture.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

int SaveAll(NoteDocument& doc, const std::string& path, bool adopt)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
    return doc.Save(path.c_str(), walker, adopt, 0, nullptr, nullptr, FORMAT_SQLITE, 0, true);
}

TEST(FormatIOSqliteSave, HookChangesBecomeDurableOnlyWithTheSave)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", path}));
    const char id[] = "n000000000000000000001";
    {
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        NoteNode& note = doc.GetNodeByIdx(doc.GetIdxFromID(id));
        note.strTitle = "Unsaved";
        ASSERT_TRUE(SqliteFormatOf(doc).UpdateNode(note, NODE_TITLE, false, nullptr));
    }  // closed without a save
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    EXPECT_EQ(JsonText(dump["notes"][id]["note_title"]), "Title 1");

    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    NoteNode& note = doc.GetNodeByIdx(doc.GetIdxFromID(id));
    note.strTitle = "Saved";
    ASSERT_TRUE(SqliteFormatOf(doc).UpdateNode(note, NODE_TITLE, false, nullptr));
    doc.m_strTitle = "Doc title";
    ASSERT_EQ(SaveAll(doc, path, true), SAVE_OK);
    // A second change after the save is in a new transaction.
    note.strTitle = "After";
    ASSERT_TRUE(SqliteFormatOf(doc).UpdateNode(note, NODE_TITLE, false, nullptr));
    EXPECT_EQ(sqlite3_get_autocommit(SqliteFormatOf(doc).GetDB().getHandle()), 0);
    doc.Close(true);
    ASSERT_TRUE(SqliteDump(path, dump));
    EXPECT_EQ(JsonText(dump["notes"][id]["note_title"]), "Saved");
    EXPECT_EQ(JsonText(dump["options"]["doc_title"]), "Doc title");
}

TEST(FormatIOSqliteSave, SaveToANewFileCopiesNotesTombstonesAndIcons)
{
    TempDir dir;
    const std::string path = dir.File("old.ztdb");
    const std::string copy = dir.File("copy.ztdb");
    ASSERT_TRUE(SqliteFixture({"make", "21", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    doc.m_mapDeletedAtts["attgone"] = 1;
    DocLogCapture log;
    ASSERT_EQ(SaveAll(doc, copy, true), SAVE_OK) << log.Text();
    EXPECT_EQ(SqliteFormatOf(doc).GetOpenFilePath(), copy);
    doc.Close(true);

    rapidjson::Document before;
    rapidjson::Document after;
    ASSERT_TRUE(SqliteDump(path, before));
    ASSERT_TRUE(SqliteDump(copy, after));
    ASSERT_EQ(after["notes"].MemberCount(), 4u);
    for (auto& m : before["notes"].GetObject()) {
        SCOPED_TRACE(m.name.GetString());
        const auto& n = after["notes"][m.name.GetString()];
        for (const char* col : {"note_title", "note_text", "note_pid", "note_pos", "date_created", "task_created_at",
                                "task_due_at", "icon_file_title", "icon_file_data"})
            EXPECT_EQ(JsonText(n[col]), JsonText(m.value[col])) << col;
    }
    ASSERT_EQ(after["attachments"].Size(), 1u);
    EXPECT_STREQ(after["attachments"][0]["data"].GetString(), before["attachments"][0]["data"].GetString());
    EXPECT_EQ(after["rows"]["tags_notes"].Size(), 1u);
    EXPECT_EQ(after["rows"]["links"].Size(), 2u);
    EXPECT_EQ(after["bookmarks"].Size(), 1u);
    ASSERT_EQ(after["rows"]["deletions"].Size(), 1u);
    EXPECT_EQ(JsonText(after["rows"]["deletions"][0][1]), "idGone00000000000000099");
    ASSERT_EQ(after["rows"]["deletions_attachments"].Size(), 1u);
    EXPECT_EQ(JsonText(after["rows"]["deletions_attachments"][0][1]), "attgone");
    EXPECT_EQ(after["indexes"].Size(), 11u);
}

TEST(FormatIOSqliteSave, SaveOverAnotherExistingFileAdoptsItUnderItsOwnName)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    const std::string target = dir.File("other.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "3", path}));
    ASSERT_TRUE(SqliteFixture({"current", "7", target}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    ASSERT_EQ(SaveAll(doc, target, true), SAVE_OK);
    EXPECT_EQ(SqliteFormatOf(doc).GetOpenFilePath(), target);
    EXPECT_FALSE(TempDir::Exists(target + ".part"));
    // Later changes and saves go to the adopted file.
    NoteNode& note = doc.GetNodeByIdx(0);
    const std::string id = note.strID;
    note.strTitle = "Later";
    ASSERT_TRUE(SqliteFormatOf(doc).UpdateNode(note, NODE_TITLE, false, nullptr));
    ASSERT_EQ(SaveAll(doc, target, true), SAVE_OK);
    doc.Close(true);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(target, dump));
    EXPECT_EQ(dump["notes"].MemberCount(), 3u);
    EXPECT_EQ(JsonText(dump["notes"][id.c_str()]["note_title"]), "Later");
    EXPECT_STREQ(dump["integrity"].GetString(), "ok");
}

TEST(FormatIOSqliteSave, StaleJournalBesideANewTargetIsRemovedFirst)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    const std::string target = dir.File("new.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "3", path}));
    // A hot journal of an older database of that name would be rolled back
    // into the new file.
    ASSERT_TRUE(TempDir::WriteFile(target + "-journal", std::string(4096, '\x5a')));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    ASSERT_EQ(SaveAll(doc, target, true), SAVE_OK);
    doc.Close(true);
    EXPECT_FALSE(TempDir::Exists(target + "-journal"));
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(target, dump));
    EXPECT_EQ(dump["notes"].MemberCount(), 3u);
}

TEST(FormatIOSqliteSave, CompactionDropsOrphanRowsAndFreePages)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "300", path}));
    ASSERT_EQ(ExecOnFile(path,
                         "INSERT INTO formatting (note_id, note_offset, fmt_tag) VALUES ('gone', 0, 1);"
                         "DELETE FROM notes WHERE rowid > 100"),
              "");
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    EXPECT_GT(SqliteFormatOf(doc).CalcDbFragmentationPercent(), 0.0f);
    std::string error;
    ASSERT_TRUE(SqliteFormatOf(doc).CompactDatabase(error)) << error;
    EXPECT_EQ(SqliteFormatOf(doc).CalcDbFragmentationPercent(), 0.0f);
    EXPECT_EQ(sqlite3_get_autocommit(SqliteFormatOf(doc).GetDB().getHandle()), 0);
    EXPECT_TRUE(SqliteFormatOf(doc).AnyHashesToBeDone());  // the fixture stores no hashes
    doc.Close(true);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    EXPECT_EQ(dump["rows"]["formatting"].Size(), 200u);
    EXPECT_STREQ(dump["integrity"].GetString(), "ok");
}

TEST(FormatIOSqliteSave, BackupHoldsUnsavedChangesAndTheDocumentGoesOn)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    const std::string backup = dir.File("backup.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    NoteNode& note = doc.GetNodeByIdx(0);
    note.strTitle = "Changed";
    ASSERT_TRUE(SqliteFormatOf(doc).UpdateNode(note, NODE_TITLE, false, nullptr));
    ASSERT_TRUE(SqliteFormatOf(doc).BackupTo(backup.c_str()));
    EXPECT_EQ(sqlite3_get_autocommit(SqliteFormatOf(doc).GetDB().getHandle()), 0);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(backup, dump));
    EXPECT_EQ(JsonText(dump["notes"][note.strID.c_str()]["note_title"]), "Changed");
    EXPECT_FALSE(SqliteFormatOf(doc).BackupTo((dir.path() + "/no/such/dir/x.ztdb").c_str()));
}

}  // namespace

namespace {

pid_t StartWriter(const std::string& path, int& fd)
{
    return SpawnTestHelper("FormatIOSqlite_writer_helper", {path}, fd);
}

TEST(FormatIOSqliteSave, KilledWriterLeavesASoundFileWithEveryAcknowledgedSave)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", path}));
    long last = -1;
    // Kill after different numbers of acknowledged saves.
    for (int stop : {3, 17, 40, 71}) {
        SCOPED_TRACE(stop);
        int fd = -1;
        const pid_t pid = StartWriter(path, fd);
        ASSERT_GT(pid, 0);
        FILE* out = fdopen(fd, "r");
        char line[64];
        long seen = -1;
        while (seen < stop && std::fgets(line, sizeof line, out))
            seen = std::atol(line + 6);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::fclose(out);
        ASSERT_EQ(seen, stop);
        ASSERT_TRUE(WIFSIGNALED(status));
        last = seen;

        rapidjson::Document dump;
        NoteDocument doc;  // our loader rolls back any hot journal first
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        doc.Close(true);
        ASSERT_TRUE(SqliteDump(path, dump));
        EXPECT_STREQ(dump["integrity"].GetString(), "ok");
        // Every note holds its last acknowledged generation or the one
        // that was being saved when the child died.
        for (int k = 0; k < 4; ++k) {
            const std::string id = "n00000000000000000000" + std::to_string(k);
            const std::string text = JsonText(dump["notes"][id.c_str()]["note_text"]);
            ASSERT_EQ(text.rfind("gen ", 0), 0u) << text;
            const long gen = std::atol(text.c_str() + 4);
            long acked = last - ((last - k) % 4 + 4) % 4;  // largest acknowledged i with i % 4 == k
            EXPECT_EQ(gen % 4, k);
            EXPECT_GE(gen, acked) << id;
            EXPECT_LE(gen, last + 1) << id;
        }
    }
}

}  // namespace
