// Process-wide state of the native HTML writer (FormatIO_HTML's writing
// half, shared with the HTML export): the generator and format version it
// writes, the text written for a tab and the export's frames switch and
// sub-folder names. Never locked: saves and renderings of one process run one
// at a time (callers serialise them).
#pragma once

#include <string>

// Generator and format version in the meta tags of every native file and
// export; a load that meets another generator, or a newer version, warns
// that the file may hold what this library cannot keep.
inline constexpr char kGeneratorApp[] = "Tarvolix Plus";
inline constexpr char kGeneratorVersion[] = "4.8.5";
inline constexpr char kFormatVersion[] = "4.5.1";

// m_nTabSize copies of "&nbsp;", rebuilt by every document header.
extern std::string g_strTabReplacement;
// The running save is a frames export.
extern bool g_bExportFrames;
// Name and folder of the export's "_files" sub-folder; empty otherwise.
extern std::string g_strExportSubName;
extern std::string g_strExportSubDir;
