/*
 * Feeds HTML to the tokenizer, whole and in pieces, and compares the callbacks it makes with
 * expected lists; then tests the static helpers for entities, URIs, white space and attributes.
 * RecordingParser turns each callback into a line of text, so one vector comparison checks kind,
 * content and order together. An input has to go through Clear, Parse and Finalize in that order,
 * because text at the end is delivered only by Finalize. One table of cases serves two tests,
 * unsplit and split. The helpers work on strings alone and need no parser.
 */
#include "HtmlParser.h"

#include "support/DocLogCapture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes every callback as one line: "T:text", "B:name|params|/" (the "/"
// only for self-closing tags), "E:name", "C:text", each followed by "@" and
// the cumulative offset at the time of the callback.
class RecordingParser : public HTMLParser
{
public:
    std::vector<std::string> events;
    // Off by default so that the expected lists in the table need no offsets; the tests about
    // positions and chunks turn it on before running.
    bool recordOffsets = false;

    void SetLiteralPre(bool on) { m_bLiteralPre = on; }
    void SetStripWhiteSpace(bool on) { m_bStripWhiteSpace = on; }
    void SetCharset(const std::string& charset) { m_strCharset = charset; }
    bool InsidePre() const { return m_bInsidePre; }
    bool InsideTag() const { return m_bInsideTag; }
    const std::string& Token() const { return m_strToken; }

    // Clear, every chunk, Finalize: the calling order of one input.
    void Run(const std::vector<std::string>& chunks)
    {
        // The mode flags are set before Run, so Clear has to leave them alone.
        Clear();
        for (const std::string& chunk : chunks)
            Parse(chunk.data(), (int)chunk.size());
        Finalize();
    }

protected:
    void OnTagBegin(const char* name, const char* params, bool selfClosing) override
    {
        // The second bar is written even without parameters, so <b> gives "B:b||" and <br/> gives
        // "B:br||/".
        Add(std::string("B:") + name + "|" + params + (selfClosing ? "|/" : "|"));
    }
    void OnTagEnd(const char* name) override { Add(std::string("E:") + name); }
    void OnComment(const char* text) override { Add(std::string("C:") + text); }
    void OnText(std::string& text) override { Add("T:" + text); }

private:
    void Add(std::string line)
    {
        if (recordOffsets)
            line += "@" + std::to_string(GetCurrentCumulativeOffset());
        events.push_back(std::move(line));
    }
};

// Each call uses a new parser, because the state inside <pre> survives Clear and could leak from
// one input into the next.
std::vector<std::string> Tokenize(const std::string& html, bool literalPre = false, bool strip = false)
{
    RecordingParser p;
    p.SetLiteralPre(literalPre);
    p.SetStripWhiteSpace(strip);
    p.Run({html});
    return p.events;
}

typedef std::vector<std::string> Events;

// The two flags come last and have defaults, so most rows can leave them out.
struct TokenCase {
    const char* name;
    std::string html;
    Events expected;
    bool literalPre = false;
    bool strip = false;
};

// About a million characters (1048576), kept in one place because several tests build both their
// input and the expected result from it.
const std::string kGiant(1 << 20, 'v');

const std::vector<TokenCase>& TokenCases()
{
    // Some rows fix less obvious rules. A ">" inside a comment ends it as a tag named "!--". In
    // "<>ab>c" the first ">" does not close the tag, so its name is "ab". Entities stay undecoded
    // here. The row with NUL bytes needs the explicit length 8: text keeps its NUL because it
    // arrives as a std::string, but the tag name is a char pointer and reads as just "c".
    static const std::vector<TokenCase> cases = {
        {"TextTagText", "a<b>c", {"T:a", "B:b||", "T:c"}},
        {"Attributes", "<a href=\"x\" name='y'>", {"B:a|href=\"x\" name='y'|"}},
        {"GreaterInsideQuotes", "<a href='x>y'>", {"B:a|href='x>y'|"}},
        {"OtherQuoteInsideQuotes", "<a t=\"it's\">z", {"B:a|t=\"it's\"|", "T:z"}},
        {"SelfClosingWithoutParams", "<br/>", {"B:br||/"}},
        {"SelfClosingWithParams", "<img src='p' />", {"B:img|src='p' |/"}},
        {"EndTagKeepsEverythingAfterSlash", "</b foo>", {"E:b foo"}},
        {"NameEndsAtLineFeed", "<p\nclass='x'>", {"B:p|class='x'|"}},
        {"TabDoesNotSeparate", "<p\tx>", {"B:p\tx||"}},
        {"Comment", "<!-- x -->", {"C: x "}},
        {"EmptyComment", "<!---->", {"C:"}},
        {"OverlappingCommentMarkers", "<!--->", {"C:"}},
        {"QuotesInsideCommentDoNothing", "<!-- it's -->t", {"C: it's ", "T:t"}},
        {"GreaterInsideCommentEndsIt", "<!-- a > b -->", {"B:!--|a |", "T: b -->"}},
        {"Cdata", "<![CDATA[a<b>c]]>", {"T:a<b>c"}},
        {"CdataWithQuotesAndGreater", "x<![CDATA[a>\"'>]]>y", {"T:x", "T:a>\"'>", "T:y"}},
        {"ShortCdataOpeningIsATag", "<![CDATA[>", {"B:![CDATA[||"}},
        {"EmptyCdata", "<![CDATA[]]>z", {"T:z"}},
        {"EmptyAngleBracketsOpenATag", "<>ab>c", {"B:ab||", "T:c"}},
        {"BlankAfterLessThanIsText", "x < y >z", {"T:x ", "T: y z"}},
        {"SlashAloneIsText", "a</>b", {"T:a", "T:/b"}},
        {"DoctypeIsATag", "<!DOCTYPE Tarvolix-File>", {"B:!DOCTYPE|Tarvolix-File|"}},
        {"LiteralPre", "<pre><b>x</b></pre><i>", {"B:pre||", "T:<b>", "T:x", "T:</b>", "E:pre", "B:i||"}, true},
        {"PreWithoutLiteralMode", "<pre><b>x</b></pre>", {"B:pre||", "B:b||", "T:x", "E:b", "E:pre"}},
        {"LiteralPreKeepsComments", "<PRE><!--c--></PRE>", {"B:PRE||", "C:c", "E:PRE"}, true},
        {"StripWhiteSpace", "a   b\n  c<b> x  </b>", {"T:a b\nc", "B:b||", "T: x ", "E:b"}, false, true},
        {"StripInsideCdata", "<![CDATA[a   b]]>", {"T:a b"}, false, true},
        // Malformed input: never an error, only odd tokens.
        {"UnclosedTagAtEndIsDropped", "a<b href='x'", {"T:a"}},
        {"UnclosedQuoteSwallowsRest", "<a href='x>y<b>z", {}},
        {"UnclosedCommentIsDropped", "t<!-- never closed", {"T:t"}},
        {"UnclosedCdataIsDropped", "<![CDATA[abc>def", {}},
        {"StrayEndTags", "</p></div>x</>", {"E:p", "E:div", "T:x", "T:/"}},
        {"BrokenEntitiesStayInText", "a &amp b &#x; <", {"T:a &amp b &#x; "}},
        {"LoneGreaterIsText", "a > b", {"T:a > b"}},
        {"NulBytes", std::string("a\0b<c\0d>", 8), {std::string("T:a\0b", 5), "B:c||"}},
        {"InvalidUtf8PassesThrough", "\xC3<\xE2\x82>\xFF", {"T:\xC3", "B:\xE2\x82||", "T:\xFF"}},
        {"GiantAttributeValue", "<a v='" + kGiant + "'>", {"B:a|v='" + kGiant + "'|"}},
    };
    return cases;
}

class HtmlTokenizerCases : public ::testing::TestWithParam<TokenCase>
{};

TEST_P(HtmlTokenizerCases, GivesExpectedCallbacks)
{
    const TokenCase& c = GetParam();
    EXPECT_EQ(Tokenize(c.html, c.literalPre, c.strip), c.expected);
}

// Every input split at every position (and fed byte by byte) gives the same
// callbacks, at the same offsets, as the whole input in one chunk.
TEST_P(HtmlTokenizerCases, ChunkBoundariesAnywhereGiveSameCallbacks)
{
    const TokenCase& c = GetParam();
    // The loops below try every pair of cuts, so the runs grow with the square of the length: 20
    // characters need 21 * 22 / 2 = 231.
    if (c.html.size() > 200)
        return;  // the giant input is split in the test below
    RecordingParser whole;
    whole.recordOffsets = true;
    whole.SetLiteralPre(c.literalPre);
    whole.SetStripWhiteSpace(c.strip);
    whole.Run({c.html});
    for (size_t split = 0; split <= c.html.size(); split++) {
        // Starting at the first cut lets the middle chunk be empty; cuts at 0 and at the end make
        // the outer chunks empty too.
        for (size_t split2 = split; split2 <= c.html.size(); split2++) {
            RecordingParser p;
            p.recordOffsets = true;
            p.SetLiteralPre(c.literalPre);
            p.SetStripWhiteSpace(c.strip);
            p.Run({c.html.substr(0, split), c.html.substr(split, split2 - split), c.html.substr(split2)});
            ASSERT_EQ(p.events, whole.events) << "split at " << split << " and " << split2;
        }
    }
    RecordingParser bytes;
    bytes.recordOffsets = true;
    bytes.SetLiteralPre(c.literalPre);
    bytes.SetStripWhiteSpace(c.strip);
    std::vector<std::string> chunks;
    // One byte at a time also cuts through multi-byte UTF-8 characters and through markers such as
    // "<!--" and "]]>".
    for (char ch : c.html)
        chunks.push_back(std::string(1, ch));
    bytes.Run(chunks);
    EXPECT_EQ(bytes.events, whole.events);
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Html, HtmlTokenizerCases, ::testing::ValuesIn(TokenCases()),
                         [](const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

TEST(HtmlTokenizer, GiantAttributeValueSplitIntoManyChunks)
{
    std::string html = "x<a v='" + kGiant + "'>y";
    RecordingParser p;
    p.Clear();
    // The input is 1048576 + 10 bytes long, which makes 257 calls. The last one gets only 778
    // bytes, so the size has to be limited to what is left.
    for (size_t pos = 0; pos < html.size(); pos += 4093)
        p.Parse(html.data() + pos, (int)std::min<size_t>(4093, html.size() - pos));
    p.Finalize();
    EXPECT_EQ(p.events, (Events{"T:x", "B:a|v='" + kGiant + "'|", "T:y"}));
}

TEST(HtmlTokenizer, OffsetDuringCallbackIsTheCompletingCharacter)
{
    RecordingParser p;
    p.recordOffsets = true;
    p.Run({"ab<i>", "cd</i>", "e"});
    // "<" of <i> at 2 delivers "ab"; ">" at 4; "<" of </i> at 7; ">" at 10;
    // Finalize runs between chunks, where the offset is the input's length.
    EXPECT_EQ(p.events, (Events{"T:ab@2", "B:i||@4", "T:cd@7", "E:i@10", "T:e@12"}));
    EXPECT_EQ(p.GetCurrentCumulativeOffset(), 12);
}

// The odd chunks arrive in the middle of a tag, where a reset would lose the "b" already read.
// They also add nothing to the offset, which ends at 3 + 1 = 4.
TEST(HtmlTokenizer, EmptyAndNegativeChunksChangeNothing)
{
    RecordingParser p;
    p.Clear();
    p.Parse("a<b", 3);
    p.Parse("", 0);
    p.Parse(nullptr, 0);
    p.Parse("x", -5);
    p.Parse(">", 1);
    p.Finalize();
    EXPECT_EQ(p.events, (Events{"T:a", "B:b||"}));
    EXPECT_EQ(p.GetCurrentCumulativeOffset(), 4);
}

TEST(HtmlTokenizer, PreStateFollowsTheLastPreTag)
{
    RecordingParser p;
    p.SetLiteralPre(true);
    p.Clear();
    std::string html = "<pre>x";
    p.Parse(html.data(), (int)html.size());
    EXPECT_TRUE(p.InsidePre());
    // The state has to carry over from the previous chunk: <b> is still delivered as text, and
    // only </pre> ends the literal part.
    html = "<b></pre>";
    p.Parse(html.data(), (int)html.size());
    EXPECT_FALSE(p.InsidePre());
    p.Finalize();
    EXPECT_EQ(p.events, (Events{"B:pre||", "T:x", "T:<b>", "E:pre"}));
}

// Clear discards the half-read tag, so Finalize has nothing more to deliver. The mark for being
// inside <pre> is kept, which matters to anyone reusing a parser for a second input.
TEST(HtmlTokenizer, ClearDropsAPartialTagButKeepsTheFlags)
{
    RecordingParser p;
    p.Clear();
    std::string html = "<pre><a href='x";
    p.Parse(html.data(), (int)html.size());
    EXPECT_TRUE(p.InsideTag());
    p.Clear();
    EXPECT_FALSE(p.InsideTag());
    EXPECT_TRUE(p.Token().empty());
    EXPECT_TRUE(p.InsidePre());
    p.Finalize();
    EXPECT_EQ(p.events, (Events{"B:pre||"}));
}

// The byte E9 becomes the two bytes C3 A9 in text but reaches OnTagBegin as it was, so a handler
// gets parameters still in the input's charset.
TEST(HtmlTokenizer, TextAndCommentsAreConvertedFromTheCharset)
{
    RecordingParser p;
    p.SetCharset("ISO-8859-1");
    p.Run({"caf\xE9<a t='\xE9'><!--\xFC-->"});
    // Tag names and parameters are never converted.
    EXPECT_EQ(p.events, (Events{"T:caf\xC3\xA9", "B:a|t='\xE9'|", "C:\xC3\xBC"}));
}

TEST(HtmlTokenizer, FailedConversionDeliversTextUnchanged)
{
    RecordingParser utf8;
    utf8.SetCharset("UTF-8");
    // These bytes are not valid UTF-8. The text must arrive as it came instead of being lost.
    utf8.Run({"\xE9t\xE9"});
    EXPECT_EQ(utf8.events, (Events{"T:\xE9t\xE9"}));

    RecordingParser unknown;
    unknown.SetCharset("no-such-charset");
    unknown.Run({"\xE9t\xE9"});
    EXPECT_EQ(unknown.events, (Events{"T:\xE9t\xE9"}));

    // Names that are no plain charset names are not handed to the converter.
    RecordingParser path;
    path.SetCharset("../../tmp/ISO-8859-1");
    path.Run({"\xE9"});
    EXPECT_EQ(path.events, (Events{"T:\xE9"}));
    RecordingParser translit;
    // In ISO-8859-1 the byte E9 would become C3 A9, so the unchanged byte shows that a name with a
    // slash was turned down.
    translit.SetCharset("ISO-8859-1//TRANSLIT");
    translit.Run({"\xE9"});
    EXPECT_EQ(translit.events, (Events{"T:\xE9"}));

    // Shift-JIS lead byte at the end: the conversion fails, the text stays.
    RecordingParser truncated;
    truncated.SetCharset("SHIFT_JIS");
    // Conversion is all or nothing for a piece of text: "ab" could be converted alone, but the
    // whole token is delivered in its old form.
    truncated.Run({"ab\x82"});
    EXPECT_EQ(truncated.events, (Events{"T:ab\x82"}));
}

TEST(HtmlTokenizer, CallbackMayChangeTheTextToken)
{
    class Upper : public RecordingParser
    {
    protected:
        // OnText gets the text by reference and may change it. The second event is "c!" and not
        // "a!c!", so what a handler appends must not carry over into the next token.
        void OnText(std::string& text) override
        {
            text += "!";
            RecordingParser::OnText(text);
        }
    } p;
    p.Run({"a<b>c"});
    EXPECT_EQ(p.events, (Events{"T:a!", "B:b||", "T:c!"}));
}

// --- Static text functions ------------------------------------------------------

struct TextCase {
    std::string in;
    std::string out;
};

// The text is scanned once, and a replacement is not read again. Decimal and hexadecimal
// references differ at the edges: "&#0;" stays but "&#x0;" vanishes, and "&#65abc;" gives A while
// "&#x4G;" stays. A carriage return, 13, becomes a line feed. In "&foo &amp;" the first "&" finds
// no known name up to the ";", so it is kept and decoding goes on at the next "&".
TEST(HtmlUnescape, DecodesReferencesAsTheFormatDefines)
{
    const std::vector<TextCase> cases = {
        {"&lt;&#65;&#x42;&nbsp;&#13;", "<AB \n"},
        {"&quot;&amp;&gt;&apos;", "\"&>'"},
        {"&eacute;&euro;&thetasym;&Yuml;", "\xC3\xA9\xE2\x82\xAC\xCF\x91\xC5\xB8"},
        {"&#x20AC;&#xe9;&#8364;", "\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC"},
        {"&foo;", "&foo;"},
        {"&divide;&forall;", "&divide;&forall;"},  // names the format left out
        {"&Amp;", "&Amp;"},                        // names are case-sensitive
        {"&#0;", "&#0;"},
        {"&#x;x&#;y", "xy"},
        {"&#x0;z", "z"},
        {"&#X41;", "&#X41;"},  // only a lower-case x means hexadecimal
        {"&#x4G;&lt;", "&#x4G;<"},
        {"&#65abc;", "A"},  // trailing characters of a decimal are ignored
        {"a & b", "a & b"},
        {"&;&lt;", "&;<"},
        {"&amp", "&amp"},
        {"&amp;lt;", "&lt;"},  // a replacement is not decoded again
        {"&foo &amp;", "&foo &"},
        {"&lt;&#;&amp;", "<&"},
        {"&#x3c;&#60;", "<<"},
    };
    for (const TextCase& c : cases) {
        std::string s = c.in;
        HTMLParser::UnescapeChars(s);
        EXPECT_EQ(s, c.out) << "input " << c.in;
    }
}

// Surrogates (55296 is D800), values above 10FFFF, negative numbers and numbers too long for an
// integer all give U+FFFD. 10FFFF and D7FF are the last good values beside those limits. The
// letters around each reference show that nothing else is replaced.
TEST(HtmlUnescape, NumericReferenceWithoutScalarValueBecomesReplacementChar)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<TextCase> cases = {
        {"&#xD800;", fffd},
        {"&#xDFFF;", fffd},
        {"&#55296;", fffd},
        {"&#x110000;", fffd},
        {"&#1114112;", fffd},
        {"&#xFFFFFFFFFFFFFFFFFFFFFFFF;", fffd},
        {"&#99999999999999999999999;", fffd},
        {"&#-65;", fffd},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#xD7FF;", "\xED\x9F\xBF"},
    };
    for (const TextCase& c : cases) {
        std::string s = "a" + c.in + "b";
        HTMLParser::UnescapeChars(s);
        EXPECT_EQ(s, "a" + c.out + "b") << "input " << c.in;
        EXPECT_TRUE(g_utf8_validate(s.data(), (gssize)s.size(), nullptr)) << "input " << c.in;
    }
}

TEST(HtmlUnescape, UnknownNameIsLoggedAndKept)
{
    // The capture has to exist before the call, or the message would be written without it.
    DocLogCapture log(LOG_INFO);
    std::string s = "x&foo;y";
    HTMLParser::UnescapeChars(s);
    EXPECT_EQ(s, "x&foo;y");
    EXPECT_TRUE(log.Has("ERROR: Bad or unsupported HTML escape sequence: [foo]"));
}

TEST(HtmlUnescape, HostileAmpersandRunsStayLinear)
{
    // Without reusing the ";" and bounding the name lookup this is quadratic.
    std::string s(400000, '&');
    s += ";";
    std::string expected = s;
    HTMLParser::UnescapeChars(s);
    EXPECT_EQ(s, expected);

    std::string many;
    // Each round adds 10 characters that shrink to the two of "<A", giving 200000 in the end. This
    // covers many successful replacements, where the run of "&" above has none.
    for (int i = 0; i < 100000; i++)
        many += "&lt;&#x41;";
    HTMLParser::UnescapeChars(many);
    EXPECT_EQ(many.size(), 200000u);
}

// A listed name only has to be replaced by something that is valid UTF-8; which character it gives
// is not compared here.
TEST(HtmlUnescape, EveryTableNameDecodes)
{
    const char* names[] = {"nbsp",  "quot",  "amp",  "lt",     "gt",     "apos",  "iexcl",  "yuml",   "fnof",
                           "Alpha", "omega", "piv",  "bull",   "hellip", "trade", "spades", "diams",  "OElig",
                           "circ",  "tilde", "ensp", "thinsp", "ndash",  "mdash", "permil", "rsaquo", "euro"};
    for (const char* name : names) {
        const std::string reference = std::string("&") + name + ";";
        std::string s = reference;
        HTMLParser::UnescapeChars(s);
        EXPECT_NE(s, reference) << name;
        EXPECT_TRUE(g_utf8_validate(s.data(), (gssize)s.size(), nullptr)) << name;
    }
}

TEST(HtmlUnescape, FirstUseFromManyThreadsAtOnceIsSafe)
{
    // Each test runs in its own process, so this is the table's first use.
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts, and each thread writes only its
    // own element, so no lock is needed. The results are read after all threads are joined.
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; t++) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&results, t] {
            std::string s = "&eacute;&euro;&amp;";
            HTMLParser::UnescapeChars(s);
            results[t] = s;
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "\xC3\xA9\xE2\x82\xAC&");
}

// The apostrophe is left alone, and bytes that are not valid UTF-8 pass through. Escaping ends at
// a NUL: of the five characters given below only "x<" is kept.
TEST(HtmlEscape, EscapesOnlyTheFourCharacters)
{
    std::string s = "a\"b&c<d>e'f \xC3\xA9 \xE2\x82";
    HTMLParser::EscapeChars(s);
    EXPECT_EQ(s, "a&quot;b&amp;c&lt;d&gt;e'f \xC3\xA9 \xE2\x82");

    std::string withNul("x<\0y>", 5);
    HTMLParser::EscapeChars(withNul);
    EXPECT_EQ(withNul, "x&lt;");
}

// This holds because "&" is escaped too and unescaping makes a single pass: "&amp;" becomes
// "&amp;amp;" and then "&amp;" again.
TEST(HtmlEscape, UnescapeUndoesEscape)
{
    const char* texts[] = {"", "plain", "&amp;", "&#65;", "<b a=\"x\">&lt;</b>", "a&b;c", "&&;;&", "\xC3\xA9&"};
    for (const char* text : texts) {
        std::string s = text;
        HTMLParser::EscapeChars(s);
        HTMLParser::UnescapeChars(s);
        EXPECT_EQ(s, text);
    }
}

// Each byte is escaped by itself, so the two bytes of one UTF-8 character give "%C3%BC".
// Separators such as "/" and "&" are escaped as well, which makes this suitable for one component
// and not for a complete address.
TEST(HtmlUri, EscapesAllButUnreservedAndRoundTrips)
{
    std::string s = "a b/c?d=e&f-g.h_i~j\xC3\xBC";
    HTMLParser::EscapeURI(s);
    EXPECT_EQ(s, "a%20b%2Fc%3Fd%3De%26f-g.h_i~j%C3%BC");
    HTMLParser::UnescapeURI(s);
    EXPECT_EQ(s, "a b/c?d=e&f-g.h_i~j\xC3\xBC");
}

TEST(HtmlUri, MalformedOrNulEscapeLeavesTextUnchanged)
{
    for (const char* text : {"a%zzb", "a%2", "a%00b", "%"}) {
        std::string s = text;
        HTMLParser::UnescapeURI(s);
        EXPECT_EQ(s, text);
    }
    // A plus sign is no blank here; only percent escapes are decoded, so %41 gives A.
    std::string plus = "a+b%41";
    HTMLParser::UnescapeURI(plus);
    EXPECT_EQ(plus, "a+bA");
}

// Blanks after a line feed go completely, while one blank before it stays. Only the blank is
// collapsed: two tabs remain two, and a carriage return does not count as a line feed, so one
// blank after it survives.
TEST(HtmlStrip, CollapsesSpacesAndDropsSpaceAfterLineFeed)
{
    const std::vector<TextCase> cases = {
        {"a   b", "a b"},
        {"  a", " a"},
        {"a\n   b", "a\nb"},
        {"a \n b", "a \nb"},
        {"\n \n  x", "\n\nx"},
        {"a\t\t b\r  c", "a\t\t b\r c"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        std::string s = c.in;
        HTMLParser::StripExtraWhiteSpace(s);
        EXPECT_EQ(s, c.out) << "input [" << c.in << "]";
    }
}

struct ParamCase {
    std::string params;
    const char* name;
    bool found;
    std::string value;
};

// The name must match whole and in the same case, and the value must be quoted; "xsrc" is passed
// over and the search goes on. Values are trimmed and their entities decoded, the other kind of
// quote may appear inside, and a value without a closing quote runs to the end. An empty quoted
// value counts as found.
TEST(HtmlParams, ExtractParamFindsQuotedAttributeValues)
{
    const std::vector<ParamCase> cases = {
        {"src = 'a.png'", "src", true, "a.png"},
        {"xsrc='a'", "src", false, ""},
        {"src=a", "src", false, ""},
        {"alt=\"x\" src=\"b.png\"", "src", true, "b.png"},
        {"xsrc='a' src='b'", "src", true, "b"},
        {"title=' a &amp; b '", "title", true, "a & b"},
        {"title=\"it's\"", "title", true, "it's"},
        {"title='unterminated", "title", true, "unterminated"},
        {"title=''", "title", true, ""},
        {"title=   ", "title", false, ""},
        {"title", "title", false, ""},
        {"a='1';b='2'", "b", true, "2"},
        {"a='1'\tb='2'", "b", true, "2"},
        {"SRC='a'", "src", false, ""},
        {"src='a'", "", false, ""},
    };
    for (const ParamCase& c : cases) {
        // The old content shows that the output is cleared even when nothing is found.
        std::string value = "stale";
        EXPECT_EQ(HTMLParser::ExtractParam(c.params, c.name, value), c.found) << c.params;
        EXPECT_EQ(value, c.value) << c.params;
    }
}

// The colon has to follow the name directly, and "background-color" must not answer for "color". A
// value runs to the next ";" or the end and is trimmed, but a closing quote is kept, as in
// "green'". "color:" is found with an empty value, so callers must look at the result to tell this
// from an absent property.
TEST(HtmlParams, ExtractParamValueFindsCssProperties)
{
    const std::vector<ParamCase> cases = {
        {"font-size: 12pt; color:red", "color", true, "red"},
        {"background-color:red", "color", false, ""},
        {"background-color:red; color: blue ", "color", true, "blue"},
        {"color :red", "color", false, ""},
        {"font-size: 12pt; color:red", "font-size", true, "12pt"},
        {"color:", "color", true, ""},
        {"'color:green'", "color", true, "green'"},
    };
    for (const ParamCase& c : cases) {
        std::string value = "stale";
        EXPECT_EQ(HTMLParser::ExtractParamValue(c.params, c.name, value), c.found) << c.params;
        EXPECT_EQ(value, c.value) << c.params;
    }
}

// The value consists of the same letter as the name searched for, so the match has to be made at
// the attribute and the value then copied to its closing quote.
TEST(HtmlParams, GiantAttributeValueIsFoundWhole)
{
    std::string params = "a='1' v=\"" + kGiant + "\"";
    std::string value;
    EXPECT_TRUE(HTMLParser::ExtractParam(params, "v", value));
    EXPECT_EQ(value, kGiant);
}

}  // namespace
