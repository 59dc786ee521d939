#include "tftp/EventRunner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/Poller.h"
#include "platform/Caught.h"
#include "platform/Cores.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "tftp/FlowStepper.h"
#include "tftp/TftpTransfer.h"
#include "tftp/TransferLink.h"

namespace velto {

namespace {

using Clock = std::chrono::steady_clock;

// Events taken from the poller in one wait.
constexpr int kEventBatch = 256;

// One worker's inbox and poller, shared by the runner (which fills the inbox and wakes
// the poller) and the worker (which owns everything else).
struct TWorkerBox {
    TPoller Poller;
    std::mutex Mu;
    std::vector<std::shared_ptr<TRunnerTask>> Inbox;
    std::atomic<int> Load{0};
};

} // namespace

struct TEventRunner::TShared {
    std::vector<std::unique_ptr<TWorkerBox>> Boxes;
    // Set when the runner goes: a worker with no transfer left then ends.
    std::atomic<bool> Closing{false};
};

namespace {

// One transfer on a worker.
struct TUnit {
    std::shared_ptr<TRunnerTask> Task;
    TTFtpTransferObj* Transfer = nullptr;
    std::optional<TFlowStepper> Stepper;
    // The flow has ended and the client's last word waits for room.
    bool LastWord = false;
    bool Watched = false;
    TPoller::TInterest Interest = TPoller::TInterest::Read;
    // When the unit is to be pumped at the latest (its deadline, or the end of a
    // wait for room), and the moment of its entry in the timers, never later.
    Clock::time_point Due{};
    Clock::time_point Armed{};
};

// The units' entries, earliest first: one per unit, so that the set never holds more
// than the worker's transfers. Each block of a transfer puts its deadline later: the
// entry stays where it is and, when that moment comes, moves to the unit's Due. It
// moves at once only when a deadline comes earlier. So a block costs no change to
// the set, and a unit's entry moves about once per time-out instead.
using TTimers = std::set<std::pair<Clock::time_point, std::uint64_t>>;

class TWorker : public TThread {
public:
    TWorker(std::shared_ptr<TEventRunner::TShared> shared, TWorkerBox& box)
        : shared_(std::move(shared)), box_(box) {
        FreeOnTerminate = true;
    }

protected:
    void Execute() override;

private:
    void TakeInbox();
    void Launch(std::shared_ptr<TRunnerTask> task);
    void Service(std::uint64_t token);
    // Pumps the unit and watches for what it waits for, or ends it.
    void Pump(TUnit& unit, std::uint64_t token);
    void Watch(TUnit& unit, std::uint64_t token, TPoller::TInterest interest,
               Clock::time_point due);
    void Finish(std::uint64_t token, const std::string& failure);
    // Moves the unit's entry to its Due.
    void Arm(TUnit& unit, std::uint64_t token);
    void FireTimers();
    // Pumps every unit that a stop or cancel has halted.
    void Sweep();

    std::shared_ptr<TEventRunner::TShared> shared_;
    TWorkerBox& box_;
    std::unordered_map<std::uint64_t, TUnit> units_;
    TTimers timers_;
    // The units a round of timers or a sweep serves (kept, so a round allocates
    // nothing once it has grown).
    std::vector<std::uint64_t> due_;
    std::uint64_t nextToken_ = 1;
};

void TWorker::Execute() {
    std::vector<TPoller::TEvent> events(kEventBatch);
    Clock::time_point nextSweep = Clock::now() + TTransferLink::kSlice;
    for (;;) {
        TakeInbox();
        if (units_.empty() && shared_->Closing.load(std::memory_order_acquire)) {
            std::lock_guard lock(box_.Mu);
            if (box_.Inbox.empty())
                return;
            continue;
        }
        Clock::time_point wake = nextSweep;
        if (!timers_.empty())
            wake = std::min(wake, timers_.begin()->first);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        const int n = box_.Poller.Wait(events.data(), kEventBatch,
                                       static_cast<int>(std::max<long long>(0, left)));
        for (int i = 0; i < n; ++i)
            Service(events[static_cast<std::size_t>(i)].Token);
        FireTimers();
        if (Clock::now() >= nextSweep) {
            Sweep();
            nextSweep = Clock::now() + TTransferLink::kSlice;
        }
    }
}

void TWorker::TakeInbox() {
    std::vector<std::shared_ptr<TRunnerTask>> tasks;
    {
        std::lock_guard lock(box_.Mu);
        tasks.swap(box_.Inbox);
    }
    for (std::shared_ptr<TRunnerTask>& task : tasks)
        Launch(std::move(task));
}

void TWorker::Launch(std::shared_ptr<TRunnerTask> task) {
    const std::uint64_t token = nextToken_++;
    TUnit& unit = units_[token];
    unit.Task = std::move(task);
    try {
        unit.Transfer = unit.Task->Begin();
        if (!unit.Transfer) {
            Finish(token, {});
            return;
        }
        unit.Transfer->Open();
        unit.Stepper.emplace(unit.Transfer->Flow(), unit.Transfer->Link(), *unit.Transfer);
    } catch (const std::exception& e) {
        caught::Report("event runner");
        Finish(token, e.what());
        return;
    } catch (...) {
        caught::Report("event runner");
        Finish(token, "an exception of unknown type");
        return;
    }
    Service(token);
}

void TWorker::Service(std::uint64_t token) {
    const auto it = units_.find(token);
    if (it == units_.end())
        return;
    try {
        Pump(it->second, token);
    } catch (const std::exception& e) {
        // A transfer ends whatever happened; the worker serves the others on.
        caught::Report("event runner");
        Finish(token, e.what());
    } catch (...) {
        caught::Report("event runner");
        Finish(token, "an exception of unknown type");
    }
}

void TWorker::Pump(TUnit& unit, std::uint64_t token) {
    if (unit.LastWord) {
        unit.Transfer->Link().EndLastWord();
        Finish(token, {});
        return;
    }
    const TFlowStepper::TWant want = unit.Stepper->Pump();
    if (want.Need == TFlowStepper::TNeed::Datagram) {
        Watch(unit, token, TPoller::TInterest::Read, want.Until);
        return;
    }
    if (want.Need == TFlowStepper::TNeed::Room) {
        Watch(unit, token, TPoller::TInterest::Write, want.Until);
        return;
    }
    unit.Stepper.reset();
    const char* text = unit.Transfer->EndFlow();
    if (text && unit.Transfer->Link().BeginLastWord(text)) {
        // No room for it at once: one slice more, as the thread runner gives it.
        unit.LastWord = true;
        Watch(unit, token, TPoller::TInterest::Write, Clock::now() + TTransferLink::kSlice);
        return;
    }
    Finish(token, {});
}

void TWorker::Watch(TUnit& unit, std::uint64_t token, TPoller::TInterest interest,
                    Clock::time_point due) {
    const TBaseUdpSocket* socket = unit.Transfer->Socket.get();
    if (socket && socket->Active() && (!unit.Watched || unit.Interest != interest)) {
        if (box_.Poller.Watch(socket->Handle(), token, interest, unit.Watched)) {
            unit.Watched = true;
            unit.Interest = interest;
        }
    }
    unit.Due = due;
    if (unit.Armed == Clock::time_point{} || due < unit.Armed)
        Arm(unit, token);
}

void TWorker::Arm(TUnit& unit, std::uint64_t token) {
    // The entry's node moves to its new place: no allocation.
    auto node = timers_.extract({unit.Armed, token});
    unit.Armed = unit.Due;
    if (node) {
        node.value().first = unit.Due;
        timers_.insert(std::move(node));
    } else {
        timers_.insert({unit.Due, token});
    }
}

void TWorker::Finish(std::uint64_t token, const std::string& failure) {
    const auto it = units_.find(token);
    if (it == units_.end())
        return;
    TUnit unit = std::move(it->second);
    units_.erase(it);
    timers_.erase({unit.Armed, token});
    unit.Stepper.reset();
    if (unit.Transfer) {
        if (unit.Watched)
            box_.Poller.Forget(unit.Transfer->Socket->Handle());
        unit.Transfer->Close();
    }
    box_.Load.fetch_sub(1, std::memory_order_relaxed);
    try {
        unit.Task->End(failure);
    } catch (...) {
        caught::Report("event runner task end");
    }
}

void TWorker::FireTimers() {
    const Clock::time_point now = Clock::now();
    // The entries come due are taken first: serving a unit may move its entry or end
    // it, and a unit due again at once waits for the next round. An entry left behind
    // by a later deadline moves to it instead.
    due_.clear();
    for (auto it = timers_.begin(); it != timers_.end() && it->first <= now; ++it)
        due_.push_back(it->second);
    for (const std::uint64_t token : due_) {
        const auto it = units_.find(token);
        if (it == units_.end())
            continue;
        if (it->second.Due > now)
            Arm(it->second, token);
        else
            Service(token);
    }
}

void TWorker::Sweep() {
    due_.clear();
    for (auto& [token, unit] : units_) {
        if (unit.Transfer && unit.Stepper && unit.Transfer->Halted())
            due_.push_back(token);
    }
    for (const std::uint64_t token : due_)
        Service(token);
}

} // namespace

bool TEventRunner::Available() {
    return TPoller::Available();
}

int TEventRunner::DefaultWorkers() {
    return UsableCores();
}

TEventRunner::TEventRunner() : shared_(std::make_shared<TShared>()) {}

TEventRunner::~TEventRunner() {
    shared_->Closing.store(true, std::memory_order_release);
    for (const std::unique_ptr<TWorkerBox>& box : shared_->Boxes)
        box->Poller.Wake();
}

bool TEventRunner::Start(int workers) {
    if (!Available()) {
        error_ = "The event runner is not available on this system";
        return false;
    }
    const int count = workers > 0 ? workers : DefaultWorkers();
    std::vector<std::unique_ptr<TWorkerBox>> boxes;
    for (int i = 0; i < count; ++i) {
        auto box = std::make_unique<TWorkerBox>();
        if (!box->Poller.Open()) {
            error_ = "Cannot wait on sockets: " + fs::OsErrorText(box->Poller.OpenError());
            return false;
        }
        boxes.push_back(std::move(box));
    }
    shared_->Boxes = std::move(boxes);
    for (const std::unique_ptr<TWorkerBox>& box : shared_->Boxes) {
        auto worker = std::make_unique<TWorker>(shared_, *box);
        try {
            worker->Resume();
        } catch (const std::exception& e) {
            // The workers already running end with the runner: no task reaches them.
            error_ = std::string("Cannot start the event runner's workers: ") + e.what();
            return false;
        }
        // Running now, the worker frees itself when it ends.
        worker.release();
    }
    return true;
}

int TEventRunner::Workers() const {
    return static_cast<int>(shared_->Boxes.size());
}

void TEventRunner::Add(std::shared_ptr<TRunnerTask> task) {
    TWorkerBox* least = nullptr;
    for (const std::unique_ptr<TWorkerBox>& box : shared_->Boxes) {
        if (!least ||
            box->Load.load(std::memory_order_relaxed) < least->Load.load(std::memory_order_relaxed))
            least = box.get();
    }
    least->Load.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(least->Mu);
        least->Inbox.push_back(std::move(task));
    }
    least->Poller.Wake();
}

int TEventRunner::Running() const {
    int total = 0;
    for (const std::unique_ptr<TWorkerBox>& box : shared_->Boxes)
        total += box->Load.load(std::memory_order_relaxed);
    return total;
}

} // namespace velto
