/*
 * Checks the path, folder and text helpers with tables of inputs and expected results, and with
 * real files inside temporary folders. Most string rules run as parameterised tests in which one
 * row is one case, so a new rule usually means a new row. The home and settings folders are cached
 * after their first use, so HomeDirTest changes the environment through a guard that clears the
 * caches when it sets a variable and again when it restores it. Paths with backslashes and drive
 * letters are tested next to POSIX ones, because the helpers accept both.
 */
#include "FilePath.h"

#include "platform/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- Home and settings folders -------------------------------------------------

// Sets or unsets environment variables for one test and clears the caches.
class ScopedEnvVar
{
public:
    // A null value unsets the variable, while "" sets it to an empty string. The home folder rules
    // treat these two differently.
    ScopedEnvVar(const char* name, const char* value) : m_name(name)
    {
        // getenv returns a pointer into the environment, which the setenv or unsetenv below may
        // invalidate, so the old value is copied first.
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        // Without this, a folder computed under the old environment would still be returned.
        FilePath_ResetCachesForTests();
    }
    // Puts back the earlier state, including "not set at all", and clears the caches again so that
    // the next test does not see folders computed from this test's values. Nested guards undo
    // their changes in reverse order.
    ~ScopedEnvVar()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
        FilePath_ResetCachesForTests();
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char* m_name;
    // Tells a variable that was unset from one that was set but empty, which m_old alone can't do.
    bool m_had;
    std::string m_old;
};

struct HomeCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* ztHome;    // null: unset
    const char* home;      // null: unset
    const char* expected;  // null: the user database's home
};

class HomeDirTest : public ::testing::TestWithParam<HomeCase>
{};

TEST_P(HomeDirTest, EnvironmentDecidesTheHomeFolder)
{
    const HomeCase& c = GetParam();
    // Both variables are set or unset in every case, so the values of the machine running the
    // tests can't leak in.
    ScopedEnvVar home("HOME", c.home);
    ScopedEnvVar zt("TARVOLIXPLUS_HOME", c.ztHome);
    std::string expected = c.expected ? c.expected : zt::Env::Default()->GetUserHomeDir();
    EXPECT_EQ(expected, GetHomeDir());
    // The suffix is added as it is: a home of "/srv/zt/" gives "/srv/zt//.tarvolix/", which is
    // what the TrailingSlashDoubles row pins.
    EXPECT_EQ(expected + "/.tarvolix/", GetZtConfigDir());
}

// A variable that is set but empty still decides: with an empty TARVOLIXPLUS_HOME, the HOME value
// "/home/x" is skipped and the user database is asked. HOME counts only when the first variable is
// unset.
INSTANTIATE_TEST_SUITE_P(Rules, HomeDirTest,
                         ::testing::Values(HomeCase{"OwnVariableWins", "/srv/zt", "/home/x", "/srv/zt"},
                                           HomeCase{"EmptyOwnVariableMeansUserDatabase", "", "/home/x", nullptr},
                                           HomeCase{"HomeWhenOwnVariableUnset", nullptr, "/home/x", "/home/x"},
                                           HomeCase{"EmptyHomeMeansUserDatabase", nullptr, "", nullptr},
                                           HomeCase{"NothingSetMeansUserDatabase", nullptr, nullptr, nullptr},
                                           HomeCase{"TrailingSlashDoubles", "/srv/zt/", nullptr, "/srv/zt/"}),
                         [](const ::testing::TestParamInfo<HomeCase>& info) { return info.param.name; });

TEST(ConfigDirTest, ComputedOnceAndNotCreated)
{
    ScopedZtHome home;
    const std::string& first = GetZtConfigDir();
    EXPECT_EQ(home.configDir(), first);
    // Changed without clearing the caches, so the old folder must still come back. The address
    // comparison below shows that both calls return the same string object.
    setenv("TARVOLIXPLUS_HOME", "/elsewhere", 1);
    EXPECT_EQ(home.configDir(), GetZtConfigDir());
    EXPECT_EQ(&first, &GetZtConfigDir());
    // Asking for the folder only computes its name; creating it is left to the caller.
    EXPECT_FALSE(TempDir::Exists(home.configDir()));
}

// Looks for the name of the test binary, so renaming the executable breaks this test. The folder
// keeps its final slash and is a prefix of the full path.
TEST(ProgramPathTest, NamesThisTestProgram)
{
    std::string path = GetAppPath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(std::string::npos, path.find("FilePath_test"));
    std::string dir = GetAppDir();
    EXPECT_EQ('/', dir.back());
    EXPECT_EQ(0u, path.find(dir));
}

TEST(TempFileTest, FirstFreeNameAndNoneWhenAllTaken)
{
    TempDir dir;
    // Copied before setenv for the same reason as in ScopedEnvVar, with a separate flag for "was
    // not set".
    std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    bool had = std::getenv("TMPDIR") != nullptr;
    setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(dir.path() + "/", GetTempDirectory());
    EXPECT_EQ(dir.path() + "/temp0.txt", GetTempFilePath("txt"));
    // An empty file is enough to make a name count as taken.
    TempDir::WriteFile(dir.File("temp0.txt"), "");
    EXPECT_EQ(dir.path() + "/temp1.txt", GetTempFilePath("txt"));
    // With temp0 from above, 41 names now exist. The search gives up by then and returns an empty
    // string, which callers have to check before using it as a path. The exact limit is not
    // pinned.
    for (int i = 1; i <= 40; i++)
        TempDir::WriteFile(dir.File("temp" + std::to_string(i) + ".txt"), "");
    EXPECT_EQ("", GetTempFilePath("txt"));
    if (had)
        setenv("TMPDIR", old.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// --- Parts of a path ---------------------------------------------------------------

struct PartsCase {
    const char* path;
    const char* parent;  // GetParentDir with '/'
    // Keeps the separators of the input. A path without any separator comes back whole, so
    // "file.txt" gives "file.txt" and not an empty folder.
    const char* fileDir;
    // A trailing separator is ignored: "C:\dir\" gives "dir".
    const char* base;
    // Includes the dot, keeps the case and starts at the last dot of the last component, so
    // "archive.TAR.GZ" gives ".GZ".
    const char* ext;
    // The base name without that extension. For ".bashrc" the whole name is the extension, so the
    // title is empty.
    const char* title;
};

class PathPartsTest : public ::testing::TestWithParam<PartsCase>
{};

TEST_P(PathPartsTest, SplitsWithEitherSeparator)
{
    const PartsCase& c = GetParam();
    EXPECT_EQ(c.parent, GetParentDir(c.path, '/'));
    EXPECT_EQ(c.fileDir, GetFileDir(c.path));
    EXPECT_EQ(c.base, GetBaseName(c.path));
    EXPECT_EQ(c.ext, GetFileExt(c.path));
    EXPECT_EQ(c.title, GetTitleName(c.path));
}

// GetParentDir rewrites only the final separator: "C:\dir\file" becomes "C:\dir/", with the inner
// backslash kept. For "C:\dir\" it drops the trailing separator first and then the last component,
// giving "C:/", while GetFileDir returns that path unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, PathPartsTest,
    ::testing::Values(PartsCase{"file.txt", "/", "file.txt", "file.txt", ".txt", "file"},
                      PartsCase{"/home/u/file.txt", "/home/u/", "/home/u/", "file.txt", ".txt", "file"},
                      PartsCase{"C:\\dir\\file", "C:\\dir/", "C:\\dir\\", "file", "", "file"},
                      PartsCase{"C:\\dir\\", "C:/", "C:\\dir\\", "dir", "", "dir"},
                      PartsCase{"C:\\dir.x\\file", "C:\\dir.x/", "C:\\dir.x\\", "file", "", "file"},
                      PartsCase{"archive.TAR.GZ", "/", "archive.TAR.GZ", "archive.TAR.GZ", ".GZ", "archive.TAR"},
                      PartsCase{"/a/.bashrc", "/a/", "/a/", ".bashrc", ".bashrc", ""},
                      PartsCase{"/top", "/", "/", "top", "", "top"},
                      PartsCase{"mixed/sep\\name.ztd", "mixed/sep/", "mixed/sep\\", "name.ztd", ".ztd", "name"}));

TEST(PathPartsTest, ParentOfNullIsEmptyAndSeparatorIsChosen)
{
    // The cast selects the const char* form, as a bare nullptr could also match a string
    // parameter.
    EXPECT_EQ("", GetParentDir(static_cast<const char*>(nullptr), '/'));
    EXPECT_EQ("\\", GetParentDir("file.txt", '\\'));
    EXPECT_EQ("/a\\", GetParentDir("/a/b", '\\'));
}

TEST(PathEditTest, ExtensionsAndTerminators)
{
    std::string p = "/docs/a.tar.gz";
    StripExtension(p);
    EXPECT_EQ("/docs/a.tar", p);
    // Replaces the last extension instead of appending: "a.tar" becomes "a.ztd". In the next case
    // the dot belongs to the folder "docs.d", so the extension is added to the name.
    EnsureExtension(p, ".ztd");
    EXPECT_EQ("/docs/a.ztd", p);
    std::string noExt = "/docs.d/name";
    EnsureExtension(noExt, ".zte");
    EXPECT_EQ("/docs.d/name.zte", noExt);

    std::string t;
    // An empty string becomes "/", the root folder, so callers with a possibly empty path have to
    // check it first. A final backslash already counts as a terminator and is not followed by a
    // slash.
    EnsureTerminated(t, '/');
    EXPECT_EQ("/", t);
    t = "a\\";
    EnsureTerminated(t, '/');
    EXPECT_EQ("a\\", t);
    t = "a";
    EnsureTerminated(t, '/');
    EXPECT_EQ("a/", t);
    EnsureNotTerminated(t);
    EXPECT_EQ("a", t);
    EnsureNotTerminated(t);
    EXPECT_EQ("a", t);

    EXPECT_TRUE(IsPathTerminated("x/"));
    EXPECT_TRUE(IsPathTerminated("x\\"));
    EXPECT_FALSE(IsPathTerminated(""));
    EXPECT_FALSE(IsPathTerminated("x"));
}

TEST(PathEditTest, RootsAndEquality)
{
    EXPECT_TRUE(IsRootDir("/"));
    EXPECT_TRUE(IsRootDir("C:\\"));
    EXPECT_TRUE(IsRootDir("C:"));
    EXPECT_FALSE(IsRootDir("/home"));
    EXPECT_FALSE(IsRootDir("abc"));

    // Ignores a trailing separator and the kind of separator, but not the case.
    // ConvertToRelativePath, tested below, does ignore case when it compares folders.
    EXPECT_TRUE(PathsEqual("C:\\Dir\\", "C:/Dir"));
    EXPECT_FALSE(PathsEqual("C:\\Dir", "c:\\dir"));
    EXPECT_TRUE(PathsEqual("/a/b/", "/a/b"));
}

// --- Absolute and relative paths ------------------------------------------------------

TEST(AbsolutePathTest, RecognisesRootedAndDrivePaths)
{
    EXPECT_FALSE(IsAbsolutePath(""));
    EXPECT_TRUE(IsAbsolutePath("/x"));
    // A single leading separator of either kind is enough; no drive letter is needed.
    EXPECT_TRUE(IsAbsolutePath("\\x"));
    EXPECT_TRUE(IsAbsolutePath("C:\\x"));
    EXPECT_FALSE(IsAbsolutePath("x/y"));
    EXPECT_FALSE(IsAbsolutePath("../x"));
}

struct RelCase {
    const char* path;
    const char* base;
    // The expected text is checked on failure too, because a false result can still change the
    // string: "D:\x.txt" against a base on C: comes back as "D:/x.txt".
    bool ok;
    const char* expected;
};

class RelativePathTest : public ::testing::TestWithParam<RelCase>
{};

TEST_P(RelativePathTest, RelativeToBaseFolder)
{
    std::string p = GetParam().path;
    EXPECT_EQ(GetParam().ok, ConvertToRelativePath(p, GetParam().base));
    EXPECT_EQ(GetParam().expected, p);
}

// For "C:\docs\b\x.txt" and base "C:\docs\a\" the common part is "C:\docs\"; leaving "a" gives
// "..", and the rest is appended as "b/x.txt". Whatever follows the last separator of the base is
// taken as a file name, as with "doc.ztd", so a folder must end with a separator. Different drives
// and paths that are already relative return false.
INSTANTIATE_TEST_SUITE_P(Table, RelativePathTest,
                         ::testing::Values(RelCase{"C:\\docs\\b\\x.txt", "C:\\docs\\a\\", true, "../b/x.txt"},
                                           RelCase{"c:\\docs\\x.txt", "C:\\Docs\\", true, "x.txt"},
                                           RelCase{"D:\\x.txt", "C:\\docs\\", false, "D:/x.txt"},
                                           RelCase{"/home/u/docs/pic.png", "/home/u/notes/", true, "../docs/pic.png"},
                                           RelCase{"/home/u/notes/pic.png", "/home/u/notes/doc.ztd", true, "pic.png"},
                                           RelCase{"x.txt", "/home/", false, "x.txt"}));

struct AbsCase {
    const char* path;
    const char* base;
    const char* expected;
};

class ConvertAbsoluteTest : public ::testing::TestWithParam<AbsCase>
{};

TEST_P(ConvertAbsoluteTest, PrefixesBaseAndResolvesDots)
{
    std::string p = GetParam().path;
    EXPECT_TRUE(ConvertToAbsolutePath(p, GetParam().base));
    EXPECT_EQ(GetParam().expected, p);
}

// Base and path are joined, then the dots are resolved: "..\b.txt" on "C:\docs\a\" passes through
// "C:/docs/a/../b.txt" to "C:/docs/b.txt". A ".." at the drive root is dropped. Here the base is a
// folder even without a final separator, unlike in ConvertToRelativePath.
INSTANTIATE_TEST_SUITE_P(Table, ConvertAbsoluteTest,
                         ::testing::Values(AbsCase{"..\\b.txt", "C:\\docs\\a\\", "C:/docs/b.txt"},
                                           AbsCase{"..\\..\\x.txt", "C:\\docs\\a\\", "C:/x.txt"},
                                           AbsCase{"C:\\..\\x.txt", "", "C:/x.txt"}, AbsCase{"a/../b", "", "a/b"},
                                           AbsCase{"./pics/p.png", "/home/u/notes", "/home/u/notes/pics/p.png"},
                                           AbsCase{"../../x", "/home/u/notes/", "/home/x"}));

// The bare lua prefix with nothing after it is not a path. When extracting, the third slash is
// dropped before a drive letter but kept as the root of a POSIX path. Other schemes return false
// and leave the string alone.
TEST(UrlPathTest, FileAndLuaUrls)
{
    EXPECT_TRUE(IsAbsoluteLocalPathURL("file:///x"));
    EXPECT_TRUE(IsAbsoluteLocalPathURL("lua:///x"));
    EXPECT_FALSE(IsAbsoluteLocalPathURL("lua:///"));
    EXPECT_FALSE(IsAbsoluteLocalPathURL("http://x/y"));

    std::string u = "file:///C:/x.txt";
    EXPECT_TRUE(ExtractPathFromURL(u));
    EXPECT_EQ("C:/x.txt", u);
    u = "file:///home/u/x.txt";
    EXPECT_TRUE(ExtractPathFromURL(u));
    EXPECT_EQ("/home/u/x.txt", u);
    u = "lua:///x";
    EXPECT_TRUE(ExtractPathFromURL(u));
    EXPECT_EQ("/x", u);
    u = "http://host/x";
    EXPECT_FALSE(ExtractPathFromURL(u));
    EXPECT_EQ("http://host/x", u);
}

// --- Files and folders -------------------------------------------------------------------

TEST(FolderTest, EnsureDirExistsCreatesParentsOwnerOnly)
{
    TempDir dir;
    std::string deep = dir.File("a/b/c/");
    EXPECT_TRUE(EnsureDirExists(deep));
    EXPECT_TRUE(IsPathDirectory(deep));
    // The mode applies to each folder created on the way, not only to the last one.
    EXPECT_EQ(0700, TempDir::Mode(dir.File("a")));
    EXPECT_EQ(0700, TempDir::Mode(dir.File("a/b/c")));
    EXPECT_TRUE(EnsureDirExists(dir.File("a/b")));

    // An existing folder is not loosened or tightened.
    chmod(dir.File("a/b").c_str(), 0750);
    EXPECT_TRUE(EnsureDirExists(dir.File("a/b/d")));
    EXPECT_EQ(0750, TempDir::Mode(dir.File("a/b")));

    // A regular file in the way is a failure, both as a parent and as the last component.
    TempDir::WriteFile(dir.File("file"), "x");
    EXPECT_FALSE(EnsureDirExists(dir.File("file/sub")));
    EXPECT_FALSE(EnsureDirExists(dir.File("file")));
    EXPECT_FALSE(EnsureDirExists(""));
}

TEST(FolderTest, IsPathDirectory)
{
    TempDir dir;
    TempDir::WriteFile(dir.File("f"), "x");
    EXPECT_FALSE(IsPathDirectory(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(IsPathDirectory(""));
    EXPECT_TRUE(IsPathDirectory("/"));
    EXPECT_TRUE(IsPathDirectory(dir.path()));
    EXPECT_TRUE(IsPathDirectory(dir.path() + "/"));
    EXPECT_FALSE(IsPathDirectory(dir.File("f")));
    EXPECT_FALSE(IsPathDirectory(dir.File("missing")));
}

TEST(WriteAccessTest, WritableFileMissingFileAndReadOnlyFile)
{
    TempDir dir;
    TempDir::WriteFile(dir.File("w"), "x");
    EXPECT_TRUE(CheckFileWriteAccess(dir.File("w")));
    EXPECT_FALSE(CheckFileWriteAccess(dir.File("missing")));
    EXPECT_FALSE(HasWriteAccess(dir.File("missing")));
    // Root may write to a file whatever its mode bits say, so the read-only case would fail when
    // the tests run as root.
    if (geteuid() != 0) {
        TempDir::WriteFile(dir.File("ro"), "x");
        chmod(dir.File("ro").c_str(), 0444);
        EXPECT_FALSE(CheckFileWriteAccess(dir.File("ro")));
    }
}

// --- Text helpers ------------------------------------------------------------------------

TEST(TextHelperTest, SizeWithGroups)
{
    EXPECT_EQ("0", FormatSizeWithGroups(0, ','));
    EXPECT_EQ("999", FormatSizeWithGroups(999, ','));
    EXPECT_EQ("1,000", FormatSizeWithGroups(1000, ','));
    EXPECT_EQ("1,234,567", FormatSizeWithGroups(1234567, ','));
    // Larger than 32 bits can hold, so the size has to be passed as a 64-bit value.
    EXPECT_EQ("12.345.678.901", FormatSizeWithGroups(12345678901LL, '.'));
}

TEST(TextHelperTest, ReplaceAllCharacters)
{
    std::string s = "a\\b\\c";
    replaceall(s, '\\', '/');
    EXPECT_EQ("a/b/c", s);
}

struct ReplaceCase {
    // A std::string, as the expected text is, so that both can contain NUL bytes.
    std::string text;
    const char* pattern;
    // -1 means that the length runs up to the terminating NUL; the replacement length works the
    // same way.
    int patternLen;
    const char* replacement;
    int replacementLen;
    std::string expected;
};

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase>
{};

TEST_P(ReplaceAllTest, ReplacesNonOverlappingOccurrences)
{
    const ReplaceCase& c = GetParam();
    std::string s = c.text;
    replaceall(s, c.pattern, c.patternLen, c.replacement, c.replacementLen);
    EXPECT_EQ(c.expected, s);
}

// Inserted text is not searched again: "abab" with "ab" replaced by "abab" grows to eight
// characters and stops. A null or empty replacement deletes the matches, and a null or empty
// pattern changes nothing. The search ends at the first NUL. If something was replaced, the text
// after the NUL is lost, as "a-b\0tail" becomes "a+b"; without a match the string keeps all its
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAllTest,
    ::testing::Values(ReplaceCase{"aaaa", "aa", -1, "b", -1, "bb"},
                      ReplaceCase{"abcabc", "b", 1, "xyz", 3, "axyzcaxyzc"},
                      ReplaceCase{"abab", "ab", -1, "abab", -1, "abababab"},
                      ReplaceCase{"a-b-c", "-", -1, nullptr, -1, "abc"}, ReplaceCase{"a-b-c", "-", -1, "", 0, "abc"},
                      ReplaceCase{"abc", "", 0, "x", -1, "abc"}, ReplaceCase{"abc", nullptr, -1, "x", -1, "abc"},
                      ReplaceCase{"xyz", "q", -1, "r", -1, "xyz"},
                      ReplaceCase{std::string("a-b\0tail", 8), "-", -1, "+", -1, "a+b"},
                      ReplaceCase{std::string("ab\0-", 4), "-", -1, "+", -1, std::string("ab\0-", 4)}));

// --- Extension tests ---------------------------------------------------------------------

struct ExtCase {
    const char* path;
    // In each row main is true exactly when one of unencrypted and encrypted is, and also when one
    // of html and sqlite is. A new document extension has to keep both splits.
    bool main, unencrypted, encrypted, html, sqlite, image;
};

class ExtensionTest : public ::testing::TestWithParam<ExtCase>
{};

TEST_P(ExtensionTest, RecognisesDocumentAndPictureExtensions)
{
    // All six checks run on every path, so a row also proves which groups reject the extension.
    const ExtCase& c = GetParam();
    EXPECT_EQ(c.main, is_main_format(c.path));
    EXPECT_EQ(c.unencrypted, is_main_unencrypted_format(c.path));
    EXPECT_EQ(c.encrypted, is_main_encrypted_format(c.path));
    EXPECT_EQ(c.html, is_main_html_format(c.path));
    EXPECT_EQ(c.sqlite, is_main_sqlite_format(c.path));
    EXPECT_EQ(c.image, IsImageFile(c.path));
}

// Case is ignored, and the dot is required: plain "ztd" matches nothing. "hzt" is not a main
// format, although GetFormatFromFileName knows it, and "bmp" does not count as a picture.
INSTANTIATE_TEST_SUITE_P(Table, ExtensionTest,
                         ::testing::Values(ExtCase{"a.ztd", true, true, false, true, false, false},
                                           ExtCase{"A.ZTD", true, true, false, true, false, false},
                                           ExtCase{"x/a.zte", true, false, true, true, false, false},
                                           ExtCase{"a.ztdb", true, true, false, false, true, false},
                                           ExtCase{"a.ZtDe", true, false, true, false, true, false},
                                           ExtCase{"a.ztz", true, true, false, true, false, false},
                                           ExtCase{"old.hzt", false, false, false, false, false, false},
                                           ExtCase{"a.jpeg", false, false, false, false, false, true},
                                           ExtCase{"a.PNG", false, false, false, false, false, true},
                                           ExtCase{"a.Gif", false, false, false, false, false, true},
                                           ExtCase{"a.bmp", false, false, false, false, false, false},
                                           ExtCase{"ztd", false, false, false, false, false, false}));

}  // namespace
