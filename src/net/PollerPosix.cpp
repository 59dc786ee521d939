/*
 * Waits on many sockets through one epoll set, which also holds an eventfd so that another thread
 * can end the wait. Open makes both and has to succeed before sockets are watched. Watching is
 * level-triggered: a socket left unread is reported again by the next Wait.
 */
#include "net/Poller.h"

#include <cerrno>
#include <cstdint>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velto {

namespace {

// The wake-up descriptor's token: no socket's, since a socket's token is its owner's
// and the wake-up is never reported.
constexpr std::uint64_t kWakeToken = ~std::uint64_t{0};

constexpr int kBatch = 256;

} // namespace

bool TPoller::Available() {
    return true;
}

TPoller::TPoller() = default;

TPoller::~TPoller() {
    if (wake_ >= 0)
        ::close(wake_);
    if (poll_ >= 0)
        ::close(poll_);
}

bool TPoller::Open() {
    poll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (poll_ < 0) {
        openError_ = errno;
        return false;
    }
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeToken;
    if (wake_ < 0 || ::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
        openError_ = errno;
        return false;
    }
    return true;
}

bool TPoller::Watch(TSocketHandle socket, std::uint64_t token, TInterest interest, bool added) {
    epoll_event event{};
    event.events = interest == TInterest::Read ? EPOLLIN : EPOLLOUT;
    event.data.u64 = token;
    // The new interest replaces the old one. added must tell whether the socket is already in the
    // set: epoll refuses a second ADD, and a MOD of a socket it does not hold.
    return ::epoll_ctl(poll_, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) == 0;
}

void TPoller::Forget(TSocketHandle socket) {
    epoll_event event{};
    ::epoll_ctl(poll_, EPOLL_CTL_DEL, socket, &event);
}

int TPoller::Wait(TEvent* events, int max, int waitMs) {
    epoll_event got[kBatch];
    // A negative wait becomes 0, since epoll_wait would take -1 as no time limit.
    const int n = ::epoll_wait(poll_, got, max < kBatch ? max : kBatch, waitMs < 0 ? 0 : waitMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (got[i].data.u64 == kWakeToken) {
            std::uint64_t value = 0;
            // A read resets the counter, and the next one fails because the descriptor is
            // non-blocking. Left unread, it would end each later wait at once.
            while (::read(wake_, &value, sizeof value) > 0) {
            }
            continue;
        }
        TEvent& event = events[count++];
        event.Token = got[i].data.u64;
        event.Readable = (got[i].events & EPOLLIN) != 0;
        event.Writable = (got[i].events & EPOLLOUT) != 0;
        // epoll reports these two whether asked for or not.
        event.Failed = (got[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    }
    return count;
}

void TPoller::Wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the poller: a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

} // namespace velto
