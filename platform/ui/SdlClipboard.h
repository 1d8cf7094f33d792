#pragma once

#include <cstddef>

#include "platform/ui/Clipboard.h"

namespace pemu_ui::sdl {

/// The window system's clipboard and primary selection through SDL (2.26 or later for the
/// primary selection); needs SDL's video subsystem. UI thread only.
class SdlClipboard final : public Clipboard {
  public:
    /// The most text a read takes from either selection; more is cut on a character boundary.
    static constexpr std::size_t kMaxClipboardBytes = 1 << 20;

    [[nodiscard]] std::string text() const override;
    void set_text(std::string_view text) override;
    [[nodiscard]] std::string primary_text() const override;
    void set_primary_text(std::string_view text) override;
};

} // namespace pemu_ui::sdl
