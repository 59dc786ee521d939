#include "server/TftpTransferThread.h"

#include "tftp/TftpTransfer.h"

namespace velto {
namespace {

// Transfers keep their packet buffers and file data on the heap, so their frames are
// small; a modest stack lets a busy server run many transfers at once without
// reserving the system's default 8 MiB of address space for each of them.
constexpr std::size_t kTransferStackSize = 256 * 1024;

} // namespace

TFtpTransferThread::TFtpTransferThread(bool isRead, const sockaddr_in& peer,
                                       const std::string& fileName, int rxWaitTimeSec,
                                       std::int32_t blockSize, std::int32_t timeout,
                                       std::int32_t transferSize)
    : Peer(peer), FileName(fileName), BlockSize(blockSize), Timeout(timeout),
      RxWaitTimeSec(rxWaitTimeSec <= 0 ? 1 : rxWaitTimeSec), TransferSize(transferSize),
      IsRead(isRead) {
    FreeOnTerminate = true;
    SetStackSize(kTransferStackSize);
}

TFtpTransferThread::~TFtpTransferThread() = default;

void TFtpTransferThread::Execute() {
    try {
        Transfer = std::make_unique<TTFtpTransferObj>(IsRead, FileName, TransferSize, Peer, Timeout,
                                                      BlockSize,
                                                      static_cast<std::uint16_t>(RxWaitTimeSec));
        Transfer->AllowOverwrite = AllowOverwrite;
        Transfer->AllowCreate = AllowCreate;
        Transfer->SupportDirTxt = SupportDirTxt;
        Transfer->BlockRetries = BlockRetries;
        Transfer->AnswerTsize = AnswerTsize;
        Transfer->AskedTsize = AskedTsize;
        Transfer->StopRequest = StopRequest;
        if (OnComplete) {
            Transfer->OnComplete = [this] {
                try {
                    Synchronize([this] { OnComplete(this); });
                } catch (...) {
                    // The main thread no longer serves calls (program exit): the
                    // session table is going away with it.
                }
            };
        }
        Transfer->Run();
        SizeProbe = Transfer->SizeProbe;
    } catch (...) {
        // A transfer ends normally whatever happened; the client has been told what
        // the transfer could tell it.
    }
    Transfer.reset();
}

} // namespace velto
