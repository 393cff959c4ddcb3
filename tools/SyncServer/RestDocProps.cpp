/*
 * Turns requests about a document's own values into a change or a JSON list, with one worker for
 * the writes and one for the reads. The exported handlers only choose what the worker acts on, by
 * a DocValue or a bool. A write parses its members into locals, then opens the document, assigns,
 * stamps the time and saves, so a malformed request never causes a load. A read opens the document
 * and copies one list into the reply. Both keep their state in a DocRouteRequest on the stack, so
 * nothing is shared between calls here.
 */
#include "RestDocProps.h"

#include "NoteDocument.h"
#include "RestCommon.h"
#include "RestDocRead.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// A parsed list element: two string members.
using Pair = std::pair<std::string, std::string>;

// Every element an object with string members `first` and `second` (extra
// members ignored); false on the first that is not.
bool ReadPairs(const rapidjson::Value& array, const char* first, const char* second, std::vector<Pair>& out)
{
    // The value must already be a JSON array, which JsonGetArray settles for the caller. An empty
    // array succeeds and leaves `out` empty, so a write can clear a list.
    out.reserve(array.Size());
    for (const rapidjson::Value& item : array.GetArray()) {
        Pair pair;
        // On failure `out` keeps the pairs read so far: if the third of three elements is bad, it
        // holds two. The caller must drop them.
        if (!JsonGetString(item, first, pair.first) || !JsonGetString(item, second, pair.second))
            return false;
        out.push_back(std::move(pair));
    }
    return true;
}

// What a write route changes, once its members are read and checked.
enum class DocValue { kTitle, kAuthor, kReadOnly, kProperties, kBookmarks };

// The common write: Begin, the route's members in their order, the open
// document, the change, the properties-modified time, modified, save.
void WriteDocValue(xHttpRequest& request, xHttpResponse& response, DocValue what)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    const rapidjson::Value& body = route.body;
    std::string text;
    unsigned propsModified = 0;
    bool flag = false;
    std::vector<Pair> pairs;
    bool ok = true;
    // Two switches on the same value: this one only fills locals, the later one applies them.
    // Merging them would mean opening the document before the members are known to be good.
    switch (what) {
    case DocValue::kTitle:
        ok = JsonGetString(body, "title", text) && JsonGetUint(body, "props_modified", propsModified);
        break;
    case DocValue::kAuthor:
        ok = JsonGetString(body, "author", text) && JsonGetUint(body, "props_modified", propsModified);
        break;
    case DocValue::kReadOnly:
        ok = JsonGetUint(body, "props_modified", propsModified) && JsonGetBool(body, "read_only", flag);
        break;
    case DocValue::kProperties:
    case DocValue::kBookmarks: {
        const bool props = what == DocValue::kProperties;
        ok = JsonGetUint(body, "props_modified", propsModified);
        // A missing time leaves `array` null, and the test below then skips ReadPairs instead of
        // dereferencing it.
        const rapidjson::Value* array = ok ? JsonGetArray(body, props ? "properties" : "bookmarks") : nullptr;
        ok = array != nullptr && ReadPairs(*array, "name", props ? "value" : "path", pairs);
        break;
    }
    }
    if (!ok)
        return RestInvalidParameters(response);
    if (!route.OpenDocument(response))
        return;
    NoteDocument& doc = *route.doc;
    switch (what) {
    case DocValue::kTitle:
        doc.m_strTitle = text;
        break;
    case DocValue::kAuthor:
        doc.m_strAuthor = text;
        break;
    case DocValue::kReadOnly:
        doc.m_bReadOnly = flag;
        break;
    case DocValue::kProperties:
        // Clearing makes this a replacement, not a merge: with a and b stored and only b sent, b
        // alone remains. Names are not compared, so duplicates are stored as sent.
        doc.m_lstCustomProps.clear();
        for (Pair& pair : pairs)
            doc.m_lstCustomProps.emplace_back(std::move(pair.first), std::move(pair.second));
        break;
    case DocValue::kBookmarks:
        doc.m_lstBookmarks.Clear();
        for (const Pair& pair : pairs)
            doc.m_lstBookmarks.Insert(pair.first.c_str(), pair.second.c_str(), -1);
        break;
    }
    // Widening from unsigned keeps large times positive: 4000000000 is stored as that number, not
    // as a negative one.
    doc.m_nPropModified = static_cast<int64_t>(propsModified);
    doc.SetModified(true);
    // Must stay the last step: when saving fails, Save unloads the document, and `doc` may no
    // longer be used.
    route.Save(response);
}

// The read routes: the list as an array of two-string objects, then the
// low 32 bits of the properties-modified time.
void ReadDocList(xHttpRequest& request, xHttpResponse& response, bool props)
{
    DocRouteRequest route;
    if (!route.Begin(request, response) || !route.OpenDocument(response))
        return;
    const NoteDocument& doc = *route.doc;
    rapidjson::Document reply;
    reply.SetObject();
    rapidjson::Document::AllocatorType& alloc = reply.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    // StringRef stores the pointer without copying, so `second` must outlive the reply; both calls
    // below pass literals.
    auto add = [&](const char* second, const std::string& a, const std::string& b) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("name", JsonText(a, alloc), alloc);
        item.AddMember(rapidjson::StringRef(second), JsonText(b, alloc), alloc);
        list.PushBack(item, alloc);
    };
    if (props) {
        for (const CustomProperty& prop : doc.m_lstCustomProps)
            add("value", prop.strName, prop.strValue);
    } else {
        for (const BrowseBookmark& mark : doc.m_lstBookmarks)
            add("path", mark.strTitle, mark.strPath);
    }
    // AddMember moves `list` into the reply and leaves it null, so the entries have to be complete
    // by now.
    reply.AddMember(rapidjson::StringRef(props ? "properties" : "bookmarks"), list, alloc);
    // A stored time of 4294967301 goes out as 5.
    reply.AddMember("props_modified", rapidjson::Value(static_cast<uint32_t>(doc.m_nPropModified)), alloc);
    SetJsonResponse(reply, request, response);
}

}  // namespace

void REST_DocWriteTitle(xHttpRequest& request, xHttpResponse& response)
{
    WriteDocValue(request, response, DocValue::kTitle);
}

void REST_DocWriteAuthor(xHttpRequest& request, xHttpResponse& response)
{
    WriteDocValue(request, response, DocValue::kAuthor);
}

void REST_DocWriteReadOnly(xHttpRequest& request, xHttpResponse& response)
{
    WriteDocValue(request, response, DocValue::kReadOnly);
}

void REST_DocWriteProperties(xHttpRequest& request, xHttpResponse& response)
{
    WriteDocValue(request, response, DocValue::kProperties);
}

void REST_DocWriteBookmarks(xHttpRequest& request, xHttpResponse& response)
{
    WriteDocValue(request, response, DocValue::kBookmarks);
}

void REST_DocGetProperties(xHttpRequest& request, xHttpResponse& response)
{
    ReadDocList(request, response, true);
}

void REST_DocGetBookmarks(xHttpRequest& request, xHttpResponse& response)
{
    ReadDocList(request, response, false);
}
