#pragma once
// TFtpTransferThread: the self-freeing thread that carries out one accepted request
// with a TTFtpTransferObj, to which it hands the request whole: the thread runner's
// task (see TTransferTask for its fields and events). Its completion reaches the main
// thread through Synchronize: the thread waits until its session has left the table.

#include "platform/Thread.h"
#include "server/TransferTask.h"
#include "tftp/TransferRequest.h"

namespace velto {

class TFtpTransferThread : public TThread, public TTransferTask {
public:
    // Created suspended and self-freeing.
    explicit TFtpTransferThread(TTransferRequest request);
    ~TFtpTransferThread() override;

    void SkipIfNotBegun() override { Terminate(); }

protected:
    void Execute() override;
    void ClientHasAll() override;
};

} // namespace velto
