// The native HTML writer: save entry points, the document header and the
// walk over the notes with one note block per note (DT title line, property
// comments, attachments, DD with the text, closing tags of finished
// branches). The bytes written are read back by the reader of this class and
// exchanged with clients, so every literal here is part of the format.

#include "DocumentIterator.h"
#include "File64.h"
#include "FilePath.h"
#include "GuiControllerBase.h"
#include "HtmlParser.h"
#include "IOLayerBase.h"
#include "IOLayerFile64.h"
#include "IOLayerString.h"
#include "IOProcess.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "WorkCrew.h"
#include "formats/FormatIODynamicBase.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOHtmlWrite.h"
#include "formats/FormatIOHtml_Ahead.h"
#include "formats/FormatIOHtml_BlockCache.h"
#include "logger.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <typeinfo>
#include <string_view>
#include <vector>

std::string g_strTabReplacement;
bool g_bExportFrames = false;
std::string g_strExportSubName;
std::string g_strExportSubDir;

namespace {

// How much of a document save is written before the device is asked to
// start on it (see File64::StartWritebackEvery).
constexpr uint64_t kSaveWritebackBytes = 2u << 20;

// Parts a note block needs in memory.
constexpr unsigned kNoteBlockMask = NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_FORMATTING | NODE_ANCHORS;  // 0x2099

FormatIO_DynamicBase* AsDynamic(FormatIO_Base* format)
{
    return format && format->IsDynamic() ? static_cast<FormatIO_DynamicBase*>(format) : nullptr;
}

std::string ColorHex(const GdkColor& color)
{
    std::string hex;
    AppendColorHex(hex, color);
    return hex;
}

// Times are written as the signed value of their low 32 bits.
void AppendLow32(std::string& out, int64_t value)
{
    AppendDecimal(out, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

// "<!--kind:name=" of a property or task comment; the caller appends the
// value and EndComment.
void StartComment(std::string& out, const char* kind, const char* name)
{
    out += "<!--";
    out += kind;
    out += ":";
    out += name;
    out += "=";
}

void EndComment(std::string& out)
{
    out += "-->\n";
}

void AddProperty(std::string& out, const char* name, std::string_view value)
{
    StartComment(out, "property", name);
    out += value;
    EndComment(out);
}

void AddEscapedProperty(std::string& out, const char* name, std::string_view value)
{
    StartComment(out, "property", name);
    HTMLParser::AppendEscapedChars(out, value);
    EndComment(out);
}

void AddLow32Property(std::string& out, const char* name, int64_t value)
{
    StartComment(out, "property", name);
    AppendLow32(out, value);
    EndComment(out);
}

void AddCustomProperty(std::string& out, const CustomProperty& prop)
{
    out += "<!--custom-property name=\"";
    HTMLParser::AppendEscapedChars(out, prop.strName);
    out += "\" value=\"";
    HTMLParser::AppendEscapedChars(out, prop.strValue);
    out += "\"-->\n";
}

void AddTaskDate(std::string& out, const char* name, const Timestamp& t)
{
    if (!Task::IsSet(t))
        return;
    StartComment(out, "task", name);
    AppendLow32(out, t.m_nTime);
    EndComment(out);
}

void AddTaskValue(std::string& out, const char* name, int value)
{
    StartComment(out, "task", name);
    AppendDecimal(out, value);
    EndComment(out);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && g_ascii_strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Gathers the many small pieces of a save (several per note) into writes of
// up to kGatherBytes for the layer after it: the file layer makes a system
// call for every 2 KB otherwise, which costs more than the bytes themselves.
// Pieces of kDirectBytes or more go straight on, after what was gathered
// before them: a note's text of a few KB is copied, since a system call of
// its own would cost more than the copy.
class IOLayerGather : public IOLayerBase
{
public:
    static constexpr size_t kGatherBytes = 1 << 20;
    static constexpr size_t kDirectBytes = 64 << 10;

    char* GetOutBuffer() override { return nullptr; }

    int Process(char* data, int len) override
    {
        if (HasFailed())
            return -1;
        if (len <= 0)
            return 0;
        const size_t n = static_cast<size_t>(len);
        if ((n >= kDirectBytes || m_strPending.size() + n > kGatherBytes) && !Forward())
            return -1;
        if (n >= kDirectBytes) {
            if (!Pass(data, len))
                return -1;
        } else {
            if (m_strPending.capacity() < kGatherBytes)
                m_strPending.reserve(kGatherBytes);
            m_strPending.append(data, n);
        }
        m_nInputBytes += len;
        m_nLastCount = len;
        return len;
    }

    int Finalize() override
    {
        if (!Forward())
            return -1;
        const int r = m_pNext ? m_pNext->Finalize() : 0;
        return HasFailed() ? -1 : r;
    }

private:
    bool Forward()
    {
        if (m_strPending.empty())
            return !HasFailed();
        const bool ok = Pass(m_strPending.data(), static_cast<int>(m_strPending.size()));
        m_strPending.clear();
        return ok;
    }

    bool Pass(const char* data, int len)
    {
        m_nOutputBytes += len;
        if (m_pNext && m_pNext->Process(const_cast<char*>(data), len) < 0)
            SetFailed();
        return !HasFailed();
    }

    std::string m_strPending;
};

// The notes made ahead for the save, seen by WriteNote while the scope lasts.
class WriteAheadScope
{
public:
    WriteAheadScope(NoteWriteAhead*& slot, NoteWriteAhead* ahead) : m_slot(slot) { m_slot = ahead; }
    ~WriteAheadScope() { m_slot = nullptr; }
    WriteAheadScope(const WriteAheadScope&) = delete;
    WriteAheadScope& operator=(const WriteAheadScope&) = delete;

private:
    NoteWriteAhead*& m_slot;
};

// About the size of the whole document's HTML, so that a rendering into
// memory grows its string once instead of copying it at every doubling.
size_t EstimateDocumentHtml(const NoteDocument& doc)
{
    // Title line and property comments of a note.
    constexpr size_t kNoteLines = 400;
    size_t size = 4096;
    for (const NoteNode& note : doc.GetNodeList()) {
        size += kNoteLines;
        if (note.pHtmlBlock) {
            size += note.pHtmlBlock->strAttachments.size() + note.pHtmlBlock->strContents.size();
        } else if (note.pData) {
            size += EstimateContents(note.pData->richText);
            for (const AttInfo& att : note.pData->lstAttachments)
                size += att.strData.size() / 3 * 4 + att.strTitle.size() + 100;
        }
    }
    return size;
}

// The closing tags after the note at index of the branches it ends, from the
// places the walk knows (see TerminateBranchTags, which climbs by lookups):
// each climb closes a level while the note is its parent's last child.
void AppendBranchEnds(const RecursiveTreeWalker& walker, const tRecursiveStep& step, int level, std::string& text)
{
    const tRecursiveStep* current = &step;
    bool firstStep = true;
    for (--level; level >= 0; --level) {
        if (current->nParent < 0 || !current->bLastChild || (firstStep && step.nChildren > 0))
            break;
        text += "</DL>\n";
        if (!(level == 0 && walker.GetSelType() != SEL_ALL))
            text += "</DD>\n";
        current = walker.GetRecursiveStep(current->nParent);
        if (!current)
            break;
        firstStep = false;
    }
}

// The parts of the notes one and two steps ahead in the walk are fetched
// while this one is written (see PrefetchNoteBlockInputs).
void PrefetchAhead(const NoteDocument& doc, const RecursiveTreeWalker& walker, int index)
{
    const tRecursiveStep* step = walker.GetRecursiveStep(index);
    if (!step || step->nNext < 0)
        return;
    PrefetchNoteBlockInputs(doc.GetNodeList()[static_cast<size_t>(step->nNext)], 1);
    const tRecursiveStep* next = walker.GetRecursiveStep(step->nNext);
    if (next && next->nNext >= 0)
        PrefetchNoteBlockInputs(doc.GetNodeList()[static_cast<size_t>(next->nNext)], 0);
}

}  // namespace

// --- save entry points -------------------------------------------------------

int FormatIO_HTML::SaveNative(const char* path, RecursiveTreeWalker& walker)
{
    NoteDocument* doc = walker.GetDocument();
    xLog(LOG_INFO, "HTML::Save Start (%d notes in a doc)\n", doc ? doc->GetNodeCount() : 0);
    // The kept file is always released first: writing goes through a fresh,
    // truncated handle, so a shorter document never leaves old bytes behind
    // (the same path is the only case where the kept handle could be reused).
    if (m_bFileLocked) {
        m_fileKept.Unlock();
        m_fileKept.Close();
        m_bFileLocked = false;
    }
    m_pDoc = doc;
    m_strFileName = path ? path : "";
    m_nPictureCount = 0;
    m_nAttachmentCount = 0;
    ResetLoadState();
    if (!doc) {
        xLog(LOG_WARNING, "ERROR: document pointer missing!\n");
        return SAVE_FAILED;
    }
    const bool isExport = (m_nFlags & HTML_FLAG_EXPORT) != 0;
    m_nOptions &= ~(HTML_OPT_EXTERNAL_FILES | HTML_OPT_NO_HEADER);
    if (doc->m_nHtmlFlags & DOC_HTML_EXTERNAL_FILES)
        m_nOptions |= HTML_OPT_EXTERNAL_FILES;
    if (doc->m_nHtmlFlags & DOC_HTML_NO_HEADER)
        m_nOptions |= HTML_OPT_NO_HEADER;

    IOProcess process(IOLayerBase::MODE_WRITE);
    process.Emplace<IOLayerGather>();
    auto* layer = process.Emplace<IOLayerFile64>();
    if (!layer->m_file.Open(m_strFileName, F64_WRITE | F64_SHARE_READ | F64_CREATE)) {
        xLog(LOG_INFO, "HTML::Save End (err. opening output file)\n");
        return SAVE_OPEN_FAILED;
    }
    if (!isExport) {
        // The document's own file: held exclusively while it is written,
        // kept (locked shared) once it is complete.
        layer->m_file.Unlock();
        layer->m_file.Lock(true);
        // The save syncs the file once it is complete: the device starts on
        // it while the rest is serialised.
        layer->m_file.StartWritebackEvery(kSaveWritebackBytes);
    }
    g_bExportFrames = (doc->m_nExportFlags & DOC_EXPORT_FRAMES) != 0;
    g_strExportSubName.clear();
    g_strExportSubDir.clear();

    xLog(LOG_INFO, "HTML::Save Start writing contents\n");
    m_nSaveResult = SAVE_OK;
    WriteDocContents(process, walker);
    // Every byte must reach the file; a failed final flush fails the save.
    if (process.Finalize() < 0 && m_nSaveResult == SAVE_OK)
        m_nSaveResult = SAVE_WRITE_ERROR;
    xLog(LOG_INFO, "HTML::Save End writing contents\n");

    const bool failed =
        m_nSaveResult == SAVE_ABORTED || m_nSaveResult == SAVE_WRITE_ERROR || m_nSaveResult == SAVE_FAILED;
    if (failed) {
        xLog(LOG_INFO, "HTML::Save abort (cleanup)\n");
        process.CleanLayerList();
        File64::DeleteFileA(m_strFileName);
    } else if (!isExport) {
        if (!layer->m_file.FlushWriteBuffer()) {
            // The last buffered bytes did not reach the file.
            m_nSaveResult = SAVE_WRITE_ERROR;
            xLog(LOG_INFO, "HTML::Save abort (cleanup)\n");
            process.CleanLayerList();
            File64::DeleteFileA(m_strFileName);
        } else {
            KeepFile(layer->m_file, true);
        }
    } else {
        // Export: the layer owns the only handle; its close must succeed.
        if (!layer->m_file.Close()) {
            m_nSaveResult = SAVE_WRITE_ERROR;
            File64::DeleteFileA(m_strFileName);
        }
    }
    xLog(LOG_INFO, "HTML::Save End\n");
    return m_nSaveResult;
}

int FormatIO_HTML::SaveToString(std::string& out, NoteDocument& doc, RecursiveTreeWalker& walker)
{
    const int savedResult = m_nSaveResult;
    try {
        m_pDoc = &doc;
        m_nPictureCount = 0;
        m_nAttachmentCount = 0;
        ResetLoadState();
        m_bProgress = false;
        m_nOptions &= ~HTML_OPT_NO_HEADER;
        if (doc.m_nHtmlFlags & DOC_HTML_NO_HEADER)
            m_nOptions |= HTML_OPT_NO_HEADER;
        g_bExportFrames = false;
        IOProcess process(IOLayerBase::MODE_WRITE);
        auto* layer = process.Emplace<IOLayerString>();
        if (walker.GetSelType() == SEL_ALL)
            layer->m_str.reserve(EstimateDocumentHtml(doc));
        m_nSaveResult = SAVE_OK;
        const bool ok = WriteDocContents(process, walker);
        int result = m_nSaveResult;
        if (process.Finalize() < 0 && result == SAVE_OK)
            result = SAVE_WRITE_ERROR;
        if (!ok && result == SAVE_OK)
            result = SAVE_FAILED;
        out = std::move(layer->m_str);
        m_nSaveResult = savedResult;
        return result;
    } catch (const std::bad_alloc&) {
        xLog(LOG_ERROR, "Out of memory when saving document to HTML string.\n");
        m_nSaveResult = savedResult;
        return SAVE_NO_MEMORY;
    }
}

bool FormatIO_HTML::WriteString(IOProcess& process, const char* text, int len)
{
    if (len < 0)
        len = static_cast<int>(strlen(text));
    if (len == 0)
        return true;
    const int written = process.Write(text, len);
    if (written > 0 && !process.HasFailed())
        return true;
    // A compressing layer may hold data back and report 0; a failed layer
    // (-1) always fails the save.
    if (written == 0 && process.m_lstLayers.size() > 1 && !process.HasFailed())
        return true;
    xLog(LOG_INFO,
         "HTML: writing failed, written %d byte out of %d sized chunk. Total processed bytes=%d "
         "(zlib=%d)\n",
         written, len, process.m_nProcessed, 0);
    return false;
}

// --- document level ------------------------------------------------------------

bool FormatIO_HTML::WriteDocContents(IOProcess& process, RecursiveTreeWalker& walker)
{
    if (!m_pDoc) {
        xLog(LOG_WARNING, "ERROR: document pointer missing!\n");
        return false;
    }
    NoteDocument& doc = *m_pDoc;
    DocumentIterator it(doc);
    if (m_bProgress)
        ProgressInfo::SetTotalSize(walker.GetTotalNoteCount());
    // The clone conversions of one save.
    doc.m_mapSaveIDs.clear();
    m_vecWalkLevels.clear();
    if (!SaveDocumentHeader(walker, process))
        return false;
    walker.Restart();
    const bool isExport = (m_nFlags & HTML_FLAG_EXPORT) != 0;
    const bool hasCSS = !doc.m_strCSSFile.empty();
    StartBlockWalk(walker, isExport);
    // With helpers the tree is walked, and the notes are made and put
    // together, on all threads.
    NoteWriteAhead ahead;
    const bool aheadStarted = ahead.Start(*this, doc, walker, isExport);
    walker.PrepareWholeWalk(ahead.GetCrew());
    const WriteAheadScope scope(m_pWriteAhead, aheadStarted ? &ahead : nullptr);
    if (!hasCSS) {
        WriteLevel(it, process, walker, isExport, hasCSS);
    } else {
        if (!g_bExportFrames && !WriteString(process, "<div class=\"zt_content\">\n", -1)) {
            m_nSaveResult = SAVE_WRITE_ERROR;
            return false;
        }
        WriteLevel(it, process, walker, isExport, hasCSS);
        if (g_bExportFrames)
            return m_nSaveResult == SAVE_OK;
        if (m_nSaveResult == SAVE_OK && !WriteString(process, "</div>\n", -1))
            m_nSaveResult = SAVE_WRITE_ERROR;
    }
    if (m_nSaveResult != SAVE_OK) {
        xLog(LOG_DEBUG, "HTML::Save write contents (exit on err.)\n");
        return false;
    }
    if (!(m_nOptions & HTML_OPT_NO_HEADER) && !g_bExportFrames && !WriteString(process, "</BODY>\n</HTML>\n", -1)) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    }
    return true;
}

bool FormatIO_HTML::SaveDocumentHeader(RecursiveTreeWalker& walker, IOProcess& process)
{
    NoteDocument& doc = *m_pDoc;
    const bool plain = (m_nFlags & HTML_FLAG_PLAIN) != 0;
    const bool noHeader = (m_nOptions & HTML_OPT_NO_HEADER) != 0;
    const int selType = walker.GetSelType();

    if (doc.m_nTabSize < 1)
        doc.m_nTabSize = 4;
    g_strTabReplacement.clear();
    for (int i = 0; i < doc.m_nTabSize; i++)
        g_strTabReplacement += "&nbsp;";

    auto write = [&](const std::string& text) {
        if (WriteString(process, text.c_str(), static_cast<int>(text.size())))
            return true;
        m_nSaveResult = SAVE_WRITE_ERROR;
        return false;
    };

    if (!noHeader) {
        std::string head;
        const bool old = (m_nFlags & HTML_FLAG_OLD_FORMAT) != 0 && !plain;
        head += old ? "<!DOCTYPE Velmora-File>\n" : "<!DOCTYPE Tarvolix-File>\n";
        if (selType == SEL_ALL && !plain && doc.m_nLastNote >= 0) {
            char buf[100];
            snprintf(buf, sizeof(buf), "<!--LastNote:%d-->\n", doc.m_nLastNote);
            head += buf;
        }
        head += "<HTML>\n<HEAD>\n";
        head += "<meta content=\"text/html;charset=UTF-8\" http-equiv=\"Content-Type\">\n";
        head += std::string("<meta name=\"generator\" content=\"") + kGeneratorApp + " " + kGeneratorVersion + "\">\n";
        head += std::string("<meta name=\"format_version\" content=\"") + kFormatVersion + "\">\n";
        // The reader unescapes the author and the title; raw, a quote or a
        // "<" in them would swallow the document that follows.
        if (!doc.m_strAuthor.empty()) {
            std::string author = doc.m_strAuthor;
            HTMLParser::EscapeChars(author);
            head += "<meta name=\"author\" content=\"" + author + "\">\n";
        }
        if (!doc.m_strTitle.empty() && !plain) {
            std::string title = doc.m_strTitle;
            if (!old)
                HTMLParser::EscapeChars(title);
            head += "<TITLE>" + title + "</TITLE>\n";
        }
        head += "</HEAD>\n";
        if (!write(head) || !write("<BODY") || !write(">\n"))
            return false;
    }
    if (!plain) {
        if (!write("<!--property:UID=" + doc.m_strUID + "-->\n"))
            return false;
        if (selType == SEL_ALL && !WriteDocumentProperties(process))
            return false;
    }
    // The title block of a page with a style sheet.
    if (!doc.m_strCSSFile.empty() && !(doc.m_nExportFlags & DOC_EXPORT_FRAMES) && selType != SEL_BRANCH &&
        selType != SEL_NODE) {
        std::string title = doc.m_strTitle;
        for (char& c : title)
            if (c == '\n' || c == '\r')
                c = ' ';
        if (title.empty())
            title = GetTitleName(doc.m_strPath);
        if (!title.empty()) {
            HTMLParser::EscapeChars(title);
            if (!write("\n<div class=\"zt_title\"><h1>" + title + "</h1></div>\n"))
                return false;
        }
    }
    return true;
}

bool FormatIO_HTML::WriteDocumentProperties(IOProcess& process)
{
    NoteDocument& doc = *m_pDoc;
    std::string text;
    if (doc.m_bReadOnly)
        text += "<!--property:read_only-->\n";
    char buf[64];
    snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(static_cast<uint64_t>(doc.m_nPropModified)));
    AddProperty(text, "prop_modified", buf);
    snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(doc.GetNodeCount()));
    AddProperty(text, "note_count", buf);
    if (doc.m_nExportFlags & DOC_SAVE_BOOKMARKS) {
        for (size_t i = 0; i < doc.m_lstBookmarks.size(); i++) {
            const auto& bm = doc.m_lstBookmarks[i];
            text += "<!--property:bookmark:" + bm.strPath + ";" + bm.strTitle + "-->\n";
        }
    }
    for (const CustomProperty& prop : doc.m_lstCustomProps)
        AddCustomProperty(text, prop);
    for (const auto& entry : doc.m_mapDeletedNotes)
        AddProperty(text, "note_deleted", entry.first);
    for (const auto& entry : doc.m_mapDeletedAtts)
        AddProperty(text, "att_deleted", entry.first);
    if (WriteString(process, text.c_str(), static_cast<int>(text.size())))
        return true;
    m_nSaveResult = SAVE_WRITE_ERROR;
    return false;
}

void FormatIO_HTML::WriteLevel(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker, bool isExport,
                               bool hasCSS)
{
    NoteDocument& doc = *m_pDoc;
    int count = 0;
    if (!WriteNotesInChunks(it, process, walker, isExport, hasCSS, count))
        WriteNotesOneByOne(it, process, walker, isExport, hasCSS, count);
    if (m_nSaveResult != SAVE_OK)
        return;
    if (count != doc.GetNodeCount()) {
        xLog(LOG_DEBUG, "Wrote %d notes (out of total %d notes in document)\n", count, doc.GetNodeCount());
        // A whole-document save must never drop notes silently.
        if (walker.GetSelType() == SEL_ALL && count < doc.GetNodeCount()) {
            xLog(LOG_ERROR, "HTML::Save whole document wrote %d of %d notes, save failed\n", count, doc.GetNodeCount());
            m_nSaveResult = SAVE_FAILED;
            return;
        }
    }
    const bool plain = (m_nFlags & HTML_FLAG_PLAIN) != 0;
    if (count > 0 && walker.GetSelType() == SEL_ALL && !plain &&
        !(doc.m_nExportFlags & (DOC_EXPORT_HEADINGS | DOC_EXPORT_FRAMES)) && !WriteString(process, "</DL>\n", -1))
        m_nSaveResult = SAVE_WRITE_ERROR;
}

void FormatIO_HTML::WriteNotesOneByOne(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker,
                                       bool isExport, bool hasCSS, int& count)
{
    NoteDocument& doc = *m_pDoc;
    int prevLevel = -1;
    for (int index = walker.GetNextNode(); index >= 0; index = walker.GetNextNode()) {
        if (m_bProgress && count % 15 == 0)
            ProgressInfo::SetCurrentSize(count);
        if (ProgressInfo::_bCanceled) {
            m_nSaveResult = SAVE_ABORTED;
            return;
        }
        PrefetchAhead(doc, walker, index);
        WriteNote(it, process, walker, prevLevel, index, isExport, hasCSS, false);
        if (m_nSaveResult == SAVE_ABORTED)
            return;
        count++;
        if (m_nSaveResult == SAVE_WRITE_ERROR)
            return;
    }
}

namespace {

// What a chunk of notes becomes: runs of bytes put together by a helper,
// and between them the notes large enough to be written by themselves,
// without a copy.
struct tChunkPart {
    std::string strBytes;
    FormatIO_HTML::tMadeNote direct;  // block set: a note written by itself
    size_t nAt = 0;                   // its place in the walk
};

// The pipeline between the helpers, which make and put together chunks of
// notes, and the saving thread, which writes them in order; at most
// kWindow chunks are ahead of the writing, so memory stays bounded.
struct tChunkPipe {
    static constexpr size_t kNotesPerChunk = 128;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<tChunkPart>> chunks;
    std::vector<char> ready;  // under lock
    size_t nWritten = 0;      // under lock
    size_t nWindow = 0;
    bool bStop = false;   // under lock
    bool bThrew = false;  // under lock: a chunk's making threw
    std::atomic<bool> bLost{false};

    // False when the pipe stopped before chunk k's turn came.
    bool WaitForTurn(size_t k)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return bStop || k < nWritten + nWindow; });
        return !bStop;
    }
    void MarkReady(size_t k, bool threw)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            ready[k] = 1;
            bThrew = bThrew || threw;
        }
        changed.notify_all();
    }
    // False when a chunk's making threw.
    bool WaitReady(size_t k)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return ready[k] != 0; });
        return !bThrew;
    }
    void MarkWritten(size_t k)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            nWritten = k + 1;
        }
        changed.notify_all();
    }
    void Stop()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            bStop = true;
        }
        changed.notify_all();
    }
};

}  // namespace

bool FormatIO_HTML::WriteNotesInChunks(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker,
                                       bool isExport, bool hasCSS, int& count)
{
    WorkCrew* crew = m_pWriteAhead ? m_pWriteAhead->GetCrew() : nullptr;
    if (!crew || walker.GetSelType() != SEL_ALL)
        return false;
    // The walk's order from a copy, so that a note without a known place
    // leaves the walk itself to the note-by-note path.
    std::vector<int> order;
    {
        RecursiveTreeWalker ahead(walker);
        for (int index = ahead.GetNextNode(); index >= 0; index = ahead.GetNextNode()) {
            if (!walker.GetRecursiveStep(index))
                return false;
            order.push_back(index);
        }
    }
    // The notes no helper may make are made here first, in walk order, the
    // order the clone decisions follow; a clone's making repairs its
    // original, which the helpers then find as they would have.
    std::vector<int> levels(order.size());
    for (size_t at = 0; at < order.size(); ++at) {
        const int index = order[at];
        levels[at] = NoteLevel(it, walker, index);
        if (!NoteWriteAhead::CanMake(m_pDoc->GetNodeByIdx(static_cast<uint64_t>(index)))) {
            tMadeNote made;
            if (!MakeNote(it, process, walker, index, isExport, hasCSS, false, levels[at], made))
                return true;
            m_pWriteAhead->Put(index, std::move(made));
        }
    }
    tChunkPipe pipe;
    const size_t chunkCount = (order.size() + tChunkPipe::kNotesPerChunk - 1) / tChunkPipe::kNotesPerChunk;
    pipe.chunks.resize(chunkCount);
    pipe.ready.assign(chunkCount, 0);
    pipe.nWindow = 2 * static_cast<size_t>(crew->GetHelperCount() + 1);
    const auto makeChunk = [&](size_t k, int member) {
        std::vector<tChunkPart>& parts = pipe.chunks[k];
        parts.emplace_back();
        const size_t end = std::min(order.size(), (k + 1) * tChunkPipe::kNotesPerChunk);
        for (size_t at = k * tChunkPipe::kNotesPerChunk; at < end; ++at) {
            const int index = order[at];
            tMadeNote made;
            if ((!m_pWriteAhead->IsMade(index) && !m_pWriteAhead->MakeOne(member, index)) ||
                !m_pWriteAhead->Take(index, made) || !made.block) {
                pipe.bLost = true;
                return;
            }
            std::string& out = parts.back().strBytes;
            if (levels[at] > (at > 0 ? levels[at - 1] : -1) && ListMarkup())
                out += "<DL>\n";
            const NoteHtmlBlock& block = *made.block;
            if (made.strHead.size() + block.strAttachments.size() + block.strContents.size() >=
                IOLayerGather::kDirectBytes) {
                tChunkPart part;
                part.direct = std::move(made);
                part.nAt = at;
                parts.push_back(std::move(part));
                parts.emplace_back();
                continue;
            }
            std::string open, close;
            const NoteNode& note = m_pDoc->GetNodeByIdx(static_cast<uint64_t>(index));
            MakeNoteFrame(it, process, walker, note, block, index, levels[at], open, close);
            out += made.strHead;
            out += block.strAttachments;
            out += open;
            out += block.strContents;
            out += close;
        }
    };
    // The jobs read this function's locals: no return before they end.
    struct tStopOnExit {
        tChunkPipe& pipe;
        WorkCrew& crew;
        ~tStopOnExit()
        {
            pipe.Stop();
            try {
                crew.Wait();
            } catch (...) {
                // Thrown after the save had already failed or was thrown out.
            }
        }
    } stopOnExit{pipe, *crew};
    crew->Start(chunkCount, [&](size_t k, int member) {
        try {
            if (pipe.WaitForTurn(k))
                makeChunk(k, member);
        } catch (...) {
            pipe.MarkReady(k, true);
            throw;  // the crew hands it to this thread's Wait below
        }
        pipe.MarkReady(k, false);
    });
    for (size_t k = 0; k < chunkCount; ++k) {
        if (!pipe.WaitReady(k)) {
            // Out of memory, say: thrown here by Wait, as a note made on this
            // thread would throw.
            pipe.Stop();
            crew->Wait();
            m_nSaveResult = SAVE_FAILED;
            return true;
        }
        if (pipe.bLost) {
            xLog(LOG_ERROR, "HTML::Save a note of the walk was not made, save failed\n");
            m_nSaveResult = SAVE_FAILED;
            return true;
        }
        for (tChunkPart& part : pipe.chunks[k]) {
            const bool ok =
                part.direct.block
                    ? WriteNoteBody(it, process, walker, m_pDoc->GetNodeByIdx(static_cast<uint64_t>(order[part.nAt])),
                                    part.direct.strHead, *part.direct.block, order[part.nAt], levels[part.nAt])
                    : WriteString(process, part.strBytes.data(), static_cast<int>(part.strBytes.size()));
            if (!ok) {
                m_nSaveResult = SAVE_WRITE_ERROR;
                return true;
            }
        }
        std::vector<tChunkPart>().swap(pipe.chunks[k]);
        pipe.MarkWritten(k);
        count = static_cast<int>(std::min(order.size(), (k + 1) * tChunkPipe::kNotesPerChunk));
        if (m_bProgress)
            ProgressInfo::SetCurrentSize(count);
        if (ProgressInfo::_bCanceled) {
            m_nSaveResult = SAVE_ABORTED;
            return true;
        }
    }
    return true;
}

// --- note blocks ---------------------------------------------------------------

bool FormatIO_HTML::DecideCloneWriting(RecursiveTreeWalker& walker, NoteNode& note, bool native, bool isExport,
                                       bool& writeText)
{
    NoteDocument& doc = *m_pDoc;
    m_strWriteCloneSource.clear();
    writeText = true;
    if (!note.IsClone())
        return true;
    const std::string& source = note.strCloneOfID;
    const bool inWalk = walker.IsNoteWithinWalk(source);
    if (native && doc.m_nCloneSaveMode == 0 && !doc.m_bKeepClones && !inWalk) {
        xLog(LOG_WARNING, "Note [%s] is clone of [%s] which is not being exported, convert?\n", note.strID.c_str(),
             source.c_str());
        LogNoteTitle(note);
        GuiControllerBase& gui = doc.m_pGui ? *doc.m_pGui : GuiControllerBase::GetDefault();
        const int answer = gui.ConvertClonesOnSave(note.strTitle.c_str());
        if (answer < 0) {
            m_nSaveResult = SAVE_ABORTED;
            return false;
        }
        doc.m_nCloneSaveMode = answer;
    }
    const int mode = doc.m_nCloneSaveMode;
    if (mode == 1 && !inWalk) {
        xLog(LOG_WARNING,
             "Note [%s](%s) is clone of [%s] which is not being exported/missing, make an original "
             "note from it.\n",
             note.strID.c_str(), note.strTitle.c_str(), source.c_str());
        auto found = doc.m_mapSaveIDs.find(source);
        if (found == doc.m_mapSaveIDs.end() || found->second == note.strID) {
            doc.m_mapSaveIDs[source] = note.strID;
        } else {
            writeText = false;
            m_strWriteCloneSource = found->second;
        }
    } else if (mode == 2) {
        // A clone whose source is written too keeps its clone_source
        // comment; without it the note would read back empty.
        if (inWalk) {
            writeText = false;
            m_strWriteCloneSource = source;
        }
    } else if (mode == 4) {
        m_strWriteCloneSource = source;
    } else {
        writeText = false;
        m_strWriteCloneSource = source;
    }
    if ((m_nOptions & HTML_OPT_CLONE_CONTENTS) || isExport)
        writeText = true;
    return true;
}

int FormatIO_HTML::WalkLevel(const DocumentIterator& it, int index)
{
    NoteDocument& doc = it.GetDocument();
    if (!doc.IsValidIndex(index))
        return -1;
    const std::string& parentId = doc.GetNodeByIdx(static_cast<uint64_t>(index)).strParentID;
    if (m_vecWalkLevels.size() < static_cast<size_t>(doc.GetNodeCount()))
        m_vecWalkLevels.resize(static_cast<size_t>(doc.GetNodeCount()), -1);
    int level = 0;
    if (!parentId.empty()) {
        const int parent = doc.GetIdxFromID(parentId);
        // Only levels of chains that reach the top or a missing parent are
        // kept, so one more step is exact; anything else takes the full walk.
        if (!doc.IsValidIndex(parent))
            level = 1;
        else if (m_vecWalkLevels[static_cast<size_t>(parent)] >= 0)
            level = m_vecWalkLevels[static_cast<size_t>(parent)] + 1;
        else
            level = it.CalcNodeLevel(index);
    }
    if (level >= 0)
        m_vecWalkLevels[static_cast<size_t>(index)] = level;
    return level;
}

int FormatIO_HTML::NoteLevel(DocumentIterator& it, RecursiveTreeWalker& walker, int index)
{
    if (walker.GetSelType() == SEL_LIST)
        return 0;
    const int startDepth = walker.GetSelType() == SEL_ALL ? 0 : walker.GetStartIdxDepth();
    const tRecursiveStep* step = walker.GetRecursiveStep(index);
    return (step ? step->nDepth : WalkLevel(it, index)) - (startDepth > 0 ? startDepth : 0);
}

void FormatIO_HTML::WriteNote(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker, int& prevLevel,
                              int index, bool isExport, bool hasCSS, bool first)
{
    NoteDocument& doc = *m_pDoc;
    if (!doc.IsValidIndex(index))
        return;
    const NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(index));
    const int level = NoteLevel(it, walker, index);
    if (level > prevLevel && ListMarkup() && !first && !WriteString(process, "<DL>\n", -1)) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return;
    }
    tMadeNote made;
    if (!(m_pWriteAhead && m_pWriteAhead->Take(index, made)) &&
        !MakeNote(it, process, walker, index, isExport, hasCSS, first, level, made))
        return;
    if (!WriteNoteBody(it, process, walker, note, made.strHead, *made.block, index, level)) {
        m_nSaveResult = SAVE_WRITE_ERROR;
        return;
    }
    prevLevel = level;
}

bool FormatIO_HTML::MakeNote(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker, int index,
                             bool isExport, bool hasCSS, bool first, int level, tMadeNote& made)
{
    NoteDocument& doc = *m_pDoc;
    NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(index));
    const bool plain = (m_nFlags & HTML_FLAG_PLAIN) != 0;
    const bool treeOnly = (m_nOptions & HTML_OPT_TREE_ONLY) != 0;
    const bool native = !isExport && !plain && !treeOnly;
    const bool writeProps = native;
    const bool writeAtts = writeProps && !(doc.m_nHtmlFlags & DOC_HTML_NO_ATTACHMENTS);

    unsigned mask = kNoteBlockMask;
    FormatIO_DynamicBase* dynamic = AsDynamic(doc.m_pFormat.get());
    if (dynamic) {
        if (writeProps)
            mask = 0x24B9;
        if (writeAtts)
            mask |= NODE_ATTACHMENTS;
    }
    // A block walk repairs the note's tags and pictures (OnNoteSelected) only
    // when its kept block does not show that they need none.
    NoteNode* original = m_bBlockWalk ? doc.GetOriginalByIdx(index, nullptr) : &doc.OnNoteSelected(index, mask, true);
    // A clone's content comes from its original, one step further when the
    // original is a clone itself.
    if (original->IsClone()) {
        const int src = doc.GetIdxFromID(original->strCloneOfID);
        if (doc.IsValidIndex(src))
            original = &doc.GetNodeByIdx(static_cast<uint64_t>(src));
    }
    if (dynamic)
        dynamic->FetchNodeInfo(*original, NODE_ALL);

    made.strHead.clear();
    if (m_nOptions & HTML_OPT_TITLES)
        WriteNodeTitle(walker, it, note, process, isExport, hasCSS, level, index, first, &made.strHead);
    bool writeText = true;
    if (!DecideCloneWriting(walker, note, native, isExport, writeText))
        return false;
    if (writeProps)
        WriteNodeParameters(walker, note, process, &made.strHead);
    NoteNode& content = writeText ? *original : note;
    made.block = GetNoteBlock(index, note, writeAtts ? &content : nullptr, !treeOnly && writeText ? original : nullptr,
                              process, isExport, it, walker);
    return true;
}

bool FormatIO_HTML::ListMarkup() const
{
    return !(m_nFlags & HTML_FLAG_PLAIN) && !(m_pDoc->m_nExportFlags & (DOC_EXPORT_HEADINGS | DOC_EXPORT_FRAMES));
}

void FormatIO_HTML::MakeNoteFrame(const DocumentIterator& it, IOProcess& process, const RecursiveTreeWalker& walker,
                                  const NoteNode& note, const NoteHtmlBlock& body, int index, int level,
                                  std::string& open, std::string& close) const
{
    const bool plain = (m_nFlags & HTML_FLAG_PLAIN) != 0;
    const std::string& text = body.strContents;
    const tRecursiveStep* step = walker.GetRecursiveStep(index);
    const bool hasChildren = step ? step->nChildren > 0 : it.GetChildCount(note.strID) > 0;
    if (ListMarkup() && (hasChildren || !text.empty()))
        open += "<DD>\n";
    if (note.bUseCustomNoteBkgColor)
        open += "<DIV class=\"note_bkg\" style=\"background-color:" + ColorHex(note.colorNoteBkg) + "\">";
    if (note.bUseCustomNoteBkgColor)
        close += "</DIV>";
    if (!plain) {
        if (!text.empty() && !hasChildren)
            close += "\n</DD>\n";
        TerminateBranchTags(walker, process, it, index, level, &close);
    }
}

bool FormatIO_HTML::WriteNoteBody(const DocumentIterator& it, IOProcess& process, const RecursiveTreeWalker& walker,
                                  const NoteNode& note, const std::string& head, const NoteHtmlBlock& body, int index,
                                  int level)
{
    // The attachments and the text go out as they are, without a copy: they
    // are most of the bytes.
    std::string open, close;
    MakeNoteFrame(it, process, walker, note, body, index, level, open, close);
    const std::string* pieces[] = {&head, &body.strAttachments, &open, &body.strContents, &close};
    for (const std::string* piece : pieces)
        if (!WriteString(process, piece->data(), static_cast<int>(piece->size())))
            return false;
    return true;
}

void FormatIO_HTML::StartBlockWalk(const RecursiveTreeWalker& walker, bool isExport)
{
    NoteDocument& doc = *m_pDoc;
    m_nBlocksReused = 0;
    m_nBlocksSerialised = 0;
    m_nNotesMadeAhead = 0;
    // Only the whole document in the native form: the other walks write
    // few notes or differ in what a block holds. A database format may drop
    // a note's content after the save, so its notes keep no copy either.
    m_bBlockWalk = m_bReuseNoteBlocks && walker.GetSelType() == SEL_ALL && !isExport && !(m_nFlags & HTML_FLAG_PLAIN) &&
                   !(m_nOptions & HTML_OPT_TREE_ONLY) && !AsDynamic(doc.m_pFormat.get());
    if (!m_bBlockWalk)
        return;
    // What the two block parts read besides the notes: the writer's kind and
    // switches (the header switch only changes the lines around the notes)...
    NoteBlockHasher hasher;
    hasher.AddU64(typeid(*this).hash_code());
    hasher.AddU64(m_nFlags | static_cast<uint64_t>(m_nOptions & ~HTML_OPT_NO_HEADER) << 32);
    hasher.AddU64(doc.m_nHtmlFlags | static_cast<uint64_t>(doc.m_nExportFlags) << 32);
    hasher.AddU64(isExport ? 1 : 0);
    m_nBlockContext = hasher.Finish();
    // ... and the folders file links are made relative between.
    NoteBlockHasher folders;
    folders.AddString(GetFileDir(doc.m_strPath));
    folders.AddString(GetFileDir(m_strFileName));
    m_nBlockFolders = folders.Finish();
}

std::shared_ptr<const NoteHtmlBlock> FormatIO_HTML::GetNoteBlock(int index, NoteNode& note, NoteNode* attNote,
                                                                 NoteNode* textNote, IOProcess& process, bool isExport,
                                                                 DocumentIterator& it, RecursiveTreeWalker& walker)
{
    const std::shared_ptr<const NoteHtmlBlock> kept = m_bBlockWalk ? note.pHtmlBlock : nullptr;
    uint64_t unrepaired = 0;
    bool keep = m_bBlockWalk && NoteBlockFingerprint(m_nBlockContext, m_nBlockFolders, attNote, textNote, unrepaired);
    // A settled block was made from a note that the repair and the writer
    // left as it was: the same note now needs no repair either.
    if (keep && kept && kept->bSettled && kept->nFingerprint == unrepaired)
        return ReuseNoteBlock(kept, textNote);
    uint64_t fingerprint = unrepaired;
    if (m_bBlockWalk) {
        m_pDoc->OnNoteSelected(index, 0, true);
        keep = NoteBlockFingerprint(m_nBlockContext, m_nBlockFolders, attNote, textNote, fingerprint);
        if (keep && kept && kept->nFingerprint == fingerprint)
            return ReuseNoteBlock(kept, textNote);
        // A stale block goes before the new one is made, so a large note is
        // not held twice.
        note.pHtmlBlock.reset();
    }
    const std::shared_ptr<NoteHtmlBlock> block = keep ? std::make_shared<NoteHtmlBlock>() : SpareNoteBlock();
    if (attNote)
        WriteNodeAttachments(*attNote, process, isExport, &block->strAttachments);
    if (textNote)
        SerializeNoteContents(*textNote, isExport, it, walker, block->strContents);
    m_nBlocksSerialised++;
    if (keep) {
        // Serialising may have put the note's links and anchors in order:
        // the block stands for the note as it is now.
        NoteBlockFingerprint(m_nBlockContext, m_nBlockFolders, attNote, textNote, block->nFingerprint);
        block->bSettled = block->nFingerprint == unrepaired;
        note.pHtmlBlock = block;
    }
    return block;
}

std::shared_ptr<NoteHtmlBlock> FormatIO_HTML::SpareNoteBlock()
{
    // One huge note must not pin its memory in a long-lived writer.
    constexpr size_t kKeptSpareBytes = size_t(1) << 20;
    const bool reusable =
        m_pSpareBlock && m_pSpareBlock.use_count() == 1 &&
        m_pSpareBlock->strContents.capacity() + m_pSpareBlock->strAttachments.capacity() <= kKeptSpareBytes;
    if (!reusable) {
        m_pSpareBlock = std::make_shared<NoteHtmlBlock>();
        return m_pSpareBlock;
    }
    m_pSpareBlock->strAttachments.clear();
    m_pSpareBlock->strContents.clear();
    return m_pSpareBlock;
}

std::shared_ptr<const NoteHtmlBlock> FormatIO_HTML::ReuseNoteBlock(const std::shared_ptr<const NoteHtmlBlock>& block,
                                                                   NoteNode* textNote)
{
    // What serialising would have left behind in the note.
    if (textNote)
        textNote->EnsureDataAllocated();
    m_nBlocksReused++;
    return block;
}

int FormatIO_HTML::AppendTitleSpans(std::string& out, const NoteNode& note, bool font)
{
    int spans = 0;
    if (note.bUseCustomTxtColor) {
        out += "<span style=\"color:";
        AppendColorHex(out, note.colorText);
        out += "\">";
        spans++;
    }
    if (note.bUseCustomBkgColor) {
        out += "<span style=\"background-color:";
        AppendColorHex(out, note.colorBkg);
        out += "\">";
        spans++;
    }
    if (font && note.bUseCustomFont) {
        out += "<span style=\"font:";
        out += note.strCustomFont;
        out += "\">";
        spans++;
    }
    return spans;
}

void FormatIO_HTML::AppendTitleSpanEnds(std::string& out, int count, std::string_view after)
{
    for (int i = 0; i < count; i++) {
        out += "</span>";
        out += after;
    }
}

bool FormatIO_HTML::WriteNodeTitle(const RecursiveTreeWalker& /*walker*/, const DocumentIterator& /*it*/,
                                   NoteNode& note, IOProcess& process, bool isExport, bool /*hasCSS*/, int /*level*/,
                                   int /*index*/, bool /*first*/, std::string* out)
{
    if (m_nFlags & HTML_FLAG_PLAIN)
        return true;
    std::string local;
    std::string& line = out ? *out : local;
    line += "<DT>";
    const int spans = AppendTitleSpans(line, note, true);
    line += "<A name=\"";
    line += note.strID;
    line += "\"></A>";
    if (note.nIconType == -3 && m_pDoc) {
        auto icon = m_pDoc->m_mapNoteIcon.find(note.strID);
        if (icon != m_pDoc->m_mapNoteIcon.end()) {
            for (PixInfo& picture : m_pDoc->m_lstCustomIcons) {
                if (picture.nOffset == icon->second) {
                    EncodePicture(note.strID, picture, line, isExport);
                    break;
                }
            }
        }
    }
    const bool linked = note.pData && note.pData->link.IsValid();
    if (linked) {
        line += "<A href=\"";
        line += note.pData->link.strURL;
        if (!note.pData->link.strNoteID.empty()) {
            line += "#";
            line += note.pData->link.strNoteID;
        }
        line += "\">";
    }
    AppendHtmlText(line, note.strTitle, HtmlBreaks::kTitle);
    if (linked)
        line += "</A>";
    AppendTitleSpanEnds(line, spans, "\n");
    line += "</DT>\n";
    if (out || WriteString(process, local.c_str(), static_cast<int>(local.size())))
        return true;
    m_nSaveResult = SAVE_WRITE_ERROR;
    return false;
}

bool FormatIO_HTML::WriteNodeParameters(const RecursiveTreeWalker& /*walker*/, NoteNode& note, IOProcess& process,
                                        std::string* out)
{
    std::string local;
    std::string& text = out ? *out : local;
    if (note.nIconType == -1) {
        std::string icon = note.strIconInfo;
        const std::string folder = m_pDoc ? GetFileDir(m_pDoc->m_strPath) : std::string();
        if (!folder.empty() && StartsWithNoCase(icon, folder)) {
            icon = icon.substr(folder.size());
            for (char& c : icon)
                if (c == '\\')
                    c = '/';
        }
        AddProperty(text, "icon_file", icon);
    } else if (note.nIconType >= 0) {
        AddProperty(text, "icon_internal", note.strIconInfo);
    }
    const NoteNodeData* data = note.pData.get();
    if (data && !data->strKeywords.empty())
        AddEscapedProperty(text, "keywords", data->strKeywords);
    if (!m_strWriteCloneSource.empty())
        AddProperty(text, "clone_source", m_strWriteCloneSource);
    if (data && !data->strSourceLanguage.empty())
        AddEscapedProperty(text, "syntax_highlight", data->strSourceLanguage);
    if (note.bReadOnly)
        text += "<!--property:read_only-->\n";
    if (note.bTemplate)
        text += "<!--property:is_template-->\n";
    AddLow32Property(text, "date_created", note.nDateCreated);
    AddLow32Property(text, "date_modified", note.nDateModified);
    if (note.bFinished)
        AddProperty(text, "finished", "1");
    if (note.bExpanded)
        text += "<!--property:expanded-->\n";
    AddProperty(text, "hash", note.strHash);
    AddProperty(text, "hash_html", note.strHashHtml);
    if (data && data->task.bEnabled) {
        const Task& task = data->task;
        AddTaskDate(text, "date_created", task.dtCreated);
        AddTaskDate(text, "date_due", task.dtDue);
        AddTaskDate(text, "date_completed", task.dtCompleted);
        AddTaskDate(text, "date_expire", task.dtExpire);
        AddTaskDate(text, "date_last_acknowledged", task.dtLastAck);
        AddTaskValue(text, "priority", task.nPriority);
        AddTaskValue(text, "status", task.nStatus);
        if (!task.strScriptPath.empty()) {
            StartComment(text, "task", "script_path");
            text += task.strScriptPath;
            EndComment(text);
        }
        AddTaskValue(text, "repeating", task.nRepeating);
    }
    if (data)
        for (const CustomProperty& prop : data->lstProperties)
            AddCustomProperty(text, prop);
    if (out || WriteString(process, local.c_str(), static_cast<int>(local.size())))
        return true;
    m_nSaveResult = SAVE_WRITE_ERROR;
    return false;
}

bool FormatIO_HTML::TerminateBranchTags(const RecursiveTreeWalker& walker, IOProcess& process,
                                        const DocumentIterator& it, int index, int level, std::string* out)
{
    NoteDocument& doc = it.GetDocument();
    if (level < 0)
        level = walker.CalcRelativeDepth(index);
    std::string local;
    std::string& text = out ? *out : local;
    const tRecursiveStep* step = doc.IsValidIndex(index) ? walker.GetRecursiveStep(index) : nullptr;
    if (step) {
        AppendBranchEnds(walker, *step, level, text);
    } else if (doc.IsValidIndex(index)) {
        const NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(index));
        level--;
        const NoteNode* current = &note;
        bool firstStep = true;
        // Each step climbs one parent; level bounds the climb even when the
        // tree holds a parent cycle. Every step closes a level, so the
        // climbs of a whole walk cost one step per note.
        while (level >= 0) {
            if (current->strParentID.empty())
                break;
            const int parentIdx = doc.GetIdxFromID(current->strParentID);
            if (parentIdx < 0 || !doc.IsValidIndex(parentIdx))
                break;
            const NoteNode& parent = doc.GetNodeByIdx(static_cast<uint64_t>(parentIdx));
            const bool isLast = current->nPos + 1 == it.GetChildCount(parent.strID);
            if (!isLast || (firstStep && it.GetChildCount(note.strID) > 0))
                break;
            text += "</DL>\n";
            if (!(level == 0 && walker.GetSelType() != SEL_ALL))
                text += "</DD>\n";
            level--;
            current = &parent;
            firstStep = false;
        }
    }
    if (out)
        return true;
    return WriteString(process, local.c_str(), static_cast<int>(local.size()));
}
