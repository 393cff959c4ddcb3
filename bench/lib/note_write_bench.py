#!/usr/bin/env python3
"""Driver of bench_note_write_bench: starts ZtSyncServer with a home of its
own, uploads each document it is given and sends note writes
("/document/note/write", one kept-alive TLS connection, each to another note)
for a few seconds; prints writes per second and the cost per write against
the stored file's size, beside the reference of the same run:
  .ztd  - Python writing the file's bytes to a new file, fsync, rename;
  .ztdb - Python's sqlite3 committing one UPDATE of a note's text with
          synchronous=FULL on a copy of the database.
The machine's disk and CPUs are shared, and their speed drifts within
seconds: the server and the reference take turns in short rounds
(ZT_BENCH_ROUNDS, 5 by default), so both see the same conditions; the
ratio is that of the totals, the spread that of the rounds.
Usage: note_write_bench.py SERVER DOCUMENT..."""
import json
import os
import shutil
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doc_routes_bench import bench_server, call  # noqa: E402

SECONDS = float(os.environ.get("ZT_BENCH_SECONDS", "5"))
ROUNDS = max(1, int(os.environ.get("ZT_BENCH_ROUNDS", "5")))


class ZtdReference:
    """The file's bytes written to a new file, synced and renamed over."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.out = path + ".ref"

    def run(self, seconds):
        """Writes for `seconds`; (writes, elapsed seconds)."""
        count, t0 = 0, time.perf_counter()
        while time.perf_counter() - t0 < seconds:
            with open(self.out + ".part", "wb") as f:
                f.write(self.data)
                f.flush()
                os.fsync(f.fileno())
            os.replace(self.out + ".part", self.out)
            count += 1
        return count, time.perf_counter() - t0

    def close(self):
        if os.path.exists(self.out):
            os.remove(self.out)


class ZtdbReference:
    """One UPDATE of a note's text committed with synchronous=FULL, on a copy
    of the database."""

    def __init__(self, path):
        self.copy = path + ".ref"
        shutil.copyfile(path, self.copy)
        self.db = sqlite3.connect(self.copy, isolation_level=None)
        self.db.execute("PRAGMA synchronous=FULL")
        cols = [r[1] for r in self.db.execute("PRAGMA table_info(notes)")]
        self.col = "note_text" if "note_text" in cols else ("text" if "text" in cols else cols[-1])
        self.ids = [r[0] for r in self.db.execute("SELECT note_id FROM notes")]
        self.count = 0

    def run(self, seconds):
        """Commits for `seconds`; (commits, elapsed seconds)."""
        count, t0 = 0, time.perf_counter()
        while time.perf_counter() - t0 < seconds:
            self.db.execute("BEGIN")
            self.db.execute("UPDATE notes SET %s=? WHERE note_id=?" % self.col,
                            ("ref %d" % self.count, self.ids[self.count % len(self.ids)]))
            self.db.execute("COMMIT")
            self.count += 1
            count += 1
        return count, time.perf_counter() - t0

    def close(self):
        self.db.close()
        os.remove(self.copy)


def reference_rate(reference, seconds):
    try:
        count, elapsed = reference.run(seconds)
    finally:
        reference.close()
    return count / elapsed


def reference_ztd(path, seconds):
    return reference_rate(ZtdReference(path), seconds)


def reference_ztdb(path, seconds):
    return reference_rate(ZtdbReference(path), seconds)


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


def write_notes(c, session, doc_id, htmls, seconds, first=0):
    """Writes the notes in turn, each with a text of its own (numbered from
    `first` on), for `seconds`; (writes, failed writes, elapsed seconds)."""
    notes = list(htmls)
    count, bad, t0 = 0, 0, time.perf_counter()
    while time.perf_counter() - t0 < seconds:
        note = notes[count % len(notes)]
        html = htmls[note].replace("bench-text-", "bench-text-%d-" % (first + count), 1)
        status, _, _ = call(c, "POST", "/document/note/write",
                            {"id": doc_id, "password": "", "note": note, "data": html}, session)
        bad += status != 200
        count += 1
    return count, bad, time.perf_counter() - t0


def written_bytes(pid):
    """Bytes the process has handed to write calls (files and sockets), from
    /proc: unlike the times, the same on a busy machine as on an idle one."""
    with open("/proc/%s/io" % pid) as f:
        return int(next(line for line in f if line.startswith("wchar:")).split()[1])


def rounds(c, session, doc_id, htmls, reference, server_pid):
    """The server's writes and the reference's in turns; (server writes,
    failed writes, server seconds, reference writes, reference seconds,
    lowest and highest ratio of a round, bytes the server and the reference
    wrote per write)."""
    writes = bad = refs = server_bytes = ref_bytes = 0
    elapsed = ref_elapsed = 0.0
    ratios = []
    for _ in range(ROUNDS):
        before = written_bytes(server_pid)
        n, b, e = write_notes(c, session, doc_id, htmls, SECONDS / ROUNDS, writes)
        server_bytes += written_bytes(server_pid) - before
        before = written_bytes("self")
        rn, re = reference.run(SECONDS / ROUNDS)
        ref_bytes += written_bytes("self") - before
        writes, bad, elapsed, refs, ref_elapsed = writes + n, bad + b, elapsed + e, refs + rn, ref_elapsed + re
        ratios.append((n / e) / (rn / re))
    return writes, bad, elapsed, refs, ref_elapsed, min(ratios), max(ratios), server_bytes / writes, ref_bytes / refs


def main():
    server, documents = sys.argv[1], sys.argv[2:]
    with bench_server(server, "zt_notewrite_") as (proc, port, home, c, session, _):
        for i, document in enumerate(documents):
            name = os.path.basename(document)
            ext = os.path.splitext(document)[1]
            doc_id, ids = open_document(c, session, document, i)
            htmls = fetch_notes(c, session, doc_id, ids)
            reference = ZtdReference(document) if ext == ".ztd" else ZtdbReference(document)
            try:
                count, bad, elapsed, refs, ref_elapsed, low, high, per_write, per_ref = rounds(
                    c, session, doc_id, htmls, reference, proc.pid)
            finally:
                reference.close()
            rate, ref = count / elapsed, refs / ref_elapsed
            size = os.path.getsize(document)
            what = "write+fsync+rename of the file" if ext == ".ztd" else "sqlite3 UPDATE+COMMIT synchronous=FULL"
            print("%-10s %5d notes %7.2f MB: %8.1f note writes/s (%.2f ms/write, %.1f ms per MB of file)%s;"
                  " reference %s: %8.1f/s (%.2f ms); %.2fx the reference (rounds %.2f-%.2fx);"
                  " %.1f kB written per write, the reference %.1f kB"
                  % (name, len(ids), size / 1e6, rate, 1e3 / rate, 1e3 / rate / (size / 1e6),
                     "" if not bad else " %d FAILED" % bad, what, ref, 1e3 / ref, rate / ref, low, high,
                     per_write / 1e3, per_ref / 1e3))


if __name__ == "__main__":
    main()
