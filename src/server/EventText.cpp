#include "server/EventText.h"

#include <chrono>
#include <cstdio>

namespace velto::eventtext {
namespace {

// Quotes and backslashes get a backslash; printable ASCII stays; every other byte is
// written with the given format (one byte in, e.g. "\\x%02X").
std::string EscapeBytes(std::string_view text, const char* otherByteFormat) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, otherByteFormat, byte);
            out += hex;
        }
    }
    return out;
}

// JSON strings: the escapes JSON knows, every other byte outside printable ASCII as
// \u00HH, so that any byte string gives valid JSON (bytes above 0x7F read as Latin-1).
std::string JsonString(std::string_view text) {
    return "\"" + EscapeBytes(text, "\\u%04x") + "\"";
}

// Builds one JSON object field by field.
class TJson {
public:
    explicit TJson(const char* event) { Text("event", event); }
    TJson& Text(const char* name, std::string_view value) { return Raw(name, JsonString(value)); }
    TJson& Number(const char* name, std::uint64_t value) {
        return Raw(name, std::to_string(value));
    }
    TJson& Integer(const char* name, long long value) { return Raw(name, std::to_string(value)); }
    TJson& Raw(const char* name, const std::string& value) {
        out_ += out_.size() > 1 ? "," : "";
        out_ += JsonString(name) + ":" + value;
        return *this;
    }
    std::string Done() const { return out_ + "}"; }

private:
    std::string out_ = "{";
};

std::string Quoted(std::string_view text) {
    return "\"" + Escaped(text) + "\"";
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// 127.0.0.1:50012 RRQ "a.bin" octet blksize=1468
std::string TransferHead(const TTransferInfo& t) {
    std::string head = t.Peer + " " + OpName(t.Op) + " " + Quoted(t.FileName);
    if (!t.Mode.empty())
        head += " " + Escaped(t.Mode);
    for (const auto& [name, value] : t.Options)
        head += " " + Escaped(name) + "=" + Escaped(value);
    return head;
}

void TransferFields(TJson& json, const TTransferInfo& t) {
    json.Text("peer", t.Peer).Text("op", OpName(t.Op)).Text("file", t.FileName);
    json.Text("mode", t.Mode);
    std::string options = "{";
    for (const auto& [name, value] : t.Options)
        options += (options.size() > 1 ? "," : "") + JsonString(name) + ":" + JsonString(value);
    json.Raw("options", options + "}");
    json.Number("port", t.Port).Number("id", t.Id);
}

std::string ErrorPart(const TTransferOutcome& o, bool clientSent) {
    if (o.ErrorCode < 0)
        return o.ErrorText.empty() ? "" : ", " + Escaped(o.ErrorText);
    // The client's own words are quoted: they are its text, not ours.
    const std::string text = clientSent ? Quoted(o.ErrorText) : Escaped(o.ErrorText);
    return ", ERROR " + std::to_string(o.ErrorCode) + " " + text;
}

std::string BytesPart(const TTransferEnd& end) {
    std::string part = " after " + std::to_string(end.Bytes) + " bytes";
    if (end.Retransmissions > 0)
        part += ", " + std::to_string(end.Retransmissions) + " retransmitted";
    return part;
}

} // namespace

std::string Escaped(std::string_view text) {
    return EscapeBytes(text, "\\x%02X");
}

std::string RateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1e6)
        return Fixed(bytesPerSecond / 1e6, 1) + " MB/s";
    if (bytesPerSecond >= 1e3)
        return Fixed(bytesPerSecond / 1e3, 0) + " kB/s";
    return Fixed(bytesPerSecond, 0) + " B/s";
}

TEventLine RootFolder(const std::string& path) {
    return {false, "root folder: " + Escaped(path), TJson("root").Text("path", path).Done()};
}

TEventLine ListeningStarted(const std::string& address, std::uint16_t port) {
    const std::string where = (address.empty() ? "0.0.0.0" : address) + ":" + std::to_string(port);
    return {false, "listening on " + where,
            TJson("listening")
                .Text("address", address.empty() ? "0.0.0.0" : address)
                .Number("port", port)
                .Done()};
}

TEventLine ListeningStopped() {
    return {false, "stopped listening", TJson("stopped").Done()};
}

TEventLine ListeningFailed(const std::string& reason) {
    return {true, Escaped(reason), TJson("listen-failed").Text("reason", reason).Done()};
}

TEventLine RequestRefused(const TRefusal& r) {
    if (!r.Answered) {
        TJson json("unanswered");
        json.Text("peer", r.Peer).Integer("error", r.ErrorCode).Text("message", r.ErrorText);
        return {true,
                r.Peer + ": ERROR " + std::to_string(r.ErrorCode) + " " + Escaped(r.ErrorText) +
                    " received at the listening port, not answered",
                json.Done()};
    }
    std::string text = r.Peer;
    if (!r.Op.empty())
        text += " " + r.Op + " " + Quoted(r.FileName);
    text += ": refused, ERROR " + std::to_string(r.ErrorCode) + " " + Escaped(r.ErrorText);
    TJson json("refused");
    json.Text("peer", r.Peer).Text("op", r.Op).Text("file", r.FileName);
    json.Integer("error", r.ErrorCode).Text("message", r.ErrorText);
    return {true, text, json.Done()};
}

TEventLine TransferStarted(const TTransferInfo& t) {
    TJson json("started");
    TransferFields(json, t);
    return {false, TransferHead(t) + ": started on port " + std::to_string(t.Port), json.Done()};
}

TEventLine TransferEnded(const TTransferInfo& t, const TTransferEnd& end) {
    const TTransferOutcome& o = end.Outcome;
    const double seconds = Seconds(end.Duration);
    std::string tail;
    bool failure = true;
    switch (o.Result) {
    case TTransferResult::Complete: {
        failure = false;
        const double rate = seconds > 0 ? static_cast<double>(end.Bytes) / seconds : 0.0;
        tail = std::string(t.Op == TTransferOp::Read ? "sent " : "received ") +
               std::to_string(end.Bytes) + " bytes in " + Fixed(seconds, seconds < 0.1 ? 3 : 2) +
               " s (" + RateText(rate) + ")";
        if (end.Retransmissions > 0)
            tail += ", " + std::to_string(end.Retransmissions) + " retransmitted";
        break;
    }
    case TTransferResult::SizeProbe:
        failure = false;
        tail = "size probe" + ErrorPart(o, true);
        break;
    case TTransferResult::ClientAborted:
        tail = "client aborted" + BytesPart(end) + ErrorPart(o, true);
        break;
    case TTransferResult::TimedOut:
        tail = "timed out" + BytesPart(end);
        break;
    case TTransferResult::Failed:
        // Failed before its client took it up: the transfer refused the request.
        tail = (end.Started ? "failed" + BytesPart(end) : std::string("refused")) +
               ErrorPart(o, false);
        break;
    case TTransferResult::CutShort:
        tail = "cut short at exit" + BytesPart(end) + ErrorPart(o, false);
        break;
    case TTransferResult::Cancelled:
        tail = "cancelled" + BytesPart(end) + ErrorPart(o, false);
        break;
    }
    TJson json("ended");
    TransferFields(json, t);
    json.Text("result", ResultName(o.Result));
    if (o.ErrorCode >= 0 || !o.ErrorText.empty())
        json.Integer("error", o.ErrorCode).Text("message", o.ErrorText);
    json.Number("bytes", end.Bytes).Number("blocks", end.Blocks);
    json.Number("retransmissions", end.Retransmissions).Raw("seconds", Fixed(seconds, 3));
    return {failure, TransferHead(t) + ": " + tail, json.Done()};
}

TEventLine Caught(const std::string& where, const std::string& what) {
    return {true, "caught in " + where + ": " + Escaped(what),
            TJson("caught").Text("where", where).Text("what", what).Done()};
}

} // namespace velto::eventtext
