// The tree and note reading routes, called directly with requests built from
// text, over documents of every stored format built by the library.
#include "Base64.h"
#include "DocumentsList.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "RestDocRead.h"
#include "RestSession.h"
#include "ServerDocuments.h"
#include "ServerStorage.h"
#include "SyncServer.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/DocResultNames.h"
#include "support/DocRouteTestEnv.h"
#include "FileFormatFactory.h"
#include "RecursiveTreeWalker.h"
#include "support/TempDir.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOSqlite.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Nothing is escaped, so the text must be free of quotes, backslashes and control characters to
// give valid JSON.
std::string Quote(const std::string& s)
{
    return "\"" + s + "\"";
}

// The extra members must begin with a comma, as they are placed between the note and the closing
// brace. For id 3, no password, note "x" and extra ",\"pos\":0" the result is
// {"id":3,"password":"","note":"x","pos":0}.
std::string NoteBody(int id, const std::string& password, const std::string& note, const std::string& extra = "")
{
    return "{\"id\":" + std::to_string(id) + ",\"password\":" + Quote(password) + ",\"note\":" + Quote(note) + extra +
           "}";
}

std::string TreeBody(int id, const std::string& password)
{
    return "{\"id\":" + std::to_string(id) + ",\"password\":" + Quote(password) + "}";
}

// Describes a route well enough for the shared tests to build a valid request to it without
// knowing what it returns.
struct Route {
    const char* path;
    xRestHandler handler;
    bool needsNote;
    const char* extra;  // further members a valid request carries
};

// The shared tests on gzip, failure statuses and logging loop over this table, so a route added
// here is covered by them without further code.
const std::vector<Route>& ReadRoutes()
{
    static const std::vector<Route> routes = {
        {"/document/tree", REST_DocTree, false, ""},
        {"/document/note", REST_DocNote, true, ""},
        {"/document/branch", REST_DocGetBranch, true, ""},
        {"/document/note/title", REST_NoteGetTitle, true, ""},
        {"/document/note/attachment", REST_NoteGetAttachment, true, ",\"pos\":0"},
        {"/document/note/properties", REST_DocNoteProperties, true, ""},
    };
    return routes;
}

class RestDocReadTest : public DocRouteTest
{
protected:
    // Stores the fixture document in the format; its id. m_src keeps the
    // source for comparisons.
    int StoreFixture(const StoredFormat& format)
    {
        // Tests call this once per format, so the source starts again from an empty document;
        // otherwise the fixture would be built on top of the previous one.
        m_src = NoteDocument();
        BuildRouteFixtureDoc(m_src);
        return StoreDocument(m_src, std::string("doc") + format.ext, format.password);
    }
    // The ID comes from the source document, which works because storing keeps note IDs. The title
    // must exist in the fixture, as the index found is used unchecked. Since StoreFixture replaces
    // the source, look IDs up after the call.
    std::string IdOf(const std::string& title) const { return m_src.GetNodeByIdx(FindNoteByTitle(m_src, title)).strID; }
    // For a route that needs no note, the note argument and the extra members are dropped, so
    // callers can pass the same arguments to each route.
    std::string ValidBody(const Route& route, int id, const std::string& password, const std::string& note)
    {
        return route.needsNote ? NoteBody(id, password, note, route.extra) : TreeBody(id, password);
    }

    NoteDocument m_src;
};

TEST_F(RestDocReadTest, TreeListsEveryNoteInVectorOrderWithAttachments)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const int id = StoreFixture(format);
        RestReply reply = Post(REST_DocTree, "/document/tree", TreeBody(id, format.password));
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json");
        EXPECT_FALSE(reply.gzipped);
        rapidjson::Document tree = ParseJson(reply.body);
        ASSERT_TRUE(tree.IsObject());
        // Members in their documented order.
        auto member = tree.MemberBegin();
        EXPECT_STREQ(member->name.GetString(), "title");
        EXPECT_STREQ(member->value.GetString(), "Route title");
        ++member;
        EXPECT_STREQ(member->name.GetString(), "notes");

        // The request leaves the document open, so its notes can be compared directly with the
        // reply.
        const NoteDocument* open = g_docs1.GetDoc(g_docs1.FindPosByPath(StoredPath(id).c_str()));
        ASSERT_NE(open, nullptr);
        const rapidjson::Value& notes = tree["notes"];
        // The sizes must match before the loop, because the same index is used for the reply and
        // for the open document.
        ASSERT_EQ(notes.Size(), open->GetNodeList().size());
        for (rapidjson::SizeType i = 0; i < notes.Size(); ++i) {
            const NoteNode& note = open->GetNodeByIdx(i);
            const rapidjson::Value& item = notes[i];
            // Walking the members in sequence checks their order too, which the lookups by name
            // further down would not notice.
            const char* names[] = {"id", "pid", "pos", "cloneof", "modified", "title", "hash", "attachments"};
            int k = 0;
            for (auto m = item.MemberBegin(); m != item.MemberEnd(); ++m, ++k)
                EXPECT_STREQ(m->name.GetString(), names[k]);
            EXPECT_EQ(item["id"].GetString(), note.strID);
            EXPECT_EQ(item["pid"].GetString(), note.strParentID);
            EXPECT_EQ(item["pos"].GetInt(), note.nPos);
            EXPECT_EQ(item["cloneof"].GetString(), note.strCloneOfID);
            // The note holds a wider time than the reply carries, so the expected value is cut to
            // 32 bits in the same way.
            EXPECT_EQ(item["modified"].GetUint(), static_cast<uint32_t>(note.nDateModified));
            EXPECT_EQ(item["title"].GetString(), note.strTitle);
            EXPECT_EQ(item["hash"].GetString(), note.strHashHtml);
            // A note without allocated data must still answer with an empty array and not leave
            // the member out.
            const size_t attCount = note.pData ? note.pData->lstAttachments.size() : 0;
            ASSERT_EQ(item["attachments"].Size(), attCount);
        }
        // The fixture's own values, as the source document holds them.
        auto at = [&](const std::string& title) -> const rapidjson::Value& {
            // The title leads to an ID through the source, and the ID to an index in the open
            // document. That index is valid in the reply as well, because the loop above has shown
            // both to be in the same order.
            return notes[static_cast<rapidjson::SizeType>(open->GetIdxFromID(IdOf(title)))];
        };
        const rapidjson::Value& atts = at("B")["attachments"];
        ASSERT_EQ(atts.Size(), 2u);
        EXPECT_EQ(atts[0]["idx"].GetInt(), 0);
        EXPECT_STREQ(atts[0]["name"].GetString(), "a.bin");
        EXPECT_EQ(atts[0]["size"].GetInt(), 54);
        const NoteNode& srcB = m_src.GetNodeByIdx(FindNoteByTitle(m_src, "B"));
        EXPECT_EQ(atts[0]["hash"].GetString(), srcB.pData->lstAttachments[0].strHash);
        EXPECT_STREQ(atts[0]["code"].GetString(), "code-a");
        EXPECT_EQ(atts[1]["idx"].GetInt(), 1);
        EXPECT_STREQ(atts[1]["code"].GetString(), "code-b");
        EXPECT_FALSE(std::string(at("B")["hash"].GetString()).empty());
        EXPECT_EQ(at("D")["cloneof"].GetString(), IdOf("B"));
        EXPECT_EQ(at("E")["modified"].GetUint(), 5u);  // the low 32 bits of 2^32 + 5
        EXPECT_EQ(at("C")["pid"].GetString(), IdOf("B"));
    }
}

TEST_F(RestDocReadTest, TreeOfDocumentWithoutNotesHasEmptyArray)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        NoteDocument empty;
        // The title is set so that the exact comparison below proves the title is still reported
        // when there are no notes, and that the notes member is an empty array and not missing.
        empty.m_strTitle = "Nothing";
        const int id = StoreDocument(empty, std::string("empty") + format.ext, format.password);
        RestReply reply = Post(REST_DocTree, "/document/tree", TreeBody(id, format.password));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "{\"title\":\"Nothing\",\"notes\":[]}");
    }
}

TEST_F(RestDocReadTest, JsonAndHtmlRepliesAreGzipOnlyForExactlyGzip)
{
    // The first stored format opens with an empty password, which is why the requests below pass
    // none.
    const int id = StoreFixture(StoredFormats()[0]);
    for (const Route& route : ReadRoutes()) {
        SCOPED_TRACE(route.path);
        const std::string body = ValidBody(route, id, "", IdOf("B"));
        RestReply plain = Post(route.handler, route.path, body);
        ASSERT_EQ(plain.status, 200) << plain.body;
        EXPECT_FALSE(plain.gzipped);
        RestReply gz = Post(route.handler, route.path, body, {{"Accept-Encoding", "gzip"}});
        EXPECT_EQ(gz.status, 200);
        EXPECT_TRUE(gz.gzipped);
        EXPECT_TRUE(gz.gunzipOk);
        EXPECT_EQ(gz.contentType, plain.contentType);
        // This header also offers gzip, yet the reply must stay plain: the route compares the
        // value as a whole and does not parse the list.
        RestReply list = Post(route.handler, route.path, body, {{"Accept-Encoding", "gzip, deflate"}});
        EXPECT_FALSE(list.gzipped);
        // The properties note gets a new ID every time.
        if (route.handler != REST_DocNoteProperties) {
            // The reply body arrives here already unpacked, so the compressed and plain answers
            // can be compared directly.
            EXPECT_EQ(gz.body, plain.body);
            EXPECT_EQ(list.body, plain.body);
        } else {
            // The replaced ID has a constant length, so the sizes must agree even though the
            // contents differ.
            EXPECT_EQ(gz.body.size(), plain.body.size());
        }
    }
}

TEST_F(RestDocReadTest, CommonStepsAnswerEveryFailureStatus)
{
    const StoredFormat& enc = StoredFormats()[2];
    // The encrypted format is picked by its position, so this check stops the test at once if the
    // list of formats is reordered.
    ASSERT_STREQ(enc.ext, ".zte");
    const int plainId = StoreFixture(StoredFormats()[0]);
    const int encId = StoreFixture(enc);
    // The record exists but has no file behind it, which must give the same answer as an id that
    // was never created.
    const int noFile = CreateRecord("never-uploaded.ztd");
    // The bytes do not match what the extension promises, so the document is found and then fails
    // while loading, giving 404 where a missing file gives 500.
    const int broken = StoreBytes("not a zlib container", "broken.ztz");
    // Taken after the second StoreFixture call, so it names a note of the encrypted document, the
    // one opened successfully at the end of the loop.
    const std::string note = IdOf("B");

    const int user = SESSION_LEVEL_USER;
    for (const Route& route : ReadRoutes()) {
        SCOPED_TRACE(route.path);
        // Left without its closing brace so that the requests below can append their own members
        // and close it.
        const std::string idPw = "{\"id\":" + std::to_string(plainId) + ",\"password\":\"\"";
        // The malformed requests still carry a note and a position, leaving the fault named in the
        // row as the one that counts. The id 4294967297 is 2^32 + 1: cut to 32 bits it would
        // become 1 and could reach another document, so it has to be refused before any
        // conversion.
        ExpectRefused(
            route.handler, route.path,
            {
                {"no session", SESSION_LEVEL_NONE, ValidBody(route, plainId, "", note), 401,
                 "Invalid or empty session"},
                {"empty body", user, "", 400, "Request body is empty!"},
                {"not JSON", user, "{\"id\":", 400, "Failed parsing JSON"},
                {"an array", user, "[1,2]", 400, "invalid parameters"},
                {"id missing", user, "{\"password\":\"\",\"note\":\"x\",\"pos\":0}", 400, "invalid parameters"},
                {"id a string", user, "{\"id\":\"1\",\"password\":\"\",\"note\":\"x\",\"pos\":0}", 400,
                 "invalid parameters"},
                {"id beyond 32 bits", user, "{\"id\":4294967297,\"password\":\"\",\"note\":\"x\",\"pos\":0}", 400,
                 "invalid parameters"},
                {"password missing", user, "{\"id\":1,\"note\":\"x\",\"pos\":0}", 400, "invalid parameters"},
                {"password a number", user, "{\"id\":1,\"password\":0,\"note\":\"x\",\"pos\":0}", 400,
                 "invalid parameters"},
                {"unknown document", user, ValidBody(route, 4242, "", note), 500, "Document file not found!"},
                {"no stored file", user, ValidBody(route, noFile, "", note), 500, "Document file not found!"},
                {"wrong password", user, ValidBody(route, encId, "wrong", note), 403, "Invalid document password"},
                {"fails to load", user, ValidBody(route, broken, "", note), 404, "Error loading document"},
            });
        // The tree route takes no note, so a missing or mistyped one is no error there.
        if (route.needsNote) {
            DocLogCapture log;
            EXPECT_EQ(Post(route.handler, route.path, idPw + ",\"pos\":0}").status, 400) << "note missing";
            EXPECT_EQ(Post(route.handler, route.path, idPw + ",\"note\":7,\"pos\":0}").status, 400) << "note a number";
            EXPECT_TRUE(log.Has("invalid parameters"));
        }
        // The right password opens the encrypted document for every route.
        EXPECT_EQ(Post(route.handler, route.path, ValidBody(route, encId, enc.password, note)).status, 200);
    }
}

TEST_F(RestDocReadTest, MissingNoteAnswersPerRoute)
{
    // The routes do not agree on the status or the wording for a missing note, so both are spelled
    // out per route.
    struct Case {
        const char* path;
        xRestHandler handler;
        const char* extra;
        int status;
        const char* log;
    };
    // The title and attachment routes answer 400 and log "note count", while the note and
    // properties routes answer 404 and log "notes count". The 5 is the size of the fixture: Root,
    // B, C, D and E.
    const Case cases[] = {
        {"/document/note", REST_DocNote, "", 404, "Failed to find note: nosuchnote\nDocument notes count: 5"},
        {"/document/branch", REST_DocGetBranch, "", 404, "note not found"},
        {"/document/note/title", REST_NoteGetTitle, "", 400, "Failed to find note: nosuchnote\nDocument note count: 5"},
        {"/document/note/attachment", REST_NoteGetAttachment, ",\"pos\":0", 400,
         "Failed to find note: nosuchnote\nDocument note count: 5"},
        {"/document/note/properties", REST_DocNoteProperties, "", 404,
         "Failed to find note: nosuchnote\nDocument notes count: 5"},
    };
    for (const StoredFormat& format : StoredFormats()) {
        const int id = StoreFixture(format);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.ext) + " " + c.path);
            DocLogCapture log;
            RestReply reply = Post(c.handler, c.path, NoteBody(id, format.password, "nosuchnote", c.extra));
            EXPECT_EQ(reply.status, c.status);
            EXPECT_TRUE(reply.body.empty());
            EXPECT_TRUE(log.Has(c.log));
            // An empty note ID names no note either.
            EXPECT_EQ(Post(c.handler, c.path, NoteBody(id, format.password, "", c.extra)).status, c.status);
        }
    }
}

TEST_F(RestDocReadTest, NoteIsOneNativeHtmlNoteWithoutAttachments)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const int id = StoreFixture(format);
        RestReply reply = Post(REST_DocNote, "/document/note", NoteBody(id, format.password, IdOf("B")));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "text/html");
        EXPECT_NE(reply.body.find("<!DOCTYPE"), std::string::npos);  // a complete document
        // The raw text is searched, so an attachment that the parser would merely skip is found as
        // well.
        EXPECT_EQ(reply.body.find("a.bin"), std::string::npos);
        NoteNode parsed;
        // A copy goes to the parser because the reply body is read again below by the document
        // reader.
        std::string html = reply.body;
        ASSERT_TRUE(NoteNode_FromHtml(parsed, html));
        EXPECT_EQ(parsed.strID, IdOf("B"));
        EXPECT_EQ(parsed.strTitle, "B");
        ASSERT_NE(parsed.pData, nullptr);
        // The text contains markup characters, so getting it back unchanged shows that they were
        // escaped in the HTML and restored on reading.
        EXPECT_EQ(parsed.pData->richText.strText, "hello <world> & more");
        EXPECT_TRUE(parsed.pData->lstAttachments.empty());
        // Reading the reply as a whole document proves that it holds one note; parsing a single
        // note above would not reveal a second one behind it.
        NoteDocument one;
        FormatIO_HTML reader;
        ASSERT_LOAD_OK(reader.LoadFromString(reply.body, one));
        EXPECT_EQ(one.GetNodeCount(), 1);

        // The clone stays a clone and the flag is back as it was.
        NoteDocument* open = g_docs1.GetDoc(g_docs1.FindPosByPath(StoredPath(id).c_str()));
        ASSERT_NE(open, nullptr);
        // The route works on the shared open document, so a flag it left set would affect later
        // requests to the same document.
        EXPECT_FALSE(open->m_bKeepClones);
        // Recorded between the two requests, so that the second one, for the clone D, can be shown
        // to leave the flags as it found them.
        const unsigned flags = open->m_nHtmlFlags;
        RestReply clone = Post(REST_DocNote, "/document/note", NoteBody(id, format.password, IdOf("D")));
        ASSERT_EQ(clone.status, 200);
        EXPECT_FALSE(open->m_bKeepClones);
        EXPECT_EQ(open->m_nHtmlFlags, flags);
        NoteNode parsedClone;
        html = clone.body;
        ASSERT_TRUE(NoteNode_FromHtml(parsedClone, html));
        EXPECT_EQ(parsedClone.strCloneOfID, IdOf("B"));
    }
}

TEST_F(RestDocReadTest, BranchHoldsTheNoteAndItsDescendantsWithAttachments)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const int id = StoreFixture(format);
        // Opening the document beforehand keeps loading out of the counter check, so what is
        // tested below is the rendering alone.
        ASSERT_EQ(Post(REST_DocTree, "/document/tree", TreeBody(id, format.password)).status, 200);  // opens it
        // The progress counters are static and shared by the whole process. The odd values 77 and
        // 7 make it visible if rendering the branch overwrites them without putting them back.
        ProgressInfo::_nTotalSize = 77;
        ProgressInfo::_nCurrentSize = 7;
        RestReply reply = Post(REST_DocGetBranch, "/document/branch", NoteBody(id, format.password, IdOf("Root")));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(ProgressInfo::_nTotalSize, 77);
        EXPECT_EQ(ProgressInfo::_nCurrentSize, 7);
        EXPECT_EQ(reply.contentType, "text/html");
        NoteDocument branch;
        FormatIO_HTML reader;
        ASSERT_LOAD_OK(reader.LoadFromString(reply.body, branch));
        // The indentation shows the parent of each note: C stays below B and B below Root, while D
        // and E, which lie outside the branch, must not appear.
        EXPECT_EQ(DocToOutline(branch), "Root\n  B\n    C");
        const NoteNode& b = branch.GetNodeByIdx(FindNoteByTitle(branch, "B"));
        ASSERT_NE(b.pData, nullptr);
        ASSERT_EQ(b.pData->lstAttachments.size(), 2u);  // the document's own options keep them
        EXPECT_EQ(b.pData->lstAttachments[1].strData, "z");
    }
}

TEST_F(RestDocReadTest, TitleOfANote)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const int id = StoreFixture(format);
        RestReply reply = Post(REST_NoteGetTitle, "/document/note/title", NoteBody(id, format.password, IdOf("C")));
        ASSERT_EQ(reply.status, 200);
        // The full body is compared, so an additional member in the reply would fail the test.
        EXPECT_EQ(reply.body, "{\"title\":\"C\"}");
        EXPECT_EQ(reply.contentType, "application/json");
    }
}

TEST_F(RestDocReadTest, AttachmentBySelectionWithBase64Layout)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const int id = StoreFixture(format);
        const NoteNode& srcB = m_src.GetNodeByIdx(FindNoteByTitle(m_src, "B"));
        struct Case {
            const char* what;
            std::string note;
            std::string extra;
            // The index refers to the source note B even in the case that asks for the clone D,
            // because a clone answers with the attachments of its original.
            int expected;  // attachment index of B, -1: refused with 400
        };
        // A matching code decides first, and the position counts just when no code matches. With
        // position 9 and "code-a" the answer is therefore index 0, although 9 is out of range. B
        // has two attachments, so positions 0 and 1 are valid and 2 is the first one refused.
        const std::vector<Case> cases = {
            {"pos 0", IdOf("B"), ",\"pos\":0", 0},
            {"pos 1", IdOf("B"), ",\"pos\":1", 1},
            {"code over pos", IdOf("B"), ",\"pos\":0,\"code\":\"code-b\"", 1},
            {"unmatched code falls back to pos", IdOf("B"), ",\"pos\":0,\"code\":\"nope\"", 0},
            {"empty code keeps pos", IdOf("B"), ",\"pos\":1,\"code\":\"\"", 1},
            {"code not a string is ignored", IdOf("B"), ",\"pos\":1,\"code\":5", 1},
            {"code matches outside pos range", IdOf("B"), ",\"pos\":9,\"code\":\"code-a\"", 0},
            {"a clone reads its original", IdOf("D"), ",\"pos\":1", 1},
            {"pos negative", IdOf("B"), ",\"pos\":-1", -1},
            {"pos equal to the count", IdOf("B"), ",\"pos\":2", -1},
            {"note without attachments", IdOf("C"), ",\"pos\":0", -1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            DocLogCapture log;
            RestReply reply = Post(REST_NoteGetAttachment, "/document/note/attachment",
                                   NoteBody(id, format.password, c.note, c.extra));
            if (c.expected < 0) {
                EXPECT_EQ(reply.status, 400);
                EXPECT_TRUE(log.Has("Failed to find attachment"));
                // A refused request has no JSON body, so the checks below must not run for it.
                continue;
            }
            ASSERT_EQ(reply.status, 200) << log.Text();
            // The expected values come from the source document and not from the open one, so an
            // error made while storing or loading would show here too.
            const AttInfo& att = srcB.pData->lstAttachments[c.expected];
            rapidjson::Document json = ParseJson(reply.body);
            const char* names[] = {"title", "created", "hash", "data", "size", "code"};
            int k = 0;
            for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m, ++k)
                EXPECT_STREQ(m->name.GetString(), names[k]);
            EXPECT_EQ(json["title"].GetString(), att.strTitle);
            EXPECT_EQ(json["created"].GetInt(), 0);
            EXPECT_EQ(json["hash"].GetString(), att.strHash);
            EXPECT_EQ(json["size"].GetInt(), att.nSize);
            EXPECT_EQ(json["code"].GetString(), att.strCode);
            std::string decoded;
            const std::string data = json["data"].GetString();
            // Decoding the data tests the content, independently of the line layout checked
            // further down.
            b64decode(data.data(), data.size(), decoded);
            EXPECT_EQ(decoded, att.strData);
            // 54 bytes: one full line of 72 characters and its line feed; 1
            // byte: two characters, no padding.
            if (att.nSize == 54) {
                EXPECT_EQ(data.size(), 73u);
                EXPECT_EQ(data.back(), '\n');
            } else {
                // The one byte is "z", 0x7A or 01111010 in binary. Its first six bits are 30,
                // which is "e"; the remaining 10 filled up with zeros is 32, which is "g".
                EXPECT_EQ(data, "eg");
            }
            EXPECT_EQ(data.find('='), std::string::npos);
        }
    }
}

TEST_F(RestDocReadTest, AttachmentSizeMismatchIsLoggedAndStillAnswered)
{
    NoteDocument doc;
    BuildRouteFixtureDoc(doc);
    const int id = StoreDocument(doc, "sizes.ztd");
    NoteDocument* open = nullptr;
    {
        std::string path;
        xHttpResponse response;
        // This opens the document with the loader and leaves it open. The changes made through the
        // returned pointer are in memory alone, and the route sees them because it then finds the
        // same open document.
        open = EnsureDocLoaded(id, "", path, response);
    }
    ASSERT_NE(open, nullptr);
    NoteNode& b = open->GetNodeByIdx(FindNoteByTitle(*open, "B"));
    // The data still has 54 bytes, so the recorded size and the real one now disagree.
    b.pData->lstAttachments[0].nSize = 99;
    b.pData->lstAttachments[0].nAux = (int64_t(1) << 32) + 17;
    DocLogCapture log(LOG_WARNING);
    RestReply reply =
        Post(REST_NoteGetAttachment, "/document/note/attachment", NoteBody(id, "", b.strID, ",\"pos\":0"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(log.Has("REST: attachment data size does not match (99 vs 54 bytes)"));
    // The mismatch must be logged as a warning and not as an error, since the request succeeds.
    EXPECT_TRUE(log.Lacks("Error: REST"));
    rapidjson::Document json = ParseJson(reply.body);
    // The reply repeats the recorded size of 99; it is not corrected to the length of the data
    // sent.
    EXPECT_EQ(json["size"].GetInt(), 99);
    EXPECT_EQ(json["created"].GetInt(), 17);  // the low 32 bits
}

TEST_F(RestDocReadTest, PropertiesCarryStateWithoutTextOrAttachmentsUnderANewId)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        const int id = StoreFixture(format);
        RestReply reply =
            Post(REST_DocNoteProperties, "/document/note/properties", NoteBody(id, format.password, IdOf("B")));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "text/html");
        NoteDocument props;
        FormatIO_HTML reader;
        ASSERT_LOAD_OK(reader.LoadFromString(reply.body, props));
        ASSERT_EQ(props.GetNodeCount(), 1);
        const NoteNode& note = props.GetNodeByIdx(0);
        // The reply is a note of its own that carries the state of B, so it must not claim the ID
        // of B.
        EXPECT_NE(note.strID, IdOf("B"));
        EXPECT_EQ(note.strTitle, "B");
        ASSERT_NE(note.pData, nullptr);
        EXPECT_TRUE(note.pData->richText.strText.empty());
        EXPECT_TRUE(note.pData->lstAttachments.empty());
        // These values show what has to survive when the text and attachments are removed: the
        // custom property, the keywords and the source language.
        ASSERT_EQ(note.pData->lstProperties.size(), 1u);
        EXPECT_EQ(note.pData->lstProperties[0].strValue, "blue");
        EXPECT_EQ(note.pData->strKeywords, ";tag1;tag2;");
        EXPECT_EQ(note.pData->strSourceLanguage, "cpp");
        // Searching the raw reply makes sure the text is not left in some part of the HTML that
        // the reader ignores.
        EXPECT_EQ(reply.body.find("hello"), std::string::npos);
    }
}

TEST_F(RestDocReadTest, RenderingFailureAnswers500NeverAPartialBody)
{
    const int id = StoreFixture(StoredFormats()[0]);
    // These are the read routes that answer with HTML and so depend on the writer that can be
    // cancelled; the others answer with JSON.
    const Route htmlRoutes[] = {
        {"/document/note", REST_DocNote, true, ""},
        {"/document/branch", REST_DocGetBranch, true, ""},
        {"/document/note/properties", REST_DocNoteProperties, true, ""},
    };
    for (const Route& route : htmlRoutes) {
        SCOPED_TRACE(route.path);
        // The document must be open before the flag is set, so that the failure comes from the
        // writer and not from loading.
        ASSERT_EQ(Post(route.handler, route.path, NoteBody(id, "", IdOf("Root"))).status, 200);  // open
        DocLogCapture log;
        // A cancelled writer stops part-way.
        ProgressInfo::_bCanceled = true;
        RestReply reply = Post(route.handler, route.path, NoteBody(id, "", IdOf("Root")));
        // The flag is static and would stop later writers too, so it is cleared before the next
        // request and before the checks.
        ProgressInfo::_bCanceled = false;
        EXPECT_EQ(reply.status, 500);
        EXPECT_TRUE(reply.body.empty());
        EXPECT_TRUE(log.Has("Failed rendering note HTML"));
        // The same request succeeds again, which shows that the failure left nothing behind in the
        // open document.
        EXPECT_EQ(Post(route.handler, route.path, NoteBody(id, "", IdOf("Root"))).status, 200);
    }
}

TEST_F(RestDocReadTest, ReadingRoutesLogNoTextAndNoTitle)
{
    // The third stored format is encrypted, so this test has a real password that could end up in
    // the log.
    const int id = StoreFixture(StoredFormats()[2]);
    DocLogCapture log(LOG_DEBUG);
    for (const Route& route : ReadRoutes()) {
        EXPECT_EQ(Post(route.handler, route.path, ValidBody(route, id, "route-pass", IdOf("B"))).status, 200);
        // The correct request just before has opened the document, so this also shows that the
        // password is checked again when no loading is needed.
        EXPECT_EQ(Post(route.handler, route.path, ValidBody(route, id, "wrong-pass", IdOf("B"))).status, 403);
    }
    EXPECT_TRUE(log.Lacks("wrong-pass"));
    EXPECT_TRUE(log.Lacks("hello"));
    EXPECT_TRUE(log.Lacks("Route title"));
    EXPECT_TRUE(log.Lacks("route-pass"));
    EXPECT_TRUE(log.Lacks("a.bin"));
}

TEST_F(RestDocReadTest, TitlesOfRepairedNotesReachTheLogAtTraceLevelOnly)
{
    // Hashes to compute at load and a clone whose original is gone: the
    // library names such notes in the log.
    const std::string html =
        "<!DOCTYPE Tarvolix-File>\n<HTML>\n<BODY>\n<DL>\n"
        "<DT><A name=\"SecretNoteIdSecretNote1\"></A>SecretTitleOne</DT>\n<DD>\nsecret text\n</DD>\n"
        "<DT><A name=\"SecretNoteIdSecretNote2\"></A>SecretTitleTwo</DT>\n"
        "<!--property:clone_source=GoneGoneGoneGoneGone22-->\n<DD>\n</DD>\n</DL>\n</BODY>\n</HTML>\n";
    const int id = StoreBytes(html, "secret.ztd");
    for (LogLevel level : {LOG_DEBUG, LOG_TRACE}) {
        // Notes are repaired while loading, so the document has to be closed before each level;
        // otherwise the second round would find it open and log nothing about them.
        EnsureDocUnloaded(id);
        DocLogCapture log(level);
        // The replies are ignored because some routes may refuse this note; what matters is what
        // the requests write to the log.
        for (const Route& route : ReadRoutes())
            Post(route.handler, route.path, ValidBody(route, id, "", "SecretNoteIdSecretNote2"));
        EXPECT_TRUE(log.Lacks("secret text"));
        // This message must appear at both levels. It proves that the repair ran and was logged,
        // so a missing title at debug level is not just the result of an empty log.
        EXPECT_TRUE(log.Has("is a clone of non-existing note"));
        EXPECT_EQ(log.Contains("SecretTitle"), level == LOG_TRACE) << log.Text();
    }
}

// An incremental format keeps attachment lists in its store until asked: the
// tree asks for the lists of flagged notes, the attachment route for the
// list and the data. The SQLite formats answer through these same hooks.
class LazyAttachmentFormat : public FakeDynamicFormat
{
public:
    // The file is parsed as HTML, then the attachment lists are moved into the static store under
    // the note ID. The notes come out as an incremental format would deliver them: flagged as
    // having attachments but with an empty list.
    int Load(const char* path, NoteDocument& doc, int arg) override
    {
        FakeDynamicFormat::Load(path, doc, arg);
        FormatIO_HTML html;
        html.m_bProgress = false;
        std::string text;
        text = TempDir::ReadFile(path);
        if (html.LoadFromString(text, doc) != 0)
            return LOAD_PARSE_ERROR;
        for (NoteNode& note : doc.GetNodeList()) {
            if (note.pData == nullptr || note.pData->lstAttachments.empty())
                continue;
            // The list has to be copied before it is cleared below, as the store is then its sole
            // source. Loading the same file again just overwrites the entry.
            s_stored[note.strID] = note.pData->lstAttachments;
            note.pData->lstAttachments.clear();  // flag stays set
        }
        return LOAD_OK;
    }
    // The call is recorded before the mask is examined, so the test also sees requests that needed
    // nothing from the store.
    void FetchNodeInfo(NoteNode& note, unsigned mask) override
    {
        FakeDynamicFormat::FetchNodeInfo(note, mask);
        s_calls.push_back("info " + note.strTitle);
        // Asking with count avoids the lookup by brackets, which would add an empty list for a
        // note that has none.
        if ((mask & NODE_ATTACHMENTS_INFO) == 0 || s_stored.count(note.strID) == 0)
            return;
        note.EnsureDataAllocated();
        // The list comes back with names, sizes and codes but without data, so a route that needs
        // the content has to ask for it separately through FetchNodeAtt.
        note.pData->lstAttachments = s_stored[note.strID];
        for (AttInfo& att : note.pData->lstAttachments)
            att.strData.clear();
    }
    // The list must have been fetched first: the index is used unchecked on the note's list, which
    // is empty after loading.
    void FetchNodeAtt(NoteNode& note, int index) override
    {
        FakeDynamicFormat::FetchNodeAtt(note, index);
        s_calls.push_back("att " + note.strTitle + " " + std::to_string(index));
        note.pData->lstAttachments[index].strData = s_stored[note.strID][index].strData;
    }
    // Registered with the factory in place of the real format. The test does not hold the objects
    // made here, so the store and the call record are static and reachable without them.
    static FormatIO_Base* Create() { return new LazyAttachmentFormat(); }
    static std::map<std::string, std::vector<AttInfo>> s_stored;
    // Holds entries such as "info B" and "att B 1" in the order of the calls. It outlives the
    // single objects, so the test clears it before each part it wants to measure.
    static std::vector<std::string> s_calls;
};
std::map<std::string, std::vector<AttInfo>> LazyAttachmentFormat::s_stored;
std::vector<std::string> LazyAttachmentFormat::s_calls;

TEST_F(RestDocReadTest, IncrementalFormatIsAskedForAttachmentListsAndData)
{
    // Native HTML stored under the SQLite extension, read through the fake.
    NoteDocument doc;
    BuildRouteFixtureDoc(doc);
    std::string text;
    {
        FormatIO_HTML writer;
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        ASSERT_SAVE_OK(writer.SaveToString(text, doc, walker));
    }
    // The extension decides which format is created, so these HTML bytes go to whatever is
    // registered for SQLite, which is the fake from the next step on.
    const int id = StoreBytes(text, "lazy.ztdb");
    FileFormatFactory& factory = FileFormatFactory::Get();
    // The real SQLite format is registered; the fake stands in for it here and
    // is replaced by it again at the end.
    ASSERT_TRUE(factory.IsRegistered(FORMAT_SQLITE));
    factory.Register(FORMAT_SQLITE, LazyAttachmentFormat::Create);
    LazyAttachmentFormat::s_calls.clear();

    RestReply tree = Post(REST_DocTree, "/document/tree", TreeBody(id, ""));
    ASSERT_EQ(tree.status, 200) << tree.body;
    rapidjson::Document json = ParseJson(tree.body);
    const std::string bId = doc.GetNodeByIdx(FindNoteByTitle(doc, "B")).strID;
    // Without this flag the loop would pass silently if B were missing from the reply.
    bool listed = false;
    for (const rapidjson::Value& note : json["notes"].GetArray()) {
        if (note["id"].GetString() != bId)
            continue;
        listed = true;
        ASSERT_EQ(note["attachments"].Size(), 2u);
        EXPECT_STREQ(note["attachments"][1]["code"].GetString(), "code-b");
    }
    EXPECT_TRUE(listed);
    // Only the flagged note was asked, once.
    EXPECT_EQ(LazyAttachmentFormat::s_calls, std::vector<std::string>{"info B"});
    Post(REST_DocTree, "/document/tree", TreeBody(id, ""));
    // The list fetched for the first tree stays in the open document, so the second request must
    // not ask the format again.
    EXPECT_EQ(LazyAttachmentFormat::s_calls.size(), 1u);

    LazyAttachmentFormat::s_calls.clear();
    // The code selects the second attachment even though the position says 0, so the data must be
    // fetched for index 1.
    RestReply att = Post(REST_NoteGetAttachment, "/document/note/attachment",
                         NoteBody(id, "", bId, ",\"code\":\"code-b\",\"pos\":0"));
    ASSERT_EQ(att.status, 200);
    EXPECT_NE(att.body.find("\"data\":\"eg\""), std::string::npos) << att.body;
    // The list is asked for before the data, although the tree has already fetched it once, and
    // just the selected attachment is read, not the one at index 0.
    EXPECT_EQ(LazyAttachmentFormat::s_calls, (std::vector<std::string>{"info B", "att B 1"}));

    // The open document still uses the fake format, so it is closed before the real one is
    // registered again for the tests that follow.
    g_docs1.CloseAllDocuments();
    factory.Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
}

}  // namespace
