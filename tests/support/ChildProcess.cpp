/*
 * Spawns programs with posix_spawnp, feeds them through a pipe and gathers their output in one
 * string under millisecond deadlines. Start sets up the descriptors; the waiting methods then
 * share ReadSome, which appends to m_strOutput and notes the end of output. HasExited and Kill
 * both reap through Reaped, so m_nPid above zero means a child that still has to be waited for.
 * The free functions at the end wrap one object in a fixed order: start, write, close the input,
 * read to the end, wait.
 */
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Uses the steady clock, so a change of the system time cannot stretch or cut a deadline.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The process environment with the options' entries replacing their names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra)
{
    // Comparing eq + 1 characters includes the "=", so "PATH=/x" replaces "PATH=/usr/bin" but
    // leaves "PATHS=1" alone. An entry without "=" replaces nothing, yet is still appended.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& x : extra) {
            const size_t eq = x.find('=');
            if (eq != std::string::npos && strncmp(*e, x.c_str(), eq + 1) == 0)
                replaced = true;
        }
        if (!replaced)
            env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into the given strings, which must stay alive and unchanged until the spawn
// returns. The closing null is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Decodes a raw waitpid() status: exit(3) gives 3, while a death by SIGKILL gives -1.
int ExitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options)
{
    // Refuses a second start while a child is still held, as its pid and pipe ends would be
    // overwritten and lost.
    if (m_nPid > 0 || argv.empty())
        return false;
    const bool toFile = !options.outputFile.empty();
    int in[2], out[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the raw pipe ends; dup2 clears the flag on
    // descriptors 0 and 1. If the child held the write end of its own input, it would never see
    // end of file there.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (!toFile && pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (toFile)
        posix_spawn_file_actions_addopen(&fa, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The actions run in the order added, so merging must follow the set-up of descriptor 1; it
    // then copies the pipe or the file, whichever was chosen.
    switch (options.stderrTo) {
    case ChildOptions::Stderr::kMerge:
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        break;
    case ChildOptions::Stderr::kDiscard:
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        break;
    case ChildOptions::Stderr::kInherit:
        break;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> cargs = Pointers(args);
    std::vector<std::string> env = ChildEnvironment(options.env);
    std::vector<char*> cenv = Pointers(env);
    pid_t pid;
    const int rc = posix_spawnp(&pid, cargs[0], &fa, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. With out[1] still open here, reading would never reach
    // the end of the output.
    close(in[0]);
    if (out[1] >= 0)
        close(out[1]);
    if (rc != 0) {
        close(in[1]);
        if (out[0] >= 0)
            close(out[0]);
        return false;
    }
    m_nPid = pid;
    m_fdIn = in[1];
    m_fdOut = out[0];
    // With an output file there is nothing to read, so the output counts as ended from the start:
    // ReadToEnd succeeds at once and WaitForOutput fails at once.
    m_bEof = toFile;
    m_nWaitStatus = -1;
    m_strOutput.clear();
    return true;
}

bool ChildProcess::WriteInput(const std::string& text)
{
    // A child that exits early must fail the write, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    // A pipe may take only part of the text, so the loop goes on from what was already written. An
    // empty text succeeds as long as the input is open.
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

// True does not promise new data, since an interrupted read also returns true. Callers therefore
// check the output and the deadline again after each call.
bool ChildProcess::ReadSome(int ms)
{
    if (m_fdOut < 0 || m_bEof)
        return false;
    pollfd p = {m_fdOut, POLLIN, 0};
    // A negative time would make poll wait without limit, so it becomes 0.
    int r = poll(&p, 1, ms < 0 ? 0 : ms);
    if (r <= 0)
        return false;
    char buf[65536];
    ssize_t n = read(m_fdOut, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
        return true;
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
    // Searches everything kept so far, so a needle split over two reads is found, and one printed
    // before the call matches without waiting.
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

void ChildProcess::Reaped(int waitStatus)
{
    m_nPid = -1;
    m_nWaitStatus = waitStatus;
}

bool ChildProcess::HasExited(int* status)
{
    // After reaping, the stored status answers repeated calls; an object that never ran a child
    // reports -1.
    if (m_nPid < 0) {
        if (status)
            *status = m_nWaitStatus < 0 ? -1 : ExitStatus(m_nWaitStatus);
        return true;
    }
    int raw = 0;
    if (waitpid(m_nPid, &raw, WNOHANG) != m_nPid)
        return false;
    Reaped(raw);
    if (status)
        *status = ExitStatus(raw);
    return true;
}

int ChildProcess::Wait(int ms)
{
    if (m_nPid < 0)
        return -1;
    long long deadline = NowMs() + ms;
    int status = -1;
    for (;;) {
        // Checked before the deadline, so even ms = 0 notices a child that has already ended.
        // Output still in the pipe is not collected here; call ReadToEnd first to have it all.
        if (HasExited(&status))
            return status;
        if (NowMs() >= deadline)
            break;
        // Drain output meanwhile so the child never blocks on a full pipe;
        // the read's poll is the pause between checks.
        if (!ReadSome(20)) {
            // Once the output has ended ReadSome returns at once, and without this 10 ms sleep the
            // loop would spin.
            timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    Kill();
    return -1;
}

void ChildProcess::Signal(int signal)
{
    // The guard matters: kill() with pid -1 would signal every process the test may signal.
    if (m_nPid > 0)
        kill(m_nPid, signal);
}

void ChildProcess::Kill()
{
    if (m_nPid > 0) {
        kill(m_nPid, SIGKILL);
        int status = 0;
        // Waits without a limit, since SIGKILL cannot be caught or ignored; only an interrupted
        // wait is repeated. The collected output survives, and a second Kill does nothing.
        while (waitpid(m_nPid, &status, 0) < 0 && errno == EINTR) {
        }
        Reaped(status);
    }
    CloseInput();
    if (m_fdOut >= 0)
        close(m_fdOut);
    m_fdOut = -1;
}

void ChildProcess::Release(int& pid, int& outputFd)
{
    pid = m_nPid;
    outputFd = m_fdOut;
    // Clearing both fields keeps the destructor from killing the child, so the caller must now
    // reap the pid and close outputFd, which is -1 when the output went to a file.
    m_nPid = -1;
    m_fdOut = -1;
    CloseInput();
}

std::string TestHelperPath(const std::string& name)
{
    const char* dir = std::getenv("ZT_HELPER_DIR");
    // An empty variable counts as unset. The result contains a "/", so Start does not search PATH
    // for it.
    return std::string(dir && *dir ? dir : ".") + "/" + name;
}

namespace {

// Runs argv to its end (at most ms) with the input; its exit status (-1 when
// it cannot start or is killed) and output.
int RunToEnd(const std::vector<std::string>& argv, const std::string& input, std::string& output,
             const ChildOptions& options, int ms)
{
    output.clear();
    ChildProcess child;
    if (!child.Start(argv, options))
        return -1;
    // The peers read all of their input before they answer, so writing first
    // and reading afterwards cannot deadlock.
    child.WriteInput(input);
    // Without end of file, a child that reads all its input first would never answer, and
    // ReadToEnd would use up its whole time.
    child.CloseInput();
    child.ReadToEnd(ms);
    // The child gets up to 5 seconds more to exit after its output ends or ms runs out, then it is
    // killed.
    const int rc = child.Wait(5000);
    output = child.Output();
    return rc;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& output,
                const ChildOptions& options, int ms)
{
    return RunToEnd(argv, input, output, options, ms) == 0;
}

std::string RunShell(const std::string& command, int* status)
{
    ChildOptions options;
    options.stderrTo = ChildOptions::Stderr::kInherit;
    std::string output;
    const int rc = RunToEnd({"/bin/sh", "-c", command}, "", output, options, 120000);
    if (status)
        *status = rc;
    return output;
}

namespace nettest {

std::string RunCommand(const std::vector<std::string>& argv, int* status)
{
    std::string output;
    const int rc = RunToEnd(argv, "", output, ChildOptions(), 30000);
    if (status)
        *status = rc;
    return output;
}

std::string RunE2EClient(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {ZT_PYTHON, std::string(ZT_TESTS_DIR) + "/SyncServer/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    const std::string out = RunCommand(argv, &status);
    // Both expectations are non-fatal, so the output is returned even when they fail.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("DONE"), std::string::npos) << out;
    return out;
}

}  // namespace nettest
