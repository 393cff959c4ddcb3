// The common request and reply rules: body checks before any field is read,
// strict single-value JSON (iterative, so depth cannot overflow the stack),
// typed member reads, gzip only for exactly "gzip", "/log" always gzip, and
// the route table.
#include "RestCommon.h"
#include "RestDocCompare.h"
#include "RestDocProps.h"
#include "RestDocWrite.h"
#include "RestRoutes.h"
#include "RestSession.h"
#include "RestUser.h"
#include "ServerStorage.h"
#include "logger.h"
#include "support/DocLogCapture.h"
#include "support/RestTestEnv.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"
#include "sync/xServerUrlDispatcher.h"

#include <gtest/gtest.h>

namespace {

// GetJsonBody at a level, as a handler: 200 and no body when it passes.
int g_nLevel = 0;
// The result of GetJsonBody is ignored on purpose: a refused body shows through the status
// GetJsonBody sets, and a passing one leaves the response as it was, which the cases see as 200
// with an empty body.
void JsonProbe(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    GetJsonBody(request, response, doc, g_nLevel);
}

// Reserves the final size up front because some callers ask for millions of pieces; zero times
// gives an empty string.
std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++)
        out += piece;
    return out;
}

// One request body and its expected answer. The name becomes part of the gtest name, so it must be
// unique and hold only letters, digits or underscores. gzipHeader only adds the header, so the
// body must already be compressed. An empty log text means that the log is not checked.
struct BodyCase {
    const char* name;
    std::string body;
    bool gzipHeader;
    int status;
    const char* log;
};

// Built once: some bodies are megabytes long.
const std::vector<BodyCase>& BodyCases()
{
    // Offsets in the log texts read position/length: "{} x" stops at byte 3 of 4. The limit counts
    // containers and member names too. MAX_JSON_VALUES - 2 zeros, one more and the array itself
    // make exactly the limit and pass, while MAX_JSON_VALUES / 2 + 1 members exceed it only
    // because name and value count separately. In the last case 6 bytes, 4194304 letters and the
    // closing quote and brace put the NUL at offset 4194312.
    static const std::vector<BodyCase> cases = {
        {"Object", "{\"a\":1}", false, 200, ""},
        {"ObjectInWhitespace", " \t\r\n{}\n ", false, 200, ""},
        {"Array", "[1,2]", false, 200, ""},
        {"Empty", "", false, 400, "Error: Request body is empty!"},
        {"OnlyWhitespace", "   ", false, 400, "Failed parsing JSON\n['1', offset:3/3]!"},
        {"TextAfterValue", "{} x", false, 400, "['2', offset:3/4]!"},
        {"TwoValues", "{}{}", false, 400, "['2', offset:2/4]!"},
        {"NulAfterValue", std::string("{}\0x", 4), false, 400, "['2', offset:2/4]!"},
        {"Truncated", "{\"a\":", false, 400, "Failed parsing JSON"},
        {"SingleQuotes", "{'a':1}", false, 400, "Failed parsing JSON"},
        {"TrailingComma", "{\"a\":1,}", false, 400, "Failed parsing JSON"},
        {"DeepNesting", std::string(200000, '['), false, 400, "Failed parsing JSON"},
        {"GzipBody", RestGzip("{\"a\":1}"), true, 200, ""},
        {"CorruptGzip", "not gzip at all", true, 400, ""},
        {"ByteOrderMark", "\xEF\xBB\xBF{}", false, 200, ""},
        {"StrayByteOrderMarkByte", "\xBB{}", false, 400, "Failed parsing JSON"},
        {"PartOfAByteOrderMark", "\xEF\xBF{}", false, 400, "Failed parsing JSON"},
        {"InvalidUtf8InAString", "{\"a\":\"x\xFFy\"}", false, 400, "Failed parsing JSON"},
        {"InvalidUtf8InAName", "{\"\xC3\":1}", false, 400, "Failed parsing JSON"},
        {"Utf8InAString", "{\"a\":\"\xC3\xA4\xF0\x9F\x98\x80\"}", false, 200, ""},
        // Counted before the tree is built: a body long enough to hold more
        // values than allowed.
        {"TooManyValues", "[" + Repeat("0,", MAX_JSON_VALUES) + "0]", false, 400, "more than 4194304 values"},
        {"ManyValuesWithinTheLimit", "[" + Repeat("0,", MAX_JSON_VALUES - 2) + "0]", false, 200, ""},
        {"ManyMembersAreCounted", "{" + Repeat("\"\":0,", MAX_JSON_VALUES / 2) + "\"\":0}", false, 400,
         "more than 4194304 values"},
        // Long enough to be counted first: the count checks the strings too.
        {"LongStringWithEscapes", "{\"a\":\"" + Repeat("x\\n\\u00e4\\\"", MAX_JSON_VALUES / 4) + "\"}", false, 200, ""},
        {"LongStringWithInvalidUtf8", "{\"a\":\"" + Repeat("x", MAX_JSON_VALUES) + "\xFF\"}", false, 400,
         "Failed parsing JSON"},
        {"LongBodyWithNulAfterValue", "{\"a\":\"" + Repeat("x", MAX_JSON_VALUES) + std::string("\"}\0x", 4), false, 400,
         "['2', offset:4194312/4194314]!"},
    };
    return cases;
}

// The parameter is an index into BodyCases() and not the case itself, so gtest neither copies nor
// prints the megabyte bodies.
class JsonBodyRule : public RestServerTest, public ::testing::WithParamInterface<int>
{};

TEST_P(JsonBodyRule, AnswersItsStatus)
{
    const BodyCase& c = BodyCases()[GetParam()];
    // The level is a global that other tests change, so it is set here and not left to the order
    // in which tests run.
    g_nLevel = SESSION_LEVEL_NONE;
    DocLogCapture log;
    RestHeaders headers;
    if (c.gzipHeader)
        headers.push_back({"Content-Encoding", "gzip"});
    RestReply reply = Call(JsonProbe, "POST", "/x", "", c.body, headers);
    EXPECT_EQ(c.status, reply.status) << c.name;
    // Holds for refused bodies as well: the reason goes to the log, and the client gets the status
    // alone.
    EXPECT_EQ("", reply.body);
    if (c.log[0] != '\0') {
        EXPECT_TRUE(log.Has(c.log)) << c.name;
    }
    // Parsed ahead of the handler (as the server does before its lock), the
    // body gets the same answer.
    xHttpRequest request;
    request.GetHeader().ParseRequest("POST /x HTTP/1.1\r\n");
    if (c.gzipHeader)
        request.GetHeader().SetHeader("Content-Encoding", "gzip");
    request.SetBody(c.body);
    // Runs after header and body are in place, because it parses them at this point. It takes no
    // response, so a refusal found here has to come out of the GetJsonBody call below.
    PrepareJsonBody(request);
    xHttpResponse response;
    rapidjson::Document doc;
    // Return value and status must agree: true exactly for the cases that expect 200. A handler
    // relies on the return value to know whether doc may be read.
    EXPECT_EQ(c.status == 200, GetJsonBody(request, response, doc, SESSION_LEVEL_NONE)) << c.name;
    EXPECT_EQ(c.status, response.GetHeader().GetResponseCode()) << c.name;
}

// The range is computed when gtest instantiates the suite, before a test runs. Since BodyCases()
// builds its table on first use, this does not depend on the initialization order of globals, and
// a new case is picked up without touching this line.
INSTANTIATE_TEST_SUITE_P(Bodies, JsonBodyRule, ::testing::Range(0, (int)BodyCases().size()),
                         [](const ::testing::TestParamInfo<int>& info) { return BodyCases()[info.param].name; });

TEST_F(RestServerTest, SessionIsCheckedBeforeTheBody)
{
    DocLogCapture log;
    g_nLevel = SESSION_LEVEL_USER;
    // Both the session and the body are wrong here. The 401 together with the missing body message
    // shows that the session decides first and the body is not looked at.
    EXPECT_EQ(401, Call(JsonProbe, "POST", "/x", "", "").status);
    EXPECT_TRUE(log.Lacks("Request body is empty"));
    const std::string id = LoginAdmin();
    // The same empty body with a valid session now reaches the body check.
    EXPECT_EQ(400, Call(JsonProbe, "POST", "/x", id, "").status);
    EXPECT_EQ(200, Call(JsonProbe, "POST", "/x", id, "{}").status);
    g_nLevel = SESSION_LEVEL_ADMIN;
    ASSERT_GT(storage.AddUser("bob", UserDigest("bob", "pw").c_str()), 0);
    // A valid session of an ordinary user and a good body still fail at admin level; the next call
    // differs only in the session.
    EXPECT_EQ(401, Call(JsonProbe, "POST", "/x", Login("bob", "pw"), "{}").status);
    EXPECT_EQ(200, Call(JsonProbe, "POST", "/x", id, "{}").status);
}

TEST(JsonMemberTest, TypesAreTakenStrictly)
{
    rapidjson::Document doc;
    // The numbers sit on type borders: 2147483648 is one more than an int holds, and 4294967295 is
    // the largest 32-bit unsigned. -9007199254740993 is -(2^53 + 1), which a double cannot hold,
    // so reading it by way of a double would show as a wrong last digit.
    doc.Parse(
        "{\"s\":\"x\",\"i\":-5,\"big\":2147483648,\"f\":1.5,\"b\":true,\"a\":[1],\"n\":null,\"u\":4294967295,"
        "\"l\":-9007199254740993}");
    ASSERT_FALSE(doc.HasParseError());
    std::string s;
    int i = 0;
    unsigned u = 0;
    int64_t l = 0;
    bool b = false;
    EXPECT_TRUE(JsonGetString(doc, "s", s));
    EXPECT_EQ("x", s);
    EXPECT_FALSE(JsonGetString(doc, "i", s));
    // A null member is refused like a missing one and does not become an empty string.
    EXPECT_FALSE(JsonGetString(doc, "n", s));
    EXPECT_FALSE(JsonGetString(doc, "missing", s));
    EXPECT_TRUE(JsonGetInt(doc, "i", i));
    EXPECT_EQ(-5, i);
    EXPECT_FALSE(JsonGetInt(doc, "big", i));
    EXPECT_FALSE(JsonGetInt(doc, "f", i));
    EXPECT_FALSE(JsonGetInt(doc, "s", i));
    // Booleans and integers do not convert into each other, in either direction; the reverse is
    // checked below with JsonGetBool.
    EXPECT_FALSE(JsonGetInt(doc, "b", i));
    EXPECT_TRUE(JsonGetUint(doc, "u", u));
    EXPECT_EQ(4294967295u, u);
    EXPECT_FALSE(JsonGetUint(doc, "i", u));
    EXPECT_TRUE(JsonGetInt64(doc, "l", l));
    EXPECT_EQ(-9007199254740993LL, l);
    EXPECT_FALSE(JsonGetInt64(doc, "f", l));
    EXPECT_TRUE(JsonGetBool(doc, "b", b));
    EXPECT_FALSE(JsonGetBool(doc, "i", b));
    EXPECT_NE(nullptr, JsonGetArray(doc, "a"));
    EXPECT_EQ(nullptr, JsonGetArray(doc, "s"));

    // The root is an array here. RapidJSON asserts when a member is looked up in a value that is
    // not an object, so the helpers must check the kind of the root first.
    rapidjson::Document array;
    array.Parse("[{\"s\":\"x\"}]");
    EXPECT_FALSE(JsonGetString(array, "s", s));
    EXPECT_EQ(nullptr, JsonGetArray(array, "s"));
}

// Gives the request `body` (gzip-compressed when asked), parsed ahead as
// the server does when `prepared`. Filled in place: the tree parsed ahead
// points into the request's own body.
void FillJsonRequest(xHttpRequest& request, const std::string& body, bool gzip, bool prepared)
{
    request.GetHeader().ParseRequest("POST /x HTTP/1.1\r\n");
    if (gzip)
        request.GetHeader().SetHeader("Content-Encoding", "gzip");
    // The body must be set before PrepareJsonBody and stay untouched afterwards, since the parsed
    // tree points into it.
    request.SetBody(gzip ? RestGzip(body) : body);
    if (prepared)
        PrepareJsonBody(request);
}

TEST(JsonTakeStringTest, HandsOverTheDecodedMemberWithoutACopy)
{
    const std::string big(1u << 20, 'b');
    // Decoding escapes shortens the text: in the first case 13 characters between the quotes
    // become 7 bytes. They start at offset 18 of the body, yet the result must start at the front
    // of the same buffer. The long body exceeds MAX_JSON_VALUES bytes, so it also takes the path
    // that counts values first.
    struct Case {
        const char* name;
        std::string body;
        bool gzip;
        std::string expected;
    } cases[] = {
        {"plain", "{\"n\":\"id\",\"data\":\"a\\nb\\u00e4\\\"c\"}", false, "a\nb\xC3\xA4\"c"},
        {"byte order mark", "\xEF\xBB\xBF{\"data\":\"x\",\"n\":\"id\"}", false, "x"},
        {"empty string", "{\"n\":\"id\",\"data\":\"\"}", false, ""},
        {"gzip body", "{\"n\":\"id\",\"data\":\"" + big + "\"}", true, big},
        {"long body", "{\"n\":\"id\",\"data\":\"" + Repeat("x\\t", MAX_JSON_VALUES) + "\"}", false,
         Repeat("x\t", MAX_JSON_VALUES)},
    };
    for (const Case& c : cases) {
        for (bool prepared : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (prepared ? " prepared" : " parsed by the handler"));
            xHttpRequest request;
            FillJsonRequest(request, c.body, c.gzip, prepared);
            xHttpResponse response;
            rapidjson::Document doc;
            ASSERT_TRUE(GetJsonBody(request, response, doc, SESSION_LEVEL_NONE));
            std::string other, data;
            // Taken after GetJsonBody, when a gzip body has been decompressed, and before the
            // string is handed over, so that the two addresses can be compared.
            const char* buffer = request.GetBodyDecoded().data();
            // Other members have to be read before JsonTakeString, which gives up the tree along
            // with the buffer.
            EXPECT_TRUE(JsonGetString(doc, "n", other));
            EXPECT_EQ("id", other);
            ASSERT_TRUE(JsonTakeString(request, doc, "data", data));
            EXPECT_EQ(c.expected, data);
            // A moved std::string keeps its address only while its text is on the heap. A case
            // with a body short enough for the library's small-string buffer would fail here.
            EXPECT_EQ(buffer, data.data());  // the body's own buffer
            // Without gzip the decoded body is the request's own body, so handing it over empties
            // the request. With gzip the compressed bytes are held apart from it and are not
            // checked.
            EXPECT_TRUE(c.gzip || request.GetBody().empty());
            EXPECT_FALSE(doc.IsObject());
        }
    }
}

TEST(JsonTakeStringTest, AMissingOrMistypedMemberIsRefusedAndTheTreeReleased)
{
    // Three ways to have no usable member: the wrong type, another name, and an array root that
    // merely contains the text "data".
    for (const char* body : {"{\"data\":5}", "{\"other\":\"x\"}", "[\"data\"]"}) {
        SCOPED_TRACE(body);
        xHttpRequest request;
        FillJsonRequest(request, body, false, true);
        xHttpResponse response;
        rapidjson::Document doc;
        ASSERT_TRUE(GetJsonBody(request, response, doc, SESSION_LEVEL_NONE));
        std::string data = "unchanged";
        EXPECT_FALSE(JsonTakeString(request, doc, "data", data));
        EXPECT_EQ("unchanged", data);
        // The tree goes even when the call fails, so a caller cannot fall back to reading another
        // member afterwards.
        EXPECT_TRUE(doc.IsNull());
    }
}

void JsonReply(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    doc.SetObject();
    // String literals may be stored by reference because they outlive the document; text from a
    // temporary would need the allocator overload.
    doc.AddMember("name", "Zo\xc3\xab", doc.GetAllocator());
    doc.AddMember("n", 3, doc.GetAllocator());
    SetJsonResponse(doc, request, response);
}

TEST(JsonReplyTest, GzipOnlyForExactlyGzip)
{
    // The value is compared as a whole: "gzip, deflate" and "GZIP" would allow gzip under HTTP
    // rules but must be answered uncompressed.
    struct Case {
        const char* acceptEncoding;  // null: no header
        bool gzipped;
    } cases[] = {{nullptr, false}, {"gzip", true}, {"gzip, deflate", false}, {"GZIP", false}, {"deflate", false}};
    for (const Case& c : cases) {
        RestHeaders headers;
        if (c.acceptEncoding != nullptr)
            headers.push_back({"Accept-Encoding", c.acceptEncoding});
        RestReply reply = RestCall(JsonReply, "POST", "/x", headers, "");
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ(c.gzipped, reply.gzipped) << (c.acceptEncoding ? c.acceptEncoding : "(none)");
        EXPECT_TRUE(reply.gunzipOk);
        EXPECT_EQ("{\"name\":\"Zo\xc3\xab\",\"n\":3}", reply.body);
        EXPECT_EQ("application/json", reply.contentType);
        // Content-Length counts the bytes sent, so for a compressed reply it is the compressed
        // size and not the length of the JSON.
        EXPECT_EQ((int)reply.rawBody.size(), reply.contentLength);
    }
}

TEST(JsonReplyTest, AcceptEncodingNameInAnyCase)
{
    // Only the header's name is matched without regard to case; its value stays strict, as the
    // "GZIP" case above shows.
    RestReply reply = RestCall(JsonReply, "POST", "/x", {{"accept-encoding", "gzip"}}, "");
    EXPECT_TRUE(reply.gzipped);
}

// A refusal with a client's value in its reason, and one that overrides
// the status a callee set.
void RefuseProbe(xHttpRequest& /*request*/, xHttpResponse& response)
{
    return RestRefuse(response, 409, "refused [%s]\n", "a\nb");
}
void ReplaceProbe(xHttpRequest& /*request*/, xHttpResponse& response)
{
    RestSetStatus(response, 404);
    return RestReplaceStatus(response, 400, "replaced\n");
}

TEST(RestRefuseTest, LogsOneErrorLineAndAnswersTheStatus)
{
    DocLogCapture log;
    RestReply refused = RestCall(RefuseProbe, "POST", "/x", {}, "");
    EXPECT_EQ(409, refused.status);
    // The line feed in the client's value is logged as a backslash and an n, so the value cannot
    // start a log line of its own.
    EXPECT_TRUE(log.Has("Error: refused [a\\nb]", 1));
    RestReply replaced = RestCall(ReplaceProbe, "POST", "/x", {}, "");
    // The 404 set first must give way to the 400 of the later call.
    EXPECT_EQ(400, replaced.status);
    EXPECT_TRUE(log.Has("Error: replaced", 1));
}

class ServerLogTest : public RestServerTest
{};

TEST_F(ServerLogTest, AdminGetsTheLogRingAlwaysGzipped)
{
    // The capture has to exist before the marker is logged: it provides the in-memory log that the
    // route reads. Without one the reply is empty, as the next test shows.
    DocLogCapture log;
    const std::string id = LoginAdmin();
    xLog(LOG_INFO, "marker line %d\n", 77);
    // "identity" asks for an uncompressed reply, and this route compresses regardless.
    RestReply reply = Call(REST_ServerLog, "GET", "/log", id, "", {{"Accept-Encoding", "identity"}});
    EXPECT_EQ(200, reply.status);
    EXPECT_TRUE(reply.gzipped);
    EXPECT_TRUE(reply.gunzipOk);
    EXPECT_EQ("text/plain", reply.contentType);
    // The line was logged with a bare line feed and comes back ending in CR LF.
    EXPECT_NE(std::string::npos, reply.body.find("marker line 77\r\n"));
}

TEST_F(ServerLogTest, EmptyLogIsAnEmptyGzipStream)
{
    // No ring at all: the in-memory target is off.
    const std::string id = LoginAdmin();
    RestReply reply = Call(REST_ServerLog, "GET", "/log", id, "");
    EXPECT_EQ(200, reply.status);
    EXPECT_TRUE(reply.gzipped);
    EXPECT_TRUE(reply.gunzipOk);
    // An empty gzip stream still has its header and trailer, so there are raw bytes although they
    // decode to nothing.
    EXPECT_FALSE(reply.rawBody.empty());
    EXPECT_EQ("", reply.body);
}

TEST_F(ServerLogTest, NonAdminSessionsAreRefused)
{
    ASSERT_GT(storage.AddUser("bob", UserDigest("bob", "pw").c_str()), 0);
    const std::string bob = Login("bob", "pw");
    DocLogCapture log;
    EXPECT_EQ(401, Call(REST_ServerLog, "GET", "/log", bob, "").status);
    EXPECT_EQ(401, Call(REST_ServerLog, "GET", "/log", "", "").status);
    EXPECT_TRUE(log.Has("Error: invalid admin credentials"));
}

TEST(RestRoutesTest, RegistersTheRoutesWhoseHandlersExist)
{
    xServerUrlDispatcher dispatcher;
    // The number covers the whole route table, while the list below checks 26 of its routes by
    // handler. Adding or removing a route changes it.
    EXPECT_EQ(38, RegisterRestRoutes(dispatcher));
    struct Route {
        const char* path;
        xHttpHeader::xHttpMethod method;
        xRestHandler handler;
    } routes[] = {
        {"/login", xHttpHeader::HTTP_POST, REST_Login},
        {"/logout", xHttpHeader::HTTP_POST, REST_Logout},
        {"/log", xHttpHeader::HTTP_GET, REST_ServerLog},
        {"/user/list", xHttpHeader::HTTP_GET, REST_UserList},
        {"/user/create", xHttpHeader::HTTP_POST, REST_UserCreate},
        {"/user/delete", xHttpHeader::HTTP_POST, REST_UserDelete},
        {"/user/password", xHttpHeader::HTTP_POST, REST_UserSetPassword},
        {"/ping", xHttpHeader::HTTP_POST, REST_Ping},
        {"/user/stats/traffic", xHttpHeader::HTTP_POST, REST_StatsGetUserTraffic},
        {"/user/stats/traffic/reset", xHttpHeader::HTTP_POST, REST_StatsResetUserTraffic},
        {"/document/compare", xHttpHeader::HTTP_POST, REST_DocCompare},
        {"/document/note/delete", xHttpHeader::HTTP_POST, REST_DocNoteDelete},
        {"/document/branch/create", xHttpHeader::HTTP_POST, REST_DocWriteBranch},
        {"/document/note/write", xHttpHeader::HTTP_POST, REST_DocWriteNote},
        {"/document/note/move", xHttpHeader::HTTP_POST, REST_DocMoveNote},
        {"/document/note/rename", xHttpHeader::HTTP_POST, REST_NoteSetTitle},
        {"/document/note/attachment/create", xHttpHeader::HTTP_POST, REST_NoteInsertAttachment},
        {"/document/note/attachment/delete", xHttpHeader::HTTP_POST, REST_NoteDeleteAttachment},
        {"/document/note/properties/write", xHttpHeader::HTTP_POST, REST_DocWriteNoteProperties},
        {"/document/title/write", xHttpHeader::HTTP_POST, REST_DocWriteTitle},
        {"/document/properties/write", xHttpHeader::HTTP_POST, REST_DocWriteProperties},
        {"/document/bookmarks/write", xHttpHeader::HTTP_POST, REST_DocWriteBookmarks},
        {"/document/properties", xHttpHeader::HTTP_POST, REST_DocGetProperties},
        {"/document/bookmarks", xHttpHeader::HTTP_POST, REST_DocGetBookmarks},
        {"/document/readonly/write", xHttpHeader::HTTP_POST, REST_DocWriteReadOnly},
        {"/document/author/write", xHttpHeader::HTTP_POST, REST_DocWriteAuthor},
    };
    for (const Route& r : routes) {
        // Several paths are beginnings of others, such as "/document/properties" and
        // "/document/properties/write", so this also checks that the longer path does not end up
        // at the shorter one's handler.
        EXPECT_EQ(r.handler, dispatcher.GetHandler(r.path, r.method)) << r.path;
    }
    // The stats paths are more specific than "/user" and find their own
    // handler.
    EXPECT_EQ(REST_StatsResetUserTraffic, dispatcher.GetHandler("/user/stats/traffic/reset/1", xHttpHeader::HTTP_POST));
    // A known path with the wrong method finds no handler at all.
    EXPECT_EQ(nullptr, dispatcher.GetHandler("/log", xHttpHeader::HTTP_POST));
    EXPECT_EQ(nullptr, dispatcher.GetHandler("/user/list", xHttpHeader::HTTP_POST));
}

TEST(RestRoutesTest, DocumentWritesKeepTheLargeBodyLimitAndOthersGet64MiB)
{
    xServerUrlDispatcher dispatcher;
    RegisterRestRoutes(dispatcher);
    for (const char* path :
         {"/document/upload", "/document/note/write", "/document/branch/create", "/document/note/attachment/create"})
        EXPECT_EQ(HTTP_MAX_BODY_SIZE, dispatcher.GetBodyLimit(path)) << path;
    // "/document/note" and "/document/branch" are beginnings of paths with the large limit and
    // must not inherit it; an unregistered path gets the 64 MiB limit as well.
    for (const char* path : {"/login", "/ping", "/user/create", "/document/note", "/document/branch",
                             "/document/note/attachment", "/document/note/properties/write", "/nothing"})
        EXPECT_EQ(64LL << 20, dispatcher.GetBodyLimit(path)) << path;
}

}  // namespace

namespace {

// Requests as they arrive on a connection, routed through the route table.
class RoutedFlowTest : public RestServerTest
{
protected:
    void SetUp() override
    {
        RestServerTest::SetUp();
        RegisterRestRoutes(m_dispatcher);
    }
    // Parses the raw text, picks the handler by path and method and runs it. With no handler the
    // 404 is made up here, so it says something about the route table and not about a handler's
    // reply.
    RestReply Serve(const std::string& text)
    {
        xHttpRequest request;
        RestRequestFromText(request, text);
        xRestHandler handler =
            m_dispatcher.GetHandler(request.GetHeader().GetURI().c_str(), request.GetHeader().GetMethod());
        if (handler == nullptr) {
            RestReply none;
            none.status = 404;
            return none;
        }
        return RestCall(handler, request);
    }
    static std::string Post(const std::string& path, const std::string& auth, const std::string& body)
    {
        std::string text = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n";
        if (!auth.empty())
            text += "Auth: session=" + auth + "\r\n";
        // Content-Length is the body's size in bytes, as HTTP counts it, and the empty line ends
        // the headers.
        return text + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }

    xServerUrlDispatcher m_dispatcher;
};

TEST_F(RoutedFlowTest, AdminLogsInCreatesUserWhoLogsInAndPings)
{
    RestReply login = Serve(Post("/login", "", LoginBody("admin", UserDigest("admin", kAdminPassword), "r1")));
    ASSERT_EQ(200, login.status);
    // The header's value is "session=" followed by the ID, and 8 is the length of that prefix. The
    // status is asserted first because substr throws when the header is missing.
    const std::string admin = login.Header("Auth").substr(8);

    RestReply created =
        Serve(Post("/user/create", admin, "{\"user\":\"zoe\",\"hash\":\"" + UserDigest("zoe", "pw") + "\"}"));
    EXPECT_EQ(200, created.status);
    EXPECT_EQ("{\"id\":2}", created.body);

    RestReply list = Serve("GET /user/list HTTP/1.1\r\nAuth: session=" + admin + "\r\nAccept-Encoding: gzip\r\n\r\n");
    EXPECT_EQ(200, list.status);
    EXPECT_TRUE(list.gzipped);
    // Listed before zoe sends a request of her own, hence the traffic of 0.
    EXPECT_NE(std::string::npos, list.body.find("{\"id\":2,\"name\":\"zoe\",\"traffic\":0}"));

    RestReply zoe = Serve(Post("/login", "", LoginBody("zoe", UserDigest("zoe", "pw"), "r2")));
    ASSERT_EQ(200, zoe.status);
    const std::string session = zoe.Header("Auth").substr(8);
    EXPECT_EQ(200, Serve(Post("/ping", session, "")).status);
    // The body lacks the required members, yet the answer is 401: the session's level is judged
    // before them.
    EXPECT_EQ(401, Serve(Post("/user/create", session, "{}")).status);
    EXPECT_EQ(404, Serve(Post("/login/", "", "{}")).status);
    EXPECT_EQ(404, Serve(Post("/user/list", admin, "")).status);
    EXPECT_EQ(200, Serve(Post("/logout", session, "")).status);
    // The same session answered 200 to the same request before the logout, so the logout alone
    // explains the refusal.
    EXPECT_EQ(401, Serve(Post("/ping", session, "")).status);
}

}  // namespace
