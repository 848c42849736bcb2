/*
 * Starts child programs with posix_spawn and collects their exit status, in two ways. A bounded
 * run reads the child's standard output through a pipe and waits in short slices, so that the
 * timeout, the cancel flag, the byte limit or the callback can end it; the child is reaped before
 * the call returns. A fed program is started and handed over: the caller gets its pid and the
 * pipe's write end, closes that end, and later reaps the child with childExited or endChild. Both
 * ways go through the same spawn helper, which reports a failed start as -1.
 */
#include "server/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char **environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a run looks at its cancel flag while the program is silent.
constexpr int kSliceMs = 100;

// The one place a program is started. `input` and `output` become the child's standard input and output (-1:
// /dev/null); standard error is the server's or /dev/null.
pid_t spawn(const std::vector<std::string> &argv, int input, int output, bool keepStandardError)
{
    if (argv.empty())
        return -1;
    // The pointers refer to the strings in `argv`, which outlive the call. The const_cast fits the
    // parameter type of posix_spawnp, which leaves the strings unchanged; the null pointer marks
    // the end of the vector.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses the close-on-exec flag, so a pipe end opened with O_CLOEXEC
    // reaches the program as its standard input while the original number closes at exec.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!keepStandardError)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Sockets and files a handler has open (not all of them close-on-exec) stay with the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    pid_t pid = -1;
    // Looks the name up in PATH when it has no slash. It returns an error number instead of
    // setting errno, hence the test against 0.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int waitFor(pid_t pid)
{
    int status = 0;
    // A signal arriving in the server can interrupt the wait; the child is still unreaped then, so
    // wait again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

bool runProgram(const std::vector<std::string> &argv, const ProgramLimits &limits,
                const std::function<bool(std::string_view)> &onOutput)
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs other threads start meanwhile; a stray copy of the
    // write end would hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The server's own copy of the write end is closed right after the start: while it stayed
    // open, the read below would not see the end of the output.
    const pid_t pid = spawn(argv, -1, fds[1], limits.keepStandardError);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    const auto deadline = SteadyClock::now() + limits.timeout;
    bool killed = false;
    std::size_t outputBytes = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (limits.cancel && limits.cancel->load()) {
            killed = true;
            break;
        }
        // Rounds down to whole milliseconds, so less than 1 ms left already counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            killed = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // With 5000 ms left this waits 100, with 30 left it waits 30, so a silent program delays
        // neither the cancel flag nor the deadline by much.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (ready < 0 && errno != EINTR)
            break;
        // Nothing yet, or a signal interrupted the poll: go back and look at the flag and the
        // deadline again.
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(fds[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of the output, the normal way out, with `killed` still false.
        if (got <= 0)
            break;
        // Counted before the chunk is handed on, so the chunk that crosses the limit does not
        // reach `onOutput`: with a limit of 100000, a second chunk of 65536 bytes makes 131072 and
        // ends the run.
        outputBytes += static_cast<std::size_t>(got);
        if ((limits.maxOutputBytes > 0 && outputBytes > limits.maxOutputBytes) ||
            (onOutput && !onOutput(std::string_view(buffer.data(), static_cast<std::size_t>(got))))) {
            killed = true;
            break;
        }
    }
    ::close(fds[0]);
    if (killed)
        ::kill(pid, SIGKILL);
    // Reaps the child whether it was killed or ended by itself, so no zombie stays behind.
    const int status = waitFor(pid);
    return !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Output collected before a failure is dropped: the caller gets the full text or nothing.
std::optional<std::string> programOutput(const std::vector<std::string> &argv, const ProgramLimits &limits)
{
    std::string output;
    if (!runProgram(argv, limits, [&output](std::string_view chunk) {
            output.append(chunk);
            return true;
        }))
        return std::nullopt;
    return output;
}

std::optional<FedProgram> startFedProgram(const std::vector<std::string> &argv, std::string &error)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = "cannot create a pipe";
        return std::nullopt;
    }
    // Here the child takes the read end. Closing the server's copy leaves the child as the reader,
    // so writes fail once it has gone instead of filling a pipe nobody reads.
    const pid_t pid = spawn(argv, fds[0], -1, true);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        error = "cannot run " + (argv.empty() ? std::string("a program") : argv[0]) + " (is it installed?)";
        return std::nullopt;
    }
    // Ownership of both passes to the caller; closing `input` is how the program learns that its
    // input has ended.
    return FedProgram{pid, fds[1]};
}

bool childExited(pid_t pid)
{
    int status = 0;
    // With WNOHANG the result is 0 while the child runs. The pid is reported once: after a true
    // answer it may belong to another process and must not be used again.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// The child must not have been reaped before. It is checked about every 50 ms, so a quick exit
// returns early; a grace of 120 ms is checked near 0, 50 and 100 and ends in SIGKILL near 150.
// SIGKILL cannot be caught, which lets the final wait block.
void endChild(pid_t pid, std::chrono::milliseconds grace)
{
    ::kill(pid, SIGTERM);
    const auto deadline = SteadyClock::now() + grace;
    while (SteadyClock::now() < deadline) {
        if (childExited(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    waitFor(pid);
}
