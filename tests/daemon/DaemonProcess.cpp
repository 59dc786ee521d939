#include "DaemonProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A closed end reads as -1 afterwards.
void ReadAvailable(int& fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR))
            continue;
        if (n == 0) {
            close(fd);
            fd = -1;
        }
        return;
    }
}

} // namespace

DaemonProcess::DaemonProcess(const std::vector<std::string>& args, const DaemonSpawn& spawn) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{VELTO_TFTPD_PATH};
    if (spawn.listenFd >= 0) {
        // The shell's own PID is the daemon's after exec: the variables can name it.
        argv = {"/bin/sh", "-c",
                std::string("export LISTEN_PID=") + (spawn.listenPidIsChild ? "$$" : "1") +
                    " LISTEN_FDS=1; exec \"$0\" \"$@\"",
                VELTO_TFTPD_PATH};
    }
    if (spawn.allowRootUploads)
        argv.push_back("--allow-root-uploads");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (!spawn.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, spawn.workDir.c_str());
    if (spawn.listenFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, spawn.listenFd, 3);
    // The child starts with default signal handling and nothing blocked, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
    if (rc != 0) {
        pid_ = -1;
        close(outFd_);
        close(errFd_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

DaemonProcess::~DaemonProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

void DaemonProcess::Drain(std::chrono::milliseconds limit) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) {
        std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(10)));
        return;
    }
    if (poll(fds, 2, static_cast<int>(limit.count())) <= 0)
        return;
    if (outFd_ >= 0)
        ReadAvailable(outFd_, out_);
    if (errFd_ >= 0)
        ReadAvailable(errFd_, err_);
}

std::optional<std::string> DaemonProcess::ReadLine(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const std::size_t end = out_.find('\n', lineStart_);
        if (end != std::string::npos) {
            std::string line = out_.substr(lineStart_, end - lineStart_);
            lineStart_ = end + 1;
            return line;
        }
        if (Left(deadline).count() == 0 || (outFd_ < 0 && reaped_))
            return std::nullopt;
        Drain(std::min(Left(deadline), std::chrono::milliseconds(50)));
        if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            reaped_ = true;
    }
}

std::uint16_t DaemonProcess::WaitListening(const std::string& address,
                                           std::chrono::milliseconds limit) {
    const std::optional<std::string> line = ReadLine(limit);
    const std::string prefix = "listening on " + address + ":";
    if (!line || line->compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::string digits = line->substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<std::uint16_t>(std::stoul(digits));
}

std::optional<int> DaemonProcess::WaitExit(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!reaped_) {
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            reaped_ = true;
            break;
        }
        if (Left(deadline).count() == 0)
            return std::nullopt;
        Drain(std::min(Left(deadline), std::chrono::milliseconds(20)));
    }
    // The child is gone: what it wrote is all in the pipes now.
    while (outFd_ >= 0 || errFd_ >= 0)
        Drain(std::chrono::milliseconds(100));
    if (!WIFEXITED(status_))
        return std::nullopt;
    return WEXITSTATUS(status_);
}

void DaemonProcess::Signal(int signal) {
    if (pid_ > 0 && !reaped_)
        kill(pid_, signal);
}

} // namespace velto::test
