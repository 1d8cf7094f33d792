/*
 * Implements the single-line editor on top of TextBoundaries and TextRenderer. Text from outside
 * passes through one_line before it reaches m_text, and typed or pasted text also passes through
 * the filter. Every change to m_text ends with text_replaced, so word and caret boundaries match
 * the new bytes. handle_event routes keys to handle_key, which passes them on to handle_command or
 * handle_named; compositions go to m_preedit, and presses and moves go to the selection logic.
 * Each consumed event reruns update_view. In a masked field shown_index and text_index translate
 * between text bytes and the three-byte bullets drawn in their place.
 */
#include "platform/ui/TextInput.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/ui/Theme.h"
#include "support/Utf8.h"

namespace pemu_ui {

namespace {

// Declared ahead so set_text can zero its temporary copy; the definition sits with the masking
// helpers below.
void zero(std::string& text);

/// Line and paragraph separators: line breaks that are not control characters.
bool is_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

/// Text from outside made fit for one line: valid UTF-8, line breaks dropped (a pasted
/// "host\n" is "host", and so is "host" with a Unicode line or paragraph separator), tabs as
/// spaces, other control characters dropped.
std::string one_line(std::string_view incoming) {
    // The text is repaired first, so decode_utf8 only ever steps over valid sequences; each step
    // advances by the decoded length, so "a\tb\n" becomes "a b".
    const std::string repaired = support::repair_utf8(incoming);
    std::string out;
    out.reserve(repaired.size());
    for (std::size_t i = 0; i < repaired.size();) {
        const support::Utf8Decoded d = support::decode_utf8(repaired, i);
        const char32_t c = d.scalar;
        if (c == U'\t') {
            out.push_back(' ');
        } else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !is_separator(c)) {
            // The character's original bytes are copied rather than re-encoded from the scalar.
            out.append(repaired, i, d.length);
        }
        i += d.length;
    }
    return out;
}

// With no filter the text passes unchanged. Otherwise each decoded scalar is tested and its whole
// byte sequence is kept or dropped, so with a digits-only filter "80a8" becomes "808".
std::string filtered(std::string_view text, const TextInput::Filter& keep) {
    if (!keep) {
        return std::string(text);
    }
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const support::Utf8Decoded d = support::decode_utf8(text, i);
        if (keep(d.scalar)) {
            out.append(text.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

/// `text` cut to at most `limit` bytes on a character boundary.
std::string_view capped(std::string_view text, std::size_t limit) {
    // Returns a view into `text`, so the caller's string must outlive it. The cut moves back to a
    // boundary, so with limit 4 the string "ab€" (5 bytes) becomes "ab", not a broken "ab" plus
    // two bytes.
    if (text.size() <= limit) {
        return text;
    }
    return text.substr(0, support::floor_utf8_boundary(text, limit));
}

} // namespace

TextInput TextInput::local() { return TextInput(); }

// Rvalue-qualified so it chains on a temporary, as in local().with_placeholder(...), and moves the
// whole input out.
TextInput TextInput::with_placeholder(std::string placeholder) && {
    m_placeholder = std::move(placeholder);
    return std::move(*this);
}

void TextInput::set_text(std::string_view text) {
    // Into the existing buffer, so a masked input's reserved room is kept.
    std::string cleaned = one_line(text);
    m_text.assign(capped(cleaned, kMaxTextBytes));
    // The cleaned copy may hold a password, so its buffer is zeroed before it is freed.
    zero(cleaned);
    m_preedit.clear();
    m_preedit_cursor = 0;
    // Boundaries are rebuilt before the caret is placed. Setting caret and anchor to the same end
    // index leaves no selection.
    text_replaced();
    m_cursor = m_anchor = m_text.size();
}

// Caret and anchor are set together so no selection survives, and flooring keeps the caret off the
// middle of a multibyte character.
void TextInput::set_cursor_pos(std::size_t index) { m_cursor = m_anchor = support::floor_utf8_boundary(m_text, index); }

std::pair<std::size_t, std::size_t> TextInput::selection() const {
    // After a leftward Shift extension the cursor sits before the anchor; cursor 2 and anchor 7
    // give {2, 7} either way round.
    return {std::min(m_cursor, m_anchor), std::max(m_cursor, m_anchor)};
}

std::string_view TextInput::selected_text() const {
    const auto [from, to] = selection();
    return std::string_view(m_text).substr(from, to - from);
}

namespace {
/// See TextInput::focus_changes; UI thread only, like every input.
std::uint64_t g_focus_changes = 0;
} // namespace

std::uint64_t TextInput::focus_changes() { return g_focus_changes; }

// Losing focus ends any drag and discards the composition. The global counter moves only on a real
// change, so repeated set_focused(true) calls leave it alone.
void TextInput::set_focused(bool focused) {
    if (!focused) {
        m_dragging = false;
        m_preedit.clear();
        m_preedit_cursor = 0;
    }
    if (focused != m_focused) {
        ++g_focus_changes;
    }
    m_focused = focused;
}

// Must run after every change to m_text, because caret moves, word deletion and word selection all
// query m_boundaries with byte indices into the current text.
void TextInput::text_replaced() { m_boundaries = TextBoundaries(m_text); }

TextStyle TextInput::style() const { return TextStyle{m_font_size, FontWeight::Regular, FontFamily::Sans, 0, 0}; }

namespace {

constexpr std::string_view kBullet = "\u2022";

// Continuation bytes have the form 10xxxxxx and every other byte starts a character, so counting
// starters counts characters: "é" (two bytes) counts as one.
bool starts_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U;
}

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_character));
}

void zero(std::string& text) {
    // Through a volatile pointer, so the writes are not dropped as dead stores.
    volatile char* bytes = text.data();
    // The loop runs to capacity, not size, so bytes left past the end by earlier, longer contents
    // are cleared too.
    for (std::size_t i = 0; i < text.capacity(); ++i) {
        bytes[i] = 0;
    }
    text.clear();
}

} // namespace

void TextInput::set_masked(bool masked) {
    m_masked = masked;
    // The text moves into a buffer reserved for kMaxTextBytes, the cap that set_text and insert
    // enforce. The old, smaller buffer is zeroed first, and after the swap `roomy` holds it and
    // frees it.
    if (masked && m_text.capacity() < kMaxTextBytes) {
        std::string roomy;
        roomy.reserve(kMaxTextBytes);
        roomy.assign(m_text);
        zero(m_text);
        m_text.swap(roomy);
    }
}

void TextInput::wipe() {
    zero(m_text);
    zero(m_preedit);
    m_preedit_cursor = 0;
    m_cursor = m_anchor = 0;
    // The drag word holds byte indices into the erased text, so it must go along with the text.
    m_drag_word.reset();
    text_replaced();
}

std::size_t TextInput::shown_index(std::size_t index) const {
    if (!m_masked) {
        return index;
    }
    // Each character becomes one bullet of three bytes; for "aéb", byte 3 (after "aé") counts two
    // characters and maps to shown byte 6.
    return characters(std::string_view(m_text).substr(0, index)) * kBullet.size();
}

std::size_t TextInput::text_index(std::size_t shown) const {
    if (!m_masked) {
        return shown;
    }
    // Reverses shown_index: shown byte 6 asks for the third character, which the walk over "aéb"
    // finds at byte 3. Positions past the last bullet map to the end of the text.
    std::size_t wanted = shown / kBullet.size();
    for (std::size_t i = 0; i < m_text.size(); ++i) {
        if (starts_character(m_text[i])) {
            if (wanted == 0) {
                return i;
            }
            --wanted;
        }
    }
    return m_text.size();
}

std::size_t TextInput::shown_caret() const {
    if (!m_masked) {
        // The composition is spliced in at m_cursor, so the shown caret is the cursor plus the
        // caret offset inside the composition.
        return m_cursor + m_preedit_cursor;
    }
    return shown_index(m_cursor) +
           characters(std::string_view(m_preedit).substr(0, m_preedit_cursor)) * kBullet.size();
}

std::string TextInput::shown_text() const {
    if (m_masked) {
        std::string bullets;
        // The composition is masked as well, so it adds bullets too.
        const std::size_t count = characters(m_text) + characters(m_preedit);
        for (std::size_t i = 0; i < count; ++i) {
            bullets += kBullet;
        }
        return bullets;
    }
    if (m_preedit.empty()) {
        return m_text;
    }
    std::string shown = m_text;
    shown.insert(m_cursor, m_preedit);
    return shown;
}

Point TextInput::text_origin(TextRenderer& text) const {
    // Measuring an empty string gives one line's height in this style. The origin is shifted left
    // by the scroll and centred vertically: a rect 30 high with a 17 line puts the text 6.5 below
    // the top.
    const double line = text.measure_styled("", style()).height;
    return Point{m_rect.x0 - m_scroll, m_rect.y0 + (m_rect.height() - line) / 2};
}

std::size_t TextInput::index_at(Point position, TextRenderer& text) {
    const Point origin = text_origin(text);
    const double line = text.measure_styled("", style()).height;
    // Only the horizontal position matters on one line, wherever the pointer is vertically.
    if (m_masked) {
        // A masked field hit-tests its bullets, then converts the shown byte back to a byte of the
        // text.
        return text_index(text.index_at(shown_text(), style(), Point{position.x - origin.x, line / 2}));
    }
    return text.index_at(m_text, style(), Point{position.x - origin.x, line / 2});
}

void TextInput::update_view(TextRenderer& text) {
    const std::string shown = shown_text();
    const Rect caret = text.caret_rect(shown, style(), shown_caret());
    const double view = m_rect.width();
    // A view no wider than the caret cannot show a scrolled caret, so scrolling is switched off.
    if (view <= kCaretWidth) {
        m_scroll = 0;
    } else {
        // A caret past the right edge scrolls it to the edge. With view 100, caret x 150 and
        // scroll 0, 150 > 98.5 gives scroll 51.5, which leaves the caret at 98.5.
        if (caret.x0 - m_scroll > view - kCaretWidth) {
            m_scroll = caret.x0 - view + kCaretWidth;
        }
        if (caret.x0 - m_scroll < 0) {
            m_scroll = caret.x0;
        }
        // Text that got shorter pulls back into view instead of leaving empty space.
        const double widest = text.measure_styled(shown, style()).width + kCaretWidth - view;
        m_scroll = std::clamp(m_scroll, 0.0, std::max(0.0, widest));
    }
    const Point origin = text_origin(text);
    // Stored in window coordinates with the caret's fixed width, for caret_rect and draw.
    m_caret = Rect{origin.x + caret.x0, origin.y + caret.y0, origin.x + caret.x0 + kCaretWidth, origin.y + caret.y1};
}

std::optional<Rect> TextInput::caret_rect() const {
    if (!m_focused) {
        return std::nullopt;
    }
    return m_caret;
}

CursorShape TextInput::cursor_at(Point point) const {
    return m_rect.contains(point) ? CursorShape::IBeam : CursorShape::Arrow;
}

// Extending keeps the anchor where it was, so the selection grows from it.
void TextInput::move_caret(std::size_t to, bool extend) {
    m_cursor = to;
    if (!extend) {
        m_anchor = to;
    }
}

bool TextInput::erase(std::size_t from, std::size_t to) {
    // An empty or reversed range changes nothing and reports no change.
    if (from >= to) {
        return false;
    }
    m_text.erase(from, to - from);
    text_replaced();
    m_cursor = m_anchor = from;
    return true;
}

bool TextInput::delete_selection() {
    const auto [from, to] = selection();
    return erase(from, to);
}

bool TextInput::insert(std::string_view incoming) {
    const std::string cleaned = filtered(one_line(incoming), m_filter);
    const auto [from, to] = selection();
    // The selected bytes count as free because they are replaced: a 4090-byte text with 10
    // selected leaves room for 16.
    const std::size_t room = kMaxTextBytes - (m_text.size() - (to - from));
    const std::string_view fitted = capped(cleaned, room);
    if (fitted.empty()) {
        // Nothing survived (a refused character, a full field): the selection stays.
        return false;
    }
    m_text.replace(from, to - from, fitted);
    text_replaced();
    // Caret and anchor go to just after the inserted bytes, with no selection.
    m_cursor = m_anchor = from + fitted.size();
    return true;
}

// Movement keys return consumed without a change. Backspace and Delete report whether anything was
// erased. Other named keys return an empty response so handle_key can still try their text.
TextInputResponse TextInput::handle_named(NamedKey key, bool command, bool shift) {
    const auto [from, to] = selection();
    const bool has_selection = from != to;
    switch (key) {
    case NamedKey::ArrowLeft:
        // With a selection and no Shift, Left collapses to the selection's start instead of
        // moving.
        if (has_selection && !shift) {
            move_caret(from, false);
        } else {
            move_caret(command ? m_boundaries.previous_word_start(m_cursor) : m_boundaries.previous_caret(m_cursor),
                       shift);
        }
        return {true, false};
    case NamedKey::ArrowRight:
        if (has_selection && !shift) {
            move_caret(to, false);
        } else {
            move_caret(command ? m_boundaries.next_word_end(m_cursor) : m_boundaries.next_caret(m_cursor), shift);
        }
        return {true, false};
    case NamedKey::Home: move_caret(0, shift); return {true, false};
    case NamedKey::End: move_caret(m_text.size(), shift); return {true, false};
    case NamedKey::Backspace:
        if (has_selection) {
            return {true, delete_selection()};
        }
        // With Command held, Backspace erases back to the previous word start, and Delete erases
        // forward to the next word end.
        return {true, erase(command ? m_boundaries.previous_word_start(m_cursor)
                                    : m_boundaries.backspace_from(m_cursor),
                            m_cursor)};
    case NamedKey::Delete:
        if (has_selection) {
            return {true, delete_selection()};
        }
        return {true, erase(m_cursor, command ? m_boundaries.next_word_end(m_cursor) : m_boundaries.next_caret(m_cursor))};
    default: return {};
    }
}

TextInputResponse TextInput::handle_command(const KeyEvent& key, Clipboard& clipboard) {
    const char letter = shortcut_letter(key);
    // Ctrl+Insert arrives here with no shortcut letter, which is why Insert counts as copy only
    // when letter is '\0'.
    const bool copy = letter == 'c' || key.key.is(NamedKey::Copy) || (key.key.is(NamedKey::Insert) && letter == '\0');
    // Select all leaves the anchor at 0 and the caret at the end.
    if (letter == 'a') {
        m_anchor = 0;
        m_cursor = m_text.size();
        return {true, false};
    }
    if (copy || letter == 'x' || key.key.is(NamedKey::Cut)) {
        if (m_masked) {
            return {true, false}; // a password never leaves the field
        }
        if (!selected_text().empty()) {
            clipboard.set_text(selected_text());
        }
        // Copy leaves the text alone, while cut also deletes the selection and reports whether it
        // did.
        return {true, copy ? false : delete_selection()};
    }
    if (letter == 'v' || key.key.is(NamedKey::Paste)) {
        // Paste goes through insert, so clipboard text is cleaned, filtered and capped like
        // typing.
        return {true, insert(clipboard.text())};
    }
    return {};
}

TextInputResponse TextInput::handle_key(const KeyEvent& key, TextRenderer& /*text*/, Clipboard& clipboard) {
    // Releases and repeats other than Pressed are never the input's.
    if (key.state != KeyState::Pressed) {
        return {};
    }
    const bool command = is_command(key.modifiers);
    if (!m_preedit.empty()) {
        // Keys whose text cleans down to nothing, such as a bare control character, do not count
        // as a commit.
        if (!command && key.text && !one_line(*key.text).empty()) {
            // The input method committed: its text replaces the composition.
            m_preedit.clear();
            m_preedit_cursor = 0;
            return {true, insert(*key.text)};
        }
        // While composing, editing keys belong to the input method, not to the text behind it.
        return {key.key.kind == LogicalKey::Kind::Named, false};
    }
    if (key.key.is(NamedKey::Copy) || key.key.is(NamedKey::Cut) || key.key.is(NamedKey::Paste)) {
        return handle_command(key, clipboard);
    }
    if (key.key.is(NamedKey::Insert) && (command || key.modifiers.shift)) {
        // The classic pair: Ctrl+Insert copies, Shift+Insert pastes.
        if (command) {
            return handle_command(key, clipboard);
        }
        return {true, insert(clipboard.text())};
    }
    // Command with a character key is always a shortcut; handle_command answers an unknown one
    // with an empty response.
    if (command && key.key.kind == LogicalKey::Kind::Character) {
        return handle_command(key, clipboard);
    }
    if (key.key.kind == LogicalKey::Kind::Named) {
        if (TextInputResponse named = handle_named(key.key.named, command, key.modifiers.shift)) {
            return named;
        }
    }
    // Plain typing. Keys whose text is only control characters, such as Enter, stay unconsumed for
    // the owner.
    if (!command && key.text && !one_line(*key.text).empty()) {
        return {true, insert(*key.text)};
    }
    return {};
}

TextInputResponse TextInput::handle_press(const PointerButtonEvent& press, TextRenderer& text) {
    // A release is checked before the position test, so it ends a drag wherever it happens; it is
    // consumed only if a drag was running.
    if (press.state == ButtonState::Released) {
        const bool was_dragging = m_dragging;
        m_dragging = false;
        return {was_dragging, false};
    }
    if (press.button != PointerButton::Primary || !m_rect.contains(press.position)) {
        return {};
    }
    // Focus is taken before the hit test, so a press also starts keyboard input.
    set_focused(true);
    const std::size_t index = index_at(press.position, text);
    // A triple click selects all without starting a drag, so later moves leave the selection
    // alone.
    if (press.clicks >= 3) {
        m_anchor = 0;
        m_cursor = m_text.size();
        m_dragging = false;
        m_drag_word.reset();
    } else if (press.clicks == 2) {
        const auto word = m_boundaries.word_at(index);
        m_anchor = word.first;
        m_cursor = word.second;
        // The double-clicked word is kept for handle_move to grow the selection from.
        m_drag_word = word;
        m_dragging = true;
    } else {
        // Shift+click extends the selection from where it was anchored.
        move_caret(index, press.modifiers.shift);
        m_drag_word.reset();
        m_dragging = true;
    }
    return {true, false};
}

TextInputResponse TextInput::handle_move(Point position, TextRenderer& text) {
    if (!m_dragging) {
        return {};
    }
    const std::size_t index = index_at(position, text);
    if (!m_drag_word) {
        // In a single-click drag only the cursor follows the pointer, while the anchor stays where
        // the press was.
        m_cursor = index;
        return {true, false};
    }
    // Word by word: the double-clicked word stays selected and the far end snaps to words.
    const auto [word_from, word_to] = *m_drag_word;
    // Dragging left of the word anchors at the word's end and snaps to the start of the word under
    // the pointer. Dragging right anchors at its start and never ends before the word's own end.
    if (index < word_from) {
        m_anchor = word_to;
        m_cursor = m_boundaries.word_at(index).first;
    } else {
        m_anchor = word_from;
        m_cursor = std::max(word_to, m_boundaries.word_at(index).second);
    }
    return {true, false};
}

TextInputResponse TextInput::handle_event(const Event& event, TextRenderer& text, Clipboard& clipboard) {
    TextInputResponse response;
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        if (m_focused) {
            response = handle_key(*key, text, clipboard);
        }
    } else if (const auto* editing = std::get_if<TextEditing>(&event)) {
        if (m_focused) {
            // The composition is cleaned like text, and its caret is clamped into it and floored
            // to a character boundary.
            m_preedit = one_line(editing->text);
            m_preedit_cursor = support::floor_utf8_boundary(m_preedit, std::min(editing->cursor, m_preedit.size()));
            response = {true, false};
        }
    } else if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
        response = handle_press(*button, text);
    } else if (const auto* moved = std::get_if<PointerMoved>(&event)) {
        response = handle_move(moved->position, text);
    } else if (const auto* focus = std::get_if<FocusChanged>(&event); focus != nullptr && !focus->focused) {
        m_dragging = false;
    }
    // The view is refreshed only when the input took the event, so scroll and caret follow every
    // edit and move.
    if (response.consumed) {
        update_view(text);
    }
    return response;
}

void TextInput::draw(Scene& scene, TextRenderer& text) {
    const Colors& colors = Colors::dark();
    // Recomputed on each draw, so scroll and caret follow the current rectangle and font size even
    // without an event.
    update_view(text);
    const Point origin = text_origin(text);
    const TextStyle text_style = style();
    scene.push_clip(m_rect);
    if (m_text.empty() && m_preedit.empty()) {
        if (!m_placeholder.empty()) {
            // The placeholder starts at the rect's left edge, unscrolled, in the muted colour.
            text.draw_styled(scene, m_placeholder, Point{m_rect.x0, origin.y}, text_style, colors.muted_text);
        }
    } else {
        const std::string shown = shown_text();
        const auto [from, to] = selection();
        // The selection is painted only while focused and not composing; its ends are converted to
        // shown bytes so masked bullets line up.
        if (m_focused && from != to && m_preedit.empty()) {
            const Rect start = text.caret_rect(shown, text_style, shown_index(from));
            const Rect end = text.caret_rect(shown, text_style, shown_index(to));
            scene.fill(RectShape{Rect{origin.x + start.x0, origin.y + start.y0, origin.x + end.x0, origin.y + end.y1}},
                       with_alpha(colors.accent, 0.35));
        }
        text.draw_styled(scene, shown, origin, text_style, colors.strong_text);
        if (!m_preedit.empty()) {
            const std::size_t at = shown_index(m_cursor);
            // The composition's length in shown bytes: three per character when masked, its own
            // bytes otherwise.
            const std::size_t composed = m_masked ? characters(m_preedit) * kBullet.size() : m_preedit.size();
            const Rect start = text.caret_rect(shown, text_style, at);
            const Rect end = text.caret_rect(shown, text_style, at + composed);
            // The underline is one pixel high, drawn just above the bottom of the caret's line.
            const double y = origin.y + start.y1 - 1;
            scene.fill(RectShape{Rect{origin.x + start.x0, y, origin.x + end.x0, y + 1}}, colors.strong_text);
        }
    }
    if (m_focused) {
        scene.fill(RectShape{m_caret}, colors.strong_text);
    }
    scene.pop_clip();
}

} // namespace pemu_ui
