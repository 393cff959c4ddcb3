// Save and load of a generated 10,000-note document as plain .ztd, zlib
// .ztz and encrypted .zte, in MB/s of native HTML text, beside gzip -4
// (compress and decompress of the same .ztd) in the same run. Best of three
// runs each.
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOEncHtml.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOZlibHtml.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Also the modulus for the link targets in MakeDocument, so that each generated link names a note
// that exists in the document.
const int kNotes = 10000;

// Eleven letters and eleven zero-padded digits make a fixed 22 characters: note 42 becomes
// BenchNoteId00000000042.
std::string Id(int i)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "BenchNoteId%011d", i);
    return buffer;
}

// Builds one flat list: each note sits at the top level with twelve formatted paragraphs. Nothing
// in it is random, so every run of the bench measures the same text.
std::string MakeDocument()
{
    std::string out =
        "<!DOCTYPE Tarvolix-File>\n<HTML>\n<HEAD>\n"
        "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\">\n</HEAD>\n<BODY>\n"
        "<!--property:UID=BenchDocumentUidBenchDo-->\n<DL>\n";
    for (int i = 0; i < kNotes; ++i) {
        out += "<DT><A name=\"" + Id(i) + "\"></A>Note number " + std::to_string(i) + "</DT>\n<DD>\n";
        // Each paragraph links to a different note, and the modulus wraps at the end of the list:
        // paragraph 11 of note 9999 gives 69993 + 11 = 70004, which is note 4.
        for (int p = 0; p < 12; ++p)
            out += "Paragraph " + std::to_string(p) + " of note " + std::to_string(i) +
                   " with <b>bold words</b>, <i>italic ones</i> and a link to <A href=\"#" + Id((i * 7 + p) % kNotes) +
                   "\">another note</A>.<BR>\n";
        out += "</DD>\n";
    }
    out += "</DL>\n</BODY>\n</HTML>\n";
    return out;
}

// Returns the shortest of three runs, or -1 as soon as one run fails, even if an earlier one
// succeeded. The clock stops after the callable has returned, so in the load cases the destruction
// of the local document and format object is part of the time.
double Best(const std::function<bool()>& run)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// A negative time is the failure mark from Best; such a case prints its line and the next cases
// still run. Otherwise 20,000,000 bytes in 0.5 s print as 40.0 MB/s.
void Report(const char* what, double seconds, size_t bytes)
{
    if (seconds < 0)
        std::printf("%-28s failed\n", what);
    else
        std::printf("%-28s %8.3f s  %7.1f MB/s\n", what, seconds, bytes / 1e6 / seconds);
}

}  // namespace

int main()
{
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/zt_container_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string base = folder;
    NoteDocument doc;
    {
        FormatIO_HTML reader;
        if (reader.LoadFromString(MakeDocument(), doc) != LOAD_OK) {
            std::printf("document generation failed\n");
            return 1;
        }
    }
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    // Only the size of this text is used. It is what the writer produces from the loaded document,
    // not the generated input, and it is the byte count for all rows, gzip included, so their
    // rates compare directly.
    std::string html;
    {
        FormatIO_HTML writer;
        writer.SaveToString(html, doc, walker);
    }
    std::printf("document: %d notes, %.1f MB of native HTML\n", doc.GetNodeCount(), html.size() / 1e6);

    const std::string ztd = base + "/bench.ztd", ztz = base + "/bench.ztz", zte = base + "/bench.zte";
    // The order of the cases matters: each load reads the file that the save before it left
    // behind, and the gzip rows take this .ztd as their input.
    Report(".ztd save", Best([&] {
               FormatIO_HTML f;
               return f.SaveNative(ztd.c_str(), walker) == SAVE_OK;
           }),
           html.size());
    Report(".ztd load", Best([&] {
               NoteDocument d;
               FormatIO_HTML f;
               f.m_bProgress = false;
               return f.Load(ztd.c_str(), d, -1) == LOAD_OK;
           }),
           html.size());
    Report(".ztz save", Best([&] {
               FormatIO_ZlibHTML f;
               return f.Save(ztz.c_str(), walker) == SAVE_OK;
           }),
           html.size());
    Report(".ztz load", Best([&] {
               NoteDocument d;
               FormatIO_ZlibHTML f;
               f.m_bProgress = false;
               return f.Load(ztz.c_str(), d, -1) == LOAD_OK;
           }),
           html.size());
    Report(".zte save", Best([&] {
               FormatIO_EncHTML f;
               // Must equal the password set in the load case below, which opens this file.
               f.SetPassword("bench password");
               return f.Save(zte.c_str(), walker) == SAVE_OK;
           }),
           html.size());
    Report(".zte load", Best([&] {
               NoteDocument d;
               FormatIO_EncHTML f;
               f.SetPassword("bench password");
               f.m_bProgress = false;
               return f.Load(zte.c_str(), d, -1) == LOAD_OK;
           }),
           html.size());
    const std::string gz = base + "/bench.ztd.gz";
    // The time includes starting the shell and gzip. Compression writes a real file, which the
    // next row needs; decompression discards its output.
    Report("gzip -4 (reference)",
           Best([&] { return std::system(("gzip -4 -c '" + ztd + "' > '" + gz + "'").c_str()) == 0; }), html.size());
    Report("gzip -d (reference)", Best([&] { return std::system(("gzip -dc '" + gz + "' > /dev/null").c_str()) == 0; }),
           html.size());
    for (const std::string& p : {ztd, ztz, zte, gz})
        std::remove(p.c_str());
    // rmdir removes only an empty folder, so the four files have to go first.
    rmdir(folder);
    return 0;
}
