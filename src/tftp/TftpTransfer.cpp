#include "tftp/TftpTransfer.h"

#include <string>
#include <utility>

#include "tftp/FlowDriver.h"
#include "tftp/LockStepRead.h"
#include "tftp/LockStepWrite.h"
#include "tftp/TftpTypes.h"
#include "tftp/TftpWindow.h"
#include "tftp/UdpTransferLink.h"
#include "tftp/WindowRead.h"
#include "tftp/WindowWrite.h"

namespace velto {

namespace {

constexpr const char* kCancelledText = "Transfer cancelled by the server's operator.";
constexpr const char* kShuttingDownText = "Server shutting down";

// Frees the transfer's socket (with its flow and link) on every way out of Run,
// exceptions included.
class TSocketRelease {
public:
    explicit TSocketRelease(TTFtpTransferObj& transfer) : transfer_(transfer) {}
    ~TSocketRelease() { transfer_.Close(); }
    TSocketRelease(const TSocketRelease&) = delete;
    TSocketRelease& operator=(const TSocketRelease&) = delete;

private:
    TTFtpTransferObj& transfer_;
};

} // namespace

std::unique_ptr<TTransferFlow> MakeFlow(TTransferState& state) {
    state.Window = GrantWindowSize(state.Request.WindowSize, state.Request.Settings.WindowSizeMax,
                                   state.BlockSize == -1 ? TFTP_DEFAULT_BLKSIZE : state.BlockSize);
    if (state.Request.IsRead) {
        if (state.Window > 1)
            return std::make_unique<TWindowRead>(state);
        return std::make_unique<TLockStepRead>(state);
    }
    // A client that asked for windows is answered by the window rules even when it got
    // a window of 1: it may still send as a window sender (atftp sends the next block
    // at its time-out, not the one lost, and takes a repeated OACK for an ACK), which
    // the lock-step rules leave without an answer it can use.
    if (state.Window >= 1)
        return std::make_unique<TWindowWrite>(state);
    return std::make_unique<TLockStepWrite>(state);
}

TTFtpTransferObj::TTFtpTransferObj(TTransferRequest request) : TTransferState(std::move(request)) {}

TTFtpTransferObj::~TTFtpTransferObj() = default;

void TTFtpTransferObj::OpenSocket() {
    if (Request.OpenedSocket) {
        Socket = std::move(Request.OpenedSocket);
    } else {
        Socket = std::make_unique<TBaseUdpSocket>();
        // Replies leave from the address the client asked, never one the system picks.
        Socket->BindEndpoint = Request.LocalAddress;
        Socket->LocalPort = std::string(1, '0'); // port 0: the system picks a free one
        Socket->KeepArrival = true;              // for ClientDoneAt
        // A socket that does not open stays inactive; every send and receive on it then
        // fails at once and the flow runs out of tries without a packet leaving.
        Socket->Open();
    }
    if (OnSocketOpen)
        OnSocketOpen(Socket->Active() ? Socket->BoundPort() : 0);
    if (!Socket->Active())
        NoteSentError(-1, "No socket for the transfer: " + fs::OsErrorText(Socket->OpenError()));
}

void TTFtpTransferObj::Run() {
    if (Socket)
        return;
    TSocketRelease release(*this);
    Open();
    DriveFlow(*flow_, *link_, *this);
    if (const char* text = EndFlow())
        link_->SendLastWord(text);
}

void TTFtpTransferObj::Open() {
    OpenSocket();
    link_ = std::make_unique<TUdpTransferLink>(*this, *Socket, Request.Peer);
    flow_ = MakeFlow(*this);
}

const char* TTFtpTransferObj::EndFlow() {
    // An upload not stored goes with its flow, before the client hears the last word.
    flow_.reset();
    if (Cancelled() && !IsComplete())
        return kCancelledText;
    if (CutShort() && !IsComplete())
        return kShuttingDownText;
    return nullptr;
}

void TTFtpTransferObj::Close() {
    flow_.reset();
    link_.reset();
    Socket.reset();
}

} // namespace velto
