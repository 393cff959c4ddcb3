// POSIX implementation of the console calls.
#include "platform/Console.h"

#include <unistd.h>

#include <cstdio>
#include <string>

bool Console_IsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

void WriteConsoleTitle(const char* title)
{
    if (title == nullptr || !Console_IsTerminal())
        return;
    // OSC 0 sets icon name and window title; BEL ends it. Control characters
    // in the title would end the sequence early, so they become spaces.
    std::string text(title);
    for (char& c : text) {
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = ' ';
    }
    std::fprintf(stdout, "\033]0;%s\007", text.c_str());
    std::fflush(stdout);
}
