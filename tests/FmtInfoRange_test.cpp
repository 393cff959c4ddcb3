// Formatting range editing: add and clear over a range, the font style words,
// and the cutting of span-encoded runs.
#include "FmtInfo.h"
#include "support/FmtTestUtil.h"

#include <gtest/gtest.h>

namespace {
// Checks what adding, clearing and cutting do to runs that are already in a list. The tables parse
// a list, apply one edit and compare the outcome; the single tests also follow colours, amounts
// and font texts, which FmtDescribe does not show. In the tag strings an odd type begins a run and
// the next even type ends it. Runs with equal attributes join when an edit makes them meet, and a
// run that an edit only partly covers is closed at the border and opened again behind it.
const GdkColor kBlack = {0, 0, 0, 0};

// Lists just the font tags with their texts, such as "17@0 Sans 10 | 18@5 Sans 10". Begin and end
// tags each hold a font text of their own, so a cut has to get both right.
std::string FontsOf(const FmtInfoList& list)
{
    std::string out;
    for (const FmtInfo& tag : list) {
        if (tag.nType != 17 && tag.nType != 18)
            continue;
        if (!out.empty())
            out += " | ";
        out += std::to_string(tag.nType) + "@" + std::to_string(tag.nOffset) + " " + tag.strFont;
    }
    return out;
}
}  // namespace

// start and end are both offsets, unlike the start and length of a copy: 3 and 8 on an empty list
// give 1@3 2@8.
struct AddCase {
    const char* name;
    const char* before;
    int start, end, type;
    const char* after;
};

class FmtAddRange : public ::testing::TestWithParam<AddCase>
{};

TEST_P(FmtAddRange, GivesOneRunWithoutOverlaps)
{
    const AddCase& c = GetParam();
    FmtInfoList list = FmtParse(c.before);
    // Every row passes black, no font and 100, so the table suits only types whose outcome does
    // not depend on them. Colours, fonts and line spacing have their own tests below.
    list.AddFormatRange(c.start, c.end, c.type, kBlack, nullptr, 100);
    EXPECT_EQ(FmtDescribe(list), c.after) << c.name;
    EXPECT_TRUE(FmtIsOrdered(list)) << c.name;
    EXPECT_EQ(FmtCheckPaired(list), "") << c.name;
}

// Type 0 removes formatting but keeps the bullet tags 11 to 14. In the last row it clears 4 to 6
// under two open runs: both close at 4, the inner 5 first, and open again at 6, so four tags
// become eight. Alignments exclude each other, so 23 cuts 19 into the parts before 3 and after 8,
// and 25 removes 27 in the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtAddRange,
    ::testing::Values(
        AddCase{"into empty", "", 3, 8, 1, "1@3 2@8"},
        AddCase{"joins the run ending at start", "1@0 2@3", 3, 8, 1, "1@0 2@8"},
        AddCase{"joins the run beginning at end", "1@8 2@12", 3, 8, 1, "1@3 2@12"},
        AddCase{"bridges two runs", "1@0 2@3 1@8 2@12", 3, 8, 1, "1@0 2@12"},
        AddCase{"inside an equal run", "1@0 2@10", 3, 8, 1, "1@0 2@10"},
        AddCase{"over an equal run", "1@4 2@6", 3, 8, 1, "1@3 2@8"},
        AddCase{"overlapping the left", "1@0 2@5", 3, 8, 1, "1@0 2@8"},
        AddCase{"next to another kind", "3@0 4@5", 3, 8, 1, "3@0 1@3 4@5 2@8"},
        AddCase{"alignment replaces another", "19@0 20@10", 3, 8, 23, "19@0 20@3 23@3 24@8 19@8 20@10"},
        AddCase{"superscript clears subscript", "27@2 28@6", 0, 10, 25, "25@0 26@10"},
        AddCase{"bullet line adds tags only", "13@0 14@4", 2, 6, 13, "13@0 14@2 13@2 14@6"},
        AddCase{"empty range adds nothing", "1@0 2@4", 6, 6, 3, "1@0 2@4"},
        AddCase{"end code adds nothing", "1@0 2@4", 2, 6, 2, "1@0 2@4"},
        AddCase{"code above the table adds nothing", "1@0 2@4", 2, 6, 35, "1@0 2@4"},
        AddCase{"remove keeps bullets", "1@0 11@0 13@0 9@2 10@4 14@9 12@9 2@9", 0, 9, 0, "11@0 13@0 14@9 12@9"},
        AddCase{"remove cuts runs reaching in", "1@0 5@2 2@10 6@20", 4, 6, 0, "1@0 5@2 6@4 2@4 1@6 5@6 2@10 6@20"}),
    [](const ::testing::TestParamInfo<AddCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return n;
    });

TEST(FmtAddRange, ColourInsideAnotherColourCutsIt)
{
    FmtInfoList list = FmtParse("7@0#0000ff 8@10#0000ff");
    list.AddFormatRange(3, 8, 7, FmtRgb(255, 0, 0), nullptr, 100);
    // The blue run is left as 0 to 3 and 8 to 10 around the red one. At 3 and at 8 the end tag
    // comes before the begin tag, so the runs touch without overlapping.
    EXPECT_EQ(FmtDescribe(list), "7@0 8@3 7@3 8@8 7@8 8@10");
    EXPECT_EQ(list[0].color.blue, 65535);
    EXPECT_EQ(list[1].color.blue, 65535);
    EXPECT_EQ(list[2].color.red, 65535);
    EXPECT_EQ(list[3].color.red, 65535);
    EXPECT_EQ(list[4].color.blue, 65535);
    EXPECT_EQ(FmtCheckPaired(list), "");
}

TEST(FmtAddRange, SameColourInsideJoins)
{
    FmtInfoList list = FmtParse("7@0#0000ff 8@10#0000ff");
    list.AddFormatRange(3, 8, 7, FmtRgb(0, 0, 255), nullptr, 100);
    EXPECT_EQ(FmtDescribe(list), "7@0 8@10");
}

TEST(FmtAddRange, LineSpacingInsideAnEqualRunOfAnotherAmountJoins)
{
    // The cut tags carry the run's amount, so the parts pair and join again.
    FmtInfoList list = FmtParse("31@0=150 32@10=150");
    list.AddFormatRange(3, 8, 31, kBlack, nullptr, 150);
    EXPECT_EQ(FmtDescribe(list), "31@0 32@10");
    EXPECT_EQ(list[0].nValue, 150);
    EXPECT_EQ(list[1].nValue, 150);

    FmtInfoList other = FmtParse("31@0=150 32@10=150");
    other.AddFormatRange(3, 8, 31, kBlack, nullptr, 200);
    // 200 differs from 150, so the old run is cut instead of joined. Indexes 4 and 5 are its
    // reopened rest from 8 to 10, which must still carry 150.
    EXPECT_EQ(FmtDescribe(other), "31@0 32@3 31@3 32@8 31@8 32@10");
    EXPECT_EQ(other[4].nValue, 150);
    EXPECT_EQ(other[5].nValue, 150);
    EXPECT_EQ(FmtCheckPaired(other), "");
}

TEST(FmtAddRange, FontTextCommaBecomesBlankAndEmptyFontOnlyClears)
{
    FmtInfoList list;
    list.AddFormatRange(0, 5, 17, kBlack, "Sans,10", 100);
    EXPECT_EQ(FontsOf(list), "17@0 Sans 10 | 18@5 Sans 10");
    // An empty font adds no run but still clears its range, leaving 0 to 2 and 4 to 5. A null font
    // does the same, so the call over 0 to 5 further down empties the list.
    list.AddFormatRange(2, 4, 17, kBlack, "", 100);
    EXPECT_EQ(FontsOf(list), "17@0 Sans 10 | 18@2 Sans 10 | 17@4 Sans 10 | 18@5 Sans 10");
    list.AddFormatRange(0, 5, 17, kBlack, nullptr, 100);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(FmtAddRange, NewFontOverPartOfABoldFontKeepsTheTextBold)
{
    FmtInfoList list;
    list.AddFormatRange(0, 10, 17, kBlack, "Sans Bold 10", 100);
    list.AddFormatRange(5, 15, 17, kBlack, "Serif 12", 100);
    // The overlap gains Bold in the new font; the remaining old part keeps its word.
    EXPECT_EQ(FontsOf(list),
              "17@0 Sans Bold 10 | 18@5 Sans Bold 10 | 17@5 Serif Bold 12 | 18@10 Serif Bold 12 | "
              "17@10 Serif 12 | 18@15 Serif 12");
    // Only fonts were added, so the word Bold in the font text is what has to make this range
    // bold.
    EXPECT_TRUE(list.IsBoldFormattedComposite(6, 9));
    EXPECT_FALSE(list.IsBoldFormattedComposite(11, 14));
    EXPECT_EQ(FmtCheckPaired(list), "");
    EXPECT_TRUE(FmtIsOrdered(list));
}

TEST(FmtAddRange, BoldOverAFontIsCarriedByTheFont)
{
    FmtInfoList list = FmtParse("17@5'Sans_10' 18@20'Sans_10'");
    list.AddFormatRange(0, 10, 1, kBlack, nullptr, 100);
    EXPECT_EQ(FontsOf(list), "17@5 Sans Bold 10 | 18@10 Sans Bold 10 | 17@10 Sans 10 | 18@20 Sans 10");
    // The bold tags cover just 0 to 5, where there is no font. From 5 to 10 the font text carries
    // the word, which is why the font run is split at 10.
    EXPECT_EQ(FmtDescribe(list), "1@0 2@5 17@5 18@10 17@10 18@20");
    EXPECT_TRUE(list.IsBoldFormattedComposite(0, 4));
    EXPECT_TRUE(list.IsBoldFormattedComposite(6, 9));
    EXPECT_FALSE(list.IsBoldFormattedComposite(11, 19));
}

TEST(FmtModifyFont, AddsBoldToFontRunsInRangeAndDropsTheTags)
{
    FmtInfoList list = FmtParse("17@5'Sans_10' 1@5 2@10 18@20'Sans_10'");
    // The tags 1@5 2@10 go away because the font now says Bold over the same stretch; keeping them
    // would state it twice.
    list.ModifyFontFormatRange(0, 10, 1, true);
    EXPECT_EQ(FontsOf(list), "17@5 Sans Bold 10 | 18@10 Sans Bold 10 | 17@10 Sans 10 | 18@20 Sans 10");
    EXPECT_EQ(list.GetTagCount(1), 0);
    EXPECT_EQ(list.GetTagCount(2), 0);
}

struct FontWordCase {
    const char* font;
    int type;
    bool add;
    const char* result;
};

class FmtFontWord : public ::testing::TestWithParam<FontWordCase>
{};

TEST_P(FmtFontWord, StyleWordGoesWhereAFontDescriptionPutsIt)
{
    const FontWordCase& c = GetParam();
    std::string font = c.font;
    // Blanks separate the tags in the string FmtParse reads, so a font is written with
    // underscores, which come back as blanks in strFont.
    for (char& ch : font)
        if (ch == ' ')
            ch = '_';
    FmtInfoList list = FmtParse("17@0'" + font + "' 18@10'" + font + "'");
    list.ModifyFontFormatRange(0, 10, c.type, c.add);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].strFont, c.result);
    EXPECT_EQ(list[1].strFont, c.result);
}

// Bold goes before Italic, and both go before the size. Adding a word that is there already does
// not repeat it, and type 5 has no font word, so the text stays. The comparison is exact: removing
// Bold from "Sans Bold" leaves "Sans " with its blank.
INSTANTIATE_TEST_SUITE_P(Cases, FmtFontWord,
                         ::testing::Values(FontWordCase{"Sans 10", 1, true, "Sans Bold 10"},
                                           FontWordCase{"Sans Italic 10", 1, true, "Sans Bold Italic 10"},
                                           FontWordCase{"Sans", 1, true, "Sans Bold"},
                                           FontWordCase{"Sans 10", 3, true, "Sans Italic 10"},
                                           FontWordCase{"Sans", 3, true, "Sans Italic"},
                                           FontWordCase{"Sans Bold Italic 10", 1, false, "Sans Italic 10"},
                                           FontWordCase{"Sans Bold", 1, false, "Sans "},
                                           FontWordCase{"Sans Bold Italic 10", 3, false, "Sans Bold 10"},
                                           FontWordCase{"Sans Bold 10", 1, true, "Sans Bold 10"},
                                           FontWordCase{"Sans 10", 5, true, "Sans 10"}));

TEST(FmtClearRange, CutsRunsReachingIntoTheRange)
{
    FmtInfoList list = FmtParse("1@0 2@10");
    list.ClearFormatRange(3, 7, 1, false);
    EXPECT_EQ(FmtDescribe(list), "1@0 2@3 1@7 2@10");
    FmtInfoList ends = FmtParse("1@0 2@3 1@7 2@10");
    // Both runs only touch the range, one ending at 3 and the other beginning at 7, so a second
    // clear changes nothing.
    ends.ClearFormatRange(3, 7, 1, false);
    EXPECT_EQ(FmtDescribe(ends), "1@0 2@3 1@7 2@10");
    FmtInfoList inside = FmtParse("1@4 2@6");
    inside.ClearFormatRange(3, 7, 1, false);
    EXPECT_EQ(FmtDescribe(inside), "");
    FmtInfoList endCode = FmtParse("1@0 2@10");
    endCode.ClearFormatRange(3, 7, 2, false);
    EXPECT_EQ(FmtDescribe(endCode), "1@0 2@10");
}

TEST(FmtClearRange, FontTooRemovesTheWordFromFonts)
{
    FmtInfoList list = FmtParse("17@0'Sans_Bold_10' 18@10'Sans_Bold_10'");
    // The last argument extends the clear to font texts: the font run stays and loses only its
    // word Bold.
    list.ClearFormatRange(0, 10, 1, true);
    EXPECT_EQ(FontsOf(list), "17@0 Sans 10 | 18@10 Sans 10");
}

TEST(FmtClearRange, ReversedRangeIsRefused)
{
    FmtInfoList list = FmtParse("1@0 2@10");
    // A reversed range is not swapped into order; swapping 7 and 3 would have given 1@0 2@3 1@7
    // 2@10.
    list.ClearFormatRange(7, 3, 1, false);
    list.AddFormatRange(9, 2, 3, kBlack, nullptr, 100);
    EXPECT_EQ(FmtDescribe(list), "1@0 2@10");
}

TEST(FmtBreakSpans, InnerSpanBeginAndEndCutTheOuterRun)
{
    // A colour run with a font run opening and closing strictly inside it.
    FmtInfoList list = FmtParse("7@0#ff0000 17@3'Mono' 18@6'Mono' 8@10#ff0000");
    list.BreakSpanTagsRange();
    // The colour run is closed and reopened at 3 and again at 6. Its middle part then encloses the
    // font run exactly, and the other two lie outside it, so no span crosses another.
    EXPECT_EQ(FmtDescribe(list), "7@0 8@3 7@3 17@3 18@6 8@6 7@6 8@10");
    EXPECT_EQ(FmtCheckPaired(list), "");
    for (const FmtInfo& tag : list)
        if (tag.nType == 7 || tag.nType == 8) {
            EXPECT_EQ(tag.color.red, 65535);
        }
}

TEST(FmtBreakSpans, NonSpanTagsInsideAreLeftAlone)
{
    // Types 1 and 33 are not span-encoded, so the colour run around them needs no cut.
    FmtInfoList list = FmtParse("7@0#ff0000 1@3 33@4 34@5 2@6 8@10#ff0000");
    FmtInfoList before = list;
    list.BreakSpanTagsRange();
    EXPECT_EQ(FmtDescribe(list), FmtDescribe(before));
}

TEST(FmtBreakSpans, DeeplyNestedSpansStayBounded)
{
    FmtInfoList list;
    for (int i = 0; i < 300; ++i) {
        FmtInfo open = FmtTag(7, i);
        open.color = FmtRgb(i % 256, i / 256, 1);
        list.Append(open);
    }
    // Closes in reverse order, the innermost run at 701 and the outermost at 1000. Each run has
    // its own colour, so every end tag matches one begin tag.
    for (int i = 299; i >= 0; --i) {
        FmtInfo close = FmtTag(8, 1000 - i);
        close.color = FmtRgb(i % 256, i / 256, 1);
        list.Append(close);
    }
    list.BreakSpanTagsRange();
    // The list starts with 600 tags. Cutting each outer run at each inner tag would take 2 * 44850
    // cuts of two tags each, about 179400 more, so the cutting has to stop well before that to
    // stay under 75136.
    EXPECT_LE(list.size(), 16u * 600u + 65536u);
    EXPECT_TRUE(FmtIsOrdered(list));
}

TEST(FmtBreakTag, SplitsRunsAcrossTheOffset)
{
    FmtInfoList list = FmtParse("1@0 2@10 1@12 2@14");
    list.BreakFormattingTag(1, 5, 0, 0);
    // Only the run that spans 5 is split; the one from 12 to 14 begins after it.
    EXPECT_EQ(FmtDescribe(list), "1@0 2@5 1@5 2@10 1@12 2@14");
    FmtInfoList limited = FmtParse("1@0 2@10");
    // With 1 as the third argument the run whose begin tag stands at 0 is passed over, so nothing
    // is cut.
    limited.BreakFormattingTag(1, 5, 1, 0);
    EXPECT_EQ(FmtDescribe(limited), "1@0 2@10");
}
