#pragma once
// What the test process holds now, for tests that bound what a stream of work leaves
// open: its threads and its open handles (descriptors on POSIX systems).

namespace velto::test {

// The threads of this process.
int ThreadCount();
// The handles (descriptors) this process holds open, beside the sockets of test peers
// that have gone (GonePeerSockets); 0 where the system does not tell (Wine answers
// every process 0).
int OpenHandleCount();
// The most handles one running transfer holds: its socket, and on Windows its
// thread's handle and the events its waits may hold as well.
int HandlesPerTransfer();

} // namespace velto::test
