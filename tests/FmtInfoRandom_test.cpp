// Randomized edits on a formatting list alone: range edits, text edits and
// range copies, some with hostile offsets, keep every tag inside the content,
// in order and paired, and never crash.
#include "FmtInfo.h"
#include "support/FmtTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

// Applies random edits to formatting lists without any real text and checks the list after each
// one. RandomEditor holds a tag list and the length of an imagined text; each Step changes both
// alike, so RunRandomEdits can compare the tags with the content's bounds and check their order
// and, without bullets, their pairing. The last test instead feeds arbitrary codes and offsets to
// the list operations and checks only that they finish and that the list stays bounded. The seeds
// are fixed, so a failing run can be repeated.
class RandomEditor
{
public:
    RandomEditor(unsigned seed, bool bullets) : m_rng(seed), m_bBullets(bullets) {}

    // Both ends are included: Pick(0, 9) has ten outcomes. lo must not be above hi, which is why
    // callers pass a length that cannot drop below 0.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    // A position, now and then negative (callers clamp to the content
    // length, which the list does not know; negative values it clamps itself).
    int Position()
    {
        if (Pick(0, 30) == 0)
            return Pick(-50, -1);
        return Pick(0, m_nLength);
    }

    // Applies one edit and returns its description for the failure messages. A case that changes
    // the text's length must change m_nLength by the same amount, or the checks after the step
    // measure the tags against the wrong end.
    std::string Step()
    {
        // Sixteen codes, matching the Pick(0, 15) calls below; a new entry needs a new upper bound
        // there. 11 and 13 are absent because they are drawn only when bullets are on.
        static const int kinds[] = {0, 1, 3, 5, 7, 9, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33};
        static const char* fonts[] = {"Sans 10", "Serif Bold 12", "Mono,9", "Sans Italic 8", ""};
        int op = Pick(0, 9);
        // A paste can double the length, from 600 to 1200 at worst, so both inserting cases turn
        // into deletions above the limit. A replacement may still add up to eight characters.
        if (m_nLength > 600 && (op == 4 || op == 8))
            op = 5;  // keep the note small so that the test stays fast
        int a = Position(), b = Position();
        // About one reversed pair in eleven stays reversed, so that the add and clear cases also
        // meet ranges whose end lies before their start.
        if (a > b && Pick(0, 10) != 0)
            std::swap(a, b);
        char what[160];
        switch (op) {
        case 0:
        case 1:
        case 2: {
            // With bullets on, one add in six uses 11 or 13. These break the consistent order of
            // tags at one offset, so RunRandomEdits checks such runs less strictly.
            int type = m_bBullets && Pick(0, 5) == 0 ? (Pick(0, 1) ? 11 : 13) : kinds[Pick(0, 15)];
            // The choice of colours, fonts and amounts is small, so equal neighbours that have to
            // join come up often, as do different ones that have to cut each other.
            GdkColor color = FmtRgb(Pick(0, 2) * 120, 0, Pick(0, 1) * 255);
            const char* font = fonts[Pick(0, 4)];
            int value = 100 + 50 * Pick(0, 2);
            snprintf(what, sizeof what, "add %d [%d, %d]", type, a, b);
            m_list.AddFormatRange(a, b, type, color, font, value);
            break;
        }
        case 3: {
            // Every listed code but 0 is odd already, so this only turns 0 into 1 and leaves the
            // others as they are.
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
            // The count is cut to what is left after the position, so m_nLength cannot become
            // negative.
            int n = std::min(Pick(0, 12), m_nLength - at);
            snprintf(what, sizeof what, "delete %d at %d", n, at);
            m_list.OnTxtDelete(at, n);
            m_nLength -= n;
            break;
        }
        case 7: {
            int s = std::clamp(a, 0, m_nLength);
            // Clamping from s upward turns a reversed pair into an empty range at s, which makes
            // the replacement a plain insertion.
            int e = std::clamp(b, s, m_nLength);
            std::string text(Pick(0, 8), 'x');
            snprintf(what, sizeof what, "replace [%d, %d) by %d", s, e, (int)text.size());
            m_list.OnTxtReplaced(s, e, text.c_str());
            // Replacing five characters by eight adds 8 - 5 = 3; a shorter text gives a negative
            // change.
            m_nLength += (int)text.size() - (e - s);
            break;
        }
        case 8: {
            // Copy a stretch and paste it elsewhere, as rich-text copy and insert do.
            int s = std::clamp(a, 0, m_nLength);
            int n = std::clamp(b - a, 0, m_nLength - s);
            FmtInfoList piece;
            m_list.GetRange(piece, s, n);
            // Offsets in the piece count from its own start, so it is checked against n and not
            // against the length of the whole text.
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
        // The variable only has to be set, whatever its value. The step is printed before the
        // checks, so a failing step is the last one printed for its seed.
        if (getenv("FMT_RANDOM_TRACE"))
            printf("%s\n  before: %s\n  after:  %s\n", what.c_str(), FmtDescribe(before).c_str(),
                   FmtDescribe(ed.m_list).c_str());
        const FmtInfoList& list = ed.m_list;
        // A failed ASSERT returns from this function only, so the calling test goes on with its
        // next seed.
        ASSERT_EQ(FmtCheckInRange(list, ed.m_nLength), "") << "seed " << seed << " step " << i << ": " << what;
        for (size_t k = 1; k < list.size(); ++k)
            ASSERT_LE(list[k - 1].nOffset, list[k].nOffset) << "seed " << seed << " step " << i << ": " << what;
        if (!bullets) {
            ASSERT_TRUE(FmtIsOrdered(list)) << "seed " << seed << " step " << i << ": " << what << "\n"
                                            << FmtDescribe(list);
            ASSERT_EQ(FmtCheckPaired(list), "") << "seed " << seed << " step " << i << ": " << what;
        } else {
            // Random bullet tags make groups at one offset that have no
            // consistent order (13, 12 and 1 form a cycle); outside the bullet
            // kinds the order must hold.
            FmtComparator before;
            for (size_t k = 1; k < list.size(); ++k) {
                int a = list[k - 1].nType, b = list[k].nType;
                bool bullet = (a >= 11 && a <= 14) || (b >= 11 && b <= 14);
                // The order is broken only if the later tag sorts before the earlier one; tags
                // that compare equal pass in either order.
                ASSERT_TRUE(bullet || !before(list[k], list[k - 1]))
                    << "seed " << seed << " step " << i << ": " << what << "\n"
                    << FmtDescribe(list);
            }
        }
        ASSERT_LT(list.size(), 20000u) << "seed " << seed << " step " << i << ": " << what;
    }
}

}  // namespace

TEST(FmtRandomEdits, KeepTagsInRangeOrderedAndPaired)
{
    // The variable adds seeds to the five fixed ones: with "3" the seeds 1 to 8 run. Text that is
    // not a number counts as 0.
    unsigned extra = getenv("FMT_RANDOM_SEEDS") ? (unsigned)atoi(getenv("FMT_RANDOM_SEEDS")) : 0;
    for (unsigned seed = 1; seed <= 5 + extra; ++seed)
        RunRandomEdits(seed, false, 400);
}

TEST(FmtRandomEdits, WithBulletsKeepTagsInRangeAndSorted)
{
    unsigned extra = getenv("FMT_RANDOM_SEEDS") ? (unsigned)atoi(getenv("FMT_RANDOM_SEEDS")) : 0;
    for (unsigned seed = 11; seed <= 15 + extra; ++seed)
        RunRandomEdits(seed, true, 400);
}

// Lists as a client or a damaged file may deliver them: any codes, any
// offsets, any order. Every operation must finish without reading or writing
// out of bounds (the sanitizer build checks that) and without growing without
// bound.
TEST(FmtRandomEdits, HostileListsNeverCrash)
{
    std::mt19937 rng(99);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Half of the draws are plain offsets from 0 to 60; the rest are split evenly between INT_MAX,
    // INT_MIN and small negative numbers, so that sums such as offset plus length are tried at the
    // limits of int.
    auto anyInt = [&]() {
        switch (pick(0, 5)) {
        case 0:
            return INT_MAX;
        case 1:
            return INT_MIN;
        case 2:
            return pick(-1000, -1);
        default:
            return pick(0, 60);
        }
    };
    for (int round = 0; round < 300; ++round) {
        FmtInfoList list;
        int n = pick(0, 40);
        for (int i = 0; i < n; ++i) {
            FmtInfo tag = FmtTag(pick(-3, 40), pick(0, 4) == 0 ? anyInt() : pick(0, 60));
            tag.strFont = pick(0, 1) ? "Sans Bold" : "";
            tag.nValue = pick(0, 3) * 50;
            // Append puts the tag at the end whatever its offset, so the list starts out unsorted
            // and unpaired.
            list.Append(tag);
        }
        for (int op = 0; op < 12; ++op) {
            int a = anyInt(), b = anyInt(), type = pick(-3, 40);
            GdkColor c = FmtRgb(pick(0, 1) * 255, 0, 0);
            FmtInfoList piece;
            switch (pick(0, 13)) {
            case 0:
                list.AddFormatRange(a, b, type, c, pick(0, 1) ? "Serif,9" : nullptr, b);
                break;
            case 1:
                list.ClearFormatRange(a, b, type, pick(0, 1) == 1);
                break;
            case 2:
                list.ModifyFontFormatRange(a, b, pick(0, 1) ? 1 : 3, pick(0, 1) == 1);
                break;
            case 3:
                list.BreakSpanTagsRange();
                break;
            case 4:
                list.BreakFormattingTag(type, a, b, anyInt());
                break;
            case 5:
                list.OnTxtInsert(a, b, nullptr, pick(0, 1) == 1);
                break;
            case 6:
                list.OnTxtDelete(a, b);
                break;
            case 7:
                list.OnTxtReplaced(a, b, "\xE2\x82");
                break;  // a cut UTF-8 sequence
            case 8:
                list.GetRange(piece, a, b);
                list.Insert(piece, anyInt(), anyInt());
                break;
            case 9:
                list.FixFormattingList();
                break;
            case 10:
                list.AppendSorted(FmtTag(type, a), b);
                break;
            case 11:
                list.ClampOffsets(b);
                break;
            case 12:
                list.AnyFormattingWithinRange(type, a, b);
                list.IsRangeFormatted(a, b, type);
                break;
            default:
                list.Sort();
                break;
            }
            ASSERT_LT(list.size(), 100000u) << "round " << round << " op " << op;
        }
        std::string font;
        GdkColor c1, c2;
        bool f[6];
        list.GetStateUntil(anyInt(), font, c1, c2, f[0], f[1], f[2], f[3], f[4], f[5], pick(-2, 50), pick(0, 1));
        // Runs from one index before the list to one past it. The cast matters: compared with an
        // unsigned size, -1 would become a huge number and the loop would not run at all.
        for (int i = -1; i <= (int)list.size(); ++i) {
            list.FindClosingTag(i);
            list.FindOpeningTag(i);
            list.FindOppositeTag(pick(-3, 40), i, pick(0, 1) == 1, pick(0, 1) == 1, pick(-1, 40));
        }
    }
}
