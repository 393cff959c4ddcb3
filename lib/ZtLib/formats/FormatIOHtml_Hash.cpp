// The one-note HTML rendering whose SHA-1 is a note's HTML hash, and the
// HTML format's in-memory refresh of missing note hashes, attachment codes
// and attachment hashes. The rendering must match the clients' byte for
// byte: it is what the native writer in plain mode writes for a document
// holding only a copy of the note.

#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOHtmlWrite.h"
#include "logger.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

// What a rendering needs besides the note, made once per thread: the writer
// in plain mode and a note whose text and formatting are overwritten with
// each note's, so that their buffers are reused. The document stands for the
// one-note document of a save (no path, no export flags); the iterator and
// walker only fill the writer's signature.
struct tNoteRenderer {
    tNoteRenderer() : it(doc)
    {
        format.m_nFlags |= HTML_FLAG_PLAIN;
        format.m_bProgress = false;
        format.m_pDoc = &doc;
        copy.EnsureDataAllocated();
    }

    NoteDocument doc;
    DocumentIterator it;
    RecursiveTreeWalker walker;
    FormatIO_HTML format;
    NoteNode copy;
    std::string contents;
};

// The whole one-note document, header included, as SaveToString writes it.
std::string RenderAsDocument(const NoteNode& note)
{
    NoteDocument doc;
    doc.NodeInsert(std::string(), -1, true, true);
    doc.GetNodeByIdx(0).CopyData(note);
    FormatIO_HTML format;
    format.m_nFlags |= HTML_FLAG_PLAIN;
    format.m_bProgress = false;
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, std::vector<std::string>(), SEL_ALL, -1, false, -1);
    std::string result;
    format.SaveToString(result, doc, walker);
    return result;
}

template <class List>
bool InOffsetOrder(const List& list)
{
    return std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.nOffset < b.nOffset; });
}

// Whether serialising the note itself changes nothing in it, so that it
// gives the bytes of a repaired copy: the repair would keep it as it is,
// links and anchors need no sorting, and every picture is encoded from its
// bytes (an encoding from the pixbuf loads and keeps one).
bool SerialisesUnchanged(const NoteNode& note)
{
    const RichText& rt = note.pData->richText;
    for (const PixInfo& picture : rt.lstPictures)
        if (picture.strData.empty())
            return false;
    return InOffsetOrder(rt.lstLinks) && InOffsetOrder(rt.lstAnchors) && note.IsFormattingSettled();
}

// The note's block as that save writes it: the contents of a copy that the
// save's selection of the note has repaired (a clone's contents are not
// written: its original is not in the document), inside the note's
// background DIV. A note already as the repair leaves it is serialised
// without the copy.
void RenderNoteBlock(tNoteRenderer& renderer, const NoteNode& note, std::string& out)
{
    const bool background = note.bUseCustomNoteBkgColor;
    std::string& contents = background ? renderer.contents : out;
    contents.clear();
    if (note.pData && !note.IsClone()) {
        if (SerialisesUnchanged(note)) {
            // Nothing the serialiser writes to is touched (see above).
            NoteNode& settled = const_cast<NoteNode&>(note);
            renderer.format.SerializeNoteContents(settled, false, renderer.it, renderer.walker, contents);
        } else {
            renderer.copy.pData->richText = note.pData->richText;
            renderer.copy.FixFormatting(nullptr);
            renderer.format.SerializeNoteContents(renderer.copy, false, renderer.it, renderer.walker, contents);
        }
    }
    if (!background)
        return;
    out.clear();
    out += "<DIV class=\"note_bkg\" style=\"background-color:";
    AppendColorHex(out, note.colorNoteBkg);
    out += "\">";
    out += contents;
    out += "</DIV>";
}

}  // namespace

std::string RichText2Html(const NoteNode& note, bool flag)
{
    if (!flag)
        return RenderAsDocument(note);
    std::string result;
    try {
        thread_local tNoteRenderer renderer;
        RenderNoteBlock(renderer, note, result);
    } catch (const std::bad_alloc&) {
        xLog(LOG_ERROR, "Out of memory when rendering note %s as HTML.\n", note.strID.c_str());
        result.clear();
    }
    return result;
}

void InstallNoteHtmlRenderer()
{
    SetNoteHtmlRenderer(&RichText2Html);
}

namespace {

bool AttachmentNeedsWork(const AttInfo& att)
{
    return att.strCode.empty() || (att.nSize > 0 && att.strHash.empty());
}

bool NoteHashesMissing(const NoteNode& note)
{
    return !note.pData->richText.strText.empty() && (note.strHash.empty() || note.strHashHtml.empty());
}

}  // namespace

bool FormatIO_HTML::AnyHashesToBeDone()
{
    if (!m_pDoc)
        return false;
    for (NoteNode& note : m_pDoc->GetNodeList()) {
        if (note.IsClone())
            continue;
        note.EnsureDataAllocated();
        if (NoteHashesMissing(note))
            return true;
        for (const AttInfo& att : note.pData->lstAttachments)
            if (AttachmentNeedsWork(att))
                return true;
    }
    return false;
}

bool FormatIO_HTML::UpdateHashes(bool onlyOne)
{
    if (!m_pDoc)
        return false;
    bool changed = false;
    for (NoteNode& note : m_pDoc->GetNodeList()) {
        if (note.IsClone())
            continue;
        note.EnsureDataAllocated();
        if (NoteHashesMissing(note)) {
            xLog(LOG_DEBUG, "Init note hashes for note: %s\n", note.strID.c_str());
            if (note.strHash.empty())
                NoteNode::CalcDataHash(note.pData->richText.strText, note.strHash);
            if (note.strHashHtml.empty())
                NoteNode::CalcDataHash(RichText2Html(note, true), note.strHashHtml);
            if (onlyOne)
                return true;
            changed = true;
        }
        std::vector<AttInfo>& atts = note.pData->lstAttachments;
        for (size_t i = 0; i < atts.size(); i++) {
            AttInfo& att = atts[i];
            if (att.strCode.empty()) {
                NoteDocument::GenerateUniqueNodeID(att.strCode);
                xLog(LOG_DEBUG, "Init attachment code for note: %s, att_idx=%d\n", note.strID.c_str(),
                     static_cast<int>(i));
                if (onlyOne)
                    return true;
                changed = true;
            }
            if (att.nSize > 0 && att.strHash.empty()) {
                xLog(LOG_DEBUG, "Init attachment hash for note: %s, att_idx=%d (size1=%d, size2=%d)\n",
                     note.strID.c_str(), static_cast<int>(i), att.nSize, static_cast<int>(att.strData.size()));
                NoteNode::CalcDataHash(att.strData, att.strHash);
                xLog(LOG_DEBUG, "Init attachment hash for note: %s, att_idx=%d (hash=%s)\n", note.strID.c_str(),
                     static_cast<int>(i), att.strHash.c_str());
                if (onlyOne)
                    return true;
                changed = true;
            }
        }
    }
    return changed;
}
