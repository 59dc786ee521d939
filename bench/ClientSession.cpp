#include "ClientSession.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Pattern.h"

namespace velto::bench {

namespace {

constexpr std::uint16_t kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6;
constexpr int kDefaultBlockSize = 512;

std::uint16_t Get16(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

std::size_t PutText(std::span<std::uint8_t> out, std::size_t at, const std::string& text) {
    std::memcpy(out.data() + at, text.c_str(), text.size() + 1);
    return at + text.size() + 1;
}

// Text up to the next zero byte (or the end) starting at at; at moves past the zero.
std::string TakeText(std::span<const std::uint8_t> p, std::size_t& at) {
    std::size_t end = at;
    while (end < p.size() && p[end] != 0)
        ++end;
    std::string text(reinterpret_cast<const char*>(p.data() + at), end - at);
    at = end < p.size() ? end + 1 : end;
    return text;
}

} // namespace

ClientSession::~ClientSession() {
    CloseSocket();
}

bool ClientSession::Start(const TransferPlan& plan, Clock::time_point now) {
    CloseSocket();
    plan_ = plan;
    state_ = State::Running;
    phase_ = Phase::Request;
    serverPort_ = 0;
    blockSize_ = kDefaultBlockSize;
    window_ = 1;
    inWindow_ = 0;
    repeatAnswered_ = false;
    windowBlocks_ = 0;
    block_ = 0;
    blocksDone_ = 0;
    lastBlockSent_ = false;
    bytes_ = 0;
    retransmits_ = 0;
    error_.clear();
    now_ = now;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        Fail(std::string("socket: ") + std::strerror(errno));
        return false;
    }
    sends_ = 1;
    std::uint8_t request[1024];
    SendRequest(request);
    return state_ == State::Running;
}

void ClientSession::SendRequest(std::span<std::uint8_t> scratch) {
    if (plan_.name.size() > 900) {
        Fail("file name too long");
        return;
    }
    Put16(scratch.data(), plan_.upload ? kWrq : kRrq);
    std::size_t at = PutText(scratch, 2, plan_.name);
    at = PutText(scratch, at, "octet");
    if (plan_.blockSize > 0) {
        at = PutText(scratch, at, "blksize");
        at = PutText(scratch, at, std::to_string(plan_.blockSize));
    }
    if (plan_.timeoutOption > 0) {
        at = PutText(scratch, at, "timeout");
        at = PutText(scratch, at, std::to_string(plan_.timeoutOption));
    }
    if (plan_.windowSize > 0) {
        at = PutText(scratch, at, "windowsize");
        at = PutText(scratch, at, std::to_string(plan_.windowSize));
    }
    Send(scratch.first(at));
}

void ClientSession::SendAck(std::uint16_t block) {
    std::uint8_t ack[4];
    Put16(ack, kAck);
    Put16(ack + 2, block);
    Send(ack);
}

void ClientSession::SendData(std::span<std::uint8_t> scratch) {
    SendBlock(blocksDone_, scratch);
}

void ClientSession::SendWindow(std::span<std::uint8_t> scratch) {
    windowBlocks_ = 0;
    lastBlockSent_ = false;
    while (windowBlocks_ < static_cast<std::uint64_t>(window_) && !lastBlockSent_)
        SendBlock(blocksDone_ + windowBlocks_++, scratch);
}

void ClientSession::SendBlock(std::uint64_t index, std::span<std::uint8_t> scratch) {
    std::uint64_t offset = index * static_cast<std::uint64_t>(blockSize_);
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(blockSize_), plan_.size - offset));
    block_ = static_cast<std::uint16_t>(index + 1);
    lastBlockSent_ = n < static_cast<std::size_t>(blockSize_);
    Put16(scratch.data(), kData);
    Put16(scratch.data() + 2, block_);
    FillPattern(plan_.seed, offset, scratch.subspan(4, n));
    Send(scratch.first(n + 4));
}

void ClientSession::Send(std::span<const std::uint8_t> packet) {
    sockaddr_in to = plan_.server;
    if (serverPort_ != 0)
        to.sin_port = htons(serverPort_);
    // A send that finds no buffer space is left to the retransmission timer.
    (void)::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
    Arm();
}

void ClientSession::Arm() {
    deadline_ = now_ + plan_.retransmit;
}

void ClientSession::OnReadable(Clock::time_point now, std::span<std::uint8_t> scratch) {
    now_ = now;
    while (state_ == State::Running) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t r = ::recvfrom(fd_, scratch.data(), scratch.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (r < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED)
                Fail(std::string("recvfrom: ") + std::strerror(errno));
            if (errno != EINTR)
                return;
            continue;
        }
        if (from.sin_addr.s_addr != plan_.server.sin_addr.s_addr)
            continue;
        std::uint16_t port = ntohs(from.sin_port);
        if (serverPort_ == 0)
            serverPort_ = port;
        else if (port != serverPort_)
            continue; // another transfer's port: not ours
        auto packet = std::span<const std::uint8_t>(scratch.data(), static_cast<std::size_t>(r));
        if (packet.size() < 4) {
            Fail("runt datagram of " + std::to_string(r) + " bytes");
            return;
        }
        std::uint8_t sendBuffer[65536 + 8];
        switch (Get16(packet, 0)) {
        case kOack:
            if (phase_ == Phase::Request)
                HandleOack(packet, sendBuffer);
            break;
        case kData:
            HandleData(packet);
            break;
        case kAck:
            HandleAck(packet, sendBuffer);
            break;
        case kError: {
            std::size_t at = 4;
            Fail("ERROR " + std::to_string(Get16(packet, 2)) + " \"" + TakeText(packet, at) + "\"");
            return;
        }
        default:
            Fail("unexpected opcode " + std::to_string(Get16(packet, 0)));
            return;
        }
    }
}

void ClientSession::HandleOack(std::span<const std::uint8_t> packet,
                               std::span<std::uint8_t> scratch) {
    int granted = 0;
    int window = 0;
    for (std::size_t at = 2; at < packet.size();) {
        std::string name = TakeText(packet, at);
        std::string value = TakeText(packet, at);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "blksize")
            granted = std::atoi(value.c_str());
        else if (name == "windowsize")
            window = std::atoi(value.c_str());
    }
    if (window < 0 || window > plan_.windowSize) {
        Fail("windowsize " + std::to_string(plan_.windowSize) + " asked, " +
             std::to_string(window) + " granted");
        return;
    }
    if (plan_.blockSize > 0 && granted != plan_.blockSize) {
        Fail("blksize " + std::to_string(plan_.blockSize) + " asked, " + std::to_string(granted) +
             " granted");
        return;
    }
    blockSize_ = granted > 0 ? granted : kDefaultBlockSize;
    window_ = window > 0 ? window : 1;
    phase_ = Phase::Transfer;
    block_ = 0;
    sends_ = 1;
    if (plan_.upload && window_ > 1)
        SendWindow(scratch);
    else if (plan_.upload)
        SendData(scratch);
    else
        SendAck(0);
}

void ClientSession::HandleData(std::span<const std::uint8_t> packet) {
    if (plan_.upload) {
        Fail("DATA during an upload");
        return;
    }
    if (phase_ == Phase::Request) {
        if (plan_.blockSize > 0 && plan_.blockSize != kDefaultBlockSize) {
            Fail("options ignored: DATA instead of OACK");
            return;
        }
        phase_ = Phase::Transfer;
        if (plan_.hold) {
            // Its socket stays open: a new client taking the port would be taken by
            // the server for this one repeating its request.
            state_ = State::Done;
            held_ = true;
            return;
        }
    }
    if (window_ > 1) {
        HandleWindowData(packet);
        return;
    }
    std::uint16_t block = Get16(packet, 2);
    if (block == block_ && blocksDone_ > 0) {
        ++retransmits_;
        SendAck(block_); // our ACK was lost: repeat it
        return;
    }
    if (block != static_cast<std::uint16_t>(block_ + 1))
        return;
    auto data = packet.subspan(4);
    if (!AcceptData(block, data))
        return;
    sends_ = 1;
    SendAck(block);
    if (data.size() < static_cast<std::size_t>(blockSize_)) {
        if (bytes_ != plan_.size)
            Fail("short file: " + std::to_string(bytes_) + " of " + std::to_string(plan_.size) +
                 " bytes");
        else
            Finish();
    }
}

bool ClientSession::AcceptData(std::uint16_t block, std::span<const std::uint8_t> data) {
    if (data.size() > static_cast<std::size_t>(blockSize_)) {
        Fail("DATA " + std::to_string(block) + " longer than the block size");
        return false;
    }
    std::uint64_t offset = blocksDone_ * static_cast<std::uint64_t>(blockSize_);
    if (offset + data.size() > plan_.size) {
        Fail("more data than the expected " + std::to_string(plan_.size) + " bytes");
        return false;
    }
    std::size_t bad = FirstMismatch(plan_.seed, offset, data);
    if (bad < data.size()) {
        Fail("wrong byte at offset " + std::to_string(offset + bad));
        return false;
    }
    bytes_ += data.size();
    ++blocksDone_;
    block_ = block;
    return true;
}

// RFC 7440 receiver: the last block of each window (or the file's last block) is
// acknowledged. A block out of order - a gap, or a window sent again because our ACK
// was lost - gets the ACK of the last in-order block once until the transfer moves
// on, so that the sender resumes right after it and the window counts from there.
void ClientSession::HandleWindowData(std::span<const std::uint8_t> packet) {
    std::uint16_t block = Get16(packet, 2);
    if (block != static_cast<std::uint16_t>(block_ + 1)) {
        if (!repeatAnswered_) {
            repeatAnswered_ = true;
            ++retransmits_;
            inWindow_ = 0;
            SendAck(block_);
        }
        return;
    }
    auto data = packet.subspan(4);
    if (!AcceptData(block, data))
        return;
    repeatAnswered_ = false;
    sends_ = 1;
    bool last = data.size() < static_cast<std::size_t>(blockSize_);
    if (last || ++inWindow_ >= window_) {
        inWindow_ = 0;
        SendAck(block);
    } else {
        Arm(); // the transfer moves: the silence timer starts again
    }
    if (!last)
        return;
    if (bytes_ != plan_.size)
        Fail("short file: " + std::to_string(bytes_) + " of " + std::to_string(plan_.size) +
             " bytes");
    else
        Finish();
}

void ClientSession::HandleAck(std::span<const std::uint8_t> packet,
                              std::span<std::uint8_t> scratch) {
    if (!plan_.upload) {
        Fail("ACK during a download");
        return;
    }
    std::uint16_t block = Get16(packet, 2);
    if (phase_ == Phase::Request) {
        if (block != 0)
            return;
        if (plan_.blockSize > 0 && plan_.blockSize != kDefaultBlockSize) {
            Fail("options ignored: ACK 0 instead of OACK");
            return;
        }
        phase_ = Phase::Transfer;
        sends_ = 1;
        SendData(scratch);
        return;
    }
    if (window_ > 1) {
        HandleWindowAck(block, scratch);
        return;
    }
    if (block != block_)
        return; // a duplicate ACK: never answered, or the transfer would snowball
    std::uint64_t offset = blocksDone_ * static_cast<std::uint64_t>(blockSize_);
    bytes_ += std::min<std::uint64_t>(static_cast<std::uint64_t>(blockSize_), plan_.size - offset);
    ++blocksDone_;
    if (lastBlockSent_) {
        Finish();
        return;
    }
    sends_ = 1;
    SendData(scratch);
}

// RFC 7440 sender: an ACK of any block of the window in flight moves past that block
// and the next window starts right after it; older and repeated ACKs are passed over.
void ClientSession::HandleWindowAck(std::uint16_t block, std::span<std::uint8_t> scratch) {
    auto acked = static_cast<std::uint16_t>(block - static_cast<std::uint16_t>(blocksDone_));
    if (acked == 0 || acked > windowBlocks_)
        return;
    bool all = acked == windowBlocks_;
    blocksDone_ += acked;
    bytes_ =
        std::min<std::uint64_t>(blocksDone_ * static_cast<std::uint64_t>(blockSize_), plan_.size);
    if (all && lastBlockSent_) {
        Finish();
        return;
    }
    sends_ = 1;
    SendWindow(scratch);
}

void ClientSession::OnTimer(Clock::time_point now, std::span<std::uint8_t> scratch) {
    now_ = now;
    if (state_ != State::Running || now < deadline_)
        return;
    if (sends_ >= plan_.tries) {
        // The client's own port, to find its request in the server's log.
        sockaddr_in local{};
        socklen_t length = sizeof local;
        const int port = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0
                             ? ntohs(local.sin_port)
                             : 0;
        Fail(std::string(phase_ == Phase::Request ? "no answer to the request" : "no answer") +
             " after " + std::to_string(sends_) + " sends (client port " + std::to_string(port) +
             ")");
        return;
    }
    ++sends_;
    ++retransmits_;
    if (phase_ == Phase::Request)
        SendRequest(scratch);
    else if (plan_.upload && window_ > 1)
        SendWindow(scratch);
    else if (plan_.upload)
        SendData(scratch);
    else {
        inWindow_ = 0; // the sender starts its window again after this ACK
        SendAck(block_);
    }
}

void ClientSession::Fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
    CloseSocket();
}

void ClientSession::Finish() {
    state_ = State::Done;
    CloseSocket();
}

void ClientSession::CloseSocket() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace velto::bench
