#pragma once
// The observer's events as text: one line each for a terminal or a log view, and one
// JSON object each for log shippers, with the same fields. Every text a client can
// influence (file names, modes, ERROR texts) comes out escaped: no control byte,
// quote or non-ASCII byte reaches a terminal raw. Pure functions: any thread.

#include <string>
#include <string_view>

#include "server/TftpObserver.h"

namespace velto::eventtext {

struct TEventLine {
    bool Failure = false; // what a quiet log still shows
    std::string Text;     // e.g. 127.0.0.1:50012 RRQ "a.bin" octet: sent 4 bytes in 0.01 s (...)
    std::string Json;     // {"event":"transfer-ended",...}, one line, no time
};

// Printable ASCII stays; '"' and '\' get a backslash; every other byte is \xHH.
std::string Escaped(std::string_view text);

// The root folder being served, as the module cleaned it.
TEventLine RootFolder(const std::string& path);
TEventLine ListeningStarted(const std::string& address, std::uint16_t port);
TEventLine ListeningStopped();
TEventLine ListeningFailed(const std::string& reason);
TEventLine RequestRefused(const TRefusal& refusal);
TEventLine TransferStarted(const TTransferInfo& transfer);
TEventLine TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end);
TEventLine Caught(const std::string& where, const std::string& what);

// "2.1 MB/s", "840 kB/s", "12 B/s" (decimal units); bytes over seconds.
std::string RateText(double bytesPerSecond);

} // namespace velto::eventtext
