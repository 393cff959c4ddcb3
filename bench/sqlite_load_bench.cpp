// Open and full fetch of a 10,000-note SQLite document (made by
// tests/formats/sqlite_fixture.py with Python's sqlite3: formatted text and
// every seventh note with an attachment) through FormatIO_Sqlite, beside
// Python's sqlite3 reading the same rows (the tree query, then per note its
// text, formatting, anchors, attachments, pictures, links, tags and
// properties) in the same run. Best of three runs each. Then note writes:
// each a text change through the change hook plus a save in place (one
// synced commit), beside Python's sqlite3 doing the same UPDATE and COMMIT.
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqlite.h"
#include "logger.h"
#include "SqliteBenchDoc.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kNotes = 10000;

using SqliteBenchDoc::Seconds;

// The tree query groups by note_id, so it gives one row per note however many attachments the
// joins bring in. For the writes, isolation_level=None stops the module from opening transactions
// of its own, so each BEGIN EXCLUSIVE and COMMIT pair is exactly one transaction, and
// synchronous=FULL makes each commit wait for the disk. The ids are "n" and 21 digits, and i % 100
// walks the first hundred of them twice. The three printed numbers are open seconds, fetch seconds
// and writes per second, in the order main scans them.
const char kPythonReader[] = R"(
import sqlite3, sys, time
best_open, best_fetch = 1e9, 1e9
for run in range(3):
    t0 = time.perf_counter()
    db = sqlite3.connect(sys.argv[1])
    tree = db.execute("select notes.note_id, notes.note_title, notes.icon_type, notes.icon_info, notes.note_pid, "
        "notes.note_pos, notes.is_readonly, notes.is_template, notes.is_expanded, notes.task_created_at, "
        "notes.task_due_at, notes.task_completed_at, notes.task_expire_at, notes.task_priority, notes.task_status, "
        "notes.task_repeating, notes.task_script_path, notes.task_last_acknowledged_at, notes.task_alarm_mode, "
        "notes.note_clone_id, notes.syntax_highlight, notes.use_custom_txt_color, notes.use_custom_bkg_color, "
        "notes.use_custom_font, notes.custom_txt_color, notes.custom_bkg_color, notes.custom_font, "
        "notes.icon_file_title, notes.icon_file_data, notes.icon_file_is_png, notes.is_finished, "
        "notes.use_custom_note_bkg_color, notes.custom_note_bkg_color, notes.date_created, notes.date_modified, "
        "notes.hash, notes.hash_html, COUNT(attachments.note_id), links.note_offset, links.lnk_length, "
        "links.target_url, links.target_note_id from notes LEFT JOIN attachments ON "
        "notes.note_id=attachments.note_id LEFT JOIN links ON notes.note_id=links.note_id AND "
        "links.note_offset=-1 GROUP BY notes.note_id").fetchall()
    for q in ("select note_id, anc_name FROM anchors", "select note_id FROM deletions",
              "select tags_notes.note_id, tags.tag_name from tags, tags_notes WHERE tags.tag_id=tags_notes.tag_id",
              "select note_id, prop_name, prop_value from custom_properties",
              "select node_id, book_title FROM bookmarks ORDER BY book_pos ASC"):
        db.execute(q).fetchall()
    t1 = time.perf_counter()
    for row in tree:
        i = (row[0],)
        db.execute("SELECT note_text, hash, hash_html FROM notes WHERE note_id=?", i).fetchall()
        db.execute("SELECT note_offset, fmt_tag, fmt_color, fmt_font, fmt_value FROM formatting WHERE note_id=?", i).fetchall()
        db.execute("SELECT anc_name, anc_offset FROM anchors WHERE note_id=?", i).fetchall()
        db.execute("SELECT att_title, att_data, hash, att_code, att_target FROM attachments WHERE note_id=? ORDER BY note_pos", i).fetchall()
        db.execute("SELECT note_offset, image_title, image_data, is_png, image_id FROM images WHERE note_id=? ORDER BY note_offset", i).fetchall()
        db.execute("SELECT note_offset, lnk_length, target_url, target_note_id FROM links WHERE note_id=? ORDER BY note_offset", i).fetchall()
        db.execute("SELECT date_created, date_modified, icon_type, icon_info, is_finished, is_expanded, use_custom_txt_color, use_custom_bkg_color, use_custom_font, custom_txt_color, custom_bkg_color, custom_font, hash, hash_html FROM notes WHERE note_id=?", i).fetchall()
        db.execute("SELECT tags.tag_name FROM tags, tags_notes WHERE tags.tag_id=tags_notes.tag_id AND tags_notes.note_id=?", i).fetchall()
        db.execute("SELECT prop_name, prop_value FROM custom_properties WHERE note_id=?", i).fetchall()
    t2 = time.perf_counter()
    db.close()
    best_open, best_fetch = min(best_open, t1 - t0), min(best_fetch, t2 - t1)
writes = 200
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA synchronous=FULL")
t0 = time.perf_counter()
for i in range(writes):
    db.execute("BEGIN EXCLUSIVE")
    db.execute("UPDATE notes SET note_text=?, hash=?, hash_html=? WHERE note_id=?",
               ("gen %d" % i, "h", "h", "n%021d" % (i % 100)))
    db.execute("COMMIT")
t1 = time.perf_counter()
db.close()
print("%.4f %.4f %.1f" % (best_open, best_fetch, writes / (t1 - t0)))
)";

}  // namespace

int main()
{
    xLog_CloseAllTargets();
    const std::string folder = SqliteBenchDoc::MakeFolder("/tmp/zt_sqlite_bench_XXXXXX");
    if (folder.empty())
        return 1;
    const std::string path = folder + "/bench.ztdb";
    // The same file serves the timed load, our writes and then Python, so the order of the steps
    // below decides what each of them finds in it.
    const std::string make = SqliteBenchDoc::FixtureCommand(kNotes, path);
    if (std::system(make.c_str()) != 0) {
        std::printf("cannot make the document\n");
        return 1;
    }
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);

    double open, fetch;
    int notes = 0;
    // The read timing comes before the write block because the writes replace the text of notes in
    // this file.
    if (!SqliteBenchDoc::MeasureLoad(path, 0, nullptr, open, fetch, notes))
        return 1;

    // Note writes: hook + save in place, each one synced commit.
    double writesPerSecond = 0;
    {
        // The inner block destroys doc before Python opens the same file. The script takes an
        // exclusive transaction for each write and would have to wait for, or fail on, a lock
        // still held by this process.
        NoteDocument doc;
        doc.m_bReportProgress = false;
        if (doc.Load(path.c_str(), nullptr, 0, false, false, -1) != LOAD_OK)
            return 1;
        // A borrowed pointer: doc keeps ownership of the format object through m_pFormat, so
        // format must not be used after doc is gone. The cast is needed to call UpdateNode on the
        // concrete type.
        auto* format = dynamic_cast<FormatIO_Sqlite*>(doc.m_pFormat.get());
        const int writes = 200;
        // The clock starts after the load, so the rate covers only the loop: changing the text,
        // setting up the walker, the hook and the save.
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < writes; ++i) {
            // The index cycles through the first 100 records, so 200 writes touch each of them
            // twice; i = 105 goes to record 5. The Python loop picks its ids with the same i %
            // 100.
            NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(i % 100));
            note.EnsureDataAllocated();
            // The text carries the loop counter, so the second visit to a record differs from the
            // first: record 5 gets "gen 5" and later "gen 105". Each save therefore has a real
            // change to store.
            note.SetText(("gen " + std::to_string(i)).c_str(), "", "", true);
            RecursiveTreeWalker walker;
            walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
            // The hook comes first, to tell the format object which note and which part changed,
            // and then the save in place follows. Because of the ||, a failed hook skips the save,
            // and either failure ends the benchmark instead of giving a rate over fewer writes.
            if (!format->UpdateNode(note, NODE_TEXT, false, nullptr) ||
                doc.Save(path.c_str(), walker, true, 0, nullptr, nullptr, FORMAT_SQLITE, 0, true) != SAVE_OK) {
                std::printf("write failed\n");
                return 1;
            }
        }
        // Seconds yields a floating-point value, so this is no integer division: 200 writes in 0.5
        // s give 400 per second.
        writesPerSecond = writes / Seconds(t0);
    }

    const std::string script = folder + "/reader.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f || std::fputs(kPythonReader, f) < 0) {
        std::perror("write");
        return 1;
    }
    // The file must be closed before the command below runs, as the text may still sit in the
    // stdio buffer until then.
    std::fclose(f);
    const std::string run = std::string(ZT_PYTHON) + " '" + script + "' '" + path + "'";
    // Python runs last because its write phase changes the document as well; by now our own
    // timings are complete.
    FILE* p = popen(run.c_str(), "r");
    double pyOpen = 0;
    double pyFetch = 0;
    double pyWrites = 0;
    // All three numbers must arrive. A script that fails in its write phase has printed nothing
    // yet, since its only print is the last statement, so its read timings are lost too.
    if (!p || std::fscanf(p, "%lf %lf %lf", &pyOpen, &pyFetch, &pyWrites) != 3) {
        std::printf("python reader failed\n");
        return 1;
    }
    pclose(p);
    std::printf("document: %d notes\n", notes);
    // Here and in the next line the ratio divides seconds, so a value below 1 means ours is
    // faster: 0.100 s beside 0.200 s prints 0.50.
    std::printf("open (tree load):   ours %.3f s   python sqlite3 %.3f s   ratio %.2f\n", open, pyOpen, open / pyOpen);
    std::printf("full fetch (all):   ours %.3f s   python sqlite3 %.3f s   ratio %.2f\n", fetch, pyFetch,
                fetch / pyFetch);
    // This ratio divides rates, not times, so it reads the other way round: above 1 means ours
    // writes faster.
    std::printf("note writes (synced): ours %.0f /s   python sqlite3 %.0f /s   ratio %.2f\n", writesPerSecond, pyWrites,
                writesPerSecond / pyWrites);
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
