// The command-line walk both programs share: arguments are read left to
// right and matched against the program's own table of options, each with
// the number of values that follow it. What an option does, and what an
// argument no option names means, stays with the program.
// Thread-safety: a reader is used by one thread; it only reads argv.
#pragma once

#include <cstddef>

// One option of a program's table: its exact text and how many values (0 to
// 2) follow it.
struct tCmdOption {
    const char* name;
    int nValues;
};

class CommandLineReader
{
public:
    // What Next found.
    enum Step {
        CMD_END,            // no argument left
        CMD_OPTION,         // an option of the table with all its values
        CMD_MISSING_VALUE,  // an option of the table whose values are not all there
        CMD_OTHER,          // an argument no option of the table names
    };

    // Reads argv[1] to argv[argc - 1]; null entries are passed over.
    CommandLineReader(int argc, const char* const* argv) : m_nArgc(argc), m_pArgv(argv) {}

    // The next argument, matched against the count options of the table.
    // After CMD_OPTION the values are consumed; after CMD_MISSING_VALUE the
    // walk is over (a caller that goes on gets CMD_END).
    Step Next(const tCmdOption* options, size_t count);

    // The argument Next read last.
    const char* Arg() const { return m_szArg; }
    // The option Next matched last (null after CMD_OTHER and CMD_END).
    const tCmdOption* Option() const { return m_pOption; }
    // Value k (0 or 1) of the option matched last; valid after CMD_OPTION.
    const char* Value(int k) const { return m_pValues[k]; }
    // True when the option matched last is the one named name.
    bool Is(const char* name) const;

private:
    int m_nArgc;
    const char* const* m_pArgv;
    int m_nNext = 1;
    const char* m_szArg = nullptr;
    const tCmdOption* m_pOption = nullptr;
    const char* m_pValues[2] = {nullptr, nullptr};
};

// The warning both programs log for an option whose value is missing.
void LogMissingCmdValue();
