// The server tokenizes client HTML on every note write, so any bytes must give
// the same callbacks however the stream is cut into chunks, and the text
// functions applied to what comes out must stay inside their input and keep
// valid UTF-8 valid.
#include "HtmlParser.h"
#include "TextConvert.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Recorder : public HTMLParser
{
public:
    std::vector<std::string> events;
    std::vector<std::string> params;
    std::vector<std::string> texts;

    Recorder(uint8_t flags)
    {
        m_bLiteralPre = flags & 1;
        m_bStripWhiteSpace = flags & 2;
        static const char* const charsets[] = {"", "UTF-8", "ISO-8859-1", "SHIFT_JIS"};
        m_strCharset = charsets[(flags >> 2) & 3];
    }

protected:
    void OnTagBegin(const char* name, const char* p, bool selfClosing) override
    {
        events.push_back(std::string("B") + name + "|" + p + (selfClosing ? "/" : ""));
        params.push_back(p);
    }
    void OnTagEnd(const char* name) override { events.push_back(std::string("E") + name); }
    void OnComment(const char* text) override { events.push_back(std::string("C") + text); }
    void OnText(std::string& text) override
    {
        events.push_back("T" + text);
        texts.push_back(text);
    }
};

bool IsValidUtf8(const std::string& s)
{
    return g_utf8_validate(s.data(), (gssize)s.size(), nullptr);
}

void CheckUnescape(const std::string& text)
{
    std::string s = text;
    HTMLParser::UnescapeChars(s);
    if (IsValidUtf8(text) && !IsValidUtf8(s))
        abort();
    // Escaping then unescaping gives the text back (up to its first NUL).
    std::string plain = text.substr(0, text.find('\0'));
    std::string round = plain;
    HTMLParser::EscapeChars(round);
    HTMLParser::UnescapeChars(round);
    if (round != plain)
        abort();
    std::string uri = plain;
    HTMLParser::EscapeURI(uri);
    HTMLParser::UnescapeURI(uri);
    if (uri != plain)
        abort();
    std::string once = text;
    HTMLParser::StripExtraWhiteSpace(once);
    std::string twice = once;
    HTMLParser::StripExtraWhiteSpace(twice);
    if (once != twice)
        abort();
}

void CheckParams(const std::string& p)
{
    std::string value, css;
    for (const char* name : {"src", "href", "name", "color"}) {
        if (HTMLParser::ExtractParam(p, name, value)) {
            GdkColor colour{0, 0, 0, 0};
            parse_gtk_color(value.c_str(), colour);
        }
    }
    if (HTMLParser::ExtractParam(p, "style", value)) {
        if (HTMLParser::ExtractParamValue(value, "font-size", css))
            GetFontSizeFromEms(css);
        if (HTMLParser::ExtractParamValue(value, "color", css)) {
            GdkColor colour{0, 0, 0, 0};
            parse_gtk_color(css.c_str(), colour);
        }
        if (HTMLParser::ExtractParamValue(value, "font-family", css)) {
            SanitizeFont(css);
            GetFontFamily(css);
            GetFontSizeToEms(css);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1 << 16))
        return 0;
    uint8_t flags = data[0];
    uint8_t cut = data[1];
    // The document lives in its own heap block, so a read past it is caught.
    std::string html(reinterpret_cast<const char*>(data + 2), size - 2);

    Recorder whole(flags);
    whole.Clear();
    whole.Parse(html.data(), (int)html.size());
    whole.Finalize();

    // The same input in chunks whose sizes come from the cut byte.
    Recorder chunked(flags);
    chunked.Clear();
    size_t step = 1 + cut % 7;
    for (size_t pos = 0; pos < html.size(); pos += step) {
        std::string chunk = html.substr(pos, step);
        chunked.Parse(chunk.data(), (int)chunk.size());
    }
    chunked.Finalize();
    if (chunked.events != whole.events)
        abort();

    for (const std::string& text : whole.texts)
        CheckUnescape(text);
    for (const std::string& p : whole.params)
        CheckParams(p);
    return 0;
}
