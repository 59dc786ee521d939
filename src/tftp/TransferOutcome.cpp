#include "tftp/TransferOutcome.h"

namespace velto {

const char* ResultName(TTransferResult result) {
    switch (result) {
    case TTransferResult::Complete:
        return "complete";
    case TTransferResult::ClientAborted:
        return "client aborted";
    case TTransferResult::TimedOut:
        return "timed out";
    case TTransferResult::Failed:
        return "failed";
    case TTransferResult::CutShort:
        return "cut short at exit";
    case TTransferResult::Cancelled:
        return "cancelled";
    case TTransferResult::SizeProbe:
        return "size probe";
    }
    return "unknown";
}

} // namespace velto
