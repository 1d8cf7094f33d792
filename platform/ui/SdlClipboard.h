#pragma once

#include "platform/ui/Clipboard.h"

namespace pemu_ui::sdl {

/// The window system's clipboard through SDL; needs SDL's video subsystem. UI thread only.
class SdlClipboard final : public Clipboard {
public:
    [[nodiscard]] std::string text() const override;
    void set_text(std::string_view text) override;
};

} // namespace pemu_ui::sdl
