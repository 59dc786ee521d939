#pragma once
// The windowsize option of RFC 7440: reading the client's value, the window granted,
// and its place in the OACK. Pure functions of their inputs: any thread may call them.
// The windowed flows themselves are TWindowRead and TWindowWrite.

#include <cstdint>
#include <string_view>
#include <vector>

namespace velto {

constexpr std::int32_t TFTP_MIN_WINDOWSIZE = 1, TFTP_MAX_WINDOWSIZE = 65535;

// A window's DATA datagrams must fit in what the client's receive buffer holds while
// the client is busy: Linux gives a UDP socket 212,992 bytes by default, and charges
// each datagram its payload plus the kernel's bookkeeping, rounded up to its
// allocation sizes (measured with `udp-stream --fill`: the default buffer holds 166
// datagrams of 516 bytes, 92 of 1,472, 25 of 4,100, only 12 of 8,196 and 3 of
// 65,468). A window is granted at most half of that buffer, counting each block as its
// size plus 1 KiB, which stays below the measured capacity at every block size and
// leaves the other half for repeats and a slow reader.
constexpr std::int32_t kWindowByteBudget = 212992 / 2;
constexpr std::int32_t kWindowBlockCost = 1024;

// The client's windowsize value from the request's fields (file name and mode
// included, as for the other options): -1 when the option is absent, the number when
// the value is plain decimal digits, 0 for anything else (no digits, a sign, other
// characters, more than five digits): 0 lies outside 1..65535 and is refused.
std::int32_t ReadWindowSize(const std::vector<std::string>& fields);

inline bool BadWindowSize(std::int32_t asked) {
    return asked != -1 && (asked < TFTP_MIN_WINDOWSIZE || asked > TFTP_MAX_WINDOWSIZE);
}

// The most blocks of blockSize bytes that one window may hold (at least 1).
std::int32_t WindowByteCap(std::int32_t blockSize);

// The window granted to a client that asked for asked blocks (-1: not asked) when the
// server allows at most windowSizeMax (0: the option is not granted): 0 when the OACK
// leaves the option out, else min(asked, windowSizeMax, WindowByteCap(blockSize)).
std::int32_t GrantWindowSize(std::int32_t asked, std::int32_t windowSizeMax,
                             std::int32_t blockSize);

// Appends "windowsize" and its value to an OACK packet when window is not 0; it
// follows every other option the packet carries.
void AppendWindowSizeOption(std::vector<std::uint8_t>& packet, std::int32_t window);

} // namespace velto
