// Save speed of the native HTML writer on the generated 10,000-note document
// of the load benchmark (about 20 MB): FormatIO_HTML::SaveNative to a file in
// MB/s beside `cp` of the same file, and the note hash computation for all
// notes (text and HTML hashes, notes/s) beside `sha1sum` over the file.
// Best of three runs each; prints the peak memory of load + save + hashes.
#include "Base64.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOHtml.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

const int kNotes = 10000;
const int kChildren = 4;  // every group: one note with this many children

std::string Png()
{
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 48, 48);
    guchar* p = gdk_pixbuf_get_pixels(pix);
    const int n = gdk_pixbuf_get_rowstride(pix) * 48;
    std::mt19937 rng(7);
    for (int i = 0; i < n; ++i)
        p[i] = (guchar)(rng() & 0xff);  // noise: does not compress, some KB
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pix, &buffer, &size, "png", nullptr, nullptr);
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pix);
    return out;
}

std::string B64(const std::string& bytes)
{
    std::string out;
    b64encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, true);
    return out;
}

std::string Id(int i)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "BenchNoteId%011d", i);
    return buffer;
}

void NoteBlock(std::string& out, int i, const std::string& picture, const std::string& attachment, bool open)
{
    out += "<DT><A name=\"" + Id(i) + "\"></A>Note number " + std::to_string(i) + "</DT>\n";
    out += "<!--property:keywords=bench;group" + std::to_string(i % 17) + "-->\n";
    out += "<!--property:date_created=1600000000-->\n<!--property:date_modified=1600000001-->\n";
    out += "<!--property:hash=-->\n<!--property:hash_html=-->\n";
    if (i % 100 == 7)
        out += "<A title=\"data.bin\" href=\"data:application/octet-stream;base64," + attachment + "\"></A>\n";
    out += "<DD>\n";
    for (int p = 0; p < 6; ++p) {
        out += "Paragraph " + std::to_string(p) + " of note " + std::to_string(i) +
               " with <b>bold words</b>, <i>italic ones</i>, <u>underlined</u> and "
               "<span style=\"color:#a03020\">coloured text</span>; a link to "
               "<A href=\"#" + Id((i * 7 + p) % kNotes) + "\">another note</A> and "
               "<A href=\"https://example.org/page" + std::to_string(p) + "\">the web</A>.<BR>\n";
    }
    out += "<UL>\n<LI>first point &amp; more</LI>\n<LI>second point &lt;x&gt;</LI>\n</UL>\n";
    out += "<span style=\"font: Sans 12\">Closing words of the note, long enough to weigh.</span>";
    if (i % 50 == 3)
        out += "<img title=\"pic\" src=\"data:image/png;base64," + picture + "\">";
    if (!open)
        out += "\n</DD>\n";
}

std::string MakeDocument()
{
    const std::string picture = B64(Png());
    std::string attachment;
    {
        std::mt19937 rng(3);
        std::string bytes(16384, '\0');
        for (char& c : bytes)
            c = (char)(rng() & 0xff);
        attachment = B64(bytes);
    }
    std::string out;
    out.reserve(24u << 20);
    out += "<!DOCTYPE Tarvolix-File>\n<HTML>\n<HEAD>\n"
           "<meta content=\"text/html;charset=UTF-8\" http-equiv=\"Content-Type\">\n"
           "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\">\n"
           "<meta name=\"format_version\" content=\"4.5.1\">\n<TITLE>Bench</TITLE>\n</HEAD>\n<BODY>\n"
           "<!--property:UID=BenchDocumentUidBenchDo-->\n<!--property:note_count=10000-->\n<DL>\n";
    for (int i = 0; i < kNotes;) {
        NoteBlock(out, i++, picture, attachment, true);
        out += "<DL>\n";
        for (int c = 0; c < kChildren && i < kNotes; ++c)
            NoteBlock(out, i++, picture, attachment, false);
        out += "</DL>\n</DD>\n";
    }
    out += "</DL>\n</BODY>\n</HTML>\n";
    return out;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double BestOfThree(const std::string& command)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        if (rc == -1 || WEXITSTATUS(rc) != 0)
            return -1;
        best = std::min(best, Seconds(t0));
    }
    return best;
}

}  // namespace

int main()
{
    char folder[] = "/tmp/zt_html_save_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string in = std::string(folder) + "/in.ztd";
    const std::string out = std::string(folder) + "/out.ztd";
    const std::string copy = std::string(folder) + "/copy.ztd";
    {
        const std::string html = MakeDocument();
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f || std::fwrite(html.data(), 1, html.size(), f) != html.size()) {
            std::perror("write");
            return 1;
        }
        std::fclose(f);
    }
    NoteDocument doc;
    {
        FormatIO_HTML reader;
        reader.m_bProgress = false;
        if (reader.Load(in.c_str(), doc, -1) != LOAD_OK) {
            std::printf("load failed\n");
            return 1;
        }
        reader.ReleaseDocumentFile();
    }

    double save = 1e9;
    long long bytes = 0;
    for (int run = 0; run < 3; ++run) {
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        FormatIO_HTML writer;
        writer.m_bProgress = false;
        const auto t0 = std::chrono::steady_clock::now();
        const int result = writer.SaveNative(out.c_str(), walker);
        save = std::min(save, Seconds(t0));
        if (result != SAVE_OK) {
            std::printf("save failed: %d\n", result);
            return 1;
        }
        FILE* f = std::fopen(out.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        bytes = std::ftell(f);
        std::fclose(f);
    }

    double hashes = 1e9;
    for (int run = 0; run < 3; ++run) {
        for (NoteNode& n : doc.GetNodeList()) {
            n.strHash.clear();
            n.strHashHtml.clear();
        }
        const auto t0 = std::chrono::steady_clock::now();
        doc.UpdateHashes(false);
        hashes = std::min(hashes, Seconds(t0));
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);

    const double cp = BestOfThree("cp '" + out + "' '" + copy + "'");
    const double sha = BestOfThree("sha1sum '" + out + "' > /dev/null");
    const int notes = doc.GetNodeCount();
    std::printf("document: %d notes, %.1f MB written\n", notes, bytes / 1e6);
    std::printf("FormatIO_HTML::SaveNative %8.3f s  (%.1f MB/s)\n", save, bytes / 1e6 / save);
    if (cp > 0)
        std::printf("cp of the saved file      %8.3f s  (%.1f MB/s)\n", cp, bytes / 1e6 / cp);
    std::printf("note hashes, all notes    %8.3f s  (%.0f notes/s)\n", hashes, notes / hashes);
    if (sha > 0)
        std::printf("sha1sum of the saved file %8.3f s  (%.1f MB/s)\n", sha, bytes / 1e6 / sha);
    std::printf("peak memory (load + save + hashes): %.1f MB\n", usage.ru_maxrss / 1024.0);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(copy.c_str());
    rmdir(folder);
    return 0;
}
