#pragma once
// TTransferTask: what carries out one accepted request for the module, whichever runner
// runs it: the request, its client, the module's callbacks and the observer's events
// ("started"; "ended" as soon as the client has everything, or else when the transfer
// gives up). Its two kinds: TFtpTransferThread, a thread of its own, and TEventTransfer,
// one of many on a worker of the event runner. The starter (main thread) writes the
// fields before the task runs; afterwards only the task's thread reads them, and its
// end handler reads Peer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/Endpoint.h"
#include "server/TftpObserver.h"
#include "tftp/TransferProgress.h"
#include "tftp/TransferRequest.h"

namespace velto {

class TTFtpTransferObj;

class TTransferTask {
public:
    explicit TTransferTask(TTransferRequest request);
    virtual ~TTransferTask();
    TTransferTask(const TTransferTask&) = delete;
    TTransferTask& operator=(const TTransferTask&) = delete;

    // Present only while the transfer runs; owned by the task.
    std::unique_ptr<TTFtpTransferObj> Transfer;
    // The request, handed to the transfer when the task runs.
    TTransferRequest Request;
    // The request's client: its session's key.
    const TEndpoint Peer;
    // Whether it stores a file (and holds a file of its own while it runs).
    const bool Upload;
    // The transfer ended as a size probe (see TTFtpTransferObj::SizeProbe); written by
    // the task before it ends, read by its end handler.
    bool SizeProbe = false;

    // Set by whoever must end the transfer early (program exit); the transfer looks
    // at it before every 100 ms slice.
    std::shared_ptr<const std::atomic<bool>> StopRequest;
    // Run on the main thread once the transfer is complete (a download's last ACK has
    // arrived; an upload's last DATA is stored, just before its last ACK and its
    // dally), right after the observer's "ended", so that the session leaves the table
    // and the client's next request is served at once. The task still runs (and
    // counts as a running transfer) until it ends.
    std::function<void(TTransferTask*)> OnComplete;
    // The transfer's ClientDoneAt, copied for OnComplete and for the end notification.
    std::int64_t ClientDoneAt = 0;

    // The transfer as accepted, its live counters (also read through the session
    // table) and who hears of its start and end (null for nobody).
    std::shared_ptr<const TTransferInfo> Info;
    std::shared_ptr<TTransferProgress> Progress;
    std::shared_ptr<TTftpObserver> Observer;

    // A task that has not begun its transfer skips it; one that has goes on.
    virtual void SkipIfNotBegun() = 0;

protected:
    // Makes Transfer from the request, wired to the task's callbacks.
    void MakeTransfer();
    // After the transfer: its "ended" to the observer unless already told, and its
    // last values kept; failure is the text of an exception that ended it.
    void AfterTransfer(const std::string& failure);
    // The client has everything: "ended" and OnComplete on the main thread, by the
    // runner's way of reaching it.
    virtual void ClientHasAll() = 0;
    // The end as it stands; failure is the text of an exception that ended the task.
    TTransferEnd EndNow(const std::string& failure) const;

    std::chrono::steady_clock::time_point begin_;
    // What the events say: the accepted request, completed by the transfer's port and
    // the options it granted.
    std::shared_ptr<TTransferInfo> info_;
    bool started_ = false;
    bool endReported_ = false;
};

} // namespace velto
