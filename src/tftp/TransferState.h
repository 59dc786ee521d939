#pragma once
// TTransferState: what one transfer knows of itself while it runs and after it: the
// request, the block size, time-out and window in force, the options granted, the live
// counters, the callbacks, and the record its outcome is made of (started, complete,
// the ERRORs either way, the stop or cancel that halted it, when the client was done).
// The transfer's front, its link and its flow share one; one thread touches it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tftp/TransferOutcome.h"
#include "tftp/TransferProgress.h"
#include "tftp/TransferRequest.h"

namespace velto {

class TTransferState {
public:
    explicit TTransferState(TTransferRequest request);

    TTransferRequest Request;
    // The block size and time-out in force: those asked until the flow settles them.
    std::int32_t BlockSize;
    std::int32_t Timeout;
    // RFC 7440: the window granted (0 while the OACK leaves the option out).
    std::int32_t Window = 0;
    // Set when the client ended the transfer (its ERROR), when a file could not be
    // written or published, and when a stop or cancel halted it.
    bool Aborted = false;
    // Set when the client answered an OACK carrying "tsize" with ERROR 8: it only
    // wanted the size (boot firmware asks so before the real request). Read after Run.
    bool SizeProbe = false;
    // Set from outside to end the transfer at the next slice (program exit).
    std::shared_ptr<const std::atomic<bool>> StopRequest;
    // Called once the transfer is complete: a download's last ACK has arrived, or an
    // upload's last DATA is stored and its last ACK about to go out (before the dally
    // that answers its repeats), so that its session and what the operator sees of it
    // end then, and the client's next request is served at once.
    std::function<void()> OnComplete;
    // The moment the client had all this transfer gives it, in nanoseconds on the clock
    // of the link's arrival stamps: the arrival of a download's last ACK or of the
    // client's ERROR, or when the last ACK of an upload or a refusal ERROR left. 0 when
    // the transfer ended without one (the client went silent).
    std::int64_t ClientDoneAt = 0;
    // Called once when the client has taken the transfer up (options settled, file
    // open): before a download's first DATA, after an upload's first DATA. Granted
    // holds the options then.
    std::function<void()> OnStarted;
    // Live counters, shared with whoever watches the transfer; never null.
    std::shared_ptr<TTransferProgress> Progress = std::make_shared<TTransferProgress>();
    // The options granted in the OACK, name and value in the packet's order; empty
    // when no OACK went out.
    std::vector<std::pair<std::string, std::string>> Granted;
    // The "tsize" value every OACK of this transfer carries; empty: none.
    std::optional<std::uint64_t> OAckTsize;

    // How the transfer ended; read once it has.
    TTransferOutcome Outcome() const;

    // Aborted, set first when a stop or cancel has been asked from outside; checked
    // before every slice of a wait and every try of an exchange.
    bool Halted();
    bool StopRequested() const;
    bool Cancelled() const { return cancelled_; }
    bool CutShort() const { return cutShort_; }
    bool IsComplete() const { return completed_; }

    void Started();
    // The client has all it needs: recorded, then OnComplete.
    void Completed();
    void NoteClientError(const std::uint8_t* packet, int length);
    // The ERROR this side sends (it ends the transfer), kept for the outcome.
    void NoteSentError(int code, std::string text);
    // Once an answer to the OACK has failed: a client's ERROR 8 to an OACK that carried
    // "tsize" marks the transfer as a size probe.
    void NoteSizeProbe();
    // The OACK for the values, with the granted window after them; the first one built
    // is what Granted records.
    std::vector<std::uint8_t> OAckPacket(std::uint16_t blockSize, std::uint16_t timeout);

private:
    bool started_ = false;
    bool completed_ = false;
    bool cancelled_ = false;
    // Halted by the stop request of program exit while the transfer ran.
    bool cutShort_ = false;
    int sentErrorCode_ = -1;
    std::string sentErrorText_;
    int clientErrorCode_ = -1;
    std::string clientErrorText_;
};

} // namespace velto
