#include "net/Poller.h"

namespace velto {

// No poller on Windows yet: the thread runner serves every transfer there.

bool TPoller::Available() {
    return false;
}

TPoller::TPoller() = default;

TPoller::~TPoller() = default;

bool TPoller::Open() {
    openError_ = -1;
    return false;
}

bool TPoller::Watch(TSocketHandle, std::uint64_t, TInterest, bool) {
    return false;
}

void TPoller::Forget(TSocketHandle) {}

int TPoller::Wait(TEvent*, int, int) {
    return -1;
}

void TPoller::Wake() {}

} // namespace velto
