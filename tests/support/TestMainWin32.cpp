// The main of every core test executable on Windows: the test thread is the main
// thread, whose call queue the tests drain through WaitFor or mainthread::RunLoop.
// Winsock is started once for the process; the console takes the UTF-8 that
// GoogleTest writes.
#include <gtest/gtest.h>

#include <windows.h>

#include "net/SocketHeaders.h"
#include "platform/MainThread.h"

int main(int argc, char** argv) {
    ::SetConsoleOutputCP(CP_UTF8);
    velto::sock::Start();
    velto::mainthread::Init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
