// Loading and lazy fetch of SQLite documents checked against an independent
// reading of the same file by Python's sqlite3, and hostile files (wrong
// column types, huge offsets, parent cycles, gaps, triggers, duplicate IDs)
// that must load safely and leave a tree every walk covers.
#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqlite.h"
#include "support/DocLogCapture.h"
#include "support/SqliteDocPeer.h"
#include "support/StreamTestUtil.h"
#include "support/TempDir.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Missing columns and SQL NULL both come back as an empty string, so comparisons through this
// helper do not tell NULL from ''. Integers become decimal text, which lets a stored position 3 be
// compared with std::to_string(3).
std::string Str(const rapidjson::Value& note, const char* column)
{
    auto it = note.FindMember(column);
    if (it == note.MemberEnd() || it->value.IsNull())
        return "";
    if (it->value.IsString())
        return it->value.GetString();
    if (it->value.IsInt64())
        return std::to_string(it->value.GetInt64());
    // A real number or other JSON type gives a marker no test expects, so the comparison fails
    // with a readable value instead of calling a rapidjson getter of the wrong type.
    return "<other>";
}

// Number of notes a whole-document walk reaches.
int WalkCount(NoteDocument& doc)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
    int n = 0;
    // The bound ends a walk that keeps returning notes. With 4 notes it stops at 5, one more than
    // the document holds, so the caller's comparison fails instead of the test hanging.
    while (walker.GetNextNode() >= 0 && n <= doc.GetNodeCount())
        ++n;
    return n;
}

// Every list of siblings is numbered 0..n-1 and no note is its own ancestor.
void ExpectSoundTree(NoteDocument& doc)
{
    EXPECT_TRUE(TreeIsValid(doc));
    // Too small a count means notes the walk cannot reach; too large a count means notes visited
    // more than once.
    EXPECT_EQ(WalkCount(doc), doc.GetNodeCount());
    // Positions are grouped by parent ID, with the top-level notes under the empty string.
    std::map<std::string, std::set<int>> lists;
    for (const NoteNode& note : doc.GetNodeList()) {
        EXPECT_TRUE(note.strParentID.empty() || doc.GetIdxFromID(note.strParentID) >= 0) << note.strID;
        // insert reports false when a sibling already has this position, which catches duplicates
        // that the set itself would hide from the range check below.
        EXPECT_TRUE(lists[note.strParentID].insert(note.nPos).second) << note.strID;
    }
    for (const auto& [parent, positions] : lists) {
        // The positions are distinct, so a lowest of 0 and a highest of size - 1 leave no room for
        // a gap. For {0, 1, 3} the highest is 3 while size - 1 is 2, and the check fails.
        EXPECT_EQ(*positions.begin(), 0) << parent;
        EXPECT_EQ(*positions.rbegin(), static_cast<int>(positions.size()) - 1) << parent;
    }
}

// Compares the tree straight after loading, then fetches each note and compares its contents. The
// order matters: the check that no text is in memory yet has to come before the first fetch of
// that note.
TEST(FormatIOSqliteLoad, TreeAndFetchedNotesMatchPythonReading)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "250", path}));
    rapidjson::Document dump;
    // The dump is taken before the load because the document then keeps an exclusive transaction
    // on the file, which would shut out a second reader.
    ASSERT_TRUE(SqliteDump(path, dump));

    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    EXPECT_EQ(doc.GetNodeCount(), static_cast<int>(dump["notes"].MemberCount()));
    EXPECT_EQ(doc.m_strTitle, "Big");
    EXPECT_EQ(SqliteFormatOf(doc).GetStoredFormatVersion(), 22);
    EXPECT_EQ(SqliteFormatOf(doc).GetOpenFilePath(), path);
    // The long-running transaction is open (sharing off: exclusive).
    EXPECT_EQ(sqlite3_get_autocommit(SqliteFormatOf(doc).GetDB().getHandle()), 0);
    ExpectSoundTree(doc);

    std::map<std::string, std::string> attachments;
    // Keyed by note ID, so this holds one attachment per note; the size check further down
    // requires exactly one. The bytes are in hex, hence the ToHex in the last comparison.
    for (const auto& a : dump["attachments"].GetArray())
        attachments[a["note_id"].GetString()] = a["data"].GetString();
    for (auto& m : dump["notes"].GetObject()) {
        const std::string id = m.name.GetString();
        SCOPED_TRACE(id);
        const int idx = doc.GetIdxFromID(id);
        ASSERT_GE(idx, 0);
        NoteNode& note = doc.GetNodeByIdx(idx);
        EXPECT_EQ(note.strTitle, Str(m.value, "note_title"));
        EXPECT_EQ(note.strParentID, Str(m.value, "note_pid"));
        EXPECT_EQ(std::to_string(note.nPos), Str(m.value, "note_pos"));
        // This runs before any fetch, so the load itself has to tell which notes have attachments.
        EXPECT_EQ(note.HasAttachments(), attachments.count(id) == 1);
        // Contents are fetched only on demand.
        EXPECT_TRUE(note.pData == nullptr || note.pData->richText.strText.empty());
        SqliteFormatOf(doc).FetchNodeInfo(note, NODE_ALL & ~NODE_ATTACHMENTS);
        ASSERT_NE(note.pData, nullptr);
        EXPECT_EQ(note.pData->richText.strText, Str(m.value, "note_text"));
        EXPECT_EQ(note.pData->richText.lstFmt.size(), 2u);
        // Hashes the file lacks are computed once the whole note is in.
        NoteNode copy(note);
        // The hashes are recomputed on a copy so that the values the fetch left in the note stay
        // available. Rehashing the note itself would only compare the result with itself.
        copy.RecalcHashes();
        EXPECT_EQ(note.strHash, copy.strHash);
        EXPECT_EQ(note.strHashHtml, copy.strHashHtml);
        if (attachments.count(id)) {
            ASSERT_EQ(note.pData->lstAttachments.size(), 1u);
            // The mask left out NODE_ATTACHMENTS, so the entry has its size of 16 but no bytes
            // until FetchNodeAtt reads them for that index.
            EXPECT_TRUE(note.pData->lstAttachments[0].strData.empty());
            EXPECT_EQ(note.pData->lstAttachments[0].nSize, 16);
            SqliteFormatOf(doc).FetchNodeAtt(note, 0);
            EXPECT_EQ(ToHex(note.pData->lstAttachments[0].strData), attachments[id]);
        }
    }
}

// Runs many small checks on one open document, so later fetches meet parts that earlier ones
// already filled. The checks on the rewritten file come last, after the document is closed.
TEST(FormatIOSqliteLoad, FetchEdgeCases)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"make", "21", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    FormatIO_Sqlite& f = SqliteFormatOf(doc);
    NoteNode& gamma = doc.GetNodeByIdx(doc.GetIdxFromID("idGamma000000000000003"));
    // The whole-note link is the note's own, not in the text's list.
    f.FetchNodeInfo(gamma, NODE_LINKS | NODE_TAGS | NODE_INFO);
    ASSERT_NE(gamma.pData, nullptr);
    EXPECT_EQ(gamma.pData->link.strURL, "http://whole.test/");
    ASSERT_EQ(gamma.pData->richText.lstLinks.size(), 1u);
    EXPECT_EQ(gamma.pData->richText.lstLinks[0].nOffset, 6);
    EXPECT_EQ(gamma.pData->richText.lstLinks[0].nLength, 4);
    EXPECT_EQ(gamma.pData->strKeywords, ";red;");
    EXPECT_EQ(gamma.nIconType, 0);
    EXPECT_FALSE(gamma.strIconInfo.empty());
    // Fetching twice does not duplicate.
    f.FetchNodeInfo(gamma, NODE_LINKS | NODE_ATTACHMENTS);
    // Asks for the attachment list and its bytes in one call, on top of what the previous call
    // read. There must still be one entry, and it must keep its bytes.
    f.FetchNodeInfo(gamma, NODE_LINKS | NODE_ATTACHMENTS | NODE_ATTACHMENTS_INFO);
    EXPECT_EQ(gamma.pData->richText.lstLinks.size(), 1u);
    ASSERT_EQ(gamma.pData->lstAttachments.size(), 1u);
    // The length is given because the data has a zero byte in it: 7 characters, the zero and 6
    // more make 14. Without it the string would end after "attach-".
    EXPECT_EQ(gamma.pData->lstAttachments[0].strData, std::string("attach-\0-bytes", 14));
    // The capture starts only now, so the two messages expected below come from the two bad
    // indexes: 1, just past the single attachment, and -1.
    DocLogCapture log;
    f.FetchNodeAtt(gamma, 1);
    f.FetchNodeAtt(gamma, -1);
    EXPECT_TRUE(log.Has("failed to fetch node attachment", 2));
    // No ID: nothing happens.
    NoteNode empty;
    f.FetchNodeInfo(empty, NODE_ALL);
    EXPECT_EQ(empty.pData, nullptr);
    // Document data: bookmarks, properties (document and note), anchors,
    // deletions, and the old unique constraint on property names is gone.
    EXPECT_EQ(doc.m_lstBookmarks.size(), 1u);
    ASSERT_EQ(doc.m_lstCustomProps.size(), 1u);
    EXPECT_EQ(doc.m_lstCustomProps[0].strName, "doc");
    EXPECT_EQ(doc.m_mapAnchors.count("top"), 1u);
    EXPECT_EQ(doc.m_mapDeletedNotes.count("idGone00000000000000099"), 1u);
    // Closing ends the document's hold on the file and stores its changes, so the dump sees the
    // converted tables.
    doc.Close(true);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    EXPECT_EQ(dump["custom_properties"].Size(), 2u);
    EXPECT_EQ(dump["custom_properties_unique"].GetInt(), 0);
}

// Follows a repair through three states: the tree in memory, the rows in the file after closing,
// and a second load that finds no sibling index to repair.
TEST(FormatIOSqliteLoad, SiblingGapsInEveryListAreRepairedAndWrittenThrough)
{
    TempDir dir;
    const std::string path = dir.File("gaps.ztdb");
    ASSERT_TRUE(SqliteFixture({"hostile", "gaps", path}));
    NoteDocument doc;
    // The capture must exist before Load, since the repairs and their messages happen during it.
    DocLogCapture log;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    ExpectSoundTree(doc);
    EXPECT_TRUE(log.Has("Invalid parent ID detected in the note: nosuchparent"));
    EXPECT_TRUE(log.Has("Invalid sibling index"));
    // Two notes at one position: IDs in case-insensitive descending order.
    const NoteNode& n10 = doc.GetNodeByIdx(doc.GetIdxFromID("n000000000000000000010"));
    const NoteNode& n11 = doc.GetNodeByIdx(doc.GetIdxFromID("n000000000000000000011"));
    // Descending order puts the note ending in 11 directly before the one ending in 10. A fixed
    // tie-break gives the same order for the same file each time.
    EXPECT_EQ(n11.nPos + 1, n10.nPos);
    // The places are copied out as values because the document is closed before the file is read
    // back.
    std::map<std::string, std::pair<std::string, int>> places;
    for (const NoteNode& note : doc.GetNodeList())
        places[note.strID] = {note.strParentID, note.nPos};
    doc.Close(true);
    // The file holds the repaired tree, and loads again without a repair.
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    for (auto& m : dump["notes"].GetObject()) {
        SCOPED_TRACE(m.name.GetString());
        EXPECT_EQ(Str(m.value, "note_pid"), places[m.name.GetString()].first);
        EXPECT_EQ(Str(m.value, "note_pos"), std::to_string(places[m.name.GetString()].second));
    }
    NoteDocument again;
    DocLogCapture log2;
    ASSERT_EQ(again.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    // The repaired positions must be what was stored: had the repair stayed in memory, this load
    // would meet the same gaps and log the message again.
    EXPECT_TRUE(log2.Lacks("Invalid sibling index"));
}

// Breaking a cycle clears the parent of one note in it and leaves the other links alone, so the
// rest of the cycle stays together as a branch below that note.
TEST(FormatIOSqliteLoad, ParentCyclesAreBrokenAtTheirFirstNote)
{
    TempDir dir;
    const std::string path = dir.File("cycles.ztdb");
    ASSERT_TRUE(SqliteFixture({"hostile", "cycles", path}));
    NoteDocument doc;
    DocLogCapture log;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    ExpectSoundTree(doc);
    // One message for each of the three cycles; the notes listed next are the ones that became
    // top-level.
    EXPECT_TRUE(log.Has("Parent cycle detected", 3));
    for (const char* top : {"n000000000000000000000", "n000000000000000000002", "n000000000000000000003"})
        EXPECT_EQ(doc.GetNodeByIdx(doc.GetIdxFromID(top)).strParentID, "") << top;
    EXPECT_EQ(doc.GetNodeByIdx(doc.GetIdxFromID("n000000000000000000001")).strParentID, "n000000000000000000000");
    doc.Close(true);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    EXPECT_EQ(Str(dump["notes"]["n000000000000000000002"], "note_pid"), "");
    // Only the link of note 3 was cut in this cycle. Note 5 stays under 3 and note 4 under 5, so
    // the file now holds the chain 3, 5, 4.
    EXPECT_EQ(Str(dump["notes"]["n000000000000000000004"], "note_pid"), "n000000000000000000005");
    EXPECT_EQ(Str(dump["notes"]["n000000000000000000005"], "note_pid"), "n000000000000000000003");
}

// The file needs a repair on loading, so notes rows really are updated while its triggers exist. A
// file that loaded without a write would give an update trigger no occasion to run.
TEST(FormatIOSqliteLoad, TriggersAndViewsInTheFileNeverRun)
{
    TempDir dir;
    const std::string path = dir.File("trig.ztdb");
    ASSERT_TRUE(SqliteFixture({"hostile", "triggers", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    ExpectSoundTree(doc);  // the repair updated notes rows
    doc.Close(true);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    EXPECT_EQ(dump["pwned"].GetInt(), 0);
}

TEST(FormatIOSqliteLoad, HostileFilesLoadSafely)
{
    struct Case {
        const char* kind;
        int notes;
    };
    // Each kind gets its own directory and document in the loop body, so nothing loaded from one
    // file can affect the next. The number is the count of notes that must survive the load.
    for (const Case& c : {Case{"types", 30}, Case{"offsets", 30}, Case{"dupids", 2}}) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        const std::string path = dir.File("h.ztdb");
        ASSERT_TRUE(SqliteFixture({"hostile", c.kind, path}));
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        EXPECT_EQ(doc.GetNodeCount(), c.notes);
        ExpectSoundTree(doc);
        std::set<std::string> ids;
        for (NoteNode& note : doc.GetNodeList()) {
            // The IDs must be distinct in memory even where the file repeats one, because notes
            // are looked up by ID; the insert reports false on a repeat.
            EXPECT_TRUE(ids.insert(note.strID).second);
            SqliteFormatOf(doc).FetchNodeInfo(note, NODE_ALL);
            ASSERT_NE(note.pData, nullptr);
            const RichText& rt = note.pData->richText;
            // The length is taken after the fetch, so it covers the text now in memory. An offset
            // equal to it is allowed: the picture then stands at the very end.
            const int total = const_cast<RichText&>(rt).GetTotalLength();
            for (const PixInfo& p : rt.lstPictures)
                EXPECT_TRUE(p.nOffset >= 0 && p.nOffset <= total);
            for (const AttInfo& a : note.pData->lstAttachments)
                EXPECT_GE(a.nSize, 0);
            // Limited to enabled tasks of the "types" file, since the other files do not test how
            // the date columns are read.
            if (std::string(c.kind) == "types" && note.pData->task.bEnabled) {
                // The text 'NULL' of older writers means not set.
                EXPECT_FALSE(note.pData->task.dtCreated.IsValid());
            }
        }
    }
}

TEST(FormatIOSqliteLoad, GarbageAndTruncatedFilesFailWithParseError)
{
    TempDir dir;
    const std::string good = dir.File("good.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "40", good}));
    // The two cut files are made from a good one, so they begin with a genuine SQLite header and
    // differ from it only in where they end.
    const std::string bytes = TempDir::ReadFile(good);
    struct Case {
        std::string name;
        std::string content;
    };
    // SQLite's file header is 100 bytes long, so the second case has a valid signature but no
    // complete page. The third has whole pages at the start, and damage shows only when something
    // in the lost half is needed.
    const Case cases[] = {
        {"text", "this is not a database at all, just text"},
        {"header", bytes.substr(0, 100)},
        {"half", bytes.substr(0, bytes.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name + ".ztdb");
        ASSERT_TRUE(TempDir::WriteFile(path, c.content));
        NoteDocument doc;
        const int rc = doc.Load(path.c_str(), nullptr, 0, false, false, -1);
        EXPECT_EQ(rc, LOAD_PARSE_ERROR);
        // A failed load must also leave no notes behind, even if some pages could be read before
        // the error.
        EXPECT_EQ(doc.GetNodeCount(), 0);
    }
}

// Whether another process can take the database's write lock at once.
bool PythonCanLockExclusively(const std::string& path)
{
    // The attempt is made from a separate process because POSIX file locks do not conflict within
    // the process that holds them.
    return SqliteFixture({"trylock", path});
}

// Goes through one file's states in order: held without sharing, refused to a second document,
// released, then held by a writer and loaded with sharing. Each step relies on the lock the one
// before left or gave up.
TEST(FormatIOSqliteLoad, HeldDatabaseIsLockedWithoutSharingAndSharedWithIt)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "12", path}));
    NoteDocument holder;
    ASSERT_EQ(holder.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    EXPECT_FALSE(PythonCanLockExclusively(path));

    // A second load of the held file in this process: refused without
    // sharing; and looking at the file must not drop the holder's locks
    // (closing any descriptor of the file would release them all).
    NoteDocument second;
    EXPECT_EQ(second.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_LOCKED);
    EXPECT_FALSE(PythonCanLockExclusively(path));

    holder.Close(true);
    // Success here shows that the refusals above came from the holder's lock and not from the
    // probe itself.
    EXPECT_TRUE(PythonCanLockExclusively(path));
    // Another connection about to write (its reserved lock refuses the
    // exclusive probe but not readers): with sharing the file loads as
    // loaded by another process, with no transaction of its own.
    CppSQLite3DB writer;
    CppSQLite3Exception err;
    writer.open(path.c_str(), &err);
    // IMMEDIATE takes the reserved lock at once. A plain BEGIN takes no lock until a statement
    // needs one, so the load below would find the file free and the case would not arise.
    writer.execDML("BEGIN IMMEDIATE", &err);
    ASSERT_EQ(err.errorCode(), 0);
    NoteDocument shared;
    ASSERT_EQ(shared.Load(path.c_str(), nullptr, 0, true, false, -1), LOAD_OK);
    EXPECT_EQ(shared.GetNodeCount(), 12);
    ASSERT_NE(shared.m_pFormat.get(), nullptr);
    EXPECT_TRUE(shared.m_pFormat->IsLoadedByAnotherProcess());
    // A nonzero value means autocommit is on, so this connection has no open transaction and does
    // not hold up the writer.
    EXPECT_NE(sqlite3_get_autocommit(SqliteFormatOf(shared).GetDB().getHandle()), 0);
}

// The document's newer-version check compares the stored format version
// with the one this format says it writes.
TEST(FormatIOSqliteLoad, DocumentFlagsADatabaseOfANewerFormatVersionOnly)
{
    EXPECT_EQ(FormatIO_Sqlite().GetOwnFormatVersion(), SQLITE_FORMAT_VERSION);
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "3", path}));
    for (const int stored : {SQLITE_FORMAT_VERSION, SQLITE_FORMAT_VERSION + 1}) {
        // ExecOnFile gives an empty string on success. It can change the file in the second round
        // because the document of the first round was destroyed at the end of the loop body, which
        // ended its hold on the file.
        ASSERT_EQ(ExecOnFile(path, "UPDATE options SET opt_value = '" + std::to_string(stored) +
                                       "' WHERE opt_name = 'format_version'"),
                  "");
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK) << stored;
        // A stored version equal to the format's own is not newer, one above it is. Both load with
        // LOAD_OK, so the flag is the only sign of the difference.
        EXPECT_EQ(doc.m_bNewerVersion, stored > SQLITE_FORMAT_VERSION) << stored;
    }
}

// A database that lacks a table it needs is refused as a whole, with a result different from the
// parse error of damaged files, instead of opening as a document without tags.
TEST(FormatIOSqliteLoad, MissingTagsTableFailsAWritableFile)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "5", path}));
    ASSERT_EQ(ExecOnFile(path, "DROP TABLE tags"), "");
    NoteDocument doc;
    EXPECT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_UNSUPPORTED_FORMAT);
}

// Two databases are in play: the document's own and the one being imported, whose tree needs
// repair. The repaired parents and positions must reach the first, since that is the file the
// document is kept in.
TEST(FormatIOSqliteLoad, TreeRepairsOfAnImportGoToTheDocumentsDatabase)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    const std::string gaps = dir.File("gaps.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "3", path}));
    ASSERT_TRUE(SqliteFixture({"hostile", "gaps", gaps}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, true, false, -1), LOAD_OK);
    FormatIO_Sqlite importer;
    importer.m_bProgress = false;
    ASSERT_EQ(importer.Load(gaps.c_str(), doc, -1), LOAD_OK);
    ExpectSoundTree(doc);
    CppSQLite3Exception err;
    // SQLite reports an error for COMMIT when no transaction is open, so a clean result also shows
    // that the import's writes were part of one.
    SqliteFormatOf(doc).GetDB().execDML("COMMIT", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
    std::map<std::string, std::pair<std::string, int>> places;
    for (const NoteNode& note : doc.GetNodeList())
        places[note.strID] = {note.strParentID, note.nPos};
    doc.Close(true);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    // Equal counts show that the imported notes were inserted and not merely updated; the loop
    // then compares the place of each.
    ASSERT_EQ(dump["notes"].MemberCount(), places.size());
    for (auto& m : dump["notes"].GetObject()) {
        SCOPED_TRACE(m.name.GetString());
        EXPECT_EQ(Str(m.value, "note_pid"), places[m.name.GetString()].first);
        EXPECT_EQ(Str(m.value, "note_pos"), std::to_string(places[m.name.GetString()].second));
    }
}

// Every ID in the import clashes with one already loaded, so each imported note needs a new ID and
// its children must point to that new one. Counts, the ID lookup and the stored rows are checked
// in turn.
TEST(FormatIOSqliteLoad, LoadingTheSameFileTwiceGivesFreshIdsThatReferencesFollow)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"make", "21", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, true, false, -1), LOAD_OK);
    ASSERT_EQ(doc.GetNodeCount(), 4);
    // An import of the same file into the open document.
    FormatIO_Sqlite importer;
    importer.m_bProgress = false;
    // importer.Load is called directly and has no sharing argument, so the static switch is set
    // instead. The document still has the same file open, and the import has to read it alongside.
    FormatIO_Base::_bEnableSharing = true;
    ASSERT_EQ(importer.Load(path.c_str(), doc, -1), LOAD_OK);
    EXPECT_EQ(doc.GetNodeCount(), 8);
    ExpectSoundTree(doc);
    int topLevel = 0;
    for (const NoteNode& note : doc.GetNodeList())
        topLevel += note.strParentID.empty() ? 1 : 0;
    // The file's four notes include two top-level ones, so two copies give four.
    EXPECT_EQ(topLevel, 4);
    // The loaded notes hang under the loaded notes, not the first copies.
    for (int i = 4; i < 8; ++i) {
        const NoteNode& n = doc.GetNodeByIdx(i);
        // Imported notes follow the first four, at indexes 4 to 7. Looking up a note's ID must
        // lead back to its own index; a kept old ID would be shared with a note of the first copy.
        EXPECT_EQ(doc.GetIdxFromID(n.strID), i);
        if (!n.strParentID.empty()) {
            // A parent index below 4 would mean the note was hung under the first copy.
            EXPECT_GE(doc.GetIdxFromID(n.strParentID), 4) << n.strTitle;
        }
    }
    // The import went into the open document's database with every
    // attribute and the custom icon.
    CppSQLite3Exception err;
    SqliteFormatOf(doc).GetDB().execDML("COMMIT", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
    doc.Close(true);
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    ASSERT_EQ(dump["notes"].MemberCount(), 8u);
    std::map<std::string, int> titles;
    for (auto& m : dump["notes"].GetObject()) {
        // Rows are counted by title because the imported notes have new IDs that the test cannot
        // know in advance. The Delta and Gamma checks below therefore run for both copies.
        titles[Str(m.value, "note_title")]++;
        if (Str(m.value, "note_title") == "Delta") {
            EXPECT_EQ(Str(m.value, "icon_file_title"), "icon.png");
            EXPECT_EQ(Str(m.value, "icon_type"), "-3");
        }
        if (Str(m.value, "note_title") == "Gamma") {
            EXPECT_EQ(Str(m.value, "date_created"), "1600000002");
        }
    }
    EXPECT_EQ(titles, (std::map<std::string, int>{{"Alpha", 2}, {"Beta", 2}, {"Gamma", 2}, {"Delta", 2}}));
    FormatIO_Base::_bEnableSharing = true;
}

// A document of three notes whose first note (320 characters of text) has the
// extra rows sql inserts; that note, fetched afresh.
NoteNode& LoadWithRows(TempDir& dir, NoteDocument& doc, const std::string& sql)
{
    // The directory and the document belong to the caller because the returned reference points
    // into the document, which still reads from the file on later fetches.
    const std::string path = dir.File("doc.ztdb");
    EXPECT_TRUE(SqliteFixture({"current", "3", path}));
    // The rows go in before the load; afterwards the document's transaction would keep another
    // connection from writing.
    EXPECT_EQ(ExecOnFile(path, sql), "");
    EXPECT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    const int idx = doc.GetIdxFromID("n000000000000000000000");
    EXPECT_GE(idx, 0);
    return doc.GetNodeByIdx(std::max(idx, 0));
}

// What decides is whether the note's text is in memory when pictures are fetched, not what the
// file holds. The same four rows therefore give three different lists.
TEST(FormatIOSqliteLoad, PictureOffsetsAreCheckedAgainstTheTextInMemory)
{
    // Pictures at 0, 5, 7 (no bytes) and 1000, past the 320 characters.
    const char kImages[] =
        "INSERT INTO images (note_id, note_offset, image_title, image_data, is_png) VALUES "
        "('n000000000000000000000', 0, 'a', x'00', 1), ('n000000000000000000000', 5, 'b', x'00', 1), "
        "('n000000000000000000000', 7, 'c', NULL, 1), ('n000000000000000000000', 1000, 'd', x'00', 1)";
    struct Case {
        const char* name;
        unsigned before;  // fetched first
        unsigned mask;
        std::vector<int> offsets;
    };
    const Case cases[] = {
        // With the text, a picture past it goes; one without bytes always.
        {"text and pictures", 0, NODE_TEXT | NODE_PICTURES, {0, 5}},
        // Without the text the bytes come with nothing to check against.
        {"pictures alone", 0, NODE_PICTURES, {0, 5, 1000}},
        // Without the bytes the offsets meet the text fetched before.
        {"picture info after the text", NODE_TEXT, NODE_PICTURES_INFO, {0, 5, 7}},
    };
    // A fresh document for each case keeps the text or pictures of an earlier fetch from deciding
    // the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        NoteDocument doc;
        NoteNode& note = LoadWithRows(dir, doc, kImages);
        FormatIO_Sqlite& f = SqliteFormatOf(doc);
        if (c.before)
            f.FetchNodeInfo(note, c.before);
        f.FetchNodeInfo(note, c.mask);
        ASSERT_NE(note.pData, nullptr);
        std::vector<int> offsets;
        for (const PixInfo& p : note.pData->richText.lstPictures) {
            offsets.push_back(p.nOffset);
            // Bytes are present exactly when the mask asked for them. The picture at 7 survives
            // only in the info case, where its missing bytes are not looked at.
            EXPECT_EQ(p.strData.empty(), (c.mask & NODE_PICTURES) == 0);
        }
        EXPECT_EQ(offsets, c.offsets);
    }
}

// The stored size of -5 becomes 0 when only the info is read. When the data comes too, the size
// follows the bytes, so the same attachment has size 2.
TEST(FormatIOSqliteLoad, AttachmentInfoGivesStoredSizesAndTheFetchWithDataTheBytes)
{
    // A second attachment whose stored size is negative.
    const char kSecond[] =
        "INSERT INTO attachments (att_code, note_id, note_pos, att_title, att_data, att_size) VALUES "
        "('c2', 'n000000000000000000000', 1, 'g.txt', x'7879', -5)";
    struct Case {
        unsigned mask;
        std::vector<int> sizes;
        std::vector<std::string> data;
    };
    const Case cases[] = {
        {NODE_ATTACHMENTS_INFO, {16, 0}, {"", ""}},
        {NODE_ATTACHMENTS, {16, 2}, {"0123456789abcdef", "xy"}},
    };
    // Each mask is tried on a newly loaded document, so the info case cannot find bytes left by
    // the other one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        TempDir dir;
        NoteDocument doc;
        NoteNode& note = LoadWithRows(dir, doc, kSecond);
        SqliteFormatOf(doc).FetchNodeInfo(note, c.mask);
        ASSERT_NE(note.pData, nullptr);
        std::vector<int> sizes;
        std::vector<std::string> data;
        for (const AttInfo& a : note.pData->lstAttachments) {
            sizes.push_back(a.nSize);
            data.push_back(a.strData);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(data, c.data);
        EXPECT_TRUE(note.HasAttachments());
    }
}

// Each part of a note is read by its own query, so one failing query must not stop the others or
// leave old values in the part it was to fill.
TEST(FormatIOSqliteLoad, FailedFetchQueryEmptiesOnlyItsPart)
{
    TempDir dir;
    NoteDocument doc;
    NoteNode& note = LoadWithRows(dir, doc,
                                  "INSERT INTO anchors (note_id, anc_name, anc_offset) VALUES "
                                  "('n000000000000000000000', 'top', 3)");
    FormatIO_Sqlite& f = SqliteFormatOf(doc);
    // The anchor is read once while the table exists; otherwise an empty list at the end would not
    // show that the failed query cleared it.
    f.FetchNodeInfo(note, NODE_ANCHORS);
    ASSERT_NE(note.pData, nullptr);
    ASSERT_EQ(note.pData->richText.lstAnchors.size(), 1u);
    CppSQLite3Exception err;
    // The table is dropped through the document's own connection, since its exclusive transaction
    // keeps other connections from changing the file.
    f.GetDB().execDML("DROP TABLE anchors", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
    DocLogCapture log;
    f.FetchNodeInfo(note, NODE_ANCHORS | NODE_TEXT | NODE_FORMATTING);
    EXPECT_TRUE(log.Has("FROM anchors WHERE note_id=?] failed", 1));
    // The anchors read before are gone; the other parts are read.
    EXPECT_EQ(note.pData->richText.lstAnchors.size(), 0u);
    EXPECT_EQ(note.pData->richText.strText.size(), 320u);
    EXPECT_EQ(note.pData->richText.lstFmt.size(), 2u);
}

}  // namespace
