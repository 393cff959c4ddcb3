// Linked into every fuzz target: the start-up the programs do before any
// document is touched, so that inputs reach the note hashes as there.
#include "formats/FormatIOHtml.h"

namespace {

struct FuzzStartup {
    FuzzStartup() { InstallNoteHtmlRenderer(); }
} g_fuzzStartup;

}  // namespace
