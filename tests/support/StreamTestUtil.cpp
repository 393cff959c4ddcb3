#include "support/StreamTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

StreamTempDir::StreamTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zt_stream_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()))
        m_strPath = std::string(buf.data()) + "/";
}

StreamTempDir::~StreamTempDir()
{
    if (!m_strPath.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
}

bool WriteWholeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), (std::streamsize)data.size());
    return (bool)out;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string MakeTestData(size_t n, uint32_t seed)
{
    static const char* words[] = {"note ", "<p>", "tree ", "</p>\n", "zt ", "sync ", "document ", "\t"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        uint32_t r = rng();
        if (r % 4 == 0) {
            for (int i = 0; i < 4; ++i)
                s.push_back((char)(rng() & 0xFF));
        } else {
            s += words[r % 8];
        }
    }
    s.resize(n);
    return s;
}

int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out)
{
    char tmpl[] = "/tmp/zt_py_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return -1;
    FILE* f = fdopen(fd, "w");
    fputs(script.c_str(), f);
    fclose(f);
    std::string cmd = std::string("'") + ZT_PYTHON + "' -W ignore '" + tmpl + "'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        unlink(tmpl);
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    unlink(tmpl);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ToHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

std::string FromHex(const std::string& hex)
{
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}
