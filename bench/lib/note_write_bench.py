#!/usr/bin/env python3
"""Driver of bench_note_write_bench: starts ZtSyncServer with a home of its
own, uploads each document it is given and sends note writes
("/document/note/write", one kept-alive TLS connection, each to another note)
for a few seconds; prints writes per second and the cost per write against
the stored file's size, beside the reference of the same run:
  .ztd  - Python writing the file's bytes to a new file, fsync, rename;
  .ztdb - Python's sqlite3 committing one UPDATE of a note's text with
          synchronous=FULL on a copy of the database.
Usage: note_write_bench.py SERVER DOCUMENT..."""
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doc_routes_bench import call, start_server  # noqa: E402

SECONDS = float(os.environ.get("ZT_BENCH_SECONDS", "5"))


def reference_ztd(path, seconds):
    with open(path, "rb") as f:
        data = f.read()
    out = path + ".ref"
    count, t0 = 0, time.perf_counter()
    while time.perf_counter() - t0 < seconds:
        with open(out + ".part", "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(out + ".part", out)
        count += 1
    os.remove(out)
    return count / (time.perf_counter() - t0)


def reference_ztdb(path, seconds):
    copy = path + ".ref"
    shutil.copyfile(path, copy)
    db = sqlite3.connect(copy, isolation_level=None)
    db.execute("PRAGMA synchronous=FULL")
    cols = [r[1] for r in db.execute("PRAGMA table_info(notes)")]
    col = "note_text" if "note_text" in cols else ("text" if "text" in cols else cols[-1])
    ids = [r[0] for r in db.execute("SELECT note_id FROM notes")]
    count, t0 = 0, time.perf_counter()
    while time.perf_counter() - t0 < seconds:
        db.execute("BEGIN")
        db.execute("UPDATE notes SET %s=? WHERE note_id=?" % col, ("ref %d" % count, ids[count % len(ids)]))
        db.execute("COMMIT")
        count += 1
    db.close()
    os.remove(copy)
    return count / (time.perf_counter() - t0)


def open_document(c, session, document, index):
    """Creates a server document named after `document`'s extension, uploads
    the file into it and lists its tree (which opens it); (id, note IDs)."""
    ext = os.path.splitext(document)[1]
    status, _, payload = call(c, "POST", "/document/create", {"name": "b%d%s" % (index, ext), "uid": "u%d" % index,
                                                               "title": "b"}, session)
    doc_id = json.loads(payload)["id"]
    with open(document, "rb") as f:
        call(c, "PUT", "/document/upload/%d" % doc_id, f.read(), session)
    status, _, payload = call(c, "POST", "/document/tree", {"id": doc_id, "password": ""}, session)
    return doc_id, [n["id"] for n in json.loads(payload)["notes"]]


def fetch_notes(c, session, doc_id, ids, count=16):
    """The HTML of the first `count` notes, {note ID: HTML}."""
    htmls = {}
    for note in ids[:count]:
        status, _, payload = call(c, "POST", "/document/note", {"id": doc_id, "password": "", "note": note}, session)
        htmls[note] = payload.decode()
    return htmls


def write_notes(c, session, doc_id, htmls, seconds):
    """Writes the notes in turn, each with a text of its own, for `seconds`;
    (writes, failed writes, elapsed seconds)."""
    notes = list(htmls)
    count, bad, t0 = 0, 0, time.perf_counter()
    while time.perf_counter() - t0 < seconds:
        note = notes[count % len(notes)]
        html = htmls[note].replace("bench-text-", "bench-text-%d-" % count, 1)
        status, _, _ = call(c, "POST", "/document/note/write",
                            {"id": doc_id, "password": "", "note": note, "data": html}, session)
        bad += status != 200
        count += 1
    return count, bad, time.perf_counter() - t0


def main():
    server, documents = sys.argv[1], sys.argv[2:]
    tmp = tempfile.mkdtemp(prefix="zt_notewrite_")
    proc = None
    try:
        proc, port, home, c, session = start_server(server, tmp)
        for i, document in enumerate(documents):
            name = os.path.basename(document)
            ext = os.path.splitext(document)[1]
            doc_id, ids = open_document(c, session, document, i)
            htmls = fetch_notes(c, session, doc_id, ids)
            count, bad, elapsed = write_notes(c, session, doc_id, htmls, SECONDS)
            rate = count / elapsed
            size = os.path.getsize(document)
            ref = reference_ztd(document, min(SECONDS, 3)) if ext == ".ztd" else reference_ztdb(document, min(SECONDS, 3))
            what = "write+fsync+rename of the file" if ext == ".ztd" else "sqlite3 UPDATE+COMMIT synchronous=FULL"
            print("%-10s %5d notes %7.2f MB: %8.1f note writes/s (%.2f ms/write, %.1f ms per MB of file)%s;"
                  " reference %s: %8.1f/s (%.2f ms)"
                  % (name, len(ids), size / 1e6, rate, 1e3 / rate, 1e3 / rate / (size / 1e6),
                     "" if not bad else " %d FAILED" % bad, what, ref, 1e3 / ref))
    finally:
        if proc is not None:
            proc.terminate()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
