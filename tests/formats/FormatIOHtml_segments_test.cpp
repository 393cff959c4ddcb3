// The segment list of the note serialisation against the straightforward
// form of the same rules, kept here as the oracle: a vector of owned
// segments into which every piece of markup is inserted one by one from the
// running position of its run. Random notes (in offset order and out of
// it, ties, offsets beyond the text and before zero, bullets, NULs, line
// breaks) must give the same HTML both ways, natively and for the export,
// and the runs in offset order must give the same segments.
#include "formats/FormatIOHtml.h"

#include "Base64.h"
#include "DocumentIterator.h"
#include "HtmlParser.h"
#include "LinkInfo.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "RecursiveTreeWalker.h"
#include "StringUtf8.h"
#include "formats/FormatIOHtmlWrite.h"
#include "support/DocOutline.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// --- the oracle -----------------------------------------------------------------

struct OracleSegment {
    // Holds the raw note text or finished markup; escaping and line breaks are applied only when
    // OracleToString writes the list out.
    std::string text;
    bool isText = true;
    // The number of characters the segment takes up in note offsets; -1 means not counted yet.
    int charLen = -1;
};

using OracleList = std::vector<OracleSegment>;

// Counts a segment once and keeps the result. Text counts its UTF-8 characters. Markup counts 0,
// except that an IMG element, in upper or lower case, counts 1, because a picture takes up one
// character of the note's offsets.
void CharLength(OracleSegment& segment)
{
    if (segment.charLen != -1)
        return;
    if (segment.isText)
        segment.charLen = Utf8CharCount(segment.text);
    else
        segment.charLen =
            (segment.text.size() >= 4 && g_ascii_strncasecmp(segment.text.c_str(), "<IMG", 4) == 0) ? 1 : 0;
}

// Searches onward from segment pos, which begins at offset charPos, for the segment where offset
// falls. Segments of length 0 are stepped over, so markup at a tie lands behind the markup already
// there, unless beforeMarkup asks to stop at the first of them at that offset. On success pos is
// the segment found and charPos its start; on failure pos is the list's size and charPos the
// offset where the content ends.
bool FindInsertPos(OracleList& list, int offset, int& pos, int& charPos, bool beforeMarkup)
{
    int start = charPos;
    for (size_t i = static_cast<size_t>(pos < 0 ? 0 : pos); i < list.size(); i++) {
        CharLength(list[i]);
        const int len = list[i].charLen;
        if (len > 0) {
            // The end is exclusive: with "ab" starting at 0, offset 2 is not inside it and the
            // search goes on past any markup that follows. An offset already behind start also
            // stops here, at the first segment with characters, because the search does not go
            // back.
            if (offset < start + len) {
                pos = static_cast<int>(i);
                charPos = start;
                return true;
            }
            start += len;
        } else if (beforeMarkup && offset == start) {
            // The start equals the offset here, so OracleInsert takes its boundary branch and
            // splits nothing.
            pos = static_cast<int>(i);
            charPos = start;
            return true;
        }
    }
    pos = static_cast<int>(list.size());
    charPos = start;
    return false;
}

// Puts one piece of markup at a character offset, between two segments or inside a text that is
// split for it. pos and charPos carry the place from one call to the next within a run. They
// belong together, charPos being the offset at which segment pos begins, so a new run must reset
// both to 0.
void OracleInsert(OracleList& list, const std::string& markup, int offset, int charLen, int& pos, int& charPos,
                  bool beforeMarkup)
{
    const int savedPos = pos;
    const int savedCharPos = charPos;
    if (!FindInsertPos(list, offset, pos, charPos, beforeMarkup)) {
        // The offset is exactly the end of the content. The position moves past the appended
        // segment, so a further beforeMarkup insert at this offset does not see it and is appended
        // behind it: two anchors alone at the end keep their order.
        if (offset == charPos) {
            list.push_back(OracleSegment{markup, false, charLen});
            pos = static_cast<int>(list.size());
            charPos += charLen;
        } else {
            // Beyond the end the markup is dropped. The failed search has moved the position to
            // the end, so it must be put back, or a later insert at a smaller offset would find
            // nothing.
            pos = savedPos;
            charPos = savedCharPos;
        }
        return;
    }
    const size_t at = static_cast<size_t>(pos);
    // On a boundary nothing is split, and pos stays on the inserted segment. The next insert at
    // this offset steps over it if its length is 0, or, with beforeMarkup, stops at it and goes in
    // front, which puts the later anchor first.
    if (offset == charPos) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), OracleSegment{markup, false, charLen});
        return;
    }
    OracleSegment& target = list[at];
    // With "abcd" at 0 and offset 1, the head is "a" with length 1 and the tail "bcd" with length
    // 3. An insert at 3 then starts from the markup at charPos 1, reaches the tail and cuts it
    // after 2 characters.
    const int before = offset - charPos;
    const size_t cut = Utf8CharToByteOffset(target.text, before);
    // Both halves are copied out before list[at] is overwritten, because target refers to that
    // element. The inserts below may move the vector's storage, so target must not be used after
    // them.
    OracleSegment head{target.text.substr(0, cut), true, before};
    OracleSegment tail{target.text.substr(cut), true, target.charLen - before};
    list[at] = std::move(head);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at + 1), OracleSegment{markup, false, charLen});
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at + 2), std::move(tail));
    pos = static_cast<int>(at + 1);
    charPos = offset;
}

// Continues behind each replacement, so text brought in by to is not searched again. from must not
// be empty, since an empty string matches at every position and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    // The size is compared first, as the unsigned subtraction would wrap for a text shorter than
    // the suffix.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string LineFeedsToBR(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A CR LF pair gives one break, and the extra i++ skips its line feed. A CR without a line
        // feed behind it in the same segment is kept as it is.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "<BR>\n";
            i++;
        } else if (text[i] == '\n') {
            out += "<BR>\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Turns each space at the start of a line into a non-breaking one and leaves spaces after the
// first other character alone. A line starts where the caller says so and again after a BR with
// its line feed; a bare line feed does not start one.
std::string NbspLineStarts(const std::string& text, bool atLineStart)
{
    std::string out;
    bool inLead = atLineStart;
    for (char c : text) {
        if (inLead && c == ' ') {
            out += "&nbsp;";
            continue;
        }
        // A tab does not end the lead, so a space after it is still converted. This needs the tabs
        // to be in the text still, which is why the caller replaces them afterwards.
        if (c != '\t')
            inLead = false;
        out += c;
        if (c == '\n' && EndsWith(out, "<BR>\n"))
            inLead = true;
    }
    return out;
}

std::string OracleToString(OracleList& list, bool isExport)
{
    // The first pass removes bullet characters from text that follows an LI. It starts at 1
    // because the first segment has no markup in front of it.
    for (size_t i = 1; i < list.size(); i++) {
        if (!list[i].isText)
            continue;
        bool afterLI = false;
        // Looks back over the whole unbroken row of markup, so an LI counts even when formatting
        // or a picture stands between it and the text. The nearest earlier text ends the search.
        for (size_t j = i; j-- > 0 && !list[j].isText;)
            if (list[j].text == "<LI>")
                afterLI = true;
        if (!afterLI)
            continue;
        ReplaceAll(list[i].text, "\xE2\x80\xA2", "");
        if (list[i].text.empty()) {
            // A text that was nothing but bullets goes away, and the markup on both sides becomes
            // one row. The same LI therefore reaches the next text too, and i steps back to
            // examine the segment that moved into this place.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            i--;
        }
    }
    std::string out;
    for (size_t i = 0; i < list.size(); i++) {
        if (!list[i].isText) {
            out += list[i].text;
            continue;
        }
        std::string text = list[i].text;
        // Escaping has to come before the line breaks are turned into BR, or the brackets of the
        // inserted BR would be escaped as well.
        HTMLParser::EscapeChars(text);
        // Text directly before the end of a list item loses all its line breaks, not just the
        // last. Directly means the very next segment: even a markup segment with empty text in
        // between leads to the other branch.
        if (i + 1 < list.size() && list[i + 1].text == "</LI>\n") {
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        } else {
            text = LineFeedsToBR(text);
        }
        if (isExport) {
            // Only the BR goes and its line feed stays. What remains no longer matches the line
            // start that NbspLineStarts looks for, so spaces behind that line feed stay plain.
            if (i > 0 && list[i - 1].text == "</p>" && text.compare(0, 4, "<BR>") == 0)
                text.erase(0, 4);
            text = NbspLineStarts(text, i == 0 || EndsWith(list[i - 1].text, "<BR>\n"));
            if (!g_strTabReplacement.empty())
                ReplaceAll(text, "\t", g_strTabReplacement);
        }
        out += text;
    }
    return out;
}

// The runs of the serialisation, inserted one by one.
std::string OracleSerialize(FormatIO_HTML& format, NoteNode& note, bool isExport, RecursiveTreeWalker& walker)
{
    // Pictures go in first because they take up characters: the offsets of links, formatting and
    // anchors count each picture as 1. Anchors go in last so that they can be placed in front of
    // the markup already at their offset.
    RichText& rt = note.pData->richText;
    OracleList list;
    if (!rt.strText.empty())
        list.push_back(OracleSegment{rt.strText, true, Utf8CharCount(rt.strText)});
    int pos = 0, charPos = 0;
    for (PixInfo& picture : rt.lstPictures) {
        std::string html;
        format.EncodePicture(note.strID, picture, html, isExport);
        // The length is passed as 1 whatever EncodePicture produced, so a picture that gives no
        // markup still holds its place.
        OracleInsert(list, html, picture.nOffset, 1, pos, charPos, false);
    }
    // Sorting changes the note itself, so callers pass a copy they can spare.
    rt.lstLinks.Sort();
    pos = charPos = 0;
    for (const LinkInfo& link : rt.lstLinks) {
        std::string html;
        format.EncodeHyperlinkStart(html, link, walker, note);
        OracleInsert(list, html, link.nOffset, 0, pos, charPos, false);
        // The end tag continues from the position of the start tag. With length 0 it steps over
        // the start tag and lands right behind it.
        OracleInsert(list, "</A>", link.nOffset + link.nLength, 0, pos, charPos, false);
    }
    pos = charPos = 0;
    for (const FmtInfo& tag : rt.lstFmt) {
        std::string html;
        format.EncodeFormattingTag(tag, html, isExport);
        OracleInsert(list, html, tag.nOffset, 0, pos, charPos, false);
    }
    rt.lstAnchors.Sort();
    pos = charPos = 0;
    for (const AnchorInfo& anchor : rt.lstAnchors)
        OracleInsert(list, "<A name=\"" + anchor.strName + "\" ></A>", anchor.nOffset, 0, pos, charPos, true);
    return OracleToString(list, isExport);
}

// --- random notes ------------------------------------------------------------------

class RandomNotes
{
public:
    // A fixed seed repeats the same notes on every run, so the round number in a failure message
    // leads back to its note.
    explicit RandomNotes(unsigned seed) : m_rng(seed) {}

    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(m_rng() % static_cast<unsigned>(n)); }

    std::string Text(int atoms)
    {
        // Besides ordinary characters the atoms include text that looks like markup, which must
        // come out escaped, a lone UTF-8 lead byte, and CR and LF both apart and together.
        static const char* const kAtoms[] = {
            "a",    "b",    " ",        "\n",           "\r",
            "\r\n", "<",    "&",        "\"",           ">",
            "'",    "\t",   "\xC3\xA9", "xyz",          "\xE2\x82\xAC",
            "<LI>", "\0",   "</LI>\n",  "\xE2\x80\xA2", "\xF0\x9F\x98\x80",
            "\xE2", "</p>",
        };
        std::string text;
        for (int i = 0; i < atoms; i++) {
            const char* atom = kAtoms[Below(sizeof(kAtoms) / sizeof(kAtoms[0]))];
            // The NUL atom has strlen 0 and would append nothing, so its length is given as 1.
            text.append(atom, *atom ? strlen(atom) : 1);
        }
        return text;
    }

    // Markup anywhere, in any order.
    void Scrambled(RichText& rt)
    {
        rt.Clear();
        rt.strText = Text(Below(40));
        // At most three pictures are added, so an offset of span, the character count plus 4, lies
        // beyond the content whatever is drawn. Tag offsets run from -2 to span, the others from
        // -1 to span, and link lengths from -2 to 5.
        const int span = Utf8CharCount(rt.strText) + 4;
        for (int i = Below(20); i > 0; i--) {
            FmtInfo tag;
            tag.nType = Below(3) == 0 ? FMT_BULLET_LINE_BEGIN + Below(2) : Below(36);
            tag.nOffset = Below(span + 3) - 2;
            tag.strFont = " Sans 9 ";
            rt.lstFmt.push_back(tag);
        }
        for (int i = Below(4); i > 0; i--)
            rt.lstLinks.push_back(Link(Below(span + 2) - 1, Below(8) - 2));
        for (int i = Below(4); i > 0; i--)
            rt.lstAnchors.push_back(Anchor(Below(span + 2) - 1));
        for (int i = Below(4); i > 0; i--)
            rt.lstPictures.push_back(Picture(Below(span + 2) - 1));
    }

    // Every run in offset order, with ties and some markup at or beyond the end.
    void Ordered(RichText& rt)
    {
        rt.Clear();
        rt.strText = Text(Below(50));
        const int chars = Utf8CharCount(rt.strText);
        for (int i = Below(4), offset = -1; i > 0; i--) {
            // Starting from -1 and growing by at least 1, the first picture can be at 0 and the
            // offsets rise strictly.
            offset += 1 + Below(4);
            if (offset > chars + static_cast<int>(rt.lstPictures.size()) + 1)
                break;
            rt.lstPictures.push_back(Picture(offset));
        }
        const int total = chars + static_cast<int>(rt.lstPictures.size());
        // Each link starts at or after the end of the one before it: after a link at 3 with length
        // 2, the next starts at 5 or later. Start and end tags thus form one rising run.
        for (int i = Below(5), offset = 0; i > 0 && offset <= total; i--) {
            const LinkInfo link = Link(offset + Below(4), Below(5));
            rt.lstLinks.push_back(link);
            offset = link.nOffset + link.nLength + Below(2);
        }
        for (int i = Below(25), offset = 0; i > 0; i--) {
            offset += Below(3) == 0 ? 0 : Below(3);
            FmtInfo tag;
            tag.nType = Below(3) == 0 ? FMT_BULLET_LINE_BEGIN + Below(2) : 1 + Below(34);
            // About one tag in twelve is put at the end or up to two beyond it, in between smaller
            // offsets, hence the sort below. The sort is stable so that tags at one offset keep
            // the order they were drawn in.
            tag.nOffset = Below(12) == 0 ? total + Below(3) : std::min(offset, total);
            rt.lstFmt.push_back(tag);
        }
        std::stable_sort(rt.lstFmt.begin(), rt.lstFmt.end(),
                         [](const FmtInfo& a, const FmtInfo& b) { return a.nOffset < b.nOffset; });
        for (int i = Below(4); i > 0; i--)
            rt.lstAnchors.push_back(Anchor(Below(total + 2)));
    }

private:
    LinkInfo Link(int offset, int length)
    {
        LinkInfo link;
        link.nOffset = offset;
        link.nLength = length;
        link.strURL = Below(2) ? "https://example.org/?a&b" : "";
        link.strNoteID = Below(2) ? "NoteIdNoteIdNoteIdNote" : "";
        return link;
    }

    AnchorInfo Anchor(int offset)
    {
        AnchorInfo anchor;
        anchor.strName = "a" + std::to_string(Below(3));
        anchor.nOffset = offset;
        return anchor;
    }

    PixInfo Picture(int offset)
    {
        PixInfo picture;
        picture.nOffset = offset;
        // About one picture in six has no bytes, to cover pictures that give no markup.
        if (Below(6))
            picture.strData = std::string(static_cast<size_t>(Below(60)) + 1, 'P');
        picture.strName = "p.png";
        picture.bPNG = true;
        return picture;
    }

    std::mt19937 m_rng;
};

class SegmentOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, "N"));
        note().EnsureDataAllocated();
        walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        format.m_pDoc = &doc;
        // This is a global, set so that the export has tabs to replace; TearDown empties it again
        // for the tests that follow.
        g_strTabReplacement = "&nbsp;&nbsp;";
    }
    void TearDown() override { g_strTabReplacement.clear(); }

    NoteNode& note() { return doc.GetNodeByIdx(0); }

    // The note serialised by the writer and by the oracle, each on its own copy.
    void ExpectSameAsOracle(bool isExport, int round)
    {
        // The two sides get separate copies because serialising can reorder the note's lists, and
        // the second side must not profit from a sort done by the first.
        NoteNode forWriter, forOracle;
        forWriter.CopyData(note());
        forOracle.CopyData(note());
        DocumentIterator it(doc);
        std::string html;
        format.SerializeNoteContents(forWriter, isExport, it, walker, html);
        // A fatal failure leaves this helper but not the loop that calls it, so later rounds still
        // run and report.
        ASSERT_EQ(html, OracleSerialize(format, forOracle, isExport, walker))
            << "round " << round << (isExport ? " (export)" : "");
    }

    // Rounds of random notes, native and for the export.
    void CompareRandomNotes(unsigned seed, void (RandomNotes::*make)(RichText&))
    {
        RandomNotes random(seed);
        for (int round = 0; round < 1500; round++) {
            (random.*make)(note().pData->richText);
            ExpectSameAsOracle(false, round);
            ExpectSameAsOracle(true, round);
        }
    }

    // Declared before format, which is given its address, so that it outlives it on destruction.
    NoteDocument doc;
    RecursiveTreeWalker walker;
    FormatIO_HTML format;
};

TEST_F(SegmentOrderTest, ScrambledMarkupGivesTheOneByOneHtml)
{
    CompareRandomNotes(1, &RandomNotes::Scrambled);
}

TEST_F(SegmentOrderTest, MarkupInOffsetOrderGivesTheOneByOneHtml)
{
    CompareRandomNotes(2, &RandomNotes::Ordered);
}

// The segments themselves, not only their HTML: a list built in one pass
// equals the one the oracle inserts into, text and character counts
// included.
TEST(SegmentList, RunsInOffsetOrderGiveTheOneByOneSegments)
{
    RandomNotes random(3);
    for (int round = 0; round < 2000; round++) {
        const std::string text = random.Text(random.Below(30));
        OracleList oracle;
        if (!text.empty())
            oracle.push_back(OracleSegment{text, true, Utf8CharCount(text)});
        FormatIO_HTML::tSegmentList list;
        list.Start(text);
        const int chars = Utf8CharCount(text);
        for (int run = 0; run < 3; run++) {
            // The third run behaves like the anchors and goes in front of markup left by the first
            // two.
            const bool before = run == 2;
            int pos = 0, charPos = 0, oraclePos = 0, oracleCharPos = 0;
            for (int i = random.Below(8), offset = 0; i > 0; i--) {
                offset += random.Below(3);
                const std::string markup = "<m" + std::to_string(run) + "." + std::to_string(i) + ">";
                list.Insert(markup, offset, 0, pos, charPos, before);
                OracleInsert(oracle, markup, offset, 0, oraclePos, oracleCharPos, before);
                // An insert at chars + 1 is dropped by the oracle and the run goes on from the
                // restored position. The first offset beyond that ends the run, after it has been
                // tried as well.
                if (offset > chars + 1)
                    break;
            }
        }
        const std::vector<FormatIO_HTML::tSegment>& segments = list.Finish();
        // Ends the test on a different count, as the loop below indexes both lists by the oracle's
        // size.
        ASSERT_EQ(segments.size(), oracle.size()) << "round " << round;
        for (size_t i = 0; i < oracle.size(); i++) {
            CharLength(oracle[i]);
            EXPECT_EQ(list.Bytes(segments[i]), oracle[i].text) << "round " << round << " segment " << i;
            EXPECT_EQ(bool(segments[i].isText), oracle[i].isText) << "round " << round << " segment " << i;
            EXPECT_EQ(segments[i].charLen, oracle[i].charLen) << "round " << round << " segment " << i;
        }
    }
}

std::string Joined(FormatIO_HTML::tSegmentList& list)
{
    std::string bytes;
    for (const FormatIO_HTML::tSegment& segment : list.Finish())
        bytes += list.Bytes(segment);
    return bytes;
}

// Ties at one offset: markup of later runs after earlier markup, anchors
// before it and last first, except at the end of the content when nothing
// was there yet.
TEST(SegmentList, TiesAtOneOffset)
{
    struct Markup {
        const char* bytes;
        int offset;
        bool beforeMarkup;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Markup>> runs;
        const char* html;
    };
    // In "anchors inside", f splits the text, a1 stops at f and goes in front of it, then a2 stops
    // at a1 and goes in front of that. In "anchors alone at the end" there is nothing to stop at,
    // so a1 is appended, the position moves past it, and a2 follows.
    const Case cases[] = {
        {"inside",
         {{{"<l1>", 1, false}, {"<l2>", 1, false}}, {{"<f1>", 1, false}, {"<f2>", 1, false}}},
         "a<l1><l2><f1><f2>b"},
        {"start", {{{"<l1>", 0, false}, {"<l2>", 0, false}}, {{"<f1>", 0, false}}}, "<l1><l2><f1>ab"},
        {"end", {{{"<l1>", 2, false}, {"<l2>", 2, false}}, {{"<f1>", 2, false}}}, "ab<l1><l2><f1>"},
        {"anchors inside", {{{"<f>", 1, false}}, {{"<a1>", 1, true}, {"<a2>", 1, true}}}, "a<a2><a1><f>b"},
        {"anchors before markup at the end",
         {{{"<f>", 2, false}}, {{"<a1>", 2, true}, {"<a2>", 2, true}}},
         "ab<a2><a1><f>"},
        {"anchors alone at the end", {{{"<a1>", 2, true}, {"<a2>", 2, true}}}, "ab<a1><a2>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "ab";
        FormatIO_HTML::tSegmentList list;
        list.Start(text);
        for (const std::vector<Markup>& run : c.runs) {
            // Each run searches from the beginning again, as its offsets start over.
            int pos = 0, charPos = 0;
            for (const Markup& markup : run)
                list.Insert(markup.bytes, markup.offset, 0, pos, charPos, markup.beforeMarkup);
        }
        EXPECT_EQ(Joined(list), c.html);
    }
}

}  // namespace
