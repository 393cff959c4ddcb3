// Note content serialisation of the native HTML writer: the note text is cut
// into a list of segments and every piece of markup (pictures, links,
// formatting, anchors) is inserted as a segment of its own at its content
// offset; the list is then joined into one string. The bytes produced enter
// the note's HTML hash, so every literal here is part of the format.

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
#include "StringUtf8.h"
#include "TextConvert.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOHtmlWrite.h"
#include "logger.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// "\r\n" and "\n" become "<BR>\n"; a lone "\r" stays.
std::string LineFeedsToBR(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "<BR>\n";
            i++;
        } else if (text[i] == '\n') {
            out += "<BR>\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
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

}  // namespace

void FormatIO_HTML::CalcSegmentCharLength(tSegment& segment)
{
    if (segment.charLen != -1)
        return;
    if (segment.isText)
        segment.charLen = Utf8CharCount(segment.text);
    else
        segment.charLen =
            (segment.text.size() >= 4 && g_ascii_strncasecmp(segment.text.c_str(), "<IMG", 4) == 0) ? 1 : 0;
}

bool FormatIO_HTML::FindSegmentInsertPos(std::vector<tSegment>& list, int offset, int& pos, int& charPos,
                                         bool beforeMarkup)
{
    int start = charPos;
    for (size_t i = static_cast<size_t>(pos < 0 ? 0 : pos); i < list.size(); i++) {
        CalcSegmentCharLength(list[i]);
        const int len = list[i].charLen;
        if (len > 0) {
            if (offset < start + len) {
                pos = static_cast<int>(i);
                charPos = start;
                return true;
            }
            start += len;
        } else if (beforeMarkup && offset == start) {
            pos = static_cast<int>(i);
            charPos = start;
            return true;
        }
    }
    // Not found: remember the end so that the caller can append there.
    pos = static_cast<int>(list.size());
    charPos = start;
    return false;
}

void FormatIO_HTML::InsertToSegmentList(std::vector<tSegment>& list, const std::string& markup, int offset, int charLen,
                                        int& pos, int& charPos, bool beforeMarkup)
{
    const int savedPos = pos;
    const int savedCharPos = charPos;
    if (!FindSegmentInsertPos(list, offset, pos, charPos, beforeMarkup)) {
        if (offset == charPos) {
            list.push_back(tSegment{markup, false, charLen});
            // The running position moves past the appended segment.
            pos = static_cast<int>(list.size());
            charPos += charLen;
        } else {
            // Beyond the end of the text: dropped, the running position
            // stays where it was.
            pos = savedPos;
            charPos = savedCharPos;
        }
        return;
    }
    const size_t at = static_cast<size_t>(pos);
    if (offset == charPos) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), tSegment{markup, false, charLen});
        return;
    }
    // Inside a text segment: split it around the markup.
    tSegment& target = list[at];
    const int before = offset - charPos;
    const size_t cut = Utf8CharToByteOffset(target.text, before);
    tSegment head{target.text.substr(0, cut), true, before};
    tSegment tail{target.text.substr(cut), true, target.charLen - before};
    list[at] = std::move(head);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at + 1), tSegment{markup, false, charLen});
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at + 2), std::move(tail));
    // The running position moves to the markup, which starts at offset.
    pos = static_cast<int>(at + 1);
    charPos = offset;
}

void FormatIO_HTML::SerializeNoteContents(NoteNode& note, bool isExport, DocumentIterator& it,
                                          RecursiveTreeWalker& walker, std::string& out)
{
    note.EnsureDataAllocated();
    RichText& rt = note.pData->richText;
    std::vector<tSegment> list;
    size_t reserve = 1 + rt.lstAnchors.size() + 6 * rt.lstLinks.size() + 6 * rt.lstPictures.size() + rt.lstFmt.size();
    list.reserve(reserve < 50 ? 50 : reserve);
    if (!rt.strText.empty())
        list.push_back(tSegment{rt.strText, true, Utf8CharCount(rt.strText)});

    SegmentListAddPictures(note, list, isExport);
    SegmentListAddLinks(note, list, isExport, it, walker);
    SegmentListAddFormatting(note, list, isExport);
    SegmentListAddAnchors(note, list, isExport);
    SegmentListToString(list, isExport, out);
}

void FormatIO_HTML::SegmentListAddPictures(NoteNode& note, std::vector<tSegment>& list, bool isExport)
{
    int pos = 0, charPos = 0;
    for (PixInfo& picture : note.pData->richText.lstPictures) {
        std::string html;
        EncodePicture(note.strID, picture, html, isExport);
        InsertToSegmentList(list, html, picture.nOffset, 1, pos, charPos, false);
    }
}

void FormatIO_HTML::EncodePicture(std::string noteID, PixInfo& picture, std::string& out, bool /*isExport*/)
{
    // The ID names export files; "/" would make it a path.
    noteID.erase(std::remove(noteID.begin(), noteID.end(), '/'), noteID.end());
    std::string base64;
    if (!picture.strData.empty()) {
        b64encode(reinterpret_cast<const unsigned char*>(picture.strData.data()), picture.strData.size(), base64, true);
    } else {
        char* buffer = nullptr;
        size_t size = 0;
        if (!picture.SaveToBuffer(&buffer, &size, nullptr) || !buffer)
            return;
        b64encode(reinterpret_cast<const unsigned char*>(buffer), size, base64, true);
        g_free(buffer);
    }
    if (base64.empty())
        return;
    out += "<img title=\"";
    out += picture.strName;
    out += picture.bPNG ? "\" src=\"data:image/png;base64," : "\" src=\"data:image/jpeg;base64,";
    out += base64;
    out += "\">";
}

void FormatIO_HTML::SegmentListAddLinks(NoteNode& note, std::vector<tSegment>& list, bool isExport,
                                        DocumentIterator& /*it*/, RecursiveTreeWalker& walker)
{
    LinkInfoList& links = note.pData->richText.lstLinks;
    if (links.empty())
        return;
    links.Sort();
    const bool linksAsImages = isExport && m_pDoc && (m_pDoc->m_nExportFlags & DOC_EXPORT_LINKS) != 0;
    int pos = 0, charPos = 0;
    for (const LinkInfo& link : links) {
        if (linksAsImages && link.strNoteID.empty() && IsImageFile(link.strURL)) {
            InsertToSegmentList(list, "<img alt=\"\" src=\"" + link.strURL + "\">", link.nOffset, 0, pos, charPos,
                                false);
            continue;
        }
        std::string html;
        EncodeHyperlinkStart(html, link, walker, note);
        InsertToSegmentList(list, html, link.nOffset, 0, pos, charPos, false);
        // The end shares the running position; it never lies before the start.
        InsertToSegmentList(list, "</A>", link.nOffset + link.nLength, 0, pos, charPos, false);
    }
}

void FormatIO_HTML::EncodeHyperlinkStart(std::string& out, const LinkInfo& link, const RecursiveTreeWalker& /*walker*/,
                                         const NoteNode& /*note*/) const
{
    out = "<A href=\"";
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
    out += "\"";
    out += ">";
}

void FormatIO_HTML::SegmentListAddFormatting(NoteNode& note, std::vector<tSegment>& list, bool isExport)
{
    int pos = 0, charPos = 0;
    for (const FmtInfo& tag : note.pData->richText.lstFmt) {
        std::string html;
        EncodeFormattingTag(tag, html, isExport);
        InsertToSegmentList(list, html, tag.nOffset, 0, pos, charPos, false);
    }
}

void FormatIO_HTML::EncodeFormattingTag(const FmtInfo& tag, std::string& out, bool isExport)
{
    char buf[200];
    const unsigned r = tag.color.red >> 8, g = tag.color.green >> 8, b = tag.color.blue >> 8;
    switch (tag.nType) {
    case FMT_BOLD_BEGIN:
        out += "<b>";
        break;
    case FMT_BOLD_END:
        out += "</b>";
        break;
    case FMT_ITALIC_BEGIN:
        out += "<i>";
        break;
    case FMT_ITALIC_END:
        out += "</i>";
        break;
    case FMT_UNDERLINE_BEGIN:
        out += "<u>";
        break;
    case FMT_UNDERLINE_END:
        out += "</u>";
        break;
    case FMT_COLOR_BEGIN:
        snprintf(buf, sizeof(buf), "<span style=\"color:#%02x%02x%02x\">", r, g, b);
        out += buf;
        break;
    case FMT_STRIKE_BEGIN:
        out += "<s>";
        break;
    case FMT_STRIKE_END:
        out += "</s>";
        break;
    case FMT_BULLET_LIST_BEGIN:
        out += "<UL>\n";
        break;
    case FMT_BULLET_LIST_END:
        out += "</UL>\n";
        break;
    case FMT_BULLET_LINE_BEGIN:
        out += "<LI>";
        break;
    case FMT_BULLET_LINE_END:
        out += "</LI>\n";
        break;
    case FMT_BKG_COLOR_BEGIN:
        snprintf(buf, sizeof(buf), "<span style=\"background-color:#%02x%02x%02x\">", r, g, b);
        out += buf;
        break;
    case FMT_FONT_BEGIN:
        out += "<span style=\"";
        if (isExport) {
            std::string family = GetFontFamily(tag.strFont);
            if (family.find(' ') != std::string::npos)
                family = "'" + family + "'";
            out += "font-family:" + family;
            const std::string ems = GetFontSizeToEms(tag.strFont);
            if (!ems.empty() && ems != "0.00")
                out += "; font-size:" + ems + "em;";
            if (tag.strFont.find("Bold") != std::string::npos)
                out += " font-weight:bold;";
            if (tag.strFont.find("Italic") != std::string::npos)
                out += " font-style:italic;";
        } else {
            const size_t first = tag.strFont.find_first_not_of(" \t");
            const size_t last = tag.strFont.find_last_not_of(" \t");
            out += "font: ";
            if (first != std::string::npos)
                out += tag.strFont.substr(first, last - first + 1);
        }
        out += "\">";
        break;
    case FMT_COLOR_END:
    case FMT_BKG_COLOR_END:
    case FMT_FONT_END:
    case FMT_LINE_SPACING_END:
        out += "</span>";
        break;
    case FMT_ALIGN_LEFT_BEGIN:
        out += "<p>";
        break;
    case FMT_ALIGN_LEFT_END:
    case FMT_ALIGN_RIGHT_END:
    case FMT_ALIGN_CENTER_END:
    case FMT_ALIGN_JUSTIFY_END:
        out += "</p>";
        break;
    case FMT_ALIGN_RIGHT_BEGIN:
        out += "<p align=\"right\">";
        break;
    case FMT_ALIGN_CENTER_BEGIN:
        out += "<p align=\"center\">";
        break;
    case FMT_SUPERSCRIPT_BEGIN:
        out += "<sup>";
        break;
    case FMT_SUPERSCRIPT_END:
        out += "</sup>";
        break;
    case FMT_SUBSCRIPT_BEGIN:
        out += "<sub>";
        break;
    case FMT_SUBSCRIPT_END:
        out += "</sub>";
        break;
    case FMT_ALIGN_JUSTIFY_BEGIN:
        out += "<p align=\"justify\">";
        break;
    case FMT_LINE_SPACING_BEGIN:
        snprintf(buf, sizeof(buf), "<span style=\"line-height: %d%%\">", tag.nValue);
        out += buf;
        break;
    default:
        break;  // 0, 33, 34 and unknown kinds have no markup
    }
}

void FormatIO_HTML::SegmentListAddAnchors(NoteNode& note, std::vector<tSegment>& list, bool)
{
    AnchorInfoList& anchors = note.pData->richText.lstAnchors;
    if (anchors.empty())
        return;
    anchors.Sort();
    int pos = 0, charPos = 0;
    for (const AnchorInfo& anchor : anchors)
        InsertToSegmentList(list, "<A name=\"" + anchor.strName + "\" ></A>", anchor.nOffset, 0, pos, charPos, true);
}

void FormatIO_HTML::SegmentListToString(std::vector<tSegment>& list, bool isExport, std::string& out)
{
    // A bullet line's text does not repeat the bullet character.
    for (size_t i = 1; i < list.size(); i++) {
        if (!list[i].isText)
            continue;
        bool afterLI = false;
        for (size_t j = i; j-- > 0 && !list[j].isText;)
            if (list[j].text == "<LI>")
                afterLI = true;
        if (!afterLI)
            continue;
        ReplaceAll(list[i].text, kBulletUtf8, "");
        if (list[i].text.empty()) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            i--;
        }
    }

    const bool plain = (m_nFlags & HTML_FLAG_PLAIN) != 0;
    out.clear();
    for (size_t i = 0; i < list.size(); i++) {
        if (!list[i].isText) {
            out += list[i].text;
            continue;
        }
        std::string text = list[i].text;
        HTMLParser::EscapeChars(text);
        const bool beforeLIEnd = i + 1 < list.size() && list[i + 1].text == "</LI>\n";
        if (beforeLIEnd) {
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        } else {
            text = LineFeedsToBR(text);
        }
        if (isExport) {
            if (i > 0 && list[i - 1].text == "</p>" && text.compare(0, 4, "<BR>") == 0)
                text.erase(0, 4);
            if (!plain) {
                const bool lineStart = i == 0 || EndsWith(list[i - 1].text, "<BR>\n");
                text = NbspLineStarts(text, lineStart);
                if (!g_strTabReplacement.empty())
                    ReplaceAll(text, "\t", g_strTabReplacement);
            }
        }
        out += text;
    }
}

bool FormatIO_HTML::WriteNodeAttachments(NoteNode& note, IOProcess& process, bool /*isExport*/, std::string* out)
{
    if (!note.pData || note.pData->lstAttachments.empty())
        return true;
    std::string block;
    for (const AttInfo& att : note.pData->lstAttachments) {
        m_nAttachmentCount++;
        xLog(LOG_INFO, "HTML::Save Write %d bytes sized attachment\n", att.nSize);
        block += "<A ";
        if (!att.strHash.empty())
            block += "hash=\"" + att.strHash + "\" ";
        if (!att.strCode.empty())
            block += "code=\"" + att.strCode + "\" ";
        if (!att.strTarget.empty())
            block += "target=\"" + att.strTarget + "\" ";
        std::string title = att.strTitle;
        HTMLParser::EscapeChars(title);
        block += "title=\"" + title;
        block += "\" href=\"data:application/octet-stream;base64,";
        xLog(LOG_INFO, "Html: write attachment as base64 data (%d bytes)\n", att.nSize);
        if (static_cast<int64_t>(att.nSize) != static_cast<int64_t>(att.strData.size()))
            xLog(LOG_ERROR, "Html: attachment data size does not match (real=%d bytes)\n",
                 static_cast<int>(att.strData.size()));
        std::string base64;
        b64encode(reinterpret_cast<const unsigned char*>(att.strData.data()), att.strData.size(), base64, true);
        block += base64;
        block += "\">";
        block += "</A>\n";
    }
    if (out) {
        *out += block;
        return true;
    }
    if (block.empty())
        return true;
    if (!WriteString(process, block.c_str(), static_cast<int>(block.size()))) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    }
    return true;
}
