#pragma once
// UDP sockets: TBaseUdpSocket (one socket whose every wait is bounded: poll for
// WaitFor*/ReceiveFrom/SendTo, one system call with the socket's own time-out for
// ReceiveWithin/SendNow; used by one thread at a time, except that one other thread
// may send on it) and
// TBaseUdpSocketThread (a self-freeing receive thread that owns a socket and hands
// each datagram to a callback, on the main thread or on its own thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/Endpoint.h"
#include "net/OwnedSocket.h"
#include "net/SocketHandle.h"
#include "platform/Thread.h"

namespace velto {

class TBaseUdpSocket {
public:
    TBaseUdpSocket() = default;
    ~TBaseUdpSocket();
    TBaseUdpSocket(const TBaseUdpSocket&) = delete;
    TBaseUdpSocket& operator=(const TBaseUdpSocket&) = delete;

    // "" -> "0.0.0.0"; a text starting with a digit is checked with inet_addr and
    // returned unchanged (or "" for INADDR_NONE); otherwise a host-name lookup.
    static std::string ResolveHostAddress(const std::string& host);
    // "" -> 0; a service name -> its port; otherwise the integer's low 16 bits.
    // Throws std::invalid_argument for text that is neither.
    static std::uint16_t ResolvePort(const std::string& port);

    void SetActive(bool value);
    // Open may throw std::invalid_argument from ResolvePort (the socket stays closed).
    void Open();
    // Takes over a UDP socket that is already bound (one the service manager passed,
    // or one bound before privileges were dropped) in place of Open: it gets the same
    // options as an opened one, and Close closes it. False, with the descriptor closed,
    // when an option cannot be set (OpenError tells why) or this socket is open already.
    bool Adopt(TSocketHandle fd);
    // Gives up the open socket without closing it: its handle, or kNoSocket when closed.
    TSocketHandle Release();
    void Close();

    bool WaitForRead(int timeoutMs);
    bool WaitForWrite(int timeoutMs);
    // Byte count, 0 when nothing came within the limit or on a closed socket,
    // -1 on an error or for a datagram longer than bufferSize (which is dropped).
    int ReceiveFrom(void* buffer, int bufferSize, TEndpoint& from, int timeoutMs);
    int SendTo(const void* data, int length, const TEndpoint& to, int timeoutMs);
    // SendTo with the datagram's source address chosen: from (its port is ignored) is
    // the local address it leaves from, as a socket bound to the any-address must say
    // when the host has several. An empty from is a plain SendTo.
    int SendFrom(const void* data, int length, const TEndpoint& to, const TEndpoint& from,
                 int timeoutMs);

    // What ReceiveWithin gives when no datagram came within its time.
    static constexpr int kTimedOut = -2;
    // One datagram within timeoutMs, in a single blocking system call: the limit is
    // the socket's receive time-out, set again only when it changes (0 or less: no
    // wait at all). Byte count; kTimedOut when nothing came; -1 on an error, on a
    // closed socket or for a datagram longer than bufferSize (which is dropped).
    int ReceiveWithin(void* buffer, int bufferSize, TEndpoint& from, int timeoutMs);
    // What SendNow gives when the send buffer has no room for the datagram.
    static constexpr int kWouldBlock = -3;
    // Sends without waiting for room: the byte count, kWouldBlock, or -1 on any other
    // failure (a closed socket's included), with the system's error left for net/ itself
    // (sock::LastError).
    int SendNow(const void* data, int length, const TEndpoint& to);

    void SetAdapterAddress(const std::string& address);
    // Kept within 0..255, the range of the IP header's field.
    void SetTTL(int ttl);
    int TTL() const { return ttl_; }
    static int ClampTtl(int ttl) { return ttl < 0 ? 0 : (ttl > 255 ? 255 : ttl); }

    TSocketHandle Handle() const { return handle_; }
    // The open socket's family (AF_INET or AF_INET6).
    int Family() const { return family_; }
    bool Active() const { return active_; }
    // The system's error value (sock::LastError) of the step that made the last Open
    // fail (EINVAL for a LocalPort that is no port); 0 after a successful Open.
    int OpenError() const { return openError_; }
    // The port really bound (host order), 0 when closed.
    std::uint16_t BoundPort() const;
    // The local address (port 0) that the last datagram received was sent to; known
    // only with ReceiveDestination, otherwise empty. An IPv4 address reached through
    // an IPv6 socket is given in IPv4 form, as every endpoint this socket reports.
    const TEndpoint& LastDestination() const { return lastDestination_; }

    // When the kernel took the last datagram received, in nanoseconds since the epoch
    // (the system's real-time clock); 0 when unknown. Known only with ReceiveTimestamps
    // or KeepArrival. Where the kernel keeps no stamp (Windows), each is a bound read
    // from the clock: with ReceiveTimestamps, as the receive returns (never before the
    // arrival); with KeepArrival, before the socket was last seen with nothing queued
    // (never after it). A request read on the one is then ordered after a transfer's
    // datagram that came before it on the other, whichever thread read first.
    std::int64_t LastArrival() const;

    std::string LocalPort;
    std::uint32_t BindAddress = 0; // network order, as in_addr holds it
    // When not empty, bound instead of BindAddress, and its family makes the socket's:
    // an IPv6 address gives an IPv6 socket, and the IPv6 any-address ("::") takes IPv4
    // clients too (their endpoints are reported in IPv4 form).
    TEndpoint BindEndpoint;
    bool TxBroadcast = false;
    bool ReuseAddress = false;
    // Have the kernel stamp every datagram with its arrival (SO_TIMESTAMPNS at Open).
    bool ReceiveTimestamps = false;
    // Have the kernel keep the arrival stamp of the last datagram read, asked for by
    // LastArrival alone: the same stamp without a control message per datagram, for a
    // socket that needs the stamp of a few datagrams only.
    bool KeepArrival = false;
    // Have each datagram tell the local address it was sent to (LastDestination).
    bool ReceiveDestination = false;
    // Room for this many bytes of queued datagrams, asked for at Open (0: the system's
    // default); as much as the system grants, never less than the socket has.
    int ReceiveBufferBytes = 0;

private:
    // What differs between systems (BaseUdpSocketPosix.cpp, BaseUdpSocketWin32.cpp):
    // a new socket of the family (options that must come before bind included),
    // kNoSocket with the error left for sock::LastError when it cannot be made.
    TSocketHandle NewSocket(int family) const;
    // The family of a socket handed in; AF_INET when the system cannot say.
    static int FamilyOf(TSocketHandle fd);
    // The port of a service name from the system's services list; false for none.
    static bool ServicePort(const std::string& name, std::uint16_t& port);
    bool Configure(TSocketHandle fd) const;
    bool ConfigureAndBind(TSocketHandle fd) const;
    // One receive into buffer; with ReceiveDestination it also reads the destination
    // address. The sender is reported in IPv4 form when it is one. The datagram's
    // length (more than bufferSize for one that did not fit, where the system tells
    // the length), or -1 on an error (a datagram too long for the buffer where the
    // system reports that as one). flags are added to the system's own.
    ssize_t ReceiveOne(TSocketHandle fd, void* buffer, int bufferSize, int flags, TEndpoint& from);
    // The destination as this socket's family takes it.
    TEndpoint ForFamily(const TEndpoint& to) const;

    // Atomic because a second thread may send on the socket while its owner opens it.
    std::atomic<TSocketHandle> handle_{kNoSocket};
    std::atomic<bool> active_{false};
    int ttl_ = 128;
    // The receive time-out last set on the open socket; 0 = none (blocking).
    int receiveTimeoutMs_ = 0;
    int openError_ = 0;
    std::int64_t lastArrival_ = 0;
    // Where the kernel keeps no stamp, for KeepArrival: the clock read before the open
    // socket was last seen with nothing queued (or before it was opened), which no
    // datagram read since can have arrived earlier than.
    std::int64_t quietSince_ = 0;
    // The open socket's family (AF_INET or AF_INET6).
    std::atomic<int> family_{AF_INET};
    TEndpoint lastDestination_;
};

class TBaseUdpSocketThread;

// Sender, Data, DataSize, SocketHandle, FromAddress.
using TBaseUdpSocketRxProc =
    std::function<void(TBaseUdpSocketThread* sender, const std::uint8_t* data, int dataSize,
                       TSocketHandle socketHandle, const TEndpoint& fromAddress)>;

class TBaseUdpSocketThread : public TThread {
public:
    static constexpr int kBufferSize = 8192;
    // The queue a listening socket asks for: a rack of machines booting at once sends
    // its requests in one burst, and the system's default (208 KiB on Linux, about 250
    // requests) would drop most of them unread. 8 MiB holds some 20,000 on Linux.
    static constexpr int kListenQueueBytes = 8 << 20;

    // Created suspended, frees itself when its run has ended.
    TBaseUdpSocketThread();
    ~TBaseUdpSocketThread() override;

    void SetLocalPort(const std::string& port);
    void SetAdapterAddress(const std::string& address);
    void SetTTL(int ttl);
    void SetTxBroadcast(bool on);
    void SetReuseAddress(bool on);
    // A bound socket to listen on instead of opening one from the port and address;
    // the thread owns it from now on (closed also when the run never starts).
    void SetListeningSocket(TOwnedSocket socket);

    // Both callbacks are read and cleared under one lock, so a callback is never
    // seen half-cleared and a stop never races with the thread's end. The end
    // notification runs exactly once, also when the thread was stopped before its run
    // began; once the main thread has stopped serving calls it runs on this thread.
    void SetOnDatagram(TBaseUdpSocketRxProc proc);
    void SetOnThreadEnd(std::function<void(TBaseUdpSocketThread*)> proc);
    // Called once the run has tried to open its socket, whether it could (BoundPort)
    // or not (OpenFailure); on the main thread with SynchronizeCallbacks.
    void SetOnOpen(std::function<void(TBaseUdpSocketThread*)> proc);

    bool SynchronizeCallbacks = true;
    TBaseUdpSocket& Socket() { return *socket_; }
    // Set once the thread's socket is closed (its port free again). Any thread.
    std::shared_ptr<const std::atomic<bool>> SocketClosed() const { return socketClosed_; }

    // The port the socket has bound while the run listens; 0 before and after. Any thread.
    std::uint16_t BoundPort() const { return boundPort_.load(); }
    // Why the socket could not be opened ("" when it opened): the OS text of its error,
    // or the message of a LocalPort that is no port. Read it from the end notification.
    const std::string& OpenFailure() const { return openFailure_; }

protected:
    void Execute() override;

private:
    using EndProc = std::function<void(TBaseUdpSocketThread*)>;

    void OpenSocket();
    void Deliver();
    void NotifyEnd();
    void NotifyOpen();
    // Calls the handler in slot (on the main thread when callbacks are synchronised);
    // evenAtExit calls it from this thread once the main thread serves no more calls.
    void Notify(std::shared_ptr<const EndProc> TBaseUdpSocketThread::*slot, bool evenAtExit);

    std::mutex callbackMu_;
    // Held through shared pointers so that a delivery copies them without allocating.
    std::shared_ptr<const TBaseUdpSocketRxProc> onDatagram_;
    std::shared_ptr<const EndProc> onThreadEnd_;
    std::shared_ptr<const EndProc> onOpen_;
    std::unique_ptr<TBaseUdpSocket> socket_;
    std::shared_ptr<std::atomic<bool>> socketClosed_ = std::make_shared<std::atomic<bool>>(false);
    TEndpoint fromAddress_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    int dataSize_ = 0;
    std::atomic<std::uint16_t> boundPort_{0};
    TOwnedSocket listeningSocket_; // given by SetListeningSocket, taken over by the run
    std::string openFailure_;
    bool endNotified_ = false;
};

} // namespace velto
