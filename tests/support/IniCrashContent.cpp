// Settings contents for crash tests.
#include "support/IniCrashContent.h"

#include <string>

namespace {
const char* const kSections[] = {"Alpha", "beta", "Gamma"};
constexpr int kKeys = 40;
}  // namespace

void FillIniGeneration(IniFile& ini, const std::string& tag)
{
    // Each value carries the tag and its key number, so for tag "g1" key7 holds "g1", thirty dots
    // and "7". A value that ended up under another key number is noticed as well as one from
    // another generation.
    for (const char* sec : kSections)
        for (int k = 0; k < kKeys; k++)
            ini.SetValue(sec, "key" + std::to_string(k), tag + std::string(30, '.') + std::to_string(k));
    ini.SetValue("zz_end", "end", tag);
}

std::string IniGenerationOf(IniFile& ini)
{
    std::string tag;
    // The tag is read first because all other values are compared with it. An empty tag counts as
    // incomplete, so generations need a non-empty one.
    if (!ini.GetValue("zz_end", "end", tag, "") || tag.empty())
        return std::string();
    for (const char* sec : kSections) {
        for (int k = 0; k < kKeys; k++) {
            std::string v;
            ini.GetValue(sec, "key" + std::to_string(k), v, "");
            if (v != tag + std::string(30, '.') + std::to_string(k))
                return std::string();
        }
    }
    return tag;
}
