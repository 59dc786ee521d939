// The main of every core test executable: the test thread is the main thread,
// whose call queue the tests drain through WaitFor or mainthread::RunLoop.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/MainThread.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    velto::mainthread::Init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
