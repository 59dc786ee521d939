#pragma once
// TEventTransfer: the event runner's task for one accepted request (see TTransferTask
// for its fields and events), carried out on a worker among many others. A worker
// never waits for the main thread: the completion and the end are queued to it
// (Post), each with the task kept alive and the values it needs copied, so the main
// thread reads nothing the worker still writes.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "server/TransferTask.h"
#include "tftp/EventRunner.h"

namespace velto {

class TEventTransfer : public TTransferTask,
                       public TRunnerTask,
                       public std::enable_shared_from_this<TEventTransfer> {
public:
    explicit TEventTransfer(TTransferRequest request);
    ~TEventTransfer() override;

    // Run on the main thread once the task has ended, after its "ended": the thread
    // runner's OnTerminate.
    std::function<void(TEventTransfer*)> OnEnd;

    void SkipIfNotBegun() override { skip_.store(true, std::memory_order_release); }

    TTFtpTransferObj* Begin() override;
    void End(const std::string& failure) override;

protected:
    void ClientHasAll() override;

private:
    std::atomic<bool> skip_{false};
};

} // namespace velto
