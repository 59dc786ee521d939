#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

#include "platform/MainThread.h"

namespace velto::test {

TempDir::TempDir() {
    // A fresh name that no other test process holds: create_directory fails on one
    // that exists.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::filesystem::path candidate = base / ("velto-test-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec))
            path_ = candidate.string();
    }
    if (path_.empty())
        throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission first so that tests that locked folders down clean up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return mainthread::RunLoop(pred, limit);
}

void PumpFor(std::chrono::milliseconds time) {
    mainthread::RunLoop([] { return false; }, time);
}

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

void WriteFile(const std::string& path, const Bytes& content) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& content) {
    WriteFile(path, ToBytes(content));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes PatternBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

namespace {
void appendText(Bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
void appendU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
} // namespace

Bytes Request(std::uint16_t opcode, const std::string& name, const std::string& mode,
              const std::vector<std::pair<std::string, std::string>>& options) {
    Bytes out;
    appendU16(out, opcode);
    appendText(out, name);
    appendText(out, mode);
    for (const auto& [key, value] : options) {
        appendText(out, key);
        appendText(out, value);
    }
    return out;
}

Bytes ErrorPacket(std::uint16_t code, const std::string& message) {
    Bytes out;
    appendU16(out, 5);
    appendU16(out, code);
    appendText(out, message);
    return out;
}

Bytes AckPacket(std::uint16_t block) {
    Bytes out;
    appendU16(out, 4);
    appendU16(out, block);
    return out;
}

Bytes DataPacket(std::uint16_t block, const Bytes& data) {
    Bytes out;
    appendU16(out, 3);
    appendU16(out, block);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes OAckPacket(const std::vector<std::pair<std::string, std::string>>& options) {
    Bytes out;
    appendU16(out, 6);
    for (const auto& [name, value] : options) {
        appendText(out, name);
        appendText(out, value);
    }
    return out;
}

std::uint16_t OpcodeOf(const Bytes& packet) {
    return packet.size() < 2 ? 0 : static_cast<std::uint16_t>(packet[0] << 8 | packet[1]);
}

namespace {

bool BindsNow(std::uint16_t port) {
    const sock::Handle fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd == sock::InvalidHandle)
        return false;
    const sockaddr_in address = Loopback(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    sock::Close(fd);
    return bound;
}

} // namespace

std::uint16_t PortOutsideEphemeralRange(int count) {
    sock::Start();
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32768 - count);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int base = below(pick);
        int free = 0;
        while (free < count && BindsNow(static_cast<std::uint16_t>(base + free)))
            ++free;
        if (free == count)
            return static_cast<std::uint16_t>(base);
    }
    throw std::runtime_error("no free UDP ports below the ephemeral range");
}

bool HasIpv6Loopback() {
    sock::Start();
    const sock::Handle fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd == sock::InvalidHandle)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    sock::Close(fd);
    return ok;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

UdpPeer::UdpPeer() {
    sock::Start();
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ == sock::InvalidHandle)
        throw std::runtime_error("socket failed");
    sockaddr_in a = Loopback(0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

namespace {

// The sockets of the latest peers to go, kept open until the test program ends. A
// server still sends to a client that has gone: a repeat, or its last word when the
// test's end stops it. Had the port been given back, another test running beside
// this one could have bound it and taken that for its own server's answer.
class TPeerGraveyard {
public:
    ~TPeerGraveyard() {
        for (const sock::Handle fd : kept_)
            sock::Close(fd);
    }
    std::size_t Count() {
        std::lock_guard lock(mu_);
        return kept_.size();
    }
    void Keep(sock::Handle fd) {
        std::lock_guard lock(mu_);
        kept_.push_back(fd);
        if (kept_.size() > kMost) {
            sock::Close(kept_.front());
            kept_.pop_front();
        }
    }

private:
    // Bounded for tests that make peers in their thousands, one after another.
    static constexpr std::size_t kMost = 256;
    std::mutex mu_;
    std::deque<sock::Handle> kept_;
};

TPeerGraveyard& PeerGraveyard() {
    static TPeerGraveyard graveyard;
    return graveyard;
}

} // namespace

std::size_t GonePeerSockets() {
    return PeerGraveyard().Count();
}

UdpPeer::~UdpPeer() {
    if (fd_ != sock::InvalidHandle)
        PeerGraveyard().Keep(fd_);
}

void UdpPeer::SendTo(std::uint16_t port, const Bytes& data) {
    SendTo(Loopback(port), data);
}

void UdpPeer::SendTo(const sockaddr_in& to, const Bytes& data) {
    if (sendto(fd_, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) != static_cast<int>(data.size()))
        throw std::runtime_error("sendto failed");
}

std::optional<Bytes> UdpPeer::Receive(std::chrono::milliseconds limit, sockaddr_in* from) {
    pollfd p{fd_, POLLIN, 0};
    if (sock::Poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return std::nullopt;
    Bytes buf(70000);
    sockaddr_in src{};
    socklen_t len = sizeof src;
    const auto n = recvfrom(fd_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()),
                            0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 0)
        return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    if (from)
        *from = src;
    return buf;
}

std::optional<Bytes> UdpPeer::ReceivePumping(std::chrono::milliseconds limit, sockaddr_in* from) {
    std::optional<Bytes> got;
    WaitFor(
        [&] {
            got = Receive(std::chrono::milliseconds(0), from);
            return got.has_value();
        },
        limit);
    return got;
}

std::optional<Bytes> UdpPeer::ReceiveWhere(std::chrono::milliseconds limit, const Accept& accept,
                                           sockaddr_in* from, bool pumping) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        sockaddr_in sender{};
        std::optional<Bytes> got = pumping ? ReceivePumping(left, &sender) : Receive(left, &sender);
        if (!got)
            return std::nullopt;
        if (accept(*got, sender)) {
            if (from)
                *from = sender;
            return got;
        }
    }
}

std::optional<Bytes> UdpPeer::ReceiveData(std::chrono::milliseconds limit, bool pumping) {
    return ReceiveWhere(
        limit, [](const Bytes& packet, const sockaddr_in&) { return OpcodeOf(packet) == 3; },
        nullptr, pumping);
}

bool RunningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool EventRunnerChosen() {
    const char* runner = std::getenv("VELTO_TEST_RUNNER");
    return runner != nullptr && std::string(runner) == "events";
}

} // namespace velto::test
