// velto-tftpd: the TFTP server without a window. Reads its options and settings,
// listens (on the socket a service manager passed, or one of its own), gives up root
// when asked, serves until SIGINT or SIGTERM, then lets the running transfers finish
// (a second signal cuts them short) and exits. SIGHUP re-reads the settings file.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "daemon/DaemonLog.h"
#include "daemon/DaemonMain.h"
#include "daemon/DaemonOptions.h"
#include "daemon/DaemonSettings.h"
#include "daemon/JournalCheck.h"
#include "daemon/Privileges.h"
#include "daemon/ServiceSocket.h"
#include "daemon/SignalWatcher.h"
#include "net/BaseUdpSocket.h"
#include "net/OwnedSocket.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/OpenFileLimit.h"
#include "platform/Thread.h"
#include "server/PathConfine.h"
#include "server/TftpServMod.h"
#include "tftp/EventRunner.h"

namespace velto::daemon {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotListen = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message) {
    std::fprintf(stderr, "velto-tftpd: %s\n%s", message.c_str(), UsageText().c_str());
    return kExitUsage;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "velto-tftpd: %s\n", message.c_str());
}

int Failure(const std::string& message, int status) {
    Warn(message);
    return status;
}

// Binds the socket the receiver would bind, here on the main thread, so that the
// process can give up root before the first request arrives.
bool BindOwnSocket(const DaemonOptions& options, const TServerSettings& settings,
                   TOwnedSocket& listening, std::string& error) {
    TBaseUdpSocket socket;
    socket.LocalPort = std::to_string(options.Port);
    socket.SetAdapterAddress(settings.Address);
    // Asked for while the process may still pass the system's cap on it.
    socket.ReceiveBufferBytes = TBaseUdpSocketThread::kListenQueueBytes;
    socket.Open();
    if (!socket.Active()) {
        error =
            TTftpModule::CannotListenText(socket.LocalPort, fs::OsErrorText(socket.OpenError()));
        return false;
    }
    listening = TOwnedSocket(socket.Release());
    return true;
}

bool UploadsOn(const TServerSettings& settings) {
    return settings.AllowCreate || settings.AllowOverwrite;
}

const char* const kRootUploadsRefused =
    "refusing to serve as root with uploads on (stored files would belong to root): "
    "start with --user NAME, turn uploads off (--no-allow-create --no-allow-overwrite), "
    "or give --allow-root-uploads";

// The socket to listen on, taken before any thread starts: the service manager's, or
// with --user one bound here before the switch; otherwise none (the receiver binds).
// Then the user switch and the rule against uploads stored as root. False with the exit
// status in status when the daemon must not serve.
bool PrepareListening(const DaemonOptions& options, const TServerSettings& settings,
                      TOwnedSocket& listening, int& status) {
    ServiceSocket passed = TakeServiceSocket();
    if (!passed.Error.empty()) {
        status = Failure(passed.Error, passed.Refused ? kExitUsage : kExitCannotListen);
        return false;
    }
    listening = std::move(passed.Socket);
    std::string error;
    if (options.User && !UserSwitchAvailable(error)) {
        status = Failure(error, kExitUsage);
        return false;
    }
    if (options.User) {
        if (!listening.IsOpen() && !BindOwnSocket(options, settings, listening, error)) {
            status = Failure(error, kExitCannotListen);
            return false;
        }
        if (!SwitchToUser(*options.User, error)) {
            status = Failure(error, kExitUsage);
            return false;
        }
    }
    if (RunningAsRoot() && UploadsOn(settings) && !options.AllowRootUploads) {
        status = Failure(kRootUploadsRefused, kExitUsage);
        return false;
    }
    return true;
}

// SIGHUP: the settings file again with the command line on top, for the requests that
// come next; running transfers keep what they started with. A file that cannot be
// read, or settings that could not serve, leave the present settings in force.
void Reload(const DaemonOptions& options, TTftpModule& module) {
    if (!options.ConfigFile) {
        Warn("SIGHUP: no config file to re-read (--config FILE)");
        return;
    }
    TServerSettings fresh;
    std::string error;
    if (!LoadConfigFile(*options.ConfigFile, fresh, error)) {
        Warn("keeping the present settings: " + error);
        return;
    }
    ApplyOptions(options, fresh);
    // Cleaned as a start cleans it: names are confined to the root's expanded form.
    fresh.RootPath = CleanRootPath(fresh.RootPath);
    if (fresh.RootPath.empty() || !fs::DirectoryExists(fresh.RootPath)) {
        Warn("keeping the present settings: the root folder \"" + fresh.RootPath +
             "\" is not valid");
        return;
    }
    if (RunningAsRoot() && UploadsOn(fresh) && !options.AllowRootUploads) {
        Warn(std::string("keeping the present settings: ") + kRootUploadsRefused);
        return;
    }
    ApplyToModule(fresh, module);
    std::printf("settings re-read from %s\n", options.ConfigFile->c_str());
    std::fflush(stdout);
}

// Settings from the defaults, the config file and the command line; false (with the
// exit status in status) when they do not make a usable set.
bool GatherSettings(int argc, char** argv, DaemonOptions& options, TServerSettings& settings,
                    int& status) {
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(UsageText().c_str(), stdout);
        status = kExitOk;
        return false;
    case ParseResult::Version:
        std::printf("velto-tftpd %s\n", VELTO_VERSION);
        status = kExitOk;
        return false;
    case ParseResult::Error:
        status = UsageError(error);
        return false;
    case ParseResult::Run:
        break;
    }
    if (options.ConfigFile && !LoadConfigFile(*options.ConfigFile, settings, error)) {
        status = UsageError(error);
        return false;
    }
    ApplyOptions(options, settings);
    if (settings.Runner == "events" && !TEventRunner::Available()) {
        // Asked for on the command line it is refused; as the default (or from a
        // settings file shared with the window) the thread runner stands in, as in
        // the window.
        if (options.Given.contains("Runner")) {
            status = UsageError("--runner events is not available on this system; use --runner "
                                "threads");
            return false;
        }
        settings.Runner = "threads";
    }
    if (settings.RootPath.empty()) {
        status = UsageError("--root is required when no config file gives RootPath");
        return false;
    }
    // Checked here, before any policy refusal: a user told first to turn uploads off
    // would only then learn that the folder is wrong.
    const std::string root = CleanRootPath(settings.RootPath);
    if (root.empty() || !fs::DirectoryExists(root)) {
        std::fputs("The root file path is not valid!\n", stderr);
        status = kExitUsage;
        return false;
    }
    return true;
}

// Serves until the signals say stop; returns the exit status. Runs the module on this
// (the main) thread's call loop: the request handler and every end notification of a
// transfer arrive here.
int Serve(const DaemonOptions& options, const TServerSettings& settings, TOwnedSocket listening,
          std::FILE* logFile) {
    auto module = std::make_unique<TTftpModule>();
    int signals = 0; // main thread only: counted by calls the watcher posts
    TSignalWatcher watcher([&signals] { ++signals; }, [&] { Reload(options, *module); });

    // One line per event on standard error, from here to the last transfer's end.
    auto log = std::make_shared<TDaemonLog>(options.LogFormat == "json" ? LogFormat::Json
                                                                        : LogFormat::Text,
                                            options.Quiet, !StderrIsJournal(), logFile);
    module->SetObserver(log);
    RouteCaughtExceptions(log);

    ApplyToModule(settings, *module);
    module->SetLocalPort(std::to_string(options.Port));
    // A socket given ahead is reported by its own address: the service manager's may
    // differ from the options.
    std::string endpoint;
    if (listening.IsOpen()) {
        endpoint = LocalEndpointText(listening.Get());
        module->BaseUdpRx1.SetListeningSocket(std::move(listening));
    }
    try {
        module->SetServerActive(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitUsage;
    }
    // The root as served, made absolute: a relative --root shows what it stands for.
    log->RootFolder(module->RootPath);

    // The socket is opened on the receiver's thread: wait until it is bound or the
    // receiver has given up.
    mainthread::RunLoop([&] {
        return signals > 0 || module->ListeningPort() != 0 || !module->BaseUdpRx1.Active();
    });
    int status = kExitOk;
    if (module->ListeningPort() != 0) {
        if (endpoint.empty())
            endpoint = ListeningText(settings.Address, module->ListeningPort());
        std::printf("listening on %s\n", endpoint.c_str());
        std::fflush(stdout);
        // Signals and the receiver's end both arrive as queued calls, which wake the
        // loop: an idle daemon need not poll.
        mainthread::RunLoop([&] { return signals > 0 || !module->BaseUdpRx1.Active(); },
                            std::chrono::milliseconds::max(), std::chrono::seconds(1));
    }
    if (signals == 0) {
        const std::string reason = module->ListenError();
        std::fprintf(stderr, "%s\n",
                     reason.empty() ? "velto-tftpd: the listening socket was closed"
                                    : reason.c_str());
        status = kExitCannotListen;
    }

    // Stop listening; running transfers end by themselves, bounded by their own
    // time-outs and tries, unless another signal asks to cut them short.
    module->SetServerActive(false);
    mainthread::RunLoop([&] { return signals > 1 || !module->HasSessions(); },
                        std::chrono::milliseconds::max(), std::chrono::seconds(1));

    // Destroying the module makes any transfer still running stop at its next slice.
    module.reset();
    TThread::WaitForAll(std::chrono::seconds(1));
    return status;
}

} // namespace

int RunDaemon(int argc, char** argv, std::FILE* logFile) {
    std::setlocale(LC_ALL, "");
    // Each transfer holds a socket and a file: the soft limit a service gets (1024)
    // would refuse about half of the default transfer limit.
    RaiseOpenFileLimit();
    DaemonOptions options;
    TServerSettings settings;
    int status = kExitOk;
    if (!GatherSettings(argc, argv, options, settings, status))
        return status;
    TOwnedSocket listening;
    if (!PrepareListening(options, settings, listening, status))
        return status;

    // Before any thread exists, so that every thread inherits the mask and only the
    // watcher takes the signals.
    BlockWatchedSignals();
    mainthread::Init();
    status = Serve(options, settings, std::move(listening), logFile);
    mainthread::Shutdown();
    return status;
}

} // namespace velto::daemon
