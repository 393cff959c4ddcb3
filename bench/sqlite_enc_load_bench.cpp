// Cost of the page codec: open and full fetch of a 10,000-note document as
// .ztde (every page encrypted) beside the same document as .ztdb, both
// through our format objects in the same run, and Python's sqlite3 reading
// the plain file as the reference tool. The .ztdb comes from
// tests/formats/sqlite_fixture.py; the .ztde is made from it by the
// independent codec tests/formats/ztde_codec.py. Best of three runs each.
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "formats/FormatIOSqlite.h"
#include "formats/FormatIOSqliteEnc.h"
#include "logger.h"
#include "SqliteBenchDoc.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kNotes = 10000;
// Used twice, on the codec's command line inside single quotes and as the password for
// MeasureLoad, so both sides must keep taking this one constant, and it must hold no single quote.
constexpr char kPassword[] = "bench password";

// Prints two numbers in seconds, open then fetch, which main reads back in that order. Both minima
// start at 1e9 so that the first run replaces them, and they are kept apart, so the best open and
// the best fetch may come from different runs.
const char kPythonReader[] = R"(
import sqlite3, sys, time
best_open, best_fetch = 1e9, 1e9
for run in range(3):
    t0 = time.perf_counter()
    db = sqlite3.connect(sys.argv[1])
    ids = [r[0] for r in db.execute("select note_id from notes").fetchall()]
    t1 = time.perf_counter()
    for i in ids:
        db.execute("SELECT note_text FROM notes WHERE note_id=?", (i,)).fetchall()
        db.execute("SELECT note_offset, fmt_tag, fmt_color, fmt_font, fmt_value FROM formatting WHERE note_id=?", (i,)).fetchall()
        db.execute("SELECT att_title, att_data FROM attachments WHERE note_id=?", (i,)).fetchall()
    t2 = time.perf_counter()
    db.close()
    best_open, best_fetch = min(best_open, t1 - t0), min(best_fetch, t2 - t1)
print("%.4f %.4f" % (best_open, best_fetch))
)";

}  // namespace

int main()
{
    xLog_CloseAllTargets();
    const std::string folder = SqliteBenchDoc::MakeFolder("/tmp/zt_sqlite_enc_bench_XXXXXX");
    if (folder.empty())
        return 1;
    const std::string plain = folder + "/bench.ztdb";
    const std::string enc = folder + "/bench.ztde";
    const std::string tests = std::string(ZT_SOURCE_DIR) + "/tests/formats/";
    // The && starts the encryption only when the fixture was written, so one exit status covers
    // both steps. The quotes keep the password, which has a space in it, one argument.
    const std::string make = SqliteBenchDoc::FixtureCommand(kNotes, plain) + " && " + ZT_PYTHON + " '" + tests +
                             "ztde_codec.py' encrypt '" + plain + "' '" + enc + "' '" + kPassword + "'";
    if (std::system(make.c_str()) != 0) {
        std::printf("cannot make the documents\n");
        return 1;
    }
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
    FileFormatFactory::Get().Register(FORMAT_SQLITE_ENC, FormatIO_SqliteEnc::Create);

    // These four stay unset until MeasureLoad fills them, and they are read only after both calls
    // have reported success.
    double plainOpen, plainFetch, encOpen, encFetch;
    int plainNotes = 0, encNotes = 0;
    if (!SqliteBenchDoc::MeasureLoad(plain, FORMAT_SQLITE, nullptr, plainOpen, plainFetch, plainNotes) ||
        !SqliteBenchDoc::MeasureLoad(enc, FORMAT_SQLITE_ENC, kPassword, encOpen, encFetch, encNotes))
        return 1;

    const std::string script = folder + "/reader.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f || std::fputs(kPythonReader, f) < 0) {
        std::perror("write");
        return 1;
    }
    // Closing flushes the script to disk. Python opens it by name next and could otherwise find it
    // empty or cut short.
    std::fclose(f);
    const std::string run = std::string(ZT_PYTHON) + " '" + script + "' '" + plain + "'";
    FILE* p = popen(run.c_str(), "r");
    double pyOpen = 0, pyFetch = 0;
    // A script that stops with an error prints nothing on its standard output, so fewer than two
    // numbers are read and the run ends here.
    if (!p || std::fscanf(p, "%lf %lf", &pyOpen, &pyFetch) != 2) {
        std::printf("python reader failed\n");
        return 1;
    }
    pclose(p);
    std::printf("documents: %d notes (.ztdb), %d notes (.ztde)\n", plainNotes, encNotes);
    // The ratio is encrypted time over plain time: 0.300 s beside 0.200 s prints 1.50, meaning the
    // page codec adds half again.
    std::printf("open (tree load):  .ztde %.3f s   .ztdb %.3f s   ratio %.2f   python sqlite3 on .ztdb %.3f s\n",
                encOpen, plainOpen, encOpen / plainOpen, pyOpen);
    std::printf("full fetch (all):  .ztde %.3f s   .ztdb %.3f s   ratio %.2f   python sqlite3 on .ztdb %.3f s\n",
                encFetch, plainFetch, encFetch / plainFetch, pyFetch);
    std::system(("rm -rf '" + folder + "'").c_str());
    // The exit status depends on the note counts alone. A slow result still returns 0, but two
    // documents that loaded different numbers of notes return 1.
    return (encNotes == plainNotes) ? 0 : 1;
}
