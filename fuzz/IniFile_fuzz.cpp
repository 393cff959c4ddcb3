// Settings-file parser: arbitrary bytes must load without harm, and what was
// loaded must come back unchanged after a save and a second load (for inputs
// without CR bytes or over-long lines, which the syntax cannot keep).
#include "IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_path;

typedef std::map<std::string, std::vector<std::pair<std::string, std::string>>> Contents;

Contents ContentsOf(const IniFile& ini)
{
    Contents c;
    for (const IniFile::IniSection& s : ini.GetSections()) {
        auto& keys = c[s.name];
        for (const IniFile::IniKey& k : s.keys)
            keys.emplace_back(k.name, k.value);
    }
    return c;
}

bool RoundTripApplies(const uint8_t* data, size_t size)
{
    size_t lineLen = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\r')
            return false;
        lineLen = data[i] == '\n' ? 0 : lineLen + 1;
        if (lineLen > 3000)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/zt_fuzz_ini_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        abort();
    g_path = std::string(dir) + "/f.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unlink((g_path + ".bak").c_str());
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    IniFile first;
    if (!first.Load(g_path))
        return 0;
    Contents before = ContentsOf(first);
    if (!first.Save())
        abort();
    unlink((g_path + ".bak").c_str());
    IniFile second;
    if (!second.Load(g_path))
        abort();
    if (RoundTripApplies(data, size) && ContentsOf(second) != before)
        abort();
    return 0;
}
