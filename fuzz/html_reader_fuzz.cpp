// The server reads every note a client sends through LoadFromString, so the
// reader gets arbitrary bytes here: the first byte chooses the native reader
// or the page import, the rest is the HTML. Whatever comes, the load ends
// with LOAD_OK (some note) or LOAD_PARSE_ERROR (none), every note is found
// by its ID, its text is valid UTF-8 with a true cached length, and its
// formatting, links, anchors and pictures stay inside its content.
#include "formats/FormatIOHtml.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "StringUtf8.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool page = (data[0] & 1) != 0;
    const std::string html(reinterpret_cast<const char*>(data) + 1, size - 1);
    NoteDocument doc;
    FormatIO_HTML reader;
    if (page)
        reader.PrepareLoad(FORMAT_HTML_GENERIC);
    const int result = reader.LoadFromString(html, doc);
    if (result != LOAD_OK && result != LOAD_PARSE_ERROR)
        abort();
    if ((result == LOAD_OK) != (doc.GetNodeCount() > 0))
        abort();
    for (int i = 0; i < doc.GetNodeCount(); ++i) {
        NoteNode& note = doc.GetNodeByIdx(i);
        if (doc.GetIdxFromID(note.strID) != i)
            abort();
        if (!g_utf8_validate(note.strTitle.data(), (gssize)note.strTitle.size(), nullptr))
            abort();
        if (!note.pData)
            continue;
        RichText& rt = note.pData->richText;
        if (!g_utf8_validate(rt.strText.data(), (gssize)rt.strText.size(), nullptr))
            abort();
        if (rt.nTextLength >= 0 && rt.nTextLength != Utf8CharCount(rt.strText))
            abort();
        const int total = rt.GetTotalLength();
        for (const LinkInfo& link : rt.lstLinks)
            if (link.nOffset < 0 || link.nLength < 0 || (int64_t)link.nOffset + link.nLength > total)
                abort();
        for (const FmtInfo& tag : rt.lstFmt)
            if (tag.nOffset < 0 || tag.nOffset > total)
                abort();
        for (const AnchorInfo& anchor : rt.lstAnchors)
            if (anchor.nOffset < 0 || anchor.nOffset > total)
                abort();
        for (const PixInfo& pix : rt.lstPictures)
            if (pix.nOffset < 0 || pix.nOffset >= total)
                abort();
    }
    return 0;
}
