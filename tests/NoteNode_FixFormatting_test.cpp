// The one-pass tag repair must give exactly what removing tags one at a time
// gives; lists holding a type below 1 take the one-at-a-time walk, so a
// type-0 tag at the end (always removed, never a partner) shows that walk's
// result for the rest of the list.
#include "FmtInfo.h"
#include "NoteNode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

FmtInfo Tag(int type, int offset, int variant)
{
    FmtInfo t;
    t.nType = type;
    t.nOffset = offset;
    t.color.red = static_cast<uint16_t>(variant * 1000);
    t.strFont = variant ? "Sans " + std::to_string(variant) : "";
    t.nValue = (variant % 3 == 0) ? 100 : 100 + variant * 25;
    return t;
}

std::string Describe(const FmtInfoList& tags)
{
    std::string s;
    for (const FmtInfo& t : tags)
        s += std::to_string(t.nType) + "@" + std::to_string(t.nOffset) + "/" + t.strFont + "/" +
             std::to_string(t.color.red) + "/" + std::to_string(t.nValue) + " ";
    return s;
}

std::string Repair(const std::vector<FmtInfo>& tags, bool slow)
{
    NoteNode note;
    note.EnsureDataAllocated();
    for (const FmtInfo& t : tags)
        note.pData->richText.lstFmt.push_back(t);
    if (slow)
        note.pData->richText.lstFmt.push_back(Tag(0, 0, 0));
    note.FixFormatting(nullptr);
    return Describe(note.pData->richText.lstFmt);
}

}  // namespace

TEST(NoteNodeFixFormatting, OnePassMatchesOneAtATimeOnRandomLists)
{
    std::mt19937 rng(20261221);
    for (int round = 0; round < 2000; ++round) {
        std::vector<FmtInfo> tags;
        const int count = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < count; ++k) {
            // Few families and variants, so pairs, strays and same-type runs all occur.
            static const int kTypes[] = {1, 2, 13, 14, 15, 16, 25, 26, 31, 32, 33, 34, 11, 12};
            const int type = kTypes[rng() % (sizeof(kTypes) / sizeof(kTypes[0]))];
            tags.push_back(Tag(type, k, static_cast<int>(rng() % 3)));
        }
        ASSERT_EQ(Repair(tags, false), Repair(tags, true)) << "round " << round;
    }
}

TEST(NoteNodeFixFormatting, ManyUnclosedTagsAreRemovedInOnePass)
{
    // A hostile client note: 40,000 unclosed superscripts around one valid pair.
    std::vector<FmtInfo> tags;
    tags.push_back(Tag(FMT_BOLD_BEGIN, 0, 0));
    for (int k = 0; k < 40000; ++k)
        tags.push_back(Tag(FMT_SUPERSCRIPT_BEGIN, k, 0));
    tags.push_back(Tag(FMT_BOLD_END, 40000, 0));
    NoteNode note;
    note.EnsureDataAllocated();
    for (const FmtInfo& t : tags)
        note.pData->richText.lstFmt.push_back(t);
    note.FixFormatting(nullptr);
    ASSERT_EQ(note.pData->richText.lstFmt.size(), 2u);
    EXPECT_EQ(note.pData->richText.lstFmt[0].nType, FMT_BOLD_BEGIN);
    EXPECT_EQ(note.pData->richText.lstFmt[1].nType, FMT_BOLD_END);
}
