#pragma once
// TTftpObserver: what the server module tells a front-end about its work. Listening
// started, stopped or failed; a request refused at the listening port; a transfer
// started and ended; an exception caught where nothing else would have reported it.
// Every call arrives on the main thread (the module's), one at a time. A transfer's
// events are posted by its thread and so arrive a moment after the fact; a transfer's
// "ended" always comes after its "started" (a transfer refused or abandoned before its
// client took it up has only "ended"). Implementations must not throw. The module
// works without an observer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tftp/TransferOutcome.h"

namespace velto {

enum class TTransferOp { Read, Write };

// "RRQ" or "WRQ".
const char* OpName(TTransferOp op);

// A request refused at the listening port, before any transfer began; or an ERROR
// that arrived there, left unanswered.
struct TRefusal {
    std::string Peer;     // "127.0.0.1:50012"
    std::string Op;       // "RRQ", "WRQ", or "" when the datagram was no request
    std::string FileName; // as the client sent it, unconfined
    int ErrorCode = 0;
    std::string ErrorText;
    // False for an ERROR the client sent there: it is noted, never answered, and
    // ErrorCode and ErrorText are the client's.
    bool Answered = true;
};

// One accepted request; the same for its "started" and "ended".
struct TTransferInfo {
    std::uint64_t Id = 0; // unique within the process
    std::string Peer;
    TTransferOp Op = TTransferOp::Read;
    std::string FileName; // confined, relative to the root folder
    std::string Mode;     // as sent: "octet", "netascii"
    std::vector<std::pair<std::string, std::string>> Options; // as granted in the OACK
    std::uint16_t Port = 0;                          // the transfer's own port; 0 when it got none
    std::chrono::system_clock::time_point StartTime; // when the request was accepted
};

struct TTransferEnd {
    TTransferOutcome Outcome;
    // Whether its client took the transfer up ("started" was reported); a transfer
    // that failed before is a refusal by the transfer.
    bool Started = false;
    std::uint64_t Bytes = 0;
    std::uint64_t Blocks = 0;
    std::uint64_t Retransmissions = 0;
    std::chrono::steady_clock::duration Duration{};
};

class TTftpObserver {
public:
    virtual ~TTftpObserver() = default;

    // address as set ("" for all), the port really bound.
    virtual void ListeningStarted(const std::string& address, std::uint16_t port) = 0;
    virtual void ListeningStopped() = 0;
    virtual void ListeningFailed(const std::string& reason) = 0;
    virtual void RequestRefused(const TRefusal& refusal) = 0;
    virtual void TransferStarted(const TTransferInfo& transfer) = 0;
    virtual void TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end) = 0;
    // where: the place that caught it ("transfer thread"); what: its text.
    virtual void Caught(const std::string& where, const std::string& what) = 0;
};

// Routes the exceptions that threads and the main thread's queue catch to the
// observer's Caught, on the main thread; null stops it. Main thread, before the
// threads it should cover start.
void RouteCaughtExceptions(std::shared_ptr<TTftpObserver> observer);

} // namespace velto
