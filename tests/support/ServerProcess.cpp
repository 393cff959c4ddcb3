/*
 * Start launches the child with its output sent to a file, and the waits reread that whole file
 * until the text shows up, the child ends or the deadline passes. The exit status is kept in
 * m_nStatus, whichever of WaitForOutput and Wait learns of it first.
 */
#include "support/ServerProcess.h"

#include "support/TempDir.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// How often the bounded waits look again.
constexpr int kPollMs = 20;

// The steady clock keeps deadlines right when the system time is changed.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ServerProcess::BinaryPath()
{
    return std::string(ZT_BINARY_DIR) + "/tools/SyncServer/ZtSyncServer";
}

bool ServerProcess::Start(const std::string& home, const std::vector<std::string>& args)
{
    if (m_objChild.IsRunning())
        return false;
    // The counter gives each start in this process its own file, so a restart in the same home,
    // say "-0.out" then "-1.out", never matches text of the earlier run.
    static int s_nCounter = 0;
    m_strOutput = home + "/server-" + std::to_string(getpid()) + "-" + std::to_string(s_nCounter++) + ".out";
    std::vector<std::string> argv = {BinaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.env = {"TARVOLIXPLUS_HOME=" + home};
    options.outputFile = m_strOutput;
    if (!m_objChild.Start(argv, options))
        return false;
    // The server's input is at its end from the start, as with /dev/null.
    m_objChild.CloseInput();
    m_nStatus = -1;
    return true;
}

bool ServerProcess::WaitForOutput(const std::string& needle, int ms)
{
    const long long deadline = NowMs() + ms;
    for (;;) {
        if (Output().find(needle) != std::string::npos)
            return true;
        if (!m_objChild.IsRunning() || NowMs() >= deadline)
            return false;
        // The child may have written the text between the read above and its exit, so the output
        // is searched once more.
        if (m_objChild.HasExited(&m_nStatus))
            return Output().find(needle) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool ServerProcess::WaitReady(int ms)
{
    return WaitForOutput("> Hostname:", ms);
}

void ServerProcess::Signal(int signal)
{
    m_objChild.Signal(signal);
}

int ServerProcess::Wait(int ms)
{
    // For a child already seen to have exited, the stored status is returned without waiting.
    if (m_objChild.IsRunning())
        m_nStatus = m_objChild.Wait(ms);
    return m_nStatus;
}

std::string ServerProcess::Output() const
{
    return TempDir::ReadFile(m_strOutput);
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
