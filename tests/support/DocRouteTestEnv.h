// A fixture for the document and note route tests without a network: the
// REST fixture (temporary settings folder, server database, session table,
// FaultEnv) with the server's document formats registered and the data
// folders made, a logged-in ordinary user, and helpers that store documents
// built by the library in every stored format the way an upload does.
// Thread-safety: one test thread; it sets the process-wide storage, format
// factory and open-documents list for the life of the test.
#pragma once

#include "support/RestTestEnv.h"

#include <rapidjson/document.h>

#include <map>
#include <string>
#include <vector>

class NoteDocument;
class NoteNode;

// A reply body parsed as JSON (a parse error fails the test).
rapidjson::Document ParseJson(const std::string& text);

// One stored document format the route tests iterate.
struct StoredFormat {
    const char* ext;       // file name extension, dot included
    const char* password;  // the document password ("" for plain formats)
};
// Every format the server stores and can open. The SQLite formats join with
// one line each once the server registers them.
const std::vector<StoredFormat>& StoredFormats();

// The route fixture document, as an outline:
//     Root
//       B        text "hello <world> & more", custom property, tags, a task,
//                attachments "a.bin" (54 bytes, code "code-a") and "b.txt"
//                (1 byte, code "code-b")
//         C      text "child text"
//     D          a clone of B
//     E          modified at 2^32 + 5 seconds
// with real 22-character note IDs and the document title "Route title".
void BuildRouteFixtureDoc(NoteDocument& doc);

// A stored document as plain text, field by field: one entry per note ID
// (parent, position, clone, title, text, hashes, dates, flags, colours,
// font, icon, keywords, language, link, task, custom properties,
// attachments with their data; not the attachments' creation time, which
// the HTML formats do not keep) and the entry "" for the document's own
// values (title, author, read-only, properties-modified time, properties,
// bookmarks). Tests change the expected entries and compare whole maps, so
// anything a route changed beyond them shows.
using NoteFields = std::map<std::string, std::string>;
using DocFields = std::map<std::string, NoteFields>;
// The fields of one note.
NoteFields NoteFieldsOf(const NoteNode& note);
// Every field of a document in memory (an incremental format is asked for
// every part of every note first).
DocFields SnapshotDoc(NoteDocument& doc);
// The stored file at path read into a fresh document; the test fails when
// it does not load.
DocFields SnapshotFile(const std::string& path, const std::string& password);

// The differences between two snapshots, one line per field ("" when
// equal), for readable failures.
std::string DiffFields(const DocFields& actual, const DocFields& expected);

// A request a route must refuse: what it shows, the session it carries
// (SESSION_LEVEL_NONE: none, _USER: the user's, _ADMIN: the
// administrator's), its body, the status and a line the log must hold.
struct RefusedRequest {
    const char* what;
    int session;
    std::string body;
    int status;
    const char* log;
};

class DocRouteTest : public RestServerTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Saves doc with the library as `name` (its extension picks the format)
    // into the upload folder, records it as a new document and hands the file
    // to storage as an upload does; the new id.
    int StoreDocument(NoteDocument& doc, const std::string& name, const std::string& password = "");
    // Records a document `name` whose stored file holds `bytes`; the new id.
    int StoreBytes(const std::string& bytes, const std::string& name);
    // A document row without a stored file; the new id.
    int CreateRecord(const std::string& name);
    // The stored file of a document ("" when none).
    std::string StoredPath(int id);

    // Calls the handler with each request (POST to path): the status, an
    // empty body and the log line.
    void ExpectRefused(xRestHandler handler, const std::string& path, const std::vector<RefusedRequest>& requests);

    // Calls the handler as the logged-in user (m_strUser) with a POST body.
    RestReply Post(xRestHandler handler, const std::string& path, const std::string& body, RestHeaders extra = {});

    std::string m_strUser;   // session of the ordinary user "alice"
    std::string m_strAdmin;  // the administrator's session
};
