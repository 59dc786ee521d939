// The write flow with a window of blocks (RFC 7440): the client sends a window of
// DATA packets, this side acknowledges every window-th block and the last one; a gap,
// a repeat or a time-out gets the ACK of the last block received in order again, from
// which the client goes on; a gap that lasts a whole window gets it once more, and so
// does a client that goes quiet while it is owed an answer (an OACK with no answer yet
// goes again each second). The blocks of a window are written in one call.
#include "tftp/TftpTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "tftp/TftpTypes.h"

namespace velto {

namespace {

// How long the client may stay quiet, after packets this side has not answered yet,
// before it is taken to be waiting for an ACK: the blocks of a window leave the client
// back to back, so a pause this long means the rest of the window was lost (or the
// ACK that answered it, or the client was sent back to blocks passed over as
// repeats). A quarter of the shortest time-out a client may use (1 s), so that the
// answer reaches it before its own time-out; far longer than the pauses a loaded
// machine puts between the packets of one window (a few tens of ms at worst); and
// longer than the 150 ms within which the flow's tests expect no ACK inside a window.
constexpr std::chrono::milliseconds kQuietOwedAnswer{250};
// Until the client's first DATA packet, its silence may mean that the OACK was lost:
// the OACK goes again at the pace of a client repeating its request after the shortest
// time-out it may use. A client gives up after a few such time-outs, often long before
// an upload's own time-out (10 s unless the client asks another), and its repeated
// requests reach the listening socket, not this transfer.
constexpr std::chrono::milliseconds kOAckRepeat{1000};

} // namespace

void TTFtpTransferObj::ReceiveFileWindowed(fs::StagedUpload& file, std::uint16_t oackBlockSize,
                                           std::uint16_t oackTimeout, std::uint8_t* buffer) {
    const std::vector<std::uint8_t> oack = OAckPacket(oackBlockSize, oackTimeout);
    if (Granted.empty())
        NoteGranted(oack);
    const auto blockSize = static_cast<std::size_t>(BlockSize);
    // The window's blocks received in order, written when the window is acknowledged.
    std::vector<std::uint8_t> pending(blockSize * static_cast<std::size_t>(Window));
    std::size_t pendingBytes = 0;
    const auto flush = [&] {
        const bool written = file.WriteFully(pending.data(), pendingBytes);
        pendingBytes = 0;
        if (!written) {
            SendError(TFTP_ERR_UNDEFINED, tftpmsg::UnableToWrite);
            Aborted = true;
        }
        return written;
    };

    std::uint16_t lastInOrder = 0; // the number of the last block received in order
    bool started = false;          // block 1 has arrived
    // A DATA packet has arrived: the client has the OACK. Until then the OACK is the
    // answer; after that ACK 0 sends the client back to block 1 (an OACK repeated then
    // is taken by some clients, atftp among them, for the ACK of the window they sent).
    bool dataSeen = false;
    // The client is owed an answer if it stays quiet until quietAt: packets have
    // arrived since the last answer, or the OACK has had none yet.
    bool owed = false;
    Clock::time_point quietAt{};
    const auto answer = [&] {
        owed = false;
        if (dataSeen)
            SendAck(lastInOrder, 2);
        else
            SendPacket(oack.data(), static_cast<int>(oack.size()), 2);
    };
    const auto oackUnanswered = [&](std::chrono::milliseconds wait) {
        owed = true;
        quietAt = Clock::now() + wait;
    };

    const int tries = std::max(Request.Settings.BlockRetries, 1);
    int failed = 0;
    int inWindow = 0; // blocks received in order since the last ACK sent
    Clock::time_point deadline = DeadlineFor(Timeout);
    // One answer per gap, repeat or time-out until the next block in order: a window
    // that arrives out of order, or twice, gets one ACK, not one per packet.
    bool answerArmed = true;
    // Blocks ahead passed over since the last answer. A whole window of them means the
    // client never got that answer (lost on the way) and sends on past the gap, as some
    // clients do when their own time-out expires: the answer goes again, once per
    // window, instead of leaving the client to give up long before our time-out.
    int aheadUnanswered = 0;
    answer();
    oackUnanswered(kQuietOwedAnswer);
    while (!Halted()) {
        int length = 0;
        Clock::time_point quietEnd = quietAt;
        const bool quietOwed = owed && quietEnd < deadline;
        if (!ReceiveWithin(buffer, length, quietOwed ? quietEnd : deadline)) {
            if (Halted())
                break;
            // The client goes on from the block after this ACK: a new window starts.
            inWindow = 0;
            answerArmed = true;
            aheadUnanswered = 0;
            if (quietOwed) {
                // Not a try: the client is waiting, the transfer is not stuck.
                answer();
                if (!dataSeen && failed == 0)
                    oackUnanswered(kOAckRepeat);
                continue;
            }
            if (++failed >= tries)
                break;
            deadline = DeadlineFor(Timeout);
            Progress->AddRetransmission();
            answer();
            continue;
        }
        if (length >= 2 && ReadU16(buffer) == TFTP_ERROR) {
            // The client gave up: no answer, and nothing of it is stored.
            Aborted = true;
            ClientDoneAt = Socket->LastArrival();
            if (!started)
                NoteSizeProbe();
            break;
        }
        const bool data = length >= 4 && ReadU16(buffer) == TFTP_DATA;
        owed = true;
        // One clock read per packet: it starts the quiet wait and, for a block in
        // order, the transfer's time-out.
        const Clock::time_point arrived = Clock::now();
        quietAt = arrived + kQuietOwedAnswer;
        dataSeen = dataSeen || data;
        const auto behind =
            static_cast<std::uint16_t>(lastInOrder - (data ? ReadU16(buffer + 2) : 0));
        if (!data || behind < 0x8000) {
            // A block received before, or no DATA at all. Right after a window's ACK
            // it is the client sending that window again (the ACK was lost): the ACK
            // goes again. Within a window it is a repeat the network made, and an
            // answer would only make the client go back: passed over.
            if (inWindow == 0 && answerArmed) {
                answerArmed = false;
                answer();
            }
            continue;
        }
        if (behind != 0xFFFF) {
            // A gap: the client goes on from the block after the last one in order,
            // and counts its window from there.
            if (answerArmed || ++aheadUnanswered >= Window) {
                answerArmed = false;
                aheadUnanswered = 0;
                inWindow = 0;
                answer();
            }
            continue;
        }
        const auto dataLength = static_cast<std::size_t>(length - 4);
        // A gap's answer starts the window count anew, so the blocks kept may reach
        // past one window's worth before its ACK: written first.
        if (pendingBytes + dataLength > pending.size() && !flush())
            return;
        std::memcpy(pending.data() + pendingBytes, buffer + 4, dataLength);
        pendingBytes += dataLength;
        ++lastInOrder; // 65535 wraps to 0
        if (!started) {
            started = true;
            Started();
        }
        Progress->AddBlock(dataLength);
        failed = 0;
        deadline = arrived + WaitLength(Timeout);
        answerArmed = true;
        aheadUnanswered = 0;
        if (dataLength < blockSize) {
            if (!flush())
                return;
            // The file takes its name before anybody learns that it is complete.
            if (!PublishUpload(file))
                return;
            MarkClientDone();
            Completed();
            SendAck(lastInOrder, 2);
            WindowDally(lastInOrder, buffer);
            return;
        }
        if (++inWindow == Window) {
            if (!flush())
                return;
            inWindow = 0;
            answer();
        }
    }
    flush();
}

void TTFtpTransferObj::WindowDally(std::uint16_t lastBlock, std::uint8_t* buffer) {
    // For up to Timeout seconds in all, a repeat of any block received (its ACK was
    // lost, so the client sends the window again; or a late copy of an older ACK sent
    // it back further, which atftp obeys) gets the last ACK again; anything else from
    // the client, or silence, ends it. One more: an empty block just past the last.
    // atftp sends it when the last ACK reaches it after such a late ACK (it has lost
    // track of where the file ended); it is acknowledged, nothing written, so that the
    // client ends too.
    Clock::time_point deadline = DeadlineFor(Timeout);
    int length = 0;
    while (ReceiveWithin(buffer, length, deadline)) {
        if (length < 4 || ReadU16(buffer) != TFTP_DATA)
            return;
        const auto behind = static_cast<std::uint16_t>(lastBlock - ReadU16(buffer + 2));
        if (behind == 0xFFFF && length == 4)
            SendAck(static_cast<std::uint16_t>(lastBlock + 1), 2);
        else if (behind < 0x8000)
            SendAck(lastBlock, 2);
        else
            return;
    }
}

} // namespace velto
