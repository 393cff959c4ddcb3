// Lazy note fetch: copies the parts of one note that a NODE_ mask names from
// the database into the in-memory note. Every query selects by the note's ID
// as a bound parameter. Offsets, lengths and positions come from the file and
// are checked before they reach the rich-text model: an offset outside the
// note's content is dropped (logged), never used as an index.
#include "formats/FormatIOSqlite.h"

#include "Icons.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "logger.h"

#include <algorithm>
#include <climits>
#include <string>

namespace {

// Content offsets and lengths of the rich-text model are 32-bit; a stored
// value outside that range cannot name any position of a note.
bool ReadOffset(CppSQLite3Query& q, int col, int& out)
{
    const long long v = q.getInt64Field(col, -1);
    if (v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

std::string Blob(CppSQLite3Query& q, int col)
{
    int len = 0;
    const unsigned char* data = q.fieldIsNull(col) ? nullptr : q.getBlobField(col, len);
    return data && len > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)) : std::string();
}

// A prepared query with the note ID bound to its one parameter.
// The statement is a kept one: a load of a branch fetches every note.
CppSQLite3Query QueryForNote(SqliteStatementCache& statements, const char* sql, const std::string& id,
                             SqliteStatementLease& st, CppSQLite3Exception& err)
{
    st = statements.Lend(sql, err);
    st->bind(1, id.c_str(), &err);
    return st->execQuery(&err);
}

}  // namespace

void FormatIO_Sqlite::LogFetchFailure(const char* sql, const CppSQLite3Exception& err) const
{
    xLog(LOG_ERROR, "Sqlite format [fetch node info]: Sql [%s] failed! Error: %s\n", sql,
         err.errorMessage() ? err.errorMessage() : "");
}

template <class OnRow>
void FormatIO_Sqlite::FetchRows(const char* sql, const std::string& id, OnRow&& onRow)
{
    CppSQLite3Exception err;
    SqliteStatementLease st;
    CppSQLite3Query q = QueryForNote(m_statements, sql, id, st, err);
    for (; !q.eof() && err.errorCode() == 0; q.nextRow(&err))
        onRow(q);
    if (err.errorCode() != 0)
        LogFetchFailure(sql, err);
}

void FormatIO_Sqlite::FetchNodeInfo(NoteNode& note, unsigned mask)
{
    if (note.strID.empty() || !m_db.isOpen())
        return;
    if (mask == NODE_TAGS && IsKnownUntagged(note.strID)) {
        // What FetchTags would find: no row (a merge counts the tags of
        // every note it stored).
        note.SetKeywords("");
        return;
    }
    struct Fetcher {
        unsigned bits;
        void (FormatIO_Sqlite::*fetch)(NoteNode&, NodeFetch&);
    };
    // Text first: pictures check their offsets against it, and the info's
    // hashes replace the ones the text brought.
    static constexpr Fetcher kFetchers[] = {
        {NODE_TEXT, &FormatIO_Sqlite::FetchText},
        {NODE_FORMATTING, &FormatIO_Sqlite::FetchFormatting},
        {NODE_ANCHORS, &FormatIO_Sqlite::FetchAnchors},
        {NODE_ATTACHMENTS | NODE_ATTACHMENTS_INFO, &FormatIO_Sqlite::FetchAttachments},
        {NODE_PICTURES | NODE_PICTURES_INFO, &FormatIO_Sqlite::FetchPictures},
        {NODE_LINKS, &FormatIO_Sqlite::FetchLinks},
        {NODE_INFO, &FormatIO_Sqlite::FetchInfo},
        {NODE_TAGS, &FormatIO_Sqlite::FetchTags},
        {NODE_PROPERTIES, &FormatIO_Sqlite::FetchProperties},
    };
    NodeFetch fetch{mask};
    for (const Fetcher& f : kFetchers)
        if (mask & f.bits)
            (this->*f.fetch)(note, fetch);
    FinishFetchedNote(note, fetch);
}

// Text with both hashes; missing hashes are computed at the end, once every
// part of the note is in memory (an HTML hash computed here would render
// the note without its formatting, pictures and links).
void FormatIO_Sqlite::FetchText(NoteNode& note, NodeFetch& fetch)
{
    const char sql[] = "SELECT note_text, hash, hash_html FROM notes WHERE note_id=?";
    CppSQLite3Exception err;
    SqliteStatementLease st;
    CppSQLite3Query q = QueryForNote(m_statements, sql, note.strID, st, err);
    if (err.errorCode() != 0)
        LogFetchFailure(sql, err);
    const bool row = err.errorCode() == 0 && !q.eof();
    const std::string text = row ? q.getStringField(0) : "";
    const std::string hash = row ? q.getStringField(1) : "";
    const std::string hashHtml = row ? q.getStringField(2) : "";
    note.EnsureDataAllocated();
    note.SetText(text.c_str(), hash.c_str(), hashHtml.c_str(), false);
    if (hash.empty())
        note.strHash.clear();
    if (hashHtml.empty())
        note.strHashHtml.clear();
    fetch.hashesMissing = hash.empty() || hashHtml.empty();
}

void FormatIO_Sqlite::FetchFormatting(NoteNode& note, NodeFetch&)
{
    note.EnsureDataAllocated();
    FmtInfoList& list = note.pData->richText.lstFmt;
    list.Clear();
    FetchRows("SELECT note_offset, fmt_tag, fmt_color, fmt_font, fmt_value FROM formatting WHERE note_id=?", note.strID,
              [&](CppSQLite3Query& q) {
                  FmtInfo tag;
                  if (!ReadOffset(q, 0, tag.nOffset))
                      return;
                  tag.nType = static_cast<int>(std::clamp<long long>(q.getInt64Field(1, -1), INT_MIN, INT_MAX));
                  ParseStoredColour(q.getStringField(2), tag.color);
                  tag.strFont = q.getStringField(3);
                  if (!q.fieldIsNull(4))
                      tag.nValue = static_cast<int>(std::clamp<long long>(q.getInt64Field(4, 100), INT_MIN, INT_MAX));
                  list.Append(tag);
              });
}

void FormatIO_Sqlite::FetchAnchors(NoteNode& note, NodeFetch&)
{
    note.EnsureDataAllocated();
    AnchorInfoList& list = note.pData->richText.lstAnchors;
    list.Clear();
    FetchRows("SELECT anc_name, anc_offset FROM anchors WHERE note_id=?", note.strID, [&](CppSQLite3Query& q) {
        AnchorInfo anchor;
        anchor.strName = q.getStringField(0);
        if (ReadOffset(q, 1, anchor.nOffset))
            list.Append(anchor, 0);
    });
}

// With NODE_ATTACHMENTS the data, else only the size.
void FormatIO_Sqlite::FetchAttachments(NoteNode& note, NodeFetch& fetch)
{
    note.EnsureDataAllocated();
    std::vector<AttInfo>& list = note.pData->lstAttachments;
    list.clear();
    const bool withData = (fetch.mask & NODE_ATTACHMENTS) != 0;
    if (!withData)
        note.bHasAttachments = false;
    const char kWithData[] =
        "SELECT att_title, att_data, hash, att_code, att_target FROM attachments WHERE note_id=? ORDER BY note_pos";
    const char kInfoOnly[] =
        "SELECT att_title, att_size, hash, att_code, att_target FROM attachments WHERE note_id=? ORDER BY note_pos";
    const char* sql = withData ? kWithData : kInfoOnly;
    FetchRows(sql, note.strID, [&](CppSQLite3Query& q) {
        AttInfo att;
        att.strTitle = q.getStringField(0);
        if (withData) {
            att.strData = Blob(q, 1);
            att.nSize = static_cast<int32_t>(std::min<size_t>(att.strData.size(), INT32_MAX));
        } else {
            att.nSize = static_cast<int32_t>(std::clamp<long long>(q.getInt64Field(1, 0), 0, INT32_MAX));
        }
        att.strHash = q.getStringField(2);
        att.strCode = q.getStringField(3);
        att.strTarget = q.getStringField(4);
        list.push_back(std::move(att));
        note.bHasAttachments = true;
    });
}

// With NODE_PICTURES the data, else only the place and kind. A picture
// offset beyond the content is dropped; without the data it is checked
// always, with the data only when the text came along.
void FormatIO_Sqlite::FetchPictures(NoteNode& note, NodeFetch& fetch)
{
    note.EnsureDataAllocated();
    RichText& rt = note.pData->richText;
    rt.lstPictures.Clear();
    const bool withData = (fetch.mask & NODE_PICTURES) != 0;
    const bool checkOffset = !withData || (fetch.mask & NODE_TEXT);
    const char kWithData[] =
        "SELECT note_offset, image_title, image_data, is_png, image_id FROM images WHERE note_id=? ORDER BY note_offset";
    const char kInfoOnly[] =
        "SELECT note_offset, image_title, is_png, image_id FROM images WHERE note_id=? ORDER BY note_offset";
    const char* sql = withData ? kWithData : kInfoOnly;
    FetchRows(sql, note.strID, [&](CppSQLite3Query& q) {
        PixInfo picture;
        int col = 0;
        const bool offsetOk = ReadOffset(q, col++, picture.nOffset);
        picture.strName = q.getStringField(col++);
        if (withData) {
            if (q.fieldIsNull(col)) {
                xLog(LOG_WARNING, "Empty image buffer detected!\n");
                return;
            }
            picture.strData = Blob(q, col++);
        }
        picture.bPNG = q.getInt64Field(col++, 0) > 0;
        picture.nRowID = q.getInt64Field(col++, 0);
        // Pictures are not yet counted in the total length while the list
        // fills, so this is the text length plus the pictures taken so far.
        const int total = rt.GetTotalLength();
        if (!offsetOk || picture.nOffset < 0 || (checkOffset && picture.nOffset > total)) {
            xLog(LOG_WARNING, "Image with invalid offset detected (offset=%d, total size=%d)!\n",
                 offsetOk ? picture.nOffset : -1, total);
            return;
        }
        rt.lstPictures.Push(picture);
    });
}

// A link at a negative offset is the note's own (the whole-note link).
void FormatIO_Sqlite::FetchLinks(NoteNode& note, NodeFetch&)
{
    note.EnsureDataAllocated();
    LinkInfoList& list = note.pData->richText.lstLinks;
    list.clear();
    FetchRows(
        "SELECT note_offset, lnk_length, target_url, target_note_id FROM links WHERE note_id=? ORDER BY note_offset",
        note.strID, [&](CppSQLite3Query& q) {
            LinkInfo link;
            if (!ReadOffset(q, 0, link.nOffset) || !ReadOffset(q, 1, link.nLength))
                return;
            link.strURL = q.getStringField(2);
            link.strNoteID = q.getStringField(3);
            if (link.strURL.rfind("file://http://", 0) == 0 || link.strURL.rfind("file://ftp://", 0) == 0)
                link.strURL.erase(0, 7);
            link.RecalcRelative();
            if (link.nOffset < 0)
                note.pData->link = link;
            else
                list.Append(link, 0);
        });
}

// The note's attributes; a failed query or a missing row leaves them as
// they were.
void FormatIO_Sqlite::FetchInfo(NoteNode& note, NodeFetch& fetch)
{
    const char sql[] =
        "SELECT date_created, date_modified, icon_type, icon_info, is_finished, is_expanded, "
        "use_custom_txt_color, use_custom_bkg_color, use_custom_font, custom_txt_color, custom_bkg_color, "
        "custom_font, hash, hash_html FROM notes WHERE note_id=?";
    CppSQLite3Exception err;
    SqliteStatementLease st;
    CppSQLite3Query q = QueryForNote(m_statements, sql, note.strID, st, err);
    if (err.errorCode() != 0) {
        LogFetchFailure(sql, err);
        return;
    }
    if (q.eof())
        return;
    note.nDateCreated = q.getInt64Field(0, 0);
    note.nDateModified = q.getInt64Field(1, 0);
    note.nIconType = static_cast<int32_t>(std::clamp<long long>(q.getInt64Field(2, -2), INT_MIN, INT_MAX));
    note.strIconInfo = q.getStringField(3);
    note.bFinished = q.getInt64Field(4, 0) > 0;
    note.bExpanded = q.getInt64Field(5, 0) > 0;
    note.bUseCustomTxtColor = q.getInt64Field(6, 0) > 0;
    note.bUseCustomBkgColor = q.getInt64Field(7, 0) > 0;
    note.bUseCustomFont = q.getInt64Field(8, 0) > 0;
    ParseStoredColour(q.getStringField(9), note.colorText);
    ParseStoredColour(q.getStringField(10), note.colorBkg);
    note.strCustomFont = q.getStringField(11);
    note.strHash = q.getStringField(12);
    note.strHashHtml = q.getStringField(13);
    NormalizeBuiltinIcon(note);
    if (fetch.mask & NODE_TEXT)
        fetch.hashesMissing = note.strHash.empty() || note.strHashHtml.empty();
}

// The tags as the keywords text ";a;b;" (empty without tags).
void FormatIO_Sqlite::FetchTags(NoteNode& note, NodeFetch&)
{
    std::string keywords;
    FetchRows(
        "SELECT tags.tag_name FROM tags, tags_notes WHERE tags.tag_id=tags_notes.tag_id AND "
        "tags_notes.note_id=?",
        note.strID, [&](CppSQLite3Query& q) {
            if (keywords.empty())
                keywords = ";";
            keywords += q.getStringField(0);
            keywords += ";";
        });
    note.SetKeywords(keywords.c_str());
}

void FormatIO_Sqlite::FetchProperties(NoteNode& note, NodeFetch&)
{
    note.EnsureDataAllocated();
    std::vector<CustomProperty>& list = note.pData->lstProperties;
    list.clear();
    FetchRows("SELECT prop_name, prop_value FROM custom_properties WHERE note_id=?", note.strID,
              [&](CppSQLite3Query& q) { list.emplace_back(q.getStringField(0), q.getStringField(1)); });
}

// Formatting is fixed once the text and every list in it are in; only then
// is the note complete enough to render for its HTML hash.
void FormatIO_Sqlite::FinishFetchedNote(NoteNode& note, const NodeFetch& fetch)
{
    const unsigned kWholeText = NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_FORMATTING | NODE_ANCHORS;
    if ((fetch.mask & kWholeText) == kWholeText)
        note.FixFormatting(this);
    if ((fetch.mask & NODE_TEXT) && fetch.hashesMissing && note.pData) {
        const std::string text = note.pData->richText.strText;
        note.SetText(text.c_str(), note.strHash.c_str(), note.strHashHtml.c_str(), true);
    }
}

void FormatIO_Sqlite::FetchNodeAtt(NoteNode& note, int index)
{
    note.EnsureDataAllocated();
    std::vector<AttInfo>& list = note.pData->lstAttachments;
    const int count = static_cast<int>(list.size());
    if (index < 0 || index >= count) {
        xLog(LOG_ERROR, "Sqlite: failed to fetch node attachment: %d (total att: %d)\n", index, count);
        return;
    }
    if (!m_db.isOpen())
        return;
    const char sql[] =
        "SELECT att_title, att_data, hash, att_code, att_target FROM attachments WHERE note_id=? "
        "ORDER BY note_pos LIMIT 1 OFFSET ?";
    CppSQLite3Exception err;
    CppSQLite3Statement st = m_db.compileStatement(sql, &err);
    st.bind(1, note.strID.c_str(), &err);
    st.bind(2, index, &err);
    CppSQLite3Query q = st.execQuery(&err);
    if (err.errorCode() != 0) {
        LogFetchFailure(sql, err);
        return;
    }
    if (q.eof())
        return;
    AttInfo& att = list[static_cast<size_t>(index)];
    att.strTitle = q.getStringField(0);
    att.strData = Blob(q, 1);
    att.nSize = static_cast<int32_t>(std::min<size_t>(att.strData.size(), INT32_MAX));
    att.strHash = q.getStringField(2);
    att.strCode = q.getStringField(3);
    att.strTarget = q.getStringField(4);
}
