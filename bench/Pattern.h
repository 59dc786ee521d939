#pragma once
// The deterministic content shared by the benchmark tools: byte i of a stream with a
// given seed is a pure function of (seed, i), so a download can be checked and an
// upload produced at any offset without keeping the file. Callable from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velto::bench {

// Fills out with the stream's bytes starting at offset.
void FillPattern(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out);

// The index within data of the first byte that differs from the stream at offset, or
// data.size() when every byte matches.
std::size_t FirstMismatch(std::uint64_t seed, std::uint64_t offset,
                          std::span<const std::uint8_t> data);

// Writes size bytes of the stream to path (replacing it); false with errno on failure.
bool WritePatternFile(const std::string& path, std::uint64_t seed, std::uint64_t size);

// Compares a whole file with the stream; false when it differs in size or content.
bool FileMatchesPattern(const std::string& path, std::uint64_t seed, std::uint64_t size,
                        std::string& why);

} // namespace velto::bench
