// The independent peer of the SQLite document tests: tests/formats/
// sqlite_fixture.py run with Debian's python and its sqlite3 module. It
// builds fixture files (every older format version, current files of any
// size, crafted hostile files) and reads a file back as JSON.
// Thread-safety: each call starts its own child process.
#pragma once

#include <rapidjson/document.h>

class FormatIO_Sqlite;
class NoteDocument;

#include <string>
#include <vector>

#include <sys/types.h>

// Registers FormatIO_Sqlite for format id 15 (as the server does). Every
// test program that links these helpers gets it at start-up through a
// global test environment.
void RegisterSqliteFormat();

// While it lives, SQLite documents keep their journal while open, as the
// server's do (FormatIO_Sqlite::SetKeepJournalWhileOpen); the default after.
class SqliteKeptJournalScope
{
public:
    SqliteKeptJournalScope();
    ~SqliteKeptJournalScope();
    SqliteKeptJournalScope(const SqliteKeptJournalScope&) = delete;
    SqliteKeptJournalScope& operator=(const SqliteKeptJournalScope&) = delete;
};

// The document's format object as the SQLite format (a test failure and a
// crash-free abort of the test when it is another one).
FormatIO_Sqlite& SqliteFormatOf(NoteDocument& doc);

// A JSON value of the dump as text: strings as they are, integers in
// decimal, "<null>" for null.
std::string JsonText(const rapidjson::Value& v);

// Runs sql (one or more statements) on the database at path with a plain
// connection of our wrapper; returns the error text, empty on success.
std::string ExecOnFile(const std::string& path, const std::string& sql);

// Runs the fixture script with args (e.g. {"make", "12", path}); false when
// it fails (its output is added to the test log).
bool SqliteFixture(const std::vector<std::string>& args);
// Reads the file at path with Python's sqlite3 into out (tables, indexes,
// columns, notes by ID with every column, attachments, options, custom
// properties); false when the script fails or its output is not JSON.
bool SqliteDump(const std::string& path, rapidjson::Document& out);

// Reads every row of every table of the file at path with Python's sqlite3
// (rowid order, each value with its storage class); digest gets the SHA-1
// of that listing, text the listing as JSON. False when the script fails.
bool SqliteRowsDigest(const std::string& path, std::string& digest, std::string& text);

// Starts the test helper program `name` (from $ZT_HELPER_DIR, else the
// working folder) with args, its standard output on a pipe whose read end
// goes to fd (left as it was when no pipe can be made); the child's pid, or
// -1 when it cannot be started.
pid_t SpawnTestHelper(const std::string& name, const std::vector<std::string>& args, int& fd);
