/*
 * Tests the settings file class from parsing through typed access to saving, and then breaks the
 * save at each of its steps. The plain tests write text into a scratch folder, load it and compare
 * either single values or the exact bytes saved. The fault tests install a FaultEnv as the default
 * environment, first to count the file-system changes of one save and then to fail or stop at each
 * of them in turn. The last tests do the same to a real child process that dies by SIGKILL. After
 * every such break, loading must give one whole generation, old or new, and a save that reported
 * success must give the new one.
 */
#include "IniFile.h"

#include "platform/Env.h"
#include "support/ChildProcess.h"
#include "support/FaultEnv.h"
#include "support/IniCrashContent.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// GoogleTest builds a new fixture for each test and each parameter value, so no test sees files
// left in m_dir by another.
class IniFileTest : public ::testing::Test
{
protected:
    std::string Path() const { return m_dir.File("settings.ini"); }
    // Besides parsing the text, the load gives the object its path, so a later Save in the test
    // goes to the same file.
    IniFile LoadText(const std::string& text)
    {
        TempDir::WriteFile(Path(), text);
        IniFile ini;
        EXPECT_TRUE(ini.Load(Path()));
        return ini;
    }
    // The default "<missing>" keeps an absent key apart from a key whose value is empty.
    std::string Value(IniFile& ini, const char* sec, const char* key)
    {
        std::string v;
        ini.GetValue(sec, key, v, "<missing>");
        return v;
    }
    TempDir m_dir;
};

// --- Syntax -------------------------------------------------------------------------

TEST_F(IniFileTest, SectionAndKeyLines)
{
    // Text after the closing bracket is dropped, and a line splits at its first '=', so "key=a=b"
    // gives "a=b". Blanks around names and values stay. "[Open" has no closing bracket, so the
    // next key still lands in "Sec", and the '\r' before its line end is not part of the value.
    IniFile ini = LoadText("[Sec]trailing text\nkey=a=b\n k = v \n[Open\nafter=1\r\n\n[Two]\nx=\n");
    EXPECT_EQ("a=b", Value(ini, "Sec", "key"));
    EXPECT_EQ(" v ", Value(ini, "Sec", " k "));
    EXPECT_EQ("1", Value(ini, "Sec", "after"));  // "[Open" opened nothing
    EXPECT_FALSE(ini.SectionExists("Open"));
    EXPECT_EQ("", Value(ini, "Two", "x"));
    EXPECT_TRUE(ini.KeyExists("Two", "x"));
    ASSERT_EQ(2u, ini.GetSections().size());
    EXPECT_EQ("Sec", ini.GetSections()[0].name);
}

TEST_F(IniFileTest, InvalidLinesAreSkipped)
{
    // Dropped here are a key before the first section, a line with an empty name and a line
    // without '='. "[]" does end section "S" and is listed under an empty name, but the key after
    // it is kept in neither section.
    IniFile ini = LoadText("k=before\n[S]\n=novalue\n\nnoequals\ngood=1\n[]\nlost=1\n");
    EXPECT_FALSE(ini.KeyExists("S", ""));
    EXPECT_EQ("1", Value(ini, "S", "good"));
    EXPECT_TRUE(ini.SectionExists(""));
    EXPECT_FALSE(ini.KeyExists("", "lost"));
    EXPECT_FALSE(ini.KeyExists("S", "lost"));
    EXPECT_EQ(1u, ini.GetSections()[0].keys.size());
}

TEST_F(IniFileTest, RepeatedKeysAndSectionsMerge)
{
    // The second "[A]" continues the first one: "k" takes the value 3 but keeps its place at the
    // front, and "n" is appended after "m".
    IniFile ini = LoadText("[A]\nk=1\nm=2\n[B]\nz=0\n[A]\nk=3\nn=4\n");
    ASSERT_EQ(2u, ini.GetSections().size());
    const IniFile::IniSection& a = ini.GetSections()[0];
    ASSERT_EQ(3u, a.keys.size());
    EXPECT_EQ("k", a.keys[0].name);
    EXPECT_EQ("3", a.keys[0].value);
    EXPECT_EQ("n", a.keys[2].name);
}

TEST_F(IniFileTest, NamesAreCaseSensitive)
{
    IniFile ini = LoadText("[Sec]\nKey=1\n");
    EXPECT_TRUE(ini.KeyExists("Sec", "Key"));
    EXPECT_FALSE(ini.KeyExists("sec", "Key"));
    EXPECT_FALSE(ini.KeyExists("Sec", "key"));
}

// One stored text with the value each typed read must give; the unsigned int read is compared with
// asInt converted to unsigned.
struct NumberCase {
    const char* text;
    int asInt;
    unsigned short asShort;
    bool asBool;
};

class IniNumberTest : public IniFileTest, public ::testing::WithParamInterface<NumberCase>
{};

TEST_P(IniNumberTest, NumbersReadWithAtoi)
{
    IniFile ini;
    ini.SetValue("N", "v", GetParam().text);
    int i = 0;
    unsigned short s = 0;
    unsigned int u = 0;
    bool b = false;
    // The key exists, so each read returns true and the default stays unused even for text that is
    // no number: "true" reads as 0, not 99.
    EXPECT_TRUE(ini.GetValue("N", "v", i, 99));
    EXPECT_TRUE(ini.GetValue("N", "v", s, 99));
    EXPECT_TRUE(ini.GetValue("N", "v", u, 99));
    EXPECT_TRUE(ini.GetValue("N", "v", b, true));
    EXPECT_EQ(GetParam().asInt, i);
    EXPECT_EQ(GetParam().asShort, s);
    EXPECT_EQ(static_cast<unsigned int>(GetParam().asInt), u);
    EXPECT_EQ(GetParam().asBool, b);
}

// The short keeps the low 16 bits, so 70000 becomes 70000 - 65536 = 4464 and -1 becomes 0xFFFF.
// The bool is not a plain non-zero test, since -1 reads as false.
INSTANTIATE_TEST_SUITE_P(Table, IniNumberTest,
                         ::testing::Values(NumberCase{"2", 2, 2, true}, NumberCase{"true", 0, 0, false},
                                           NumberCase{"-1", -1, 0xFFFF, false}, NumberCase{"70000", 70000, 4464, true},
                                           NumberCase{"12abc", 12, 12, true}, NumberCase{"", 0, 0, false}));

TEST_F(IniFileTest, MissingValuesGiveDefaults)
{
    // A false result still fills the output with the default. The variables start with other
    // values, so an output left untouched would fail.
    IniFile ini;
    std::string s;
    int i = 0;
    bool b = false;
    unsigned short p = 0;
    EXPECT_FALSE(ini.GetValue("Sync", "Host", s, "localhost"));
    EXPECT_EQ("localhost", s);
    EXPECT_FALSE(ini.GetValue("Sync", "Port", i, 57201));
    EXPECT_EQ(57201, i);
    EXPECT_FALSE(ini.GetValue("Sync", "Port", p, 57201));
    EXPECT_EQ(57201, p);
    EXPECT_FALSE(ini.GetValue("Other", "ShowPassword", b, true));
    EXPECT_TRUE(b);
}

TEST_F(IniFileTest, SetRemoveAndClear)
{
    IniFile ini;
    EXPECT_TRUE(ini.SetValue("S", "a", 1));
    // This number is above the int range; stored as a signed value it would read -294967296.
    EXPECT_TRUE(ini.SetValue("S", "b", 4000000000u));
    EXPECT_TRUE(ini.SetValue("S", "c", "text"));
    // Setting an existing key replaces the value in place, so "a" is still the first key.
    EXPECT_TRUE(ini.SetValue("S", "a", -5));
    EXPECT_EQ("-5", Value(ini, "S", "a"));
    EXPECT_EQ("4000000000", Value(ini, "S", "b"));
    EXPECT_EQ("a", ini.GetSections()[0].keys[0].name);
    ini.RemoveKey("S", "b");
    ini.RemoveKey("S", "nope");
    ini.RemoveSection("nope");
    ASSERT_EQ(2u, ini.GetSections()[0].keys.size());
    EXPECT_EQ("c", ini.GetSections()[0].keys[1].name);
    EXPECT_TRUE(ini.AddSection("T"));
    // Adding a section that exists succeeds and adds nothing, as the count of two below shows.
    EXPECT_TRUE(ini.AddSection("T"));
    EXPECT_EQ(2u, ini.GetSections().size());
    ini.RemoveSection("S");
    EXPECT_EQ("T", ini.GetSections()[0].name);
    EXPECT_TRUE(ini.ClearAll());
    EXPECT_TRUE(ini.GetSections().empty());
}

// --- Load fallback ----------------------------------------------------------------------

TEST_F(IniFileTest, MissingFileWithoutCopyFails)
{
    IniFile ini;
    // A failed load still empties the object and records the path. The first save of a new file
    // depends on that path.
    ini.SetValue("Old", "k", "v");
    EXPECT_FALSE(ini.Load(Path()));
    EXPECT_TRUE(ini.GetSections().empty());
    EXPECT_EQ(Path(), ini.GetPath());
}

TEST_F(IniFileTest, MissingOrEmptyFileIsReadFromBackup)
{
    TempDir::WriteFile(Path() + ".bak", "[S]\nk=backup\n");
    // The first pass has no main file and the second has one of zero bytes; both must fall back to
    // the copy. The path stays that of the main file, so the save further down writes there and
    // not to the ".bak".
    for (bool emptyFile : {false, true}) {
        if (emptyFile)
            TempDir::WriteFile(Path(), "");
        IniFile ini;
        EXPECT_TRUE(ini.Load(Path()));
        EXPECT_EQ("backup", Value(ini, "S", "k"));
        EXPECT_EQ(Path(), ini.GetPath());
    }
    IniFile ini;
    ini.Load(Path());
    ini.SetValue("S", "k", "saved");
    EXPECT_TRUE(ini.Save());
    EXPECT_EQ("[S]\nk=saved\n\n", TempDir::ReadFile(Path()));
}

TEST_F(IniFileTest, NonEmptyFileWinsOverBackup)
{
    TempDir::WriteFile(Path() + ".bak", "[S]\nk=backup\n");
    IniFile ini = LoadText("[S]\nk=main\n");
    EXPECT_EQ("main", Value(ini, "S", "k"));
}

// --- Save ----------------------------------------------------------------------------------

TEST_F(IniFileTest, SaveSortsSectionsAndWritesLfLines)
{
    // Sections are sorted by name while keys keep their order, "z" before "y". A blank line ends
    // each section, even "[c]" without keys. The ".bak" holds the previous file byte for byte.
    IniFile ini = LoadText("[b]\nz=1\ny=2\n[A]\nk=v\n[c]\n");
    EXPECT_TRUE(ini.Save());
    EXPECT_EQ("[A]\nk=v\n\n[b]\nz=1\ny=2\n\n[c]\n\n", TempDir::ReadFile(Path()));
    EXPECT_EQ("[b]\nz=1\ny=2\n[A]\nk=v\n[c]\n", TempDir::ReadFile(Path() + ".bak"));
    EXPECT_FALSE(TempDir::Exists(Path() + ".part"));
    // Saving reorders the object in memory too, so a section index taken before a save may mean
    // another section after it.
    EXPECT_EQ("A", ini.GetSections()[0].name);
}

TEST_F(IniFileTest, ObjectWithoutPathIsNotSaved)
{
    IniFile ini;
    ini.SetValue("S", "k", "v");
    EXPECT_FALSE(ini.Save());
}

TEST_F(IniFileTest, EmptyObjectSavesEmptyFile)
{
    IniFile ini = LoadText("[S]\nk=v\n");
    ini.ClearAll();
    EXPECT_TRUE(ini.Save());
    EXPECT_EQ("", TempDir::ReadFile(Path()));
}

TEST_F(IniFileTest, FirstSaveCreatesOwnerOnlyFolderAndFile)
{
    ScopedZtHome home;
    std::string path = home.configDir() + "sub/userdb.ini";
    IniFile ini;
    // There is nothing to load yet, but the call sets the path that Save needs.
    EXPECT_FALSE(ini.Load(path));
    ini.SetValue("Sync", "Host", "localhost");
    EXPECT_TRUE(ini.Save());
    EXPECT_EQ(0700, TempDir::Mode(home.configDir()));
    EXPECT_EQ(0700, TempDir::Mode(home.configDir() + "sub"));
    EXPECT_EQ(0600, TempDir::Mode(path));
    // With no earlier file there is nothing to copy.
    EXPECT_FALSE(TempDir::Exists(path + ".bak"));
    IniFile again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ("localhost", Value(again, "Sync", "Host"));
}

TEST_F(IniFileTest, OverlongLinesAreWrittenWhole)
{
    IniFile ini;
    TempDir::WriteFile(Path(), "");
    ini.Load(Path());
    std::string longValue(5000, 'v');
    ini.SetValue("S", "k", longValue);
    // A key after the long one shows that the line break behind the 5000 characters is written as
    // well.
    ini.SetValue("S", "next", "1");
    EXPECT_TRUE(ini.Save());
    EXPECT_EQ("[S]\nk=" + longValue + "\nnext=1\n\n", TempDir::ReadFile(Path()));
}

TEST_F(IniFileTest, SaveGoesThroughPartWithSyncBeforeRenameAndNeverDeletesTarget)
{
    IniFile ini = LoadText("[S]\nk=old\n");
    ini.SetValue("S", "k", "new");
    // Installed after the load, so the journal starts with the calls of the save.
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    ASSERT_TRUE(ini.Save());
    std::vector<std::string> journal = env.Journal();
    // Gives the index of the first matching journal line, or -1 when there is none.
    auto at = [&](const std::string& line) {
        for (size_t i = 0; i < journal.size(); i++)
            if (journal[i] == line)
                return static_cast<int>(i);
        return -1;
    };
    // The new contents must be on disk before the rename makes them visible under the real name,
    // or a crash could leave that name on incomplete data. Syncing the folder afterwards makes the
    // rename itself durable.
    int syncPart = at("fsync " + Path() + ".part");
    int rename = at("rename " + Path() + ".part -> " + Path());
    int syncDir = at("fsync " + m_dir.path());
    // Without this check a missing sync, at -1, would pass as coming before the rename.
    ASSERT_GE(syncPart, 0);
    EXPECT_GT(rename, syncPart);
    EXPECT_GT(syncDir, rename);
    // The rename replaces the target in one step; removing it first would leave a moment with no
    // settings file.
    EXPECT_EQ(-1, at("remove " + Path()));
    EXPECT_EQ("[S]\nk=new\n\n", TempDir::ReadFile(Path()));
}

// One failure during a save: the save fails and the old file stays.
struct SaveFaultCase {
    const char* name;
    FaultEnv::Op op;    // the call that fails...
    int nth;            // ...the nth time (0: none)
    int64_t diskSpace;  // room on the disk (0: unlimited)
    bool partGone;      // no ".part" file is left
    bool bakGone;       // no ".bak" copy was made
};

class IniSaveFaultTest : public IniFileTest, public ::testing::WithParamInterface<SaveFaultCase>
{};

TEST_P(IniSaveFaultTest, SaveFailsAndKeepsOldFile)
{
    const SaveFaultCase& c = GetParam();
    IniFile ini = LoadText("[S]\nk=old\n");
    ini.SetValue("S", "k", "new");
    // Makes the new file larger than the 4000 bytes of the disk space case, while the ".bak" copy
    // of the old text needs only 10.
    ini.SetValue("S", "big", std::string(10000, 'x'));
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    // With nth at 0 no call is told to fail, and the op of that row has no effect.
    if (c.nth > 0)
        env.FailNth(c.op, c.nth);
    if (c.diskSpace > 0)
        env.SetDiskSpace(c.diskSpace);
    EXPECT_FALSE(ini.Save());
    EXPECT_EQ("[S]\nk=old\n", TempDir::ReadFile(Path()));
    // A false flag means that the file is not checked, not that it must exist.
    if (c.partGone) {
        EXPECT_FALSE(TempDir::Exists(Path() + ".part"));
    }
    if (c.bakGone) {
        EXPECT_FALSE(TempDir::Exists(Path() + ".bak"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IniSaveFaultTest,
                         ::testing::Values(
                             // Room for the ".bak" copy and a part of the new file only.
                             SaveFaultCase{"ShortWriteRemovesPart", FaultEnv::Op::kWrite, 0, 4000, true, false},
                             // The ".bak" copy's only write.
                             SaveFaultCase{"FailedBackupCopyWritesNothing", FaultEnv::Op::kWrite, 1, 0, true, true},
                             SaveFaultCase{"FailedRenameRemovesPart", FaultEnv::Op::kRename, 1, 0, true, false},
                             SaveFaultCase{"FailedSyncFailsTheSave", FaultEnv::Op::kSync, 1, 0, false, false}),
                         [](const ::testing::TestParamInfo<SaveFaultCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(IniFileTest, StalePartFileThatCannotBeRemovedLeavesNoTail)
{
    IniFile ini = LoadText("[S]\nk=old\n");
    // The leftover is far longer than the 11 bytes to be saved. As its removal fails, the save
    // must cut it off when writing, or the rest of the '#' characters would end up in the settings
    // file.
    TempDir::WriteFile(Path() + ".part", std::string(5000, '#'));
    ini.SetValue("S", "k", "new");
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    env.FailNth(FaultEnv::Op::kRemove, 1);
    EXPECT_TRUE(ini.Save());
    EXPECT_EQ("[S]\nk=new\n\n", TempDir::ReadFile(Path()));
}

// --- A save survives a failure or a crash at every step --------------------------------------

class IniFileFaultTest : public IniFileTest
{
protected:
    // Puts the "old" generation in place, with no ".bak" or ".part" left.
    void ResetToOld()
    {
        // The old copy has to go before the load below, because an empty main file would be read
        // from it.
        std::remove((Path() + ".bak").c_str());
        std::remove((Path() + ".part").c_str());
        IniFile ini;
        FillIniGeneration(ini, "old");
        TempDir::WriteFile(Path(), "");
        ini.Load(Path());
        FillIniGeneration(ini, "old");
        ASSERT_TRUE(ini.Save());
        // Removes the copy made by this preparing save, so that a ".bak" found later comes from
        // the save under test.
        std::remove((Path() + ".bak").c_str());
    }
    // Names the generation a program would see after a restart. It loads through IniFile, so a
    // missing or empty main file with a whole ".bak" counts as readable.
    std::string Readable()
    {
        IniFile ini;
        if (!ini.Load(Path()))
            return "<unreadable>";
        std::string gen = IniGenerationOf(ini);
        return gen.empty() ? "<torn>" : gen;
    }
    // Mutating calls of one complete save of the "new" generation.
    int StepsOfOneSave()
    {
        ResetToOld();
        IniFile ini;
        ini.Load(Path());
        FillIniGeneration(ini, "new");
        // Installed only after the reset and the load, so the count covers the save alone. The
        // loops that use it start from the same state, which keeps step n the same call each time.
        FaultEnv env;
        zt::ScopedDefaultEnv scope(&env);
        EXPECT_TRUE(ini.Save());
        return env.Count(FaultEnv::Op::kAnyMutation);
    }
};

TEST_F(IniFileFaultTest, OldOrNewContentAfterAFailureAtEveryStep)
{
    int steps = StepsOfOneSave();
    // Guards against a count near zero, with which the loop would check little or nothing.
    ASSERT_GT(steps, 8);
    for (int n = 1; n <= steps; n++) {
        ResetToOld();
        IniFile ini;
        ini.Load(Path());
        FillIniGeneration(ini, "new");
        bool saved;
        {
            // The block ends the fault environment before Readable opens the files, so the check
            // itself runs without injected failures.
            FaultEnv env;
            zt::ScopedDefaultEnv scope(&env);
            env.FailNth(FaultEnv::Op::kAnyMutation, n);
            saved = ini.Save();
        }
        std::string got = Readable();
        // Some failures are tolerated, such as that of removing a stale ".part", and then the new
        // contents must be there. A save that failed may also show "new", for example when only
        // the folder sync after the rename went wrong.
        if (saved)
            EXPECT_EQ("new", got) << "failure at step " << n;
        else
            EXPECT_TRUE(got == "old" || got == "new") << "failure at step " << n << ": " << got;
    }
}

TEST_F(IniFileFaultTest, OldOrNewContentWhenNothingReachesTheDiskAfterAnyStep)
{
    int steps = StepsOfOneSave();
    for (int n = 1; n <= steps; n++) {
        ResetToOld();
        IniFile ini;
        ini.Load(Path());
        FillIniGeneration(ini, "new");
        bool saved;
        {
            FaultEnv env;
            zt::ScopedDefaultEnv scope(&env);
            env.CrashAt(n);
            saved = ini.Save();
        }
        std::string got = Readable();
        // The crash is simulated inside this process, so Save still returns, and a reported
        // success is held to the new contents here too.
        if (saved)
            EXPECT_EQ("new", got) << "crash at step " << n;
        else
            EXPECT_TRUE(got == "old" || got == "new") << "crash at step " << n << ": " << got;
    }
}

// Runs the helper program; returns its wait status. With stdoutFd, starts it
// with its output on a pipe handed to the caller (with its pid) and returns 0.
int RunHelper(const std::vector<std::string>& args, int* stdoutFd = nullptr, pid_t* pidOut = nullptr)
{
    std::vector<std::string> argv = {TestHelperPath("IniFile_crash_helper")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.stderrTo = ChildOptions::Stderr::kInherit;
    ChildProcess child;
    if (!child.Start(argv, options)) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return -1;
    }
    if (stdoutFd) {
        int pid = -1;
        // Passes the process and the read end of its output to the caller, who must then end the
        // child, wait for it and close the descriptor.
        child.Release(pid, *stdoutFd);
        *pidOut = pid;
        return 0;
    }
    child.CloseInput();
    // The output is drained before the wait, since a child blocked on a full pipe would never
    // exit.
    child.ReadToEnd(120000);
    child.Wait(120000);
    return child.WaitStatus();
}

TEST_F(IniFileFaultTest, ChildKilledAtEveryStepOfItsSaveLeavesOldOrNewContent)
{
    int steps = StepsOfOneSave();
    int killed = 0;
    // The helper dies just before change n, so n = 1 leaves the old file untouched. The extra pass
    // at steps + 1 lies beyond the last change, and there the save must finish with exit code 0.
    for (int n = 1; n <= steps + 1; n++) {
        ResetToOld();
        int status = RunHelper({Path(), "kill-at", std::to_string(n)});
        ASSERT_NE(-1, status);
        bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (wasKilled)
            killed++;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << n;
        std::string got = Readable();
        if (wasKilled)
            EXPECT_TRUE(got == "old" || got == "new") << "killed at step " << n << ": " << got;
        else
            EXPECT_EQ("new", got);
    }
    // Each step but the extra one must have killed the child; another number means its save made
    // more or fewer changes than the one counted here.
    EXPECT_EQ(steps, killed);
}

TEST_F(IniFileFaultTest, ChildKilledWhileSavingOverAndOverLeavesAWholeGeneration)
{
    ResetToOld();
    int fd = -1;
    pid_t pid = 0;
    ASSERT_EQ(0, RunHelper({Path(), "loop"}, &fd, &pid));
    FILE* out = fdopen(fd, "r");
    ASSERT_NE(nullptr, out);
    char line[64];
    int seen = 0;
    // Skips the six characters of "saved ", so "saved 12" gives 12.
    while (seen < 25 && std::fgets(line, sizeof(line), out))
        seen = std::atoi(line + 6);
    // The child is somewhere inside one of its next saves now.
    kill(pid, SIGKILL);
    int status = 0;
    // Once this returns the child is gone, and nothing writes to the files while Readable loads
    // them.
    waitpid(pid, &status, 0);
    std::fclose(out);
    EXPECT_EQ(25, seen);
    std::string got = Readable();
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "gen".
    EXPECT_EQ(0u, got.rfind("gen", 0)) << got;
    // "gen27" gives 27. The child had reported 25 finished saves, so a lower number would mean a
    // completed save was lost; a higher one is fine, as it kept running until the kill.
    EXPECT_GE(std::atoi(got.c_str() + 3), 25);
}

}  // namespace
