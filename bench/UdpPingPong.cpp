// udp-pingpong: the lock-step ceiling of a TFTP-like exchange over loopback. One
// thread sends a datagram of the given size and waits for a 4-byte answer, another
// thread answers each datagram; the rate of round trips bounds any TFTP transfer
// with one block in flight.

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "LoopbackUdp.h"

namespace {

using velto::bench::ConnectLoopbackPair;
using velto::bench::LoopbackSocket;

// Answers every datagram with 4 bytes until a 1-byte datagram asks it to stop.
void Answer(int fd) {
    std::vector<std::uint8_t> buffer(65536);
    std::uint8_t ack[4] = {0, 4, 0, 0};
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t r = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 1)
            return;
        ack[2] = buffer[2];
        ack[3] = buffer[3];
        ::sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

constexpr const char* kUsage = "usage: udp-pingpong --size BYTES [--seconds S]\n"
                               "  BYTES: datagram size (a TFTP block size + 4), 5..65468\n";

} // namespace

int main(int argc, char** argv) {
    velto::bench::UdpToolOptions options;
    if (!velto::bench::ParseUdpToolOptions(argc, argv, {"--size", "--seconds"}, options) ||
        options.size < 5 || options.size > 65468 || options.seconds <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const long size = options.size;
    const double seconds = options.seconds;
    LoopbackSocket server;
    LoopbackSocket client;
    sockaddr_in serverAddress{};
    if (!ConnectLoopbackPair(server, client, serverAddress)) {
        std::perror("udp-pingpong: socket");
        return 1;
    }
    timeval limit{1, 0}; // a lost datagram on loopback is a failure, not a hang
    ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::thread answering(Answer, server.Get());

    std::vector<std::uint8_t> packet(static_cast<std::size_t>(size), 0xA5);
    packet[0] = 0;
    packet[1] = 3;
    std::uint8_t ack[16];
    std::uint64_t rounds = 0;
    bool lost = false;
    auto begin = std::chrono::steady_clock::now();
    auto end = begin + std::chrono::duration<double>(seconds);
    auto now = begin;
    while (now < end) {
        for (int k = 0; k < 64; ++k) {
            packet[2] = static_cast<std::uint8_t>(rounds >> 8);
            packet[3] = static_cast<std::uint8_t>(rounds);
            if (::send(client.Get(), packet.data(), packet.size(), 0) !=
                    static_cast<ssize_t>(packet.size()) ||
                ::recv(client.Get(), ack, sizeof ack, 0) != 4) {
                lost = true;
                break;
            }
            ++rounds;
        }
        if (lost)
            break;
        now = std::chrono::steady_clock::now();
    }
    double elapsed = std::chrono::duration<double>(now - begin).count();
    std::uint8_t stop = 0;
    ::sendto(client.Get(), &stop, 1, 0, reinterpret_cast<sockaddr*>(&serverAddress),
             sizeof serverAddress);
    answering.join();
    if (lost) {
        std::fprintf(stderr, "udp-pingpong: a datagram was lost after %" PRIu64 " rounds\n",
                     rounds);
        return 1;
    }
    double rate = static_cast<double>(rounds) / elapsed;
    double mibs = rate * static_cast<double>(size - 4) / (1024.0 * 1024.0);
    std::printf("udp-pingpong: %ld-byte datagram, 4-byte answer: %.0f round trips/s, "
                "%.1f MiB/s of payload (%ld bytes each)\n",
                size, rate, mibs, size - 4);
    std::printf("RESULT size=%ld round_trips_per_s=%.1f payload_mib_s=%.3f\n", size, rate, mibs);
    return 0;
}
