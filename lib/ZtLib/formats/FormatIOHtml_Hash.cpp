// The one-note HTML rendering whose SHA-1 is a note's HTML hash, and the
// HTML format's in-memory refresh of missing note hashes, attachment codes
// and attachment hashes. The rendering must match the clients' byte for
// byte, so it goes through the native writer in plain mode.

#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtml.h"
#include "logger.h"

#include <string>
#include <vector>

std::string RichText2Html(const NoteNode& note, bool flag)
{
    NoteDocument doc;
    doc.NodeInsert(std::string(), -1, true, true);
    NoteNode& copy = doc.GetNodeByIdx(0);
    copy.CopyData(note);
    if (flag)
        doc.m_nHtmlFlags |= DOC_HTML_NO_HEADER;
    else
        doc.m_nHtmlFlags &= ~DOC_HTML_NO_HEADER;
    FormatIO_HTML format;
    format.m_nFlags |= HTML_FLAG_PLAIN;
    format.m_bProgress = false;
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, std::vector<std::string>(), SEL_ALL, -1, false, -1);
    std::string result;
    format.SaveToString(result, doc, walker);
    return result;
}

namespace {

// Makes the renderer reachable through the format interface's hook too.
struct RendererRegistration {
    RendererRegistration() { SetNoteHtmlRenderer(&RichText2Html); }
} g_rendererRegistration;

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
