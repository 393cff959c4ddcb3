/*
 * Converts text between UTF-8 and the legacy Windows code page, takes font descriptions apart,
 * trims spaces line by line and parses colors. The font functions work on strings such as "Sans
 * Bold 12", where the last space separates the size; ReadLeadingInt decides whether that last word
 * counts as one. SanitizeFont builds on the validity check and on GetFontSize, and numbers with a
 * fraction are read and written independently of the locale.
 */
#include "TextConvert.h"

#include "logger.h"

#include <glib.h>
#include <pango/pango.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Older documents were written on Windows in its Western European page.
const char kLegacyCodePage[] = "CP1252";
const char kLegacyDefaultChar[] = "?";
const char kReplacementChar[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Reads a leading decimal integer the way atoi does (blanks, sign, digits),
// saturating instead of overflowing; 0 when there is no number.
int ReadLeadingInt(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        // Clamping at INT_MAX + 1 on every digit keeps value far from overflowing, however many
        // digits follow, and still lets a negative number reach INT_MIN.
        if (value > (long long)INT_MAX + 1)
            value = (long long)INT_MAX + 1;
    }
    if (negative)
        return (int)-value;
    return value > INT_MAX ? INT_MAX : (int)value;
}

// Every byte becomes the code point of the same value (used only when the
// system's converter lacks the legacy page).
std::string Latin1ToUtf8(const char* text)
{
    std::string out;
    for (; *text; text++) {
        char buf[8];
        int n = g_unichar_to_utf8((unsigned char)*text, buf);
        out.append(buf, n);
    }
    return out;
}

}  // namespace

std::string WinAnsi2Utf8(const char* text)
{
    if (!text)
        return std::string();
    GIConv cd = g_iconv_open("UTF-8", kLegacyCodePage);
    if (cd == (GIConv)-1)
        return Latin1ToUtf8(text);
    std::string out;
    gchar* in = const_cast<gchar*>(text);
    gsize inLeft = strlen(text);
    char buf[4096];
    // g_iconv moves in and inLeft past what it has converted even when it fails. Each round
    // therefore saves the finished output first and then either goes on, when only the buffer was
    // full, or steps over one byte.
    while (inLeft > 0) {
        gchar* outPtr = buf;
        gsize outLeft = sizeof(buf);
        gsize rc = g_iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Read at once, since later calls may change errno.
        int err = errno;
        out.append(buf, outPtr - buf);
        if (rc != (gsize)-1 || err == E2BIG)
            continue;
        // A byte the page does not define (or a converter fault): one
        // replacement character for it, so nothing stalls and nothing is lost
        // silently.
        out += kReplacementChar;
        in++;
        inLeft--;
    }
    g_iconv_close(cd);
    return out;
}

std::string WinUtf82Ansi(const char* text)
{
    if (!text)
        return std::string();
    // Repairs malformed sequences first, because the fallback string covers only characters
    // missing from the target page, while malformed input would make the whole conversion fail.
    // The replacement characters put in here come out as "?".
    gchar* valid = g_utf8_make_valid(text, -1);
    GError* error = nullptr;
    gchar* converted =
        g_convert_with_fallback(valid, -1, kLegacyCodePage, "UTF-8", kLegacyDefaultChar, nullptr, nullptr, &error);
    g_free(valid);
    if (!converted) {
        xLog(LOG_WARNING, "Failed to convert text to %s: %s\n", kLegacyCodePage,
             error ? error->message : "unknown error");
        g_clear_error(&error);
        return std::string();
    }
    std::string out(converted);
    g_free(converted);
    return out;
}

bool AnsiToUtf8(std::string& s)
{
    // The conversion reads a zero-terminated string, so text after an embedded NUL is dropped.
    s = WinAnsi2Utf8(s.c_str());
    return true;
}

bool Utf8ToAnsi(std::string& s)
{
    s = WinUtf82Ansi(s.c_str());
    return true;
}

std::string GetFontSizeFromEms(const std::string& css)
{
    // "1.5em" gives 1.5 * 16 = "24". Text without a number before "em" reads as 0 and gives "0",
    // while text without "em" gives an empty string.
    size_t pos = css.rfind("em");
    if (pos == std::string::npos)
        return std::string();
    std::string number = css.substr(0, pos);
    // Locale-independent: a GTK program runs under the user's locale, whose
    // decimal separator may be a comma.
    double value = g_ascii_strtod(number.c_str(), nullptr);
    if (std::isnan(value) || std::fabs(value) < 0.00001)
        return "0";
    // Hostile sizes ("1e300em") stay inside the integer range.
    double size = value * 16;
    // Clamped while still a double, because llround has no defined result for a value outside its
    // range.
    if (size > INT_MAX)
        size = INT_MAX;
    if (size < INT_MIN)
        size = INT_MIN;
    return std::to_string(std::llround(size));
}

std::string GetFontSizeToEms(const std::string& font)
{
    size_t pos = font.rfind(' ');
    if (pos == std::string::npos)
        return "0.00";
    // "Sans Bold 12" gives 12 / 16 = "0.75". A last word that is no number reads as 0 and is
    // answered like a missing size.
    int size = ReadLeadingInt(font.c_str() + pos + 1);
    if (size == 0)
        return "0.00";
    char buf[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(buf, sizeof(buf), "%.2f", size / 16.0);
    return buf;
}

std::string GetFontSize(const std::string& font, const char* fallback)
{
    std::string result = fallback ? fallback : "";
    size_t pos = font.rfind(' ');
    if (pos != std::string::npos) {
        // The word is returned as written, not as the number read from it, so "Sans 12px" gives
        // "12px". A text without a space gives the fallback even if it is a number.
        std::string word = font.substr(pos + 1);
        if (ReadLeadingInt(word.c_str()) != 0)
            result = word;
    }
    trimstring(result);
    return result;
}

bool TxtViewIsFontValid(const char* font)
{
    if (!font)
        return true;
    PangoFontDescription* desc = pango_font_description_from_string(font);
    if (!desc)
        return true;
    PangoFontMask mask = pango_font_description_get_set_fields(desc);
    const char* family = pango_font_description_get_family(desc);
    // A family without a size whose last word starts with a nonzero number means that Pango took
    // the size for part of the name. This must be worked out before the description is freed,
    // since family points into it.
    bool invalid =
        (mask & PANGO_FONT_MASK_FAMILY) && !(mask & PANGO_FONT_MASK_SIZE) && family && !GetFontSize(family, "").empty();
    pango_font_description_free(desc);
    if (invalid) {
        xLog(LOG_WARNING, "Invalid font [%s]\n", font);
        return false;
    }
    return true;
}

void SanitizeFont(std::string& font)
{
    if (font.empty() || TxtViewIsFontValid(font.c_str()))
        return;
    // Only fonts that failed the check get here. The family name is given up and just the styles
    // and the size are kept: "Foo Bold Italic, 12" would become "Bold Italic 12". Everything
    // needed is read before the string is cleared.
    size_t comma = font.find(',');
    if (comma != std::string::npos)
        font.erase(comma, 1);
    bool bold = font.find("Bold") != std::string::npos;
    bool italic = font.find("Italic") != std::string::npos;
    std::string size = GetFontSize(font, "");
    font.clear();
    if (bold)
        font += "Bold ";
    if (italic)
        font += "Italic ";
    font += size;
    xLog(LOG_INFO, "Sanitized font: %s\n", font.c_str());
}

std::string GetFontFamily(std::string font)
{
    // The size goes first, then the styles, then a comma left at the end: "Sans, Bold 12" shrinks
    // to "Sans, Bold", "Sans," and finally "Sans". A last word that isn't a nonzero number stays
    // part of the name.
    size_t pos = font.rfind(' ');
    if (pos != std::string::npos && ReadLeadingInt(font.c_str() + pos + 1) != 0)
        font.resize(pos);
    for (const char* style : {" Bold", " Italic", " Oblique"}) {
        size_t at = font.find(style);
        if (at != std::string::npos)
            font.erase(at, strlen(style));
    }
    if (!font.empty() && font.back() == ',')
        font.pop_back();
    trimstring(font);
    return font;
}

void trimstring_left(std::string& s)
{
    std::string out;
    out.reserve(s.size());
    bool lineStart = true;
    for (char c : s) {
        // Skips spaces at the start of every line, not just of the text: "  a\n  b" becomes
        // "a\nb". Tabs are kept, and they end the skipping.
        if (lineStart && c == ' ')
            continue;
        out += c;
        lineStart = c == '\n';
    }
    s.swap(out);
}

void trimstring_right(std::string& s)
{
    std::string out;
    out.reserve(s.size());
    size_t pendingSpaces = 0;  // spaces seen since the last other character
    for (char c : s) {
        if (c == ' ') {
            pendingSpaces++;
            continue;
        }
        // Held-back spaces are written only once another character follows on the same line.
        // Before a newline they are dropped, and at the end of the text they are never written.
        if (c != '\n')
            out.append(pendingSpaces, ' ');
        pendingSpaces = 0;
        out += c;
    }
    s.swap(out);
}

void trimstring(std::string& s)
{
    trimstring_right(s);
    trimstring_left(s);
}

bool gdk_colors_equal(const GdkColor& a, const GdkColor& b)
{
    // The pixel field is left out, as parse_gtk_color doesn't set it.
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool parse_gtk_color(const char* text, GdkColor& colour)
{
    if (!text)
        return false;
    PangoColor parsed;
    // Pango's own forms, such as color names and "#" notation, are tried first and already give
    // 16-bit channels. The caller's color is written only after a successful parse, so it keeps
    // its value on failure.
    if (pango_color_parse(&parsed, text)) {
        colour.red = parsed.red;
        colour.green = parsed.green;
        colour.blue = parsed.blue;
        return true;
    }
    const char* rgb = strstr(text, "rgb(");
    if (!rgb) {
        xLog(LOG_INFO, "Could not parse color: %s\n", text);
        return false;
    }
    int r = 0, g = 0, b = 0;
    if (sscanf(rgb + 4, "%3d, %3d, %3d)", &r, &g, &b) != 3)
        return false;
    // 255, not 257: the stored documents carry channels made this way.
    auto channel = [](int v) { return (uint16_t)((v < 0 ? 0 : v > 255 ? 255 : v) * 255); };
    // Channels are clamped to 0-255 and then scaled: "rgb(300, 128, 0)" gives 65025, 32640 and 0,
    // so full intensity stays below 65535 and differs from what Pango gives for white.
    colour.red = channel(r);
    colour.green = channel(g);
    colour.blue = channel(b);
    return true;
}
