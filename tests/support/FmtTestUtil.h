// Test helpers for formatting tag lists: build a list from a compact text
// ("1@0 2@4" = bold begin at 0, bold end at 4), print one back, and check the
// invariants the editing operations keep (order, pairing, range).
#pragma once

#include "FmtInfo.h"

#include <string>

// A default tag with type and offset set.
FmtInfo FmtTag(int type, int offset);
// Tags from "type@offset" words separated by blanks; a word may carry an
// attribute: "7@0#ff0000" (colour, 8-bit channels), "17@0'Sans 10'" (font,
// no blanks inside: use '_' for a blank), "31@0=150" (value).
FmtInfoList FmtParse(const std::string& text);
// "type@offset" words, in list order (attributes left out).
std::string FmtDescribe(const FmtInfoList& list);
// No neighbour pair out of FmtComparator order.
bool FmtIsOrdered(const FmtInfoList& list);
// Empty when every begin of codes 1..33 has a closing tag (FindClosingTag) and
// every end tag has an opening one; otherwise what is wrong.
std::string FmtCheckPaired(const FmtInfoList& list);
// Empty when every offset lies in [0, length]; otherwise the first outside.
std::string FmtCheckInRange(const FmtInfoList& list, int length);
GdkColor FmtRgb(int r, int g, int b);
