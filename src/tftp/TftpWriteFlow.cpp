// The write flow: a file received block by block, each DATA packet written the
// moment it is accepted and then acknowledged.
#include "tftp/TftpTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "platform/OsError.h"
#include "tftp/TftpTypes.h"
#include "tftp/TftpWindow.h"

namespace velto {
namespace {

// Whether an upload of size bytes fits: the free space of the target's file system,
// plus what the file it replaces holds now. When the space cannot be asked, the
// upload is let through (a full disk still ends it with "Unable to write").
bool RoomFor(const std::string& fileName, std::uint64_t size) {
    std::uint64_t available = 0;
    if (!fs::AvailableSpace(fs::ExtractFilePath(fileName), available))
        return true;
    return size <= available + fs::FileSize(fileName);
}

} // namespace

void TTFtpTransferObj::ReceiveFile() {
    const auto oackBlockSize = static_cast<std::uint16_t>(BlockSize == -1 ? 0 : BlockSize);
    const auto oackTimeout = static_cast<std::uint16_t>(Timeout == -1 ? 0 : Timeout);
    if (BlockSize == -1)
        BlockSize = TFTP_DEFAULT_BLKSIZE;
    // Without a "timeout" option an upload waits 10 seconds per try, whatever the
    // server's own response time-out is.
    if (Timeout == -1)
        Timeout = 10;
    if (Request.Settings.AnswerTsize && Request.AskedTsize)
        oackTsize_ = Request.AskedTsize;
    Window = GrantWindowSize(Request.WindowSize, Request.Settings.WindowSizeMax, BlockSize);

    if (BlockSize < TFTP_MIN_BLKSIZE || BlockSize > TFTP_MAX_BLKSIZE) {
        SendError(TFTP_ERR_ILLEGAL_OPERATION, tftpmsg::InvalidBlockSize);
        return;
    }

    fs::StagedUpload file = OpenForWrite();
    if (!file.IsOpen())
        return;
    if (Request.AskedTsize)
        Progress->Total.store(static_cast<std::int64_t>(*Request.AskedTsize),
                              std::memory_order_relaxed);

    // One buffer for the whole transfer; each DATA packet is received into it whole.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(BlockSize) + 1024);
    // A client that asked for windows is answered by the window rules even when it got
    // a window of 1: it may still send as a window sender (atftp sends the next block
    // at its time-out, not the one lost, and takes a repeated OACK for an ACK), which
    // the lock-step rules below leave without an answer it can use.
    if (Window >= 1) {
        ReceiveFileWindowed(file, oackBlockSize, oackTimeout, buffer.data());
        return;
    }
    std::uint16_t block = 1;
    int packetLength = 0;
    bool received = oackBlockSize != 0 || oackTimeout != 0 || oackTsize_ || Window != 0
                        ? OAckAndReceiveData(oackBlockSize, oackTimeout, buffer.data(),
                                             packetLength, Request.Settings.BlockRetries, Timeout)
                        : AckAndReceiveData(block, buffer.data(), packetLength,
                                            Request.Settings.BlockRetries, Timeout);
    if (received)
        Started();
    while (received && !Halted()) {
        const int dataLength = packetLength - 4;
        if (!file.WriteFully(buffer.data() + 4, static_cast<std::size_t>(dataLength))) {
            SendError(TFTP_ERR_UNDEFINED, tftpmsg::UnableToWrite);
            Aborted = true;
            return;
        }
        Progress->AddBlock(static_cast<std::uint64_t>(dataLength));
        if (dataLength < BlockSize) {
            // The short packet ends the upload: the file takes its name before anybody
            // learns that it is complete.
            if (!PublishUpload(file))
                return;
            MarkClientDone();
            Completed();
            // Sent once; a client that lost it repeats its last DATA packet, which the
            // dally answers with this ACK again.
            SendAck(block, 2);
            Dally(block, buffer.data());
            return;
        }
        ++block; // 65535 wraps to 0
        received = AckAndReceiveData(block, buffer.data(), packetLength,
                                     Request.Settings.BlockRetries, Timeout);
    }
}

fs::StagedUpload TTFtpTransferObj::OpenForWrite() {
    if (Request.FileName.empty()) {
        SendError(TFTP_ERR_ACCESS_VIOLATION, tftpmsg::AccessDenied);
        return {};
    }
    // The name is confined to the root; the file it names must be too, after every
    // link on its way is followed.
    fs::UploadPlace place;
    int err = 0;
    switch (fs::FindUploadPlace(Request.Settings.RootPath, Request.FileName, place, err)) {
    case fs::PlaceResult::Found:
        break;
    case fs::PlaceResult::Escapes:
        SendError(TFTP_ERR_ACCESS_VIOLATION, tftpmsg::AccessIsDenied);
        return {};
    case fs::PlaceResult::NoFolder:
        // No folder is ever created for an upload.
        SendError(TFTP_ERR_FILE_NOT_FOUND, tftpmsg::InvalidDirectory);
        return {};
    case fs::PlaceResult::Failed:
        SendError(TFTP_ERR_UNDEFINED, FormatCannotCreate(Request.FileName, fs::OsErrorText(err)));
        return {};
    }
    const bool exists = place.Exists;
    if (exists) {
        if (!Request.Settings.AllowOverwrite) {
            SendError(TFTP_ERR_FILE_EXISTS, tftpmsg::OverwriteProhibited);
            return {};
        }
    } else if (!Request.Settings.AllowCreate) {
        SendError(TFTP_ERR_FILE_NOT_FOUND, tftpmsg::CreateProhibited);
        return {};
    }
    if (oackTsize_ && !RoomFor(Request.FileName, *oackTsize_)) {
        SendError(TFTP_ERR_DISK_FULL, tftpmsg::DiskFull);
        return {};
    }
    // Stored under a temporary name until the last block is in: a file that a reader
    // or another upload holds is refused with its content untouched.
    fs::StagedUpload file = fs::StageUpload(std::move(place), Request.Settings.AllowOverwrite, err);
    if (file.IsOpen())
        return file;
    // With overwriting off, a name another upload is storing counts as existing.
    if (!exists && !Request.Settings.AllowOverwrite && oserror::WouldBlock(err))
        SendError(TFTP_ERR_FILE_EXISTS, tftpmsg::OverwriteProhibited);
    else
        SendError(TFTP_ERR_UNDEFINED, FormatCannotCreate(Request.FileName, fs::OsErrorText(err)));
    return file;
}

bool TTFtpTransferObj::PublishUpload(fs::StagedUpload& file) {
    // With overwriting off, a file that took the name meanwhile is kept.
    int err = 0;
    if (file.Publish(Request.Settings.AllowOverwrite, err))
        return true;
    if (oserror::AlreadyExists(err) && !Request.Settings.AllowOverwrite)
        SendError(TFTP_ERR_FILE_EXISTS, tftpmsg::OverwriteProhibited);
    else
        SendError(TFTP_ERR_UNDEFINED, FormatCannotCreate(Request.FileName, fs::OsErrorText(err)));
    Aborted = true;
    return false;
}

bool TTFtpTransferObj::AckAndReceiveData(std::uint16_t block, std::uint8_t* buffer,
                                         int& packetLength, int tries, int waitSec) {
    // For block 1 this is ACK 0, for block 0 ACK 65535.
    const std::array<std::uint8_t, 4> ack = BuildAckPacket(static_cast<std::uint16_t>(block - 1));
    return SendAndReceiveData(ack.data(), static_cast<int>(ack.size()), block, buffer, packetLength,
                              tries, waitSec);
}

bool TTFtpTransferObj::OAckAndReceiveData(std::uint16_t blockSize, std::uint16_t timeout,
                                          std::uint8_t* buffer, int& packetLength, int tries,
                                          int waitSec) {
    const std::vector<std::uint8_t> oack = OAckPacket(blockSize, timeout);
    if (Granted.empty())
        NoteGranted(oack);
    const bool received = SendAndReceiveData(oack.data(), static_cast<int>(oack.size()), 1, buffer,
                                             packetLength, tries, waitSec);
    if (!received)
        NoteSizeProbe();
    return received;
}

bool TTFtpTransferObj::SendAndReceiveData(const std::uint8_t* answer, int answerLength,
                                          std::uint16_t block, std::uint8_t* buffer,
                                          int& packetLength, int tries, int waitSec) {
    tries = std::max(tries, 1);
    bool received = false;
    for (int i = 0; i < tries && !received && !Halted(); ++i) {
        if (i > 0)
            Progress->AddRetransmission();
        packetLength = 0;
        if (!SendPacket(answer, answerLength, 2))
            continue;
        if (!ReceivePacket(buffer, packetLength, waitSec)) {
            packetLength = 0;
            continue;
        }
        if (packetLength >= 4 && ReadU16(buffer) == TFTP_DATA) {
            // A repeat of the block already written fails this try, so the next one
            // sends the same answer again; its data is not written twice.
            received = ReadU16(buffer + 2) == block;
        } else if (packetLength >= 2 && ReadU16(buffer) == TFTP_ERROR) {
            // The client gave up: no answer, and nothing of it is stored.
            Aborted = true;
            ClientDoneAt = Socket->LastArrival();
        }
    }
    return received;
}

void TTFtpTransferObj::Dally(std::uint16_t lastBlock, std::uint8_t* buffer) {
    // For up to Timeout seconds in all, a repeat of the last DATA packet (its ACK was
    // lost) is acknowledged again; anything else from the client, or silence, ends it.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(0, Timeout));
    int length = 0;
    while (ReceiveWithin(buffer, length, deadline)) {
        const bool repeat =
            length >= 4 && ReadU16(buffer) == TFTP_DATA && ReadU16(buffer + 2) == lastBlock;
        if (!repeat)
            return;
        SendAck(lastBlock, 2);
    }
}

} // namespace velto
