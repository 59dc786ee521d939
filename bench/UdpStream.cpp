// udp-stream: the one-way ceiling of a windowed TFTP-like transfer over loopback. One
// thread sends datagrams of the given size as fast as it can (one per send call, or
// a batch per sendmmsg), another receives them; the payload rate that arrives bounds
// any transfer with many blocks in flight. With --fill it measures instead how many
// datagrams of that size an idle receive buffer of the system's default size holds
// before the kernel drops the next: the most a window may send unanswered.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "LoopbackUdp.h"

namespace {

using velto::bench::ConnectLoopbackPair;
using velto::bench::LoopbackSocket;

struct Received {
    unsigned long long datagrams = 0;
    unsigned long long bytes = 0;
};

// Counts datagrams until a 1-byte one ends the stream (or a second of silence).
void Receive(int fd, Received& out) {
    std::vector<std::uint8_t> buffer(65536);
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (;;) {
        const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 1)
            return;
        ++out.datagrams;
        out.bytes += static_cast<unsigned long long>(r);
    }
}

// Sends count datagrams into a socket that nobody reads, then counts what it holds.
int Fill(long size, long count) {
    LoopbackSocket receiver;
    LoopbackSocket sender;
    sockaddr_in to{};
    sockaddr_in from{};
    if (!receiver.BindLoopback(to) || !sender.BindLoopback(from)) {
        std::perror("udp-stream: socket");
        return 1;
    }
    int rcvbuf = 0;
    socklen_t optlen = sizeof rcvbuf;
    ::getsockopt(receiver.Get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &optlen);
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(size), 0x5A);
    for (long i = 0; i < count; ++i)
        ::sendto(sender.Get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    long held = 0;
    std::vector<std::uint8_t> buffer(65536);
    while (::recv(receiver.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0)
        ++held;
    std::printf("udp-stream: a receive buffer of %d bytes (SO_RCVBUF) held %ld of %ld "
                "%ld-byte datagrams = %ld payload bytes\n",
                rcvbuf, held, count, size, held * (size - 4));
    std::printf("RESULT fill size=%ld rcvbuf=%d held=%ld payload_bytes=%ld\n", size, rcvbuf, held,
                held * (size - 4));
    return 0;
}

constexpr const char* kUsage =
    "usage: udp-stream --size BYTES [--seconds S] [--batch N] | --fill COUNT --size BYTES\n"
    "  BYTES: datagram size (a TFTP block size + 4), 5..65468\n"
    "  N: datagrams per sendmmsg call, 1..1024 (default 1: one send call each)\n";

} // namespace

int main(int argc, char** argv) {
    velto::bench::UdpToolOptions options;
    if (!velto::bench::ParseUdpToolOptions(argc, argv, {"--size", "--seconds", "--batch", "--fill"},
                                           options) ||
        options.size < 5 || options.size > 65468 || options.seconds <= 0 || options.batch < 1 ||
        options.batch > 1024 || options.fill < 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const long size = options.size;
    const long batch = options.batch;
    const long fill = options.fill;
    const double seconds = options.seconds;
    if (fill > 0)
        return Fill(size, fill);

    LoopbackSocket server;
    LoopbackSocket client;
    sockaddr_in serverAddress{};
    if (!ConnectLoopbackPair(server, client, serverAddress)) {
        std::perror("udp-stream: socket");
        return 1;
    }
    Received received;
    std::thread receiving(Receive, server.Get(), std::ref(received));

    std::vector<std::uint8_t> packet(static_cast<std::size_t>(size), 0xA5);
    std::vector<iovec> iov(static_cast<std::size_t>(batch));
    std::vector<mmsghdr> messages(static_cast<std::size_t>(batch));
    for (long k = 0; k < batch; ++k) {
        iov[k] = {packet.data(), packet.size()};
        messages[k] = {};
        messages[k].msg_hdr.msg_iov = &iov[k];
        messages[k].msg_hdr.msg_iovlen = 1;
    }
    unsigned long long sent = 0;
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    auto now = begin;
    while (now < end) {
        for (int k = 0; k < 64; ++k) {
            if (batch == 1) {
                if (::send(client.Get(), packet.data(), packet.size(), 0) > 0)
                    ++sent;
            } else {
                const int n =
                    ::sendmmsg(client.Get(), messages.data(), static_cast<unsigned>(batch), 0);
                if (n > 0)
                    sent += static_cast<unsigned long long>(n);
            }
        }
        now = std::chrono::steady_clock::now();
    }
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    std::uint8_t stop = 0;
    // The end mark may meet a full buffer; the receiver's silence limit ends it then.
    ::send(client.Get(), &stop, 1, 0);
    receiving.join();
    const double mibs = static_cast<double>(received.datagrams) * static_cast<double>(size - 4) /
                        elapsed / (1024.0 * 1024.0);
    std::printf("udp-stream: %ld-byte datagrams, %ld per send call: %llu sent, %llu received "
                "(%.1f%%), %.1f MiB/s of payload received\n",
                size, batch, sent, received.datagrams,
                sent ? 100.0 * static_cast<double>(received.datagrams) / static_cast<double>(sent)
                     : 0.0,
                mibs);
    std::printf("RESULT size=%ld batch=%ld payload_mib_s=%.3f received_share=%.4f\n", size, batch,
                mibs,
                sent ? static_cast<double>(received.datagrams) / static_cast<double>(sent) : 0.0);
    return 0;
}
