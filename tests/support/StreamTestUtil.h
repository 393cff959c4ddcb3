// Helpers for the stream-layer, cipher and crash tests: a unique temporary folder,
// whole-file read/write, deterministic test data, and running Debian's python3
// (ZT_PYTHON) as an independent peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
class StreamTempDir
{
public:
    StreamTempDir();
    ~StreamTempDir();
    StreamTempDir(const StreamTempDir&) = delete;
    StreamTempDir& operator=(const StreamTempDir&) = delete;
    // The folder, ending with "/".
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& name) const { return m_strPath + name; }

private:
    std::string m_strPath;
};

bool WriteWholeFile(const std::string& path, const std::string& data);
std::string ReadWholeFile(const std::string& path);

// n bytes of deterministic data that compresses somewhat (words and noise).
std::string MakeTestData(size_t n, uint32_t seed = 1);

// Runs ZT_PYTHON with the script text and arguments; returns its exit status
// (-1 when it could not run). Standard output goes to out when given.
int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out = nullptr);

// Lowercase hexadecimal of bytes, and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);
