#pragma once
// TTransferRequest: one accepted request, whole, as its transfer carries it out: what
// the client asked (direction, confined name, mode, options), who asked and at which
// local address, the settings of the moment it arrived, and the socket a port range
// handed over. The module fills one, the transfer thread carries it, the transfer owns
// it: one set of fields from the listening socket to the flows. Moved, never copied
// (it may hold a socket).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/BaseUdpSocket.h"
#include "net/Endpoint.h"
#include "tftp/TransferSettings.h"

namespace velto {

struct TTransferRequest {
    // RRQ (a download) or WRQ (an upload).
    bool IsRead = true;
    // The full path, confined to the root folder.
    std::string FileName;
    // The mode as the client wrote it ("octet", "netascii", ...).
    std::string Mode;
    // The options as asked, -1 for one not asked; a block size above the server's
    // largest is the largest already.
    std::int32_t BlockSize = -1;
    std::int32_t Timeout = -1;
    // The client's "tsize" value; empty when it asked none.
    std::optional<std::uint64_t> AskedTsize;
    // The client's "windowsize" value (RFC 7440); -1 when it asked none.
    std::int32_t WindowSize = -1;
    // The client, and the local address its request was sent to (the transfer's
    // socket binds it; empty: the any-address).
    TEndpoint Peer;
    TEndpoint LocalAddress;
    // The server's response time-out in seconds, for a download's waits; 1 at least.
    std::int32_t RxWaitTimeSec = 10;
    TTransferSettings Settings;
    // A socket already open for the transfer (a free port of the range); without one
    // the transfer opens its own.
    std::unique_ptr<TBaseUdpSocket> OpenedSocket;
};

} // namespace velto
