// Native HTML reader: A and IMG elements: note IDs and title links, links and
// named anchors in the text, attachments as Base64 data links, pictures as
// Base64 data URIs, local picture files (only when allowed) and web pictures
// (recorded, never fetched).
#include "formats/FormatIOHtml.h"

#include "Base64.h"
#include "File64.h"
#include "FilePath.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "RichText.h"
#include "logger.h"
#include "platform/Env.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

// rfind with position 0 can only match at the very start, so a long data URI is not scanned for
// the prefix.
bool BeginsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Resets what one A element collects between OnABegin and OnAEnd. A start of -1 means no link is
// open, and OnAEnd then adds neither a text link nor an anchor.
void FormatIO_HTML::ClearLink()
{
    m_strLinkUrl.clear();
    m_strAttData.clear();
    m_strLinkTitle.clear();
    m_strLinkHash.clear();
    m_strLinkCode.clear();
    m_strLinkTarget.clear();
    m_nLinkStart = -1;
}

// Outside the title the element can be a link, a named anchor or an attachment, and OnAEnd decides
// which. Inside the title an A with a name gives the note its ID, while one without describes the
// title link or an attachment, whose extra parameters are read here.
void FormatIO_HTML::OnABegin(const std::string& params)
{
    NoteNode* note = CurNote();
    if (!note)
        return;
    ClearLink();
    if (m_nTextMode != TEXT_TITLE) {
        m_nTextMode = TEXT_NOTE;
        // When there is neither an href nor a name, the start stays at the -1 set by ClearLink, so
        // the closing tag adds nothing.
        if (!ExtractLink(params.c_str(), false))
            m_strLinkUrl.clear();
        return;
    }
    m_strLinkUrl = params;
    std::string id;
    // The ID is applied at the opening tag, because links and clones elsewhere refer to notes by
    // it. An empty name leaves the note with the ID it already has.
    if (ExtractParam(params, "name", id)) {
        if (!id.empty()) {
            const int other = m_pDoc->GetIdxFromID(id);
            if (other < 0) {
                m_pDoc->NodeInitID(m_nCurNote, id);
                if (id.size() > 10)
                    m_nFlags |= HTML_FLAG_LONG_IDS;
            } else {
                // The ID is taken, so this note keeps its present one. The map records the old ID
                // against the one in use, and FixRemappedIDs later redirects the references of the
                // newly loaded notes.
                note = CurNote();
                m_mapRemappedIDs[id] = note->strID;
                xLog(LOG_WARNING, "Two notes with same ID (%s). New one changed to: (%s).\n", id.c_str(),
                     note->strID.c_str());
                if (m_pDoc->IsValidIndex(other))
                    LogNoteTitle(m_pDoc->GetNodeByIdx(other));
                LogNoteTitle(*note);
            }
        }
        // OnAEnd looks for a name in this string, so it must be empty for the closing tag of an ID
        // element to do nothing.
        m_strLinkUrl.clear();
        return;
    }
    ExtractParam(params, "title", m_strLinkTitle);
    if (!(m_nFlags & HTML_FLAG_OLD_FORMAT))
        UnescapeChars(m_strLinkTitle);
    ExtractLink(params.c_str(), true);
    ExtractParam(params, "hash", m_strLinkHash);
    ExtractParam(params, "code", m_strLinkCode);
    ExtractParam(params, "target", m_strLinkTarget);
}

// Leaves the target in m_strLinkUrl and opens the link by setting m_nLinkStart. False means that
// no link was opened. The href is looked for in lower case first and then in upper case.
bool FormatIO_HTML::ExtractLink(const char* params, bool inTitle)
{
    const std::string strParams = params ? params : "";
    if (!ExtractParam(strParams, "href", m_strLinkUrl) && !ExtractParam(strParams, "HREF", m_strLinkUrl)) {
        if (inTitle)
            return false;
        // For an anchor the raw parameters stand in for the URL, because OnAEnd recognises an
        // anchor by the name attribute in this string and cuts the name out there.
        m_strLinkUrl = strParams;
        if (strParams.find("name=\"") == std::string::npos)
            return false;
    } else {
        std::string& link = m_strLinkUrl;
        if (!link.empty() && (link.back() == '\'' || link.back() == '"'))
            link.pop_back();
        const char* js = "javascript:open_window('";
        const size_t p = link.find(js);
        if (p != std::string::npos) {
            link = link.substr(p + std::strlen(js));
            link.resize(link.size() >= 2 ? link.size() - 2 : 0);
        }
        // Unescaping has to come before the tests below, which look for '#' and ':' in the plain
        // text. A link starting with '#' names a note and is left for OnAEnd to split.
        UnescapeURI(link);
        if (!link.empty() && link[0] != '#' && link.find(':') == std::string::npos) {
            // A relative or local path. Only the URL text is built here; no
            // file is touched.
            if (IsAbsolutePath(link)) {
                link = "file://" + link;
            } else if (!m_strFileName.empty()) {
                std::string full = GetFileDir(m_strFileName) + link;
                for (char& c : full)
                    if (c == '\\')
                        c = '/';
                link = (full[0] == '/' ? "file://" : "file:///") + full;
            }
        }
    }
    if (inTitle) {
        m_nLinkStart = 0;
    } else {
        NoteNode* note = CurNote();
        m_nLinkStart = note ? CurOffset(*note) : -1;
    }
    return true;
}

// Turns what OnABegin collected into one of three things, tried in this order: an anchor, an
// attachment, or a link on the title or the text. The paths past the note check end in ClearLink,
// so nothing leaks into the next element.
void FormatIO_HTML::OnAEnd()
{
    NoteNode* note = CurNote();
    if (!note)
        return;
    RichText& rt = CurText(*note);
    const size_t named = m_strLinkUrl.find("name=\"");
    if (named != std::string::npos) {
        // An anchor marks a point, so it is kept only if no text or picture was added since the
        // opening tag. The comparison with the total length tests that.
        if (m_nLinkStart >= 0 && m_nLinkStart == rt.GetTotalLength() && m_nTextMode != TEXT_TITLE) {
            const size_t from = named + 6;
            const size_t end = m_strLinkUrl.find('"', from);
            const std::string name =
                m_strLinkUrl.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!name.empty()) {
                AnchorInfo anchor;
                anchor.strName = name;
                anchor.nOffset = m_nLinkStart;
                rt.lstAnchors.Append(anchor, 0);
                // The map is keyed by name for the whole document, so a later anchor with the same
                // name replaces the earlier entry.
                m_pDoc->m_mapAnchors[name] = note->strID;
            }
        }
        ClearLink();
        return;
    }

    std::string link = m_strLinkUrl;
    std::string noteId;
    const size_t hash = link.find('#');
    if (hash != std::string::npos) {
        noteId = link.substr(hash + 1);
        std::string base = link.substr(0, hash);
        if (!base.empty()) {
            bool ownFormat = false;
            for (const char* prefix : {"file://", "lua://"}) {
                if (BeginsWith(base, prefix)) {
                    const std::string path = base.substr(std::strlen(prefix));
                    ownFormat = path.empty() || is_main_format(path);
                }
            }
            if (!ownFormat) {
                noteId.clear();
                base = link;
            }
        }
        link = base;
    }
    if (link.size() > 4 && BeginsWith(link, "data:")) {
        const size_t b64 = link.find("base64,");
        // The payload starts after the 7 characters of "base64,". A data link without that marker
        // leaves the attachment data empty and is stored as an ordinary link.
        if (b64 != std::string::npos)
            m_strAttData = link.substr(b64 + 7);
    }

    if (!m_strAttData.empty()) {
        AttInfo att;
        b64decode(m_strAttData.data(), m_strAttData.size(), att.strData);
        att.strTitle = m_strLinkTitle;
        // The size is that of the decoded bytes, capped to fit the 32-bit field. Hash and code are
        // taken from the element as written; UpdateHashes can fill in a missing code, and a
        // missing hash if the size is above 0.
        att.nSize = (int32_t)std::min<size_t>(att.strData.size(), INT32_MAX);
        att.strHash = m_strLinkHash;
        att.strCode = m_strLinkCode;
        att.strTarget = m_strLinkTarget;
        att.nAux = 0;
        note->pData->lstAttachments.push_back(std::move(att));
        note->bHasAttachments = 1;
    } else if ((!link.empty() || !noteId.empty()) && m_nLinkStart >= 0) {
        if (BeginsWith(link, "file://http://") || BeginsWith(link, "file://ftp://"))
            link.erase(0, 7);
        LinkInfo info;
        info.strURL = link;
        info.strNoteID = noteId;
        info.nOffset = m_nLinkStart;
        // The link covers what was added since the opening tag: a start of 5 and a total length of
        // 9 give 4. The lower bound of 0 keeps the length from going negative.
        info.nLength = std::max(0, rt.GetTotalLength() - m_nLinkStart);
        info.RecalcRelative();
        if (m_nTextMode == TEXT_TITLE)
            note->pData->link = info;
        else
            rt.lstLinks.Append(info, 0);
    }
    ClearLink();
}

// Sorts a picture by its source: embedded PNG or JPEG data first, then a web address, and whatever
// is left is tried as a local file. Embedded data in the title becomes the note's icon instead of
// a picture in the text.
void FormatIO_HTML::ExtractImageData(const char* params)
{
    NoteNode* note = CurNote();
    if (!note || !params)
        return;
    const std::string strParams = params;
    std::string title;
    ExtractParam(strParams, "title", title);

    bool png = true;
    size_t uri = strParams.find("src=\"data:image/png;base64,");
    if (uri == std::string::npos) {
        png = false;
        uri = strParams.find("src=\"data:image/jpeg;base64,");
    }
    if (uri != std::string::npos) {
        // The first comma from the match on is the one that ends "base64,", so the data starts
        // right after it. Without a closing quote the rest of the parameters is taken.
        const size_t from = strParams.find(',', uri) + 1;
        const size_t end = strParams.find('"', from);
        const size_t len = end == std::string::npos ? strParams.size() - from : end - from;
        std::string bytes;
        b64decode(strParams.data() + from, len, bytes);
        // An icon is stored as a decoded image, so bad data shows up here and is counted in
        // m_nFailedImages. A picture in the text is handed on as its encoded bytes.
        if (m_nTextMode == TEXT_TITLE) {
            GdkPixbuf* pixbuf = PixInfo::LoadFromBuffer(bytes.data(), bytes.size(), 0, 0);
            if (!pixbuf) {
                xLog(LOG_ERROR, "Failed to decode the image data (len=%d), document offset: %d!\n",
                     (int)std::min<size_t>(len, INT32_MAX), GetCurrentCumulativeOffset());
                xLog(LOG_TRACE, "Undecodable image title: '%s'\n", title.c_str());
                m_nFailedImages++;
                return;
            }
            PixInfo icon;
            icon.pPixbuf = PixbufRef::Adopt(pixbuf);
            // For an icon this field holds its number, not a text position. The same number goes
            // into the icon map and strIconInfo, so the counter may advance only after all three
            // are set.
            icon.nOffset = m_pDoc->m_nNextIconNumber;
            icon.strName = title;
            icon.bPNG = png;
            m_pDoc->m_lstCustomIcons.push_back(icon);
            m_pDoc->m_mapNoteIcon[note->strID] = m_pDoc->m_nNextIconNumber;
            note->nIconType = -3;
            note->strIconInfo = std::to_string(m_pDoc->m_nNextIconNumber);
            m_pDoc->m_nNextIconNumber++;
            return;
        }
        RichText& rt = CurText(*note);
        if (m_pDoc->AddNotePicture(*note, rt.GetTotalLength(), title, bytes, png, -1, -1))
            m_nPictures++;
        return;
    }

    std::string src;
    ExtractParam(strParams, "src", src);
    // The prefix matches https as well. The note index and offset are stored so that the picture's
    // place is known without fetching it.
    if (src.size() > 3 && BeginsWith(src, "http")) {
        tExtImage ext;
        ext.strTitle = title;
        ext.strSrc = src;
        ext.nNoteIdx = m_nCurNote;
        ext.nOffset = CurText(*note).GetTotalLength();
        m_lstExtImages.push_back(ext);
        return;
    }
    if (!EmbedLocalImage(src, title)) {
        // The source can be a long data URI of another image type, so only its first 30 characters
        // go to the log.
        if (src.size() > 30)
            src = src.substr(0, 30) + "...";
        xLog(LOG_WARNING, "Skipped embedding image: %s\n", src.c_str());
    }
}

// A local file may be read because of document content only when the switch
// is on, a file is being loaded, and the path names a regular file of
// acceptable size whose real location lies below the loaded file's folder.
bool FormatIO_HTML::IsLocalFileAllowed(const std::string& path, std::string& resolved) const
{
    if (!m_bAllowLocalFiles || m_strFileName.empty() || path.empty())
        return false;
    zt::Env* env = zt::Env::Default();
    int error = 0;
    std::string folder;
    // Both the folder and the file are resolved to real paths before they are compared, so ".."
    // parts and symbolic links cannot make an outside file look as if it lay inside.
    if (!env->RealPath(GetFileDir(m_strFileName), folder, error))
        return false;
    std::string real;
    if (!env->RealPath(path, real, error))
        return false;
    // The closing slash makes the prefix test stop at a folder boundary: without it /docs would
    // also match /docs2/a.png.
    EnsureTerminated(folder, '/');
    if (real.compare(0, folder.size(), folder) != 0 || real.size() == folder.size()) {
        xLog(LOG_WARNING, "Local file outside the document folder refused: %s\n", path.c_str());
        return false;
    }
    zt::FileInfo info;
    if (env->Stat(real, info, true) != 0 || !info.isFile || info.size > m_nMaxLocalFileSize) {
        xLog(LOG_WARNING, "Local file refused (no regular file or too large): %s\n", path.c_str());
        return false;
    }
    // The resolved path is set on success alone, and the caller opens this one, not the path named
    // in the document.
    resolved = real;
    return true;
}

bool FormatIO_HTML::EmbedLocalImage(const std::string& path, const std::string& title)
{
    NoteNode* note = CurNote();
    if (!note)
        return false;
    if (!m_bAllowLocalFiles || m_strFileName.empty()) {
        xLog(LOG_INFO, "EmbedLocalImage: local files are not read for this document\n");
        return false;
    }
    const std::string base = GetBaseName(path);
    // The type comes from the file name alone and the comparison is case-sensitive: any name not
    // ending in ".png" is passed on as not PNG.
    const bool png = base.size() >= 4 && base.compare(base.size() - 4, 4, ".png") == 0;
    std::string full = path;
    if (IsAbsolutePath(full)) {
        xLog(LOG_INFO, "EmbedLocalImage: path '%s' is already absolute, no conversion\n", path.c_str());
    } else {
        const std::string folder = GetFileDir(m_strFileName);
        xLog(LOG_INFO, "EmbedLocalImage: convert path '%s', base '%s'\n", path.c_str(), folder.c_str());
        ConvertToAbsolutePath(full, folder);
    }
    std::string resolved;
    if (!IsLocalFileAllowed(full, resolved))
        return false;
    File64 file;
    if (!file.Open(resolved, F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING)) {
        xLog(LOG_INFO, "EmbedLocalImage: failed to open file [%s]\n", path.c_str());
        return false;
    }
    std::string bytes;
    const uint64_t limit = (uint64_t)std::max<int64_t>(m_nMaxLocalFileSize, 0);
    char block[1024];
    for (;;) {
        const int n = file.Read(block, sizeof(block));
        if (n <= 0)
            break;
        bytes.append(block, (size_t)n);
        // The size was checked before the file was opened, but the file may grow meanwhile.
        // Checking after each block of at most 1024 bytes bounds the memory used, and nothing is
        // added to the note.
        if (bytes.size() > limit) {
            xLog(LOG_WARNING, "EmbedLocalImage: file grew beyond the size limit [%s]\n", path.c_str());
            return false;
        }
    }
    file.Close();
    note->EnsureDataAllocated();
    const bool ok = m_pDoc->AddNotePicture(*note, note->pData->richText.GetTotalLength(), title, bytes, png, -1, -1);
    if (ok)
        m_nPictures++;
    return ok;
}
