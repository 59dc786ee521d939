#pragma once
// TDaemonLog: the daemon's observer. One line per event on standard error, as text
// (ISO 8601 local time first, unless standard error is systemd's journal, which adds
// its own) or as one JSON object a line; quiet keeps only the failures. "listening on"
// and a failure to listen are printed by main in text; the log adds them in JSON only.
// Called on the main thread, as every observer is.

#include <cstdio>
#include <string>

#include "server/EventText.h"
#include "server/TftpObserver.h"

namespace velto::daemon {

enum class LogFormat { Text, Json };

class TDaemonLog : public TTftpObserver {
public:
    TDaemonLog(LogFormat format, bool quiet, bool timestamps, std::FILE* out = stderr);

    // Not an event of the module: main tells it once the module has cleaned its root.
    void RootFolder(const std::string& path);

    void ListeningStarted(const std::string& address, std::uint16_t port) override;
    void ListeningStopped() override;
    void ListeningFailed(const std::string& reason) override;
    void RequestRefused(const TRefusal& refusal) override;
    void TransferStarted(const TTransferInfo& transfer) override;
    void TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end) override;
    void Caught(const std::string& where, const std::string& what) override;

private:
    void Write(const eventtext::TEventLine& line, bool textToo = true);

    LogFormat format_;
    bool quiet_;
    bool timestamps_;
    std::FILE* out_;
};

// "2026-12-16T06:31:05.123+0000": now, local time.
std::string LocalTimestamp();

} // namespace velto::daemon
