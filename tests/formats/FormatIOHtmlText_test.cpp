/*
 * Checks the small text, font, colour, code-page and folder helpers that HTML reading and writing
 * rest on. Most tests run a table of inputs against expected results and print the input when a
 * row fails, so a new edge case is one more row. Tests that expect a log message create a
 * DocLogCapture before the call and search it afterwards. The folder tests work on real files in a
 * TempDir.
 */
#include "TextConvert.h"
#include "formats/FormatIOHtmlText.h"

#include "support/DocLogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

struct StringCase {
    std::string in;
    std::string out;
};

// One em counts as 16, and the product is rounded with halves away from zero: 1.1em is 17.6 and
// gives 18, 0.03125em is 0.5 and gives 1, and its negative gives -1. Text without "em" gives an
// empty string, an unreadable number before it gives 0, and huge values stop at the limits of a
// 32-bit integer.
TEST(HtmlTextFontSize, EmsToFontSize)
{
    const std::vector<StringCase> cases = {
        {"0.75em", "12"},
        {"1.1em", "18"},
        {"0em", "0"},
        {"12px", ""},
        {"0.000001em", "0"},
        {"-0.75em", "-12"},
        {"0.03125em", "1"},
        {"-0.03125em", "-1"},
        {" 1.5 em", "24"},
        {"1.5emem", "24"},
        {"abcem", "0"},
        {"nanem", "0"},
        {"1e300em", "2147483647"},
        {"-1e300em", "-2147483648"},
        {"", ""},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(GetFontSizeFromEms(c.in), c.out) << "input " << c.in;
}

// The reverse, with two decimals: 13 / 16 is 0.8125 and prints as 0.81. No usable size gives 0.00.
// The oversized number is held at 2147483647, which divided by 16 prints as 134217727.94.
TEST(HtmlTextFontSize, FontSizeToEms)
{
    const std::vector<StringCase> cases = {
        {"Sans 12", "0.75"},
        {"Sans 13", "0.81"},
        {"Sans Bold 8", "0.50"},
        {"Sans", "0.00"},
        {"Sans 0", "0.00"},
        {"Sans Bold x", "0.00"},
        {"Sans 99999999999999", "134217727.94"},
        {"", "0.00"},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(GetFontSizeToEms(c.in), c.out) << "input " << c.in;
}

// The last word counts as the size when it starts with a number other than 0, and it is returned
// whole, so "12pt" keeps its unit. Otherwise the fallback is returned with its outer spaces
// trimmed.
TEST(HtmlTextFontSize, SizeWordOrFallback)
{
    struct Case {
        std::string font;
        const char* fallback;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Sans 12", "10", "12"},   {"Sans", "10", "10"}, {"Sans Bold", "10", "10"}, {"Sans 0", "x", "x"},
        {"Sans 12pt", "", "12pt"}, {" ", "f", "f"},      {"Sans", " 9 ", "9"},      {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFontSize(c.font, c.fallback), c.out) << "font " << c.font;
}

TEST(HtmlTextFont, ValidityFollowsPango)
{
    DocLogCapture log(LOG_WARNING);
    EXPECT_TRUE(TxtViewIsFontValid("Sans 12"));
    EXPECT_TRUE(TxtViewIsFontValid("Sans"));
    EXPECT_TRUE(TxtViewIsFontValid("Bold 12"));
    EXPECT_TRUE(TxtViewIsFontValid(""));
    EXPECT_TRUE(TxtViewIsFontValid(nullptr));
    // Has to come before the invalid font below, which adds this very message to the same capture.
    EXPECT_TRUE(log.Lacks("Invalid font"));
    // Pango reads the whole text as the family when a comma ends it.
    EXPECT_FALSE(TxtViewIsFontValid("Sans 12,"));
    EXPECT_TRUE(log.Has("Invalid font [Sans 12,]"));
}

// A trailing comma makes the description invalid. The rebuilt one keeps the style words and the
// size but loses the family: "Sans Bold 12," becomes "Bold 12". Valid and empty descriptions stay
// as they are.
TEST(HtmlTextFont, SanitizeRebuildsInvalidDescriptions)
{
    DocLogCapture log(LOG_INFO);
    const std::vector<StringCase> cases = {
        {"Sans 12,", "12"},
        {"Sans Bold 12,", "Bold 12"},
        {"Sans Italic 12,", "Italic 12"},
        {"Sans Bold Italic 14,", "Bold Italic 14"},
        {"Sans 12", "Sans 12"},
        {"Sans Bold 12", "Sans Bold 12"},
        {"", ""},
    };
    for (const StringCase& c : cases) {
        std::string font = c.in;
        SanitizeFont(font);
        EXPECT_EQ(font, c.out) << "input " << c.in;
    }
    EXPECT_TRUE(log.Has("Sanitized font: Bold 12"));
    // Four of the seven inputs are invalid; the other three must not log a repair.
    EXPECT_TRUE(log.Has("Sanitized font:", 4));
}

// Style words, size and a comma after the family are dropped. A 0 is not taken as a size, so "Sans
// 0" stays whole.
TEST(HtmlTextFont, FamilyWithoutStyleAndSize)
{
    const std::vector<StringCase> cases = {
        {"Sans Bold Italic 12", "Sans"},
        {"Sans, 12", "Sans"},
        {"DejaVu Sans Mono 10", "DejaVu Sans Mono"},
        {"Serif Oblique", "Serif"},
        {"Sans 0", "Sans 0"},
        {"  Sans  ", "Sans"},
        {"", ""},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(GetFontFamily(c.in), c.out) << "input " << c.in;
}

// Trimming works on every line, not just on the ends of the text. It removes spaces but keeps tabs
// and line breaks: three spaces on both sides of a break leave the break alone.
TEST(HtmlTextTrim, SpacesAtLineStartsAndEnds)
{
    struct Case {
        std::string in;
        std::string left, right, both;
    };
    const std::vector<Case> cases = {
        {"  a  \n  b  ", "a  \nb  ", "  a\n  b", "a\nb"},
        {"\n  x", "\nx", "\n  x", "\nx"},
        {"   \n   ", "\n", "\n", "\n"},
        {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
        {"a b", "a b", "a b", "a b"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string left = c.in, right = c.in, both = c.in;
        trimstring_left(left);
        trimstring_right(right);
        trimstring(both);
        EXPECT_EQ(left, c.left) << "input [" << c.in << "]";
        EXPECT_EQ(right, c.right) << "input [" << c.in << "]";
        EXPECT_EQ(both, c.both) << "input [" << c.in << "]";
    }
}

// The first field is the pixel value, which differs in the first pair without making the colours
// unequal.
TEST(HtmlTextColour, EqualityIgnoresPixel)
{
    EXPECT_TRUE(gdk_colors_equal(GdkColor{1, 2, 3, 4}, GdkColor{9, 2, 3, 4}));
    EXPECT_FALSE(gdk_colors_equal(GdkColor{1, 2, 3, 4}, GdkColor{1, 2, 3, 5}));
}

// Hex forms and names fill the 16-bit range, so "#f00" gives 65535. In rgb() a channel is held to
// 0..255 and multiplied by 255: 128 gives 32640, and 300 counts as 255 and gives 65025. The pixel
// field starts at 77 and must stay 77.
TEST(HtmlTextColour, ParsesHexNamesAndRgb)
{
    struct Case {
        const char* text;
        uint16_t r, g, b;
    };
    const std::vector<Case> cases = {
        {"#ff0000", 65535, 0, 0},
        {"#f00", 65535, 0, 0},
        {"#00ff0080ffff", 0x00ff, 0x0080, 0xffff},
        {"red", 65535, 0, 0},
        {"rgb(255, 0, 128)", 65025, 0, 32640},
        {"rgb(1,2,3)", 255, 510, 765},
        {"color: rgb(10, 20, 30);", 2550, 5100, 7650},
        {"rgb(300, -5, 0)", 65025, 0, 0},
    };
    for (const Case& c : cases) {
        GdkColor colour{77, 1, 1, 1};
        ASSERT_TRUE(parse_gtk_color(c.text, colour)) << c.text;
        EXPECT_EQ(colour.red, c.r) << c.text;
        EXPECT_EQ(colour.green, c.g) << c.text;
        EXPECT_EQ(colour.blue, c.b) << c.text;
        EXPECT_EQ(colour.pixel, 77u) << c.text;
    }
}

// An incomplete rgb() fails without a message, while other text is logged; the first check
// therefore runs before "nonsense" is parsed. After four failures the colour must still hold its
// starting values.
TEST(HtmlTextColour, FailureLeavesColourAndLogsOnlyWithoutRgb)
{
    DocLogCapture log(LOG_INFO);
    GdkColor colour{7, 1, 2, 3};
    EXPECT_FALSE(parse_gtk_color("rgb(1, 2)", colour));
    EXPECT_TRUE(log.Lacks("Could not parse color"));
    EXPECT_FALSE(parse_gtk_color("nonsense", colour));
    EXPECT_TRUE(log.Has("Could not parse color: nonsense"));
    EXPECT_FALSE(parse_gtk_color("#12345", colour));
    EXPECT_FALSE(parse_gtk_color(nullptr, colour));
    EXPECT_EQ(colour.pixel, 7u);
    EXPECT_EQ(colour.red, 1);
    EXPECT_EQ(colour.green, 2);
    EXPECT_EQ(colour.blue, 3);
}

// The bytes 0xE9, 0x80 and 0x9F are é, the euro sign and Ÿ in Windows-1252, and take two, three
// and two bytes in UTF-8. A null pointer gives an empty string in both directions.
TEST(HtmlTextCodePage, LegacyPageToUtf8AndBack)
{
    EXPECT_EQ(WinAnsi2Utf8("caf\xE9 \x80 \x9F"), "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8");
    EXPECT_EQ(WinUtf82Ansi("caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8"), "caf\xE9 \x80 \x9F");
    EXPECT_EQ(WinAnsi2Utf8(""), "");
    EXPECT_EQ(WinAnsi2Utf8(nullptr), "");
    EXPECT_EQ(WinUtf82Ansi(nullptr), "");
}

TEST(HtmlTextCodePage, UndefinedAndMissingCharactersAreReplaced)
{
    // 0x81 is not defined in the page: U+FFFD, and the rest still converts.
    EXPECT_EQ(WinAnsi2Utf8("a\x81"
                           "b\x8D"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // Characters the page lacks and invalid UTF-8 become the default character.
    EXPECT_EQ(WinUtf82Ansi("x\xE6\x97\xA5y"), "x?y");
    // A lead byte with nothing after it gives one default character, and the text before it is
    // kept.
    EXPECT_EQ(WinUtf82Ansi("x\xC3"), "x?");
}

// These forms replace the string itself, so it may change length: three bytes become five and then
// three again.
TEST(HtmlTextCodePage, InPlaceFormsAlwaysSucceed)
{
    std::string s = "\xE9t\xE9";
    EXPECT_TRUE(AnsiToUtf8(s));
    EXPECT_EQ(s, "\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(Utf8ToAnsi(s));
    EXPECT_EQ(s, "\xE9t\xE9");
}

TEST(HtmlTextCopyDir, CopiesNestedFoldersAndFiles)
{
    TempDir tmp;
    std::string src = tmp.File("template");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((src + "/js").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((src + "/js/lib").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((src + "/empty").c_str(), 0700), 0);
    ASSERT_TRUE(TempDir::WriteFile(src + "/index.html", "<html></html>"));
    // The explicit length keeps the zero byte in the content. A copy that treated the file as a C
    // string would stop after the "x".
    ASSERT_TRUE(TempDir::WriteFile(src + "/js/lib/tree.js", std::string("x\0y", 3)));

    // Neither "out" nor "deeper" exists yet, so copy_dir has to create the parent folders too.
    std::string dst = tmp.File("out/deeper/export");
    ASSERT_TRUE(copy_dir(src.c_str(), dst.c_str()));
    EXPECT_EQ(TempDir::ReadFile(dst + "/index.html"), "<html></html>");
    EXPECT_EQ(TempDir::ReadFile(dst + "/js/lib/tree.js"), std::string("x\0y", 3));
    struct stat st;
    EXPECT_EQ(stat((dst + "/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // Copying again over the existing copy succeeds.
    EXPECT_TRUE(copy_dir(src.c_str(), (dst + "/").c_str()));
}

// With nothing to copy, the destination must still come into being.
TEST(HtmlTextCopyDir, EmptySourceCreatesDestination)
{
    TempDir tmp;
    std::string src = tmp.File("src");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    EXPECT_TRUE(copy_dir(src.c_str(), tmp.File("dst").c_str()));
    EXPECT_TRUE(TempDir::Exists(tmp.File("dst")));
}

TEST(HtmlTextCopyDir, FailuresAreLogged)
{
    DocLogCapture log(LOG_INFO);
    TempDir tmp;
    EXPECT_FALSE(copy_dir(tmp.File("missing").c_str(), tmp.File("dst").c_str()));
    EXPECT_TRUE(log.Has("copy_dir: fail to open src dir [" + tmp.File("missing") + "]"));

    std::string src = tmp.File("src");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0700), 0);
    ASSERT_TRUE(TempDir::WriteFile(tmp.File("file"), "x"));
    // "file" is a regular file, so no folder can be created below it.
    EXPECT_FALSE(copy_dir(src.c_str(), tmp.File("file/dst").c_str()));
    EXPECT_TRUE(log.Has("copy_dir: fail to create dst dir [" + tmp.File("file/dst") + "]"));

    // A file where the sub-folder should go.
    std::string dst = tmp.File("dst2");
    // The destination exists beforehand, so the copy gets past that step and fails at the
    // sub-folder, which has its own message.
    ASSERT_EQ(mkdir(dst.c_str(), 0700), 0);
    ASSERT_TRUE(TempDir::WriteFile(dst + "/sub", "in the way"));
    EXPECT_FALSE(copy_dir(src.c_str(), dst.c_str()));
    EXPECT_TRUE(log.Has("copy_dir: fail to create sub dir [" + dst + "/sub]"));
}

}  // namespace
