#pragma once
// How a transfer ended, as its transfer object tells it once Run has returned: the
// result and the ERROR that went with it. Plain values; any thread.

#include <string>

namespace velto {

enum class TTransferResult {
    Complete,      // the client has the whole file, or the whole upload is stored
    ClientAborted, // the client sent an ERROR
    TimedOut,      // the client stopped answering and the tries ran out
    Failed,        // the server refused or could not go on, and sent an ERROR saying why
    CutShort,      // the program exited while the transfer ran
    Cancelled,     // the operator cancelled it; the client got ERROR 0
    SizeProbe,     // the client only asked for the size (tsize) and then ended it
};

struct TTransferOutcome {
    TTransferResult Result = TTransferResult::TimedOut;
    // The ERROR sent (Failed, Cancelled, CutShort) or received (ClientAborted,
    // SizeProbe); -1 when none went either way.
    int ErrorCode = -1;
    std::string ErrorText;
};

// "complete", "client aborted", "timed out", "failed", "cut short at exit",
// "cancelled", "size probe".
const char* ResultName(TTransferResult result);

} // namespace velto
