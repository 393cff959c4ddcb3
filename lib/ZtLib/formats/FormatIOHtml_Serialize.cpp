// Note content serialisation of the native HTML writer: the note text is cut
// into a list of segments and every piece of markup (pictures, links,
// formatting, anchors) is inserted as a segment of its own at its content
// offset; the list is then written out as one string. The bytes produced
// enter the note's HTML hash, so every literal here is part of the format.

#include "Base64.h"
#include "FilePath.h"
#include "FmtInfo.h"
#include "HtmlParser.h"
#include "IOProcess.h"
#include "LinkInfo.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "RecursiveTreeWalker.h"
#include "RichText.h"
#include "StringUtf8.h"
#include "TextConvert.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOHtmlWrite.h"
#include "logger.h"

#include <glib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// The UTF-8 bullet character a bullet line's text may start with.
const char kBulletUtf8[] = "\xE2\x80\xA2";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The text without its bullet characters: text itself when it has none,
// else built in scratch. Each bullet found from where the last one ended
// goes, as a repeated search-and-remove from the start would take them.
std::string_view WithoutBullets(std::string_view text, std::string& scratch)
{
    size_t at = text.find(kBulletUtf8);
    if (at == std::string_view::npos)
        return text;
    scratch.clear();
    size_t from = 0;
    for (; at != std::string_view::npos; at = text.find(kBulletUtf8, from)) {
        scratch.append(text, from, at - from);
        from = at + strlen(kBulletUtf8);
    }
    scratch.append(text, from);
    return scratch;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Export: every space of the leading run of spaces and tabs of each line
// becomes "&nbsp;". atLineStart tells whether the segment starts a line.
std::string NbspLineStarts(const std::string& text, bool atLineStart)
{
    std::string out;
    out.reserve(text.size() + 16);
    bool inLead = atLineStart;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (inLead && c == ' ') {
            out += "&nbsp;";
            continue;
        }
        if (c != '\t')
            inLead = false;
        out += c;
        if (c == '\n' && EndsWith(out, "<BR>\n"))
            inLead = true;
    }
    return out;
}

// The lists' Sort is a stable sort by offset, which leaves a list already in
// offset order (as every saved note's lists are) as it is; checking first
// saves its copy of every element.
template <class List>
void SortUnlessInOrder(List& list)
{
    const auto before = [](const auto& a, const auto& b) { return a.nOffset < b.nOffset; };
    if (!std::is_sorted(list.begin(), list.end(), before))
        list.Sort();
}

}  // namespace

// --- text helpers of the writer ----------------------------------------------

namespace {

// What WriteHtmlText does with each byte.
enum : unsigned char { kCopy, kEntity, kCarriageReturn, kLineFeed, kEnd };

// Longest output of one input byte ("&quot;").
constexpr size_t kMaxBytesPerByte = 6;
// Input bytes written per step, so that the room made stays bounded.
constexpr size_t kTextStep = 16384;
// Bytes CopyPlainRun may store beyond what it writes.
constexpr size_t kPlainBlock = 16;

struct tTextTable {
    unsigned char kind[256];
    const char* entity[256];
    unsigned char entityLen[256];
};

const tTextTable& TextTable()
{
    static const tTextTable table = [] {
        tTextTable t{};
        for (int c = 0; c < 256; c++) {
            t.entity[c] = HTMLParser::CharEntity(static_cast<unsigned char>(c));
            t.entityLen[c] = t.entity[c] ? static_cast<unsigned char>(strlen(t.entity[c])) : 0;
            t.kind[c] = t.entity[c] ? kEntity : kCopy;
        }
        t.kind[0] = kEnd;
        t.kind[static_cast<unsigned char>('\r')] = kCarriageReturn;
        t.kind[static_cast<unsigned char>('\n')] = kLineFeed;
        return t;
    }();
    return table;
}

// Appends to a string through a pointer: Room makes space for at least n
// more bytes (doubling the string), Commit takes what was written; the
// destructor cuts the string to it.
class tOutCursor
{
public:
    explicit tOutCursor(std::string& out) : m_out(out), m_nUsed(out.size()) {}
    ~tOutCursor() { m_out.resize(m_nUsed); }
    tOutCursor(const tOutCursor&) = delete;
    tOutCursor& operator=(const tOutCursor&) = delete;

    char* Room(size_t n)
    {
        if (m_out.size() - m_nUsed < n)
            m_out.resize(std::max(m_nUsed + n, 2 * m_out.size()));
        return m_out.data() + m_nUsed;
    }
    void Commit(const char* end) { m_nUsed = static_cast<size_t>(end - m_out.data()); }
    void Append(std::string_view bytes)
    {
        // Markup of kinds without any is an empty view without bytes.
        if (bytes.empty())
            return;
        char* w = Room(bytes.size());
        memcpy(w, bytes.data(), bytes.size());
        Commit(w + bytes.size());
    }

private:
    std::string& m_out;
    size_t m_nUsed;
};

char* WriteBreak(char* w)
{
    memcpy(w, "<BR>\n", 5);
    return w + 5;
}

// Writes the byte at p[i] that is not copied as it is (see TextTable);
// false when it is the NUL that ends the text. Moves i past what it used.
bool WriteSpecialByte(char*& w, const unsigned char* p, size_t& i, size_t n, HtmlBreaks breaks, const tTextTable& table)
{
    const unsigned char c = p[i];
    switch (table.kind[c]) {
    case kEntity:
        memcpy(w, table.entity[c], table.entityLen[c]);
        w += table.entityLen[c];
        break;
    case kLineFeed:
        if (breaks != HtmlBreaks::kBulletLine)
            w = WriteBreak(w);
        break;
    case kCarriageReturn:
        if (breaks == HtmlBreaks::kTitle) {
            w = WriteBreak(w);
            while (i + 1 < n && p[i + 1] == '\n')
                i++;
        } else if (breaks == HtmlBreaks::kNoteText) {
            if (i + 1 < n && p[i + 1] == '\n') {
                w = WriteBreak(w);
                i++;
            } else {
                *w++ = '\r';
            }
        }
        break;
    default:  // NUL: the text ends here
        return false;
    }
    i++;
    return true;
}

// Copies the run of bytes from p[i] on that need no escaping, up to stop.
// Sixteen bytes at a time are stored whole where the processor allows: the
// room made covers that many bytes beyond the text's own.
void CopyPlainRun(char*& w, const unsigned char* p, size_t& i, size_t stop, const tTextTable& table)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    while (i + 16 <= stop) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, amp));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, nul));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        const size_t run = mask ? static_cast<size_t>(__builtin_ctz(mask)) : 16;
        i += run;
        w += run;
        if (mask)
            return;
    }
#endif
    while (i < stop && table.kind[p[i]] == kCopy)
        *w++ = static_cast<char>(p[i++]);
}

// AppendHtmlText through a cursor; false when a NUL ended the text.
bool WriteHtmlText(tOutCursor& out, std::string_view text, HtmlBreaks breaks)
{
    const tTextTable& table = TextTable();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const size_t stop = std::min(n, i + kTextStep);
        char* w = out.Room(kMaxBytesPerByte * (stop - i) + kPlainBlock);
        while (i < stop) {
            CopyPlainRun(w, p, i, stop, table);
            if (i < stop && !WriteSpecialByte(w, p, i, n, breaks, table)) {
                out.Commit(w);
                return false;
            }
        }
        out.Commit(w);
    }
    return true;
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view text, HtmlBreaks breaks)
{
    tOutCursor cursor(out);
    WriteHtmlText(cursor, text, breaks);
}

void AppendColorHex(std::string& out, const GdkColor& color)
{
    static const char kHex[] = "0123456789abcdef";
    const unsigned channels[3] = {static_cast<unsigned>(color.red >> 8), static_cast<unsigned>(color.green >> 8),
                                  static_cast<unsigned>(color.blue >> 8)};
    char text[7] = {'#'};
    for (int i = 0; i < 3; i++) {
        text[1 + 2 * i] = kHex[channels[i] >> 4];
        text[2 + 2 * i] = kHex[channels[i] & 15];
    }
    out.append(text, sizeof(text));
}

void AppendDecimal(std::string& out, int64_t value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    out.append(text, static_cast<size_t>(result.ptr - text));
}

// --- note contents ---------------------------------------------------------------

size_t EstimateContents(const RichText& rt)
{
    constexpr size_t kMarkupBytes = 48;
    size_t bytes = rt.strText.size() + rt.strText.size() / 16;
    bytes += kMarkupBytes * (rt.lstFmt.size() + 2 * rt.lstLinks.size() + rt.lstAnchors.size());
    for (const PixInfo& picture : rt.lstPictures)
        bytes += picture.strData.size() / 3 * 4 + picture.strName.size() + kMarkupBytes;
    return bytes;
}

void FormatIO_HTML::SerializeNoteContents(NoteNode& note, bool isExport, DocumentIterator& it,
                                          RecursiveTreeWalker& walker, std::string& out)
{
    note.EnsureDataAllocated();
    if (!isExport && StreamNoteContents(note, walker, out))
        return;
    SerializeNoteContentsBySegments(note, isExport, it, walker, out);
}

void FormatIO_HTML::SerializeNoteContentsBySegments(NoteNode& note, bool isExport, DocumentIterator& it,
                                                    RecursiveTreeWalker& walker, std::string& out)
{
    note.EnsureDataAllocated();
    tSegmentList& list = m_segments;
    list.Start(note.pData->richText.strText);
    SegmentListAddPictures(note, list, isExport);
    SegmentListAddLinks(note, list, isExport, it, walker);
    SegmentListAddFormatting(note, list, isExport);
    SegmentListAddAnchors(note, list, isExport);
    SegmentListToString(list, isExport, out);
    list.Release();
}

void FormatIO_HTML::SegmentListAddPictures(NoteNode& note, tSegmentList& list, bool isExport)
{
    int pos = 0, charPos = 0;
    for (PixInfo& picture : note.pData->richText.lstPictures) {
        const size_t start = list.Buffer().size();
        EncodePicture(note.strID, picture, list.Buffer(), isExport);
        list.InsertFromBuffer(start, picture.nOffset, 1, pos, charPos, false);
    }
}

void FormatIO_HTML::EncodePicture(std::string /*noteID*/, PixInfo& picture, std::string& out, bool /*isExport*/)
{
    const size_t start = out.size();
    out += "<img title=\"";
    out += picture.strName;
    out += picture.bPNG ? "\" src=\"data:image/png;base64," : "\" src=\"data:image/jpeg;base64,";
    bool encoded = false;
    if (!picture.strData.empty()) {
        encoded = b64encodeAppend(reinterpret_cast<const unsigned char*>(picture.strData.data()),
                                  picture.strData.size(), out, true);
    } else {
        char* buffer = nullptr;
        size_t size = 0;
        if (picture.SaveToBuffer(&buffer, &size, nullptr) && buffer)
            encoded = b64encodeAppend(reinterpret_cast<const unsigned char*>(buffer), size, out, true);
        g_free(buffer);
    }
    if (!encoded) {
        out.resize(start);
        return;
    }
    out += "\">";
}

void FormatIO_HTML::SegmentListAddLinks(NoteNode& note, tSegmentList& list, bool isExport, DocumentIterator& /*it*/,
                                        RecursiveTreeWalker& walker)
{
    LinkInfoList& links = note.pData->richText.lstLinks;
    if (links.empty())
        return;
    SortUnlessInOrder(links);
    const bool linksAsImages = isExport && m_pDoc && (m_pDoc->m_nExportFlags & DOC_EXPORT_LINKS) != 0;
    std::string& buffer = list.Buffer();
    int pos = 0, charPos = 0;
    for (const LinkInfo& link : links) {
        const size_t start = buffer.size();
        if (linksAsImages && link.strNoteID.empty() && IsImageFile(link.strURL)) {
            buffer += "<img alt=\"\" src=\"";
            buffer += link.strURL;
            buffer += "\">";
            list.InsertFromBuffer(start, link.nOffset, 0, pos, charPos, false);
            continue;
        }
        EncodeHyperlinkStart(buffer, link, walker, note);
        list.InsertFromBuffer(start, link.nOffset, 0, pos, charPos, false);
        // The end shares the running position; it never lies before the start.
        list.Insert("</A>", int64_t(link.nOffset) + link.nLength, 0, pos, charPos, false);
    }
}

void FormatIO_HTML::EncodeHyperlinkStart(std::string& out, const LinkInfo& link, const RecursiveTreeWalker& /*walker*/,
                                         const NoteNode& /*note*/) const
{
    out += "<A href=\"";
    if (!link.strURL.empty()) {
        const std::string& url = link.strURL;
        if (url.size() > 6 && url.compare(0, 7, "file://") == 0 && !IsAbsoluteLocalPathURL(url)) {
            const std::string docPath = m_pDoc ? m_pDoc->m_strPath : std::string();
            const std::string baseDir = GetFileDir(docPath);
            const std::string destDir = GetFileDir(m_strFileName);
            xLog(LOG_INFO, "Convert URL (%s) from base path (%s) to dest path (%s)\n", url.c_str(), baseDir.c_str(),
                 destDir.c_str());
            std::string path = url.substr(7);
            ConvertToAbsolutePath(path, baseDir);
            xLog(LOG_INFO, "URL converted to absolute: (%s)\n", path.c_str());
            ConvertToRelativePath(path, destDir);
            xLog(LOG_INFO, "URL converted relative to new path: (%s)\n", path.c_str());
            out += "file://";
            out += path;
        } else {
            out += url;
        }
    }
    if (!link.strNoteID.empty()) {
        out += "#";
        out += link.strNoteID;
    }
    out += "\">";
}

void FormatIO_HTML::SegmentListAddFormatting(NoteNode& note, tSegmentList& list, bool isExport)
{
    std::string& buffer = list.Buffer();
    int pos = 0, charPos = 0;
    for (const FmtInfo& tag : note.pData->richText.lstFmt) {
        const size_t start = buffer.size();
        EncodeFormattingTag(tag, buffer, isExport);
        list.InsertFromBuffer(start, tag.nOffset, 0, pos, charPos, false);
    }
}

namespace {

// The markup of the tag kinds whose markup is always the same; empty for
// the kinds that carry a value and for those without markup (0, 33, 34 and
// unknown kinds).
std::string_view FixedTagMarkup(int type)
{
    static const std::string_view kMarkup[] = {
        "",                       // FMT_REMOVE
        "<b>",                    // FMT_BOLD_BEGIN
        "</b>",                   // FMT_BOLD_END
        "<i>",                    // FMT_ITALIC_BEGIN
        "</i>",                   // FMT_ITALIC_END
        "<u>",                    // FMT_UNDERLINE_BEGIN
        "</u>",                   // FMT_UNDERLINE_END
        "",                       // FMT_COLOR_BEGIN
        "</span>",                // FMT_COLOR_END
        "<s>",                    // FMT_STRIKE_BEGIN
        "</s>",                   // FMT_STRIKE_END
        "<UL>\n",                 // FMT_BULLET_LIST_BEGIN
        "</UL>\n",                // FMT_BULLET_LIST_END
        "<LI>",                   // FMT_BULLET_LINE_BEGIN
        "</LI>\n",                // FMT_BULLET_LINE_END
        "",                       // FMT_BKG_COLOR_BEGIN
        "</span>",                // FMT_BKG_COLOR_END
        "",                       // FMT_FONT_BEGIN
        "</span>",                // FMT_FONT_END
        "<p>",                    // FMT_ALIGN_LEFT_BEGIN
        "</p>",                   // FMT_ALIGN_LEFT_END
        "<p align=\"right\">",    // FMT_ALIGN_RIGHT_BEGIN
        "</p>",                   // FMT_ALIGN_RIGHT_END
        "<p align=\"center\">",   // FMT_ALIGN_CENTER_BEGIN
        "</p>",                   // FMT_ALIGN_CENTER_END
        "<sup>",                  // FMT_SUPERSCRIPT_BEGIN
        "</sup>",                 // FMT_SUPERSCRIPT_END
        "<sub>",                  // FMT_SUBSCRIPT_BEGIN
        "</sub>",                 // FMT_SUBSCRIPT_END
        "<p align=\"justify\">",  // FMT_ALIGN_JUSTIFY_BEGIN
        "</p>",                   // FMT_ALIGN_JUSTIFY_END
        "",                       // FMT_LINE_SPACING_BEGIN
        "</span>",                // FMT_LINE_SPACING_END
    };
    static_assert(std::size(kMarkup) == FMT_LINE_SPACING_END + 1);
    return type >= 0 && type < static_cast<int>(std::size(kMarkup)) ? kMarkup[type] : std::string_view();
}

// The kinds whose markup carries the tag's value (EncodeFormattingTag).
bool HasValueMarkup(int type)
{
    return type == FMT_COLOR_BEGIN || type == FMT_BKG_COLOR_BEGIN || type == FMT_FONT_BEGIN ||
           type == FMT_LINE_SPACING_BEGIN;
}

// "<span style=\"" property colour "\">" of the two colour kinds.
void AppendColorSpan(std::string& out, std::string_view property, const GdkColor& color)
{
    out += "<span style=\"";
    out += property;
    AppendColorHex(out, color);
    out += "\">";
}

// An export's font span states the family, size and style as CSS.
void AppendExportFontStyle(std::string& out, const std::string& font)
{
    std::string family = GetFontFamily(font);
    if (family.find(' ') != std::string::npos)
        family = "'" + family + "'";
    out += "font-family:" + family;
    const std::string ems = GetFontSizeToEms(font);
    if (!ems.empty() && ems != "0.00")
        out += "; font-size:" + ems + "em;";
    if (font.find("Bold") != std::string::npos)
        out += " font-weight:bold;";
    if (font.find("Italic") != std::string::npos)
        out += " font-style:italic;";
}

// The native form keeps the font description as it is, trimmed.
void AppendNativeFontStyle(std::string& out, const std::string& font)
{
    const size_t first = font.find_first_not_of(" \t");
    const size_t last = font.find_last_not_of(" \t");
    out += "font: ";
    if (first != std::string::npos)
        out.append(font, first, last - first + 1);
}

void AppendFontSpan(std::string& out, const std::string& font, bool isExport)
{
    out += "<span style=\"";
    if (isExport)
        AppendExportFontStyle(out, font);
    else
        AppendNativeFontStyle(out, font);
    out += "\">";
}

void AppendLineSpacingSpan(std::string& out, int percent)
{
    out += "<span style=\"line-height: ";
    AppendDecimal(out, percent);
    out += "%\">";
}

}  // namespace

void FormatIO_HTML::EncodeFormattingTag(const FmtInfo& tag, std::string& out, bool isExport)
{
    switch (tag.nType) {
    case FMT_COLOR_BEGIN:
        AppendColorSpan(out, "color:", tag.color);
        break;
    case FMT_BKG_COLOR_BEGIN:
        AppendColorSpan(out, "background-color:", tag.color);
        break;
    case FMT_FONT_BEGIN:
        AppendFontSpan(out, tag.strFont, isExport);
        break;
    case FMT_LINE_SPACING_BEGIN:
        AppendLineSpacingSpan(out, tag.nValue);
        break;
    default:
        out += FixedTagMarkup(tag.nType);
        break;
    }
}

void FormatIO_HTML::SegmentListAddAnchors(NoteNode& note, tSegmentList& list, bool)
{
    AnchorInfoList& anchors = note.pData->richText.lstAnchors;
    if (anchors.empty())
        return;
    SortUnlessInOrder(anchors);
    std::string& buffer = list.Buffer();
    int pos = 0, charPos = 0;
    for (const AnchorInfo& anchor : anchors) {
        const size_t start = buffer.size();
        buffer += "<A name=\"";
        buffer += anchor.strName;
        buffer += "\" ></A>";
        list.InsertFromBuffer(start, anchor.nOffset, 0, pos, charPos, true);
    }
}

bool FormatIO_HTML::KeepAfterBullets(tSegmentList& list, tSegment& segment, bool& afterLI)
{
    if (!segment.isText) {
        if (list.Bytes(segment) == "<LI>")
            afterLI = true;
        return true;
    }
    if (!afterLI)
        return true;
    StripBullets(list, segment);
    if (segment.nBegin == segment.nEnd)
        return false;
    afterLI = false;
    return true;
}

void FormatIO_HTML::RemoveBullets(tSegmentList& list, std::vector<tSegment>& segments)
{
    bool afterLI = false;
    size_t kept = 0;
    for (size_t i = 0; i < segments.size(); i++) {
        if (!KeepAfterBullets(list, segments[i], afterLI))
            continue;
        if (kept != i)
            segments[kept] = segments[i];
        kept++;
    }
    segments.resize(kept);
}

void FormatIO_HTML::StripBullets(tSegmentList& list, tSegment& segment)
{
    const std::string_view text = list.Bytes(segment);
    const std::string_view stripped = WithoutBullets(text, m_strBulletFree);
    if (stripped.size() == text.size())
        return;
    std::string& buffer = list.Buffer();
    segment.nBegin = buffer.size();
    buffer += stripped;
    segment.nEnd = buffer.size();
    segment.inBuffer = true;
}

namespace {

size_t SegmentBytes(const std::vector<FormatIO_HTML::tSegment>& segments)
{
    size_t bytes = 0;
    for (const FormatIO_HTML::tSegment& segment : segments)
        bytes += segment.nEnd - segment.nBegin;
    return bytes;
}

}  // namespace

void FormatIO_HTML::SegmentListToString(tSegmentList& list, bool isExport, std::string& out)
{
    std::vector<tSegment>& segments = list.Finish();
    out.clear();
    if (isExport)
        WriteExportSegments(list, segments, out);
    else
        WriteNativeSegments(list, segments, out);
}

void FormatIO_HTML::WriteNativeSegments(tSegmentList& list, std::vector<tSegment>& segments, std::string& out)
{
    const size_t bytes = SegmentBytes(segments);
    tOutCursor cursor(out);
    cursor.Room(bytes + bytes / 8 + 16);
    // One pass: the bullet rule decides which segments stay, and a text
    // segment waits for the next segment that stays, which tells whether it
    // ends a bullet line.
    bool afterLI = false;
    const tSegment* text = nullptr;
    for (tSegment& segment : segments) {
        if (!KeepAfterBullets(list, segment, afterLI))
            continue;
        if (text) {
            const bool beforeLIEnd = list.Bytes(segment) == "</LI>\n";
            WriteHtmlText(cursor, list.Bytes(*text), beforeLIEnd ? HtmlBreaks::kBulletLine : HtmlBreaks::kNoteText);
            text = nullptr;
        }
        if (segment.isText)
            text = &segment;
        else
            cursor.Append(list.Bytes(segment));
    }
    if (text)
        WriteHtmlText(cursor, list.Bytes(*text), HtmlBreaks::kNoteText);
}

void FormatIO_HTML::WriteExportSegments(tSegmentList& list, std::vector<tSegment>& segments, std::string& out)
{
    // A bullet line's text does not repeat the bullet character. Markup is
    // never anything but buffer bytes: without "<LI>" there, no line is one.
    if (list.Buffer().find("<LI>") != std::string::npos)
        RemoveBullets(list, segments);
    const size_t bytes = SegmentBytes(segments);
    tOutCursor cursor(out);
    cursor.Room(bytes + bytes / 8 + 16);
    const bool plain = (m_nFlags & HTML_FLAG_PLAIN) != 0;
    for (size_t i = 0; i < segments.size(); i++) {
        const std::string_view segment = list.Bytes(segments[i]);
        if (!segments[i].isText) {
            cursor.Append(segment);
            continue;
        }
        const bool beforeLIEnd = i + 1 < segments.size() && list.Bytes(segments[i + 1]) == "</LI>\n";
        std::string text;
        AppendHtmlText(text, segment, beforeLIEnd ? HtmlBreaks::kBulletLine : HtmlBreaks::kNoteText);
        const std::string_view previous = i > 0 ? list.Bytes(segments[i - 1]) : std::string_view();
        if (i > 0 && previous == "</p>" && text.compare(0, 4, "<BR>") == 0)
            text.erase(0, 4);
        if (!plain) {
            const bool lineStart = i == 0 || EndsWith(previous, "<BR>\n");
            text = NbspLineStarts(text, lineStart);
            if (!g_strTabReplacement.empty())
                ReplaceAll(text, "\t", g_strTabReplacement);
        }
        cursor.Append(text);
    }
}

// --- note contents in one pass ---------------------------------------------------
//
// The segment list puts markup in offset order when every run of it (pictures,
// links, formatting, anchors) is in offset order, as the repair and the
// reader leave every note. Then its order comes down to this, at each content
// offset: anchors last first, then link starts and ends in list order, then
// formatting tags in list order, then the picture there; at the end of the
// content anchors keep their list order unless other markup is there too.
// Markup beyond the content is dropped. The stream writes that order straight
// into the output and applies the same bullet and line-break rules as
// WriteNativeSegments; whatever it cannot prove in order takes the list.

namespace {

constexpr int64_t kNoOffset = std::numeric_limits<int64_t>::min();
constexpr int64_t kNoMore = std::numeric_limits<int64_t>::max();

// What the order check found out about a note's markup.
struct tStreamPlan {
    size_t nAscii = 0;                // bytes of the text's ASCII start
    int64_t nLength = 0;              // content characters: text and the pictures kept
    bool bAnchorsFirstAtEnd = false;  // links or tags lie at the end of the content
};

// One offset of a run of markup without characters, checked as the list
// checks it: never negative, never below the last one kept. Beyond the
// content (length) the markup is dropped and does not count as the last.
bool KeepsRunOrder(int64_t offset, int64_t length, int64_t& last, size_t& atEnd)
{
    if (offset < 0 || offset < last)
        return false;
    if (offset <= length) {
        last = offset;
        if (offset == length)
            atEnd++;
    }
    return true;
}

// Pictures take the content offsets they name, rising; one beyond the
// content so far is dropped. The kept ones go into kept by index.
bool PlanPictures(const PictureList& pictures, int64_t& length, std::vector<size_t>& kept)
{
    kept.clear();
    int64_t last = kNoOffset;
    for (size_t i = 0; i < pictures.size(); i++) {
        const int64_t offset = pictures[i].nOffset;
        if (offset < 0 || offset <= last)
            return false;
        if (offset > length)
            continue;
        kept.push_back(i);
        length++;
        last = offset;
    }
    return true;
}

bool PlanLinks(const LinkInfoList& links, int64_t length, size_t& atEnd)
{
    int64_t last = kNoOffset;
    for (const LinkInfo& link : links) {
        if (!KeepsRunOrder(link.nOffset, length, last, atEnd) ||
            !KeepsRunOrder(int64_t(link.nOffset) + link.nLength, length, last, atEnd))
            return false;
    }
    return true;
}

template <class List>
bool PlanOffsets(const List& list, int64_t length, size_t& atEnd)
{
    int64_t last = kNoOffset;
    for (const auto& item : list)
        if (!KeepsRunOrder(item.nOffset, length, last, atEnd))
            return false;
    return true;
}

bool PlanStream(const RichText& rt, tStreamPlan& plan, std::vector<size_t>& pictures)
{
    plan.nAscii = FormatIO_HTML::tSegmentList::AsciiPrefixLength(rt.strText);
    plan.nLength = plan.nAscii == rt.strText.size() ? int64_t(plan.nAscii) : Utf8CharCount(rt.strText);
    if (!PlanPictures(rt.lstPictures, plan.nLength, pictures))
        return false;
    size_t atEnd = 0, anchorsAtEnd = 0;
    if (!PlanLinks(rt.lstLinks, plan.nLength, atEnd) || !PlanOffsets(rt.lstFmt, plan.nLength, atEnd) ||
        !PlanOffsets(rt.lstAnchors, plan.nLength, anchorsAtEnd))
        return false;
    plan.bAnchorsFirstAtEnd = atEnd > 0;
    return true;
}

// Room for the whole contents at once, so that the output rarely grows.
size_t EstimateContentBytes(const RichText& rt)
{
    size_t bytes = rt.strText.size() + rt.strText.size() / 8 + 256;
    bytes += 32 * (rt.lstFmt.size() + 2 * rt.lstLinks.size() + rt.lstAnchors.size());
    for (const PixInfo& picture : rt.lstPictures)
        bytes += picture.strData.size() / 3 * 4 + picture.strName.size() + 64;
    return bytes;
}

// One note's contents written in the order PlanStream proved. Text waits for
// the next piece of markup, which tells whether it ends a bullet line.
class tContentStream
{
public:
    tContentStream(FormatIO_HTML& format, NoteNode& note, const RecursiveTreeWalker& walker, const tStreamPlan& plan,
                   const std::vector<size_t>& pictures, std::string& markup, std::string& bulletFree, std::string& out)
        : m_format(format),
          m_note(note),
          m_rt(note.pData->richText),
          m_walker(walker),
          m_plan(plan),
          m_pictures(pictures),
          m_markup(markup),
          m_bulletFree(bulletFree),
          m_out(out)
    {
        m_out.Room(EstimateContentBytes(m_rt));
    }

    void Write()
    {
        SkipDropped();
        for (int64_t next; (next = NextOffset()) != kNoMore;) {
            WriteTextTo(next);
            WriteMarkupAt(next);
        }
        if (m_nByte < m_rt.strText.size())
            PutText(std::string_view(m_rt.strText).substr(m_nByte));
        if (m_bHeld)
            FlushText(false);
    }

private:
    int64_t LinkEventOffset(size_t event) const
    {
        const LinkInfo& link = m_rt.lstLinks[event / 2];
        return event % 2 ? int64_t(link.nOffset) + link.nLength : link.nOffset;
    }

    // Moves the link and tag cursors past markup beyond the content.
    void SkipDropped()
    {
        while (m_nLinkEvent < 2 * m_rt.lstLinks.size() && LinkEventOffset(m_nLinkEvent) > m_plan.nLength)
            m_nLinkEvent++;
        while (m_nTag < m_rt.lstFmt.size() && m_rt.lstFmt[m_nTag].nOffset > m_plan.nLength)
            m_nTag++;
    }

    int64_t NextOffset() const
    {
        int64_t next = kNoMore;
        const AnchorInfoList& anchors = m_rt.lstAnchors;
        if (m_nAnchor < anchors.size() && anchors[m_nAnchor].nOffset <= m_plan.nLength)
            next = anchors[m_nAnchor].nOffset;
        if (m_nLinkEvent < 2 * m_rt.lstLinks.size())
            next = std::min(next, LinkEventOffset(m_nLinkEvent));
        if (m_nTag < m_rt.lstFmt.size())
            next = std::min<int64_t>(next, m_rt.lstFmt[m_nTag].nOffset);
        if (m_nPicture < m_pictures.size())
            next = std::min<int64_t>(next, m_rt.lstPictures[m_pictures[m_nPicture]].nOffset);
        return next;
    }

    // The text from the current content offset up to offset, which no
    // picture lies between.
    void WriteTextTo(int64_t offset)
    {
        if (offset <= m_nAt)
            return;
        const std::string_view text = m_rt.strText;
        const size_t from = m_nByte;
        const int count = static_cast<int>(std::min<int64_t>(offset - m_nAt, INT_MAX));
        if (from + static_cast<size_t>(count) <= m_plan.nAscii)
            m_nByte += static_cast<size_t>(count);
        else
            m_nByte += Utf8CharToByteOffset(text.substr(from), count);
        if (m_nByte > from)
            PutText(text.substr(from, m_nByte - from));
        m_nAt = offset;
    }

    void WriteMarkupAt(int64_t offset)
    {
        WriteAnchorsAt(offset);
        for (; m_nLinkEvent < 2 * m_rt.lstLinks.size() && LinkEventOffset(m_nLinkEvent) == offset; SkipDropped()) {
            const size_t event = m_nLinkEvent++;
            if (event % 2) {
                PutMarkup("</A>");
                continue;
            }
            m_markup.clear();
            m_format.EncodeHyperlinkStart(m_markup, m_rt.lstLinks[event / 2], m_walker, m_note);
            PutMarkup(m_markup);
        }
        for (; m_nTag < m_rt.lstFmt.size() && m_rt.lstFmt[m_nTag].nOffset == offset; SkipDropped())
            PutTag(m_rt.lstFmt[m_nTag++]);
        if (m_nPicture < m_pictures.size() && m_rt.lstPictures[m_pictures[m_nPicture]].nOffset == offset) {
            m_markup.clear();
            m_format.EncodePicture(m_note.strID, m_rt.lstPictures[m_pictures[m_nPicture++]], m_markup, false);
            PutMarkup(m_markup);
            m_nAt = offset + 1;
        }
    }

    void WriteAnchorsAt(int64_t offset)
    {
        const AnchorInfoList& anchors = m_rt.lstAnchors;
        size_t end = m_nAnchor;
        while (end < anchors.size() && anchors[end].nOffset == offset)
            end++;
        const bool inOrder = offset == m_plan.nLength && !m_plan.bAnchorsFirstAtEnd;
        for (size_t i = m_nAnchor; i < end; i++)
            PutAnchor(anchors[inOrder ? i : end - 1 - (i - m_nAnchor)]);
        m_nAnchor = end;
    }

    void PutAnchor(const AnchorInfo& anchor)
    {
        m_markup.assign("<A name=\"");
        m_markup += anchor.strName;
        m_markup += "\" ></A>";
        PutMarkup(m_markup);
    }

    // The kinds with fixed markup skip the encoder's string; their markup
    // is the one EncodeFormattingTag writes.
    void PutTag(const FmtInfo& tag)
    {
        const std::string_view fixed = FixedTagMarkup(tag.nType);
        if (fixed.empty() && HasValueMarkup(tag.nType)) {
            m_markup.clear();
            m_format.EncodeFormattingTag(tag, m_markup, false);
            PutMarkup(m_markup);
            return;
        }
        if (tag.nType == FMT_BULLET_LINE_BEGIN)
            m_bAfterLI = true;
        if (m_bHeld)
            FlushText(tag.nType == FMT_BULLET_LINE_END);
        m_out.Append(fixed);
    }

    void PutMarkup(std::string_view bytes)
    {
        if (bytes == "<LI>")
            m_bAfterLI = true;
        if (m_bHeld)
            FlushText(bytes == "</LI>\n");
        m_out.Append(bytes);
    }

    void PutText(std::string_view text)
    {
        if (m_bHeld)
            FlushText(false);
        if (m_bAfterLI) {
            text = WithoutBullets(text, m_bulletFree);
            if (text.empty())
                return;
            m_bAfterLI = false;
        }
        m_held = text;
        m_bHeld = true;
    }

    void FlushText(bool beforeLIEnd)
    {
        WriteHtmlText(m_out, m_held, beforeLIEnd ? HtmlBreaks::kBulletLine : HtmlBreaks::kNoteText);
        m_bHeld = false;
    }

    FormatIO_HTML& m_format;
    NoteNode& m_note;
    RichText& m_rt;
    const RecursiveTreeWalker& m_walker;
    const tStreamPlan& m_plan;
    const std::vector<size_t>& m_pictures;
    std::string& m_markup;
    std::string& m_bulletFree;
    tOutCursor m_out;
    int64_t m_nAt = 0;   // content offset of the text written so far
    size_t m_nByte = 0;  // its end in the note text
    size_t m_nAnchor = 0, m_nLinkEvent = 0, m_nTag = 0, m_nPicture = 0;
    bool m_bAfterLI = false;
    bool m_bHeld = false;
    std::string_view m_held;
};

}  // namespace

bool FormatIO_HTML::StreamNoteContents(NoteNode& note, const RecursiveTreeWalker& walker, std::string& out)
{
    RichText& rt = note.pData->richText;
    // The list's runs sort these two first; a sorted list stays as it is.
    if (!rt.lstLinks.empty())
        SortUnlessInOrder(rt.lstLinks);
    if (!rt.lstAnchors.empty())
        SortUnlessInOrder(rt.lstAnchors);
    tStreamPlan plan;
    if (!PlanStream(rt, plan, m_vecStreamPictures))
        return false;
    out.clear();
    out.reserve(EstimateContents(rt));
    tContentStream(*this, note, walker, plan, m_vecStreamPictures, m_strStreamMarkup, m_strBulletFree, out).Write();
    return true;
}

bool FormatIO_HTML::WriteNodeAttachments(NoteNode& note, IOProcess& process, bool /*isExport*/, std::string* out)
{
    if (!note.pData || note.pData->lstAttachments.empty())
        return true;
    std::string local;
    std::string& block = out ? *out : local;
    for (const AttInfo& att : note.pData->lstAttachments) {
        m_nAttachmentCount++;
        xLog(LOG_INFO, "HTML::Save Write %d bytes sized attachment\n", att.nSize);
        block += "<A ";
        if (!att.strHash.empty()) {
            block += "hash=\"";
            block += att.strHash;
            block += "\" ";
        }
        if (!att.strCode.empty()) {
            block += "code=\"";
            block += att.strCode;
            block += "\" ";
        }
        if (!att.strTarget.empty()) {
            block += "target=\"";
            block += att.strTarget;
            block += "\" ";
        }
        block += "title=\"";
        HTMLParser::AppendEscapedChars(block, att.strTitle);
        block += "\" href=\"data:application/octet-stream;base64,";
        xLog(LOG_INFO, "Html: write attachment as base64 data (%d bytes)\n", att.nSize);
        if (static_cast<int64_t>(att.nSize) != static_cast<int64_t>(att.strData.size()))
            xLog(LOG_ERROR, "Html: attachment data size does not match (real=%d bytes)\n",
                 static_cast<int>(att.strData.size()));
        b64encodeAppend(reinterpret_cast<const unsigned char*>(att.strData.data()), att.strData.size(), block, true);
        block += "\"></A>\n";
    }
    if (out || local.empty())
        return true;
    if (!WriteString(process, local.c_str(), static_cast<int>(local.size()))) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    }
    return true;
}
