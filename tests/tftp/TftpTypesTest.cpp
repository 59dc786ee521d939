// The TFTP wire format: request parsing, the option integer reader and the exact
// bytes of every packet the server builds.

#include "tftp/TftpTypes.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velto {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The limits at which ParseIntPrefixSaturating stops instead of wrapping.
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();

// Opcode, then body with every '|' standing for a zero byte.
Bytes Dgram(std::uint16_t opcode, const std::string& body) {
    // The opcode goes out high byte first, so Dgram(1, ...) starts with 0x00 0x01. The body cannot
    // hold a literal '|', and zero bytes are not added by themselves: a missing final '|' makes an
    // unterminated field.
    Bytes out{static_cast<std::uint8_t>(opcode >> 8), static_cast<std::uint8_t>(opcode & 0xFF)};
    for (char c : body)
        out.push_back(c == '|' ? 0 : static_cast<std::uint8_t>(c));
    return out;
}

// Adds no terminator, so the expected packets have to write each zero byte out.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The -1 defaults stand for an option that is absent. Rows that are no request leave out
// everything after isRequest, as those members are not compared.
struct ParseCase {
    const char* what;
    Bytes datagram;
    bool isRequest;
    std::string fileName = {}, mode = {};
    std::int32_t blockSize = -1, timeout = -1, transferSize = -1;
};

TEST(TftpTypes, ParseRequestTable) {
    // After name and mode the columns are blockSize, timeout and transferSize. These options are
    // found by comparing every field, not just those in a name position: in
    // "tsize|octet|blksize|512|" the file name matches and the mode is read as its value, giving
    // 0. In "timeout|blksize|512|" the timeout reads "blksize" as 0, and blksize still finds 512.
    const ParseCase cases[] = {
        {"plain read request", Dgram(1, "a.bin|octet|"), true, "a.bin", "octet"},
        {"plain write request", Dgram(2, "a.bin|netascii|"), true, "a.bin", "netascii"},
        {"mode without its zero byte is dropped", Dgram(2, "a.bin|octet"), false},
        {"splitting stops at an empty field", Dgram(1, "a.bin|octet||blksize|1024|"), true, "a.bin",
         "octet"},
        {"option names match in any case", Dgram(1, "a.bin|octet|BlkSize|1024|"), true, "a.bin",
         "octet", 1024},
        {"option name without a value is absent", Dgram(1, "a.bin|octet|blksize|"), true, "a.bin",
         "octet", -1},
        {"option value without its zero byte is dropped", Dgram(1, "a.bin|octet|blksize|1024"),
         true, "a.bin", "octet", -1},
        {"value that is no number reads 0", Dgram(1, "a.bin|octet|blksize|abc|"), true, "a.bin",
         "octet", 0},
        {"value read up to the first foreign character", Dgram(1, "a.bin|octet|blksize|1024abc|"),
         true, "a.bin", "octet", 1024},
        {"hexadecimal value", Dgram(1, "a.bin|octet|blksize|$400|"), true, "a.bin", "octet", 1024},
        {"value -1 equals an absent option", Dgram(1, "a.bin|octet|blksize|-1|"), true, "a.bin",
         "octet", -1},
        {"value $FFFFFFFF wraps to -1", Dgram(1, "a.bin|octet|blksize|$FFFFFFFF|"), true, "a.bin",
         "octet", -1},
        {"decimal overflow does not pass as 512", Dgram(1, "a.bin|octet|blksize|4294967808|"), true,
         "a.bin", "octet", Max32},
        {"tsize search finds the file name and reads the mode",
         Dgram(1, "tsize|octet|blksize|512|"), true, "tsize", "octet", 512, -1, 0},
        {"options are not searched with only two fields", Dgram(1, "a.bin|tsize|"), true, "a.bin",
         "tsize"},
        {"the first occurrence counts", Dgram(1, "a.bin|octet|blksize|1024|blksize|2048|"), true,
         "a.bin", "octet", 1024},
        {"all three options", Dgram(2, "a.bin|octet|timeout|5|tsize|70000|blksize|1428|"), true,
         "a.bin", "octet", 1428, 5, 70000},
        {"an option name read as the previous option's value",
         Dgram(1, "a.bin|octet|timeout|blksize|512|"), true, "a.bin", "octet", 512, 0},
        {"unknown options are ignored", Dgram(1, "a.bin|octet|windowsize|4|"), true, "a.bin",
         "octet"},
        {"name and mode kept exactly", Dgram(1, " Dir\\A.Bin |OcTeT |"), true, " Dir\\A.Bin ",
         "OcTeT "},
        {"bytes above 127 are carried unchanged", Dgram(1, "\xe9t\xe9.bin|octet|"), true,
         "\xe9t\xe9.bin", "octet"},
        {"zero byte right after the opcode", Dgram(1, "|a.bin|octet|"), false},
        {"no zero byte at all", Dgram(1, "a.binoctet"), false},
        {"file name only", Dgram(1, "a.bin|"), false},
        {"empty datagram", Bytes{}, false},
        {"one byte", Bytes{0x00}, false},
        {"opcode only", Bytes{0x00, 0x01}, false},
        {"five bytes", Bytes{0x00, 0x01, 'a', 0x00, 'b'}, false},
        {"six bytes is the shortest request", Bytes{0x00, 0x01, 'a', 0x00, 'b', 0x00}, true, "a",
         "b"},
        {"opcode in little-endian order", Bytes{0x01, 0x00, 'a', 0x00, 'b', 0x00}, false},
        {"opcode 0", Dgram(0, "a.bin|octet|"), false},
        {"opcode 3 (DATA)", Dgram(3, "a.bin|octet|"), false},
        {"opcode 4 (ACK)", Dgram(4, "a.bin|octet|"), false},
        {"opcode 5 (ERROR)", Dgram(5, "a.bin|octet|"), false},
        {"opcode 6 (OACK)", Dgram(6, "a.bin|octet|"), false},
        {"opcode 0x0101", Dgram(0x0101, "a.bin|octet|"), false},
        {"opcode 0xFFFF", Dgram(0xFFFF, "a.bin|octet|"), false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new request for each row, so that no option value carries over from the row before.
        TTftpRequest request;
        const bool ok = ParseRequest(c.datagram.data(), c.datagram.size(), request);
        ASSERT_EQ(ok, c.isRequest);
        // What a refused datagram leaves in request is not checked.
        if (!ok)
            continue;
        // The expected opcode is read from the datagram itself, which covers both 1 and 2 without
        // a column of its own.
        EXPECT_EQ(request.Opcode, ReadU16(c.datagram.data()));
        EXPECT_EQ(request.FileName, c.fileName);
        EXPECT_EQ(request.Mode, c.mode);
        EXPECT_EQ(request.BlockSize, c.blockSize);
        EXPECT_EQ(request.Timeout, c.timeout);
        EXPECT_EQ(request.TransferSize, c.transferSize);
    }
}

// Checks the two steps below ParseRequest separately: cutting a body into fields, and looking up
// the number that follows a name.
TEST(TftpTypes, SplitFieldsAndFindOptionValue) {
    const Bytes body = Dgram(0, "a|b||c|");
    // The two opcode bytes are skipped, as SplitFields takes only the body. The empty field after
    // "b" stops the split, so "c" is lost even though it is properly terminated.
    EXPECT_EQ(SplitFields(body.data() + 2, body.size() - 2), (TFieldList{"a", "b"}));
    EXPECT_TRUE(SplitFields(nullptr, 0).empty());

    // The value is whatever field comes after the matching one. "timeout" matches "TIMEOUT"
    // regardless of case and reads "7"; "A.BIN" matches the first field and reads "octet", which
    // is 0. A result of -1 means that the name was not found or has nothing after it.
    const TFieldList fields{"a.bin", "octet", "TIMEOUT", "7", "tsize"};
    EXPECT_EQ(FindOptionValue(fields, "timeout"), 7);
    EXPECT_EQ(FindOptionValue(fields, "tsize"), -1) << "last field has no value";
    EXPECT_EQ(FindOptionValue(fields, "A.BIN"), 0) << "file name is searched too";
    EXPECT_EQ(FindOptionValue(fields, "blksize"), -1);
    EXPECT_EQ(FindOptionValue(fields, "timeou"), -1) << "whole field must match";
    EXPECT_EQ(FindOptionValue({}, "blksize"), -1);
}

struct IntCase {
    const char* text;
    std::int32_t value;
};

// Blanks are skipped, then come an optional sign, an optional hex prefix ($, 0x or x) and digits
// up to the first foreign character. Without a digit the result is 0. Unsigned hex of up to 32
// bits is taken as a bit pattern, so $FFFFFE00 gives -512, while decimal and longer hex stop at
// the limits. With a minus sign the size of the number counts, so -$FFFFFE00 stops at Min32.
TEST(TftpTypes, ParseIntPrefixSaturatingTable) {
    const IntCase cases[] = {
        {"1024", 1024},
        {"1024abc", 1024},
        {"abc", 0},
        {"", 0},
        {"0", 0},
        {"0010", 10},
        {"+12", 12},
        {" -3", -3},
        {"   7", 7},
        {"\t5", 0}, // only blanks are skipped
        {"- 5", 0},
        {"-", 0},
        {"+", 0},
        {"12 34", 12},
        {"1e3", 1},
        {"$0A", 10},
        {"$400", 1024},
        {"0x1A", 26},
        {"0X1a", 26},
        {"x1a", 26},
        {"X1a", 26},
        {"-$1", -1},
        {"$", 0},
        {"0x", 0},
        {"$g", 0},
        {"0x-1", 0},
        {"$00000000000200", 512}, // leading zeros are no overflow
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", Max32},
        {"$80000000", Min32},
        {"$FFFFFE00", -512},
        {"-$80000000", Min32},
        {"2147483647", Max32},
        {"-2147483648", Min32},
        {"2147483648", Max32},
        {"-2147483649", Min32},
        {"4294967296", Max32},
        {"4294967808", Max32},  // 2^32 + 512 must not wrap to 512
        {"-4294967295", Min32}, // would wrap to 1
        {"99999999999999999999999999", Max32},
        {"$100000200", Max32}, // 33 bits of hex must not wrap to 512
        {"-$FFFFFE00", Min32}, // would wrap to 512
        {"$FFFFFFFFFFFFFFFFFFFF", Max32},
    };
    for (const IntCase& c : cases) {
        // Quoted, so that an empty text or leading blanks can be seen in a failure message.
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(ParseIntPrefixSaturating(c.text), c.value);
    }
}

// For example, 4294967304 is 2^32 + 8 and would wrap to 8, the smallest valid block size.
// 8589935104 is 2 * 2^32 + 512 and would wrap to 512, and -$FFFF0001 would wrap to 65535.
TEST(TftpTypes, OverflowNeverLandsInOptionRange) {
    // 2^32 * k + small and 10^n + small: values that pure 32-bit wrapping would turn
    // into plausible block sizes or time-outs.
    const char* const texts[] = {"4294967297",  "4294967304",           "8589935104", "12884967295",
                                 "10000000512", "18446744073709552128", "$100000001", "$1FFFFFFFF",
                                 "$10000FFFF",  "-4294967295",          "-$FFFFFFFF", "-$FFFF0001"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::int32_t value = ParseIntPrefixSaturating(text);
        // Only the range is checked, not the exact limit: anything from 1 to 65535 could pass for
        // a usable option value, while zero, a negative number or Max32 could not.
        EXPECT_TRUE(value < 1 || value > 65535) << value;
    }
}

struct PacketCase {
    const char* what;
    Bytes built;
    Bytes expected;
};

// Joins the parts in the order given, so an expected packet can mix raw header bytes with the
// result of Text.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// WriteDataHeader fills a buffer owned by the caller, so the four bytes must exist before the
// call.
Bytes DataHeader(std::uint16_t block) {
    Bytes header(4);
    WriteDataHeader(header.data(), block);
    return header;
}

// ACK packets are built as a fixed array of four bytes; copying them into Bytes lets them share
// the table with the other packets.
Bytes FromArray(const std::array<std::uint8_t, 4>& a) {
    return Bytes(a.begin(), a.end());
}

// BuildOAckPacket takes the block size first and the time-out second but writes them the other way
// round, so BuildOAckPacket(1024, 5) gives timeout 5, then blksize 1024. A 0 for either leaves
// that option out.
TEST(TftpTypes, BuiltPacketBytes) {
    const PacketCase cases[] = {
        {"ERROR 1 File does not exist.", BuildErrorPacket(1, tftpmsg::FileNotFound),
         Concat({{0x00, 0x05, 0x00, 0x01}, Text("File does not exist."), {0x00}})},
        {"ERROR with empty message", BuildErrorPacket(0, ""), Bytes{0x00, 0x05, 0x00, 0x00, 0x00}},
        {"ERROR code in network order", BuildErrorPacket(0xABCD, "x"),
         Bytes{0x00, 0x05, 0xAB, 0xCD, 'x', 0x00}},
        {"OACK blksize only", BuildOAckPacket(1024, 0),
         Concat({{0x00, 0x06}, Text("blksize"), {0x00}, Text("1024"), {0x00}})},
        {"OACK timeout only", BuildOAckPacket(0, 255),
         Concat({{0x00, 0x06}, Text("timeout"), {0x00}, Text("255"), {0x00}})},
        {"OACK timeout before blksize", BuildOAckPacket(1024, 5),
         Dgram(6, "timeout|5|blksize|1024|")},
        {"OACK largest values", BuildOAckPacket(65464, 1), Dgram(6, "timeout|1|blksize|65464|")},
        {"ACK 0", FromArray(BuildAckPacket(0)), Bytes{0x00, 0x04, 0x00, 0x00}},
        {"ACK 0x1234", FromArray(BuildAckPacket(0x1234)), Bytes{0x00, 0x04, 0x12, 0x34}},
        {"ACK 65535", FromArray(BuildAckPacket(65535)), Bytes{0x00, 0x04, 0xFF, 0xFF}},
        {"DATA header 0", DataHeader(0), Bytes{0x00, 0x03, 0x00, 0x00}},
        {"DATA header 1", DataHeader(1), Bytes{0x00, 0x03, 0x00, 0x01}},
        {"DATA header 65535", DataHeader(65535), Bytes{0x00, 0x03, 0xFF, 0xFF}},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.built, c.expected);
    }
    // 2 bytes of opcode, 2 of error code, 20 of text and the closing zero make 25.
    EXPECT_EQ(BuildErrorPacket(1, tftpmsg::FileNotFound).size(), 25u);
    // The opcode takes 2 bytes, "timeout" and "5" with their zeros 8 + 2, "blksize" and "1024"
    // with theirs 8 + 5: 25 again.
    EXPECT_EQ(BuildOAckPacket(1024, 5).size(), 25u);
}

// The "tsize" a client really sent: only option names are looked at, and the value
// keeps its full 64 bits.
TEST(TftpTypes, AskedTsizeTable) {
    // The value at which a tsize beyond 64 bits stops.
    constexpr std::uint64_t Max64 = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* what;
        Bytes datagram;
        // An empty optional means tsize was not asked for, which is different from asking with the
        // value 0. TransferSize is less strict: for the file name "tsize" it reads 0, while
        // AskedTsize stays empty.
        std::optional<std::uint64_t> asked;
    } cases[] = {
        {"no options", Dgram(1, "a.bin|octet|"), std::nullopt},
        {"other options only", Dgram(1, "a.bin|octet|blksize|1024|"), std::nullopt},
        {"tsize 0", Dgram(1, "a.bin|octet|tsize|0|"), 0},
        {"upper-case name", Dgram(2, "a.bin|octet|TSIZE|1500|"), 1500},
        {"after other options", Dgram(2, "a.bin|octet|blksize|1428|tsize|70000|"), 70000},
        {"beyond 32 bits", Dgram(2, "a.bin|octet|tsize|5000000000|"), 5000000000ULL},
        {"beyond 64 bits saturates", Dgram(2, "a.bin|octet|tsize|99999999999999999999|"), Max64},
        {"negative reads as 0", Dgram(2, "a.bin|octet|tsize|-5|"), 0},
        {"no number reads as 0", Dgram(2, "a.bin|octet|tsize|abc|"), 0},
        {"file name tsize is not the option", Dgram(1, "tsize|octet|blksize|512|"), std::nullopt},
        {"option value tsize is not the option", Dgram(1, "a.bin|octet|x|tsize|"), std::nullopt},
        {"name without value", Dgram(1, "a.bin|octet|tsize|"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTftpRequest request;
        // Every row is a well-formed request. Missing or unreadable options do not make the parse
        // fail; they only change what is recorded.
        ASSERT_TRUE(ParseRequest(c.datagram.data(), c.datagram.size(), request));
        EXPECT_EQ(request.AskedTsize, c.asked);
    }
}

// The third argument is optional, and here 0 is a real value: tsize 0 is written out, whereas a
// block size or time-out of 0 is left out. Only std::nullopt drops tsize, giving the same bytes as
// the call with two arguments.
TEST(TftpTypes, OAckWithTsizeComesAfterTheWrittenOptions) {
    EXPECT_EQ(BuildOAckPacket(1024, 5, 70000), Dgram(6, "timeout|5|blksize|1024|tsize|70000|"));
    EXPECT_EQ(BuildOAckPacket(0, 0, 0),
              Concat({{0x00, 0x06}, Text("tsize"), {0x00}, Text("0"), {0x00}}));
    // The largest 64-bit value must appear with all its 20 digits, not cut to 32 bits or written
    // as a negative number.
    EXPECT_EQ(BuildOAckPacket(0, 0, 18446744073709551615ULL),
              Concat({{0x00, 0x06}, Text("tsize"), {0x00}, Text("18446744073709551615"), {0x00}}));
    EXPECT_EQ(BuildOAckPacket(1024, 5, std::nullopt), BuildOAckPacket(1024, 5));
}

// The payload starts at byte 4 of the same buffer. The 0xEE filling shows that writing the header
// leaves those bytes as they were, so data already placed there survives.
TEST(TftpTypes, WriteDataHeaderTouchesOnlyTheHead) {
    Bytes buffer(8, 0xEE);
    WriteDataHeader(buffer.data(), 0xBEEF);
    EXPECT_EQ(buffer, (Bytes{0x00, 0x03, 0xBE, 0xEF, 0xEE, 0xEE, 0xEE, 0xEE}));
    // The block number sits right after the opcode, and ReadU16 gets back what was written, so
    // both use the same byte order.
    EXPECT_EQ(ReadU16(buffer.data() + 2), 0xBEEF);
}

// Both texts put the path in double quotes, then a full stop, then the system's reason as it was
// passed in, with nothing added after it.
TEST(TftpTypes, FileErrorTexts) {
    // A "%" in the path is carried as it is, not taken as a format directive.
    EXPECT_EQ(FormatCannotOpen("/srv/a%s.bin", "No such file or directory"),
              "Cannot open file \"/srv/a%s.bin\". No such file or directory");
    EXPECT_EQ(FormatCannotCreate("/srv/b.bin", "Permission denied"),
              "Cannot create file \"/srv/b.bin\". Permission denied");
}

} // namespace
} // namespace velto
