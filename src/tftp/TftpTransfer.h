#pragma once
// TTFtpTransferObj carries out one accepted TFTP request, from its first answer to its
// end, on a UDP socket of its own: the front that a transfer thread drives. Run opens
// the socket, picks the flow (lock-step or windowed, read or write) and drives it
// through a link over the socket; the transfer's state (options in force, callbacks,
// counters, outcome) is what it inherits from TTransferState. An object lives in one
// transfer thread and is touched by that thread alone.

#include <cstdint>
#include <functional>
#include <memory>

#include "net/BaseUdpSocket.h"
#include "tftp/TransferRequest.h"
#include "tftp/TransferSource.h"
#include "tftp/TransferState.h"

namespace velto {

class TTransferFlow;
class TTransferLink;

// The flow that carries out the transfer of state, once the window is granted.
std::unique_ptr<TTransferFlow> MakeFlow(TTransferState& state);

class TTFtpTransferObj : public TTransferState {
public:
    explicit TTFtpTransferObj(TTransferRequest request);
    ~TTFtpTransferObj();
    TTFtpTransferObj(const TTFtpTransferObj&) = delete;
    TTFtpTransferObj& operator=(const TTFtpTransferObj&) = delete;

    // Once: a second call while the socket exists returns at once.
    void Run();

    // Run's parts, for a runner that drives many transfers on one thread: Open makes
    // the socket, the link and the flow (Flow, Link); EndFlow ends the flow and names
    // the ERROR text a halted transfer's client is owed (nullptr: none); Close frees
    // the socket.
    void Open();
    TTransferFlow& Flow() { return *flow_; }
    TTransferLink& Link() { return *link_; }
    const char* EndFlow();
    void Close();

    // The transfer's socket while Run runs: the request's opened one, or its own.
    std::unique_ptr<TBaseUdpSocket> Socket;
    // Called with the transfer's own port once its socket is open (0 when it could not
    // be opened).
    std::function<void(std::uint16_t)> OnSocketOpen;

private:
    void OpenSocket();

    // Declared after Socket: they refer to it and go first.
    std::unique_ptr<TTransferLink> link_;
    std::unique_ptr<TTransferFlow> flow_;
};

} // namespace velto
