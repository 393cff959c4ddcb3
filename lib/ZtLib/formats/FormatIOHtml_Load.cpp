// Native HTML reader: loading from a file and from a string, and the passes
// after parsing (duplicate-ID repair, unclosed bullet lists, formatting
// clean-up), and the question whether another process holds the file.
#include "formats/FormatIOHtml.h"

#include "IOLayerFile64.h"
#include "IOProcess.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "ProgressInfo.h"
#include "RichText.h"
#include "StringUtf8.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <algorithm>
#include <vector>

namespace {

// File-format constants of the loader.
constexpr int kFileBlock = 8192;               // bytes read per file block
constexpr int kStringChunk = 4024;             // bytes parsed per string chunk
constexpr int64_t kReserveFileSize = 2000000;  // larger files reserve notes up front
constexpr int64_t kBytesPerNote = 5000;

}  // namespace

// Parses the file into doc block by block and then runs the repairs that need all notes to be
// present. Once BlockMapRecalc(true) has been called, each way out has to call it with false, or
// the index would stay blocked.
int FormatIO_HTML::Load(const char* path, NoteDocument& doc, int parentIdx)
{
    Clear();
    m_pDoc = &doc;
    m_lstExtImages.clear();
    ResetLoadState();
    m_strDocTitle.clear();
    // An index that is not valid in doc becomes -1, which stands for no parent.
    m_nParentIdx = doc.IsValidIndex(parentIdx) ? parentIdx : -1;
    m_nCurNote = -1;
    m_strFileName = path ? path : "";
    m_nOpenBlocks &= ~(unsigned)(BLOCK_FIGURE | BLOCK_FIGCAPTION);
    ReleaseDocumentFile();

    const int64_t size = File64::FileSize(m_strFileName);
    m_nInputSize = std::max<int64_t>(size, 0);
    // Reserving room avoids repeated growth of the note list. The count is an estimate: 10,000,000
    // bytes give 2000 notes, and it is capped at 4,194,304.
    if (size > kReserveFileSize)
        doc.ReserveNotesMemory((int)std::min<int64_t>(size / kBytesPerNote, 1 << 22));

    if (m_nFlags & HTML_FLAG_PLAIN)
        m_nTextMode = TEXT_NOTE;
    if (m_nFlags & HTML_FLAG_OLD_FORMAT) {
        m_bLiteralPre = true;
        m_nFlags &= ~(unsigned)HTML_FLAG_BR_SEEN;
    }

    IOProcess process(IOLayerBase::MODE_READ);
    auto* layer = process.Emplace<IOLayerFile64>();
    bool locked = false;
    // The first attempt asks for write access because the file is to be locked and kept. If that
    // fails, for instance on a read-only file, the second attempt only reads and lets others
    // write. A file that exists but opens neither way is reported as locked.
    if (layer->m_file.Open(m_strFileName, F64_READ | F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING)) {
        // Failing to get the lock does not stop the load; the file is just not kept at the end.
        locked = layer->m_file.Lock(false);
    } else {
        if (!File64::PathExists(m_strFileName))
            return LOAD_FILE_NOT_FOUND;
        if (!layer->m_file.Open(m_strFileName, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING))
            return LOAD_LOCKED;
    }
    layer->m_file.adviseSequential();

    // Notes arrive in tree order; the recursive index is rebuilt once at the
    // end instead of after every note.
    doc.BlockMapRecalc(true);
    if (m_bProgress)
        ProgressInfo::SetTotalSize((int)std::min<int64_t>(m_nInputSize, INT32_MAX));
    std::vector<char> buffer(kFileBlock + 8);
    int64_t parsed = 0;
    for (;;) {
        if (m_bProgress)
            ProgressInfo::SetCurrentSize((int)std::min<int64_t>(parsed, INT32_MAX));
        // Cancelling is noticed between blocks. The notes parsed so far are not removed here, so
        // the caller gets a partly filled document.
        if (ProgressInfo::_bCanceled) {
            doc.BlockMapRecalc(false);
            return LOAD_ABORTED;
        }
        bool more = false;
        const int n = process.Read(buffer.data(), kFileBlock, more);
        // The last data can arrive together with more being false, so the block is parsed before
        // the loop tests for the end. Blocks are cut without regard to content, so Parse must
        // carry a split tag or character over to the next call.
        if (n > 0) {
            Parse(buffer.data(), n);
            parsed += n;
        }
        if (n <= 0 || !more)
            break;
    }
    Finalize();
    // Without a single start tag the input was not a document of this format. HTML recognised as
    // foreign is exempt from the test.
    if (!m_bForeignHtml && m_nStartTags == 0) {
        doc.BlockMapRecalc(false);
        return LOAD_PARSE_ERROR;
    }
    OnNoteCompleted();
    doc.BlockMapRecalc(false);
    doc.RefreshCloneMaps();
    // This has to wait until parsing is over, because a link may come before the note whose ID was
    // changed.
    if (!m_mapRemappedIDs.empty())
        FixRemappedIDs();
    AutoFixDocument();
    if (doc.m_pFormat && doc.m_pFormat->IsDynamic()) {
        if (auto* dynamic = dynamic_cast<FormatIO_DynamicBase*>(doc.m_pFormat.get()))
            dynamic->StoreGlobalData();
    }
    // The file stays open past this call only if it was locked; IsLoadedByAnotherProcess later
    // judges by that kept file.
    if (locked)
        KeepFile(layer->m_file);
    return LOAD_OK;
}

int FormatIO_HTML::LoadFromString(const std::string& html, NoteDocument& doc)
{
    ReleaseDocumentFile();
    m_pDoc = &doc;
    if (m_nFlags & HTML_FLAG_PLAIN)
        m_nTextMode = TEXT_NOTE;
    Clear();
    ResetLoadState();
    m_bProgress = false;
    m_nInputSize = (int64_t)html.size();
    // A string has no folder: nothing in it may name a local file to read,
    // whatever an earlier load of this object was.
    m_strFileName.clear();

    doc.BlockMapRecalc(true);
    // The text goes through the same parser in pieces: 10,000 bytes are parsed as 4024, 4024 and
    // 1952. An empty string never enters the loop.
    for (size_t pos = 0; pos < html.size(); pos += kStringChunk) {
        const size_t n = std::min<size_t>(kStringChunk, html.size() - pos);
        Parse(html.data() + pos, (int)n);
    }
    Finalize();
    // Unlike Load, this also fails when parsing added no note beyond those the document already
    // had.
    const bool noNote = doc.GetNodeCount() <= m_nFirstNewNote;
    if ((!m_bForeignHtml && m_nStartTags == 0) || noNote) {
        doc.BlockMapRecalc(false);
        return LOAD_PARSE_ERROR;
    }
    doc.BlockMapRecalc(false);
    doc.RefreshCloneMaps();
    OnNoteCompleted();
    AutoFixDocument();
    return LOAD_OK;
}

// Runs over the whole document, including notes that were there before the load. The method is
// const, yet it changes the notes through m_pDoc.
void FormatIO_HTML::AutoFixDocument() const
{
    if (!m_pDoc)
        return;
    xLog(LOG_INFO, "AutoFixDocument\n");
    for (int i = 0; i < m_pDoc->GetNodeCount(); ++i)
        m_pDoc->GetNodeByIdx(i).FixFormatting(nullptr);
    xLog(LOG_INFO, "AutoFixDocument end\n");
}

// Replaces IDs that were already taken with the ones the notes really got, in clone references,
// title links, text links and the anchor map. OnABegin fills the map of old and new IDs.
void FormatIO_HTML::FixRemappedIDs()
{
    if (!m_pDoc || m_mapRemappedIDs.empty())
        return;
    FormatIO_Base* format = m_pDoc->m_pFormat.get();
    auto* dynamic = format && format->IsDynamic() ? dynamic_cast<FormatIO_DynamicBase*>(format) : nullptr;
    bool cloneChanged = false;
    // A pass over the anchors that changed nothing changes nothing again, so
    // later notes skip it (it used to cost notes x anchors).
    bool anchorsSettled = false;
    // Only newly loaded notes are visited: in an older note, a reference to the same ID means the
    // older note that still owns it.
    for (int i = std::max(m_nFirstNewNote, 0); i < m_pDoc->GetNodeCount(); ++i) {
        NoteNode& note = m_pDoc->GetNodeByIdx(i);
        bool infoChanged = false;
        bool linksChanged = false;
        bool anchorsChanged = false;
        if (!note.strCloneOfID.empty()) {
            auto it = m_mapRemappedIDs.find(note.strCloneOfID);
            if (it != m_mapRemappedIDs.end()) {
                note.strCloneOfID = it->second;
                infoChanged = cloneChanged = true;
            }
        }
        if (m_pDoc->RemapCloneRelation(note.strID, m_mapRemappedIDs))
            infoChanged = true;
        note.EnsureDataAllocated();
        LinkInfo& title = note.pData->link;
        // A link with a URL does not point into this document, so its note ID must stay even if it
        // equals a remapped one.
        if (title.strURL.empty()) {
            auto it = m_mapRemappedIDs.find(title.strNoteID);
            if (it != m_mapRemappedIDs.end()) {
                title.strNoteID = it->second;
                linksChanged = true;
            }
        }
        for (LinkInfo& link : note.pData->richText.lstLinks) {
            if (!link.strURL.empty())
                continue;
            auto it = m_mapRemappedIDs.find(link.strNoteID);
            if (it != m_mapRemappedIDs.end()) {
                link.strNoteID = it->second;
                linksChanged = true;
            }
        }
        for (auto& anchor : m_pDoc->m_mapAnchors) {
            if (anchorsSettled)
                break;
            auto it = m_mapRemappedIDs.find(anchor.second);
            if (it != m_mapRemappedIDs.end()) {
                anchor.second = it->second;
                anchorsChanged = true;
            }
        }
        if (!anchorsChanged)
            anchorsSettled = true;
        unsigned mask = 0;
        if (linksChanged)
            mask |= NODE_LINKS;
        if (infoChanged)
            mask |= NODE_INFO;
        if (anchorsChanged)
            mask |= NODE_ANCHORS;
        // A dynamic format is told which parts of the note changed. Other formats need no call,
        // since they are not notified of single changes here.
        if (dynamic && mask)
            dynamic->OnNodeUpdate(note, mask, false, nullptr);
    }
    if (cloneChanged)
        m_pDoc->RefreshCloneMaps();
}

// Closes a bulleted line and then a bulleted list left open in the current note. The line comes
// first because it lies inside the list. The open flag is cleared even when no unclosed begin is
// found, so the same state is not handled twice.
void FormatIO_HTML::FixBulletedList()
{
    NoteNode* note = CurNote();
    if (!note)
        return;
    RichText& rt = CurText(*note);
    FmtInfoList& list = rt.lstFmt;
    if (m_nOpenTags & OPEN_BULLET_LINE) {
        xLog(LOG_INFO, "Detected unclosed bulleted line - fixing\n");
        const int begin = FindUnclosed(*note, FMT_BULLET_LINE_BEGIN);
        if (begin >= 0) {
            FmtInfo end;
            end.nType = FMT_BULLET_LINE_END;
            // The first line feed at or after the line's begin ends the line.
            const int beginChar = std::max(0, list[(size_t)begin].nOffset - m_nPictures);
            // Formatting offsets count characters and pictures, while the search works on UTF-8
            // bytes, hence the conversions. With 2 pictures, a begin at 12 is character 10; a line
            // feed at character 15 puts the end at 15 + 2 + 1 = 18, just after it.
            const size_t from = Utf8CharToByteOffset(rt.strText, beginChar);
            const size_t lf = rt.strText.find('\n', from);
            if (lf != std::string::npos)
                end.nOffset = Utf8ByteToCharOffset(rt.strText, lf) + m_nPictures + 1;
            else
                end.nOffset = CurOffset(*note);
            InsertTagSorted(*note, end);
        }
        m_nOpenTags &= ~(unsigned)OPEN_BULLET_LINE;
        if (!(m_nOpenTags & OPEN_BULLET_LIST))
            return;
    }
    if (m_nOpenTags & OPEN_BULLET_LIST) {
        xLog(LOG_INFO, "Detected unclosed bulleted list - fixing\n");
        const int begin = FindUnclosed(*note, FMT_BULLET_LIST_BEGIN);
        if (begin >= 0) {
            FmtInfo end;
            end.nType = FMT_BULLET_LIST_END;
            // Closed where the note's content ends: an end at the list's own
            // begin would leave its lines outside any list.
            end.nOffset = CurOffset(*note);
            InsertTagSorted(*note, end);
        }
        m_nOpenTags &= ~(unsigned)OPEN_BULLET_LIST;
    }
}

// Answers from the file that Load kept. With no kept file the answer is true, since no lock of our
// own shows that the file is free.
bool FormatIO_HTML::IsLoadedByAnotherProcess()
{
    if (!m_fileKept.IsOpen())
        return true;
    if (m_fileKept.IsLocked())
        return false;
    // A trial lock: if it succeeds nobody else holds the file, and it is released at once so that
    // asking changes nothing.
    if (m_fileKept.Lock(true)) {
        m_fileKept.Unlock();
        return false;
    }
    return true;
}
