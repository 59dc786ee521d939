#pragma once
// Small helpers of the socket tests: a TBaseUdpSocket opened on 127.0.0.1 and an
// integer option read back from the system.

#include <gtest/gtest.h>

#include "net/BaseUdpSocket.h"

namespace velto::test {

// Opens a socket on 127.0.0.1 with a port the system picks.
inline void OpenOnLoopback(TBaseUdpSocket& socket) {
    socket.LocalPort = "0";
    socket.SetAdapterAddress("127.0.0.1");
    socket.Open();
    ASSERT_TRUE(socket.Active());
}

// An int option of the socket as the system reports it; -1 when it cannot be read.
inline int IntOption(TSocketHandle fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, reinterpret_cast<char*>(&value), &length), 0);
    return value;
}

} // namespace velto::test
