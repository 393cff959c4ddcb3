// The on-disk layout of SQLite documents at format version 22: the exact
// definition texts of every table and index (other programs read and write
// the same files, so the texts are reproduced as they stand, double blanks
// included), and the legacy tables that only older files carry.
#pragma once

namespace sqlite_schema {

// These texts serve both new documents and upgrades. IF NOT EXISTS leaves a table that is already
// there untouched, so a column added to a text reaches existing files only through an upgrade step
// of its own.
inline constexpr char kCreate_options[] =
    "CREATE TABLE IF NOT EXISTS [options] (  [id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,  [opt_name] VARCHAR(40) UNIQUE NOT NULL,  [opt_value] VARCHAR(255)  NULL  )";
// No upgrade step creates this table; CreateTables makes it for a version 0 file.
inline constexpr char kCreate_images[] =
    "CREATE TABLE IF NOT EXISTS [images] (  [image_id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,  [note_id] VARCHAR(30)  NULL,  [note_offset] INTEGER  NULL,  [image_title] VARCHAR(255)  NULL,  [image_data] BLOB  NULL,  [is_png] BOOLEAN  NULL  )";
// Column order differs between files: one upgraded from version 9 ends in att_size, hash,
// att_code, att_target, while here att_code is second. Address columns by name. SQLite adds a NOT
// NULL column to an existing table only with a non-null default, hence DEFAULT 0 until the step
// stores LENGTH(att_data).
inline constexpr char kCreate_attachments[] =
    "CREATE TABLE IF NOT EXISTS [attachments] (  [att_id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,  [att_code] VARCHAR(30)  NULL,  [note_id] VARCHAR(30)  NULL,  [note_pos] INTEGER  NULL,  [att_title] VARCHAR(255)  NOT NULL,  [att_data] BLOB  NOT NULL,  [att_size] INTEGER NOT NULL DEFAULT 0,  [date_created] INTEGER  NULL,  [hash]  VARCHAR(64) NULL,  [att_target] VARCHAR(64) NULL  )";
// Rows older than the version 5 step hold NULL in fmt_value.
inline constexpr char kCreate_formatting[] =
    "CREATE TABLE IF NOT EXISTS [formatting] (  [fmt_id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,  [note_id] VARCHAR(30)  NULL,  [note_offset] INTEGER  NULL,  [fmt_tag] INTEGER  NULL,  [fmt_color] VARCHAR(50)  NULL,  [fmt_font] VARCHAR(255)  NULL,  [fmt_value] INTEGER  NULL  )";
// UNIQUE compares bytes by default, so "Work" and "work" are two tags.
inline constexpr char kCreate_tags[] =
    "CREATE TABLE IF NOT EXISTS [tags] (  [tag_id] INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,  [tag_name] TEXT  UNIQUE NOT NULL  )";
// The table itself accepts the same note and tag pair twice.
inline constexpr char kCreate_tags_notes[] =
    "CREATE TABLE IF NOT EXISTS [tags_notes] (  [id] INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,  [note_id] VARCHAR(30)  NOT NULL,  [tag_id] INTEGER  NOT NULL  )";
// The version 20 step fills lnk_length from lnk_text, then rebuilds the table from this text,
// copying by name; lnk_text disappears because it is not listed here.
inline constexpr char kCreate_links[] =
    "CREATE TABLE IF NOT EXISTS [links] (  [lnk_id] INTEGER  UNIQUE NOT NULL PRIMARY KEY AUTOINCREMENT,  [note_id] VARCHAR(30)  NOT NULL,  [note_offset] INTEGER  NULL,  [lnk_length] INTEGER NULL,  [target_url] TEXT  NULL,  [target_note_id] VARCHAR(30)  NULL  )";
// The note column is called node_id here. SQLite checks UNIQUE row by row, so swapping two
// book_pos values needs a temporary third value.
inline constexpr char kCreate_bookmarks[] =
    "CREATE TABLE IF NOT EXISTS [bookmarks] (  [id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,  [node_id] VARCHAR(30)  NOT NULL,  [book_title] VARCHAR(255)  NOT NULL,  [book_pos] INTEGER  UNIQUE NOT NULL   )";
// One note may hold the same prop_name more than once, as no UNIQUE covers the pair.
inline constexpr char kCreate_custom_properties[] =
    "CREATE TABLE IF NOT EXISTS [custom_properties] (  [id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,  [note_id] VARCHAR(30) NULL,  [prop_name] VARCHAR(40) NOT NULL,  [prop_value] VARCHAR(255) NULL  )";
inline constexpr char kCreate_anchors[] =
    "CREATE TABLE IF NOT EXISTS [anchors] (  [anc_id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,  [note_id] VARCHAR(30)  NULL,  [anc_name] VARCHAR(255)  NOT NULL,  [anc_offset] INTEGER NOT NULL  )";
// A second plain insert of the same note_id fails on UNIQUE.
inline constexpr char kCreate_deletions[] =
    "CREATE TABLE IF NOT EXISTS [deletions] (  [del_id] INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,  [note_id] VARCHAR(30) UNIQUE NOT NULL  )";
// Unlike note_id in deletions, att_code may repeat.
inline constexpr char kCreate_deletions_attachments[] =
    "CREATE TABLE IF NOT EXISTS [deletions_attachments] (  [del_id] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,  [att_code] VARCHAR(30) NOT NULL  )";
// New documents never get this table. Upgrades fill it out, then copy it into the task columns of
// notes and drop it; UNIQUE note_id gives that copy at most one row per note.
inline constexpr char kCreate_tasks[] =
    "CREATE TABLE IF NOT EXISTS [tasks] (  [task_id] INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,  [note_id] VARCHAR(30) UNIQUE NOT NULL,  [date_created] INTEGER  NULL,  [date_due] INTEGER  NULL,  [date_completed] INTEGER  NULL,  [date_expire] INTEGER  NULL,  [date_last_acknowledged] INTEGER  NULL,  [task_priority] INTEGER  NULL,  [task_status] INTEGER  NULL,  [task_repeating] INTEGER  NULL,  [script_path] TEXT NULL,  [alarm_sound] TEXT NULL,  [alarm_mode] INTEGER  NULL  )";
// Made by the version 8 step and dropped by the version 21 step, once its values are in notes.
inline constexpr char kCreate_icons[] =
    "CREATE TABLE IF NOT EXISTS [icons] (  [icon_id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,  [note_id] VARCHAR(30)  NULL,  [image_title] VARCHAR(255)  NULL,  [image_data] BLOB  NULL,  [is_png] BOOLEAN  NULL  )";

// Order matters to fixTableColumnNames, which fills only the first k columns, k being the smaller
// column count. An old table of 22 columns fills note_id to hash_html and leaves the other 17
// NULL, so new columns belong at the end and must allow NULL or have a default.
inline constexpr char kCreate_notes[] =
    "CREATE TABLE IF NOT EXISTS [notes] ("
    "  [note_id] VARCHAR(30)  UNIQUE NOT NULL PRIMARY KEY,"
    "  [note_title] TEXT  NOT NULL,"
    "  [note_text] TEXT  NULL,"
    "  [note_clone_id] VARCHAR(30) NULL,"
    "  [date_created] INTEGER  NULL,"
    "  [date_modified] INTEGER  NULL,"
    "  [icon_type] INTEGER  NULL,"
    "  [icon_info] VARCHAR(2048)  NULL,"
    "  [is_finished] BOOLEAN  NOT NULL,"
    "  [is_readonly] BOOLEAN  NULL,"
    "  [is_template] BOOLEAN  NULL,"
    "  [syntax_highlight] VARCHAR(120) NULL,"
    "  [use_custom_txt_color] BOOLEAN  NULL,"
    "  [use_custom_bkg_color] BOOLEAN  NULL,"
    "  [use_custom_font] BOOLEAN  NULL,"
    "  [custom_txt_color] VARCHAR(50)  NULL,"
    "  [custom_bkg_color] VARCHAR(50)  NULL,"
    "  [custom_font] VARCHAR(255)  NULL,"
    "  [use_custom_note_bkg_color] BOOLEAN  NULL,"
    "  [custom_note_bkg_color] VARCHAR(50)  NULL,"
    "  [hash]  VARCHAR(64) NULL,"
    "  [hash_html]  VARCHAR(64) NULL,"
    "  [icon_file_title] VARCHAR(255)  NULL,"
    "  [icon_file_data] BLOB  NULL,"
    "  [icon_file_is_png] BOOLEAN  NULL,"
    "  [note_pid] VARCHAR(30) NULL,"
    "  [note_pos] INTEGER NULL,"
    "  [is_expanded] BOOLEAN NULL,"
    "  [task_created_at] INTEGER NULL,"
    "  [task_due_at] INTEGER NULL,"
    "  [task_completed_at] INTEGER NULL,"
    "  [task_expire_at] INTEGER NULL,"
    "  [task_last_acknowledged_at] INTEGER NULL,"
    "  [task_priority] INTEGER NULL,"
    "  [task_status] INTEGER NULL,"
    "  [task_repeating] INTEGER NULL,"
    "  [task_script_path] TEXT NULL,"
    "  [task_alarm_sound] TEXT NULL,"
    "  [task_alarm_mode] INTEGER NULL )";

// The indexes in creation order.
inline constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS [IDX_LINKS] ON [links] (  [note_id] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_TAGS_NOTES] ON [tags_notes] (  [note_id] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_ATTACHMENTS] ON [attachments] (  [note_id] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_FORMATTING] ON [formatting] (  [note_id] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_IMAGES] ON [images] (  [note_id] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_FORMATTING_NOTE_OFFSET] ON [formatting](  [note_offset]  ASC)",
    "CREATE INDEX IF NOT EXISTS [IDX_LINKS_NOTE_OFFSET] ON [links](  [note_offset]  ASC)",
    "CREATE INDEX IF NOT EXISTS [IDX_NOTE_HASH] ON [notes] (  [hash] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_NOTE_HASH_HTML] ON [notes] (  [hash_html] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_DELETIONS_NOTE] ON [deletions] (  [note_id] DESC )",
    "CREATE INDEX IF NOT EXISTS [IDX_DELETIONS_ATT_NOTE] ON [deletions_attachments] (  [att_code] DESC )",
};
// Gives 11, for entries 0 to 10. Upgrade steps pick entries 5 to 10 by number, so append new
// indexes; inserting one earlier would make a step build the wrong index, perhaps on a table not
// yet created. BracketName reads the first two bracketed names as index and table, so keep that
// form.
inline constexpr int kIndexCount = sizeof(kIndexes) / sizeof(kIndexes[0]);

}  // namespace sqlite_schema
