/*
 * Checks the built-in icon table from three sides: the lookups between names and indexes, the
 * shape of the XPM images, and the generator script whose output the stored table must equal. The
 * literal name list fixes each index to its name, and the round-trip test then shows that a name
 * leads back to the same index. Indexes run from 0 to 99, and the image test first checks the
 * header and row lengths by hand and then lets gdk-pixbuf parse the data.
 */
#include "Icons.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

TEST(Icons, TableHasOneHundredIcons)
{
    // The count is available from a function and from a variable, and both must agree with the 100
    // that the loops below use as their limit.
    EXPECT_EQ(InternalIcon_GetImageCount(), 100);
    EXPECT_EQ(nIntIconsCount, 100);
}

TEST(Icons, NameAndIndexLookups)
{
    struct Case {
        const char* name;
        int index;
    };
    // The -1 rows show that a match is exact: other case, a trailing blank, an empty name and a
    // null pointer are all misses.
    const Case cases[] = {
        {"blank", 0},  {"folder", 1},  {"star_yellow", 8}, {"bullet_black", 16}, {"tux", 97},
        {"cross", 99}, {"Folder", -1}, {"", -1},           {"folder ", -1},      {nullptr, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InternalIcon_Name2Index(c.name), c.index) << (c.name ? c.name : "(null)");
        if (c.index >= 0) {
            EXPECT_STREQ(InternalIcon_Index2Name(c.index), c.name);
        }
    }
}

TEST(Icons, PersistentNamesInOrder)
{
    // Documents store these names; neither they nor their order may change.
    const char* expected[] = {
        "blank",         "folder",        "help",        "lock",          "new_dir",      "recycle",
        "clip",          "star",          "star_yellow", "flag_blue",     "flag_green",   "flag_red",
        "flag_pink",     "flag_purple",   "flag_orange", "flag_yellow",   "bullet_black", "bullet_blue",
        "bullet_green",  "bullet_orange", "bullet_pink", "bullet_purple", "bullet_red",   "bullet_white",
        "bullet_yellow", "asterisk",      "go_up",       "go_down",       "go_next",      "go_previous",
        "binoculars",    "film",          "blog",        "tag_markup",    "edit",         "basket",
        "bell",          "bomb",          "bookmark",    "briefcase",     "bug",          "cake",
        "date",          "car",           "cards",       "chart_bar",     "chart_pie",    "tick",
        "paste",         "clock",         "clock_red",   "comments",      "computer",     "book_open",
        "error",         "exclamation",   "eye",         "thumb_down",    "thumb_up",     "group",
        "heart",         "hourglass",     "house",       "images",        "picture",      "lightbulb",
        "lightning",     "link",          "key",         "wand",          "zoom",         "user_gray",
        "user",          "user_orange",   "user_suit",   "user_green",    "user_female",  "user_edit",
        "status_online", "rosette",       "coins",       "money_yen",     "money_pound",  "money_euro",
        "money_dollar",  "music",         "painbrush",   "paintcan",      "palette",      "pencil",
        "printer",       "rainbow",       "cart",        "cancel",        "sun",          "wrench",
        "lorry",         "tux",           "compress",    "cross",
    };
    // The loop reads exactly 100 entries, so the list must have that length. A comma left out
    // between two names would join them into one literal and leave 99.
    static_assert(sizeof(expected) / sizeof(expected[0]) == 100);
    for (int i = 0; i < 100; i++)
        EXPECT_STREQ(InternalIcon_Index2Name(i), expected[i]) << i;
}

TEST(Icons, IndexOutsideTableGivesEmptyNameAndNoImage)
{
    // -1 is what a failed name lookup returns, so passing it straight on must be harmless; 100 is
    // the first index past the end.
    for (int index : {-1, 100, 1000}) {
        EXPECT_STREQ(InternalIcon_Index2Name(index), "") << index;
        EXPECT_EQ(InternalIcon_GetFromIdx(index), nullptr) << index;
    }
}

TEST(Icons, FirstIconHeader)
{
    const char** xpm = InternalIcon_GetFromIdx(0);
    ASSERT_NE(xpm, nullptr);
    EXPECT_STREQ(xpm[0], "16 16 11 1");
}

TEST(Icons, NamesAreDistinctAndRoundTrip)
{
    std::set<std::string> names;
    for (int i = 0; i < 100; i++) {
        std::string name = InternalIcon_Index2Name(i);
        EXPECT_FALSE(name.empty()) << i;
        // The second member of insert's result is false when the name is already in the set.
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(InternalIcon_Name2Index(name.c_str()), i);
    }
}

TEST(Icons, EveryImageIsValidSixteenBySixteenXpm)
{
    for (int i = 0; i < 100; i++) {
        const char** xpm = InternalIcon_GetFromIdx(i);
        ASSERT_NE(xpm, nullptr) << i;
        int w = 0, h = 0, colours = 0, cpp = 0;
        ASSERT_EQ(std::sscanf(xpm[0], "%d %d %d %d", &w, &h, &colours, &cpp), 4) << i;
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
        EXPECT_GE(colours, 3) << InternalIcon_Index2Name(i);
        EXPECT_LE(colours, 256);
        EXPECT_TRUE(cpp == 1 || cpp == 2);
        // The rows follow the header and one line per colour. With "16 16 11 1" they are xpm[12]
        // to xpm[27], 16 characters each; two characters per pixel make 32.
        for (int row = 0; row < 16; row++)
            EXPECT_EQ(std::string(xpm[1 + colours + row]).size(), static_cast<size_t>(16 * cpp));

        // The call returns a reference owned by the caller, which the pointer drops at the end of
        // each pass.
        std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pix(gdk_pixbuf_new_from_xpm_data(xpm), g_object_unref);
        ASSERT_NE(pix, nullptr) << InternalIcon_Index2Name(i);
        EXPECT_EQ(gdk_pixbuf_get_width(pix.get()), 16);
        EXPECT_EQ(gdk_pixbuf_get_height(pix.get()), 16);
    }
}

TEST(Icons, GeneratedTableMatchesGenerator)
{
    const std::string root = ZT_SOURCE_DIR;
    std::string generated;
    ChildOptions options;
    options.stderrTo = ChildOptions::Stderr::kInherit;
    ASSERT_TRUE(RunProgram({ZT_PYTHON, root + "/scripts/gen_icons.py"}, "", generated, options));
    const std::string stored = TempDir::ReadFile(root + "/lib/ZtLib/IconsTable.cpp");
    // The comparison is exact, so a hand edit of the table fails just as a changed generator does.
    EXPECT_EQ(generated, stored) << "run: python3 scripts/gen_icons.py > lib/ZtLib/IconsTable.cpp";
}
