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

namespace {

void Commit(NoteDocument& doc)
{
    CppSQLite3Exception err;
    SqliteFormatOf(doc).GetDB().execDML("COMMIT", &err);
    ASSERT_EQ(err.errorCode(), 0) << err.errorMessage();
}

const char* Text(const rapidjson::Value& v)
{
    return v.IsString() ? v.GetString() : "<null>";
}

TEST(FormatIOSqliteDocData, StoreGlobalDataReplacesDocumentRowsOnceAndKeepsNoteRows)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "5", path}));
    // Document properties stored both with a NULL and with an empty note ID.
    ASSERT_EQ(ExecOnFile(path,
                         "INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES "
                         "('', 'empty', 'e'), (NULL, 'null', 'n'), "
                         "('n000000000000000000001', 'note', 'kept')"),
              "");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        NoteDocument doc;
        ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
        ASSERT_EQ(doc.m_lstCustomProps.size(), round == 0 ? 2u : 3u);
        if (round == 0)
            doc.m_lstCustomProps.emplace_back("added", "a");
        doc.m_lstBookmarks.Clear();
        doc.m_lstBookmarks.Insert("second", "n000000000000000000002", -1);
        doc.m_lstBookmarks.Insert("first", "n000000000000000000001", 0);
        doc.m_strTitle = "Title " + std::to_string(round);
        doc.m_nCurNote = doc.GetIdxFromID("n000000000000000000003");
        SqliteFormatOf(doc).StoreGlobalData();
        Commit(doc);
        doc.Close(true);

        rapidjson::Document dump;
        ASSERT_TRUE(SqliteDump(path, dump));
        const auto& props = dump["custom_properties"];
        std::multiset<std::string> docProps;
        int noteProps = 0;
        for (const auto& p : props.GetArray()) {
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
    EXPECT_TRUE(f.UpdateHashes(true));
    EXPECT_TRUE(f.UpdateHashes(false));
    EXPECT_FALSE(f.UpdateHashes(false));  // nothing left
    // The HTML hashes are those of the complete notes.
    std::map<std::string, std::string> html;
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
        EXPECT_STREQ(Text(m.value["hash"]), m.value["text_sha1"].GetString());
        EXPECT_EQ(Text(m.value["hash_html"]), html[m.name.GetString()]);
    }
    std::set<std::string> codes;
    for (const auto& a : dump["attachments"].GetArray()) {
        EXPECT_STREQ(Text(a["hash"]), a["data_sha1"].GetString());
        ASSERT_TRUE(a["code"].IsString());
        EXPECT_EQ(std::string(a["code"].GetString()).size(), 22u);
        EXPECT_TRUE(codes.insert(a["code"].GetString()).second);
    }
    EXPECT_EQ(codes.size(), 5u);
}

TEST(FormatIOSqliteDocData, UsedColorsCountColourAndBackgroundTags)
{
    TempDir dir;
    const std::string path = dir.File("doc.ztdb");
    ASSERT_TRUE(SqliteFixture({"current", "3", path}));
    ASSERT_EQ(ExecOnFile(path,
                         "INSERT INTO formatting (note_id, note_offset, fmt_tag, fmt_color) VALUES "
                         "('n000000000000000000000', 0, 7, '#ff0000'), ('n000000000000000000001', 0, 7, "
                         "'#ff0000'), ('n000000000000000000001', 1, 15, '#00ff00'), "
                         "('n000000000000000000001', 2, 8, '#0000ff'), ('n000000000000000000002', 0, 15, NULL)"),
              "");
    NoteDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    std::unordered_map<std::string, int> colours{{"#ff0000", 1}};
    SqliteFormatOf(doc).GetUsedColors(colours);
    EXPECT_EQ(colours, (std::unordered_map<std::string, int>{{"#ff0000", 3}, {"#00ff00", 1}, {"", 1}}));
}

}  // namespace
