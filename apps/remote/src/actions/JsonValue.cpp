/*
 * Parses JSON text into a JsonValue tree through the library's SAX interface instead of its own
 * document type, so object members keep their order and their duplicates. parse_json runs
 * sax_parse over a Builder. Each scalar event becomes a JsonValue that is passed to add.
 * start_object and start_array push an empty container onto a stack, and the matching end event
 * pops it and adds it to its parent. The first value added while the stack is empty becomes the
 * root, and finish turns any failure or a missing root into an error.
 */
#include "actions/JsonValue.h"

#include <nlohmann/json.hpp>

namespace remote::actions {

namespace {

// Builds a JsonValue from the parser's events with an explicit stack, keeping duplicates.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return add(JsonValue{}); }
    bool boolean(bool value) override {
        JsonValue v;
        v.type = JsonValue::Type::Boolean;
        v.boolean = value;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        JsonValue v;
        v.type = JsonValue::Type::Integer;
        v.integer = value;
        return add(std::move(v));
    }
    // The library reports integers without a minus sign here and negative ones through
    // number_integer, so a whole number can arrive as either Unsigned or Integer.
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v;
        v.type = JsonValue::Type::Unsigned;
        v.unsigned_integer = value;
        return add(std::move(v));
    }
    bool number_float(number_float_t value, const string_t&) override {
        JsonValue v;
        v.type = JsonValue::Type::Float;
        v.floating = value;
        return add(std::move(v));
    }
    bool string(string_t& value) override {
        JsonValue v;
        v.type = JsonValue::Type::String;
        v.text = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t&) override {
        m_error = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return open(JsonValue::Type::Object); }
    // m_keys holds one slot per open container; the key waits in the innermost slot until its
    // value arrives, and add moves it into the member.
    bool key(string_t& value) override {
        m_keys.back() = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::Type::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        m_error = without_prefix(error.what());
        return false;
    }

    support::Result<JsonValue> finish(bool parsed) {
        // A false return from sax_parse, a message set by a callback, or text that never completed
        // a value all fail; only the first two carry a message, otherwise "incomplete JSON text"
        // is used.
        if (!parsed || !m_error.empty() || !m_root_set) {
            return support::fail(m_error.empty() ? std::string("incomplete JSON text") : m_error);
        }
        return std::move(m_root);
    }

  private:
    // The library's messages start with a bracketed identifier that means nothing to a reader.
    static std::string without_prefix(std::string message) {
        // For example "[x] bad token" becomes "bad token"; a message without a closing "] " is
        // left as it is.
        if (!message.empty() && message.front() == '[') {
            const auto end = message.find("] ");
            if (end != std::string::npos) {
                message.erase(0, end + 2);
            }
        }
        return message;
    }

    bool open(JsonValue::Type type) {
        // The stack holds only open containers, so with kMaxJsonDepth at 64 the 65th nested
        // bracket is refused and parsing stops.
        if (m_stack.size() >= kMaxJsonDepth) {
            m_error = "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        JsonValue v;
        v.type = type;
        m_stack.push_back(std::move(v));
        m_keys.emplace_back();
        return true;
    }

    bool close() {
        // The container is popped before add so that add sees its parent, or an empty stack when
        // it was the outermost value.
        JsonValue done = std::move(m_stack.back());
        m_stack.pop_back();
        m_keys.pop_back();
        return add(std::move(done));
    }

    bool add(JsonValue value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            m_root_set = true;
            return true;
        }
        JsonValue& parent = m_stack.back();
        if (parent.type == JsonValue::Type::Object) {
            // Members are appended and never looked up, so a repeated key yields two entries.
            parent.members.push_back(JsonMember{std::move(m_keys.back()), std::move(value)});
        } else {
            parent.items.push_back(std::move(value));
        }
        return true;
    }

    std::vector<JsonValue> m_stack;
    std::vector<std::string> m_keys;
    JsonValue m_root;
    bool m_root_set = false;
    std::string m_error;
};

} // namespace

std::string_view JsonValue::type_description() const {
    switch (type) {
    case Type::Null:
        return "null";
    case Type::Boolean:
        return "a boolean";
    case Type::Integer:
    case Type::Unsigned:
        return "an integer";
    case Type::Float:
        return "a floating-point number";
    case Type::String:
        return "a string";
    case Type::Array:
        return "an array";
    case Type::Object:
        return "an object";
    }
    return "null";
}

support::Result<JsonValue> parse_json(std::string_view text) {
    Builder builder;
    bool parsed = false;
    try {
        // The final true asks for strict parsing, so anything after the value other than white
        // space is an error.
        parsed = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& error) {
        // The SAX parser reports its own errors through the builder; anything thrown here is
        // exceptional (memory), and it must not leave this component as an exception.
        return support::fail(error.what());
    }
    return builder.finish(parsed);
}

} // namespace remote::actions
