// The Windows service. Installing stores the program's path and the options given
// (checked now, so that a typo fails here and not at the next boot) as the command the
// Service Control Manager starts: "velto-tftpd.exe --run-service OPTIONS". That run
// connects to the manager, writes its transfer log to a file beside its settings
// file, and serves as the console program does; the manager's stop and
// parameter-change controls arrive as the console's Ctrl+C and Linux's SIGHUP would.
// A stop lets running transfers finish for a while, then cuts them short, within the
// time the service reports to the manager.
#include "daemon/WindowsService.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "daemon/DaemonMain.h"
#include "daemon/DaemonOptions.h"
#include "platform/FileSystem.h"
#include "platform/Win32Support.h"
#include "platform/WindowsPath.h"

namespace velto::daemon {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// How long a stop lets running transfers go on before it cuts them short, and the
// time reported to the manager for the whole stop.
constexpr auto kStopGrace = std::chrono::seconds(20);
constexpr DWORD kStopWaitHintMs = 30000;
// A log file grown beyond this is moved aside (to NAME.log.1) when the service starts.
constexpr std::uint64_t kLogRotateBytes = 10u << 20;

std::wstring wide(const std::string& text) {
    return Utf8ToWide(text);
}

std::string systemText(DWORD error) {
    return fs::OsErrorText(ErrnoOfSystemError(error)) + " (" + std::to_string(error) + ")";
}

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "velto-tftpd: %s\n", message.c_str());
    return status;
}

// Closes a service-manager handle on destruction.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ScHandle() {
        if (handle_ != nullptr)
            ::CloseServiceHandle(handle_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// One argument as CommandLineToArgvW reads it back: quoted when it holds a space, a
// tab or a quote, with the backslashes before a quote (and at the end) doubled.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The daemon's own command line from the service command's: the program, then
// everything after the command.
std::vector<char*> daemonArguments(int argc, char** argv) {
    std::vector<char*> out{argv[0]};
    for (int i = 2; i < argc; ++i)
        out.push_back(argv[i]);
    out.push_back(nullptr);
    return out;
}

// The log beside the settings file (NAME.log for NAME.conf), or beside the program.
std::string logPathFor(const DaemonOptions& options) {
    std::string base = options.ConfigFile ? *options.ConfigFile : fs::ExecutablePath();
    const std::size_t dot = base.find_last_of(".\\/");
    if (dot != std::string::npos && base[dot] == '.')
        base.resize(dot);
    return base + ".log";
}

void reportEvent(WORD type, const std::string& text) {
    const std::unique_ptr<void, decltype(&::DeregisterEventSource)> source(
        ::RegisterEventSourceW(nullptr, kServiceName), &::DeregisterEventSource);
    if (!source)
        return;
    const std::wstring message = wide(text);
    const wchar_t* strings[] = {message.c_str()};
    ::ReportEventW(source.get(), type, 0, 1, nullptr, 1, 0, strings, nullptr);
}

// What the manager is told, from the service's thread and the control handler's.
struct ServiceState {
    std::mutex lock;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    int argc = 0;
    char** argv = nullptr;
};

ServiceState& state() {
    static ServiceState s;
    return s;
}

void report(DWORD current, DWORD waitHint = 0, DWORD exitCode = NO_ERROR, DWORD specific = 0) {
    ServiceState& s = state();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = current;
    s.status.dwControlsAccepted =
        current == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE
            : 0;
    s.status.dwWin32ExitCode = exitCode;
    s.status.dwServiceSpecificExitCode = specific;
    s.status.dwWaitHint = waitHint;
    s.status.dwCheckPoint =
        current == SERVICE_RUNNING || current == SERVICE_STOPPED ? 0 : s.status.dwCheckPoint + 1;
    if (s.handle != nullptr)
        ::SetServiceStatus(s.handle, &s.status);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING, kStopWaitHintMs);
        RequestStop();
        // The second stop cuts running transfers short; the requests outlive the
        // process's every object, so the sleeper touches nothing else.
        std::thread([] {
            std::this_thread::sleep_for(kStopGrace);
            RequestStop();
        }).detach();
        return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
        RequestReload();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    ServiceState& s = state();
    s.handle = ::RegisterServiceCtrlHandlerExW(kServiceName, onControl, nullptr);
    if (s.handle == nullptr)
        return;
    report(SERVICE_START_PENDING, 10000);

    std::vector<char*> arguments = daemonArguments(s.argc, s.argv);
    const int count = static_cast<int>(arguments.size()) - 1;
    DaemonOptions options;
    std::string error;
    ParseOptions(count, arguments.data(), options, error);
    const std::string log = logPathFor(options);
    if (fs::FileSize(log) > kLogRotateBytes)
        ::MoveFileExW(wide(log).c_str(), wide(log + ".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    // A service has no standard error: the transfer log goes to the file.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(::_wfopen(wide(log).c_str(), L"ab"),
                                                            &std::fclose);

    reportEvent(EVENTLOG_INFORMATION_TYPE, "velto-tftpd started; log: " + log);
    report(SERVICE_RUNNING);
    const int status = RunDaemon(count, arguments.data(), file ? file.get() : stderr);
    // Closed (and so written out) before the manager hears of the stop, after which it
    // may end the process.
    file.reset();
    if (status == kExitOk) {
        reportEvent(EVENTLOG_INFORMATION_TYPE, "velto-tftpd stopped");
        report(SERVICE_STOPPED);
    } else {
        reportEvent(EVENTLOG_ERROR_TYPE,
                    "velto-tftpd stopped with status " + std::to_string(status) + "; see " + log);
        report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(status));
    }
}

// A path the service can use: its working folder is the system's, so a relative one
// would name something else there.
bool isFullPath(const std::string& path) {
    return winpath::RootLength(path) > 0;
}

} // namespace

ServiceCommand ServiceCommandOf(int argc, char** argv) {
    if (argc < 2)
        return ServiceCommand::None;
    const std::string first = argv[1];
    if (first == "--install-service")
        return ServiceCommand::Install;
    if (first == "--uninstall-service")
        return ServiceCommand::Uninstall;
    if (first == "--run-service")
        return ServiceCommand::Run;
    return ServiceCommand::None;
}

int InstallService(int argc, char** argv) {
    std::vector<char*> arguments = daemonArguments(argc, argv);
    DaemonOptions options;
    std::string error;
    const ParseResult parsed =
        ParseOptions(static_cast<int>(arguments.size()) - 1, arguments.data(), options, error);
    if (parsed == ParseResult::Error)
        return fail(error, kExitUsage);
    if (parsed != ParseResult::Run)
        return fail("--install-service takes the options the service runs with", kExitUsage);
    if (options.User)
        return fail("--user has no meaning for the service: sc config velto-tftpd obj= ACCOUNT",
                    kExitUsage);
    if ((options.ConfigFile && !isFullPath(*options.ConfigFile)) ||
        (options.Given.count("RootPath") != 0 && !isFullPath(options.Settings.RootPath)))
        return fail("give the service full paths (--root C:\\tftp, --config C:\\...\\x.conf): "
                    "it runs in the system's folder",
                    kExitUsage);
    if (!options.ConfigFile && options.Given.count("RootPath") == 0)
        return fail("--install-service needs --root DIR or --config FILE", kExitUsage);

    std::string command = quoted(fs::ExecutablePath()) + " --run-service";
    for (int i = 2; i < argc; ++i)
        command += " " + quoted(argv[i]);

    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        const DWORD e = ::GetLastError();
        return fail(e == ERROR_ACCESS_DENIED
                        ? "installing the service needs administrator rights: run the "
                          "console as administrator"
                        : "cannot reach the service manager: " + systemText(e),
                    kExitFailed);
    }
    const ScHandle service(
        ::CreateServiceW(manager.Get(), kServiceName, L"VELTO TFTP Server", SERVICE_ALL_ACCESS,
                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                         wide(command).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        const DWORD e = ::GetLastError();
        return fail(e == ERROR_SERVICE_EXISTS
                        ? "the service velto-tftpd is installed already (--uninstall-service "
                          "first)"
                        : "cannot install the service: " + systemText(e),
                    kExitFailed);
    }
    std::wstring description = L"Serves files over TFTP (network boot, firmware updates).";
    SERVICE_DESCRIPTIONW text{description.data()};
    ::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text);
    std::printf("service velto-tftpd installed (starts with the system): %s\n"
                "start it now with: sc start velto-tftpd\n",
                command.c_str());
    return kExitOk;
}

int UninstallService() {
    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return fail("cannot reach the service manager: " + systemText(::GetLastError()),
                    kExitFailed);
    const ScHandle service(
        ::OpenServiceW(manager.Get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        const DWORD e = ::GetLastError();
        return fail(e == ERROR_SERVICE_DOES_NOT_EXIST ? "the service velto-tftpd is not installed"
                    : e == ERROR_ACCESS_DENIED
                        ? "removing the service needs administrator rights: run the "
                          "console as administrator"
                        : "cannot open the service: " + systemText(e),
                    kExitFailed);
    }
    SERVICE_STATUS status{};
    if (::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitHintMs);
        while (::QueryServiceStatus(service.Get(), &status) &&
               status.dwCurrentState != SERVICE_STOPPED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (!::DeleteService(service.Get()))
        return fail("cannot remove the service: " + systemText(::GetLastError()), kExitFailed);
    std::printf("service velto-tftpd removed\n");
    return kExitOk;
}

int RunAsService(int argc, char** argv) {
    ServiceState& s = state();
    s.argc = argc;
    s.argv = argv;
    wchar_t name[] = L"velto-tftpd";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) {
        const DWORD e = ::GetLastError();
        return fail(e == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                        ? "--run-service is how the service manager starts the service; "
                          "use sc start velto-tftpd"
                        : "cannot run as a service: " + systemText(e),
                    kExitUsage);
    }
    return kExitOk;
}

} // namespace velto::daemon
