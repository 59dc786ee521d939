// TBaseUdpRx with its receive thread on real loopback sockets: delivery in both
// modes, the stop procedures, open failures, handler exceptions and replies from
// the listening port. The test thread is the main thread and pumps its queue.
#include "net/BaseUdpRx.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/OwnedSocket.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "support/SocketErrors.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Bytes;
using test::PumpFor;
using test::UdpPeer;
using test::WaitFor;

// What a handler saw, safe to fill from the receiver thread in direct mode.
class Deliveries {
public:
    // Copies the bytes, so a later check does not depend on the receiver's buffer. The three
    // vectors grow together under one lock, which keeps index i the same delivery in each. The
    // thread is asked for here because the answer holds for the caller of the handler, not for the
    // test that reads it later.
    void Add(const std::uint8_t* data, int size, const TEndpoint& from) {
        std::lock_guard lk(mu_);
        data_.emplace_back(data, data + size);
        from_.push_back(from);
        onMainThread_.push_back(mainthread::IsMainThread());
    }
    std::size_t Count() const {
        std::lock_guard lk(mu_);
        return data_.size();
    }
    // Returns a copy made under the lock, since a further Add may move the vector's elements.
    // Nothing is ever removed, so an index below a Count seen earlier stays valid; a larger one
    // throws.
    Bytes Data(std::size_t i) const {
        std::lock_guard lk(mu_);
        return data_.at(i);
    }
    TEndpoint From(std::size_t i) const {
        std::lock_guard lk(mu_);
        return from_.at(i);
    }
    bool OnMainThread(std::size_t i) const {
        std::lock_guard lk(mu_);
        return onMainThread_.at(i);
    }

private:
    mutable std::mutex mu_;
    std::vector<Bytes> data_;
    std::vector<TEndpoint> from_;
    std::vector<bool> onMainThread_;
};

// Sees calls being queued for the main thread while it lives (through the wake-up
// hook), so that a test can wait for another thread's call without serving it.
class QueuedCalls {
public:
    // The hook keeps a pointer to this object and replaces one set before, so one instance at a
    // time can watch.
    QueuedCalls() {
        mainthread::SetWakeup([this] {
            std::lock_guard lk(mu_);
            queued_ = true;
            cv_.notify_all();
        });
    }
    // Takes the hook away before the members it uses are destroyed.
    ~QueuedCalls() { mainthread::SetWakeup(nullptr); }
    // A copy would not be known to the hook, and its destructor would remove the hook of the
    // original.
    QueuedCalls(const QueuedCalls&) = delete;
    QueuedCalls& operator=(const QueuedCalls&) = delete;

    // True once a call has been queued, false when none was within the limit.
    bool WaitForOne(std::chrono::milliseconds limit) {
        // The predicate covers a call queued before the wait began as well as a spurious wake-up.
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [this] { return queued_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    // Never reset, so it tells of the first call since construction. Create the object when
    // nothing else is about to be queued, as after ListenIdle.
    bool queued_ = false;
};

class BaseUdpRxTest : public ::testing::Test {
protected:
    // Every receiver of a test has ended and freed itself before the next test.
    void TearDown() override {
        // The locals of the test are gone by now, but a synchronised receiver may still be
        // finishing. WaitFor serves this thread's queue meanwhile, which such a receiver needs in
        // order to end.
        EXPECT_TRUE(WaitFor([] { return TThread::LiveCount() == 0; }));
    }

    // Records every delivery of rx.
    void Record(TBaseUdpRx& rx) {
        // The handler refers to the fixture, not to rx, and in direct mode it runs on the receiver
        // thread. That is why it writes through Deliveries and its lock.
        rx.OnDatagram = [this](TBaseUdpSocketThread* sender, const std::uint8_t* data, int size,
                               int socketHandle, const TEndpoint& from) {
            EXPECT_NE(sender, nullptr);
            EXPECT_GE(socketHandle, 0);
            deliveries_.Add(data, size, from);
        };
    }

    // Starts rx on 127.0.0.1 with a port the system picks; its bound port.
    static std::uint16_t Listen(TBaseUdpRx& rx) {
        // Port 0 leaves the choice to the system, so the real port is known only after the
        // receiver thread has opened its socket. Active is true before that, hence the separate
        // wait for a port that is not 0.
        rx.LocalPort = "0";
        rx.AdapterAddress = "127.0.0.1";
        rx.SetActive(true);
        EXPECT_TRUE(rx.Active());
        EXPECT_TRUE(WaitFor([&] { return rx.ListeningPort() != 0; }));
        return rx.ListeningPort();
    }

    // Listen, and wait until the receiver has told of its open (a call served on this
    // thread): from then on it waits for datagrams with nothing queued here.
    static std::uint16_t ListenIdle(TBaseUdpRx& rx) {
        // A plain bool is enough because the receiver must be in synchronised mode here, where
        // OnListen runs on this thread. The handler refers to this local, so it is removed before
        // the return.
        bool told = false;
        rx.OnListen = [&](std::uint16_t, const std::string&) { told = true; };
        const std::uint16_t port = Listen(rx);
        EXPECT_TRUE(WaitFor([&] { return told; }));
        rx.OnListen = nullptr;
        return port;
    }

    // The receiver has ended: whatever it handed to this thread has been served.
    static bool ReceiverGone() {
        return WaitFor([] { return TThread::LiveCount() == 0; });
    }

    Deliveries deliveries_;
};

TEST_F(BaseUdpRxTest, TtlIsClamped) {
    // Values outside one byte go to the nearest end instead of wrapping: 300 becomes 255, not 44.
    const struct {
        int written;
        int stored;
    } cases[] = {{-5, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}};
    for (const auto& c : cases) {
        TBaseUdpRx rx;
        rx.SetTTL(c.written);
        EXPECT_EQ(rx.TTL(), c.stored) << c.written;
    }
}

TEST_F(BaseUdpRxTest, DeliversWholeDatagramsUpToTheBufferSize) {
    for (const bool synchronised : {true, false}) {
        SCOPED_TRACE(synchronised ? "synchronised" : "direct");
        // Declared before rx and so destroyed after it, because the handler refers to it.
        Deliveries seen;
        TBaseUdpRx rx;
        rx.SynchronizeCallbacks = synchronised;
        rx.OnDatagram = [&](TBaseUdpSocketThread*, const std::uint8_t* data, int size, int,
                            const TEndpoint& from) { seen.Add(data, size, from); };
        const std::uint16_t port = Listen(rx);
        UdpPeer peer;
        const Bytes full = test::PatternBytes(TBaseUdpSocketThread::kBufferSize, 7);
        // One byte over the buffer size, then an empty datagram: neither may reach the handler.
        // They go first so that the two deliveries after them also show that the receiver goes on.
        peer.SendTo(port, test::PatternBytes(TBaseUdpSocketThread::kBufferSize + 1, 8));
        peer.SendTo(port, Bytes{});
        peer.SendTo(port, full);
        peer.SendTo(port, test::ToBytes("marker"));

        ASSERT_TRUE(WaitFor([&] { return seen.Count() >= 2; }));
        // The wait above proves at least two deliveries; this pause gives an unwanted third one
        // time to show up.
        PumpFor(100ms);
        ASSERT_EQ(seen.Count(), 2u);
        EXPECT_EQ(seen.Data(0), full);
        EXPECT_EQ(seen.Data(1), test::ToBytes("marker"));
        EXPECT_EQ(seen.From(1).Port(), peer.Port());
        EXPECT_EQ(seen.From(1).Ipv4Address(), INADDR_LOOPBACK);
        // Synchronised delivery runs the handler on the main thread, direct delivery on the
        // receiver thread.
        EXPECT_EQ(seen.OnMainThread(0), synchronised);
        EXPECT_TRUE(rx.Active());
    }
}

TEST_F(BaseUdpRxTest, SynchronisedStopDoesNotWaitForAPendingDelivery) {
    TBaseUdpRx rx;
    Record(rx);
    // With Listen alone the notice of the open could still be queued later, and the wait below
    // would take it for the delivery.
    const std::uint16_t port = ListenIdle(rx);
    UdpPeer peer;
    QueuedCalls queued;
    peer.SendTo(port, test::ToBytes("pending"));
    // Not pumping: the receiver takes the datagram and waits for the main thread.
    ASSERT_TRUE(queued.WaitForOne(5s));

    // The receiver is waiting for this thread, which is not serving its queue. A stop that waited
    // for the receiver in turn would never return.
    const auto start = Clock::now();
    rx.SetActive(false);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_FALSE(rx.Active());
    EXPECT_EQ(rx.ListeningPort(), 0);

    // Only now is the queue served. The pending call comes up, but the stopped component must not
    // pass it to the handler.
    EXPECT_TRUE(ReceiverGone());
    EXPECT_EQ(deliveries_.Count(), 0u);
}

TEST_F(BaseUdpRxTest, ComponentMayGoWhileADeliveryIsPending) {
    auto rx = std::make_unique<TBaseUdpRx>();
    Record(*rx);
    const std::uint16_t port = ListenIdle(*rx);
    UdpPeer peer;
    QueuedCalls queued;
    peer.SendTo(port, test::ToBytes("pending"));
    ASSERT_TRUE(queued.WaitForOne(5s));
    // The queued delivery outlives the component here, so serving it must neither reach the
    // handler nor need the component.
    rx.reset();
    EXPECT_TRUE(ReceiverGone());
    EXPECT_EQ(deliveries_.Count(), 0u);
}

TEST_F(BaseUdpRxTest, DirectStopWaitsForTheReceiverToEnd) {
    TBaseUdpRx rx;
    rx.SynchronizeCallbacks = false;
    Record(rx);
    const std::uint16_t port = Listen(rx);
    UdpPeer peer;
    peer.SendTo(port, test::ToBytes("one"));
    ASSERT_TRUE(WaitFor([&] { return deliveries_.Count() == 1; }));

    rx.SetActive(false); // no pumping needed: the end handler runs on the receiver
    EXPECT_FALSE(rx.Active());
    // The receiver has ended by the time SetActive returns, so this datagram finds no listener and
    // the count stays at 1.
    peer.SendTo(port, test::ToBytes("two"));
    PumpFor(100ms);
    EXPECT_EQ(deliveries_.Count(), 1u);
}

TEST_F(BaseUdpRxTest, DirectStopRightAfterTheStartDoesNotHang) {
    TBaseUdpRx rx;
    rx.SynchronizeCallbacks = false;
    // The stop may come before the new thread has opened its socket or even begun to run;
    // repeating it varies the timing. Nothing is pumped in between, so the stop has to finish
    // without help from this thread.
    for (int i = 0; i < 20; ++i) {
        rx.SetActive(true);
        rx.SetActive(false);
        EXPECT_FALSE(rx.Active());
    }
}

TEST_F(BaseUdpRxTest, PortInUseEndsTheReceiverWithTheReason) {
    // Keeps its port bound through both rounds, so every open below fails.
    UdpPeer holder;
    for (const bool synchronised : {true, false}) {
        SCOPED_TRACE(synchronised ? "synchronised" : "direct");
        TBaseUdpRx rx;
        rx.SynchronizeCallbacks = synchronised;
        rx.LocalPort = std::to_string(holder.Port());
        rx.AdapterAddress = "127.0.0.1";
        rx.SetActive(true);
        // In synchronised mode the end is reported through this thread, which has not pumped yet,
        // so Active must still be true. In direct mode the receiver may already have ended, and
        // both values are accepted.
        EXPECT_TRUE(rx.Active() || !synchronised); // falls back only when the end is seen
        ASSERT_TRUE(WaitFor([&] { return !rx.Active(); }));
        // The system's own text ("Address already in use" on Linux), never the text
        // of an unrelated error value ("Success").
        EXPECT_EQ(rx.LastError(), fs::OsErrorText(test::AddressInUseError()));
        EXPECT_NE(rx.LastError(), "Success");
        EXPECT_NE(rx.LastError(), "");
        EXPECT_EQ(rx.ListeningPort(), 0);
    }
}

TEST_F(BaseUdpRxTest, PortThatIsNoNumberEndsTheReceiverWithTheReason) {
    TBaseUdpRx rx;
    rx.LocalPort = "nosuchservicename";
    rx.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return !rx.Active(); }));
    // The text has to name the value that was refused.
    EXPECT_NE(rx.LastError().find("nosuchservicename"), std::string::npos) << rx.LastError();
}

TEST_F(BaseUdpRxTest, NoErrorForAReceiverThatListened) {
    TBaseUdpRx rx;
    Listen(rx);
    EXPECT_EQ(rx.LastError(), "");
    rx.SetActive(false);
    // An ordinary stop leaves no error text either.
    EXPECT_EQ(rx.LastError(), "");
}

TEST_F(BaseUdpRxTest, HandlerExceptionEndsTheReceiver) {
    for (const bool synchronised : {true, false}) {
        SCOPED_TRACE(synchronised ? "synchronised" : "direct");
        TBaseUdpRx rx;
        rx.SynchronizeCallbacks = synchronised;
        rx.OnDatagram = [](TBaseUdpSocketThread*, const std::uint8_t*, int, int, const TEndpoint&) {
            // In synchronised mode this is thrown on the test thread, inside the WaitFor below. It
            // must be caught on the way and end the receiver, not come out of WaitFor.
            throw std::runtime_error("handler failed");
        };
        const std::uint16_t port = Listen(rx);
        UdpPeer peer;
        peer.SendTo(port, test::ToBytes("boom"));
        ASSERT_TRUE(WaitFor([&] { return !rx.Active(); }));
        // The socket had opened, so the failed handler ends the receiver without leaving a text
        // here.
        EXPECT_EQ(rx.LastError(), "");
    }
}

TEST_F(BaseUdpRxTest, HandlerRepliesFromTheListeningPort) {
    for (const bool synchronised : {true, false}) {
        SCOPED_TRACE(synchronised ? "synchronised" : "direct");
        TBaseUdpRx rx;
        rx.SynchronizeCallbacks = synchronised;
        rx.OnDatagram = [&rx](TBaseUdpSocketThread*, const std::uint8_t*, int, int,
                              const TEndpoint& from) {
            // The length 4 leaves out the terminating zero, so the peer gets exactly the four
            // letters.
            EXPECT_TRUE(rx.SendDatagram(from, "pong", 4, 1));
        };
        const std::uint16_t port = Listen(rx);
        UdpPeer peer;
        peer.SendTo(port, test::ToBytes("ping"));
        sockaddr_in source{};
        // Pumps while it waits, because in synchronised mode the handler that replies runs on this
        // very thread.
        const auto reply = peer.ReceivePumping(5s, &source);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, test::ToBytes("pong"));
        // The reply has to come from the listening socket and not from a new one with another
        // port. sin_port is in network byte order.
        EXPECT_EQ(ntohs(source.sin_port), port);
    }
}

TEST_F(BaseUdpRxTest, SendDatagramWhileInactiveSendsNothing) {
    TBaseUdpRx rx;
    UdpPeer peer;
    EXPECT_FALSE(rx.SendDatagram(test::Loopback(peer.Port()), "x", 1, 1));
    EXPECT_FALSE(peer.Receive(100ms).has_value());
}

TEST_F(BaseUdpRxTest, HandlerMayStopItsReceiver) {
    for (const bool synchronised : {true, false}) {
        SCOPED_TRACE(synchronised ? "synchronised" : "direct");
        TBaseUdpRx rx;
        rx.SynchronizeCallbacks = synchronised;
        int calls = 0;
        rx.OnDatagram = [&](TBaseUdpSocketThread*, const std::uint8_t*, int, int,
                            const TEndpoint&) {
            ++calls;
            // In direct mode this runs on the receiver thread itself, so the stop must not wait
            // for that thread to end as it does for other callers.
            rx.SetActive(false);
        };
        const std::uint16_t port = Listen(rx);
        UdpPeer peer;
        peer.SendTo(port, test::ToBytes("stop"));
        // May already be waiting in the socket when the handler stops the receiver; it must not
        // cause a second call.
        peer.SendTo(port, test::ToBytes("late"));
        ASSERT_TRUE(WaitFor([&] { return !rx.Active(); }));
        PumpFor(100ms);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(BaseUdpRxTest, ReceiverEndsWhenTheMainThreadStopsServing) {
    auto rx = std::make_unique<TBaseUdpRx>();
    Record(*rx);
    const std::uint16_t port = Listen(*rx);
    // From here on the main thread serves no calls. A synchronised receiver that has a datagram to
    // deliver must end by itself instead of waiting for good.
    mainthread::Shutdown();
    UdpPeer peer;
    peer.SendTo(port, test::ToBytes("at exit"));
    // Kept and checked only after Init, so that the main thread's service is restored for the
    // tests that follow whatever the result.
    const bool ended = WaitFor([&] { return !rx->Active(); });
    rx.reset();
    mainthread::Init();
    EXPECT_TRUE(ended);
    EXPECT_EQ(deliveries_.Count(), 0u);
}

TEST_F(BaseUdpRxTest, WritingTheCurrentValueDoesNothing) {
    TBaseUdpRx rx;
    rx.SetActive(false);
    EXPECT_FALSE(rx.Active());
    EXPECT_EQ(TThread::LiveCount(), 0);
    const std::uint16_t port = Listen(rx);
    // The unchanged port and the single live thread show that the running receiver was neither
    // restarted nor joined by a second one.
    rx.SetActive(true);
    EXPECT_EQ(rx.ListeningPort(), port);
    EXPECT_EQ(TThread::LiveCount(), 1);
}

TEST_F(BaseUdpRxTest, ActiveWrittenWhileLoadingStartsWhenLoaded) {
    TBaseUdpRx rx;
    rx.LocalPort = "0";
    rx.AdapterAddress = "127.0.0.1";
    // Until Loaded is called a written Active is only remembered: it reads back as true while no
    // thread exists and no port is open.
    rx.BeginLoading();
    rx.SetActive(true);
    EXPECT_TRUE(rx.Active());
    PumpFor(100ms);
    EXPECT_EQ(rx.ListeningPort(), 0);
    EXPECT_EQ(TThread::LiveCount(), 0);

    rx.Loaded();
    EXPECT_TRUE(rx.Active());
    EXPECT_TRUE(WaitFor([&] { return rx.ListeningPort() != 0; }));
}

TEST_F(BaseUdpRxTest, RestartsAfterASynchronisedStop) {
    TBaseUdpRx rx;
    Record(rx);
    Listen(rx);
    rx.SetActive(false);
    // A synchronised stop does not wait, so the first receiver may still be ending while the
    // second starts. The system picks a new port, and the datagram has to go to that one.
    const std::uint16_t port = Listen(rx);
    UdpPeer peer;
    peer.SendTo(port, test::ToBytes("again"));
    ASSERT_TRUE(WaitFor([&] { return deliveries_.Count() == 1; }));
    EXPECT_EQ(deliveries_.Data(0), test::ToBytes("again"));
}

TEST_F(BaseUdpRxTest, ListensOnAHandedOverSocketAndClosesItWhenItGoes) {
    // Bound elsewhere, as the daemon binds one before it gives up root.
    TBaseUdpSocket bound;
    bound.LocalPort = "0";
    bound.SetAdapterAddress("127.0.0.1");
    bound.Open();
    ASSERT_TRUE(bound.Active()) << fs::OsErrorText(bound.OpenError());
    const std::uint16_t port = bound.BoundPort();
    // Tries to bind the same address and port; true means that no other socket holds them.
    const auto bindsPort = [port] {
        TBaseUdpSocket probe;
        probe.LocalPort = std::to_string(port);
        probe.SetAdapterAddress("127.0.0.1");
        probe.Open();
        return probe.Active();
    };

    auto rx = std::make_unique<TBaseUdpRx>();
    Record(*rx);
    // The socket passes from bound to the component, which keeps the port taken from here on, even
    // while inactive.
    rx->SetListeningSocket(TOwnedSocket(bound.Release()));
    UdpPeer peer;
    // Each start listens on a duplicate; the component keeps the socket (and its port)
    // between a stop and the next start.
    const char* const texts[] = {"first", "after a restart"};
    for (std::size_t i = 0; i < 2; ++i) {
        const char* text = texts[i];
        rx->SetActive(true);
        ASSERT_TRUE(WaitFor([&] { return rx->ListeningPort() == port; })) << text;
        peer.SendTo(port, test::ToBytes(text));
        // Deliveries add up over both rounds, so round i waits for more than i of them and reads
        // index i.
        ASSERT_TRUE(WaitFor([&] { return deliveries_.Count() > i; })) << text;
        EXPECT_EQ(deliveries_.Data(i), test::ToBytes(text));
        rx->SetActive(false);
        // With the receiver and its duplicate gone, a failed bind shows that the component's own
        // socket still holds the port.
        ASSERT_TRUE(ReceiverGone());
        EXPECT_FALSE(bindsPort()) << text;
    }
    // Closes the last socket on the port, so the probe can bind it now.
    rx.reset();
    EXPECT_TRUE(bindsPort());
}

} // namespace
} // namespace velto
