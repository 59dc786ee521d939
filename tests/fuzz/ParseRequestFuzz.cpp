// libFuzzer entry: feeds arbitrary datagrams to the request parser and the field
// splitter, and checks the properties every caller relies on.

#include "tftp/TftpTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t MaxDatagram = 8192;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Each field costs its length plus its terminating zero. For "a" and "octet" that is 2 + 6 = 8
// bytes, so a sum above size would mean bytes that were not in the input.
void CheckFields(const velto::TFieldList& fields, std::size_t size) {
    std::size_t used = 0;
    for (const std::string& field : fields) {
        Check(!field.empty());
        Check(field.find('\0') == std::string::npos);
        used += field.size() + 1;
    }
    Check(used <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxDatagram)
        return 0;

    velto::TTftpRequest request;
    const bool isRequest = velto::ParseRequest(data, size, request);

    if (size >= 2) {
        const std::uint16_t opcode = velto::ReadU16(data);
        const velto::TFieldList fields = velto::SplitFields(data + 2, size - 2);
        CheckFields(fields, size - 2);
        // The parser's verdict is worked out a second time from the opcode and the split fields,
        // and must match in both directions.
        Check(isRequest ==
              ((opcode == velto::TFTP_RRQ || opcode == velto::TFTP_WRQ) && fields.size() >= 2));
        if (isRequest) {
            Check(request.Opcode == opcode);
            Check(request.FileName == fields[0] && request.Mode == fields[1]);
            // With only two fields there are no options, so BlockSize is not compared.
            Check(request.BlockSize == velto::FindOptionValue(fields, "blksize") ||
                  fields.size() == 2);
        }
        // The results are dropped: the calls only have to survive any field.
        for (const std::string& field : fields)
            (void)velto::ParseIntPrefixSaturating(field);

        // Whatever the two values, an OACK built from them reads back the same.
        const std::uint16_t blockSize = opcode;
        // Reuses input bytes as values: 00 01 00 05 gives a block size of 1 and a timeout of 5.
        const std::uint16_t timeout = size >= 4 ? velto::ReadU16(data + 2) : 0;
        const auto oack = velto::BuildOAckPacket(blockSize, timeout);
        const velto::TFieldList oackFields = velto::SplitFields(oack.data() + 2, oack.size() - 2);
        // A value of 0 leaves its option out of the OACK, and the lookup then gives -1.
        Check(velto::FindOptionValue(oackFields, "blksize") == (blockSize ? blockSize : -1));
        Check(velto::FindOptionValue(oackFields, "timeout") == (timeout ? timeout : -1));
    } else {
        Check(!isRequest);
    }
    return 0;
}
