/*
 * Plays a device for tests. Its pumping-thread calls and one detached worker thread share a State
 * through a shared_ptr and one mutex, so the worker can keep running after the device is
 * destroyed. Open, Close and take_events change the streams or the event queue under the lock and
 * then signal the condition variable. The worker connects streams whose delay has passed and makes
 * at most one frame per loop pass, encoding with the lock released. It then calls the wake hook,
 * or else sleeps until the next deadline. Frames stop once pending_frames reaches
 * kMaxPendingFrames and resume when take_events resets it.
 */
#include "platform/relay/LoopbackDevice.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/callstream/H264Encoder.h"
#include "platform/relay/TestPattern.h"

namespace pemu_ui::relay {

using Clock = std::chrono::steady_clock;
using pemu_callstream::encoder::H264Encoder;

// Every field is read and written only with mutex held; the worker's encoding works on copies
// taken under the lock.
struct LoopbackDevice::State {
    // One per open session; frame counts the frames made so far, and frame 0 is encoded as a key
    // frame.
    struct Stream {
        std::uint64_t id = 0;
        Clock::time_point connect_at;
        bool connected = false;
        Clock::time_point next_frame;
        std::uint64_t frame = 0;
    };

    Options options;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool worker_started = false;
    std::vector<Stream> streams;
    std::vector<DeviceEvent> events;
    // Frame events pushed since the last take_events; production pauses once this reaches
    // kMaxPendingFrames.
    std::size_t pending_frames = 0;
    bool holding_back = false;
    std::uint64_t frames_sent = 0;
    std::vector<RecordedInput> inputs;
    std::function<void()> wake;

    Stream* find(std::uint64_t id) {
        auto it = std::find_if(streams.begin(), streams.end(), [&](const Stream& s) { return s.id == id; });
        return it == streams.end() ? nullptr : &*it;
    }
    void remove(std::uint64_t id) {
        std::erase_if(streams, [&](const Stream& s) { return s.id == id; });
    }
    // Only Frame events count toward the limit and the total; Waiting, Connected and Disconnected
    // do not.
    void push(std::uint64_t id, decltype(DeviceEvent::value) value) {
        if (std::holds_alternative<DeviceEvent::Frame>(value)) {
            ++pending_frames;
            ++frames_sent;
        }
        events.push_back(DeviceEvent{id, std::move(value)});
    }
};

namespace {

using State = LoopbackDevice::State;

// The seed behind the loopback device's endpoint id; any fixed value serves.
constexpr std::uint8_t kSeedByte = 0x4c;

// Calls the wake hook without holding the lock, as the hook's contract allows it to run
// arbitrary (non-blocking) code.
void notify(State& state, std::unique_lock<std::mutex>& lock) {
    auto wake = state.wake;
    lock.unlock();
    if (wake) {
        wake();
    }
    lock.lock();
}

// Moves streams whose connect delay has passed to Connected. Returns whether any did.
bool connect_due(State& state, Clock::time_point now) {
    bool any = false;
    for (auto& stream : state.streams) {
        if (!stream.connected && now >= stream.connect_at) {
            stream.connected = true;
            // Makes the first frame due at once, so it follows Connected without waiting a period.
            stream.next_frame = now;
            state.push(stream.id, DeviceEvent::Connected{state.options.width, state.options.height});
            any = true;
        }
    }
    return any;
}

// The stream whose next frame is due, or nothing (also while the application is behind).
State::Stream* due_stream(State& state, Clock::time_point now) {
    if (state.pending_frames >= LoopbackDevice::kMaxPendingFrames) {
        return nullptr;
    }
    // Streams are scanned in the order they were opened, so when several are due the earliest
    // opened is served first; the caller makes one frame per call.
    for (auto& stream : state.streams) {
        if (stream.connected && now >= stream.next_frame) {
            return &stream;
        }
    }
    return nullptr;
}

// Whether a frame is due while the application has not taken the ones before it.
bool frame_held_back(const State& state, Clock::time_point now) {
    return state.pending_frames >= LoopbackDevice::kMaxPendingFrames &&
           std::any_of(state.streams.begin(), state.streams.end(),
                       [&](const State::Stream& s) { return s.connected && now >= s.next_frame; });
}

Clock::time_point next_deadline(const State& state, Clock::time_point now) {
    // Capped at one second, so the loop rechecks its state at least that often even with nothing
    // scheduled.
    auto deadline = now + std::chrono::seconds(1);
    for (const auto& stream : state.streams) {
        if (!stream.connected) {
            deadline = std::min(deadline, stream.connect_at);
        } else if (state.pending_frames < LoopbackDevice::kMaxPendingFrames || stream.next_frame > now) {
            // While the application is behind, the worker still wakes once when the next
            // frame falls due, to note that it holds it back; then it waits for a take.
            deadline = std::min(deadline, stream.next_frame);
        }
    }
    return deadline;
}

support::Result<std::vector<std::uint8_t>> encode_frame(std::map<std::uint64_t, H264Encoder>& encoders,
                                                        const LoopbackDevice::Options& options,
                                                        std::uint64_t id, std::uint64_t frame,
                                                        std::vector<std::uint8_t>& picture) {
    // Each session gets its own encoder, created on its first frame; a failure to create it is
    // returned like a failure to encode.
    auto it = encoders.find(id);
    if (it == encoders.end()) {
        auto encoder = H264Encoder::create({.width = options.width,
                                            .height = options.height,
                                            .frame_rate = options.frame_rate,
                                            .key_interval = options.key_interval});
        if (!encoder) {
            return support::fail(encoder.error());
        }
        it = encoders.emplace(id, std::move(*encoder)).first;
    }
    TestPattern::render(frame, options.width, options.height, picture);
    // frame == 0 forces a key frame at a session's start; the picture buffer is reused across
    // calls.
    return it->second.encode(picture, frame == 0);
}

// Produces one due frame, encoding without the lock held. Returns false if none was due.
bool produce_frame(State& state, std::unique_lock<std::mutex>& lock,
                   std::map<std::uint64_t, H264Encoder>& encoders, std::vector<std::uint8_t>& picture) {
    const auto now = Clock::now();
    State::Stream* stream = due_stream(state, now);
    if (stream == nullptr) {
        return false;
    }
    const std::uint64_t id = stream->id;
    const std::uint64_t frame = stream->frame++;
    // frame_rate is clamped to 1..240 in the constructor, so this never divides by zero; 30 fps
    // gives 33333 µs.
    const auto period = std::chrono::microseconds(1'000'000 / state.options.frame_rate);
    // Advancing from the previous due time rather than from now keeps the average rate even when
    // the worker wakes late: due at 0 and woken at 5 ms, the next frame is due at 33.3 ms.
    stream->next_frame += period;
    if (stream->next_frame < now) {
        // Far behind (a slow machine, a sanitizer): skip ahead rather than burst.
        stream->next_frame = now + period;
    }
    // A copy of the options, so encoding reads nothing of State while the lock is released.
    const auto options = state.options;
    lock.unlock();
    auto unit = encode_frame(encoders, options, id, frame, picture);
    lock.lock();
    // The stream pointer may no longer be valid once the lock was released, because the vector can
    // change, so the session is looked up again by id.
    if (state.find(id) == nullptr) {
        return true; // closed while encoding
    }
    // An encoding failure ends only this session; its encoder is dropped on the worker's next
    // pass.
    if (!unit) {
        state.push(id,
                   DeviceEvent::Disconnected{DisconnectReason::other("loopback device: " + unit.error())});
        state.remove(id);
    } else if (!unit->empty()) {
        state.push(id, DeviceEvent::Frame{std::move(*unit)});
    }
    return true;
}

void run_worker(const std::shared_ptr<State>& state) {
    pthread_setname_np(pthread_self(), "pemu-loopback");
    std::map<std::uint64_t, H264Encoder> encoders;
    std::vector<std::uint8_t> picture;
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        std::erase_if(encoders, [&](const auto& entry) { return state->find(entry.first) == nullptr; });
        bool produced = connect_due(*state, Clock::now());
        // produce_frame sits on the left of ||, so it runs even when a stream has just connected.
        produced = produce_frame(*state, lock, encoders, picture) || produced;
        // After any new event the wake hook runs and the loop repeats at once, so due frames are
        // worked off without sleeping.
        if (produced) {
            notify(*state, lock);
            continue;
        }
        const auto now = Clock::now();
        // Stays true until take_events clears it, even if the condition no longer holds on a later
        // pass.
        state->holding_back = state->holding_back || frame_held_back(*state, now);
        // Woken early by open, Close, take_events and the destructor; any wake-up simply repeats
        // the loop.
        state->changed.wait_until(lock, next_deadline(*state, now));
    }
}

} // namespace

LoopbackDevice::LoopbackDevice() : LoopbackDevice(Options{}) {}

LoopbackDevice::LoopbackDevice(const Options& options) : m_state(std::make_shared<State>()) {
    m_state->options = options;
    m_state->options.frame_rate = std::clamp(options.frame_rate, 1, 240);
}

// Clearing the wake hook keeps the worker from calling into the application once the device is
// gone; the detached thread is not joined and ends when it next checks stopping.
LoopbackDevice::~LoopbackDevice() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->wake = nullptr;
    }
    m_state->changed.notify_all();
}

pemu_endpoint::EndpointId LoopbackDevice::endpoint() {
    pemu_endpoint::EndpointId::Bytes seed{};
    seed.fill(kSeedByte);
    return pemu_endpoint::EndpointId::from_secret_seed(seed);
}

void LoopbackDevice::open(const DeviceRequest::Open& request) {
    std::unique_lock lock(m_state->mutex);
    // A second Open for a session that is already streaming is ignored, with no second Waiting.
    if (m_state->find(request.session_id) != nullptr) {
        return;
    }
    m_state->push(request.session_id, DeviceEvent::Waiting{});
    m_state->streams.push_back(
        {request.session_id, Clock::now() + m_state->options.connect_delay, false, {}, 0});
    // The worker is started once. If creating it fails, the session gets Waiting then
    // Disconnected, and worker_started stays false so the next Open tries again.
    if (!m_state->worker_started) {
        try {
            std::thread([state = m_state] { run_worker(state); }).detach();
            m_state->worker_started = true;
        } catch (const std::system_error& error) {
            m_state->remove(request.session_id);
            m_state->push(request.session_id,
                          DeviceEvent::Disconnected{DisconnectReason::other(
                              std::string("loopback device could not start: ") + error.code().message())});
        }
    }
    lock.unlock();
    m_state->changed.notify_all();
}

void LoopbackDevice::handle(const DeviceRequest& request) {
    if (const auto* open_request = std::get_if<DeviceRequest::Open>(&request.value)) {
        open(*open_request);
        return;
    }
    std::unique_lock lock(m_state->mutex);
    if (const auto* input = std::get_if<DeviceRequest::Input>(&request.value)) {
        // Input beyond kMaxRecordedInputs is dropped without any event.
        if (m_state->inputs.size() < kMaxRecordedInputs) {
            m_state->inputs.push_back({input->session_id, input->input});
        }
        return;
    }
    // Any request other than Open and Input ends the stream; for a session id that is not open it
    // changes nothing.
    m_state->remove(request.session_id());
    lock.unlock();
    m_state->changed.notify_all();
}

void LoopbackDevice::take_events(std::vector<DeviceEvent>& out) {
    {
        std::lock_guard lock(m_state->mutex);
        for (auto& event : m_state->events) {
            out.push_back(std::move(event));
        }
        m_state->events.clear();
        // Resetting the count and then notifying lets a worker held back at kMaxPendingFrames
        // resume producing.
        m_state->pending_frames = 0;
        m_state->holding_back = false;
    }
    m_state->changed.notify_all();
}

void LoopbackDevice::set_event_wake(std::function<void()> wake) {
    std::lock_guard lock(m_state->mutex);
    m_state->wake = std::move(wake);
}

std::vector<LoopbackDevice::RecordedInput> LoopbackDevice::received_inputs() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->inputs;
}

std::size_t LoopbackDevice::open_sessions() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->streams.size();
}

bool LoopbackDevice::holding_back_frames() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->holding_back;
}

std::uint64_t LoopbackDevice::frames_sent() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->frames_sent;
}

} // namespace pemu_ui::relay
