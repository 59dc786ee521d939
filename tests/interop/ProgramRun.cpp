/*
 * Spawns a child with its standard input and output tied to two pipes, hands it the whole input at
 * once, then collects output until the pipe ends or the deadline passes. One deadline covers both
 * the reading and the wait for exit, and once the spawn succeeds each way out goes through
 * waitpid. The result starts out as a failure and is filled in step by step, so Describe tests its
 * fields in that same order.
 */
#include "interop/ProgramRun.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/UniqueFd.h"

extern char** environ;

namespace velto::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as no limit at all. Fractions are cut
// off: 0.9 ms left gives 0, which the callers treat as expired.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The spawn's file actions, destroyed on every way out.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Does one read of at most 4096 bytes, so the caller can check its deadline between chunks. EINTR
// and EAGAIN leave eof unset and the caller polls again; other errors end the reading as a real
// end of file does.
void ReadAvailable(int fd, std::string& out, bool& eof) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        eof = true;
}

} // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     std::chrono::milliseconds limit) {
    RunResult result;
    PipePair in = MakePipe();
    PipePair out = MakePipe();

    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.Get(), in.read.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.Get(), out.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.Get(), out.write.Get(), STDERR_FILENO);

    // The pointers borrow argv's strings, which outlive the spawn call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions.Get(), nullptr, args.data(), environ) != 0)
        return result;
    result.started = true;
    in.read.Reset();
    // While this process held a write end, the reads below could never report end of file.
    out.write.Reset();

    // The commands are a few lines, far below the pipe's capacity: one write suffices.
    if (!input.empty() && write(in.write.Get(), input.data(), input.size()) < 0)
        result.output = "(could not write the program's input)\n";
    in.write.Reset();

    const auto deadline = Clock::now() + limit;
    bool eof = false;
    while (!eof) {
        pollfd p{out.read.Get(), POLLIN, 0};
        int left = MsLeft(deadline);
        if (left == 0 || poll(&p, 1, left) == 0) {
            result.timedOut = true;
            break;
        }
        ReadAvailable(out.read.Get(), result.output, eof);
    }

    int status = 0;
    if (result.timedOut) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    // The output ended: the program is ending. Give it the rest of the limit to exit.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // A child may close its output and keep running, so the same deadline still applies here.
        if (MsLeft(deadline) == 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result;
        }
        usleep(2000);
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Describe(const RunResult& result) {
    std::string text = !result.started   ? "could not be started"
                       : result.timedOut ? "overran its time and was killed"
                                         : "exited with " + std::to_string(result.exitCode);
    return text + "; its output:\n" + result.output;
}

bool ProgramInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Empty PATH entries are skipped, not taken as the current folder.
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace velto::test
