#pragma once
// TTftpModule: the server. It listens through its receiver, checks each request,
// confines its file name to RootPath, answers refusals from the listening port and
// carries out each accepted request with the runner chosen (a self-freeing transfer
// thread of its own, or a task on a worker of the event runner), tracked in the
// locked session table. Owned and called on the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/BaseUdpRx.h"
#include "net/Endpoint.h"
#include "platform/LockedList.h"
#include "platform/Thread.h"
#include "server/TftpObserver.h"
#include "tftp/TftpTypes.h"
#include "tftp/TransferProgress.h"
#include "tftp/TransferRequest.h"
#include "tftp/TransferSettings.h"

namespace velto {

class TEventRunner;
class TTransferTask;

// How accepted requests are carried out: each on a thread of its own, or many on each
// of a few workers that wait on all their sockets at once (not on every system; see
// TEventRunner::Available).
enum class TRunnerKind { Threads, Events };

struct TTftpSession {
    TEndpoint Peer;
    // Not owned: a transfer thread frees itself, an event runner's task goes with the
    // last call that holds it.
    TTransferTask* Thread = nullptr;
    // The request that started the transfer, and the last request the same client sent
    // while it ran, with when it arrived: served once the transfer ends unless it is a
    // repeat of the first that came before the client had everything (see EndSession).
    std::vector<std::uint8_t> Request;
    std::vector<std::uint8_t> LaterRequest;
    std::int64_t LaterArrival = 0;
    // What the transfer is, and its live counters (shared with its thread).
    std::shared_ptr<const TTransferInfo> Info;
    std::shared_ptr<TTransferProgress> Progress;
    // The local address the request was sent to: the later request is answered from it.
    TEndpoint Local;
};

// One running transfer as a front-end's timer sees it.
struct TTransferSnapshot {
    std::shared_ptr<const TTransferInfo> Info; // as accepted: no options or port yet
    std::uint64_t Bytes = 0;
    std::int64_t Total = -1; // -1 when unknown
};

// The settings each transfer carries (RootPath, AllowOverwrite, AllowCreate,
// SupportDirTxt, BlockRetries, ...) are those of TTransferSettings; RxWaitTimeSec and
// the limits below are the module's own.
class TTftpModule : public TTransferSettings {
public:
    TTftpModule();  // empty table, the settings' defaults (see ModuleSettings.h)
    ~TTftpModule(); // stops listening and aborts running transfers without waiting

    TTftpModule(const TTftpModule&) = delete;
    TTftpModule& operator=(const TTftpModule&) = delete;

    // Starting makes RootPath absolute and clean (CleanRootPath). Throws
    // std::runtime_error("The root file path is not valid!") when a start is refused.
    void SetServerActive(bool value);

    void BaseUdpRx1Datagram(TBaseUdpSocketThread* sender, const std::uint8_t* data, int dataSize,
                            TSocketHandle socketHandle, const TEndpoint& fromAddress);
    void SendError(const TEndpoint& peer, std::uint16_t errorCode, const std::string& errorMessage);

    bool FindSession(const TEndpoint& peer);
    void AddSession(const TEndpoint& peer, TTransferTask* thread);
    // Removes the session of this peer that belongs to this task, so that a task
    // whose session already left never removes a newer session of the same client.
    void RemoveSession(const TEndpoint& peer, const TTransferTask* thread);
    void TransferThreadTerminated(TThread* sender);
    // A task of either runner has ended: it no longer counts, and its session leaves.
    void TransferTaskEnded(const TTransferTask* task);
    // A transfer has completed (its client has all it needs): the session leaves the
    // table, and a request its client sent meanwhile is served now (see EndSession).
    void CompleteSession(const TEndpoint& peer, const TTransferTask* thread);
    void TerminateSessions();
    bool HasSessions();
    int SessionCount();
    bool IsBusy();

    // The port to listen on: "69" unless set (tests and the daemon use "0" or another).
    void SetLocalPort(const std::string& port) { BaseUdpRx1.LocalPort = port; }
    void SetAdapterAddress(const std::string& address) { BaseUdpRx1.AdapterAddress = address; }
    // The port really bound while listening (0 before the socket is open / after).
    std::uint16_t ListeningPort() const { return BaseUdpRx1.ListeningPort(); }
    // Why the last start could not listen, e.g. "Cannot listen on UDP port 69:
    // Permission denied"; "" when it listened or is still starting.
    std::string ListenError() const;
    // "Cannot listen on UDP port P: reason", the one text of every listening failure.
    static std::string CannotListenText(const std::string& port, const std::string& reason);

    // Who hears of the module's work (see TTftpObserver); null for nobody. Kept alive
    // by the transfers that report to it, also after the module is gone.
    void SetObserver(std::shared_ptr<TTftpObserver> observer) { observer_ = std::move(observer); }
    // The running transfers with their counters: one lock of the table, no more.
    std::vector<TTransferSnapshot> Snapshot();
    // Asks the transfer with this id to end; its client gets ERROR 0. False when it
    // is no longer in the table.
    bool CancelTransfer(std::uint64_t id);

    TBaseUdpRx BaseUdpRx1;
    TThreadList<TTftpSession> Sessions;
    int RxWaitTimeSec{};
    // The largest block size granted: a larger request (within 8..65464) is granted
    // this one in the OACK instead. 65464 grants every valid request as asked.
    int BlockSizeMax{};
    // Transfers that may run at once; a request beyond them is refused from the
    // listening port ("Server busy, try again later") and starts none. 0: no limit.
    int MaxTransfers{};
    // The runner of the next requests; where the event runner is not available the
    // thread runner serves them. Workers: the event runner's threads, 0 for one per
    // core, taken when it first starts.
    TRunnerKind Runner = TRunnerKind::Events;
    int Workers = 0;
    // The transfers admitted at once: MaxTransfers, lowered to what the descriptors
    // that the open-file limit left when serving started can carry beside the files
    // the transfers hold now. 0: no limit.
    int TransferLimit() const;
    // Transfers started and not yet ended (a finished upload's dally counts).
    int RunningTransfers() const { return runningTransfers_; }
    // Transfer sockets take a free port from PortRangeLow..PortRangeHigh; with no free
    // one the request is refused from the listening port. 0 (either): any port.
    std::uint16_t PortRangeLow = 0;
    std::uint16_t PortRangeHigh = 0;

private:
    // Starts the transfer of an accepted request (with a port range, on a free port
    // of it) with the runner chosen, or refuses the request.
    void StartTransfer(TTransferRequest request);
    // What every task gets from the module: what the events say, its counters, the
    // observer, the stop request and the completion.
    void PrepareTask(TTransferTask& task, const TTransferRequest& request);
    void StartThread(TTransferRequest request);
    void StartEventTask(TTransferRequest request);
    // The event runner, started at its first request; nullptr (with the reason in
    // error) when it cannot start.
    TEventRunner* EventRunner(std::string& error);
    // One datagram sent to the local address local: handled, and whatever goes wrong
    // refuses it alone.
    void Serve(const std::uint8_t* data, int dataSize, const TEndpoint& peer,
               const TEndpoint& local);
    void HandleDatagram(const std::uint8_t* data, int dataSize, const TEndpoint& peer);
    // A socket bound to the request's local address and a free port of the range;
    // nullptr when every port of it is taken.
    std::unique_ptr<TBaseUdpSocket> OpenInPortRange();
    void RememberLaterRequest(const std::uint8_t* data, int dataSize, const TEndpoint& peer);
    void ListenResult(std::uint16_t port, const std::string& failure);
    // Removes the task's session; the request its client sent while it ran is then
    // served when it is a new one: another request, or the same one again that arrived
    // after the client had all the transfer gave it (the task's ClientDoneAt).
    void EndSession(const TEndpoint& peer, const TTransferTask* thread);

    // The datagram being handled, recorded with the session it starts, and when it
    // arrived (0 when unknown).
    std::vector<std::uint8_t> handling_;
    std::int64_t arrival_ = 0;
    // The descriptors the open-file limit leaves for transfers now; -1 when it sets
    // no bound.
    static int DescriptorsForTransfers();
    // DescriptorsForTransfers when serving started.
    int descriptorBudget_ = -1;
    // Main thread only: counted up when a transfer starts, down from its end handler;
    // the uploads among them apart, for the file each holds.
    int runningTransfers_ = 0;
    int runningUploads_ = 0;
    std::unique_ptr<TEventRunner> eventRunner_;
    // The local address the datagram being handled was sent to: its refusals and its
    // transfer's socket use it, so that answers come from the address the client asked.
    TEndpoint handlingLocal_;
    // Where the next search of the port range starts, so that ports are taken in turn.
    std::uint32_t nextRangePort_ = 0;
    // The request being handled, as parsed; what a refusal reports.
    TTftpRequest request_;

    std::shared_ptr<TTftpObserver> observer_;

    // Shared with the transfer threads: set when the module goes away so that they end.
    std::shared_ptr<std::atomic<bool>> stopRequest_;
    // Lets end notifications queued for a destroyed module find out and do nothing.
    std::shared_ptr<TTftpModule*> self_;
};

} // namespace velto
