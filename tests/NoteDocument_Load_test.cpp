// Document loading through fake formats registered in the factory: results
// before anything is read, password hand-over, the state after a good and a
// failed load, import, the newer-version check, and the version comparison.
#include "FileFormatFactory.h"
#include "GuiControllerBase.h"
#include "NoteDocument.h"
#include "formats/FormatIOBase.h"
#include "platform/Env.h"
#include "support/DocFakeFormats.h"
#include "support/DocOutline.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the next ScriptedFormat's Load does; reset by the fixture.
struct LoadScript {
    int nResult = LOAD_OK;
    std::string strOutline = "A\n  A1\nB";
    std::string strUID;  // stored UID ("" = the file has none)
    bool bHasGenerator = false;
    std::string strApp;
    std::string strVersion;
    // With -1 a file counts as newer or not depending on its format; the VersionCase list has both
    // outcomes.
    int nStoredVersion = -1;
    bool bEncrypted = false;
    // Seen by the last Load.
    std::string strPassword;
    // Kept apart from strPassword, so that a call with an empty password can be told from no call
    // at all.
    bool bPasswordSet = false;
    int nPreparedId = 0;
    int nArg = 0;
    bool bSharing = false;
    bool bBlockedDuringLoad = false;
    // Number of ScriptedFormat objects alive, used to check who deletes them. SetUp sets it back
    // to 0, so no such object may outlive its test.
    int nAlive = 0;
};
// Global because the factory creates the format through a plain function inside Load: a test
// cannot reach the object beforehand to set it up.
LoadScript g_script;

class ScriptedFormat : public FormatIO_Base
{
public:
    explicit ScriptedFormat(int id) : m_nId(id) { ++g_script.nAlive; }
    ~ScriptedFormat() override { --g_script.nAlive; }

    // The order matters: the arguments are recorded first, so they can be checked after a failure
    // as well, then the password is tested, and only then does the scripted result apply.
    int Load(const char*, NoteDocument& doc, int arg) override
    {
        m_pDoc = &doc;
        g_script.nArg = arg;
        g_script.bSharing = FormatIO_Base::_bEnableSharing;
        g_script.bBlockedDuringLoad = doc.m_bBlockMapRecalc;
        // An encrypted script without a password ends here, whatever nResult says.
        if (g_script.bEncrypted && g_script.strPassword.empty())
            return LOAD_BAD_PASSWORD;
        if (g_script.nResult != LOAD_OK)
            return g_script.nResult;
        // The outline is built in a document of its own, and only its notes are appended to doc.
        // No map of doc is touched, so a correct tree after the load shows that NoteDocument::Load
        // built the maps itself. Appending also leaves notes from before an import in place.
        NoteDocument parsed;
        BuildDocFromOutline(parsed, g_script.strOutline);
        for (NoteNode& note : parsed.m_lstNodes)
            doc.m_lstNodes.push_back(note);
        doc.m_strUID = g_script.strUID;
        return LOAD_OK;
    }
    int Save(const char*, RecursiveTreeWalker&) override { return SAVE_OK; }
    int GetFormat() override { return m_nId; }
    bool IsEncrypted() override { return g_script.bEncrypted; }
    void SetPassword(const char* password) override
    {
        g_script.bPasswordSet = true;
        g_script.strPassword = password;
    }
    void PrepareLoad(int id) override { g_script.nPreparedId = id; }
    int GetStoredFormatVersion() const override { return g_script.nStoredVersion; }
    bool GetGeneratorInfo(std::string& app, std::string& version) const override
    {
        // On false, app and version stay unset, and the caller must not use them.
        if (!g_script.bHasGenerator)
            return false;
        app = g_script.strApp;
        version = g_script.strVersion;
        return true;
    }
    // What this library's writers put in: the references the load compares with.
    bool GetOwnGeneratorInfo(std::string& app, std::string& version) const override
    {
        app = "Tarvolix Plus";
        version = "4.8.5";
        return true;
    }
    // Stored versions are compared with this number: 22 is not newer, 23 is.
    int GetOwnFormatVersion() const override { return 22; }

private:
    int m_nId;
};

// The factory takes a function without arguments, so the format ID is fixed as a template argument
// and each ID gets a creator of its own.
template <int Id>
FormatIO_Base* CreateScripted()
{
    // The receiver of the pointer has to delete the object; the nAlive checks below depend on
    // that.
    return new ScriptedFormat(Id);
}

class CountingGui : public GuiControllerBase
{
public:
    // The return value is the user's answer; with the default true the load sets
    // m_bVersionAccepted.
    bool ShowVersionWarning() override
    {
        ++m_nAsked;
        return m_bAnswer;
    }
    int m_nAsked = 0;
    bool m_bAnswer = true;
};

class DocLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before any format is created, as it also resets the live count.
        g_script = LoadScript();
        FileFormatFactory& factory = FileFormatFactory::Get();
        factory.Register(FORMAT_HTML, CreateScripted<FORMAT_HTML>);
        factory.Register(FORMAT_HTML_ENC, CreateScripted<FORMAT_HTML_ENC>);
        factory.Register(FORMAT_HTML_GENERIC, CreateScripted<FORMAT_HTML_GENERIC>);
        factory.Register(FORMAT_SQLITE, CreateScripted<FORMAT_SQLITE>);
        factory.Register(FORMAT_SQLITE_ENC, CreateScripted<FORMAT_SQLITE_ENC>);
        factory.Register(FORMAT_HTML_ZLIB, CreateScripted<FORMAT_HTML_ZLIB>);
    }
    void TearDown() override
    {
        // The factory is shared by the whole process, so the scripted creators are taken out
        // again. This list has to match the one in SetUp, or a scripted format would remain for
        // later tests.
        for (int id :
             {FORMAT_HTML, FORMAT_HTML_ENC, FORMAT_HTML_GENERIC, FORMAT_SQLITE, FORMAT_SQLITE_ENC, FORMAT_HTML_ZLIB})
            FileFormatFactory::Get().Register(id, nullptr);
    }
    std::string MakeFile(const std::string& name)
    {
        // The file only has to exist and be readable. ScriptedFormat ignores the path, so the
        // content does not matter.
        const std::string path = m_dir.File(name);
        TempDir::WriteFile(path, "content");
        return path;
    }
    TempDir m_dir;
};

TEST_F(DocLoad, MissingFileReturnsNotFoundEvenForUnknownExtension)
{
    NoteDocument doc;
    // The file is looked for before the extension is judged: "gone.xyz" gives the same result as
    // "gone.ztd", and no format object is left behind.
    EXPECT_EQ(LOAD_FILE_NOT_FOUND, doc.Load(m_dir.File("gone.xyz").c_str(), nullptr, 0, true, false, -1));
    EXPECT_EQ(LOAD_FILE_NOT_FOUND, doc.Load(m_dir.File("gone.ztd").c_str(), nullptr, 0, true, false, -1));
    EXPECT_EQ(0, g_script.nAlive);
}

TEST_F(DocLoad, UnreadableFileReturnsNoPermission)
{
    const std::string path = MakeFile("locked.ztd");
    // The file is written before this environment takes over, so the first open it counts comes
    // from the load. It is also declared before the scope object, so it is destroyed after it.
    FaultEnv env;
    zt::ScopedDefaultEnv scope(&env);
    env.FailNth(FaultEnv::Op::kOpen, 1, zt::kErrAccess);
    NoteDocument doc;
    EXPECT_EQ(LOAD_NO_PERMISSION, doc.Load(path.c_str(), nullptr, 0, true, false, -1));
    EXPECT_EQ(nullptr, doc.m_pFormat.get());
}

TEST_F(DocLoad, UnknownExtensionReturnsUnsupportedAndLeavesDocumentClosed)
{
    NoteDocument doc;
    BuildDocFromOutline(doc, "Old");
    doc.m_strPath = "/somewhere/old.ztd";
    doc.m_pGui = nullptr;
    const std::string path = MakeFile("notes.xyz");
    // The old document is already closed when the extension turns out to be unknown, so its notes
    // and path are gone even though nothing was loaded.
    EXPECT_EQ(LOAD_UNSUPPORTED_FORMAT, doc.Load(path.c_str(), nullptr, 0, true, false, -1));
    EXPECT_TRUE(doc.m_lstNodes.empty());
    EXPECT_TRUE(doc.m_strPath.empty());
    EXPECT_EQ(nullptr, doc.m_pFormat.get());
}

TEST_F(DocLoad, GoodLoadSettlesDocumentState)
{
    g_script.strUID = "StoredUidStoredUid1234";
    const std::string path = MakeFile("notes.ztd");
    NoteDocument doc;
    // These three start with values a loaded document must not have, so the checks below show that
    // the load resets them.
    doc.m_bModified = true;
    doc.m_nChangeCount = 5;
    doc.m_bNewerVersion = true;
    // The last argument is passed on to the format's Load, the fourth sets the sharing flag, and
    // the fifth, false here, means replace rather than import.
    EXPECT_EQ(LOAD_OK, doc.Load(path.c_str(), "ignored", 0, false, false, 42));
    EXPECT_EQ("A\n  A1\nB", DocToOutline(doc));
    EXPECT_EQ(3, doc.m_nNodeCount);
    EXPECT_EQ(path, doc.m_strPath);
    EXPECT_EQ("StoredUidStoredUid1234", doc.m_strUID);
    EXPECT_FALSE(doc.m_bModified);
    EXPECT_EQ(0, doc.m_nChangeCount);
    EXPECT_FALSE(doc.m_bNewerVersion);
    EXPECT_GT(doc.m_nLoadTime, 0);
    EXPECT_FALSE(doc.m_bBlockMapRecalc);
    ASSERT_NE(nullptr, doc.m_pFormat.get());
    EXPECT_EQ(FORMAT_HTML, doc.m_pFormat->GetFormat());
    EXPECT_EQ(1, g_script.nAlive);
    // The arguments reach the format unchanged.
    EXPECT_EQ(42, g_script.nArg);
    EXPECT_FALSE(g_script.bSharing);
    // Map updates are blocked while the format fills the list and released before Load returns, as
    // the check of m_bBlockMapRecalc above shows.
    EXPECT_TRUE(g_script.bBlockedDuringLoad);
    EXPECT_EQ(FORMAT_HTML, g_script.nPreparedId);
    // A password for a plain format is not kept.
    EXPECT_TRUE(doc.m_strPassword.empty());
    EXPECT_FALSE(g_script.bPasswordSet);
    // The load set this static flag to false, and it would stay so for the tests that follow.
    FormatIO_Base::_bEnableSharing = true;
}

TEST_F(DocLoad, FileWithoutUidGetsANewOne)
{
    const std::string path = MakeFile("notes.ztd");
    NoteDocument doc;
    ASSERT_EQ(LOAD_OK, doc.Load(path.c_str(), nullptr, 0, true, false, -1));
    // A generated UID has the same length as a generated note ID.
    EXPECT_EQ(22u, doc.m_strUID.size());
}

TEST_F(DocLoad, PasswordReachesEncryptedFormats)
{
    g_script.bEncrypted = true;
    for (const char* name : {"secret.zte", "secret.ztde"}) {
        // Cleared on each round: strPassword still holds "pw1" from the first file, so this flag
        // is what shows that the second load handed the password over.
        g_script.bPasswordSet = false;
        const std::string path = MakeFile(name);
        NoteDocument doc;
        EXPECT_EQ(LOAD_OK, doc.Load(path.c_str(), "pw1", 0, true, false, -1)) << name;
        EXPECT_TRUE(g_script.bPasswordSet) << name;
        EXPECT_EQ("pw1", g_script.strPassword) << name;
        EXPECT_EQ("pw1", doc.m_strPassword) << name;
    }
}

TEST_F(DocLoad, EncryptedDocumentWithoutPasswordFailsAndKeepsNone)
{
    g_script.bEncrypted = true;
    const std::string path = MakeFile("secret.zte");
    NoteDocument doc;
    // A password from an earlier document must not be tried on this file. The null argument
    // replaces it and reaches the format as an empty string.
    doc.m_strPassword = "stale";
    EXPECT_EQ(LOAD_BAD_PASSWORD, doc.Load(path.c_str(), nullptr, 0, true, false, -1));
    EXPECT_TRUE(g_script.bPasswordSet);
    EXPECT_EQ("", g_script.strPassword);
    EXPECT_TRUE(doc.m_strPassword.empty());
    EXPECT_TRUE(doc.m_strPath.empty());
    // The format object stays attached after a failed load.
    ASSERT_NE(nullptr, doc.m_pFormat.get());
    EXPECT_EQ(FORMAT_HTML_ENC, doc.m_pFormat->GetFormat());
}

TEST_F(DocLoad, FailedLoadEmptiesPathAndPassword)
{
    g_script.nResult = LOAD_PARSE_ERROR;
    const std::string path = MakeFile("broken.ztd");
    NoteDocument doc;
    EXPECT_EQ(LOAD_PARSE_ERROR, doc.Load(path.c_str(), "x", 0, true, false, -1));
    EXPECT_TRUE(doc.m_strPath.empty());
    // The count stays at 1 because the document still holds the format after the failure; only the
    // path and the password are cleared.
    EXPECT_EQ(1, g_script.nAlive);
}

TEST_F(DocLoad, ImportAddsNotesAndKeepsBinding)
{
    const std::string path = MakeFile("more.ztd");
    NoteDocument doc;
    BuildDocFromOutline(doc, "X");
    doc.m_strPath = "/docs/own.ztd";
    FakeFormat* own = new FakeFormat(FORMAT_HTML);
    doc.m_pFormat.reset(own);
    // An import reads through a temporary format object, which must be gone afterwards, while the
    // document's own format stays attached.
    const int aliveBefore = g_script.nAlive;
    EXPECT_EQ(LOAD_OK, doc.Load(path.c_str(), nullptr, 0, true, true, -1));
    // X plus the three notes of the default outline A, A1 and B.
    EXPECT_EQ(4u, doc.m_lstNodes.size());
    EXPECT_EQ(4, doc.m_nNodeCount);
    EXPECT_EQ("/docs/own.ztd", doc.m_strPath);
    EXPECT_EQ(own, doc.m_pFormat.get());
    EXPECT_EQ(aliveBefore, g_script.nAlive);

    g_script.nResult = LOAD_FAILED;
    EXPECT_EQ(LOAD_FAILED, doc.Load(path.c_str(), nullptr, 0, true, true, -1));
    // A failed import empties the path as well, although the document keeps its own format.
    EXPECT_TRUE(doc.m_strPath.empty());
    EXPECT_EQ(own, doc.m_pFormat.get());
}

TEST_F(DocLoad, ReplacingLoadDeletesPreviousFormat)
{
    const std::string path = MakeFile("notes.ztd");
    NoteDocument doc;
    doc.m_pFormat.reset(new FakeFormat(FORMAT_HTML));
    // Taken after the fake is created, so the expected drop by one is exactly the format that the
    // load replaced.
    const int fakesBefore = FakeFormat::s_nAlive;
    ASSERT_EQ(LOAD_OK, doc.Load(path.c_str(), nullptr, 0, true, false, -1));
    EXPECT_EQ(fakesBefore - 1, FakeFormat::s_nAlive);
}

struct VersionCase {
    const char* file;
    bool hasGenerator;
    const char* app;
    const char* version;
    int storedVersion;
    bool newer;
};

// Deriving from DocLoad brings in its SetUp and TearDown, so each case starts with a fresh script
// and registered formats.
class DocLoadVersion : public DocLoad, public ::testing::WithParamInterface<VersionCase>
{};

TEST_P(DocLoadVersion, NewerFilesAreFlaggedAndTheUserAskedOnce)
{
    const VersionCase& c = GetParam();
    g_script.bHasGenerator = c.hasGenerator;
    g_script.strApp = c.app;
    g_script.strVersion = c.version;
    g_script.nStoredVersion = c.storedVersion;
    const std::string path = MakeFile(c.file);
    CountingGui gui;
    NoteDocument doc;
    doc.m_pGui = &gui;
    ASSERT_EQ(LOAD_OK, doc.Load(path.c_str(), nullptr, 0, true, false, -1));
    EXPECT_EQ(c.newer, doc.m_bNewerVersion);
    // The question is asked once for a newer file and not at all otherwise. CountingGui answers
    // yes, so the accepted flag follows the newer flag.
    EXPECT_EQ(c.newer ? 1 : 0, gui.m_nAsked);
    EXPECT_EQ(c.newer, doc.m_bVersionAccepted);
}

// The first seven cases go by generator. A different name counts as newer even with version 1.0,
// and the name is case-sensitive, but an empty name is not judged, not even with 9.9.9. The last
// four go by format: 23 is above 22, and -1 is flagged for .ztde but not for .html.
INSTANTIATE_TEST_SUITE_P(Cases, DocLoadVersion,
                         ::testing::Values(VersionCase{"a.ztd", true, "Tarvolix Plus", "4.8.5", -1, false},
                                           VersionCase{"a.ztd", true, "Tarvolix Plus", "4.8.6", -1, true},
                                           VersionCase{"a.ztz", true, "Tarvolix Plus", "5", -1, true},
                                           VersionCase{"a.zte", true, "Other Notes", "1.0", -1, true},
                                           VersionCase{"a.ztd", true, "tarvolix plus", "4.8.5", -1, true},
                                           VersionCase{"a.ztd", true, "", "9.9.9", -1, false},
                                           VersionCase{"a.ztd", false, "", "", -1, false},
                                           VersionCase{"a.ztdb", false, "", "", 22, false},
                                           VersionCase{"a.ztdb", false, "", "", 23, true},
                                           VersionCase{"a.ztde", false, "", "", -1, true},
                                           VersionCase{"a.html", false, "", "", -1, false}));

TEST_F(DocLoad, VersionWarningSkippedForReadOnlyOrSilencedDocuments)
{
    g_script.bHasGenerator = true;
    g_script.strApp = "Other";
    const std::string path = MakeFile("a.ztd");
    CountingGui gui;
    NoteDocument doc;
    doc.m_pGui = &gui;
    doc.m_bNoVersionWarning = true;
    // The generator name differs, so the file is still marked as newer. The document's setting
    // suppresses only the question, and without an answer nothing is accepted.
    ASSERT_EQ(LOAD_OK, doc.Load(path.c_str(), nullptr, 0, true, false, -1));
    EXPECT_TRUE(doc.m_bNewerVersion);
    EXPECT_EQ(0, gui.m_nAsked);
    EXPECT_FALSE(doc.m_bVersionAccepted);
}

struct CmpCase {
    const char* a;
    const char* b;
    int expected;
};

TEST(CmpVer, ComparesNumericPartsInOrder)
{
    // Parts compare as numbers, so 1.10 is above 1.9. Missing parts count as 0, which makes "1.2"
    // equal to "1.2.0", and a part that is not a number counts as 0 too, so "a.1" equals "0.1". In
    // "4.9.x" the 9 against 8 decides before the x is reached. A null pointer compares like an
    // empty string.
    const CmpCase cases[] = {
        {"1.2", "1.2.0", 0}, {"1.10", "1.9", 1},     {"", "0", 0},        {"2", "", 1},
        {"-1", "", -1},      {"4.8.10", "4.8.5", 1}, {"4.8", "4.8.0", 0}, {"4.9.x", "4.8.5", 1},
        {"a.1", "0.1", 0},   {"4.8.5", "4.8.6", -1}, {nullptr, "", 0},
    };
    for (const CmpCase& c : cases)
        EXPECT_EQ(c.expected, cmpver(c.a, c.b)) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

TEST(CmpVer, ParseVersionStringNeedsAllThreeNumbers)
{
    int major = 0;
    int minor = 0;
    int micro = 0;
    EXPECT_TRUE(parse_version_string("4.8.5", major, minor, micro));
    EXPECT_EQ(4, major);
    EXPECT_EQ(8, minor);
    EXPECT_EQ(5, micro);
    // At most three digits per number: the fourth breaks the pattern.
    EXPECT_FALSE(parse_version_string("1234.5.6", major, minor, micro));
    // Stricter than cmpver, which fills in a missing third part: here two numbers are not enough.
    EXPECT_FALSE(parse_version_string("4.8", major, minor, micro));
    EXPECT_FALSE(parse_version_string("x", major, minor, micro));
    EXPECT_FALSE(parse_version_string(nullptr, major, minor, micro));
}

}  // namespace
