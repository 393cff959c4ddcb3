#include "HtmlParser.h"

#include "TextConvert.h"
#include "logger.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

struct EntityRow {
    uint32_t nCode;
    const char* szName;
};

// The named character references of HTML 4.01 that documents use, with two
// changes of this format: "nbsp" decodes to a plain space, and "apos" exists.
const EntityRow g_table_char[] = {
    {32, "nbsp"},     {34, "quot"},      {38, "amp"},      {60, "lt"},       {62, "gt"},       {39, "apos"},
    {161, "iexcl"},   {162, "cent"},     {163, "pound"},   {164, "curren"},  {165, "yen"},     {166, "brvbar"},
    {167, "sect"},    {168, "uml"},      {169, "copy"},    {170, "ordf"},    {171, "laquo"},   {172, "not"},
    {173, "shy"},     {174, "reg"},      {175, "macr"},    {176, "deg"},     {177, "plusmn"},  {178, "sup2"},
    {179, "sup3"},    {180, "acute"},    {181, "micro"},   {182, "para"},    {183, "middot"},  {184, "cedil"},
    {185, "sup1"},    {186, "ordm"},     {187, "raquo"},   {188, "frac14"},  {189, "frac12"},  {190, "frac34"},
    {191, "iquest"},  {192, "Agrave"},   {193, "Aacute"},  {194, "Acirc"},   {195, "Atilde"},  {196, "Auml"},
    {197, "Aring"},   {198, "AElig"},    {199, "Ccedil"},  {200, "Egrave"},  {201, "Eacute"},  {202, "Ecirc"},
    {203, "Euml"},    {204, "Igrave"},   {205, "Iacute"},  {206, "Icirc"},   {207, "Iuml"},    {208, "ETH"},
    {209, "Ntilde"},  {210, "Ograve"},   {211, "Oacute"},  {212, "Ocirc"},   {213, "Otilde"},  {214, "Ouml"},
    {215, "times"},   {216, "Oslash"},   {217, "Ugrave"},  {218, "Uacute"},  {219, "Ucirc"},   {220, "Uuml"},
    {221, "Yacute"},  {222, "THORN"},    {223, "szlig"},   {224, "agrave"},  {225, "aacute"},  {226, "acirc"},
    {227, "atilde"},  {228, "auml"},     {229, "aring"},   {230, "aelig"},   {231, "ccedil"},  {232, "egrave"},
    {233, "eacute"},  {234, "ecirc"},    {235, "euml"},    {236, "igrave"},  {237, "iacute"},  {238, "icirc"},
    {239, "iuml"},    {240, "eth"},      {241, "ntilde"},  {242, "ograve"},  {243, "oacute"},  {244, "ocirc"},
    {245, "otilde"},  {246, "ouml"},     {248, "oslash"},  {249, "ugrave"},  {250, "uacute"},  {251, "ucirc"},
    {252, "uuml"},    {253, "yacute"},   {254, "thorn"},   {255, "yuml"},    {338, "OElig"},   {339, "oelig"},
    {352, "Scaron"},  {353, "scaron"},   {376, "Yuml"},    {402, "fnof"},    {710, "circ"},    {732, "tilde"},
    {913, "Alpha"},   {914, "Beta"},     {915, "Gamma"},   {916, "Delta"},   {917, "Epsilon"}, {918, "Zeta"},
    {919, "Eta"},     {920, "Theta"},    {921, "Iota"},    {922, "Kappa"},   {923, "Lambda"},  {924, "Mu"},
    {925, "Nu"},      {926, "Xi"},       {927, "Omicron"}, {928, "Pi"},      {929, "Rho"},     {931, "Sigma"},
    {932, "Tau"},     {933, "Upsilon"},  {934, "Phi"},     {935, "Chi"},     {936, "Psi"},     {937, "Omega"},
    {945, "alpha"},   {946, "beta"},     {947, "gamma"},   {948, "delta"},   {949, "epsilon"}, {950, "zeta"},
    {951, "eta"},     {952, "theta"},    {953, "iota"},    {954, "kappa"},   {955, "lambda"},  {956, "mu"},
    {957, "nu"},      {958, "xi"},       {959, "omicron"}, {960, "pi"},      {961, "rho"},     {962, "sigmaf"},
    {963, "sigma"},   {964, "tau"},      {965, "upsilon"}, {966, "phi"},     {967, "chi"},     {968, "psi"},
    {969, "omega"},   {977, "thetasym"}, {978, "upsih"},   {982, "piv"},     {8194, "ensp"},   {8195, "emsp"},
    {8201, "thinsp"}, {8211, "ndash"},   {8212, "mdash"},  {8216, "lsquo"},  {8217, "rsquo"},  {8218, "sbquo"},
    {8220, "ldquo"},  {8221, "rdquo"},   {8222, "bdquo"},  {8224, "dagger"}, {8225, "Dagger"}, {8226, "bull"},
    {8230, "hellip"}, {8240, "permil"},  {8249, "lsaquo"}, {8250, "rsaquo"}, {8364, "euro"},   {8482, "trade"},
    {9824, "spades"}, {9827, "clubs"},   {9829, "hearts"}, {9830, "diams"},
};

// The only escapes EscapeChars writes.
const EntityRow g_table_char_minimal[] = {
    {34, "&quot;"},
    {38, "&amp;"},
    {60, "&lt;"},
    {62, "&gt;"},
};

// Longest name in g_table_char ("thetasym"); longer names are not looked up.
constexpr size_t kMaxEntityName = 8;

const char kReplacementChar[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Entity name (case-sensitive) to code point. Built on first use, which the
// language makes safe when several threads get there at once; read only
// afterwards. (Built before main, a parser used by another static object could
// see it empty.)
const std::unordered_map<std::string_view, uint32_t>& g_mapInTableSort()
{
    static const std::unordered_map<std::string_view, uint32_t> map = [] {
        std::unordered_map<std::string_view, uint32_t> m;
        m.reserve(sizeof(g_table_char) / sizeof(g_table_char[0]));
        for (const EntityRow& row : g_table_char)
            m.emplace(row.szName, row.nCode);
        return m;
    }();
    return map;
}

// UTF-8 of a code point; U+FFFD for anything that is no Unicode scalar value
// (negative, a surrogate, above U+10FFFF), so decoding never makes invalid
// UTF-8.
std::string ScalarToUtf8(int64_t value)
{
    if (value < 0 || value > kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF))
        return kReplacementChar;
    char buf[8];
    int n = g_unichar_to_utf8((gunichar)value, buf);
    return std::string(buf, n);
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The hexadecimal digits as a number; saturates just above the largest code
// point, so long digit runs cannot overflow. -1 when a character is no digit.
int64_t ReadHex(std::string_view digits)
{
    int64_t value = 0;
    for (char c : digits) {
        if (!IsHexDigit(c))
            return -1;
        value = std::min<int64_t>(value * 16 + HexValue(c), kMaxCodePoint + 1);
    }
    return value;
}

// A leading decimal number the way atoi reads it (blanks, sign, digits),
// saturating just beyond the code point range in either direction.
int64_t ReadDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), kMaxCodePoint + 1);
    return negative ? -value : value;
}

bool IsTagSeparator(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

// Characters after which an attribute or property name may start.
bool IsParamBoundary(char c)
{
    return c == '\t' || c == '\n' || c == ' ' || c == '"' || c == '\'' || c == ';';
}

bool IsPre(const std::string& name)
{
    return name.size() == 3 && g_ascii_strncasecmp(name.data(), "PRE", 3) == 0;
}

bool StartsWith(const std::string& s, const char* prefix, size_t n)
{
    return s.size() >= n && s.compare(0, n, prefix) == 0;
}

bool EndsWith(const std::string& s, const char* suffix, size_t n)
{
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A character-set name as charset registries write them. The name comes from
// the document, and the converter looks modules up by it: anything else
// (paths, "//" suffixes) is not handed over and the text stays unconverted.
bool IsPlainCharsetName(const std::string& name)
{
    if (name.size() > 64)
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

// Unknown names are logged with at most this many bytes of the name, so a
// hostile name cannot make every line huge.
constexpr int kMaxLoggedName = 80;

}  // namespace

HTMLParser::HTMLParser()
    : m_cQuote(0),
      m_nCumulativeOffset(0),
      m_nPos(0),
      m_bLiteralPre(false),
      m_bStripWhiteSpace(false),
      m_bInsideTag(false),
      m_bInsideQuote(false),
      m_bInsidePre(false),
      m_bInsideCDATA(false)
{
}

HTMLParser::~HTMLParser() = default;

void HTMLParser::Clear()
{
    m_strToken.clear();
    m_bInsideTag = false;
}

int HTMLParser::GetCurrentCumulativeOffset() const
{
    return (int)(m_nCumulativeOffset + m_nPos);
}

void HTMLParser::ConvertToken(std::string& text) const
{
    if (m_strCharset.empty() || m_strCharset == "UTF-8" || text.empty() || !IsPlainCharsetName(m_strCharset))
        return;
    gsize written = 0;
    gchar* converted =
        g_convert(text.data(), (gssize)text.size(), "UTF-8", m_strCharset.c_str(), nullptr, &written, nullptr);
    if (!converted)
        return;  // delivered as it came
    text.assign(converted, written);
    g_free(converted);
}

void HTMLParser::DeliverText()
{
    if (m_strToken.empty())
        return;
    if (m_bStripWhiteSpace)
        StripExtraWhiteSpace(m_strToken);
    if (!m_strToken.empty()) {
        ConvertToken(m_strToken);
        OnText(m_strToken);
    }
    m_strToken.clear();
}

void HTMLParser::Parse(const char* data, int len)
{
    m_nPos = 0;
    if (len < 1 || !data)
        return;
    bool tagsAllowed = TagsAllowed();
    int start = 0;  // first byte of the chunk not yet copied into the token
    int i = 0;
    while (i < len) {
        if (!m_bInsideTag) {
            const char* lt = (const char*)memchr(data + i, '<', len - i);
            if (!lt)
                break;
            i = (int)(lt - data);
            m_nPos = i;
            m_strToken.append(data + start, i - start);
            start = i + 1;
            DeliverText();
            m_bInsideTag = true;
            i++;
            continue;
        }
        if (m_bInsideQuote) {
            const char* q = (const char*)memchr(data + i, m_cQuote, len - i);
            if (!q)
                break;
            i = (int)(q - data);
            m_bInsideQuote = false;
            i++;
            continue;
        }
        char c = data[i];
        if (c == '"' || c == '\'') {
            if (!m_bInsideCDATA) {
                m_strToken.append(data + start, i - start);
                start = i;  // the quote stays in the token
                // Quotes inside a comment have no effect.
                if (!(m_strToken.size() > 3 && StartsWith(m_strToken, "!--", 3))) {
                    m_bInsideQuote = true;
                    m_cQuote = c;
                }
            }
        } else if (c == '>') {
            m_nPos = i;
            m_strToken.append(data + start, i - start);
            start = i + 1;
            HandleTagToken(i, start, tagsAllowed);
        }
        i++;
    }
    m_strToken.append(data + start, len - start);
    m_nCumulativeOffset += len;
    m_nPos = 0;
}

bool HTMLParser::HandleCDATA()
{
    if (!(m_strToken.size() > 2 && EndsWith(m_strToken, "]]", 2)))
        return false;
    m_strToken.resize(m_strToken.size() - 2);
    // The "![CDATA[" opening (shorter only after a Clear inside a section).
    m_strToken.erase(0, std::min<size_t>(8, m_strToken.size()));
    if (m_bStripWhiteSpace)
        StripExtraWhiteSpace(m_strToken);
    if (!m_strToken.empty()) {
        ConvertToken(m_strToken);
        OnText(m_strToken);
    }
    m_strToken.clear();
    m_bInsideTag = false;
    m_bInsideCDATA = false;
    return true;
}

void HTMLParser::HandleTagToken(int i, int& start, bool& tagsAllowed)
{
    if (!m_bInsideCDATA && m_strToken.size() > 8 && StartsWith(m_strToken, "![CDATA[", 8))
        m_bInsideCDATA = true;
    if (m_bInsideCDATA) {
        if (!HandleCDATA())
            start = i;  // the ">" belongs to the section
        return;
    }
    if (m_strToken.size() > 3 && StartsWith(m_strToken, "!--", 3) && EndsWith(m_strToken, "--", 2)) {
        // "<!---->" and "<!--->" hold an empty comment: the markers overlap.
        std::string text = m_strToken.size() >= 5 ? m_strToken.substr(3, m_strToken.size() - 5) : std::string();
        ConvertToken(text);
        m_strToken.clear();
        m_bInsideTag = false;
        OnComment(text.c_str());
        return;
    }
    if (m_strToken.empty())
        return;  // "<>": what follows up to the next ">" is read as a tag

    bool endTag = m_strToken[0] == '/';
    bool selfClosing = false;
    std::string name, params;
    if (endTag) {
        name = m_strToken.substr(1);
    } else {
        selfClosing = m_strToken.back() == '/';
        size_t sep = std::find_if(m_strToken.begin(), m_strToken.end(), IsTagSeparator) - m_strToken.begin();
        if (sep == m_strToken.size()) {
            name = m_strToken.substr(0, m_strToken.size() - (selfClosing ? 1 : 0));
        } else {
            name = m_strToken.substr(0, sep);
            params = m_strToken.substr(sep + 1);
            if (selfClosing)
                params.pop_back();
        }
    }
    if (name.empty()) {
        // No tag after all; the characters open the next text token.
        m_bInsideTag = false;
        return;
    }
    bool isPre = IsPre(name);
    if (!tagsAllowed && !isPre) {
        m_strToken.insert(0, 1, '<');
        m_strToken += '>';
        ConvertToken(m_strToken);
        OnText(m_strToken);
        m_strToken.clear();
        m_bInsideTag = false;
        return;
    }
    m_strToken.clear();
    m_bInsideTag = false;
    if (endTag)
        OnTagEnd(name.c_str());
    else
        OnTagBegin(name.c_str(), params.c_str(), selfClosing);
    if (isPre) {
        m_bInsidePre = !endTag;
        tagsAllowed = TagsAllowed();
    }
}

void HTMLParser::Finalize()
{
    if (!m_strToken.empty() && !m_bInsideTag) {
        if (m_bStripWhiteSpace)
            StripExtraWhiteSpace(m_strToken);
        if (!m_strToken.empty())
            ConvertToken(m_strToken);
        OnText(m_strToken);
    }
    m_strToken.clear();
}

void HTMLParser::StripExtraWhiteSpace(std::string& text)
{
    // One pass: a space is dropped after a space or a line feed, which is what
    // collapsing the runs first and then removing the space after each line
    // feed gives.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && !out.empty() && (out.back() == ' ' || out.back() == '\n'))
            continue;
        out += c;
    }
    text.swap(out);
}

void HTMLParser::EscapeChars(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscapedChars(out, text);
    text.swap(out);
}

void HTMLParser::AppendEscapedChars(std::string& out, std::string_view text)
{
    // The bytes that end the text or become an entity; the runs between
    // them are appended whole (bytes of multi-byte characters are never
    // ASCII).
    static const auto kChanges = [] {
        std::array<bool, 256> table{};
        table[0] = true;
        for (const EntityRow& row : g_table_char_minimal)
            table[row.nCode] = true;
        return table;
    }();
    const char* p = text.data();
    const size_t n = text.size();
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (!kChanges[c])
            continue;
        out.append(p + run, i - run);
        if (c == '\0')
            return;
        out += CharEntity(c);
        run = i + 1;
    }
    out.append(p + run, n - run);
}

const char* HTMLParser::CharEntity(unsigned char c)
{
    for (const EntityRow& row : g_table_char_minimal)
        if (row.nCode == c)
            return row.szName;
    return nullptr;
}

void HTMLParser::UnescapeChars(std::string& text)
{
    std::string out;
    size_t copied = 0;                // text[0, copied) is in out already
    size_t pos = 0;                   // scan index
    size_t semi = std::string::npos;  // last ";" found, reused while ahead
    bool replaced = false;
    while (pos < text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos)
            break;
        // Reusing the ";" keeps "&&&&...;" linear.
        if (semi == std::string::npos || semi <= amp)
            semi = text.find(';', amp + 1);
        if (semi == std::string::npos)
            break;
        if (semi == amp + 1) {
            pos = amp + 1;
            continue;
        }
        std::string_view name(text.data() + amp + 1, semi - amp - 1);
        std::string replacement;
        if (name == "#13") {
            replacement = "\n";  // stored documents write line feeds so
        } else if (name.size() >= 2 && name[0] == '#' && name[1] == 'x') {
            int64_t value = ReadHex(name.substr(2));
            if (value < 0) {
                pos = semi + 1;
                continue;
            }
            if (value != 0)
                replacement = ScalarToUtf8(value);
        } else if (name == "#") {
            // removed
        } else if (name[0] == '#') {
            int64_t value = ReadDecimal(name.substr(1));
            if (value == 0) {
                pos = semi + 1;
                continue;
            }
            replacement = ScalarToUtf8(value);
        } else {
            const auto& map = g_mapInTableSort();
            auto it = name.size() <= kMaxEntityName ? map.find(name) : map.end();
            if (it == map.end()) {
                int shown = (int)std::min<size_t>(name.size(), kMaxLoggedName);
                xLog(LOG_INFO, "ERROR: Bad or unsupported HTML escape sequence: [%.*s]\n", shown, name.data());
                pos = amp + 1;
                continue;
            }
            replacement = ScalarToUtf8(it->second);
        }
        if (!replaced) {
            out.reserve(text.size());
            replaced = true;
        }
        out.append(text, copied, amp - copied);
        out += replacement;
        copied = semi + 1;
        // The replacement is never scanned again.
        pos = semi + 1;
    }
    if (!replaced)
        return;
    out.append(text, copied, std::string::npos);
    text.swap(out);
}

void HTMLParser::EscapeURI(std::string& text)
{
    gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    if (!escaped)
        return;
    text = escaped;
    g_free(escaped);
}

void HTMLParser::UnescapeURI(std::string& text)
{
    gchar* unescaped = g_uri_unescape_string(text.c_str(), nullptr);
    if (!unescaped)
        return;  // malformed, or an escape giving NUL
    text = unescaped;
    g_free(unescaped);
}

bool HTMLParser::ExtractParam(const std::string& params, const char* name, std::string& value)
{
    value.clear();
    if (!name || !*name)
        return false;
    size_t nameLen = strlen(name);
    size_t from = 0;
    size_t match;
    while ((match = params.find(name, from, nameLen)) != std::string::npos) {
        from = match + 1;
        if (match > 0 && !IsParamBoundary(params[match - 1]))
            continue;
        size_t j = match + nameLen;
        while (j < params.size() && params[j] == ' ')
            j++;
        if (j >= params.size() || params[j] != '=')
            continue;
        j++;
        while (j < params.size() && params[j] == ' ')
            j++;
        if (j >= params.size() || (params[j] != '"' && params[j] != '\''))
            continue;  // unquoted values are never found
        size_t valueStart = j + 1;
        size_t valueEnd = params.find(params[j], valueStart);
        if (valueEnd == std::string::npos)
            valueEnd = params.size();
        value = params.substr(valueStart, valueEnd - valueStart);
        trimstring(value);
        UnescapeChars(value);
        return true;
    }
    return false;
}

bool HTMLParser::ExtractParamValue(const std::string& style, const char* name, std::string& value)
{
    value.clear();
    if (!name)
        return false;
    std::string key = std::string(name) + ":";
    size_t from = 0;
    size_t match;
    while ((match = style.find(key, from)) != std::string::npos) {
        from = match + key.size();
        if (match > 0 && !IsParamBoundary(style[match - 1]))
            continue;
        size_t valueEnd = style.find(';', from);
        if (valueEnd == std::string::npos)
            valueEnd = style.size();
        value = style.substr(from, valueEnd - from);
        trimstring(value);
        return true;
    }
    return false;
}
