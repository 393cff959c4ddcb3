// The interface language: the language table, catalog discovery, and the
// environment, locale and text domain set for a chosen language.
#include "gui/GuiLanguage.h"
#include "support/DocLogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Runs GuiLanguage against a temporary folder of empty catalog files and reads the outcome back
// from its getters, the environment, the gettext binding and the captured log. Most of that state
// belongs to the process, so the fixture unsets the locale variables before each test and puts the
// C locale back after it. A catalog has to be added before the call that looks for it.
const char kDomain[] = "tarvolix_plus";

std::string Env(const char* name)
{
    const char* v = getenv(name);
    // The marker tells an unset variable from an empty one, and keeps a null pointer out of the
    // std::string constructor.
    return v ? v : "<unset>";
}

class GuiLanguageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // setenv outlives a test, so values from the shell or an earlier test would otherwise take
        // part in the language choice.
        for (const char* name : {"LANG", "LANGUAGE", "LC_TIME", "LC_ALL", "LC_MESSAGES"})
            unsetenv(name);
        m_pLog = std::make_unique<DocLogCapture>(8);
    }
    void TearDown() override
    {
        m_pLog.reset();
        setlocale(LC_ALL, "C");
    }
    const DocLogCapture& Ring() const { return *m_pLog; }
    // Adds an (empty) catalog file for `lang`.
    void AddCatalog(const std::string& lang)
    {
        // The layout gettext searches: AddCatalog("de") writes de/LC_MESSAGES/tarvolix_plus.mo
        // below the temporary folder.
        const std::string dir = m_dir.path() + "/" + lang + "/LC_MESSAGES";
        std::filesystem::create_directories(dir);
        // A failed ASSERT here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(TempDir::WriteFile(dir + "/" + kDomain + ".mo", ""));
    }
    // The closing slash matters: the tests compare the bound folder with this exact string.
    std::string Folder() const { return m_dir.path() + "/"; }

    TempDir m_dir;
    std::unique_ptr<DocLogCapture> m_pLog;
};

TEST_F(GuiLanguageTest, TableHasItsRowsInOrder)
{
    // Row numbers are fixed here and in later tests (19 and 29), so a row inserted ahead of them
    // shifts those expectations too.
    EXPECT_EQ(GuiLanguage::LANGUAGE_COUNT, 67);
    EXPECT_STREQ(GuiLanguage::isoLanguages[14].code, "hr");
    EXPECT_STREQ(GuiLanguage::isoLanguages[14].locale, "hr_HR");
    EXPECT_STREQ(GuiLanguage::isoLanguages[14].name, "Croatian");
    EXPECT_EQ(GuiLanguage::GetLocaleTableIdx(9 + 1 * 1024), 20);
    // 7 + 1024 = 1031 finds row 29, the same row that "de" and "de_DE" find below.
    EXPECT_EQ(GuiLanguage::GetLocaleTableIdx(7 + 1 * 1024), 29);
    // Shared identifiers answer with the first row.
    EXPECT_EQ(GuiLanguage::GetLocaleTableIdx(69 + 1024), 7);
    // 0 is no language, not the row without an identifier.
    EXPECT_EQ(GuiLanguage::GetLocaleTableIdx(0), -1);
    EXPECT_EQ(GuiLanguage::GetLocaleTableIdx("de"), 29);
    EXPECT_EQ(GuiLanguage::GetLocaleTableIdx("de_DE"), 29);
    EXPECT_EQ(GuiLanguage::GetLocaleTableIdx("DE"), -1);
    EXPECT_STREQ(GuiLanguage::GetLangName("pt_BR"), "Portuguese (Brazilian)");
    EXPECT_STREQ(GuiLanguage::GetLangName("xx"), "");
    EXPECT_STREQ(GuiLanguage::GetLocaleCode("en"), "en_GB");
    // The lookup goes by code only: "en_GB" is a locale in the table, so it gives an empty string.
    EXPECT_STREQ(GuiLanguage::GetLocaleCode("en_GB"), "");
}

TEST_F(GuiLanguageTest, CatalogFoundThroughTheLocaleCode)
{
    AddCatalog("de_DE");
    GuiLanguage lang(kDomain, Folder().c_str());
    lang.Initialize("de");
    EXPECT_STREQ(lang.GetLocale(), "de");
    EXPECT_EQ(lang.GetTableIdx(), 29);
    EXPECT_EQ(Env("LANG"), "de_DE");
    EXPECT_EQ(Env("LANGUAGE"), "de_DE");
    EXPECT_EQ(Env("LC_TIME"), "de_DE");
    // A null folder only queries the current binding, and textdomain(nullptr) likewise changes
    // nothing.
    EXPECT_EQ(std::string(bindtextdomain(kDomain, nullptr)), Folder());
    EXPECT_STREQ(textdomain(nullptr), kDomain);
    EXPECT_TRUE(Ring().Has("Set LANG locale to de_DE"));
}

TEST_F(GuiLanguageTest, CodeOutsideTheTableGivesTheCLocaleAndStillBinds)
{
    GuiLanguage lang(kDomain, Folder().c_str());
    lang.Initialize("xx");
    EXPECT_EQ(Env("LANG"), "C");
    // An unknown code is kept as asked, unlike "fr" in the next test, which gives way to the
    // default.
    EXPECT_STREQ(lang.GetLocale(), "xx");
    EXPECT_EQ(std::string(bindtextdomain(kDomain, nullptr)), Folder());
    EXPECT_EQ(lang.GetTableIdx(), -1);
    EXPECT_FALSE(lang.IsCurLangRTL());
}

TEST_F(GuiLanguageTest, MissingCatalogFallsBackToTheDefault)
{
    GuiLanguage lang(kDomain, Folder().c_str());
    lang.Initialize("fr");
    EXPECT_STREQ(lang.GetLocale(), "en");
    EXPECT_EQ(Env("LANG"), "en_GB");
    EXPECT_EQ(lang.GetTableIdx(), 19);

    AddCatalog("fr");
    // The third argument replaces "en" as the default. It is taken although the folder holds only
    // "fr".
    GuiLanguage other(kDomain, Folder().c_str(), "de");
    other.Initialize(nullptr);
    EXPECT_STREQ(other.GetLocale(), "de");
}

TEST_F(GuiLanguageTest, OnlyHebrewAndArabicAreRightToLeft)
{
    GuiLanguage lang(kDomain, Folder().c_str());
    struct Case {
        const char* locale;
        const char* code;
        bool rtl;
    } cases[] = {{"he_IL", "he", true}, {"ar", "ar", true}, {"fa_IR", "fa", false}, {"ur", "ur", false}};
    // One object is switched four times, so the direction has to follow the latest call: true for
    // "ar", then false again for "fa".
    for (const Case& c : cases) {
        EXPECT_TRUE(lang.SetLocale(c.locale, c.code));
        EXPECT_EQ(lang.IsCurLangRTL(), c.rtl) << c.code;
    }
    // A locale the system does not have is no failure of its own.
    EXPECT_FALSE(lang.SetLocale("zz_ZZ", "zz"));
    EXPECT_EQ(lang.GetTableIdx(), -1);
}

TEST_F(GuiLanguageTest, SystemLanguageComesFromThePosixLocale)
{
    AddCatalog("de");
    AddCatalog("pt_BR");
    struct Case {
        const char* var;
        const char* value;
        const char* chosen;
    } cases[] = {
        {"LANG", "de_DE.UTF-8", "de"},
        {"LANG", "pt_BR.utf8@x", "pt_BR"},
        // A row of its own, served by the language's catalog.
        {"LC_MESSAGES", "de_AT", "de_AT"},
        {"LANG", "C", "en"},
        {"LANG", "xx_YY", "en"},
        {"LC_ALL", "de_CH.UTF-8", "de_CH"},
        {"LANG", "it_IT.UTF-8", "en"},
    };
    for (const Case& c : cases) {
        // Initializing writes LANG, LANGUAGE and LC_TIME itself, so each pass must drop what the
        // one before left.
        for (const char* name : {"LANG", "LANGUAGE", "LC_TIME", "LC_ALL", "LC_MESSAGES"})
            unsetenv(name);
        setenv(c.var, c.value, 1);
        GuiLanguage lang(kDomain, Folder().c_str());
        lang.InitializeToSystemLang();
        EXPECT_STREQ(lang.GetLocale(), c.chosen) << c.value;
    }
    // Both outrank LANG under POSIX rules; LANG decides the queries below only while they are
    // unset.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "POSIX", 1);
    EXPECT_EQ(GuiLanguage::QuerySystemLocale(), "");
    setenv("LANG", "de_DE.UTF-8@euro", 1);
    EXPECT_EQ(GuiLanguage::QuerySystemLocale(), "de_DE");
    EXPECT_TRUE(Ring().Has("No default locale detected"));
}

TEST_F(GuiLanguageTest, CatalogsAreListedOnceAndOrderedByName)
{
    AddCatalog("de");
    AddCatalog("fr");
    AddCatalog("zz");
    GuiLanguage lang(kDomain, Folder().c_str());
    lang.ListAvailableCatalogs();
    // An ASSERT, since the indexing below needs three entries.
    ASSERT_EQ(lang.GetCatalogs().size(), 3u);
    // "zz" has no name, then French before German.
    EXPECT_EQ(lang.GetCatalogs()[0], "zz");
    EXPECT_EQ(lang.GetCatalogs()[1], "fr");
    EXPECT_EQ(lang.GetCatalogs()[2], "de");
    // A position in the sorted catalog list, not a table row: "de" is 2 here but 29 in the table.
    EXPECT_EQ(lang.GetLocaleIdx("de"), 2);
    EXPECT_EQ(lang.GetLocaleIdx("it"), -1);
    EXPECT_TRUE(lang.IsLocaleAvailable("fr"));
    EXPECT_FALSE(lang.IsLocaleAvailable("it"));
    AddCatalog("it");
    // The second call keeps the first result, so "it" stays unlisted in this object.
    lang.ListAvailableCatalogs();
    EXPECT_EQ(lang.GetCatalogs().size(), 3u);
    EXPECT_TRUE(Ring().Has("GuiLanguage: 3 catalogs, 3 lang folders"));

    GuiLanguage none(kDomain, (m_dir.path() + "/absent/").c_str());
    none.ListAvailableCatalogs();
    EXPECT_TRUE(none.GetCatalogs().empty());
    EXPECT_TRUE(Ring().Has("Failed to find GUI translation folder: [" + m_dir.path() + "/absent/]"));
}

}  // namespace
