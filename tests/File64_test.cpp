/*
 * Tests the File64 class on real files in a temporary folder: opening and sharing, the write
 * buffer, line reading, locks, moves and the static helpers. Written bytes gather in a buffer of
 * 2048 bytes and reach the file when it fills up or on a flush, a seek or a close, so many tests
 * are about when a write becomes visible and which call reports its failure. A write error stays
 * with the handle until the next Open. FaultEnv, made the default Env for a scope, supplies full
 * disks and failing writes, syncs and closes.
 */
#include "File64.h"

#include "platform/Env.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class File64Test : public ::testing::Test
{
protected:
    std::string Path(const char* name) const { return m_dir.File(name); }
    TempDir m_dir;
};

struct OpenModeCase {
    const char* name;
    unsigned long flags;
    bool existing;  // start with a 100-byte file
    bool opens;
    int64_t sizeAfter;  // after writing "0123456789"; -1: not checked
};

class File64OpenModeTest : public File64Test, public ::testing::WithParamInterface<OpenModeCase>
{};

TEST_P(File64OpenModeTest, CreationBitsDecideTruncation)
{
    const OpenModeCase& c = GetParam();
    std::string path = Path("f.bin");
    if (c.existing) {
        // 100 bytes against the 10 written later, so the final size tells whether the open
        // truncated the file.
        ASSERT_TRUE(TempDir::WriteFile(path, std::string(100, 'x')));
    }
    File64 f;
    ASSERT_EQ(c.opens, f.Open(path, c.flags));
    if (!c.opens) {
        EXPECT_FALSE(f.IsOpen());
        return;
    }
    EXPECT_EQ(10, f.Write("0123456789", 10));
    EXPECT_TRUE(f.Close());
    std::string content = TempDir::ReadFile(path);
    // Without truncation the 10 bytes overwrite the start and the other 90 remain, giving 100.
    EXPECT_EQ(c.sizeAfter, static_cast<int64_t>(content.size()));
    EXPECT_EQ("0123456789", content.substr(0, 10));
}

// F64_CREATE alone empties an existing file. Together with F64_OPEN_EXISTING it keeps the content
// and still creates a missing file. F64_OPEN_EXISTING alone needs the file to be there, and with
// neither bit the open fails even if it is.
INSTANTIATE_TEST_SUITE_P(
    Modes, File64OpenModeTest,
    ::testing::Values(
        OpenModeCase{"CreateTruncatesExisting", F64_WRITE | F64_CREATE, true, true, 10},
        OpenModeCase{"CreateAndExistingKeepsTail", F64_WRITE | F64_CREATE | F64_OPEN_EXISTING, true, true, 100},
        OpenModeCase{"CreateAndExistingCreatesMissing", F64_WRITE | F64_CREATE | F64_OPEN_EXISTING, false, true, 10},
        OpenModeCase{"ExistingOpensExisting", F64_WRITE | F64_OPEN_EXISTING, true, true, 100},
        OpenModeCase{"ExistingFailsWhenMissing", F64_WRITE | F64_OPEN_EXISTING, false, false, -1},
        OpenModeCase{"NoCreationBitFails", F64_WRITE, true, false, -1}),
    [](const ::testing::TestParamInfo<OpenModeCase>& info) { return info.param.name; });

TEST_F(File64Test, NewFilesAreOwnerOnlyAndExistingModesAreKept)
{
    File64 f;
    ASSERT_TRUE(f.Open(Path("new"), F64_WRITE | F64_CREATE));
    f.Close();
    EXPECT_EQ(0600, TempDir::Mode(Path("new")));

    ASSERT_TRUE(TempDir::WriteFile(Path("old"), "abc"));
    chmod(Path("old").c_str(), 0640);
    // This open truncates the file but must leave its permission bits as they were.
    ASSERT_TRUE(f.Open(Path("old"), F64_WRITE | F64_CREATE));
    f.Close();
    EXPECT_EQ(0640, TempDir::Mode(Path("old")));
}

TEST_F(File64Test, InvalidUtf8PathIsRefused)
{
    File64 f;
    // The bytes FF and FE do not occur in valid UTF-8, so the name is refused before a file is
    // made.
    EXPECT_FALSE(f.Open(Path("bad\xff\xfe"), F64_WRITE | F64_CREATE));
}

TEST_F(File64Test, LargeWriteGoesStraightAfterTheFullBuffer)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    File64 f;
    ASSERT_TRUE(f.Open(Path("big"), F64_WRITE | F64_CREATE));
    std::string data(3000, 'a');
    EXPECT_EQ(3000, f.Write(data.data(), data.size()));
    EXPECT_EQ(2, env.Count(FaultEnv::Op::kWrite));  // 2048 from the buffer, then 952 directly
    // Nothing is left in the buffer after the direct write, so the size is already complete.
    EXPECT_EQ(3000, f.FileSize());
    EXPECT_TRUE(f.Close());
}

TEST_F(File64Test, SmallWritesStayPendingUntilSeek)
{
    File64 f;
    ASSERT_TRUE(f.Open(Path("small"), F64_READ | F64_WRITE | F64_CREATE));
    EXPECT_EQ(10, f.Write("0123456789", 10));
    // Position and size describe the file, not the buffer, so both are still 0 after ten accepted
    // bytes.
    EXPECT_EQ(0, f.GetPosition());
    EXPECT_EQ(0, f.FileSize());
    // Seeking writes the buffer out first; otherwise the pending bytes would land at the new
    // position.
    EXPECT_EQ(0, f.Seek(0));
    EXPECT_EQ(10, f.FileSize());
    // Filled with zeros and longer than the text, so the ten bytes read are followed by a
    // terminator for the comparison.
    char buf[16] = {};
    EXPECT_EQ(10, f.Read(buf, sizeof(buf)));
    EXPECT_EQ(std::string("0123456789"), buf);
    EXPECT_TRUE(f.IsEOF());
    EXPECT_EQ(10, f.SeekEnd());
}

TEST_F(File64Test, ReadLineSplitsCrLfAndLongLines)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("lines"), "ab\r\ncdefghijk\n"));
    File64 f;
    ASSERT_TRUE(f.Open(Path("lines"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    // Room for seven characters and the terminator. The second line has nine, so it comes in two
    // parts, "cdefghi" and "jk".
    char buf[8];
    // Neither the carriage return nor the line feed is counted or stored.
    EXPECT_EQ(2, f.ReadLine(buf, sizeof(buf)));
    EXPECT_STREQ("ab", buf);
    EXPECT_EQ(7, f.ReadLine(buf, sizeof(buf)));
    EXPECT_STREQ("cdefghi", buf);
    EXPECT_EQ(2, f.ReadLine(buf, sizeof(buf)));
    EXPECT_STREQ("jk", buf);
    EXPECT_TRUE(f.IsEOF());
    // At the end the result is 0 with an empty string, the same as for an empty line. IsEOF is
    // what tells the two apart.
    EXPECT_EQ(0, f.ReadLine(buf, sizeof(buf)));
    EXPECT_STREQ("", buf);
}

TEST_F(File64Test, ReadLineKeepsLoneCarriageReturnAndReportsEmptyLines)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("cr"), "a\rb\n\nlast"));
    File64 f;
    ASSERT_TRUE(f.Open(Path("cr"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    char buf[64];
    // A carriage return is dropped just before a line feed; here it stands inside the line and
    // stays.
    EXPECT_EQ(3, f.ReadLine(buf, sizeof(buf)));
    EXPECT_STREQ("a\rb", buf);
    EXPECT_EQ(0, f.ReadLine(buf, sizeof(buf)));
    EXPECT_FALSE(f.IsEOF());
    EXPECT_EQ(4, f.ReadLine(buf, sizeof(buf)));
    EXPECT_STREQ("last", buf);
    // The last line has no line feed and is still returned in full.
    EXPECT_TRUE(f.IsEOF());
}

TEST_F(File64Test, ReadToStringStopsAtMaximumAndEnd)
{
    std::string data(2500, 'z');
    ASSERT_TRUE(TempDir::WriteFile(Path("r"), data));
    File64 f;
    ASSERT_TRUE(f.Open(Path("r"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    // The text is appended, so this x must still be in front at the end.
    std::string out = "x";
    EXPECT_EQ(0u, f.ReadToString(out, 0));
    EXPECT_EQ(2000u, f.ReadToString(out, 2000));
    // 500 of the 2500 bytes are left after the first read, so the count is lower than the maximum
    // asked for.
    EXPECT_EQ(500u, f.ReadToString(out, 2000));
    EXPECT_EQ("x" + data, out);
}

TEST_F(File64Test, FolderIsNoFile)
{
    File64 f;
    EXPECT_FALSE(f.Open(m_dir.path(), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
}

TEST_F(File64Test, ClosedFileReportsEndAndNoSize)
{
    File64 f;
    EXPECT_EQ(-1, f.Write("x", 1));
    // A closed file counts as ended, so a loop that reads until the end stops at once.
    EXPECT_TRUE(f.IsEOF());
    EXPECT_EQ(-1, f.FileSize());
    EXPECT_EQ(-1, f.GetPosition());
    EXPECT_FALSE(f.Lock(true));
    // Closing what is not open has nothing to write and counts as success.
    EXPECT_TRUE(f.Close());
}

// --- Locks and the share-mode emulation ----------------------------------------

TEST_F(File64Test, ExclusiveLocksConflictBetweenHandlesOfOneProcess)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("l"), "data"));
    File64 a, b;
    ASSERT_TRUE(a.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    ASSERT_TRUE(b.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    EXPECT_TRUE(a.Lock(true));
    EXPECT_TRUE(a.IsLocked());
    EXPECT_FALSE(b.Lock(true));
    // An exclusive lock also keeps out shared ones.
    EXPECT_FALSE(b.Lock(false));
    a.Unlock();
    EXPECT_FALSE(a.IsLocked());
    EXPECT_TRUE(b.Lock(true));
}

TEST_F(File64Test, SharedLocksCoexist)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("l"), "data"));
    File64 a, b;
    ASSERT_TRUE(a.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    ASSERT_TRUE(b.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    EXPECT_TRUE(a.Lock(false));
    EXPECT_TRUE(b.Lock(false));
    File64 c;
    ASSERT_TRUE(c.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    // Opening for reading is allowed, but an exclusive lock needs the other two to give up their
    // shared locks first.
    EXPECT_FALSE(c.Lock(true));
}

TEST_F(File64Test, ClosingAnotherHandleOfTheFileKeepsTheLock)
{
    // The pitfall of process-wide record locks: closing any descriptor of
    // the file drops them. Per-handle locks must survive that.
    ASSERT_TRUE(TempDir::WriteFile(Path("l"), "data"));
    File64 holder;
    ASSERT_TRUE(holder.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    ASSERT_TRUE(holder.Lock(true));
    {
        // Its own block closes this handle before the lock is tried again, which is the point of
        // the test.
        File64 reader;
        ASSERT_TRUE(reader.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
        char buf[4];
        EXPECT_EQ(4, reader.Read(buf, 4));
    }
    File64 other;
    ASSERT_TRUE(other.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    EXPECT_FALSE(other.Lock(true));
}

TEST_F(File64Test, FailedLockUpgradeKeepsTheSharedLock)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("l"), "data"));
    File64 a, b;
    ASSERT_TRUE(a.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    ASSERT_TRUE(b.Open(Path("l"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    ASSERT_TRUE(a.Lock(false));
    ASSERT_TRUE(b.Lock(false));
    // b's shared lock stands in the way. The refused upgrade must leave a with what it had, so a
    // caller may go on reading under the shared lock.
    EXPECT_FALSE(a.Lock(true));
    // a still holds its shared lock, so b cannot become exclusive either.
    EXPECT_FALSE(b.Lock(true));
}

TEST_F(File64Test, SecondWriterWithoutSharingIsRefusedAndCannotTruncate)
{
    // The log file's case: a second instance must move on to another name,
    // not empty the first one's file.
    std::string path = Path("app.log");
    File64 first;
    // F64_SHARE_WRITE is missing, so from here on a second open for writing is refused.
    ASSERT_TRUE(first.Open(path, F64_WRITE | F64_SHARE_READ | F64_CREATE));
    ASSERT_TRUE(first.Lock(true));
    ASSERT_EQ(5, first.Write("line\n", 5));
    // Puts the line into the file, so that a truncation by the second open would be noticed.
    ASSERT_TRUE(first.FlushWriteBuffer());

    File64 second;
    // F64_CREATE would empty the file, so the check for other users has to come before the
    // truncation.
    EXPECT_FALSE(second.Open(path, F64_WRITE | F64_SHARE_READ | F64_CREATE));
    // A file held open in this way cannot be deleted either.
    EXPECT_FALSE(File64::DeleteFileA(path));
    EXPECT_EQ("line\n", TempDir::ReadFile(path));

    File64 reader;  // readers that share writing still get in
    EXPECT_TRUE(reader.Open(path, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    reader.Close();

    first.Close();
    EXPECT_TRUE(second.Open(path, F64_WRITE | F64_SHARE_READ | F64_CREATE));
    // With the first handle gone the same open succeeds, and now it does empty the file.
    EXPECT_EQ(0, second.FileSize());
}

TEST_F(File64Test, ReaderWithoutWriteSharingKeepsWritersOut)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("doc"), "data"));
    File64 reader;
    ASSERT_TRUE(reader.Open(Path("doc"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    File64 writer;
    // The writer allows other readers, but the reader does not allow writers. Both sides have to
    // agree.
    EXPECT_FALSE(writer.Open(Path("doc"), F64_READ | F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING));
    File64 second;
    // Neither of the two readers writes, so the missing write sharing does not matter between
    // them.
    EXPECT_TRUE(second.Open(Path("doc"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
}

TEST_F(File64Test, LoadedDocumentLockedSharedLetsOthersOpenButNotLockExclusively)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("doc"), "data"));
    File64 doc;
    ASSERT_TRUE(doc.Open(Path("doc"), F64_READ | F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING));
    ASSERT_TRUE(doc.Lock(false));
    File64 other;
    // Shares writing because the first handle has write access; without it the open would clash
    // with that handle.
    ASSERT_TRUE(other.Open(Path("doc"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    EXPECT_TRUE(other.Lock(false));
    // The first handle's shared lock prevents this, so nobody else can take the document for
    // themselves while it is loaded.
    EXPECT_FALSE(other.Lock(true));
    File64 writer;
    EXPECT_FALSE(writer.Open(Path("doc"), F64_READ | F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING));
}

TEST_F(File64Test, MoveHandsOverAnOpenLockedFileWithItsPendingBytes)
{
    File64 target;
    ASSERT_TRUE(target.Open(Path("old"), F64_WRITE | F64_CREATE));
    // Leaves bytes pending in the target, so the later move assignment has something to write out
    // before it takes over the other file.
    ASSERT_EQ(3, target.Write("old", 3));
    {
        File64 source;
        ASSERT_TRUE(source.Open(Path("h"), F64_READ | F64_WRITE | F64_CREATE));
        ASSERT_TRUE(source.Lock(true));
        ASSERT_EQ(3, source.Write("abc", 3));  // still in the buffer
        // File, lock and buffered bytes go over together. If both objects kept the buffer, "abc"
        // would be written twice.
        File64 middle(std::move(source));
        EXPECT_FALSE(source.IsOpen());
        target = std::move(middle);  // closes "old" first, writing its bytes
        EXPECT_FALSE(middle.IsOpen());
        // A file that was moved from behaves like one never opened, so this neither fails nor
        // closes the file now held by target.
        EXPECT_TRUE(middle.Close());
    }
    EXPECT_EQ("old", TempDir::ReadFile(Path("old")));
    EXPECT_EQ(Path("h"), target.GetName());
    EXPECT_TRUE(target.IsLocked());
    EXPECT_EQ(3, target.Write("def", 3));
    File64 other;
    ASSERT_TRUE(other.Open(Path("h"), F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING));
    // Even a shared lock is refused, which shows that the exclusive lock came along through both
    // moves.
    EXPECT_FALSE(other.Lock(false));
    EXPECT_TRUE(target.Close());
    EXPECT_EQ("abcdef", TempDir::ReadFile(Path("h")));  // each byte once
}

TEST_F(File64Test, GetHandleGivesAnIndependentDescriptor)
{
    File64 f;
    ASSERT_TRUE(f.Open(Path("d"), F64_WRITE | F64_CREATE));
    int fd = f.GetHandle();
    ASSERT_GE(fd, 0);
    // Writes past File64's buffer straight to the descriptor.
    EXPECT_EQ(3, write(fd, "xyz", 3));
    // The caller closes this descriptor itself, and the file stays open: its own Close below still
    // succeeds.
    close(fd);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ("xyz", TempDir::ReadFile(Path("d")));
}

// --- Write errors are sticky ------------------------------------------------------

TEST_F(File64Test, FailedDirectWriteIsReportedByWriteAndEveryLaterCall)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    File64 f;
    ASSERT_TRUE(f.Open(Path("w"), F64_WRITE | F64_CREATE));
    env.FailNth(FaultEnv::Op::kWrite, 1);
    // Larger than the buffer, so the data reaches the file during this call and the failure can be
    // returned at once.
    std::string big(5000, 'b');
    EXPECT_EQ(-1, f.Write(big.data(), big.size()));
    EXPECT_TRUE(f.HasWriteError());
    // One byte would fit into the buffer and could seem to succeed, but after an error new data is
    // refused, since there is already a gap before it.
    EXPECT_EQ(-1, f.Write("x", 1));
    EXPECT_FALSE(f.FlushWriteBuffer());
    EXPECT_FALSE(f.Flush());
    EXPECT_FALSE(f.Close());
    // A new Open starts clean.
    ASSERT_TRUE(f.Open(Path("w"), F64_WRITE | F64_CREATE));
    EXPECT_FALSE(f.HasWriteError());
    EXPECT_EQ(1, f.Write("x", 1));
    EXPECT_TRUE(f.Close());
}

TEST_F(File64Test, FullDiskShortWriteIsReportedByCloseOfBufferedData)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    File64 f;
    ASSERT_TRUE(f.Open(Path("full"), F64_WRITE | F64_CREATE));
    env.SetDiskSpace(100);
    std::string data(300, 'd');
    // 300 bytes fit into the buffer, so success here does not mean they are on disk. A caller must
    // also check Close.
    EXPECT_EQ(300, f.Write(data.data(), data.size()));  // only buffered so far
    EXPECT_FALSE(f.Close());
    // The error can still be asked for after the file is closed.
    EXPECT_TRUE(f.HasWriteError());
    EXPECT_EQ(100u, TempDir::ReadFile(Path("full")).size());
}

TEST_F(File64Test, ShortDirectWriteIsReportedByTheWriteItself)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    File64 f;
    ASSERT_TRUE(f.Open(Path("full"), F64_WRITE | F64_CREATE));
    env.SetDiskSpace(3000);
    std::string data(4000, 'd');
    // The first 2048 bytes fit, which leaves room for 952 of the other 1952. A write that stores
    // just part of its data is reported as failed, not as a smaller count.
    EXPECT_EQ(-1, f.Write(data.data(), data.size()));
    EXPECT_EQ(-1, f.WriteDirect("z", 1));
    EXPECT_FALSE(f.Close());
}

TEST_F(File64Test, FailedSyncOrCloseIsReported)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    File64 f;
    ASSERT_TRUE(f.Open(Path("s"), F64_WRITE | F64_CREATE));
    ASSERT_EQ(4, f.Write("data", 4));
    env.FailNth(FaultEnv::Op::kSync, 1);
    EXPECT_FALSE(f.Flush());
    // The Env fails a single sync, so the second failure comes from the handle remembering the
    // first. A later sync that succeeds says nothing about data lost before.
    EXPECT_FALSE(f.Flush());  // the failure stays with the handle
    EXPECT_FALSE(f.Close());

    ASSERT_TRUE(f.Open(Path("c"), F64_WRITE | F64_CREATE));
    ASSERT_EQ(4, f.Write("data", 4));
    EXPECT_TRUE(f.Flush());
    env.FailNth(FaultEnv::Op::kClose, 1);
    EXPECT_FALSE(f.Close());
    // The handle is given up even though closing failed, so Close must not be tried again on it.
    EXPECT_FALSE(f.IsOpen());
}

// --- Static helpers --------------------------------------------------------------------

TEST_F(File64Test, StaticSizeExistenceAndFreeSpace)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("s"), "12345"));
    EXPECT_EQ(5, File64::FileSize(Path("s")));
    // -1 keeps a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(-1, File64::FileSize(Path("missing")));
    EXPECT_TRUE(File64::PathExists(Path("s")));
    EXPECT_TRUE(File64::PathExists(m_dir.path()));
    EXPECT_FALSE(File64::PathExists(Path("missing")));
    EXPECT_GT(File64::DriveFreeSize(m_dir.path()), 0);
    EXPECT_EQ(-1, File64::DriveFreeSize(Path("missing/deeper")));
}

TEST_F(File64Test, FreeSpaceComesFromTheEnv)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    // A fixed amount, so the result can be compared exactly, which the real free space would not
    // allow.
    env.SetDiskSpace(12345);
    EXPECT_EQ(12345, File64::DriveFreeSize(m_dir.path()));
}

TEST_F(File64Test, DeleteFileHandlesMissingAndReadOnlyFiles)
{
    // The goal is that the file is gone, so a file that was not there counts as success.
    EXPECT_TRUE(File64::DeleteFileA(Path("missing")));
    ASSERT_TRUE(TempDir::WriteFile(Path("ro"), "x"));
    chmod(Path("ro").c_str(), 0444);
    EXPECT_TRUE(File64::DeleteFileA(Path("ro")));
    EXPECT_FALSE(TempDir::Exists(Path("ro")));
}

TEST_F(File64Test, DeleteFolderRemovesReadOnlyTreeButNeverFollowsLinks)
{
    std::string root = Path("tree");
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    ASSERT_EQ(0, mkdir((root + "/sub").c_str(), 0700));
    ASSERT_EQ(0, mkdir((root + "/sub/deep").c_str(), 0700));
    ASSERT_TRUE(TempDir::WriteFile(root + "/a", "a"));
    ASSERT_TRUE(TempDir::WriteFile(root + "/sub/deep/b", "b"));
    chmod((root + "/a").c_str(), 0444);
    chmod((root + "/sub/deep/b").c_str(), 0444);
    // Removing an entry needs write permission on its folder, so the delete has to restore that
    // before it can empty the folder. The files are made first because none could be added after
    // this.
    chmod((root + "/sub/deep").c_str(), 0555);
    chmod((root + "/sub").c_str(), 0555);
    // A link to a folder outside the tree: its contents must survive.
    std::string outside = Path("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    ASSERT_TRUE(TempDir::WriteFile(outside + "/keep", "k"));
    ASSERT_EQ(0, symlink(outside.c_str(), (root + "/link").c_str()));

    // The link itself has to go, but as an entry of the tree. Going through it would delete the
    // file kept outside.
    EXPECT_TRUE(File64::DeleteFolder(root));
    EXPECT_FALSE(TempDir::Exists(root));
    EXPECT_EQ("k", TempDir::ReadFile(outside + "/keep"));
    EXPECT_TRUE(File64::DeleteFolder(Path("never-there")));
}

TEST_F(File64Test, SyncFolderAndRenameOver)
{
    ASSERT_TRUE(TempDir::WriteFile(Path("a.part"), "new"));
    ASSERT_TRUE(TempDir::WriteFile(Path("a"), "old"));
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    EXPECT_TRUE(File64::RenameOver(Path("a.part"), Path("a")));
    // The old content is replaced in one step by the finished file.
    EXPECT_EQ("new", TempDir::ReadFile(Path("a")));
    EXPECT_EQ(1, env.Count(FaultEnv::Op::kSync));
    // The first rename used up the source, so there is nothing left to move; the target keeps its
    // new content.
    EXPECT_FALSE(File64::RenameOver(Path("a.part"), Path("a")));
    EXPECT_FALSE(File64::SyncFolder(Path("missing")));
}

TEST(GetWinErrorTextTest, TextsOfSystemCodes)
{
    // 0 means no error, so there is no text. A code the system does not know still gives its
    // number, so a message is not left blank.
    EXPECT_EQ("", GetWinErrorText(0));
    EXPECT_EQ("Windows error (987654)", GetWinErrorText(987654));
    EXPECT_EQ("No such file or directory", GetWinErrorText(static_cast<unsigned long>(zt::kErrNotFound)));
}

TEST(Utf8ToLocaleTest, AsciiConverts)
{
    std::string out;
    EXPECT_TRUE(Utf8ToLocale("plain text", out));
    EXPECT_EQ("plain text", out);
}

TEST(OnListEntriesEnumTest, CollectsPathsAndAlwaysGoesOn)
{
    std::vector<std::string> list;
    EXPECT_TRUE(OnListEntriesEnum("a", &list));
    EXPECT_TRUE(OnListEntriesEnum("b", &list));
    // Without a list the path is dropped, but the answer is still true, so the enumeration goes
    // on.
    EXPECT_TRUE(OnListEntriesEnum("c", nullptr));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), list);
}

}  // namespace

namespace {

// Records where write-out was asked to start.
class WritebackEnv : public zt::EnvWrapper
{
public:
    WritebackEnv() : zt::EnvWrapper(zt::Env::Posix()) {}
    int StartWriteback(zt::FileHandle h, int64_t offset, int64_t length) override
    {
        // Notes the offset and then passes the request on, so the file is written as usual.
        starts.push_back(offset);
        return zt::EnvWrapper::StartWriteback(h, offset, length);
    }
    std::vector<int64_t> starts;
};

}  // namespace

TEST_F(File64Test, WritebackStartsEachTimeTheIntervalIsWrittenAndNotAfterReopen)
{
    WritebackEnv env;
    zt::ScopedDefaultEnv scope(&env);
    File64 f;
    ASSERT_TRUE(f.Open(Path("wb"), F64_WRITE | F64_CREATE));
    const std::string chunk(3000, 'x');
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(3000, f.Write(chunk.data(), chunk.size()));
    EXPECT_TRUE(env.starts.empty());  // not asked for

    ASSERT_TRUE(f.Open(Path("wb"), F64_WRITE | F64_CREATE));
    // Has to come after Open, because opening a file clears the interval.
    f.StartWritebackEvery(5000);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(3000, f.Write(chunk.data(), chunk.size()));
    ASSERT_TRUE(f.Flush());
    // The handle's byte count after each write: 2048, 3000, 5048, 6000,
    // 8048, 9000, 11048, 12000. Write-out starts once 5000 have come since
    // the last start, from where that one ended.
    EXPECT_EQ((std::vector<int64_t>{0, 5048}), env.starts);
    EXPECT_EQ(12000, f.FileSize());

    env.starts.clear();
    ASSERT_TRUE(f.Open(Path("wb"), F64_WRITE | F64_CREATE));  // the interval does not outlive the open
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(3000, f.Write(chunk.data(), chunk.size()));
    EXPECT_TRUE(f.Close());
    EXPECT_TRUE(env.starts.empty());
}
