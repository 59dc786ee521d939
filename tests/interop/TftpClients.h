#pragma once
// Debian's TFTP clients as black-box peers: which of them are installed, which block
// sizes each can ask for, and one transfer run through each with the right command
// line, always in octet (binary) mode. Any thread may call these.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "interop/ProgramRun.h"

namespace velto::test {

enum class ClientKind { TftpHpa, Atftp, Curl, Busybox };

// How long a test lets the daemon take to stop after SIGTERM: transfers still running
// end on their own time-outs first.
constexpr std::chrono::seconds DaemonStopLimit{15};

// Block-size choices besides a number: the client's own default request, and (curl
// only) a request without any option.
constexpr int DefaultRequest = 0;
constexpr int NoOptions = -1;

struct ClientTransfer {
    bool upload = false;
    std::string remote;             // the name asked of the server
    std::string local;              // absolute path on this side
    int blockSize = DefaultRequest; // a number, DefaultRequest or NoOptions
    // Retransmit after about a second (where the client can), so that a lossy link
    // costs seconds, not minutes.
    bool shortTimeouts = false;
    // atftp only: asks for an RFC 7440 window of this many blocks when above 0.
    int windowSize = 0;
    // atftp only: asks for tsize 0 and prints the negotiation (--trace), where the size
    // it was told shows ("received OACK <tsize: N, >"); curl always asks for tsize and
    // prints it ("tsize parsed from OACK (N)").
    bool traceTsize = false;
    // The server's address as the client is given it; empty: 127.0.0.1.
    std::string host{};
};

// "TftpHpa", "Atftp", "Curl", "Busybox": for test names and messages.
const char* ClientName(ClientKind kind);
// A transfer case's name, for test names and messages: head, then "_Blksize<N>",
// "_DefaultRequest" or "_NoOptions", then "_Upload" or "_Download"
// ("Atftp_Blksize1024_Upload").
std::string TransferCaseName(const std::string& head, int blockSize, bool upload);
inline std::ostream& operator<<(std::ostream& out, ClientKind kind) {
    return out << ClientName(kind);
}

// Empty when the client can run here, else why not.
std::string ClientMissing(ClientKind kind);

// Empty when the daemon is built and the client can run here, else what is missing.
std::string InteropUnavailable(ClientKind kind);

// The block sizes, among 8, 512, 1428, 8192 and 65464, that the client can put into a
// request; tftp-hpa sends no options at all, busybox refuses sizes below 24 and sends
// none for 512, curl sends "blksize 512" in its default request.
std::vector<int> ClientBlockSizes(ClientKind kind);

// Runs one transfer against the transfer's host (127.0.0.1 unless it names another) at
// port, killing the client after the limit.
RunResult RunClient(ClientKind kind, std::uint16_t port, const ClientTransfer& transfer,
                    std::chrono::milliseconds limit);

// One tftp-hpa session, octet mode, running the commands in turn from one client port.
RunResult RunTftpHpaSession(std::uint16_t port, const std::vector<std::string>& commands,
                            std::chrono::milliseconds limit);
// The tftp-hpa "get" or "put" command for the transfer.
std::string TftpHpaCommand(const ClientTransfer& transfer);

} // namespace velto::test
