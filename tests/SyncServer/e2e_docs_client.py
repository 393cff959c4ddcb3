#!/usr/bin/env python3
"""Independent client for the document and note reading routes of the
ZtSyncServer end-to-end tests (Python's ssl and http.client against the real
server). Usage: e2e_docs_client.py docs PORT ADMIN_PASSWORD MANIFEST
The manifest (JSON, written by the test) names document files built by the
library, their passwords and the notes and attachments they hold. Prints what
it checked; exits 0 when every check held, 1 with the failed check otherwise."""
import base64
import gzip
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_client import check, connect, fail, login, request, stored_digest  # noqa: E402


def post(c, path, body, session, headers=None):
    status, r, payload = request(c, "POST", path, body, session, headers)
    return status, r, payload


def b64_layout(data):
    """Standard Base64 without padding, a line feed after every full line of
    72 characters."""
    text = base64.b64encode(data).decode().rstrip("=")
    out = ""
    for i in range(0, len(text), 72):
        chunk = text[i:i + 72]
        out += chunk + ("\n" if len(chunk) == 72 else "")
    return out


def upload(c, doc_id, data, session, how):
    path = "/document/upload/%d" % doc_id
    headers = {}
    if how == "gzip":
        data = gzip.compress(data)
        headers["Content-Encoding"] = "gzip"
    elif how == "slash":
        path += "/"
    status, _, payload = request(c, "PUT", path, data, session, headers)
    return status, payload


def scenario_docs(port, password, manifest_path):
    with open(manifest_path) as f:
        manifest = json.load(f)
    c = connect(port)
    status, admin = login(c, "admin", password)
    check(status == 200, "admin logs in")
    status, _, _ = request(c, "POST", "/user/create", {"user": "carol", "hash": stored_digest("carol", "pw")}, admin)
    check(status == 200, "user carol created")
    status, carol = login(c, "carol", "pw")
    check(status == 200, "carol logs in")

    # Names of other types create nothing.
    for name in ("page.html", "page.htm", "notes.txt", "noext", "a.ztd.html"):
        status, _, _ = post(c, "/document/create", {"name": name, "uid": "u", "title": "t"}, carol)
        check(status == 400, "create refuses the name %r" % name)
    check(post(c, "/document/create", {"name": "a.ztd", "uid": "u"}, carol)[0] == 400,
          "create without a title answers 400")
    check(post(c, "/document/create", {"name": "a.ztd", "uid": "u", "title": "t"}, None)[0] == 401,
          "create without a session answers 401")
    status, _, payload = request(c, "GET", "/document/list", session=carol)
    check(status == 200 and json.loads(payload) == {"documents": []}, "the refused names left no record")

    ways = ["plain", "gzip", "slash"]
    per_round = len({entry["ext"] for entry in manifest["documents"]})
    docs = []
    for i, entry in enumerate(manifest["documents"]):
        with open(entry["path"], "rb") as f:
            data = f.read()
        name = "doc" + entry["ext"]
        uid = "uid-%d" % i
        status, _, payload = post(c, "/document/create", {"name": name, "uid": uid, "title": "t%d" % i}, carol)
        check(status == 200, "create %s" % name)
        doc_id = json.loads(payload)["id"]
        # Each round shifts the upload form, so every format meets every form.
        how = ways[(i + i // per_round) % len(ways)]
        status, payload = upload(c, doc_id, data, carol, how)
        check(status == 201 and payload == b"", "upload %s (%s) answers 201 without a body" % (name, how))
        docs.append(dict(entry, id=doc_id, name=name, uid=uid, data=data))
    status, _, payload = post(c, "/document/create", {"name": "empty.ztd", "uid": "ue", "title": "e"}, carol)
    never = json.loads(payload)["id"]
    check(upload(c, 999999, b"x", carol, "plain")[0] == 500, "upload to an unknown id answers 500")
    check(upload(c, docs[0]["id"], b"", carol, "plain")[0] == 400, "an empty upload answers 400")
    status, _, _ = request(c, "PUT", "/document/upload/%d" % docs[0]["id"], b"\x1f\x8b\x08\x00garbage", carol,
                           {"Content-Encoding": "gzip"})
    check(status == 400, "an upload whose gzip fails to inflate answers 400")

    status, r, payload = request(c, "GET", "/document/list", session=carol, headers={"Accept-Encoding": "gzip"})
    check(status == 200 and r.getheader("Content-Encoding") == "gzip", "the list is sent gzip when asked")
    listed = {d["id"]: d for d in json.loads(gzip.decompress(payload))["documents"]}
    for d in docs:
        row = listed.get(d["id"])
        check(row is not None and row["name"] == d["name"] and row["uid"] == d["uid"], "list names %s" % d["name"])
        check(row["size"] == len(d["data"]) and len(row["modified"]) == 19,
              "list gives the stored size and time of %s" % d["name"])
    check(listed[never]["size"] == -1 and listed[never]["modified"] == "", "a document never uploaded has size -1")

    for d in docs:
        body = {"id": d["id"]}
        status, r, payload = post(c, "/document/download", body, carol)
        check(status == 200 and payload == d["data"], "download of %s gives the uploaded bytes" % d["name"])
        status, r, payload = post(c, "/document/download", body, carol, {"Accept-Encoding": "gzip"})
        check(status == 200 and r.getheader("Content-Encoding") == "gzip" and gzip.decompress(payload) == d["data"],
              "download of %s with gzip inflates to the same bytes" % d["name"])
        status, _, payload = post(c, "/document/match", {"name": d["name"], "uid": d["uid"]}, carol)
        check(status == 200 and json.loads(payload)["id"] == d["id"], "match finds %s" % d["name"])
    check(json.loads(post(c, "/document/match", {"name": docs[0]["name"], "uid": "other"}, carol)[2])["id"] == -1,
          "match with another uid answers -1")
    status, _, _ = post(c, "/document/download", {"id": never}, carol)
    check(status == 500, "downloading a document never uploaded answers 500")

    for d in docs:
        read_routes(c, carol, d)

    # Unknown document, wrong password, a write without its members.
    for path in ("/document/tree", "/document/note", "/document/branch", "/document/note/title",
                 "/document/note/attachment", "/document/note/properties"):
        body = {"id": 424242, "password": "", "note": "x", "pos": 0}
        check(post(c, path, body, carol)[0] == 500, "%s of an unknown document answers 500" % path)
    status, _, payload = post(c, "/document/note/write", {"id": docs[0]["id"], "password": ""}, carol)
    check(status == 400, "a note write without its members answers 400")

    # Delete is for the administrator.
    victim = docs[0]
    check(post(c, "/document/delete", {"id": victim["id"]}, carol)[0] == 401, "carol may not delete")
    check(post(c, "/document/delete", {"id": victim["id"]}, admin)[0] == 200, "the administrator deletes")
    check(post(c, "/document/delete", {"id": victim["id"]}, admin)[0] == 500, "a second delete answers 500")
    check(post(c, "/document/download", {"id": victim["id"]}, carol)[0] == 500, "the deleted document is gone")
    check(post(c, "/document/tree", {"id": victim["id"], "password": victim["password"]}, carol)[0] == 500,
          "the deleted document's tree answers 500")
    status, _, payload = request(c, "GET", "/document/list", session=carol)
    check(victim["id"] not in [d["id"] for d in json.loads(payload)["documents"]], "the list no longer names it")


def read_routes(c, session, d):
    name, pw = d["name"], d["password"]
    base = {"id": d["id"], "password": pw}
    if pw:
        for path in ("/document/tree", "/document/note", "/document/branch", "/document/note/title",
                     "/document/note/attachment", "/document/note/properties"):
            wrong = dict(base, password=pw + "x", note=d["notes"][0]["id"], pos=0)
            status, _, payload = post(c, path, wrong, session)
            check(status == 403 and payload == b"", "%s of %s with a wrong password answers 403" % (path, name))
    status, r, payload = post(c, "/document/tree", base, session, {"Accept-Encoding": "gzip"})
    check(status == 200 and r.getheader("Content-Encoding") == "gzip", "tree of %s is sent gzip when asked" % name)
    check(r.getheader("Content-Type") == "application/json", "tree is application/json")
    tree = json.loads(gzip.decompress(payload))
    check(list(tree.keys()) == ["title", "notes"] and tree["title"] == d["title"], "tree of %s has its title" % name)
    notes = {n["id"]: n for n in tree["notes"]}
    check(len(tree["notes"]) == len(d["notes"]), "tree of %s lists every note" % name)
    for want in d["notes"]:
        got = notes.get(want["id"])
        check(got is not None and list(got.keys()) == ["id", "pid", "pos", "cloneof", "modified", "title", "hash",
                                                         "attachments"], "tree lists note %s" % want["title"])
        check(got["title"] == want["title"] and got["pid"] == want["pid"] and got["cloneof"] == want["cloneof"],
              "tree gives title, parent and clone of %s" % want["title"])
        check(got["modified"] == want["modified"] % (1 << 32), "tree gives the low 32 bits of the time")
        check([(a["idx"], a["name"], a["size"], a["code"]) for a in got["attachments"]] ==
              [(i, a["title"], len(bytes.fromhex(a["hex"])), a["code"]) for i, a in enumerate(want["attachments"])],
              "tree lists the attachments of %s" % want["title"])
    by_title = {n["title"]: n for n in d["notes"]}
    b, root, dnote = by_title["B"], by_title["Root"], by_title["D"]

    status, r, payload = post(c, "/document/note", dict(base, note=b["id"]), session)
    html = payload.decode()
    check(status == 200 and r.getheader("Content-Type") == "text/html", "note of %s is text/html" % name)
    check(b["text_html"] in html and "a.bin" not in html and html.count("<DT>") == 1,
          "note holds its text, one note and no attachment")
    status, r, payload = post(c, "/document/branch", dict(base, note=root["id"]), session, {"Accept-Encoding": "gzip"})
    html = gzip.decompress(payload).decode()
    check(status == 200 and html.count("<DT>") == 3 and ">C</DT>" in html and ">D</DT>" not in html,
          "branch holds the note and its descendants only")
    status, _, payload = post(c, "/document/note/title", dict(base, note=b["id"]), session)
    check(status == 200 and json.loads(payload) == {"title": "B"}, "title of a note")

    for att_index, att in enumerate(b["attachments"]):
        data = bytes.fromhex(att["hex"])
        # Position 0 with the code of this attachment: the code wins.
        status, _, payload = post(c, "/document/note/attachment", dict(base, note=b["id"], pos=0, code=att["code"]),
                                  session)
        reply = json.loads(payload)
        check(status == 200 and list(reply.keys()) == ["title", "created", "hash", "data", "size", "code"],
              "attachment %d of %s answers its members" % (att_index, name))
        check(reply["data"] == b64_layout(data) and reply["code"] == att["code"] and reply["title"] == att["title"],
              "attachment %s: Base64 without padding, a line feed after 72 characters, code over position"
              % att["title"])
        check(base64.b64decode(reply["data"] + "=" * (-len(reply["data"].replace("\n", "")) % 4)) == data,
              "attachment data decodes to the stored bytes")
    status, _, payload = post(c, "/document/note/attachment", dict(base, note=dnote["id"], pos=1), session)
    check(status == 200 and json.loads(payload)["code"] == b["attachments"][1]["code"],
          "a clone's attachment is its original's")
    check(post(c, "/document/note/attachment", dict(base, note=b["id"], pos=2), session)[0] == 400,
          "an attachment position past the list answers 400")

    status, _, payload = post(c, "/document/note/properties", dict(base, note=b["id"]), session)
    html = payload.decode()
    check(status == 200 and "colour" in html and b["text_html"] not in html and b["id"] not in html,
          "properties carry the custom property, no text, and an ID of their own")

    missing = dict(base, note="no-such-note", pos=0)
    for path, want in (("/document/note", 404), ("/document/branch", 404), ("/document/note/title", 400),
                       ("/document/note/attachment", 400), ("/document/note/properties", 404)):
        status, _, payload = post(c, path, missing, session)
        check(status == want and payload == b"", "%s of a missing note answers %d" % (path, want))


def main():
    if len(sys.argv) < 3:
        fail("usage: e2e_docs_client.py SCENARIO PORT ARGS...")
    scenario, port, args = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    if scenario == "docs":
        scenario_docs(port, args[0], args[1])
    else:
        fail("unknown scenario " + scenario)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
