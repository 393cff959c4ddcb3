// HTMLParser: a small push (event-driven) HTML tokenizer. It is fed an HTML
// stream in chunks of any size, cuts it into text, tags, comments and CDATA
// sections (tokens may span chunks) and reports each through four virtual
// callbacks; it builds no tree and checks no nesting, and knows only PRE by
// name. Malformed input gives odd tokens, never an error. The class also holds
// the static text functions of the HTML formats: entity escaping and
// unescaping, URI escaping, and lookup of a tag attribute or a CSS property.
// Thread-safety: a parser object is used by one thread at a time; the static
// functions may be called from any thread (the shared entity table is built
// once, on first use, and only read afterwards).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class HTMLParser
{
public:
    HTMLParser();
    virtual ~HTMLParser();
    HTMLParser(const HTMLParser&) = delete;
    HTMLParser& operator=(const HTMLParser&) = delete;

    // Consumes one chunk (len bytes; data may hold any bytes, NUL included);
    // the callbacks fire during the call. Nothing happens for len < 1.
    void Parse(const char* data, int len);
    // Delivers the text left at the end of the input and empties the token;
    // an unfinished tag is dropped.
    void Finalize();
    // Empties the token and leaves the tag; the quote, PRE and CDATA flags,
    // the charset and the offsets stay. Call it before the first Parse.
    void Clear();
    // Byte offset in the whole input of the character being processed; during
    // a callback that is the "<" or ">" that completed the token.
    int GetCurrentCumulativeOffset() const;

    // Every run of spaces becomes one space, and a space after a line feed is
    // removed. Only character 32 counts.
    static void StripExtraWhiteSpace(std::string& text);
    // Replaces the double quote, "&", "<" and ">" by their entities; the text
    // ends at its first NUL.
    static void EscapeChars(std::string& text);
    // Appends text escaped the same way to out.
    static void AppendEscapedChars(std::string& out, std::string_view text);
    // The entity EscapeChars writes for the byte; null for a byte it keeps.
    static const char* CharEntity(unsigned char c);
    // Decodes character references in place: named ones of the entity table,
    // "&#13;" as a line feed, decimal and "&#x" hexadecimal ones. A numeric
    // reference that names no Unicode scalar value becomes U+FFFD; unknown
    // names are logged and stay. A replacement is never decoded again.
    static void UnescapeChars(std::string& text);
    // Percent-encodes every byte except ASCII letters, digits, "-._~".
    static void EscapeURI(std::string& text);
    // Decodes percent escapes; a malformed escape, or one giving NUL, leaves
    // the text unchanged.
    static void UnescapeURI(std::string& text);
    // Looks up attribute `name` (case-sensitive) in a tag's parameter string;
    // only quoted values count. value is emptied first, then receives the
    // value, trimmed and unescaped. False when not found.
    static bool ExtractParam(const std::string& params, const char* name, std::string& value);
    // Looks up CSS property `name` (followed directly by ":") in a style
    // string; value is emptied first, then receives the text up to the next
    // ";", trimmed, not unescaped. False when not found.
    static bool ExtractParamValue(const std::string& style, const char* name, std::string& value);

protected:
    // A start tag: name, the parameters after it, and whether it ended in "/".
    virtual void OnTagBegin(const char* name, const char* params, bool selfClosing) = 0;
    // An end tag: everything after the "/".
    virtual void OnTagEnd(const char* name) = 0;
    // The text between "<!--" and "-->", converted to UTF-8.
    virtual void OnComment(const char* text) = 0;
    // Text (converted to UTF-8); this is the member m_strToken itself, which
    // the callee may change; the parser empties it afterwards.
    virtual void OnText(std::string& text) = 0;

    // Character set of the input; empty or "UTF-8" means UTF-8. Set by the
    // subclass (from a META tag), never by the parser. Only plain names
    // (letters, digits, "-_.:", at most 64) are used; text under any other
    // name is delivered unconverted.
    std::string m_strCharset;
    // Text between tags, or the inside of a tag being collected.
    std::string m_strToken;
    // The quote that opened the current quoted run inside a tag.
    char m_cQuote;
    // Sum of the lengths of all chunks before the current one.
    int64_t m_nCumulativeOffset;
    // Index within the current chunk of the character being processed.
    int m_nPos;
    // Set by the subclass: inside PRE, tags other than PRE are text.
    bool m_bLiteralPre : 1;
    // Set by the subclass: text tokens go through StripExtraWhiteSpace.
    bool m_bStripWhiteSpace : 1;
    // A "<" was seen and its ">" not yet.
    bool m_bInsideTag : 1;
    // Inside a quoted run of a tag.
    bool m_bInsideQuote : 1;
    // The last PRE tag seen was a start tag.
    bool m_bInsidePre : 1;
    // Inside a "<![CDATA[" section.
    bool m_bInsideCDATA : 1;

private:
    // Converts the token from m_strCharset to UTF-8 when that is needed and
    // possible (unchanged otherwise).
    void ConvertToken(std::string& text) const;
    // Strips (when asked), converts and delivers the token as text when it
    // is non-empty, then empties it.
    void DeliverText();
    // Handles the token completed by a ">" at chunk index i; start is the
    // chunk's first byte not yet copied, moved back when the ">" belongs to a
    // CDATA section.
    void HandleTagToken(int i, int& start, bool& tagsAllowed);
    // The CDATA part of HandleTagToken: true when the section ended.
    bool HandleCDATA();
    bool TagsAllowed() const { return !(m_bLiteralPre && m_bInsidePre); }
};
