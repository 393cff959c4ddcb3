// Randomized edits on a formatting list alone: range edits, text edits and
// range copies, some with hostile offsets, keep every tag inside the content,
// in order and paired, and never crash.
#include "FmtInfo.h"
#include "support/FmtTestUtil.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class RandomEditor {
public:
    RandomEditor(unsigned seed, bool bullets) : m_rng(seed), m_bBullets(bullets) {}

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    // A position, now and then negative (callers clamp to the content
    // length, which the list does not know; negative values it clamps itself).
    int Position()
    {
        if (Pick(0, 30) == 0)
            return Pick(-50, -1);
        return Pick(0, m_nLength);
    }

    std::string Step()
    {
        static const int kinds[] = {0, 1, 3, 5, 7, 9, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33};
        static const char* fonts[] = {"Sans 10", "Serif Bold 12", "Mono,9", "Sans Italic 8", ""};
        int op = Pick(0, 9);
        if (m_nLength > 1500 && (op == 4 || op == 8))
            op = 5; // keep the note small so that the test stays fast
        int a = Position(), b = Position();
        if (a > b && Pick(0, 10) != 0)
            std::swap(a, b);
        char what[160];
        switch (op) {
        case 0:
        case 1:
        case 2: {
            int type = m_bBullets && Pick(0, 5) == 0 ? (Pick(0, 1) ? 11 : 13) : kinds[Pick(0, 15)];
            GdkColor color = FmtRgb(Pick(0, 2) * 120, 0, Pick(0, 1) * 255);
            const char* font = fonts[Pick(0, 4)];
            int value = 100 + 50 * Pick(0, 2);
            snprintf(what, sizeof what, "add %d [%d, %d]", type, a, b);
            m_list.AddFormatRange(a, b, type, color, font, value);
            break;
        }
        case 3: {
            int type = kinds[Pick(0, 15)] | 1;
            snprintf(what, sizeof what, "clear %d [%d, %d]", type, a, b);
            m_list.ClearFormatRange(a, b, type, Pick(0, 1) == 1);
            break;
        }
        case 4: {
            int n = Pick(0, 20);
            int at = std::clamp(a, 0, m_nLength);
            snprintf(what, sizeof what, "insert %d at %d", n, at);
            m_list.OnTxtInsert(at, n, nullptr, Pick(0, 1) == 1);
            m_nLength += n;
            break;
        }
        case 5:
        case 6: {
            int at = std::clamp(a, 0, m_nLength);
            int n = std::min(Pick(0, 12), m_nLength - at);
            snprintf(what, sizeof what, "delete %d at %d", n, at);
            m_list.OnTxtDelete(at, n);
            m_nLength -= n;
            break;
        }
        case 7: {
            int s = std::clamp(a, 0, m_nLength);
            int e = std::clamp(b, s, m_nLength);
            std::string text(Pick(0, 8), 'x');
            snprintf(what, sizeof what, "replace [%d, %d) by %d", s, e, (int)text.size());
            m_list.OnTxtReplaced(s, e, text.c_str());
            m_nLength += (int)text.size() - (e - s);
            break;
        }
        case 8: {
            // Copy a stretch and paste it elsewhere, as rich-text copy and insert do.
            int s = std::clamp(a, 0, m_nLength);
            int n = std::clamp(b - a, 0, m_nLength - s);
            FmtInfoList piece;
            m_list.GetRange(piece, s, n);
            EXPECT_EQ(FmtCheckInRange(piece, n), "") << "copy [" << s << ", +" << n << "]";
            int at = Pick(0, m_nLength);
            snprintf(what, sizeof what, "paste %d from %d at %d", n, s, at);
            m_list.Insert(piece, at, n);
            m_nLength += n;
            break;
        }
        default:
            snprintf(what, sizeof what, "fix");
            m_list.FixFormattingList();
            break;
        }
        return what;
    }

    FmtInfoList m_list;
    int m_nLength = 200;

private:
    std::mt19937 m_rng;
    bool m_bBullets;
};

void RunRandomEdits(unsigned seed, bool bullets, int steps)
{
    RandomEditor ed(seed, bullets);
    for (int i = 0; i < steps; ++i) {
        FmtInfoList before = ed.m_list;
        std::string what = ed.Step();
        if (getenv("FMT_RANDOM_TRACE"))
            printf("%s\n  before: %s\n  after:  %s\n", what.c_str(), FmtDescribe(before).c_str(),
                   FmtDescribe(ed.m_list).c_str());
        const FmtInfoList& list = ed.m_list;
        ASSERT_EQ(FmtCheckInRange(list, ed.m_nLength), "") << "seed " << seed << " step " << i << ": " << what;
        for (size_t k = 1; k < list.size(); ++k)
            ASSERT_LE(list[k - 1].nOffset, list[k].nOffset) << "seed " << seed << " step " << i << ": " << what;
        if (!bullets) {
            ASSERT_TRUE(FmtIsOrdered(list)) << "seed " << seed << " step " << i << ": " << what << "\n"
                                            << FmtDescribe(list);
            ASSERT_EQ(FmtCheckPaired(list), "") << "seed " << seed << " step " << i << ": " << what;
        } else {
            FmtInfoList again = list;
            again.Sort();
            ASSERT_EQ(FmtDescribe(again), FmtDescribe(list)) << "seed " << seed << " step " << i << ": " << what;
        }
        ASSERT_LT(list.size(), 20000u) << "seed " << seed << " step " << i << ": " << what;
    }
}

} // namespace

TEST(FmtRandomEdits, KeepTagsInRangeOrderedAndPaired)
{
    unsigned extra = getenv("FMT_RANDOM_SEEDS") ? (unsigned)atoi(getenv("FMT_RANDOM_SEEDS")) : 0;
    for (unsigned seed = 1; seed <= 6 + extra; ++seed)
        RunRandomEdits(seed, false, 600);
}

TEST(FmtRandomEdits, WithBulletsKeepTagsInRangeAndSorted)
{
    unsigned extra = getenv("FMT_RANDOM_SEEDS") ? (unsigned)atoi(getenv("FMT_RANDOM_SEEDS")) : 0;
    for (unsigned seed = 11; seed <= 16 + extra; ++seed)
        RunRandomEdits(seed, true, 600);
}
