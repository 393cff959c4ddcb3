#!/usr/bin/env python3
"""Driver of bench_doc_compare_bench: starts ZtSyncServer with a home of its
own, uploads each document it is given and builds the client's snapshot from
the tree the server reports (every note equal), then measures on one
kept-alive TLS connection, median of 15 requests, request to last byte:
  - "/document/compare" with the equal snapshot (no operations) and with 10%
    of the notes changed (every 10th: a new hash, a newer time and a new
    title: an upload of its content and its title);
  - beside, in the same run and through the same server: "/document/tree" of
    the same document, "/ping", and Python's json.loads of the snapshot body.
Usage: doc_compare_bench.py SERVER NOTE_COUNT DOCUMENT..."""
import copy
import json
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from doc_routes_bench import bench_server, call  # noqa: E402

ROUNDS = 15


def median_ms(fn):
    times = []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1e3


def compared_ms(log_path, seen=[0]):
    """Median of the comparison times the server logged since the last call."""
    with open(log_path, errors="replace") as f:
        lines = f.readlines()
    times = []
    for line in lines[seen[0]:]:
        m = re.search(r"compared documents in (\d+):(\d+):(\d+)\.(\d+)", line)
        if m:
            h, mi, sec, ms = (int(x) for x in m.groups())
            times.append(((h * 60 + mi) * 60 + sec) * 1e3 + ms)
    seen[0] = len(lines)
    return statistics.median(times) if times else float("nan")


def snapshot(doc_id, tree):
    return {"id": doc_id, "password": "", "title": tree["title"], "author": "", "props_modified": 0,
            "read_only": False, "bookmarks_hash": 0, "custom_props_hash": 0, "notes": tree["notes"]}


def changed(snap):
    out = copy.deepcopy(snap)
    for i, note in enumerate(out["notes"]):
        if i % 10 == 0:
            note["hash"] = "changed-%d" % i
            note["modified"] = note["modified"] + 1
            note["title"] = note["title"] + " (edited)"
    return out


def main():
    server, note_count, documents = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    failed = False
    # Information level: the server logs the time each comparison took
    # under its lock.
    with bench_server(server, "zt_compare_", log_screen=4) as (proc, port, home, c, session, tmp):
        log_path = os.path.join(tmp, "server.log")
        print("%d notes; median of %d requests on one kept-alive TLS connection, loopback" % (note_count, ROUNDS))
        for i, document in enumerate(documents):
            ext = os.path.splitext(document)[1]
            status, _, payload = call(c, "POST", "/document/create",
                                      {"name": "b%d%s" % (i, ext), "uid": "u%d" % i, "title": "b"}, session)
            doc_id = json.loads(payload)["id"]
            with open(document, "rb") as f:
                call(c, "PUT", "/document/upload/%d" % doc_id, f.read(), session)
            tree_body = {"id": doc_id, "password": ""}
            status, _, payload = call(c, "POST", "/document/tree", tree_body, session)
            tree = json.loads(payload)
            tree_size = len(payload)
            if status != 200 or len(tree["notes"]) != note_count:
                sys.exit("doc_compare_bench: the tree lists %d notes, not %d" % (len(tree.get("notes", [])),
                                                                                 note_count))
            equal = json.dumps(snapshot(doc_id, tree), separators=(",", ":")).encode()
            ten = json.dumps(changed(snapshot(doc_id, tree)), separators=(",", ":")).encode()
            # The document-level members of the snapshot are a client's own
            # (they may differ: at most 5 operations), and an attachment
            # without a code matches none on the other side (2 operations
            # each); every other note must compare equal.
            status, _, payload = call(c, "POST", "/document/compare", equal, session)
            ops = json.loads(payload)["operations"] if status == 200 else None
            base_ops = len(ops) if ops is not None else -1
            codeless = sum(1 for op in ops if op["op"] == 6 and op["pid"] == "") if ops is not None else 0
            status, _, payload = call(c, "POST", "/document/compare", ten, session)
            ops = json.loads(payload)["operations"] if status == 200 else None
            ten_ops = len(ops) if ops is not None else -1
            note_ops = sum(1 for op in ops if op["op"] in (3, 5)) if ops is not None else -1
            if base_ops < 0 or base_ops - codeless > 5 or note_ops != 2 * ((note_count + 9) // 10):
                print("%s: unexpected reply: %d operations equal, %d note operations changed" % (ext, base_ops,
                                                                                              note_ops))
                failed = True

            def post(body):
                return lambda: call(c, "POST", "/document/compare", body, session)

            eq_ms = median_ms(post(equal))
            eq_in = compared_ms(log_path)
            ten_ms = median_ms(post(ten))
            ten_in = compared_ms(log_path)
            tree_ms = median_ms(lambda: call(c, "POST", "/document/tree", tree_body, session))
            ping_ms = median_ms(lambda: call(c, "POST", "/ping", None, session))
            parse_ms = median_ms(lambda: json.loads(equal))
            print("%-6s compare, all equal   : %7.1f ms per request, %3.0f ms of it comparing under the lock"
                  " (%.1f MB snapshot, %d operations, %d of them for attachments without a code)%s"
                  % (ext, eq_ms, eq_in, len(equal) / 1e6, base_ops, codeless,
                     "" if eq_ms < 50 else "  OVER the 50 ms target"))
            print("%-6s compare, 10%% changed : %7.1f ms per request, %3.0f ms of it comparing under the lock"
                  " (%d operations)" % (ext, ten_ms, ten_in, ten_ops))
            print("%-6s reference: /document/tree of the same document %.1f ms (%.1f MB reply); /ping %.2f ms;"
                  " Python json.loads of the snapshot %.1f ms" % (ext, tree_ms, tree_size / 1e6, ping_ms,
                                                                  parse_ms))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
