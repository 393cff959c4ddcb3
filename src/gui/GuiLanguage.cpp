/*
 * Turns a language code into the working language of a GTK interface. InitializeToSystemLang maps
 * the POSIX locale to a table row and ends in Initialize, which looks for a catalog file, lets
 * SetLocale change the environment and the C library's locale, and binds the gettext domain. The
 * chosen code stays in m_strCurLang and its row in m_nTableIdx, which the writing-direction query
 * reads. Listing the catalog folder is separate work, done on request and kept for the object's
 * life. The lookups by code or number are static and need no object.
 */
#include "gui/GuiLanguage.h"

#include "EnumDirectory.h"
#include "File64.h"
#include "FilePath.h"
#include "StopWatch.h"
#include "logger.h"

#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>

// Row order matters, because the lookups return the first match: "no" has the same identifier
// parts 20 and 1 as "nb", so a search by number gives "nb". A new row that shares a value with
// another belongs after the row that must win.
const GuiLanguage::LangInfo GuiLanguage::isoLanguages[] = {
    {"af", "af_AF", "Afrikaans", 54, 1, false},
    {"sq", "sq_AL", "Albanian", 28, 1, false},
    {"am", "am_ET", "Amharic", 94, 1, false},
    {"ar", "ar", "Arabic", 1, 1, true},
    {"hy", "hy", "Armenian", 43, 1, false},
    {"eu", "eu", "Basque", 45, 1, false},
    {"be", "be_BE", "Belarusian", 35, 1, false},
    {"bn", "bn", "Bengali", 69, 1, false},
    {"bn_IN", "bn_IN", "Bengali (India)", 69, 1, false},
    {"bn_BD", "bn_BD", "Bengali (Bangladesh)", 69, 2, false},
    {"bg", "bg_BG", "Bulgarian", 2, 1, false},
    {"ca", "ca_ES", "Catalan", 3, 1, false},
    {"zh_CN", "zh_CN", "Chinese (simplified)", 4, 2, false},
    {"zh_TW", "zh_TW", "Chinese (traditional)", 4, 1, false},
    {"hr", "hr_HR", "Croatian", 26, 1, false},
    {"cs", "cs_CZ", "Czech", 5, 1, false},
    {"da", "da_DK", "Danish", 6, 1, false},
    {"nl", "nl_NL", "Dutch", 19, 1, false},
    {"nl_BE", "nl_BE", "Dutch (Belgian)", 19, 2, false},
    {"en", "en_GB", "English", 9, 2, false},
    {"en_US", "en_US", "English (American)", 9, 1, false},
    {"et", "et_EE", "Estonian", 37, 1, false},
    {"eo", "eo", "Esperanto", 143, 1, false},
    {"fa", "fa_IR", "Farsi", 41, 1, false},
    {"fi", "fi_FI", "Finnish", 11, 1, false},
    {"fr", "fr_FR", "French", 12, 1, false},
    {"fr_BE", "fr_BE", "French (Belgian)", 12, 2, false},
    {"fr_CA", "fr_CA", "French (Canadian)", 12, 3, false},
    {"ka", "ka", "Georgian", 55, 1, false},
    {"de", "de_DE", "German", 7, 1, false},
    {"de_AT", "de_AT", "German (Austrian)", 7, 3, false},
    {"de_CH", "de_CH", "German (Swiss)", 7, 2, false},
    {"el", "el_GR", "Greek", 8, 1, false},
    {"he", "he_IL", "Hebrew", 13, 1, true},
    {"hi", "hi_IN", "Hindi", 57, 1, false},
    {"hu", "hu_HU", "Hungarian", 14, 1, false},
    {"is", "is_IS", "Icelandic", 15, 1, false},
    {"id", "id_ID", "Indonesian", 33, 1, false},
    {"it", "it_IT", "Italian", 16, 1, false},
    {"ja", "ja_JP", "Japanese", 17, 1, false},
    {"ko", "ko_KR", "Korean", 18, 1, false},
    {"lv", "lv_LV", "Latvian", 38, 1, false},
    {"lt", "lt_LT", "Lithuanian", 39, 1, false},
    {"mk", "mk_MK", "Macedonian (FYROM)", 47, 1, false},
    {"mn", "mn", "Mongolian", 80, 1, false},
    {"ms", "ms_MY", "Malay (Malaysia)", 62, 1, false},
    {"ms_BN", "ms_BN", "Malay (Brunei)", 62, 2, false},
    {"nb", "nb_NO", "Norwegian Bokmal", 20, 1, false},
    {"nn", "nn_NO", "Norwegian Nynorsk", 20, 2, false},
    {"no", "no_NO", "Norwegian", 20, 1, false},
    {"pl", "pl_PL", "Polish", 21, 1, false},
    {"pt", "pt_PT", "Portuguese", 22, 2, false},
    {"pt_BR", "pt_BR", "Portuguese (Brazilian)", 22, 1, false},
    {"ro", "ro_RO", "Romanian", 24, 1, false},
    {"ru", "ru_RU", "Russian", 25, 1, false},
    {"sr", "sr_CS", "Serbian (Latin)", 26, 2, false},
    {"sk", "sk_SK", "Slovak", 27, 1, false},
    {"sl", "sl_SI", "Slovenian", 36, 1, false},
    {"es", "es_ES", "Spanish", 10, 1, false},
    {"sv", "sv_SE", "Swedish", 29, 1, false},
    {"th", "th_TH", "Thai", 30, 1, false},
    {"bo", "bo", "Tibetan", 0, 0, false},
    {"ta", "ta_IN", "Tamil", 73, 1, false},
    {"tr", "tr_TR", "Turkish", 31, 1, false},
    {"uk", "uk_UA", "Ukrainian", 34, 1, false},
    {"ur", "ur", "Urdu", 32, 1, false},
    {"vi", "vi_VN", "Vietnamese", 42, 1, false},
};
// The header declares the array without a bound, so its size is known only here, after the
// initializer. The search loops rely on this count, since the table has no end marker.
const int GuiLanguage::LANGUAGE_COUNT = (int)(sizeof(isoLanguages) / sizeof(isoLanguages[0]));

namespace {

// Catalog names ordered by their display names' text.
bool CmpLang(const std::string& a, const std::string& b)
{
    // A folder that matches no table row has the name "", so it sorts ahead of the known
    // languages. The order is by the bytes of the English names, not by the user's collation.
    return strcmp(GuiLanguage::GetLangName(a.c_str()), GuiLanguage::GetLangName(b.c_str())) < 0;
}

bool CollectFolder(const char* path, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(GetBaseName(path));
    return true;
}

void SetEnv(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

}  // namespace

GuiLanguage::GuiLanguage(const char* textDomain, const char* catalogFolder, const char* defaultLanguage)
    : m_strTextDomain(textDomain ? textDomain : ""),
      m_strCatalogFolder(catalogFolder ? catalogFolder : ""),
      m_strDefaultLang(defaultLanguage ? defaultLanguage : "en"),
      m_bCatalogsListed(false),
      m_nTableIdx(-1)
{
}

std::string GuiLanguage::CatalogPath(const std::string& lang) const
{
    return m_strCatalogFolder + lang + "/LC_MESSAGES/" + m_strTextDomain + ".mo";
}

bool GuiLanguage::IsLocaleAvailable(const char* code) const
{
    return code && *code && File64::PathExists(CatalogPath(code));
}

void GuiLanguage::Initialize(const char* code)
{
    std::string lang = (code && *code) ? code : m_strDefaultLang;
    // GetLocaleCode compares the code column alone, so "en_GB" gives "" although it is the locale
    // of row "en"; such a code takes the branch that sets LANG to C.
    std::string locale = GetLocaleCode(lang.c_str());
    if (!locale.empty()) {
        // For "pt_BR" the names tried are "pt_BR", "pt_BR" and "pt"; for "de" they are "de",
        // "de_DE" and "de". One existing catalog is enough to keep the chosen language. Without an
        // underscore find gives npos, and substr keeps the whole text.
        const std::string shortCode = locale.substr(0, locale.find('_'));
        if (!IsLocaleAvailable(lang.c_str()) && !IsLocaleAvailable(locale.c_str()) &&
            !IsLocaleAvailable(shortCode.c_str())) {
            lang = m_strDefaultLang;
            locale = GetLocaleCode(lang.c_str());
        }
        SetLocale(locale.c_str(), lang.c_str());
    } else {
        SetEnv("LANG", "C");
    }
    bindtextdomain(m_strTextDomain.c_str(), m_strCatalogFolder.c_str());
    bind_textdomain_codeset(m_strTextDomain.c_str(), "UTF-8");
    textdomain(m_strTextDomain.c_str());
    m_strCurLang = lang;
}

std::string GuiLanguage::QuerySystemLocale()
{
    // This is the order of precedence POSIX gives for messages. An empty variable counts as unset,
    // so the search goes on to the next one.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string value;
    for (const char* name : names) {
        const char* v = getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    value = value.substr(0, value.find_first_of(".@"));
    if (value == "C" || value == "POSIX")
        value.clear();
    return value;
}

void GuiLanguage::InitializeToSystemLang()
{
    xLog(LOG_INFO, "Init locale to system language\n");
    const std::string locale = QuerySystemLocale();
    // The full locale first ("pt_BR"), then its language ("pt").
    int row = locale.empty() ? -1 : GetLocaleTableIdx(locale.c_str());
    if (row < 0 && !locale.empty())
        row = GetLocaleTableIdx(locale.substr(0, locale.find('_')).c_str());
    if (row < 0) {
        xLog(LOG_INFO, "No default locale detected\n");
        Initialize("en");
        return;
    }
    // The row's code is passed on, not the system's locale: "es_MX" finds no row in full, its part
    // "es" does, and Initialize then derives the locale "es_ES" from that row.
    Initialize(isoLanguages[row].code);
}

bool GuiLanguage::SetLocale(const char* locale, const char* code)
{
    const std::string loc = locale ? locale : "";
    xLog(LOG_INFO, "Set LANG locale to %s\n", loc.c_str());
    SetEnv("LANG", loc);
    // GNU gettext reads LANGUAGE before the locale's own name when it picks a catalog, so a value
    // left from the user's session would otherwise win over the chosen language.
    SetEnv("LANGUAGE", loc);
    // A locale that the system does not have gives no name: taken as "".
    const char* result = setlocale(LC_ALL, "");
    const std::string current = result ? result : "";
    xLog(LOG_INFO, "Current locale before setup: %s\n", current.c_str());
    // The system's own spelling of the encoding is reused for LC_TIME: if the current name is
    // "de_DE.UTF-8", the suffix becomes ".UTF-8" and the name asked for "de_DE.UTF-8". Without a
    // match ".utf8" stays.
    std::string suffix = ".utf8";
    for (const char* s : {".utf8", ".utf-8", ".UTF8", ".UTF-8"}) {
        if (current.find(s) != std::string::npos) {
            suffix = s;
            break;
        }
    }
    SetEnv("LC_TIME", loc);
    setlocale(LC_TIME, (loc + suffix).c_str());

    int row = GetLocaleTableIdx(code);
    // Stored even when it is -1, so an unknown code also clears the previous row and IsCurLangRTL
    // goes back to false.
    m_nTableIdx = row;
    if (row < 0)
        return false;
    xLog(LOG_INFO, "Current locale after setup: %s\n", QueryLocale(LC_ALL));
    return true;
}

void GuiLanguage::ListAvailableCatalogs()
{
    if (m_bCatalogsListed)
        return;
    // Set before the folder is tested, so a missing folder is remembered too and later calls do
    // not look again.
    m_bCatalogsListed = true;
    m_lstCatalogs.clear();
    if (!File64::PathExists(m_strCatalogFolder)) {
        xLog(LOG_INFO, "Failed to find GUI translation folder: [%s]\n", m_strCatalogFolder.c_str());
        return;
    }
    StopWatch watch;
    std::vector<std::string> folders;
    New_EnumDirectory(m_strCatalogFolder.c_str(), CollectFolder, &folders, ENUM_LIST_DIRS);
    m_lstCatalogs.insert(m_lstCatalogs.end(), folders.begin(), folders.end());
    xLog(LOG_INFO, "GuiLanguage: %d catalogs, %d lang folders, %dmsec\n", (int)m_lstCatalogs.size(),
         (int)folders.size(), (int)watch.GetElapsedMiliSeconds());
    std::stable_sort(m_lstCatalogs.begin(), m_lstCatalogs.end(), CmpLang);
}

int GuiLanguage::GetLocaleIdx(const char* code) const
{
    // The result is a position in the sorted catalog list, not in the table, so it is -1 for every
    // code until ListAvailableCatalogs has run.
    if (!code)
        return -1;
    auto it = std::find(m_lstCatalogs.begin(), m_lstCatalogs.end(), code);
    return it == m_lstCatalogs.end() ? -1 : (int)(it - m_lstCatalogs.begin());
}

bool GuiLanguage::IsCurLangRTL() const
{
    return m_nTableIdx >= 0 && isoLanguages[m_nTableIdx].rtl;
}

const char* GuiLanguage::QueryLocale(int category)
{
    const char* name = setlocale(category, nullptr);
    return name ? name : "";
}

const char* GuiLanguage::GetLangName(const char* code)
{
    int row = GetLocaleTableIdx(code);
    return row < 0 ? "" : isoLanguages[row].name;
}

const char* GuiLanguage::GetLocaleCode(const char* code)
{
    if (!code)
        return "";
    for (int i = 0; i < LANGUAGE_COUNT; i++) {
        if (strcmp(isoLanguages[i].code, code) == 0)
            return isoLanguages[i].locale;
    }
    return "";
}

int GuiLanguage::GetLocaleTableIdx(const char* code)
{
    if (!code)
        return -1;
    for (int i = 0; i < LANGUAGE_COUNT; i++) {
        // "en_GB" finds the row "en" through the locale column, while "en_US" finds its own row
        // through the code.
        if (strcmp(isoLanguages[i].code, code) == 0 || strcmp(isoLanguages[i].locale, code) == 0)
            return i;
    }
    return -1;
}

int GuiLanguage::GetLocaleTableIdx(int id)
{
    // 0 is what an unknown language gives; the row without an identifier
    // (Tibetan) must not answer it.
    if (id <= 0)
        return -1;
    for (int i = 0; i < LANGUAGE_COUNT; i++) {
        // German gives 1 * 1024 + 7 = 1031, Swiss German 2 * 1024 + 7 = 2055.
        if (isoLanguages[i].sub * 1024 + isoLanguages[i].primary == id)
            return i;
    }
    return -1;
}
