// The document property routes, called directly, over every stored format;
// each write is checked in the stored file read back into a fresh document.
#include "DocumentsList.h"
#include "NoteDocument.h"
#include "RestDocProps.h"
#include "formats/FormatIOBase.h"
#include "SyncServer.h"
#include "support/DocLogCapture.h"
#include "support/DocRouteTestEnv.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The id and password of the last stored document live in the members, so StoreFixture must run
// before Body or Stored; until then the id is 0 and the password empty.
class RestDocPropsTest : public DocRouteTest
{
public:
    int StoreFixture(const StoredFormat& format)
    {
        NoteDocument src;
        BuildRouteFixtureDoc(src);
        // The starting list, bookmark and time 100 differ from the values the write cases send, so
        // a write that did nothing shows up as a difference.
        src.m_lstCustomProps = {{"old", "1"}};
        src.m_lstBookmarks.Insert("old mark", "somewhere", -1);
        src.m_nPropModified = 100;
        // Both members are set together because Body sends this password and Stored opens the file
        // with it; a stale one from the previous format would make either fail.
        m_strPassword = format.password;
        m_nId = StoreDocument(src, std::string("props") + format.ext, format.password);
        return m_nId;
    }
    std::string Body(const std::string& members) const
    {
        // The members text must be empty or begin with a comma, since it goes straight behind the
        // password. With id 3, no password and ",\"title\":\"x\"" the result is
        // {"id":3,"password":"","title":"x"}. Nothing is escaped here, so the password must hold
        // no quotes or backslashes.
        return "{\"id\":" + std::to_string(m_nId) + ",\"password\":\"" + m_strPassword + "\"" + members + "}";
    }
    DocFields Stored() { return SnapshotFile(StoredPath(m_nId), m_strPassword); }

    std::string m_strPassword;
    int m_nId = 0;
};

// One successful write: the JSON members to send and the complete set of differences the stored
// file may then show.
struct PropsCase {
    const char* what;
    xRestHandler handler;
    const char* path;
    const char* members;
    // A field left out of this list must keep its stored value, so the time belongs in it for each
    // write route.
    std::vector<std::pair<const char*, const char*>> changes;  // document fields and their new values
};

const std::vector<PropsCase>& WriteCases()
{
    // Lists are compared as joined text: the properties b and a give "b=1;a=2;", which shows the
    // request order is kept and not sorted. In the bookmark case the line feed inside "one\ntwo\r"
    // turns into a space, while the trailing carriage return leaves nothing behind. 4294967295 is
    // the largest time that fits in 32 unsigned bits.
    static const std::vector<PropsCase> cases = {
        {"title",
         REST_DocWriteTitle,
         "/document/title/write",
         ",\"title\":\"New title\",\"props_modified\":200",
         {{"title", "New title"}, {"propmodified", "200"}}},
        {"empty title",
         REST_DocWriteTitle,
         "/document/title/write",
         ",\"title\":\"\",\"props_modified\":201",
         {{"title", ""}, {"propmodified", "201"}}},
        {"author",
         REST_DocWriteAuthor,
         "/document/author/write",
         ",\"author\":\"Ann\",\"props_modified\":202",
         {{"author", "Ann"}, {"propmodified", "202"}}},
        {"read-only",
         REST_DocWriteReadOnly,
         "/document/readonly/write",
         ",\"props_modified\":203,\"read_only\":true",
         {{"readonly", "1"}, {"propmodified", "203"}}},
        {"properties in order, extra members ignored",
         REST_DocWriteProperties,
         "/document/properties/write",
         ",\"props_modified\":4294967295,\"properties\":[{\"name\":\"b\",\"value\":\"1\"},{\"name\":\"a\","
         "\"value\":\"2\",\"extra\":3}]",
         {{"properties", "b=1;a=2;"}, {"propmodified", "4294967295"}}},
        {"no properties",
         REST_DocWriteProperties,
         "/document/properties/write",
         ",\"props_modified\":204,\"properties\":[]",
         {{"properties", ""}, {"propmodified", "204"}}},
        {"bookmarks replace the list, line feeds become spaces",
         REST_DocWriteBookmarks,
         "/document/bookmarks/write",
         ",\"props_modified\":205,\"bookmarks\":[{\"name\":\"one\\ntwo\\r\",\"path\":\"n1\"},{\"name\":\"b\","
         "\"path\":\"n2\"}]",
         {{"bookmarks", "one two=n1;b=n2;"}, {"propmodified", "205"}}},
    };
    return cases;
}

TEST_F(RestDocPropsTest, EachWriteChangesItsValueAndTheTimeOnly)
{
    for (const StoredFormat& format : StoredFormats()) {
        for (const PropsCase& c : WriteCases()) {
            SCOPED_TRACE(std::string(format.ext) + " " + c.what);
            StoreFixture(format);
            // The expectation starts from the file as first stored and not from the source
            // document, so whatever a format changes by saving does not count as an effect of the
            // route.
            DocFields expected = Stored();
            for (const auto& [name, value] : c.changes)
                expected[""][name] = value;
            RestReply reply = Post(c.handler, c.path, Body(c.members));
            EXPECT_EQ(reply.status, 200);
            EXPECT_TRUE(reply.body.empty());
            // The whole snapshot is compared, which also catches a write that touches a captured
            // field beside its own; the diff text then names it.
            EXPECT_EQ(DiffFields(Stored(), expected), "");
            // Closing here lets the next case begin with a newly stored fixture and no document
            // still open from this one.
            g_docs1.CloseAllDocuments();
        }
    }
}

TEST_F(RestDocPropsTest, ReadsAnswerTheListsInOrderWithTheTime)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        StoreFixture(format);
        // The bodies are compared as exact text, so member order and number formatting are part of
        // what this test fixes.
        RestReply props = Post(REST_DocGetProperties, "/document/properties", Body(""));
        ASSERT_EQ(props.status, 200);
        EXPECT_EQ(props.body, "{\"properties\":[{\"name\":\"old\",\"value\":\"1\"}],\"props_modified\":100}");
        RestReply marks = Post(REST_DocGetBookmarks, "/document/bookmarks", Body(""));
        ASSERT_EQ(marks.status, 200);
        EXPECT_EQ(marks.body,
                  "{\"bookmarks\":[{\"name\":\"old mark\",\"path\":\"somewhere\"}],\"props_modified\":100}");
        // The largest 32-bit time is written and read back to show that it is treated as unsigned;
        // as a signed value it would come out as -1.
        ASSERT_EQ(Post(REST_DocWriteProperties, "/document/properties/write",
                       Body(",\"props_modified\":4294967295,\"properties\":[]"))
                      .status,
                  200);
        EXPECT_EQ(Post(REST_DocGetProperties, "/document/properties", Body("")).body,
                  "{\"properties\":[],\"props_modified\":4294967295}");
        // A name sent twice is kept twice in the open document.
        ASSERT_EQ(Post(REST_DocWriteProperties, "/document/properties/write",
                       Body(",\"props_modified\":7,\"properties\":[{\"name\":\"a\",\"value\":\"1\"},"
                            "{\"name\":\"a\",\"value\":\"2\"}]"))
                      .status,
                  200);
        EXPECT_EQ(Post(REST_DocGetProperties, "/document/properties", Body("")).body,
                  "{\"properties\":[{\"name\":\"a\",\"value\":\"1\"},{\"name\":\"a\",\"value\":\"2\"}],"
                  "\"props_modified\":7}");
        g_docs1.CloseAllDocuments();
    }
}

TEST_F(RestDocPropsTest, RefusedWritesAnswer400AndChangeNothing)
{
    struct Case {
        const char* what;
        xRestHandler handler;
        const char* path;
        const char* members;
    };
    // The times -1 and 4294967296 lie just outside the accepted range of 0 to 4294967295. In two
    // of the list cases a valid first entry precedes the bad one, so a route that applied entries
    // while still checking them would be caught by the comparison.
    const Case cases[] = {
        {"time -1", REST_DocWriteTitle, "/document/title/write", ",\"title\":\"x\",\"props_modified\":-1"},
        {"time past 32 bits", REST_DocWriteTitle, "/document/title/write",
         ",\"title\":\"x\",\"props_modified\":4294967296"},
        {"time a string", REST_DocWriteAuthor, "/document/author/write", ",\"author\":\"x\",\"props_modified\":\"1\""},
        {"author missing", REST_DocWriteAuthor, "/document/author/write", ",\"props_modified\":1"},
        {"read-only a number", REST_DocWriteReadOnly, "/document/readonly/write",
         ",\"props_modified\":1,\"read_only\":1"},
        {"properties an object", REST_DocWriteProperties, "/document/properties/write",
         ",\"props_modified\":1,\"properties\":{}"},
        {"a property not an object", REST_DocWriteProperties, "/document/properties/write",
         ",\"props_modified\":1,\"properties\":[{\"name\":\"a\",\"value\":\"1\"},5]"},
        {"a property value a number", REST_DocWriteProperties, "/document/properties/write",
         ",\"props_modified\":1,\"properties\":[{\"name\":\"a\",\"value\":1}]"},
        {"a bookmark without a path", REST_DocWriteBookmarks, "/document/bookmarks/write",
         ",\"props_modified\":1,\"bookmarks\":[{\"name\":\"a\",\"path\":\"p\"},{\"name\":\"b\"}]"},
        {"bookmarks a string", REST_DocWriteBookmarks, "/document/bookmarks/write",
         ",\"props_modified\":1,\"bookmarks\":\"x\""},
    };
    for (const StoredFormat& format : StoredFormats()) {
        // The fixture is stored once per format and shared by the cases below, because a refused
        // write must leave it as it was; the first snapshot therefore serves as the reference
        // throughout.
        StoreFixture(format);
        const DocFields before = Stored();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.ext) + " " + c.what);
            // The capture is created inside the loop so that a message from an earlier case cannot
            // satisfy the check for this one.
            DocLogCapture log;
            RestReply reply = Post(c.handler, c.path, Body(c.members));
            EXPECT_EQ(reply.status, 400);
            EXPECT_TRUE(log.Has("invalid parameters"));
            EXPECT_EQ(DiffFields(Stored(), before), "");
            // An unchanged file does not prove an unchanged document: the handler could have
            // altered the open copy before refusing, and a later save would then write it out.
            NoteDocument* open = g_docs1.GetDoc(g_docs1.FindPosByPath(StoredPath(m_nId).c_str()));
            // The memory check is skipped when the document is not open or its format is dynamic;
            // in those cases the file comparison above stands alone.
            if (open != nullptr && (open->m_pFormat == nullptr || !open->m_pFormat->IsDynamic())) {
                EXPECT_EQ(DiffFields(SnapshotDoc(*open), before), "");
            }
        }
        g_docs1.CloseAllDocuments();
    }
}

}  // namespace
