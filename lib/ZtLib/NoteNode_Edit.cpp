// Note text editing hooks: keep a note's links, anchors, pictures and
// formatting tags in step with edits of its text.
#include "NoteNode.h"

#include "DocActionBase.h"
#include "StringUtf8.h"
#include "formats/FormatIODynamicBase.h"

namespace {

FormatIO_DynamicBase* AsDynamic(FormatIO_Base* format)
{
    if (!format || !format->IsDynamic())
        return nullptr;
    return dynamic_cast<FormatIO_DynamicBase*>(format);
}

// A picture at offset left the content: tags after it move back by one.
void ShiftTagsAfterPicture(FmtInfoList& tags, int offset)
{
    for (FmtInfo& tag : tags) {
        if (tag.nOffset > offset)
            tag.nOffset -= 1;
    }
}

}  // namespace

void NoteNode::OnTxtInsert(int offset, int length, const char* text, bool keepBulletEnds, bool insertText)
{
    EnsureDataAllocated();
    RichText& rt = pData->richText;
    if (length > 0 && insertText && text) {
        const int pictures = rt.lstPictures.PicsBeforeOffset(offset, 0);
        rt.TextInsert(text, offset - pictures);
    }
    rt.lstLinks.OnTxtInsert(offset, length, text != nullptr);
    int before = 0;
    rt.lstPictures.OnTxtInsert(offset, length, before);
    rt.lstFmt.OnTxtInsert(offset, length, text, keepBulletEnds);
    rt.lstAnchors.OnTxtInsert(offset, length);
}

void NoteNode::OnTxtReplaced(int start, int end, const char* text, FormatIO_Base* format)
{
    EnsureDataAllocated();
    RichText& rt = pData->richText;
    const int n = text ? Utf8CharCount(text) : 0;
    const int delta = n - (end - start);

    rt.lstLinks.OnTxtReplaced(start, end, text);
    // Anchors follow the replacement like every other list.
    if (delta < 0)
        rt.lstAnchors.OnTxtDelete(start + n, -delta);
    else if (delta > 0)
        rt.lstAnchors.OnTxtInsert(end, delta);

    FormatIO_DynamicBase* dyn = AsDynamic(format);
    int removed = 0;
    for (size_t j = 0; j < rt.lstPictures.size();) {
        const int at = rt.lstPictures[j].nOffset;
        if (at >= end) {
            // A picture at end follows the replaced stretch and stays.
            rt.lstPictures[j].nOffset = at + delta;
            ++j;
        } else if (at >= start) {
            if (dyn)
                dyn->OnNodePixRemoved(*this, static_cast<int>(j));
            ShiftTagsAfterPicture(rt.lstFmt, at);
            rt.lstPictures.Remove(static_cast<int>(j), false);
            ++removed;
        } else {
            ++j;
        }
    }
    // The tags already moved back once per removed picture, so the stretch
    // the formatting upkeep still sees is shorter by as many.
    rt.lstFmt.OnTxtReplaced(start, end - removed, text);
}

void NoteNode::OnTxtDelete(int offset, int fmtLength, int length, FormatIO_Base* format, DocActionBase* undo)
{
    EnsureDataAllocated();
    RichText& rt = pData->richText;
    rt.lstLinks.OnTxtDelete(offset, length);
    rt.lstAnchors.OnTxtDelete(offset, length);

    FormatIO_DynamicBase* dyn = AsDynamic(format);
    for (size_t j = 0; j < rt.lstPictures.size();) {
        const int at = rt.lstPictures[j].nOffset;
        if (at < offset) {
            ++j;
        } else if (at < offset + length) {
            if (undo)
                undo->PushPicture(rt.lstPictures[j]);
            if (dyn)
                dyn->OnNodePixRemoved(*this, static_cast<int>(j));
            ShiftTagsAfterPicture(rt.lstFmt, at);
            rt.lstPictures.Remove(static_cast<int>(j), false);
        } else {
            rt.lstPictures[j].nOffset = at - length;
            ++j;
        }
    }
    rt.lstFmt.OnTxtDelete(offset, fmtLength);
}
