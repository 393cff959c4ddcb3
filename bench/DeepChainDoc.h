// A native HTML document of n notes, each inside the previous one or all side
// by side, that the deep-document bench and tests share so both measure and
// check the same input. Header-only; pure functions, any thread.
#pragma once

#include <cstdio>
#include <string>

namespace DeepChainDoc {

// The 22-character note ID of note i.
inline std::string Id(int i)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "DeepNoteId%012d", i);
    return buffer;
}

// The title of note i.
inline std::string Title(int i)
{
    return "n" + std::to_string(i);
}

// n notes with a short formatted text each: nested, each note inside the
// previous one; otherwise all at the top level.
inline std::string ChainHtml(int n, bool nested)
{
    std::string out = "<HTML><HEAD><meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"></HEAD><BODY>\n<DL>\n";
    for (int i = 0; i < n; ++i) {
        out += "<DT><A name=\"" + Id(i) + "\"></A>" + Title(i) + "</DT>\n<DD>Some <b>text</b> " + std::to_string(i) +
               "</DD>\n";
        if (nested && i + 1 < n)
            out += "<DL>\n";
    }
    for (int i = 0; nested && i + 1 < n; ++i)
        out += "</DL>\n";
    out += "</DL>\n</BODY></HTML>\n";
    return out;
}

}  // namespace DeepChainDoc
