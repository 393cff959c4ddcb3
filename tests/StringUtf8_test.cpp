/*
 * Tests a byte string class and the free helpers that convert between character and byte positions
 * in UTF-8 text. The class counts and cuts in bytes, so its results may split a character, while
 * the helpers walk whole characters and also give malformed bytes a defined count. Null pointers,
 * positions past the end and truncated sequences must yield a defined result instead of failing.
 */
#include "StringUtf8.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringUtf8, ConstructFromNullIsEmpty)
{
    // The cast selects the const char* constructor; null is taken as an empty string here, in +=
    // and in +.
    StringUtf8 s((const char*)nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s += (const char*)nullptr;
    s += 'x';
    s += "yz";
    s.Append("!");
    EXPECT_EQ(s.GetString(), "xyz!");
    EXPECT_EQ(s + nullptr, "xyz!");
    EXPECT_EQ(s + "?", "xyz!?");
}

TEST(StringUtf8, LeftCutsInsideMultiByteCharacter)
{
    StringUtf8 s("a\xC3\xA9z");  // a, e-acute (2 bytes), z
    // The string has 4 bytes, and two from the left end after the first half of the e-acute.
    // Counts above the length return the whole string.
    EXPECT_EQ(s.Left(2), "a\xC3");
    EXPECT_EQ(s.Left(3), "a\xC3\xA9");
    EXPECT_EQ(s.Left(99), "a\xC3\xA9z");
    EXPECT_EQ(s.Right(2), "\xA9z");
    EXPECT_EQ(s.Right(99), "a\xC3\xA9z");
    EXPECT_EQ(s.Left(0), "");
}

TEST(StringUtf8, MidClipsAtEnd)
{
    StringUtf8 s("0123456789AB");
    EXPECT_EQ(s.Mid(10, 5), "AB");
    // A start past the end gives an empty string, where std::string::substr would throw.
    EXPECT_EQ(s.Mid(20, 5), "");
    EXPECT_EQ(s.Mid(2, 3), "234");
    EXPECT_EQ(s.Mid(12, 1), "");
}

TEST(StringUtf8, FindForwardAndLastOfAny)
{
    StringUtf8 s("c:\\dir/sub\\name.txt");
    // With false the first argument is a set of characters and the last match wins: the slash is
    // at 6, the second backslash at 10. With true it is a substring searched from the front.
    EXPECT_EQ(s.Find("/\\", false), 10u);
    EXPECT_EQ(s.Find("sub", true), 7u);
    EXPECT_EQ(s.Find("zzz", true), std::string::npos);
    EXPECT_EQ(s.Find("#", false), std::string::npos);
    EXPECT_EQ(s.Find(nullptr, true), std::string::npos);
}

TEST(StringUtf8, StartsWithFlagMeansCaseSensitive)
{
    StringUtf8 s("file://C:/x.txt");
    EXPECT_TRUE(s.StartsWith("FILE://", false));
    EXPECT_FALSE(s.StartsWith("FILE://", true));
    EXPECT_TRUE(s.StartsWith("file://", true));
    EXPECT_TRUE(s.StartsWith("", true));
    // A null prefix behaves like the empty one, which every string starts with.
    EXPECT_TRUE(s.StartsWith(nullptr, true));
    // Text shorter than the prefix must fail without being read past its end.
    EXPECT_FALSE(StringUtf8("fi").StartsWith("file", false));
    EXPECT_TRUE(s.EndsWith(".TXT", false));
    EXPECT_FALSE(s.EndsWith(".TXT", true));
    EXPECT_FALSE(StringUtf8("t").EndsWith(".txt", false));
}

TEST(StringUtf8, CompareAndCaseChangeTouchOnlyAscii)
{
    StringUtf8 s("Ab\xC3\x89z");  // contains E-acute as two bytes
    EXPECT_EQ(s.Cmp("Ab\xC3\x89z"), 0);
    EXPECT_LT(s.Cmp("B"), 0);
    // Null sorts below this string.
    EXPECT_GT(s.Cmp(nullptr), 0);
    EXPECT_EQ(s.CmpNoCase("aB\xC3\x89Z"), 0);
    EXPECT_NE(s.CmpNoCase("aB\xC3\xA9Z"), 0);  // non-ASCII letters are not folded
    EXPECT_LT(StringUtf8("abc").CmpNoCase("ABD"), 0);
    // When one string is a prefix of the other, ignoring case, the longer one is greater.
    EXPECT_GT(StringUtf8("abcd").CmpNoCase("ABC"), 0);
    s.Upper();
    EXPECT_EQ(s.GetString(), "AB\xC3\x89Z");
    s.Lower();
    EXPECT_EQ(s.GetString(), "ab\xC3\x89z");
}

TEST(StringUtf8, PrintfReplacesAndCutsAt1023Bytes)
{
    StringUtf8 s("old");
    s.Printf("%d-%s", 42, "x");
    EXPECT_EQ(s.GetString(), "42-x");
    std::string big(3000, 'q');
    // Output is cut without an error, so 3000 bytes become 1023.
    s.Printf("%s", big.c_str());
    EXPECT_EQ(s.Length(), 1023u);
}

struct ReplaceCase {
    const char* text;
    const char* what;
    const char* with;
    const char* expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class StringUtf8Replace : public ::testing::TestWithParam<ReplaceCase>
{};

TEST_P(StringUtf8Replace, Replaces)
{
    const ReplaceCase& c = GetParam();
    StringUtf8 s(c.text);
    s.Replace(c.what, c.with);
    EXPECT_EQ(s.GetString(), c.expected);
}

// Two of the traces: "xaaaaay" loses one "a" per replacement until no "aa" is left, giving "xay".
// "aab" becomes "aba" and then, searched again from the start, "baa"; a single pass would have
// stopped at "aba".
INSTANTIATE_TEST_SUITE_P(Cases, StringUtf8Replace,
                         ::testing::Values(
                             // The search restarts at the beginning, so runs collapse.
                             ReplaceCase{"xaaaaay", "aa", "a", "xay"}, ReplaceCase{"a-b-c", "-", "+", "a+b+c"},
                             ReplaceCase{"abab", "ab", "", ""}, ReplaceCase{"aab", "ab", "ba", "baa"},
                             ReplaceCase{"none", "zz", "y", "none"},
                             // Empty pattern and null arguments do nothing.
                             ReplaceCase{"abc", "", "x", "abc"}, ReplaceCase{"abc", nullptr, "x", "abc"},
                             ReplaceCase{"abc", "b", nullptr, "abc"},
                             // A replacement containing the pattern: one pass, no endless loop.
                             ReplaceCase{"a.b.c", ".", "..", "a..b..c"}, ReplaceCase{"xx", "x", "yxy", "yxyyxy"}));

TEST(StringUtf8, ReplaceStopsOnExponentialRewrite)
{
    // "ab" -> "bba" doubles the work for every leading "a"; the bound keeps it finite.
    StringUtf8 s(std::string(40, 'a') + "b");
    s.Replace("ab", "bba");
    // Each replacement adds one byte to the original 41, so this proves only that rewriting began.
    // A complete rewrite would need 2^40 "b" characters.
    EXPECT_GT(s.Length(), 41u);
}

// --- character helpers ---

struct CountCase {
    // A std::string, because one case holds an embedded NUL that would end a C string.
    std::string text;
    int chars;
};

void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.text.size() << " bytes, " << c.chars << " characters";
}

class Utf8Count : public ::testing::TestWithParam<CountCase>
{};

TEST_P(Utf8Count, CountsCharacters)
{
    const CountCase& c = GetParam();
    EXPECT_EQ(Utf8CharCount(c.text), c.chars);
    // Every byte belongs to one character: walking the characters ends exactly at the end.
    size_t pos = 0;
    int n = 0;
    while (pos < c.text.size()) {
        int len = Utf8CharLen(c.text, pos);
        // A length of 0 would keep pos in place and loop for ever, so the test must stop here.
        ASSERT_GE(len, 1);
        pos += len;
        n++;
    }
    EXPECT_EQ(pos, c.text.size());
    EXPECT_EQ(n, c.chars);
    EXPECT_EQ(Utf8CharToByteOffset(c.text, c.chars), c.text.size());
    EXPECT_EQ(Utf8ByteToCharOffset(c.text, c.text.size()), c.chars);
}

// A lead byte and the continuation bytes present count as one character even if some are missing:
// "\xE2\x82z" is a cut-off sequence plus "z", so 2. A byte that fits no sequence counts alone,
// which makes "\xC3\xA9\xA9" 2 as well.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Count,
                         ::testing::Values(CountCase{"", 0}, CountCase{"abc", 3}, CountCase{"a\xC3\xA9z", 3},
                                           CountCase{"\xE2\x82\xAC", 1},            // euro sign
                                           CountCase{"\xF0\x9F\x98\x80!", 2},       // emoji + '!'
                                           CountCase{std::string("a\0b", 3), 3},    // embedded NUL counts
                                           CountCase{"\xC3", 1},                    // truncated at end
                                           CountCase{"\xF0\x9F\x98", 1},            // truncated 4-byte
                                           CountCase{"\xE2\x82z", 2},               // cut short by ASCII
                                           CountCase{"\x80\x80", 2},                // stray continuations
                                           CountCase{"\xFF\xFE", 2},                // never lead bytes
                                           CountCase{"\xC3\xA9\xA9", 2},            // extra continuation
                                           CountCase{"\xF8\x88\x80\x80\x80", 5}));  // 5-byte form: bytes alone

TEST(Utf8Offsets, ConvertBetweenCharactersAndBytes)
{
    // The characters start at bytes 0, 1, 3 and 6, and the text ends at 7. The "b" is a literal of
    // its own because it would otherwise be read as another hex digit of \xAC.
    const std::string t =
        "a\xC3\xA9\xE2\x82\xAC"
        "b";  // a, e-acute, euro, b
    EXPECT_EQ(Utf8CharToByteOffset(t, 0), 0u);
    EXPECT_EQ(Utf8CharToByteOffset(t, 1), 1u);
    EXPECT_EQ(Utf8CharToByteOffset(t, 2), 3u);
    EXPECT_EQ(Utf8CharToByteOffset(t, 3), 6u);
    EXPECT_EQ(Utf8CharToByteOffset(t, 4), 7u);
    EXPECT_EQ(Utf8CharToByteOffset(t, 99), 7u);
    EXPECT_EQ(Utf8CharToByteOffset(t, -1), 0u);

    EXPECT_EQ(Utf8ByteToCharOffset(t, 0), 0);
    EXPECT_EQ(Utf8ByteToCharOffset(t, 1), 1);
    // An offset inside a character gives the index of that character: byte 2 belongs to character
    // 1, byte 5 to character 2.
    EXPECT_EQ(Utf8ByteToCharOffset(t, 2), 1);  // inside the e-acute
    EXPECT_EQ(Utf8ByteToCharOffset(t, 3), 2);
    EXPECT_EQ(Utf8ByteToCharOffset(t, 5), 2);
    EXPECT_EQ(Utf8ByteToCharOffset(t, 6), 3);
    EXPECT_EQ(Utf8ByteToCharOffset(t, 1000), 4);

    // Values that no call below returns, so both outputs must really be written.
    size_t start = 99, len = 99;
    // Characters 1 and 2 cover bytes 1 to 5, two for the e-acute and three for the euro sign.
    // Ranges past the end are clipped, and a negative count gives length 0.
    Utf8CharRangeToBytes(t, 1, 2, start, len);
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(len, 5u);
    Utf8CharRangeToBytes(t, 3, 10, start, len);
    EXPECT_EQ(start, 6u);
    EXPECT_EQ(len, 1u);
    Utf8CharRangeToBytes(t, 10, 10, start, len);
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(len, 0u);
    Utf8CharRangeToBytes(t, 0, -3, start, len);
    EXPECT_EQ(len, 0u);
}

TEST(Utf8Offsets, TruncatedSequenceAtEndStaysInsideText)
{
    // A lead byte announcing four bytes with only one following: the helpers
    // must stop at the end (the sanitizer build checks that nothing reads past it).
    std::string t = "ab\xF0\x9F";
    std::string_view v(t.data(), t.size());  // no terminating NUL relied upon
    EXPECT_EQ(Utf8CharCount(v), 3);
    EXPECT_EQ(Utf8CharLen(v, 2), 2);
    // At the end of the text the length is 0, so a walking loop must test the position first.
    EXPECT_EQ(Utf8CharLen(v, 4), 0);
    EXPECT_EQ(Utf8CharToByteOffset(v, 3), 4u);
}
