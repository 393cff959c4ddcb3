// The console the server runs in: whether standard output is a terminal, and
// the terminal's window title.
// Thread-safety: may be called from any thread; title writes are not
// serialised with other output to standard output.
#pragma once

// True when standard output is a terminal.
bool Console_IsTerminal();
// Sets the terminal's window title with its title escape sequence; does
// nothing when standard output is not a terminal (a pipe or log file would
// only get the escape bytes) or the title is null.
void WriteConsoleTitle(const char* title);
