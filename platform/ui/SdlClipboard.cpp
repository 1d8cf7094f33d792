#include "platform/ui/SdlClipboard.h"

#include <cstring>
#include <memory>

#include <SDL2/SDL_clipboard.h>
#include <SDL2/SDL_stdinc.h>

#include "support/Utf8.h"

namespace pemu_ui::sdl {

namespace {

/// Text SDL handed out (a copy the caller frees, empty when there is none), bounded and repaired.
std::string bounded_text(char* handed_out) {
    std::unique_ptr<char, decltype(&SDL_free)> raw(handed_out, &SDL_free);
    if (!raw) {
        return {};
    }
    constexpr std::size_t kCap = SdlClipboard::kMaxClipboardBytes;
    // Another program put this text there, of any size and any bytes: it is cut to the cap
    // first, on a character boundary, so only a bounded text is ever repaired or copied.
    const std::string_view held(raw.get(), ::strnlen(raw.get(), kCap + 1));
    const std::string_view kept = held.substr(0, support::floor_utf8_boundary(held, kCap));
    // Never pass on malformed UTF-8; repairing may lengthen it, so the cap applies again.
    std::string repaired = support::repair_utf8(kept);
    repaired.resize(support::floor_utf8_boundary(repaired, kCap));
    return repaired;
}

} // namespace

std::string SdlClipboard::text() const {
    return bounded_text(SDL_GetClipboardText());
}

void SdlClipboard::set_text(std::string_view text) {
    const std::string owned(text);
    SDL_SetClipboardText(owned.c_str());
}

std::string SdlClipboard::primary_text() const {
    return bounded_text(SDL_GetPrimarySelectionText());
}

void SdlClipboard::set_primary_text(std::string_view text) {
    const std::string owned(text);
    SDL_SetPrimarySelectionText(owned.c_str());
}

} // namespace pemu_ui::sdl
