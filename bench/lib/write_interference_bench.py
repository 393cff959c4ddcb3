#!/usr/bin/env python3
"""Driver of bench_write_interference_bench: starts ZtSyncServer with a home
of its own, uploads the document it is given, and measures in one run
  - "/ping" on its own kept-alive TLS connection, back to back, on the idle
    server and while a second connection writes notes of the document
    ("/document/note/write", each to another note) as fast as it can; the
    pings run in a process of their own, so the writer does not delay them;
  - the writes per second beside Python writing the stored file's bytes to a
    new file with fsync and rename (the least a whole-file save costs).
Usage: write_interference_bench.py SERVER DOCUMENT"""
import multiprocessing
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doc_routes_bench import bench_server, call, connect  # noqa: E402
from note_write_bench import fetch_notes, open_document, reference_ztd, write_notes  # noqa: E402

SECONDS = float(os.environ.get("ZT_BENCH_SECONDS", "5"))
PING_P99_TARGET_MS = 50
WRITE_RATIO_TARGET = 0.5


def ping_loop(port, session, ready, stop, out):
    """Pings until `stop` is set; sends the latencies (seconds) through `out`."""
    c = connect(port)
    call(c, "POST", "/ping", None, session)  # handshake outside the samples
    ready.set()
    samples, bad = [], 0
    while not stop.is_set():
        t0 = time.perf_counter()
        status, _, _ = call(c, "POST", "/ping", None, session)
        samples.append(time.perf_counter() - t0)
        bad += status != 200
    out.send((samples, bad))
    out.close()


def pings_during(port, session, work):
    """Runs work() while a child process pings; (work's result, latencies, failed pings)."""
    ctx = multiprocessing.get_context("fork")
    ready, stop = ctx.Event(), ctx.Event()
    receiver, sender = ctx.Pipe(duplex=False)
    child = ctx.Process(target=ping_loop, args=(port, session, ready, stop, sender))
    child.start()
    ready.wait(60)
    try:
        result = work()
    finally:
        stop.set()
    samples, bad = receiver.recv()
    child.join()
    return result, samples, bad


def percentile(samples, fraction):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def ping_line(what, samples, bad):
    return ("/ping %-22s median %8.2f ms  p99 %8.2f ms  max %8.2f ms  (%d pings%s)"
            % (what, statistics.median(samples) * 1e3, percentile(samples, 0.99) * 1e3, max(samples) * 1e3,
               len(samples), "" if not bad else ", %d FAILED" % bad))


def stored_file(home, document):
    """The server's stored copy of the document (the file it rewrites)."""
    ext = os.path.splitext(document)[1]
    for folder, _, files in os.walk(home):
        for name in files:
            if name.endswith(ext):
                return os.path.join(folder, name)
    return document


def main():
    server, document = sys.argv[1], sys.argv[2]
    with bench_server(server, "zt_interference_") as (proc, port, home, c, session, _):
        doc_id, ids = open_document(c, session, document, 0)
        htmls = fetch_notes(c, session, doc_id, ids)
        print("document: %d notes, %.2f MB (.ztd); %.0f s per run" % (len(ids), os.path.getsize(document) / 1e6,
                                                                         SECONDS))
        _, idle, idle_bad = pings_during(port, session, lambda: time.sleep(min(SECONDS, 2)))
        print(ping_line("idle server", idle, idle_bad))
        (count, bad, elapsed), busy, busy_bad = pings_during(
            port, session, lambda: write_notes(c, session, doc_id, htmls, SECONDS))
        p99 = percentile(busy, 0.99) * 1e3
        print(ping_line("under note writes", busy, busy_bad) + "  target p99 <= %d ms: %s"
              % (PING_P99_TARGET_MS, "met" if p99 <= PING_P99_TARGET_MS else "NOT met"))
        stored = stored_file(home, document)
        ref = reference_ztd(stored, min(SECONDS, 3))
        rate = count / elapsed
        print("note writes %8.1f/s (%.2f ms/write)%s; reference write+fsync+rename of the stored file (%.2f MB) "
              "%8.1f/s (%.2f ms); ratio %.3f, target >= %.1f: %s"
              % (rate, 1e3 / rate, "" if not bad else " %d FAILED" % bad, os.path.getsize(stored) / 1e6, ref,
                 1e3 / ref, rate / ref, WRITE_RATIO_TARGET, "met" if rate / ref >= WRITE_RATIO_TARGET else "NOT met"))


if __name__ == "__main__":
    main()
