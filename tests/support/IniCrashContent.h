// Settings contents for the settings-file crash tests, shared by the test and
// its child process: one generation is a set of sections whose every value is
// the generation's tag, so a torn file is easy to tell from a whole one.
// Thread-safety: plain functions over the caller's objects.
#pragma once

#include "IniFile.h"

#include <string>

// Sets every key of the generation `tag` (three sections, 40 keys, and the
// closing section "zz_end" with end=<tag>).
void FillIniGeneration(IniFile& ini, const std::string& tag);
// The tag of a whole generation held by `ini`; empty when the contents are
// torn, mixed or incomplete.
std::string IniGenerationOf(IniFile& ini);
