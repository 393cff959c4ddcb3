#include "support/XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

XvfbDisplay::~XvfbDisplay()
{
    if (m_nPid > 0) {
        kill(m_nPid, SIGTERM);
        int status = 0;
        waitpid(m_nPid, &status, 0);
        if (m_bHadDisplay)
            setenv("DISPLAY", m_strOldDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
}

bool XvfbDisplay::Start(int width, int height, int ms)
{
    if (m_nPid > 0)
        return false;
    const char* old = getenv("DISPLAY");
    m_bHadDisplay = old != nullptr;
    m_strOldDisplay = old ? old : "";
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    m_nPid = pid;

    // Xvfb writes the display number and a line feed once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (number.find('\n') == std::string::npos) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now())
                       .count();
        struct pollfd p = {fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        number.append(buf, (size_t)n);
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        return false;
    m_strName = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", m_strName.c_str(), 1);
    // No accessibility bus in tests: GTK would try to reach one over D-Bus.
    setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}

// GUI tests load fontconfig and D-Bus through GTK; both keep caches and
// connections for the life of the process that LeakSanitizer reports as
// leaks. They are the libraries' own, so they are not counted.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
