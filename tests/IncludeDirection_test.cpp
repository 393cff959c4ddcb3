// Scans the product sources (lib/, ext/, src/, tools/) and fails on an
// include that points the wrong way between the layers of the tree, and on a
// system header for operating-system calls outside the platform layer. The
// tables below are the layering; a new direction is a decision to make here,
// not in passing.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Which layer a file belongs to: the first pattern (an ECMAScript regex on
// the path below the source folder) that matches. Files matching none are
// not checked.
struct LayerRule {
    const char* pattern;
    const char* layer;
};

const LayerRule kLayerRules[] = {
    {R"(lib/ZtLib/platform/.*)", "platform"},
    {R"(lib/ZtLib/debug/.*)", "core"},
    {R"(ext/crypt/.*)", "core"},
    {R"(lib/ZtLib/(logger|File64|FilePath|IniFile|EnumDirectory|IOProcess|IOLayer\w*|SHA1|Base64|blowfish)"
     R"(|StrCompressor|Thread|ThreadPool|Timestamp|StopWatch|StringUtf8|ProgressInfo|BriefLock|ThreadGate|DurableWait|CommandLine)\.(h|cpp))",
     "core"},
    // The format object interface and its factory belong to the model.
    {R"(lib/ZtLib/formats/FormatIO(Base|DynamicBase)\.(h|cpp))", "model"},
    {R"(lib/ZtLib/HtmlParser\.(h|cpp))", "html"},
    {R"(lib/ZtLib/formats/FormatIO(Html|EncHtml|ZlibHtml|Container)\w*\.(h|cpp))", "html"},
    {R"(lib/ZtLib/formats/(FormatIOSqlite\w*|CppSQLite3|SqlitePageCodec)\.(h|cpp))", "sqlite"},
    {R"(lib/ZtLib/net/.*)", "net"},
    {R"(lib/ZtLib/[^/]+)", "model"},
    {R"(src/sync/xHttp\w*\.(h|cpp))", "net"},
    {R"(src/sync/SyncClientAdmin\.(h|cpp))", "admin"},
    {R"(src/sync/.*)", "server"},
    {R"(tools/SyncServer/.*)", "server"},
    {R"(src/gui/.*)", "admin"},
    {R"(src/support\.(h|cpp))", "admin"},
    {R"(tools/SyncAdmin/.*)", "admin"},
};

// The layers each layer may include (besides itself). The core stands
// alone; the model builds on it; the two format families and the transport
// build on both; the server builds on everything below it; the
// administration program uses the core, the transport and the model's
// format interface (for the idle hook) only.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"platform", {"core"}},
    {"core", {"platform"}},
    {"model", {"platform", "core"}},
    {"html", {"platform", "core", "model"}},
    {"sqlite", {"platform", "core", "model"}},
    {"net", {"platform", "core", "model"}},
    {"server", {"platform", "core", "model", "html", "sqlite", "net"}},
    {"admin", {"platform", "core", "model", "net"}},
};

// Places where a lower layer may include a higher one directly (none
// today: the model reaches the formats through the format interface and the
// note HTML renderer hook, and the layer targets' links forbid the rest).
struct Exception {
    const char* file;      // regex on the including file
    const char* included;  // regex on the included file
};

const std::vector<Exception> kExceptions = {};

// Wrong-way includes that exist and wait for their move, as the scans report
// them (none today). A test fails when one of them is gone, so the list only
// shrinks.
const std::vector<std::string> kKnownWrong = {};

// System headers for OS calls (files, processes, sockets, threads, signals):
// only the platform layer includes them.
const char* const kSystemHeaders =
    R"((unistd|fcntl|pthread|dirent|poll|signal|spawn|netdb|dlfcn|execinfo|termios|pwd|grp|sched|semaphore)"
    R"(|ifaddrs|sys/.*|netinet/.*|arpa/.*|net/.*)\.h)";

// Folders quoted includes are looked up in, after the including file's own.
const char* const kIncludeDirs[] = {"lib/ZtLib", "ext", "src", "tools/SyncServer", "tools/SyncAdmin/src"};

struct Include {
    bool angled;
    std::string name;
};

std::vector<Include> IncludesOf(const fs::path& file)
{
    static const std::regex re(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, re))
            out.push_back({m[1] == "<", m[2]});
    }
    return out;
}

std::string LayerOf(const std::string& rel)
{
    for (const LayerRule& r : kLayerRules)
        if (std::regex_match(rel, std::regex(r.pattern)))
            return r.layer;
    return std::string();
}

bool IsException(const std::string& file, const std::string& included)
{
    for (const Exception& e : kExceptions)
        if (std::regex_match(file, std::regex(e.file)) && std::regex_match(included, std::regex(e.included)))
            return true;
    return false;
}

// The included file below root, or empty when it is not one of ours.
std::string Resolve(const fs::path& root, const fs::path& file, const std::string& name)
{
    std::vector<fs::path> candidates = {file.parent_path() / name};
    for (const char* dir : kIncludeDirs)
        candidates.push_back(root / dir / name);
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec))
            return fs::relative(fs::weakly_canonical(c), root).generic_string();
    }
    return std::string();
}

std::vector<fs::path> ProductSources(const fs::path& root)
{
    std::vector<fs::path> out;
    for (const char* top : {"lib", "ext", "src", "tools"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root / top, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (it->is_regular_file() && (ext == ".h" || ext == ".cpp"))
                out.push_back(it->path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every wrong-way include as "file includes name (from -> to)".
std::vector<std::string> WrongDirections(const fs::path& root)
{
    std::vector<std::string> out;
    for (const fs::path& file : ProductSources(root)) {
        const std::string rel = fs::relative(file, root).generic_string();
        const std::string from = LayerOf(rel);
        if (from.empty())
            continue;
        for (const Include& inc : IncludesOf(file)) {
            const std::string target = inc.angled ? std::string() : Resolve(root, file, inc.name);
            if (target.empty())
                continue;
            const std::string to = LayerOf(target);
            if (to.empty() || to == from || kAllowed.at(from).count(to) || IsException(rel, target))
                continue;
            out.push_back(rel + " includes " + target + " (" + from + " -> " + to + ")");
        }
    }
    return out;
}

std::vector<std::string> SystemHeadersOutsidePlatform(const fs::path& root)
{
    const std::regex system(kSystemHeaders);
    std::vector<std::string> out;
    for (const fs::path& file : ProductSources(root)) {
        const std::string rel = fs::relative(file, root).generic_string();
        if (LayerOf(rel) == "platform")
            continue;
        for (const Include& inc : IncludesOf(file))
            if (inc.angled && std::regex_match(inc.name, system))
                out.push_back(rel + " includes <" + inc.name + ">");
    }
    return out;
}

std::string Lines(const std::vector<std::string>& list)
{
    std::string s;
    for (const std::string& l : list)
        s += "  " + l + "\n";
    return s;
}

TEST(IncludeDirection, EveryProductFileBelongsToALayer)
{
    std::vector<std::string> unplaced;
    const fs::path root = fs::canonical(ZT_SOURCE_DIR);
    for (const fs::path& file : ProductSources(root)) {
        const std::string rel = fs::relative(file, root).generic_string();
        if (LayerOf(rel).empty())
            unplaced.push_back(rel);
    }
    EXPECT_TRUE(unplaced.empty()) << "files outside every layer:\n" << Lines(unplaced);
}

bool IsKnown(const std::string& finding)
{
    return std::find(std::begin(kKnownWrong), std::end(kKnownWrong), finding) != std::end(kKnownWrong);
}

std::vector<std::string> Unknown(const std::vector<std::string>& findings)
{
    std::vector<std::string> out;
    for (const std::string& f : findings)
        if (!IsKnown(f))
            out.push_back(f);
    return out;
}

TEST(IncludeDirection, NoIncludePointsToAHigherLayer)
{
    const std::vector<std::string> wrong = Unknown(WrongDirections(fs::canonical(ZT_SOURCE_DIR)));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " include(s) in the wrong direction:\n" << Lines(wrong);
}

TEST(IncludeDirection, OnlyThePlatformLayerIncludesSystemHeaders)
{
    const std::vector<std::string> found = Unknown(SystemHeadersOutsidePlatform(fs::canonical(ZT_SOURCE_DIR)));
    EXPECT_TRUE(found.empty()) << "system headers outside lib/ZtLib/platform/:\n" << Lines(found);
}

// A known wrong include that was fixed leaves the table, so it cannot come
// back unnoticed.
TEST(IncludeDirection, EveryKnownWrongIncludeStillExists)
{
    const fs::path root = fs::canonical(ZT_SOURCE_DIR);
    std::vector<std::string> all = WrongDirections(root);
    const std::vector<std::string> system = SystemHeadersOutsidePlatform(root);
    all.insert(all.end(), system.begin(), system.end());
    for (const std::string& known : kKnownWrong)
        EXPECT_NE(std::find(all.begin(), all.end(), known), all.end())
            << "fixed, remove it from kKnownWrong: " << known;
}

// The scanner itself: a wrong-way include in a scratch tree is found, an
// allowed one is not.
TEST(IncludeDirection, ScannerFindsAPlantedWrongInclude)
{
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "lib/ZtLib/formats");
    std::ofstream(root / "lib/ZtLib/StringUtf8.h") << "#pragma once\n#include \"NoteNode.h\"\n";
    std::ofstream(root / "lib/ZtLib/NoteNode.h") << "#pragma once\n#include \"StringUtf8.h\"\n#include <unistd.h>\n";
    std::ofstream(root / "lib/ZtLib/formats/FormatIOHtml.h") << "#pragma once\n#include \"NoteNode.h\"\n";
    const std::vector<std::string> wrong = WrongDirections(root);
    const std::vector<std::string> system = SystemHeadersOutsidePlatform(root);
    ASSERT_EQ(wrong.size(), 1u) << Lines(wrong);
    EXPECT_EQ(wrong[0], "lib/ZtLib/StringUtf8.h includes lib/ZtLib/NoteNode.h (core -> model)");
    ASSERT_EQ(system.size(), 1u) << Lines(system);
    EXPECT_EQ(system[0], "lib/ZtLib/NoteNode.h includes <unistd.h>");
}

}  // namespace
