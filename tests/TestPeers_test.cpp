// The independent peers the cross-checks run against are all present: a
// missing one fails here by name (besides failing the tests that use it), so
// a green run always means every cross-check ran. scripts/install-deps.sh
// installs them all.
#include "support/ChildProcess.h"
#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `import` is Python source that is run as it stands, so it may span several lines. `name` becomes
// part of the test name, which allows only letters, digits and underscores.
struct PythonModule {
    const char* name;
    const char* import;
};

class PythonPeer : public ::testing::TestWithParam<PythonModule>
{};

TEST_P(PythonPeer, ModuleImports)
{
    std::string out;
    EXPECT_TRUE(RunPython(std::string(GetParam().import) + "\nprint('ok')\n", "", out))
        << GetParam().name << " is missing for " << ZT_PYTHON << " (scripts/install-deps.sh installs it): " << out;
    // An exact match shows that the script got to its last line and that the import itself printed
    // nothing.
    EXPECT_EQ(out, "ok\n");
}

// The cryptography entry looks for Blowfish in two places, because the library moved it to its
// decrepit package. Dropping either branch would fail on some installed releases.
INSTANTIATE_TEST_SUITE_P(
    Modules, PythonPeer,
    ::testing::Values(PythonModule{"zlib", "import zlib"}, PythonModule{"gzip", "import gzip"},
                      PythonModule{"hashlib", "import hashlib"}, PythonModule{"sqlite3", "import sqlite3"},
                      PythonModule{"ssl", "import ssl"}, PythonModule{"http", "import http.client, http.server"},
                      PythonModule{"cryptography",
                                   "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
                                   "try:\n"
                                   "    from cryptography.hazmat.decrepit.ciphers.algorithms "
                                   "import Blowfish\n"
                                   "except ImportError:\n"
                                   "    from cryptography.hazmat.primitives.ciphers.algorithms "
                                   "import Blowfish\n"}),
    [](const ::testing::TestParamInfo<PythonModule>& info) { return std::string(info.param.name); });

class ProgramPeer : public ::testing::TestWithParam<const char*>
{};

TEST_P(ProgramPeer, IsOnThePath)
{
    // Starts as a failure, so a status that is never filled in cannot pass for success.
    int status = -1;
    // `command -v` prints where the shell finds a program and exits with 0 only if it does. The
    // program itself is not started.
    const std::string where = RunShell(std::string("command -v ") + GetParam(), &status);
    EXPECT_EQ(status, 0) << GetParam() << " is not on the PATH (scripts/install-deps.sh installs it)";
    EXPECT_FALSE(where.empty());
}

// These strings also serve as test names, so a program with a dash or dot in its name would need a
// converted name here.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramPeer, ::testing::Values("openssl", "curl", "sqlite3", "xmllint", "Xvfb"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
