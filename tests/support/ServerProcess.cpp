#include "support/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// How often the bounded waits look again.
constexpr int kPollMs = 20;

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ServerProcess::~ServerProcess()
{
    if (m_nPid > 0) {
        kill(m_nPid, SIGKILL);
        int status = 0;
        waitpid(m_nPid, &status, 0);
        m_nPid = -1;
    }
}

std::string ServerProcess::BinaryPath()
{
    return std::string(ZT_BINARY_DIR) + "/tools/SyncServer/ZtSyncServer";
}

bool ServerProcess::Start(const std::string& home, const std::vector<std::string>& args)
{
    if (m_nPid > 0)
        return false;
    static int s_nCounter = 0;
    m_strOutput = home + "/server-" + std::to_string(getpid()) + "-" + std::to_string(s_nCounter++) + ".out";
    std::vector<std::string> argv;
    argv.push_back(BinaryPath());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The environment is built before the fork: between fork and exec the
    // child may only make async-signal-safe calls.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "TARVOLIXPLUS_HOME=", 18) != 0)
            env.emplace_back(*e);
    }
    env.push_back("TARVOLIXPLUS_HOME=" + home);
    std::vector<char*> cenv;
    for (std::string& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string outputPath = m_strOutput;

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    m_nPid = pid;
    m_nStatus = -1;
    return true;
}

bool ServerProcess::WaitForOutput(const std::string& needle, int ms)
{
    const long long deadline = NowMs() + ms;
    for (;;) {
        if (Output().find(needle) != std::string::npos)
            return true;
        if (m_nPid <= 0 || NowMs() >= deadline)
            return false;
        int status = 0;
        if (waitpid(m_nPid, &status, WNOHANG) == m_nPid) {
            m_nPid = -1;
            m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return Output().find(needle) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool ServerProcess::WaitReady(int ms)
{
    return WaitForOutput("> Hostname:", ms);
}

void ServerProcess::Signal(int signal)
{
    if (m_nPid > 0)
        kill(m_nPid, signal);
}

int ServerProcess::Wait(int ms)
{
    const long long deadline = NowMs() + ms;
    while (m_nPid > 0) {
        int status = 0;
        pid_t r = waitpid(m_nPid, &status, WNOHANG);
        if (r == m_nPid) {
            m_nPid = -1;
            m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (NowMs() >= deadline) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, &status, 0);
            m_nPid = -1;
            m_nStatus = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return m_nStatus;
}

std::string ServerProcess::Output() const
{
    std::ifstream in(m_strOutput, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int ServerProcess::Run(const std::string& home, const std::vector<std::string>& args, int ms, std::string& output)
{
    ServerProcess p;
    if (!p.Start(home, args))
        return -1;
    int rc = p.Wait(ms);
    output = p.Output();
    return rc;
}
