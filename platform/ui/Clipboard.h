#pragma once

// The system clipboard as the toolkit's widgets see it. UI thread only.

#include <string>
#include <string_view>

namespace pemu_ui {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    /// The clipboard's text, empty when it holds none (or only something that is not text).
    [[nodiscard]] virtual std::string text() const = 0;
    virtual void set_text(std::string_view text) = 0;
};

/// A clipboard that lives in memory: for tests and for headless rendering, which must never
/// touch the user's real clipboard.
class MemoryClipboard final : public Clipboard {
public:
    [[nodiscard]] std::string text() const override { return m_text; }
    void set_text(std::string_view text) override { m_text = std::string(text); }

private:
    std::string m_text;
};

} // namespace pemu_ui
