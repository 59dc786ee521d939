#include "support/DaemonProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

extern char** environ;

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto StartLimit = std::chrono::seconds(15);
// Tests stop the daemon themselves to check its exit; the destructor only cleans up
// after a failed test, where a transfer may still run for its tries: no long wait then.
constexpr auto KillLimit = std::chrono::seconds(5);

const char* DaemonPath() {
#ifdef VELTO_TFTPD_PATH
    return VELTO_TFTPD_PATH;
#else
    return nullptr;
#endif
}

std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A closed end reads as -1 afterwards.
void ReadAvailable(UniqueFd& fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR))
            continue;
        if (n == 0)
            fd.Reset();
        return;
    }
}

// This process's environment with LC_ALL=C and then the extra entries in place of any
// of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> settings = {"LC_ALL=C"};
    settings.insert(settings.end(), extra.begin(), extra.end());
    auto overridden = [&](const char* entry) {
        for (const auto& s : settings) {
            const std::size_t nameEnd = s.find('=') + 1;
            if (std::strncmp(entry, s.c_str(), nameEnd) == 0)
                return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e))
            env.emplace_back(*e);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The port that ends a "listening on <address>:<port>" line from the given prefix on;
// 0 when the rest is not a port.
std::uint16_t PortAfter(const std::string& line, std::size_t from) {
    const std::string digits = line.substr(std::min(from, line.size()));
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const unsigned long port = std::stoul(digits);
    return port > 65535 ? 0 : static_cast<std::uint16_t>(port);
}

} // namespace

bool DaemonBuilt() {
    return DaemonPath() != nullptr;
}

DaemonProcess::DaemonProcess(const std::vector<std::string>& args, const DaemonSpawn& spawn) {
    if (!DaemonBuilt())
        throw std::runtime_error("velto-tftpd is not built");
    PipePair out = MakePipe();
    // Standard error goes to an unlinked file: the child writes it at the shared offset,
    // Stderr() reads it from the start without moving that offset.
    char errName[] = "/tmp/velto-tftpd-stderr-XXXXXX";
    errFile_ = UniqueFd(mkostemp(errName, O_CLOEXEC));
    if (errFile_.Get() < 0)
        throw std::runtime_error("mkostemp failed");
    unlink(errName);

    std::vector<std::string> argv{DaemonPath()};
    // What a spawn cannot set is set by a shell that then becomes the daemon.
    std::string prelude;
    if (spawn.listenFd >= 0) {
        // The shell's own PID is the daemon's after exec: the variables can name it.
        prelude += std::string("export LISTEN_PID=") + (spawn.listenPidIsChild ? "$$" : "1") +
                   " LISTEN_FDS=1; ";
    }
    if (spawn.hardFileLimit > 0)
        prelude += "ulimit -n " + std::to_string(spawn.hardFileLimit) + " || exit 125; ";
    if (spawn.softFileLimit > 0)
        prelude += "ulimit -S -n " + std::to_string(spawn.softFileLimit) + " || exit 125; ";
    if (!prelude.empty())
        argv = {"/bin/sh", "-c", prelude + "exec \"$0\" \"$@\"", DaemonPath()};
    if (spawn.allowRootUploads)
        argv.push_back("--allow-root-uploads");
    argv.push_back("--runner");
    argv.push_back(EventRunnerChosen() ? "events" : "threads");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> extraEnvironment = spawn.environment;
    if (spawn.stderrIsJournal) {
        struct stat st {};
        if (fstat(errFile_.Get(), &st) != 0)
            throw std::runtime_error("fstat of the standard error file failed");
        extraEnvironment.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                                   std::to_string(st.st_ino));
    }
    std::vector<std::string> env = ChildEnvironment(extraEnvironment);
    std::vector<char*> cargv = CStrings(argv);
    std::vector<char*> envp = CStrings(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFile_.Get(), STDERR_FILENO);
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
    const int rc = posix_spawn(&pid_, cargv[0], &actions, &attr, cargv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    outFd_ = std::move(out.read);
    fcntl(outFd_.Get(), F_SETFL, O_NONBLOCK);
}

DaemonProcess::~DaemonProcess() {
    Stop(KillLimit);
}

void DaemonProcess::Drain(std::chrono::milliseconds limit) {
    if (outFd_.Get() < 0) {
        std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(10)));
        return;
    }
    pollfd fd{outFd_.Get(), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(limit.count())) > 0)
        ReadAvailable(outFd_, out_);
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
        if (Left(deadline).count() == 0 || (outFd_.Get() < 0 && reaped_))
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
    return PortAfter(*line, prefix.size());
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
    // The child is gone: what it wrote is all in the pipe now.
    while (outFd_.Get() >= 0)
        Drain(std::chrono::milliseconds(100));
    if (!WIFEXITED(status_))
        return std::nullopt;
    return WEXITSTATUS(status_);
}

void DaemonProcess::Signal(int signal) {
    if (pid_ > 0 && !reaped_)
        kill(pid_, signal);
}

int DaemonProcess::Stop(std::chrono::milliseconds limit) {
    if (pid_ > 0 && !reaped_) {
        Signal(SIGTERM);
        if (!WaitExit(limit) && !reaped_) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }
    return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string DaemonProcess::Stderr() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(errFile_.Get(), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

ServingDaemon::ServingDaemon(const std::string& root, const std::vector<std::string>& switches,
                             const std::vector<std::string>& environment)
    : DaemonProcess(
          [&] {
              std::vector<std::string> args = {"--root", root,        "--port",
                                               "0",      "--address", "127.0.0.1"};
              args.insert(args.end(), switches.begin(), switches.end());
              return args;
          }(),
          [&] {
              DaemonSpawn spawn;
              spawn.environment = environment;
              return spawn;
          }()) {
    const std::string line = ReadLine(StartLimit).value_or("");
    // "listening on 127.0.0.1:<port>", or the address a switch gave ("[::1]:<port>").
    const std::size_t colon = line.rfind(':');
    if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos)
        port_ = PortAfter(line, colon + 1);
    if (port_ == 0) {
        Stop(KillLimit);
        throw std::runtime_error("velto-tftpd did not report listening (got \"" + line +
                                 "\"); standard error: " + Stderr());
    }
}

} // namespace velto::test
