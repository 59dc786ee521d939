#include "interop/TftpClients.h"

#include "support/DaemonProcess.h"

namespace velto::test {

namespace {

const char* const Host = "127.0.0.1";

std::string HostOf(const ClientTransfer& t) {
    return t.host.empty() ? Host : t.host;
}

// tftp-hpa takes the server on its command line and its commands on standard input
// (its "connect" command read from a pipe loses its arguments).
RunResult RunTftpHpaAt(const std::string& host, std::uint16_t port,
                       const std::vector<std::string>& commands, std::chrono::milliseconds limit) {
    std::string script = "mode octet\n";
    for (const auto& command : commands)
        script += command + "\n";
    script += "quit\n";
    return RunProgram({"tftp", host, std::to_string(port)}, script, limit);
}

// "rexmt" is tftp-hpa's retransmission time, "timeout" its give-up time.
RunResult RunTftpHpa(std::uint16_t port, const ClientTransfer& t, std::chrono::milliseconds limit) {
    std::vector<std::string> commands;
    if (t.shortTimeouts)
        commands = {"rexmt 1", "timeout 30"};
    commands.push_back(TftpHpaCommand(t));
    return RunTftpHpaAt(HostOf(t), port, commands, limit);
}

// atftp moves octet by default; "--option" adds a request option.
RunResult RunAtftp(std::uint16_t port, const ClientTransfer& t, std::chrono::milliseconds limit) {
    std::vector<std::string> argv = {"atftp", t.upload ? "--put" : "--get", "-r", t.remote, "-l",
                                     t.local};
    if (t.blockSize > 0)
        argv.insert(argv.end(), {"--option", "blksize " + std::to_string(t.blockSize)});
    if (t.windowSize > 0)
        argv.insert(argv.end(), {"--option", "windowsize " + std::to_string(t.windowSize)});
    if (t.traceTsize)
        argv.insert(argv.end(), {"--trace", "--option", "tsize 0"});
    if (t.shortTimeouts)
        argv.insert(argv.end(), {"--tftp-timeout", "1"});
    argv.insert(argv.end(), {HostOf(t), std::to_string(port)});
    return RunProgram(argv, "", limit);
}

// curl moves octet unless the URL asks for netascii. Its request carries tsize,
// blksize and timeout; the timeout and its retransmission time until the first answer
// are derived from the connect time-out: 3 s gives 1 s and "timeout 1". Once the
// transfer runs it retransmits only every 72 s (without --max-time), so the server's
// own retransmissions carry it over loss. "-v" shows the text of an ERROR packet from
// the server.
RunResult RunCurl(std::uint16_t port, const ClientTransfer& t, std::chrono::milliseconds limit) {
    std::vector<std::string> argv = {"curl", "-sS", "-v", "--noproxy", "*"};
    if (t.blockSize == NoOptions)
        argv.push_back("--tftp-no-options");
    else if (t.blockSize > 0)
        argv.insert(argv.end(), {"--tftp-blksize", std::to_string(t.blockSize)});
    if (t.shortTimeouts)
        argv.insert(argv.end(), {"--connect-timeout", "3"});
    if (t.upload)
        argv.insert(argv.end(), {"-T", t.local});
    else
        argv.insert(argv.end(), {"-o", t.local});
    const std::string host = HostOf(t);
    const std::string hostInUrl = host.find(':') == std::string::npos ? host : "[" + host + "]";
    argv.push_back("tftp://" + hostInUrl + ":" + std::to_string(port) + "/" + t.remote);
    return RunProgram(argv, "", limit);
}

// busybox always moves octet and retransmits on its own backed-off timer (100 ms up).
RunResult RunBusybox(std::uint16_t port, const ClientTransfer& t, std::chrono::milliseconds limit) {
    std::vector<std::string> argv = {"busybox", "tftp", t.upload ? "-p" : "-g", "-r", t.remote,
                                     "-l",      t.local};
    if (t.blockSize > 0)
        argv.insert(argv.end(), {"-b", std::to_string(t.blockSize)});
    argv.insert(argv.end(), {HostOf(t), std::to_string(port)});
    return RunProgram(argv, "", limit);
}

const char* Program(ClientKind kind) {
    switch (kind) {
    case ClientKind::TftpHpa:
        return "tftp";
    case ClientKind::Atftp:
        return "atftp";
    case ClientKind::Curl:
        return "curl";
    case ClientKind::Busybox:
        return "busybox";
    }
    return "?";
}

} // namespace

const char* ClientName(ClientKind kind) {
    switch (kind) {
    case ClientKind::TftpHpa:
        return "TftpHpa";
    case ClientKind::Atftp:
        return "Atftp";
    case ClientKind::Curl:
        return "Curl";
    case ClientKind::Busybox:
        return "Busybox";
    }
    return "?";
}

std::string TransferCaseName(const std::string& head, int blockSize, bool upload) {
    const std::string size = blockSize == DefaultRequest ? "DefaultRequest"
                             : blockSize == NoOptions    ? "NoOptions"
                                                         : "Blksize" + std::to_string(blockSize);
    return head + "_" + size + (upload ? "_Upload" : "_Download");
}

std::string ClientMissing(ClientKind kind) {
    if (!ProgramInPath(Program(kind)))
        return std::string(Program(kind)) + " is not installed (scripts/test installs it)";
    if (kind == ClientKind::Busybox) {
        RunResult list = RunProgram({"busybox", "--list"}, "", std::chrono::seconds(10));
        if (list.output.find("\ntftp\n") == std::string::npos &&
            list.output.rfind("tftp\n", 0) != 0)
            return "busybox has no tftp applet";
    }
    return "";
}

std::string TftpHpaCommand(const ClientTransfer& transfer) {
    return transfer.upload ? "put " + transfer.local + " " + transfer.remote
                           : "get " + transfer.remote + " " + transfer.local;
}

RunResult RunTftpHpaSession(std::uint16_t port, const std::vector<std::string>& commands,
                            std::chrono::milliseconds limit) {
    return RunTftpHpaAt(Host, port, commands, limit);
}

std::string InteropUnavailable(ClientKind kind) {
    if (!DaemonBuilt())
        return "velto-tftpd is not built";
    return ClientMissing(kind);
}

std::vector<int> ClientBlockSizes(ClientKind kind) {
    switch (kind) {
    case ClientKind::TftpHpa:
        return {};
    case ClientKind::Atftp:
        return {8, 512, 1428, 8192, 65464};
    case ClientKind::Curl:
        return {8, 1428, 8192, 65464};
    case ClientKind::Busybox:
        return {1428, 8192, 65464};
    }
    return {};
}

RunResult RunClient(ClientKind kind, std::uint16_t port, const ClientTransfer& transfer,
                    std::chrono::milliseconds limit) {
    switch (kind) {
    case ClientKind::TftpHpa:
        return RunTftpHpa(port, transfer, limit);
    case ClientKind::Atftp:
        return RunAtftp(port, transfer, limit);
    case ClientKind::Curl:
        return RunCurl(port, transfer, limit);
    case ClientKind::Busybox:
        return RunBusybox(port, transfer, limit);
    }
    return {};
}

} // namespace velto::test
