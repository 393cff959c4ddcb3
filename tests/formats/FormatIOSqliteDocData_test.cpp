// Document-level data of SQLite documents (options, bookmarks, document
// properties, missing hashes and attachment codes, colours in use), written
// into the open transaction, committed, and read back by Python's sqlite3.
#include "NoteDocument.h"
#include "formats/FormatIOSqlite.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

void Commit(NoteDocument& doc)
{
    // With an exception object passed in, the error is checked here through its code. The COMMIT
    // runs on the document's own connection and ends the transaction that holds the changes, which
    // other connections can see only afterwards.
    CppSQLite3Exception err;
    SqliteFormatOf(doc).GetDB().execDML("COMMIT", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
}

const char* Text(const rapidjson::Value& v)
{
    // A NULL column becomes the visible text "<null>", so a comparison fails with a readable
    // message instead of calling GetString on a value that is no string.
    return v.IsString() ? v.GetString() : "<null>";
}

TEST(FormatIOSqliteDocData, StoreGlobalDataReplacesDocumentRowsOnceAndKeepsNoteRows)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    // The fixture supplies the notes whose IDs are used below.
    ASSERT_TRUE(SqliteFixture({"current", "5", path}));
    // Document properties stored both with a NULL and with an empty note ID.
    ASSERT_EQ(ExecOnFile(path,
                         "INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES "
                         "('', 'empty', 'e'), (NULL, 'null', 'n'), "
                         "('n000000000000000000001', 'note', 'kept')"),
              "");
    // The second round loads what the first one saved. It must find three document properties and
    // store the same three again, without doubling them.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        // The NULL row and the empty-ID row both count as document properties, giving 2. The row
        // that belongs to a note is not among them.
        ASSERT_EQ(doc.m_lstCustomProps.size(), round == 0 ? 2u : 3u);
        if (round == 0)
            doc.m_lstCustomProps.emplace_back("added", "a");
        doc.m_lstBookmarks.Clear();
        doc.m_lstBookmarks.Insert("second", "n000000000000000000002", -1);
        // Position 0 inserts in front and -1 appends, so "first" ends up before "second" although
        // it is added later.
        doc.m_lstBookmarks.Insert("first", "n000000000000000000001", 0);
        doc.m_strTitle = "Title " + std::to_string(round);
        // Kept as an index in memory but stored as a note ID, which the start_node check below
        // relies on.
        doc.m_nCurNote = doc.GetIdxFromID("n000000000000000000003");
        SqliteFormatOf(doc).StoreGlobalData();
        Commit(doc);
        // The document is committed and closed before the dump, so that what is read is what
        // really reached the file.
        doc.Close(true);

        rapidjson::Document dump;
        ASSERT_TRUE(SqliteDump(path, dump));
        const auto& props = dump["custom_properties"];
        // A multiset keeps duplicates, so a property stored twice would make the comparison fail.
        std::multiset<std::string> docProps;
        int noteProps = 0;
        for (const auto& p : props.GetArray()) {
            // The columns are note ID, name and value. Document properties are always written back
            // with a NULL note ID, so the row with the empty ID must have been replaced.
            EXPECT_FALSE(p[0].IsString() && std::string(p[0].GetString()).empty()) << "empty note_id row left";
            if (p[0].IsNull())
                docProps.insert(p[1].GetString());
            else
                ++noteProps;
        }
        EXPECT_EQ(docProps, (std::multiset<std::string>{"added", "empty", "null"}));
        EXPECT_EQ(noteProps, 1);
        ASSERT_EQ(dump["bookmarks"].Size(), 2u);
        EXPECT_STREQ(dump["bookmarks"][0][1].GetString(), "first");
        EXPECT_STREQ(dump["bookmarks"][1][0].GetString(), "n000000000000000000002");
        // Positions are numbered from 0 in list order, so the second bookmark has 1.
        EXPECT_EQ(dump["bookmarks"][1][2].GetInt(), 1);
        EXPECT_EQ(std::string(Text(dump["options"]["doc_title"])), "Title " + std::to_string(round));
        EXPECT_STREQ(Text(dump["options"]["start_node"]), "n000000000000000000003");
        // Bound as an integer; the column's text affinity stores "22".
        EXPECT_STREQ(Text(dump["options"]["format_version"]), "22");
    }
}

TEST(FormatIOSqliteDocData, UpdateHashesFillsWhatPythonComputes)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "30", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    FormatIO_Sqlite& f = SqliteFormatOf(doc);
    // Both forms have work to do at first, and each reports it by returning true. A repeated call
    // finds nothing missing and returns false.
    EXPECT_TRUE(f.UpdateHashes(true));
    EXPECT_TRUE(f.UpdateHashes(false));
    EXPECT_FALSE(f.UpdateHashes(false));  // nothing left
    // The HTML hashes are those of the complete notes.
    std::map<std::string, std::string> html;
    // The expected value is computed independently: a note holding only the ID is filled
    // completely from the database, copied, and hashed anew.
    for (NoteNode& note : doc.GetNodeList()) {
        NoteNode copy;
        copy.strID = note.strID;
        f.FetchNodeInfo(copy, NODE_ALL);
        NoteNode fresh(copy);
        fresh.RecalcHashes();
        html[note.strID] = fresh.strHashHtml;
    }
    Commit(doc);
    doc.Close(true);

    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(path, dump));
    for (auto& m : dump["notes"].GetObject()) {
        SCOPED_TRACE(m.name.GetString());
        // The dump carries a SHA-1 that Python computed from the stored text. A hash still missing
        // would read as "<null>" and fail.
        EXPECT_STREQ(Text(m.value["hash"]), m.value["text_sha1"].GetString());
        EXPECT_EQ(Text(m.value["hash_html"]), html[m.name.GetString()]);
    }
    std::set<std::string> codes;
    for (const auto& a : dump["attachments"].GetArray()) {
        EXPECT_STREQ(Text(a["hash"]), a["data_sha1"].GetString());
        ASSERT_TRUE(a["code"].IsString());
        EXPECT_EQ(std::string(a["code"].GetString()).size(), 22u);
        // The insert reports false for a code already present, so two attachments sharing a code
        // are caught here.
        EXPECT_TRUE(codes.insert(a["code"].GetString()).second);
    }
    // Makes sure the loop really saw all five attachments, as an empty list would pass every check
    // inside it.
    EXPECT_EQ(codes.size(), 5u);
}

TEST(FormatIOSqliteDocData, UsedColorsCountColourAndBackgroundTags)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "3", path}));
    // Tags 7 and 15 are counted and tag 8 is not, so #0000ff must not appear. The NULL colour is
    // counted under the empty string.
    ASSERT_EQ(ExecOnFile(path,
                         "INSERT INTO formatting (note_id, note_offset, fmt_tag, fmt_color) VALUES "
                         "('n000000000000000000000', 0, 7, '#ff0000'), ('n000000000000000000001', 0, 7, "
                         "'#ff0000'), ('n000000000000000000001', 1, 15, '#00ff00'), "
                         "('n000000000000000000001', 2, 8, '#0000ff'), ('n000000000000000000002', 0, 15, NULL)"),
              "");
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    // Starts with one use already noted, to show that the counts are added to the map: 1 plus two
    // rows gives 3 for #ff0000.
    std::unordered_map<std::string, int> colours{{"#ff0000", 1}};
    SqliteFormatOf(doc).GetUsedColors(colours);
    EXPECT_EQ(colours, (std::unordered_map<std::string, int>{{"#ff0000", 3}, {"#00ff00", 1}, {"", 1}}));
}

// What a save stores of the document itself, taken from the document.
struct DocumentRows {
    struct Option {
        std::string name, value;
        // True where the save binds an integer instead of text, so that the reference write can
        // bind the value the same way.
        bool asInteger;
    };
    std::vector<Option> options;
    std::vector<BrowseBookmark> bookmarks;
    std::vector<CustomProperty> props;
};

DocumentRows RowsOf(const NoteDocument& doc)
{
    DocumentRows rows;
    // Seven options in all, which is also the number of reads expected for each full look at the
    // table further down. The date is cut to its low 32 bits and printed unsigned, and the current
    // note is given by its ID.
    rows.options = {{"is_readonly", doc.m_bReadOnly ? "1" : "0", false},
                    {"prop_modified", std::to_string(static_cast<unsigned>(doc.m_nPropModified)), false},
                    {"start_node", doc.GetNoteIDAt(doc.m_nCurNote), false},
                    {"doc_title", doc.m_strTitle, false},
                    {"doc_author", doc.m_strAuthor, false},
                    {"doc_UID", doc.m_strUID, false},
                    {"format_version", "22", true}};
    rows.bookmarks.assign(doc.m_lstBookmarks.begin(), doc.m_lstBookmarks.end());
    rows.props.assign(doc.m_lstCustomProps.begin(), doc.m_lstCustomProps.end());
    return rows;
}

// The rows written the way every save wrote them before the unchanged ones
// were left alone: each options row replaced, the bookmarks and the
// document properties deleted and inserted again.
void WriteEveryRow(const std::string& path, const DocumentRows& rows)
{
    // Opens a connection of its own, so the document must have been closed, or at least have
    // committed, before this runs on the same file.
    CppSQLite3DB db;
    CppSQLite3Exception err;
    db.open(path.c_str(), &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
    db.execDML("BEGIN", &err);
    for (const DocumentRows::Option& o : rows.options) {
        // The subselect finds the id of the row already holding this name, so a replaced option
        // keeps its id. The name is therefore bound twice, once for the search and once for the
        // new row.
        CppSQLite3Statement st = db.compileStatement(
            "INSERT OR REPLACE INTO options (id, opt_name, opt_value) VALUES ((select id from options where "
            "opt_name = ?), ?, ?)",
            &err);
        st.bind(1, o.name.c_str(), &err);
        st.bind(2, o.name.c_str(), &err);
        if (o.asInteger)
            st.bind(3, std::atoi(o.value.c_str()), &err);
        else
            st.bind(3, o.value.c_str(), &err);
        st.execDML(&err);
    }
    db.execDML("DELETE FROM bookmarks", &err);
    // Counts from 0 for every write, matching the positions a save gives the bookmarks.
    int pos = 0;
    for (const BrowseBookmark& b : rows.bookmarks) {
        CppSQLite3Statement st =
            db.compileStatement("INSERT INTO bookmarks (node_id, book_title, book_pos) VALUES (?, ?, ?)", &err);
        st.bind(1, b.strPath.c_str(), &err);
        st.bind(2, b.strTitle.c_str(), &err);
        st.bind(3, pos++, &err);
        st.execDML(&err);
    }
    // Covers both ways of marking a property as the document's own, and leaves the rows that
    // belong to notes alone.
    db.execDML("DELETE FROM custom_properties WHERE note_id IS NULL OR note_id = ''", &err);
    for (const CustomProperty& p : rows.props) {
        CppSQLite3Statement st =
            db.compileStatement("INSERT INTO custom_properties (prop_name, prop_value) VALUES(?, ?)", &err);
        st.bind(1, p.strName.c_str(), &err);
        st.bind(2, p.strValue.c_str(), &err);
        st.execDML(&err);
    }
    db.execDML("COMMIT", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
}

std::string RowsDigest(const std::string& path)
{
    std::string digest, text;
    // Uses EXPECT because ASSERT cannot return from a function with a result. A failed digest is
    // still reported.
    EXPECT_TRUE(SqliteRowsDigest(path, digest, text));
    return digest;
}

// One case of the parameterised test: the name becomes the end of the test's name, so it must be
// unique and hold only letters, digits or underscores. The change is a plain function pointer, so
// the lambdas cannot capture anything.
struct DocumentChange {
    const char* name;
    void (*apply)(NoteDocument& doc);
};

class StoreGlobalDataAsAFullWrite : public ::testing::TestWithParam<DocumentChange>
{};

TEST_P(StoreGlobalDataAsAFullWrite, LeavesTheRowsAFullWriteLeaves)
{
    // Two files start out identical. One is saved through StoreGlobalData, which may skip
    // unchanged rows, the other by writing every row, and both must end with the same rows.
    TempDir dir;
    const std::string saved = dir.File("saved.ztdb");
    const std::string full = dir.File("full.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "5", saved}));
    // Stored rows of every kind, so that a skip has something to keep.
    ASSERT_EQ(ExecOnFile(saved,
                         "INSERT INTO options (opt_name, opt_value) VALUES ('doc_author', 'Ann'), "
                         "('is_readonly', '0'), ('doc_UID', 'uid-of-the-file'); "
                         "INSERT INTO bookmarks (node_id, book_title, book_pos) VALUES "
                         "('n000000000000000000001', 'mark', 0); "
                         "INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES (NULL, 'doc', 'p')"),
              "");
    // Copied before the document is loaded, so that the copy holds the starting state only.
    ASSERT_TRUE(TempDir::WriteFile(full, TempDir::ReadFile(saved)));

    NoteDocument doc;
    ASSERT_EQ(doc.Load(saved.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    GetParam().apply(doc);
    // Taken after the change and before the close, while the document still holds the values to be
    // stored.
    const DocumentRows rows = RowsOf(doc);
    SqliteFormatOf(doc).StoreGlobalData();
    Commit(doc);
    doc.Close(true);
    WriteEveryRow(full, rows);
    EXPECT_EQ(RowsDigest(saved), RowsDigest(full));
}

// Besides the unchanged document, the cases change or empty single kinds of data. Emptying matters
// because a stored row, such as the author "Ann", must then be overwritten or removed and not
// skipped.
INSTANTIATE_TEST_SUITE_P(
    FormatIOSqliteDocData, StoreGlobalDataAsAFullWrite,
    ::testing::Values(DocumentChange{"Nothing", [](NoteDocument&) {}},
                      DocumentChange{"Title", [](NoteDocument& d) { d.m_strTitle = "Other"; }},
                      DocumentChange{"EmptyTitleAndAuthor",
                                     [](NoteDocument& d) {
                                         d.m_strTitle.clear();
                                         d.m_strAuthor.clear();
                                     }},
                      DocumentChange{"ReadOnly", [](NoteDocument& d) { d.m_bReadOnly = true; }},
                      DocumentChange{"BookmarksCleared", [](NoteDocument& d) { d.m_lstBookmarks.Clear(); }},
                      DocumentChange{
                          "BookmarkAdded",
                          [](NoteDocument& d) { d.m_lstBookmarks.Insert("second", "n000000000000000000002", -1); }},
                      DocumentChange{"EverythingEmptied",
                                     [](NoteDocument& d) {
                                         // The fixture rows include a bookmark, a property and an
                                         // author, so each of these lines has something stored to
                                         // take away.
                                         d.m_lstBookmarks.Clear();
                                         d.m_lstCustomProps.clear();
                                         d.m_strAuthor.clear();
                                     }}),
    [](const ::testing::TestParamInfo<DocumentChange>& info) { return std::string(info.param.name); });

TEST(FormatIOSqliteDocData, StoreGlobalDataOfAnUnchangedDocumentChangesNoRow)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "5", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    FormatIO_Sqlite& f = SqliteFormatOf(doc);
    f.StoreGlobalData();  // the options the fixture lacks
    // SQLite counts all rows changed since the connection was opened, so equal values before and
    // after a save mean that it wrote nothing at all.
    const int before = sqlite3_total_changes(f.GetDB().getHandle());
    f.StoreGlobalData();
    EXPECT_EQ(sqlite3_total_changes(f.GetDB().getHandle()), before);
    doc.m_strTitle = "Changed";
    f.StoreGlobalData();
    EXPECT_EQ(sqlite3_total_changes(f.GetDB().getHandle()), before + 1);  // that one row
}

// Counts the statements of a connection that start with a text.
struct StatementCount {
    // Matched against the start of the SQL text, so it must be spelled exactly as the statement
    // under test begins.
    const char* prefix;
    int count = 0;
    // For statement events SQLite passes the context pointer given at registration second and the
    // SQL text last. The context is the counter itself, which must outlive the tracing.
    static int OnStatement(unsigned, void* self, void*, void* sql)
    {
        auto* counter = static_cast<StatementCount*>(self);
        if (std::string(static_cast<const char*>(sql)).rfind(counter->prefix, 0) == 0)
            counter->count++;
        return 0;
    }
};

// The delete of the document's own properties scans the whole table; it
// runs again only once another connection may have stored such a row. The
// file is that of a full write at every save.
TEST(FormatIOSqliteDocData, DocumentPropertiesAreDeletedAgainOnlyAfterAnotherConnectionCommits)
{
    TempDir dir;
    const std::string saved = dir.File("saved.ztdb");
    const std::string full = dir.File("full.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "5", saved}));
    ASSERT_EQ(
        ExecOnFile(saved, "INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES (NULL, 'doc', 'p')"),
        "");
    ASSERT_TRUE(TempDir::WriteFile(full, TempDir::ReadFile(saved)));
    const char kOther[] = "INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES (NULL, 'other', 'o')";

    NoteDocument doc;
    ASSERT_EQ(doc.Load(saved.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    // The stored row 'doc' is now to be deleted. The first save does that, and the second can skip
    // the delete because nobody else has written since.
    doc.m_lstCustomProps.clear();
    FormatIO_Sqlite& f = SqliteFormatOf(doc);
    StatementCount deletes{"DELETE FROM custom_properties"};
    sqlite3_trace_v2(f.GetDB().getHandle(), SQLITE_TRACE_STMT, &StatementCount::OnStatement, &deletes);
    f.StoreGlobalData();
    f.StoreGlobalData();
    EXPECT_EQ(deletes.count, 1);
    Commit(doc);  // the other connection can write now
    // This commit from another connection adds a document property the save does not know of, so
    // the next save has to run the delete again, bringing the count to 2.
    ASSERT_EQ(ExecOnFile(saved, kOther), "");
    f.StoreGlobalData();
    EXPECT_EQ(deletes.count, 2);
    const DocumentRows rows = RowsOf(doc);
    // Tracing is switched off before the close, so that only the saves themselves are counted.
    sqlite3_trace_v2(f.GetDB().getHandle(), 0, nullptr, nullptr);
    doc.Close(true);

    // Repeats the same history on the copy: two saves, the other connection's insert, then a third
    // save. The order matters, since the last write must remove the inserted row.
    WriteEveryRow(full, rows);
    WriteEveryRow(full, rows);
    ASSERT_EQ(ExecOnFile(full, kOther), "");
    WriteEveryRow(full, rows);
    EXPECT_EQ(RowsDigest(saved), RowsDigest(full));
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(saved, dump));
    for (const auto& p : dump["custom_properties"].GetArray())
        EXPECT_FALSE(p[0].IsNull()) << "document property left: " << Text(p[1]);
}

// The options rows are looked at only when a value changed since the last
// save or another connection committed meanwhile; the file is that of a
// full write at every save.
TEST(FormatIOSqliteDocData, OptionsAreReadAgainOnlyAfterAChangeOrAnotherConnectionsCommit)
{
    TempDir dir;
    const std::string saved = dir.File("saved.ztdb");
    const std::string full = dir.File("full.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "5", saved}));
    ASSERT_TRUE(TempDir::WriteFile(full, TempDir::ReadFile(saved)));
    const char kOther[] = "UPDATE options SET opt_value = 'Someone else' WHERE opt_name = 'doc_author'";

    NoteDocument doc;
    ASSERT_EQ(doc.Load(saved.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    FormatIO_Sqlite& f = SqliteFormatOf(doc);
    StatementCount reads{"SELECT opt_value FROM options"};
    sqlite3_trace_v2(f.GetDB().getHandle(), SQLITE_TRACE_STMT, &StatementCount::OnStatement, &reads);
    f.StoreGlobalData();
    // One SELECT for each of the seven options.
    EXPECT_EQ(reads.count, 7);
    f.StoreGlobalData();
    EXPECT_EQ(reads.count, 7) << "unchanged options were read again";
    // Stands for both saves so far, as nothing changed between them.
    std::vector<DocumentRows> written{RowsOf(doc)};
    doc.m_strTitle = "Changed";
    f.StoreGlobalData();
    // A single changed value makes the save look at all seven rows again, so the count goes from 7
    // to 14.
    EXPECT_EQ(reads.count, 14);
    written.push_back(RowsOf(doc));
    Commit(doc);
    ASSERT_EQ(ExecOnFile(saved, kOther), "");
    // Nothing changed in the document this time. The other connection's commit alone causes the
    // seven further reads, and the save after it needs none.
    f.StoreGlobalData();
    EXPECT_EQ(reads.count, 21);
    f.StoreGlobalData();
    EXPECT_EQ(reads.count, 21);
    sqlite3_trace_v2(f.GetDB().getHandle(), 0, nullptr, nullptr);
    doc.Close(true);

    // Replayed in the original order, so that the doc_author row exists before the UPDATE below,
    // which would otherwise change nothing.
    for (const DocumentRows& rows : written)
        WriteEveryRow(full, rows);
    ASSERT_EQ(ExecOnFile(full, kOther), "");
    WriteEveryRow(full, written.back());
    EXPECT_EQ(RowsDigest(saved), RowsDigest(full));
    rapidjson::Document dump;
    ASSERT_TRUE(SqliteDump(saved, dump));
    // The author is empty in the document, and the last save must put that back over the other
    // connection's value.
    EXPECT_STREQ(Text(dump["options"]["doc_author"]), "") << "the other connection's value was kept";
}

// The size a save checks the free space against is page_count * page_size;
// the page size is read once for the connection, and again only once
// another connection may have changed it.
TEST(FormatIOSqliteDocData, FileSizeReadsThePageSizeAgainOnlyAfterAnotherConnectionsCommit)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "5", path}));
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    // Ends the document's transaction so that the VACUUM from the other connection can run later.
    Commit(doc);
    FormatIO_Sqlite& f = SqliteFormatOf(doc);
    StatementCount reads{"PRAGMA page_size"};
    sqlite3_trace_v2(f.GetDB().getHandle(), SQLITE_TRACE_STMT, &StatementCount::OnStatement, &reads);
    const int64_t before = static_cast<int64_t>(TempDir::ReadFile(path).size());
    // Asked twice with a single read expected: the second call uses the page size that is already
    // known.
    EXPECT_EQ(f.GetFileSize(), before);
    EXPECT_EQ(f.GetFileSize(), before);
    EXPECT_EQ(reads.count, 1);
    // SQLite applies a new page size to an existing file only when VACUUM rebuilds it, so both
    // statements are needed.
    ASSERT_EQ(ExecOnFile(path, "PRAGMA page_size=8192; VACUUM"), "");
    const int64_t after = static_cast<int64_t>(TempDir::ReadFile(path).size());
    // If the size had stayed the same, the next check would pass even with the old page size.
    ASSERT_NE(after, before);
    EXPECT_EQ(f.GetFileSize(), after);
    EXPECT_EQ(reads.count, 2);
    sqlite3_trace_v2(f.GetDB().getHandle(), 0, nullptr, nullptr);
}

}  // namespace
