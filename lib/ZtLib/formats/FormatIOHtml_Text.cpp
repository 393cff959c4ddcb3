// Native HTML reader: note text and the inline markup inside a note, turned
// into the note's text and formatting tags at content offsets.
#include "formats/FormatIOHtml.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "RichText.h"
#include "StringUtf8.h"
#include "TextConvert.h"
#include "formats/FormatIOHtmlTokens.h"
#include "logger.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Compares without regard to ASCII case, so "STRONG" matches "strong"; the result does not depend
// on the locale.
bool IsName(const std::string& a, const char* b)
{
    return g_ascii_strcasecmp(a.c_str(), b) == 0;
}

// Copies the untouched stretches and the replacements into a new string in one pass. Replaced text
// is not scanned again, so a "to" that contains "from" cannot loop.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // An empty "from" would match at each position without moving pos forward, so the loop below
    // would never end.
    if (from.empty() || text.find(from) == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
}

// Every run of blanks becomes one blank (linear).
void CollapseBlanks(std::string& text)
{
    // Only the blank character counts; tabs and newlines pass through, which is why OnNoteText
    // turns newlines into blanks first. A leading run keeps one blank, because at the start there
    // is nothing yet to compare with.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    text.swap(out);
}

// Returns false for empty or unparsable text and then leaves colour as it was, because the parser
// writes to a local value first.
bool ParseColour(const std::string& text, GdkColor& colour)
{
    GdkColor parsed{};
    if (text.empty() || !parse_gtk_color(text.c_str(), parsed))
        return false;
    colour = parsed;
    return true;
}

}  // namespace

std::string FormatIO_HTML::MakeValidUtf8(const std::string& text)
{
    // The length is passed explicitly, so the check covers the whole string. Valid text is
    // returned unchanged; otherwise GLib builds a repaired copy that must be freed here.
    const gchar* end = nullptr;
    if (g_utf8_validate(text.data(), (gssize)text.size(), &end))
        return text;
    gchar* valid = g_utf8_make_valid(text.data(), (gssize)text.size());
    std::string out = valid ? valid : "";
    g_free(valid);
    return out;
}

// ---------------------------------------------------------------------------
// Text

void FormatIO_HTML::OnText(std::string& text)
{
    // Text goes through three stages: drop what must not show, normalise the line ends, then hand
    // it to the document title, the note title or the note text according to m_nTextMode. The
    // argument is edited in place.
    if (!m_pDoc)
        return;
    // Script, style and picture content is no note text. Inside a figure only the caption counts,
    // so figure text is skipped until the caption block is open.
    if (m_bInScript || m_bInStyle || (m_nOpenBlocks & BLOCK_PICTURE) ||
        ((m_nOpenBlocks & BLOCK_FIGURE) && !(m_nOpenBlocks & BLOCK_FIGCAPTION)))
        return;
    // The pairs must go first: replacing a lone CR beforehand would turn each CR LF into two line
    // breaks.
    ReplaceAll(text, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');
    // A newline next to a tag is source layout. Native files lose one at each end, while in
    // foreign HTML it separates words and becomes a blank: "\nfoo\n" gives "foo" in a native file
    // and " foo " in a foreign one. Preformatted text keeps both.
    if (!m_bInsidePre && !text.empty() && text.front() == '\n') {
        if (m_bForeignHtml)
            text.front() = ' ';
        else
            text.erase(0, 1);
    }
    // The first trim may have emptied the string, and back() below needs at least one character.
    if (text.empty())
        return;
    if (!m_bInsidePre && text.back() == '\n') {
        if (m_bForeignHtml)
            text.back() = ' ';
        else
            text.pop_back();
    }
    if (text.empty())
        return;
    // Placed after the empty checks, so a piece that was trimmed away does not create a note, and
    // before the switch, so that CurNote can find the new note.
    if ((m_nFlags & HTML_FLAG_PLAIN) && m_nCurNote < 0)
        CreatePageNote();

    const bool old = (m_nFlags & HTML_FLAG_OLD_FORMAT) != 0;
    switch (m_nTextMode) {
    case TEXT_DOC_TITLE:
        if (!old)
            UnescapeChars(text);
        m_strDocTitle = MakeValidUtf8(text);
        return;
    case TEXT_TITLE: {
        NoteNode* note = CurNote();
        if (!note)
            return;
        // Line breaks in a title come from OnBreak, which writes to strTitle directly; newlines in
        // the source text are removed here.
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
        if (old)
            AnsiToUtf8(text);
        else
            UnescapeChars(text);
        // Appended rather than assigned, because a tag such as BR splits one title into several
        // pieces of text.
        note->strTitle += MakeValidUtf8(text);
        return;
    }
    case TEXT_NOTE:
        OnNoteText(text);
        return;
    default:
        return;
    }
}

// Whitespace is settled first, then entities, then the repair of an open bullet line, then the
// character set. The blank handling relies on entities still being spelled out, so it has to stay
// ahead of UnescapeChars.
void FormatIO_HTML::OnNoteText(std::string& text)
{
    NoteNode* note = CurNote();
    if (!note)
        return;
    RichText& rt = CurText(*note);
    const bool old = (m_nFlags & HTML_FLAG_OLD_FORMAT) != 0;
    // Foreign text follows the HTML rule that a run of whitespace is one blank, and that blank
    // vanishes at the start of a line. With rt empty, "  one\n two" becomes "  one  two", then "
    // one two", then "one two".
    if (m_bForeignHtml && !m_bInsidePre) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        CollapseBlanks(text);
        // Drops the ordinary blank in front of a non-breaking one, so the two do not add up to a
        // wider gap.
        ReplaceAll(text, " &nbsp;", "&nbsp;");
        if ((rt.strText.empty() || rt.strText.back() == '\n') && !text.empty() && text.front() == ' ')
            text.erase(0, 1);
    } else if (!m_bForeignHtml && !m_bInsidePre && (m_nFlags & (HTML_FLAG_BR_SEEN | HTML_FLAG_P_SEEN))) {
        // In a native file a newline in the text is a real line break until the first BR or P is
        // met. From then on the markup supplies the breaks and a newline is only a blank.
        std::replace(text.begin(), text.end(), '\n', ' ');
    }
    // Preformatted text of an old-format file is taken literally, so its entities stay as written.
    if (!(m_bInsidePre && old))
        UnescapeChars(text);

    // A newline inside an open bullet line means its LI was never closed. The line is ended here,
    // before the text itself is appended.
    const size_t lf = text.find('\n');
    if ((m_nOpenTags & OPEN_BULLET_LINE) && lf != std::string::npos) {
        AppendNoteText(*note, "\n");
        xLog(LOG_INFO, "Detected unclosed bulleted line - fixing\n");
        m_pDoc->SetModified(true);
        FmtInfo tag;
        tag.nType = FMT_BULLET_LINE_END;
        // The tag belongs at a newline that is not in the note yet, so its offset is worked out by
        // hand: for "abc\ndef" it is the current offset plus 3. Offsets count characters, not
        // bytes, hence Utf8CharCount.
        tag.nOffset = CurOffset(*note) + Utf8CharCount(std::string_view(text).substr(0, lf));
        PushTag(*note, tag);
        m_nOpenTags &= ~(unsigned)OPEN_BULLET_LINE;
    }
    if (old)
        AnsiToUtf8(text);
    AppendNoteText(*note, text);
}

// ---------------------------------------------------------------------------
// Start tags

void FormatIO_HTML::OnSimpleBegin(unsigned bit, int type)
{
    // The bit guards against a second begin tag: in a B nested inside a B only the outer one adds
    // a tag, and the first closing B ends the run. The bit is set even when there is no current
    // note.
    NoteNode* note = CurNote();
    if (note && !(m_nOpenTags & bit))
        AddTag(*note, type);
    m_nOpenTags |= bit;
}

// Returns true when the tag was recognised, even if there is no current note and nothing could be
// added. Only an unknown name gives false.
bool FormatIO_HTML::OnTextTagBegin(int token, const std::string& name, const std::string& params)
{
    NoteNode* note = CurNote();
    switch (token) {
    case TOK_B:
        OnSimpleBegin(OPEN_BOLD, FMT_BOLD_BEGIN);
        return true;
    case TOK_I:
        OnSimpleBegin(OPEN_ITALIC, FMT_ITALIC_BEGIN);
        return true;
    case TOK_U:
        OnSimpleBegin(OPEN_UNDERLINE, FMT_UNDERLINE_BEGIN);
        return true;
    case TOK_S:
        OnSimpleBegin(OPEN_STRIKE, FMT_STRIKE_BEGIN);
        return true;
    case TOK_SUP:
    case TOK_SUB:
        if (note)
            AddTag(*note, token == TOK_SUP ? FMT_SUPERSCRIPT_BEGIN : FMT_SUBSCRIPT_BEGIN);
        return true;
    case TOK_FONT:
        if (note)
            OnFontBegin(*note, params);
        return true;
    case TOK_UL:
    case TOK_OL:
        if (note)
            OnListBegin(*note);
        return true;
    case TOK_LI:
        if (note)
            OnLIBegin(*note);
        return true;
    case TOK_BR:
        OnBreak(note);
        return true;
    case TOK_P:
        // The flag is set even without a note, since it changes how OnNoteText treats newlines in
        // later text.
        m_nFlags |= HTML_FLAG_P_SEEN;
        // The list describes one paragraph only. Clearing it here keeps OnParaEnd from closing
        // tags of an earlier P that had no end tag.
        m_lstParaTags.clear();
        if (note)
            OnParaBegin(*note, params);
        return true;
    case TOK_SPAN:
        if (note)
            OnSpanBegin(*note, params);
        return true;
    case TOK_DIV:
        if (note)
            OnDivBegin(*note, params);
        return true;
    case TOK_TR:
    case TOK_TD:
        // A table row or cell switches the reader to the foreign rules: whitespace collapses from
        // here on and P no longer produces alignment tags.
        m_bForeignHtml = true;
        return true;
    default:
        return OnNamedTagBegin(name, note);
    }
}

// Tags without a token of their own: the synonyms of B and I, and HR.
bool FormatIO_HTML::OnNamedTagBegin(const std::string& name, NoteNode* note)
{
    if (IsName(name, "strong")) {
        OnSimpleBegin(OPEN_BOLD, FMT_BOLD_BEGIN);
        return true;
    }
    if (IsName(name, "em")) {
        OnSimpleBegin(OPEN_ITALIC, FMT_ITALIC_BEGIN);
        return true;
    }
    if (IsName(name, "hr")) {
        if (note)
            AppendNoteText(*note, "\n");
        return true;
    }
    return false;
}

// BR, as a start or an end tag: a line break in the title or the text.
void FormatIO_HTML::OnBreak(NoteNode* note)
{
    // Recorded even when there is no note, because from the first BR on OnNoteText reads newlines
    // in native text as blanks.
    m_nFlags |= HTML_FLAG_BR_SEEN;
    if (!note)
        return;
    if (m_nTextMode == TEXT_TITLE)
        note->strTitle += "\n";
    else
        AppendNoteText(*note, "\n");
}

// FONT with a colour: the title's colour in title mode, else a colour run.
void FormatIO_HTML::OnFontBegin(NoteNode& note, const std::string& params)
{
    std::string value;
    GdkColor colour{};
    if (!ExtractParam(params, "color", value) || !ParseColour(value, colour))
        return;
    // Kept for OnFontEnd, which puts the colour on the end tag. A FONT without a usable colour has
    // already returned and changes no state.
    m_clrFont = colour;
    m_nOpenTags |= OPEN_COLOR;
    if (m_nTextMode == TEXT_TITLE) {
        note.colorText = colour;
        note.bUseCustomTxtColor = 1;
    } else {
        AddTag(note, FMT_COLOR_BEGIN, &colour);
    }
}

// UL or OL; a list opened inside an open one is repaired first.
void FormatIO_HTML::OnListBegin(NoteNode& note)
{
    if (m_nOpenTags & (OPEN_BULLET_LINE | OPEN_BULLET_LIST))
        FixBulletedList();
    AddTag(note, FMT_BULLET_LIST_BEGIN);
    m_nOpenTags |= OPEN_BULLET_LIST;
}

// The newline is appended before the end tag, so the tagged range takes in the line's own newline,
// as it does in OnLIEnd. The document is marked modified because its content now differs from the
// file that was read.
void FormatIO_HTML::CloseOpenBulletLine(NoteNode& note)
{
    xLog(LOG_INFO, "Detected unclosed bulleted line - fixing\n");
    AppendNoteText(note, "\n");
    m_pDoc->SetModified(true);
    AddTag(note, FMT_BULLET_LINE_END);
    m_nOpenTags &= ~(unsigned)OPEN_BULLET_LINE;
}

// For two items "one" and "two" without end tags, the second LI first closes the first line, so
// the text reads bullet, "one", newline, bullet, "two", with a begin and end tag around the first
// line.
void FormatIO_HTML::OnLIBegin(NoteNode& note)
{
    if (m_nOpenTags & OPEN_BULLET_LINE) {
        CloseOpenBulletLine(note);
    } else if (m_bForeignHtml) {
        // With no bullet line to close, a foreign item still has to start on its own line; the
        // newline is skipped when the text is empty or already ends in one.
        const std::string& text = CurText(note).strText;
        if (!text.empty() && text.back() != '\n')
            AppendNoteText(note, "\n");
    }
    // The begin tag goes in before the bullet character, so the bullet is part of the tagged line.
    AddTag(note, FMT_BULLET_LINE_BEGIN);
    AppendNoteText(note, g_szBullet);
    m_nOpenTags |= OPEN_BULLET_LINE;
}

// The background colour of a P or SPAN style: the title's colour in title
// mode, else a colour run that replaces an open one; closeLog is logged when
// an open run is closed. The begin type goes into opened.
void FormatIO_HTML::ApplyBkgColour(NoteNode& note, const std::string& style, const char* closeLog,
                                   std::list<int>& opened)
{
    std::string value;
    // The "background" property wins; "background-color" is looked up only when the first is
    // absent.
    bool hasBkg = ExtractParamValue(style, "background", value);
    if (!hasBkg)
        hasBkg = ExtractParamValue(style, "background-color", value);
    if (!hasBkg)
        return;
    GdkColor colour{};
    if (ParseColour(value, colour)) {
        if (m_nTextMode == TEXT_TITLE) {
            note.colorBkg = colour;
            note.bUseCustomBkgColor = 1;
        } else {
            // Background runs do not nest: the open one ends here and the new one starts at the
            // same place. In title mode no tag is added, so nothing goes into opened either.
            const int open = FindUnclosed(note, FMT_BKG_COLOR_BEGIN);
            if (open >= 0) {
                xLog(LOG_INFO, "%s", closeLog);
                CloseTagAt(note, open);
            }
            AddTag(note, FMT_BKG_COLOR_BEGIN, &colour);
            opened.push_back(FMT_BKG_COLOR_BEGIN);
        }
    }
    // Set even when the colour could not be parsed. OnSpanEnd takes the bit only as a reason to
    // search and lets FindUnclosed decide whether there is a run to close.
    m_nOpenTags |= OPEN_BKG_COLOR;
}

// Colours from the style go into m_lstParaTags so that OnParaEnd can close them. Alignment is kept
// apart: it is tracked by block bits and found again through its begin tag.
void FormatIO_HTML::OnParaBegin(NoteNode& note, const std::string& params)
{
    std::string style;
    ExtractParam(params, "style", style);
    std::string value;
    GdkColor colour{};
    const bool title = m_nTextMode == TEXT_TITLE;

    ApplyBkgColour(note, style, "Detect already open bkg color span, will close that one\n", m_lstParaTags);
    if (ExtractParamValue(style, "color", value)) {
        if (ParseColour(value, colour)) {
            if (title) {
                note.colorText = colour;
                note.bUseCustomTxtColor = 1;
            } else {
                // As with the background, an open colour run is ended before the new one begins,
                // so at most one is left for OnParaEnd to find.
                const int open = FindUnclosed(note, FMT_COLOR_BEGIN);
                if (open >= 0) {
                    xLog(LOG_INFO, "Detect already open color span, close this one\n");
                    CloseTagAt(note, open);
                }
                AddTag(note, FMT_COLOR_BEGIN, &colour);
                m_lstParaTags.push_back(FMT_COLOR_BEGIN);
            }
        }
        m_nOpenTags |= OPEN_COLOR;
    }

    // Left is the default when no align attribute matches. The attribute is compared as literal
    // text, double quotes and lower case included.
    int align = FMT_ALIGN_LEFT_BEGIN;
    unsigned block = 0;
    if (params.find("align=\"right\"") != std::string::npos) {
        // A right-aligned P inside an open right-aligned one adds no second begin tag; the end of
        // the paragraph then closes the single one. Centre works the same way, while justify has
        // no block bit and is not checked.
        if (m_nOpenBlocks & BLOCK_ALIGN_RIGHT) {
            xLog(LOG_INFO, "Cleanup invalid align right opening tag\n");
            return;
        }
        align = FMT_ALIGN_RIGHT_BEGIN;
        block = BLOCK_ALIGN_RIGHT;
    } else if (params.find("align=\"center\"") != std::string::npos) {
        if (m_nOpenBlocks & BLOCK_ALIGN_CENTER) {
            xLog(LOG_INFO, "Cleanup invalid align center opening tag\n");
            return;
        }
        align = FMT_ALIGN_CENTER_BEGIN;
        block = BLOCK_ALIGN_CENTER;
    } else if (params.find("align=\"justify\"") != std::string::npos) {
        align = FMT_ALIGN_JUSTIFY_BEGIN;
    }
    // Foreign paragraphs get no alignment tags, and OnParaEnd makes the same test, so begin and
    // end stay in step.
    if (!m_bForeignHtml) {
        AddTag(note, align);
        m_nOpenBlocks |= block;
    }
}

// The font tag a SPAN prepares, with the three checks against repeated
// font tags at one offset.
void FormatIO_HTML::OnSpanFont(NoteNode& note, const std::string& font, std::list<int>& opened)
{
    if (m_nTextMode == TEXT_TITLE) {
        // A title has one font for the whole of it, so the value goes into the note's own settings
        // and no tag is made.
        note.strCustomFont = font;
        note.bUseCustomFont = 1;
        return;
    }
    FmtInfoList& list = CurText(note).lstFmt;
    FmtInfo tag;
    tag.nType = FMT_FONT_BEGIN;
    tag.nOffset = CurOffset(note);
    tag.strFont = font;
    if (!list.empty() && list.back() == tag) {
        xLog(LOG_INFO, "Ignore multiple font tags on the same offset\n");
        return;
    }
    // Same offset means no text lies between the two tags, so the later font simply replaces the
    // earlier. A style with both "font" and "font-family" gets here on its second call and ends up
    // with one tag holding the family.
    if (!list.empty() && list.back().nType == FMT_FONT_BEGIN && list.back().nOffset == tag.nOffset) {
        xLog(LOG_INFO, "Overwrite font start tag on the same offset\n");
        list.back().strFont = font;
        return;
    }
    // A font run opened further back stays in force. The inner font is ignored and not added to
    // opened, so there is no tag of its own to close.
    if (FindUnclosed(note, FMT_FONT_BEGIN) >= 0) {
        xLog(LOG_INFO, "Detect already open font span, skip adding this one\n");
        return;
    }
    PushTag(note, tag);
    opened.push_back(FMT_FONT_BEGIN);
}

// Each style property that adds a begin tag also adds its type to opened. That list is what lets
// one SPAN end tag close several runs together.
void FormatIO_HTML::OnSpanBegin(NoteNode& note, const std::string& params)
{
    std::string style;
    ExtractParam(params, "style", style);
    std::list<int> opened;
    std::string value;
    GdkColor colour{};
    const bool title = m_nTextMode == TEXT_TITLE;

    ApplyBkgColour(note, style, "Detect already open bkg color span, close this one\n", opened);

    if (ExtractParamValue(style, "color", value)) {
        FmtInfoList& list = CurText(note).lstFmt;
        const bool parsed = ParseColour(value, colour);
        // Index of a colour begin that was recoloured in place, or -1. When it is set, no second
        // begin tag is added for this SPAN.
        int taken = -1;
        if (parsed && (m_nOpenTags & OPEN_COLOR)) {
            const int at = FindColourBeginAt(note, CurOffset(note));
            if (at > 0) {
                xLog(LOG_INFO, "Found already exisitng color open tag at the same offset\n");
                list[(size_t)at].color = colour;
                taken = at;
            }
        }
        if (!list.empty()) {
            // The begin just given the new colour stays open: closing it here
            // would lose the colour.
            const int open = FindUnclosed(note, FMT_COLOR_BEGIN);
            if (open >= 0 && open != taken) {
                xLog(LOG_INFO, "Detect already open color span, close this one\n");
                CloseTagAt(note, open);
            }
        }
        if (parsed && taken < 0) {
            if (title) {
                note.colorText = colour;
                note.bUseCustomTxtColor = 1;
            } else {
                AddTag(note, FMT_COLOR_BEGIN, &colour);
                opened.push_back(FMT_COLOR_BEGIN);
            }
        }
        m_nOpenTags |= OPEN_COLOR;
    }

    if (ExtractParamValue(style, "font", value))
        OnSpanFont(note, value, opened);

    if (ExtractParamValue(style, "font-family", value)) {
        // Strips one pair of single quotes, and only when both ends have one.
        auto unquote = [](std::string& v) {
            if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
                v = v.substr(1, v.size() - 2);
        };
        // Quotes may enclose the whole value or just the first family, so they are stripped before
        // and after the cut at the comma. For "'My Font', serif" the first call finds no closing
        // quote, the cut leaves "'My Font'" and the second call gives "My Font".
        unquote(value);
        const size_t comma = value.find(',');
        if (comma != std::string::npos)
            value.resize(comma);
        unquote(value);
        std::string size;
        ParseFontSizeInPx(style, size);
        // The size, when the style has one, is joined to the family after a comma, making one font
        // string for the tag.
        if (!size.empty())
            value += ", " + size;
        OnSpanFont(note, value, opened);
    }

    if (ExtractParamValue(style, "font-weight", value) && value.find("bold") != std::string::npos) {
        // The tag list is asked rather than the OPEN_BOLD bit, so an open B counts too. The bit
        // stays untouched, which leaves the end of this run to OnSpanEnd and not to a closing B.
        if (FindUnclosed(note, FMT_BOLD_BEGIN) >= 0) {
            xLog(LOG_INFO, "Detect already open bold span, skip adding this one\n");
        } else {
            AddTag(note, FMT_BOLD_BEGIN);
            opened.push_back(FMT_BOLD_BEGIN);
        }
    }

    int percent = 100;
    // True for any line-height that is present, so a plain 100 percent also gets a tag.
    if (ParseLineSpacing(style, percent)) {
        if (FindUnclosed(note, FMT_LINE_SPACING_BEGIN) >= 0) {
            xLog(LOG_INFO, "Detect already open line spacing span, skip adding this one\n");
        } else {
            AddTag(note, FMT_LINE_SPACING_BEGIN, nullptr, nullptr, percent);
            opened.push_back(FMT_LINE_SPACING_BEGIN);
        }
    }

    // Only groups of two or more need recording, since OnSpanEnd handles a single tag without the
    // map. A SPAN at offset 10 that sets colour and bold stores both types under 10.
    if (opened.size() >= 2)
        m_mapSpanTags[CurOffset(note)] = opened;
}

void FormatIO_HTML::OnDivBegin(NoteNode& note, const std::string& params)
{
    if (m_bForeignHtml)
        AppendNoteText(note, "\n");
    std::string cls, style, value;
    GdkColor colour{};
    // The DIV with class "note_bkg" carries the background of the whole note in its style. The
    // conditions run left to right, so the style is read only for that class, and the note changes
    // only if the colour parses.
    if (ExtractParam(params, "class", cls) && cls == "note_bkg" && ExtractParam(params, "style", style) &&
        ExtractParamValue(style, "background-color", value) && ParseColour(value, colour)) {
        note.colorNoteBkg = colour;
        note.bUseCustomNoteBkgColor = 1;
    }
}

// ---------------------------------------------------------------------------
// End tags

void FormatIO_HTML::OnSimpleEnd(unsigned bit, int type, const char* noOpenLog, const char* emptyLog)
{
    // Closes a run opened by OnSimpleBegin. An end without an open begin is logged and adds
    // nothing, and the bit is cleared in each case.
    NoteNode* note = CurNote();
    if (!note) {
        m_nOpenTags &= ~bit;
        return;
    }
    if (!(m_nOpenTags & bit)) {
        xLog(LOG_INFO, "%s", noOpenLog);
    } else {
        FmtInfoList& list = CurText(*note).lstFmt;
        // If the begin tag is the last one in the list and sits at the current offset, the run is
        // empty, so the begin is removed instead of adding an end. This relies on each of these
        // end types being its begin type plus one.
        if (!list.empty() && list.back().nType == type - 1 && list.back().nOffset == CurOffset(*note)) {
            RemoveTag(*note, (int)list.size() - 1);
            xLog(LOG_INFO, "%s", emptyLog);
        } else {
            AddTag(*note, type);
        }
    }
    m_nOpenTags &= ~bit;
}

bool FormatIO_HTML::OnTextTagEnd(int token, const std::string& name)
{
    NoteNode* note = CurNote();
    // Tried first because STRONG and EM are known by name only and would fall through the switch
    // on the token.
    if (OnSimpleTagEnd(token, name))
        return true;
    switch (token) {
    case TOK_SUP:
    case TOK_SUB:
        if (note)
            AddTag(*note, token == TOK_SUP ? FMT_SUPERSCRIPT_END : FMT_SUBSCRIPT_END);
        return true;
    case TOK_FONT:
        OnFontEnd(note);
        return true;
    case TOK_UL:
    case TOK_OL:
        if (note)
            OnListEnd(*note);
        return true;
    case TOK_LI:
        if (note)
            OnLIEnd(*note);
        return true;
    case TOK_BR:
        OnBreak(note);
        return true;
    case TOK_P:
        if (note)
            OnParaEnd(*note);
        return true;
    case TOK_SPAN:
        if (note)
            OnSpanEnd(*note);
        return true;
    case TOK_DIV:
        if (note)
            OnDivEnd(*note);
        return true;
    case TOK_TR:
        // Table structure becomes plain text: a cell ends in a tab and a row in a newline, so a
        // row with cells "a" and "b" reads "a\tb\t\n".
        if (note)
            AppendNoteText(*note, "\n");
        return true;
    case TOK_TD:
        if (note)
            AppendNoteText(*note, "\t");
        return true;
    default:
        break;
    }
    // The range test needs TOK_H1 to TOK_H6 to be consecutive values. A heading ends its line,
    // except in old-format files.
    if (token >= TOK_H1 && token <= TOK_H6) {
        if (note && !(m_nFlags & HTML_FLAG_OLD_FORMAT))
            AppendNoteText(*note, "\n");
        return true;
    }
    return false;
}

// The ends of B (or STRONG), I (or EM), U and S; false for any other tag.
bool FormatIO_HTML::OnSimpleTagEnd(int token, const std::string& name)
{
    if (token == TOK_B || IsName(name, "strong")) {
        OnSimpleEnd(OPEN_BOLD, FMT_BOLD_END, "Detected bold close tag with no opening tag before\n",
                    "Skip adding empty <b></b> block\n");
    } else if (token == TOK_I || IsName(name, "em")) {
        OnSimpleEnd(OPEN_ITALIC, FMT_ITALIC_END, "Detected italic close tag with no opening tag before\n",
                    "Skip adding empty <i></i> block\n");
    } else if (token == TOK_U) {
        OnSimpleEnd(OPEN_UNDERLINE, FMT_UNDERLINE_END, "Detected underline close tag with no opening tag before\n",
                    "Skip adding empty <u></u> block\n");
    } else if (token == TOK_S) {
        OnSimpleEnd(OPEN_STRIKE, FMT_STRIKE_END, "Detected strikethrough close tag with no opening tag before\n",
                    "Skip adding empty <s></s> block\n");
    } else {
        return false;
    }
    return true;
}

// The end tag takes the colour that OnFontBegin stored. The bit is cleared even without a note, so
// it does not outlast the FONT.
void FormatIO_HTML::OnFontEnd(NoteNode* note)
{
    if (note) {
        if (m_nOpenTags & OPEN_COLOR) {
            xLog(LOG_INFO, "Close unterminated color span (font tag opened)\n");
            AddTag(*note, FMT_COLOR_END, &m_clrFont);
        } else {
            xLog(LOG_INFO, "Detected font color close tag with no opening tag before (offset=%d)\n", CurOffset(*note));
        }
    }
    m_nOpenTags &= ~(unsigned)OPEN_COLOR;
}

// End of UL or OL: closes a bullet line left open inside it.
void FormatIO_HTML::OnListEnd(NoteNode& note)
{
    if (!(m_nOpenTags & OPEN_BULLET_LIST)) {
        xLog(LOG_INFO, "Invalid bullet list closing tag - no matching opening tag\n");
    } else {
        // The line has to be closed before the list, so that its end tag comes ahead of the list's
        // end tag.
        if (m_nOpenTags & OPEN_BULLET_LINE)
            CloseOpenBulletLine(note);
        AddTag(note, FMT_BULLET_LIST_END);
    }
    m_nOpenTags &= ~(unsigned)OPEN_BULLET_LIST;
}

// The newline goes in before the end tag and so belongs to the line. A second end tag finds the
// bit cleared and is only logged.
void FormatIO_HTML::OnLIEnd(NoteNode& note)
{
    if (m_nOpenTags & OPEN_BULLET_LINE) {
        AppendNoteText(note, "\n");
        AddTag(note, FMT_BULLET_LINE_END);
    } else {
        xLog(LOG_INFO, "Invalid bullet line closing tag - no matching opening tag\n");
    }
    m_nOpenTags &= ~(unsigned)OPEN_BULLET_LINE;
}

// End of DIV: closes the indent its start may have opened.
void FormatIO_HTML::OnDivEnd(NoteNode& note)
{
    if (m_bForeignHtml)
        AppendNoteText(note, "\n");
    const int open = FindUnclosed(note, FMT_TEXT_INDENT_BEGIN);
    if (open >= 0)
        CloseTagAt(note, open);
}

// Closes the colour runs of the paragraph first, then its alignment, and adds the line breaks last
// so that they fall outside those runs.
void FormatIO_HTML::OnParaEnd(NoteNode& note)
{
    FmtInfoList& list = CurText(note).lstFmt;
    if (!list.empty()) {
        for (int type : m_lstParaTags) {
            // Looked up afresh for each type: a SPAN inside the paragraph may already have closed
            // the run, and closing one run can shift the indexes of others.
            const int open = FindUnclosed(note, type);
            if (open >= 0)
                CloseTagAt(note, open);
        }
        m_lstParaTags.clear();
        if (!m_bForeignHtml) {
            // The highest index is the alignment opened last: with an unclosed left begin at 2 and
            // a centre begin at 5, the centre one is closed. With none open it stays -1 and
            // nothing happens.
            int latest = -1;
            for (int type :
                 {FMT_ALIGN_LEFT_BEGIN, FMT_ALIGN_RIGHT_BEGIN, FMT_ALIGN_CENTER_BEGIN, FMT_ALIGN_JUSTIFY_BEGIN})
                latest = std::max(latest, FindUnclosed(note, type));
            if (latest >= 0) {
                switch (list[(size_t)latest].nType) {
                case FMT_ALIGN_LEFT_BEGIN:
                    // Left is the normal state, so its begin tag is simply taken out again. Inside
                    // an open right or centre block it does make a difference, and there it gets a
                    // proper end tag.
                    if (!(m_nOpenBlocks & (BLOCK_ALIGN_RIGHT | BLOCK_ALIGN_CENTER)))
                        RemoveTag(note, latest);
                    else
                        AddTag(note, FMT_ALIGN_LEFT_END);
                    break;
                case FMT_ALIGN_RIGHT_BEGIN:
                    if (m_nOpenBlocks & BLOCK_ALIGN_RIGHT) {
                        AddTag(note, FMT_ALIGN_RIGHT_END);
                        m_nOpenBlocks &= ~(unsigned)BLOCK_ALIGN_RIGHT;
                    }
                    break;
                case FMT_ALIGN_CENTER_BEGIN:
                    if (m_nOpenBlocks & BLOCK_ALIGN_CENTER) {
                        AddTag(note, FMT_ALIGN_CENTER_END);
                        m_nOpenBlocks &= ~(unsigned)BLOCK_ALIGN_CENTER;
                    }
                    break;
                default:
                    // Of the four types searched above only justify is left for this branch.
                    AddTag(note, FMT_ALIGN_JUSTIFY_END);
                    break;
                }
            }
        }
    }
    // In foreign HTML the end of a paragraph ends the line, and the option adds a second newline,
    // which shows as an empty line. A title gets neither.
    if (m_bForeignHtml && m_nTextMode == TEXT_NOTE) {
        AppendNoteText(note, "\n");
        if (m_nOptions & HTML_OPT_PARA_BREAK)
            AppendNoteText(note, "\n");
    }
}

// The end tag does not say what its SPAN opened. The method takes the unclosed begin tag that
// comes last in the list, then uses that tag's offset to find the others opened with it.
void FormatIO_HTML::OnSpanEnd(NoteNode& note)
{
    FmtInfoList& list = CurText(note).lstFmt;
    int decider = -1;
    auto consider = [&](int type) { decider = std::max(decider, FindUnclosed(note, type)); };
    if (m_nOpenTags & OPEN_BKG_COLOR)
        consider(FMT_BKG_COLOR_BEGIN);
    if (m_nOpenTags & OPEN_COLOR)
        consider(FMT_COLOR_BEGIN);
    // Font, bold and line spacing have no bit that OnSpanBegin sets, so the tag list is searched
    // for them each time.
    consider(FMT_FONT_BEGIN);
    consider(FMT_BOLD_BEGIN);
    consider(FMT_LINE_SPACING_BEGIN);
    if (decider < 0)
        return;

    // Copied now, because the loop below changes the list and the index would no longer be
    // reliable.
    const int start = list[(size_t)decider].nOffset;
    const int cur = CurOffset(note);
    const bool hasText = cur > start && AnyTextSince(note, start);
    std::list<int> types;
    // With colour and bold opened at 10, the later bold tag decides, and the entry for 10 brings
    // back both types. The entry is erased so that a later SPAN at the same offset does not reuse
    // it.
    auto entry = m_mapSpanTags.find(start);
    if (entry != m_mapSpanTags.end()) {
        types = entry->second;
        m_mapSpanTags.erase(entry);
    } else {
        types.push_back(list[(size_t)decider].nType);
    }
    for (int type : types) {
        const int open = FindUnclosed(note, type);
        if (open < 0)
            continue;
        // Runs with text in them get an end tag; a SPAN that covers nothing that counts as text
        // has its begin tags removed.
        if (hasText) {
            CloseTagAt(note, open);
        } else {
            if (types.size() == 1 && type == FMT_BKG_COLOR_BEGIN)
                xLog(LOG_INFO, "Remove span tags that span over whitespace\n");
            RemoveTag(note, open);
        }
        // Cleared only for a run that was really closed or removed here; a type skipped above
        // keeps its bit.
        if (type == FMT_BKG_COLOR_BEGIN)
            m_nOpenTags &= ~(unsigned)OPEN_BKG_COLOR;
        else if (type == FMT_COLOR_BEGIN)
            m_nOpenTags &= ~(unsigned)OPEN_COLOR;
    }
}

// ---------------------------------------------------------------------------
// Style helpers

void FormatIO_HTML::ParseFontSizeInPx(const std::string& style, std::string& size)
{
    // The result stays empty when the style has no font-size, and OnSpanBegin then uses the family
    // alone.
    size.clear();
    std::string value;
    ExtractParamValue(style, "font-size", value);
    if (value.empty())
        return;
    static const struct {
        const char* word;
        const char* ems;
    } keywords[] = {{"xx-small", "0.2em"}, {"x-small", "0.3em"}, {"small", "0.4em"},    {"medium", "0.6em"},
                    {"large", "0.8em"},    {"x-large", "1.0em"}, {"xx-large", "1.2em"}, {"smaller", "0.6em"},
                    {"larger", "0.8em"},   {"inherit", "0.6em"}};
    // The whole value is compared, ignoring case, so "small" does not match "x-small" and the
    // order of the table does not matter. "X-Large" becomes "1.0em"; a value not in the table goes
    // on to the conversion as written.
    for (const auto& k : keywords) {
        if (g_ascii_strcasecmp(value.c_str(), k.word) == 0) {
            value = k.ems;
            break;
        }
    }
    size = GetFontSizeFromEms(value);
}

// The return value tells whether a line-height was given, not whether it was recognised. "150%"
// gives 150, while "130%" falls back to 100 and still returns true.
bool FormatIO_HTML::ParseLineSpacing(const std::string& style, int& percent)
{
    std::string value;
    if (!ExtractParamValue(style, "line-height", value))
        return false;
    value.erase(std::remove(value.begin(), value.end(), '%'), value.end());
    trimstring(value);
    percent = 100;
    if (value == "120")
        percent = 120;
    else if (value == "150")
        percent = 150;
    else if (value == "200")
        percent = 200;
    return true;
}
