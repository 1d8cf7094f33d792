// The real window loop on a private Xvfb with a widget that shows live content, as a session
// page does: a source on another thread publishes a counter and wakes the window through the
// wake the loop hands the widget. The widget counts the loop's ticks and paints, so the test
// sees how often an idle live window wakes and whether each publication reaches the screen.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <SDL2/SDL.h>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TestSupport.h"
#include "fixtures/Xvfb.h"
#include "platform/doc/Persist.h"
#include "platform/ui/Descriptor.h"
#include "platform/ui/Widget.h"
#include "platform/ui/WindowLoop.h"

namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnv;

/// Every readiness wait gives up after this long and fails the test.
constexpr auto kReadyLimit = 20s;
/// How long the window is watched while its live content stays the same.
constexpr auto kIdlePeriod = 500ms;
/// An idle window still sees a few events of its own after the first paint (focus, exposure)
/// and may poll the document once; a window that polled its live content at frame pace would
/// tick about thirty times in the idle period.
constexpr int kIdleTickLimit = 5;
constexpr std::uint64_t kSteps = 5;
constexpr std::uint64_t kBurst = 1000;

/// What the widget and the test share; every field is guarded by `mutex`.
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    support::Wake wake;
    int ticks = 0;
    int paints = 0;
    std::uint64_t published = 0;
    std::uint64_t seen = 0;
    bool loop_ended = false;

    template <class Ready> bool wait_for(Ready ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kReadyLimit, ready);
    }
    int tick_count() {
        std::lock_guard lock(mutex);
        return ticks;
    }
    /// Publishes `value` as a live source does: the value first, then the wake.
    void publish(std::uint64_t value) {
        support::Wake w;
        {
            std::lock_guard lock(mutex);
            published = value;
            w = wake;
        }
        support::wake_if_set(w);
    }
};

/// A widget whose live content is the probe's counter. Like the session page, it asks to be
/// polled unless the window gave it a wake.
class LiveWidget final : public pemu_ui::Widget {
  public:
    explicit LiveWidget(std::shared_ptr<Probe> probe) : m_probe(std::move(probe)) {}

    [[nodiscard]] std::string_view type_name() const override { return "wake_test::LiveWidget"; }
    void attach_wake(support::Wake wake) override {
        std::lock_guard lock(m_probe->mutex);
        m_probe->wake = std::move(wake);
        m_wakes = true;
    }
    [[nodiscard]] bool wants_polling() const override { return !m_wakes; }
    void tick(pemu_ui::Clock::time_point /*now*/) override {
        std::lock_guard lock(m_probe->mutex);
        ++m_probe->ticks;
        if (m_probe->seen != m_probe->published) {
            m_probe->seen = m_probe->published;
            m_dirty = true;
        }
        m_probe->changed.notify_all();
    }
    [[nodiscard]] bool needs_repaint() const override { return m_dirty; }
    void clear_repaint() override { m_dirty = false; }
    void paint(pemu_ui::Scene& /*scene*/, pemu_ui::TextRenderer& /*text*/) override {
        std::lock_guard lock(m_probe->mutex);
        ++m_probe->paints;
        m_probe->changed.notify_all();
    }

  private:
    std::shared_ptr<Probe> m_probe;
    bool m_wakes = false;
    bool m_dirty = false;
};

struct Observed {
    bool started = false;
    int idle_ticks = 0;
    bool steps_seen = false;
    int step_ticks = 0;
    bool burst_seen = false;
    int burst_ticks = 0;
};

Observed drive(Probe& probe) {
    Observed observed;
    observed.started =
        probe.wait_for([&] { return probe.paints > 0 || probe.loop_ended; }) && !probe.loop_ended;
    if (!observed.started) {
        return observed;
    }
    const int before_idle = probe.tick_count();
    std::this_thread::sleep_for(kIdlePeriod);
    observed.idle_ticks = probe.tick_count() - before_idle;

    // One publication at a time, each waited for until a paint showed it.
    const int before_steps = probe.tick_count();
    observed.steps_seen = true;
    for (std::uint64_t step = 1; step <= kSteps && observed.steps_seen; ++step) {
        int paints = 0;
        {
            std::lock_guard lock(probe.mutex);
            paints = probe.paints;
        }
        probe.publish(step);
        observed.steps_seen = probe.wait_for([&] { return probe.seen == step && probe.paints > paints; });
    }
    observed.step_ticks = probe.tick_count() - before_steps;

    // A burst is gathered into a few ticks and ends with its last value on screen.
    const int before_burst = probe.tick_count();
    for (std::uint64_t value = kSteps + 1; value <= kSteps + kBurst; ++value) {
        probe.publish(value);
    }
    observed.burst_seen = probe.wait_for([&] { return probe.seen == kSteps + kBurst; });
    observed.burst_ticks = probe.tick_count() - before_burst;
    return observed;
}

TEST(WindowWake, AnIdleLiveWindowSleepsAndEveryPublicationWakesIt) {
    std::string why;
    auto xvfb = test_support::Xvfb::start({640, 480}, &why);
    ASSERT_TRUE(xvfb) << why;
    test_support::TempDir dir;
    for (const char* name : {"run", "config", "state", "data", "cache"}) {
        ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0700), 0) << name;
    }
    const std::string display = xvfb->display();
    const std::string no_bus = "unix:path=" + dir.file("no-bus");
    const ScopedEnv env[] = {
        {"DISPLAY", display.c_str()},
        {"SDL_VIDEODRIVER", "x11"},
        {"XDG_RUNTIME_DIR", dir.file("run").c_str()},
        {"XDG_CONFIG_HOME", dir.file("config").c_str()},
        {"XDG_STATE_HOME", dir.file("state").c_str()},
        {"XDG_DATA_HOME", dir.file("data").c_str()},
        {"XDG_CACHE_HOME", dir.file("cache").c_str()},
        {"HOME", dir.path().c_str()},
        {"NO_AT_BRIDGE", "1"},
        {"DBUS_SESSION_BUS_ADDRESS", nullptr},
        {"DBUS_SYSTEM_BUS_ADDRESS", no_bus.c_str()},
    };

    auto probe = std::make_shared<Probe>();
    pemu_ui::AppDescriptor descriptor;
    descriptor.app_id = "wake-test";
    descriptor.window_title = "Wake test";
    descriptor.construct = [probe](const pemu_ui::LaunchContext&) {
        return std::make_unique<LiveWidget>(probe);
    };
    descriptor.initial_window_size = [] { return pemu_ui::Size{320, 240}; };
    const std::string document = dir.file("document.sqlite");
    descriptor.open_document = [&document] { return pemu_ui::persist::open(document); };

    Observed observed;
    std::thread driver([&] {
        observed = drive(*probe);
        if (observed.started) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    });
    const auto ran = pemu_ui::launch::run_window(descriptor, pemu_ui::launch::LaunchOptions{});
    {
        std::lock_guard lock(probe->mutex);
        probe->loop_ended = true;
        probe->changed.notify_all();
    }
    driver.join();
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(observed.started) << "the window never painted";

    EXPECT_LE(observed.idle_ticks, kIdleTickLimit) << "an idle live window kept waking up";
    EXPECT_TRUE(observed.steps_seen) << "a publication was not painted";
    EXPECT_GE(observed.step_ticks, static_cast<int>(kSteps));
    EXPECT_TRUE(observed.burst_seen) << "the last value of a burst was not taken";
    EXPECT_LT(observed.burst_ticks, static_cast<int>(kBurst / 10)) << "a burst was not gathered";
}

} // namespace
