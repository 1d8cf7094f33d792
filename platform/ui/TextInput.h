#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/Clipboard.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"
#include "platform/ui/TextBoundaries.h"
#include "platform/ui/TextRenderer.h"

namespace pemu_ui {

/// What one event did to a text input.
struct TextInputResponse {
    bool consumed = false;     ///< the event was the input's (repaint it)
    bool text_changed = false; ///< the text itself changed (the owner copies it out)
    explicit operator bool() const { return consumed; }
};

/// A single-line text editor: typing and input-method composition, caret movement by
/// characters and words, selection by Shift and by dragging, double click for a word and
/// triple click for everything, the clipboard shortcuts, a placeholder, and horizontal
/// scrolling that keeps the caret in view. The text is always valid UTF-8 and one line; the
/// caret and selection are byte indices on character boundaries.
///
/// The owner places it (`apply_layout_external`), decides who has keyboard focus
/// (`set_focused`; a press inside the input also focuses it) and routes events to it. The
/// caret does not blink, so an idle field never asks for frames. UI thread only.
class TextInput {
public:
    /// Keeps or refuses one typed or pasted character.
    using Filter = std::function<bool(char32_t)>;

    /// An empty input, owned by its caller.
    static TextInput local();
    [[nodiscard]] TextInput with_placeholder(std::string placeholder) &&;

    void set_placeholder(std::string placeholder) { m_placeholder = std::move(placeholder); }
    [[nodiscard]] const std::string& placeholder() const { return m_placeholder; }

    /// Replaces the text (repaired to valid UTF-8, line breaks and control characters dropped,
    /// cut at kMaxTextBytes); the caret goes to the end, the selection and any composition end.
    void set_text(std::string_view text);
    [[nodiscard]] const std::string& text() const { return m_text; }
    /// Puts the caret at byte `index` (clamped, moved back to a character boundary) with no
    /// selection.
    void set_cursor_pos(std::size_t index);
    [[nodiscard]] std::size_t cursor_pos() const { return m_cursor; }
    /// The selected byte range, ordered; empty when start == end.
    [[nodiscard]] std::pair<std::size_t, std::size_t> selection() const;
    [[nodiscard]] std::string_view selected_text() const;
    /// The input method's composition shown at the caret, not yet part of the text.
    [[nodiscard]] const std::string& preedit() const { return m_preedit; }

    /// Typed and pasted characters pass through `filter` (the port field keeps digits only).
    void set_filter(Filter filter) { m_filter = std::move(filter); }
    /// A masked input (a password) paints a bullet for each character, refuses to copy or cut,
    /// and keeps its text in one buffer reserved up front, so editing leaves no copies of it
    /// behind in freed memory. `wipe()` clears it when the text has been used.
    void set_masked(bool masked);
    [[nodiscard]] bool masked() const { return m_masked; }
    /// Overwrites the text and any composition with zeros and empties them.
    void wipe();

    /// Text size in logical pixels (before the renderer's text scale), 14 unless set.
    void set_font_size(double size) { m_font_size = size; }

    /// The rectangle the text lives in; the owner draws any box around it.
    void apply_layout_external(const Rect& rect) { m_rect = rect; }
    [[nodiscard]] const Rect& rect() const { return m_rect; }

    void set_focused(bool focused);
    [[nodiscard]] bool focused() const { return m_focused; }
    /// How often any input of the process took or lost keyboard focus. The window resets the
    /// input method when this changes, so a composition is never carried into another field.
    /// UI thread only.
    [[nodiscard]] static std::uint64_t focus_changes();

    /// Handles one event in logical pixels. Keys, text and compositions are taken only while
    /// focused; a primary press inside the rectangle focuses, places the caret (1 click),
    /// selects a word (2) or everything (3); moves while the press lasts extend the selection,
    /// even outside the rectangle.
    TextInputResponse handle_event(const Event& event, TextRenderer& text, Clipboard& clipboard);

    /// Draws the text (or placeholder), selection, composition and caret, clipped to the rectangle.
    void draw(Scene& scene, TextRenderer& text);

    /// The caret in window coordinates as of the last draw or event, for the input method's
    /// candidate window; none while unfocused.
    [[nodiscard]] std::optional<Rect> caret_rect() const;
    /// How far the text is scrolled left to keep the caret in view.
    [[nodiscard]] double scroll_offset() const { return m_scroll; }
    /// The pointer shape over `point`: an I-beam over the input.
    [[nodiscard]] CursorShape cursor_at(Point point) const;

    static constexpr std::size_t kMaxTextBytes = 4096;
    static constexpr double kCaretWidth = 1.5;

private:
    TextInput() = default;

    TextInputResponse handle_key(const KeyEvent& key, TextRenderer& text, Clipboard& clipboard);
    TextInputResponse handle_command(const KeyEvent& key, Clipboard& clipboard);
    TextInputResponse handle_named(NamedKey key, bool command, bool shift);
    TextInputResponse handle_press(const PointerButtonEvent& press, TextRenderer& text);
    TextInputResponse handle_move(Point position, TextRenderer& text);

    /// Replaces the selection with `incoming` after cleaning and filtering it.
    bool insert(std::string_view incoming);
    bool erase(std::size_t from, std::size_t to);
    bool delete_selection();
    void move_caret(std::size_t to, bool extend);
    void text_replaced();

    [[nodiscard]] TextStyle style() const;
    /// The text as shown: the composition spliced in at the caret.
    [[nodiscard]] std::string shown_text() const;
    [[nodiscard]] std::size_t shown_caret() const;
    /// Where byte `index` of the text falls in the shown text (a bullet per character when masked).
    [[nodiscard]] std::size_t shown_index(std::size_t index) const;
    /// The byte of the text at byte `index` of the shown text.
    [[nodiscard]] std::size_t text_index(std::size_t shown) const;
    [[nodiscard]] Point text_origin(TextRenderer& text) const;
    std::size_t index_at(Point position, TextRenderer& text);
    /// Scrolls so the caret is in view and records the caret rectangle.
    void update_view(TextRenderer& text);

    std::string m_text;
    std::string m_placeholder;
    std::string m_preedit;
    std::size_t m_preedit_cursor = 0;
    TextBoundaries m_boundaries;
    std::size_t m_cursor = 0;
    std::size_t m_anchor = 0;
    Rect m_rect;
    double m_font_size = 14;
    double m_scroll = 0;
    Rect m_caret; ///< window coordinates
    bool m_focused = false;
    bool m_dragging = false;
    bool m_masked = false;
    /// Set while dragging after a double click: the selection grows by whole words from this one.
    std::optional<std::pair<std::size_t, std::size_t>> m_drag_word;
    Filter m_filter;
};

} // namespace pemu_ui
