// Feeds arbitrary bytes to the REST handlers as a JSON request body (plain and
// as a gzip-marked body) and as a URI to the route table: no input may crash,
// hang or reach a JSON getter with the wrong type.
#include "RestCommon.h"
#include "RestRoutes.h"
#include "RestSession.h"
#include "RestUser.h"
#include "ServerStorage.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"
#include "sync/xServerUrlDispatcher.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char kSession[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct Setup {
    xServerUrlDispatcher dispatcher;
    Setup()
    {
        xHttpHeader::InitLibrary();
        RegisterRestRoutes(dispatcher);
        // The storage stays closed: every database step fails cleanly.
        UserInfo admin;
        admin.id = 1;
        admin.name = "admin";
        admin.hash = std::string(64, 'a');
        g_lstUsersCache["admin"] = admin;
    }
};

// `prepare`: the body is parsed ahead, as the server does before its lock.
void Run(xRestHandler handler, const std::string& body, bool gzip, bool prepare = false)
{
    std::string text = "POST /x HTTP/1.1\r\nAuth: session=";
    text += kSession;
    text += "\r\nAccept-Encoding: gzip\r\n";
    if (gzip)
        text += "Content-Encoding: gzip\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    xHttpRequest request;
    request.FromString(text);
    request.SetMaxBodySize(1 << 20);
    xHttpResponse response;
    // Each handler may end the session (logout, delete); give it back.
    GetRestSessions().AddSession(kSession, 1, "admin", true);
    if (prepare)
        PrepareJsonBody(request);
    handler(request, response);
    response.ToString();
}

std::string Written(const rapidjson::Document& doc)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    const std::string input(reinterpret_cast<const char*>(data), size);

    const xRestHandler handlers[] = {REST_Login,      REST_Logout,          REST_Ping,
                                     REST_UserCreate, REST_UserDelete,      REST_UserSetPassword,
                                     REST_UserList,   REST_StatsGetUserTraffic, REST_StatsResetUserTraffic};
    for (xRestHandler handler : handlers)
        Run(handler, input, false);
    Run(REST_UserCreate, input, true);
    Run(REST_UserCreate, input, false, true);
    Run(REST_Login, input, true, true);
    // Both ways of reading a body must agree.
    {
        xHttpRequest a, b;
        a.SetBody(input);
        b.SetBody(input);
        PrepareJsonBody(a);
        rapidjson::Document da, db;
        xHttpResponse ra, rb;
        GetRestSessions().AddSession(kSession, 1, "admin", true);
        a.GetHeader().SetHeader("Auth", std::string("session=") + kSession);
        b.GetHeader().SetHeader("Auth", std::string("session=") + kSession);
        const bool okA = GetJsonBody(a, ra, da);
        const bool okB = GetJsonBody(b, rb, db);
        // Compared as written: == on objects looks members up by name, which
        // duplicate names defeat.
        if (okA != okB || ra.GetHeader().GetResponseCode() != rb.GetHeader().GetResponseCode() ||
            (okA && Written(da) != Written(db)))
            abort();
        if (okA && !IsValidJsonText(input))
            abort();
    }

    setup.dispatcher.GetHandler(input.c_str(), xHttpHeader::HTTP_POST);
    return 0;
}
