// HTML export of documents whose titles, note IDs, picture names, attachment
// titles and texts come from the input: whatever they hold, the export must
// end without a crash and write nothing but the page and its "_files" folder,
// with every path inside that folder and no link among them.
#include "GuiControllerBase.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtmlExport.h"
#include "logger.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FuzzGui : public GuiControllerBase
{
public:
    const char* GetHtmlFramesTemplateDir() override { return m_strDir.c_str(); }
    std::string m_strDir;
};

// Input fields separated by NUL bytes; missing fields are empty.
std::vector<std::string> Fields(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    return fields;
}

bool Inside(const fs::path& path, const fs::path& root)
{
    const std::string p = path.lexically_normal().string();
    const std::string r = root.lexically_normal().string();
    return p.compare(0, r.size(), r) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const uint8_t mode = data[0];
    const std::vector<std::string> fields = Fields(data + 1, size - 1);
    auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };

    gchar* tmp = g_dir_make_tmp("zt_export_fuzz_XXXXXX", nullptr);
    if (!tmp)
        abort();
    const fs::path root(tmp);
    g_free(tmp);
    FuzzGui gui;
    gui.m_strDir = (root / "template").string();
    fs::create_directories(root / "template/web");
    std::ofstream(root / "template/web/toc.html") << "<html></html>\n";
    fs::create_directories(root / "out");

    {
        NoteDocument doc;
        doc.m_pGui = &gui;
        doc.m_strTitle = field(0);
        doc.m_nTOCDepth = mode & 0x03;
        if (mode & 0x04)
            doc.m_nExportFlags |= DOC_EXPORT_FRAMES;
        if (mode & 0x08)
            doc.m_nExportFlags |= DOC_EXPORT_HEADINGS;
        if (mode & 0x10)
            doc.m_nExportFlags |= DOC_EXPORT_NUMBERING;
        if (mode & 0x20)
            doc.m_nHtmlFlags |= DOC_HTML_EXTERNAL_FILES;
        doc.NodeInsert("", -1, true, false);
        const std::string topId = doc.GetNodeByIdx(0).strID;
        doc.NodeInsert(topId, -1, true, false);
        doc.NodeInsert("", -1, true, false);
        for (int i = 0; i < doc.GetNodeCount(); i++) {
            NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(i));
            const size_t base = 1 + static_cast<size_t>(i) * 4;
            note.strTitle = field(base);
            note.EnsureDataAllocated();
            note.pData->richText.SetText(field(base + 1));
            PixInfo picture;
            picture.strName = field(base + 2);
            picture.strData = "not a picture";
            picture.bPNG = true;
            picture.nOffset = note.pData->richText.GetTotalLength();
            note.pData->richText.lstPictures.push_back(picture);
            AttInfo att;
            att.strTitle = field(base + 3);
            att.strData = "attachment";
            att.nSize = static_cast<int32_t>(att.strData.size());
            note.pData->lstAttachments.push_back(att);
        }
        // The last note is a leaf: its ID may be anything but empty or taken.
        const std::string id = field(13);
        if (!id.empty() && doc.GetIdxFromID(id) < 0) {
            doc.GetNodeByIdx(2).strID = id;
            doc.RebuildMap();
        }
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, (mode & 0x40) ? SEL_BRANCH : SEL_ALL, (mode & 0x40) ? 0 : -1, false, -1);
        FormatIO_HTMLExport format;
        format.PrepareSave(FORMAT_HTML_GENERIC, doc);
        const std::string page = (root / "out/export.html").string();
        format.Save(page.c_str(), walker);
    }

    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name != "out" && name != "template")
            abort();
    }
    for (const auto& entry : fs::directory_iterator(root / "out")) {
        const std::string name = entry.path().filename().string();
        if (name != "export.html" && name != "export_files")
            abort();
    }
    if (fs::exists(root / "out/export_files"))
        for (const auto& entry : fs::recursive_directory_iterator(root / "out/export_files"))
            if (entry.is_symlink() || !Inside(entry.path(), root / "out/export_files"))
                abort();
    fs::remove_all(root);
    return 0;
}
