// Helpers for the network tests: a real peer program (openssl s_client /
// s_server) run as a child process with pipes, free loopback ports, and a
// scratch folder for certificates.
// Thread-safety: each object is used by one test thread.
#pragma once

#include <string>
#include <vector>

namespace nettest {

// A child process with its standard input and output (stderr merged) on
// pipes. The destructor kills and reaps it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH); false when it cannot start.
    bool Start(const std::vector<std::string>& argv);
    // Writes to the child's input; false on failure.
    bool WriteInput(const std::string& text);
    // Closes the child's input (end of file for it).
    void CloseInput();
    // Reads output until `needle` appears or `ms` pass or the output ends;
    // true when it appeared. Everything read is kept in Output().
    bool WaitForOutput(const std::string& needle, int ms);
    // Reads until the output ends or `ms` pass; true when it ended.
    bool ReadToEnd(int ms);
    const std::string& Output() const { return m_strOutput; }
    // Waits at most `ms` for the child to exit; its exit status, or -1 when
    // it had to be killed.
    int Wait(int ms);
    void Kill();

private:
    // One poll-bounded read; false at end of output or on time-out.
    bool ReadSome(int ms);

    int m_nPid = -1;
    int m_fdIn = -1;
    int m_fdOut = -1;
    bool m_bEof = false;
    std::string m_strOutput;
};

// A loopback port that was free a moment ago.
int FreePort();

// A unique empty folder, removed (with its contents) by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The folder followed by "/" and `name`.
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Reads a whole file ("" when missing).
std::string ReadFile(const std::string& path);

// Runs a command (argv) to its end and returns its output, stderr merged.
std::string RunCommand(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace nettest
