#include "server/TransferTask.h"

#include <utility>

#include "platform/MainThread.h"
#include "tftp/TftpTransfer.h"

namespace velto {

TTransferTask::TTransferTask(TTransferRequest request)
    : Request(std::move(request)), Peer(Request.Peer), Upload(!Request.IsRead) {}

TTransferTask::~TTransferTask() = default;

void TTransferTask::MakeTransfer() {
    begin_ = std::chrono::steady_clock::now();
    info_ = std::make_shared<TTransferInfo>(Info ? *Info : TTransferInfo{});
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
            mainthread::Post(
                [observer = Observer, started = *info_] { observer->TransferStarted(started); });
        };
    }
}

void TTransferTask::AfterTransfer(const std::string& failure) {
    if (Transfer)
        SizeProbe = Transfer->SizeProbe;
    if (Observer && !endReported_) {
        mainthread::Post([observer = Observer, info = info_, end = EndNow(failure)] {
            observer->TransferEnded(*info, end);
        });
    }
}

TTransferEnd TTransferTask::EndNow(const std::string& failure) const {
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
