#include "tftp/TftpTypes.h"

#include <charconv>
#include <limits>

#include "platform/Text.h"
#include "tftp/TftpWindow.h"

namespace velto {

namespace {

void PutU16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value & 0xFF);
}

void AppendText(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void AppendOption(std::vector<std::uint8_t>& out, std::string_view name, std::uint64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec; // twenty digits always fit
    AppendText(out, name);
    AppendText(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::string FormatFileError(std::string_view lead, const std::string& path,
                            const std::string& osText) {
    // Built by concatenation: a path may itself contain "%".
    std::string text;
    text.reserve(lead.size() + path.size() + osText.size() + 4);
    text.append(lead).append("\"").append(path).append("\". ").append(osText);
    return text;
}

// The "tsize" value among the option pairs (the fields after file name and mode).
// Digits are read up to the first other character; a value too large for 64 bits
// saturates, and a sign or anything else that is no number reads as 0.
std::optional<std::uint64_t> FindTsize(const TFieldList& fields) {
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
        if (!text::EqualsIgnoringAsciiCase(fields[i], "tsize"))
            continue;
        std::uint64_t value = 0;
        for (const char c : fields[i + 1]) {
            if (c < '0' || c > '9')
                break;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return std::numeric_limits<std::uint64_t>::max();
            value = value * 10 + digit;
        }
        return value;
    }
    return std::nullopt;
}

} // namespace

TFieldList SplitFields(const std::uint8_t* data, std::size_t size) {
    TFieldList fields;
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t end = pos;
        while (end < size && data[end] != 0)
            ++end;
        if (end == pos || end == size)
            break; // an empty field, or a last run that no zero byte ends
        fields.emplace_back(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = end + 1;
    }
    return fields;
}

std::int32_t FindOptionValue(const TFieldList& fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (text::EqualsIgnoringAsciiCase(fields[i], name))
            return i + 1 < fields.size() ? ParseIntPrefixSaturating(fields[i + 1]) : -1;
    }
    return -1;
}

bool ParseRequest(const std::uint8_t* data, std::size_t size, TTftpRequest& out) {
    if (data == nullptr || size < 2)
        return false;
    const std::uint16_t opcode = ReadU16(data);
    if (opcode != TFTP_RRQ && opcode != TFTP_WRQ)
        return false;
    TFieldList fields = SplitFields(data + 2, size - 2);
    if (fields.size() < 2)
        return false;
    out.Opcode = opcode;
    out.BlockSize = -1;
    out.Timeout = -1;
    out.TransferSize = -1;
    out.AskedTsize.reset();
    out.WindowSize = -1;
    if (fields.size() > 2) {
        out.BlockSize = FindOptionValue(fields, "blksize");
        out.Timeout = FindOptionValue(fields, "timeout");
        out.TransferSize = FindOptionValue(fields, "tsize");
        out.AskedTsize = FindTsize(fields);
        out.WindowSize = ReadWindowSize(fields);
    }
    out.FileName = std::move(fields[0]);
    out.Mode = std::move(fields[1]);
    return true;
}

std::vector<std::uint8_t> BuildErrorPacket(std::uint16_t code, std::string_view message) {
    std::vector<std::uint8_t> packet(4);
    packet.reserve(message.size() + 5);
    PutU16(packet.data(), TFTP_ERROR);
    PutU16(packet.data() + 2, code);
    AppendText(packet, message);
    return packet;
}

std::array<std::uint8_t, 4> BuildAckPacket(std::uint16_t block) {
    std::array<std::uint8_t, 4> packet{};
    PutU16(packet.data(), TFTP_ACK);
    PutU16(packet.data() + 2, block);
    return packet;
}

void WriteDataHeader(std::uint8_t* out, std::uint16_t block) {
    PutU16(out, TFTP_DATA);
    PutU16(out + 2, block);
}

std::vector<std::uint8_t> BuildOAckPacket(std::uint16_t blockSize, std::uint16_t timeout) {
    return BuildOAckPacket(blockSize, timeout, std::nullopt);
}

std::vector<std::uint8_t> BuildOAckPacket(std::uint16_t blockSize, std::uint16_t timeout,
                                          std::optional<std::uint64_t> tsize) {
    std::vector<std::uint8_t> packet(2);
    PutU16(packet.data(), TFTP_OACK);
    if (timeout != 0)
        AppendOption(packet, "timeout", timeout);
    if (blockSize != 0)
        AppendOption(packet, "blksize", blockSize);
    if (tsize)
        AppendOption(packet, "tsize", *tsize);
    return packet;
}

std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string FormatCannotOpen(const std::string& path, const std::string& osText) {
    return FormatFileError("Cannot open file ", path, osText);
}

std::string FormatCannotCreate(const std::string& path, const std::string& osText) {
    return FormatFileError("Cannot create file ", path, osText);
}

std::int32_t ParseIntPrefixSaturating(std::string_view text) {
    constexpr std::uint64_t Int32Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint64_t NegLimit = Int32Max + 1; // magnitude of INT32_MIN
    constexpr std::uint64_t HexLimit = std::numeric_limits<std::uint32_t>::max();

    const text::NumberStart start = text::ReadNumberStart(text);
    const bool negative = start.negative;
    const bool hex = start.base == 16;
    std::size_t i = start.digits;

    // The magnitude is kept in 64 bits and pinned just above the largest accepted
    // value, so no arithmetic can overflow and "too large" stays visible.
    const std::uint64_t limit = hex ? HexLimit : NegLimit;
    const int base = start.base;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = text::HexDigitValue(text[i]);
        if (digit < 0 || digit >= base)
            break;
        if (magnitude <= limit)
            magnitude =
                magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }

    // Out of range saturates rather than wraps: plain 32-bit wrapping would let e.g.
    // "4294967808" or "$100000200" come out as 512 and pass as a valid block size.
    // Saturated values (INT32_MAX / INT32_MIN) are outside every accepted option range.
    if (negative) {
        if (magnitude > NegLimit)
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(magnitude));
    }
    if (hex) {
        if (magnitude > HexLimit)
            return std::numeric_limits<std::int32_t>::max();
        // Up to 32 bits of hexadecimal wrap into the signed range: "$FFFFFFFF" is -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    }
    if (magnitude > Int32Max)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(magnitude);
}

} // namespace velto
