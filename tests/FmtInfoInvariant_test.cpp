// The debug check of a tag list's invariants: offsets in order and inside
// the text. The sanitizer build is a Debug build, so there every range
// operation and deletion runs it; here it is shown to catch what it should.
#include "FmtInfo.h"

#include "support/FmtTestUtil.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

FmtInfoList Tags(std::initializer_list<std::pair<int, int>> typeOffsets)
{
    FmtInfoList list;
    for (const auto& [type, offset] : typeOffsets)
        list.Append(FmtTag(type, offset));
    return list;
}

TEST(FmtInfoInvariant, AssertValidAcceptsOrderedOffsetsInsideTheText)
{
    Tags({}).AssertValid(0);
    Tags({{FMT_BOLD_BEGIN, 0}, {FMT_ITALIC_BEGIN, 0}, {FMT_ITALIC_END, 4}, {FMT_BOLD_END, 4}}).AssertValid(4);
    // Without a length only the order counts.
    Tags({{FMT_BOLD_BEGIN, -3}, {FMT_BOLD_END, INT_MAX}}).AssertValid(-1);
}

TEST(FmtInfoInvariantDeathTest, AssertValidStopsAtOffsetsOutOfOrderOrOutsideTheText)
{
    const struct {
        const char* what;
        FmtInfoList list;
        int length;
    } cases[] = {
        {"out of order", Tags({{FMT_BOLD_BEGIN, 5}, {FMT_BOLD_END, 3}}), -1},
        {"past the end", Tags({{FMT_BOLD_BEGIN, 0}, {FMT_BOLD_END, 4}}), 3},
        {"before the start", Tags({{FMT_BOLD_BEGIN, -1}, {FMT_BOLD_END, 2}}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEBUG_DEATH(c.list.AssertValid(c.length), "");
    }
}

}  // namespace
