#include "daemon/DaemonLog.h"

namespace velto::daemon {

TDaemonLog::TDaemonLog(LogFormat format, bool quiet, bool timestamps, std::FILE* out)
    : format_(format), quiet_(quiet), timestamps_(timestamps), out_(out) {}

void TDaemonLog::Write(const eventtext::TEventLine& line, bool textToo) {
    if (quiet_ && !line.Failure)
        return;
    std::string out;
    if (format_ == LogFormat::Json) {
        // The time leads every object, whatever the journal adds: shippers want it.
        out = "{\"time\":\"" + LocalTimestamp() + "\"," + line.Json.substr(1);
    } else {
        if (!textToo)
            return;
        out = timestamps_ ? LocalTimestamp() + " " + line.Text : line.Text;
    }
    out += '\n';
    // One write per line, so that lines from here and from main never interleave.
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
}

void TDaemonLog::RootFolder(const std::string& path) {
    Write(eventtext::RootFolder(path));
}

void TDaemonLog::ListeningStarted(const std::string& address, std::uint16_t port) {
    Write(eventtext::ListeningStarted(address, port), false);
}

void TDaemonLog::ListeningStopped() {
    Write(eventtext::ListeningStopped());
}

void TDaemonLog::ListeningFailed(const std::string& reason) {
    Write(eventtext::ListeningFailed(reason), false);
}

void TDaemonLog::RequestRefused(const TRefusal& refusal) {
    Write(eventtext::RequestRefused(refusal));
}

void TDaemonLog::TransferStarted(const TTransferInfo& transfer) {
    Write(eventtext::TransferStarted(transfer));
}

void TDaemonLog::TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end) {
    Write(eventtext::TransferEnded(transfer, end));
}

void TDaemonLog::Caught(const std::string& where, const std::string& what) {
    Write(eventtext::Caught(where, what));
}

} // namespace velto::daemon
