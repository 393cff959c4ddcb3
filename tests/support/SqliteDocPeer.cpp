#include "support/SqliteDocPeer.h"

#include "FileFormatFactory.h"
#include "formats/FormatIOSqlite.h"
#include "support/PythonCodecPeer.h"

#include <cstdio>

namespace {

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

}  // namespace

void RegisterSqliteFormat()
{
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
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
