#pragma once
// TBaseUdpRx: the listening component. Writing Active starts or stops a receive
// thread; each datagram is passed on through OnDatagram. Owned and used on the main
// thread; with SynchronizeCallbacks (the default) every callback runs there too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/BaseUdpSocket.h"

namespace velto {

class TBaseUdpRx {
public:
    TBaseUdpRx();
    ~TBaseUdpRx(); // SetActive(false)
    TBaseUdpRx(const TBaseUdpRx&) = delete;
    TBaseUdpRx& operator=(const TBaseUdpRx&) = delete;

    bool Active() const;
    void SetActive(bool value);

    // The loading state: while loading, writing Active only records it; Loaded()
    // ends loading and starts the receiver when Active was recorded true.
    void BeginLoading() { loading_ = true; }
    void Loaded();

    // Listen on this bound UDP socket instead of opening one from LocalPort and
    // AdapterAddress: each start listens on a duplicate of it, so the component can
    // stop and start again. Owned from now on; closed when the component goes.
    void SetListeningSocket(TOwnedSocket socket);

    bool SendDatagram(const TEndpoint& to, const void* data, int dataLength, int timeoutMs);
    // The same from the given local address (see TBaseUdpSocket::SendFrom).
    bool SendDatagram(const TEndpoint& to, const TEndpoint& from, const void* data, int dataLength,
                      int timeoutMs);

    // Why the last receiver ended without listening: "" when it opened (or has not
    // ended yet), otherwise the OS text of the failure, e.g. "Address already in use".
    std::string LastError() const;
    // The port the running receiver has bound (host order); 0 until its socket is
    // open and after it has ended.
    std::uint16_t ListeningPort() const;

    void SetTTL(int ttl);
    int TTL() const { return ttl_; }

    bool SynchronizeCallbacks = true;
    TBaseUdpSocketRxProc OnDatagram;
    // Once per start, when the receiver has tried to open its socket: the port it
    // listens on, or 0 and why it could not (the OS text). Not called after a stop.
    std::function<void(std::uint16_t port, const std::string& failure)> OnListen;
    std::string LocalPort;
    std::string AdapterAddress;
    bool TxBroadcast = false;
    bool ReuseAddress = false;

private:
    struct Shared;
    void Activate();
    void Deactivate();
    // Waits (bounded) until the stopped receiver has closed its socket.
    static void WaitUntilClosed(const std::atomic<bool>& closed,
                                const TBaseUdpSocketThread* thread);
    void Relay(TBaseUdpSocketThread* sender, const std::uint8_t* data, int dataSize,
               TSocketHandle socketHandle, const TEndpoint& from);

    TOwnedSocket listeningSocket_;
    bool StreamedActive = false;
    bool loading_ = false;
    int ttl_ = 128;
    // The receiver thread (not owned: it frees itself) and what it reports, under one
    // lock; shared because the thread's end notification may outlive the component.
    std::shared_ptr<Shared> shared_;
};

} // namespace velto
