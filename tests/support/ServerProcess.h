// The real ZtSyncServer program as a child process for end-to-end tests: run
// with a settings home of the test's own (TARVOLIXPLUS_HOME), its output going
// to a file in that home, waited for by bounded polls of that output, stopped
// by a signal.
// Thread-safety: one test thread per object.
#pragma once

#include "support/ChildProcess.h"

#include <string>
#include <vector>

class ServerProcess
{
public:
    ServerProcess() = default;
    // Kills and reaps a child still running.
    ~ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The built server program.
    static std::string BinaryPath();

    // Starts the server with TARVOLIXPLUS_HOME = home and the arguments;
    // output (stdout and stderr) goes to OutputPath(). False when it cannot
    // start.
    bool Start(const std::string& home, const std::vector<std::string>& args);
    // Polls the output until the accept loop runs (the host name line is the
    // last start-up line), the process exits, or `ms` pass. True when ready.
    bool WaitReady(int ms);
    // Polls the output until `needle` appears or `ms` pass.
    bool WaitForOutput(const std::string& needle, int ms);
    // Sends a signal to the server.
    void Signal(int signal);
    // Waits at most `ms` for the exit; the exit status, or -1 when it had to
    // be killed (or ended by a signal).
    int Wait(int ms);
    // Everything the server wrote so far.
    std::string Output() const;
    const std::string& OutputPath() const { return m_strOutput; }
    bool IsRunning() const { return m_objChild.IsRunning(); }
    // The child's process id, -1 when none runs.
    int Pid() const { return m_objChild.Pid(); }

    // Runs the server to its end (at most `ms`); its exit status, -1 on a
    // time-out. `output` gets what it wrote.
    static int Run(const std::string& home, const std::vector<std::string>& args, int ms, std::string& output);

private:
    ChildProcess m_objChild;
    int m_nStatus = -1;
    std::string m_strOutput;
};
