// End-to-end tests of the whole REST interface: the real ZtSyncServer binary
// on a free port with a home folder of its own, driven over TLS by an
// independent client (Python's ssl and http.client,
// tests/SyncServer/e2e_routes_client.py) that trusts only the server's
// generated certificate. One test calls every route of the route table; one
// runs a full synchronisation round between the server's copy and a local
// copy changed with the library.
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "RestRoutes.h"
#include "ServerDocuments.h"
#include "formats/FormatIOBase.h"
#include "support/DocOutline.h"
#include "support/DocResultNames.h"
#include "support/DocRouteTestEnv.h"
#include "support/NetTestPeer.h"
#include "support/ServerHomeTest.h"
#include "support/ServerProcess.h"
#include "support/StreamTestUtil.h"
#include "support/TempDir.h"
#include "sync/xServerUrlDispatcher.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <signal.h>

#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Names the format in test listings.
void PrintTo(const StoredFormat& format, std::ostream* out)
{
    *out << format.ext;
}

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

const char kAdminPassword[] = "e2e-routes-admin";
const int kStartMs = 60000;
const int kStopMs = 10000;
const int64_t kServerTime = 1500000000;  // every note and property before the local changes
const int64_t kLocalTime = 1600000000;   // every local change

// One attachment as a compare snapshot lists it ("name", "size", "hash",
// "code"); withData adds what an upload needs ("created", the bytes in "hex").
void WriteAttachment(JsonWriter& w, const AttInfo& att, bool withData)
{
    w.StartObject();
    w.Key("name");
    w.String(att.strTitle.c_str());
    w.Key("size");
    w.Int(att.nSize);
    w.Key("hash");
    w.String(att.strHash.c_str());
    w.Key("code");
    w.String(att.strCode.c_str());
    if (withData) {
        w.Key("created");
        w.Int64(att.nAux);
        w.Key("hex");
        w.String(ToHex(att.strData).c_str());
    }
    w.EndObject();
}

void WriteAttachments(JsonWriter& w, const NoteNode& note, bool withData)
{
    w.StartArray();
    if (note.pData != nullptr)
        for (const AttInfo& att : note.pData->lstAttachments)
            WriteAttachment(w, att, withData);
    w.EndArray();
}

// The document-level members of a compare request, as the library gives
// them for doc.
void WriteDocValues(JsonWriter& w, NoteDocument& doc)
{
    w.Key("title");
    w.String(doc.m_strTitle.c_str());
    w.Key("author");
    w.String(doc.m_strAuthor.c_str());
    w.Key("props_modified");
    w.Uint(static_cast<uint32_t>(doc.m_nPropModified));
    w.Key("read_only");
    w.Bool(doc.m_bReadOnly);
    w.Key("bookmarks_hash");
    w.Uint64(doc.CalcBookmarkListHash());
    w.Key("custom_props_hash");
    w.Uint64(doc.CalcCustomPropsHash());
}

// The snapshot a client sends to "/document/compare": the document-level
// values and every note's place, time, title, HTML hash and attachments.
void WriteCompareBody(JsonWriter& w, NoteDocument& doc)
{
    w.StartObject();
    WriteDocValues(w, doc);
    w.Key("notes");
    w.StartArray();
    for (const NoteNode& note : doc.GetNodeList()) {
        w.StartObject();
        w.Key("id");
        w.String(note.strID.c_str());
        w.Key("pid");
        w.String(note.strParentID.c_str());
        w.Key("pos");
        w.Int(note.nPos);
        w.Key("cloneof");
        w.String(note.strCloneOfID.c_str());
        w.Key("modified");
        w.Uint(static_cast<uint32_t>(note.nDateModified));
        w.Key("title");
        w.String(note.strTitle.c_str());
        w.Key("hash");
        w.String(note.strHashHtml.c_str());
        w.Key("attachments");
        WriteAttachments(w, note, false);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

::testing::AssertionResult SaveWhole(NoteDocument& doc, const std::string& path, const char* password = "")
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return IsSaveOk(doc.Save(path.c_str(), walker, false, 0, nullptr, password, 0, 0, false));
}

::testing::AssertionResult LoadWhole(NoteDocument& doc, const std::string& path, const char* password = "")
{
    return IsLoadOk(
        doc.Load(path.c_str(), password, NoteDocument::GetFormatFromFileName(path.c_str()), true, false, -1));
}

NoteNode& NoteByTitle(NoteDocument& doc, const std::string& title)
{
    const int idx = FindNoteByTitle(doc, title);
    EXPECT_GE(idx, 0) << title;
    return doc.GetNodeByIdx(idx < 0 ? 0 : idx);
}

class RestRoutesE2E : public ServerHomeTest
{
protected:
    void SetUp() override { PrepareHome(kAdminPassword); }

    std::string CertPath() const { return m_objHome.path() + "/.tarvolix/server.pem"; }

    // Starts the server and takes the fingerprint it logs at start-up.
    void StartServer(ServerProcess& server)
    {
        ASSERT_TRUE(server.Start(m_objHome.path(), {"--port", Port(), "--log_screen", "5"}));
        ASSERT_TRUE(server.WaitReady(kStartMs)) << server.Output();
        const std::string out = server.Output();
        const std::string label = "Certificate fingerprint (SHA1):";
        const size_t at = out.find(label);
        ASSERT_NE(at, std::string::npos) << out;
        std::istringstream rest(out.substr(at + label.size()));
        rest >> m_strFingerprint;
        ASSERT_FALSE(m_strFingerprint.empty());
    }

    void StopServer(ServerProcess& server)
    {
        server.Signal(SIGINT);
        EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    }

    // Runs one client scenario; its output. The scenario must end with DONE.
    std::string Client(const std::string& scenario, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {ZT_PYTHON,  std::string(ZT_TESTS_DIR) + "/SyncServer/e2e_routes_client.py",
                                         scenario,   Port(),
                                         CertPath(), m_strFingerprint};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = -1;
        const std::string out = nettest::RunCommand(argv, &status);
        EXPECT_TRUE(status == 0 && out.find("DONE") != std::string::npos) << "status " << status << "\n" << out;
        if (getenv("ZT_E2E_VERBOSE"))
            printf("%s\n", out.c_str());
        return out;
    }

    TempDir m_objFiles;
    std::string m_strFingerprint;
};

// The handlers of the requests the server answered with success, found by the
// server's own dispatcher from each "CALLED" line of the client. Every route
// has a handler of its own, so their number is the number of routes reached.
std::set<xRestHandler> RoutesReached(const xServerUrlDispatcher& dispatcher, const std::string& clientOutput,
                                     std::string& reached)
{
    std::set<xRestHandler> handlers;
    std::istringstream lines(clientOutput);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag, method, url;
        int status = 0;
        if (!(words >> tag >> method >> url >> status) || tag != "CALLED" || (status != 200 && status != 201))
            continue;
        const xHttpHeader::xHttpMethod m = method == "GET"   ? xHttpHeader::HTTP_GET
                                           : method == "PUT" ? xHttpHeader::HTTP_PUT
                                                             : xHttpHeader::HTTP_POST;
        const xRestHandler handler = dispatcher.GetHandler(url.c_str(), m);
        if (handler != nullptr && handlers.insert(handler).second)
            reached += " " + method + " " + url;
    }
    return handlers;
}

// The route fixture document saved in every stored format, and the manifest the
// client reads: each file with its password, title, note IDs by title and
// document-level values; the manifest's path.
std::string WriteRoutesManifest(const TempDir& files)
{
    NoteDocument doc;
    BuildRouteFixtureDoc(doc);
    doc.m_nPropModified = kServerTime;
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("documents");
    w.StartArray();
    for (const StoredFormat& format : StoredFormats()) {
        const std::string path = files.File(std::string("routes") + format.ext);
        EXPECT_TRUE(SaveWhole(doc, path, format.password));
        w.StartObject();
        w.Key("path");
        w.String(path.c_str());
        w.Key("ext");
        w.String(format.ext);
        w.Key("password");
        w.String(format.password);
        w.Key("title");
        w.String(doc.m_strTitle.c_str());
        w.Key("names");
        w.StartObject();
        for (const NoteNode& note : doc.GetNodeList()) {
            w.Key(note.strTitle.c_str());
            w.String(note.strID.c_str());
        }
        w.EndObject();
        w.Key("props");
        w.StartObject();
        WriteDocValues(w, doc);
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    const std::string manifest = files.File("manifest.json");
    EXPECT_TRUE(TempDir::WriteFile(manifest, buffer.GetString()));
    return manifest;
}

TEST_F(RestRoutesE2E, EveryRouteAnswersAnIndependentClientOverTls)
{
    const std::string manifest = WriteRoutesManifest(m_objFiles);
    ServerProcess server;
    StartServer(server);
    const std::string out = Client("routes", {kAdminPassword, manifest});
    StopServer(server);

    // Every registered route was answered with success at least once.
    xServerUrlDispatcher dispatcher;
    const int registered = RegisterRestRoutes(dispatcher);
    std::string reached;
    const std::set<xRestHandler> handlers = RoutesReached(dispatcher, out, reached);
    EXPECT_EQ(handlers.size(), static_cast<size_t>(registered)) << "routes reached:" << reached;
    EXPECT_EQ(dispatcher.GetRouteCount(), static_cast<size_t>(registered));
    EXPECT_EQ(registered, 38);

    // Even at debug level the server logs no password, note text or title.
    const std::string log = server.Output();
    EXPECT_NE(log.find("POST /document/compare"), std::string::npos);
    for (const char* secret : {"route-pass", "hello", "rewritten child", "C renamed", "New title", "e2e-routes-admin"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The local side of the synchronisation round: the downloaded copy, changed
// with the library the way a user's program changes it.
class LocalCopy
{
public:
    explicit LocalCopy(const std::string& path) : m_pDoc(std::make_unique<NoteDocument>())
    {
        EXPECT_TRUE(LoadWhole(*m_pDoc, path)) << path;
    }

    // Saves the changed copy to path and continues with what loads from it.
    ::testing::AssertionResult SaveAndReload(const std::string& path)
    {
        ::testing::AssertionResult saved = SaveWhole(*m_pDoc, path);
        if (!saved)
            return saved;
        m_pDoc = std::make_unique<NoteDocument>();
        return LoadWhole(*m_pDoc, path);
    }

    // One change of each kind a client pushes: note text, title, a move to
    // another parent, a deleted note, a new branch of two notes, an
    // attachment removed and one added, and every synchronised
    // document-level value but the read-only flag. Each changed note and the
    // document's properties get the local change time.
    void Change()
    {
        NoteDocument& doc = *m_pDoc;
        NoteNode& a = NoteByTitle(doc, "A");
        const std::string aId = a.strID;  // the references below end at the first tree change
        a.SetText("alpha, changed here", nullptr, nullptr, true);
        a.nDateModified = kLocalTime;
        Expect(3, a.strID, false);
        auto& atts = a.pData->lstAttachments;
        ASSERT_EQ(atts.size(), 2u);
        ASSERT_EQ(atts[0].strCode, "code-a1");
        atts.erase(atts.begin());
        m_lstDeletedAtts.push_back("code-a1");
        Expect(6, a.strID, true);

        NoteNode& b1 = NoteByTitle(doc, "B1");
        b1.SetTitle("B1 renamed");
        b1.nDateModified = kLocalTime;
        Expect(5, b1.strID, false);
        Expect(8, b1.strID, false);

        NoteNode& b = NoteByTitle(doc, "B");
        AttInfo added;
        added.strTitle = "added.txt";
        added.strData = std::string("bytes added here\0\xff", 18);
        NoteNode::CalcDataHash(added.strData, added.strHash);
        added.strCode = "code-b-new";
        added.nSize = static_cast<int32_t>(added.strData.size());
        b.EnsureDataAllocated();
        b.pData->lstAttachments.push_back(added);
        b.bHasAttachments = true;
        Expect(6, b.strID, false);

        const std::string c = NoteByTitle(doc, "C").strID;
        const std::string other = NoteByTitle(doc, "Other").strID;
        ASSERT_TRUE(doc.NodeMove(c, other, 0));
        NoteByTitle(doc, "C").nDateModified = kLocalTime;
        Expect(4, c, false);
        Expect(8, c, false);

        const std::string o1 = NoteByTitle(doc, "O1").strID;
        ASSERT_TRUE(doc.NodeDelete(o1));
        m_lstDeletedNotes.push_back(o1);
        Expect(1, o1, true);

        const std::string root = NoteByTitle(doc, "Root").strID;
        const std::string n = AddNote(root, "N", "a new note");
        AddNote(n, "N1", "a new child");
        Expect(1, n, false);  // its child comes with it

        doc.m_strTitle = "Sync document, renamed";
        doc.m_strAuthor = "Bo";
        doc.m_lstBookmarks.Insert("to A", aId.c_str(), -1);
        doc.m_lstCustomProps.push_back(CustomProperty("colour", "green"));
        doc.m_nPropModified = kLocalTime;
        for (int op : {9, 13, 11, 10})
            Expect(op, "", false);
        doc.RebuildMap();
    }

    // What the client script needs: the compare body, and for every note its
    // HTML, its branch's HTML and its attachments; what was deleted here; the
    // document-level values; the operations the comparison must report.
    void WriteClientState(const std::string& path, bool withChanges)
    {
        rapidjson::StringBuffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        w.Key("compare");
        WriteCompareBody(w, *m_pDoc);
        if (withChanges)
            WriteChanges(w);
        w.EndObject();
        ASSERT_TRUE(TempDir::WriteFile(path, buffer.GetString()));
    }

private:
    std::string AddNote(const std::string& parent, const char* title, const char* text)
    {
        NoteDocument& doc = *m_pDoc;
        doc.NodeInsert(parent, -1, true, false);
        NoteNode& note = doc.GetNodeByIdx(doc.GetNodeCount() - 1);
        note.SetTitle(title);
        note.SetText(text, nullptr, nullptr, true);
        note.nDateCreated = note.nDateModified = kLocalTime;
        return note.strID;
    }

    void Expect(int op, const std::string& id, bool local) { m_lstExpected.push_back({op, id, local}); }

    void WriteChanges(JsonWriter& w)
    {
        NoteDocument& doc = *m_pDoc;
        w.Key("notes");
        w.StartObject();
        for (int i = 0; i < doc.GetNodeCount(); ++i) {
            const NoteNode& note = doc.GetNodeByIdx(i);
            std::string branch;
            ASSERT_TRUE(NoteBranch_ToHtml(doc, i, branch));
            w.Key(note.strID.c_str());
            w.StartObject();
            w.Key("html");
            w.String(NoteNode_ToHtml(doc, i).c_str());
            w.Key("branch");
            w.String(branch.c_str());
            w.Key("attachments");
            WriteAttachments(w, note, true);
            w.EndObject();
        }
        w.EndObject();
        w.Key("deleted_notes");
        w.StartArray();
        for (const std::string& id : m_lstDeletedNotes)
            w.String(id.c_str());
        w.EndArray();
        w.Key("deleted_atts");
        w.StartArray();
        for (const std::string& code : m_lstDeletedAtts)
            w.String(code.c_str());
        w.EndArray();
        w.Key("document");
        w.StartObject();
        w.Key("title");
        w.String(doc.m_strTitle.c_str());
        w.Key("author");
        w.String(doc.m_strAuthor.c_str());
        w.Key("read_only");
        w.Bool(doc.m_bReadOnly);
        w.Key("props_modified");
        w.Uint(static_cast<uint32_t>(doc.m_nPropModified));
        w.Key("properties");
        w.StartArray();
        for (const CustomProperty& p : doc.m_lstCustomProps) {
            w.StartObject();
            w.Key("name");
            w.String(p.strName.c_str());
            w.Key("value");
            w.String(p.strValue.c_str());
            w.EndObject();
        }
        w.EndArray();
        w.Key("bookmarks");
        w.StartArray();
        for (const BrowseBookmark& mark : doc.m_lstBookmarks) {
            w.StartObject();
            w.Key("name");
            w.String(mark.strTitle.c_str());
            w.Key("path");
            w.String(mark.strPath.c_str());
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        w.Key("expected");
        w.StartArray();
        for (const ExpectedOp& op : m_lstExpected) {
            w.StartArray();
            w.Int(op.op);
            w.String(op.id.c_str());
            w.Bool(op.local);
            w.EndArray();
        }
        w.EndArray();
    }

    struct ExpectedOp {
        int op;
        std::string id;
        bool local;
    };
    std::unique_ptr<NoteDocument> m_pDoc;
    std::vector<std::string> m_lstDeletedNotes;
    std::vector<std::string> m_lstDeletedAtts;
    std::vector<ExpectedOp> m_lstExpected;
};

// The document the server starts with: two branches, texts, attachments,
// every time at kServerTime.
void BuildSyncDoc(NoteDocument& doc)
{
    ASSERT_TRUE(BuildDocFromOutline(doc, "Root\n  A\n  B\n    B1\n  C\nOther\n  O1", false));
    for (NoteNode& note : doc.GetNodeList()) {
        note.SetText(("text of " + note.strTitle).c_str(), nullptr, nullptr, true);
        note.nDateCreated = note.nDateModified = kServerTime;
    }
    NoteNode& a = NoteByTitle(doc, "A");
    a.EnsureDataAllocated();
    for (const char* code : {"code-a1", "code-a2"}) {
        AttInfo att;
        att.strTitle = std::string(code) + ".bin";
        att.strData = std::string("data of ") + code;
        NoteNode::CalcDataHash(att.strData, att.strHash);
        att.strCode = code;
        att.nSize = static_cast<int32_t>(att.strData.size());
        a.pData->lstAttachments.push_back(att);
    }
    a.bHasAttachments = true;
    doc.m_strTitle = "Sync document";
    doc.m_strAuthor = "Ann";
    doc.m_nPropModified = kServerTime;
}

// The downloaded file as the local copy this client keeps: in the native HTML
// format, which is edited in memory and written whole (an incremental format
// would have to be told of every edit); the copy's path.
std::string NativeCopy(const std::string& downloaded, const char* password)
{
    const std::string copy = downloaded + ".ztd";
    NoteDocument doc;
    EXPECT_TRUE(LoadWhole(doc, downloaded, password)) << downloaded;
    doc.FillInMemory();
    EXPECT_TRUE(SaveWhole(doc, copy)) << copy;
    return copy;
}

// The server keeps the document in the format the parameter names; the
// local copy is always kept in the native HTML format.
class RestSyncRoundE2E : public RestRoutesE2E, public ::testing::WithParamInterface<StoredFormat>
{};

TEST_P(RestSyncRoundE2E, ASynchronisationRoundBringsTheServerCopyToTheLocalOne)
{
    const std::string ext = GetParam().ext;
    const char* password = GetParam().password;
    NoteDocument original;
    BuildSyncDoc(original);
    const std::string uploaded = m_objFiles.File("original" + ext);
    ASSERT_TRUE(SaveWhole(original, uploaded, password));

    ServerProcess server;
    StartServer(server);
    const std::string downloaded = m_objFiles.File("downloaded" + ext);
    const std::string started = Client("sync-start", {kAdminPassword, uploaded, downloaded});
    const size_t at = started.find("DOCID ");
    ASSERT_NE(at, std::string::npos) << started;
    const std::string docId = std::to_string(atoi(started.c_str() + at + 6));

    // The downloaded copy as it came; then changed here, saved and loaded
    // again, so the client speaks for what the library stored.
    const std::string same = m_objFiles.File("same.json");
    const std::string copy = NativeCopy(downloaded, password);
    LocalCopy(copy).WriteClientState(same, false);
    const std::string saved = m_objFiles.File("local.ztd");
    const std::string state = m_objFiles.File("local.json");
    {
        LocalCopy local(copy);
        local.Change();
        ASSERT_TRUE(local.SaveAndReload(saved));
        local.WriteClientState(state, true);
    }

    const std::string final = m_objFiles.File("final" + ext);
    Client("sync-round", {docId, password, same, state, final});
    StopServer(server);
    for (const char* secret : {"alpha, changed here", "a new note", "B1 renamed", "route-pass"})
        EXPECT_EQ(server.Output().find(secret), std::string::npos) << secret;

    // The server's copy now holds what the local copy holds, field by field
    // (both read through the format the local copy is kept in).
    const DocFields local = SnapshotFile(saved, "");
    const DocFields server_copy = SnapshotFile(NativeCopy(final, password), "");
    EXPECT_EQ(DiffFields(server_copy, local), "");
    EXPECT_EQ(server_copy.size(), local.size());
}

INSTANTIATE_TEST_SUITE_P(StoredFormats, RestSyncRoundE2E, ::testing::ValuesIn(StoredFormats()),
                         [](const ::testing::TestParamInfo<StoredFormat>& info) {
                             return std::string(info.param.ext + 1);
                         });

}  // namespace
