#!/usr/bin/env python3
"""Driver of bench_write_memory_bench: for each document and each write
route, starts a fresh ZtSyncServer with a home of its own, uploads and opens
the document, resets the server's peak resident memory (writing 5 to
/proc/PID/clear_refs), sends one write of a note with TEXT_MB of text, and
prints the peak's rise (VmHWM after the write less VmRSS before it, both
from /proc/PID/status) against the request body's size:
  note   - "/document/note/write" of the document's first note;
  branch - "/document/branch/create" of one new top-level note.
Usage: write_memory_bench.py SERVER DOCUMENT..."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doc_routes_bench import bench_server, call  # noqa: E402
from note_write_bench import fetch_notes, open_document  # noqa: E402

TEXT_MB = float(os.environ.get("ZT_BENCH_TEXT_MB", "50"))
RATIO_TARGET = 4.0
NEW_NOTE_ID = "WriteMemBenchNoteId001"


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def big_text():
    """TEXT_MB of note text: plain words in lines of 100 characters, each
    ended by <BR>."""
    line = ("plain words of a very long note " * 4)[:100] + "<BR>\n"
    return line * int(TEXT_MB * 1e6 / len(line))


def write_body(route, doc_id, note, html, text):
    """The request path and JSON body of one write of `text` into `html`."""
    html = html.replace("bench-text-", "bench-text-" + text, 1)
    if route == "note":
        return "/document/note/write", {"id": doc_id, "password": "", "note": note, "data": html}
    return "/document/branch/create", {"id": doc_id, "password": "", "pid": "", "pos": -1,
                                       "data": html.replace(note, NEW_NOTE_ID)}


def measure(server, document, route, text):
    with bench_server(server, "zt_writemem_") as (proc, port, home, c, session, _):
        doc_id, ids = open_document(c, session, document, 0)
        note = ids[0]
        path, body = write_body(route, doc_id, note, fetch_notes(c, session, doc_id, ids, 1)[note], text)
        payload = json.dumps(body).encode()
        del body
        before = status_kb(proc.pid, "VmRSS")
        with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
            f.write("5")
        t0 = time.perf_counter()
        status, _, _ = call(c, "POST", path, payload, session)
        elapsed = time.perf_counter() - t0
        peak, after = status_kb(proc.pid, "VmHWM"), status_kb(proc.pid, "VmRSS")
        rise = (peak - before) * 1024
        print("%-6s %-7s body %6.1f MB: peak rise %7.1f MB = %5.2fx the body (target < %.0fx: %s); "
              "resident before %6.1f MB, after %6.1f MB; %.2f s, status %d"
              % (os.path.splitext(document)[1], route, len(payload) / 1e6, rise / 1e6, rise / len(payload),
                 RATIO_TARGET, "met" if rise / len(payload) < RATIO_TARGET else "NOT met", before * 1024 / 1e6,
                 after * 1024 / 1e6, elapsed, status))
        sys.stdout.flush()


def main():
    server, documents = sys.argv[1], sys.argv[2:]
    text = big_text()
    print("one note of %.1f MB of text per write, a fresh server per row" % (len(text) / 1e6))
    for document in documents:
        for route in ("note", "branch"):
            measure(server, document, route, text)


if __name__ == "__main__":
    main()
