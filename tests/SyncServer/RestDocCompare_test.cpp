// The document comparison, called directly over documents of every stored
// format. The client's snapshot is what the tree route reports of the stored
// copy plus the document-level values the library computes for the source
// document, as a client holds them after a download; each case changes the
// snapshot (or the server's copy through the routes) and states the whole
// list of operations the reply must hold.
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RestDocCompare.h"
#include "RestDocRead.h"
#include "RestDocWrite.h"
#include "RestSession.h"
#include "ServerDocuments.h"
#include "ServerStorage.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/DocRouteTestEnv.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using rapidjson::Value;

// Builds the string from pointer and size, so a NUL inside the JSON text would not cut it short.
std::string Written(const Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// One operation as text, for whole-list comparisons with readable failures.
std::string Op(int op, const std::string& id, const std::string& pid, int pos, bool local, uint32_t modified,
               const std::string& title)
{
    // "local" stands for a true flag, where the server's side applies, and "upload" for false,
    // where the client has to send its own. All seven fields are in the text, so a single wrong
    // one fails the comparison of the whole list.
    return std::to_string(op) + " id=" + id + " pid=" + pid + " pos=" + std::to_string(pos) +
           (local ? " local" : " upload") + " modified=" + std::to_string(modified) + " title=" + title;
}

// Operations on the document itself name no note: ID and parent are empty and the position is -1.
std::string DocOp(int op, bool local, uint32_t modified, const std::string& title = "")
{
    return Op(op, "", "", -1, local, modified, title);
}

// A small document with every document-level value set:
//     A
//       A1
//         A2
//     B
//     C
// each note with its own text and modification time. The titles are the IDs,
// so that every format lists a parent before its children (the SQLite formats
// list notes in ID order), as the descendant rules assume.
void BuildSyncDoc(NoteDocument& doc)
{
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n    A2\nB\nC", true));
    doc.m_strTitle = "Sync title";
    doc.m_strAuthor = "Ann";
    // The document cases are built around this value: a client at 4000 is older, one at 6000 is
    // newer, and an unchanged snapshot is equal.
    doc.m_nPropModified = 5000;
    doc.m_lstCustomProps.emplace_back("k", "v");
    // The bookmark refers to B by its ID, so the notes must have been built before this line.
    doc.m_lstBookmarks.Insert("mark", doc.GetNodeByIdx(FindNoteByTitle(doc, "B")).strID.c_str(), -1);
    for (size_t i = 0; i < doc.GetNodeList().size(); ++i) {
        NoteNode& note = doc.GetNodeByIdx(i);
        note.SetText(("text of " + note.strTitle).c_str(), nullptr, nullptr, true);
        // Set after the text, so the fixed time stands whatever SetText does to it. The steps of
        // 10 leave room for cases that move a client's time by 1 without meeting another note's
        // time.
        note.nDateModified = 1000000 + static_cast<int64_t>(i) * 10;
    }
}

// The members are public because the cases are lambdas outside the class that get the fixture by
// reference. For the same reason the using declaration makes the inherited Post reachable.
class RestDocCompareTest : public DocRouteTest
{
public:
    using DocRouteTest::Post;

    // Stores src in the format and takes the client's snapshot of it.
    void Store(NoteDocument& src, const StoredFormat& format)
    {
        // Password and ID are stored first, because IdBody builds the tree request from them.
        m_strPassword = format.password;
        m_nId = StoreDocument(src, std::string("doc") + format.ext, format.password);
        RestReply tree = Post(REST_DocTree, "/document/tree", IdBody("}"));
        ASSERT_EQ(tree.status, 200) << tree.body;
        m_tree = ParseJson(tree.body);
        // A deep copy with its own allocator: cases edit m_snap freely, while m_tree keeps the
        // server's values as they were at this moment. Storing again replaces both, so edits of an
        // earlier case do not carry over.
        m_snap.CopyFrom(m_tree, m_snap.GetAllocator());
        auto& alloc = m_snap.GetAllocator();
        // The tree reply supplies the title and the notes. What follows is what the comparison
        // needs beyond that, with the hashes computed from the source document by the library.
        m_snap.AddMember("id", m_nId, alloc);
        m_snap.AddMember("password", Value(m_strPassword.c_str(), alloc), alloc);
        m_snap.AddMember("author", Value(src.m_strAuthor.c_str(), alloc), alloc);
        m_snap.AddMember("props_modified", static_cast<uint32_t>(src.m_nPropModified), alloc);
        m_snap.AddMember("read_only", src.m_bReadOnly, alloc);
        m_snap.AddMember("bookmarks_hash", src.CalcBookmarkListHash(), alloc);
        m_snap.AddMember("custom_props_hash", src.CalcCustomPropsHash(), alloc);
    }

    std::string IdBody(const std::string& rest) const
    {
        // Leaves the object open: rest has to bring its own leading comma and the closing brace.
        // IdBody("}") gives a complete object with just the two members. The password is inserted
        // without escaping, so a test password must not contain quotes or backslashes.
        return "{\"id\":" + std::to_string(m_nId) + ",\"password\":\"" + m_strPassword + "\"" + rest;
    }

    // The reply's operations as text; the request must succeed.
    std::vector<std::string> Compare()
    {
        RestReply reply = Post(REST_DocCompare, "/document/compare", Written(m_snap));
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::vector<std::string> ops;
        // The function returns a value, so ASSERT_EQ cannot be used in it. A failed request yields
        // an empty list after the failure has been recorded.
        if (reply.status != 200)
            return ops;
        rapidjson::Document doc = ParseJson(reply.body);
        EXPECT_TRUE(doc.IsObject() && doc.MemberCount() == 1 && doc.HasMember("operations"));
        for (const Value& op : doc["operations"].GetArray()) {
            // Checks the order of the members in the reply, which the lookups by name below would
            // not notice.
            const char* names[] = {"op", "id", "pid", "pos", "local", "modified", "title"};
            int k = 0;
            for (auto m = op.MemberBegin(); m != op.MemberEnd(); ++m, ++k)
                EXPECT_STREQ(m->name.GetString(), names[k]);
            ops.push_back(Op(op["op"].GetInt(), op["id"].GetString(), op["pid"].GetString(), op["pos"].GetInt(),
                             op["local"].GetBool(), op["modified"].GetUint(), op["title"].GetString()));
        }
        return ops;
    }

    Value& Notes() { return m_snap["notes"]; }
    // The snapshot's element of the note titled so.
    Value& Cli(const std::string& title)
    {
        // The first note with the title wins, and the title is the client's current one: after a
        // case renames B to "B2", it has to be looked up as "B2".
        for (Value& note : Notes().GetArray())
            if (note["title"].GetString() == title)
                return note;
        // A reference must be returned even on failure, so the test is marked as failed and the
        // first note stands in.
        ADD_FAILURE() << "no client note " << title;
        return Notes()[0];
    }
    // The tree's (the server's) element of the note titled so.
    const Value& Srv(const std::string& title) const
    {
        // Searches the tree taken in Store, so it still finds a note that was deleted on the
        // server or removed from the snapshot since then.
        for (const Value& note : m_tree["notes"].GetArray())
            if (note["title"].GetString() == title)
                return note;
        ADD_FAILURE() << "no server note " << title;
        return m_tree["notes"][0];
    }
    std::string Id(const std::string& title) const { return Srv(title)["id"].GetString(); }
    uint32_t Time(const std::string& title) const { return Srv(title)["modified"].GetUint(); }

    // The operation with the fields of the server's note, or of the client's.
    std::string SrvOp(int op, const std::string& title) const
    {
        const Value& n = Srv(title);
        return Op(op, n["id"].GetString(), n["pid"].GetString(), n["pos"].GetInt(), true, n["modified"].GetUint(),
                  title);
    }
    std::string CliOp(int op, const std::string& title, bool local = false)
    {
        // Reads the client's values at the time of the call, so it must run after the case's
        // change. Deletions pass local = true: they carry the client's fields although the
        // server's side decides.
        const Value& n = Cli(title);
        return Op(op, n["id"].GetString(), n["pid"].GetString(), n["pos"].GetInt(), local, n["modified"].GetUint(),
                  n["title"].GetString());
    }

    void SetString(Value& object, const char* name, const std::string& text)
    {
        // The text is copied into the snapshot's allocator because callers pass temporaries. The
        // member must already exist, since RapidJSON asserts on operator[] with an unknown name.
        object[name].SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), m_snap.GetAllocator());
    }
    // Appends a client note the server never had.
    Value& AddClientNote(const std::string& id, const std::string& pid, int pos, uint32_t modified,
                         const std::string& title)
    {
        // The caller may use the returned reference to spoil a member, but only until the next
        // note is added, because growing the array can move its elements.
        auto& alloc = m_snap.GetAllocator();
        Value note(rapidjson::kObjectType);
        note.AddMember("id", Value(id.c_str(), alloc), alloc);
        note.AddMember("pid", Value(pid.c_str(), alloc), alloc);
        note.AddMember("pos", pos, alloc);
        note.AddMember("cloneof", "", alloc);
        note.AddMember("modified", modified, alloc);
        note.AddMember("title", Value(title.c_str(), alloc), alloc);
        note.AddMember("hash", "h", alloc);
        note.AddMember("attachments", Value(rapidjson::kArrayType), alloc);
        // PushBack moves the value and leaves note null, so the reference to return has to come
        // from the array.
        Notes().PushBack(note, alloc);
        return Notes()[Notes().Size() - 1];
    }
    void RemoveClientNote(const std::string& title)
    {
        for (auto it = Notes().Begin(); it != Notes().End(); ++it)
            if ((*it)["title"].GetString() == title) {
                // Erasing shifts the elements behind it and makes the loop's iterator unusable,
                // hence the immediate return.
                Notes().Erase(it);
                return;
            }
        ADD_FAILURE() << "no client note " << title;
    }
    void MoveToFront(const std::string& title)
    {
        // The copy comes first because removing the note destroys the original.
        Value copy(Cli(title), m_snap.GetAllocator());
        RemoveClientNote(title);
        Notes().PushBack(Value(), m_snap.GetAllocator());
        // Runs from the back, since assignment in RapidJSON moves the source and leaves it null.
        // With A2 taken out, A, A1, B, C, null becomes null, A, A1, B, C, and the copy then fills
        // the first place.
        for (rapidjson::SizeType i = Notes().Size() - 1; i > 0; --i)
            Notes()[i] = Notes()[i - 1];
        Notes()[0] = copy;
    }
    void AddClientAtt(const std::string& title, const std::string& name, const std::string& hash,
                      const std::string& code)
    {
        // Appends to the note's list, so the new attachment's position is the number it had
        // before: 2 on a note with two attachments.
        auto& alloc = m_snap.GetAllocator();
        Value att(rapidjson::kObjectType);
        att.AddMember("name", Value(name.c_str(), alloc), alloc);
        att.AddMember("size", 3, alloc);
        att.AddMember("hash", Value(hash.c_str(), alloc), alloc);
        att.AddMember("code", Value(code.c_str(), alloc), alloc);
        Cli(title)["attachments"].PushBack(att, alloc);
    }
    // Deletes a note through the note delete route (which logs it).
    void DeleteOnServer(const std::string& title)
    {
        // The ID comes from the stored tree, so this works whatever the case has done to the
        // client's copy of the note.
        RestReply reply = Post(REST_DocNoteDelete, "/document/note/delete", IdBody(",\"note\":\"" + Id(title) + "\"}"));
        ASSERT_EQ(reply.status, 200);
    }
    NoteDocument& Open()
    {
        std::string path;
        xHttpResponse response;
        // Returns the document the server has loaded, not a copy. A case can therefore edit its
        // deletion records and the next comparison sees them without a save.
        NoteDocument* doc = EnsureDocLoaded(m_nId, m_strPassword, path, response);
        EXPECT_NE(doc, nullptr);
        return *doc;
    }
    // at() throws when the user is not in the cache, where operator[] would quietly add an empty
    // one.
    int UserId() { return static_cast<int>(g_lstUsersCache.at("alice").id); }

    int m_nId = 0;
    std::string m_strPassword;
    rapidjson::Document m_tree;
    rapidjson::Document m_snap;
};

// One scenario. change may be null for identical copies; expect is a function because IDs, times
// and positions are known only once the document is stored and changed.
struct CompareCase {
    const char* what;
    std::function<void(RestDocCompareTest&)> change;
    std::function<std::vector<std::string>(RestDocCompareTest&)> expect;
};

void RunCases(RestDocCompareTest& t, const std::function<void(NoteDocument&)>& build,
              const std::vector<CompareCase>& cases)
{
    for (const StoredFormat& format : StoredFormats()) {
        for (const CompareCase& c : cases) {
            SCOPED_TRACE(std::string(format.ext) + ": " + c.what);
            // Document and snapshot are built anew for each pair of format and case, so a deletion
            // or an edited record cannot influence the next case.
            NoteDocument src;
            build(src);
            t.Store(src, format);
            if (c.change)
                c.change(t);
            // Computed after the change, so the expected text holds the edited client values.
            const std::vector<std::string> expected = c.expect(t);
            EXPECT_EQ(t.Compare(), expected);
        }
    }
}

using Ops = std::vector<std::string>;
// Fits 32 unsigned bits but not a signed int, so a comparison that read the time as signed would
// fail the case using it.
const uint32_t kLater = 4000000000u;  // after every deletion the tests make

TEST_F(RestDocCompareTest, EachNoteDifferenceGivesItsOperation)
{
    const std::vector<CompareCase> cases = {
        {"identical copies", nullptr, [](auto&) { return Ops{}; }},
        {"1: only the server has the note", [](auto& t) { t.RemoveClientNote("C"); },
         [](auto& t) { return Ops{t.SrvOp(1, "C")}; }},
        {"1: a branch only the server has is reported at its root",
         [](auto& t) {
             // The whole branch is gone from the client, but only A is expected: A1 and A2 have an
             // ancestor that is already reported. The order of removal has no influence.
             for (const char* title : {"A2", "A", "A1"})
                 t.RemoveClientNote(title);
         },
         [](auto& t) { return Ops{t.SrvOp(1, "A")}; }},
        {"1: only the client has the note", [](auto& t) { t.AddClientNote("new-n", t.Id("B"), 0, 7, "N"); },
         [](auto& t) { return Ops{t.CliOp(1, "N")}; }},
        {"1: a branch only the client has is reported at its root",
         [](auto& t) {
             // M is listed after its parent N, which is reported by then, so M is left out.
             t.AddClientNote("new-n", t.Id("B"), 0, 7, "N");
             t.AddClientNote("new-m", "new-n", 0, 8, "M");
         },
         [](auto& t) { return Ops{t.CliOp(1, "N")}; }},
        {"2: a branch the server deleted is reported at its root", [](auto& t) { t.DeleteOnServer("A"); },
         [](auto& t) { return Ops{t.CliOp(2, "A", true)}; }},
        {"2: without a log row the deleted set decides",
         [](auto& t) {
             // Listed first, A2 is examined when no ancestor has been reported yet and gets an
             // entry. A follows with its own, and A1 is then covered by A.
             t.DeleteOnServer("A");
             t.MoveToFront("A2");  // A2 before its ancestors: reported itself
         },
         [](auto& t) {
             return Ops{t.CliOp(2, "A2", true), t.CliOp(2, "A", true)};
         }},
        {"1: a deletion before the client's change leaves the client's note to upload",
         [](auto& t) {
             t.DeleteOnServer("C");
             // The client changed C after the server deleted it, so the deletion gives way and the
             // note is offered for upload.
             t.Cli("C")["modified"].SetUint(kLater);
         },
         [](auto& t) { return Ops{t.CliOp(1, "C")}; }},
        {"3: equal times give the server's side", [](auto& t) { t.SetString(t.Cli("B"), "hash", "other"); },
         [](auto& t) { return Ops{t.SrvOp(3, "B")}; }},
        {"3: a newer client uploads",
         [](auto& t) {
             t.SetString(t.Cli("B"), "hash", "other");
             // One more than the server's time is enough for the client to win; the case above
             // shows that a tie goes to the server.
             t.Cli("B")["modified"].SetUint(t.Time("B") + 1);
         },
         [](auto& t) { return Ops{t.CliOp(3, "B")}; }},
        {"8: newer client, same hash", [](auto& t) { t.Cli("B")["modified"].SetUint(t.Time("B") + 1); },
         [](auto& t) { return Ops{t.CliOp(8, "B")}; }},
        {"8: newer server, same hash", [](auto& t) { t.Cli("B")["modified"].SetUint(t.Time("B") - 1); },
         [](auto& t) { return Ops{t.SrvOp(8, "B")}; }},
        {"4: a new parent is always a move",
         [](auto& t) {
             // The times are equal, and still the move is reported with the server's parent and
             // position. A changed position alone needs a time difference, as the cases below
             // show.
             t.SetString(t.Cli("B"), "pid", t.Id("A"));
             t.Cli("B")["pos"].SetInt(1);
         },
         [](auto& t) { return Ops{t.SrvOp(4, "B")}; }},
        {"4: a new position with a newer time",
         [](auto& t) {
             t.Cli("C")["pos"].SetInt(0);
             // The newer time causes two entries, first 8 for the time itself and then 4 for the
             // position.
             t.Cli("C")["modified"].SetUint(t.Time("C") + 1);
         },
         [](auto& t) {
             return Ops{t.CliOp(8, "C"), t.CliOp(4, "C")};
         }},
        {"no move: a new position with equal times", [](auto& t) { t.Cli("C")["pos"].SetInt(0); },
         [](auto&) { return Ops{}; }},
        {"5: titles differ", [](auto& t) { t.SetString(t.Cli("B"), "title", "B2"); },
         [](auto& t) { return Ops{t.SrvOp(5, "B")}; }},
        {"3 then 5 by the same rule",
         [](auto& t) {
             // Differing hashes turn the newer time into a 3 instead of an 8. The title is
             // compared separately and adds the 5 after it.
             t.SetString(t.Cli("B"), "hash", "other");
             t.Cli("B")["modified"].SetUint(t.Time("B") + 1);
             t.SetString(t.Cli("B"), "title", "B2");
         },
         [](auto& t) {
             return Ops{t.CliOp(3, "B2"), t.CliOp(5, "B2")};
         }},
    };
    RunCases(*this, BuildSyncDoc, cases);
}

TEST_F(RestDocCompareTest, EachDocumentDifferenceGivesItsOperationInOrder)
{
    // Ties go the other way than for notes: with equal times the client's document values are to
    // be uploaded. The text field is filled only when the server's title or author is to be taken;
    // for an upload it is empty.
    const std::vector<CompareCase> cases = {
        {"9: equal times upload with an empty title", [](auto& t) { t.SetString(t.m_snap, "title", "Other"); },
         [](auto&) { return Ops{DocOp(9, false, 5000)}; }},
        {"9: a newer server gives its title",
         [](auto& t) {
             t.SetString(t.m_snap, "title", "Other");
             // 4000 is older than the server's 5000, so the server's title is sent along. The
             // modified field holds the time of the winning side.
             t.m_snap["props_modified"].SetUint(4000);
         },
         [](auto&) { return Ops{DocOp(9, true, 5000, "Sync title")}; }},
        {"12: read-only flags differ", [](auto& t) { t.m_snap["read_only"].SetBool(true); },
         [](auto&) { return Ops{DocOp(12, false, 5000)}; }},
        {"13: a newer server gives its author",
         [](auto& t) {
             // For operation 13 the title field carries the author's name.
             t.SetString(t.m_snap, "author", "Bob");
             t.m_snap["props_modified"].SetUint(4000);
         },
         [](auto&) { return Ops{DocOp(13, true, 5000, "Ann")}; }},
        {"11: an absent bookmark hash counts as 0", [](auto& t) { t.m_snap.RemoveMember("bookmarks_hash"); },
         [](auto&) { return Ops{DocOp(11, false, 5000)}; }},
        {"10: custom properties differ", [](auto& t) { t.m_snap["custom_props_hash"].SetUint64(1); },
         [](auto&) { return Ops{DocOp(10, false, 5000)}; }},
        {"all five, newer client: 9, 12, 13, 11, 10",
         [](auto& t) {
             // The changes are made in a different order from the expected list, since the order
             // of the reply is fixed and does not follow the request.
             t.SetString(t.m_snap, "title", "Other");
             t.m_snap["read_only"].SetBool(true);
             t.SetString(t.m_snap, "author", "Bob");
             t.m_snap["bookmarks_hash"].SetUint64(1);
             t.m_snap["custom_props_hash"].SetUint64(1);
             t.m_snap["props_modified"].SetUint(6000);
         },
         [](auto&) {
             return Ops{DocOp(9, false, 6000), DocOp(12, false, 6000), DocOp(13, false, 6000), DocOp(11, false, 6000),
                        DocOp(10, false, 6000)};
         }},
    };
    RunCases(*this, BuildSyncDoc, cases);
}

TEST_F(RestDocCompareTest, AttachmentsAreComparedByCodeAndTheDeletionRecords)
{
    // The fixture's note B holds "a.bin" (code-a) and "b.txt" (code-b).
    auto dropB = [](RestDocCompareTest& t) { t.Cli("B")["attachments"].Erase(t.Cli("B")["attachments"].Begin() + 1); };
    // Reads the hash from the tree kept since Store, so it still works after dropB has removed the
    // attachment from the client's copy.
    auto hashB = [](RestDocCompareTest& t) { return std::string(t.Srv("B")["attachments"][1]["hash"].GetString()); };
    const std::vector<CompareCase> cases = {
        {"identical copies", nullptr, [](auto&) { return Ops{}; }},
        {"6: only the server's note has it", dropB,
         [](auto& t) { return Ops{Op(6, t.Id("B"), "code-b", 1, true, t.Time("B"), "B (b.txt)")}; }},
        {"6 not reported: its code is deleted",
         [dropB](auto& t) {
             dropB(t);
             // The code is the map's key. It is recorded as deleted although the server's note
             // still holds the attachment, and that is enough to keep it out of the reply.
             t.Open().m_mapDeletedAtts["code-b"] = 1;
         },
         [](auto&) { return Ops{}; }},
        {"6 not reported: the log has its deletion",
         [dropB, hashB](auto& t) {
             dropB(t);
             // A log row carries no attachment code, only note, number and hash, so this match
             // cannot rest on the code as the one above does.
             ASSERT_TRUE(storage.LogAttDeleted(t.UserId(), t.m_nId, t.Id("B").c_str(), 1, hashB(t).c_str(), 0));
         },
         [](auto&) { return Ops{}; }},
        {"6: only the client's note has it", [](auto& t) { t.AddClientAtt("B", "new.txt", "hn", "code-new"); },
         [](auto& t) { return Ops{Op(6, t.Id("B"), "code-new", 2, false, t.Time("B"), "B (new.txt)")}; }},
        {"7: its code is deleted",
         [](auto& t) {
             // B already holds two attachments, so this one lands at position 2, which is the
             // position expected in the operation.
             t.AddClientAtt("B", "gone.txt", "hg", "gone");
             t.Open().m_mapDeletedAtts["gone"] = 1;
         },
         [](auto& t) { return Ops{Op(7, t.Id("B"), "gone", 2, true, t.Time("B"), "B (gone.txt)")}; }},
        {"7: the log has its deletion",
         [](auto& t) {
             t.AddClientAtt("B", "gone.txt", "hg", "gone");
             ASSERT_TRUE(storage.LogAttDeleted(t.UserId(), t.m_nId, t.Id("B").c_str(), 2, "hg", 0));
         },
         [](auto& t) { return Ops{Op(7, t.Id("B"), "gone", 2, true, t.Time("B"), "B (gone.txt)")}; }},
        {"7: deleted through the attachment route",
         [](auto& t) {
             // Uses the real route instead of writing a record by hand, which checks that what the
             // route leaves behind is enough for the comparison to recognize the deletion.
             // Position 1 is "b.txt".
             RestReply reply = t.Post(REST_NoteDeleteAttachment, "/document/note/attachment/delete",
                                      t.IdBody(",\"note\":\"" + t.Id("B") + "\",\"pos\":1}"));
             ASSERT_EQ(reply.status, 200);
         },
         [](auto& t) { return Ops{Op(7, t.Id("B"), "code-b", 1, true, t.Time("B"), "B (b.txt)")}; }},
        {"an empty code matches none",
         [](auto& t) {
             t.AddClientAtt("B", "x.txt", "hx", "");
             // An empty code is even listed as deleted here, and the attachment must still come
             // out as 6 for upload and not as 7.
             t.Open().m_mapDeletedAtts[""] = 1;
         },
         [](auto& t) { return Ops{Op(6, t.Id("B"), "", 2, false, t.Time("B"), "B (x.txt)")}; }},
    };
    RunCases(*this, BuildRouteFixtureDoc, cases);
}

TEST_F(RestDocCompareTest, MalformedElementsAreSkipped)
{
    const std::vector<CompareCase> cases = {
        {"bad notes, attachments and optional members",
         [](auto& t) {
             auto& alloc = t.m_snap.GetAllocator();
             // Elements of the wrong kind: a number, a string, an object without members and an
             // array. None of them may produce an operation or fail the request.
             t.Notes().PushBack(42, alloc);
             t.Notes().PushBack("note", alloc);
             t.Notes().PushBack(Value(rapidjson::kObjectType), alloc);
             t.Notes().PushBack(Value(rapidjson::kArrayType), alloc);
             t.AddClientNote("bad-pos", "", 0, 1, "x")["pos"].SetString("1");
             t.AddClientNote("bad-modified", "", 0, 1, "x")["modified"].SetInt(-1);
             // 2^32 is one more than the largest 32-bit value; it has to be skipped and not cut
             // down to 0.
             t.AddClientNote("bad-modified2", "", 0, 1, "x")["modified"].SetUint64(1ull << 32);
             t.AddClientNote("bad-id", "", 0, 1, "x")["id"].SetInt(5);
             t.AddClientNote("bad-pid", "", 0, 1, "x")["pid"].SetNull();
             t.AddClientNote("bad-clone", "", 0, 1, "x")["cloneof"].SetBool(true);
             t.AddClientNote("bad-title", "", 0, 1, "x")["title"].SetDouble(1.5);
             t.AddClientNote("bad-atts", "", 0, 1, "x")["attachments"].SetObject();
             t.AddClientNote("no-title", "", 0, 1, "x").RemoveMember("title");
             t.AddClientNote("", "", 0, 1, "empty id");
             // A hash of the wrong type counts as empty: a content difference.
             t.Cli("C")["hash"].SetInt(3);
             // B has no attachments in this document, so this one is at index 0, the bare 7 at
             // index 1 and the next one at index 2, as the edits below assume.
             t.AddClientAtt("B", "n.txt", "h1", "no-size");
             t.Cli("B")["attachments"][0].RemoveMember("size");
             t.Cli("B")["attachments"].PushBack(7, alloc);
             t.AddClientAtt("B", "s.txt", "h2", "string-size");
             t.Cli("B")["attachments"][2]["size"].SetString("3");
             // Wrongly typed document members count as absent. The author then differs from "Ann",
             // the time is older than 5000 so the server wins, and the bookmark hash becomes 0.
             // The read-only flag counts as false, which equals the server's, so no 12 follows.
             t.m_snap["author"].SetInt(5);
             t.m_snap["props_modified"].SetString("x");
             t.m_snap["read_only"].SetString("yes");
             t.m_snap["bookmarks_hash"].SetInt(-1);
         },
         [](auto& t) {
             // Document operations come before those of the notes.
             return Ops{DocOp(13, true, 5000, "Ann"), DocOp(11, true, 5000), t.SrvOp(3, "C")};
         }},
    };
    RunCases(*this, BuildSyncDoc, cases);
}

TEST_F(RestDocCompareTest, RequiredMembersAreChecked)
{
    NoteDocument src;
    BuildSyncDoc(src);
    Store(src, StoredFormats()[0]);
    // An unfinished object: the refused bodies below append their remaining members and the
    // closing brace.
    const std::string idpw = IdBody("");
    // The first case has a valid body and fails on the session alone. The last one passes the
    // member checks and fails only when the document with ID 999 is to be loaded, hence 500
    // instead of 400.
    ExpectRefused(
        REST_DocCompare, "/document/compare",
        {
            {"no session", SESSION_LEVEL_NONE, idpw + ",\"title\":\"t\",\"notes\":[]}", 401, ""},
            {"no title", SESSION_LEVEL_USER, idpw + ",\"notes\":[]}", 400, "invalid parameters"},
            {"title not a string", SESSION_LEVEL_USER, idpw + ",\"title\":1,\"notes\":[]}", 400, "invalid parameters"},
            {"no notes", SESSION_LEVEL_USER, idpw + ",\"title\":\"t\"}", 400, "invalid parameters"},
            {"notes not an array", SESSION_LEVEL_USER, idpw + ",\"title\":\"t\",\"notes\":{}}", 400,
             "invalid parameters"},
            {"no password", SESSION_LEVEL_USER, "{\"id\":" + std::to_string(m_nId) + ",\"title\":\"t\",\"notes\":[]}",
             400, "invalid parameters"},
            {"not an object", SESSION_LEVEL_USER, "[1]", 400, "invalid parameters"},
            {"unknown document", SESSION_LEVEL_USER,
             "{\"id\":999,\"password\":\"\",\"title\":\"t\","
             "\"notes\":[]}",
             500, ""},
        });
}

// Walks that followed parent links one by one would never end on the cycle
// and would cost the square of the chain's length; the reply comes at once.
TEST_F(RestDocCompareTest, ParentCyclesAndDeepChainsInASnapshotAreCheap)
{
    NoteDocument src;
    BuildSyncDoc(src);
    Store(src, StoredFormats()[0]);
    const int n = 20000;
    auto id = [](const char* kind, int i) { return std::string(kind) + std::to_string(i); };
    // The modulo closes the ring: the parent of cycle19999 is cycle0. The other notes name a
    // parent that is listed after them.
    for (int i = 0; i < n; ++i)
        AddClientNote(id("cycle", i), id("cycle", (i + 1) % n), 0, 1, "cycle");
    AddClientNote("self", "self", 0, 1, "self");
    for (int i = 0; i < n; ++i)
        AddClientNote(id("down", i), i == 0 ? std::string() : id("down", i - 1), 0, 1, "down");
    // The same kind of chain listed from its deepest note, so no note has an ancestor already
    // reported when its turn comes. All 20000 get an operation, where the chain above yields one.
    for (int i = n - 1; i >= 0; --i)
        AddClientNote(id("up", i), i == 0 ? std::string() : id("up", i - 1), 0, 1, "up");
    const Ops ops = Compare();
    // The cycle once, the note that is its own parent once, the chain listed
    // from its root once, the chain listed from its deepest note: every note.
    ASSERT_EQ(ops.size(), static_cast<size_t>(3 + n));
    // cycle0 is listed first and reported; the other notes of the ring reach it through their
    // parents and are left out.
    EXPECT_EQ(ops[0], Op(1, "cycle0", "cycle1", 0, false, 1, "cycle"));
    EXPECT_EQ(ops[1], Op(1, "self", "self", 0, false, 1, "self"));
    EXPECT_EQ(ops[2], Op(1, "down0", "", 0, false, 1, "down"));
    EXPECT_EQ(ops[3], Op(1, id("up", n - 1), id("up", n - 2), 0, false, 1, "up"));
}

TEST_F(RestDocCompareTest, NoteTitlesAreLoggedAtTraceLevelOnly)
{
    NoteDocument src;
    BuildSyncDoc(src);
    Store(src, StoredFormats()[3]);
    // This and the next three edits cause one operation each, a missing note, a new note, a move
    // and a document title, so that each of these paths gets a chance to log a title.
    RemoveClientNote("C");
    AddClientNote("new-n", "", 0, 7, "Secret N");
    SetString(Cli("B"), "pid", Id("A"));
    SetString(m_snap, "title", "Secret doc");
    // Starts after the document is stored, so messages from the setup are not searched for titles.
    DocLogCapture debug(LOG_DEBUG);
    EXPECT_EQ(Compare().size(), 4u);
    // Shows that the capture works at this level; without it the checks for absent titles could
    // pass on an empty log.
    EXPECT_TRUE(debug.Has("Document Compare - compared documents in"));
    for (const char* title : {"Secret", "Sync title", "(C)", "Note [B]"})
        EXPECT_TRUE(debug.Lacks(title));
}

int CollectSql(unsigned, void* data, void*, void* sql)
{
    // Copies the text into the vector, because SQLite's pointer is not meant to be kept after the
    // callback returns.
    static_cast<std::vector<std::string>*>(data)->push_back(static_cast<const char*>(sql));
    return 0;
}

// The log is asked once per client note the server lacks and once per
// attachment only one side has, each time through the index on document and
// note, never by a scan of the whole log.
TEST_F(RestDocCompareTest, TheDeletionLogIsAskedOncePerMissingNoteThroughItsIndex)
{
    NoteDocument src;
    BuildSyncDoc(src);
    Store(src, StoredFormats()[0]);
    // Unrelated rows give the log something to search through, and none of them matches a note in
    // the snapshot.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(storage.LogNodeDeleted(UserId(), m_nId, ("old" + std::to_string(i)).c_str(), 0));
    for (int i = 0; i < 30; ++i)
        AddClientNote("new" + std::to_string(i), "", 0, 1, "n");
    AddClientAtt("B", "x.txt", "hx", "code-x");
    std::vector<std::string> statements;
    // Switched on only around the comparison, so statements from the setup are not counted.
    storage.GetDB().trace(CollectSql, &statements);
    EXPECT_EQ(Compare().size(), 31u);
    // Must be off before the plans are read below, or those statements would be collected as well.
    storage.GetDB().trace(nullptr, nullptr);
    // The open document's own lookup of its stored file aside.
    std::vector<std::string> log;
    for (const std::string& sql : statements)
        if (sql.find("FROM OPERATIONS") != std::string::npos)
            log.push_back(sql);
    // 30 notes the server lacks and one attachment it lacks make 31 questions to the log. The 32nd
    // statement in the total is the lookup of the stored file.
    ASSERT_EQ(log.size(), 31u);
    ASSERT_EQ(statements.size(), 32u);
    for (const std::string& sql : log) {
        SCOPED_TRACE(sql);
        // EXPLAIN QUERY PLAN only describes how SQLite would run the statement. Column 3 holds the
        // readable text of each step, and the steps are joined so that one search covers them all.
        CppSQLite3Query plan = storage.GetDB().execQuery(("EXPLAIN QUERY PLAN " + sql).c_str());
        std::string details;
        for (; !plan.eof(); plan.nextRow())
            details += std::string(plan.getStringField(3)) + "\n";
        EXPECT_NE(details.find("USING INDEX IDX_OPERATIONS_DOC_NOTE"), std::string::npos) << details;
        // Finding the index is not enough by itself, as another step of the same plan could still
        // read a whole table.
        EXPECT_EQ(details.find("SCAN"), std::string::npos) << details;
    }
}

}  // namespace
