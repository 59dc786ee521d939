#pragma once
// The live counters of one transfer. Its own thread writes them as blocks move, with
// plain relaxed atomic stores (no lock, no allocation, no event per block); any thread
// may read them at any time, e.g. a front-end's timer through the session table's
// snapshot. Cancel goes the other way: anyone sets it, the transfer looks at it before
// every slice of its waits.

#include <atomic>
#include <cstdint>

namespace velto {

struct TTransferProgress {
    // Data bytes moved: sent and acknowledged for a download, stored for an upload.
    std::atomic<std::uint64_t> Bytes{0};
    // What the whole transfer will move when known (a download's size, an upload's
    // tsize); -1 when unknown.
    std::atomic<std::int64_t> Total{-1};
    // DATA blocks acknowledged (download) or stored (upload).
    std::atomic<std::uint64_t> Blocks{0};
    // Packets sent again because their answer did not come in time.
    std::atomic<std::uint64_t> Retransmissions{0};
    // The operator asked the transfer to end: its client is told with ERROR 0.
    std::atomic<bool> Cancel{false};

    // The writer's side: one thread only, so a load and a store need no atomic add.
    void AddBlock(std::uint64_t bytes) {
        Bytes.store(Bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
        Blocks.store(Blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void AddRetransmission() {
        Retransmissions.store(Retransmissions.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    }
};

} // namespace velto
