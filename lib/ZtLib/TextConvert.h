// Text conversions the document formats share: legacy 8-bit code page <->
// UTF-8, font sizes between Pango font descriptions and CSS em sizes, repair
// of font descriptions, space trimming, and colour comparison and parsing
// (no display needed).
// Thread-safety: pure functions without shared state; callable from any
// thread.
#pragma once

#include "FmtInfo.h"

#include <string>

// The legacy code page is Windows-1252 (Western European): this platform has
// no active one, and older documents were written on Windows in that page.

// Text in the legacy code page converted to UTF-8. Bytes the code page does
// not define become U+FFFD. Null gives an empty string.
std::string WinAnsi2Utf8(const char* text);
// UTF-8 converted to the legacy code page; characters it lacks (and invalid
// UTF-8) become "?". Null gives an empty string.
std::string WinUtf82Ansi(const char* text);
// Replace s by the conversion above; always true.
bool AnsiToUtf8(std::string& s);
bool Utf8ToAnsi(std::string& s);

// CSS em size ("0.75em") to a font size ("12"): the number before the last
// "em" times 16, rounded half away from zero; "0" for a magnitude below
// 0.00001; empty when the text holds no "em".
std::string GetFontSizeFromEms(const std::string& css);
// The size word of a font description ("Sans 12") as ems ("0.75", "%.2f" of
// size / 16); "0.00" without a space or with a zero or non-numeric size.
std::string GetFontSizeToEms(const std::string& font);
// The word after the last space of the description, trimmed; the fallback
// (must not be null) when there is no space or the word reads as 0 or as no
// number.
std::string GetFontSize(const std::string& font, const char* fallback);
// False (logged) when Pango reads a family but no size and the family itself
// ends in a size word, as "Sans 12," does; true for everything else (null
// included).
bool TxtViewIsFontValid(const char* font);
// Rebuilds a description that TxtViewIsFontValid rejects from its style words
// and size only ("Bold 12"), dropping the family; valid or empty text stays.
void SanitizeFont(std::string& font);
// The family part of a description: without its size word, " Bold",
// " Italic", " Oblique" and a final comma, trimmed.
std::string GetFontFamily(std::string font);

// Remove spaces (character 32 only) at the start of every line / at the end of
// every line / both (right, then left); lines are separated by line feeds.
void trimstring_left(std::string& s);
void trimstring_right(std::string& s);
void trimstring(std::string& s);

// Equal red, green and blue channels; the pixel value is ignored.
bool gdk_colors_equal(const GdkColor& a, const GdkColor& b);
// Parses a colour: "#rgb" ... "#rrrrggggbbbb" and colour names (Pango's
// parser, the one GDK uses), else "rgb(r, g, b)" with components 0-255 (each
// channel becomes component * 255; components outside 0-255 are clamped). The
// pixel value is never changed. False on failure (logged for text without
// "rgb("); colour is then unchanged. Null gives false.
bool parse_gtk_color(const char* text, GdkColor& colour);
