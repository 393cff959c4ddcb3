#!/usr/bin/env python3
"""Independent client for the note writing routes of the ZtSyncServer
end-to-end tests (Python's ssl and http.client against the real server).
Usage: e2e_write_client.py concurrent PORT ADMIN_PASSWORD MANIFEST WRITERS ROUNDS
       e2e_write_client.py stream PORT ADMIN_PASSWORD MANIFEST OUT SERVER_PID
       e2e_write_client.py reopen PORT ADMIN_PASSWORD MANIFEST
The manifest (JSON, written by the test) names document files and, for each,
the IDs of the notes the writers own. "concurrent" uploads every document,
then WRITERS threads, each on its own TLS connection and session, write their
own note ROUNDS times at once (note text on even rounds, a new attachment on
odd ones) and the tree is read back. "stream" uploads the first document and
adds attachments to its first note until the server goes away, SIGKILLing the
server itself once writes flow, and lists each write answered 200 in OUT as
it is answered. "reopen" logs in again and opens the first document (its
tree). Prints what it checked; exits 0 when every check
held, 1 with the failed check otherwise."""
import base64
import json
import os
import sys
import signal
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_client import check, connect, login, request, stored_digest  # noqa: E402


def setup(port, password):
    c = connect(port)
    status, admin = login(c, "admin", password)
    check(status == 200, "admin logs in")
    status, _, _ = request(c, "POST", "/user/create", {"user": "wendy", "hash": stored_digest("wendy", "pw")}, admin)
    check(status == 200, "user wendy created")
    status, user = login(c, "wendy", "pw")
    check(status == 200, "wendy logs in")
    return c, user


def upload(c, user, entry, i):
    with open(entry["path"], "rb") as f:
        data = f.read()
    name = "w%d%s" % (i, entry["ext"])
    status, _, payload = request(c, "POST", "/document/create", {"name": name, "uid": "u%d" % i, "title": "t"}, user)
    check(status == 200, "create %s" % name)
    doc_id = json.loads(payload)["id"]
    status, _, _ = request(c, "PUT", "/document/upload/%d" % doc_id, data, user)
    check(status == 201, "upload %s" % name)
    return doc_id


def note_html(c, user, doc_id, password, note):
    status, _, payload = request(c, "POST", "/document/note", {"id": doc_id, "password": password, "note": note}, user)
    check(status == 200, "read note %s" % note)
    return payload.decode()


def text_of(k, w):
    return "writer-%d-round-%d" % (w, k)


def scenario_concurrent(port, password, manifest, writers, rounds):
    c, _ = setup(port, password)
    docs = []
    for i, entry in enumerate(manifest["documents"]):
        _, user = login(c, "wendy", "pw")
        docs.append(dict(entry, id=upload(c, user, entry, i)))
    errors = []

    def writer(doc, w):
        try:
            conn = connect(port)
            status, session = login(conn, "wendy", "pw")
            if status != 200:
                errors.append("writer %d could not log in" % w)
                return
            note = doc["notes"][w]
            base = note_html(conn, session, doc["id"], doc["password"], note)
            for k in range(rounds):
                if k % 2 == 0:
                    html = base.replace(doc["marker"] + str(w), text_of(k, w))
                    body = {"id": doc["id"], "password": doc["password"], "note": note, "data": html}
                    status, _, _ = request(conn, "POST", "/document/note/write", body, session)
                else:
                    raw = ("payload %d %d" % (w, k)).encode()
                    data = base64.urlsafe_b64encode(raw).decode()
                    body = {"id": doc["id"], "password": doc["password"], "note": note, "pos": -1,
                            "title": "w%d-%d" % (w, k), "created": k, "size": len(raw), "hash": "h%d" % k,
                            "data": data, "code": "c%d-%d" % (w, k)}
                    status, _, _ = request(conn, "POST", "/document/note/attachment/create", body, session)
                if status != 200:
                    errors.append("writer %d round %d answered %d" % (w, k, status))
        except Exception as e:  # noqa: BLE001
            errors.append("writer %d: %r" % (w, e))

    for doc in docs:
        threads = [threading.Thread(target=writer, args=(doc, w)) for w in range(writers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(not errors, "%s: every concurrent write answered 200 %s" % (doc["ext"], errors[:3]))
        _, user = login(c, "wendy", "pw")
        status, _, payload = request(c, "POST", "/document/tree", {"id": doc["id"], "password": doc["password"]}, user)
        check(status == 200, "tree of %s" % doc["ext"])
        notes = {n["id"]: n for n in json.loads(payload)["notes"]}
        for w in range(writers):
            atts = [a["name"] for a in notes[doc["notes"][w]]["attachments"]]
            want = ["w%d-%d" % (w, k) for k in range(1, rounds, 2)]
            check(atts == want, "%s: writer %d's attachments all there in order" % (doc["ext"], w))
    print("DONE")


def scenario_stream(port, password, manifest, out_path, pid):
    c, user = setup(port, password)
    doc = manifest["documents"][0]
    doc_id = upload(c, user, doc, 0)
    note = doc["notes"][0]
    answered = threading.Event()

    def killer():
        # Once writes are flowing, at a moment the writer does not choose.
        answered.wait(30)
        time.sleep(0.3)
        os.kill(pid, signal.SIGKILL)

    threading.Thread(target=killer, daemon=True).start()
    with open(out_path, "w") as out:
        k = 0
        while True:
            raw = ("stream write %d" % k).encode()
            body = {"id": doc_id, "password": doc["password"], "note": note, "pos": -1, "title": "s%d" % k,
                    "created": k, "size": len(raw), "hash": "h", "data": base64.b64encode(raw).decode(),
                    "code": "k%d" % k}
            try:
                status, _, _ = request(c, "POST", "/document/note/attachment/create", body, user)
            except Exception:  # noqa: BLE001 - the server was killed
                break
            check(status == 200, "stream write %d answered 200" % k)
            out.write("%d\n" % k)
            out.flush()
            k += 1
            if k == 20:
                answered.set()
    print("answered %d writes" % k)
    print("DONE")


def scenario_reopen(port, manifest):
    """A server started again: the first document opens and lists its tree."""
    c = connect(port)
    status, user = login(c, "wendy", "pw")
    check(status == 200, "wendy logs in again")
    doc = manifest["documents"][0]
    status, _, _ = request(c, "POST", "/document/tree", {"id": 1, "password": doc["password"]}, user)
    check(status == 200, "tree of the reopened document")
    print("DONE")


def main():
    mode, port, password, manifest_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(manifest_path) as f:
        manifest = json.load(f)
    if mode == "concurrent":
        scenario_concurrent(port, password, manifest, int(sys.argv[5]), int(sys.argv[6]))
    elif mode == "stream":
        scenario_stream(port, password, manifest, sys.argv[5], int(sys.argv[6]))
    elif mode == "reopen":
        scenario_reopen(port, manifest)
    else:
        check(False, "unknown mode %s" % mode)


if __name__ == "__main__":
    main()
