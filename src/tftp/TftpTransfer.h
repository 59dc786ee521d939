#pragma once
// TTFtpTransferObj carries out one accepted TFTP request, from its first answer to
// its end, on a UDP socket of its own: the sliced waits, the retry discipline, the
// option negotiation, the read flow (file or "dir.txt" listing) and the write flow.
// An object lives in one transfer thread and is touched by that thread alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/BaseUdpSocket.h"
#include "net/Endpoint.h"
#include "net/UdpBatch.h"
#include "platform/BufferPart.h"
#include "platform/FileSystem.h"
#include "platform/StagedUpload.h"
#include "tftp/TransferRequest.h"
#include "tftp/TransferOutcome.h"
#include "tftp/TransferProgress.h"

namespace velto {

// A readable byte source for the read flow: an open file or the listing text.
class TTransferSource {
public:
    virtual ~TTransferSource() = default;
    // Up to size bytes; 0 at the end; -1 on a read error (Error tells which).
    virtual long Read(std::uint8_t* buffer, std::size_t size) = 0;
    // The number of bytes it holds; -1 when unknown.
    virtual std::int64_t Size() const { return -1; }
    // Fills the parts in order as one read of their total size would, for a window of
    // blocks: the bytes read (fewer only at the end), or -1 on a read error. The parts
    // may be changed on the way.
    virtual long ReadScattered(TBufferPart* parts, int count);
    // The error value of the read that failed.
    virtual int Error() const { return 0; }
};

// The source over an open file: full blocks until the end; a read that fails, even
// part-way through a block, gives -1 rather than the bytes read before it.
std::unique_ptr<TTransferSource> MakeFileSource(fs::File file);

// It carries out Request, the accepted request as the starter hands it over.
class TTFtpTransferObj {
public:
    // Room beyond one block in every receive buffer of a transfer: an ERROR (or any
    // answer to an OACK) from the client fits whatever the block size.
    static constexpr int kReceiveRoom = 1024;

    explicit TTFtpTransferObj(TTransferRequest request);
    virtual ~TTFtpTransferObj();
    TTFtpTransferObj(const TTFtpTransferObj&) = delete;
    TTFtpTransferObj& operator=(const TTFtpTransferObj&) = delete;

    void Run();

    TTransferRequest Request;
    // The block size and time-out in force: those asked until the flow settles them.
    std::int32_t BlockSize;
    std::int32_t Timeout;
    bool Aborted = false;
    // The transfer's socket while Run runs: the request's opened one, or its own.
    std::unique_ptr<TBaseUdpSocket> Socket;
    // Set when the client answered an OACK carrying "tsize" with ERROR 8: it only
    // wanted the size (boot firmware asks so before the real request). Read after Run.
    bool SizeProbe = false;
    // RFC 7440: the window granted once the block size is known (0 while the OACK
    // leaves the option out).
    std::int32_t Window = 0;

    // Set from outside to end the transfer at the next slice (program exit).
    std::shared_ptr<const std::atomic<bool>> StopRequest;
    // Called on the transfer's thread once the transfer is complete: a download's last
    // ACK has arrived, or an upload's last DATA is stored and its last ACK about to go
    // out (before the dally that answers its repeats), so that its session and what
    // the operator sees of it end then, and the client's next request is served at once.
    std::function<void()> OnComplete;
    // The moment the client had all this transfer gives it, in nanoseconds on the clock
    // of the socket's arrival stamps (TBaseUdpSocket::LastArrival): the arrival of a
    // download's last ACK or of the client's ERROR, or when the last ACK of an upload
    // or a refusal ERROR left. 0 when the transfer ended without one (the client went
    // silent). A request of the same client that arrived later is a new request.
    std::int64_t ClientDoneAt = 0;
    // Called on the transfer's thread with the transfer's own port once its socket is
    // open (0 when it could not be opened).
    std::function<void(std::uint16_t)> OnSocketOpen;
    // Called once on the transfer's thread when its client has taken the transfer up
    // (options settled, file open): before a download's first DATA, after an upload's
    // first DATA. Granted holds the options then.
    std::function<void()> OnStarted;

    // Live counters, shared with whoever watches the transfer; never null.
    std::shared_ptr<TTransferProgress> Progress = std::make_shared<TTransferProgress>();
    // The options granted in the OACK, name and value in the packet's order; empty
    // when no OACK went out.
    std::vector<std::pair<std::string, std::string>> Granted;
    // How the transfer ended; read after Run.
    TTransferOutcome Outcome() const;

    // The waiting primitives and packet senders.
    bool SendPacket(const std::uint8_t* data, int length, int waitSec);
    // The buffer holds at least BlockSize + kReceiveRoom bytes. A DATA or ACK longer
    // than BlockSize + 4 is lost; an ERROR of any length up to the room is taken.
    bool ReceivePacket(std::uint8_t* buffer, int& length, int waitSec);
    void SendError(std::uint16_t code, const std::string& message);
    bool SendAck(std::uint16_t block, int waitSec);
    bool SendOAck(std::uint16_t blockSize, std::uint16_t timeout, int waitSec);
    // True when the ACK of block arrives within the wait. ACKs of other blocks are
    // passed over (the wait goes on with the time left); an ERROR from the client sets
    // Aborted; any other packet gives false at once.
    bool WaitAck(std::uint16_t block, int waitSec);

    // The read flow.
    void SendFile();
    std::unique_ptr<TTransferSource> OpenForRead();
    bool SendDataAndWaitAck(std::uint16_t block, std::uint8_t* buffer, int packetLength, int tries,
                            int waitSec);
    bool OAckAndWaitAck(std::uint16_t blockSize, std::uint16_t timeout, int waitSec);
    // The "dir.txt" listing; nothing when there is no file to list.
    std::unique_ptr<TTransferSource> BuildDirListing();
    // The read flow with a window of more than one block, after the OACK's ACK.
    void SendFileWindowed(std::unique_ptr<TTransferSource> source);

    // The write flow.
    void ReceiveFile();
    // The upload's temporary file beside its target, or a closed one after the ERROR
    // that says why.
    fs::StagedUpload OpenForWrite();
    // Gives the stored upload its target's name; false after the ERROR that says why.
    bool PublishUpload(fs::StagedUpload& file);
    bool AckAndReceiveData(std::uint16_t block, std::uint8_t* buffer, int& packetLength, int tries,
                           int waitSec);
    bool OAckAndReceiveData(std::uint16_t blockSize, std::uint16_t timeout, std::uint8_t* buffer,
                            int& packetLength, int tries, int waitSec);
    // The write flow with a window of more than one block, from its OACK on; buffer
    // holds one DATA packet.
    void ReceiveFileWindowed(fs::StagedUpload& file, std::uint16_t oackBlockSize,
                             std::uint16_t oackTimeout, std::uint8_t* buffer);

private:
    // ClientDoneAt := now.
    void MarkClientDone();
    // The OACK for these values, with the granted window after them.
    std::vector<std::uint8_t> OAckPacket(std::uint16_t blockSize, std::uint16_t timeout) const;
    bool StopRequested() const;
    void Started();
    // The client has all it needs: recorded, then OnComplete.
    void Completed();
    // The operator's cancel: the client hears ERROR 0 although the transfer is halted.
    void TellCancelled();
    // The program exits while the transfer runs (the stop request cut it short): the
    // client hears ERROR 0 "Server shutting down" before the socket closes. An upload
    // stores nothing: its temporary file goes with it.
    void TellCutShort();
    // ERROR 0 with the text, sent once on a halted transfer and kept for its outcome.
    void SendLastWord(const char* text);
    void NoteClientError(const std::uint8_t* packet, int length);
    void NoteGranted(const std::vector<std::uint8_t>& oack);
    // Aborted, set first when a stop has been requested from outside; checked before
    // every slice of a wait and every try of an exchange.
    bool Halted();
    using Clock = std::chrono::steady_clock;
    // How long a wait of W seconds lasts: 10 * W + 1 slices of 100 ms.
    static Clock::duration WaitLength(int waitSec);
    // When a wait of W seconds that began now ends.
    static Clock::time_point DeadlineFor(int waitSec);
    // The receive loop of ReceivePacket up to a deadline the caller keeps, so that a
    // wait can go on with the time it has left. A datagram that is lost (empty, failed,
    // too long) moves the deadline one slice closer.
    bool ReceiveWithin(std::uint8_t* buffer, int& length, Clock::time_point& deadline);
    // The same with the time the caller has just read (now): the first pass needs no
    // clock read of its own.
    bool ReceiveWithin(std::uint8_t* buffer, int& length, Clock::time_point& deadline,
                       Clock::time_point now);
    // One try after another: send the answer, wait for DATA of the awaited block.
    bool SendAndReceiveData(const std::uint8_t* answer, int answerLength, std::uint16_t block,
                            std::uint8_t* buffer, int& packetLength, int tries, int waitSec);
    // After the last ACK of an upload: answers repeats of the last DATA packet.
    void Dally(std::uint16_t lastBlock, std::uint8_t* buffer);
    // Sends every datagram of the batch, waiting in slices for room when the send
    // buffer is full; false when the send failed or the transfer was halted.
    bool SendBatch(TUdpBatch& batch);
    // After the last ACK of a windowed upload: answers repeats of any block received.
    void WindowDally(std::uint16_t lastBlock, std::uint8_t* buffer);

    // Once the answer to an OACK has failed: a client's ERROR 8 to an OACK that
    // carried "tsize" marks the transfer as a size probe.
    void NoteSizeProbe();

    // WaitAck's receive buffer, taken once per transfer and reused by every call.
    std::vector<std::uint8_t> ackBuffer_;
    // The "tsize" value every OACK of this transfer carries; empty: none.
    std::optional<std::uint64_t> oackTsize_;

    // What the outcome is made of.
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
