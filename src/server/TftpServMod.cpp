// The module's settings, starting and stopping, the request handler with its checks
// in their order, and the error reply sent from the listening port.
#include "server/TftpServMod.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/StagedUpload.h"
#include "platform/OpenFileLimit.h"
#include "platform/Text.h"
#include "server/ModuleSettings.h"
#include "server/PathConfine.h"
#include "tftp/EventRunner.h"
#include "tftp/SharedFiles.h"
#include "tftp/TftpTypes.h"
#include "tftp/TftpWindow.h"

namespace velto {
namespace {

bool BadBlockSize(std::int32_t v) {
    return v != -1 && (v < TFTP_MIN_BLKSIZE || v > TFTP_MAX_BLKSIZE);
}

bool BadTimeout(std::int32_t v) {
    return v != -1 && (v < 1 || v > 255);
}

// An ERROR packet as the log notes it: its code and text (up to its terminating zero,
// or the datagram's end).
TRefusal ClientError(const std::uint8_t* data, int dataSize, const TEndpoint& peer) {
    TRefusal noted{peer.ToString(), "", "", 0, "", false};
    if (dataSize >= 4) {
        noted.ErrorCode = ReadU16(data + 2);
        const auto* text = reinterpret_cast<const char*>(data + 4);
        noted.ErrorText.assign(text, std::find(text, text + (dataSize - 4), '\0'));
    }
    return noted;
}

} // namespace

TTftpModule::TTftpModule()
    : stopRequest_(std::make_shared<std::atomic<bool>>(false)),
      self_(std::make_shared<TTftpModule*>(this)) {
    BaseUdpRx1.SynchronizeCallbacks = true;
    BaseUdpRx1.SetTTL(128);
    BaseUdpRx1.TxBroadcast = false;
    BaseUdpRx1.ReuseAddress = false;
    BaseUdpRx1.LocalPort = "69";
    ApplyServerSettings(TServerSettings{}, *this);
    ApplyListeningAddress(TServerSettings{}, *this);
    BaseUdpRx1.OnDatagram = [this](TBaseUdpSocketThread* sender, const std::uint8_t* data,
                                   int dataSize, TSocketHandle socketHandle,
                                   const TEndpoint& from) {
        BaseUdpRx1Datagram(sender, data, dataSize, socketHandle, from);
    };
    BaseUdpRx1.OnListen = [this](std::uint16_t port, const std::string& failure) {
        ListenResult(port, failure);
    };
}

TTftpModule::~TTftpModule() {
    if (BaseUdpRx1.Active() && observer_)
        observer_->ListeningStopped();
    BaseUdpRx1.SetActive(false);
    // Threads not yet running skip their transfer; running ones see the stop request
    // at their next slice. Nobody waits for them: their end notifications find the
    // token cleared and leave the (then freed) table alone.
    TerminateSessions();
    stopRequest_->store(true);
    *self_ = nullptr;
    // Its workers end by themselves once the stop has ended their transfers.
    eventRunner_.reset();
}

void TTftpModule::SetServerActive(bool value) {
    if (value == BaseUdpRx1.Active())
        return;
    if (!value) {
        BaseUdpRx1.SetActive(false);
        TerminateSessions();
        if (observer_)
            observer_->ListeningStopped();
        return;
    }
    // A relative or unclean root would match no confined name: every request would be
    // refused. It is fixed here, once, against the current folder.
    const std::string root = CleanRootPath(RootPath);
    if (root.empty() || !fs::DirectoryExists(root))
        throw std::runtime_error("The root file path is not valid!");
    RootPath = root;
    // What a crash left of the uploads it cut short never takes a file's name.
    fs::RemoveUploadLeftovers(root);
    // The event runner's workers hold descriptors of their own (a poller and its
    // wake-up each): they start now, so that what the transfers may use is counted
    // without them. One that cannot start says so to each request instead.
    if (Runner == TRunnerKind::Events && TEventRunner::Available()) {
        std::string ignored;
        EventRunner(ignored);
    }
    descriptorBudget_ = DescriptorsForTransfers();
    BaseUdpRx1.SetActive(true);
}

int TTftpModule::DescriptorsForTransfers() {
    // Beyond what is open now, a few are kept for the listening socket and the main
    // thread's own short opens.
    constexpr std::size_t kSpare = 16;
    const std::size_t limit = OpenFileLimit();
    if (limit == 0)
        return -1;
    const std::size_t held = OpenDescriptorCount() + kSpare;
    return limit > held ? static_cast<int>(std::min<std::size_t>(limit - held, INT_MAX)) : 0;
}

int TTftpModule::TransferLimit() const {
    if (descriptorBudget_ < 0)
        return MaxTransfers;
    // Each transfer holds its socket; an upload holds its file too, and downloads the
    // files they read, one each however many downloads share it. Room is kept for the
    // next transfer's file. One transfer at least: a limit that low shows in its
    // "Cannot open file" error.
    const int files = runningUploads_ + static_cast<int>(FilesOpenForDownloads());
    const int carried = std::max(1, descriptorBudget_ - files - 1);
    return MaxTransfers > 0 && MaxTransfers < carried ? MaxTransfers : carried;
}

std::string TTftpModule::ListenError() const {
    const std::string reason = BaseUdpRx1.LastError();
    if (reason.empty())
        return {};
    return CannotListenText(BaseUdpRx1.LocalPort, reason);
}

std::string TTftpModule::CannotListenText(const std::string& port, const std::string& reason) {
    return "Cannot listen on UDP port " + port + ": " + reason;
}

void TTftpModule::ListenResult(std::uint16_t port, const std::string& failure) {
    if (!observer_)
        return;
    if (port != 0)
        observer_->ListeningStarted(BaseUdpRx1.AdapterAddress, port);
    else
        observer_->ListeningFailed(CannotListenText(BaseUdpRx1.LocalPort, failure));
}

void TTftpModule::BaseUdpRx1Datagram(TBaseUdpSocketThread* sender, const std::uint8_t* data,
                                     int dataSize, TSocketHandle, const TEndpoint& fromAddress) {
    // The receiver waits while its datagram is handled, so its socket holds still: it
    // tells when the datagram arrived and which local address it was sent to. A request
    // served again from the table keeps the arrival it was recorded with.
    if (sender)
        arrival_ = sender->Socket().LastArrival();
    Serve(data, dataSize, fromAddress, sender ? sender->Socket().LastDestination() : TEndpoint());
}

void TTftpModule::Serve(const std::uint8_t* data, int dataSize, const TEndpoint& peerAddress,
                        const TEndpoint& local) {
    const TEndpoint peer = peerAddress;
    handlingLocal_ = local;
    // Whatever goes wrong while one request is handled refuses that request only;
    // the server goes on listening.
    try {
        HandleDatagram(data, dataSize, peer);
    } catch (const std::exception& e) {
        SendError(peer, TFTP_ERR_UNDEFINED, e.what());
    } catch (...) {
        SendError(peer, TFTP_ERR_UNDEFINED, "Unknown error.");
    }
    handlingLocal_ = TEndpoint();
}

void TTftpModule::HandleDatagram(const std::uint8_t* data, int dataSize, const TEndpoint& peer) {
    // An ERROR is never answered (RFC 1350): two servers, or a forged source naming
    // another server's port, would bounce errors between them without end.
    if (dataSize >= 2 && ReadU16(data) == TFTP_ERROR) {
        if (observer_)
            observer_->RequestRefused(ClientError(data, dataSize, peer));
        return;
    }
    // A client in session repeats its request or talks to the wrong port: silence.
    if (FindSession(peer)) {
        RememberLaterRequest(data, dataSize, peer);
        return;
    }
    request_ = TTftpRequest{};
    TTftpRequest& request = request_;
    if (dataSize <= 0 || !ParseRequest(data, static_cast<std::size_t>(dataSize), request)) {
        SendError(peer, TFTP_ERR_ILLEGAL_OPERATION, tftpmsg::IllegalOperation);
        return;
    }
    if (request.FileName.empty()) {
        SendError(peer, TFTP_ERR_FILE_NOT_FOUND, tftpmsg::NoFileName);
        return;
    }
    const std::string fileName = ConfinePath(RootPath, text::TrimBlanks(request.FileName));
    if (fileName.empty()) {
        SendError(peer, TFTP_ERR_ACCESS_VIOLATION, tftpmsg::AccessIsDenied);
        return;
    }
    // Option values are judged by the number the parser could read from them; a value
    // that is no number at all is not refused for that alone.
    // The windowsize option is judged only where it can be granted; otherwise it is
    // one more unknown option, passed over.
    const bool badOption = BadBlockSize(request.BlockSize) || BadTimeout(request.Timeout) ||
                           (WindowSizeMax > 0 && BadWindowSize(request.WindowSize));
    if (badOption) {
        SendError(peer, TFTP_ERR_OPTION_REFUSED, tftpmsg::BadOptionValue);
        return;
    }
    // Each transfer holds a socket and a file (and, with the thread runner, a thread):
    // a flood of requests (from forged addresses, say) must not start them without
    // end, nor more than the open-file limit can carry.
    const int limit = TransferLimit();
    if (limit > 0 && runningTransfers_ >= limit) {
        SendError(peer, TFTP_ERR_UNDEFINED, tftpmsg::ServerBusy);
        return;
    }
    TTransferRequest transfer;
    transfer.IsRead = request.Opcode == TFTP_RRQ;
    transfer.FileName = fileName;
    transfer.Mode = request.Mode;
    // RFC 2348 lets the server answer a smaller block size than asked.
    transfer.BlockSize = request.BlockSize > BlockSizeMax ? BlockSizeMax : request.BlockSize;
    transfer.Timeout = request.Timeout;
    transfer.AskedTsize = request.AskedTsize;
    transfer.WindowSize = request.WindowSize;
    transfer.Peer = peer;
    transfer.LocalAddress = handlingLocal_;
    transfer.RxWaitTimeSec = static_cast<std::uint16_t>(RxWaitTimeSec <= 0 ? 1 : RxWaitTimeSec);
    // The values of this moment: later changes of the settings reach later requests.
    transfer.Settings = *this;
    handling_.assign(data, data + dataSize);
    StartTransfer(std::move(transfer));
    handling_.clear();
}

void TTftpModule::SendError(const TEndpoint& peer, std::uint16_t errorCode,
                            const std::string& errorMessage) {
    if (!BaseUdpRx1.Active())
        return;
    const std::vector<std::uint8_t> packet = BuildErrorPacket(errorCode, errorMessage);
    // One try with a 1 ms wait; a lost refusal costs the client one of its retries.
    BaseUdpRx1.SendDatagram(peer, handlingLocal_, packet.data(), static_cast<int>(packet.size()),
                            1);
    if (observer_) {
        const char* op = request_.Opcode == TFTP_RRQ   ? "RRQ"
                         : request_.Opcode == TFTP_WRQ ? "WRQ"
                                                       : "";
        observer_->RequestRefused(
            TRefusal{peer.ToString(), op, request_.FileName, errorCode, errorMessage});
    }
}

} // namespace velto
