#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"
#include "platform/ui/control/ControlFixture.h"
#include "platform/ui/control/ControlServer.h"
#include "platform/ui/control/ControlWaker.h"

namespace {

using namespace control_test;
using pemu_ui::control::ControlServer;
using pemu_ui::control::ControlWaker;

/// SDL's event queue with the dummy video driver, as the window loop has it without a display.
class SdlEvents {
  public:
    SdlEvents() : m_env("SDL_VIDEODRIVER", "dummy") { ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~SdlEvents() { SDL_Quit(); }
    SdlEvents(const SdlEvents&) = delete;
    SdlEvents& operator=(const SdlEvents&) = delete;
    bool ok = false;

  private:
    ScopedEnv m_env;
};

TEST(ControlWaker, AConnectingClientWakesABlockedEventWait) {
    SdlEvents sdl;
    ASSERT_TRUE(sdl.ok) << SDL_GetError();
    const Uint32 wake_type = SDL_RegisterEvents(1);
    ASSERT_NE(wake_type, static_cast<Uint32>(-1));
    test_support::TempDir dir;
    auto server = ControlServer::open_in(dir.path(), ::geteuid());
    ASSERT_TRUE(server);
    auto waker = ControlWaker::start(
        [wake_type] {
            SDL_Event event{};
            event.type = wake_type;
            SDL_PushEvent(&event);
        },
        (*server)->poll_set());
    ASSERT_TRUE(waker);

    TestTarget target;
    std::atomic<bool> answered{false};
    std::string answer;
    // The client runs beside the loop, as remote-ctl does; only the loop below serves it.
    std::thread client_thread([&] {
        Client c((*server)->socket_path(), [] {});
        c.send_text(R"({"id":1,"op":"hello"})"
                    "\n");
        answer = c.read_line().value_or("");
        answered = true;
    });
    int wakes = 0;
    const auto limit = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!answered && std::chrono::steady_clock::now() < limit) {
        SDL_Event event;
        // Blocks far longer than the test may take: only the waker's event ends the wait early.
        if (SDL_WaitEventTimeout(&event, 10000) != 0 && event.type == wake_type) {
            ++wakes;
            ASSERT_TRUE((*waker)->parked());
            (*server)->serve(target);
            (*waker)->resume((*server)->poll_set());
        }
    }
    client_thread.join();
    EXPECT_TRUE(answered);
    EXPECT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer;
    EXPECT_GE(wakes, 1);
    waker->reset();
}

TEST(ControlWaker, WakesOncePerResumeWhileADescriptorStaysReady) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    support::UniqueFd read_end(pipe_fds[0]);
    support::UniqueFd write_end(pipe_fds[1]);
    ASSERT_EQ(::write(write_end.get(), "x", 1), 1); // never read: the pipe stays readable
    std::atomic<int> wakes{0};
    auto waker = ControlWaker::start([&] { ++wakes; }, {pollfd{read_end.get(), POLLIN, 0}});
    ASSERT_TRUE(waker);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        test_support::wait_until([&] { return wakes >= round; }, kAnswerLimit);
        ASSERT_EQ(wakes, round);
        ASSERT_TRUE((*waker)->parked());
        // Parked, the waker stays quiet however long the loop takes before resuming it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(wakes, round);
        (*waker)->resume({pollfd{read_end.get(), POLLIN, 0}});
    }
    waker->reset(); // stopping joins the thread even while it polls
}

TEST(ControlWaker, ATimeoutWakesTheLoopWithoutAnyDescriptorReady) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    support::UniqueFd read_end(pipe_fds[0]);
    support::UniqueFd write_end(pipe_fds[1]); // never written: the pipe never becomes readable
    std::atomic<int> wakes{0};
    // Without a timeout nothing wakes it; work left for later (timeout 0) or an operation to
    // poll (a timeout) does.
    auto waker = ControlWaker::start([&] { ++wakes; }, {pollfd{read_end.get(), POLLIN, 0}}, 0);
    ASSERT_TRUE(waker);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        test_support::wait_until([&] { return wakes >= round; }, kAnswerLimit);
        ASSERT_EQ(wakes, round);
        ASSERT_TRUE((*waker)->parked());
        (*waker)->resume({pollfd{read_end.get(), POLLIN, 0}}, round == 1 ? 5 : -1);
    }
    waker->reset(); // stopping interrupts the endless wait
    EXPECT_EQ(wakes, 2);
}

} // namespace
