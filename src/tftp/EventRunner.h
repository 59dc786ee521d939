#pragma once
// TEventRunner: carries out many transfers on each of a few worker threads (one per
// core unless told), where the thread runner gives each its own. A worker waits on all
// of its transfers' sockets at once (TPoller) and on their deadlines (a heap of
// moments), and drives each transfer's flow with a TFlowStepper under DriveFlow's
// rules; once a slice it looks for transfers that a stop or cancel has halted. A
// transfer comes as a TRunnerTask, which makes the TTFtpTransferObj on the worker and
// hears of its end there. Construct, Add and destroy on one thread (the main one);
// destroying it does not wait: each worker ends by itself once its last transfer has.

#include <memory>
#include <string>

namespace velto {

class TTFtpTransferObj;

class TRunnerTask {
public:
    virtual ~TRunnerTask() = default;
    // On the worker, once: the transfer to carry out, its socket not yet open; nullptr
    // when there is none to carry out (the task then ends at once).
    virtual TTFtpTransferObj* Begin() = 0;
    // On the worker, once, after the transfer has ended and closed its socket;
    // failure is the text of an exception that ended it ("" when none did).
    virtual void End(const std::string& failure) = 0;
};

class TEventRunner {
public:
    // Whether this system can run it (not on Windows so far).
    static bool Available();
    // The workers a count of 0 asks for: one per core this process may run on.
    static int DefaultWorkers();

    TEventRunner();
    ~TEventRunner();
    TEventRunner(const TEventRunner&) = delete;
    TEventRunner& operator=(const TEventRunner&) = delete;

    // Starts that many worker threads (0: DefaultWorkers()). False, with Error() saying why,
    // when the system cannot give them.
    bool Start(int workers);
    const std::string& Error() const { return error_; }
    int Workers() const;
    // Hands the task to the worker with the fewest transfers. Only after Start.
    void Add(std::shared_ptr<TRunnerTask> task);
    // Transfers handed in and not yet ended, over every worker. Any thread.
    int Running() const;

    // What the runner and its workers share; its workers keep it after the runner goes.
    struct TShared;

private:
    std::shared_ptr<TShared> shared_;
    std::string error_;
};

} // namespace velto
