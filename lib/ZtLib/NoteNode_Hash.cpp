// Note and document hashes: the SHA-1 text and HTML hashes that the sync
// server and clients compare note by note, and the 64-bit folds over a
// document's bookmarks and custom properties. The bytes hashed are fixed:
// clients compute the same values.

#include "DocActionBase.h"
#include "DocTreeCache.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "SHA1.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <cstdint>
#include <string>

namespace {

FormatIO_DynamicBase* AsDynamic(FormatIO_Base* format)
{
    return format && format->IsDynamic() ? static_cast<FormatIO_DynamicBase*>(format) : nullptr;
}

// The component hash of the document folds (the same ID hash as the tree
// indexes).
uint64_t H(const std::string& text)
{
    return PidSibKey::HashString(text, kIdHashSeed);
}

// The rendering comes from the HTML format through the hook it installs.
// Without one the hash is left empty, which marks it as still to be done,
// rather than kept stale or taken over other bytes than the clients hash.
void CalcHtmlHash(const NoteNode& note, std::string& hash)
{
    const NoteHtmlRenderer render = GetNoteHtmlRenderer();
    if (!render) {
        xLog(LOG_ERROR, "No note HTML renderer installed, HTML hash of note %s left empty\n", note.strID.c_str());
        hash.clear();
        return;
    }
    NoteNode::CalcDataHash(render(note, true), hash);
}

}  // namespace

void NoteNode::CalcDataHash(const std::string& data, std::string& hash)
{
    unsigned char digest[CSHA1::HASH_SIZE];
    CSHA1::Digest(data.data(), data.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    hash.resize(2 * CSHA1::HASH_SIZE);
    for (size_t i = 0; i < CSHA1::HASH_SIZE; i++) {
        hash[2 * i] = kHex[digest[i] >> 4];
        hash[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
}

void NoteNode::SetText(const char* text, const char* hash, const char* hashHtml, bool calcHashes)
{
    EnsureDataAllocated();
    pData->richText.SetText(text ? text : "");
    if (hash && *hash)
        strHash = hash;
    else if (calcHashes)
        CalcDataHash(pData->richText.strText, strHash);
    if (hashHtml && *hashHtml)
        strHashHtml = hashHtml;
    else if (calcHashes)
        CalcHtmlHash(*this, strHashHtml);
}

void NoteNode::RecalcHashes()
{
    EnsureDataAllocated();
    CalcDataHash(pData->richText.strText, strHash);
    if (pData->richText.IsPlainTextOnly())
        strHashHtml = strHash;
    else
        CalcHtmlHash(*this, strHashHtml);
}

void NoteNode::DeleteTxt(int offset, int /*unused*/, int length, FormatIO_Base* format, DocActionBase* undo)
{
    EnsureDataAllocated();
    FormatIO_DynamicBase* dynamic = AsDynamic(format);
    PictureList& pictures = pData->richText.lstPictures;
    const int64_t end = static_cast<int64_t>(offset) + length;
    for (size_t i = 0; i < pictures.size(); i++) {
        if (pictures[i].nOffset < offset || pictures[i].nOffset >= end)
            continue;
        if (undo)
            undo->PushPicture(pictures[i]);
        if (dynamic)
            dynamic->OnNodePixRemoved(*this, static_cast<int>(i));
    }
    pData->richText.Delete(offset, length, -1);
    RecalcHashes();
}

uint64_t NoteDocument::CalcBookmarkListHash()
{
    uint64_t h = 0;
    for (size_t i = 0; i < m_lstBookmarks.size(); i++) {
        const BrowseBookmark& bm = m_lstBookmarks[i];
        h = (((h << 1) ^ H(bm.strTitle)) << 1) ^ H(bm.strPath);
    }
    return h;
}

uint64_t NoteDocument::CalcCustomPropsHash() const
{
    uint64_t h = 0;
    for (const CustomProperty& prop : m_lstCustomProps)
        h = (((h << 1) ^ H(prop.strName)) << 1) ^ H(prop.strValue);
    return h;
}

bool NoteDocument::UpdateHashes(bool onlyOne)
{
    bool result = false;
    FormatIO_DynamicBase* dynamic = AsDynamic(m_pFormat.get());
    for (int i = 0; i < m_nNodeCount && i < static_cast<int>(m_lstNodes.size()); i++) {
        NoteNode& note = m_lstNodes[static_cast<size_t>(i)];
        if (note.IsClone())
            continue;
        if (dynamic)
            dynamic->FetchNodeInfo(note, NODE_TEXT | NODE_PICTURES | NODE_LINKS | NODE_FORMATTING | NODE_ANCHORS);
        note.FixFormatting(m_pFormat.get());
        note.EnsureDataAllocated();
        bool done = false;
        if (!note.pData->richText.strText.empty() && (note.strHash.empty() || note.strHashHtml.empty())) {
            xLog(LOG_DEBUG, "Update hash for note %d/%d (%s)\n", i, m_nNodeCount, note.strID.c_str());
            if (note.strHash.empty())
                NoteNode::CalcDataHash(note.pData->richText.strText, note.strHash);
            if (note.strHashHtml.empty())
                CalcHtmlHash(note, note.strHashHtml);
            result = true;
            done = true;
        }
        // Only the current note stays loaded in an incremental document.
        if (dynamic && i != m_nCurNote)
            note.Clear(false);
        if (done && onlyOne)
            return true;
    }
    return result;
}
