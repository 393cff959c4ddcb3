// GuiLanguage selects the language of a GTK program's interface: a fixed
// table of 67 languages (code, locale code, English name, Windows language
// identifier, writing direction), the translation catalogs found in a
// catalog folder ("<folder><lang>/LC_MESSAGES/<domain>.mo"), and the set-up
// of the environment, the C library's locale and the gettext text domain for
// a chosen language. The user's own language comes from the POSIX locale
// (LC_ALL, LC_MESSAGES, LANG).
// Thread-safety: use from the GUI thread before other threads run: it changes
// the process environment and locale.
#pragma once

#include <string>
#include <vector>

class GuiLanguage
{
public:
    // One row of the language table.
    struct LangInfo {
        const char* code;
        const char* locale;
        const char* name;
        int primary;
        int sub;
        bool rtl;
    };
    static const LangInfo isoLanguages[];
    static const int LANGUAGE_COUNT;

    // A null default language keeps "en". The folder should end with "/".
    GuiLanguage(const char* textDomain, const char* catalogFolder, const char* defaultLanguage = nullptr);

    // Chooses `code` (null or empty: the default language), falling back to
    // the default when no catalog exists for it, sets the locale and binds
    // the text domain.
    void Initialize(const char* code);
    // Initialize with the language of the POSIX locale; "en" when that
    // names no language of the table.
    void InitializeToSystemLang();
    // Environment LANG, LANGUAGE, LC_TIME and the C library's locale; true
    // when the code is a row of the table (which becomes current).
    bool SetLocale(const char* locale, const char* code);
    bool IsLocaleAvailable(const char* code) const;
    // Lists the catalog folder's subfolders once per object.
    void ListAvailableCatalogs();
    int GetLocaleIdx(const char* code) const;
    const char* GetLocale() const { return m_strCurLang.c_str(); }
    bool IsCurLangRTL() const;
    int GetTableIdx() const { return m_nTableIdx; }
    const std::vector<std::string>& GetCatalogs() const { return m_lstCatalogs; }

    // The C library's current locale name for a category; "" when it has none.
    static const char* QueryLocale(int category);
    // The POSIX locale of the user's messages, without encoding or modifier
    // ("de_DE.UTF-8@euro" gives "de_DE"); "" for none, "C" or "POSIX".
    static std::string QuerySystemLocale();
    static const char* GetLangName(const char* code);
    static const char* GetLocaleCode(const char* code);
    // First row whose code or locale code equals `code`; -1 when none.
    static int GetLocaleTableIdx(const char* code);
    // First row whose identifier (sub * 1024 + primary) equals `id`; -1 when
    // none and for 0 (no language).
    static int GetLocaleTableIdx(int id);

private:
    std::string CatalogPath(const std::string& lang) const;

    std::string m_strTextDomain;
    std::string m_strCatalogFolder;
    std::string m_strCurLang;
    std::string m_strDefaultLang;
    std::vector<std::string> m_lstCatalogs;
    bool m_bCatalogsListed;
    int m_nTableIdx;
};
