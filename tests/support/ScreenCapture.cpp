#include "support/ScreenCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

ScreenCapture::ScreenCapture() : m_nSavedFd(-1)
{
    const std::string path = m_objDir.File("screen.out");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    m_strPath = path;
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
}

std::string ScreenCapture::Text() const
{
    // No fflush here: the text is what has reached the kernel.
    return TempDir::ReadFile(m_strPath);
}
