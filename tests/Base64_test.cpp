/*
 * Checks the Base64 encoder and decoder against fixed tables and against Python's base64 module,
 * run as a separate process. Generated bytes are encoded here and compared with a Python version
 * of the line-breaking rule, and text written by one side is decoded by the other. The input comes
 * from a seeded generator, so a failing case repeats exactly. A parameterized table covers the
 * lenient decoding of short, broken and unusual text.
 */
#include "Base64.h"
#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Enc(const std::string& data, bool pad)
{
    // The old content shows that the encoder replaces the output string instead of appending to
    // it, also for empty input.
    std::string out = "stale";
    b64encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, pad);
    return out;
}

std::string Dec(const std::string& text)
{
    std::string out = "stale";
    b64decode(text.data(), text.size(), out);
    return out;
}

// A linear congruential generator: the same seed gives the same bytes, and a shorter result is a
// prefix of a longer one. EncodeTable relies on this when it compares 54 and 55 bytes from seed 1.
std::string Bytes(size_t n, unsigned seed)
{
    std::string s;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s += char(seed >> 16);
    }
    return s;
}

// The line-breaking rule written independently in Python: every complete
// 72-character line of the full groups ends with "\n"; the 2 or 3 characters of
// a remainder never break a line.
const char* kPythonEncoder = R"(
import sys, base64
data = sys.stdin.buffer.read()
out = []
pos = 0
for n in map(int, sys.argv[1:]):
    d = data[pos:pos + n]; pos += n
    full = len(d) // 3 * 3
    b = base64.b64encode(d[:full]).decode()
    s = ''.join(b[i:i+72] + ('\n' if len(b[i:i+72]) == 72 else '') for i in range(0, len(b), 72))
    r = base64.b64encode(d[full:]).decode()
    out.append(s + r)
    out.append(s + r.rstrip('='))
sys.stdout.write('\0'.join(out))
)";

}  // namespace

TEST(Base64, EncodeTable)
{
    const std::string abc = "abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(Enc("", true), "");
    EXPECT_EQ(Enc("abc", true), "YWJj");
    EXPECT_EQ(Enc("ab", true), "YWI=");
    EXPECT_EQ(Enc("ab", false), "YWI");
    EXPECT_EQ(Enc("a", true), "YQ==");
    EXPECT_EQ(Enc("a", false), "YQ");
    std::string e54 = Enc(Bytes(54, 1), true);
    ASSERT_EQ(e54.size(), 73u);
    EXPECT_EQ(e54.find('\n'), 72u);
    std::string e55 = Enc(Bytes(55, 1), true);
    // 54 bytes fill one line of 72 characters plus its "\n". The 55th byte adds 2 characters and 2
    // padding signs, 77 in total, or 75 without padding.
    ASSERT_EQ(e55.size(), 72u + 1 + 2 + 2);
    EXPECT_EQ(e55.substr(0, 73), e54);
    EXPECT_EQ(e55.substr(75), "==");
    EXPECT_EQ(Enc(Bytes(55, 1), false).size(), 75u);
    // Remainder characters do not break a line even at column 72.
    std::string e56 = Enc(Bytes(56, 1), true);
    EXPECT_EQ(e56.size(), 73u + 4);
    EXPECT_EQ(e56.back(), '=');
}

TEST(Base64, EncodingMatchesPythonWithLineBreaksAndPadding)
{
    std::vector<size_t> lengths;
    // Lengths up to 220 cover all three remainders around the breaks at 54, 108, 162 and 216
    // bytes.
    for (size_t n = 0; n <= 220; n++)
        lengths.push_back(n);
    for (size_t n : {1000, 4095, 4096, 65537})
        lengths.push_back(n);
    std::string input;
    std::vector<std::string> args;
    std::vector<std::string> pieces;
    for (size_t i = 0; i < lengths.size(); i++) {
        // The pieces are sent as one stream, and the lengths passed as arguments tell the script
        // where to cut it. Order must therefore be the same in both lists.
        pieces.push_back(Bytes(lengths[i], unsigned(i + 1)));
        input += pieces.back();
        args.push_back(std::to_string(lengths[i]));
    }
    std::string expected;
    ASSERT_TRUE(RunPython(kPythonEncoder, input, expected, args));
    std::string ours;
    for (size_t i = 0; i < pieces.size(); i++) {
        // Builds the same sequence as the script: padded then unpadded for each piece, with a NUL
        // between entries and none at the end. NUL cannot occur in Base64 text, so it separates
        // the entries clearly.
        ours += (i ? std::string(1, '\0') : std::string()) + Enc(pieces[i], true);
        ours += std::string(1, '\0') + Enc(pieces[i], false);
    }
    EXPECT_EQ(ours, expected);
}

// The three bytes appended to the data make the last characters include "/", or "_" in the
// URL-safe form, so the two alphabets really differ. The total of 1003 bytes leaves a remainder of
// 1, so the padded forms end in "==".
TEST(Base64, DecodesWhatPythonWrites)
{
    // Standard, URL-safe, MIME (76-character lines) and CRLF-broken forms; padded and not.
    const std::string data = Bytes(1000, 77) + "\xfb\xff\xfe";
    std::string out;
    ASSERT_TRUE(
        RunPython("import sys,base64\n"
                  "d=sys.stdin.buffer.read()\n"
                  "forms=[base64.b64encode(d), base64.urlsafe_b64encode(d), base64.encodebytes(d),\n"
                  "       base64.encodebytes(d).replace(b'\\n', b'\\r\\n'), base64.b64encode(d).rstrip(b'=')]\n"
                  "sys.stdout.buffer.write(b'\\0'.join(forms))\n",
                  data, out));
    size_t start = 0;
    int forms = 0;
    // The last form has no NUL after it, so its end is the end of the output; start then becomes
    // size + 1 and the loop stops.
    while (start <= out.size()) {
        size_t end = out.find('\0', start);
        if (end == std::string::npos)
            end = out.size();
        EXPECT_EQ(Dec(out.substr(start, end - start)), data) << "form " << forms;
        forms++;
        start = end + 1;
    }
    // Without this count, output that was cut short at a separator could pass unnoticed.
    EXPECT_EQ(forms, 5);
}

TEST(Base64, PythonDecodesWhatWeWrite)
{
    const std::string data = Bytes(5000, 9);
    std::string padded = Enc(data, true);
    std::string echoed;
    // validate=True makes Python reject characters outside the alphabet, so the line breaks are
    // removed first and anything else unexpected fails the test.
    ASSERT_TRUE(
        RunPython("import sys,base64\n"
                  "sys.stdout.buffer.write(base64.b64decode(sys.stdin.buffer.read().replace(b'\\n', b''),"
                  " validate=True))\n",
                  padded, echoed));
    EXPECT_EQ(echoed, data);
}

struct DecodeCase {
    std::string text;
    std::string bytes;
};

// GoogleTest calls this to show the parameter. Spaces, control characters and bytes above 126
// become "~", which keeps the line breaks in some cases out of the test listing.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    if (c.text.empty())
        *os << "empty";
    for (char ch : c.text)
        *os << (ch > ' ' && ch < 127 ? ch : '~');
}

class Base64Decode : public ::testing::TestWithParam<DecodeCase>
{};

TEST_P(Base64Decode, DecodesLeniently)
{
    EXPECT_EQ(Dec(GetParam().text), GetParam().bytes);
}

// "QU J" has the values 16, 20, 0 and 9, which pack into 41 40 09 hex. The last two cases give the
// same bytes because "-" and "." decode as "+" (62), and "_" and "," as "/" (63).
INSTANTIATE_TEST_SUITE_P(Cases, Base64Decode,
                         ::testing::Values(DecodeCase{"", ""}, DecodeCase{"YWJj", "abc"},
                                           DecodeCase{"YWI", "ab"},   // 3 pending characters: 2 bytes
                                           DecodeCase{"YWI=", "ab"},  // same with padding
                                           DecodeCase{"YQ", "a"},
                                           DecodeCase{"Y", ""},                 // a single character gives nothing
                                           DecodeCase{"YW\r\nJj", "abc"},       // line breaks skipped
                                           DecodeCase{"YQ==YWJj", "a"},         // the first "=" ends the text
                                           DecodeCase{"QU J", "\x41\x40\x09"},  // a space counts as 0
                                           DecodeCase{"-_.,", std::string("\xfb\xff\xbf", 3)},
                                           DecodeCase{"+/+/", std::string("\xfb\xff\xbf", 3)}));
