// A transfer whose thread cannot start: the client gets ERROR 0 with the reason from
// the listening port, no session is left behind, and the same client's next request is
// served. The failure is real: in a child process the address space is capped just
// above its current use, so the transfer thread's stack cannot be mapped. The event
// runner, whose workers start with the server, serves the request all the same.
#include "ServerFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELTO_SANITIZED 1
#endif
#endif

namespace velto::test {
namespace {

// Room left above the current use: enough for the handler's own allocations, less
// than a transfer thread's stack (256 KiB and its guard page).
constexpr rlim_t kHeadroom = 192 * 1024;

// The process's current address-space size, from /proc.
rlim_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// The zero-ended text of a packet from the given offset.
std::string Text(const Bytes& packet, std::size_t from) {
    if (packet.size() <= from)
        return {};
    std::string s(packet.begin() + static_cast<std::ptrdiff_t>(from), packet.end());
    return s.substr(0, s.find('\0'));
}

class StartFailure : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        content_ = PatternBytes(300);
        WriteFile(root_ / "small.bin", content_);
    }

    // Runs in the death-test child: what went wrong, or nothing.
    std::string FailedStartLeavesNothing() {
        Start();
        if (Port() == 0)
            return "the module did not listen";
        UdpPeer client;
        rlimit old{};
        getrlimit(RLIMIT_AS, &old);
        const rlimit capped{AddressSpaceInUse() + kHeadroom, old.rlim_max};
        if (setrlimit(RLIMIT_AS, &capped) != 0)
            return "setrlimit(RLIMIT_AS) failed";
        if (EventRunnerChosen()) {
            // The event runner's workers started with the server: a request needs no
            // thread of its own, and is served under the cap.
            sockaddr_in transfer{};
            const std::optional<Bytes> data =
                AskTransfer(client, Request(1, "small.bin"), &transfer);
            setrlimit(RLIMIT_AS, &old);
            if (!data || OpcodeOf(*data) != 3 || Bytes(data->begin() + 4, data->end()) != content_)
                return "the event runner did not serve a request while the address space was "
                       "capped";
            client.SendTo(transfer, AckPacket(1));
            return WaitFor([&] { return module_->SessionCount() == 0; }, 3s)
                       ? std::string()
                       : "the download's session did not end";
        }
        client.SendTo(Port(), Request(1, "small.bin"));
        const std::optional<Bytes> refused = ReceiveFromPort(client, Port(), 3s);
        const bool stillCapped = setrlimit(RLIMIT_AS, &old) == 0;
        std::ostringstream out;
        if (!refused)
            out << "no answer from the listening port while capped; ";
        else if (OpcodeOf(*refused) != 5 || (*refused)[2] != 0 || (*refused)[3] != 0)
            out << "answer while capped is not ERROR 0 (opcode " << OpcodeOf(*refused) << "); ";
        else if (Text(*refused, 4).find("Thread creation failed") == std::string::npos)
            out << "ERROR 0 without the reason: \"" << Text(*refused, 4) << "\"; ";
        if (!stillCapped)
            return out.str() + "the limit could not be raised again";
        if (module_->SessionCount() != 0 || module_->FindSession(Loopback(client.Port())))
            out << "a session was left after the failed start (" << module_->SessionCount()
                << " in the table); ";

        // The same client asks again and is served.
        sockaddr_in transfer{};
        const std::optional<Bytes> data = AskTransfer(client, Request(1, "small.bin"), &transfer);
        if (!data || OpcodeOf(*data) != 3 || Bytes(data->begin() + 4, data->end()) != content_)
            return out.str() + "the next request of the same client was not served";
        client.SendTo(transfer, AckPacket(1));
        if (!WaitFor([&] { return module_->SessionCount() == 0; }, 3s))
            out << "the download's session did not end; ";
        return out.str();
    }

    Bytes content_;
};

TEST_F(StartFailure, ThreadThatCannotStartLeavesNoSession) {
#ifdef VELTO_SANITIZED
    GTEST_SKIP() << "sanitizers reserve shadow memory far beyond any address-space cap";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = FailedStartLeavesNothing();
            // The child ends without destructors: it cleans up what it made itself.
            module_.reset();
            std::filesystem::remove_all(root_.Path());
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::fflush(stderr);
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
} // namespace velto::test
