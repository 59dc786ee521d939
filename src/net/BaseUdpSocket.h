#pragma once
// IPv4 UDP endpoints: TBaseUdpSocket (one socket with bounded poll-based waits;
// used by one thread at a time, except that one other thread may send on it) and
// TBaseUdpSocketThread (a self-freeing receive thread that owns a socket and hands
// each datagram to a callback, on the main thread or on its own thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <netinet/in.h>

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
    void Open();  // may throw std::invalid_argument from ResolvePort
    void Close();

    bool WaitForRead(int timeoutMs);
    bool WaitForWrite(int timeoutMs);
    // Byte count, 0 when nothing came within the limit or on a closed socket,
    // -1 on an error or for a datagram longer than bufferSize (which is dropped).
    int ReceiveFrom(void* buffer, int bufferSize, sockaddr_in& from, int timeoutMs);
    int SendTo(const void* data, int length, const sockaddr_in& to, int timeoutMs);

    void SetAdapterAddress(const std::string& address);
    void SetTTL(int ttl);
    int TTL() const { return ttl_; }

    int Handle() const { return handle_; }
    bool Active() const { return active_; }
    // errno of the step that made the last Open fail; 0 after a successful Open.
    int OpenError() const { return openError_; }
    // The port really bound (host order), 0 when closed.
    std::uint16_t BoundPort() const;

    std::string LocalPort;
    in_addr_t BindAddress = 0;
    bool TxBroadcast = false;
    bool ReuseAddress = false;

private:
    int handle_ = -1;
    bool active_ = false;
    int ttl_ = 128;
    int openError_ = 0;
};

class TBaseUdpSocketThread;

// Sender, Data, DataSize, SocketHandle, FromAddress.
using TBaseUdpSocketRxProc =
    std::function<void(TBaseUdpSocketThread* sender, const std::uint8_t* data, int dataSize,
                       int socketHandle, const sockaddr_in& fromAddress)>;

class TBaseUdpSocketThread : public TThread {
public:
    static constexpr int kBufferSize = 8192;

    // Created suspended, frees itself when its run has ended.
    TBaseUdpSocketThread();
    ~TBaseUdpSocketThread() override;

    void SetLocalPort(const std::string& port);
    void SetAdapterAddress(const std::string& address);
    void SetTTL(int ttl);
    void SetTxBroadcast(bool on);
    void SetReuseAddress(bool on);

    // Both callbacks are read and cleared under one lock, so a callback is never
    // seen half-cleared and a stop never races with the thread's end.
    void SetOnDatagram(TBaseUdpSocketRxProc proc);
    void SetOnThreadEnd(std::function<void(TBaseUdpSocketThread*)> proc);

    bool SynchronizeCallbacks = true;
    TBaseUdpSocket& Socket() { return *socket_; }

protected:
    void Execute() override;

private:
    void Deliver();
    void NotifyEnd();

    std::mutex callbackMu_;
    TBaseUdpSocketRxProc onDatagram_;
    std::function<void(TBaseUdpSocketThread*)> onThreadEnd_;
    std::unique_ptr<TBaseUdpSocket> socket_;
    sockaddr_in fromAddress_{};
    std::unique_ptr<std::uint8_t[]> buffer_;
    int dataSize_ = 0;
};

} // namespace velto
