// Document saving through a small line format (one note title per line,
// written through File64) registered in the factory: crash safety at every
// step under FaultEnv, the free-space check, backups (naming, count,
// trimming, folder), the whole-document walk check, identity on save-as and
// the password rules of encrypted formats.
#include "File64.h"
#include "FileFormatFactory.h"
#include "FilePath.h"
#include "GuiControllerBase.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "platform/Env.h"
#include "support/DocFakeFormats.h"
#include "support/DocOutline.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Global because the factory creates most format objects inside Save, where a test can't reach
// them. SetUp clears it, and tests clear it again before a step whose calls they compare exactly.
std::vector<std::string> g_calls;  // hook calls of LineFormat objects

// Writes the walked notes' titles, one per line; reads such a file back as
// top-level notes (title = ID).
class LineFormat : public FormatIO_Base
{
public:
    LineFormat(int id, bool encrypted) : m_nId(id), m_bEncrypted(encrypted) {}

    // The text is turned into an outline, parsed into a temporary document and the resulting notes
    // are appended to doc. Save writes no indentation, so a nested tree comes back flat.
    int Load(const char* path, NoteDocument& doc, int) override
    {
        m_pDoc = &doc;
        const std::string text = TempDir::ReadFile(path);
        std::string outline;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            // On a last line without a newline, end is npos and substr stops at the end of the
            // text. For "A\nB" the first round takes "A" and sets start to 2; the second takes "B"
            // and sets start to 3, which ends the loop.
            outline += text.substr(start, end - start) + "\n";
            // Without the npos case, end + 1 would wrap to 0 and the loop would start over
            // forever.
            start = end == std::string::npos ? text.size() : end + 1;
        }
        NoteDocument parsed;
        if (!BuildDocFromOutline(parsed, outline))
            return LOAD_PARSE_ERROR;
        for (NoteNode& note : parsed.m_lstNodes)
            doc.m_lstNodes.push_back(note);
        return LOAD_OK;
    }
    int Save(const char* path, RecursiveTreeWalker& walker) override
    {
        // The path shows whether the caller asked for the real file or for a ".part" file, and the
        // password shows what SetPassword had delivered by then.
        g_calls.push_back(std::string("Save ") + path + " pw=" + m_strPassword);
        File64 file;
        if (!file.Open(path, F64_WRITE | F64_CREATE))
            return SAVE_OPEN_FAILED;
        // A negative index ends the walk. Since notes come from the walker, only notes it can
        // reach are written.
        for (int idx = walker.GetNextNode(); idx >= 0; idx = walker.GetNextNode()) {
            const std::string line = walker.m_pDoc->m_lstNodes[idx].strTitle + "\n";
            file.Write(line.data(), line.size());
        }
        // Close is where this method reports a failed write; the failure tests expect
        // SAVE_WRITE_ERROR both for a failing write and for a failing close.
        return file.Close() ? SAVE_OK : SAVE_WRITE_ERROR;
    }
    int GetFormat() override { return m_nId; }
    bool IsEncrypted() override { return m_bEncrypted; }
    void SetPassword(const char* password) override { m_strPassword = password; }
    void ReleaseDocumentFile() override { g_calls.push_back("Release"); }
    bool ReacquireDocumentFile(const char* path) override
    {
        g_calls.push_back(std::string("Reacquire ") + path);
        return true;
    }

    int m_nId;
    bool m_bEncrypted;
    std::string m_strPassword;
};

// The factory takes a plain function pointer and the caller owns the new object. This ID serves
// the ".ztd" files of the tests; the encrypted one below serves ".zte".
FormatIO_Base* CreatePlain()
{
    return new LineFormat(FORMAT_HTML, false);
}
FormatIO_Base* CreateEncrypted()
{
    return new LineFormat(FORMAT_HTML_ENC, true);
}

class PasswordGui : public GuiControllerBase
{
public:
    const char* GetPassword(const char*, bool) override
    {
        ++m_nAsked;
        // Null, the default, stands for a user who cancels the question.
        return m_pAnswer;
    }
    const char* m_pAnswer = nullptr;
    int m_nAsked = 0;
};

class DocSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory and g_calls outlive a single test, so both are set up here and the formats
        // are unregistered in TearDown. Tests that expect an unsupported format depend on that.
        g_calls.clear();
        FileFormatFactory::Get().Register(FORMAT_HTML, CreatePlain);
        FileFormatFactory::Get().Register(FORMAT_HTML_ENC, CreateEncrypted);
        m_strPath = m_dir.File("notes.ztd");
    }
    void TearDown() override
    {
        FileFormatFactory::Get().Register(FORMAT_HTML, nullptr);
        FileFormatFactory::Get().Register(FORMAT_HTML_ENC, nullptr);
    }

    // Saves doc's whole tree to path with the given backup settings.
    static int SaveAll(NoteDocument& doc, const std::string& path, bool adopt = false, int backups = 0,
                       const char* backupDir = nullptr, const char* password = nullptr, bool keepUID = false)
    {
        // A save uses up the walk, so each one gets a new walker set to the whole document.
        RecursiveTreeWalker walker;
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        return doc.Save(path.c_str(), walker, adopt, backups, backupDir, password, 0, 0, keepUID);
    }
    // Writes the old document "A B C" to m_strPath and returns a document
    // with new content that belongs to that file.
    void MakeOldFile(NoteDocument& doc)
    {
        // Call this before installing a FaultEnv: it saves for real, and those steps would
        // otherwise enter the journal and shift the count of injected failures.
        NoteDocument old;
        BuildDocFromOutline(old, "A\nB\nC");
        ASSERT_EQ(SAVE_OK, SaveAll(old, m_strPath));
        ASSERT_EQ("A\nB\nC\n", TempDir::ReadFile(m_strPath));
        BuildDocFromOutline(doc, "A much longer first title\nand a second one\nand a third one");
        // Path and UID are set by hand so that doc counts as the owner of the existing file. The
        // fixed UID makes its backup names start with "notes_AbCdE_".
        doc.m_strPath = m_strPath;
        doc.m_strUID = "AbCdEfGhIjKlMnOpQrStUv";
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        // Asks the POSIX environment directly, so a FaultEnv installed as default is bypassed.
        // Sorting is needed because a folder listing has no fixed order and the tests compare
        // whole lists.
        zt::Env::Posix()->ListDir(m_dir.path(), names);
        std::sort(names.begin(), names.end());
        return names;
    }
    void ExpectOldFileIntact()
    {
        // Three separate proofs: the bytes are the old ones, no temporary file is left, and the
        // file still loads as the old tree.
        EXPECT_EQ("A\nB\nC\n", TempDir::ReadFile(m_strPath));
        EXPECT_FALSE(TempDir::Exists(m_strPath + ".part"));
        NoteDocument reread;
        ASSERT_EQ(LOAD_OK, reread.Load(m_strPath.c_str(), nullptr, 0, true, false, -1));
        EXPECT_EQ("A\nB\nC", DocToOutline(reread));
    }

    TempDir m_dir;
    std::string m_strPath;
};

TEST_F(DocSave, SaveWritesPartSyncsRenamesAndNeverDeletesTarget)
{
    NoteDocument doc;
    MakeOldFile(doc);
    FaultEnv env;
    // Declared after env, so it is destroyed first and the default environment never points to a
    // dead object.
    zt::ScopedDefaultEnv scope(&env);
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath));
    const std::string part = m_strPath + ".part";
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file. The fsync of the folder then makes the rename itself durable. The rename
    // replaces the target in one step, so the list has no delete entry: at no moment is the file
    // missing.
    const std::vector<std::string> expected = {
        "open " + part,
        "truncate " + part,
        "write " + part,
        "close " + part,
        "fsync " + part,
        "close " + part,
        "rename " + part + " -> " + m_strPath,
        "fsync " + m_dir.path(),
        "close " + m_dir.path(),
    };
    std::vector<std::string> journal = env.Journal();
    for (std::string& line : journal)  // the folder may be named with a trailing "/"
        if (!line.empty() && line.back() == '/')
            line.pop_back();
    EXPECT_EQ(expected, journal);
    EXPECT_EQ("A much longer first title\nand a second one\nand a third one\n", TempDir::ReadFile(m_strPath));
    EXPECT_EQ((std::vector<std::string>{"notes.ztd"}), Files());
    EXPECT_GT(doc.m_nSaveTime, 0);
}

// inject arms one fault on a new FaultEnv just before the save; expected is the code that Save
// must return for it.
struct CrashStep {
    const char* name;
    std::function<void(FaultEnv&)> inject;
    int expected;
};

TEST_F(DocSave, FailureAtEveryStepKeepsOldFileAndRemovesPart)
{
    // The 10 bytes of the full-disk case would hold the old 6-byte file but not the 59 bytes of
    // the new text. Every fault up to the fsync counts as a write or open error; a failed rename
    // has a code of its own.
    const CrashStep steps[] = {
        {"write error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kWrite, 1, zt::kErrIO); }, SAVE_WRITE_ERROR},
        {"full disk", [](FaultEnv& e) { e.SetDiskSpace(10); }, SAVE_WRITE_ERROR},
        {"open error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kOpen, 1, zt::kErrAccess); }, SAVE_OPEN_FAILED},
        {"close error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kClose, 1, zt::kErrIO); }, SAVE_WRITE_ERROR},
        {"fsync error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kSync, 1, zt::kErrIO); }, SAVE_WRITE_ERROR},
        {"rename error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kRename, 1, zt::kErrIO); }, SAVE_FILE_OP_FAILED},
    };
    for (const CrashStep& step : steps) {
        SCOPED_TRACE(step.name);
        NoteDocument doc;
        MakeOldFile(doc);
        {
            // The inner block removes the fault environment before the checks, so they read the
            // disk through the normal one.
            FaultEnv env;
            zt::ScopedDefaultEnv scope(&env);
            step.inject(env);
            // Saved with adopt on, because only an adopting save would give the document a new
            // UID; that makes the UID check below meaningful.
            EXPECT_EQ(step.expected, SaveAll(doc, m_strPath, true));
        }
        ExpectOldFileIntact();
        EXPECT_EQ((std::vector<std::string>{"notes.ztd"}), Files());
        // A failed adopting save leaves the document's identity alone.
        EXPECT_EQ("AbCdEfGhIjKlMnOpQrStUv", doc.m_strUID);
    }
}

TEST_F(DocSave, FailuresWithBackupsOnStillKeepOldFile)
{
    const CrashStep steps[] = {
        {"write error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kWrite, 1, zt::kErrIO); }, SAVE_WRITE_ERROR},
        {"rename error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kRename, 1, zt::kErrIO); }, SAVE_FILE_OP_FAILED},
    };
    for (const CrashStep& step : steps) {
        SCOPED_TRACE(step.name);
        NoteDocument doc;
        MakeOldFile(doc);
        {
            FaultEnv env;
            zt::ScopedDefaultEnv scope(&env);
            step.inject(env);
            // With two backups requested the old file also has to serve as the source of a copy.
            // The file list is not compared, since a backup may already exist when the save fails.
            EXPECT_EQ(step.expected, SaveAll(doc, m_strPath, false, 2));
        }
        ExpectOldFileIntact();
    }
}

TEST_F(DocSave, DyingAtAnyStepLeavesOldOrNewFileNeverAMix)
{
    const std::string fresh = "A much longer first title\nand a second one\nand a third one\n";
    int steps = 0;
    {
        // A trial run with the same settings counts the changing steps of one complete save; the
        // loop below then crashes at each of them in turn.
        NoteDocument doc;
        MakeOldFile(doc);
        FaultEnv env;
        zt::ScopedDefaultEnv scope(&env);
        ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false, 1));
        steps = env.Count(FaultEnv::Op::kAnyMutation);
    }
    // Guards against a count near zero, which would let the loop pass without testing much.
    ASSERT_GT(steps, 5);
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        NoteDocument doc;
        // The round before may have left the new text in place, so the old file is written again
        // each time.
        MakeOldFile(doc);
        int result = SAVE_OK;
        {
            FaultEnv env;
            zt::ScopedDefaultEnv scope(&env);
            env.CrashAt(n);
            result = SaveAll(doc, m_strPath, false, 1);
        }
        const std::string now = TempDir::ReadFile(m_strPath);
        EXPECT_TRUE(now == "A\nB\nC\n" || now == fresh) << now;
        // A reported failure permits only the old text. When Save returns SAVE_OK despite the
        // crash, either complete version is accepted.
        if (result != SAVE_OK) {
            EXPECT_EQ("A\nB\nC\n", now);
        }
    }
}

TEST_F(DocSave, LowFreeSpaceRefusesBeforeAnyFileIsTouched)
{
    NoteDocument doc;
    MakeOldFile(doc);
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    env.SetDiskSpace(5);  // the old file has 6 bytes
    EXPECT_EQ(SAVE_WRITE_ERROR, SaveAll(doc, m_strPath, false, 3));
    // The refusal has to come before the backup step as well, although three backups were
    // requested.
    EXPECT_TRUE(env.Journal().empty());
    ExpectOldFileIntact();
}

TEST_F(DocSave, WholeDocumentWalkThatMissesNotesFails)
{
    NoteDocument doc;
    BuildDocFromOutline(doc, "A\nB");
    // The orphan is in the list and, after the two rebuild calls, in the lookup maps, but its
    // parent doesn't exist. The walk therefore yields 2 of 3 notes, and writing that result would
    // silently drop one.
    NoteNode orphan;
    orphan.strID = "Orphan";
    orphan.strTitle = "Orphan";
    orphan.strParentID = "NoSuchParent";
    orphan.nPos = 0;
    doc.PushNode(orphan);
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    EXPECT_EQ(SAVE_FAILED, SaveAll(doc, m_strPath));
    // No ".part" file either: the check comes before a file is created.
    EXPECT_TRUE(Files().empty());
}

TEST_F(DocSave, UnsupportedFormatIsRefused)
{
    NoteDocument doc;
    BuildDocFromOutline(doc, "A");
    EXPECT_EQ(SAVE_UNSUPPORTED_FORMAT, SaveAll(doc, m_dir.File("notes.nothing")));
    EXPECT_EQ(SAVE_UNSUPPORTED_FORMAT, SaveAll(doc, m_dir.File("notes.ztdb")));  // nothing registered
    EXPECT_TRUE(Files().empty());
}

std::string BackupPrefixOf(const std::string& uid)
{
    // Holds only for UIDs whose first five characters need no replacement; the sanitising test
    // spells out its own prefix.
    return "notes_" + uid.substr(0, 5) + "_";
}

TEST_F(DocSave, BackupsKeepTheNewestOfThisDocumentOnly)
{
    NoteDocument doc;
    MakeOldFile(doc);
    const std::string mine = BackupPrefixOf(doc.m_strUID);
    // Four old backups plus the one made by this save are five. With a limit of three, the stamps
    // ending in day 01 and 02 must go. The stamps have a fixed width with the year first, so name
    // order is also age order.
    for (const char* stamp : {"20200101_000000", "20200102_000000", "20200103_000000", "20200104_000000"})
        TempDir::WriteFile(m_dir.File(mine + stamp + ".bak.ztd"), "old");
    // Their stamps are older than all of the document's own, so trimming that ignored title, UID
    // or extension would hit them first.
    const std::vector<std::string> others = {
        "other_AbCdE_20190101_000000.bak.ztd",  // other title
        "notes_ZZZZZ_20190101_000000.bak.ztd",  // other document
        "notes_AbCdE_20190101_000000.bak.zte",  // other extension
    };
    for (const std::string& name : others)
        TempDir::WriteFile(m_dir.File(name), "other");

    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false, 3));

    std::vector<std::string> backups;
    std::string fresh;
    for (const std::string& name : Files()) {
        // rfind with position 0 is a starts-with test. The size check must precede compare,
        // because size() - 8 would wrap around for a shorter name; 8 is the length of ".bak.ztd".
        if (name.rfind(mine, 0) == 0 && name.size() > 8 && name.compare(name.size() - 8, 8, ".bak.ztd") == 0) {
            backups.push_back(name);
            // The four prepared stamps share the text "2020010", so the name without it is the
            // backup made just now.
            if (name.find("2020010") == std::string::npos)
                fresh = name;
        }
    }
    ASSERT_EQ(3u, backups.size());
    // Files() is sorted, so the oldest survivor comes first.
    EXPECT_EQ(mine + "20200103_000000.bak.ztd", backups[0]);
    EXPECT_EQ(mine + "20200104_000000.bak.ztd", backups[1]);
    ASSERT_FALSE(fresh.empty());
    // notes_AbCdE_YYYYMMDD_hhmmss.bak.ztd
    EXPECT_EQ(mine.size() + 15 + 8, fresh.size()) << fresh;
    // The backup holds the text from before the save, so it has to be taken before the rename
    // replaces the file.
    EXPECT_EQ("A\nB\nC\n", TempDir::ReadFile(m_dir.File(fresh)));
    // 0222 covers the write bits of owner, group and others; none may be set on a backup.
    EXPECT_EQ(0, TempDir::Mode(m_dir.File(fresh)) & 0222);
    for (const std::string& name : others)
        EXPECT_TRUE(TempDir::Exists(m_dir.File(name))) << name;
    EXPECT_EQ("A much longer first title\nand a second one\nand a third one\n", TempDir::ReadFile(m_strPath));
}

TEST_F(DocSave, BackupNameUsesFileTitleAndSanitisedUidStart)
{
    // The first five UID characters are a, slash, b, dot and backslash. The last two and the slash
    // become underscores, giving "a_b__", and the separator before the stamp adds one more.
    EXPECT_EQ("/b/My notes_a_b___20260101_101010.bak.ztd",
              NoteDocument::MakeBackupPath("/b/", "/docs/My notes.ztd", "a/b.\\xyz", "20260101_101010"));
    // A UID shorter than five characters is used whole, and a file name without an extension adds
    // nothing after ".bak".
    EXPECT_EQ("/b/n_ab_.bak", NoteDocument::MakeBackupPath("/b/", "n", "ab", ""));

    NoteDocument doc;
    MakeOldFile(doc);
    doc.m_strTitle = "Document title is not used";
    // Used raw, this UID would lead the backup out of the folder. Its first five characters
    // "../x/" become "___x_", and with a separator on each side the name starts with
    // "notes____x__".
    doc.m_strUID = "../x/yz";
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false, 1));
    int found = 0;
    for (const std::string& name : Files())
        found += name.rfind("notes____x__", 0) == 0 ? 1 : 0;
    EXPECT_EQ(1, found);
}

TEST_F(DocSave, BackupGoesToGivenFolderOrFallsBackToDocumentFolder)
{
    const std::string backupDir = m_dir.File("bak");
    ASSERT_TRUE(EnsureDirExists(backupDir));
    NoteDocument doc;
    MakeOldFile(doc);
    // Given without a trailing separator: still inside that folder.
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false, 2, backupDir.c_str()));
    std::vector<std::string> inBak;
    zt::Env::Posix()->ListDir(backupDir, inBak);
    ASSERT_EQ(1u, inBak.size());
    EXPECT_EQ(0u, inBak[0].rfind(BackupPrefixOf(doc.m_strUID), 0));

    // A folder that doesn't exist must not cost the user the backup or the save. The first backup
    // went to "bak", so exactly one is expected in the document's folder.
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false, 2, m_dir.File("missing").c_str()));
    int inDocFolder = 0;
    for (const std::string& name : Files())
        inDocFolder += name.rfind(BackupPrefixOf(doc.m_strUID), 0) == 0 ? 1 : 0;
    EXPECT_EQ(1, inDocFolder);
}

TEST_F(DocSave, NoBackupsWhenCountIsZero)
{
    NoteDocument doc;
    MakeOldFile(doc);
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false, 0));
    EXPECT_EQ((std::vector<std::string>{"notes.ztd"}), Files());
}

TEST(DocSaveFolder, BareFileNameMeansCurrentFolder)
{
    // An empty folder would be useless for syncing or for placing backups, so a bare name yields
    // "./". The result ends in a separator in all four cases, and the root stays "/".
    EXPECT_EQ("./", NoteDocument::GetSaveFolder("notes.ztd"));
    EXPECT_EQ("/docs/", NoteDocument::GetSaveFolder("/docs/notes.ztd"));
    EXPECT_EQ("docs/", NoteDocument::GetSaveFolder("docs/notes.ztd"));
    EXPECT_EQ("/", NoteDocument::GetSaveFolder("/notes.ztd"));
}

TEST_F(DocSave, SaveAsWithAdoptTakesNewIdentityAndFile)
{
    NoteDocument doc;
    BuildDocFromOutline(doc, "A");
    // Differs from each target below, so all three saves go to a foreign path. The UID and the
    // deletion records show which of them changed the document.
    doc.m_strPath = m_dir.File("old.ztd");
    const std::string uid = doc.m_strUID;
    doc.m_mapDeletedNotes["gone"] = 1;
    doc.m_mapDeletedAtts["att"] = 1;
    doc.SetModified(true);

    // Without adopt: an export; nothing of the document changes.
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false));
    EXPECT_EQ(uid, doc.m_strUID);
    EXPECT_EQ(1u, doc.m_mapDeletedNotes.size());
    EXPECT_EQ(m_dir.File("old.ztd"), doc.m_strPath);
    EXPECT_TRUE(doc.m_bModified);
    EXPECT_EQ(nullptr, doc.m_pFormat.get());

    // keepUID: adopted, same identity.
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_dir.File("kept.ztd"), true, 0, nullptr, nullptr, true));
    EXPECT_EQ(uid, doc.m_strUID);
    EXPECT_EQ(m_dir.File("kept.ztd"), doc.m_strPath);

    // With a new UID the deletion records of the old identity are dropped. The document also
    // becomes unmodified and keeps the format object attached for later saves.
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_dir.File("new.ztd"), true));
    EXPECT_NE(uid, doc.m_strUID);
    EXPECT_EQ(22u, doc.m_strUID.size());
    EXPECT_TRUE(doc.m_mapDeletedNotes.empty());
    EXPECT_TRUE(doc.m_mapDeletedAtts.empty());
    EXPECT_EQ(m_dir.File("new.ztd"), doc.m_strPath);
    EXPECT_FALSE(doc.m_bModified);
    ASSERT_NE(nullptr, doc.m_pFormat.get());
    EXPECT_EQ(FORMAT_HTML, doc.m_pFormat->GetFormat());
}

TEST_F(DocSave, OwnFileIsReleasedForTheRenameAndTakenAgain)
{
    NoteDocument doc;
    MakeOldFile(doc);
    doc.m_pFormat.reset(CreatePlain());
    // MakeOldFile has already saved once, so its call is removed before the exact comparison.
    g_calls.clear();
    ASSERT_EQ(SAVE_OK, SaveAll(doc, m_strPath, false));
    // The ".part" file is complete before the attached object lets go of the real one, which keeps
    // the released time short. The object then takes the real path again, not the temporary one.
    EXPECT_EQ((std::vector<std::string>{"Save " + m_strPath + ".part pw=", "Release", "Reacquire " + m_strPath}),
              g_calls);
}

TEST_F(DocSave, EncryptedPasswordRules)
{
    const std::string secret = m_dir.File("secret.zte");
    NoteDocument doc;
    BuildDocFromOutline(doc, "A");
    PasswordGui gui;
    doc.m_pGui = &gui;

    // Another path, no argument: the user is asked; a refusal aborts.
    EXPECT_EQ(SAVE_ABORTED, SaveAll(doc, secret));
    EXPECT_EQ(1, gui.m_nAsked);
    gui.m_pAnswer = "asked";
    // Adopting makes this the document's own path, which the next step needs.
    EXPECT_EQ(SAVE_OK, SaveAll(doc, secret, true));
    EXPECT_EQ("asked", doc.m_strPassword);
    // Own path with a known password: nothing is asked.
    g_calls.clear();
    // For the document's own file the stored password wins over the argument. Otherwise a stray
    // argument would silently change the password of an existing file.
    EXPECT_EQ(SAVE_OK, SaveAll(doc, secret, true, 0, nullptr, "ignored"));
    EXPECT_EQ(2, gui.m_nAsked);
    ASSERT_FALSE(g_calls.empty());
    // The password is part of the record made inside Save, so SetPassword must have run on the new
    // format object before it.
    EXPECT_EQ("Save " + secret + ".part pw=asked", g_calls[0]);
    // Another path with an argument: it becomes the password.
    EXPECT_EQ(SAVE_OK, SaveAll(doc, m_dir.File("copy.zte"), false, 0, nullptr, "given"));
    EXPECT_EQ("given", doc.m_strPassword);
    EXPECT_EQ(2, gui.m_nAsked);
    // No controller and no password: refused.
    doc.m_pGui = nullptr;
    // The stored password is not reused for another path. With nobody to ask, the result is
    // SAVE_FAILED, unlike the SAVE_ABORTED of a user who cancels.
    EXPECT_EQ(SAVE_FAILED, SaveAll(doc, m_dir.File("third.zte")));
}

TEST_F(DocSave, FailedSaveAsPutsTheDocumentIdentityBack)
{
    const std::string target = m_dir.File("new.zte");
    const CrashStep steps[] = {
        {"open error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kOpen, 1, zt::kErrAccess); }, SAVE_OPEN_FAILED},
        {"write error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kWrite, 1, zt::kErrIO); }, SAVE_WRITE_ERROR},
        {"rename error", [](FaultEnv& e) { e.FailNth(FaultEnv::Op::kRename, 1, zt::kErrIO); }, SAVE_FILE_OP_FAILED},
    };
    for (const CrashStep& step : steps) {
        SCOPED_TRACE(step.name);
        // An existing target shows that a failed save-as also spares the foreign file it was about
        // to replace.
        TempDir::WriteFile(target, "older");
        NoteDocument doc;
        BuildDocFromOutline(doc, "A");
        doc.m_strPath = m_dir.File("old.zte");
        doc.m_strPassword = "old";
        doc.m_mapDeletedNotes["gone"] = 1;
        doc.m_mapDeletedAtts["att"] = 1;
        doc.SetModified(true);
        // doc owns the object; the raw pointer is kept only to check that the same object is still
        // attached afterwards.
        FormatIO_Base* attached = CreateEncrypted();
        doc.m_pFormat.reset(attached);
        const std::string uid = doc.m_strUID;
        {
            FaultEnv env;
            zt::ScopedDefaultEnv scope(&env);
            step.inject(env);
            // The argument "new" replaces the stored password for this save, so a failure has to
            // undo it along with the identity.
            EXPECT_EQ(step.expected, SaveAll(doc, target, true, 0, nullptr, "new"));
        }
        // Password, UID, deleted-ID sets, path and format are the old ones,
        // so the next save of the document's own file uses its own password.
        EXPECT_EQ("old", doc.m_strPassword);
        EXPECT_EQ(uid, doc.m_strUID);
        EXPECT_EQ(1u, doc.m_mapDeletedNotes.count("gone"));
        EXPECT_EQ(1u, doc.m_mapDeletedAtts.count("att"));
        EXPECT_EQ(m_dir.File("old.zte"), doc.m_strPath);
        EXPECT_EQ(attached, doc.m_pFormat.get());
        EXPECT_TRUE(doc.m_bModified);
        EXPECT_EQ("older", TempDir::ReadFile(target));
        EXPECT_FALSE(TempDir::Exists(target + ".part"));
    }
}

// An incremental format standing in for the SQLite family: it "keeps a
// database open" at m_strOpenPath, writes a small file on Save and BackupTo,
// and records the calls NoteDocument makes.
class DbFormat : public FakeDynamicFormat
{
public:
    // Counts constructions, so a test can tell whether the factory made an object even if Save
    // dropped it again.
    explicit DbFormat(int id) : FakeDynamicFormat(id) { ++s_nCreated; }
    int Save(const char* path, RecursiveTreeWalker&) override
    {
        // Records the path and ignores the walker, so a save through this format succeeds even
        // when a walk would miss notes.
        g_calls.push_back(std::string("DbSave ") + path);
        return TempDir::WriteFile(path, "db") ? SAVE_OK : SAVE_OPEN_FAILED;
    }
    bool BackupTo(const char* path) override
    {
        g_calls.push_back(std::string("DbBackupTo ") + path);
        // The text differs from the "db" written by Save, so the file content tells which of the
        // two methods produced it.
        return TempDir::WriteFile(path, "dbcopy");
    }
    // Reads the UID at the moment of the call, which reveals whether the document had already
    // changed it. m_pDoc must be set before this runs.
    void SaveGlobalOptions() const override { g_calls.push_back("SaveGlobalOptions uid=" + m_pDoc->m_strUID); }
    void SetPassword(const char* password) override { g_calls.push_back(std::string("SetPassword ") + password); }
    std::string GetOpenFilePath() const override { return m_strOpenPath; }
    int64_t GetFileSize() override { return 2; }
    bool IsEncrypted() override { return m_nId == FORMAT_SQLITE_ENC; }

    std::string m_strOpenPath;
    static int s_nCreated;
};
int DbFormat::s_nCreated = 0;

FormatIO_Base* CreateDb()
{
    return new DbFormat(FORMAT_SQLITE);
}
FormatIO_Base* CreateDbEnc()
{
    return new DbFormat(FORMAT_SQLITE_ENC);
}

class DocSaveDb : public DocSave
{
protected:
    void SetUp() override
    {
        // The base part runs first because it clears g_calls and fixes the folder that m_strDb is
        // built from.
        DocSave::SetUp();
        FileFormatFactory::Get().Register(FORMAT_SQLITE, CreateDb);
        FileFormatFactory::Get().Register(FORMAT_SQLITE_ENC, CreateDbEnc);
        m_strDb = m_dir.File("doc.ztdb");
        TempDir::WriteFile(m_strDb, "db");
        BuildDocFromOutline(m_doc, "A\nB");
        m_doc.m_strPath = m_strDb;
        // Owned by m_doc from the reset on. An adopting save-as replaces it, so after that m_pDb
        // must not be dereferenced.
        m_pDb = new DbFormat(FORMAT_SQLITE);
        m_pDb->m_strOpenPath = m_strDb;
        m_pDb->m_pDoc = &m_doc;
        m_doc.m_pFormat.reset(m_pDb);
        // Reset after the fixture's own object was built, so that the counter shows only objects
        // made during the test.
        DbFormat::s_nCreated = 0;
    }
    void TearDown() override
    {
        FileFormatFactory::Get().Register(FORMAT_SQLITE, nullptr);
        FileFormatFactory::Get().Register(FORMAT_SQLITE_ENC, nullptr);
        DocSave::TearDown();
    }
    NoteDocument m_doc;
    DbFormat* m_pDb = nullptr;
    std::string m_strDb;
};

TEST_F(DocSaveDb, OwnDatabaseIsSavedInPlaceByTheAttachedObject)
{
    ASSERT_EQ(SAVE_OK, SaveAll(m_doc, m_strDb, true));
    // The path is the database itself, not a ".part" file: an open database can't be swapped by a
    // rename, so it commits where it is.
    EXPECT_EQ((std::vector<std::string>{"DbSave " + m_strDb}), g_calls);
    EXPECT_EQ(m_pDb, m_doc.m_pFormat.get());
    EXPECT_EQ(1, DbFormat::s_nCreated);  // made by the factory, then dropped
    EXPECT_FALSE(TempDir::Exists(m_strDb + ".part"));
}

TEST_F(DocSaveDb, InPlaceSaveCommitsWithoutWalkingTheTree)
{
    // The walk of a whole-file save would miss this note and refuse; the
    // attached database wrote its changes through and only commits.
    NoteNode orphan;
    orphan.strID = "Orphan";
    orphan.strParentID = "NoSuchParent";
    m_doc.PushNode(orphan);
    m_doc.RebuildMap();
    // Without the rebuilt maps the note would only be in the list. With them it is a full member
    // of the document that a walk still can't reach, as in the whole-file test above.
    m_doc.UpdateNodeRec2IdxMap(0);
    ASSERT_EQ(SAVE_OK, SaveAll(m_doc, m_strDb, true));
    EXPECT_EQ((std::vector<std::string>{"DbSave " + m_strDb}), g_calls);
}

TEST_F(DocSaveDb, InPlaceBackupsCopyTheOpenDatabase)
{
    ASSERT_EQ(SAVE_OK, SaveAll(m_doc, m_strDb, false, 2));
    ASSERT_EQ(2u, g_calls.size());
    // The commit comes before the copy, the reverse of the whole-file formats, whose backup keeps
    // the previous text.
    EXPECT_EQ("DbSave " + m_strDb, g_calls[0]);
    const std::string prefix = "DbBackupTo " + m_dir.File("doc_" + m_doc.m_strUID.substr(0, 5) + "_");
    EXPECT_EQ(0u, g_calls[1].rfind(prefix, 0)) << g_calls[1];
    // Cutting off the call name leaves the full path, which is needed because the time stamp in it
    // can't be known beforehand.
    const std::string backup = g_calls[1].substr(std::string("DbBackupTo ").size());
    EXPECT_EQ("dbcopy", TempDir::ReadFile(backup));
    EXPECT_EQ(0, TempDir::Mode(backup) & 0222);
}

TEST_F(DocSaveDb, CopyWithoutAdoptIsAnOnlineBackupThroughPart)
{
    const std::string other = m_dir.File("other.ztdb");
    ASSERT_EQ(SAVE_OK, SaveAll(m_doc, other, false));
    // No file exists at the target yet, so nothing can be damaged and the copy is written there
    // directly.
    EXPECT_EQ((std::vector<std::string>{"DbBackupTo " + other}), g_calls);
    EXPECT_EQ("dbcopy", TempDir::ReadFile(other));

    g_calls.clear();
    TempDir::WriteFile(other, "older");
    ASSERT_EQ(SAVE_OK, SaveAll(m_doc, other, false));
    // Now the target exists. The copy goes to ".part" and replaces the older file by a rename, so
    // a failed copy can't destroy it.
    EXPECT_EQ((std::vector<std::string>{"DbBackupTo " + other + ".part"}), g_calls);
    EXPECT_EQ("dbcopy", TempDir::ReadFile(other));
    EXPECT_FALSE(TempDir::Exists(other + ".part"));
    EXPECT_EQ(m_strDb, m_doc.m_strPath);
}

TEST_F(DocSaveDb, SaveAsWithAdoptStoresOptionsUnderTheNewUid)
{
    const std::string uid = m_doc.m_strUID;
    const std::string other = m_dir.File("new.ztdb");
    ASSERT_EQ(SAVE_OK, SaveAll(m_doc, other, true));
    EXPECT_NE(uid, m_doc.m_strUID);
    // The stored UID is already the new one, so the document changes its UID before the options
    // are written and the new file gets the identity that the document keeps.
    EXPECT_EQ((std::vector<std::string>{"SaveGlobalOptions uid=" + m_doc.m_strUID, "DbSave " + other}), g_calls);
    EXPECT_EQ(other, m_doc.m_strPath);
    ASSERT_NE(nullptr, m_doc.m_pFormat.get());
    EXPECT_NE(m_pDb, m_doc.m_pFormat.get());  // the old object is gone
}

TEST_F(DocSaveDb, FailedFastPathSaveAsKeepsTheUidItStored)
{
    // The attached database holds the new UID once SaveGlobalOptions ran;
    // a later failure (here: too little space) must not take it back.
    const std::string uid = m_doc.m_strUID;
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    // GetFileSize reports 2 bytes, so 1 byte of free space is too little. The check comes after
    // SaveGlobalOptions, and the missing DbSave entry shows that the save stopped there.
    env.SetDiskSpace(1);
    EXPECT_EQ(SAVE_WRITE_ERROR, SaveAll(m_doc, m_dir.File("new.ztdb"), true));
    EXPECT_NE(uid, m_doc.m_strUID);
    EXPECT_EQ((std::vector<std::string>{"SaveGlobalOptions uid=" + m_doc.m_strUID}), g_calls);
    EXPECT_EQ(m_strDb, m_doc.m_strPath);
    EXPECT_EQ(m_pDb, m_doc.m_pFormat.get());
}

TEST_F(DocSaveDb, EncryptedDatabaseGetsThePassword)
{
    const std::string enc = m_dir.File("enc.ztde");
    ASSERT_EQ(SAVE_OK, SaveAll(m_doc, enc, false, 0, nullptr, "pw"));
    // The target has another format than the attached database, so an online copy won't do: an
    // object from the factory writes it, and it needs the password before its Save.
    EXPECT_EQ((std::vector<std::string>{"SetPassword pw", "DbSave " + enc}), g_calls);
}

TEST_F(DocSaveDb, BackupToCopiesTheDocumentFileReadOnly)
{
    const std::string copy = m_dir.File("copy.bak");
    // With a format attached that can copy itself, the document leaves the work to it and then
    // removes the write permission.
    EXPECT_TRUE(m_doc.BackupTo(copy.c_str()));
    EXPECT_EQ((std::vector<std::string>{"DbBackupTo " + copy}), g_calls);
    EXPECT_EQ(0, TempDir::Mode(copy) & 0222);

    // This document has a path but no format object, so the file's bytes are copied instead.
    NoteDocument plain;
    plain.m_strPath = m_dir.File("plain.ztd");
    TempDir::WriteFile(plain.m_strPath, "plain bytes");
    EXPECT_TRUE(plain.BackupTo(copy.c_str()));  // the read-only copy is replaced
    EXPECT_EQ("plain bytes", TempDir::ReadFile(copy));
    EXPECT_EQ(0, TempDir::Mode(copy) & 0222);

    NoteDocument memoryOnly;
    // With neither a path nor a format there is nothing to copy; the call must fail without
    // leaving an empty file behind.
    EXPECT_FALSE(memoryOnly.BackupTo(m_dir.File("none.bak").c_str()));
    EXPECT_FALSE(TempDir::Exists(m_dir.File("none.bak")));
}

}  // namespace
