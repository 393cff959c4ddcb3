/*
 * Walks argv with one cursor: each call takes one argument, looks it up in the caller's table and
 * collects the values behind it. The results stay in members until the next call replaces them.
 */
#include "CommandLine.h"

#include "logger.h"

#include <cstring>

CommandLineReader::Step CommandLineReader::Next(const tCmdOption* options, size_t count)
{
    m_pOption = nullptr;
    while (m_nNext < m_nArgc && m_pArgv[m_nNext] == nullptr)
        m_nNext++;
    if (m_nNext >= m_nArgc)
        return CMD_END;
    m_szArg = m_pArgv[m_nNext++];
    for (size_t i = 0; i < count && m_pOption == nullptr; i++) {
        if (strcmp(m_szArg, options[i].name) == 0)
            m_pOption = &options[i];
    }
    if (m_pOption == nullptr)
        return CMD_OTHER;
    for (int k = 0; k < m_pOption->nValues; k++) {
        // A null entry counts as a missing value here, although null is skipped between arguments.
        if (m_nNext + k >= m_nArgc || m_pArgv[m_nNext + k] == nullptr) {
            m_nNext = m_nArgc;
            return CMD_MISSING_VALUE;
        }
        // m_pValues has two slots, so a table entry must not ask for more than two values.
        m_pValues[k] = m_pArgv[m_nNext + k];
    }
    m_nNext += m_pOption->nValues;
    return CMD_OPTION;
}

bool CommandLineReader::Is(const char* name) const
{
    return m_pOption != nullptr && strcmp(m_pOption->name, name) == 0;
}

void LogMissingCmdValue()
{
    xLog(LOG_WARNING, "Command line error: no file path parameter found!\n");
}
