#include "RestDocCompare.h"

#include "AncestorMarks.h"
#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RestCommon.h"
#include "RestDocRead.h"
#include "ServerStorage.h"
#include "StopWatch.h"
#include "Thread.h"
#include "Timestamp.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Operation codes of the reply.
enum CompareOp {
    OP_NOTE_ONE_SIDE = 1,
    OP_NOTE_DELETED = 2,
    OP_NOTE_CONTENT = 3,
    OP_NOTE_MOVED = 4,
    OP_NOTE_TITLE = 5,
    OP_ATT_ONE_SIDE = 6,
    OP_ATT_DELETED = 7,
    OP_NOTE_TIME = 8,
    OP_DOC_TITLE = 9,
    OP_DOC_CUSTOM_PROPS = 10,
    OP_DOC_BOOKMARKS = 11,
    OP_DOC_READ_ONLY = 12,
    OP_DOC_AUTHOR = 13,
};

// Snapshot texts point into the parsed request body, which outlives the
// comparison; nothing is copied until the reply is built.
struct ClientAtt {
    std::string_view title;
    std::string_view hash;
    std::string_view code;
    int index;  // position in the client's list, skipped elements counted
};

struct ClientNote {
    std::string_view id;
    std::string_view pid;
    std::string_view title;
    std::string_view hash;
    int pos = 0;
    uint32_t modified = 0;
    size_t attBegin = 0;  // the note's attachments: atts[attBegin .. attEnd)
    size_t attEnd = 0;
};

struct ClientDoc {
    std::string title;
    std::string author;
    uint32_t propsModified = 0;
    bool readOnly = false;
    uint64_t bookmarksHash = 0;
    uint64_t customPropsHash = 0;
    std::vector<ClientNote> notes;
    std::vector<ClientAtt> atts;
};

using IdIndex = std::unordered_map<std::string_view, int>;

bool GetView(const rapidjson::Value& object, const char* name, std::string_view& out)
{
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString())
        return false;
    out = std::string_view(it->value.GetString(), it->value.GetStringLength());
    return true;
}

uint64_t GetUint64Or0(const rapidjson::Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsUint64() ? it->value.GetUint64() : 0;
}

// The optional document-level members; a wrong type counts as absent.
void ReadClientProps(const rapidjson::Value& body, ClientDoc& client)
{
    JsonGetString(body, "author", client.author);
    JsonGetUint(body, "props_modified", client.propsModified);
    JsonGetBool(body, "read_only", client.readOnly);
    client.bookmarksHash = GetUint64Or0(body, "bookmarks_hash");
    client.customPropsHash = GetUint64Or0(body, "custom_props_hash");
}

// An attachment element lacking "name", "size" or "hash" (or with one of the
// wrong type) is skipped; the others keep their place in the list.
void ReadClientAtts(const rapidjson::Value& list, ClientDoc& client)
{
    for (rapidjson::SizeType k = 0; k < list.Size(); ++k) {
        const rapidjson::Value& item = list[k];
        ClientAtt att;
        int size = 0;
        if (!item.IsObject() || !GetView(item, "name", att.title) || !JsonGetInt(item, "size", size) ||
            !GetView(item, "hash", att.hash))
            continue;
        GetView(item, "code", att.code);
        att.index = static_cast<int>(k);
        client.atts.push_back(att);
    }
}

// A note element lacking a required member, or with one of the wrong type,
// is skipped without a message; so is one with an empty ID, which names no
// note on either side.
void ReadClientNotes(const rapidjson::Value& notes, ClientDoc& client)
{
    client.notes.reserve(notes.Size());
    for (const rapidjson::Value& item : notes.GetArray()) {
        ClientNote note;
        std::string_view cloneOf;
        if (!item.IsObject() || !GetView(item, "id", note.id) || !GetView(item, "pid", note.pid) ||
            !JsonGetInt(item, "pos", note.pos) || !GetView(item, "cloneof", cloneOf) ||
            !JsonGetUint(item, "modified", note.modified) || !GetView(item, "title", note.title))
            continue;
        const rapidjson::Value* atts = JsonGetArray(item, "attachments");
        if (atts == nullptr || note.id.empty())
            continue;
        GetView(item, "hash", note.hash);
        note.attBegin = client.atts.size();
        ReadClientAtts(*atts, client);
        note.attEnd = client.atts.size();
        client.notes.push_back(note);
    }
}

// Which attachment codes a note's list holds; an empty code matches none.
class CodeSet
{
public:
    template <class It, class Code>
    CodeSet(It begin, It end, Code code)
    {
        for (It it = begin; it != end; ++it)
            if (!code(*it).empty())
                m_codes.insert(code(*it));
    }
    bool Contains(std::string_view code) const { return !code.empty() && m_codes.count(code) != 0; }

private:
    std::unordered_set<std::string_view> m_codes;
};

bool HasNul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// The times a client holds are the low 32 bits the tree reports.
uint32_t ServerTime(const NoteNode& note)
{
    return static_cast<uint32_t>(note.nDateModified);
}

// One comparison: the server's open copy against one client snapshot.
class DocComparison
{
public:
    DocComparison(DocRouteRequest& route, const ClientDoc& client)
        : m_route(route),
          m_doc(*route.doc),
          m_client(client),
          m_dynamic(route.Dynamic()),
          m_alloc(m_reply.GetAllocator()),
          m_ops(rapidjson::kArrayType),
          m_srvById(IndexServerNotes())
    {
        m_reply.SetObject();
        MatchClientNotes();
    }

    void CompareDocumentProps();
    void ReportNotesClientLacks();
    void CompareClientNotes();
    rapidjson::Document& Reply()
    {
        m_reply.AddMember("operations", m_ops, m_alloc);
        return m_reply;
    }

private:
    IdIndex IndexServerNotes() const;
    IdIndex IndexClientNotes() const;
    std::vector<int> ServerParents() const;
    std::vector<int> ClientParents();
    static int Find(const IdIndex& index, std::string_view id);
    void MatchClientNotes();
    bool ClientHas(size_t srvIdx) const;
    // Built on first use: copies that agree on every note need none of them.
    const IdIndex& ClientIndex();
    AncestorMarks& R1();
    AncestorMarks& R2();
    AncestorMarks& R3();
    const std::vector<int>& ClientParentsOnce();

    void ReportClientOnly(const ClientNote& c);
    bool DeletedOnServer(const ClientNote& c) const;
    void CompareNote(const ClientNote& c, int sIdx);
    void CompareAttachments(const ClientNote& c, const NoteNode& s, const std::vector<AttInfo>& srvAtts);
    bool AttDeleted(std::string_view noteId, int index, std::string_view code, std::string_view hash) const;

    void Add(int code, std::string_view id, std::string_view pid, int pos, bool local, uint32_t modified,
             std::string_view title);
    void AddByNoteRule(int code, const ClientNote& c, const NoteNode& s);
    // Appends the document-level operation; true when "local".
    bool AddByDocRule(int code, std::string_view serverTitle);

    DocRouteRequest& m_route;
    NoteDocument& m_doc;
    const ClientDoc& m_client;
    FormatIO_DynamicBase* m_dynamic;
    rapidjson::Document m_reply;
    rapidjson::Document::AllocatorType& m_alloc;
    rapidjson::Value m_ops;
    const IdIndex m_srvById;           // ID text -> server node index (a later note wins)
    std::vector<int> m_cliToSrv;       // per snapshot note: its server node index, -1 none
    std::vector<uint8_t> m_srvSeen;    // per server node index: some snapshot note has its ID
    std::optional<IdIndex> m_cliById;  // ID text -> snapshot index (a later element wins)
    std::optional<std::vector<int>> m_cliParents;
    std::optional<AncestorMarks> m_r1;  // server notes the client lacks, reported
    std::optional<AncestorMarks> m_r2;  // client notes deleted on the server, reported
    std::optional<AncestorMarks> m_r3;  // client notes the server lacks, reported
};

void DocComparison::MatchClientNotes()
{
    m_cliToSrv.resize(m_client.notes.size());
    m_srvSeen.assign(m_doc.GetNodeList().size(), 0);
    for (size_t k = 0; k < m_client.notes.size(); ++k) {
        const int sIdx = Find(m_srvById, m_client.notes[k].id);
        m_cliToSrv[k] = sIdx;
        if (sIdx >= 0)
            m_srvSeen[static_cast<size_t>(sIdx)] = 1;
    }
}

// A server ID held by several notes is seen at the note the index keeps.
bool DocComparison::ClientHas(size_t srvIdx) const
{
    const std::vector<NoteNode>& nodes = m_doc.GetNodeList();
    const int idx = m_srvById.size() == nodes.size() ? static_cast<int>(srvIdx) : Find(m_srvById, nodes[srvIdx].strID);
    return idx >= 0 && m_srvSeen[static_cast<size_t>(idx)] != 0;
}

// The value in `slot`, made by `make` on first use.
template <class T, class Make>
T& Once(std::optional<T>& slot, Make make)
{
    if (!slot)
        slot.emplace(make());
    return *slot;
}

const IdIndex& DocComparison::ClientIndex()
{
    return Once(m_cliById, [this] { return IndexClientNotes(); });
}

const std::vector<int>& DocComparison::ClientParentsOnce()
{
    return Once(m_cliParents, [this] { return ClientParents(); });
}

AncestorMarks& DocComparison::R1()
{
    return Once(m_r1, [this] { return AncestorMarks(ServerParents()); });
}

AncestorMarks& DocComparison::R2()
{
    return Once(m_r2, [this] { return AncestorMarks(ClientParentsOnce()); });
}

AncestorMarks& DocComparison::R3()
{
    return Once(m_r3, [this] { return AncestorMarks(ClientParentsOnce()); });
}

int DocComparison::Find(const IdIndex& index, std::string_view id)
{
    if (id.empty())
        return -1;
    const auto it = index.find(id);
    return it == index.end() ? -1 : it->second;
}

// Only the notes that exist are indexed, whatever the document's note count
// says.
IdIndex DocComparison::IndexServerNotes() const
{
    const std::vector<NoteNode>& nodes = m_doc.GetNodeList();
    IdIndex index;
    index.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        index[nodes[i].strID] = static_cast<int>(i);
    return index;
}

IdIndex DocComparison::IndexClientNotes() const
{
    IdIndex index;
    index.reserve(m_client.notes.size());
    for (size_t i = 0; i < m_client.notes.size(); ++i)
        index[m_client.notes[i].id] = static_cast<int>(i);
    return index;
}

std::vector<int> DocComparison::ServerParents() const
{
    const std::vector<NoteNode>& nodes = m_doc.GetNodeList();
    std::vector<int> parents(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        parents[i] = Find(m_srvById, nodes[i].strParentID);
    return parents;
}

std::vector<int> DocComparison::ClientParents()
{
    const IdIndex& index = ClientIndex();
    std::vector<int> parents(m_client.notes.size());
    for (size_t i = 0; i < m_client.notes.size(); ++i)
        parents[i] = Find(index, m_client.notes[i].pid);
    return parents;
}

void DocComparison::Add(int code, std::string_view id, std::string_view pid, int pos, bool local, uint32_t modified,
                        std::string_view title)
{
    // An empty view may carry no pointer at all; the JSON value needs one.
    auto text = [this](std::string_view s) {
        return rapidjson::Value(s.empty() ? "" : s.data(), static_cast<rapidjson::SizeType>(s.size()), m_alloc);
    };
    rapidjson::Value op(rapidjson::kObjectType);
    op.AddMember("op", code, m_alloc);
    op.AddMember("id", text(id), m_alloc);
    op.AddMember("pid", text(pid), m_alloc);
    op.AddMember("pos", pos, m_alloc);
    op.AddMember("local", local, m_alloc);
    op.AddMember("modified", modified, m_alloc);
    op.AddMember("title", text(title), m_alloc);
    m_ops.PushBack(op, m_alloc);
}

// The newer side wins; equal times go to the server.
void DocComparison::AddByNoteRule(int code, const ClientNote& c, const NoteNode& s)
{
    if (c.modified > ServerTime(s))
        Add(code, c.id, c.pid, c.pos, false, c.modified, c.title);
    else
        Add(code, s.strID, s.strParentID, s.nPos, true, ServerTime(s), s.strTitle);
}

bool DocComparison::AddByDocRule(int code, std::string_view serverTitle)
{
    const bool local = m_doc.m_nPropModified > static_cast<int64_t>(m_client.propsModified);
    const uint32_t modified = local ? static_cast<uint32_t>(m_doc.m_nPropModified) : m_client.propsModified;
    Add(code, {}, {}, -1, local, modified, local ? serverTitle : std::string_view());
    return local;
}

void DocComparison::CompareDocumentProps()
{
    const unsigned srvTime = static_cast<unsigned>(m_doc.m_nPropModified);
    const unsigned cliTime = m_client.propsModified;
    // Titles and authors are the user's own text: trace level only.
    auto compareText = [&](int code, const char* what, const std::string& srv, const std::string& cli) {
        if (srv == cli)
            return;
        const bool local = AddByDocRule(code, srv);
        xLog(LOG_TRACE, "Document %s changed: S[%s](modified: %u), C[%s](modified: %u), local=%d, title=%s\n", what,
             srv.c_str(), srvTime, cli.c_str(), cliTime, local ? 1 : 0, local ? srv.c_str() : "");
    };
    compareText(OP_DOC_TITLE, "title", m_doc.m_strTitle, m_client.title);
    if (m_doc.m_bReadOnly != m_client.readOnly) {
        const bool local = AddByDocRule(OP_DOC_READ_ONLY, {});
        xLog(LOG_DEBUG, "Document read only flag changed: S(ro: %u)(modified: %u), C(ro: %u)(modified: %u), local=%d\n",
             m_doc.m_bReadOnly ? 1u : 0u, srvTime, m_client.readOnly ? 1u : 0u, cliTime, local ? 1 : 0);
    }
    compareText(OP_DOC_AUTHOR, "author", m_doc.m_strAuthor, m_client.author);
    if (m_doc.CalcBookmarkListHash() != m_client.bookmarksHash) {
        const bool local = AddByDocRule(OP_DOC_BOOKMARKS, {});
        xLog(LOG_DEBUG, "Document bookmarks changed: S(modified: %u), C(modified: %u), local=%d\n", srvTime, cliTime,
             local ? 1 : 0);
    }
    if (m_doc.CalcCustomPropsHash() != m_client.customPropsHash) {
        const bool local = AddByDocRule(OP_DOC_CUSTOM_PROPS, {});
        xLog(LOG_DEBUG, "Document custom properties changed: S(modified: %u), C(modified: %u), local=%d\n", srvTime,
             cliTime, local ? 1 : 0);
    }
}

// A branch the client lacks is reported once, at the first of its notes in
// server order whose ancestors are not reported yet.
void DocComparison::ReportNotesClientLacks()
{
    const std::vector<NoteNode>& nodes = m_doc.GetNodeList();
    DocumentIterator iterator(m_doc);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NoteNode& n = nodes[i];
        if (ClientHas(i))
            continue;
        if (R1().ChainMarked(Find(m_srvById, n.strParentID))) {
            xLog(LOG_DEBUG,
                 "Skip reporting client doc note [%s] as missing, because it will be added through its ancestor\n",
                 n.strID.c_str());
            continue;
        }
        R1().Mark(Find(m_srvById, n.strID));
        Add(OP_NOTE_ONE_SIDE, n.strID, n.strParentID, n.nPos, true, ServerTime(n), n.strTitle);
        xLog(LOG_TRACE, "Client doc is missing note [%s](idx:%d, rec: %d): (%s)\n", n.strID.c_str(),
             static_cast<int>(i), iterator.NodeIdx2RecursiveIdx(static_cast<int>(i)), n.strTitle.c_str());
    }
}

void DocComparison::CompareClientNotes()
{
    for (size_t k = 0; k < m_client.notes.size(); ++k) {
        const ClientNote& c = m_client.notes[k];
        if (m_cliToSrv[k] < 0)
            ReportClientOnly(c);
        else
            CompareNote(c, m_cliToSrv[k]);
    }
}

// The deletion log decides when it has a row for the note: a deletion later
// than the client's last change wins, an earlier one means the client's newer
// note is to be uploaded. Without a row the document's own deleted set
// decides (it holds the descendants of a deleted branch, which the log does
// not record).
bool DocComparison::DeletedOnServer(const ClientNote& c) const
{
    long long date = 0;
    // Logged IDs never hold a NUL byte; such an ID has no row (and must not
    // be cut short into another note's ID).
    if (!HasNul(c.id) && storage.GetNodeDeleted(m_route.id, std::string(c.id).c_str(), date))
        return date > static_cast<long long>(c.modified);
    return m_doc.m_mapDeletedNotes.count(std::string(c.id)) != 0;
}

void DocComparison::ReportClientOnly(const ClientNote& c)
{
    const bool deleted = DeletedOnServer(c);
    AncestorMarks& reported = deleted ? R2() : R3();
    const IdIndex& index = ClientIndex();
    const int self = Find(index, c.id);
    const bool throughAncestor = reported.ChainMarked(Find(index, c.pid));
    reported.Mark(self);
    const std::string id(c.id);
    if (throughAncestor) {
        if (deleted)
            xLog(LOG_DEBUG,
                 "Skip reporting server note [%s] as deleted, because it will be deleted through its "
                 "ancestor\n",
                 id.c_str());
        else
            xLog(LOG_DEBUG,
                 "Skip reporting server note [%s] as missing, because it will be added through its "
                 "ancestor\n",
                 id.c_str());
        return;
    }
    if (deleted) {
        Add(OP_NOTE_DELETED, c.id, c.pid, c.pos, true, c.modified, c.title);
        return;
    }
    Add(OP_NOTE_ONE_SIDE, c.id, c.pid, c.pos, false, c.modified, c.title);
    xLog(LOG_TRACE, "Server doc is missing note [%s]: (%s)\n", id.c_str(), std::string(c.title).c_str());
}

void DocComparison::CompareNote(const ClientNote& c, int sIdx)
{
    NoteNode& s = m_doc.GetNodeByIdx(static_cast<uint64_t>(sIdx));
    const uint32_t srvTime = ServerTime(s);
    if (c.hash != s.strHashHtml) {
        xLog(LOG_DEBUG, "Note contents differ: S(modified: %u, hash: %s), C(modified: %u, hash: %s)\n", srvTime,
             s.strHashHtml.c_str(), c.modified, std::string(c.hash).c_str());
        AddByNoteRule(OP_NOTE_CONTENT, c, s);
    } else if (c.modified != srvTime) {
        xLog(LOG_DEBUG, "Note props differ: S(modified: %u), C(modified: %u)\n", srvTime, c.modified);
        AddByNoteRule(OP_NOTE_TIME, c, s);
    }
    // A new place among the same siblings with unchanged times is the echo
    // of a sibling's move, not a move of this note.
    if (c.pid != s.strParentID || (c.pos != s.nPos && c.modified != srvTime)) {
        xLog(LOG_TRACE, "Note [%s] moved (srv modified: %s, cli modified: %s)\n", std::string(c.title).c_str(),
             Timestamp(s.nDateModified).GetString().c_str(), Timestamp(c.modified).GetString().c_str());
        AddByNoteRule(OP_NOTE_MOVED, c, s);
    }
    if (c.title != s.strTitle)
        AddByNoteRule(OP_NOTE_TITLE, c, s);

    // Of an incremental format only the attachment list is asked for, and
    // given back after the note is compared: the hashes are those the tree
    // reports, and fetching the text would compute missing ones and make
    // the note differ from what the client was told.
    bool fetched = false;
    std::vector<AttInfo>& atts = ListedAttachments(s, m_dynamic, &fetched);
    CompareAttachments(c, s, atts);
    if (fetched && sIdx != m_doc.m_nCurNote)
        atts.clear();
}

bool DocComparison::AttDeleted(std::string_view noteId, int index, std::string_view code, std::string_view hash) const
{
    if (!code.empty() && m_doc.m_mapDeletedAtts.count(std::string(code)) != 0)
        return true;
    long long date = 0;
    return !HasNul(noteId) && !HasNul(hash) &&
           storage.GetAttDeleted(m_route.id, std::string(noteId).c_str(), index, std::string(hash).c_str(), date);
}

void DocComparison::CompareAttachments(const ClientNote& c, const NoteNode& s, const std::vector<AttInfo>& srvAtts)
{
    const auto cliBegin = m_client.atts.begin() + static_cast<std::ptrdiff_t>(c.attBegin);
    const auto cliEnd = m_client.atts.begin() + static_cast<std::ptrdiff_t>(c.attEnd);
    if (srvAtts.empty() && cliBegin == cliEnd)
        return;
    const CodeSet cliCodes(cliBegin, cliEnd, [](const ClientAtt& a) { return a.code; });
    const CodeSet srvCodes(srvAtts.begin(), srvAtts.end(),
                           [](const AttInfo& a) { return std::string_view(a.strCode); });
    const std::string noteId(c.id);
    auto opTitle = [&c](std::string_view attTitle) {
        std::string title(c.title);
        title += " (";
        title += attTitle;
        title += ")";
        return title;
    };

    for (size_t i = 0; i < srvAtts.size(); ++i) {
        const AttInfo& a = srvAtts[i];
        if (cliCodes.Contains(a.strCode) || AttDeleted(s.strID, static_cast<int>(i), a.strCode, a.strHash))
            continue;
        const std::string title = opTitle(a.strTitle);
        xLog(LOG_TRACE, "Attachment '%s' (note:'%s')[%s] should be inserted on client\n", a.strCode.c_str(),
             noteId.c_str(), title.c_str());
        Add(OP_ATT_ONE_SIDE, s.strID, a.strCode, static_cast<int>(i), true, ServerTime(s), title);
    }
    for (auto it = cliBegin; it != cliEnd; ++it) {
        const ClientAtt& b = *it;
        if (srvCodes.Contains(b.code))
            continue;
        const std::string title = opTitle(b.title);
        const bool deleted = AttDeleted(c.id, b.index, b.code, b.hash);
        xLog(LOG_TRACE, "Attachment '%s' (note:'%s')[%s] should be %s\n", std::string(b.code).c_str(), noteId.c_str(),
             title.c_str(), deleted ? "deleted on client" : "inserted on server");
        Add(deleted ? OP_ATT_DELETED : OP_ATT_ONE_SIDE, c.id, b.code, b.index, deleted, c.modified, title);
    }
}

}  // namespace

void REST_DocCompare(xHttpRequest& request, xHttpResponse& response)
{
    DocRouteRequest route;
    if (!route.Begin(request, response))
        return;
    xLog(LOG_DEBUG, "Document compare executed in thread %d!\n", static_cast<int>(Thread::GetCurrentThreadID()));
    ClientDoc client;
    const rapidjson::Value* notes = JsonGetArray(route.body, "notes");
    if (!JsonGetString(route.body, "title", client.title) || notes == nullptr)
        return RestInvalidParameters(response);
    ReadClientProps(route.body, client);
    if (!route.OpenDocument(response))
        return;
    NoteDocument& doc = *route.doc;
    if (doc.GetNodeCount() != static_cast<int>(doc.GetNodeList().size()))
        xLog(LOG_ERROR, "Document note count mismatch!\n");
    xLog(LOG_DEBUG, "Document contains %d notes!\n", doc.GetNodeCount());

    ReadClientNotes(*notes, client);
    StopWatch watch;
    DocComparison comparison(route, client);
    comparison.CompareDocumentProps();
    comparison.ReportNotesClientLacks();
    comparison.CompareClientNotes();
    std::string elapsed;
    StopWatch::FormatDiffMsec(watch.GetElapsedMiliSeconds(), elapsed);
    xLog(LOG_INFO, "Document Compare - compared documents in %s\n", elapsed.c_str());
    SetJsonResponse(comparison.Reply(), request, response);
}
