#pragma once
// Operating-system error values as the layers above platform/ and net/ see them: the
// number a failed call reported (errno here), carried by value and asked about through
// these functions, so that no layer above ever reads the system's error state or names
// its error constants. Any thread.

#include <string>

namespace velto::oserror {

// The error the calling thread's last failed system call left; for platform/ and net/,
// which hand it upwards as a value.
int Last();
// The call would have had to wait: a full send buffer, a lock held by someone else.
bool WouldBlock(int error);
// A name that had to be new exists already.
bool AlreadyExists(int error);
// The system's text for the error.
std::string Text(int error);

} // namespace velto::oserror
