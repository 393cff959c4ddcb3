// The generated native HTML document of 10,000 notes (about 20 MB: formatted
// text, bullet lists, links, some pictures and attachments) that the HTML load
// and save benchmarks share, so both measure the same input. Header-only
// because every bench/*.cpp is its own program; pure functions, any thread.
#pragma once

#include "Base64.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace HtmlBenchDoc {

inline constexpr int kNotes = 10000;
inline constexpr int kChildren = 4;  // every group: one note with this many children

// A 48x48 PNG of fixed noise (same bytes every run).
inline std::string Png()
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

// Base64 of bytes, as the format stores pictures and attachments.
inline std::string B64(const std::string& bytes)
{
    std::string out;
    b64encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, true);
    return out;
}

// The 22-character note ID of note i.
inline std::string Id(int i)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "BenchNoteId%011d", i);
    return buffer;
}

// Appends note i; open leaves its <DD> open for the children that follow.
inline void NoteBlock(std::string& out, int i, const std::string& picture, const std::string& attachment, bool open)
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
               "<A href=\"#" +
               Id((i * 7 + p) % kNotes) +
               "\">another note</A> and "
               "<A href=\"https://example.org/page" +
               std::to_string(p) + "\">the web</A>.<BR>\n";
    }
    out += "<UL>\n<LI>first point &amp; more</LI>\n<LI>second point &lt;x&gt;</LI>\n</UL>\n";
    out += "<span style=\"font: Sans 12\">Closing words of the note, long enough to weigh.</span>";
    if (i % 50 == 3)
        out += "<img title=\"pic\" src=\"data:image/png;base64," + picture + "\">";
    if (!open)
        out += "\n</DD>\n";
}

// The whole document; the same bytes on every call.
inline std::string MakeDocument()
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
    out +=
        "<!DOCTYPE Tarvolix-File>\n<HTML>\n<HEAD>\n"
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

// Seconds since t0.
inline double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace HtmlBenchDoc
