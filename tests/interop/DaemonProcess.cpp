#include "interop/DaemonProcess.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velto::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto StartLimit = std::chrono::seconds(15);
constexpr auto KillLimit = std::chrono::seconds(5);

const char* DaemonPath() {
#ifdef VELTO_TFTPD_PATH
    return VELTO_TFTPD_PATH;
#else
    return nullptr;
#endif
}

// The parent's environment with the C locale forced, so that the listing's dates use
// "/" whatever the machine's regional settings are, and the extra settings on top.
std::vector<std::string> DaemonEnvironment(const std::vector<std::string>& extra) {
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

// Reads one line from fd within the limit; "" when none came.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            return "";
        if (n == 1)
            line.push_back(c);
    }
    line.pop_back();
    return line;
}

// Waits up to the limit for the child to end; true with its status when it did.
bool WaitExit(pid_t pid, std::chrono::milliseconds limit, int& status) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (Clock::now() >= deadline)
            return false;
        usleep(5000);
    }
}

} // namespace

bool DaemonBuilt() {
    return DaemonPath() != nullptr;
}

DaemonProcess::DaemonProcess(const std::string& root, const std::vector<std::string>& switches,
                             const std::vector<std::string>& environment) {
    if (!DaemonBuilt())
        throw std::runtime_error("velto-tftpd is not built");
    char errName[] = "/tmp/velto-tftpd-stderr-XXXXXX";
    UniqueFd errFd(mkstemp(errName));
    if (errFd.Get() < 0)
        throw std::runtime_error("mkstemp failed");
    errorFile_ = errName;
    PipePair out = MakePipe();

    // The tests run as root in CI and store uploads on purpose.
    std::vector<std::string> argv = {
        DaemonPath(), "--allow-root-uploads", "--root", root, "--port", "0", "--address",
        "127.0.0.1"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    std::vector<std::string> env = DaemonEnvironment(environment);
    std::vector<char*> args = CStrings(argv);
    std::vector<char*> envp = CStrings(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd.Get(), STDERR_FILENO);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        std::filesystem::remove(errorFile_);
        throw std::runtime_error(std::string("cannot start velto-tftpd: ") + std::strerror(rc));
    }
    out.write.Reset();
    stdout_ = std::move(out.read);

    const std::string line = ReadLine(stdout_.Get(), StartLimit);
    // "listening on 127.0.0.1:<port>", or the address a switch gave ("[::1]:<port>").
    const std::size_t colon = line.rfind(':');
    if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos)
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    if (port_ == 0) {
        Stop(KillLimit);
        const std::string error = ErrorOutput();
        std::filesystem::remove(errorFile_);
        throw std::runtime_error("velto-tftpd did not report listening (got \"" + line +
                                 "\"); standard error: " + error);
    }
}

DaemonProcess::~DaemonProcess() {
    // Tests stop the daemon themselves to check its exit; this only cleans up after a
    // failed test, where a transfer may still run for its tries: no long wait then.
    Stop(KillLimit);
    std::error_code ec;
    std::filesystem::remove(errorFile_, ec);
}

int DaemonProcess::Stop(std::chrono::milliseconds limit) {
    if (pid_ < 0)
        return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    if (WaitExit(pid_, limit, status)) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status_ = -1;
    }
    pid_ = -1;
    return status_;
}

std::string DaemonProcess::ErrorOutput() const {
    std::ifstream in(errorFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace velto::test
