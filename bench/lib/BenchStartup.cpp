// Linked into every bench program: the start-up the programs do before any
// document is touched, so that note hashes cost what they cost there.
#include "formats/FormatIOHtml.h"

namespace {

struct BenchStartup {
    BenchStartup() { InstallNoteHtmlRenderer(); }
} g_benchStartup;

}  // namespace
