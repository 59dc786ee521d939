#pragma once
// The TFTP wire format (RFC 1350 with the option extension of RFC 2347/2348/2349):
// opcodes, error codes and their message texts, the request parser and the packet
// builders. Pure functions of their inputs: any thread may call them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

enum : std::uint16_t {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
    TFTP_OACK = 6
};

// Error codes of RFC 1350 and RFC 2347 (3, 5 and 7 are never sent by this server).
enum : std::uint16_t {
    TFTP_ERR_UNDEFINED = 0,
    TFTP_ERR_FILE_NOT_FOUND = 1,
    TFTP_ERR_ACCESS_VIOLATION = 2,
    TFTP_ERR_DISK_FULL = 3,
    TFTP_ERR_ILLEGAL_OPERATION = 4,
    TFTP_ERR_UNKNOWN_TID = 5,
    TFTP_ERR_FILE_EXISTS = 6,
    TFTP_ERR_NO_SUCH_USER = 7,
    TFTP_ERR_OPTION_REFUSED = 8
};

constexpr std::int32_t TFTP_MIN_BLKSIZE = 8, TFTP_MAX_BLKSIZE = 65464, TFTP_DEFAULT_BLKSIZE = 512;

// The message texts sent in ERROR packets, exactly as they go on the wire.
namespace tftpmsg {
// code 0
inline constexpr const char* UnableToWrite = "Unable to write to the file.";
// code 3 (an upload whose announced size does not fit)
inline constexpr const char* DiskFull = "Disk full or allocation exceeded.";
inline constexpr const char* ServerBusy = "Server busy, try again later";
// code 1
inline constexpr const char* FileNotFound = "File does not exist.";
inline constexpr const char* InvalidFileName = "Invalid file name.";
inline constexpr const char* CreateProhibited = "File does not exist, create prohibited.";
inline constexpr const char* InvalidDirectory = "Invalid directory.";
inline constexpr const char* NoFileName = "No file name specified.";
// code 2
inline constexpr const char* AccessDenied = "Access denied.";
inline constexpr const char* AccessIsDenied = "Access is denied.";
// code 4 (write transfer) and code 8 (read transfer)
inline constexpr const char* InvalidBlockSize = "Invalid block size requested.";
// code 4
inline constexpr const char* IllegalOperation = "Illegal TFTP operation.";
// code 6
inline constexpr const char* OverwriteProhibited = "File exists, overwrite prohibited.";
// code 8
inline constexpr const char* BadOptionValue = "Bad option value.";
} // namespace tftpmsg

using TFieldList = std::vector<std::string>;

// Splits the bytes after the opcode into zero-terminated fields. Splitting stops at
// the first empty field and drops a last run that no zero byte ends.
TFieldList SplitFields(const std::uint8_t* data, std::size_t size);

// The integer after the first field equal to name (ASCII case-insensitive; file name
// and mode are searched too), or -1 when there is none or nothing follows it.
std::int32_t FindOptionValue(const TFieldList& fields, std::string_view name);

struct TTftpRequest {
    std::uint16_t Opcode = 0;
    std::string FileName, Mode;
    std::int32_t BlockSize = -1, Timeout = -1, TransferSize = -1;
    // The "tsize" option as a client really sent it: looked up among the option names
    // only (never the file name or mode) and read as an unsigned 64-bit number, so that
    // sizes beyond 2 GiB survive; a value that is no number reads as 0. Empty when the
    // request has no "tsize" option.
    std::optional<std::uint64_t> AskedTsize;
    // RFC 7440 windowsize, read strictly (see ReadWindowSize): -1 when absent.
    std::int32_t WindowSize = -1;
};

// True for a read or write request with at least a file name and a mode field; the
// option values are -1 when absent. Option values never make a request invalid.
bool ParseRequest(const std::uint8_t* data, std::size_t size, TTftpRequest& out);

// Opcode 5, code, message bytes, one zero byte.
std::vector<std::uint8_t> BuildErrorPacket(std::uint16_t code, std::string_view message);
std::array<std::uint8_t, 4> BuildAckPacket(std::uint16_t block);
// Writes the DATA head into out[0..3], for a packet buffer that is reused per block.
void WriteDataHeader(std::uint8_t* out, std::uint16_t block);
// "timeout" then "blksize", each only when not 0.
std::vector<std::uint8_t> BuildOAckPacket(std::uint16_t blockSize, std::uint16_t timeout);
// The same, then "tsize" with its value when there is one.
std::vector<std::uint8_t> BuildOAckPacket(std::uint16_t blockSize, std::uint16_t timeout,
                                          std::optional<std::uint64_t> tsize);

// Big-endian 16-bit read.
std::uint16_t ReadU16(const std::uint8_t* p);

// The code-0 texts for a file that cannot be opened or created; the path and the
// OS text are inserted verbatim.
std::string FormatCannotOpen(const std::string& path, const std::string& osText);
std::string FormatCannotCreate(const std::string& path, const std::string& osText);

// Reads an option value: leading spaces, an optional sign, then decimal digits or
// hexadecimal digits behind "$", "x", "X", "0x" or "0X". Stops at the first
// character that is not part of the number; 0 when no digit was read. Hexadecimal
// up to 32 bits wraps ("$FFFFFFFF" is -1); any magnitude beyond that, and any
// decimal beyond the int32 range, saturates to INT32_MAX or INT32_MIN, so an
// overflowing value can never pass as a valid block size or time-out.
std::int32_t ParseIntPrefixSaturating(std::string_view text);

} // namespace velto
