// Randomized edits of rich texts: whatever the sequence, every tag, picture,
// link and anchor stays inside the content and in order, the segment walk
// reproduces the content, and nothing crashes or leaks. Fixed seeds keep
// failures reproducible; the sizes keep it fast under the sanitizers.
#include "RichText.h"

#include "StringUtf8.h"
#include "support/FmtTestUtil.h"
#include "support/RichTextTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A small generator of our own, so the sequence is the same everywhere.
class Rng
{
public:
    // Xorshift maps zero to zero, so a state of 0 would yield nothing but zeros. The added 1 keeps
    // seed 0 usable (state 1), and the multiplication moves small seeds such as 1 and 2 far apart.
    explicit Rng(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<uint32_t>(m_state >> 11);
    }
    // Uniform in [lo, hi].
    int In(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
    bool OneIn(int n) { return Next() % static_cast<uint32_t>(n) == 0; }

private:
    uint64_t m_state;
};

// Characters of one to four bytes, so that character and byte offsets drift apart. The # must stay
// last: RichMake turns it into a picture, and RandomPiece leaves it out by drawing up to index 6
// instead of 7.
const char* const kPieces[] = {"a", "b", " ", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "#"};

// Strings up to six entries of kPieces together. With rich false the result has no pictures, tags,
// links or anchors; empty content also returns before any are added.
RichText RandomPiece(Rng& rng, bool rich)
{
    std::string content;
    const int count = rng.In(0, 6);
    for (int i = 0; i < count; ++i) {
        int k = rng.In(0, rich ? 7 : 6);
        content += kPieces[k];
    }
    RichText piece = RichMake(content, rng.OneIn(3));
    const int total = piece.GetTotalLength();
    if (!rich || total == 0)
        return piece;
    // The draw below uses index 0 to 10, so a new entry here needs a higher upper bound there.
    static const int kTypes[] = {1, 3, 5, 7, 9, 15, 17, 23, 31, 11, 13};
    for (int n = rng.In(0, 3); n > 0; --n) {
        // end is drawn from start upwards because In needs hi >= lo; start == end gives an empty
        // range.
        int start = rng.In(0, total), end = rng.In(start, total);
        int type = kTypes[rng.In(0, 10)];
        GdkColor color = FmtRgb(rng.In(0, 1) * 255, 0, 128);
        piece.lstFmt.AddFormatRange(start, end, type, color, rng.OneIn(2) ? "Sans 10" : "Serif Bold 12",
                                    rng.OneIn(2) ? 150 : 100);
    }
    if (rng.OneIn(2)) {
        LinkInfo link;
        link.strURL = "http://example.org/";
        // Offset and length together stay within total: with total 6 and offset 4 the length is at
        // most 2. The offset may be total itself, which gives an empty link at the end.
        link.nOffset = rng.In(0, total);
        link.nLength = rng.In(0, total - link.nOffset);
        piece.lstLinks.Append(link, 0);
    }
    if (rng.OneIn(2))
        piece.lstAnchors.Insert(AnchorInfo{"x", rng.In(0, total)});
    return piece;
}

// Segments count characters of strText, without pictures. They may overlap, come unsorted or reach
// outside the text, since ReplaceMulti has to sort and cut them itself.
std::vector<DeleteSegment> RandomSegments(Rng& rng, RichText& rt)
{
    std::vector<DeleteSegment> segments;
    const int chars = Utf8CharCount(rt.strText);
    for (int n = rng.In(0, 3); n > 0; --n) {
        DeleteSegment seg;
        seg.nOffset = rng.In(-1, chars + 1);
        seg.nLength = rng.In(-1, 4);
        size_t start, len;
        Utf8CharRangeToBytes(rt.strText, seg.nOffset, seg.nLength, start, len);
        // One time in five a byte field gets an arbitrary value in place of the one that fits the
        // characters. ReplaceMulti goes by the characters, so the edit must still leave everything
        // consistent.
        seg.nBytePos = rng.OneIn(5) ? rng.In(-5, 1000) : static_cast<int>(start);
        seg.nByteLen = rng.OneIn(5) ? rng.In(-5, 1000) : static_cast<int>(len);
        segments.push_back(seg);
    }
    return segments;
}

// Walks the content run by run; the texts (with the line feeds that ended
// runs) must give the text back and every picture must come once.
std::string CheckWalk(RichText& rt, bool stopAtLineBreak)
{
    std::string text, rebuilt, font;
    PixbufRef pixbuf;
    GdkColor color{}, bkg{};
    bool bold, italic, underline, strike, lineEnd;
    size_t pictures = 0;
    // Allows one step per character or picture, one per tag and three to spare, so a walk that
    // stops advancing ends with a message instead of hanging the test.
    const int bound = rt.GetTotalLength() + static_cast<int>(rt.lstFmt.size()) + 3;
    int pos = 0, steps = 0;
    while (rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd,
                             stopAtLineBreak)) {
        if (++steps > bound)
            return "walk does not end";
        // A picture run adds no text. With stopAtLineBreak a line feed is consumed, left out of
        // text and reported through lineEnd, so it is put back here; without it the line feed
        // stays inside text.
        if (pixbuf)
            ++pictures;
        else
            rebuilt += text + (lineEnd ? "\n" : "");
        // The last run comes with pos set to -1, so its text has to be added before leaving.
        if (pos < 0)
            break;
    }
    if (rebuilt != rt.strText)
        return "walk gave \"" + rebuilt + "\" for \"" + rt.strText + "\"";
    if (pictures != rt.lstPictures.size())
        return "walk gave " + std::to_string(pictures) + " pictures of " + std::to_string(rt.lstPictures.size());
    return "";
}

// One random edit; returns its name for the failure message. problem
// receives what a query found wrong.
const char* RandomEdit(Rng& rng, RichText& rt, std::string& problem)
{
    const int total = rt.GetTotalLength();
    switch (rng.In(0, 9)) {
    case 0:
    case 1: {
        RichText piece = RandomPiece(rng, !rng.OneIn(3));
        rt.Insert(piece, rng.In(-2, total + 2));
        return "Insert";
    }
    case 2:
        // The -1 gives no byte position, so Delete has to find the place from the character
        // offset.
        rt.Delete(rng.In(-1, total + 1), rng.In(-1, 8), -1);
        return "Delete";
    case 3: {
        std::vector<DeleteSegment> segments = RandomSegments(rng, rt);
        RichText replacement = RandomPiece(rng, rng.OneIn(2));
        std::vector<std::string> removed;
        rt.ReplaceMulti(segments, replacement, rng.OneIn(2) ? &removed : nullptr);
        return "ReplaceMulti";
    }
    case 4: {
        RichText copy;
        rt.CopyTo(copy, rng.In(-1, total), rng.In(-1, total + 1));
        // The caller checks rt alone, so the copy is checked here. A sound copy may then go back
        // into rt, whose total still holds because the copy went to another object.
        problem = RichCheckInvariants(copy);
        if (!problem.empty())
            return "CopyTo (the copy)";
        if (rng.OneIn(2))
            rt.Insert(copy, rng.In(0, total));
        return "CopyTo";
    }
    case 5: {
        PixInfo pix;
        pix.strData = RichTestPng();
        rt.InsertPicture(rng.In(-1, total + 1), pix);
        return "InsertPicture";
    }
    case 6: {
        int start = rng.In(0, total), end = rng.In(start, total);
        if (rng.OneIn(2))
            rt.lstFmt.AddFormatRange(start, end, rng.OneIn(2) ? 1 : 7, FmtRgb(200, 0, 0), nullptr, 100);
        else
            rt.lstFmt.ClearFormatRange(start, end, 1, true);
        return "FormatRange";
    }
    case 7: {
        int start = 0, end = 0, offset = rng.In(-1, total + 1);
        // Just a successful call has to give a range inside the content. The two text queries
        // after it are run without looking at their results.
        if (rt.GetLineRangeFromOffset(offset, start, end) && !(0 <= start && start <= end && end <= total)) {
            problem = "line range " + std::to_string(start) + ".." + std::to_string(end);
            return "GetLineRangeFromOffset";
        }
        rt.AnyTextAtOffset(rng.In(-1, total), rng.In(-1, total));
        rt.GetTextAtOffset(rng.In(-1, total), rng.In(-1, total));
        return "queries";
    }
    // Draws 8 and 9 land here, so walks come up as often as inserts.
    default:
        problem = CheckWalk(rt, rng.OneIn(2));
        return "walk";
    }
}

}  // namespace

TEST(RichTextPropertyTest, RandomEditsKeepEverythingInsideAndInOrder)
{
    // Taken before any text exists. Every RichText of the test is gone again at the final
    // comparison, so the counts must match whatever was edited.
    const size_t registered = g_pixMan.GetCount();
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        Rng rng(seed);
        RichText rt = RandomPiece(rng, true);
        for (int step = 0; step < 300; ++step) {
            const char* edit = "Delete (trim)";
            // At least 121 long here, so a start of at most 90 leaves all 30 inside and each pass
            // shortens the content by 30.
            while (rt.GetTotalLength() > 120)
                rt.Delete(rng.In(0, 90), 30, -1);
            // Checked before the edit as well, so that a problem left by the trimming is reported
            // as such and not under the name of the next edit.
            std::string problem = RichCheckInvariants(rt);
            if (problem.empty())
                edit = RandomEdit(rng, rt, problem);
            if (problem.empty())
                problem = RichCheckInvariants(rt);
            if (problem.empty() && step % 4 == 0)
                problem = CheckWalk(rt, rng.OneIn(2));
            ASSERT_EQ(problem, "") << "seed " << seed << " step " << step << " after " << edit << ": "
                                   << RichDescribe(rt);
        }
    }
    EXPECT_EQ(g_pixMan.GetCount(), registered);
}

TEST(RichTextPropertyTest, HostileContentNeverCrashes)
{
    const size_t registered = g_pixMan.GetCount();
    // With both ends of int among them, offset plus length overflows unless the code guards the
    // sum.
    static const int kOffsets[] = {INT_MIN, -1, 0, 1, 2, 3, 7, 100, INT_MAX - 1, INT_MAX};
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        Rng rng(seed);
        for (int round = 0; round < 60; ++round) {
            RichText rt;
            std::string bytes;
            // Raw bytes, so the text need not be valid UTF-8 and may hold zero bytes.
            for (int n = rng.In(0, 12); n > 0; --n)
                bytes += static_cast<char>(rng.In(0, 255));
            rt.SetText(bytes);
            for (int n = rng.In(0, 3); n > 0; --n) {
                PixInfo pix;
                pix.nOffset = kOffsets[rng.In(0, 9)];
                pix.strData = rng.OneIn(2) ? RichTestPng() : bytes;
                rt.lstPictures.Push(pix);
            }
            for (int n = rng.In(0, 3); n > 0; --n) {
                LinkInfo link;
                link.strNoteID = "n";
                link.nOffset = kOffsets[rng.In(0, 9)];
                link.nLength = kOffsets[rng.In(0, 9)];
                rt.lstLinks.Append(link, 0);
                rt.lstAnchors.Push(AnchorInfo{"a", kOffsets[rng.In(0, 9)]});
                // Types from -2 to 36 go past those of kTypes on both sides, and the offsets come
                // in no order.
                rt.lstFmt.Append(FmtTag(rng.In(-2, 36), kOffsets[rng.In(0, 9)]));
            }
            if (rng.OneIn(3))
                rt.nTextLength = rng.In(-1, 50);  // a wrong cache from outside
            for (int step = 0; step < 6; ++step) {
                // Findings are dropped: with such lists the invariants need not hold, so the test
                // shows just that each call returns and that the pictures are released.
                std::string ignored;
                RandomEdit(rng, rt, ignored);
                CheckWalk(rt, rng.OneIn(2));
                int start, end;
                rt.GetLineRangeFromOffset(kOffsets[rng.In(0, 9)], start, end);
                rt.GetOffsetFromTextPos(kOffsets[rng.In(0, 9)], rng.OneIn(2));
                rt.Delete(kOffsets[rng.In(0, 9)], kOffsets[rng.In(0, 9)], rng.OneIn(4) ? 3 : -1);
                RichText copy;
                rt.CopyTo(copy, kOffsets[rng.In(0, 9)], kOffsets[rng.In(0, 9)]);
            }
        }
    }
    EXPECT_EQ(g_pixMan.GetCount(), registered);
}
