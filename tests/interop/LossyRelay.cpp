#include "interop/LossyRelay.h"

#include <algorithm>
#include <functional>

#include <poll.h>
#include <sys/socket.h>

namespace velto::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds IdleSlice{10};

std::uint16_t Opcode(const Bytes& packet) {
    return packet.size() >= 2 ? static_cast<std::uint16_t>(packet[0] << 8 | packet[1]) : 0;
}

std::uint16_t BlockNumber(const Bytes& packet) {
    return static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
}

void SendNow(int fd, const sockaddr_in& to, const Bytes& packet) {
    // A datagram that cannot go out is as good as lost; the peers retransmit.
    (void)sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
}

} // namespace

LossyRelay::LossyRelay(std::uint16_t serverPort, std::uint32_t seed, const Impairment& impairment)
    : serverPort_(serverPort), impairment_(impairment), random_(seed) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

LossyRelay::~LossyRelay() {
    thread_.request_stop();
    thread_.join();
}

RelayCounters LossyRelay::Counters() const {
    std::lock_guard lock(countersLock_);
    return counters_;
}

void LossyRelay::Run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        SendDue();
        auto wait = IdleSlice;
        if (!pending_.empty()) {
            auto untilDue =
                std::chrono::ceil<std::chrono::milliseconds>(pending_.front().due - Clock::now());
            wait = std::clamp(untilDue, std::chrono::milliseconds(0), IdleSlice);
        }
        pollfd fds[2] = {{clientSide_.Fd(), POLLIN, 0}, {serverSide_.Fd(), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait.count())) <= 0)
            continue;
        sockaddr_in from{};
        if (fds[0].revents & POLLIN) {
            if (auto packet = clientSide_.Receive(std::chrono::milliseconds(0), &from))
                FromClient(*packet, from);
        }
        if (fds[1].revents & POLLIN) {
            if (auto packet = serverSide_.Receive(std::chrono::milliseconds(0), &from))
                FromServer(*packet, from);
        }
    }
}

void LossyRelay::FromClient(const Bytes& packet, const sockaddr_in& from) {
    WatchPause();
    {
        std::lock_guard lock(countersLock_);
        ++counters_.fromClient;
    }
    client_ = from;
    const std::uint16_t opcode = Opcode(packet);
    const bool request = opcode == 1 || opcode == 2;
    const std::uint16_t port = request || transferPort_ == 0 ? serverPort_ : transferPort_;
    Impair(serverSide_.Fd(), Loopback(port), packet);
}

void LossyRelay::FromServer(const Bytes& packet, const sockaddr_in& from) {
    WatchPause();
    {
        std::lock_guard lock(countersLock_);
        ++counters_.fromServer;
    }
    const std::uint16_t sourcePort = ntohs(from.sin_port);
    // The transfer answers from a port of its own; the client's later packets go there.
    if (sourcePort != serverPort_)
        transferPort_ = sourcePort;
    WatchServerData(packet, sourcePort);
    if (client_)
        Impair(clientSide_.Fd(), *client_, packet);
}

void LossyRelay::WatchPause() {
    const auto now = Clock::now();
    if (lastArrival_) {
        const auto pause =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastArrival_);
        std::lock_guard lock(countersLock_);
        counters_.longestPause = std::max(counters_.longestPause, pause);
        if (pause >= LongPause)
            ++counters_.longPauses;
    }
    lastArrival_ = now;
}

void LossyRelay::WatchServerData(const Bytes& packet, std::uint16_t sourcePort) {
    if (Opcode(packet) != 3 || packet.size() < 4)
        return;
    const auto now = Clock::now();
    const std::uint16_t block = BlockNumber(packet);
    std::lock_guard lock(countersLock_);
    ++counters_.serverData;
    if (sourcePort == lastDataPort_ && lastDataBlock_ == block) {
        ++counters_.serverDataRepeats;
        if (now - lastDataTime_ < QuickRepeat)
            ++counters_.serverQuickRepeats;
    }
    lastDataPort_ = sourcePort;
    lastDataBlock_ = block;
    lastDataTime_ = now;
}

void LossyRelay::Impair(int fd, const sockaddr_in& to, const Bytes& packet) {
    // Five draws per datagram whatever the outcome, so that a seed gives one sequence
    // of decisions.
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> pause(static_cast<int>(impairment_.minDelay.count()),
                                             static_cast<int>(impairment_.maxDelay.count()));
    const bool drop = chance(random_) < impairment_.loss;
    const bool twice = chance(random_) < impairment_.duplicate;
    const bool late = chance(random_) < impairment_.delay;
    const std::chrono::milliseconds firstDelay(pause(random_));
    const std::chrono::milliseconds copyDelay(pause(random_));

    std::lock_guard lock(countersLock_);
    if (drop) {
        ++counters_.dropped;
        return;
    }
    if (fd == serverSide_.Fd() && Opcode(packet) == 4 && packet.size() >= 4) {
        const std::uint16_t block = BlockNumber(packet);
        counters_.repeatedAcks += (lastAckBlock_ == block ? 1 : 0) + (twice ? 1 : 0);
        lastAckBlock_ = block;
    }
    const auto now = Clock::now();
    auto schedule = [&](Clock::time_point due) {
        pending_.push_back(Delivery{due, nextOrder_++, fd, to, packet});
        std::push_heap(pending_.begin(), pending_.end(), std::greater<>());
    };
    if (late) {
        ++counters_.delayed;
        schedule(now + firstDelay);
    } else {
        SendNow(fd, to, packet);
    }
    if (twice) {
        ++counters_.duplicated;
        schedule(now + (late ? firstDelay : std::chrono::milliseconds(0)) + copyDelay);
    }
}

void LossyRelay::SendDue() {
    const auto now = Clock::now();
    while (!pending_.empty() && pending_.front().due <= now) {
        std::pop_heap(pending_.begin(), pending_.end(), std::greater<>());
        const Delivery& d = pending_.back();
        SendNow(d.fd, d.to, d.packet);
        pending_.pop_back();
    }
}

} // namespace velto::test
