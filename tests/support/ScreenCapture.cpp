#include "support/ScreenCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

ScreenCapture::ScreenCapture()
    : m_nSavedFd(-1)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt_screen_XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        return;
    m_strPath = pattern;
    fflush(stdout);
    m_nSavedFd = dup(1);
    dup2(fd, 1);
    close(fd);
}

ScreenCapture::~ScreenCapture()
{
    if (m_nSavedFd >= 0) {
        fflush(stdout);
        dup2(m_nSavedFd, 1);
        close(m_nSavedFd);
        // Failure messages of the test went into the capture as well.
        if (::testing::Test::HasFailure()) {
            std::string text = Text();
            fprintf(stderr, "--- captured standard output ---\n%s--- end ---\n", text.c_str());
        }
    }
    if (!m_strPath.empty())
        unlink(m_strPath.c_str());
}

std::string ScreenCapture::Text() const
{
    // No fflush here: the text is what has reached the kernel.
    std::ifstream in(m_strPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
