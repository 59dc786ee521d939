#include "server/EventTransfer.h"

#include <optional>
#include <utility>

#include "platform/MainThread.h"
#include "tftp/TftpTransfer.h"

namespace velto {

TEventTransfer::TEventTransfer(TTransferRequest request) : TTransferTask(std::move(request)) {}

TEventTransfer::~TEventTransfer() = default;

TTFtpTransferObj* TEventTransfer::Begin() {
    if (skip_.load(std::memory_order_acquire))
        return nullptr;
    MakeTransfer();
    return Transfer.get();
}

void TEventTransfer::End(const std::string& failure) {
    AfterTransfer(failure);
    // Once complete, the main thread may read ClientDoneAt already: it stays as the
    // completion left it.
    if (Transfer && !endReported_)
        ClientDoneAt = Transfer->ClientDoneAt;
    Transfer.reset();
    mainthread::Post([self = shared_from_this()] {
        if (self->OnEnd)
            self->OnEnd(self.get());
    });
}

void TEventTransfer::ClientHasAll() {
    ClientDoneAt = Transfer->ClientDoneAt;
    endReported_ = true;
    if (!Observer && !OnComplete)
        return;
    // Fixed now: whatever the dally that may follow meets, the transfer is complete.
    std::optional<TTransferEnd> end;
    if (Observer)
        end = EndNow({});
    mainthread::Post([self = shared_from_this(), info = info_, end = std::move(end)] {
        if (end)
            self->Observer->TransferEnded(*info, *end);
        if (self->OnComplete)
            self->OnComplete(self.get());
    });
}

} // namespace velto
