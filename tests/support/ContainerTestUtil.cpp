/*
 * Builds one small document in memory and offers ways to compare it after a trip through a
 * container. BuildContainerDoc fills the notes, RenderNativeHtml gives the text a container should
 * carry, and DocSummary turns a document into a string that two tests' sides can be compared by.
 * The peer functions run Python code in a separate process, so the containers are checked by more
 * than the C++ code.
 */
#include "support/ContainerTestUtil.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOHtml.h"
#include "support/DocOutline.h"
#include "support/PythonCodecPeer.h"
#include "support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

// Encodes a 2 by 2 pixel image without alpha. The string is built with its size because PNG data
// contains zero bytes.
std::string SmallPng()
{
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
    gdk_pixbuf_fill(pix, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pix, &buffer, &size, "png", nullptr, nullptr);
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pix);
    return out;
}

}  // namespace

void BuildContainerDoc(NoteDocument& doc)
{
    BuildDocFromOutline(doc, "Top\n  Child one\n    Grandchild\n  Child two\nLast", false);
    doc.m_strUID = "ContainerDocUIDContaine";
    doc.m_strTitle = "Container test";
    int i = 0;
    for (NoteNode& note : doc.GetNodeList()) {
        note.EnsureDataAllocated();
        // Gives each note different text, with two- and three-byte UTF-8 characters, HTML's
        // special characters and a line break, so encoding and escaping are both exercised.
        note.pData->richText.strText =
            "Note " + note.strTitle + " \xC3\xA4\xE2\x82\xAC <&> text\nline " + std::to_string(i++);
        note.pData->richText.nTextLength = -1;  // the cached count is stale now
    }
    NoteNode& top = doc.GetNodeByIdx(0);
    FmtInfo tag;
    // Begin and end are separate tags: offsets 0 to 4 make "Note" bold. The link below, at offset
    // 5 with length 3, covers "Top" in "Note Top".
    tag.nType = FMT_BOLD_BEGIN;
    tag.nOffset = 0;
    top.pData->richText.lstFmt.push_back(tag);
    tag.nType = FMT_BOLD_END;
    tag.nOffset = 4;
    top.pData->richText.lstFmt.push_back(tag);
    LinkInfo link;
    link.strURL = "https://example.org/x";
    link.nOffset = 5;
    link.nLength = 3;
    top.pData->richText.lstLinks.push_back(link);

    // Relies on the notes being in outline order, where index 2 is "Grandchild".
    NoteNode& grand = doc.GetNodeByIdx(2);
    PixInfo pic;
    pic.strData = SmallPng();
    pic.strName = "blue.png";
    pic.bPNG = true;
    pic.nOffset = 1;
    grand.pData->richText.lstPictures.push_back(pic);
    AttInfo att;
    att.strTitle = "blob.bin";
    // The explicit length is needed because the first byte is zero: 4 binary bytes and the 9 of "
    // attached" make 13.
    att.strData = std::string("\x00\x01\xfe\xff attached", 13);
    att.nSize = (int)att.strData.size();
    grand.pData->lstAttachments.push_back(att);
    grand.bHasAttachments = 1;
}

std::string RenderNativeHtml(NoteDocument& doc)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    FormatIO_HTML writer;
    std::string out;
    writer.SaveToString(out, doc, walker);
    return out;
}

std::string DocSummary(const NoteDocument& doc)
{
    std::string out = DocToOutline(doc) + "\n--\n";
    for (int i = 0; i < doc.GetNodeCount(); ++i) {
        const NoteNode& note = doc.GetNodeByIdx((uint64_t)i);
        out += note.strTitle + "|";
        // A note without data ends after "title|", so it differs from one with empty text, which
        // still lists its counts. Pictures and attachments add name and byte count, not content:
        // "|att blob.bin 13".
        if (note.pData) {
            const RichText& rt = note.pData->richText;
            out += rt.strText + "|fmt " + std::to_string(rt.lstFmt.size()) + "|links " +
                   std::to_string(rt.lstLinks.size()) + "|pics " + std::to_string(rt.lstPictures.size()) + "|atts " +
                   std::to_string(note.pData->lstAttachments.size());
            for (const PixInfo& pic : rt.lstPictures)
                out += "|pic " + pic.strName + " " + std::to_string(pic.strData.size());
            for (const AttInfo& att : note.pData->lstAttachments)
                out += "|att " + att.strTitle + " " + std::to_string(att.strData.size());
        }
        out += "\n";
    }
    return out;
}

bool ContainerPeerAvailable()
{
    std::string out;
    // Newer releases of the package keep Blowfish in the "decrepit" module, older ones only in the
    // second place. If both imports fail, the script ends with an error.
    return RunPython(
        "try:\n"
        "    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish\n"
        "except ImportError:\n"
        "    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish\n"
        "print('ok')\n",
        "", out);
}

bool RunContainerPeer(const std::vector<std::string>& args, const std::string& input, std::string& output)
{
    const std::string script = TempDir::ReadFile(std::string(ZT_TESTS_DIR) + "/formats/container_peer.py");
    // An empty script would run in Python without any error, so it is refused first.
    if (script.empty())
        return false;
    return RunPython(script, input, output, args);
}
