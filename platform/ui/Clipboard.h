#pragma once

// The system clipboard as the toolkit's widgets see it. UI thread only.

#include <string>
#include <string_view>

namespace pemu_ui {

/// Two selections: the clipboard proper (what an explicit copy and paste use) and the primary
/// selection (what selecting text offers and a middle click pastes, on systems that have one).
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    /// The clipboard's text, empty when it holds none (or only something that is not text).
    [[nodiscard]] virtual std::string text() const = 0;
    virtual void set_text(std::string_view text) = 0;
    /// The primary selection's text, empty when there is none.
    [[nodiscard]] virtual std::string primary_text() const = 0;
    /// Offers `text` as the primary selection; the clipboard proper is left alone.
    virtual void set_primary_text(std::string_view text) = 0;
};

/// A clipboard that lives in memory, both selections apart: for tests and for headless
/// rendering, which must never touch the user's real clipboard.
class MemoryClipboard final : public Clipboard {
  public:
    [[nodiscard]] std::string text() const override { return m_text; }
    void set_text(std::string_view text) override { m_text = std::string(text); }
    [[nodiscard]] std::string primary_text() const override { return m_primary; }
    void set_primary_text(std::string_view text) override { m_primary = std::string(text); }

  private:
    std::string m_text;
    std::string m_primary;
};

} // namespace pemu_ui
