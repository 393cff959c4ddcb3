// The one way tests run another program (a peer such as python3, openssl,
// curl, sqlite3, xmllint or Xvfb; the server binary; a test helper): a child
// process with its standard input on a pipe and its output on a pipe or in a
// file, read with bounded waits, killed and reaped by the destructor.
// Thread-safety: each object is used by one test thread.
#pragma once

#include <string>
#include <vector>

struct ChildOptions {
    // Where the child's standard error goes.
    enum class Stderr { kMerge, kInherit, kDiscard };
    Stderr stderrTo = Stderr::kMerge;
    // "NAME=value" entries set in the child's environment (replacing NAME).
    std::vector<std::string> env;
    // When set, standard output (and a merged standard error) go to this file
    // instead of the pipe; Output() then stays empty.
    std::string outputFile;
};

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH when it has no "/"); false when it
    // cannot start.
    bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {});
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
    // it had to be killed or ended by a signal.
    int Wait(int ms);
    // True when the child has exited (reaped here); status as for Wait.
    bool HasExited(int* status = nullptr);
    // The raw waitpid() status of the reaped child (for WIFSIGNALED and
    // friends); -1 before it was reaped.
    int WaitStatus() const { return m_nWaitStatus; }
    void Signal(int signal);
    // Kills and reaps the child and closes the pipes.
    void Kill();
    // Hands the running child over to the caller: its pid and the read end
    // of its output pipe (the input is closed). The object is empty after.
    void Release(int& pid, int& outputFd);
    bool IsRunning() const { return m_nPid > 0; }
    // The child's process id, -1 when none runs.
    int Pid() const { return m_nPid; }

private:
    // One poll-bounded read; false at end of output or on time-out.
    bool ReadSome(int ms);
    void Reaped(int waitStatus);

    int m_nPid = -1;
    int m_fdIn = -1;
    int m_fdOut = -1;
    bool m_bEof = false;
    int m_nWaitStatus = -1;
    std::string m_strOutput;
};

// The path of the test helper program `name` (tests/**/*_helper.cpp), built
// beside the tests: $ZT_HELPER_DIR, else the working folder.
std::string TestHelperPath(const std::string& name);

// Runs a command with `input` on its standard input to its end (at most
// `ms`); output gets its standard output (standard error as options say).
// True when it exits with status 0.
bool RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& output,
                const ChildOptions& options = {}, int ms = 120000);

// Runs `command` with /bin/sh (for redirections and pipelines) to its end;
// its standard output (standard error goes to the test's), and its exit
// status in `status` (-1 when it cannot start or is killed).
std::string RunShell(const std::string& command, int* status = nullptr);

namespace nettest {

// Runs a command (argv) to its end and returns its output, stderr merged;
// status gets the exit status (-1 when it cannot start or is killed).
std::string RunCommand(const std::vector<std::string>& argv, int* status = nullptr);

// Runs the Python test client tests/SyncServer/<script> with args and
// expects it to exit 0 having printed DONE (a failed expectation shows its
// output). Returns the output.
std::string RunE2EClient(const std::string& script, const std::vector<std::string>& args);

}  // namespace nettest
