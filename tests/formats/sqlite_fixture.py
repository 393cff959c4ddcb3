#!/usr/bin/env python3
"""SQLite document fixtures and an independent reader, with Python's sqlite3.

  make VERSION PATH [--icons-index]  a document of format version VERSION
                                     (0..21; the layout each upgrade step
                                     implies) holding the fixed sample notes
  current N PATH                     a version-22 document of N notes
  hostile KIND PATH                  a damaged or crafted version-22 document
  dump PATH                          JSON of what the file holds
  trylock PATH                       exit 0 when the write lock is free
"""
import hashlib
import json
import os
import struct
import sys
import zlib
import sqlite3

# Sample notes: id, title, text, parent, position.
NOTES = [
    ("idAlpha000000000000001", "Alpha", "Hello world", "", 0),
    ("idBeta0000000000000002", "Beta", "Child text", "idAlpha000000000000001", 0),
    ("idGamma000000000000003", "Gamma", "Third note with a link", "", 1),
    ("idDelta000000000000004", "Delta", "Fourth", "idAlpha000000000000001", 1),
]
TASK = (1700000000, 1700003600, None, 1800000000, None, 2, 1, 0, "/bin/true", "ding.wav", 3)
ATT_DATA = b"attach-\x00-bytes"


def png_bytes():
    """A 1x1 red PNG, built by hand."""
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"\x00\xff\x00\x00"
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


CURRENT_NOTES = """CREATE TABLE IF NOT EXISTS [notes] (  [note_id] VARCHAR(30)  UNIQUE NOT NULL PRIMARY KEY,
  [note_title] TEXT  NOT NULL,  [note_text] TEXT  NULL,  [note_clone_id] VARCHAR(30) NULL,
  [date_created] INTEGER  NULL,  [date_modified] INTEGER  NULL,  [icon_type] INTEGER  NULL,
  [icon_info] VARCHAR(2048)  NULL,  [is_finished] BOOLEAN  NOT NULL,  [is_readonly] BOOLEAN  NULL,
  [is_template] BOOLEAN  NULL,  [syntax_highlight] VARCHAR(120) NULL,  [use_custom_txt_color] BOOLEAN  NULL,
  [use_custom_bkg_color] BOOLEAN  NULL,  [use_custom_font] BOOLEAN  NULL,  [custom_txt_color] VARCHAR(50)  NULL,
  [custom_bkg_color] VARCHAR(50)  NULL,  [custom_font] VARCHAR(255)  NULL,
  [use_custom_note_bkg_color] BOOLEAN  NULL,  [custom_note_bkg_color] VARCHAR(50)  NULL,
  [hash]  VARCHAR(64) NULL,  [hash_html]  VARCHAR(64) NULL,  [icon_file_title] VARCHAR(255)  NULL,
  [icon_file_data] BLOB  NULL,  [icon_file_is_png] BOOLEAN  NULL,  [note_pid] VARCHAR(30) NULL,
  [note_pos] INTEGER NULL,  [is_expanded] BOOLEAN NULL,  [task_created_at] INTEGER NULL,
  [task_due_at] INTEGER NULL,  [task_completed_at] INTEGER NULL,  [task_expire_at] INTEGER NULL,
  [task_last_acknowledged_at] INTEGER NULL,  [task_priority] INTEGER NULL,  [task_status] INTEGER NULL,
  [task_repeating] INTEGER NULL,  [task_script_path] TEXT NULL,  [task_alarm_sound] TEXT NULL,
  [task_alarm_mode] INTEGER NULL )"""

CURRENT_OTHERS = [
    "CREATE TABLE [options] ([id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [opt_name] VARCHAR(40) UNIQUE NOT NULL, [opt_value] VARCHAR(255) NULL)",
    "CREATE TABLE [images] ([image_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, [note_offset] INTEGER NULL, [image_title] VARCHAR(255) NULL, [image_data] BLOB NULL, [is_png] BOOLEAN NULL)",
    "CREATE TABLE [attachments] ([att_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [att_code] VARCHAR(30) NULL, [note_id] VARCHAR(30) NULL, [note_pos] INTEGER NULL, [att_title] VARCHAR(255) NOT NULL, [att_data] BLOB NOT NULL, [att_size] INTEGER NOT NULL DEFAULT 0, [date_created] INTEGER NULL, [hash] VARCHAR(64) NULL, [att_target] VARCHAR(64) NULL)",
    "CREATE TABLE [formatting] ([fmt_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, [note_offset] INTEGER NULL, [fmt_tag] INTEGER NULL, [fmt_color] VARCHAR(50) NULL, [fmt_font] VARCHAR(255) NULL, [fmt_value] INTEGER NULL)",
    "CREATE TABLE [tags] ([tag_id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [tag_name] TEXT UNIQUE NOT NULL)",
    "CREATE TABLE [tags_notes] ([id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) NOT NULL, [tag_id] INTEGER NOT NULL)",
    "CREATE TABLE [links] ([lnk_id] INTEGER UNIQUE NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) NOT NULL, [note_offset] INTEGER NULL, [lnk_length] INTEGER NULL, [target_url] TEXT NULL, [target_note_id] VARCHAR(30) NULL)",
    "CREATE TABLE [bookmarks] ([id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [node_id] VARCHAR(30) NOT NULL, [book_title] VARCHAR(255) NOT NULL, [book_pos] INTEGER UNIQUE NOT NULL)",
    "CREATE TABLE [custom_properties] ([id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, [prop_name] VARCHAR(40) NOT NULL, [prop_value] VARCHAR(255) NULL)",
    "CREATE TABLE [anchors] ([anc_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, [anc_name] VARCHAR(255) NOT NULL, [anc_offset] INTEGER NOT NULL)",
    "CREATE TABLE [deletions] ([del_id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) UNIQUE NOT NULL)",
    "CREATE TABLE [deletions_attachments] ([del_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [att_code] VARCHAR(30) NOT NULL)",
]

CURRENT_INDEXES = [
    ("IDX_LINKS", "links", "[note_id] DESC"), ("IDX_TAGS_NOTES", "tags_notes", "[note_id] DESC"),
    ("IDX_ATTACHMENTS", "attachments", "[note_id] DESC"), ("IDX_FORMATTING", "formatting", "[note_id] DESC"),
    ("IDX_IMAGES", "images", "[note_id] DESC"), ("IDX_FORMATTING_NOTE_OFFSET", "formatting", "[note_offset] ASC"),
    ("IDX_LINKS_NOTE_OFFSET", "links", "[note_offset] ASC"), ("IDX_NOTE_HASH", "notes", "[hash] DESC"),
    ("IDX_NOTE_HASH_HTML", "notes", "[hash_html] DESC"), ("IDX_DELETIONS_NOTE", "deletions", "[note_id] DESC"),
    ("IDX_DELETIONS_ATT_NOTE", "deletions_attachments", "[att_code] DESC"),
]


def make_version(version, path, icons_index):
    """A file of `version` as the upgrade steps imply it: the version-1 layout
    plus every column and table the steps below `version` add, in the order
    they add them (ALTER TABLE appends)."""
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    ex = db.execute
    if version == 0:
        ex("CREATE TABLE unrelated (x INTEGER)")
        db.commit()
        db.close()
        return
    V = version
    ex("CREATE TABLE [notes] ([note_id] VARCHAR(30) UNIQUE NOT NULL PRIMARY KEY, [note_title] TEXT NOT NULL, "
       "[note_text] TEXT NULL, [date_created] INTEGER NULL, [date_modified] INTEGER NULL, [icon_type] INTEGER NULL, "
       "[icon_info] VARCHAR(2048) NULL, [is_finished] BOOLEAN NOT NULL, [is_task] BOOLEAN NOT NULL DEFAULT 0)")
    ex("CREATE TABLE [notes_tree] ([note_id] VARCHAR(30) UNIQUE NOT NULL, [note_pid] VARCHAR(30) NULL, "
       "[note_pos] INTEGER NULL, [is_expanded] BOOLEAN NULL)")
    ex("CREATE INDEX [IDX_NOTES_TREE] ON [notes_tree] ([note_pid] DESC)")
    ex("CREATE TABLE [images] ([image_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, "
       "[note_offset] INTEGER NULL, [image_title] VARCHAR(255) NULL, [image_data] BLOB NULL, [is_png] BOOLEAN NULL)")
    ex("CREATE TABLE [attachments] ([att_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, "
       "[note_pos] INTEGER NULL, [att_title] VARCHAR(255) NOT NULL, [att_data] BLOB NOT NULL, [date_created] INTEGER NULL)")
    ex("CREATE TABLE [formatting] ([fmt_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, "
       "[note_offset] INTEGER NULL, [fmt_tag] INTEGER NULL, [fmt_color] VARCHAR(50) NULL, [fmt_font] VARCHAR(255) NULL)")
    ex("CREATE TABLE [tags] ([tag_id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [tag_name] TEXT UNIQUE NOT NULL)")
    ex("CREATE TABLE [tags_notes] ([id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) NOT NULL, "
       "[tag_id] INTEGER NOT NULL)")
    if V >= 21:
        ex("CREATE TABLE [links] ([lnk_id] INTEGER UNIQUE NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) NOT NULL, "
           "[note_offset] INTEGER NULL, [lnk_length] INTEGER NULL, [target_url] TEXT NULL, [target_note_id] VARCHAR(30) NULL)")
    else:
        ex("CREATE TABLE [links] ([lnk_id] INTEGER UNIQUE NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) NOT NULL, "
           "[note_offset] INTEGER NULL, [lnk_text] TEXT NULL, [target_url] TEXT NULL, [target_note_id] VARCHAR(30) NULL)")
    for name, table, col in [("IDX_LINKS", "links", "note_id"), ("IDX_TAGS_NOTES", "tags_notes", "note_id"),
                             ("IDX_ATTACHMENTS", "attachments", "note_id"),
                             ("IDX_FORMATTING", "formatting", "note_id"), ("IDX_IMAGES", "images", "note_id")]:
        ex("CREATE INDEX [%s] ON [%s] ([%s] DESC)" % (name, table, col))

    def add(table, coldef):
        ex("ALTER TABLE [%s] ADD %s" % (table, coldef))

    if V >= 2:
        add("notes", "[is_readonly] BOOLEAN NULL")
        add("notes", "[is_template] BOOLEAN NULL")
        ex("CREATE TABLE [options] ([id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [opt_name] VARCHAR(40) UNIQUE NOT NULL, [opt_value] VARCHAR(255) NULL)")
        ex("CREATE TABLE [bookmarks] ([id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [node_id] VARCHAR(30) NOT NULL, [book_title] VARCHAR(255) NOT NULL, [book_pos] INTEGER UNIQUE NOT NULL)")
        ex("CREATE TABLE [tasks] ([task_id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) UNIQUE NOT NULL, "
           "[date_created] INTEGER NULL, [date_due] INTEGER NULL, [date_completed] INTEGER NULL, [date_expire] INTEGER NULL, "
           "[date_last_acknowledged] INTEGER NULL, [task_priority] INTEGER NULL, [task_status] INTEGER NULL, [task_repeating] INTEGER NULL)")
        ex("CREATE INDEX [IDX_FORMATTING_NOTE_OFFSET] ON [formatting]([note_offset] ASC)")
        ex("CREATE INDEX [IDX_LINKS_NOTE_OFFSET] ON [links]([note_offset] ASC)")
    if V >= 3:
        add("notes", "[note_clone_id] VARCHAR(30) NULL")
    if V >= 4:
        add("notes", "[syntax_highlight] VARCHAR(120) NULL")
    if V >= 5:
        add("tasks", "[alarm_sound] TEXT NULL")
    if V >= 6:
        add("formatting", "[fmt_value] INTEGER NULL")
    if V >= 7:
        ex("CREATE TABLE [custom_properties] ([id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, "
           "[prop_name] VARCHAR(40) UNIQUE NOT NULL, [prop_value] VARCHAR(255) NULL)")
    if V >= 8:
        for c in ["[use_custom_txt_color] BOOLEAN NULL", "[use_custom_bkg_color] BOOLEAN NULL",
                  "[use_custom_font] BOOLEAN NULL", "[custom_txt_color] VARCHAR(50) NULL",
                  "[custom_bkg_color] VARCHAR(50) NULL", "[custom_font] VARCHAR(255) NULL"]:
            add("notes", c)
    if V >= 9:
        ex("CREATE TABLE [icons] ([icon_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, "
           "[image_title] VARCHAR(255) NULL, [image_data] BLOB NULL, [is_png] BOOLEAN NULL)")
        if icons_index:
            ex("CREATE INDEX [IDX_ICONS] ON [icons] ([note_id] DESC)")
    if V >= 10:
        add("attachments", "[att_size] INTEGER NOT NULL DEFAULT 0")
    if V >= 11:
        add("notes", "[use_custom_note_bkg_color] BOOLEAN NULL")
        add("notes", "[custom_note_bkg_color] VARCHAR(50) NULL")
    if V >= 12:
        add("notes", "[hash] VARCHAR(64) NULL")
        add("attachments", "[hash] VARCHAR(64) NULL")
    if V >= 13:
        add("notes", "[hash_html] VARCHAR(64) NULL")
    if V >= 14:
        ex("CREATE TABLE [anchors] ([anc_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [note_id] VARCHAR(30) NULL, "
           "[anc_name] VARCHAR(255) NOT NULL, [anc_offset] INTEGER NOT NULL)")
    if V >= 15:
        ex("CREATE INDEX [IDX_NOTE_HASH] ON [notes] ([hash] DESC)")
        ex("CREATE INDEX [IDX_NOTE_HASH_HTML] ON [notes] ([hash_html] DESC)")
    if V >= 16:
        ex("CREATE TABLE [deletions] ([del_id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, [note_id] VARCHAR(30) UNIQUE NOT NULL)")
    if V >= 17:
        add("tasks", "[script_path] TEXT NULL")
    if V >= 18:
        ex("CREATE INDEX [IDX_DELETIONS_NOTE] ON [deletions] ([note_id] DESC)")
        ex("CREATE TABLE [deletions_attachments] ([del_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, [att_code] VARCHAR(30) NOT NULL)")
        ex("CREATE INDEX [IDX_DELETIONS_ATT_NOTE] ON [deletions_attachments] ([att_code] DESC)")
        add("attachments", "[att_code] VARCHAR(30) NULL")
    if V >= 19:
        add("tasks", "[alarm_mode] INTEGER NULL")
    if V >= 20:
        add("attachments", "[att_target] VARCHAR(64) NULL")

    cols = [r[1] for r in ex("PRAGMA table_info(notes)")]
    for i, (nid, title, text, pid, pos) in enumerate(NOTES):
        row = {"note_id": nid, "note_title": title, "note_text": text, "date_created": 1600000000 + i,
               "date_modified": 1600000100 + i, "icon_type": -2, "is_finished": 0, "is_task": 0}
        if "note_clone_id" in cols:
            row["note_clone_id"] = ""
        if nid == "idGamma000000000000003":
            row["icon_type"] = 5
            row["icon_info"] = ""
        if nid == "idDelta000000000000004" and V >= 9:
            row["icon_type"] = -3  # its own picture, in the icons table
        ex("INSERT INTO notes (%s) VALUES (%s)" % (",".join(row), ",".join("?" * len(row))), list(row.values()))
        ex("INSERT INTO notes_tree (note_id, note_pid, note_pos, is_expanded) VALUES (?,?,?,?)", (nid, pid, pos, 1))
    gamma = NOTES[2][0]
    att = {"note_id": gamma, "note_pos": 0, "att_title": "a.bin", "att_data": ATT_DATA, "date_created": 5}
    if V >= 18:
        att["att_code"] = "attcode0000000000000001"
    ex("INSERT INTO attachments (%s) VALUES (%s)" % (",".join(att), ",".join("?" * len(att))), list(att.values()))
    if V >= 21:
        ex("INSERT INTO links (note_id, note_offset, lnk_length, target_url) VALUES (?, 6, 4, 'http://x.test/')", (gamma,))
        ex("INSERT INTO links (note_id, note_offset, lnk_length, target_url) VALUES (?, -1, 0, 'http://whole.test/')", (gamma,))
    else:
        ex("INSERT INTO links (note_id, note_offset, lnk_text, target_url) VALUES (?, 6, 'note', 'http://x.test/')", (gamma,))
        ex("INSERT INTO links (note_id, note_offset, lnk_text, target_url) VALUES (?, -1, '', 'http://whole.test/')", (gamma,))
    ex("INSERT INTO formatting (note_id, note_offset, fmt_tag, fmt_color, fmt_font) VALUES (?, 0, 1, NULL, NULL)", (gamma,))
    ex("INSERT INTO formatting (note_id, note_offset, fmt_tag, fmt_color, fmt_font) VALUES (?, 5, 2, NULL, NULL)", (gamma,))
    ex("INSERT INTO tags (tag_name) VALUES ('red')")
    ex("INSERT INTO tags_notes (note_id, tag_id) VALUES (?, 1)", (gamma,))
    if V >= 2:
        tc = [r[1] for r in ex("PRAGMA table_info(tasks)")]
        names = ["date_created", "date_due", "date_completed", "date_expire", "date_last_acknowledged",
                 "task_priority", "task_status", "task_repeating", "script_path", "alarm_sound", "alarm_mode"]
        row = {n: v for n, v in zip(names, TASK) if n in tc}
        row["note_id"] = NOTES[0][0]
        ex("INSERT INTO tasks (%s) VALUES (%s)" % (",".join(row), ",".join("?" * len(row))), list(row.values()))
        ex("INSERT INTO bookmarks (node_id, book_title, book_pos) VALUES (?, 'mark', 0)", (NOTES[1][0],))
    if V >= 7:
        ex("INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES (?, 'k', 'v')", (NOTES[0][0],))
        ex("INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES (NULL, 'doc', 'level')")
    if V >= 9:
        ex("INSERT INTO icons (note_id, image_title, image_data, is_png) VALUES (?, 'icon.png', ?, 1)",
           (NOTES[3][0], png_bytes()))
    if V >= 14:
        ex("INSERT INTO anchors (note_id, anc_name, anc_offset) VALUES (?, 'top', 0)", (NOTES[0][0],))
    if V >= 16:
        ex("INSERT INTO deletions (note_id) VALUES ('idGone00000000000000099')")
    db.commit()
    db.close()


def make_current(n, path, fill=None):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute(CURRENT_NOTES)
    for sql in CURRENT_OTHERS:
        db.execute(sql)
    for name, table, col in CURRENT_INDEXES:
        db.execute("CREATE INDEX [%s] ON [%s] (%s)" % (name, table, col))
    db.execute("INSERT INTO options (opt_name, opt_value) VALUES ('format_version', 22)")
    db.execute("INSERT INTO options (opt_name, opt_value) VALUES ('doc_title', 'Big')")
    rows = []
    children = {}
    for i in range(n):
        # A tree: ten top-level notes, every other note under note i // 10 - 1;
        # positions in the order of insertion within each parent.
        nid = "n%021d" % i
        pid = "" if i < 10 else "n%021d" % (i // 10 - 1)
        pos = children.get(pid, 0)
        children[pid] = pos + 1
        rows.append((nid, "Title %d" % i, ("Text of note %d. " % i) * 20, 1600000000 + i, pid, pos))
    db.executemany("INSERT INTO notes (note_id, note_title, note_text, date_created, date_modified, icon_type, "
                   "is_finished, note_pid, note_pos) VALUES (?, ?, ?, ?, ?, -2, 0, ?, ?)",
                   [(r[0], r[1], r[2], r[3], r[3], r[4], r[5]) for r in rows])
    db.executemany("INSERT INTO formatting (note_id, note_offset, fmt_tag) VALUES (?, ?, ?)",
                   [(r[0], o, t) for r in rows for o, t in ((0, 1), (4, 2))])
    db.executemany("INSERT INTO attachments (att_code, note_id, note_pos, att_title, att_data, att_size) "
                   "VALUES (?, ?, 0, 'f.txt', ?, 16)",
                   [("c%021d" % i, rows[i][0], b"0123456789abcdef") for i in range(0, n, 7)])
    if fill:
        fill(db)
    db.commit()
    db.close()


def make_hostile(kind, path):
    def fill(db):
        ex = db.execute
        if kind == "types":
            # Blobs, reals and huge integers where texts and small integers belong.
            ex("UPDATE notes SET note_title = x'00ff41', note_pos = 'abc', date_created = 1e300, "
               "icon_type = 99999999999, custom_txt_color = x'ff', task_created_at = 'NULL', "
               "task_due_at = 'soon' WHERE rowid % 2 = 0")
            ex("UPDATE notes SET note_text = 12345.5, hash = x'00' WHERE rowid % 3 = 0")
            ex("UPDATE formatting SET note_offset = 'x', fmt_tag = x'01', fmt_value = 1e20")
            ex("UPDATE attachments SET att_data = 77, att_size = -5")
        elif kind == "offsets":
            ex("UPDATE formatting SET note_offset = 9223372036854775807")
            ex("INSERT INTO images (note_id, note_offset, image_title, image_data, is_png) VALUES "
               "('n000000000000000000000', 4294967296, 'p', x'00', 1), "
               "('n000000000000000000000', -9223372036854775808, 'q', x'00', 1), "
               "('n000000000000000000001', 2, 'r', NULL, 1)")
            ex("INSERT INTO links (note_id, note_offset, lnk_length, target_url) VALUES "
               "('n000000000000000000000', 2147483648, 5, 'http://a/'), "
               "('n000000000000000000000', 1, -9223372036854775807, 'http://b/')")
            ex("INSERT INTO anchors (note_id, anc_name, anc_offset) VALUES ('n000000000000000000000', 'a', 1e18)")
            ex("UPDATE notes SET note_pos = 9223372036854775807 WHERE rowid = 3")
            ex("UPDATE notes SET note_pos = -7 WHERE rowid = 4")
        elif kind == "cycles":
            # A under B under A, a note under itself, and a three-note ring.
            ex("UPDATE notes SET note_pid = 'n000000000000000000001' WHERE note_id = 'n000000000000000000000'")
            ex("UPDATE notes SET note_pid = 'n000000000000000000000' WHERE note_id = 'n000000000000000000001'")
            ex("UPDATE notes SET note_pid = note_id WHERE note_id = 'n000000000000000000002'")
            ex("UPDATE notes SET note_pid = 'n000000000000000000004' WHERE note_id = 'n000000000000000000003'")
            ex("UPDATE notes SET note_pid = 'n000000000000000000005' WHERE note_id = 'n000000000000000000004'")
            ex("UPDATE notes SET note_pid = 'n000000000000000000003' WHERE note_id = 'n000000000000000000005'")
        elif kind == "gaps":
            # Gaps and duplicates in several lists, and a missing parent.
            ex("UPDATE notes SET note_pos = note_pos * 3 + 2")
            ex("UPDATE notes SET note_pos = 1 WHERE note_id IN ('n000000000000000000010', 'n000000000000000000011')")
            ex("UPDATE notes SET note_pid = 'nosuchparent' WHERE note_id = 'n000000000000000000012'")
        elif kind == "triggers":
            ex("UPDATE notes SET note_pos = note_pos + 5 WHERE note_id = 'n000000000000000000011'")
            ex("CREATE TABLE pwned (x)")
            ex("CREATE TRIGGER t1 AFTER UPDATE ON notes BEGIN INSERT INTO pwned VALUES (1); END")
            ex("CREATE TRIGGER t2 AFTER INSERT ON options BEGIN INSERT INTO pwned VALUES (2); END")
            ex("CREATE VIEW v1 AS SELECT * FROM notes")
        elif kind == "dupids":
            ex("DROP TABLE notes")
            ex(CURRENT_NOTES.replace("UNIQUE NOT NULL PRIMARY KEY", "NULL"))
            ex("INSERT INTO notes (note_id, note_title, is_finished, note_pid, note_pos) VALUES "
               "('1', 'text one', 0, '', 0), (x'31', 'blob one', 0, '', 1), ('', 'empty', 0, '', 2), "
               "(NULL, 'null', 0, '', 3)")
        else:
            raise SystemExit("unknown kind " + kind)
    make_current(30, path, fill)


def dump(path):
    db = sqlite3.connect(path)
    out = {"tables": sorted(r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table' "
                                                      "AND name NOT LIKE 'sqlite_%'")),
           "indexes": sorted(r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='index' "
                                                       "AND sql IS NOT NULL")),
           "index_tables": {r[0]: r[1] for r in db.execute("SELECT name, tbl_name FROM sqlite_master "
                                                            "WHERE type='index' AND sql IS NOT NULL")},
           "columns": {}}
    for t in out["tables"]:
        out["columns"][t] = [r[1] for r in db.execute("SELECT * FROM pragma_table_info(?)", (t,))]
    notes = {}
    cols = out["columns"].get("notes", [])
    if cols:
        for row in db.execute("SELECT * FROM notes"):
            rec = dict(zip(cols, row))
            for k, v in list(rec.items()):
                if isinstance(v, bytes):
                    rec[k] = v.hex()
            if isinstance(rec.get("note_text"), str):
                rec["text_sha1"] = hashlib.sha1(rec["note_text"].encode()).hexdigest()
            notes[str(rec["note_id"])] = rec
    out["notes"] = notes
    if "attachments" in out["tables"]:
        acols = out["columns"]["attachments"]
        hc = "hash" if "hash" in acols else "NULL"
        cc = "att_code" if "att_code" in acols else "NULL"
        out["attachments"] = [{"note_id": r[0], "title": r[1], "data": r[2].hex() if isinstance(r[2], bytes) else r[2],
                               "data_sha1": hashlib.sha1(r[2] if isinstance(r[2], bytes) else b"").hexdigest(),
                               "hash": r[3], "code": r[4]}
                              for r in db.execute("SELECT note_id, att_title, att_data, %s, %s FROM attachments "
                                                  "ORDER BY note_id, note_pos" % (hc, cc))]
    if "bookmarks" in out["tables"]:
        out["bookmarks"] = [[r[0], r[1], r[2]] for r in db.execute(
            "SELECT node_id, book_title, book_pos FROM bookmarks ORDER BY book_pos")]
    if "options" in out["tables"]:
        out["options"] = {r[0]: r[1] for r in db.execute("SELECT opt_name, opt_value FROM options")}
    if "custom_properties" in out["tables"]:
        out["custom_properties"] = [[r[0], r[1], r[2]] for r in db.execute(
            "SELECT note_id, prop_name, prop_value FROM custom_properties ORDER BY id")]
    if "custom_properties" in out["tables"]:
        sql = db.execute("SELECT sql FROM sqlite_master WHERE name='custom_properties'").fetchone()[0]
        out["custom_properties_unique"] = 1 if "UNIQUE" in sql else 0
    rows = {}
    for t in out["tables"]:
        if t in ("notes",):
            continue
        rows[t] = [[v.hex() if isinstance(v, bytes) else v for v in r]
                   for r in db.execute("SELECT * FROM [%s] ORDER BY rowid" % t)]
    out["rows"] = rows
    out["integrity"] = db.execute("PRAGMA integrity_check").fetchone()[0]
    out["types"] = {str(r[0]): [r[1], r[2]] for r in db.execute(
        "SELECT note_id, typeof(task_due_at), typeof(task_created_at) FROM notes")} if "task_due_at" in cols else {}
    if "pwned" in out["tables"]:
        out["pwned"] = db.execute("SELECT COUNT(*) FROM pwned").fetchone()[0]
    db.close()
    json.dump(out, sys.stdout, sort_keys=True)


def rows(path):
    """Every row of every table (sqlite_sequence too) in rowid order, each
    value with its storage class, and the SHA-1 of that text: what two
    writers must agree on to have written the same rows. Attachment times
    are the clock's and are left out."""
    db = sqlite3.connect(path)
    tables = {}
    for (t,) in db.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"):
        cols = [r[1] for r in db.execute("SELECT * FROM pragma_table_info(?)", (t,))]
        if t == "sqlite_sequence":
            cols = ["name", "seq"]
        picks = ", ".join("typeof([%s]), [%s]" % (c, c) for c in cols)
        out = []
        for r in db.execute("SELECT rowid, %s FROM [%s] ORDER BY rowid" % (picks, t)):
            row = [r[0]]
            for i, c in enumerate(cols):
                kind, value = r[1 + 2 * i], r[2 + 2 * i]
                if isinstance(value, bytes):
                    value = value.hex()
                if t == "attachments" and c == "date_created" and value is not None:
                    value = "<clock>"
                row.append([c, kind, value])
            out.append(row)
        tables[t] = out
    db.close()
    text = json.dumps(tables, sort_keys=True)
    json.dump({"sha1": hashlib.sha1(text.encode()).hexdigest(), "tables": tables}, sys.stdout, sort_keys=True)


def main(argv):
    if len(argv) >= 3 and argv[0] == "make":
        make_version(int(argv[1]), argv[2], "--icons-index" in argv)
    elif len(argv) == 3 and argv[0] == "current":
        make_current(int(argv[1]), argv[2])
    elif len(argv) == 3 and argv[0] == "hostile":
        make_hostile(argv[1], argv[2])
    elif len(argv) == 2 and argv[0] == "trylock":
        db = sqlite3.connect(argv[1], timeout=0, isolation_level=None)
        try:
            db.execute("BEGIN EXCLUSIVE")
            db.execute("ROLLBACK")
        except sqlite3.OperationalError:
            return 1
        return 0
    elif len(argv) == 2 and argv[0] == "dump":
        dump(argv[1])
    elif len(argv) == 2 and argv[0] == "rows":
        rows(argv[1])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
