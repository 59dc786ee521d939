#pragma once
// TPoller: one thread's wait on many sockets at once (epoll on Linux), for a runner
// that serves many transfers on each of a few threads. Each socket is watched for
// reading or for room to send, under a token of the caller's; Wake ends a wait from
// any other thread. Where the system offers no such wait here (Windows, so far),
// Available() is false and Open fails. One thread uses a poller, but for Wake.

#include <cstdint>

#include "net/SocketHandle.h"

namespace velto {

class TPoller {
public:
    struct TEvent {
        std::uint64_t Token = 0;
        bool Readable = false;
        bool Writable = false;
        // The socket reported an error or was hung up: worth a look by its owner.
        bool Failed = false;
    };
    enum class TInterest { Read, Write };

    // Whether this system has the poller at all.
    static bool Available();

    TPoller();
    ~TPoller();
    TPoller(const TPoller&) = delete;
    TPoller& operator=(const TPoller&) = delete;

    // False, with the system's error in OpenError, when it cannot be made.
    bool Open();
    int OpenError() const { return openError_; }
    // Watches socket (not owned) for interest, reported under token; Watch again
    // changes what a watched socket is watched for. False when the system refuses.
    bool Watch(TSocketHandle socket, std::uint64_t token, TInterest interest, bool added);
    // Stops watching; do it before the socket closes.
    void Forget(TSocketHandle socket);
    // Up to max events within waitMs (0: none waited for); 0 also when woken or on a
    // signal, -1 on a failure.
    int Wait(TEvent* events, int max, int waitMs);
    // Ends the current or next Wait early. Any thread.
    void Wake();

private:
    int poll_ = -1;
    int wake_ = -1;
    int openError_ = 0;
};

} // namespace velto
