// Saving SQLite documents: in place (the hooks' changes become durable only
// with the save), to a new file (a complete copy with tombstones and custom
// icons, read back by Python's sqlite3; the top notes of a partial save, the
// clone question, a target that is not writable), the online backup and the
// reverse link lookup.
#include "File64.h"
#include "GuiControllerBase.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqlite.h"
#include "platform/Env.h"
#include "support/DocLogCapture.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// ---- saves of a part of the document to a new file ---------------------------

// Root
//   A: A1, A2
//   B: B1
// Other
//   C, a clone of A1
// A2 links to A1 twice, B1 once.
const char kTreeRows[] =
    "INSERT INTO notes (note_id, note_title, note_text, note_clone_id, date_created, date_modified, icon_type, "
    "is_finished, note_pid, note_pos) VALUES "
    "('Root', 'Root', 'root', '', 1, 1, -2, 0, '', 0), ('A', 'A', 'a', '', 1, 1, -2, 0, 'Root', 0),"
    "('A1', 'A1', 'a1', '', 1, 1, -2, 0, 'A', 0), ('A2', 'A2', 'A1 and A1', '', 1, 1, -2, 0, 'A', 1),"
    "('B', 'B', 'b', '', 1, 1, -2, 0, 'Root', 1), ('B1', 'B1', 'to A1', '', 1, 1, -2, 0, 'B', 0),"
    "('Other', 'Other', 'other', '', 1, 1, -2, 0, '', 1), ('C', 'Clone of A1', 'a1', 'A1', 1, 1, -2, 0, 'Other', 0);"
    "INSERT INTO links (note_id, note_offset, lnk_length, target_url, target_note_id) VALUES "
    "('A2', 0, 2, '', 'A1'), ('A2', 7, 2, '', 'A1'), ('B1', 3, 2, '', 'A1')";

// Answers the clone question as the default controller does (-1, cancel)
// and lists the titles it was asked about.
class CloneQuestionGui : public GuiControllerBase
{
public:
    int ConvertClonesOnSave(const char* title) override
    {
        m_lstAsked.emplace_back(title ? title : "");
        return GuiControllerBase::ConvertClonesOnSave(title);
    }
    std::vector<std::string> m_lstAsked;
};

// Answers for one file what access(W_OK) answers a user who is not root
// (the tests may run as root, whom a read-only file does not stop).
class ReadOnlyFileEnv : public zt::EnvWrapper
{
public:
    explicit ReadOnlyFileEnv(std::string path) : zt::EnvWrapper(zt::Env::Default()), m_strPath(std::move(path)) {}
    bool CanWrite(const std::string& path, int& error) override
    {
        if (path != m_strPath)
            return zt::EnvWrapper::CanWrite(path, error);
        error = EACCES;
        return false;
    }

private:
    std::string m_strPath;
};

// "id:parent:position" (and "=original" for a clone) of every note of a
// dump by ID, space-separated.
std::string NotePlaces(const rapidjson::Document& dump)
{
    std::map<std::string, std::string> places;
    for (const auto& m : dump["notes"].GetObject()) {
        const std::string original = JsonText(m.value["note_clone_id"]);
        places[m.name.GetString()] = JsonText(m.value["note_pid"]) + ":" + JsonText(m.value["note_pos"]) +
                                     (original.empty() || original == "<null>" ? "" : "=" + original);
    }
    std::string text;
    for (const auto& [id, place] : places)
        text += (text.empty() ? "" : " ") + id + ":" + place;
    return text;
}

// IDs of the link rows of a dump that point at target, sorted.
std::vector<std::string> LinkingNotes(const rapidjson::Document& dump, const std::string& target)
{
    std::vector<std::string> ids;
    if (!dump["rows"].HasMember("links"))
        return ids;
    const auto& columns = dump["columns"]["links"];
    rapidjson::SizeType noteCol = 0, targetCol = 0;
    for (rapidjson::SizeType i = 0; i < columns.Size(); ++i) {
        if (std::string(columns[i].GetString()) == "note_id")
            noteCol = i;
        if (std::string(columns[i].GetString()) == "target_note_id")
            targetCol = i;
    }
    for (const auto& row : dump["rows"]["links"].GetArray())
        if (JsonText(row[targetCol]) == target)
            ids.push_back(JsonText(row[noteCol]));
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(FormatIOSqliteSave, PartialSavesPlaceTopNotesAskAboutClonesAndKeepReadOnlyTargets)
{
    struct Case {
        const char* name;
        int selType;
        const char* start;
        bool keepClones;  // the document's flag that suppresses the clone question
        bool readOnlyTarget;
        int result;
        const char* places;       // of the notes in the target file afterwards
        const char* linkingToA1;  // GetNotesLinkingToTargetNote("A1") on the new file
    };
    const Case cases[] = {
        {"branch start becomes a top note at 0", SEL_BRANCH, "B", false, false, SAVE_OK, "B::0 B1:B:0", "B1"},
        {"node becomes a top note at 0", SEL_NODE, "A2", false, false, SAVE_OK, "A2::0", "A2 A2"},
        {"descendants lose their parent, keep their place", SEL_DESCENDANTS, "Root", false, false, SAVE_OK,
         "A::0 A1:A:0 A2:A:1 B::1 B1:B:0", "A2 A2 B1"},
        {"clone question answered no aborts, nothing written", SEL_BRANCH, "Other", false, false, SAVE_ABORTED, "",
         nullptr},
        {"suppressed clone question: the clone stays one", SEL_BRANCH, "Other", true, false, SAVE_OK,
         "C:Other:0=A1 Other::0", ""},
        {"read-only target is left alone", SEL_ALL, "Root", false, true, SAVE_NOT_WRITABLE,
         "n000000000000000000000::0 n000000000000000000001::1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("doc.ztdb"), target = dir.File("part.ztdb");
        ASSERT_TRUE(SqliteFixture({"current", "0", path}));
        ASSERT_EQ(ExecOnFile(path, kTreeRows), "");
        if (c.readOnlyTarget) {
            ASSERT_TRUE(SqliteFixture({"current", "2", target}));
        }
        const std::string targetBefore = c.readOnlyTarget ? TempDir::ReadFile(target) : std::string();
        ReadOnlyFileEnv env(c.readOnlyTarget ? target : std::string());
        zt::ScopedDefaultEnv scoped(&env);

        CloneQuestionGui gui;
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        doc.m_pGui = &gui;
        doc.m_bKeepClones = c.keepClones;
        RecursiveTreeWalker walker;
        walker.SetOperation(&doc, {}, c.selType, doc.GetIdxFromID(c.start), false, -1);
        // A part goes to the new file through an object of its own, as the
        // document saves it (the document's object still reads the notes);
        // the document's object itself meets the read-only target.
        auto own = std::make_unique<FormatIO_Sqlite>();
        FormatIO_Sqlite& format = c.readOnlyTarget ? SqliteFormatOf(doc) : *own;
        ASSERT_EQ(format.Save(target.c_str(), walker), c.result);
        // Only the clone whose original stays behind is asked about.
        EXPECT_EQ(gui.m_lstAsked,
                  c.result == SAVE_ABORTED ? std::vector<std::string>{"Clone of A1"} : std::vector<std::string>{});
        std::vector<std::string> linking;
        if (c.result == SAVE_OK) {
            EXPECT_EQ(format.GetOpenFilePath(), target);
            ASSERT_EQ(format.GetNotesLinkingToTargetNote("A1", linking), 1);
            std::sort(linking.begin(), linking.end());
        }
        EXPECT_EQ(SqliteFormatOf(doc).GetOpenFilePath(), path);
        own.reset();
        doc.Close(true);

        rapidjson::Document dump;
        ASSERT_TRUE(SqliteDump(target, dump));
        EXPECT_EQ(NotePlaces(dump), c.places);
        if (c.result == SAVE_ABORTED) {
            EXPECT_EQ(dump["tables"].Size(), 0u);
        }
        if (c.readOnlyTarget) {
            EXPECT_TRUE(TempDir::ReadFile(target) == targetBefore);
        }
        if (c.linkingToA1) {
            EXPECT_EQ(linking, LinkingNotes(dump, "A1"));
            std::string text;
            for (const std::string& id : linking)
                text += (text.empty() ? "" : " ") + id;
            EXPECT_EQ(text, c.linkingToA1);
        }
    }
}

}  // namespace

namespace {

pid_t StartWriter(const std::string& path, bool keepJournal, int& fd)
{
    std::vector<std::string> args{path};
    if (keepJournal)
        args.push_back("keep-journal");
    return SpawnTestHelper("FormatIOSqlite_writer_helper", args, fd);
}

// Kills the writer child after different numbers of acknowledged saves; each
// time the file reopens sound, every note holding its last acknowledged
// generation or the one being saved.
void ExpectKilledWritersLeaveSoundFiles(bool keepJournal)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", path}));
    long last = -1;
    for (int stop : {3, 17, 40, 71}) {
        SCOPED_TRACE(stop);
        int fd = -1;
        const pid_t pid = StartWriter(path, keepJournal, fd);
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
        if (keepJournal) {
            EXPECT_TRUE(File64::PathExists(path + "-journal"));
        }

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

// Writes text into the first note through the change hook and saves in place.
void WriteFirstNote(NoteDocument& doc, const std::string& path, const std::string& text)
{
    NoteNode& note = doc.GetNodeByIdx(0);
    note.EnsureDataAllocated();
    note.SetText(text.c_str(), "", "", true);
    ASSERT_TRUE(SqliteFormatOf(doc).UpdateNode(note, NODE_TEXT, false, nullptr));
    RecursiveTreeWalker walker;
    walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
    ASSERT_EQ(doc.Save(path.c_str(), walker, true, 0, nullptr, nullptr, FORMAT_SQLITE, 0, true), SAVE_OK);
}

// The note text of the first note as Python's sqlite3 reads the file.
std::string PythonFirstNoteText(const std::string& path)
{
    rapidjson::Document dump;
    EXPECT_TRUE(SqliteDump(path, dump));
    EXPECT_STREQ(dump["integrity"].GetString(), "ok");
    return JsonText(dump["notes"]["n000000000000000000000"]["note_text"]);
}

// A kept journal is there between commits with its header zeroed (no
// reader takes it for a hot one), every commit is in the file for other
// readers, and closing the document deletes it; the file's bytes are those
// of the default journal mode.
TEST(FormatIOSqliteSave, KeptJournalStaysZeroedBetweenCommitsAndGoesWithTheDocument)
{
    TempDir dir;
    const std::string kept = dir.File("kept.ztdb"), deleted = dir.File("deleted.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", kept}));
    // A UID of its own, or each load would make one.
    ASSERT_EQ(ExecOnFile(kept, "INSERT INTO options (opt_name, opt_value) VALUES ('doc_UID', 'uid-of-the-file')"), "");
    ASSERT_TRUE(TempDir::WriteFile(deleted, TempDir::ReadFile(kept)));
    for (const std::string& path : {kept, deleted}) {
        SCOPED_TRACE(path);
        std::unique_ptr<SqliteKeptJournalScope> scope;
        if (path == kept)
            scope = std::make_unique<SqliteKeptJournalScope>();
        NoteDocument doc;  // shared, as the server opens documents: others may read
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, true, false, -1), LOAD_OK);
        EXPECT_EQ(SqliteFormatOf(doc).IsJournalKept(), path == kept);
        for (const char* text : {"first", "second"}) {
            WriteFirstNote(doc, path, text);
            EXPECT_EQ(PythonFirstNoteText(path), text);
            EXPECT_EQ(File64::PathExists(path + "-journal"), path == kept);
        }
        if (path == kept) {
            const std::string header = TempDir::ReadFile(path + "-journal").substr(0, 28);
            EXPECT_EQ(header, std::string(28, '\0'));
        }
        doc.Close(true);
        EXPECT_FALSE(File64::PathExists(path + "-journal"));
    }
    std::string keptDigest, deletedDigest, keptText, deletedText;
    ASSERT_TRUE(SqliteRowsDigest(kept, keptDigest, keptText));
    ASSERT_TRUE(SqliteRowsDigest(deleted, deletedDigest, deletedText));
    EXPECT_EQ(keptDigest, deletedDigest) << keptText << "\n" << deletedText;
    // The same commits make the same bytes: no header field names the mode.
    EXPECT_TRUE(TempDir::ReadFile(kept) == TempDir::ReadFile(deleted));
}

// A WAL file's journal mode is stored in its header: the kept journal
// leaves such a file in WAL mode, before and after the document.
TEST(FormatIOSqliteSave, KeptJournalLeavesAWalFileInWalMode)
{
    TempDir dir;
    const std::string path = dir.File("wal.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "4", path}));
    ASSERT_EQ(ExecOnFile(path, "PRAGMA journal_mode=WAL"), "");
    const std::string header = TempDir::ReadFile(path).substr(18, 2);
    ASSERT_EQ(header, std::string("\x02\x02", 2));
    SqliteKeptJournalScope scope;
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, true, false, -1), LOAD_OK);
    EXPECT_FALSE(SqliteFormatOf(doc).IsJournalKept());
    WriteFirstNote(doc, path, "in wal");
    doc.Close(true);
    EXPECT_EQ(TempDir::ReadFile(path).substr(18, 2), header);
    EXPECT_EQ(PythonFirstNoteText(path), "in wal");
}

TEST(FormatIOSqliteSave, KilledWriterLeavesASoundFileWithEveryAcknowledgedSave)
{
    ExpectKilledWritersLeaveSoundFiles(false);
}

// The journal kept between commits (journal_mode=PERSIST, as the server's
// documents run) rolls an interrupted commit back all the same.
TEST(FormatIOSqliteSave, KilledWriterWithAKeptJournalLeavesASoundFileWithEveryAcknowledgedSave)
{
    ExpectKilledWritersLeaveSoundFiles(true);
}

}  // namespace
