/*
 * Turns short texts into formatting tag lists and checks such lists for order, pairing and range.
 * The two checks that return text give an empty string on success and otherwise name the first
 * offending tag, so a test can print the result directly.
 */
#include "support/FmtTestUtil.h"

#include <sstream>

FmtInfo FmtTag(int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    return tag;
}

GdkColor FmtRgb(int r, int g, int b)
{
    // GdkColor channels have 16 bits; 257 spreads 0..255 over the full range, as 255 * 257 =
    // 65535.
    return GdkColor{0, (uint16_t)(r * 257), (uint16_t)(g * 257), (uint16_t)(b * 257)};
}

FmtInfoList FmtParse(const std::string& text)
{
    FmtInfoList list;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        FmtInfo tag;
        size_t at = word.find('@');
        tag.nType = std::stoi(word.substr(0, at));
        size_t pos = at + 1;
        size_t used = 0;
        // stoi reports how many characters it used, which leads to the attribute mark: in
        // "7@0#ff0000" pos goes from 2 to 3, the '#'.
        tag.nOffset = std::stoi(word.substr(pos), &used);
        pos += used;
        if (pos < word.size()) {
            char kind = word[pos];
            std::string rest = word.substr(pos + 1);
            if (kind == '#') {
                unsigned v = std::stoul(rest, nullptr, 16);
                tag.color = FmtRgb((v >> 16) & 255, (v >> 8) & 255, v & 255);
            } else if (kind == '\'') {
                if (!rest.empty() && rest.back() == '\'')
                    rest.pop_back();
                // Words are split at blanks, so a font name can only carry a blank as '_'.
                for (char& c : rest)
                    if (c == '_')
                        c = ' ';
                tag.strFont = rest;
            } else if (kind == '=') {
                tag.nValue = std::stoi(rest);
            }
        }
        list.Append(tag);
    }
    return list;
}

std::string FmtDescribe(const FmtInfoList& list)
{
    std::string out;
    for (const FmtInfo& tag : list) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(tag.nType) + "@" + std::to_string(tag.nOffset);
    }
    return out;
}

bool FmtIsOrdered(const FmtInfoList& list)
{
    FmtComparator before;
    // Asks whether the later tag sorts before the earlier one, so equal neighbours pass, as do
    // lists of fewer than two tags.
    for (size_t i = 1; i < list.size(); ++i)
        if (before(list[i], list[i - 1]))
            return false;
    return true;
}

std::string FmtCheckPaired(const FmtInfoList& list)
{
    // Marks the closing tags claimed by some begin; the second pass reports end tags left
    // unmarked.
    std::vector<bool> used(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
        int t = list[i].nType;
        // The range test comes first, so IsBeginType is asked only about codes 1 to 34.
        if (t < 1 || t > 34 || !FmtInfo::IsBeginType(t))
            continue;
        int c = list.FindClosingTag((int)i);
        if (c < 0)
            return "unclosed " + std::to_string(t) + "@" + std::to_string(list[i].nOffset) + " in " + FmtDescribe(list);
        used[c] = true;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        int t = list[i].nType;
        if (t >= 2 && t <= 34 && !FmtInfo::IsBeginType(t) && !used[i])
            return "unopened " + std::to_string(t) + "@" + std::to_string(list[i].nOffset) + " in " + FmtDescribe(list);
    }
    return "";
}

std::string FmtCheckInRange(const FmtInfoList& list, int length)
{
    // An offset equal to length is accepted, since a tag may stand right after the last character.
    for (const FmtInfo& tag : list)
        if (tag.nOffset < 0 || tag.nOffset > length)
            return std::to_string(tag.nType) + "@" + std::to_string(tag.nOffset) + " outside [0, " +
                   std::to_string(length) + "]";
    return "";
}
