#include "platform/ui/SdlClipboard.h"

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
    // Another program put this text there: never pass on malformed UTF-8.
    return support::repair_utf8(raw.get());
}

void SdlClipboard::set_text(std::string_view text) {
    const std::string owned(text);
    SDL_SetClipboardText(owned.c_str());
}

} // namespace pemu_ui::sdl
