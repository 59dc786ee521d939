#include "net/BaseUdpRx.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/MainThread.h"

namespace velto {

struct TBaseUdpRx::Shared {
    mutable std::mutex mu;
    // Non-null only while the thread exists: the thread clears it from its end
    // notification under this lock before it frees itself, and a stop that forgets
    // the thread clears its end notification first.
    TBaseUdpSocketThread* ReceiverThread = nullptr;
    std::string lastError;
};

namespace {

constexpr auto kStopStep = std::chrono::milliseconds(10);
constexpr auto kCloseStep = std::chrono::milliseconds(1);
// Far beyond one receive slice and one delivery: only a receiver that cannot end
// (the main thread no longer serving it) makes a stop wait this long.
constexpr auto kCloseLimit = std::chrono::seconds(2);

// The receiver whose datagram this thread is passing on right now, if any.
thread_local const TBaseUdpSocketThread* t_relaying = nullptr;

class RelayMark {
public:
    explicit RelayMark(const TBaseUdpSocketThread* thread) : previous_(t_relaying) {
        t_relaying = thread;
    }
    ~RelayMark() { t_relaying = previous_; }
    RelayMark(const RelayMark&) = delete;
    RelayMark& operator=(const RelayMark&) = delete;

private:
    const TBaseUdpSocketThread* previous_;
};

} // namespace

TBaseUdpRx::TBaseUdpRx() : shared_(std::make_shared<Shared>()) {}

TBaseUdpRx::~TBaseUdpRx() {
    loading_ = false; // a recorded value would hide a running receiver
    SetActive(false);
    listeningSocket_.Close();
}

bool TBaseUdpRx::Active() const {
    if (loading_)
        return StreamedActive;
    std::lock_guard lk(shared_->mu);
    return shared_->ReceiverThread != nullptr;
}

void TBaseUdpRx::SetActive(bool value) {
    if (value == Active())
        return;
    if (loading_) {
        StreamedActive = value;
        return;
    }
    if (value)
        Activate();
    else
        Deactivate();
}

void TBaseUdpRx::SetListeningSocket(TOwnedSocket socket) {
    listeningSocket_ = std::move(socket);
}

void TBaseUdpRx::Loaded() {
    loading_ = false;
    if (StreamedActive)
        SetActive(true);
}

void TBaseUdpRx::Activate() {
    // Owned here until it runs; from Resume on the thread frees itself.
    auto thread = std::make_unique<TBaseUdpSocketThread>();
    thread->SetOnDatagram([this](TBaseUdpSocketThread* sender, const std::uint8_t* data,
                                 int dataSize, TSocketHandle socketHandle, const TEndpoint& from) {
        Relay(sender, data, dataSize, socketHandle, from);
    });
    thread->SetOnOpen([this](TBaseUdpSocketThread* sender) {
        if (OnListen)
            OnListen(sender->BoundPort(), sender->OpenFailure());
    });
    // The end handler holds the shared state only: the thread may end after the
    // component is gone.
    thread->SetOnThreadEnd([shared = shared_](TBaseUdpSocketThread* sender) {
        std::lock_guard lk(shared->mu);
        if (shared->ReceiverThread != sender)
            return;
        shared->ReceiverThread = nullptr;
        shared->lastError = sender->OpenFailure();
    });
    thread->SynchronizeCallbacks = SynchronizeCallbacks;
    thread->SetAdapterAddress(AdapterAddress);
    thread->SetLocalPort(LocalPort);
    thread->SetTTL(ttl_);
    thread->SetTxBroadcast(TxBroadcast);
    thread->SetReuseAddress(ReuseAddress);
    if (listeningSocket_.IsOpen()) {
        // Without a duplicate there is nothing to listen on: the start is refused.
        TOwnedSocket copy(sock::Duplicate(listeningSocket_.Get()));
        if (!copy.IsOpen())
            throw std::runtime_error("Cannot listen: " + fs::OsErrorText(sock::LastError()));
        thread->SetListeningSocket(std::move(copy));
    }
    {
        std::lock_guard lk(shared_->mu);
        shared_->ReceiverThread = thread.get();
        shared_->lastError.clear();
    }
    try {
        thread->Resume();
    } catch (...) {
        thread->SetOnDatagram(nullptr);
        thread->SetOnOpen(nullptr);
        thread->SetOnThreadEnd(nullptr);
        std::lock_guard lk(shared_->mu);
        shared_->ReceiverThread = nullptr;
        throw;
    }
    thread.release(); // self-freeing from now on
}

void TBaseUdpRx::Deactivate() {
    std::unique_lock lk(shared_->mu);
    TBaseUdpSocketThread* thread = shared_->ReceiverThread;
    if (!thread)
        return;
    thread->SetOnDatagram(nullptr);
    thread->SetOnOpen(nullptr);
    if (thread->SynchronizeCallbacks) {
        // Never wait here: the receiver may itself be waiting for this (main) thread
        // to run a delivery. Once both callbacks are cleared, whatever it still hands
        // over calls nothing.
        thread->SetOnThreadEnd(nullptr);
        thread->Terminate();
        shared_->ReceiverThread = nullptr;
        const std::shared_ptr<const std::atomic<bool>> closed = thread->SocketClosed();
        lk.unlock();
        WaitUntilClosed(*closed, thread);
        return;
    }
    thread->Terminate();
    lk.unlock();
    // Stopped from its own handler, the receiver ends only after this call returns.
    if (t_relaying == thread)
        return;
    for (;;) {
        std::this_thread::sleep_for(kStopStep);
        lk.lock();
        if (!shared_->ReceiverThread)
            return;
        lk.unlock();
    }
}

void TBaseUdpRx::WaitUntilClosed(const std::atomic<bool>& closed,
                                 const TBaseUdpSocketThread* thread) {
    // The port is free again only once the receiver has closed its socket: until then
    // a Start right after this Stop could not bind it. The receiver sees the stop
    // within one slice; a delivery it is waiting to hand over is served here meanwhile
    // (and calls nothing). From the receiver's own handler it cannot end first.
    if (t_relaying == thread)
        return;
    const bool serve = mainthread::IsMainThread();
    const auto limit = std::chrono::steady_clock::now() + kCloseLimit;
    while (!closed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit) {
        if (serve)
            mainthread::ProcessPending();
        std::this_thread::sleep_for(kCloseStep);
    }
}

void TBaseUdpRx::Relay(TBaseUdpSocketThread* sender, const std::uint8_t* data, int dataSize,
                       TSocketHandle socketHandle, const TEndpoint& from) {
    const RelayMark mark(sender);
    if (OnDatagram)
        OnDatagram(sender, data, dataSize, socketHandle, from);
}

bool TBaseUdpRx::SendDatagram(const TEndpoint& to, const void* data, int dataLength,
                              int timeoutMs) {
    return SendDatagram(to, TEndpoint(), data, dataLength, timeoutMs);
}

bool TBaseUdpRx::SendDatagram(const TEndpoint& to, const TEndpoint& from, const void* data,
                              int dataLength, int timeoutMs) {
    // Under the lock the receiver cannot finish its end notification, so its socket
    // stays open for the duration of the send.
    std::lock_guard lk(shared_->mu);
    if (!shared_->ReceiverThread)
        return false;
    return shared_->ReceiverThread->Socket().SendFrom(data, dataLength, to, from, timeoutMs) ==
           dataLength;
}

std::string TBaseUdpRx::LastError() const {
    std::lock_guard lk(shared_->mu);
    return shared_->lastError;
}

std::uint16_t TBaseUdpRx::ListeningPort() const {
    std::lock_guard lk(shared_->mu);
    return shared_->ReceiverThread ? shared_->ReceiverThread->BoundPort() : 0;
}

void TBaseUdpRx::SetTTL(int ttl) {
    ttl_ = TBaseUdpSocket::ClampTtl(ttl);
}

} // namespace velto
