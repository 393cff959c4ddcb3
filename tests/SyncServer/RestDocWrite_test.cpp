// The note writing routes, called directly with requests built from text,
// over documents of every stored format; after each request the stored file
// is read back into a fresh document and compared field by field with what
// the route should have changed.
#include "DocTreeCache.h"
#include "DurableWait.h"
#include "DocumentsList.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RestCommon.h"
#include "RestDocRead.h"
#include "RestDocWrite.h"
#include "RestSession.h"
#include "ServerDocuments.h"
#include "ServerStorage.h"
#include "SyncServer.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/DocRouteTestEnv.h"
#include "support/IdHashCollision.h"
#include "support/PythonCodecPeer.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"
#include "support/TreeInvariant.h"
#include "File64.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOSqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

// Wraps text as a JSON string literal for the hand-built request bodies. Quotes and backslashes
// get a backslash and a newline becomes the two characters \n, so a"b is sent as "a\"b". Other
// characters pass through unchanged, so control characters such as tabs have to stay out of the
// argument.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        // A raw line break is not allowed inside a JSON string, and the exported HTML may hold
        // some, so it is replaced rather than prefixed.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Native HTML of one note titled `title` with `text`, its own ID and the
// modification time; what a client sends to the note write.
std::string OneNoteHtml(const std::string& title, const std::string& text, int64_t modified,
                        const std::function<void(NoteNode&)>& more = nullptr)
{
    // The outline is a single line, so the scratch document holds one note and index 0 is that
    // note, both here and in the export below.
    NoteDocument scratch;
    EXPECT_TRUE(BuildDocFromOutline(scratch, title, false));
    NoteNode& note = scratch.GetNodeByIdx(0);
    note.SetText(text.c_str(), nullptr, nullptr, true);
    note.nDateModified = modified;
    // Runs after the text and the date are set, so the callback can still override either of them.
    if (more)
        more(note);
    return NoteNode_ToHtml(scratch, 0);
}

// The fields the note write and the properties write copy, as the parsed
// note holds them.
NoteFields Parsed(const std::string& html)
{
    // Expectations are taken from the parsed HTML and not from the note it was made from. A value
    // that the HTML form alters is therefore expected in its altered form, and these tests compare
    // the route with the parser only. The parser gets a copy, so the caller's string stays as it
    // was.
    NoteNode note;
    std::string copy = html;
    EXPECT_TRUE(NoteNode_FromHtml(note, copy));
    return NoteFieldsOf(note);
}

// Holds the last stored fixture: its source document, its password and the ID the server knows it
// by. StoreFixture sets all three and has to run before Body, Stored or Open. Requests change the
// server's copy and the file but not m_src, which therefore stays the reference for note IDs
// throughout a test.
class RestDocWriteTest : public DocRouteTest
{
public:
    // Builds and stores the tree on which all cases rely. Root, D and E are at the top level in
    // positions 0, 1 and 2, B is Root's only child, and C is B's only child. D is a clone of B,
    // and B carries two attachments with the codes code-a and code-b.
    int StoreFixture(const StoredFormat& format)
    {
        // Starts from an empty document each time, because the tests call this repeatedly on the
        // same fixture object, once for each format or case.
        m_src = NoteDocument();
        BuildRouteFixtureDoc(m_src);
        m_strPassword = format.password;
        m_nId = StoreDocument(m_src, std::string("doc") + format.ext, format.password);
        return m_nId;
    }
    // Looks the title up in m_src, so it takes the title the fixture gave the note. After a
    // request renames C to New C, or deletes it, IdOf("C") still returns its ID.
    std::string IdOf(const std::string& title) const { return m_src.GetNodeByIdx(FindNoteByTitle(m_src, title)).strID; }
    // Reads the file anew on each call and returns fields by note ID and then by field name. Tests
    // edit the returned copy to build an expectation, which leaves the file alone.
    DocFields Stored() { return SnapshotFile(StoredPath(m_nId), m_strPassword); }
    // {"id", "password" + members}.
    std::string Body(const std::string& members) const
    {
        // The members are appended straight after the password, so they must be empty or begin
        // with a comma. For document 7 without a password, Body(",\"pos\":0") gives
        // {"id":7,"password":"","pos":0}.
        return "{\"id\":" + std::to_string(m_nId) + ",\"password\":" + Quote(m_strPassword) + members + "}";
    }
    // Begins with a comma so that it can come first in the text given to Body.
    std::string NoteMember(const std::string& title) const { return ",\"note\":" + Quote(IdOf(title)); }
    int StoredId() const { return m_nId; }
    // Returns the server's own open copy, which the tests expect to be null when the document is
    // closed. Fetch it again after a request or a close instead of keeping the pointer, since a
    // failed save closes the document.
    NoteDocument* Open() { return g_docs1.GetDoc(g_docs1.FindPosByPath(StoredPath(m_nId).c_str())); }

    NoteDocument m_src;
    std::string m_strPassword;
    int m_nId = 0;
};

// One successful request and what it changes.
struct WriteCase {
    const char* what;
    xRestHandler handler;
    const char* path;
    // A function and not a finished string, because document and note IDs are known only once the
    // fixture has been stored.
    std::function<std::string(RestDocWriteTest&)> body;
    // Applies the expected change to the fields the file held before.
    std::function<void(RestDocWriteTest&, DocFields&)> expect;
};

// Built on first use: the library is not set up during static initialisation.
const std::string& WrittenHtml()
{
    // Built once, so the request and the expectation use the very same text and note ID. Its title
    // differs from the fixture's titles: the note write is expected to leave the title alone, and
    // a copied one would show up as a difference.
    static const std::string html = OneNoteHtml("Other title", "written <text>", 1234567);
    return html;
}
const std::string& PropsHtml()
{
    // Nearly every property gets a value of its own, so that one the route fails to copy is seen.
    // The title and the text are set as well, because the properties write must leave those of the
    // target note untouched.
    static const std::string html = OneNoteHtml("Ignored title", "ignored text", 7654321, [](NoteNode& n) {
        n.bFinished = true;
        n.bTemplate = true;
        n.bUseCustomFont = true;
        n.strCustomFont = "Serif 11";
        // The properties and the task sit behind pData, which has to exist before the lines below
        // write through it.
        n.EnsureDataAllocated();
        // The same property name is used twice on purpose: both entries have to survive, which a
        // store keyed by name would not manage.
        n.pData->lstProperties = {{"size", "L"}, {"size", "XL"}};
        n.SetKeywords(";red;green;");
        n.SetSourceLanguage("python");
        n.pData->task.nPriority = 3;
        // Colours whose 16-bit channels every format keeps exactly.
        n.bUseCustomTxtColor = true;
        n.bUseCustomBkgColor = true;
        n.bUseCustomNoteBkgColor = true;
        for (GdkColor* c : {&n.colorText, &n.colorBkg, &n.colorNoteBkg}) {
            c->pixel = 0;
            c->red = 0x3300;
            c->green = 0x6600;
            c->blue = 0x9900;
        }
    });
    return html;
}

// Copies only the listed fields into the expected state of one note; all the others keep their
// values from before the request. A key missing from the parsed fields makes at() throw, so a
// misspelled name in a list fails the test instead of comparing an empty value.
void ExpectChanged(RestDocWriteTest& t, DocFields& f, const std::string& title, const NoteFields& from,
                   const std::vector<const char*>& keys)
{
    for (const char* key : keys)
        f[t.IdOf(title)][key] = from.at(key);
}

// Builds one attachment as the field snapshot writes it, with the size taken from the decoded
// data. Title n.txt with the data hi> gives n.txt|h3|code-n|3|hi>; and the closing semicolon is
// what the cases search for to find the end of an entry, so no part of a fixture entry may contain
// one.
std::string AttEntry(const std::string& title, const std::string& hash, const std::string& code,
                     const std::string& data)
{
    return title + "|" + hash + "|" + code + "|" + std::to_string(data.size()) + "|" + data + ";";
}

// Each case pairs a request with an edit of the fields read before it. The edit has to list
// indirect effects too, such as siblings that change position, because the whole document is
// compared afterwards.
std::vector<WriteCase> Cases()
{
    using T = RestDocWriteTest;
    return {
        {"note write", REST_DocWriteNote, "/document/note/write",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"data\":" + Quote(WrittenHtml())); },
         [](T& t, DocFields& f) {
             ExpectChanged(t, f, "C", Parsed(WrittenHtml()), {"text", "modified", "hash", "hashhtml"});
         }},
        {"note write through a clone writes its original", REST_DocWriteNote, "/document/note/write",
         [](T& t) { return t.Body(t.NoteMember("D") + ",\"data\":" + Quote(WrittenHtml())); },
         [](T& t, DocFields& f) {
             // The request names D, yet only B's entry is edited: the content belongs to the
             // original, and the clone's own fields must stay as they were.
             ExpectChanged(t, f, "B", Parsed(WrittenHtml()), {"text", "modified", "hash", "hashhtml"});
         }},
        {"move across parents with a modification time", REST_DocMoveNote, "/document/note/move",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"pid\":\"\",\"pos\":1,\"modified\":2000000000"); },
         [](T& w, DocFields& f) {
             // C takes slot 1 at the top level, so D goes from 1 to 2 and E from 2 to 3 while Root
             // stays at 0. C was B's only child, so nothing is renumbered where it came from.
             f[w.IdOf("C")]["pid"] = "";
             f[w.IdOf("C")]["pos"] = "1";
             f[w.IdOf("C")]["modified"] = "2000000000";
             f[w.IdOf("D")]["pos"] = "2";
             f[w.IdOf("E")]["pos"] = "3";
         }},
        {"move within a parent, a string modification time ignored", REST_DocMoveNote, "/document/note/move",
         [](T& t) { return t.Body(t.NoteMember("E") + ",\"pid\":\"\",\"pos\":0,\"modified\":\"9\""); },
         [](T& w, DocFields& f) {
             // E goes from 2 to 0 and pushes Root and D on by one. No modified value is edited
             // here, because the one sent is a string and must not be applied.
             f[w.IdOf("E")]["pos"] = "0";
             f[w.IdOf("Root")]["pos"] = "1";
             f[w.IdOf("D")]["pos"] = "2";
         }},
        {"move to the end with -1", REST_DocMoveNote, "/document/note/move",
         [](T& t) { return t.Body(t.NoteMember("Root") + ",\"pid\":\"\",\"pos\":-1"); },
         [](T& w, DocFields& f) {
             // Root leaves slot 0, so D and E each move up by one, and the end of the list is then
             // slot 2. B and C stay below Root and keep their positions.
             f[w.IdOf("Root")]["pos"] = "2";
             f[w.IdOf("D")]["pos"] = "0";
             f[w.IdOf("E")]["pos"] = "1";
         }},
        {"rename", REST_NoteSetTitle, "/document/note/rename",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"title\":\"New C\""); },
         [](T& t, DocFields& f) { f[t.IdOf("C")]["title"] = "New C"; }},
        {"delete", REST_DocNoteDelete, "/document/note/delete", [](T& t) { return t.Body(t.NoteMember("C")); },
         [](T& t, DocFields& f) { f.erase(t.IdOf("C")); }},
        {"delete of a missing note changes nothing", REST_DocNoteDelete, "/document/note/delete",
         [](T& t) { return t.Body(",\"note\":\"nosuchnote\""); }, [](T&, DocFields&) {}},
        {"attachment create in the middle, URL-safe Base64", REST_NoteInsertAttachment,
         "/document/note/attachment/create",
         [](T& t) {
             // The last character, -, has the value 62 in the URL-safe alphabet, as + has in the
             // standard one. The four characters therefore decode to the bytes 68 69 3E, which are
             // the three characters hi> and agree with the size sent.
             return t.Body(t.NoteMember("B") +
                           ",\"pos\":1,\"title\":\"n.txt\",\"created\":1000,\"size\":3,"
                           "\"hash\":\"h3\",\"data\":\"aGk-\",\"code\":\"code-n\"");
         },
         [](T& t, DocFields& f) {
             std::string& atts = f[t.IdOf("B")]["attachments"];
             // The first semicolon ends the entry at position 0, so the text right after it is
             // where position 1 begins. The former second attachment follows the new one.
             atts.insert(atts.find(';') + 1, AttEntry("n.txt", "h3", "code-n", "hi>"));
         }},
        {"attachment create through a clone, appended", REST_NoteInsertAttachment, "/document/note/attachment/create",
         [](T& t) {
             // The same three bytes as in the case above, this time in the standard alphabet. The
             // negative creation time has to be accepted; the snapshot entry has no creation time,
             // so its stored value is not compared.
             return t.Body(t.NoteMember("D") +
                           ",\"pos\":-1,\"title\":\"m\",\"created\":-5,\"size\":3,"
                           "\"hash\":\"h4\",\"data\":\"aGk+\",\"code\":\"code-m\"");
         },
         [](T& t, DocFields& f) { f[t.IdOf("B")]["attachments"] += AttEntry("m", "h4", "code-m", "hi>"); }},
        {"attachment create on a note without attachments sets the flag", REST_NoteInsertAttachment,
         "/document/note/attachment/create",
         [](T& t) {
             // Three characters without padding carry 18 bits, of which 16 make the two bytes hi,
             // so missing padding must be accepted.
             return t.Body(t.NoteMember("E") +
                           ",\"pos\":0,\"title\":\"e\",\"created\":1,\"size\":2,"
                           "\"hash\":\"h5\",\"data\":\"aGk\",\"code\":\"code-e\"");
         },
         [](T& t, DocFields& f) {
             NoteFields& e = f[t.IdOf("E")];
             e["attachments"] = AttEntry("e", "h5", "code-e", "hi");
             // The first character of the flags tells whether the note has attachments: A when it
             // does and - when it does not.
             e["flags"][0] = 'A';
         }},
        {"attachment delete by position", REST_NoteDeleteAttachment, "/document/note/attachment/delete",
         [](T& t) { return t.Body(t.NoteMember("B") + ",\"pos\":0"); },
         [](T& t, DocFields& f) {
             // Cuts up to and including the first semicolon, which is the whole entry at position
             // 0.
             std::string& atts = f[t.IdOf("B")]["attachments"];
             atts.erase(0, atts.find(';') + 1);
         }},
        {"attachment delete by code through a clone", REST_NoteDeleteAttachment, "/document/note/attachment/delete",
         [](T& t) { return t.Body(t.NoteMember("D") + ",\"pos\":0,\"code\":\"code-b\""); },
         [](T& t, DocFields& f) {
             // The request says position 0 but names code-b, which is at position 1. The code has
             // to win, so the second entry is cut and the first remains.
             std::string& atts = f[t.IdOf("B")]["attachments"];
             atts.erase(atts.find(';') + 1);
         }},
        {"properties write", REST_DocWriteNoteProperties, "/document/note/properties/write",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"data\":" + Quote(PropsHtml())); },
         [](T& t, DocFields& f) {
             // Title, text, text hashes, creation time and attachments are not in the list, so a
             // properties write that touched one of them would be reported.
             ExpectChanged(
                 t, f, "C", Parsed(PropsHtml()),
                 {"flags", "colors", "font", "icon", "modified", "keywords", "link", "task", "language", "properties"});
         }},
        {"properties write on a note with attachments and text keeps them", REST_DocWriteNoteProperties,
         "/document/note/properties/write",
         [](T& t) { return t.Body(t.NoteMember("B") + ",\"data\":" + Quote(PropsHtml())); },
         [](T& t, DocFields& f) {
             // The parsed note has no attachments while B has two. The expected flags are
             // therefore the parsed ones with only the first character put back to B's.
             NoteFields from = Parsed(PropsHtml());
             from["flags"][0] = 'A';  // the has-attachments flag is not copied
             ExpectChanged(
                 t, f, "B", from,
                 {"flags", "colors", "font", "icon", "modified", "keywords", "link", "task", "language", "properties"});
         }},
    };
}

TEST_F(RestDocWriteTest, EachRouteChangesWhatItNamesAndNothingElse)
{
    for (const StoredFormat& format : StoredFormats()) {
        for (const WriteCase& c : Cases()) {
            SCOPED_TRACE(std::string(format.ext) + " " + c.what);
            // Every case gets a newly stored document, so the cases do not depend on their order
            // or on one another.
            StoreFixture(format);
            DocFields expected = Stored();
            ASSERT_FALSE(expected.empty());
            // The expectation starts from what the file held before the request, so fields the
            // case does not mention are required to stay equal.
            c.expect(*this, expected);
            RestReply reply = Post(c.handler, c.path, c.body(*this));
            EXPECT_EQ(reply.status, 200) << reply.body;
            EXPECT_TRUE(reply.body.empty());
            EXPECT_EQ(DiffFields(Stored(), expected), "");
            // The routes keep the tree indexes as a rebuild would make them.
            ASSERT_NE(Open(), nullptr);
            EXPECT_TRUE(TreeIsValid(*Open()));
            // A second request on the open copy still lands in the file.
            const std::string rename = Body(NoteMember("E") + ",\"title\":\"E2\"");
            // E is a usable target here because none of the cases deletes it. The request shows
            // that the first one left the open document in a state that can be changed and saved
            // again.
            ASSERT_EQ(Post(REST_NoteSetTitle, "/document/note/rename", rename).status, 200);
            expected[IdOf("E")]["title"] = "E2";
            EXPECT_EQ(DiffFields(Stored(), expected), "");
            // Without this the copy opened for one case would still be in the server's list when
            // the next fixture is stored.
            g_docs1.CloseAllDocuments();
        }
    }
}

TEST_F(RestDocWriteTest, BranchWriteInsertsTheBranchWithItsIdsAndSkipsExistingNotes)
{
    NoteDocument branch;
    ASSERT_TRUE(BuildDocFromOutline(branch, "N1\n  N2\nN3", false));
    branch.GetNodeByIdx(FindNoteByTitle(branch, "N2")).SetText("deep", nullptr, nullptr, true);
    NoteDocument two;  // a branch of N1 and N2 only
    // Copies N1 with its child and leaves N3 behind. The IDs have to survive the copy and the
    // export, because the checks below look the inserted notes up by their IDs in the full
    // outline.
    two.AssignSubtree(branch, FindNoteByTitle(branch, "N1"), true, true);
    std::string htmlTwo;
    ASSERT_TRUE(NoteBranch_ToHtml(two, 0, htmlTwo));
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        StoreFixture(format);
        DocFields expected = Stored();
        // B is Root's only child and sits at 0, so inserting at 0 puts N1 in its place and moves B
        // to 1.
        const std::string body = Body(",\"pid\":" + Quote(IdOf("Root")) + ",\"pos\":0,\"data\":" + Quote(htmlTwo));
        ASSERT_EQ(Post(REST_DocWriteBranch, "/document/branch/create", body).status, 200);
        DocFields after = Stored();
        const std::string n1 = branch.GetNodeByIdx(FindNoteByTitle(branch, "N1")).strID;
        const std::string n2 = branch.GetNodeByIdx(FindNoteByTitle(branch, "N2")).strID;
        ASSERT_EQ(after.count(n1), 1u);
        ASSERT_EQ(after.count(n2), 1u);
        EXPECT_EQ(after[n1]["pid"], IdOf("Root"));
        EXPECT_EQ(after[n1]["pos"], "0");
        EXPECT_EQ(after[n1]["title"], "N1");
        EXPECT_EQ(after[n2]["pid"], n1);
        EXPECT_EQ(after[n2]["pos"], "0");
        EXPECT_EQ(after[n2]["text"], "deep");
        ASSERT_NE(Open(), nullptr);
        EXPECT_TRUE(TreeIsValid(*Open()));
        // The two new notes have been checked field by field, so they are taken out and the
        // remainder can be compared with the state before the insert.
        after.erase(n1);
        after.erase(n2);
        expected[IdOf("B")]["pos"] = "1";  // moved on by the inserted branch
        EXPECT_EQ(DiffFields(after, expected), "");

        // The same branch again adds nothing; appended with -1 under the top level.
        const std::string again = Body(",\"pid\":\"\",\"pos\":-1,\"data\":" + Quote(htmlTwo));
        // This snapshot already holds N1 and N2 under Root. The repeated request names another
        // parent, so moving the existing notes instead of skipping them would show up as a changed
        // parent or position.
        DocFields before = Stored();
        ASSERT_EQ(Post(REST_DocWriteBranch, "/document/branch/create", again).status, 200);
        EXPECT_EQ(DiffFields(Stored(), before), "");
        g_docs1.CloseAllDocuments();
    }
}

// A request the routes refuse, and the file must stay as it was.
struct HostileCase {
    const char* what;
    xRestHandler handler;
    const char* path;
    std::function<std::string(RestDocWriteTest&)> body;
    // Text that must appear in the log. Every refusal answers 400 with an empty body, so the log
    // is the only thing here that tells a request refused for the intended reason from one refused
    // for another.
    const char* log;
};

#define t t

// Requests that must be refused, many of them just outside the valid range. The top level has
// three notes, so a note coming from elsewhere may go to 0 to 3, and 4 is refused. B has two
// attachments, so a create at 3 and a delete at 2 are the first positions out of range.
std::vector<HostileCase> HostileCases()
{
    using T = RestDocWriteTest;
    const char* move = "/document/note/move";
    const char* create = "/document/note/attachment/create";
    const char* del = "/document/note/attachment/delete";
    const char* branch = "/document/branch/create";
    // The members an attachment create needs besides note and position, all valid, so that a case
    // using them fails on its position alone. The data decodes to the single byte z, matching size
    // 1. The lambdas capture the string by value because they are called after this function has
    // returned.
    const std::string att = ",\"title\":\"t\",\"created\":1,\"size\":1,\"hash\":\"h\",\"data\":\"eg\"";
    return {
        {"move into its own child", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("B") + ",\"pid\":" + Quote(t.IdOf("C")) + ",\"pos\":0"); },
         "Failed to move note"},
        {"move into a deeper descendant", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("Root") + ",\"pid\":" + Quote(t.IdOf("C")) + ",\"pos\":0"); },
         "Failed to move note"},
        {"move under itself", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("B") + ",\"pid\":" + Quote(t.IdOf("B")) + ",\"pos\":0"); },
         "Failed to move note"},
        {"move to a missing parent", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"pid\":\"nosuchparent\",\"pos\":0"); }, "Failed to move note"},
        {"move of a missing note", REST_DocMoveNote, move,
         [](T& t) { return t.Body(",\"note\":\"nosuchnote\",\"pid\":\"\",\"pos\":0"); }, "Failed to move note"},
        {"move to a negative position", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"pid\":\"\",\"pos\":-2"); }, "Failed to move note"},
        {"move past the children", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"pid\":\"\",\"pos\":4"); }, "Failed to move note"},
        {"move to a huge position", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"pid\":\"\",\"pos\":2147483647"); }, "Failed to move note"},
        {"move to the place it has", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("D") + ",\"pid\":\"\",\"pos\":1"); }, "Failed to move note"},
        {"move with a string position", REST_DocMoveNote, move,
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"pid\":\"\",\"pos\":\"1\""); }, "invalid parameters"},
        {"branch under a missing parent", REST_DocWriteBranch, branch,
         [](T& t) { return t.Body(",\"pid\":\"nosuchparent\",\"pos\":0,\"data\":" + Quote(OneNoteHtml("Z", "z", 1))); },
         "Failed to find parent note"},
        {"branch past the children", REST_DocWriteBranch, branch,
         [](T& t) {
             // Root has one child, so slot 1 is the end of its list and 2 lies beyond it.
             return t.Body(",\"pid\":" + Quote(t.IdOf("Root")) +
                           ",\"pos\":2,\"data\":" + Quote(OneNoteHtml("Z", "z", 1)));
         },
         "Invalid branch position"},
        {"branch at a negative position", REST_DocWriteBranch, branch,
         [](T& t) { return t.Body(",\"pid\":\"\",\"pos\":-7,\"data\":" + Quote(OneNoteHtml("Z", "z", 1))); },
         "Invalid branch position"},
        {"branch without a note", REST_DocWriteBranch, branch,
         [](T& t) { return t.Body(",\"pid\":\"\",\"pos\":0,\"data\":\"<p>no note</p>\""); },
         "failed to parse branch data"},
        {"branch data a number", REST_DocWriteBranch, branch,
         [](T& t) { return t.Body(",\"pid\":\"\",\"pos\":0,\"data\":5"); }, "invalid parameters"},
        {"branch with a wrong password", REST_DocWriteBranch, branch,
         [](T& t) {
             // Written out in full because Body would put in the password the document was stored
             // with.
             return "{\"id\":" + std::to_string(t.StoredId()) + ",\"password\":\"wrong\",\"pid\":\"\",\"pos\":0," +
                    "\"data\":" + Quote(OneNoteHtml("Z", "z", 1)) + "}";
         },
         "failed to load document file"},
        {"note write to a missing note", REST_DocWriteNote, "/document/note/write",
         [](T& t) { return t.Body(",\"note\":\"nosuchnote\",\"data\":" + Quote(WrittenHtml())); },
         "Failed to find note: nosuchnote\nDocument note count: 5"},
        {"note write without a note in the text", REST_DocWriteNote, "/document/note/write",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"data\":\"plain\""); }, "failed to parse note data"},
        {"note write with data an object", REST_DocWriteNote, "/document/note/write",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"data\":{}"); }, "invalid parameters"},
        {"rename to an empty title", REST_NoteSetTitle, "/document/note/rename",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"title\":\"\""); }, "invalid parameters"},
        {"rename with a numeric title", REST_NoteSetTitle, "/document/note/rename",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"title\":5"); }, "invalid parameters"},
        {"rename of a missing note", REST_NoteSetTitle, "/document/note/rename",
         [](T& t) { return t.Body(",\"note\":\"nosuchnote\",\"title\":\"x\""); }, "Failed to find note"},
        {"delete with a numeric note", REST_DocNoteDelete, "/document/note/delete",
         [](T& t) { return t.Body(",\"note\":5"); }, "missing input parameter!"},
        {"attachment create past the list", REST_NoteInsertAttachment, create,
         [att](T& t) { return t.Body(t.NoteMember("B") + ",\"pos\":3" + att); }, "Invalid attachment position"},
        {"attachment create at a negative position", REST_NoteInsertAttachment, create,
         [att](T& t) { return t.Body(t.NoteMember("B") + ",\"pos\":-2" + att); }, "Invalid attachment position"},
        {"attachment create with a string size", REST_NoteInsertAttachment, create,
         [](T& t) {
             // The members are spelled out instead of using att, since the size has to be a string
             // here and everything else has to stay valid.
             return t.Body(t.NoteMember("B") +
                           ",\"pos\":0,\"title\":\"t\",\"created\":1,\"size\":\"1\",\"hash\":\"h\",\"data\":\"eg\"");
         },
         "invalid parameters"},
        {"attachment create with an empty title", REST_NoteInsertAttachment, create,
         [](T& t) {
             // Only the title is at fault here; the position and the other members are valid.
             return t.Body(t.NoteMember("B") +
                           ",\"pos\":0,\"title\":\"\",\"created\":1,\"size\":1,\"hash\":\"h\",\"data\":\"eg\"");
         },
         "invalid parameters"},
        {"attachment delete past the list", REST_NoteDeleteAttachment, del,
         [](T& t) { return t.Body(t.NoteMember("B") + ",\"pos\":2"); },
         "Failed to find attachment 2 (total attachments: 2)"},
        {"attachment delete at a negative position", REST_NoteDeleteAttachment, del,
         [](T& t) { return t.Body(t.NoteMember("B") + ",\"pos\":-1"); }, "Failed to find attachment -1"},
        {"attachment delete by an empty code on a note without attachments", REST_NoteDeleteAttachment, del,
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"pos\":0,\"code\":\"\""); },
         "Failed to find attachment 0 (total attachments: 0)"},
        {"properties write with data an array", REST_DocWriteNoteProperties, "/document/note/properties/write",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"data\":[]"); }, "invalid parameters"},
        {"properties write without a note in the text", REST_DocWriteNoteProperties, "/document/note/properties/write",
         [](T& t) { return t.Body(t.NoteMember("C") + ",\"data\":\"x\""); }, "failed to parse note data"},
    };
}

TEST_F(RestDocWriteTest, HostileRequestsAnswer400AndLeaveTheFileAsItWas)
{
    for (const StoredFormat& format : StoredFormats()) {
        // Stored once for each format and then shared by all the cases, since none of them may
        // change it. If one does change the file, the later cases report the difference as well,
        // so look at the first failure.
        StoreFixture(format);
        const DocFields before = Stored();
        for (const HostileCase& c : HostileCases()) {
            SCOPED_TRACE(std::string(format.ext) + " " + c.what);
            // A new capture for each case, so that a message logged for an earlier request cannot
            // satisfy the check below.
            DocLogCapture log;
            RestReply reply = Post(c.handler, c.path, c.body(*this));
            EXPECT_EQ(reply.status, 400);
            EXPECT_TRUE(reply.body.empty());
            EXPECT_TRUE(log.Has(c.log));
            EXPECT_EQ(DiffFields(Stored(), before), "");
            // The open copy is unchanged too: the next save writes nothing
            // else. (An incremental format's copy is the file itself.)
            NoteDocument* open = Open();
            // A null pointer is accepted, because a refused request need not leave the document
            // open. For the other formats the copy in memory is compared too, as a change left
            // there would reach the file only with the next successful save.
            if (open != nullptr && (open->m_pFormat == nullptr || !open->m_pFormat->IsDynamic())) {
                EXPECT_EQ(DiffFields(SnapshotDoc(*open), before), "");
            }
        }
        g_docs1.CloseAllDocuments();
    }
}

// Checks the server's deletion records against what left the file. Deleting a note that does not
// exist answers 200 but must record nothing, and deleting a branch records its top note only.
TEST_F(RestDocWriteTest, DeletionsAreLoggedOnlyForTheNamedNoteAfterTheSave)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        StoreFixture(format);
        long long date = 0;
        ASSERT_EQ(Post(REST_DocNoteDelete, "/document/note/delete", Body(",\"note\":\"nosuchnote\"")).status, 200);
        EXPECT_FALSE(storage.GetNodeDeleted(m_nId, "nosuchnote", date));
        // The clone of B first: a save refuses to leave a clone without its original.
        ASSERT_EQ(Post(REST_DocNoteDelete, "/document/note/delete", Body(NoteMember("D"))).status, 200);
        ASSERT_EQ(Post(REST_DocNoteDelete, "/document/note/delete", Body(NoteMember("Root"))).status, 200);
        EXPECT_TRUE(storage.GetNodeDeleted(m_nId, IdOf("Root").c_str(), date));
        // B and C went with Root and are gone from the file, as the count below shows, yet they
        // get no records of their own because no request named them.
        EXPECT_FALSE(storage.GetNodeDeleted(m_nId, IdOf("B").c_str(), date));
        EXPECT_FALSE(storage.GetNodeDeleted(m_nId, IdOf("C").c_str(), date));
        DocFields after = Stored();
        EXPECT_EQ(after.count(IdOf("Root")) + after.count(IdOf("B")) + after.count(IdOf("C")), 0u);
        g_docs1.CloseAllDocuments();
    }
}

// Deletes both attachments of B, the first through its clone D and the second directly. The
// deletion record goes under the ID given in the request, while the content changes in B both
// times.
TEST_F(RestDocWriteTest, AttachmentDeleteRecordsTheClonesIdAndClearsTheFlagAtTheLast)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        StoreFixture(format);
        const NoteNode& b = m_src.GetNodeByIdx(FindNoteByTitle(m_src, "B"));
        // The hashes are copied from the source document beforehand, since they are needed to find
        // the deletion records once the attachments are gone.
        const std::string hashA = b.pData->lstAttachments[0].strHash;
        const std::string hashB = b.pData->lstAttachments[1].strHash;
        const std::string del = "/document/note/attachment/delete";
        ASSERT_EQ(Post(REST_NoteDeleteAttachment, del, Body(NoteMember("D") + ",\"pos\":0")).status, 200);
        long long date = 0;
        EXPECT_TRUE(storage.GetAttDeleted(m_nId, IdOf("D").c_str(), 0, hashA.c_str(), date));
        // Position 0 again, but now it means another attachment: the first deletion moved code-b
        // down from 1, so hashB is the one to be recorded.
        ASSERT_EQ(Post(REST_NoteDeleteAttachment, del, Body(NoteMember("B") + ",\"pos\":0")).status, 200);
        EXPECT_TRUE(storage.GetAttDeleted(m_nId, IdOf("B").c_str(), 0, hashB.c_str(), date));
        NoteFields after = Stored()[IdOf("B")];
        EXPECT_EQ(after["attachments"], "");
        EXPECT_EQ(after["flags"][0], '-');
        NoteDocument* open = Open();
        ASSERT_NE(open, nullptr);
        // The open document also keeps the codes of deleted attachments. Both must be there, and
        // no entry under an empty code may have been added.
        EXPECT_EQ(open->m_mapDeletedAtts.count("code-a"), 1u);
        EXPECT_EQ(open->m_mapDeletedAtts.count("code-b"), 1u);
        EXPECT_EQ(open->m_mapDeletedAtts.count(""), 0u);
        g_docs1.CloseAllDocuments();
    }
}

// Creates two attachments, one with no code member and one with an empty code, and expects a
// different generated code on each. The delete that follows sends an empty code as well, which
// must count as no code at all.
TEST_F(RestDocWriteTest, AttachmentWithoutACodeGetsAFreshOneAndEmptyCodesNeverMatch)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        StoreFixture(format);
        const std::string create = "/document/note/attachment/create";
        const std::string att = ",\"title\":\"t\",\"created\":1,\"size\":1,\"hash\":\"h\",\"data\":\"eg==\"";
        ASSERT_EQ(Post(REST_NoteInsertAttachment, create, Body(NoteMember("C") + ",\"pos\":0" + att)).status, 200);
        ASSERT_EQ(
            Post(REST_NoteInsertAttachment, create, Body(NoteMember("C") + ",\"pos\":1,\"code\":\"\"" + att)).status,
            200);
        NoteDocument* open = Open();
        ASSERT_NE(open, nullptr);
        const NoteNode& c = open->GetNodeByIdx(open->GetIdxFromID(IdOf("C")));
        ASSERT_EQ(c.pData->lstAttachments.size(), 2u);
        // Taken as a copy, because c refers into the server's open document, whose attachment list
        // the delete below changes.
        const std::string code0 = c.pData->lstAttachments[0].strCode;
        EXPECT_EQ(code0.size(), 22u);
        EXPECT_NE(c.pData->lstAttachments[1].strCode, code0);
        // An empty code selects by position.
        const std::string del = "/document/note/attachment/delete";
        ASSERT_EQ(Post(REST_NoteDeleteAttachment, del, Body(NoteMember("C") + ",\"pos\":1,\"code\":\"\"")).status, 200);
        NoteFields after = Stored()[IdOf("C")];
        // The attachment at position 1 is gone and the first is left with its generated code, so
        // that code has been stored in the file and not just kept in memory.
        EXPECT_EQ(after["attachments"], AttEntry("t", "h", code0, "z"));
        g_docs1.CloseAllDocuments();
    }
}

// C's ID is chosen to share B's index hash (under a narrowed width), and C
// is B's child, so their (parent, position) keys share a hash too once C has
// a child. Every route acts on the note it names, and the reloaded file
// holds exactly what the routes changed.
TEST_F(RestDocWriteTest, NotesWhoseIdsShareAnIndexHashAreEachReachedByTheRoutes)
{
    // With 12 bits there are only 4096 different hash values, so an ID that collides with B's can
    // be found by searching. The narrowed width holds until this object is destroyed at the end of
    // the test.
    ScopedIndexHashBits narrow(12);
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        // StoreFixture is not used here, because C's ID has to be replaced between building the
        // document and storing it.
        m_src = NoteDocument();
        BuildRouteFixtureDoc(m_src);
        const std::string b = IdOf("B");
        const std::string c = IdSharingIndexHash(b, IdOf("C"));
        ASSERT_FALSE(c.empty());
        ASSERT_TRUE(m_src.ModifyNoteID(IdOf("C"), c));
        ASSERT_EQ(DocTreeCache::IndexHash(b), DocTreeCache::IndexHash(c));
        m_strPassword = format.password;
        m_nId = StoreDocument(m_src, std::string("doc") + format.ext, format.password);
        DocFields expected = Stored();
        // The collision matters most when the two notes are parent and child, so the test first
        // makes sure that C is still under B in the stored file.
        ASSERT_EQ(expected[c]["pid"], b);

        const std::string rename = "/document/note/rename";
        ASSERT_EQ(Post(REST_NoteSetTitle, rename, Body(",\"note\":" + Quote(b) + ",\"title\":\"B2\"")).status, 200);
        expected[b]["title"] = "B2";
        ASSERT_EQ(Post(REST_NoteSetTitle, rename, Body(",\"note\":" + Quote(c) + ",\"title\":\"C2\"")).status, 200);
        expected[c]["title"] = "C2";
        EXPECT_EQ(DiffFields(Stored(), expected), "");

        // E becomes C's only child: (B, 0) and (C, 0) now share a hash.
        ASSERT_EQ(Post(REST_DocMoveNote, "/document/note/move",
                       Body(NoteMember("E") + ",\"pid\":" + Quote(c) + ",\"pos\":0,\"modified\":7"))
                      .status,
                  200);
        // E was last at the top level, so no sibling there changes position. It is C's first child
        // and so gets position 0.
        expected[IdOf("E")]["pid"] = c;
        expected[IdOf("E")]["pos"] = "0";
        expected[IdOf("E")]["modified"] = "7";
        ASSERT_NE(Open(), nullptr);
        EXPECT_TRUE(TreeIsValid(*Open()));
        EXPECT_EQ(DiffFields(Stored(), expected), "");

        // Deleting C takes E with it and leaves B (and its clone D) alone.
        ASSERT_EQ(Post(REST_DocNoteDelete, "/document/note/delete", Body(",\"note\":" + Quote(c))).status, 200);
        expected.erase(c);
        expected.erase(IdOf("E"));
        ASSERT_NE(Open(), nullptr);
        EXPECT_TRUE(TreeIsValid(*Open()));
        EXPECT_EQ(DiffFields(Stored(), expected), "");
        g_docs1.CloseAllDocuments();
    }
    // The indexes in m_src were made with the narrowed hashes, and m_src outlives this function
    // while the narrowing does not. It is emptied here, before the normal width returns.
    m_src = NoteDocument();  // built under the narrowed width
}

// B has a clone, D, outside its branch: deleting B makes D the original
// with B's content, the save needs no answer from anyone, and the reloaded
// file holds D with everything B held.
TEST_F(RestDocWriteTest, DeletingAnOriginalWithAClonePromotesTheClone)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        StoreFixture(format);
        DocFields expected = Stored();
        const NoteFields original = expected[IdOf("B")];
        NoteFields& heir = expected[IdOf("D")];
        ASSERT_EQ(heir["cloneof"], IdOf("B"));
        // D takes over everything of B's except what belongs to the clone itself: its place in the
        // tree, title, dates, flags, colours and font. Text, hashes, attachments, keywords and the
        // like come from B.
        for (const auto& [key, value] : original)
            if (key != "pid" && key != "pos" && key != "title" && key != "created" && key != "modified" &&
                key != "flags" && key != "colors" && key != "font")
                heir[key] = value;
        heir["cloneof"] = "";
        // Only the first character is taken over; the remaining flags stay D's own.
        heir["flags"][0] = original.at("flags")[0];  // the attachments flag comes with them
        expected.erase(IdOf("B"));
        // C is B's child and is deleted with it; it does not move to D. B was Root's only child,
        // so no positions have to be adjusted.
        expected.erase(IdOf("C"));

        ASSERT_EQ(Post(REST_DocNoteDelete, "/document/note/delete", Body(NoteMember("B"))).status, 200);
        EXPECT_EQ(DiffFields(Stored(), expected), "");
        ASSERT_NE(Open(), nullptr);
        EXPECT_TRUE(TreeIsValid(*Open()));
        g_docs1.CloseAllDocuments();
    }
}

// Sends the marker text twice, once in a write that succeeds and once as data that cannot be
// parsed, so that both the normal path and the error path are covered by the same log capture.
TEST_F(RestDocWriteTest, NoteTextIsNeverLogged)
{
    StoreFixture(StoredFormats()[0]);
    const std::string secret = "secret-note-text-4711";
    DocLogCapture log;
    const std::string html = OneNoteHtml("t", secret, 1);
    EXPECT_EQ(
        Post(REST_DocWriteNote, "/document/note/write", Body(NoteMember("C") + ",\"data\":" + Quote(html))).status,
        200);
    // The data is the bare marker without any note markup, so parsing fails and the route answers
    // 400. The message logged for that must not quote the data.
    EXPECT_EQ(Post(REST_DocWriteNoteProperties, "/document/note/properties/write",
                   Body(NoteMember("C") + ",\"data\":" + Quote(secret)))
                  .status,
              400);
    EXPECT_TRUE(log.Lacks(secret));
}

TEST_F(RestDocWriteTest, ASaveThatCannotReachEveryNoteAnswers500OnlyForWholeFileFormats)
{
    for (const StoredFormat& format : StoredFormats()) {
        SCOPED_TRACE(format.ext);
        StoreFixture(format);
        const DocFields before = Stored();
        // Renames E to the title it already has. That opens the document on the server and leaves
        // its fields equal to the snapshot taken above.
        ASSERT_EQ(Post(REST_NoteSetTitle, "/document/note/rename", Body(NoteMember("E") + ",\"title\":\"E\"")).status,
                  200);
        NoteDocument* open = Open();
        ASSERT_NE(open, nullptr);
        // A note the tree walk cannot reach: its parent names no note.
        open->GetNodeByIdx(open->GetIdxFromID(IdOf("C"))).strParentID = "lost-parent";
        DocLogCapture log;
        const int status =
            Post(REST_NoteSetTitle, "/document/note/rename", Body(NoteMember("E") + ",\"title\":\"E3\"")).status;
        const std::string ext = format.ext;
        if (ext == ".ztdb" || ext == ".ztde") {
            // Its file holds every note already (changes are written
            // through): the save commits the rename and walks nothing.
            EXPECT_EQ(status, 200);
            EXPECT_TRUE(log.Lacks("failed saving document changes"));
            EXPECT_NE(Open(), nullptr);
        } else {
            // These formats write out the whole tree on each save. One that cannot reach C would
            // lose it, so the save has to fail and leave the old file in place, without the new
            // title for E.
            EXPECT_EQ(status, 500);
            EXPECT_TRUE(log.Has("failed saving document changes"));
            EXPECT_EQ(Open(), nullptr);  // closed: the next request reloads the file
            EXPECT_EQ(DiffFields(Stored(), before), "");
        }
        // Whichever way the request went, C must still be in the file.
        EXPECT_EQ(Stored().count(IdOf("C")), 1u);
        g_docs1.CloseAllDocuments();
    }
}

// The text of note `id` in the SQLite document at path as Python's sqlite3
// reads it (an encrypted one decrypted first by the Python codec); "<none>"
// when it cannot be read.
std::string PythonNoteText(const std::string& path, const std::string& password, const std::string& id)
{
    // Holds the decrypted copy of an encrypted document, so it has to live until the dump has been
    // read.
    TempDir plain;
    std::string readable = path;
    if (!password.empty()) {
        readable = plain.File("plain.db");
        std::string out;
        // The inline script drops its own first argument, so that the codec's path becomes argv[0]
        // and decrypt, the two paths and the password follow as they would on a direct call.
        // Running it under the name __main__ starts the codec's command line part.
        if (!RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
                       "", out,
                       {std::string(ZT_TESTS_DIR) + "/formats/ztde_codec.py", "decrypt", path, readable, password}))
            return "<none>";
    }
    rapidjson::Document dump;
    // The checks run from left to right and stop at the first failure. They are needed because
    // looking up a missing member with the index operator is an error in rapidjson and not an
    // empty result.
    if (!SqliteDump(readable, dump) || !dump.HasMember("notes") || !dump["notes"].HasMember(id.c_str()))
        return "<none>";
    return JsonText(dump["notes"][id.c_str()]["note_text"]);
}

// The server keeps the journal of an open SQLite document (no unlink and no
// folder sync per commit); each note write is in the file for another
// reader at once, and closing the document removes the journal.
TEST_F(RestDocWriteTest, SqliteNoteWriteIsInTheFileAtOnceAndClosingRemovesTheKeptJournal)
{
    // Counts the SQLite formats actually tried. If the list of formats lost one, the loop would
    // just skip the work and pass, which the final check for 2 prevents.
    int formats = 0;
    for (const StoredFormat& format : StoredFormats()) {
        const std::string ext = format.ext;
        if (ext != ".ztdb" && ext != ".ztde")
            continue;
        SCOPED_TRACE(ext);
        formats++;
        StoreFixture(format);
        const std::string path = StoredPath(m_nId);
        ASSERT_EQ(
            Post(REST_DocWriteNote, "/document/note/write", Body(NoteMember("C") + ",\"data\":" + Quote(WrittenHtml())))
                .status,
            200);
        NoteDocument* open = Open();
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(SqliteFormatOf(*open).IsJournalKept());
        EXPECT_TRUE(File64::PathExists(path + "-journal")) << "kept while the document is open";
        // Python reads the file in another process while the server still has it open, so the text
        // must already be in the database file itself.
        EXPECT_EQ(PythonNoteText(path, m_strPassword, IdOf("C")), "written <text>");
        // A second write goes through the journal that was kept from the first, which must not
        // keep the new text from reaching the file.
        const std::string second = OneNoteHtml("C", "second text", 1234568);
        ASSERT_EQ(Post(REST_DocWriteNote, "/document/note/write", Body(NoteMember("C") + ",\"data\":" + Quote(second)))
                      .status,
                  200);
        EXPECT_EQ(PythonNoteText(path, m_strPassword, IdOf("C")), "second text");
        // Closes the server's copy, so the pointer in open must not be used after this line.
        EnsureDocUnloaded(m_nId);
        EXPECT_EQ(Open(), nullptr);
        EXPECT_FALSE(File64::PathExists(path + "-journal"));
        // Read once more after the close, to show that the second text is still there when the
        // journal has gone.
        EXPECT_EQ(Stored()[IdOf("C")]["text"], "second text");
    }
    EXPECT_EQ(formats, 2);
}

}  // namespace

// --- the save's wait for the device ------------------------------------------

class DurableSaveTest : public RestDocWriteTest
{
protected:
    // Adds the hook to the normal route setup. The test below relies on it: while a save waits for
    // its sync, the server lock has to be free for other requests.
    void SetUp() override
    {
        RestDocWriteTest::SetUp();
        InstallDurableWaitHook();
    }
    void TearDown() override
    {
        // The hook is taken out so that it does not stay in place for the tests that run
        // afterwards. Held syncs are released before the base class takes its environment down.
        SetDurableWaitHook(nullptr);
        m_env.ReleaseSyncs();
        RestDocWriteTest::TearDown();
    }
    // The handler call as a connection thread makes it: under the server lock.
    RestReply Locked(xRestHandler handler, const std::string& path, const std::string& body)
    {
        // These two calls normally surround a wait, giving the lock up and taking it back. Here
        // they are used the other way round: the lock is taken first, the handler runs under it,
        // and then it is given up.
        serv.RetakeLockAfterWait();
        RestReply reply = Post(handler, path, body);
        serv.ReleaseLockForWait();
        return reply;
    }
};

TEST_F(DurableSaveTest, OthersAreServedWhileASaveWaitsForTheDeviceAndItsOwnFileWaits)
{
    StoreFixture(StoredFormats()[0]);
    // The test depends on a format that rewrites its file on each save, so it checks that the
    // first entry in the list is still that one.
    ASSERT_EQ(std::string(StoredFormats()[0].ext), ".ztd");
    ASSERT_EQ(Post(REST_DocTree, "/document/tree", Body("")).status, 200);  // opened before the syncs stop
    m_env.HoldSyncs();
    // The async policy forces a thread of its own. A deferred call would not start until get(),
    // and the wait for a held sync below would then run out.
    std::future<RestReply> write = std::async(std::launch::async, [&] {
        return Locked(REST_DocWriteNote, "/document/note/write",
                      Body(NoteMember("C") + ",\"data\":" + Quote(WrittenHtml())));
    });
    // Waits up to 20 seconds for one held sync. From here on the save is known to be stopped in
    // its wait, which the checks below need.
    ASSERT_TRUE(m_env.WaitForHeldSyncs(1, 20000)) << "the save never reached its sync";

    // A request that touches no document gets the lock meanwhile.
    std::future<RestReply> ping = std::async(std::launch::async, [&] { return Locked(REST_Ping, "/ping", ""); });
    ASSERT_EQ(ping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the ping waited for the save";
    EXPECT_EQ(ping.get().status, 200);

    // A request for the same document waits until the save is done.
    std::atomic<bool> released{false};
    std::future<bool> tree = std::async(std::launch::async, [&] {
        const RestReply reply = Locked(REST_DocTree, "/document/tree", Body(""));
        return reply.status == 200 && released.load();
    });
    // Still waiting after 300 ms is what is expected. A thread that was merely slow to start would
    // look the same, which is why the flag is checked as well.
    EXPECT_EQ(tree.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // A wait of zero only asks for the state: the write must not have answered while its sync is
    // held.
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "replied before durable";
    // Set before the syncs are released. In the other order the tree request could finish in
    // between, read false and fail although it had waited correctly.
    released = true;
    m_env.ReleaseSyncs();
    EXPECT_EQ(write.get().status, 200);
    EXPECT_TRUE(tree.get()) << "the tree request ran while the save of its file waited";
    // With both requests done, the file has to match the server's open copy, so the save that was
    // held up has been completed in full.
    DocFields expected = SnapshotDoc(*Open());
    EXPECT_EQ(DiffFields(Stored(), expected), "");
}
