// velto-tftpd: the TFTP server without a window. Reads its options and settings,
// listens, serves until SIGINT or SIGTERM, then lets the running transfers finish
// (a second signal cuts them short) and exits.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "daemon/DaemonOptions.h"
#include "daemon/DaemonSettings.h"
#include "daemon/SignalWatcher.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "server/TftpServMod.h"

namespace velto::daemon {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotListen = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message) {
    std::fprintf(stderr, "velto-tftpd: %s\n%s", message.c_str(), UsageText().c_str());
    return kExitUsage;
}

// Settings from the defaults, the config file and the command line; false (with the
// exit status in status) when they do not make a usable set.
bool GatherSettings(int argc, char** argv, DaemonOptions& options, ServerSettings& settings,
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
    if (settings.RootPath.empty()) {
        status = UsageError("--root is required when no config file gives RootPath");
        return false;
    }
    return true;
}

// Serves until the signals say stop; returns the exit status. Runs the module on this
// (the main) thread's call loop: the request handler and every end notification of a
// transfer arrive here.
int Serve(const DaemonOptions& options, const ServerSettings& settings) {
    int signals = 0; // main thread only: counted by calls the watcher posts
    TSignalWatcher watcher([&signals] { ++signals; });

    auto module = std::make_unique<TTftpModule>();
    ApplyToModule(settings, *module);
    module->SetLocalPort(std::to_string(options.Port));
    module->SetAdapterAddress(options.Address);
    try {
        module->SetServerActive(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitUsage;
    }
    // The root as served, made absolute: a relative --root shows what it stands for.
    std::fprintf(stderr, "root folder: %s\n", module->RootPath.c_str());

    // The socket is opened on the receiver's thread: wait until it is bound or the
    // receiver has given up.
    mainthread::RunLoop([&] {
        return signals > 0 || module->ListeningPort() != 0 || !module->BaseUdpRx1.Active();
    });
    int status = kExitOk;
    if (module->ListeningPort() != 0) {
        std::printf("listening on %s:%u\n", options.Address.c_str(),
                    static_cast<unsigned>(module->ListeningPort()));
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
} // namespace velto::daemon

int main(int argc, char** argv) {
    using namespace velto::daemon;
    std::setlocale(LC_ALL, "");
    DaemonOptions options;
    ServerSettings settings;
    int status = kExitOk;
    if (!GatherSettings(argc, argv, options, settings, status))
        return status;

    // Before any thread exists, so that every thread inherits the mask and only the
    // watcher takes the signals.
    BlockStopSignals();
    velto::mainthread::Init();
    status = Serve(options, settings);
    velto::mainthread::Shutdown();
    return status;
}
