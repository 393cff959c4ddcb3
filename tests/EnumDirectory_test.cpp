/*
 * Runs two folder walkers, EnumDirectory and New_EnumDirectory, over the same small tree and pins
 * down where they agree and where they differ, then tests copy_file. Walk results travel through a
 * callback whose user pointer is a vector of paths. Failures are produced by putting another Env
 * in place as the default for the length of a scope; the two walkers then react differently, the
 * first with an error code and the second by skipping the entry. The copy tests check that a
 * failed copy leaves no partial target behind and does not harm a file that was there before.
 */
#include "EnumDirectory.h"

#include "File64.h"
#include "platform/Env.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The user pointer must be a vector of strings. Returning true asks the walker to go on.
bool Collect(const char* path, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(path);
    return true;
}

// Records the path before refusing, so a walk that obeys the answer leaves exactly one entry.
bool StopAtFirst(const char* path, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(path);
    return false;
}

// A folder with two files and one subfolder holding one file.
class EnumDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // File gives just a path inside the temporary folder; the folder itself is made by the
        // next call.
        m_root = m_dir.File("root");
        ASSERT_EQ(0, mkdir(m_root.c_str(), 0700));
        ASSERT_EQ(0, mkdir((m_root + "/sub").c_str(), 0700));
        ASSERT_TRUE(TempDir::WriteFile(m_root + "/a.txt", "a"));
        ASSERT_TRUE(TempDir::WriteFile(m_root + "/b.txt", "b"));
        ASSERT_TRUE(TempDir::WriteFile(m_root + "/sub/c.txt", "c"));
    }
    TempDir m_dir;
    std::string m_root;
};

struct WalkCase {
    int flags;
    std::vector<std::string> expected;  // relative to the root, sorted
};

class EnumDirectoryFlagsTest : public EnumDirectoryTest, public ::testing::WithParamInterface<WalkCase>
{};

TEST_P(EnumDirectoryFlagsTest, FlagsChooseWhatIsReported)
{
    // Both walkers must report the same set for each combination of flags.
    for (bool portable : {false, true}) {
        std::vector<std::string> got;
        int rc = portable ? New_EnumDirectory(m_root.c_str(), Collect, &got, GetParam().flags)
                          : EnumDirectory(m_root.c_str(), Collect, &got, GetParam().flags);
        EXPECT_EQ(0, rc);
        // A folder comes before its contents.
        auto sub = std::find(got.begin(), got.end(), m_root + "/sub");
        auto inner = std::find(got.begin(), got.end(), m_root + "/sub/c.txt");
        // Both paths are reported just for flags 7; in the other cases there is no order to check.
        if (sub != got.end() && inner != got.end()) {
            // Both iterators point into the same vector, so comparing them compares the order of
            // the reports.
            EXPECT_LT(sub, inner);
        }
        std::vector<std::string> rel;
        // Cuts off the root and the slash after it, so "<root>/sub/c.txt" becomes "sub/c.txt".
        for (const std::string& p : got)
            rel.push_back(p.substr(m_root.size() + 1));
        // The order in which a folder lists its entries is not fixed, so both sides are compared
        // sorted.
        std::sort(rel.begin(), rel.end());
        EXPECT_EQ(GetParam().expected, rel) << "portable=" << portable;
    }
}

// The cases show the bits: 1 reports files, 2 reports folders, 4 goes into subfolders. So 5 finds
// sub/c.txt without reporting sub, and 4 alone walks the tree but reports nothing.
INSTANTIATE_TEST_SUITE_P(Flags, EnumDirectoryFlagsTest,
                         ::testing::Values(WalkCase{1, {"a.txt", "b.txt"}},
                                           WalkCase{5, {"a.txt", "b.txt", "sub/c.txt"}}, WalkCase{2, {"sub"}},
                                           WalkCase{3, {"a.txt", "b.txt", "sub"}},
                                           WalkCase{7, {"a.txt", "b.txt", "sub", "sub/c.txt"}}, WalkCase{4, {}}));

TEST_F(EnumDirectoryTest, CallbackStopsTheWholeWalk)
{
    std::vector<std::string> got;
    // A stop asked for by the callback is not an error, so the result is still 0.
    EXPECT_EQ(0, EnumDirectory(m_root.c_str(), StopAtFirst, &got, 7));
    EXPECT_EQ(1u, got.size());
    got.clear();
    EXPECT_EQ(0, New_EnumDirectory(m_root.c_str(), StopAtFirst, &got, 7));
    EXPECT_EQ(1u, got.size());
}

TEST_F(EnumDirectoryTest, StopInsideSubfolderEndsEveryLevel)
{
    std::vector<std::string> got;
    // Has no captures, so it can be passed as a plain function; its list comes in through the user
    // pointer.
    auto stopInSub = [](const char* path, void* user) {
        auto* list = static_cast<std::vector<std::string>*>(user);
        list->push_back(path);
        // Goes on until a path inside sub turns up. The stop then has to pass from the inner level
        // to the outer one, or the walk would continue with the rest of the root.
        return std::string(path).find("/sub/") == std::string::npos;
    };
    EXPECT_EQ(0, EnumDirectory(m_root.c_str(), stopInSub, &got, 5));
    EXPECT_EQ(got.back(), m_root + "/sub/c.txt");
    // a.txt and b.txt may be listed before or after sub, so one to three paths are possible, with
    // c.txt last in each case.
    EXPECT_LE(got.size(), 3u);
}

TEST_F(EnumDirectoryTest, MissingFolderFailsOnlyForEnumDirectory)
{
    std::vector<std::string> got;
    std::string missing = m_root + "/nope";
    EXPECT_EQ(-1, EnumDirectory(missing.c_str(), Collect, &got, 7));
    EXPECT_EQ(0, New_EnumDirectory(missing.c_str(), Collect, &got, 7));
    EXPECT_TRUE(got.empty());
}

// Fails the listing or the status query of one path.
class BlindEnv : public zt::EnvWrapper
{
public:
    // Each path is matched exactly; every other call goes on to the Posix Env.
    BlindEnv(std::string noList, std::string noStat)
        : zt::EnvWrapper(zt::Env::Posix()), m_noList(std::move(noList)), m_noStat(std::move(noStat))
    {
    }
    int ListDir(const std::string& path, std::vector<std::string>& names) override
    {
        // On the failing path the names list is left untouched and just the error is returned.
        return path == m_noList ? zt::kErrAccess : zt::EnvWrapper::ListDir(path, names);
    }
    int Stat(const std::string& path, zt::FileInfo& info, bool followLinks) override
    {
        return path == m_noStat ? zt::kErrAccess : zt::EnvWrapper::Stat(path, info, followLinks);
    }

private:
    std::string m_noList, m_noStat;
};

TEST_F(EnumDirectoryTest, UnreadableSubfolderFailsTheRecursiveWalk)
{
    BlindEnv env(m_root + "/sub", "");
    // Declared after env, so it ends first and the default no longer points to env when env is
    // destroyed.
    zt::ScopedDefaultEnv scope(&env);
    std::vector<std::string> got;
    EXPECT_EQ(-1, EnumDirectory(m_root.c_str(), Collect, &got, 5));
    got.clear();
    EXPECT_EQ(0, New_EnumDirectory(m_root.c_str(), Collect, &got, 5));
    // The files of the root are still reported; the subfolder that cannot be listed adds nothing.
    EXPECT_EQ(2u, got.size());
}

TEST_F(EnumDirectoryTest, EntryWithoutStatusFailsWithMinusTwo)
{
    BlindEnv env("", m_root + "/b.txt");
    zt::ScopedDefaultEnv scope(&env);
    std::vector<std::string> got;
    // -2 tells a failed status query apart from a folder that cannot be listed, which gives -1.
    EXPECT_EQ(-2, EnumDirectory(m_root.c_str(), Collect, &got, 7));
    got.clear();
    EXPECT_EQ(0, New_EnumDirectory(m_root.c_str(), Collect, &got, 7));
    EXPECT_EQ(3u, got.size());  // b.txt skipped
}

TEST_F(EnumDirectoryTest, PortableWalkAddsNoSecondSlash)
{
    std::vector<std::string> got;
    // The root already ends in a slash. Adding another would give "root//sub", which the exact
    // comparison would catch.
    std::string terminated = m_root + "/";
    New_EnumDirectory(terminated.c_str(), Collect, &got, 2);
    EXPECT_EQ((std::vector<std::string>{m_root + "/sub"}), got);
}

TEST_F(EnumDirectoryTest, LinksAreReportedAsFilesAndNotFollowed)
{
    // One link leads to a real folder, the other to nothing. Both are reported as entries of their
    // own, and neither needs its target to be reachable.
    ASSERT_EQ(0, symlink((m_root + "/sub").c_str(), (m_root + "/loop").c_str()));
    ASSERT_EQ(0, symlink((m_root + "/gone").c_str(), (m_root + "/dangling").c_str()));
    std::vector<std::string> got;
    EXPECT_EQ(0, EnumDirectory(m_root.c_str(), Collect, &got, 7));
    EXPECT_EQ(6u, got.size());  // a, b, sub, sub/c, loop, dangling
    // This path would appear if the walker went through the link.
    EXPECT_EQ(0, std::count(got.begin(), got.end(), m_root + "/loop/c.txt"));
}

// --- copy_file ---------------------------------------------------------------------

class CopyFileTest : public ::testing::Test
{
protected:
    TempDir m_dir;
};

TEST_F(CopyFileTest, ShortSourceReplacesLongerTarget)
{
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("src"), "0123456789"));
    // Ten times longer than the source: without truncation 90 of the x characters would be left
    // after the copied text.
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("dst"), std::string(100, 'x')));
    EXPECT_TRUE(copy_file(m_dir.File("src"), m_dir.File("dst")));
    EXPECT_EQ("0123456789", TempDir::ReadFile(m_dir.File("dst")));
}

TEST_F(CopyFileTest, CopiesEmptyAndMultiChunkFiles)
{
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("empty"), ""));
    EXPECT_TRUE(copy_file(m_dir.File("empty"), m_dir.File("empty2")));
    EXPECT_TRUE(TempDir::Exists(m_dir.File("empty2")));
    EXPECT_EQ("", TempDir::ReadFile(m_dir.File("empty2")));

    std::string big;
    // 7 and 256 have no common factor, so the pattern runs through all 256 byte values, zero
    // included, before it repeats. Text handling or a lost piece would change the result.
    for (int i = 0; i < 5000; i++)
        big += static_cast<char>(i * 7);
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("big"), big));
    EXPECT_TRUE(copy_file(m_dir.File("big"), m_dir.File("big2")));
    EXPECT_EQ(big, TempDir::ReadFile(m_dir.File("big2")));
    // A target that the copy creates can be read and written by its owner alone.
    EXPECT_EQ(0600, TempDir::Mode(m_dir.File("big2")));
}

TEST_F(CopyFileTest, MissingSourceLeavesTargetAlone)
{
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("dst"), "keep"));
    EXPECT_FALSE(copy_file(m_dir.File("missing"), m_dir.File("dst")));
    // The source has to be opened before the target is touched, or this content would already be
    // gone.
    EXPECT_EQ("keep", TempDir::ReadFile(m_dir.File("dst")));
}

TEST_F(CopyFileTest, CopyOntoItselfKeepsTheFile)
{
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("same"), "precious"));
    // Opening the target for writing would empty the source too, so the copy must be refused
    // before that happens.
    EXPECT_FALSE(copy_file(m_dir.File("same"), m_dir.File("same")));
    EXPECT_EQ("precious", TempDir::ReadFile(m_dir.File("same")));
}

TEST_F(CopyFileTest, FailedWriteRemovesThePartialTarget)
{
    std::string data(5000, 'q');
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("src"), data));
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    // The source has 5000 bytes, so the space runs out in the middle and a partial target exists
    // that has to be removed.
    env.SetDiskSpace(3000);
    EXPECT_FALSE(copy_file(m_dir.File("src"), m_dir.File("dst")));
    EXPECT_FALSE(TempDir::Exists(m_dir.File("dst")));
}

TEST_F(CopyFileTest, FailureOfTheLastBufferedBytesFailsTheCopy)
{
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("src"), "small"));
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    // Five bytes fit into a write buffer, so the failure may come as late as the final flush. A
    // copy that ignored that result would report success.
    env.FailNth(FaultEnv::Op::kWrite, 1);
    EXPECT_FALSE(copy_file(m_dir.File("src"), m_dir.File("dst")));
    EXPECT_FALSE(TempDir::Exists(m_dir.File("dst")));
}

TEST_F(CopyFileTest, ReadErrorRemovesThePartialTarget)
{
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("src"), std::string(4000, 'r')));
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    // The first two reads succeed, so the copy is already under way when the error comes.
    env.FailNth(FaultEnv::Op::kRead, 3);
    EXPECT_FALSE(copy_file(m_dir.File("src"), m_dir.File("dst")));
    EXPECT_FALSE(TempDir::Exists(m_dir.File("dst")));
}

TEST_F(CopyFileTest, TargetInUseIsNotOverwritten)
{
    ASSERT_TRUE(TempDir::WriteFile(m_dir.File("src"), "new"));
    File64 holder;
    ASSERT_TRUE(holder.Open(m_dir.File("dst"), 0x16));
    ASSERT_EQ(3, holder.Write("old", 3));
    // Moves the three bytes from the buffer into the file, so the check at the end reads them from
    // disk.
    ASSERT_TRUE(holder.FlushWriteBuffer());
    EXPECT_FALSE(copy_file(m_dir.File("src"), m_dir.File("dst")));
    EXPECT_EQ("old", TempDir::ReadFile(m_dir.File("dst")));
}

}  // namespace
