// Load time of a generated native HTML document of 10,000 notes (about
// 20 MB: formatted text, bullet lists, links, some pictures and
// attachments) through FormatIO_HTML::Load, beside libxml2's HTML parser
// (`xmllint --html --noout`) on the same file in the same run. Best of three
// runs each; the ratio is ours / xmllint.
#include "HtmlBenchDoc.h"
#include "NoteDocument.h"
#include "formats/FormatIOHtml.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using HtmlBenchDoc::MakeDocument;
using HtmlBenchDoc::Seconds;
using HtmlBenchDoc::kNotes;

}  // namespace

int main()
{
    char folder[] = "/tmp/zt_html_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/bench.ztd";
    const std::string html = MakeDocument();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(html.data(), 1, html.size(), f) != html.size()) {
        std::perror("write");
        return 1;
    }
    std::fclose(f);
    std::printf("document: %d notes, %.1f MB\n", kNotes, html.size() / 1e6);

    double ours = 1e9;
    int notes = 0;
    for (int run = 0; run < 3; ++run) {
        NoteDocument doc;
        FormatIO_HTML reader;
        reader.m_bProgress = false;
        const auto t0 = std::chrono::steady_clock::now();
        const int result = reader.Load(path.c_str(), doc, -1);
        const double s = Seconds(t0);
        if (result != LOAD_OK) {
            std::printf("load failed: %d\n", result);
            return 1;
        }
        notes = doc.GetNodeCount();
        ours = std::min(ours, s);
    }
    double xmllint = 1e9;
    const std::string command = "xmllint --html --noout '" + path + "' 2>/dev/null";
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        const double s = Seconds(t0);
        if (rc == -1 || WEXITSTATUS(rc) == 127) {
            std::printf("xmllint not available\n");
            xmllint = -1;
            break;
        }
        xmllint = std::min(xmllint, s);
    }
    std::printf("FormatIO_HTML::Load      %8.3f s  (%d notes, %.1f MB/s)\n", ours, notes, html.size() / 1e6 / ours);
    if (xmllint > 0) {
        std::printf("xmllint --html --noout   %8.3f s  (%.1f MB/s)\n", xmllint, html.size() / 1e6 / xmllint);
        std::printf("ratio (ours / xmllint)   %8.2f\n", ours / xmllint);
    }
    std::remove(path.c_str());
    rmdir(folder);
    return 0;
}
