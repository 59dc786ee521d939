#include "server/TftpTransferThread.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "platform/Caught.h"
#include "platform/MainThread.h"
#include "tftp/TftpTransfer.h"

namespace velto {
namespace {

// Transfers keep their packet buffers and file data on the heap, so their frames are
// small; a modest stack lets a busy server run many transfers at once without
// reserving the system's default 8 MiB of address space for each of them.
constexpr std::size_t kTransferStackSize = 256 * 1024;

} // namespace

TFtpTransferThread::TFtpTransferThread(TTransferRequest request)
    : Request(std::move(request)), Peer(Request.Peer) {
    FreeOnTerminate = true;
    SetStackSize(kTransferStackSize);
}

TFtpTransferThread::~TFtpTransferThread() = default;

void TFtpTransferThread::Execute() {
    begin_ = std::chrono::steady_clock::now();
    info_ = std::make_shared<TTransferInfo>(Info ? *Info : TTransferInfo{});
    std::string failure;
    try {
        Transfer = std::make_unique<TTFtpTransferObj>(std::move(Request));
        Transfer->StopRequest = StopRequest;
        if (Progress)
            Transfer->Progress = Progress;
        Transfer->OnComplete = [this] { ClientHasAll(); };
        if (Observer) {
            Transfer->OnSocketOpen = [this](std::uint16_t port) { info_->Port = port; };
            Transfer->OnStarted = [this] {
                started_ = true;
                info_->Options = Transfer->Granted;
                mainthread::Post([observer = Observer, started = *info_] {
                    observer->TransferStarted(started);
                });
            };
        }
        Transfer->Run();
        SizeProbe = Transfer->SizeProbe;
    } catch (const std::exception& e) {
        // A transfer ends normally whatever happened; the client has been told what
        // the transfer could tell it, and the operator hears of it below.
        failure = e.what();
        caught::Report("transfer thread");
    } catch (...) {
        failure = "an exception of unknown type";
        caught::Report("transfer thread");
    }
    if (Observer && !endReported_) {
        mainthread::Post([observer = Observer, info = info_, end = EndNow(failure)] {
            observer->TransferEnded(*info, end);
        });
    }
    if (Transfer)
        ClientDoneAt = Transfer->ClientDoneAt;
    Transfer.reset();
}

void TFtpTransferThread::ClientHasAll() {
    ClientDoneAt = Transfer->ClientDoneAt;
    if (!Observer && !OnComplete)
        return;
    // Fixed now: whatever the dally that may follow meets, the transfer is complete.
    std::optional<TTransferEnd> end;
    if (Observer)
        end = EndNow({});
    endReported_ = true;
    try {
        Synchronize([this, &end] {
            if (end)
                Observer->TransferEnded(*info_, *end);
            if (OnComplete)
                OnComplete(this);
        });
    } catch (const mainthread::EMainThreadGone&) {
        // The main thread no longer serves calls (program exit): the session table
        // and whoever listened are going away with it.
    } catch (...) {
        caught::Report("transfer completion");
    }
}

TTransferEnd TFtpTransferThread::EndNow(const std::string& failure) const {
    TTransferEnd end;
    end.Started = started_;
    if (Transfer)
        end.Outcome = Transfer->Outcome();
    if (!failure.empty() && end.Outcome.Result != TTransferResult::Complete) {
        end.Outcome.Result = TTransferResult::Failed;
        end.Outcome.ErrorCode = -1;
        end.Outcome.ErrorText = failure;
    }
    if (const std::shared_ptr<TTransferProgress> counters =
            Transfer ? Transfer->Progress : Progress) {
        end.Bytes = counters->Bytes.load(std::memory_order_relaxed);
        end.Blocks = counters->Blocks.load(std::memory_order_relaxed);
        end.Retransmissions = counters->Retransmissions.load(std::memory_order_relaxed);
    }
    end.Duration = std::chrono::steady_clock::now() - begin_;
    return end;
}

} // namespace velto
