// The HTML export: page frame, table of contents, tree script, export folder
// and the export forms of note blocks, links, pictures and attachments. The
// note text itself comes from the native writer's content serialisation.

#include "formats/FormatIOHtmlExport.h"

#include "Base64.h"
#include "DocumentIterator.h"
#include "File64.h"
#include "FilePath.h"
#include "GuiControllerBase.h"
#include "HtmlParser.h"
#include "IOLayerFile64.h"
#include "IOProcess.h"
#include "LinkInfo.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIODynamicBase.h"
#include "formats/FormatIOHtmlText.h"
#include "formats/FormatIOHtmlWrite.h"
#include "logger.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// When set, the TITLE of a frames page comes from calc_node_hierarchy_title instead of the note's
// own title. BeginNotePage reads it, so the single-page layouts are not affected.
bool g_bNoteTitleHierarchy = false;
// Note blocks follow this only when the document has a style sheet; the table of contents follows
// it either way.
bool g_bExportTagsAsCSSClasses = false;
// These three pointers are set just for the duration of one HandleEvent call and point at local
// strings of the exporter. A handler may edit the text in place but must not keep the pointer, as
// it is null again right after the event.
std::string* g_pStrHeaderPreHtmlExport = nullptr;
std::string* g_pStrNoteTitlePreHtmlExport = nullptr;
std::string* g_pStrNotePreHtmlExport = nullptr;
// The two IDs hold values only during EVENT_EXPORT_NOTE: the note being written and the start note
// of the walk.
std::string g_strNoteIDPreHtmlExport;
std::string g_strRootIDPreHtmlExport;

namespace {

const char kDoctype[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
    "\"http://www.w3.org/TR/html4/loose.dtd\">\n";
const char kLinkWarningScript[] =
    "<script type=\"text/JavaScript\">\n"
    "<!--\n"
    "\tfunction LinkWarning(){\n"
    "\t\talert(\"This link is no longer valid!\");\n"
    "\t}\n"
    "//-->\n"
    "</script>\n";
// Stands in for the normal start tag of a link, so the callers can add their closing A tag without
// knowing which of the two they got.
const char kLinkWarningStart[] = "<A href=\"javascript:;\" onclick=\"LinkWarning()\">";
// Bytes per write of an attachment file; cancellation is checked between them.
constexpr size_t kAttachmentChunk = 2048;
// Renames tried for a picture file whose name is taken.
constexpr int kMaxPictureRenames = 500;

// Text from the document as it stands in a page: escaped, and without the
// control characters (tab and line ends aside) that no HTML page may hold.
std::string Escaped(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) {
                                  // Compared as unsigned, because plain char may be signed. The
                                  // bytes of a UTF-8 sequence would then be negative, count as
                                  // below 0x20 and be stripped from the text.
                                  const unsigned char u = static_cast<unsigned char>(c);
                                  return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F;
                              }),
               text.end());
    HTMLParser::EscapeChars(text);
    return text;
}

std::string NoLineFeeds(std::string text)
{
    // Each line end character becomes one blank, so a CR LF pair gives two and the length stays
    // the same.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

std::string ColorHex(const GdkColor& color)
{
    // GdkColor channels have 16 bits and the high byte is the one HTML wants. Red 0xFFFF, green
    // 0x8000 and blue 0 give "#ff8000".
    char buf[16];
    snprintf(buf, sizeof(buf), "#%02x%02x%02x", static_cast<unsigned>(color.red >> 8),
             static_cast<unsigned>(color.green >> 8), static_cast<unsigned>(color.blue >> 8));
    return buf;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix just compares unequal; position 0 is valid even for an empty
    // string.
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The save path's file name without a trailing ".part" and its extension.
std::string ExportBaseName(const std::string& path)
{
    std::string name = GetBaseName(path);
    // The name must be longer than the suffix, so a file called just ".part" keeps its name.
    // "out/book.html.part" becomes "book.html" here and "book" once the extension is gone.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
        name.erase(name.size() - 5);
    StripExtension(name);
    return name;
}

// The folder part of a path including its separator; empty for a bare name
// (the current folder).
std::string FolderOf(const std::string& path)
{
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t max)
{
    if (text.size() <= max)
        return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would split a character, so the cut moves left to that character's lead byte. For the
    // bytes 61 C3 A9 and max 2, text[2] is A9, end drops to 1, and "a" remains.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        end--;
    return text.substr(0, end);
}

// File name of a note's frames page (without ".html").
std::string NotePageName(const std::string& noteID)
{
    // The page file, the tree script, the frameset and the links between notes all take the name
    // from here. They must keep doing so, or links would point at files that were written under
    // another name.
    const std::string name = FormatIO_HTMLExport::SafeFileName(noteID);
    return name.empty() ? std::string("note") : name;
}

bool WriteText(IOProcess& process, const std::string& text)
{
    return FormatIO_HTML::WriteString(process, text.c_str(), static_cast<int>(text.size()));
}

// The controller the export's events go to.
GuiControllerBase& ControllerOf(const NoteDocument* doc)
{
    // Works without a document as well, and without a controller in it: the default controller
    // then gets the events.
    return doc && doc->m_pGui ? *doc->m_pGui : GuiControllerBase::GetDefault();
}

// A note title as the controller leaves it after EVENT_EXPORT_TITLE, during
// which g_pStrNoteTitlePreHtmlExport points at it.
std::string TitleAfterExportEvent(const NoteDocument* doc, const std::string& title)
{
    // The handler edits a copy, so a title changed for the export does not change the note.
    std::string edited = title;
    g_pStrNoteTitlePreHtmlExport = &edited;
    ControllerOf(doc).HandleEvent(EVENT_EXPORT_TITLE);
    g_pStrNoteTitlePreHtmlExport = nullptr;
    return edited;
}

}  // namespace

FormatIO_HTMLExport::FormatIO_HTMLExport()
{
    // Without this flag Save hands the work to the native writer of the base class.
    m_nFlags |= HTML_FLAG_EXPORT;
}

FormatIO_HTMLExport::~FormatIO_HTMLExport() = default;

FormatIO_Base* FormatIO_HTMLExport::Create()
{
    return new FormatIO_HTMLExport();
}

void FormatIO_HTMLExport::PrepareSave(int formatId, const NoteDocument& doc)
{
    // Other formats keep their flags and options as they are. For the generic export the link
    // warning option is set or cleared to match the document, so nothing lingers from an earlier
    // one.
    if (formatId != FORMAT_HTML_GENERIC)
        return;
    m_nFlags |= HTML_FLAG_EXPORT;
    if (doc.m_nHtmlFlags & DOC_HTML_LINK_WARNING)
        m_nOptions |= HTML_OPT_LINK_WARNING;
    else
        m_nOptions &= ~HTML_OPT_LINK_WARNING;
}

// --- safe file names -----------------------------------------------------------

std::string FormatIO_HTMLExport::SafeFileName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Separators of both platforms and control characters never reach
        // the file system: the name must stay one component.
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            out += '_';
        else
            out += c;
    }
    // Runs until no pair of dots is left; each replacement shortens the text by one, so the loop
    // ends. "a/../b" is "a_.._b" after the loop above and "a___b" after this one, and "..."
    // becomes "_.".
    size_t pos;
    while ((pos = out.find("..")) != std::string::npos)
        out.replace(pos, 2, "_");
    // The stem pays for the excess length and the extension survives, so the file type is still
    // recognised. An extension of more than 10 bytes is treated as part of the name and cut with
    // it. CutUtf8 counts bytes but keeps characters whole.
    if (out.size() > kMaxSafeNameLen) {
        const std::string ext = GetFileExt(out);
        if (!ext.empty() && ext.size() <= 10)
            out = CutUtf8(out.substr(0, out.size() - ext.size()), kMaxSafeNameLen - ext.size()) + ext;
        else
            out = CutUtf8(out, kMaxSafeNameLen);
    }
    // A single dot would name the folder itself. Callers take the empty result as a sign to make
    // up a name of their own, such as "note" or "Attachment01".
    if (out == ".")
        out.clear();
    return out;
}

std::string FormatIO_HTMLExport::FileNameToUrl(const std::string& name)
{
    // Meant for one path component, since a slash would be escaped too. Blanks and characters with
    // a meaning in URLs are encoded, while UTF-8 letters stay readable: "a b#1" becomes
    // "a%20b%231". Left as it is, the "#" would start a fragment.
    char* escaped = g_uri_escape_string(name.c_str(), nullptr, TRUE);
    std::string out = escaped ? escaped : "";
    g_free(escaped);
    return out;
}

// --- save ---------------------------------------------------------------------

int FormatIO_HTMLExport::Save(const char* path, RecursiveTreeWalker& walker)
{
    if (!(m_nFlags & HTML_FLAG_EXPORT))
        return FormatIO_HTML::Save(path, walker);
    NoteDocument* doc = walker.GetDocument();
    xLog(LOG_INFO, "HTML::Save Start (%d notes in a doc)\n", doc ? doc->GetNodeCount() : 0);
    m_pDoc = doc;
    m_strFileName = path ? path : "";
    // The object can be used for several saves, so the numbering of pictures and attachments and
    // the user's overwrite answer start afresh for each one.
    m_nPictureCount = 0;
    m_nAttachmentCount = 0;
    m_bOverwriteConfirmed = false;
    if (!doc || m_strFileName.empty()) {
        xLog(LOG_WARNING, "ERROR: document pointer missing!\n");
        return SAVE_FAILED;
    }
    // Both options mirror flags of the document being saved. They are cleared first, because a
    // value from the previous document would otherwise stay set.
    m_nOptions &= ~(HTML_OPT_EXTERNAL_FILES | HTML_OPT_NO_HEADER);
    if (doc->m_nHtmlFlags & DOC_HTML_EXTERNAL_FILES)
        m_nOptions |= HTML_OPT_EXTERNAL_FILES;
    if (doc->m_nHtmlFlags & DOC_HTML_NO_HEADER)
        m_nOptions |= HTML_OPT_NO_HEADER;
    // Set before the folders are made, since PrepareExportFolder and the later choices of paths
    // and page layout read it.
    g_bExportFrames = (doc->m_nExportFlags & DOC_EXPORT_FRAMES) != 0;
    // Done before the output file is created, so a failure here leaves an existing file at the
    // target path as it was.
    if (!PrepareExportFolder(m_strFileName))
        return SAVE_FAILED;

    IOProcess process(IOLayerBase::MODE_WRITE);
    // Points at the current file layer inside process, a local variable. SwitchOutput replaces the
    // layer in the frames layout, and the pointer is cleared before this method returns.
    m_pOutLayer = process.Emplace<IOLayerFile64>();
    if (!m_pOutLayer->m_file.Open(m_strFileName, F64_WRITE | F64_SHARE_READ | F64_CREATE)) {
        xLog(LOG_INFO, "HTML::Save End (err. opening output file)\n");
        return SAVE_OPEN_FAILED;
    }
    xLog(LOG_INFO, "HTML::Save Start writing contents\n");
    m_nSaveResult = SAVE_OK;
    // The return value is not needed here: the steps inside record their failure in m_nSaveResult,
    // which the lines below go by.
    ExportContents(process, walker);
    // A failed flush counts only if nothing failed before it, so the first cause is what the
    // caller gets to see.
    if (process.Finalize() < 0 && m_nSaveResult == SAVE_OK)
        m_nSaveResult = SAVE_WRITE_ERROR;
    if (m_nSaveResult == SAVE_OK && !m_pOutLayer->m_file.Close())
        m_nSaveResult = SAVE_WRITE_ERROR;
    xLog(LOG_INFO, "HTML::Save End writing contents\n");
    // The layers are dropped before the delete, because a file that is still held open cannot be
    // removed on every platform. Only the main page is deleted; files already written into the
    // export folder stay.
    if (m_nSaveResult == SAVE_ABORTED || m_nSaveResult == SAVE_WRITE_ERROR) {
        xLog(LOG_INFO, "HTML::Save abort (cleanup)\n");
        process.CleanLayerList();
        File64::DeleteFileA(m_strFileName);
    }
    m_pOutLayer = nullptr;
    m_nCurrentNote = -1;
    xLog(LOG_INFO, "HTML::Save End\n");
    return m_nSaveResult;
}

bool FormatIO_HTMLExport::PrepareExportFolder(const std::string& path)
{
    // For "out/book.html" the folder's name is "book_files" and its path "out/book_files/". The
    // bare name is kept apart because links in the main page are relative to that page, whereas
    // files are opened by the full path.
    g_strExportSubName = ExportBaseName(path) + "_files";
    g_strExportSubDir = FolderOf(path) + g_strExportSubName + "/";
    // The frames layout depends on the template, which has to bring what the frameset and the top
    // page refer to but this class does not write, such as web/toc.html, web/blank.html and
    // css/main.css. The folders for notes, pictures and attachments are added after the copy.
    if (g_bExportFrames) {
        GuiControllerBase& gui = m_pDoc->m_pGui ? *m_pDoc->m_pGui : GuiControllerBase::GetDefault();
        const char* templ = gui.GetHtmlFramesTemplateDir();
        if (!templ || !*templ) {
            xLog(LOG_ERROR, "HTML export: no frames template folder given\n");
            return false;
        }
        xLog(LOG_INFO, "Copy dir: %s -> %s\n", templ, g_strExportSubDir.c_str());
        if (!copy_dir(templ, g_strExportSubDir.c_str()))
            return false;
        return EnsureDirExists(g_strExportSubDir + "notes/img/") &&
               EnsureDirExists(g_strExportSubDir + "notes/attach/") && EnsureDirExists(g_strExportSubDir + "web/");
    }
    // When pictures and attachments are embedded in the page, the export is one file and no folder
    // is made.
    if (m_nOptions & HTML_OPT_EXTERNAL_FILES)
        return EnsureDirExists(g_strExportSubDir + "attach/") && EnsureDirExists(g_strExportSubDir + "img/");
    return true;
}

bool FormatIO_HTMLExport::SwitchOutput(IOProcess& process, const std::string& path)
{
    // Flushing and closing are both tried and the layer is replaced before either result is
    // judged. CleanLayerList ends the life of the old layer, so returning earlier would leave
    // m_pOutLayer pointing at nothing.
    const bool flushed = process.Finalize() >= 0;
    const bool closed = m_pOutLayer && m_pOutLayer->m_file.Close();
    process.CleanLayerList();
    m_pOutLayer = process.Emplace<IOLayerFile64>();
    if (!flushed || !closed) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    }
    // Reported as a write error and not as SAVE_OPEN_FAILED: the main page exists by now, and Save
    // removes it for a write error.
    if (!m_pOutLayer->m_file.Open(path, F64_WRITE | F64_SHARE_READ | F64_CREATE)) {
        xLog(LOG_ERROR, "HTML export: cannot open %s\n", path.c_str());
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    }
    return true;
}

void FormatIO_HTMLExport::SendEvent(int code) const
{
    ControllerOf(m_pDoc).HandleEvent(code);
}

// --- page head ------------------------------------------------------------------

bool FormatIO_HTMLExport::AppendStyleSheet(std::string& head, const std::string& pageDir)
{
    NoteDocument& doc = *m_pDoc;
    const std::string& css = doc.m_strCSSFile;
    if (css.empty())
        return true;
    const bool web = css.size() > 4 && StartsWith(css, "http://");
    // A local sheet is copied into the page when embedding is on and linked otherwise. A web
    // address is linked in either case, since there is no local file to read.
    if (doc.m_nEmbedCSS > 0 && !web) {
        File64 file;
        if (!file.Open(css, F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING)) {
            m_nSaveResult = SAVE_CSS_MISSING;
            return false;
        }
        head += "<style type=\"text/css\">\n<!--\n";
        char buf[499];
        int64_t got;
        while ((got = file.Read(buf, sizeof(buf))) > 0)
            head.append(buf, static_cast<size_t>(got));
        head += "-->\n</style>\n";
        return true;
    }
    std::string link = css;
    if (!web) {
        if (!File64::PathExists(css)) {
            xLog(LOG_ERROR, "HTML export: style sheet %s is missing\n", css.c_str());
            m_nSaveResult = SAVE_CSS_MISSING;
            return false;
        }
        // The link is relative to the folder of the page that carries it, which differs by caller.
        // A sheet next to the main page lies in the same folder for that page, but two folders up
        // for the pages in notes/. If no relative path can be formed, a file URL is used.
        if (!ConvertToRelativePath(link, pageDir))
            link = "file://" + css;
    }
    head += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + Escaped(link) + "\">\n";
    return true;
}

bool FormatIO_HTMLExport::ExportHeader(RecursiveTreeWalker& walker, IOProcess& process)
{
    NoteDocument& doc = *m_pDoc;
    const int selType = walker.GetSelType();
    const bool hasCSS = !doc.m_strCSSFile.empty();
    // The default is written back into the document, so code that reads the tab size later sees 4
    // as well.
    if (doc.m_nTabSize < 1)
        doc.m_nTabSize = 4;
    // One hard blank per column: a tab size of 3 gives "&nbsp;&nbsp;&nbsp;". Cleared first because
    // the string is global and still holds the text of the last export.
    g_strTabReplacement.clear();
    for (int i = 0; i < doc.m_nTabSize; i++)
        g_strTabReplacement += "&nbsp;";

    std::string title = doc.m_strTitle;
    // An export of a branch or a single note is named after its start note, other selections after
    // the document. If that title is empty, the name of the output file takes its place.
    if (selType == SEL_BRANCH || selType == SEL_NODE) {
        const int start = walker.m_nStartIdx;
        title = doc.IsValidIndex(start) ? doc.GetNodeByIdx(static_cast<uint64_t>(start)).strTitle : std::string();
    }
    if (title.empty())
        title = GetTitleName(ExportBaseName(m_strFileName));
    m_strPageTitle = Escaped(NoLineFeeds(title));

    // The page title and the tab text above are set up in any case. From here on a page without a
    // header skips everything, the style sheet and EVENT_EXPORT_HEADER included.
    if (m_nOptions & HTML_OPT_NO_HEADER)
        return true;
    std::string head = kDoctype;
    head += "<HTML>\n<HEAD>\n";
    head += "<meta content=\"text/html;charset=UTF-8\" http-equiv=\"Content-Type\">\n";
    head += std::string("<meta name=\"generator\" content=\"") + kGeneratorApp + " " + kGeneratorVersion + "\">\n";
    head += std::string("<meta name=\"format_version\" content=\"") + kFormatVersion + "\">\n";
    if (!doc.m_strAuthor.empty())
        head += "<meta name=\"author\" content=\"" + Escaped(doc.m_strAuthor) + "\">\n";
    head += "<TITLE>" + m_strPageTitle + "</TITLE>\n";

    if (g_bExportFrames) {
        const std::string sub = FileNameToUrl(g_strExportSubName);
        head += "<frameset rows=\"100,*\" border=0>\n";
        head += "\t<frame name=\"nav\" src=\"./" + sub + "/web/top.html\" frameborder=\"0\">\n";
        head += "\t<frameset cols=\"230,*,30\" border=\"4\">\n";
        head += "\t\t<frame name=\"tree\"  src=\"./" + sub + "/web/toc.html\" frameborder=\"1\">\n";
        // The walk is advanced just to learn which note the main frame opens with, then put back
        // so the peek does not use up that note. An empty walk gives a frame without a source.
        walker.Restart();
        const int first = walker.GetNextNode();
        walker.Restart();
        if (first >= 0)
            head += "\t\t<frame name=\"main\" src=\"./" + sub + "/notes/" +
                    FileNameToUrl(NotePageName(doc.GetNoteIDAt(first))) + ".html\" frameborder=\"0\">\n";
        else
            head += "\t\t<frame name=\"main\" frameborder=\"0\">\n";
        head += "\t\t<frame name=\"blank\" src=\"./" + sub + "/web/blank.html\" frameborder=\"0\">\n";
        head += "\t</frameset>\n<noframes>\n <body>\n You need a browser that supports frames.\n";
        head += " </body>\n</noframes>\n</frameset>\n</html>\n";
        if (!WriteText(process, head)) {
            m_nSaveResult = SAVE_WRITE_ERROR;
            return false;
        }
        const std::string web = g_strExportSubDir + "web/";
        // The output moves on twice here, from the main page to web/top.html and then to
        // web/tree_data.js. The last one is still open when this method returns, because WriteTOC
        // writes the tree script into whatever file is current.
        if (!SwitchOutput(process, web + "top.html"))
            return false;
        std::string top = kDoctype;
        top += "<html>\n<head>\n\t<title>TarvolixPlus</title>\n";
        top += "\t<link rel=\"stylesheet\" type=\"text/css\" href=\"css/main.css\">";
        top += "</head>\n<body>\n<center><h1>";
        top += m_strPageTitle.empty() ? std::string("TarvolixPlus <i>Html Export</i>") : m_strPageTitle;
        top += "</h1></center>\n</body>\n</html>";
        if (!WriteText(process, top)) {
            m_nSaveResult = SAVE_WRITE_ERROR;
            return false;
        }
        return SwitchOutput(process, web + "tree_data.js");
    }

    if (m_nOptions & HTML_OPT_LINK_WARNING)
        head += kLinkWarningScript;
    if (!AppendStyleSheet(head, FolderOf(m_strFileName)))
        return false;
    head += "</HEAD>\n";
    // The handler gets the complete head, closing tag included, before the BODY tag is added. It
    // can therefore insert or replace text anywhere in the head.
    g_pStrHeaderPreHtmlExport = &head;
    SendEvent(EVENT_EXPORT_HEADER);
    g_pStrHeaderPreHtmlExport = nullptr;
    head += "<BODY";
    if (hasCSS)
        head += std::string(" class=\"") +
                ((doc.m_nExportFlags & DOC_EXPORT_HEADINGS) ? "zt_export_h" : "zt_export_dl") + "\"";
    head += ">\n";
    // A branch or a single note gets no heading here, since ExportNote writes the start note's own
    // title as the page heading.
    if (hasCSS && selType != SEL_BRANCH && selType != SEL_NODE && !m_strPageTitle.empty())
        head += "\n<div class=\"zt_title\"><h1>" + m_strPageTitle + "</h1></div>\n";
    if (!WriteText(process, head)) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    }
    return true;
}

// --- body -------------------------------------------------------------------------

bool FormatIO_HTMLExport::ExportContents(IOProcess& process, RecursiveTreeWalker& walker)
{
    NoteDocument& doc = *m_pDoc;
    DocumentIterator it(doc);
    m_vecWalkLevels.clear();
    if (m_bProgress)
        ProgressInfo::SetTotalSize(walker.GetTotalNoteCount());
    if (!ExportHeader(walker, process))
        return false;
    const bool hasCSS = !doc.m_strCSSFile.empty();
    const int selType = walker.GetSelType();
    int prevLevel = -1;
    int count = 0;
    // Does nothing once a failure is recorded, so later calls can neither write on nor replace the
    // first error. The result is true only while the save is still good.
    auto write = [&](const char* text) {
        if (m_nSaveResult == SAVE_OK && !WriteString(process, text, -1))
            m_nSaveResult = SAVE_WRITE_ERROR;
        return m_nSaveResult == SAVE_OK;
    };

    // WriteTOC must run before the notes: it fills the tree script that ExportHeader left open,
    // and the first note closes that file to start its own page. No closing tags follow, as each
    // note page ends itself.
    if (g_bExportFrames) {
        int entries = 0;
        if (!WriteTOC(it, process, walker, entries))
            return false;
        walker.Restart();
        ExportLevel(it, process, walker, hasCSS, prevLevel, count);
        return m_nSaveResult == SAVE_OK;
    }
    if (selType == SEL_BRANCH || selType == SEL_NODE) {
        walker.Restart();
        RecursiveTreeWalker copy = walker;
        const int first = walker.GetNextNode();
        if (first >= 0) {
            // The start note becomes the heading and introduction of the page, with the table of
            // contents after it and its descendants last. The walker has to stay just behind the
            // start note meanwhile, or ExportLevel would write that note again.
            ExportNote(it, process, walker, prevLevel, first, hasCSS, true);
            if (m_nSaveResult != SAVE_OK)
                return false;
            count++;
            int entries = 0;
            if (doc.m_nTOCDepth > 0 && !WriteTOC(it, process, copy, entries))
                return false;
            if (hasCSS && !write("\n<div class=\"zt_content\">\n"))
                return false;
            ExportLevel(it, process, walker, hasCSS, prevLevel, count);
            if (hasCSS && !write("</div>\n"))
                return false;
        }
    } else {
        int entries = 0;
        if (doc.m_nTOCDepth > 0 && !WriteTOC(it, process, walker, entries))
            return false;
        // Puts the walker before its first note, so that ExportLevel covers the whole selection.
        walker.Restart();
        if (hasCSS && !write("<div class=\"zt_content\">\n"))
            return false;
        ExportLevel(it, process, walker, hasCSS, prevLevel, count);
        if (hasCSS && !write("</div>\n"))
            return false;
    }
    if (m_nSaveResult != SAVE_OK) {
        xLog(LOG_DEBUG, "HTML::Save write contents (exit on err.)\n");
        return false;
    }
    if (!(m_nOptions & HTML_OPT_NO_HEADER) && !write("</BODY>\n</HTML>\n"))
        return false;
    return true;
}

void FormatIO_HTMLExport::ExportLevel(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker,
                                      bool hasCSS, int& prevLevel, int& count)
{
    NoteDocument& doc = *m_pDoc;
    // Goes on from where the walker stands, and does not restart it. After a branch's root has
    // been written this loop therefore begins with the next note, and count already includes the
    // root.
    for (int index = walker.GetNextNode(); index >= 0; index = walker.GetNextNode()) {
        if (m_bProgress && count % 15 == 0)
            ProgressInfo::SetCurrentSize(count);
        // Checked between notes, so a note that has been started is still completed unless one of
        // its attachments stops the save.
        if (ProgressInfo::_bCanceled) {
            m_nSaveResult = SAVE_ABORTED;
            return;
        }
        ExportNote(it, process, walker, prevLevel, index, hasCSS, false);
        if (m_nSaveResult != SAVE_OK)
            return;
        count++;
    }
    // ExportNote opens a DL whenever the level rises and has TerminateBranchTags called after each
    // note. For a walk over the whole document one more closing tag is due here, provided at least
    // one note was written.
    const bool dlLayout = !(doc.m_nExportFlags & (DOC_EXPORT_HEADINGS | DOC_EXPORT_FRAMES));
    if (count > 0 && walker.GetSelType() == SEL_ALL && dlLayout && !WriteString(process, "</DL>\n", -1))
        m_nSaveResult = SAVE_WRITE_ERROR;
}

std::string FormatIO_HTMLExport::TagsAsClasses(const NoteNode& note)
{
    if (!note.pData)
        return std::string();
    std::string tags = note.pData->strKeywords;
    // Both replacements share one pass, so that the blank made from a separator is not turned into
    // an underscore afterwards. "to do;home" becomes "to_do home", two classes. Blanks left at the
    // ends by stray separators are trimmed, and if nothing else remains the result is empty and
    // the callers write no class attribute.
    for (char& c : tags) {
        if (c == ' ')
            c = '_';
        else if (c == ';')
            c = ' ';
    }
    const size_t first = tags.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const size_t last = tags.find_last_not_of(' ');
    return Escaped(tags.substr(first, last - first + 1));
}

std::string FormatIO_HTMLExport::OutlineNumber(const RecursiveTreeWalker& walker, int index) const
{
    std::string number;
    // A stop index of -1 is passed for selections that are not tied to a start note; for a branch
    // or a single note the start note is passed.
    int stop = -1;
    const int selType = walker.GetSelType();
    if (selType == SEL_BRANCH || selType == SEL_NODE)
        stop = walker.m_nStartIdx;
    m_pDoc->CalcNodePath(index, number, stop);
    return number;
}

bool FormatIO_HTMLExport::BeginNotePage(IOProcess& process, RecursiveTreeWalker& walker, NoteNode& note, int index)
{
    NoteDocument& doc = *m_pDoc;
    // Opening this page also closes the one before it, or the tree script in the case of the first
    // note.
    if (!SwitchOutput(process, g_strExportSubDir + "notes/" + NotePageName(note.strID) + ".html"))
        return false;
    std::string title = note.strTitle;
    if (g_bNoteTitleHierarchy) {
        title = calc_node_hierarchy_title(doc, index, false, nullptr);
        const int start = walker.m_nStartIdx;
        // When only part of the document is exported, the ancestors above the start note are taken
        // off the title, as their pages are not in the export. The three extra characters are the
        // separator behind them. With 5 characters above and a title of 12, 8 are erased and 4
        // remain; a title no longer than the part above plus separator ends up empty.
        if (walker.GetSelType() != SEL_ALL && doc.IsValidIndex(start) && doc.CalcNodeLevel(start) > 0) {
            const std::string above = calc_node_hierarchy_title(doc, start, true, nullptr);
            if (title.compare(0, above.size(), above) == 0)
                title.erase(0, above.size() + 3 <= title.size() ? above.size() + 3 : title.size());
        }
    }
    std::string head = kDoctype;
    head += "<HTML>\n<HEAD>";
    head += "<meta content=\"text/html;charset=UTF-8\" http-equiv=\"Content-Type\">\n";
    if (!doc.m_strAuthor.empty())
        head += "<meta name=\"author\" content=\"" + Escaped(doc.m_strAuthor) + "\">\n";
    if (!AppendStyleSheet(head, g_strExportSubDir + "notes/"))
        return false;
    head += "<TITLE>" + Escaped(NoLineFeeds(title)) + "</TITLE>";
    // Unlike on the single page, the head is still open at this point, so a handler can simply
    // append elements to it.
    g_pStrHeaderPreHtmlExport = &head;
    SendEvent(EVENT_EXPORT_HEADER);
    g_pStrHeaderPreHtmlExport = nullptr;
    head += "</HEAD>\n<BODY>\n";
    if (!WriteText(process, head)) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    }
    return true;
}

std::string FormatIO_HTMLExport::ExportTitleLine(const RecursiveTreeWalker& walker, NoteNode& note, int level,
                                                 int relLevel, int index, bool hasCSS, bool first)
{
    NoteDocument& doc = *m_pDoc;
    const bool headings = (doc.m_nExportFlags & DOC_EXPORT_HEADINGS) != 0;
    const std::string tags = hasCSS && g_bExportTagsAsCSSClasses ? TagsAsClasses(note) : std::string();

    // The handler works on the plain title; line ends and markup characters are dealt with
    // afterwards, so whatever it puts in is escaped too. The outline number is added after that
    // and is not part of what the handler sees.
    std::string title = Escaped(NoLineFeeds(TitleAfterExportEvent(m_pDoc, note.strTitle)));
    if (doc.m_nExportFlags & DOC_EXPORT_NUMBERING)
        title = OutlineNumber(walker, index) + " " + title;

    // The parts inside the title element: anchor, icon, link, title.
    std::string inner;
    // The target of the "#" links from the table of contents and from other notes. A frames page
    // holds a single note and is reached by its file name, so it needs no such anchor.
    if (!g_bExportFrames)
        inner += "<A name=\"" + Escaped(note.strID) + "\"></A>";
    std::string heading;
    // HTML has six heading levels: level 0 gives h1, level 5 gives h6, and anything deeper stays
    // at h6. The class carries the true relative depth, so a style sheet can still tell them
    // apart. The first note of a branch is left out because it gets an h1 of its own further down.
    if (headings && !first) {
        char buf[64];
        snprintf(buf, sizeof(buf), "h%d", level + 1 > 6 ? 6 : level + 1);
        heading = buf;
        inner += "<" + heading;
        if (hasCSS) {
            snprintf(buf, sizeof(buf), " class=\"zt_level%02d\"", relLevel);
            inner += buf;
        }
        inner += ">";
    }
    // The export's title line has no font span.
    const int spans = AppendTitleSpans(inner, note, false);
    if (note.nIconType == -3) {
        // The map leads from the note to an offset, and the custom icon with that same nOffset is
        // used. If either lookup finds nothing, the title simply has no picture.
        auto icon = doc.m_mapNoteIcon.find(note.strID);
        if (icon != doc.m_mapNoteIcon.end())
            for (PixInfo& picture : doc.m_lstCustomIcons)
                if (picture.nOffset == icon->second) {
                    EncodePicture(note.strID, picture, inner, true);
                    break;
                }
    }
    const bool linked = note.pData && note.pData->link.IsValid();
    // Each path through ExportHyperlinkStart yields an opening A tag, so the closing one can be
    // added without looking at what came back. The title spans were opened before the link and
    // must close after it to nest properly.
    if (linked) {
        std::string start;
        ExportHyperlinkStart(start, note.pData->link, walker, note);
        inner += start;
    }
    inner += title;
    if (linked)
        inner += "</A>";
    AppendTitleSpanEnds(inner, spans, "");

    if (first) {
        std::string line = "<div class=\"zt_title";
        if (!tags.empty())
            line += " " + tags;
        return line + "\"><h1>" + inner + "</h1></div>\n";
    }
    if (headings)
        return inner + "</" + heading + ">\n";
    std::string line;
    // Without a style sheet the bold face has to be written into the tag itself, since there is no
    // class to carry it.
    if (!hasCSS)
        line = "<DT style=\"font-weight: bold;\">";
    else if (!tags.empty())
        line = "<DT class=\"" + tags + "\">\n";
    else
        line = "<DT>";
    return line + inner + "</DT>\n";
}

void FormatIO_HTMLExport::ExportNote(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker,
                                     int& prevLevel, int index, bool hasCSS, bool first)
{
    NoteDocument& doc = *m_pDoc;
    if (!doc.IsValidIndex(index))
        return;
    NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(index));
    const bool headings = (doc.m_nExportFlags & DOC_EXPORT_HEADINGS) != 0;
    const bool dlLayout = !headings && !g_bExportFrames;
    const int selType = walker.GetSelType();
    // Set before the text is serialised, because ExportHyperlinkStart uses it to tell whether a
    // link leads to the page being written.
    m_nCurrentNote = index;
    // For a clone, text and attachments come from its source, while title, ID, background colour
    // and position in the tree stay those of the clone.
    NoteNode& original = SelectExportedNote(index, headings);

    int level = 0;
    int relLevel = 1;
    // A list of single notes is flat, so all of them keep level 0 and class level 1. Otherwise
    // levels count from the start note: a note with WalkLevel 3 under a start depth of 2 gets
    // level 1. The class level is then 1 in a branch, whose root is the heading, and one more than
    // level where the top notes are list entries themselves.
    if (selType != SEL_LIST) {
        const int startDepth = selType == SEL_ALL ? 0 : walker.GetStartIdxDepth();
        level = WalkLevel(it, index) - (startDepth > 0 ? startDepth : 0);
        relLevel = level + ((selType == SEL_BRANCH || selType == SEL_DESCENDANTS) ? 0 : 1);
    }
    // prevLevel starts at -1, so the first note at level 0 opens the outermost list. The root of a
    // branch opens none but leaves prevLevel at 0, and its children at level 1 open the first one.
    // The tag goes straight to the file and is not in the block that EVENT_EXPORT_NOTE shows.
    if (dlLayout && level > prevLevel && !first) {
        char buf[64];
        if (hasCSS)
            snprintf(buf, sizeof(buf), "<DL class=\"zt_level%02d\">\n", relLevel);
        else
            snprintf(buf, sizeof(buf), "<DL>\n");
        if (!WriteString(process, buf, -1)) {
            m_nSaveResult = SAVE_WRITE_ERROR;
            return;
        }
    }
    // The note's own page must be the current output before SendExportedBlock writes to it.
    if (g_bExportFrames && !BeginNotePage(process, walker, note, index))
        return;

    tExportedNote parts;
    SerializeNoteContents(original, true, it, walker, parts.strText);
    // This fails only when the user cancels while an attachment is being written; m_nSaveResult is
    // already set then and ends the loop in ExportLevel.
    if (!(doc.m_nHtmlFlags & DOC_HTML_NO_ATTACHMENTS) && !ExportAttachments(original, parts.strAttachments))
        return;
    // Asked for the exported note and not for the source of a clone, since the closing tags depend
    // on what follows at this place in the tree.
    parts.bHasChildren = it.GetChildCount(note.strID) > 0;
    parts.strTags = hasCSS && g_bExportTagsAsCSSClasses ? TagsAsClasses(note) : std::string();

    // The note is put together in memory and written in one piece, so the handler can see and
    // change all of it.
    std::string block;
    if (m_nOptions & HTML_OPT_TITLES)
        block += ExportTitleLine(walker, note, level, relLevel, index, hasCSS, first);
    AppendExportedBody(it, process, walker, note, parts, index, level, hasCSS, first, block);
    if (!SendExportedBlock(process, walker, note, block)) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return;
    }
    prevLevel = level;
}

NoteNode& FormatIO_HTMLExport::SelectExportedNote(int index, bool headings)
{
    NoteDocument& doc = *m_pDoc;
    const bool dynamic = doc.m_pFormat && doc.m_pFormat->IsDynamic();
    unsigned mask = NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_FORMATTING | NODE_ANCHORS | NODE_ATTACHMENTS;
    if (dynamic && headings && g_bExportTagsAsCSSClasses)
        mask |= NODE_TAGS;
    NoteNode* original = &doc.OnNoteSelected(index, mask, true);
    // One step is followed, from the clone to the note it names. If that note no longer exists,
    // the clone itself is exported with whatever content it has.
    if (original->IsClone()) {
        const int src = doc.GetIdxFromID(original->strCloneOfID);
        if (doc.IsValidIndex(src))
            original = &doc.GetNodeByIdx(static_cast<uint64_t>(src));
    }
    // A dynamic format loads note data on demand. The selection above was made for the clone's
    // index, so the content of its source has to be fetched separately before it is read.
    if (dynamic)
        static_cast<FormatIO_DynamicBase*>(doc.m_pFormat.get())->FetchNodeInfo(*original, NODE_ALL);
    return *original;
}

void FormatIO_HTMLExport::AppendExportedBody(const DocumentIterator& it, IOProcess& process,
                                             const RecursiveTreeWalker& walker, const NoteNode& note,
                                             const tExportedNote& parts, int index, int level, bool hasCSS, bool first,
                                             std::string& block)
{
    const NoteDocument& doc = *m_pDoc;
    const bool headings = (doc.m_nExportFlags & DOC_EXPORT_HEADINGS) != 0;
    const bool dlLayout = !headings && !g_bExportFrames;
    const std::string& text = parts.strText;
    const std::string& tags = parts.strTags;
    const bool empty = text.empty() && parts.strAttachments.empty();

    std::string body;
    // Attachments and text share the coloured box, attachments first. The box is written even
    // around an empty note, but in a branch heading an empty note gets no introduction at all.
    if (note.bUseCustomNoteBkgColor)
        body += "<DIV class=\"note_bkg\" style=\"background-color:" + ColorHex(note.colorNoteBkg) + "\">";
    body += parts.strAttachments;
    body += text;
    if (note.bUseCustomNoteBkgColor)
        body += "</DIV>";

    if (first) {
        if (!empty)
            block += "<div class=\"zt_intro\">" + body + "</div>\n";
    } else {
        // Puts space between the title and the content where no style sheet or heading does it. A
        // note without text and attachments gets none.
        if (!empty && ((!headings && !hasCSS) || g_bExportFrames))
            block += g_bExportFrames ? "<BR>\n<BR>\n" : "<BR>\n";
        // The tag classes sit on a DIV in the headings layout and on the DD in the list layout.
        // The two layouts exclude each other, so a note does not get both.
        const bool tagDiv = headings && !tags.empty();
        if (tagDiv)
            block += "<div class=\"" + tags + "\">\n";
        if (dlLayout)
            block += tags.empty() ? std::string("<DD>\n") : "<DD class=\"" + tags + "\">\n";
        block += body;
        if (!headings && !g_bExportFrames && !hasCSS)
            block += parts.bHasChildren ? "<BR>\n" : "<BR>\n<BR>\n";
        if (dlLayout) {
            // The DD of a note with children stays open, so that their DL nests inside it. HTML
            // allows the end tag of a DD to be left out.
            if (!text.empty() && !parts.bHasChildren)
                block += "\n</DD>\n";
            TerminateBranchTags(walker, process, it, index, level, &block);
        }
        if (tagDiv)
            block += "\n</div>\n";
    }
    // Ends the page that BeginNotePage opened, and does so inside the block, so the handler sees
    // these tags as well.
    if (g_bExportFrames)
        block += "\n</BODY>\n</HTML>\n";
}

bool FormatIO_HTMLExport::SendExportedBlock(IOProcess& process, const RecursiveTreeWalker& walker, const NoteNode& note,
                                            std::string& block)
{
    // The controller may rewrite the block before it is written.
    g_pStrNotePreHtmlExport = &block;
    g_strNoteIDPreHtmlExport = note.strID;
    g_strRootIDPreHtmlExport = m_pDoc->GetNoteIDAt(walker.m_nStartIdx);
    SendEvent(EVENT_EXPORT_NOTE);
    g_pStrNotePreHtmlExport = nullptr;
    g_strNoteIDPreHtmlExport.clear();
    g_strRootIDPreHtmlExport.clear();
    return WriteText(process, block);
}

// --- table of contents and tree script ------------------------------------------

namespace {

// text as it stands inside a single-quoted script string.
std::string ScriptStringText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // A bare quote would end the script string and a raw line feed would break it, so both are
        // written as escapes, as is the backslash. Carriage returns are dropped. The text "it's"
        // comes out as "it\'s".
        if (c == '\\')
            out += "\\\\";
        else if (c == '\'')
            out += "\\'";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// The frames layout's tree script: a d.add line per note of the walk,
// numbered from the first one, which is selected; count grows per note.
std::string TreeScript(NoteDocument& doc, DocumentIterator& it, RecursiveTreeWalker& walk, int& count)
{
    std::string script = "d = new dTree('d');\n\n// nodeId | parentNodeId | nodeName | nodeUrl\n";
    int startRec = -1;
    for (int idx = walk.GetNextNode(); idx >= 0; idx = walk.GetNextNode()) {
        // Tree numbers are positions in the recursive order, shifted so the first note is 0. If a
        // branch starts at position 12, its root becomes d.add(0,-1,...) and a child of that root
        // at position 15 becomes d.add(3,0,...).
        const int rec = it.NodeIdx2RecursiveIdx(idx);
        if (startRec < 0)
            startRec = rec;
        const NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(idx));
        int parentRec = -1;
        const int parentIdx = note.strParentID.empty() ? -1 : doc.GetIdxFromID(note.strParentID);
        // The top notes of the walk are given parent -1 even when they have a parent in the
        // document, because that parent has no entry in this tree.
        if (walk.CalcRelativeDepth(idx) > 0 && parentIdx >= 0)
            parentRec = it.NodeIdx2RecursiveIdx(parentIdx) - startRec;
        std::string title = TitleAfterExportEvent(&doc, note.strTitle);
        // The browser undoes the script string first and reads the result as HTML afterwards,
        // since the tree is put out with document.write. The escapes therefore have to go on in
        // the opposite order, HTML here and the string form below.
        HTMLParser::EscapeChars(title);
        char buf[64];
        snprintf(buf, sizeof(buf), "d.add(%d,%d,'", rec - startRec, parentRec);
        // The path starts from web/, the folder of the script. FileNameToUrl also encodes single
        // quotes, so the name cannot end the script string.
        script += buf + ScriptStringText(title) + "','../notes/" +
                  FormatIO_HTMLExport::FileNameToUrl(NotePageName(note.strID)) + ".html');\n";
        count++;
    }
    script += "document.write(d);\n";
    // Selects the first note by its tree number.
    if (count > 0)
        script += "d.s(0);\n";
    return script;
}

// A one-note export has no table of contents, nor has a branch whose root
// has no children.
bool WalkHasTOC(NoteDocument& doc, DocumentIterator& it, const RecursiveTreeWalker& walker)
{
    if (walker.GetSelType() == SEL_NODE)
        return false;
    if (walker.GetSelType() != SEL_BRANCH)
        return true;
    const int start = walker.m_nStartIdx;
    return doc.IsValidIndex(start) && it.GetChildCount(doc.GetNodeByIdx(static_cast<uint64_t>(start)).strID) > 0;
}

// The list level (1: the outermost list) of the note's entry, or -1 when it
// has none: the root of a branch, and notes below the document's TOC depth.
int TOCListLevel(const NoteDocument& doc, const RecursiveTreeWalker& walk, const RecursiveTreeWalker& walker, int idx)
{
    // In a branch the root is the page heading, so its children form the outermost list. With a
    // TOC depth of 2, a branch shows depths 1 and 2 and other selections depths 0 and 1, both as
    // list levels 1 and 2.
    const bool branch = walker.GetSelType() == SEL_BRANCH;
    if (branch && idx == walker.m_nStartIdx)
        return -1;
    const int depth = walk.CalcRelativeDepth(idx);
    if (depth < 0)
        return -1;
    const bool shown = branch ? depth <= doc.m_nTOCDepth : depth < doc.m_nTOCDepth;
    const int level = branch ? depth : depth + 1;
    // An entry always stands inside a list.
    return shown && level >= 1 ? level : -1;
}

// The nested lists of the table of contents: the open lists and, per open
// list, whether its last LI is still open, so that every entry closes
// exactly what it must, also past skipped levels.
class TOCLists
{
public:
    TOCLists(bool hasCSS, bool numbering) : m_bCSS(hasCSS), m_bNumbering(numbering) {}

    // Closes and opens lists so that a new LI at level (>= 1) comes next.
    void MoveTo(size_t level, std::string& text)
    {
        // After entries at levels 1 and 2 the state is {true, true}. A move to level 1 closes the
        // inner LI and its list, then the outer LI, and the next entry becomes its sibling. A move
        // to level 3 instead opens one more list inside the LI that is still open.
        CloseTo(level, text);
        if (m_lstLiOpen.size() == level && m_lstLiOpen.back()) {
            text += "</LI>\n";
            m_lstLiOpen.back() = false;
        }
        // When levels are skipped, the lists in between are opened without an entry. Their flag
        // stays false, so CloseTo later ends them without an LI tag that was never opened.
        while (m_lstLiOpen.size() < level)
            Open(text);
    }
    // The LI of an entry was opened at the current level.
    void EntryOpened() { m_lstLiOpen.back() = true; }
    void CloseAll(std::string& text) { CloseTo(0, text); }

private:
    void CloseTo(size_t level, std::string& text)
    {
        while (m_lstLiOpen.size() > level) {
            if (m_lstLiOpen.back())
                text += "</LI>\n";
            text += "</UL>\n";
            m_lstLiOpen.pop_back();
        }
    }
    void Open(std::string& text)
    {
        char buf[100];
        // The class number is the depth of the new list, starting at 01. Without a style sheet the
        // bullets are switched off when numbering is on, because the outline number stands in the
        // entry's text.
        if (m_bCSS)
            snprintf(buf, sizeof(buf), "<UL class=\"zt_level%02d %s\">\n", static_cast<int>(m_lstLiOpen.size() + 1),
                     m_bNumbering ? "numbered" : "unnumbered");
        else
            snprintf(buf, sizeof(buf), "<UL%s>\n", m_bNumbering ? " style=\"list-style-type:none\"" : "");
        text += buf;
        m_lstLiOpen.push_back(false);
    }

    std::vector<bool> m_lstLiOpen;
    bool m_bCSS;
    bool m_bNumbering;
};

// The start of the table of contents, up to its first list.
std::string TOCHeading(const NoteDocument& doc, bool hasCSS)
{
    // WriteTOC closes this block with the matching DIV end tag, or with a second rule when there
    // is no style sheet.
    std::string text = hasCSS ? "\n<div class=\"zt_toc\">\n" : "<hr>\n";
    return text + "<h1><A name=\"TOC\"></a>" + Escaped(ControllerOf(&doc).GetDefaultTOCTitle()) + "</h1>\n\n";
}

// One entry of the table of contents: the LI start and the link to the
// note's block, in a span of the note's tag classes when there are any.
std::string TOCEntry(const NoteDocument& doc, const NoteNode& note, const std::string& tags, const std::string* number)
{
    std::string text = "<LI>";
    if (!tags.empty())
        text += "<span class=\"" + tags + "\">";
    text += number ? *number + " " : std::string("\n");
    const std::string title = TitleAfterExportEvent(&doc, note.strTitle);
    // Must match the anchor that ExportTitleLine writes for the same ID, escaping included. The LI
    // is left open, because the entries of the note's children may follow inside it.
    text += "<A href=\"#" + Escaped(note.strID) + "\">" + Escaped(NoLineFeeds(title)) + "</A>";
    if (!tags.empty())
        text += "</span>";
    return text;
}

}  // namespace

bool FormatIO_HTMLExport::WriteTOC(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker, int& count)
{
    NoteDocument& doc = *m_pDoc;
    // The table is made from a copy that starts from the beginning, so the caller's walker keeps
    // its place among the notes.
    RecursiveTreeWalker walk = walker;
    walk.Restart();
    std::string text;
    if (g_bExportFrames) {
        text = TreeScript(doc, it, walk, count);
    } else if (!WalkHasTOC(doc, it, walker)) {
        // Having no table of contents is a normal outcome and not an error, so the export goes on.
        return true;
    } else {
        const bool hasCSS = !doc.m_strCSSFile.empty();
        const bool numbering = (doc.m_nExportFlags & DOC_EXPORT_NUMBERING) != 0;
        text = TOCHeading(doc, hasCSS);
        TOCLists lists(hasCSS, numbering);
        for (int idx = walk.GetNextNode(); idx >= 0; idx = walk.GetNextNode()) {
            if (ProgressInfo::_bCanceled) {
                // The text is written only after the loop, so a cancel here leaves nothing of the
                // table in the file.
                m_nSaveResult = SAVE_ABORTED;
                return false;
            }
            const int level = TOCListLevel(doc, walk, walker, idx);
            if (level < 0)
                continue;
            lists.MoveTo(static_cast<size_t>(level), text);
            // Asks for the tags before they are read, as they may not be loaded yet in a document
            // that fetches its data on demand.
            const NoteNode& note = doc.OnNoteSelected(idx, NODE_TAGS, true);
            const std::string tags = g_bExportTagsAsCSSClasses ? TagsAsClasses(note) : std::string();
            const std::string number = numbering ? OutlineNumber(walker, idx) : std::string();
            text += TOCEntry(doc, doc.GetNodeByIdx(static_cast<uint64_t>(idx)), tags, numbering ? &number : nullptr);
            lists.EntryOpened();
            count++;
        }
        lists.CloseAll(text);
        text += hasCSS ? "</div>\n" : "<hr>\n";
    }
    if (WriteText(process, text))
        return true;
    m_nSaveResult = SAVE_WRITE_ERROR;
    return false;
}

// --- links ---------------------------------------------------------------------------

bool FormatIO_HTMLExport::IsLinkValidOnExport(const LinkInfo& link, NoteDocument& doc,
                                              const RecursiveTreeWalker& walker)
{
    if (link.IsInternal()) {
        const std::string& target = link.strNoteID;
        // The target of an internal link can be a note ID or the name of an anchor, which the map
        // leads to the note that holds it. The link works in the export if that note is part of
        // the walk. A name known to neither, or an anchor whose holder is gone, makes it invalid.
        const bool targetIsNote = doc.GetIdxFromID(target) >= 0;
        std::string holder;
        auto found = doc.m_mapAnchors.find(target);
        if (found != doc.m_mapAnchors.end())
            holder = found->second;
        if (!targetIsNote && holder.empty())
            return false;
        if (!holder.empty() && doc.GetIdxFromID(holder) < 0 && !targetIsNote)
            return false;
        if (targetIsNote && walker.IsNoteWithinWalk(target))
            return true;
        return !holder.empty() && doc.GetIdxFromID(holder) >= 0 && walker.IsNoteWithinWalk(holder);
    }
    // Other links are not tested for existence; they count as invalid only when their URL is the
    // name of an anchor in this document.
    return doc.m_mapAnchors.find(link.strURL) == doc.m_mapAnchors.end();
}

void FormatIO_HTMLExport::ExportHyperlinkStart(std::string& out, const LinkInfo& link,
                                               const RecursiveTreeWalker& walker, const NoteNode& note) const
{
    NoteDocument& doc = *m_pDoc;
    // With the warning option a dead link turns into a message box. Without it, only a link that
    // is malformed in itself gets an empty target, while one that merely leads outside the
    // exported notes is written as usual.
    if (!IsLinkValidOnExport(link, doc, walker)) {
        if (m_nOptions & HTML_OPT_LINK_WARNING) {
            out = kLinkWarningStart;
            return;
        }
        if (!link.IsValid()) {
            out = "<A href=\"\" target=\"_blank\">";
            return;
        }
    }
    std::string href;
    if (!link.strURL.empty()) {
        std::string url = link.strURL;
        if (doc.m_bExportLinkOption2 && is_main_format(url)) {
            EnsureExtension(url, ".html");
            if (!doc.m_strExportLinkBase.empty())
                url = FolderOf(doc.m_strExportLinkBase) + GetBaseName(url);
            replaceall(url, '\\', '/');
            if (!StartsWith(url, "file://"))
                url = (StartsWith(url, "/") ? "file://" : "file:///") + url;
        } else if (StartsWith(url, "file://") && !IsAbsoluteLocalPathURL(url)) {
            std::string path = url.substr(7);
            ConvertToAbsolutePath(path, FolderOf(doc.m_strPath));
            const std::string base = doc.m_strExportLinkBase.empty() ? m_strFileName : doc.m_strExportLinkBase;
            ConvertToRelativePath(path, FolderOf(base));
            url = g_bExportFrames ? "../../" + path : path;
        }
        href = url;
        if (!link.strNoteID.empty())
            href += "#" + link.strNoteID;
    } else if (!link.strNoteID.empty()) {
        const std::string& target = link.strNoteID;
        // With one page per note, an anchor is reached through the page of the note that holds it,
        // and a note through its own page. The current page is tested by two IDs, since the text
        // of a clone comes from another note: note is then the source, and m_nCurrentNote the
        // clone being written.
        if (g_bExportFrames) {
            auto found = doc.m_mapAnchors.find(target);
            if (found != doc.m_mapAnchors.end() && !found->second.empty())
                href = FileNameToUrl(NotePageName(found->second)) + ".html#" + target;
            else if (target != note.strID && doc.GetNoteIDAt(m_nCurrentNote) != target)
                href = FileNameToUrl(NotePageName(target)) + ".html";
            else
                href = "#" + target;
        } else {
            href = "#" + target;
        }
    }
    // The address is escaped once, after it is complete. Escaping the parts earlier would put
    // entities into the path functions above.
    out = "<A href=\"" + Escaped(href) + "\"";
    // External addresses open in a new window; a link with a note ID stays in the current one.
    if (!link.strURL.empty() && link.strNoteID.empty())
        out += " target=\"_blank\"";
    out += ">";
}

void FormatIO_HTMLExport::SegmentListAddLinks(NoteNode& note, tSegmentList& list, bool isExport, DocumentIterator& it,
                                              RecursiveTreeWalker& walker)
{
    if (!isExport) {
        FormatIO_HTML::SegmentListAddLinks(note, list, isExport, it, walker);
        return;
    }
    LinkInfoList& links = note.pData->richText.lstLinks;
    if (links.empty())
        return;
    // pos and charPos carry on from one insertion to the next, so the links have to be handled in
    // order.
    links.Sort();
    const bool linksAsImages = (m_pDoc->m_nExportFlags & DOC_EXPORT_LINKS) != 0;
    int pos = 0, charPos = 0;
    for (const LinkInfo& link : links) {
        // With the option set, a link to an image file is shown as the picture itself. It inserts
        // one complete tag, so it must skip the pair of link tags below.
        if (linksAsImages && link.strNoteID.empty() && IsImageFile(link.strURL)) {
            InsertToSegmentList(list, "<img alt=\"\" src=\"" + Escaped(link.strURL) + "\">", link.nOffset, 0, pos,
                                charPos, false);
            continue;
        }
        std::string html;
        ExportHyperlinkStart(html, link, walker, note);
        // The start tag goes in at the link's offset and the end tag behind its last character:
        // offset 10 and length 4 give positions 10 and 14.
        InsertToSegmentList(list, html, link.nOffset, 0, pos, charPos, false);
        InsertToSegmentList(list, "</A>", link.nOffset + link.nLength, 0, pos, charPos, false);
    }
}

// --- pictures and attachments ------------------------------------------------------

bool FormatIO_HTMLExport::MayOverwrite(const std::string& path)
{
    // One yes holds for the rest of the save, until Save resets it. A no is not remembered, so the
    // next taken name asks again; the existing file is kept and the page still links to it.
    if (m_bOverwriteConfirmed)
        return true;
    GuiControllerBase& gui = m_pDoc->m_pGui ? *m_pDoc->m_pGui : GuiControllerBase::GetDefault();
    if (!gui.AskFileOverwrite(path.c_str()))
        return false;
    m_bOverwriteConfirmed = true;
    return true;
}

bool FormatIO_HTMLExport::WriteExportFile(const std::string& path, const std::string& data, bool chunked)
{
    File64 file;
    if (!file.Open(path, F64_WRITE | F64_CREATE)) {
        xLog(LOG_INFO,
             chunked ? "HTML export: cannot write attachment file %s\n" : "Failed to save image data to file\n",
             path.c_str());
        // A file that cannot be created is logged and the export goes on without it. False is kept
        // for a cancel, which is the one case that ends the save.
        return true;
    }
    // Attachments are written in steps so a cancel takes effect within a large file: 5000 bytes go
    // out as 2048, 2048 and 904. Pictures go out in a single step. The 1 only avoids a step of
    // zero; with no data the loop does not run.
    const size_t step = chunked ? kAttachmentChunk : (data.empty() ? 1 : data.size());
    for (size_t done = 0; done < data.size(); done += step) {
        const size_t len = data.size() - done < step ? data.size() - done : step;
        if (file.Write(data.data() + done, len) != static_cast<int64_t>(len))
            break;
        if (chunked && ProgressInfo::_bCanceled) {
            file.Close();
            m_nSaveResult = SAVE_ABORTED;
            return false;
        }
    }
    if (!file.Close())
        xLog(LOG_INFO,
             chunked ? "HTML export: cannot write attachment file %s\n" : "Failed to save image data to file\n",
             path.c_str());
    return true;
}

void FormatIO_HTMLExport::EncodePicture(std::string noteID, PixInfo& picture, std::string& out, bool isExport)
{
    // Separate picture files are made for an export in the frames layout or with external files
    // turned on. In the other cases the base class embeds the picture in the page.
    const bool toFile =
        isExport && (m_nFlags & HTML_FLAG_EXPORT) && (g_bExportFrames || (m_nOptions & HTML_OPT_EXTERNAL_FILES));
    if (!toFile) {
        // The embedded form; the name is escaped so it cannot end the
        // attribute early.
        PixInfo copy = picture;
        copy.strName = Escaped(picture.strName);
        FormatIO_HTML::EncodePicture(noteID, copy, out, isExport);
        return;
    }
    // Counts named pictures too, so if the third one of a save has no name, it becomes
    // "Image_0003" with its extension.
    m_nPictureCount++;
    const char* ext = picture.bPNG ? "png" : "jpg";
    const std::string folder = g_strExportSubDir + (g_bExportFrames ? "notes/img/" : "img/");
    std::string name = SafeFileName(picture.strName);
    char buf[64];
    if (name.empty()) {
        snprintf(buf, sizeof(buf), "Image_%04d.%s", m_nPictureCount, ext);
        name = buf;
    }
    const std::string safeID = SafeFileName(noteID);
    // A taken name is replaced by one made from the note's ID and a counter. If "cat.png" exists
    // and the note is "n1", "Image_n1_0001.png" is tried next, then "Image_n1_0002.png". Should
    // the last try be taken as well, the user is asked about overwriting it.
    for (int tries = 1; File64::PathExists(folder + name) && tries <= kMaxPictureRenames + 1; tries++) {
        snprintf(buf, sizeof(buf), "_%04d.%s", tries, ext);
        name = SafeFileName("Image_" + CutUtf8(safeID, 64) + buf);
    }
    const std::string path = folder + name;
    if (!File64::PathExists(path) || MayOverwrite(path)) {
        // The stored bytes are written unchanged if there are any, which avoids coding the picture
        // again. Otherwise it is encoded now, and the buffer has to be freed with g_free, also
        // after a failure.
        if (!picture.strData.empty()) {
            WriteExportFile(path, picture.strData, false);
        } else {
            char* data = nullptr;
            size_t size = 0;
            if (picture.SaveToBuffer(&data, &size, picture.bPNG ? "png" : "jpeg") && data)
                WriteExportFile(path, std::string(data, size), false);
            else
                xLog(LOG_INFO, "Failed to save an image to file\n");
            g_free(data);
        }
    }
    // The path is relative to the page: frames pages have img/ beside them, while the single page
    // has to go through the export folder first. The tag is written even when the file was not.
    out += "<img alt=\"\" title=\"" + Escaped(picture.strName) + "\" src=\"" +
           (g_bExportFrames ? std::string() : FileNameToUrl(g_strExportSubName) + "/") + "img/" + FileNameToUrl(name) +
           "\">";
}

bool FormatIO_HTMLExport::ExportAttachments(NoteNode& note, std::string& out)
{
    if (!note.pData || note.pData->lstAttachments.empty())
        return true;
    const bool toFile = g_bExportFrames || (m_nOptions & HTML_OPT_EXTERNAL_FILES);
    GuiControllerBase& gui = m_pDoc->m_pGui ? *m_pDoc->m_pGui : GuiControllerBase::GetDefault();
    const std::string prefix = Escaped(gui.GetDefaultAttachmentPrefix());
    std::string block = "<span class=\"zt_attachments\">\n";
    for (const AttInfo& att : note.pData->lstAttachments) {
        // Runs through the whole save and not per note, so the numbers in the link texts do not
        // repeat within an export.
        m_nAttachmentCount++;
        block += "<A ";
        if (!att.strHash.empty())
            block += "hash=\"" + Escaped(att.strHash) + "\" ";
        if (!att.strCode.empty())
            block += "code=\"" + Escaped(att.strCode) + "\" ";
        if (!att.strTarget.empty())
            block += "target=\"" + Escaped(att.strTarget) + "\" ";
        // The attribute is left open here. Both branches below begin by closing its quote and open
        // the href, which the line after the counter then closes.
        block += "title=\"" + Escaped(att.strTitle);
        if (toFile) {
            std::string name = SafeFileName(att.strTitle);
            if (name.empty()) {
                char buf[32];
                snprintf(buf, sizeof(buf), "Attachment%02d", m_nAttachmentCount);
                name = buf;
            }
            const std::string path = g_strExportSubDir + (g_bExportFrames ? "notes/attach/" : "attach/") + name;
            if (!File64::PathExists(path) || MayOverwrite(path)) {
                xLog(LOG_INFO, "HTML::Save start writing %d attachment bytes\n", static_cast<int>(att.strData.size()));
                // Returning here drops the block built so far; out is changed only once all
                // attachments of the note are done.
                if (!WriteExportFile(path, att.strData, true))
                    return false;
            }
            block += "\" href=\"" + (g_bExportFrames ? std::string() : FileNameToUrl(g_strExportSubName) + "/") +
                     "attach/" + FileNameToUrl(name);
        } else {
            std::string base64;
            // Without an export folder the data travels inside the link, which keeps the page
            // complete in one file but makes it grow by about a third of the attachment's size or
            // more.
            b64encode(reinterpret_cast<const unsigned char*>(att.strData.data()), att.strData.size(), base64, true);
            block += "\" href=\"data:application/octet-stream;base64," + base64;
        }
        char num[32];
        snprintf(num, sizeof(num), " #%02d", m_nAttachmentCount);
        block += "\">" + prefix + num + " (" + Escaped(att.strTitle) + ")</A>\n<BR>\n";
    }
    block += "<BR>\n</span>\n";
    out += block;
    return true;
}
