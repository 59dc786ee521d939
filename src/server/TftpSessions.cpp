// The session table and the start of transfers on either runner. Every operation here runs on
// the main thread; each table operation still holds the table's lock for its own
// scan or update only.
#include "server/TftpServMod.h"

#include <algorithm>
#include <memory>
#include <string>

#include "server/EventTransfer.h"
#include "server/PathConfine.h"
#include "server/TftpTransferThread.h"
#include "tftp/EventRunner.h"
#include "tftp/TftpTypes.h"

namespace velto {
namespace {

std::atomic<std::uint64_t> nextTransferId{1};

// The table's order means nothing: the last entry takes the place of the one that
// goes, rather than every later entry moving up (thousands of them in a storm).
void EraseSession(std::vector<TTftpSession>& list, std::vector<TTftpSession>::iterator it) {
    if (it != list.end() - 1)
        *it = std::move(list.back());
    list.pop_back();
}

} // namespace

bool TTftpModule::FindSession(const TEndpoint& peer) {
    auto list = Sessions.LockList();
    return std::any_of(list->begin(), list->end(),
                       [&](const TTftpSession& s) { return s.Peer == peer; });
}

void TTftpModule::StartTransfer(TTransferRequest request) {
    const TEndpoint& peer = request.Peer;
    if (PortRangeLow != 0 && PortRangeHigh != 0) {
        request.OpenedSocket = OpenInPortRange();
        if (!request.OpenedSocket) {
            SendError(peer, TFTP_ERR_UNDEFINED,
                      "No free transfer port in the range " + std::to_string(PortRangeLow) + ":" +
                          std::to_string(PortRangeHigh) + ", try again later");
            return;
        }
    }
    if (Runner == TRunnerKind::Events && TEventRunner::Available())
        StartEventTask(std::move(request));
    else
        StartThread(std::move(request));
}

void TTftpModule::PrepareTask(TTransferTask& task, const TTransferRequest& request) {
    auto info = std::make_shared<TTransferInfo>();
    info->Id = nextTransferId.fetch_add(1, std::memory_order_relaxed);
    info->Peer = request.Peer.ToString();
    info->Op = request.IsRead ? TTransferOp::Read : TTransferOp::Write;
    info->FileName = BelowRoot(RootPath, request.FileName);
    info->Mode = request_.Mode;
    info->StartTime = std::chrono::system_clock::now();
    task.Info = info;
    task.Progress = std::make_shared<TTransferProgress>();
    task.Observer = observer_;
    task.StopRequest = stopRequest_;
    // The notifications run on the main thread, possibly after this module is gone
    // (program exit); the token tells them so.
    std::shared_ptr<TTftpModule*> token = self_;
    task.OnComplete = [token](TTransferTask* t) {
        if (*token)
            (*token)->CompleteSession(t->Peer, t);
    };
}

void TTftpModule::StartThread(TTransferRequest request) {
    auto thread = std::make_unique<TFtpTransferThread>(std::move(request));
    PrepareTask(*thread, thread->Request);
    std::shared_ptr<TTftpModule*> token = self_;
    thread->OnTerminate = [token](TThread* t) {
        if (*token)
            (*token)->TransferThreadTerminated(t);
    };
    // All or nothing: the session goes in only once the thread is fully set up (any
    // step above may throw and free it), and leaves again if the thread cannot start,
    // so that no entry is left pointing at a freed thread or ignoring its client.
    AddSession(thread->Peer, thread.get());
    try {
        thread->Resume();
    } catch (...) {
        RemoveSession(thread->Peer, thread.get());
        throw;
    }
    ++runningTransfers_;
    runningUploads_ += thread->Upload ? 1 : 0;
    // Running now, the thread frees itself when it ends.
    thread.release();
}

void TTftpModule::StartEventTask(TTransferRequest request) {
    std::string error;
    TEventRunner* runner = EventRunner(error);
    if (!runner) {
        SendError(request.Peer, TFTP_ERR_UNDEFINED, error);
        return;
    }
    auto task = std::make_shared<TEventTransfer>(std::move(request));
    PrepareTask(*task, task->Request);
    std::shared_ptr<TTftpModule*> token = self_;
    task->OnEnd = [token](TEventTransfer* t) {
        if (*token)
            (*token)->TransferTaskEnded(t);
    };
    AddSession(task->Peer, task.get());
    ++runningTransfers_;
    runningUploads_ += task->Upload ? 1 : 0;
    runner->Add(std::move(task));
}

TEventRunner* TTftpModule::EventRunner(std::string& error) {
    if (!eventRunner_) {
        auto runner = std::make_unique<TEventRunner>();
        if (!runner->Start(Workers)) {
            error = runner->Error();
            return nullptr;
        }
        eventRunner_ = std::move(runner);
    }
    return eventRunner_.get();
}

std::unique_ptr<TBaseUdpSocket> TTftpModule::OpenInPortRange() {
    const std::uint32_t low = std::min(PortRangeLow, PortRangeHigh);
    const std::uint32_t count = std::max(PortRangeLow, PortRangeHigh) - low + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t port = low + (nextRangePort_ + i) % count;
        auto socket = std::make_unique<TBaseUdpSocket>();
        socket->BindEndpoint = handlingLocal_;
        socket->LocalPort = std::to_string(port);
        socket->KeepArrival = true; // as a transfer's own socket, for ClientDoneAt
        socket->Open();
        if (socket->Active()) {
            nextRangePort_ = (nextRangePort_ + i + 1) % count;
            return socket;
        }
    }
    return nullptr;
}

void TTftpModule::AddSession(const TEndpoint& peer, TTransferTask* thread) {
    auto list = Sessions.LockList();
    list->push_back(TTftpSession{
        peer, thread, handling_, {}, 0, thread->Info, thread->Progress, handlingLocal_});
}

std::vector<TTransferSnapshot> TTftpModule::Snapshot() {
    std::vector<TTransferSnapshot> out;
    auto list = Sessions.LockList();
    out.reserve(list->size());
    for (const TTftpSession& s : *list) {
        if (!s.Info || !s.Progress)
            continue;
        out.push_back(TTransferSnapshot{s.Info, s.Progress->Bytes.load(std::memory_order_relaxed),
                                        s.Progress->Total.load(std::memory_order_relaxed)});
    }
    return out;
}

bool TTftpModule::CancelTransfer(std::uint64_t id) {
    auto list = Sessions.LockList();
    for (const TTftpSession& s : *list) {
        if (s.Info && s.Info->Id == id && s.Progress) {
            s.Progress->Cancel.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

void TTftpModule::RememberLaterRequest(const std::uint8_t* data, int dataSize,
                                       const TEndpoint& peer) {
    if (dataSize < 2 || data[0] != 0 || (data[1] != TFTP_RRQ && data[1] != TFTP_WRQ))
        return;
    auto list = Sessions.LockList();
    const auto it = std::find_if(list->begin(), list->end(),
                                 [&](const TTftpSession& s) { return s.Peer == peer; });
    // Kept until the transfer ends, which decides: the client's next request, sent
    // the moment it had everything, can reach us before the transfer learns that it
    // is over; the same request sent before that is the client repeating itself.
    if (it != list->end()) {
        it->LaterRequest.assign(data, data + dataSize);
        it->LaterArrival = arrival_;
    }
}

void TTftpModule::CompleteSession(const TEndpoint& peer, const TTransferTask* thread) {
    EndSession(peer, thread);
}

void TTftpModule::EndSession(const TEndpoint& peer, const TTransferTask* thread) {
    std::vector<std::uint8_t> later;
    std::int64_t laterArrival = 0;
    TEndpoint local;
    {
        auto list = Sessions.LockList();
        const auto it = std::find_if(list->begin(), list->end(), [&](const TTftpSession& s) {
            return s.Thread == thread && s.Peer == peer;
        });
        if (it == list->end())
            return;
        const bool repeat = it->LaterRequest == it->Request;
        const bool afterDone = thread->ClientDoneAt != 0 && it->LaterArrival > thread->ClientDoneAt;
        if (!repeat || afterDone) {
            later = std::move(it->LaterRequest);
            laterArrival = it->LaterArrival;
            local = it->Local;
        }
        EraseSession(*list, it);
    }
    if (later.empty() || !BaseUdpRx1.Active())
        return;
    arrival_ = laterArrival;
    Serve(later.data(), static_cast<int>(later.size()), peer, local);
}

void TTftpModule::RemoveSession(const TEndpoint& peer, const TTransferTask* thread) {
    auto list = Sessions.LockList();
    const auto it = std::find_if(list->begin(), list->end(), [&](const TTftpSession& s) {
        return s.Thread == thread && s.Peer == peer;
    });
    if (it != list->end())
        EraseSession(*list, it);
}

void TTftpModule::TransferThreadTerminated(TThread* sender) {
    TransferTaskEnded(static_cast<TFtpTransferThread*>(sender));
}

void TTftpModule::TransferTaskEnded(const TTransferTask* task) {
    if (runningTransfers_ > 0)
        --runningTransfers_;
    if (task->Upload && runningUploads_ > 0)
        --runningUploads_;
    EndSession(task->Peer, task);
}

void TTftpModule::TerminateSessions() {
    auto list = Sessions.LockList();
    for (TTftpSession& s : *list) {
        if (s.Thread)
            s.Thread->SkipIfNotBegun();
    }
}

bool TTftpModule::HasSessions() {
    auto list = Sessions.LockList();
    return !list->empty();
}

int TTftpModule::SessionCount() {
    auto list = Sessions.LockList();
    return static_cast<int>(list->size());
}

bool TTftpModule::IsBusy() {
    return BaseUdpRx1.Active() || HasSessions();
}

} // namespace velto
