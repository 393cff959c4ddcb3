// Process-wide state of the native HTML writer (FormatIO_HTML's writing
// half, shared with the HTML export): the generator and format version it
// writes, the text written for a tab and the export's frames switch and
// sub-folder names, and the writer's text helpers. Never locked: saves and
// renderings of one process run one at a time (callers serialise them); the
// helpers are pure functions, safe from any thread.
#pragma once

#include "FmtInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class RichText;

// Generator and format version in the meta tags of every native file and
// export; a load that meets another generator, or a newer version, warns
// that the file may hold what this library cannot keep.
inline constexpr char kGeneratorApp[] = "Tarvolix Plus";
inline constexpr char kGeneratorVersion[] = "4.8.5";
inline constexpr char kFormatVersion[] = "4.5.1";

// m_nTabSize copies of "&nbsp;", rebuilt by every document header.
extern std::string g_strTabReplacement;
// The running save is a frames export.
extern bool g_bExportFrames;
// Name and folder of the export's "_files" sub-folder; empty otherwise.
extern std::string g_strExportSubName;
extern std::string g_strExportSubDir;

// How AppendHtmlText writes line breaks.
enum class HtmlBreaks {
    kNoteText,    // "\r\n" and "\n" become "<BR>\n"; a lone "\r" stays
    kBulletLine,  // "\r" and "\n" are left out (note text before "</LI>")
    kTitle,       // "\r" with the "\n"s right after it, and "\n", become "<BR>\n"
};

// About the size of a note's contents HTML, so that writing it grows the
// string once at most: the text with a little escaping, some markup for
// each tag, link and anchor, and the Base64 of each picture.
size_t EstimateContents(const RichText& rt);
// Appends text with the double quote, "&", "<" and ">" escaped and its line
// breaks written as breaks says; the text ends at its first NUL.
void AppendHtmlText(std::string& out, std::string_view text, HtmlBreaks breaks);
// Appends the colour as "#rrggbb" (the high byte of each channel).
void AppendColorHex(std::string& out, const GdkColor& color);
// Appends the decimal digits of value.
void AppendDecimal(std::string& out, int64_t value);
