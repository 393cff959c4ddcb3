// StringUtf8: a thin wrapper of a byte string holding UTF-8 text, used to test
// link prefixes and cut pieces out of attribute text. All its positions and
// lengths count bytes; the encoding is never verified.
// Also the one set of UTF-8 character helpers that every character-offset
// computation uses (rich text, formatting tags, HTML segments). They never read
// past the given length, whatever the bytes are.
// Thread-safety: a StringUtf8 is used by one thread at a time; the free
// helpers are pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class StringUtf8
{
public:
    StringUtf8() = default;
    // Copy of the text; null gives an empty string.
    StringUtf8(const char* text);
    // Takes over the given string.
    StringUtf8(std::string text);

    // Appends; null is ignored.
    StringUtf8& operator+=(const char* text);
    // Appends one byte.
    StringUtf8& operator+=(char c);
    // Appends; text must not be null.
    void Append(const char* text);

    // Replaces the text with the formatted result, cut at 1023 bytes.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Replaces the first occurrence of `what` by `with`, searching again from the
    // start each time, so text made by a replacement can be replaced again
    // ("aa" -> "a" reduces a run to one letter). An empty `what` does nothing;
    // when `with` contains `what` (the restart would never end) every occurrence
    // is replaced in one left-to-right pass instead. Null arguments do nothing.
    void Replace(const char* what, const char* with);

    // The first / last min(n, length) bytes; n must not be negative (0 is used).
    std::string Left(int n) const;
    std::string Right(int n) const;
    // Bytes from pos (lowered to the length), at most count of them, not past the
    // end; negative arguments count as 0.
    std::string Mid(int pos, int count) const;

    // forward: position of the first occurrence of text as a substring;
    // otherwise position of the last byte equal to any byte of text.
    // std::string::npos when none (also for a null text).
    size_t Find(const char* text, bool forward) const;

    // Byte comparison / comparison with ASCII letters folded: < 0, 0, > 0.
    // A null text counts as empty.
    int Cmp(const char* text) const;
    int CmpNoCase(const char* text) const;

    void Clear() { m_strText.clear(); }
    // Change the case of ASCII letters in place; every other byte stays.
    void Lower();
    void Upper();

    // True when the text begins / ends with `text` (null counts as empty, which
    // always matches); the flag true compares bytes exactly, false folds ASCII
    // letters.
    bool StartsWith(const char* text, bool caseSensitive) const;
    bool EndsWith(const char* text, bool caseSensitive) const;

    const std::string& GetString() const { return m_strText; }
    const char* c_str() const { return m_strText.c_str(); }
    size_t Length() const { return m_strText.size(); }
    bool IsEmpty() const { return m_strText.empty(); }

private:
    std::string m_strText;
};

// The wrapper's text followed by text (null: nothing added).
std::string operator+(const StringUtf8& s, const char* text);

// --- UTF-8 characters ---------------------------------------------------------
// A character is a lead byte (0xC0-0xDF: 2 bytes, 0xE0-0xEF: 3, 0xF0-0xF7: 4)
// with the continuation bytes (10xxxxxx) it announces; it ends early at the end
// of the text or at a byte that is not a continuation byte. Every other byte
// (ASCII, a stray continuation byte, 0xF8-0xFF) is one character by itself.
// So every byte belongs to exactly one character, valid UTF-8 counts as usual,
// and invalid input never moves a position past the end.

// Byte length (1-4) of the character starting at byte pos; 0 when pos >= size.
int Utf8CharLen(std::string_view text, size_t pos);

// Number of characters in text.
int Utf8CharCount(std::string_view text);

// Byte offset at which character charIndex starts; text.size() when charIndex
// is at or beyond the character count; 0 for a negative index.
size_t Utf8CharToByteOffset(std::string_view text, int charIndex);

// Index of the character holding byte bytePos (a position inside a character
// gives that character); the character count when bytePos >= text.size().
int Utf8ByteToCharOffset(std::string_view text, size_t bytePos);

// Byte range [byteStart, byteStart + byteLen) of charCount characters from
// character charStart, clipped to the end of the text (negative values count
// as 0).
void Utf8CharRangeToBytes(std::string_view text, int charStart, int charCount, size_t& byteStart, size_t& byteLen);
