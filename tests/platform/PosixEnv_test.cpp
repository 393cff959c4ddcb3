/*
 * Checks the POSIX implementation of zt::Env against the real file system, locks, environment
 * variables and clocks of the machine. Two ways of reporting failure run through it: calls that
 * yield a handle or a count take an error out parameter, while calls that just succeed or fail
 * return 0 or the error code. The later tests change process-wide state, namely the default Env
 * and the TZ variable, and put it back before they end.
 */
#include "platform/Env.h"

#include "support/FaultEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class PosixEnvTest : public ::testing::Test
{
protected:
    // Asks for the POSIX object itself, so these tests don't depend on which Env is the default at
    // the moment.
    zt::Env* env = zt::Env::Posix();
    TempDir m_dir;
};

TEST_F(PosixEnvTest, OpensAreCloseOnExec)
{
    int error = 0;
    zt::FileHandle h = env->OpenFile(m_dir.File("f"), zt::kOpenWrite | zt::kOpenCreate, 0600, error);
    ASSERT_NE(zt::kInvalidHandle, h);
    EXPECT_TRUE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC);
    // The duplicate needs its own check: a plain dup clears the close-on-exec flag, and the file
    // would then stay open in child programs.
    zt::FileHandle d = env->DuplicateHandle(h, error);
    ASSERT_NE(zt::kInvalidHandle, d);
    EXPECT_TRUE(fcntl(static_cast<int>(d), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(0, env->CloseFile(d));
    EXPECT_EQ(0, env->CloseFile(h));
}

TEST_F(PosixEnvTest, OpenFlagsAndErrors)
{
    int error = 0;
    EXPECT_EQ(zt::kInvalidHandle, env->OpenFile(m_dir.File("missing"), zt::kOpenRead, 0, error));
    EXPECT_EQ(zt::kErrNotFound, error);
    // Exclusive creation succeeds just once per name, so the same open further down must fail with
    // kErrExists and leave the content alone.
    zt::FileHandle h =
        env->OpenFile(m_dir.File("x"), zt::kOpenWrite | zt::kOpenCreate | zt::kOpenExclusive, 0600, error);
    ASSERT_NE(zt::kInvalidHandle, h);
    EXPECT_EQ(3, env->WriteFile(h, "abc", 3, error));
    env->CloseFile(h);
    EXPECT_EQ(zt::kInvalidHandle,
              env->OpenFile(m_dir.File("x"), zt::kOpenWrite | zt::kOpenCreate | zt::kOpenExclusive, 0600, error));
    EXPECT_EQ(zt::kErrExists, error);
    // Appending starts behind the existing "abc", so two more bytes make "abcde". The file exists
    // and kOpenCreate is absent, so the mode of 0 has no effect.
    h = env->OpenFile(m_dir.File("x"), zt::kOpenWrite | zt::kOpenAppend, 0, error);
    EXPECT_EQ(2, env->WriteFile(h, "de", 2, error));
    env->CloseFile(h);
    EXPECT_EQ("abcde", TempDir::ReadFile(m_dir.File("x")));
    h = env->OpenFile(m_dir.File("x"), zt::kOpenRead | zt::kOpenWrite | zt::kOpenTruncate, 0, error);
    zt::FileInfo info;
    EXPECT_EQ(0, env->StatHandle(h, info));
    EXPECT_EQ(0, info.size);
    EXPECT_EQ(2, env->WriteFile(h, "hi", 2, error));
    // Reads and writes share one file position, so without going back to the start the read would
    // begin behind "hi" and find nothing.
    EXPECT_EQ(0, env->SeekFile(h, 0, zt::SeekFrom::kStart, error));
    char buf[8];
    EXPECT_EQ(2, env->ReadFile(h, buf, sizeof(buf), error));
    // A count of 0 marks the end of the file.
    EXPECT_EQ(0, env->ReadFile(h, buf, sizeof(buf), error));
    EXPECT_EQ(0, env->TruncateFile(h, 1));
    // Seeking returns the new position, so going to the end also gives the size: 1 after the cut.
    EXPECT_EQ(1, env->SeekFile(h, 0, zt::SeekFrom::kEnd, error));
    EXPECT_EQ(0, env->SyncHandle(h));
    env->CloseFile(h);
}

TEST_F(PosixEnvTest, LocksBelongToTheHandle)
{
    TempDir::WriteFile(m_dir.File("l"), "x");
    int error = 0;
    zt::FileHandle a = env->OpenFile(m_dir.File("l"), zt::kOpenRead, 0, error);
    zt::FileHandle b = env->OpenFile(m_dir.File("l"), zt::kOpenRead, 0, error);
    ASSERT_EQ(0, env->LockFile(a, zt::LockMode::kExclusive));
    // Both handles belong to one process and still conflict, and the attempt returns kErrInUse
    // without waiting. Classic fcntl record locks belong to the process: they would let b in here,
    // and would be lost as soon as c is closed below.
    EXPECT_EQ(zt::kErrInUse, env->LockFile(b, zt::LockMode::kShared));
    // Closing an unrelated descriptor of the same file keeps a's lock.
    zt::FileHandle c = env->OpenFile(m_dir.File("l"), zt::kOpenRead, 0, error);
    env->CloseFile(c);
    EXPECT_EQ(zt::kErrInUse, env->LockFile(b, zt::LockMode::kExclusive));
    // A duplicate shares the lock of its original.
    zt::FileHandle dup = env->DuplicateHandle(a, error);
    EXPECT_EQ(0, env->LockFile(dup, zt::LockMode::kExclusive));
    // Unlocking through either handle frees the lock for both, so b gets in while dup is still
    // open.
    EXPECT_EQ(0, env->LockFile(a, zt::LockMode::kNone));
    EXPECT_EQ(0, env->LockFile(b, zt::LockMode::kShared));
    env->CloseFile(dup);
    env->CloseFile(a);
    env->CloseFile(b);
}

TEST_F(PosixEnvTest, PathOperations)
{
    std::string sub = m_dir.File("sub");
    EXPECT_EQ(0, env->CreateDir(sub, 0700));
    EXPECT_EQ(zt::kErrExists, env->CreateDir(sub, 0700));
    TempDir::WriteFile(sub + "/a", "1");
    TempDir::WriteFile(sub + "/b", "22");
    std::vector<std::string> names;
    EXPECT_EQ(0, env->ListDir(sub, names));
    // Directory entries come in no fixed order. The comparison also shows that "." and ".." are
    // left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
    EXPECT_EQ(zt::kErrNotFound, env->ListDir(m_dir.File("none"), names));

    // Renaming onto an existing file replaces it, so "a" now holds the two bytes of "b".
    EXPECT_EQ(0, env->RenameFile(sub + "/b", sub + "/a"));
    zt::FileInfo info;
    EXPECT_EQ(0, env->Stat(sub + "/a", info));
    EXPECT_EQ(2, info.size);
    EXPECT_TRUE(info.isFile);
    EXPECT_EQ(0, env->SetMode(sub + "/a", 0640));
    EXPECT_EQ(0, env->Stat(sub + "/a", info));
    // The mode holds the permission bits alone, without the file type bits that stat puts beside
    // them.
    EXPECT_EQ(0640u, info.mode);

    ASSERT_EQ(0, symlink((sub + "/a").c_str(), (sub + "/link").c_str()));
    // The last argument decides whether a link is followed: false describes the link itself, true
    // its target.
    EXPECT_EQ(0, env->Stat(sub + "/link", info, false));
    EXPECT_TRUE(info.isLink);
    EXPECT_EQ(0, env->Stat(sub + "/link", info, true));
    EXPECT_TRUE(info.isFile);
    std::string real;
    int error = 0;
    EXPECT_TRUE(env->RealPath(sub + "/link", real, error));
    std::string realA;
    EXPECT_TRUE(env->RealPath(sub + "/a", realA, error));
    // Both sides are resolved, because the temporary directory's own path may contain links.
    EXPECT_EQ(realA, real);

    // A directory that still has entries can't be removed, so its link and file have to go first.
    EXPECT_NE(0, env->RemoveDir(sub));
    EXPECT_EQ(0, env->RemoveFile(sub + "/link"));
    EXPECT_EQ(0, env->RemoveFile(sub + "/a"));
    EXPECT_EQ(0, env->RemoveDir(sub));
    EXPECT_EQ(zt::kErrNotFound, env->Stat(sub, info));
    EXPECT_GT(env->FreeDiskSpace(m_dir.path(), error), 0);
    EXPECT_TRUE(env->CanWrite(m_dir.path(), error));
    EXPECT_FALSE(env->CanWrite(m_dir.File("none"), error));
    EXPECT_EQ(zt::kErrNotFound, error);

    zt::FileHandle d = env->OpenFile(m_dir.path(), zt::kOpenDirectory, 0, error);
    ASSERT_NE(zt::kInvalidHandle, d);
    // Syncing a directory is what makes a created or renamed entry in it durable, so directories
    // must be accepted here too.
    EXPECT_EQ(0, env->SyncHandle(d));
    env->CloseFile(d);
}

TEST_F(PosixEnvTest, ProcessSurroundings)
{
    std::string self = env->GetProgramPath();
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
    ASSERT_GT(n, 0);
    // readlink writes no terminating zero, so the text has to be built from the returned length.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), self);
    EXPECT_EQ('/', env->GetTempDir().back());
    std::string v;
    setenv("ZT_ENV_TEST_EMPTY", "", 1);
    // A variable set to nothing still counts as present; the return value, not the text, tells it
    // from one that is unset.
    EXPECT_TRUE(env->GetEnvVar("ZT_ENV_TEST_EMPTY", v));
    EXPECT_EQ("", v);
    unsetenv("ZT_ENV_TEST_EMPTY");
    EXPECT_FALSE(env->GetEnvVar("ZT_ENV_TEST_EMPTY", v));
    EXPECT_FALSE(env->GetUserHomeDir().empty());
    EXPECT_EQ("No such file or directory", env->ErrorText(zt::kErrNotFound));
    EXPECT_EQ("", env->ErrorText(987654));
}

TEST_F(PosixEnvTest, Clocks)
{
    int64_t now = env->NowMicros();
    int64_t t = static_cast<int64_t>(time(nullptr));
    // Two separate clock readings may fall on either side of a second, hence the small allowance.
    EXPECT_LE(std::abs(now / 1000000 - t), 2);
    uint64_t m1 = env->MonotonicMicros();
    uint64_t m2 = env->MonotonicMicros();
    EXPECT_LE(m1, m2);

    zt::CivilTime utc;
    // One day plus 3661 seconds (1 hour, 1 minute, 1 second) gives 2 January 1970, 01:01:01.
    // Weekdays count from Sunday as 0, so Friday is 5.
    ASSERT_TRUE(env->UtcTime(86400 + 3661, utc));
    EXPECT_EQ(1970, utc.year);
    EXPECT_EQ(1, utc.month);
    EXPECT_EQ(2, utc.day);
    EXPECT_EQ(1, utc.hour);
    EXPECT_EQ(1, utc.minute);
    EXPECT_EQ(1, utc.second);
    EXPECT_EQ(5, utc.weekday);  // a Friday

    zt::CivilTime local;
    ASSERT_TRUE(env->LocalTime(1700000000, local));
    int64_t back = 0;
    // Going there and back holds in whatever time zone the machine uses, so no particular local
    // hour is expected.
    ASSERT_TRUE(env->MakeLocalTime(local, back));
    EXPECT_EQ(1700000000, back);
}

TEST(DefaultEnvTest, ReplaceableAndRestored)
{
    zt::Env* posix = zt::Env::Posix();
    EXPECT_EQ(posix, zt::Env::Default());
    FaultEnv fault;
    {
        zt::ScopedDefaultEnv scope(&fault);
        EXPECT_EQ(&fault, zt::Env::Default());
        fault.AdvanceClock(1201LL * 1000000);
        // The fake clock is moved 1201 seconds but just 1200 are required, which leaves a second
        // for the time between the two readings.
        EXPECT_GE(zt::Env::Default()->NowMicros() - posix->NowMicros(), 1200LL * 1000000);
        EXPECT_GE(zt::Env::Default()->MonotonicMicros() - posix->MonotonicMicros(), 1200ULL * 1000000);
    }
    EXPECT_EQ(posix, zt::Env::Default());
    // SetDefault returns the Env that was in place, and null selects the POSIX one again.
    EXPECT_EQ(posix, zt::Env::SetDefault(nullptr));
    EXPECT_EQ(posix, zt::Env::Default());
}

// The hour Env::LocalTime gives for a fixed moment next to what the C
// library gives after tzset, after each way the environment's TZ can change:
// set anew, replaced, put as a new text, set only after other variables were
// added, removed with other variables removed before it.
TEST_F(PosixEnvTest, LocalTimeFollowsEveryWayTzChanges)
{
    const int64_t moment = 1700000000;  // 2023-11-14 22:13:20 UTC
    auto libraryHour = [&] {
        // localtime_r is not required to look at TZ by itself, so the zone is loaded explicitly
        // first.
        tzset();
        time_t t = (time_t)moment;
        struct tm tmv;
        localtime_r(&t, &tmv);
        return tmv.tm_hour;
    };
    auto check = [&](const char* step) {
        zt::CivilTime civil;
        // LocalTime has to run before libraryHour: the tzset in there would load the new zone for
        // it and hide a change it had missed.
        ASSERT_TRUE(env->LocalTime(moment, civil)) << step;
        EXPECT_EQ(libraryHour(), civil.hour) << step;
    };
    const char* saved = getenv("TZ");
    // Copied at once, because the text getenv points to may not survive the changes made below.
    const std::string savedTz = saved ? saved : "";
    // putenv stores this very buffer in the environment instead of a copy, so it must outlive the
    // call; hence static.
    static char putText[] = "TZ=JST-9";
    unsetenv("TZ");
    check("unset");
    // POSIX zone texts count hours west of UTC as positive. For 22:13 UTC, UTC0 gives hour 22,
    // CET-1 gives 23, JST-9 gives 7 on the next day and EST5 gives 17.
    setenv("TZ", "UTC0", 1);
    check("set");
    setenv("TZ", "CET-1", 1);
    check("replaced");
    putenv(putText);
    check("put");
    unsetenv("TZ");
    check("removed");
    setenv("ZT_TZ_TEST_A", "1", 1);
    setenv("ZT_TZ_TEST_B", "2", 1);
    check("others added");
    setenv("TZ", "EST5", 1);
    check("set after others");
    // Removing a variable stored ahead of TZ can move TZ to another place in the environment
    // although its value stays the same.
    unsetenv("ZT_TZ_TEST_A");
    check("one before it removed");
    unsetenv("TZ");
    check("removed again");
    unsetenv("ZT_TZ_TEST_B");
    setenv("TZ", "JST-9", 1);
    check("set once more");
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    // Loads the restored zone, so later tests in this process don't inherit the last one used
    // here.
    tzset();
}

}  // namespace
