#include "device/DecoderLink.h"

#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>

namespace remote::device {

namespace {

void publish(const DecoderShared& shared, DecodedFrame picture) {
    std::optional<DecodedFrame> replaced(std::move(picture));
    shared.picture.with_locked([&](auto& slot) { slot.swap(replaced); });
    support::wake_if_set(shared.wake);
    // A picture the view never took is freed here, outside the lock.
}

} // namespace

void run_decoder_loop(support::Receiver<WakeToken> wake, DecoderShared shared, DecoderFactory factory) {
    // Nothing may escape a thread's entry point; any failure simply stops the decoder, which
    // the UI thread notices through the flag.
    try {
        auto decoder = factory ? factory() : support::fail("no decoder");
        if (decoder) {
            while (wake.receive()) {
                for (const auto& frame : shared.frames.take_all()) {
                    (void)(*decoder)->decode(frame);
                }
                if (auto picture = (*decoder)->take_picture()) {
                    publish(shared, std::move(*picture));
                }
            }
        }
    } catch (...) {
    }
    shared.running->store(false);
}

support::Result<DecoderLink> start_decoder_thread(DecoderFactory factory, support::Wake wake) {
    auto [sender, receiver] = support::make_channel<WakeToken>(1);
    DecoderLink link{DecoderShared{}, std::move(sender)};
    link.shared.wake = std::move(wake);
    try {
        std::thread([receiver = std::move(receiver), shared = link.shared,
                     factory = std::move(factory)]() mutable {
            pthread_setname_np(pthread_self(), kDecoderThreadName);
            run_decoder_loop(std::move(receiver), std::move(shared), std::move(factory));
        }).detach();
    } catch (const std::system_error& error) {
        return support::fail("could not start Pemu frame decoder: " + error.code().message());
    }
    return link;
}

} // namespace remote::device
