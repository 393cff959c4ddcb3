/*
 * Two routes to SQLite files meet here: the project's own format class and wrapper, and a Python
 * script run as a child whose printed JSON is parsed back. Run is the common path to the script;
 * the dump and digest functions add their command word and check the shape of the answer before
 * using it.
 */
#include "support/SqliteDocPeer.h"

#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "formats/FormatIOSqlite.h"
#include "support/ChildProcess.h"
#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Dropping the first argument puts the fixture's path in sys.argv[0] with its arguments after it,
// as in a direct run, and the run name '__main__' makes the script's main guard fire.
const char kRunScript[] =
    "import runpy, sys\n"
    "sys.argv = sys.argv[1:]\n"
    "runpy.run_path(sys.argv[0], run_name='__main__')\n";

bool Run(const std::vector<std::string>& args, std::string& output)
{
    std::vector<std::string> all = {std::string(ZT_TESTS_DIR) + "/formats/sqlite_fixture.py"};
    all.insert(all.end(), args.begin(), args.end());
    if (RunPython(kRunScript, "", output, all))
        return true;
    std::fprintf(stderr, "sqlite_fixture.py failed: %s\n", output.c_str());
    return false;
}

class SqliteFormatEnv : public ::testing::Environment
{
public:
    void SetUp() override { RegisterSqliteFormat(); }
};
// The initializer runs before main, so the environment is known when RUN_ALL_TESTS starts.
// GoogleTest owns the object and deletes it, so nothing here may.
const auto* const kSqliteFormatEnv = ::testing::AddGlobalTestEnvironment(new SqliteFormatEnv);

}  // namespace

void RegisterSqliteFormat()
{
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
}

SqliteKeptJournalScope::SqliteKeptJournalScope()
{
    FormatIO_Sqlite::SetKeepJournalWhileOpen(true);
}

SqliteKeptJournalScope::~SqliteKeptJournalScope()
{
    FormatIO_Sqlite::SetKeepJournalWhileOpen(false);
}

FormatIO_Sqlite& SqliteFormatOf(NoteDocument& doc)
{
    // The cast gives null for another format and for no format at all. A reference cannot report
    // that, hence the abort after the failure is recorded. The document keeps ownership of the
    // object.
    auto* f = dynamic_cast<FormatIO_Sqlite*>(doc.m_pFormat.get());
    if (!f) {
        ADD_FAILURE() << "the document has no SQLite format object";
        std::abort();
    }
    return *f;
}

std::string JsonText(const rapidjson::Value& v)
{
    if (v.IsString())
        return v.GetString();
    // The number 42 gives "42", while 1.5, true, arrays and integers beyond the signed 64-bit
    // range end up as "<other>".
    if (v.IsInt64())
        return std::to_string(v.GetInt64());
    return v.IsNull() ? "<null>" : "<other>";
}

std::string ExecOnFile(const std::string& path, const std::string& sql)
{
    CppSQLite3DB db;
    CppSQLite3Exception err;
    db.open(path.c_str(), &err);
    db.execDML(sql.c_str(), &err);
    return err.errorCode() == 0 ? std::string() : std::string(err.errorMessage());
}

bool SqliteFixture(const std::vector<std::string>& args)
{
    std::string output;
    return Run(args, output);
}

bool SqliteDump(const std::string& path, rapidjson::Document& out)
{
    std::string output;
    if (!Run({"dump", path}, output))
        return false;
    out.Parse(output.c_str(), output.size());
    return !out.HasParseError() && out.IsObject();
}

bool SqliteRowsDigest(const std::string& path, std::string& digest, std::string& text)
{
    if (!Run({"rows", path}, text))
        return false;
    rapidjson::Document out;
    out.Parse(text.c_str(), text.size());
    // The member is checked before it is used because RapidJSON asserts on a missing name. On this
    // return digest is unchanged, but text already holds the script's output.
    if (out.HasParseError() || !out.IsObject() || !out.HasMember("sha1") || !out["sha1"].IsString())
        return false;
    digest = out["sha1"].GetString();
    return true;
}

pid_t SpawnTestHelper(const std::string& name, const std::vector<std::string>& args, int& fd)
{
    std::vector<std::string> argv = {TestHelperPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.stderrTo = ChildOptions::Stderr::kInherit;
    ChildProcess child;
    if (!child.Start(argv, options))
        return -1;
    int pid = -1;
    // Hands the pid and the pipe's read end to the caller before the local object goes out of
    // scope; from here on the caller must reap the child and close fd.
    child.Release(pid, fd);
    return pid;
}
