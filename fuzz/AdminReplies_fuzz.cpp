// The administration client's reading of server replies: a whole reply text
// (status line, headers, possibly gzip body) or a bare body, parsed as JSON
// and read as a user list, a document list and a new id.
#include "sync/SyncClientAdmin.h"
#include "sync/xHttpResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool whole = data[0] & 1;
    std::string text((const char*)data + 1, size - 1);
    std::string body;
    if (whole) {
        xHttpResponse response;
        response.FromString(text);
        bool ok = true;
        body = response.GetBodyDecoded(ok);
        if (!ok && !body.empty())
            abort();
    } else {
        body = text;
    }

    rapidjson::Document doc;
    if (!SyncClientAdmin::ParseJsonReply(body, doc))
        return 0;
    std::vector<SyncClientAdmin::UserInfo> users(1);
    if (!SyncClientAdmin::ReadUserList(doc, users) && !users.empty() && !doc.IsObject())
        abort();
    for (const SyncClientAdmin::UserInfo& u : users) {
        if (u.trafficQuota != -1)
            abort();
    }
    std::vector<SyncClientAdmin::DocumentInfo> docs;
    SyncClientAdmin::ReadDocumentList(doc, docs);
    int id = SyncClientAdmin::ReadNewId(doc);
    if (id < -1 && !(doc.IsObject() && doc.HasMember("id")))
        abort();
    return 0;
}
