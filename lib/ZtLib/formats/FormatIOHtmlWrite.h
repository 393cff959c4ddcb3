// Process-wide state of the native HTML writer (FormatIO_HTML's writing
// half, shared with the HTML export): the text written for a tab and the
// export's frames switch and sub-folder names. Never locked: saves and
// renderings of one process run one at a time (callers serialise them).
#pragma once

#include <string>

// m_nTabSize copies of "&nbsp;", rebuilt by every document header.
extern std::string g_strTabReplacement;
// The running save is a frames export.
extern bool g_bExportFrames;
// Name and folder of the export's "_files" sub-folder; empty otherwise.
extern std::string g_strExportSubName;
extern std::string g_strExportSubDir;
