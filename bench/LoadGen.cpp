// tftp-loadgen: one process driving many concurrent TFTP transfers against a server,
// each on its own UDP socket, checking every byte, and reporting the run.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ClientSession.h"
#include "LoadGenOptions.h"
#include "Pattern.h"
#include "ServerWatch.h"

namespace velto::bench {

namespace {

using namespace std::chrono_literals;

constexpr auto kTimerScan = 10ms;
constexpr auto kMemorySample = 500ms;
constexpr int kMaxReportedErrors = 5;

class Epoll {
public:
    Epoll() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~Epoll() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Epoll(const Epoll&) = delete;
    Epoll& operator=(const Epoll&) = delete;
    int Get() const { return fd_; }
    bool Add(int fd, std::uint32_t slot) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = slot;
        return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
    }
    void Remove(int fd) { ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr); }

private:
    int fd_;
};

struct RunTotals {
    int ok = 0;
    int failed = 0;
    std::uint64_t bytes = 0;
    std::uint64_t retransmits = 0;
    std::vector<std::string> errors;

    void Record(const ClientSession& s, const std::string& name) {
        retransmits += s.Retransmits();
        if (s.GetState() == ClientSession::State::Done) {
            ++ok;
            bytes += s.Bytes();
            return;
        }
        ++failed;
        if (static_cast<int>(errors.size()) < kMaxReportedErrors)
            errors.push_back(name + ": " + s.Error());
    }
};

// Room for one descriptor per session plus the process's own.
bool RaiseFileLimit(int sessions) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur >= static_cast<rlim_t>(sessions) + 64;
}

std::string RemoteName(const LoadGenOptions& o, int index) {
    if (o.mode == LoadGenOptions::Mode::Put && o.count > 1)
        return o.name + "-" + std::to_string(index);
    return o.name;
}

std::uint64_t SeedOf(const LoadGenOptions& o, int index) {
    return o.mode == LoadGenOptions::Mode::Put ? o.seed + static_cast<std::uint64_t>(index)
                                               : o.seed;
}

int CheckUploads(const LoadGenOptions& o, RunTotals& totals) {
    int bad = 0;
    for (int i = 0; i < o.count; ++i) {
        std::string why;
        if (!FileMatchesPattern(o.checkDir + "/" + RemoteName(o, i), SeedOf(o, i), o.size, why)) {
            ++bad;
            if (static_cast<int>(totals.errors.size()) < kMaxReportedErrors)
                totals.errors.push_back("stored file " + why);
        }
    }
    return bad;
}

// One thread's share of the run: transfers index, index + count, ... of the K, at most
// its share of the C at a time, on an epoll set of its own.
struct Shard {
    int index = 0;
    int count = 1;
    int concurrency = 1;
    RunTotals totals;
    // Kept until every shard has ended: held sockets stay open until then.
    std::vector<ClientSession> sessions;
    // Transfers answered by the server and not yet ended, as of this shard's last scan.
    std::atomic<int> active{0};
    int fatal = 0; // 1 when its wait failed
};

struct RunContext {
    const LoadGenOptions& options;
    const TransferPlan& base;
    Clock::time_point begin;
    std::vector<std::unique_ptr<Shard>>& shards;
    ServerWatch* watch; // sampled by shard 0
    int peakActive = 0; // most answered and running at once over all shards (shard 0)
};

void RunShard(RunContext& run, Shard& shard) {
    const LoadGenOptions& o = run.options;
    Epoll epoll;
    shard.sessions = std::vector<ClientSession>(static_cast<std::size_t>(shard.concurrency));
    std::vector<ClientSession>& sessions = shard.sessions;
    std::vector<std::string> names(sessions.size());
    std::vector<std::uint8_t> scratch(65536 + 8);
    RunTotals& totals = shard.totals;
    int next = shard.index; // the next transfer of the K this shard starts
    int running = 0;
    auto startNext = [&](std::size_t slot, Clock::time_point now) {
        while (next < o.count) {
            int index = next;
            next += shard.count;
            TransferPlan plan = run.base;
            plan.name = RemoteName(o, index);
            plan.seed = SeedOf(o, index);
            names[slot] = plan.name;
            ClientSession& s = sessions[slot];
            if (s.Start(plan, now) && epoll.Add(s.Fd(), static_cast<std::uint32_t>(slot))) {
                ++running;
                return;
            }
            totals.Record(s, plan.name);
        }
    };
    for (std::size_t slot = 0; slot < sessions.size(); ++slot)
        startNext(slot, run.begin);

    auto deadline = run.begin + std::chrono::seconds(o.deadlineSec);
    auto nextScan = run.begin + kTimerScan;
    auto nextSample = run.begin + kMemorySample;
    std::vector<epoll_event> events(sessions.size());
    auto settle = [&](std::size_t slot, Clock::time_point now) {
        ClientSession& s = sessions[slot];
        if (s.GetState() == ClientSession::State::Running)
            return;
        if (s.Held())
            epoll.Remove(s.Fd()); // open still, but done with
        --running;                // closing the socket took it out of the epoll set
        totals.Record(s, names[slot]);
        startNext(slot, now);
    };
    while (running > 0) {
        auto now = Clock::now();
        if (now >= deadline) {
            for (std::size_t slot = 0; slot < sessions.size(); ++slot)
                if (sessions[slot].GetState() == ClientSession::State::Running) {
                    ++totals.failed;
                    if (static_cast<int>(totals.errors.size()) < kMaxReportedErrors)
                        totals.errors.push_back(names[slot] + ": run deadline passed");
                }
            break;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextScan - now);
        int n = ::epoll_wait(epoll.Get(), events.data(), static_cast<int>(events.size()),
                             static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (n < 0 && errno != EINTR) {
            std::perror("tftp-loadgen: epoll_wait");
            shard.fatal = 1;
            return;
        }
        now = Clock::now();
        for (int i = 0; i < n; ++i) {
            std::size_t slot = events[static_cast<std::size_t>(i)].data.u32;
            sessions[slot].OnReadable(now, scratch);
            settle(slot, now);
        }
        if (now >= nextScan) {
            nextScan = now + kTimerScan;
            int active = 0;
            for (const auto& s : sessions)
                active += s.GetState() == ClientSession::State::Running && s.Answered();
            shard.active.store(active, std::memory_order_relaxed);
            if (shard.index == 0) {
                int all = 0;
                for (const auto& other : run.shards)
                    all += other->active.load(std::memory_order_relaxed);
                run.peakActive = std::max(run.peakActive, all);
            }
            for (std::size_t slot = 0; slot < sessions.size(); ++slot) {
                if (sessions[slot].GetState() != ClientSession::State::Running ||
                    now < sessions[slot].Deadline())
                    continue;
                sessions[slot].OnTimer(now, scratch);
                settle(slot, now);
            }
        }
        if (run.watch && shard.index == 0 && now >= nextSample) {
            nextSample = now + kMemorySample;
            run.watch->Sample();
        }
    }
    shard.active.store(0, std::memory_order_relaxed);
}

int RunTransfers(const LoadGenOptions& o) {
    if (!RaiseFileLimit(o.hold ? o.count : o.concurrency)) {
        std::fprintf(stderr, "tftp-loadgen: cannot raise RLIMIT_NOFILE for %d sockets\n",
                     o.concurrency);
        return 1;
    }
    TransferPlan base;
    base.upload = o.mode == LoadGenOptions::Mode::Put;
    base.size = o.size;
    base.blockSize = o.blockSize;
    base.timeoutOption = o.timeoutOption;
    base.windowSize = o.windowSize;
    base.retransmit = std::chrono::milliseconds(o.retransmitMs);
    base.tries = o.tries;
    base.hold = o.hold;
    base.server.sin_family = AF_INET;
    base.server.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (::inet_pton(AF_INET, o.server.c_str(), &base.server.sin_addr) != 1) {
        std::fprintf(stderr, "tftp-loadgen: not an IPv4 address: %s\n", o.server.c_str());
        return 2;
    }

    // Held transfers are all at once: a slot used again would close a held socket.
    const int concurrency = o.hold ? o.count : o.concurrency;
    // Shards never outnumber the transfers at once, so each has one at least.
    const int threads = std::max(1, std::min(o.threads, concurrency));
    std::vector<std::unique_ptr<Shard>> shards;
    for (int i = 0; i < threads; ++i) {
        auto shard = std::make_unique<Shard>();
        shard->index = i;
        shard->count = threads;
        shard->concurrency = concurrency / threads + (i < concurrency % threads ? 1 : 0);
        shards.push_back(std::move(shard));
    }
    std::unique_ptr<ServerWatch> watch;
    if (o.serverPid != 0) {
        watch = std::make_unique<ServerWatch>(o.serverPid);
        watch->Begin();
    }
    RunContext run{o, base, Clock::now(), shards, watch.get()};
    {
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < shards.size(); ++i)
            helpers.emplace_back([&run, &shards, i] { RunShard(run, *shards[i]); });
        RunShard(run, *shards[0]);
        for (std::thread& helper : helpers)
            helper.join();
    }
    double wall = std::chrono::duration<double>(Clock::now() - run.begin).count();
    MemoryReport memory;
    if (watch) {
        // Held transfers are all waiting now: the last of them settle, then the peak
        // is the memory of them all.
        if (o.hold)
            std::this_thread::sleep_for(500ms);
        memory = watch->End();
    }
    RunTotals totals;
    int fatal = 0;
    for (const auto& shard : shards) {
        totals.ok += shard->totals.ok;
        totals.failed += shard->totals.failed;
        totals.bytes += shard->totals.bytes;
        totals.retransmits += shard->totals.retransmits;
        for (const std::string& e : shard->totals.errors)
            if (static_cast<int>(totals.errors.size()) < kMaxReportedErrors)
                totals.errors.push_back(e);
        fatal |= shard->fatal;
    }
    if (fatal)
        return 1;
    const int peakActive = run.peakActive;
    int badFiles = 0;
    if (base.upload && !o.checkDir.empty())
        badFiles = CheckUploads(o, totals);

    double mib = static_cast<double>(totals.bytes) / (1024.0 * 1024.0);
    if (!o.quiet) {
        std::printf(
            "tftp-loadgen: %s %s x%d (concurrency %d, blksize %d, window %d): ok %d, failed %d, "
            "%.1f MiB in %.3f s = %.1f MiB/s, %" PRIu64 " retransmits, up to %d "
            "running at once\n",
            base.upload ? "put" : "get", o.name.c_str(), o.count, o.concurrency,
            o.blockSize > 0 ? o.blockSize : 512, o.windowSize > 0 ? o.windowSize : 1, totals.ok,
            totals.failed, mib, wall, wall > 0 ? mib / wall : 0.0, totals.retransmits, peakActive);
        if (watch)
            std::printf("tftp-loadgen: server memory: VmHWM %" PRIu64 " KiB (start RSS %" PRIu64
                        " KiB), peak Pss of process tree %" PRIu64 " KiB, up to %" PRIu64
                        " child processes\n",
                        memory.hwmKib, memory.startRssKib, memory.treePeakKib, memory.maxChildren);
        if (!o.checkDir.empty() && base.upload)
            std::printf("tftp-loadgen: stored files checked: %d bad\n", badFiles);
    }
    for (const auto& e : totals.errors)
        std::fprintf(stderr, "tftp-loadgen: failed: %s\n", e.c_str());
    std::printf("RESULT ok=%d failed=%d bad_files=%d bytes=%" PRIu64 " wall_s=%.6f "
                "retransmits=%" PRIu64 " hwm_kib=%" PRIu64 " start_rss_kib=%" PRIu64
                " tree_peak_kib=%" PRIu64 " max_children=%" PRIu64 " peak_active=%d\n",
                totals.ok, totals.failed, badFiles, totals.bytes, wall, totals.retransmits,
                memory.hwmKib, memory.startRssKib, memory.treePeakKib, memory.maxChildren,
                peakActive);
    return totals.failed == 0 && badFiles == 0 && totals.ok == o.count ? 0 : 1;
}

} // namespace

} // namespace velto::bench

int main(int argc, char** argv) {
    using namespace velto::bench;
    auto options = ParseLoadGenOptions(argc, argv);
    if (!options)
        return argc > 1 && std::string(argv[1]) == "--help" ? 0 : 2;
    const LoadGenOptions& o = *options;
    if (o.mode == LoadGenOptions::Mode::MakeFile) {
        if (WritePatternFile(o.name, o.seed, o.size))
            return 0;
        std::fprintf(stderr, "tftp-loadgen: %s: %s\n", o.name.c_str(), std::strerror(errno));
        return 1;
    }
    if (o.mode == LoadGenOptions::Mode::CheckFile) {
        std::string why;
        if (FileMatchesPattern(o.name, o.seed, o.size, why))
            return 0;
        std::fprintf(stderr, "tftp-loadgen: %s\n", why.c_str());
        return 1;
    }
    return RunTransfers(o);
}
