#!/usr/bin/env python3
"""Independent client for the whole REST interface of ZtSyncServer (Python's
ssl and http.client against the real server). Every connection verifies the
server's certificate against the PEM file the server was given and checks
the certificate's SHA-1 fingerprint against the one the server logged.
Usage:
  e2e_routes_client.py routes PORT CERT FINGERPRINT ADMIN_PASSWORD MANIFEST
      drives every route, success and refusals; prints one line
      "CALLED METHOD URL STATUS" per request so the test can map the calls
      onto the route table.
  e2e_routes_client.py sync-start PORT CERT FINGERPRINT ADMIN_PASSWORD FILE OUT
      creates a user and a document, uploads FILE, downloads it to OUT and
      prints "DOCID n".
  e2e_routes_client.py sync-round PORT CERT FINGERPRINT DOCID PASSWORD SAME LOCAL OUT
      compares the unchanged snapshot SAME (no operations expected), then the
      changed copy LOCAL (the operations it lists are expected), applies the
      operations through the note and property routes, compares again (no
      operations) and downloads the document to OUT.
Prints what it checked; exits 0 when every check held, 1 with the failed check
otherwise."""
import base64
import gzip
import hashlib
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_client import HOST, check, fail, request, sha256hex, stored_digest  # noqa: E402

SYNC_USER, SYNC_PASSWORD = "sam", "sync-pw"


def trusted_for_servers(cert):
    """The certificate of the PEM file marked as trusted for server
    authentication, as the administration client trusts it: the generated
    certificate names itself an SSL CA only, so its own purpose marks would
    refuse it as a server's."""
    p = subprocess.run(["openssl", "x509", "-in", cert, "-addtrust", "serverAuth"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=20)
    if p.returncode != 0:
        fail("openssl x509 -addtrust: " + p.stderr.decode("utf-8", "replace"))
    return p.stdout.decode()


class Client:
    """One kept-alive TLS connection to the server whose certificate it
    trusts and whose fingerprint it knows; records every request."""

    def __init__(self, port, cert, fingerprint):
        self.port = port
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.ctx.check_hostname = False  # the generated certificate names no host of ours
        self.ctx.verify_mode = ssl.CERT_REQUIRED
        with tempfile.TemporaryDirectory() as folder:
            # Only a file takes the trusted-certificate form.
            trusted = os.path.join(folder, "trusted.pem")
            with open(trusted, "w") as f:
                f.write(trusted_for_servers(cert))
            self.ctx.load_verify_locations(cafile=trusted)
        self.fingerprint = fingerprint.replace(":", "").replace(" ", "").lower()
        check(len(self.fingerprint) == 40, "the server logged a SHA-1 fingerprint")
        self.conn = http.client.HTTPSConnection(HOST, self.port, context=self.ctx, timeout=30)
        self.conn.connect()
        der = self.conn.sock.getpeercert(binary_form=True)
        if hashlib.sha1(der).hexdigest() != self.fingerprint:
            fail("the server's certificate has the fingerprint it logged")

    def call(self, method, path, body=None, session=None, headers=None):
        status, r, payload = request(self.conn, method, path, body, session, headers)
        print("CALLED %s %s %d" % (method, path, status), flush=True)
        return status, r, payload

    def post(self, path, body, session, headers=None):
        return self.call("POST", path, body, session, headers)

    def json(self, path, body, session, what):
        status, r, payload = self.post(path, body, session)
        check(status == 200 and r.getheader("Content-Type") == "application/json", what)
        return json.loads(payload)

    def ok(self, path, body, session, what):
        status, _, payload = self.post(path, body, session)
        check(status == 200 and payload == b"", "%s answers 200 (got %d)" % (what, status))

    def refused(self, path, body, session, want, what):
        status, r, payload = self.post(path, body, session)
        check(status == want and payload == b"", "%s answers %d (got %d)" % (what, want, status))

    def login(self, user, password, digest=None):
        nonce = os.urandom(16).hex()
        d = digest if digest is not None else stored_digest(user, password)
        body = {"user": user, "nonce": nonce, "auth": sha256hex(user + ":" + d + ":" + nonce), "protocol": "2"}
        status, r, _ = self.post("/login", body, None)
        return status, r.getheader("Auth")


def b64_url(data):
    return base64.urlsafe_b64encode(data).decode()


def b64_reply(text):
    text = text.replace("\n", "")
    return base64.b64decode(text + "=" * (-len(text) % 4))


def tree_of(c, s, doc):
    return c.json("/document/tree", doc, s, "tree of document %d" % doc["id"])


def notes_of(tree):
    return {n["id"]: n for n in tree["notes"]}


def snapshot(tree, props):
    """A compare body built from a tree reply and the document-level values."""
    notes = []
    for n in tree["notes"]:
        notes.append({"id": n["id"], "pid": n["pid"], "pos": n["pos"], "cloneof": n["cloneof"],
                      "modified": n["modified"], "title": n["title"], "hash": n["hash"],
                      "attachments": [{"name": a["name"], "size": a["size"], "hash": a["hash"], "code": a["code"]}
                                      for a in n["attachments"]]})
    body = dict(props)
    body.update(title=tree["title"], notes=notes)
    return body


def compare(c, s, doc, body, what):
    reply = c.json("/document/compare", dict(body, id=doc["id"], password=doc["password"]), s, what)
    check(list(reply.keys()) == ["operations"], "%s: the reply holds the operations" % what)
    for op in reply["operations"]:
        check(list(op.keys()) == ["op", "id", "pid", "pos", "local", "modified", "title"],
              "%s: operation %s has its members in order" % (what, op))
    return reply["operations"]


# ---------------------------------------------------------------- routes

def users_and_sessions(c, password):
    """Routes 1 to 7, 27, 37 and 38; returns the administrator's and an
    ordinary user's sessions."""
    check(c.login("admin", "wrong")[0] == 401, "/login with a wrong password answers 401")
    c.refused("/login", {"user": "admin", "nonce": "n", "auth": "a", "protocol": 2}, None, 400,
              "/login with a numeric protocol")
    c.refused("/login", b"", None, 400, "/login without a body")
    status, admin = c.login("admin", password)
    check(status == 200 and admin.startswith("session=") and len(admin) == 8 + 64,
          "/login answers 200 with a session of 64 hexadecimal digits")

    digest = stored_digest("uma", "pw1")
    reply = c.json("/user/create", {"user": "uma", "hash": digest}, admin, "/user/create answers the new id")
    uma_id = reply["id"]
    check(isinstance(uma_id, int) and uma_id > 1, "the new user has an id of its own")
    c.refused("/user/create", {"user": 7, "hash": digest}, admin, 400, "/user/create with a numeric name")
    c.refused("/user/create", {"user": "admin", "hash": digest}, admin, 401, "/user/create of admin")
    c.refused("/user/create", {"user": "x", "hash": digest}, None, 401, "/user/create without a session")
    status, user = c.login("uma", "pw1")
    check(status == 200, "the new user logs in")
    c.refused("/user/create", {"user": "x", "hash": digest}, user, 401, "/user/create with a user's session")

    status, r, payload = c.call("GET", "/user/list", session=admin)
    users = json.loads(payload)["users"]
    check(status == 200 and [list(u.keys()) for u in users] == [["id", "name", "traffic"]] * len(users),
          "/user/list answers id, name and traffic of each user")
    check(sorted(u["name"] for u in users) == ["admin", "uma"], "/user/list names admin and uma")
    check(c.call("GET", "/user/list", session=user)[0] == 401, "/user/list with a user's session answers 401")

    c.ok("/user/password", {"id": uma_id, "hash": stored_digest("uma", "pw2")}, admin, "/user/password")
    c.refused("/user/password", {"id": str(uma_id), "hash": digest}, admin, 400, "/user/password with a string id")
    c.refused("/user/password", {"id": uma_id, "hash": ""}, admin, 400, "/user/password with an empty digest")
    check(c.login("uma", "pw1")[0] == 401, "the old password no longer logs in")
    status, user = c.login("uma", "pw2")
    check(status == 200, "the new password logs in")

    temp = c.json("/user/create", {"user": "temp", "hash": stored_digest("temp", "t")}, admin, "a second user")
    c.refused("/user/delete", {"id": temp["id"]}, user, 401, "/user/delete with a user's session")
    c.refused("/user/delete", {"id": "1"}, admin, 400, "/user/delete with a string id")
    c.refused("/user/delete", {"id": 1}, admin, 401, "/user/delete of the administrator")
    c.ok("/user/delete", {"id": temp["id"]}, admin, "/user/delete")
    c.refused("/user/delete", {"id": temp["id"]}, admin, 400, "/user/delete of a deleted user")
    check(c.login("temp", "t")[0] == 401, "the deleted user no longer logs in")

    c.ok("/user/stats/traffic", {"user": "uma"}, user, "/user/stats/traffic")
    c.refused("/user/stats/traffic", {"user": 5}, user, 400, "/user/stats/traffic with a numeric user")
    c.refused("/user/stats/traffic", {"user": "uma"}, None, 401, "/user/stats/traffic without a session")
    c.ok("/user/stats/traffic/reset", {"user": "uma"}, admin, "/user/stats/traffic/reset")
    c.refused("/user/stats/traffic/reset", {"user": "uma"}, user, 401, "/user/stats/traffic/reset as a user")
    c.refused("/user/stats/traffic/reset", {"user": []}, admin, 400, "/user/stats/traffic/reset with an array")

    c.ok("/ping", None, user, "/ping with a session")
    c.refused("/ping", None, None, 401, "/ping without a session")
    c.refused("/ping", None, "session=" + "0" * 64, 401, "/ping with an unknown session")
    return admin, user


def documents(c, admin, user, manifest):
    """Routes 8 to 13; returns the uploaded documents with their ids."""
    docs = []
    for i, entry in enumerate(manifest["documents"]):
        with open(entry["path"], "rb") as f:
            data = f.read()
        name, uid = "doc%d%s" % (i, entry["ext"]), "uid-%d" % i
        reply = c.json("/document/create", {"name": name, "uid": uid, "title": "t"}, user, "/document/create " + name)
        doc_id = reply["id"]
        status, _, payload = c.call("PUT", "/document/upload/%d" % doc_id, data, user)
        check(status == 201 and payload == b"", "/document/upload answers 201 without a body")
        docs.append(dict(entry, id=doc_id, name=name, uid=uid, data=data))
    c.refused("/document/create", {"name": "x.ztd", "uid": "u", "title": 1}, user, 400,
              "/document/create with a numeric title")
    c.refused("/document/create", {"name": "x.ztd", "uid": "u", "title": "t"}, None, 401,
              "/document/create without a session")
    status, _, _ = c.call("PUT", "/document/upload/%d" % docs[0]["id"], docs[0]["data"], None)
    check(status == 401, "/document/upload without a session answers 401")

    status, r, payload = c.call("GET", "/document/list", session=user)
    listed = {d["id"]: d for d in json.loads(payload)["documents"]}
    check(status == 200 and r.getheader("Content-Type") == "application/json", "/document/list answers JSON")
    for d in docs:
        row = listed.get(d["id"], {})
        check(list(row.keys()) == ["id", "uid", "name", "title", "size", "modified"] and row["name"] == d["name"]
              and row["size"] == len(d["data"]), "/document/list names %s with its size" % d["name"])
    check(c.call("GET", "/document/list")[0] == 401, "/document/list without a session answers 401")

    for d in docs:
        status, _, payload = c.post("/document/download", {"id": d["id"]}, user, {"Accept-Encoding": "gzip"})
        check(status == 200 and gzip.decompress(payload) == d["data"], "/document/download gives the uploaded bytes")
    c.refused("/document/download", {"id": str(docs[0]["id"])}, user, 400, "/document/download with a string id")
    c.refused("/document/download", {"id": docs[0]["id"]}, None, 401, "/document/download without a session")

    reply = c.json("/document/match", {"name": docs[1]["name"], "uid": docs[1]["uid"]}, user, "/document/match")
    check(reply == {"id": docs[1]["id"]}, "/document/match finds the document by name and uid")
    reply = c.json("/document/match", {"name": docs[1]["name"], "uid": "other"}, user, "/document/match, no uid")
    check(reply == {"id": -1}, "/document/match with another uid answers -1")
    c.refused("/document/match", {"name": docs[1]["name"]}, user, 400, "/document/match without a uid")

    spare = c.json("/document/create", {"name": "spare.ztd", "uid": "s", "title": "s"}, user, "a spare record")
    c.refused("/document/delete", {"id": spare["id"]}, user, 401, "/document/delete as a user")
    c.refused("/document/delete", {"id": [spare["id"]]}, admin, 400, "/document/delete with an array id")
    c.ok("/document/delete", {"id": spare["id"]}, admin, "/document/delete")
    status, _, payload = c.call("GET", "/document/list", session=user)
    check(spare["id"] not in [d["id"] for d in json.loads(payload)["documents"]], "the deleted record is gone")
    return docs


def reading(c, user, doc, names):
    """Routes 14, 15, 18, 22, 24, 28."""
    base = {"id": doc["id"], "password": doc["password"]}
    tree = tree_of(c, user, base)
    check(tree["title"] == doc["title"] and len(tree["notes"]) == len(names), "the tree lists every note")
    c.refused("/document/tree", {"id": doc["id"], "password": 0}, user, 400, "/document/tree with a numeric password")
    c.refused("/document/tree", base, None, 401, "/document/tree without a session")
    b = names["B"]
    status, r, payload = c.post("/document/note", dict(base, note=b), user)
    check(status == 200 and r.getheader("Content-Type") == "text/html" and b"hello &lt;world&gt;" in payload,
          "/document/note answers the note's HTML")
    c.refused("/document/note", dict(base, note="missing"), user, 404, "/document/note of a missing note")
    c.refused("/document/note", dict(base, note=[b]), user, 400, "/document/note with an array note")
    status, _, payload = c.post("/document/branch", dict(base, note=names["Root"]), user)
    check(status == 200 and payload.count(b"<DT>") == 3, "/document/branch answers the branch of three notes")
    c.refused("/document/branch", dict(base, note=5), user, 400, "/document/branch with a numeric note")
    reply = c.json("/document/note/title", dict(base, note=b), user, "/document/note/title")
    check(reply == {"title": "B"}, "/document/note/title answers the title")
    c.refused("/document/note/title", dict(base, note="missing"), user, 400, "/document/note/title of a missing note")
    reply = c.json("/document/note/attachment", dict(base, note=b, pos=0), user, "/document/note/attachment")
    check(reply["title"] == "a.bin" and reply["size"] == 54 and len(b64_reply(reply["data"])) == 54,
          "/document/note/attachment answers the first attachment's bytes")
    c.refused("/document/note/attachment", dict(base, note=b, pos=2), user, 400,
              "/document/note/attachment past the list")
    c.refused("/document/note/attachment", dict(base, note=b, pos="0"), user, 400,
              "/document/note/attachment with a string position")
    status, r, payload = c.post("/document/note/properties", dict(base, note=b), user)
    check(status == 200 and r.getheader("Content-Type") == "text/html" and b"hello" not in payload,
          "/document/note/properties answers HTML without the text")
    c.refused("/document/note/properties", dict(base, note="missing"), user, 404,
              "/document/note/properties of a missing note")
    c.refused("/document/note/properties", dict(base, id=str(doc["id"]), note=b), user, 400,
              "/document/note/properties with a string document id")
    return tree


def writing(c, user, doc, names):
    """Routes 17, 19, 20, 21, 23, 25, 26, 29."""
    base = {"id": doc["id"], "password": doc["password"]}
    b, cn, e = names["B"], names["C"], names["E"]

    status, _, note_html = c.post("/document/note", dict(base, note=cn), user)
    check(status == 200 and b"child text" in note_html, "the note C reads back")
    written = note_html.decode().replace("child text", "rewritten child")
    c.ok("/document/note/write", dict(base, note=cn, data=written), user, "/document/note/write")
    check(b"rewritten child" in c.post("/document/note", dict(base, note=cn), user)[2], "the written text reads back")
    c.refused("/document/note/write", dict(base, note=cn, data="<html>no note</html>"), user, 400,
              "/document/note/write of HTML without a note")
    c.refused("/document/note/write", dict(base, note="missing", data=written), user, 400,
              "/document/note/write to a missing note")

    c.ok("/document/note/rename", dict(base, note=cn, title="C renamed"), user, "/document/note/rename")
    check(c.json("/document/note/title", dict(base, note=cn), user, "title")["title"] == "C renamed",
          "the new title reads back")
    c.refused("/document/note/rename", dict(base, note=cn, title=""), user, 400, "/document/note/rename to nothing")

    c.ok("/document/note/move", dict(base, note=cn, pid="", pos=0, modified=1700000000), user, "/document/note/move")
    moved = notes_of(tree_of(c, user, base))[cn]
    check(moved["pid"] == "" and moved["pos"] == 0 and moved["modified"] == 1700000000,
          "the moved note stands at the top first, with the time sent")
    c.refused("/document/note/move", dict(base, note=cn, pid="", pos=0), user, 400,
              "/document/note/move to the place the note has")
    c.refused("/document/note/move", dict(base, note=cn, pid="", pos="1"), user, 400,
              "/document/note/move with a string position")

    data = b"attached over tls \x00\xff" * 3
    att = dict(base, note=b, pos=1, title="new.bin", created=1600000000, size=len(data),
               hash=hashlib.sha1(data).hexdigest(), data=b64_url(data), code="code-new")
    c.ok("/document/note/attachment/create", att, user, "/document/note/attachment/create")
    reply = c.json("/document/note/attachment", dict(base, note=b, pos=0, code="code-new"), user, "attachment read")
    check(reply["title"] == "new.bin" and b64_reply(reply["data"]) == data and reply["created"] == 1600000000,
          "the created attachment reads back by its code")
    c.refused("/document/note/attachment/create", dict(att, title=""), user, 400,
              "/document/note/attachment/create with an empty title")
    c.refused("/document/note/attachment/create", dict(att, size="1"), user, 400,
              "/document/note/attachment/create with a string size")
    c.ok("/document/note/attachment/delete", dict(base, note=b, pos=0, code="code-a"), user,
         "/document/note/attachment/delete by code")
    atts = notes_of(tree_of(c, user, base))[b]["attachments"]
    check([a["code"] for a in atts] == ["code-new", "code-b"], "the attachment named by its code is gone")
    c.refused("/document/note/attachment/delete", dict(base, note=b, pos=5), user, 400,
              "/document/note/attachment/delete past the list")

    status, _, props_html = c.post("/document/note/properties", dict(base, note=b), user)
    check(status == 200 and b"colour" in props_html, "the properties of B carry its custom property")
    c.ok("/document/note/properties/write", dict(base, note=e, data=props_html.decode()), user,
         "/document/note/properties/write")
    check(b"colour" in c.post("/document/note/properties", dict(base, note=e), user)[2],
          "the written properties read back from E")
    c.refused("/document/note/properties/write", dict(base, note=e, data="no note"), user, 400,
              "/document/note/properties/write of text without a note")

    status, _, branch_html = c.post("/document/branch", dict(base, note=e), user)
    check(status == 200, "the branch of E reads")
    c.ok("/document/note/delete", dict(base, note=e), user, "/document/note/delete")
    check(e not in notes_of(tree_of(c, user, base)), "the deleted note is gone from the tree")
    c.ok("/document/note/delete", dict(base, note=e), user, "/document/note/delete of a missing note")
    c.refused("/document/note/delete", dict(base, note=7), user, 400, "/document/note/delete with a numeric note")
    c.ok("/document/branch/create", dict(base, pid="", pos=-1, data=branch_html.decode()), user,
         "/document/branch/create")
    back = notes_of(tree_of(c, user, base)).get(e)
    check(back is not None and back["pid"] == "" and back["pos"] == 3, "the branch lands last at the top level")
    c.refused("/document/branch/create", dict(base, pid="", pos=-1, data="no notes"), user, 400,
              "/document/branch/create of text without notes")
    c.refused("/document/branch/create", dict(base, password="wrong", pid="", pos=-1, data=branch_html.decode()),
              user, 400, "/document/branch/create with a wrong password")


def properties(c, user, doc):
    """Routes 30 to 36; returns what the document now holds."""
    base = {"id": doc["id"], "password": doc["password"]}
    t = 1800000000
    c.ok("/document/title/write", dict(base, title="New title", props_modified=t), user, "/document/title/write")
    check(tree_of(c, user, base)["title"] == "New title", "the tree has the new title")
    c.refused("/document/title/write", dict(base, title="x", props_modified=-1), user, 400,
              "/document/title/write with a negative time")
    c.ok("/document/author/write", dict(base, author="Ann", props_modified=t), user, "/document/author/write")
    c.refused("/document/author/write", dict(base, author=1, props_modified=t), user, 400,
              "/document/author/write with a numeric author")
    c.ok("/document/readonly/write", dict(base, read_only=True, props_modified=t), user, "/document/readonly/write")
    c.refused("/document/readonly/write", dict(base, read_only=1, props_modified=t), user, 400,
              "/document/readonly/write with a numeric flag")
    props = [{"name": "k1", "value": "v1"}, {"name": "k2", "value": "v2"}]
    c.ok("/document/properties/write", dict(base, properties=props, props_modified=t), user,
         "/document/properties/write")
    c.refused("/document/properties/write", dict(base, properties={"name": "x"}, props_modified=t), user, 400,
              "/document/properties/write with an object")
    marks = [{"name": "first\nline", "path": "some-note"}]
    c.ok("/document/bookmarks/write", dict(base, bookmarks=marks, props_modified=t + 1), user,
         "/document/bookmarks/write")
    c.refused("/document/bookmarks/write", dict(base, bookmarks="x", props_modified=t), user, 400,
              "/document/bookmarks/write with a string")
    reply = c.json("/document/properties", base, user, "/document/properties")
    check(reply == {"properties": props, "props_modified": t + 1}, "the properties and their time read back")
    reply = c.json("/document/bookmarks", base, user, "/document/bookmarks")
    check(reply == {"bookmarks": [{"name": "first line", "path": "some-note"}], "props_modified": t + 1},
          "the bookmarks read back, the line feed as a space")
    c.refused("/document/properties", {"id": doc["id"]}, user, 400, "/document/properties without a password")
    c.refused("/document/bookmarks", base, None, 401, "/document/bookmarks without a session")
    return t + 1


def comparison(c, user, main_doc, same, names, props_time):
    """Route 16 after the writes: what each write left for the client to take,
    refusals, and a snapshot with a parent cycle."""
    base = {"id": main_doc["id"], "password": main_doc["password"]}
    ops = compare(c, user, main_doc, same, "/document/compare after the writes")
    by_code = {}
    for op in ops:
        by_code.setdefault(op["op"], []).append(op)
    check([o["op"] for o in ops if o["id"] == ""] == [9, 12, 13, 11, 10],
          "the document-level operations come first, in their order")
    title_op = by_code[9][0]
    check(title_op["local"] and title_op["title"] == "New title" and title_op["modified"] == props_time,
          "the new title is to be taken from the server, with the server's time")
    check(by_code[13][0]["title"] == "Ann", "the author operation names the server's author")
    cn = names["C"]
    check(any(o["id"] == cn and o["local"] and o["pid"] == "" for o in by_code.get(4, [])),
          "the moved note is reported moved, to its new parent")
    # The rewritten HTML kept the note's hash, so the new text shows as a new time.
    check(any(o["id"] == cn and o["local"] for o in by_code.get(3, []) + by_code.get(8, [])) and
          any(o["id"] == cn and o["title"] == "C renamed" for o in by_code.get(5, [])),
          "the rewritten and renamed note is reported by content or time, and by title")
    check(any(o["id"] == names["B"] and o["pid"] == "code-new" and o["local"] for o in by_code.get(6, [])),
          "the attachment created on the server is to be taken by the client")
    check(not any(o["pid"] == "code-a" and o["op"] == 6 for o in ops),
          "the attachment deleted on the server is not offered to the client")
    check(any(o["id"] == names["B"] and o["pid"] == "code-a" and o["local"] for o in by_code.get(7, [])),
          "the client is told to delete the attachment the server deleted")
    gone = dict(same, notes=same["notes"] + [dict(same["notes"][0], id="x" * 22, pid="")])
    ops = compare(c, user, main_doc, gone, "/document/compare with a note the server never had")
    check(any(o["op"] == 1 and o["id"] == "x" * 22 and not o["local"] for o in ops),
          "a note only the client has is to be sent to the server")
    cyclic = dict(same, notes=[dict(same["notes"][0], id="p" * 22, pid="q" * 22),
                               dict(same["notes"][0], id="q" * 22, pid="p" * 22)])
    compare(c, user, main_doc, cyclic, "/document/compare of a snapshot with a parent cycle")
    c.refused("/document/compare", dict(base, title="t", notes={}), user, 400, "/document/compare with object notes")
    c.refused("/document/compare", dict(base, notes=[]), user, 400, "/document/compare without a title")
    c.refused("/document/compare", dict(base, title="t", notes=[]), None, 401, "/document/compare without a session")


def scenario_routes(port, cert, fingerprint, password, manifest_path):
    with open(manifest_path) as f:
        manifest = json.load(f)
    c = Client(port, cert, fingerprint)
    admin, user = users_and_sessions(c, password)
    docs = documents(c, admin, user, manifest)
    main_doc = docs[0]
    locked = [d for d in docs if d["password"]][0]
    names = main_doc["names"]
    base = {"id": main_doc["id"], "password": main_doc["password"]}

    tree = reading(c, user, main_doc, names)
    same = snapshot(tree, main_doc["props"])
    unchanged = compare(c, user, main_doc, same, "/document/compare of the unchanged copy")
    check(unchanged == [],
          "the unchanged copy compares without operations %s" % unchanged)
    for d in docs:
        key = {"id": d["id"], "password": d["password"]}
        ops = compare(c, user, d, snapshot(tree_of(c, user, key), d["props"]), "compare of %s unchanged" % d["name"])
        check(ops == [], "%s compares unchanged without operations %s" % (d["name"], ops))
    lbase = {"id": locked["id"], "password": locked["password"]}
    for path in ("/document/tree", "/document/compare", "/document/note/write", "/document/properties"):
        body = dict(same, id=locked["id"], password=locked["password"] + "x", note=names["B"], data="x")
        c.refused(path, body, user, 403, "%s with a wrong document password" % path)
    check(len(tree_of(c, user, lbase)["notes"]) == len(names), "the encrypted document opens with its password")

    writing(c, user, main_doc, names)
    props_time = properties(c, user, main_doc)

    comparison(c, user, main_doc, same, names, props_time)

    status, r, payload = c.call("GET", "/log", session=admin)
    text = gzip.decompress(payload).decode("utf-8", "replace")
    check(status == 200 and r.getheader("Content-Encoding") == "gzip" and "POST /document/note/write" in text,
          "/log answers the gzip log with the requests")
    check("hello" not in text and "New title" not in text, "/log holds no note text or title")
    check(c.call("GET", "/log", session=user)[0] == 401, "/log with a user's session answers 401")

    c.ok("/logout", None, user, "/logout")
    c.refused("/logout", None, user, 401, "/logout of an ended session")
    c.refused("/ping", None, user, 401, "/ping after /logout")
    c.ok("/logout", None, admin, "/logout of the administrator")


# ---------------------------------------------------------------- sync round

def download(c, s, doc_id, out):
    status, _, payload = c.post("/document/download", {"id": doc_id}, s)
    check(status == 200 and payload, "/document/download of document %d" % doc_id)
    with open(out, "wb") as f:
        f.write(payload)


def scenario_sync_start(port, cert, fingerprint, password, path, out):
    c = Client(port, cert, fingerprint)
    status, admin = c.login("admin", password)
    check(status == 200, "admin logs in")
    c.json("/user/create", {"user": SYNC_USER, "hash": stored_digest(SYNC_USER, SYNC_PASSWORD)}, admin, "user")
    status, s = c.login(SYNC_USER, SYNC_PASSWORD)
    check(status == 200, "the user logs in")
    doc_id = c.json("/document/create", {"name": "synced" + os.path.splitext(path)[1], "uid": "sync", "title": "s"}, s, "create")["id"]
    with open(path, "rb") as f:
        status, _, _ = c.call("PUT", "/document/upload/%d" % doc_id, f.read(), s)
    check(status == 201, "the document is uploaded")
    download(c, s, doc_id, out)
    print("DOCID %d" % doc_id, flush=True)


class Applier:
    """Brings the server's copy to the client's by the operations of one
    comparison, through the note, attachment and property routes."""

    def __init__(self, c, s, doc, local):
        self.c, self.s, self.local = c, s, local
        self.base = dict(doc)
        self.notes = local["notes"]
        self.props = local["document"]

    def note_op(self, op):
        code, nid = op["op"], op["id"]
        mine = self.notes.get(nid)
        if code == 1 and op["local"]:
            check(nid in self.local["deleted_notes"], "the note only the server has was deleted here")
            self.c.ok("/document/note/delete", dict(self.base, note=nid), self.s, "delete note %s" % nid)
        elif code == 1:
            self.c.ok("/document/branch/create", dict(self.base, pid=op["pid"], pos=op["pos"], data=mine["branch"]),
                      self.s, "send the new branch %s" % nid)
        elif code == 3:
            check(not op["local"], "the changed text is this copy's")
            self.c.ok("/document/note/write", dict(self.base, note=nid, data=mine["html"]), self.s,
                      "write note %s" % nid)
        elif code == 4:
            check(not op["local"], "the move is this copy's")
            self.c.ok("/document/note/move", dict(self.base, note=nid, pid=op["pid"], pos=op["pos"],
                                                   modified=op["modified"]), self.s, "move note %s" % nid)
        elif code == 5:
            check(not op["local"], "the new title is this copy's")
            self.c.ok("/document/note/rename", dict(self.base, note=nid, title=op["title"]), self.s,
                      "rename note %s" % nid)
        elif code == 8:
            check(not op["local"], "the newer time is this copy's")
            self.c.ok("/document/note/properties/write", dict(self.base, note=nid, data=mine["html"]), self.s,
                      "write the properties of note %s" % nid)
        else:
            fail("unexpected note operation %s" % op)

    def attachment_op(self, op):
        nid, code, pos = op["id"], op["pid"], op["pos"]
        if op["op"] == 6 and op["local"]:
            check(code in self.local["deleted_atts"], "the attachment only the server has was deleted here")
            self.c.ok("/document/note/attachment/delete", dict(self.base, note=nid, pos=pos, code=code), self.s,
                      "delete attachment %s" % code)
        elif op["op"] == 6:
            att = self.notes[nid]["attachments"][pos]
            check(att["code"] == code, "the attachment to send is the one at its position")
            body = dict(self.base, note=nid, pos=pos, title=att["name"], created=att["created"], size=att["size"],
                        hash=att["hash"], data=b64_url(bytes.fromhex(att["hex"])), code=code)
            self.c.ok("/document/note/attachment/create", body, self.s, "send attachment %s" % code)
        else:
            fail("unexpected attachment operation %s" % op)

    def document_op(self, op):
        check(not op["local"], "the document-level change %d is this copy's" % op["op"])
        p, t = self.props, self.props["props_modified"]
        route, member = {9: ("/document/title/write", {"title": p["title"]}),
                         10: ("/document/properties/write", {"properties": p["properties"]}),
                         11: ("/document/bookmarks/write", {"bookmarks": p["bookmarks"]}),
                         12: ("/document/readonly/write", {"read_only": p["read_only"]}),
                         13: ("/document/author/write", {"author": p["author"]})}[op["op"]]
        self.c.ok(route, dict(self.base, props_modified=t, **member), self.s, "%s" % route)

    def apply(self, ops):
        # Removals first, then new notes, so moves and writes find every
        # note they name; document-level values last.
        order = lambda op: (0 if op["op"] == 1 and op["local"] else 1 if op["op"] == 1 else 2 if op["id"] else 3)
        for op in sorted(ops, key=order):
            if op["id"] == "":
                self.document_op(op)
            elif op["op"] in (6, 7):
                self.attachment_op(op)
            else:
                self.note_op(op)


def scenario_sync_round(port, cert, fingerprint, doc_id, password, same_path, local_path, out):
    with open(same_path) as f:
        same = json.load(f)
    with open(local_path) as f:
        local = json.load(f)
    c = Client(port, cert, fingerprint)
    status, s = c.login(SYNC_USER, SYNC_PASSWORD)
    check(status == 200, "the user logs in")
    doc = {"id": doc_id, "password": password}

    check(compare(c, s, doc, same["compare"], "compare of the downloaded copy") == [],
          "the downloaded copy compares without operations")
    ops = compare(c, s, doc, local["compare"], "compare of the changed copy")
    for op in ops:
        print("op %s" % json.dumps(op), flush=True)
    got = sorted([op["op"], op["id"], op["local"]] for op in ops)
    check(got == sorted(local["expected"]), "the comparison reports exactly the local changes")
    Applier(c, s, doc, local).apply(ops)
    check(compare(c, s, doc, local["compare"], "compare after the sync") == [],
          "after the operations are applied the copies compare without operations")
    download(c, s, doc_id, out)


def main():
    if len(sys.argv) < 5:
        fail("usage: e2e_routes_client.py SCENARIO PORT CERT FINGERPRINT ARGS...")
    scenario, port, cert, fingerprint, args = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
    if scenario == "routes":
        scenario_routes(port, cert, fingerprint, args[0], args[1])
    elif scenario == "sync-start":
        scenario_sync_start(port, cert, fingerprint, args[0], args[1], args[2])
    elif scenario == "sync-round":
        scenario_sync_round(port, cert, fingerprint, int(args[0]), args[1], args[2], args[3], args[4])
    else:
        fail("unknown scenario " + scenario)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
