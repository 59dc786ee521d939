#pragma once
// TFtpTransferThread: the self-freeing thread that carries out one accepted request
// with a TTFtpTransferObj. The starter (main thread) writes every field before Resume;
// afterwards only the thread itself reads them, and its end handler reads Peer. It
// posts the transfer's "started" and "ended" to the observer on the main thread.

#include <atomic>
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
#include "tftp/TransferSettings.h"

namespace velto {

class TTFtpTransferObj;

// The settings it hands to its transfer are those of TTransferSettings, written by the
// starter before Resume.
class TFtpTransferThread : public TThread, public TTransferSettings {
public:
    // Created suspended and self-freeing; an RxWaitTimeSec of 0 or below becomes 1.
    TFtpTransferThread(bool isRead, const TEndpoint& peer, const std::string& fileName,
                       int rxWaitTimeSec, std::int32_t blockSize, std::int32_t timeout,
                       std::int32_t transferSize);
    ~TFtpTransferThread() override;

    // Present only while Execute runs; owned by the thread.
    std::unique_ptr<TTFtpTransferObj> Transfer;
    TEndpoint Peer;
    std::string FileName;
    std::int32_t BlockSize;
    std::int32_t Timeout;
    int RxWaitTimeSec;
    std::int32_t TransferSize;
    // The client's windowsize value; -1 when it asked none.
    std::int32_t WindowSize = -1;
    bool IsRead;
    // The local address the request was sent to: the transfer's socket is bound to it.
    TEndpoint LocalAddress;
    // A socket opened for the transfer by the starter (a port of the port range);
    // without one the transfer opens its own.
    std::unique_ptr<TBaseUdpSocket> OpenedSocket;
    std::optional<std::uint64_t> AskedTsize;
    // The transfer ended as a size probe (see TTFtpTransferObj::SizeProbe); written by
    // the thread before it ends, read by its end handler.
    bool SizeProbe = false;

    // Set by whoever must end the transfer early (program exit); the transfer looks
    // at it before every 100 ms slice.
    std::shared_ptr<const std::atomic<bool>> StopRequest;
    // Run on the main thread once the transfer is complete (a download's last ACK has
    // arrived; an upload's last DATA is stored, before its dally), so that the session
    // leaves the table and the client's next request is served at once.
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
};

} // namespace velto
