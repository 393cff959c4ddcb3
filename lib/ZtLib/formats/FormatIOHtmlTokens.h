// The tag names the native HTML reader knows, with the token id of each: one
// enum and one name table, shared by the reader's structure half
// (FormatIOHtml.cpp) and its note-text half (FormatIOHtml_Text.cpp). A name
// outside the table is TOK_NONE.
// Thread-safety: constant data only.
#pragma once

enum : int {
    TOK_NONE = 0,
    TOK_DL = 1,
    TOK_DT = 2,
    TOK_DD = 3,
    TOK_A = 4,
    TOK_BR = 5,
    TOK_IMG = 6,
    TOK_B = 7,
    TOK_I = 8,
    TOK_U = 9,
    TOK_S = 10,
    TOK_FONT = 11,
    TOK_META = 12,
    TOK_UL = 13,
    TOK_LI = 14,
    TOK_SPAN = 15,
    TOK_TITLE = 16,
    TOK_P = 17,
    TOK_SUP = 18,
    TOK_SUB = 19,
    TOK_TR = 20,
    TOK_TD = 21,
    TOK_H1 = 22,
    TOK_H2 = 23,
    TOK_H3 = 24,
    TOK_H4 = 25,
    TOK_H5 = 26,
    TOK_H6 = 27,
    TOK_DIV = 28,
    TOK_BODY = 29,
    TOK_PRE = 30,
    TOK_HTML = 31,
    TOK_HEAD = 32,
    TOK_OL = 33,
};

struct HtmlToken {
    const char* szName;
    int nId;
};

// In the stored order of the format; the reader also accepts each name in
// lower case.
inline constexpr HtmlToken HtmlTokens[] = {
    {"DL", TOK_DL},   {"DT", TOK_DT},     {"DD", TOK_DD},     {"A", TOK_A},   {"BR", TOK_BR},     {"IMG", TOK_IMG},
    {"B", TOK_B},     {"I", TOK_I},       {"U", TOK_U},       {"S", TOK_S},   {"FONT", TOK_FONT}, {"META", TOK_META},
    {"UL", TOK_UL},   {"OL", TOK_OL},     {"LI", TOK_LI},     {"P", TOK_P},   {"SPAN", TOK_SPAN}, {"TITLE", TOK_TITLE},
    {"SUP", TOK_SUP}, {"SUB", TOK_SUB},   {"TR", TOK_TR},     {"TD", TOK_TD}, {"H1", TOK_H1},     {"H2", TOK_H2},
    {"H3", TOK_H3},   {"H4", TOK_H4},     {"H5", TOK_H5},     {"H6", TOK_H6}, {"DIV", TOK_DIV},   {"BODY", TOK_BODY},
    {"PRE", TOK_PRE}, {"HTML", TOK_HTML}, {"HEAD", TOK_HEAD},
};
