// Route lookup rules: longest registered prefix at a "/" boundary, exact
// method, no retry after a mismatch, the query text is part of the path.
#include "sync/xServerUrlDispatcher.h"

#include "support/DocLogCapture.h"

#include <gtest/gtest.h>

namespace {

void HandlerA(xHttpRequest&, xHttpResponse&)
{
}
void HandlerB(xHttpRequest&, xHttpResponse&)
{
}

// Reduces a handler to a number the case table can hold: null is 0, HandlerA is 1, and a non-null
// pointer other than HandlerA is 2.
int Id(xRestHandler h)
{
    if (h == nullptr)
        return 0;
    return h == HandlerA ? 1 : 2;
}

// A slice of the real table: what the lookup rules are shown on.
class DispatcherTest : public ::testing::Test
{
protected:
    // googletest builds a new fixture for every test, so a route replaced in one test does not
    // reach another. The route count test relies on exactly seven different paths being added
    // here.
    void SetUp() override
    {
        Add("/login", xHttpHeader::HTTP_POST);
        Add("/ping", xHttpHeader::HTTP_POST);
        Add("/document/list", xHttpHeader::HTTP_GET);
        Add("/document/upload", xHttpHeader::HTTP_PUT);
        Add("/document/note", xHttpHeader::HTTP_POST);
        Add("/document/note/attachment", xHttpHeader::HTTP_POST);
        // The only route here with HandlerB. Its two shorter prefixes are POST routes to HandlerA,
        // so a result of 2 proves that the longest prefix won.
        m_dispatcher.RegisterHandler(HandlerB, "/document/note/attachment/create", xHttpHeader::HTTP_POST);
    }
    void Add(const char* path, xHttpHeader::xHttpMethod method)
    {
        m_dispatcher.RegisterHandler(HandlerA, path, method);
    }

    xServerUrlDispatcher m_dispatcher;
};

struct LookupCase {
    const char* uri;
    xHttpHeader::xHttpMethod method;
    int expected;     // 0 none, 1 HandlerA, 2 HandlerB
    const char* log;  // a text the log must hold, or ""
};

// Readable (and stable) test names: the URI and the method number.
void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.uri << " method " << (int)c.method;
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which
// DispatcherTest already brings.
class DispatcherLookup : public DispatcherTest, public ::testing::WithParamInterface<LookupCase>
{};

TEST_P(DispatcherLookup, FindsTheRouteTheRulesGive)
{
    const LookupCase& c = GetParam();
    // Declared before the lookup, so that it already exists when the lookup logs.
    DocLogCapture log;
    EXPECT_EQ(c.expected, Id(m_dispatcher.GetHandler(c.uri, c.method))) << c.uri;
    // An empty text means the log is not checked, not that it must be empty.
    if (c.log[0] != '\0') {
        EXPECT_TRUE(log.Has(c.log));
    }
}

const char kNoRoute[] = "doesn't exist!";
const char kMismatch[] = "method type doesn't match";

// The rows show that a slash directly after a registered path ("/login/") finds nothing, while one
// after a further segment ("/document/upload/0123456789abcdef/") does no harm. Case counts, and
// doubled slashes are not merged. The full mismatch text contains the enum values of POST (2) and
// GET (0), so renumbering the enum breaks that row.
INSTANTIATE_TEST_SUITE_P(
    Rules, DispatcherLookup,
    ::testing::Values(
        LookupCase{"/login", xHttpHeader::HTTP_POST, 1, ""},
        LookupCase{"/document/upload/0123456789abcdef", xHttpHeader::HTTP_PUT, 1, ""},
        LookupCase{"/document/upload/0123456789abcdef/", xHttpHeader::HTTP_PUT, 1, ""},
        LookupCase{"/document/note/abc", xHttpHeader::HTTP_POST, 1, ""},
        LookupCase{"/document/note/attachment/create/x", xHttpHeader::HTTP_POST, 2, ""},
        LookupCase{"/document/note/attachment/create", xHttpHeader::HTTP_POST, 2, ""},
        LookupCase{"/login/", xHttpHeader::HTTP_POST, 0, kNoRoute},
        LookupCase{"/document/list/", xHttpHeader::HTTP_GET, 0, kNoRoute},
        LookupCase{"/document/list", xHttpHeader::HTTP_POST, 0,
                   "Dispatcher: method type doesn't match (request=/document/list, method=2 -> route=/document/list, "
                   "method=0)!"},
        // The mismatch on "/document/note" is final: "/document" is not tried.
        LookupCase{"/document/note/x", xHttpHeader::HTTP_GET, 0, kMismatch},
        LookupCase{"/", xHttpHeader::HTTP_POST, 0, "Dispatcher: method / doesn't exist!"},
        LookupCase{"login", xHttpHeader::HTTP_POST, 0, kNoRoute},
        LookupCase{"/ping?x=1", xHttpHeader::HTTP_POST, 0, kNoRoute},
        LookupCase{"/Login", xHttpHeader::HTTP_POST, 0, kNoRoute},
        LookupCase{"/document//note", xHttpHeader::HTTP_POST, 0, kNoRoute},
        LookupCase{"//login", xHttpHeader::HTTP_POST, 0, kNoRoute}));

// Unlike "/", which logs that it doesn't exist, an empty or null path must leave the log
// untouched.
TEST_F(DispatcherTest, EmptyUriFindsNothingSilently)
{
    DocLogCapture log;
    EXPECT_EQ(nullptr, m_dispatcher.GetHandler("", xHttpHeader::HTTP_POST));
    EXPECT_EQ(nullptr, m_dispatcher.GetHandler(nullptr, xHttpHeader::HTTP_POST));
    EXPECT_TRUE(log.IsEmpty());
}

TEST_F(DispatcherTest, RegisteringAPathAgainReplacesItsRoute)
{
    m_dispatcher.RegisterHandler(HandlerB, "/login", xHttpHeader::HTTP_GET);
    // The new registration replaces the method along with the handler, so the POST lookup that
    // SetUp made possible now fails.
    EXPECT_EQ(nullptr, m_dispatcher.GetHandler("/login", xHttpHeader::HTTP_POST));
    EXPECT_EQ(2, Id(m_dispatcher.GetHandler("/login", xHttpHeader::HTTP_GET)));
    // Still the seven paths of SetUp: the second "/login" took the place of the first.
    EXPECT_EQ(7u, m_dispatcher.GetRouteCount());
}

TEST_F(DispatcherTest, UnknownMethodNamesArePostRequests)
{
    // The header model reads every method name but GET, PUT and DELETE as POST.
    EXPECT_EQ(1, Id(m_dispatcher.GetHandler("/ping", xHttpHeader::GetMethodFromName("OPTIONS"))));
    EXPECT_EQ(nullptr, m_dispatcher.GetHandler("/ping", xHttpHeader::GetMethodFromName("GET")));
}

// The URI is 2 + 10000 * 2 = 20002 characters long, and the only route is its first segment. The
// lookup has to get back to "/a" past 10000 slashes; a recursion per slash would go that deep.
TEST(DispatcherDeepPath, LongUriWithManySlashesEndsAtTheRoot)
{
    xServerUrlDispatcher dispatcher;
    dispatcher.RegisterHandler(HandlerA, "/a", xHttpHeader::HTTP_POST);
    std::string uri = "/a";
    for (int i = 0; i < 10000; i++)
        uri += "/x";
    EXPECT_EQ(1, Id(dispatcher.GetHandler(uri.c_str(), xHttpHeader::HTTP_POST)));
    // Slashes alone contain no registered prefix, so this search must end with null.
    EXPECT_EQ(nullptr, dispatcher.GetHandler(std::string(20000, '/').c_str(), xHttpHeader::HTTP_POST));
}

}  // namespace
