/*
 * Builds note documents, puts them into the server's storage and turns them into maps of plain
 * text, so that route tests can compare what a handler changed field by field. DocRouteTest::SetUp
 * has to run first, because it registers the formats, makes the data folders and opens the two
 * sessions that requests carry. A test can then store a document for a new id, call a handler, and
 * read the file at StoredPath back through SnapshotFile; DiffFields lists what differs from the
 * expected map. Upload names come from one process-wide counter, and TearDown closes the documents
 * in the process-wide list.
 */
#include "support/DocRouteTestEnv.h"

#include "DocumentsList.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "ServerFormats.h"
#include "RestSession.h"
#include "ServerStorage.h"
#include "SyncServer.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIODynamicBase.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/DocResultNames.h"
#include "support/TempDir.h"

#include <atomic>

const std::vector<StoredFormat>& StoredFormats()
{
    static const std::vector<StoredFormat> formats = {
        {".ztd", ""}, {".ztz", ""}, {".zte", "route-pass"}, {".ztdb", ""}, {".ztde", "route-pass"},
    };
    return formats;
}

rapidjson::Document ParseJson(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    // A non-fatal check, since gtest's ASSERT macros need a function that returns void. The caller
    // gets the document back even after a parse error, so it should check the type before reading
    // members.
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

namespace {

std::string ColorText(const GdkColor& c)
{
    return std::to_string(c.pixel) + "/" + std::to_string(c.red) + "/" + std::to_string(c.green) + "/" +
           std::to_string(c.blue);
}

std::string TimeText(const Timestamp& t)
{
    // The suffix keeps the valid flag visible: a time of 0 reads "0v" when valid and "0-" when
    // not, so a lost flag shows up as a difference.
    return std::to_string(t.m_nTime) + (t.m_bValid ? "v" : "-");
}

AttInfo MakeAttachment(const std::string& title, const std::string& data, const std::string& code)
{
    AttInfo att;
    att.strTitle = title;
    att.strData = data;
    // Size and hash are both derived from data, so an attachment built here agrees with its own
    // bytes.
    att.nSize = static_cast<int32_t>(data.size());
    att.strCode = code;
    NoteNode::CalcDataHash(data, att.strHash);
    return att;
}

// A fresh upload name per stored file, as the server's random names are.
std::string NextUploadPath(const std::string& name)
{
    static std::atomic<int> counter{0};
    // Keeps the extension from the last dot on, dot included: "a.b.ztd" gives ".ztd", and a name
    // without a dot gives none. StoreDocument relies on this, because the extension picks the
    // format.
    const std::string ext = name.rfind('.') == std::string::npos ? std::string() : name.substr(name.rfind('.'));
    return ServerStorage::GetUploadDir() + "/up" + std::to_string(++counter) + ext;
}

}  // namespace

void BuildRouteFixtureDoc(NoteDocument& doc)
{
    // With false the notes get generated IDs, so the code below finds them by title. The assertion
    // leaves just this function when it fails; the caller carries on.
    ASSERT_TRUE(BuildDocFromOutline(doc, "Root\n  B\n    C\nD\nE", false));
    doc.m_strTitle = "Route title";
    NoteNode& b = doc.GetNodeByIdx(FindNoteByTitle(doc, "B"));
    // The characters <, > and & have a meaning in HTML, so text that is not escaped and unescaped
    // correctly comes back changed.
    b.SetText("hello <world> & more", nullptr, nullptr, true);
    b.pData->lstProperties.emplace_back("colour", "blue");
    b.SetKeywords(";tag1;tag2;");
    b.SetSourceLanguage("cpp");
    std::string bytes54;
    // Runs through the alphabet twice and then adds A and B: the last index is 53, and 53 % 26 is
    // 1.
    for (int i = 0; i < 54; ++i)
        bytes54 += static_cast<char>('A' + i % 26);
    b.pData->lstAttachments.push_back(MakeAttachment("a.bin", bytes54, "code-a"));
    b.pData->lstAttachments.push_back(MakeAttachment("b.txt", "z", "code-b"));
    // The attachments were pushed straight into the list, so the flag that goes with them is set
    // by hand.
    b.bHasAttachments = true;
    NoteNode& c = doc.GetNodeByIdx(FindNoteByTitle(doc, "C"));
    c.SetText("child text", nullptr, nullptr, true);
    NoteNode& d = doc.GetNodeByIdx(FindNoteByTitle(doc, "D"));
    d.strCloneOfID = b.strID;
    // This is 4294967301, which needs more than 32 bits; cut to 32 bits it would come back as 5.
    doc.GetNodeByIdx(FindNoteByTitle(doc, "E")).nDateModified = (int64_t(1) << 32) + 5;
    // Comes after D's clone link is set, so that the maps are refreshed with the link in place.
    doc.RefreshCloneMaps();
}

NoteFields NoteFieldsOf(const NoteNode& note)
{
    NoteFields f;
    f["pid"] = note.strParentID;
    f["pos"] = std::to_string(note.nPos);
    f["cloneof"] = note.strCloneOfID;
    f["title"] = note.strTitle;
    f["hash"] = note.strHash;
    f["hashhtml"] = note.strHashHtml;
    f["created"] = std::to_string(note.nDateCreated);
    f["modified"] = std::to_string(note.nDateModified);
    // Each flag has a fixed place in an eight-character string, with "-" for off: attachments and
    // finished alone give "AF------".
    f["flags"] = std::string() + (note.bHasAttachments ? "A" : "-") + (note.bFinished ? "F" : "-") +
                 (note.bReadOnly ? "R" : "-") + (note.bTemplate ? "T" : "-") + (note.bUseCustomTxtColor ? "t" : "-") +
                 (note.bUseCustomBkgColor ? "b" : "-") + (note.bUseCustomFont ? "f" : "-") +
                 (note.bUseCustomNoteBkgColor ? "n" : "-");
    f["colors"] = ColorText(note.colorText) + " " + ColorText(note.colorBkg) + " " + ColorText(note.colorNoteBkg);
    f["font"] = note.strCustomFont;
    f["icon"] = note.strIconInfo + "/" + std::to_string(note.nIconType);
    if (note.pData == nullptr)
        return f;
    const NoteNodeData& d = *note.pData;
    f["text"] = d.richText.strText;
    f["keywords"] = d.strKeywords;
    f["language"] = d.strSourceLanguage;
    f["link"] = d.link.strURL + "|" + d.link.strNoteID;
    f["task"] = d.task.strScriptPath + "|" + TimeText(d.task.dtCreated) + "|" + TimeText(d.task.dtDue) + "|" +
                TimeText(d.task.dtCompleted) + "|" + TimeText(d.task.dtExpire) + "|" + TimeText(d.task.dtLastAck) +
                "|" + std::to_string(d.task.nPriority) + "|" + std::to_string(d.task.nStatus) + "|" +
                std::to_string(d.task.nRepeating) + "|" + std::to_string(d.task.nAlarmMode) + "|" +
                (d.task.bEnabled ? "on" : "off");
    // Joined in list order, so a changed order of properties counts as a difference too; the same
    // holds for attachments and bookmarks.
    std::string props;
    for (const CustomProperty& p : d.lstProperties)
        props += p.strName + "=" + p.strValue + ";";
    f["properties"] = props;
    std::string atts;
    for (const AttInfo& a : d.lstAttachments)
        atts += a.strTitle + "|" + a.strHash + "|" + a.strCode + "|" + std::to_string(a.nSize) + "|" + a.strData + ";";
    f["attachments"] = atts;
    return f;
}

DocFields SnapshotDoc(NoteDocument& doc)
{
    // Stays null for a document without a format object or with a whole-file format, whose notes
    // are then read as they stand in memory.
    FormatIO_DynamicBase* dynamic = doc.m_pFormat != nullptr && doc.m_pFormat->IsDynamic()
                                        ? dynamic_cast<FormatIO_DynamicBase*>(doc.m_pFormat.get())
                                        : nullptr;
    DocFields fields;
    for (NoteNode& note : doc.GetNodeList()) {
        if (dynamic != nullptr) {
            // The note's information is fetched first, because the loop below takes the number of
            // attachments from the list in pData. EnsureDataAllocated comes before that read so
            // the pointer can be followed.
            dynamic->FetchNodeInfo(note, NODE_ALL);
            note.EnsureDataAllocated();
            for (int i = 0; i < static_cast<int>(note.pData->lstAttachments.size()); ++i)
                dynamic->FetchNodeAtt(note, i);
        }
        // The map holds one entry per ID, so a second note with the same ID would replace the
        // first unnoticed without this check.
        EXPECT_EQ(fields.count(note.strID), 0u) << "a repeated note ID " << note.strID;
        fields[note.strID] = NoteFieldsOf(note);
    }
    NoteFields& d = fields[""];
    d["title"] = doc.m_strTitle;
    d["author"] = doc.m_strAuthor;
    d["readonly"] = doc.m_bReadOnly ? "1" : "0";
    d["propmodified"] = std::to_string(doc.m_nPropModified);
    std::string props, marks;
    for (const CustomProperty& p : doc.m_lstCustomProps)
        props += p.strName + "=" + p.strValue + ";";
    for (const BrowseBookmark& b : doc.m_lstBookmarks)
        marks += b.strTitle + "=" + b.strPath + ";";
    d["properties"] = props;
    d["bookmarks"] = marks;
    return fields;
}

std::string DiffFields(const DocFields& actual, const DocFields& expected)
{
    std::string out;
    // The first pass reports missing notes, changed fields and fields that appear in actual alone;
    // the second pass adds notes that expected lacks. An expected title "B" that reads "X" gives a
    // line ending in "title: got 'X', want 'B'".
    for (const auto& [id, fields] : expected) {
        auto it = actual.find(id);
        if (it == actual.end()) {
            out += "missing note " + id + " (" + (fields.count("title") ? fields.at("title") : "") + ")\n";
            continue;
        }
        for (const auto& [name, value] : fields) {
            auto f = it->second.find(name);
            const std::string got = f == it->second.end() ? "<none>" : f->second;
            if (got != value)
                out += id + "." + name + ": got '" + got + "', want '" + value + "'\n";
        }
        for (const auto& [name, value] : it->second)
            if (fields.count(name) == 0)
                out += id + "." + name + ": unexpected '" + value + "'\n";
    }
    for (const auto& [id, fields] : actual)
        if (expected.count(id) == 0)
            out += "unexpected note " + id + " (" + (fields.count("title") ? fields.at("title") : "") + ")\n";
    return out;
}

DocFields SnapshotFile(const std::string& path, const std::string& password)
{
    NoteDocument doc;
    const int result =
        doc.Load(path.c_str(), password.c_str(), NoteDocument::GetFormatFromFileName(path.c_str()), true, false, -1);
    EXPECT_LOAD_OK(result) << path;
    // The check above does not stop the function, so a failed load returns an empty map here
    // instead of a snapshot of a document that was not read.
    if (result != LOAD_OK)
        return DocFields();
    return SnapshotDoc(doc);
}

void DocRouteTest::SetUp()
{
    // The base fixture comes first, since the steps below use its storage, and the user must exist
    // before the login. A failed assertion in SetUp makes gtest skip the test body.
    RestServerTest::SetUp();
    RegisterDocumentFormats();
    ASSERT_TRUE(ServerStorage::EnsureDataDirs());
    ASSERT_GT(storage.AddUser("alice", UserDigest("alice", "alice-pw").c_str()), 0);
    m_strUser = Login("alice", "alice-pw");
    ASSERT_FALSE(m_strUser.empty());
    m_strAdmin = LoginAdmin();
    ASSERT_FALSE(m_strAdmin.empty());
}

void DocRouteTest::TearDown()
{
    // The list is process-wide, so documents a handler opened are closed before the base fixture
    // is taken down and do not reach the next test.
    g_docs1.CloseAllDocuments();
    RestServerTest::TearDown();
}

int DocRouteTest::StoreDocument(NoteDocument& doc, const std::string& name, const std::string& password)
{
    const std::string upload = NextUploadPath(name);
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    EXPECT_SAVE_OK(doc.Save(upload.c_str(), walker, false, 0, nullptr, password.c_str(), 0, 0, false)) << name;
    // The record comes before the hand-over because SetDocumentFile needs its id. The checks are
    // non-fatal, so an id is returned even when saving failed.
    const int id = CreateRecord(name);
    EXPECT_TRUE(storage.SetDocumentFile(id, upload.c_str()));
    return id;
}

int DocRouteTest::StoreBytes(const std::string& bytes, const std::string& name)
{
    const std::string upload = NextUploadPath(name);
    // Writes the bytes as they are, without the library's Save, so a test can store content that
    // is not a valid document.
    EXPECT_TRUE(TempDir::WriteFile(upload, bytes));
    const int id = CreateRecord(name);
    EXPECT_TRUE(storage.SetDocumentFile(id, upload.c_str()));
    return id;
}

int DocRouteTest::CreateRecord(const std::string& name)
{
    DocInfo info;
    info.name = name;
    info.title = "title of " + name;
    // Title and uid are derived from the name, so two records with the same name also share a uid;
    // use different names where that matters.
    info.uid = "uid-" + name;
    const long long id = storage.AddDocument(info);
    EXPECT_GT(id, 0);
    return static_cast<int>(id);
}

std::string DocRouteTest::StoredPath(int id)
{
    std::string file;
    // A failed lookup and a record without a file both give "", so the result is never the bare
    // folder path.
    if (!storage.GetDocumentFile(id, file) || file.empty())
        return std::string();
    return ServerStorage::GetFileDir() + "/" + file;
}

RestReply DocRouteTest::Post(xRestHandler handler, const std::string& path, const std::string& body, RestHeaders extra)
{
    return Call(handler, "POST", path, m_strUser, body, std::move(extra));
}

void DocRouteTest::ExpectRefused(xRestHandler handler, const std::string& path,
                                 const std::vector<RefusedRequest>& requests)
{
    for (const RefusedRequest& r : requests) {
        // Adds the request's description to each failure below, so the entry in the list can be
        // told apart.
        SCOPED_TRACE(r.what);
        const std::string session = r.session == SESSION_LEVEL_ADMIN  ? m_strAdmin
                                    : r.session == SESSION_LEVEL_USER ? m_strUser
                                                                      : std::string();
        // A new capture for each request, made before the call, so a line logged by an earlier
        // request cannot satisfy the check of this one.
        DocLogCapture log;
        RestReply reply = Call(handler, "POST", path, session, r.body);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_TRUE(reply.body.empty()) << reply.body;
        EXPECT_TRUE(log.Has(r.log));
    }
}
