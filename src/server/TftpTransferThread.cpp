#include "server/TftpTransferThread.h"

#include <chrono>
#include <exception>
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
    const auto begin = std::chrono::steady_clock::now();
    // What the events say: the accepted request, completed by the transfer's port and
    // the options it granted.
    auto info = std::make_shared<TTransferInfo>(Info ? *Info : TTransferInfo{});
    std::string failure;
    bool started = false;
    try {
        Transfer = std::make_unique<TTFtpTransferObj>(std::move(Request));
        Transfer->StopRequest = StopRequest;
        if (Progress)
            Transfer->Progress = Progress;
        if (OnComplete) {
            Transfer->OnComplete = [this] {
                ClientDoneAt = Transfer->ClientDoneAt;
                try {
                    Synchronize([this] { OnComplete(this); });
                } catch (const mainthread::EMainThreadGone&) {
                    // The main thread no longer serves calls (program exit): the
                    // session table is going away with it.
                } catch (...) {
                    caught::Report("transfer completion");
                }
            };
        }
        if (Observer) {
            Transfer->OnSocketOpen = [&info](std::uint16_t port) { info->Port = port; };
            Transfer->OnStarted = [this, &info, &started] {
                started = true;
                info->Options = Transfer->Granted;
                mainthread::Post(
                    [observer = Observer, started = *info] { observer->TransferStarted(started); });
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
    if (Observer) {
        TTransferEnd end;
        end.Started = started;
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
        end.Duration = std::chrono::steady_clock::now() - begin;
        mainthread::Post([observer = Observer, info, end] { observer->TransferEnded(*info, end); });
    }
    if (Transfer)
        ClientDoneAt = Transfer->ClientDoneAt;
    Transfer.reset();
}

} // namespace velto
