// Native HTML reader: construction, the tag-name table, dispatch of the
// tokenizer's callbacks, the document-structure tags, the property comments
// and the completion of a note.
#include "formats/FormatIOHtml.h"

#include "FilePath.h"
#include "GuiControllerBase.h"
#include "Icons.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RichText.h"
#include "StringUtf8.h"
#include "Timestamp.h"
#include "formats/FormatIODynamicBase.h"
#include "formats/FormatIOHtmlText.h"
#include "formats/FormatIOHtmlTokens.h"
#include "formats/FormatIOHtmlWrite.h"
#include "logger.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Written only inside InitTokens and just read afterwards, so lookups take no lock. Adding names
// later would race with readers on other threads.
std::unordered_map<std::string, int> g_mapTokens;
std::once_flag g_bTokensInited;

// Handler threads of the server construct format objects at the same time;
// call_once makes the one filling safe and visible to all of them.
void InitTokens()
{
    // Each table name is stored twice, as spelled in the table and in lower case. A tag in some
    // other mix of cases misses both entries and LookupToken gives TOK_NONE.
    std::call_once(g_bTokensInited, [] {
        for (const HtmlToken& row : HtmlTokens) {
            std::string name = row.szName;
            g_mapTokens[name] = row.nId;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return (char)std::tolower(c); });
            g_mapTokens[name] = row.nId;
        }
        g_szBullet = "\xE2\x80\xA2";
    });
}

// A name that is not in the table yields 0 and is never added.
int LookupToken(const std::string& name)
{
    auto it = g_mapTokens.find(name);
    return it == g_mapTokens.end() ? TOK_NONE : it->second;
}

// Byte-wise comparison after a length check. The casts to unsigned char matter: tolower on a
// negative char, as in UTF-8 text, is undefined.
bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

// On a mismatch rest stays as it was, which lets the long else-if chains below share one variable.
// A text shorter than the prefix simply does not match.
bool StartsWith(const std::string& text, const char* prefix, std::string* rest = nullptr)
{
    const size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0)
        return false;
    if (rest)
        *rest = text.substr(n);
    return true;
}

// The C library's decimal conversion (leading digits, none gives 0),
// clamped instead of overflowing.
int64_t ToInt64(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

int ToInt(const std::string& text)
{
    // The clamp keeps the narrowing cast in range: "3000000000" gives 2147483647 and not a
    // negative number.
    return (int)std::clamp<int64_t>(ToInt64(text), INT_MIN, INT_MAX);
}

// The value of `key` ("content=\"") after position from, up to the next
// double quote.
std::string QuotedValueAfter(const std::string& params, size_t from, const char* key)
{
    // A missing key gives an empty string, and a missing closing quote gives everything up to the
    // end of params.
    size_t p = params.find(key, from);
    if (p == std::string::npos)
        return std::string();
    p += std::strlen(key);
    const size_t end = params.find('"', p);
    return params.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

}  // namespace

// Empty until the first FormatIO_HTML is constructed, as InitTokens fills it with the three UTF-8
// bytes of U+2022.
std::string g_szBullet;

// ---------------------------------------------------------------------------
// Construction

FormatIO_HTML::FormatIO_HTML()
{
    InitTokens();
}

FormatIO_HTML::~FormatIO_HTML()
{
    ReleaseDocumentFile();
}

// Takes the open file over by move, so this object now has to unlock and close it. m_bFileLocked
// tells ReleaseDocumentFile that there is something to release. With shareLock the lock that came
// with the file is given up first and then taken anew with Lock(false).
void FormatIO_HTML::KeepFile(File64& file, bool shareLock)
{
    m_fileKept = std::move(file);
    if (shareLock) {
        m_fileKept.Unlock();
        m_fileKept.Lock(false);
    }
    m_bFileLocked = true;
}

FormatIO_Base* FormatIO_HTML::Create()
{
    return new FormatIO_HTML();
}

int FormatIO_HTML::Save(const char* path, RecursiveTreeWalker& walker)
{
    return SaveNative(path, walker);
}

// Both mode bits are cleared first, so an object used for a second load does not keep the mode of
// the first. A formatId other than the two tested leaves both clear, which is the normal note-tree
// mode.
void FormatIO_HTML::PrepareLoad(int formatId)
{
    m_nFlags &= ~(unsigned)(HTML_FLAG_PLAIN | HTML_FLAG_OLD_FORMAT);
    if (formatId == FORMAT_HTML_GENERIC)
        m_nFlags |= HTML_FLAG_PLAIN;
    else if (formatId == FORMAT_HTML_OLD)
        m_nFlags |= HTML_FLAG_OLD_FORMAT;
}

// Gives what OnMeta found in the text just read. Both strings can be empty, and the result is true
// even then.
bool FormatIO_HTML::GetGeneratorInfo(std::string& app, std::string& version) const
{
    app = m_strGeneratorApp;
    version = m_strGeneratorVersion;
    return true;
}

bool FormatIO_HTML::GetOwnGeneratorInfo(std::string& app, std::string& version) const
{
    app = kGeneratorApp;
    version = kGeneratorVersion;
    return true;
}

// The flag makes repeated calls harmless, so the destructor can call this whether or not the file
// was released before.
void FormatIO_HTML::ReleaseDocumentFile()
{
    if (m_bFileLocked) {
        m_fileKept.Unlock();
        m_fileKept.Close();
        m_bFileLocked = false;
    }
}

// ---------------------------------------------------------------------------
// Small helpers

NoteNode* FormatIO_HTML::CurNote()
{
    // Null also while m_nCurNote is -1, for example after a DL start tag until the next DT.
    // Handlers use that to tell the document's properties from a note's.
    if (!m_pDoc || !m_pDoc->IsValidIndex(m_nCurNote))
        return nullptr;
    return &m_pDoc->GetNodeByIdx(m_nCurNote);
}

RichText& FormatIO_HTML::CurText(NoteNode& note)
{
    note.EnsureDataAllocated();
    return note.pData->richText;
}

int FormatIO_HTML::CurOffset(NoteNode& note)
{
    RichText& rt = CurText(note);
    if (rt.nTextLength < 0)
        rt.nTextLength = Utf8CharCount(rt.strText);
    return (int)std::min<int64_t>((int64_t)rt.nTextLength + m_nPictures, INT_MAX);
}

// Note text is kept valid UTF-8 so that the running character count stays
// exact across appends (an invalid byte becomes U+FFFD).
void FormatIO_HTML::AppendNoteText(NoteNode& note, const std::string& text)
{
    if (text.empty())
        return;
    RichText& rt = CurText(note);
    // An unknown length (negative) stays unknown after the append. Adding to it would give a false
    // count, while -1 makes CurOffset count the whole text when it next needs it.
    const int before = rt.nTextLength;
    // Valid text is appended as it is: a long run of text between two tags
    // is not copied once more on its way into the note.
    const bool valid = g_utf8_validate(text.data(), (gssize)text.size(), nullptr);
    const std::string repaired = valid ? std::string() : MakeValidUtf8(text);
    const std::string& piece = valid ? text : repaired;
    const int added = Utf8CharCount(piece);
    rt.strText += piece;
    rt.nTextLength = before < 0 ? -1 : (int)std::min<int64_t>((int64_t)before + added, INT_MAX);
}

namespace {

// Begin and end types come in pairs: 1 and 2 are family 0, 3 and 4 family 1, up to 33 and 34 as
// family 16. CloseTagAt relies on the same pairing when it adds 1 to a begin type. Any other type
// gives -1 and is left out of the family lists.
int FamilyOf(int type)
{
    return type >= 1 && type <= 34 ? (type - 1) / 2 : -1;
}

}  // namespace

// Keeps m_vecFamily, which holds for each family the list indexes of its tags in ascending order,
// so that searches need not walk the whole tag list. It is rebuilt when the current note or the
// list's size has changed. The note passed in must be the current one, since only m_nCurNote is
// compared. Code that changes a tag's type in place keeps the size, so it would have to set
// m_nFamilyNote to -1.
void FormatIO_HTML::SyncFamilies(NoteNode& note)
{
    const FmtInfoList& list = CurText(note).lstFmt;
    if (m_nFamilyNote == m_nCurNote && m_nFamilyTotal == list.size())
        return;
    for (std::vector<int>& v : m_vecFamily)
        v.clear();
    m_nFamilyTotal = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const int f = FamilyOf(list[i].nType);
        if (f >= 0)
            m_vecFamily[f].push_back((int)i);
        m_nFamilyTotal++;
    }
    m_nFamilyNote = m_nCurNote;
}

void FormatIO_HTML::PushTag(NoteNode& note, const FmtInfo& tag)
{
    // Synchronise before the append. The new index is the largest in the list, so push_back keeps
    // the family in order, and raising the total along with the list avoids a rebuild at the next
    // call.
    SyncFamilies(note);
    FmtInfoList& list = CurText(note).lstFmt;
    list.Append(tag);
    const int f = FamilyOf(tag.nType);
    if (f >= 0)
        m_vecFamily[f].push_back((int)list.size() - 1);
    m_nFamilyTotal++;
}

void FormatIO_HTML::RemoveTag(NoteNode& note, int index)
{
    SyncFamilies(note);
    FmtInfoList& list = CurText(note).lstFmt;
    if (index < 0 || index >= (int)list.size())
        return;
    // The type has to be read before list.Remove, because afterwards the index names another tag.
    const int f = FamilyOf(list[(size_t)index].nType);
    if (f >= 0) {
        std::vector<int>& v = m_vecFamily[f];
        for (size_t k = v.size(); k-- > 0;) {
            if (v[k] == index) {
                v.erase(v.begin() + (std::ptrdiff_t)k);
                break;
            }
        }
    }
    // Removals are of recent tags, so only the few indexes behind them move.
    for (std::vector<int>& v : m_vecFamily)
        for (size_t k = v.size(); k-- > 0 && v[k] > index;)
            v[k]--;
    list.Remove(index);
    m_nFamilyTotal--;
}

void FormatIO_HTML::InsertTagSorted(NoteNode& note, const FmtInfo& tag)
{
    SyncFamilies(note);
    // The tag may land in the middle of the list. Existing indexes from that place on move up by
    // one and the new index is then put between them: {2, 5, 7} with a tag inserted at 5 becomes
    // {2, 6, 8} and then {2, 5, 6, 8}.
    const int index = CurText(note).lstFmt.AppendSorted(tag);
    for (std::vector<int>& v : m_vecFamily)
        for (size_t k = v.size(); k-- > 0 && v[k] >= index;)
            v[k]++;
    const int f = FamilyOf(tag.nType);
    if (f >= 0) {
        std::vector<int>& v = m_vecFamily[f];
        size_t k = v.size();
        while (k > 0 && v[k - 1] > index)
            --k;
        v.insert(v.begin() + (std::ptrdiff_t)k, index);
    }
    m_nFamilyTotal++;
}

// The tag is placed at the current end of the note, pictures included, so call this before
// appending the text that a begin tag covers and after the text that an end tag closes. A null
// color or font leaves that field at its default.
void FormatIO_HTML::AddTag(NoteNode& note, int type, const GdkColor* color, const std::string* font, int value)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = CurOffset(note);
    if (color)
        tag.color = *color;
    if (font)
        tag.strFont = *font;
    tag.nValue = value;
    PushTag(note, tag);
}

// Index of the last begin tag of beginType that no end tag of its kind
// follows; -1.
int FormatIO_HTML::FindUnclosed(NoteNode& note, int beginType)
{
    SyncFamilies(note);
    const int f = FamilyOf(beginType);
    if (f < 0 || m_vecFamily[f].empty())
        return -1;
    // Only the family's last tag is looked at. After begin, end, begin the last begin is returned;
    // after begin, begin, end the result is -1, because an end tag comes last.
    const int last = m_vecFamily[f].back();
    return CurText(note).lstFmt[(size_t)last].nType == beginType ? last : -1;
}

// The first colour begin tag in list order at exactly offset; -1. Colour
// tags are only ever appended at the current offset, so their offsets grow
// with their place in the list.
int FormatIO_HTML::FindColourBeginAt(NoteNode& note, int offset)
{
    SyncFamilies(note);
    const FmtInfoList& list = CurText(note).lstFmt;
    // FamilyOf is not tested for -1 here, so FMT_COLOR_BEGIN must stay within the paired types 1
    // to 34.
    const std::vector<int>& v = m_vecFamily[FamilyOf(FMT_COLOR_BEGIN)];
    auto first =
        std::lower_bound(v.begin(), v.end(), offset, [&](int idx, int off) { return list[(size_t)idx].nOffset < off; });
    // The search lands on the first colour tag at this offset, which can be the end of the
    // previous run. Such end tags are stepped over until a begin tag turns up or the offset
    // changes.
    for (; first != v.end() && list[(size_t)*first].nOffset == offset; ++first)
        if (list[(size_t)*first].nType == FMT_COLOR_BEGIN)
            return *first;
    return -1;
}

// Appends the end tag of the begin tag at beginIndex at the current offset,
// carrying the begin's colour, font and value.
void FormatIO_HTML::CloseTagAt(NoteNode& note, int beginIndex)
{
    // A copy, not a reference: PushTag appends to the same list, which could move its elements.
    FmtInfo end = CurText(note).lstFmt[(size_t)beginIndex];
    end.nType += 1;
    end.nOffset = CurOffset(note);
    PushTag(note, end);
}

// Whether the content from start to the current end holds a character other
// than a blank, tab, CR or LF. The range is a suffix of the note, so it is
// walked from the end of the text: the cost is the range, not the note.
bool FormatIO_HTML::AnyTextSince(NoteNode& note, int start)
{
    RichText& rt = CurText(note);
    const int total = rt.GetTotalLength();
    if (start < 0 || start >= total)
        return false;
    int pictures = 0;
    // Counts the pictures in the range from the back and stops at the first one before start, so
    // lstPictures has to be in offset order.
    for (size_t k = rt.lstPictures.size(); k-- > 0 && rt.lstPictures[k].nOffset >= start;)
        pictures++;
    // Pictures take a position but have no bytes in strText. With "ab", a blank, a picture and a
    // blank the total is 5; from start 2 that leaves 5 - 2 - 1 = 2 characters to check, both
    // blanks, so the answer is false. A range of pictures alone is also false.
    int chars = total - start - pictures;
    const std::string& text = rt.strText;
    size_t pos = text.size();
    while (chars > 0 && pos > 0) {
        --pos;
        const unsigned char c = (unsigned char)text[pos];
        if ((c & 0xC0) == 0x80)
            continue;  // inside a character; its lead byte counts it
        chars--;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return true;
    }
    return false;
}

// A note count read from the text is only a hint: never reserve more than
// the input could hold (a note needs at least a "<DT>").
void FormatIO_HTML::ReserveHint(int64_t count)
{
    if (!m_pDoc || count <= 0)
        return;
    // A count of 1000000 in an input of 8000 bytes reserves room for 1000 notes, and no input gets
    // more than 1048576. A hint that is too low does no harm, as notes are still inserted one by
    // one.
    const int64_t bound = std::min<int64_t>(m_nInputSize / 8, 1 << 20);
    const int64_t n = std::min(count, bound);
    if (n > 0)
        m_pDoc->ReserveNotesMemory(m_pDoc->GetNodeCount() + (int)n);
}

void FormatIO_HTML::ResetLoadState()
{
    m_mapSpanTags.clear();
    m_mapRemappedIDs.clear();
    m_lstParaTags.clear();
    m_nFailedImages = 0;
    m_bInScript = false;
    m_bInStyle = false;
    // The number of notes present before this load. OnDT uses it to tell a load into an empty
    // document from one that adds to existing notes.
    m_nFirstNewNote = m_pDoc ? m_pDoc->GetNodeCount() : 0;
    // Forces a rebuild of the family lists. The first note of this load could have the same index
    // and tag count as the last one of an earlier load, and the old lists would then pass as
    // current.
    m_nFamilyNote = -1;
}

// The one note of a page import.
void FormatIO_HTML::CreatePageNote()
{
    // The empty parent ID puts the note at the top level. The title comes from the file name, or
    // from the GUI controller's default when that gives nothing; a document without a controller
    // uses the shared default one.
    m_pDoc->NodeInsert(std::string(), -1, true, true);
    m_nTextMode = TEXT_NOTE;
    m_nCurNote = m_pDoc->GetNodeCount() - 1;
    std::string title = GetTitleName(m_strFileName);
    if (title.empty()) {
        GuiControllerBase* gui = m_pDoc->m_pGui ? m_pDoc->m_pGui : &GuiControllerBase::GetDefault();
        title = gui->GetDefaultNoteTitle();
    }
    m_pDoc->GetNodeByIdx(m_nCurNote).SetTitle(title.c_str());
}

// ---------------------------------------------------------------------------
// Callbacks

void FormatIO_HTML::OnTagBegin(const char* name, const char* params, bool /*selfClosing*/)
{
    if (!m_pDoc)
        return;
    // A page has no DT to start a note, so its single note is made at the first tag of either
    // kind. This must come before the dispatch, whose handlers need a current note.
    if ((m_nFlags & HTML_FLAG_PLAIN) && m_nCurNote < 0)
        CreatePageNote();
    m_nStartTags++;
    const std::string strName = name ? name : "";
    const std::string strParams = params ? params : "";
    // Inside a figure nothing but a figcaption start tag gets through, so images and formatting
    // there leave no trace in the note.
    if ((m_nOpenBlocks & BLOCK_FIGURE) && !EqualsNoCase(strName, "figcaption")) {
        xLog(LOG_DEBUG, "Skip start tag [%s] found within a 'figure' block\n", strName.c_str());
        return;
    }
    const int token = LookupToken(strName);
    // Dispatch goes in stages: structure, links and images here, then the text tags in
    // OnTextTagBegin, and last the tags that merely switch a state. A tag that no stage takes is
    // logged and otherwise ignored, while its text still arrives.
    switch (token) {
    case TOK_DL:
    case TOK_DT:
    case TOK_DD:
    case TOK_BODY:
    case TOK_TITLE:
    case TOK_META:
    case TOK_HTML:
    case TOK_HEAD:
    case TOK_PRE:
        OnStructTagBegin(token, strName, strParams.c_str());
        return;
    case TOK_A:
        OnABegin(strParams);
        return;
    case TOK_IMG:
        if (CurNote() && !(m_nOpenBlocks & BLOCK_FIGURE))
            ExtractImageData(strParams.c_str());
        return;
    default:
        break;
    }
    // Heading start tags do nothing, but their end tags do reach OnTextTagEnd. The range test
    // needs TOK_H1 to TOK_H6 to be consecutive values.
    if (token >= TOK_H1 && token <= TOK_H6)
        return;
    if (OnTextTagBegin(token, strName, strParams))
        return;
    if (strName == "!DOCTYPE")
        return;
    // These are single flags and bits, not nesting depths, so the first matching end tag clears
    // the state.
    if (EqualsNoCase(strName, "script"))
        m_bInScript = true;
    else if (EqualsNoCase(strName, "style"))
        m_bInStyle = true;
    else if (EqualsNoCase(strName, "picture"))
        m_nOpenBlocks |= BLOCK_PICTURE;
    else if (EqualsNoCase(strName, "figure"))
        m_nOpenBlocks |= BLOCK_FIGURE;
    else if (EqualsNoCase(strName, "figcaption"))
        m_nOpenBlocks |= BLOCK_FIGCAPTION;
    else
        xLog(LOG_INFO, "Unsupported start tag: [%s], offset: %d\n", strName.c_str(), GetCurrentCumulativeOffset());
}

void FormatIO_HTML::OnTagEnd(const char* name)
{
    if (!m_pDoc)
        return;
    if ((m_nFlags & HTML_FLAG_PLAIN) && m_nCurNote < 0)
        CreatePageNote();
    const std::string strName = name ? name : "";
    // The figure's own end tag has to pass, or the block would never close and the rest of the
    // input would be skipped.
    if ((m_nOpenBlocks & BLOCK_FIGURE) && !EqualsNoCase(strName, "figure") && !EqualsNoCase(strName, "figcaption")) {
        xLog(LOG_DEBUG, "Skip end tag [%s] found within a 'figure' block\n", strName.c_str());
        return;
    }
    const int token = LookupToken(strName);
    switch (token) {
    case TOK_DL:
        OnDLEnd();
        return;
    case TOK_DD:
        OnDDEnd();
        return;
    case TOK_TITLE:
        m_nTextMode = TEXT_NONE;
        return;
    // The end of a DT leaves the text mode at TEXT_TITLE; it is the DD start tag that switches to
    // the note's text.
    case TOK_DT:
    case TOK_BODY:
    case TOK_PRE:
    case TOK_HTML:
    case TOK_HEAD:
        return;
    case TOK_A:
        OnAEnd();
        return;
    default:
        break;
    }
    if (OnTextTagEnd(token, strName))
        return;
    if (EqualsNoCase(strName, "script"))
        m_bInScript = false;
    else if (EqualsNoCase(strName, "style"))
        m_bInStyle = false;
    else if (EqualsNoCase(strName, "picture"))
        m_nOpenBlocks &= ~(unsigned)BLOCK_PICTURE;
    else if (EqualsNoCase(strName, "figure"))
        m_nOpenBlocks &= ~(unsigned)BLOCK_FIGURE;
    else if (EqualsNoCase(strName, "figcaption"))
        m_nOpenBlocks &= ~(unsigned)BLOCK_FIGCAPTION;
    else
        xLog(LOG_INFO, "Unsupported end tag: [%s], offset: %d\n", strName.c_str(), GetCurrentCumulativeOffset());
}

// ---------------------------------------------------------------------------
// Structure

void FormatIO_HTML::OnStructTagBegin(int token, const std::string& /*name*/, const char* params)
{
    const bool page = (m_nFlags & HTML_FLAG_PLAIN) != 0;
    switch (token) {
    case TOK_DL:
        if (page)
            return;
        // The list must be finished while m_nCurNote still names the note it belongs to; a few
        // lines further down it is set to -1.
        if (m_nOpenTags & (OPEN_BULLET_LINE | OPEN_BULLET_LIST))
            FixBulletedList();
        if (m_nCurNote >= 0) {
            // The notes of the following DT elements are children of the last
            // note read, which ends here: nothing left open reaches them.
            CloseOpenRuns();
            m_nParentIdx = m_nCurNote;
            m_nCurNote = -1;
        }
        return;
    case TOK_DT:
        if (!page)
            OnDT();
        return;
    case TOK_DD:
        if (page)
            return;
        // A list left open by an earlier note must not go on in this one.
        m_nOpenTags &= ~(unsigned)(OPEN_BULLET_LINE | OPEN_BULLET_LIST);
        m_nTextMode = TEXT_NOTE;
        return;
    case TOK_BODY:
        OnBody();
        return;
    case TOK_TITLE:
        m_nTextMode = TEXT_DOC_TITLE;
        return;
    case TOK_META:
        OnMeta(params);
        return;
    default:
        return;  // HTML, HEAD, PRE: nothing at the start tag
    }
}

void FormatIO_HTML::OnDT()
{
    // Has to run before the insert, because it works on m_nCurNote, which is about to move on to
    // the new note.
    OnNoteCompleted();
    std::string parentId;
    // An invalid parent index leaves the ID empty, which makes a top-level note.
    if (m_pDoc->IsValidIndex(m_nParentIdx))
        parentId = m_pDoc->GetNodeByIdx(m_nParentIdx).strID;
    m_pDoc->NodeInsert(parentId, -1, true, true);
    m_nTextMode = TEXT_TITLE;
    // Picture positions count within one note, so CurOffset has to start again from 0.
    m_nPictures = 0;
    m_nCurNote = m_pDoc->GetNodeCount() - 1;
    // Notes arrive in tree order, so while the index upkeep is suspended a
    // new note's recursive index is its node index.
    if (m_pDoc->m_bBlockMapRecalc && m_nFirstNewNote == 0) {
        m_pDoc->m_mapRec2Idx[m_nCurNote] = m_nCurNote;
        m_pDoc->m_mapIdx2Rec[m_nCurNote] = m_nCurNote;
    }
}

void FormatIO_HTML::OnBody()
{
    // The generator is known by now because the META tags stand in the head. Text without a
    // complete generator entry counts as foreign.
    m_bForeignHtml = m_strGeneratorApp.empty() || m_strGeneratorVersion.empty() ||
                     m_strGeneratorApp.find("Tarvolix") == std::string::npos;
    // The title is taken over only when the document has no format yet or this object is its
    // format. A separate reader that imports into an open document leaves that document's title
    // alone.
    if (!m_pDoc->m_pFormat || m_pDoc->m_pFormat.get() == static_cast<FormatIO_Base*>(this))
        m_pDoc->m_strTitle = m_strDocTitle;
    if (m_nFlags & HTML_FLAG_PLAIN) {
        m_nTextMode = TEXT_NOTE;
    } else {
        m_nCurNote = -1;
        m_nTextMode = TEXT_NONE;
    }
    m_nOpenTags &= ~(unsigned)(OPEN_BULLET_LINE | OPEN_BULLET_LIST);
    m_nLinkStart = -1;
    m_nPictures = 0;
}

void FormatIO_HTML::OnMeta(const std::string& params)
{
    size_t p = params.find("name=\"generator\"");
    if (p != std::string::npos) {
        const std::string value = QuotedValueAfter(params, p, "content=\"");
        // Split at the last blank, so an application name may itself contain blanks: "My App 1.2"
        // gives "My App" and "1.2". A value without a blank changes neither field.
        const size_t blank = value.rfind(' ');
        if (blank != std::string::npos) {
            m_strGeneratorApp = value.substr(0, blank);
            m_strGeneratorVersion = value.substr(blank + 1);
        }
        return;
    }
    p = params.find("name=\"format_version\"");
    if (p != std::string::npos) {
        m_strFormatVersion = QuotedValueAfter(params, p, "content=\"");
        return;
    }
    std::string value;
    ExtractParam(params, "http-equiv", value);
    if (EqualsNoCase(value, "content-type")) {
        std::string content;
        ExtractParam(params, "content", content);
        const size_t cs = content.find("charset=");
        if (cs != std::string::npos) {
            // 8 is the length of "charset=". In "text/html; charset=utf-8; x" it is found at 11,
            // the text from 19 on is "utf-8; x", and the cut at the semicolon leaves "utf-8".
            std::string charset = content.substr(cs + 8);
            const size_t semi = charset.find(';');
            if (semi != std::string::npos)
                charset.resize(semi);
            m_strCharset = charset;
        }
        return;
    }
    ExtractParam(params, "name", value);
    if (EqualsNoCase(value, "author"))
        ExtractParam(params, "content", m_pDoc->m_strAuthor);
}

void FormatIO_HTML::OnDLEnd()
{
    // The counterpart of the DL start tag: the level goes up from the parent to the parent's own
    // parent. If note 1 is a child of note 0 and a list under note 1 ends, the parent index goes
    // from 1 to 0; the next end tag finds an empty parent ID and gives -1, the top level.
    if (m_nParentIdx < 0)
        return;
    if (!m_pDoc->IsValidIndex(m_nParentIdx)) {
        m_nParentIdx = -1;
        return;
    }
    const std::string& parentId = m_pDoc->GetNodeByIdx(m_nParentIdx).strParentID;
    m_nParentIdx = parentId.empty() ? -1 : m_pDoc->GetIdxFromID(parentId);
}

void FormatIO_HTML::OnDDEnd()
{
    NoteNode* note = CurNote();
    if (!note)
        return;
    if (m_nOpenTags & (OPEN_BULLET_LINE | OPEN_BULLET_LIST))
        FixBulletedList();
    // Unlike bold or italic, which CloseOpenRuns ends at the end of the note, an open colour loses
    // its begin tag. The text itself stays.
    if (m_nOpenTags & OPEN_COLOR) {
        // An unclosed colour span at the end of a note is dropped.
        const int open = FindUnclosed(*note, FMT_COLOR_BEGIN);
        if (open >= 0)
            RemoveTag(*note, open);
    }
}

// ---------------------------------------------------------------------------
// Comments

void FormatIO_HTML::OnComment(const char* text)
{
    if (!m_pDoc || !text)
        return;
    const std::string comment = text;
    std::string rest;
    // The order of the tests decides the scope: document properties come first, and what is left
    // goes to the current note, if there is one. OnNoteComment gets the whole comment and tests
    // its prefixes anew.
    if (StartsWith(comment, "LastNote:", &rest)) {
        m_pDoc->m_nLastNote = ToInt(rest);
    } else if (StartsWith(comment, "property:UID=", &rest)) {
        m_pDoc->m_strUID = rest;
    } else if (StartsWith(comment, "property:note_deleted=", &rest)) {
        m_pDoc->m_mapDeletedNotes[rest] = 1;
    } else if (StartsWith(comment, "property:att_deleted=", &rest)) {
        m_pDoc->m_mapDeletedAtts[rest] = 1;
    } else if (StartsWith(comment, "property:read_only")) {
        // The same comment serves both scopes: with a current note it locks that note, otherwise
        // the whole document.
        if (NoteNode* note = CurNote())
            note->bReadOnly = 1;
        else
            m_pDoc->m_bReadOnly = true;
    } else if (StartsWith(comment, "property:prop_modified=", &rest)) {
        m_pDoc->m_nPropModified = ToInt64(rest);
    } else if (StartsWith(comment, "property:note_count=", &rest)) {
        ReserveHint(ToInt64(rest));
    } else if (StartsWith(comment, "property:bookmark:", &rest)) {
        // Only the first semicolon separates, so the part after it may contain more of them. That
        // second part is passed to Insert first. An entry without a semicolon is ignored.
        const size_t semi = rest.find(';');
        if (semi != std::string::npos)
            m_pDoc->m_lstBookmarks.Insert(rest.substr(semi + 1).c_str(), rest.substr(0, semi).c_str(), -1);
    } else if (StartsWith(comment, "custom-property", &rest)) {
        OnCustomPropertyComment(rest);
    } else if (NoteNode* note = CurNote()) {
        OnNoteComment(comment, *note);
    }
}

void FormatIO_HTML::OnNoteComment(const std::string& comment, NoteNode& note)
{
    std::string rest;
    if (StartsWith(comment, "task:", &rest)) {
        // The task lives in the note's data, which must exist before the reference is taken. Any
        // "task:" comment enables the task, even when its key matches none of those below.
        note.EnsureDataAllocated();
        Task& task = note.pData->task;
        task.bEnabled = true;
        std::string v;
        if (StartsWith(rest, "date_created=", &v))
            task.dtCreated = Timestamp(ToInt64(v));
        else if (StartsWith(rest, "date_due=", &v))
            task.dtDue = Timestamp(ToInt64(v));
        else if (StartsWith(rest, "date_completed=", &v))
            task.dtCompleted = Timestamp(ToInt64(v));
        else if (StartsWith(rest, "date_expire=", &v))
            task.dtExpire = Timestamp(ToInt64(v));
        else if (StartsWith(rest, "priority=", &v))
            task.nPriority = ToInt(v);
        else if (StartsWith(rest, "status=", &v))
            task.nStatus = ToInt(v);
        else if (StartsWith(rest, "repeating=", &v))
            task.nRepeating = ToInt(v);
        else if (StartsWith(rest, "date_last_acknowledged=", &v))
            task.dtLastAck = Timestamp(ToInt64(v));
        else if (StartsWith(rest, "script_path=", &v))
            task.strScriptPath = v;
        return;
    }
    if (!StartsWith(comment, "property:", &rest))
        return;
    std::string v;
    if (StartsWith(rest, "icon_file=", &v)) {
        // -1 goes with an icon file path and 0 with the name of an internal icon, so type and text
        // have to be set together.
        note.nIconType = -1;
        note.strIconInfo = v;
        // A relative icon path is resolved against the document's folder only
        // when local files are allowed; the server never touches the file.
        if (!v.empty() && v[0] != '/' && !(v.size() >= 2 && v[1] == ':') && m_bAllowLocalFiles) {
            std::string resolved;
            if (IsLocalFileAllowed(GetFileDir(m_pDoc->m_strPath) + v, resolved))
                note.strIconInfo = resolved;
        }
    } else if (StartsWith(rest, "icon_internal=", &v)) {
        // An unknown name leaves the icon that was set before.
        if (InternalIcon_Name2Index(v.c_str()) >= 0) {
            note.strIconInfo = v;
            note.nIconType = 0;
        }
    } else if (StartsWith(rest, "keywords=", &v)) {
        UnescapeChars(v);
        // One semicolon goes per pass, so longer runs shrink as well: "a;;;b" becomes "a;;b" and
        // then "a;b". A lone semicolon that remains holds no keyword and counts as empty.
        for (size_t p; (p = v.find(";;")) != std::string::npos;)
            v.erase(p, 1);
        if (v == ";")
            v.clear();
        if (!v.empty() && !note.IsClone()) {
            note.EnsureDataAllocated();
            std::string& kw = note.pData->strKeywords;
            // A further keywords comment adds to the earlier ones instead of replacing them.
            if (!kw.empty())
                kw += ";";
            kw += v;
            m_pDoc->UpdateNodeKeywordsMap(note, m_pDoc->m_mapTags, true, true);
        }
    } else if (StartsWith(rest, "date_created=", &v)) {
        note.nDateCreated = ToInt64(v);
    } else if (StartsWith(rest, "date_modified=", &v)) {
        note.nDateModified = ToInt64(v);
    } else if (StartsWith(rest, "finished=", &v)) {
        note.bFinished = ToInt64(v) != 0;
    } else if (StartsWith(rest, "is_template")) {
        note.bTemplate = 1;
    } else if (StartsWith(rest, "expanded")) {
        note.bExpanded = 1;
    } else if (StartsWith(rest, "clone_source=", &v)) {
        UnescapeChars(v);
        note.strCloneOfID = v;
    } else if (StartsWith(rest, "syntax_highlight=", &v)) {
        UnescapeChars(v);
        note.EnsureDataAllocated();
        note.pData->strSourceLanguage = v;
    } else if (StartsWith(rest, "hash=", &v)) {
        note.strHash = v;
    } else if (StartsWith(rest, "hash_html=", &v)) {
        note.strHashHtml = v;
    }
}

void FormatIO_HTML::OnCustomPropertyComment(const std::string& rest)
{
    std::string name, value;
    ExtractParam(rest, "name", name);
    ExtractParam(rest, "value", value);
    UnescapeChars(name);
    UnescapeChars(value);
    // The target is the current note's list, or the document's when no note is open.
    std::vector<CustomProperty>* props = &m_pDoc->m_lstCustomProps;
    if (NoteNode* note = CurNote()) {
        note->EnsureDataAllocated();
        props = &note->pData->lstProperties;
    }
    // A repeated name overwrites the value and keeps its place in the list, so names stay unique
    // there. The use count below still rises with each comment.
    auto same = std::find_if(props->begin(), props->end(), [&](const CustomProperty& p) { return p.strName == name; });
    if (same != props->end())
        same->strValue = value;
    else
        props->emplace_back(name, value);
    m_pDoc->m_mapCustomPropUse[name] += 1;
}

// ---------------------------------------------------------------------------
// Note completion

void FormatIO_HTML::CloseOpenRuns()
{
    NoteNode* note = CurNote();
    if (!note)
        return;
    note->EnsureDataAllocated();
    // A link (or attachment, or anchor) still open ends with its note; left
    // open, the next note would take it with an offset from this one.
    if (m_nLinkStart >= 0 || !m_strLinkUrl.empty())
        OnAEnd();
    // Each run still open gets its end tag at the note's current end, and its bit is cleared, so a
    // second call for the same note adds nothing. Colour is missing here because OnDDEnd deals
    // with it.
    static const struct {
        unsigned bit;
        int type;
    } closers[] = {{OPEN_BOLD, FMT_BOLD_END},
                   {OPEN_ITALIC, FMT_ITALIC_END},
                   {OPEN_UNDERLINE, FMT_UNDERLINE_END},
                   {OPEN_STRIKE, FMT_STRIKE_END}};
    for (const auto& c : closers) {
        if (m_nOpenTags & c.bit) {
            AddTag(*note, c.type);
            m_nOpenTags &= ~c.bit;
        }
    }
}

void FormatIO_HTML::OnNoteCompleted()
{
    NoteNode* note = CurNote();
    if (!note)
        return;
    CloseOpenRuns();

    FormatIO_Base* format = m_pDoc->m_pFormat.get();
    // Null for a document without a format or with one that does not store notes one by one; there
    // is then nothing to write, and the note is only deselected.
    auto* dynamic = format && format->IsDynamic() ? dynamic_cast<FormatIO_DynamicBase*>(format) : nullptr;
    if (!dynamic) {
        m_pDoc->OnNoteDeselected(m_nCurNote, false);
        return;
    }
    const unsigned content = NODE_TEXT | NODE_TITLE | NODE_LINKS | NODE_TAGS | NODE_INFO | NODE_FORMATTING | NODE_TASK |
                             NODE_PROPERTIES | NODE_PICTURES_INFO | NODE_ANCHORS;
    if (!note->IsClone()) {
        dynamic->OnNodeUpdate(*note, content, false, nullptr);
        m_pDoc->OnNoteDeselected(m_nCurNote, false);
        return;
    }
    // For a clone only the title and the info are written under its own entry. The other content
    // goes to the source note, whose title is left out so that the clone does not change it. A
    // source that cannot be found, for example because it comes later in the text, gets no update.
    dynamic->OnNodeUpdate(*note, NODE_TITLE | NODE_INFO, false, nullptr);
    const int source = m_pDoc->GetIdxFromID(note->strCloneOfID);
    if (m_pDoc->IsValidIndex(source)) {
        dynamic->OnNodeUpdate(m_pDoc->GetNodeByIdx(source), content & ~(unsigned)NODE_TITLE, false, nullptr);
        m_pDoc->OnNoteDeselected(m_nCurNote, true);
    } else {
        m_pDoc->OnNoteDeselected(m_nCurNote, false);
    }
}
