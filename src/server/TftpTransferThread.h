#pragma once
// TFtpTransferThread: the self-freeing thread that carries out one accepted request
// with a TTFtpTransferObj, to which it hands the request whole. The starter (main
// thread) writes every field before Resume; afterwards only the thread itself reads
// them, and its end handler reads Peer. It tells the observer, on the main thread, of
// the transfer's "started", and of its "ended" as soon as the client has everything
// (an upload's dally that follows is no part of what the operator sees), or else when
// the transfer gives up.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/Endpoint.h"
#include "net/BaseUdpSocket.h"
#include "platform/Thread.h"
#include "server/TftpObserver.h"
#include "tftp/TransferProgress.h"
#include "tftp/TransferRequest.h"

namespace velto {

class TTFtpTransferObj;

class TFtpTransferThread : public TThread {
public:
    // Created suspended and self-freeing.
    explicit TFtpTransferThread(TTransferRequest request);
    ~TFtpTransferThread() override;

    // Present only while Execute runs; owned by the thread.
    std::unique_ptr<TTFtpTransferObj> Transfer;
    // The request, handed to the transfer when the thread runs.
    TTransferRequest Request;
    // The request's client: its session's key.
    const TEndpoint Peer;
    // The transfer ended as a size probe (see TTFtpTransferObj::SizeProbe); written by
    // the thread before it ends, read by its end handler.
    bool SizeProbe = false;

    // Set by whoever must end the transfer early (program exit); the transfer looks
    // at it before every 100 ms slice.
    std::shared_ptr<const std::atomic<bool>> StopRequest;
    // Run on the main thread once the transfer is complete (a download's last ACK has
    // arrived; an upload's last DATA is stored, just before its last ACK and its
    // dally), right after the observer's "ended", so that the session leaves the table
    // and the client's next request is served at once. The thread still runs (and
    // counts as a running transfer) until it ends.
    std::function<void(TFtpTransferThread*)> OnComplete;
    // The transfer's ClientDoneAt, copied for OnComplete and for the end notification.
    std::int64_t ClientDoneAt = 0;

    // The transfer as accepted, its live counters (also read through the session
    // table) and who hears of its start and end (null for nobody).
    std::shared_ptr<const TTransferInfo> Info;
    std::shared_ptr<TTransferProgress> Progress;
    std::shared_ptr<TTftpObserver> Observer;

protected:
    void Execute() override;

private:
    // The transfer's client has everything: "ended" and OnComplete, in one call on the
    // main thread.
    void ClientHasAll();
    // The end as it stands; failure is the text of an exception that ended the thread.
    TTransferEnd EndNow(const std::string& failure) const;

    std::chrono::steady_clock::time_point begin_;
    // What the events say: the accepted request, completed by the transfer's port and
    // the options it granted.
    std::shared_ptr<TTransferInfo> info_;
    bool started_ = false;
    bool endReported_ = false;
};

} // namespace velto
