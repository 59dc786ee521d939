#include "server/TftpTransferThread.h"

#include <exception>
#include <optional>
#include <string>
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
    : TTransferTask(std::move(request)) {
    FreeOnTerminate = true;
    SetStackSize(kTransferStackSize);
}

TFtpTransferThread::~TFtpTransferThread() = default;

void TFtpTransferThread::Execute() {
    std::string failure;
    try {
        MakeTransfer();
        Transfer->Run();
    } catch (const std::exception& e) {
        // A transfer ends normally whatever happened; the client has been told what
        // the transfer could tell it, and the operator hears of it below.
        failure = e.what();
        caught::Report("transfer thread");
    } catch (...) {
        failure = "an exception of unknown type";
        caught::Report("transfer thread");
    }
    AfterTransfer(failure);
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

} // namespace velto
