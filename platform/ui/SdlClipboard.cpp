#include "platform/ui/SdlClipboard.h"

#include <cstring>
#include <memory>

#include <SDL2/SDL_clipboard.h>
#include <SDL2/SDL_stdinc.h>

#include "support/Utf8.h"

namespace pemu_ui::sdl {

std::string SdlClipboard::text() const {
    // SDL hands out a copy that the caller frees, and an empty string when it has none.
    std::unique_ptr<char, decltype(&SDL_free)> raw(SDL_GetClipboardText(), &SDL_free);
    if (!raw) {
        return {};
    }
    // Another program put this text there, of any size and any bytes: it is cut to the cap
    // first, on a character boundary, so only a bounded text is ever repaired or copied.
    const std::string_view held(raw.get(), ::strnlen(raw.get(), kMaxClipboardBytes + 1));
    const std::string_view kept = held.substr(0, support::floor_utf8_boundary(held, kMaxClipboardBytes));
    // Never pass on malformed UTF-8; repairing may lengthen it, so the cap applies again.
    std::string repaired = support::repair_utf8(kept);
    repaired.resize(support::floor_utf8_boundary(repaired, kMaxClipboardBytes));
    return repaired;
}

void SdlClipboard::set_text(std::string_view text) {
    const std::string owned(text);
    SDL_SetClipboardText(owned.c_str());
}

} // namespace pemu_ui::sdl
