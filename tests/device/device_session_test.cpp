/*
 * Tests DeviceSession from opening, through events, to its decoder thread. Opening checks the host
 * as an endpoint id, takes an id from SessionIdCounter and queues an Open request. HeldSession
 * builds session 5 and keeps its wake receiver and DecoderShared slots in the test, so frames can
 * be inspected without any decoding. The probe tests instead pass a DecoderFactory to open() and
 * script a FrameDecoder. It records what the session's own decoder thread feeds it and can hold
 * that thread inside decode.
 */
#include "device/DeviceSession.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Patience.h"
#include "fixtures/TestSupport.h"
#include "fixtures/WakeCounter.h"
#include "platform/endpoint/EndpointId.h"

namespace {

using namespace remote::device;
using pemu_ui::relay::DeviceEvent;
using pemu_ui::relay::DeviceInput;
using pemu_ui::relay::DeviceRequest;
using pemu_ui::relay::DisconnectReason;
using pemu_ui::relay::RequestEndpoint;
using Kind = support::WorkerStatus::Kind;

// Derives a well-formed endpoint id string from a seed filled with one byte, so the same byte
// always gives the same host.
std::string device_id(std::uint8_t seed_byte) {
    pemu_endpoint::EndpointId::Bytes seed{};
    seed.fill(seed_byte);
    return pemu_endpoint::EndpointId::from_secret_seed(seed).to_string();
}

// The smallest frame these tests need: a start code and a marker byte, which ProbeDecoder uses as
// the picture's width.
DeviceEvent frame_event(std::uint64_t id, std::uint8_t marker) {
    return {id, DeviceEvent::Frame{{0, 0, 0, 1, marker}}};
}

// A session whose decoder side the test holds: the receiver of the wake queue and the slots.
struct HeldSession {
    // Delegates so that one channel is made and split: the sender goes into the session and the
    // receiver is kept. shared is declared before session, so it already exists when the session's
    // DecoderLink is built. receiver is optional so a test can drop it as if the decoder thread
    // had gone.
    HeldSession() : HeldSession(support::make_channel<WakeToken>(1)) {}
    explicit HeldSession(std::pair<support::Sender<WakeToken>, support::Receiver<WakeToken>> channel)
        : receiver(std::move(channel.second)), session(5, DecoderLink{shared, std::move(channel.first)}) {}

    DecoderShared shared;
    std::optional<support::Receiver<WakeToken>> receiver;
    DeviceSession session;
};

TEST(DeviceSessionOpen, RefusesHostsThatAreNotEndpointIdsWithoutQueueingOrTakingAnId) {
    // Refused hosts are: empty, blank, a hostname, a valid id with its first character cut off,
    // and a 64-character digit string that is still refused.
    const std::string bad_hosts[] = {"", "   ", "studio-node.local", device_id(0x41).substr(1),
                                     "01" + std::string(62, '0')};
    RequestEndpoint requests;
    SessionIdCounter ids;
    for (const auto& host : bad_hosts) {
        SCOPED_TRACE(host);
        const auto session = DeviceSession::open(host, ids, requests);
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), "Pemu host must be an exact certified device endpoint id");
    }
    EXPECT_EQ(requests.pending(), 0U);
    // peek() still at 1 shows that a refused open takes no id.
    EXPECT_EQ(ids.peek(), 1U);
}

TEST(DeviceSessionOpen, QueuesOpenWithIdsFromOneUpward) {
    RequestEndpoint requests;
    SessionIdCounter ids;
    const auto host = device_id(0x41);
    // Surrounding whitespace is trimmed, so both opens name the same endpoint and queue Opens with
    // ids 1 and 2 in order.
    auto first = DeviceSession::open("  " + host + "\n", ids, requests);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = DeviceSession::open(host, ids, requests);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->session_id(), 1U);
    EXPECT_EQ(second->session_id(), 2U);
    EXPECT_EQ(first->status(), support::WorkerStatus::connecting());
    const auto endpoint = *pemu_endpoint::EndpointId::parse(host);
    const auto queued = requests.drain();
    ASSERT_EQ(queued.size(), 2U);
    EXPECT_EQ(queued[0], (DeviceRequest{DeviceRequest::Open{endpoint, 1}}));
    EXPECT_EQ(queued[1], (DeviceRequest{DeviceRequest::Open{endpoint, 2}}));
}

TEST(SessionIdCounter, StopsAtTheLargestIdInsteadOfWrapping) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Starting one below the maximum: the last id is handed out again rather than wrapping to 0.
    SessionIdCounter ids(kMax - 1);
    EXPECT_EQ(ids.take(), kMax - 1);
    EXPECT_EQ(ids.take(), kMax);
    EXPECT_EQ(ids.take(), kMax);
}

TEST(DeviceSessionEvents, StatusFollowsTheLatestEvent) {
    HeldSession held;
    auto& session = held.session;
    struct Step {
        DeviceEvent event;
        support::WorkerStatus status;
    };
    // Each event replaces the status. A relay disconnect is reported with its fixed text, and
    // another reason with its own text. A Waiting after a failure goes back to connecting.
    // frame_size follows the latest Connected, so it ends at 720 by 1280.
    const Step steps[] = {
        {{5, DeviceEvent::Waiting{}}, support::WorkerStatus::connecting()},
        {{5, DeviceEvent::Connected{1080, 2400}}, support::WorkerStatus::connected()},
        {{5, DeviceEvent::Disconnected{DisconnectReason::of(DisconnectReason::Kind::RelayDisconnected)}},
         support::WorkerStatus::failed("Encrypted relay disconnected")},
        {{5, DeviceEvent::Disconnected{DisconnectReason::other("Device asleep")}},
         support::WorkerStatus::failed("Device asleep")},
        // A later event replaces a failure.
        {{5, DeviceEvent::Waiting{}}, support::WorkerStatus::connecting()},
        {{5, DeviceEvent::Connected{720, 1280}}, support::WorkerStatus::connected()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(pemu_ui::relay::device_event_name(step.event));
        EXPECT_TRUE(session.apply_event(step.event));
        EXPECT_EQ(session.status(), step.status);
    }
    EXPECT_EQ(session.frame_size(), (FrameSize{720, 1280}));
}

TEST(DeviceSessionEvents, EventsForAnotherSessionChangeNothing) {
    HeldSession held;
    auto& session = held.session;
    // Ids 6 and 4 differ from the session's 5, so apply_event returns false and status, size,
    // frame queue and wake channel all stay untouched.
    const DeviceEvent others[] = {
        {6, DeviceEvent::Connected{10, 10}},
        frame_event(6, 1),
        {4, DeviceEvent::Disconnected{DisconnectReason::of(DisconnectReason::Kind::TargetDisconnected)}},
    };
    for (const auto& event : others) {
        EXPECT_FALSE(session.apply_event(event));
    }
    EXPECT_EQ(session.status(), support::WorkerStatus::connecting());
    EXPECT_FALSE(session.frame_size().has_value());
    EXPECT_EQ(held.shared.frames.size(), 0U);
    EXPECT_EQ(held.receiver->size(), 0U);
}

TEST(DeviceSessionEvents, FramesQueueInOrderBehindOneWakeToken) {
    HeldSession held;
    // Three frames are queued in arrival order, yet the receiver holds a single wake token.
    for (std::uint8_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(held.session.apply_event(frame_event(5, i)));
    }
    const std::vector<std::vector<std::uint8_t>> expected = {{0, 0, 0, 1, 1}, {0, 0, 0, 1, 2}, {0, 0, 0, 1, 3}};
    EXPECT_EQ(held.shared.frames.take_all(), expected);
    EXPECT_EQ(held.receiver->size(), 1U);
    // Frames are handed over whatever the status, even before Connected.
    EXPECT_EQ(held.session.status(), support::WorkerStatus::connecting());
}

TEST(DeviceSessionEvents, FrameAfterTheDecoderWentAwayFails) {
    HeldSession stopped;
    // With the receiver gone, the frame fails the session as stopped and decoder_running() turns
    // false, even though the running flag was never cleared. A cleared running flag instead
    // reports the decoder unavailable and queues nothing. In both cases apply_event returns true,
    // since the event carries the session's own id.
    stopped.receiver.reset(); // the thread is gone, its flag not yet cleared
    EXPECT_TRUE(stopped.session.apply_event(frame_event(5, 1)));
    EXPECT_EQ(stopped.session.status(), support::WorkerStatus::failed("Pemu frame decoder stopped"));
    EXPECT_FALSE(stopped.session.decoder_running());

    HeldSession unavailable;
    unavailable.shared.running->store(false);
    EXPECT_TRUE(unavailable.session.apply_event(frame_event(5, 1)));
    EXPECT_EQ(unavailable.session.status(),
              support::WorkerStatus::failed("Pemu frame decoder is unavailable"));
    EXPECT_EQ(unavailable.shared.frames.size(), 0U);
}

// A decoder that records what it was given and which pictures it converted, completes a
// picture for each frame (1 pixel high, as wide as the frame's last byte), and can be held
// busy inside `decode`.
struct Probe {
    // mutex guards every field except destroyed, which is atomic and read without it. changed is
    // signalled after each decode and during the busy handshake.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> decoded;
    std::vector<std::uint8_t> converted;
    // hold_first makes the first decode set busy and then wait until the test sets released.
    bool hold_first = false;
    bool busy = false;
    bool released = false;
    std::atomic<bool> destroyed{false};
    // The thread that decoded: its name and its id in /proc/self/task.
    std::string thread_name;
    pid_t thread_id = 0;
};

// decode() records the calling thread and the frame's last byte. It keeps that byte as the pending
// picture, overwriting any not yet taken, so frames decoded back to back yield one picture, the
// newest. Waiting on changed releases the mutex, letting the test queue frames and then set
// released.
class ProbeDecoder final : public FrameDecoder {
  public:
    explicit ProbeDecoder(std::shared_ptr<Probe> probe) : m_probe(std::move(probe)) {}
    ~ProbeDecoder() override { m_probe->destroyed = true; }
    bool decode(std::span<const std::uint8_t> frame) override {
        std::unique_lock lock(m_probe->mutex);
        std::array<char, 16> name{};
        // A 16-byte buffer fits the longest thread name Linux allows, terminator included.
        pthread_getname_np(pthread_self(), name.data(), name.size());
        m_probe->thread_name = name.data();
        m_probe->thread_id = gettid();
        m_probe->decoded.push_back(frame.back());
        m_held = frame.back();
        if (m_probe->hold_first && m_probe->decoded.size() == 1) {
            m_probe->busy = true;
            m_probe->changed.notify_all();
            m_probe->changed.wait(lock, [&] { return m_probe->released; });
        }
        m_probe->changed.notify_all();
        return true;
    }
    std::optional<DecodedFrame> take_picture() override {
        if (!m_held) {
            return std::nullopt;
        }
        // exchange clears the held byte, so each decoded frame is converted at most once. The
        // picture is width by 1, made of white 4-byte pixels.
        const std::uint8_t width = *std::exchange(m_held, std::nullopt);
        std::lock_guard lock(m_probe->mutex);
        m_probe->converted.push_back(width);
        return DecodedFrame{std::vector<std::uint8_t>(std::size_t{width} * 4, 0xff), width, 1};
    }

  private:
    std::shared_ptr<Probe> m_probe;
    std::optional<std::uint8_t> m_held;
};

// Each call makes a new ProbeDecoder on the same Probe. The lambda holds its own shared_ptr, so
// the Probe stays alive while the factory or any decoder holds it.
DecoderFactory probe_factory(const std::shared_ptr<Probe>& probe) {
    return [probe]() -> support::Result<std::unique_ptr<FrameDecoder>> {
        return std::make_unique<ProbeDecoder>(probe);
    };
}

TEST(DeviceSessionDecoder, FramesThatArriveWhileBusyAreAllDecodedAndOnlyTheNewestConverted) {
    auto probe = std::make_shared<Probe>();
    probe->hold_first = true;
    RequestEndpoint requests;
    SessionIdCounter ids;
    auto session = DeviceSession::open(device_id(0x42), ids, requests, probe_factory(probe));
    ASSERT_TRUE(session.has_value()) << session.error();
    const auto id = session->session_id();

    // Trace: frame 10 is decoded and held busy while 11, 12 and 13 arrive. Once released, all four
    // are decoded, but 11 and 12 are overwritten before conversion. So only 10 and 13 become
    // pictures, and the view ends on a 13 by 1 picture.
    session->apply_event(frame_event(id, 10));
    {
        std::unique_lock lock(probe->mutex);
        // wait_for with a predicate returns false only if kPatience runs out first.
        ASSERT_TRUE(probe->changed.wait_for(lock, device_test::kPatience, [&] { return probe->busy; }));
    }
    for (std::uint8_t marker : {11, 12, 13}) {
        session->apply_event(frame_event(id, marker));
    }
    {
        std::unique_lock lock(probe->mutex);
        probe->released = true;
        probe->changed.notify_all();
        ASSERT_TRUE(probe->changed.wait_for(lock, device_test::kPatience,
                                            [&] { return probe->decoded.size() >= 4; }));
    }
    // The view sees frame 13's picture last (frame 10's only if it looked in between).
    std::optional<DecodedFrame> picture;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            if (auto taken = session->take_picture()) {
                picture = std::move(taken);
            }
            return picture && picture->width == 13U;
        },
        device_test::kPatience));
    EXPECT_EQ(session->frame_size(), (FrameSize{13, 1}));
    // Once the newest picture is taken, nothing is left to take.
    EXPECT_FALSE(session->take_picture().has_value());
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->decoded, (std::vector<std::uint8_t>{10, 11, 12, 13}));
    EXPECT_EQ(probe->converted, (std::vector<std::uint8_t>{10, 13}));
    // The pictures leave the status at connecting, as no Connected event came.
    EXPECT_EQ(session->status(), support::WorkerStatus::connecting());
}

// The decoder thread wakes the window for each picture it hands over: the test looks for a
// picture only after a wake, so a picture without one would leave the wait to run out.
TEST(DeviceSessionDecoder, TheDecoderWakesTheWindowForEachPicture) {
    auto probe = std::make_shared<Probe>();
    RequestEndpoint requests;
    SessionIdCounter ids;
    test_support::WakeCounter woken;
    auto session = DeviceSession::open(device_id(0x42), ids, requests, probe_factory(probe), woken.wake());
    ASSERT_TRUE(session.has_value()) << session.error();
    // The second marker checks that a wake follows every picture, not only the first.
    for (const std::uint8_t marker : {21, 22}) {
        SCOPED_TRACE(static_cast<int>(marker));
        session->apply_event(frame_event(session->session_id(), marker));
        EXPECT_TRUE(woken.wait_until(
            [&] {
                const auto picture = session->take_picture();
                return picture && picture->width == marker;
            },
            device_test::kPatience));
    }
}

TEST(DeviceSessionDecoder, DroppingTheSessionEndsTheThreadAndReleasesTheDecoder) {
    auto probe = std::make_shared<Probe>();
    RequestEndpoint requests;
    SessionIdCounter ids;
    auto session = DeviceSession::open(device_id(0x42), ids, requests, probe_factory(probe));
    ASSERT_TRUE(session.has_value()) << session.error();
    session->apply_event(frame_event(session->session_id(), 7));
    ASSERT_TRUE(test_support::wait_until([&] { return session->take_picture().has_value(); },
                                         device_test::kPatience));
    std::string task;
    {
        std::lock_guard lock(probe->mutex);
        // The decoding thread carries kDecoderThreadName and is not the test thread. Its entry
        // under /proc/self/task exists only while that thread lives.
        EXPECT_EQ(probe->thread_name, kDecoderThreadName);
        EXPECT_NE(probe->thread_id, gettid());
        task = "/proc/self/task/" + std::to_string(probe->thread_id);
    }
    ASSERT_TRUE(std::filesystem::exists(task));
    // Assigning a failure destroys the session, which must destroy the decoder and end its thread.
    // Both are polled, since the thread finishes on its own time.
    session = support::fail("dropped");
    EXPECT_TRUE(test_support::wait_until([&] { return probe->destroyed.load(); }, device_test::kPatience));
    EXPECT_TRUE(
        test_support::wait_until([&] { return !std::filesystem::exists(task); }, device_test::kPatience))
        << "the decoder thread is still alive";
}

TEST(DeviceSessionDecoder, ADecoderThatCannotBeMadeReportsUnavailableAtTheFirstFrame) {
    RequestEndpoint requests;
    SessionIdCounter ids;
    DecoderFactory failing = []() -> support::Result<std::unique_ptr<FrameDecoder>> {
        return support::fail("no decoder here");
    };
    auto session = DeviceSession::open(device_id(0x42), ids, requests, failing);
    ASSERT_TRUE(session.has_value()) << session.error();
    // open() succeeds even though the factory fails. The failure shows as decoder_running()
    // turning false, and the first frame, even after Connected, sets the unavailable failure.
    ASSERT_TRUE(
        test_support::wait_until([&] { return !session->decoder_running(); }, device_test::kPatience));
    session->apply_event({session->session_id(), DeviceEvent::Connected{100, 100}});
    session->apply_event(frame_event(session->session_id(), 1));
    EXPECT_EQ(session->status(), support::WorkerStatus::failed("Pemu frame decoder is unavailable"));
}

} // namespace
