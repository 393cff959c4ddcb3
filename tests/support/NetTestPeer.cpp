#include "support/NetTestPeer.h"

#include "net/xSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nettest {

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ChildProcess::~ChildProcess()
{
    Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& argv)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    m_nPid = pid;
    m_fdIn = in[1];
    m_fdOut = out[0];
    return true;
}

bool ChildProcess::WriteInput(const std::string& text)
{
    size_t done = 0;
    while (m_fdIn >= 0 && done < text.size()) {
        ssize_t n = write(m_fdIn, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return m_fdIn >= 0;
}

void ChildProcess::CloseInput()
{
    if (m_fdIn >= 0)
        close(m_fdIn);
    m_fdIn = -1;
}

bool ChildProcess::ReadSome(int ms)
{
    if (m_fdOut < 0 || m_bEof)
        return false;
    pollfd p = {m_fdOut, POLLIN, 0};
    int r = poll(&p, 1, ms < 0 ? 0 : ms);
    if (r <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(m_fdOut, buf, sizeof(buf));
    if (n <= 0) {
        m_bEof = true;
        return false;
    }
    m_strOutput.append(buf, (size_t)n);
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& needle, int ms)
{
    long long deadline = NowMs() + ms;
    while (m_strOutput.find(needle) == std::string::npos) {
        long long left = deadline - NowMs();
        if (left <= 0 || m_bEof)
            return false;
        ReadSome((int)left);
    }
    return true;
}

bool ChildProcess::ReadToEnd(int ms)
{
    long long deadline = NowMs() + ms;
    while (!m_bEof) {
        long long left = deadline - NowMs();
        if (left <= 0)
            return false;
        ReadSome((int)left);
    }
    return true;
}

int ChildProcess::Wait(int ms)
{
    if (m_nPid < 0)
        return -1;
    long long deadline = NowMs() + ms;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(m_nPid, &status, WNOHANG);
        if (r == m_nPid) {
            m_nPid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (NowMs() >= deadline)
            break;
        // Drain output meanwhile so the child never blocks on a full pipe;
        // the read's poll is the pause between checks.
        if (!ReadSome(20)) {
            timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    Kill();
    return -1;
}

void ChildProcess::Kill()
{
    if (m_nPid > 0) {
        kill(m_nPid, SIGKILL);
        int status;
        waitpid(m_nPid, &status, 0);
        m_nPid = -1;
    }
    CloseInput();
    if (m_fdOut >= 0)
        close(m_fdOut);
    m_fdOut = -1;
}

int FreePort()
{
    xSocket s;
    if (!s.Open("127.0.0.1", 0))
        return -1;
    return s.GetLocalPort();
}

ScratchDir::ScratchDir()
{
    static std::atomic<int> counter{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::ostringstream name;
        name << "zt-net-" << getpid() << "-" << counter++ << "-" << NowMs();
        std::filesystem::path p = base / name.str();
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            m_strPath = p.string();
            break;
        }
    }
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string RunCommand(const std::vector<std::string>& argv, int* status)
{
    ChildProcess child;
    if (!child.Start(argv)) {
        if (status)
            *status = -1;
        return std::string();
    }
    child.CloseInput();
    child.ReadToEnd(30000);
    int rc = child.Wait(5000);
    if (status)
        *status = rc;
    return child.Output();
}

}  // namespace nettest
