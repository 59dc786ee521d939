#include "net/BaseUdpSocket.h"

#include <exception>
#include <utility>

#include "platform/Caught.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"

namespace velto {

namespace {
// Wait slice of the receive loop: a stop request is seen within one slice.
constexpr int kReceiveSliceMs = 50;
} // namespace

TBaseUdpSocketThread::TBaseUdpSocketThread()
    : socket_(std::make_unique<TBaseUdpSocket>()),
      buffer_(std::make_unique<std::uint8_t[]>(kBufferSize)) {
    FreeOnTerminate = true;
    // Whoever handles a datagram can tell when it arrived (Socket().LastArrival()).
    socket_->ReceiveTimestamps = true;
    // Whoever handles a datagram can tell which local address it was sent to
    // (Socket().LastDestination()), so that the answer leaves from there.
    socket_->ReceiveDestination = true;
    socket_->ReceiveBufferBytes = kListenQueueBytes;
}

TBaseUdpSocketThread::~TBaseUdpSocketThread() {
    // A thread stopped before its run began never reached the end of Execute; its
    // owner may still be waiting for the end notification.
    if (!endNotified_)
        NotifyEnd();
    listeningSocket_.Close();
    socket_.reset();
    socketClosed_->store(true, std::memory_order_release);
}

void TBaseUdpSocketThread::SetLocalPort(const std::string& port) {
    socket_->LocalPort = port;
}

void TBaseUdpSocketThread::SetAdapterAddress(const std::string& address) {
    socket_->SetAdapterAddress(address);
}

void TBaseUdpSocketThread::SetTTL(int ttl) {
    socket_->SetTTL(ttl);
}

void TBaseUdpSocketThread::SetTxBroadcast(bool on) {
    socket_->TxBroadcast = on;
}

void TBaseUdpSocketThread::SetReuseAddress(bool on) {
    socket_->ReuseAddress = on;
}

void TBaseUdpSocketThread::SetListeningSocket(TOwnedSocket socket) {
    listeningSocket_ = std::move(socket);
}

void TBaseUdpSocketThread::SetOnDatagram(TBaseUdpSocketRxProc proc) {
    std::shared_ptr<const TBaseUdpSocketRxProc> next;
    if (proc)
        next = std::make_shared<const TBaseUdpSocketRxProc>(std::move(proc));
    std::lock_guard lk(callbackMu_);
    onDatagram_.swap(next);
}

void TBaseUdpSocketThread::SetOnThreadEnd(std::function<void(TBaseUdpSocketThread*)> proc) {
    std::shared_ptr<const EndProc> next;
    if (proc)
        next = std::make_shared<const EndProc>(std::move(proc));
    std::lock_guard lk(callbackMu_);
    onThreadEnd_.swap(next);
}

void TBaseUdpSocketThread::SetOnOpen(std::function<void(TBaseUdpSocketThread*)> proc) {
    std::shared_ptr<const EndProc> next;
    if (proc)
        next = std::make_shared<const EndProc>(std::move(proc));
    std::lock_guard lk(callbackMu_);
    onOpen_.swap(next);
}

void TBaseUdpSocketThread::Execute() {
    try {
        OpenSocket();
    } catch (...) {
        // OpenFailure says why; the socket stays closed and the run ends below.
    }
    NotifyOpen();
    try {
        dataSize_ = 0;
        while (!Terminated() && socket_->Active()) {
            dataSize_ =
                socket_->ReceiveFrom(buffer_.get(), kBufferSize, fromAddress_, kReceiveSliceMs);
            if (Terminated())
                break; // a datagram just read is dropped
            if (dataSize_ <= 0)
                continue; // time-out, empty datagram, or an error
            {
                std::lock_guard lk(callbackMu_);
                if (!onDatagram_)
                    continue;
            }
            if (SynchronizeCallbacks)
                Synchronize([this] { Deliver(); });
            else
                Deliver();
        }
    } catch (...) {
        // Any exception ends the run, a handler's included; the owner learns of the end
        // through the end notification.
        caught::Report("receive thread");
    }
    boundPort_ = 0;
    NotifyEnd();
}

void TBaseUdpSocketThread::OpenSocket() {
    try {
        if (listeningSocket_.IsOpen())
            socket_->Adopt(listeningSocket_.Release());
        else
            socket_->SetActive(true);
    } catch (const std::exception& e) {
        openFailure_ = e.what();
        throw;
    }
    if (socket_->Active())
        boundPort_ = socket_->BoundPort();
    else
        openFailure_ = fs::OsErrorText(socket_->OpenError());
}

void TBaseUdpSocketThread::Deliver() {
    // The callback is copied under the lock and called outside it: a handler may stop
    // the receiver, which clears the callbacks under the same lock.
    std::shared_ptr<const TBaseUdpSocketRxProc> proc;
    {
        std::lock_guard lk(callbackMu_);
        proc = onDatagram_;
    }
    if (proc)
        (*proc)(this, buffer_.get(), dataSize_, socket_->Handle(), fromAddress_);
}

void TBaseUdpSocketThread::NotifyOpen() {
    Notify(&TBaseUdpSocketThread::onOpen_, false);
}

void TBaseUdpSocketThread::NotifyEnd() {
    endNotified_ = true;
    Notify(&TBaseUdpSocketThread::onThreadEnd_, true);
}

void TBaseUdpSocketThread::Notify(std::shared_ptr<const EndProc> TBaseUdpSocketThread::*slot,
                                  bool evenAtExit) {
    const auto notify = [this, slot] {
        std::shared_ptr<const EndProc> proc;
        {
            std::lock_guard lk(callbackMu_);
            proc = this->*slot;
        }
        if (proc)
            (*proc)(this);
    };
    try {
        if (SynchronizeCallbacks)
            Synchronize(notify);
        else
            notify();
    } catch (const mainthread::EMainThreadGone&) {
        // The main thread no longer serves calls (program exit). The end is then told
        // from here, so that the owner still learns that this thread is about to be gone;
        // nobody is left to hear of an open.
        if (!evenAtExit)
            return;
        try {
            notify();
        } catch (...) {
            caught::Report("receive thread");
        }
    } catch (...) {
        // The thread goes on (or ends) regardless of what the handler threw.
        caught::Report("receive thread");
    }
}

} // namespace velto
