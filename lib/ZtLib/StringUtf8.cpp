/*
 * Implements a byte-string wrapper and a set of free functions that convert between character and
 * byte positions in UTF-8. The wrapper's comparisons and case changes fold ASCII letters only, so
 * multi-byte characters pass through unchanged. The free functions all take their character
 * boundaries from Utf8CharLen, with shortcuts for ASCII that must agree with it; a change to the
 * boundary rule therefore affects counting and both directions of conversion together.
 */
#include "StringUtf8.h"

#include "logger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Bytes are compared as unsigned, so those from 0x80 up sort after all ASCII whether or not char
// is signed. When one text is a prefix of the other, the shorter sorts first: "Abc" against "abcd"
// gives -1.
int CompareNoCase(std::string_view a, std::string_view b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = (unsigned char)FoldAscii(a[i]);
        unsigned char cb = (unsigned char)FoldAscii(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualBytes(std::string_view a, std::string_view b, bool caseSensitive)
{
    if (caseSensitive)
        return a == b;
    // Texts of different length can't be equal, so the size test saves the folding loop.
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::string_view ViewOf(const char* text)
{
    return text ? std::string_view(text) : std::string_view();
}

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The eight bytes at p are all ASCII (each one character of one byte).
bool IsAscii8(const char* p)
{
    uint64_t word;
    // Copying through memcpy allows p to have any alignment; the mask then tests the top bit of
    // all eight bytes at once, so byte order doesn't matter. The caller must make sure that eight
    // bytes are there.
    memcpy(&word, p, sizeof(word));
    return (word & 0x8080808080808080ULL) == 0;
}

// Bytes announced by a lead byte, 1 for anything that cannot start a sequence.
int AnnouncedLen(unsigned char c)
{
    if (c >= 0xC0 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF7)
        return 4;
    return 1;
}

}  // namespace

StringUtf8::StringUtf8(const char* text) : m_strText(text ? text : "")
{
}

StringUtf8::StringUtf8(std::string text) : m_strText(std::move(text))
{
}

StringUtf8& StringUtf8::operator+=(const char* text)
{
    if (text)
        m_strText += text;
    return *this;
}

StringUtf8& StringUtf8::operator+=(char c)
{
    m_strText += c;
    return *this;
}

void StringUtf8::Append(const char* text)
{
    m_strText += text;
}

void StringUtf8::Printf(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    // vsnprintf returns the length the full text would have had, not what it stored. A result of
    // 2000 bytes is therefore lowered to 1023, the last byte of the buffer being the terminating
    // NUL.
    m_strText.assign(buffer, std::min<size_t>(n, sizeof(buffer) - 1));
}

void StringUtf8::Replace(const char* what, const char* with)
{
    if (!what || !with || !*what)
        return;
    std::string_view w(what), r(with);
    // Decides between the two ways of replacing. With "a" -> "aa" the text "aba" becomes "aabaa",
    // because the scan steps over each replacement instead of looking inside it.
    if (r.find(w) != std::string_view::npos) {
        // Restarting at the beginning would find the replacement forever.
        size_t pos = 0;
        while ((pos = m_strText.find(w, pos)) != std::string::npos) {
            m_strText.replace(pos, w.size(), r);
            pos += r.size();
        }
        return;
    }
    // Same result as searching from the start each time: before the first
    // occurrence there was none, so a new one must overlap the replaced bytes.
    // Some pairs rewrite without end or grow exponentially ("ab" -> "bba"),
    // hence the bound on the number of replacements.
    const size_t limit = 64 * (m_strText.size() + 16);
    size_t done = 0;
    size_t from = 0;
    size_t pos;
    while ((pos = m_strText.find(w, from)) != std::string::npos) {
        // The limit comes from the length before the first replacement, so growth can't raise it:
        // a 10-byte text allows 64 * 26 = 1664 replacements. When it is reached, the text stays as
        // rewritten so far.
        if (++done > limit) {
            xLog(LOG_WARNING, "StringUtf8::Replace stopped after %zu replacements of [%s]\n", limit, what);
            return;
        }
        m_strText.replace(pos, w.size(), r);
        // Steps back by one byte less than the length of w, the farthest a new match can begin
        // before the replaced spot. With "ab" -> "b", "aab" matches at 1 and becomes "ab"; the
        // search resumes at 0 and finds the next match there.
        from = pos >= w.size() - 1 ? pos - (w.size() - 1) : 0;
    }
}

std::string StringUtf8::Left(int n) const
{
    // A negative n must become 0 before the conversion to size_t, where it would turn into a huge
    // number and select the whole text.
    size_t k = std::min<size_t>(std::max(n, 0), m_strText.size());
    return m_strText.substr(0, k);
}

std::string StringUtf8::Right(int n) const
{
    size_t k = std::min<size_t>(std::max(n, 0), m_strText.size());
    return m_strText.substr(m_strText.size() - k);
}

std::string StringUtf8::Mid(int pos, int count) const
{
    // substr throws when the position is past the end, so it is clamped first; a count that is too
    // large is cut by substr itself.
    size_t p = std::min<size_t>(std::max(pos, 0), m_strText.size());
    return m_strText.substr(p, std::max(count, 0));
}

size_t StringUtf8::Find(const char* text, bool forward) const
{
    if (!text)
        return std::string::npos;
    return forward ? m_strText.find(text) : m_strText.find_last_of(text);
}

int StringUtf8::Cmp(const char* text) const
{
    int c = m_strText.compare(ViewOf(text));
    // compare promises only the sign of its result; this narrows it to -1, 0 or 1, the same values
    // CmpNoCase gives.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int StringUtf8::CmpNoCase(const char* text) const
{
    return CompareNoCase(m_strText, ViewOf(text));
}

void StringUtf8::Lower()
{
    for (char& c : m_strText)
        c = FoldAscii(c);
}

void StringUtf8::Upper()
{
    for (char& c : m_strText)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
}

bool StringUtf8::StartsWith(const char* text, bool caseSensitive) const
{
    std::string_view t = ViewOf(text);
    if (m_strText.size() < t.size())
        return false;
    return EqualBytes(std::string_view(m_strText).substr(0, t.size()), t, caseSensitive);
}

bool StringUtf8::EndsWith(const char* text, bool caseSensitive) const
{
    std::string_view t = ViewOf(text);
    if (m_strText.size() < t.size())
        return false;
    return EqualBytes(std::string_view(m_strText).substr(m_strText.size() - t.size()), t, caseSensitive);
}

std::string operator+(const StringUtf8& s, const char* text)
{
    std::string r = s.GetString();
    if (text)
        r += text;
    return r;
}

// --- UTF-8 characters ---------------------------------------------------------

int Utf8CharLen(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return 0;
    // The announced length is only an upper bound. For the bytes E2 82 41 the lead announces 3,
    // but 41 is not a continuation byte, so the length is 2 and 41 starts the next character.
    int want = AnnouncedLen((unsigned char)text[pos]);
    int len = 1;
    while (len < want && pos + len < text.size() && IsContinuation((unsigned char)text[pos + len]))
        len++;
    return len;
}

int Utf8CharCount(std::string_view text)
{
    int count = 0;
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        // ASCII runs are the common case: eight bytes at a time.
        if (n - pos >= 8 && IsAscii8(text.data() + pos)) {
            // Eight ASCII bytes are eight characters, so both counters move alike. Each step
            // starts on a character boundary, which the shortcut relies on.
            pos += 8;
            count += 8;
            continue;
        }
        if ((unsigned char)text[pos] < 0x80)
            pos++;
        else
            pos += Utf8CharLen(text, pos);
        count++;
    }
    return count;
}

size_t Utf8CharToByteOffset(std::string_view text, int charIndex)
{
    size_t pos = 0;
    const size_t n = text.size();
    int i = 0;
    // ASCII runs are the common case: eight bytes at a time.
    while (charIndex - i >= 8 && n - pos >= 8 && IsAscii8(text.data() + pos)) {
        pos += 8;
        i += 8;
    }
    while (i < charIndex && pos < n) {
        if ((unsigned char)text[pos] < 0x80)
            pos++;
        else
            pos += Utf8CharLen(text, pos);
        i++;
        // Tried again after each single step so that ASCII following a multi-byte character is
        // fast too. Requiring at least eight characters to go keeps i from passing charIndex.
        while (charIndex - i >= 8 && n - pos >= 8 && IsAscii8(text.data() + pos)) {
            pos += 8;
            i += 8;
        }
    }
    return pos;
}

int Utf8ByteToCharOffset(std::string_view text, size_t bytePos)
{
    int index = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos + Utf8CharLen(text, pos);
        // The first character that ends after bytePos is the one that holds it. With a two-byte
        // character at bytes 1-2 of a four-byte text whose other bytes are ASCII, bytePos 2 gives
        // index 1 and bytePos 4 gives the count, 3.
        if (bytePos < next)
            return index;
        pos = next;
        index++;
    }
    return index;
}

void Utf8CharRangeToBytes(std::string_view text, int charStart, int charCount, size_t& byteStart, size_t& byteLen)
{
    byteStart = Utf8CharToByteOffset(text, charStart);
    // Counting starts again at byteStart, so the first part isn't walked twice and charStart +
    // charCount is never formed, which could overflow. byteStart is at most the text's size, so
    // substr can't throw.
    size_t end = byteStart + Utf8CharToByteOffset(text.substr(byteStart), charCount);
    byteLen = end - byteStart;
}
