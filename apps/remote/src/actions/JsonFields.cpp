/*
 * Decodes and encodes the externally tagged JSON in which each variant is either a bare name or an
 * object with one member holding its fields. `read_tagged` splits a payload into the variant name
 * and a pointer to that member's value. A `FieldReader` built on that value checks its shape once;
 * its typed accessors then read fields by name, and the first failure is stored in `m_error`.
 * After that, every accessor returns a default, so callers read all fields and check `error()`
 * once at the end. On the writing side, `tagged` builds the one-member object and `dump_compact`
 * serialises it.
 */
#include "actions/JsonFields.h"

#include <algorithm>

#include <fmt/format.h>

namespace remote::actions::json {

namespace {

// Produces the quoted list used in error text: {"Ssh", "Vnc"} becomes `"Ssh", "Vnc"`.
std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : ", ");
        out += fmt::format("\"{}\"", names[i]);
    }
    return out;
}

// The name is taken by value so it can be moved into the result. Matching is exact and
// case-sensitive.
support::Result<std::string> check_name(std::string name, std::span<const std::string_view> names) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return support::fail(fmt::format("unknown variant \"{}\", expected one of {}", name, one_of(names)));
    }
    return name;
}

} // namespace

support::Result<TaggedValue> read_tagged(const JsonValue& root, std::span<const std::string_view> names) {
    // A bare string gives a null `fields` pointer. `expect_no_fields` accepts that, while the
    // tagged `FieldReader` constructor refuses it.
    if (root.type == JsonValue::Type::String) {
        auto name = check_name(root.text, names);
        if (!name) {
            return support::fail(name.error());
        }
        return TaggedValue{std::move(*name), nullptr};
    }
    if (root.type != JsonValue::Type::Object) {
        return support::fail(
            fmt::format("invalid type: {}, expected a variant name or an object naming the variant",
                        root.type_description()));
    }
    // Both {} and {"A":…, "B":…} are refused; only a single member can name the variant.
    if (root.members.size() != 1) {
        return support::fail(
            fmt::format("invalid value: an object with {} members, expected exactly one member "
                        "naming the variant",
                        root.members.size()));
    }
    auto name = check_name(root.members.front().first, names);
    if (!name) {
        return support::fail(name.error());
    }
    // The pointer refers into `root`, so `root` must outlive the returned value and any
    // `FieldReader` built from it.
    return TaggedValue{std::move(*name), &root.members.front().second};
}

support::Result<void> expect_no_fields(const TaggedValue& tagged) {
    // A bare name and an explicit null both pass, while {"Foo": {}} fails because an empty object
    // is still an object.
    if (tagged.fields != nullptr && tagged.fields->type != JsonValue::Type::Null) {
        return support::fail(fmt::format("invalid type: {}, the variant \"{}\" has no fields",
                                         tagged.fields->type_description(), tagged.name));
    }
    return {};
}

FieldReader::FieldReader(const TaggedValue& tagged, std::initializer_list<std::string_view> names)
    : m_value(tagged.fields), m_owner(tagged.name), m_names(names) {
    // `check_shape` is skipped because `m_value` is null; with `m_error` set, `field` returns
    // before it ever dereferences `m_value`.
    if (m_value == nullptr) {
        m_error =
            fmt::format("invalid type: a bare variant name, the variant \"{}\" needs its fields", m_owner);
        return;
    }
    check_shape();
}

// This constructor is used for nested records. `value` must outlive the reader, since only its
// address is kept.
FieldReader::FieldReader(const JsonValue& value, std::string_view owner,
                         std::initializer_list<std::string_view> names)
    : m_value(&value), m_owner(owner), m_names(names) {
    check_shape();
}

// For the array form the item count must equal the number of names, which is what lets `field`
// index by position. For the object form, only the known names are checked for duplicates; unknown
// members are ignored even if they repeat.
void FieldReader::check_shape() {
    if (m_value->type == JsonValue::Type::Array) {
        if (m_value->items.size() != m_names.size()) {
            m_error = fmt::format("invalid length {}, expected {} fields of {}", m_value->items.size(),
                                  m_names.size(), m_owner);
        }
        return;
    }
    if (m_value->type != JsonValue::Type::Object) {
        m_error = fmt::format("invalid type: {}, expected the fields of {} as an object or an array",
                              m_value->type_description(), m_owner);
        return;
    }
    for (auto name : m_names) {
        // Each name is counted across all members, so the cost is the number of names times the
        // number of members.
        const auto count = std::count_if(m_value->members.begin(), m_value->members.end(),
                                         [&](const auto& member) { return member.first == name; });
        if (count > 1) {
            m_error = fmt::format("duplicate field \"{}\" in {}", name, m_owner);
            return;
        }
    }
}

// Once any error is stored, this returns null, so every accessor falls back to its default.
const JsonValue* FieldReader::field(std::string_view name) {
    if (m_error) {
        return nullptr;
    }
    if (m_value->type == JsonValue::Type::Array) {
        // In the array form, a field's position is the index of its name in the constructor's
        // list. Callers pass only names from that list, so the index stays below `items.size()`,
        // which `check_shape` matched to that list.
        const auto at = std::find(m_names.begin(), m_names.end(), name) - m_names.begin();
        return &m_value->items[static_cast<std::size_t>(at)];
    }
    // Duplicates of known names were already refused, so the first match is the only one.
    for (const auto& [key, value] : m_value->members) {
        if (key == name) {
            return &value;
        }
    }
    // A missing member is an error here; only `picture` treats absence as allowed, and it does not
    // go through `field`.
    m_error = fmt::format("missing field \"{}\" in {}", name, m_owner);
    return nullptr;
}

void FieldReader::fail_type(std::string_view name, const JsonValue& value, std::string_view expected) {
    m_error = fmt::format("invalid type: {}, expected {} for \"{}\" in {}", value.type_description(),
                          expected, name, m_owner);
}

std::string FieldReader::text(std::string_view name) {
    const JsonValue* value = field(name);
    if (value == nullptr) {
        return {};
    }
    if (value->type != JsonValue::Type::String) {
        fail_type(name, *value, "a string");
        return {};
    }
    return value->text;
}

// Characters are counted after reading: "héllo" is 6 bytes, but 0xA9 in é is a continuation byte,
// so it counts as 5.
std::string FieldReader::text(std::string_view name, std::size_t max_chars) {
    std::string value = text(name);
    // The JSON reader accepts only valid UTF-8, so every byte that is not a continuation byte
    // starts one character.
    const auto chars = static_cast<std::size_t>(std::count_if(value.begin(), value.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u;
    }));
    // This checks `m_error` so that a missing or mistyped field keeps its own, earlier message.
    if (!m_error && chars > max_chars) {
        m_error = fmt::format("invalid length: a text of {} characters, expected at most {} for \"{}\" in {}",
                              chars, max_chars, name, m_owner);
        return {};
    }
    return value;
}

ConnectionId FieldReader::id(std::string_view name) {
    const JsonValue* value = field(name);
    if (value == nullptr) {
        return {};
    }
    if (value->type != JsonValue::Type::String) {
        fail_type(name, *value, "a UUID string");
        return {};
    }
    auto parsed = support::Uuid::parse(value->text);
    if (!parsed) {
        m_error = fmt::format("invalid value: \"{}\" is not a formatted UUID, for \"{}\" in {}", value->text,
                              name, m_owner);
        return {};
    }
    return *parsed;
}

bool FieldReader::flag(std::string_view name) {
    const JsonValue* value = field(name);
    if (value == nullptr) {
        return false;
    }
    if (value->type != JsonValue::Type::Boolean) {
        fail_type(name, *value, "a boolean");
        return false;
    }
    return value->boolean;
}

// Both numeric types are accepted. A value of 70000 or -1 gets a range error showing that number,
// while "22" or 22.5 gets a type error.
std::uint16_t FieldReader::port(std::string_view name) {
    constexpr std::uint64_t kMaxPort = 65535;
    const JsonValue* value = field(name);
    if (value == nullptr) {
        return 0;
    }
    if (value->type == JsonValue::Type::Unsigned && value->unsigned_integer <= kMaxPort) {
        return static_cast<std::uint16_t>(value->unsigned_integer);
    }
    // Negative integers fail this test and fall through to the range error below.
    if (value->type == JsonValue::Type::Integer && value->integer >= 0 &&
        static_cast<std::uint64_t>(value->integer) <= kMaxPort) {
        return static_cast<std::uint16_t>(value->integer);
    }
    if (value->type == JsonValue::Type::Unsigned || value->type == JsonValue::Type::Integer) {
        const std::string shown = value->type == JsonValue::Type::Unsigned
                                      ? std::to_string(value->unsigned_integer)
                                      : std::to_string(value->integer);
        m_error = fmt::format("invalid value: {}, expected a port from 0 to 65535 for \"{}\" in {}", shown,
                              name, m_owner);
        return 0;
    }
    fail_type(name, *value, "a port number");
    return 0;
}

// Missing-field and wrong-type errors come from `text`. The unknown-name error is set only when
// that read succeeded, and `Ssh` is returned whenever the read fails.
ConnectionKind FieldReader::kind(std::string_view name) {
    const std::string text_value = text(name);
    ConnectionKind kind = ConnectionKind::Ssh;
    if (!m_error && !kind_from_payload_name(text_value, kind)) {
        m_error = fmt::format(
            "unknown variant \"{}\", expected one of \"Ssh\", \"Vnc\", \"Rdp\", \"Pemu\" for \"{}\" "
            "in {}",
            text_value, name, m_owner);
    }
    return kind;
}

// Members are scanned directly because absence is not an error here. Duplicates are detected in
// the scan itself, whatever names the constructor was given. An earlier error or the array form
// gives the same outer empty value as an absent member.
std::optional<std::optional<PictureQuality>> FieldReader::picture(std::string_view name) {
    if (m_error || m_value->type != JsonValue::Type::Object) {
        return std::nullopt;
    }
    const JsonValue* value = nullptr;
    for (const auto& [key, member] : m_value->members) {
        if (key != name) {
            continue;
        }
        if (value != nullptr) {
            m_error = fmt::format("duplicate field \"{}\" in {}", name, m_owner);
            return std::nullopt;
        }
        value = &member;
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->type == JsonValue::Type::Null) {
        // Built in place: GCC 12 at -O3 warns that a moved-in empty optional may be uninitialised.
        return std::optional<std::optional<PictureQuality>>(std::in_place, std::nullopt);
    }
    if (value->type != JsonValue::Type::String) {
        fail_type(name, *value, "a string or null");
        return std::nullopt;
    }
    PictureQuality picture = PictureQuality::Balanced;
    if (!picture_from_text(value->text, picture)) {
        m_error = fmt::format("unknown variant \"{}\", expected one of \"balanced\", \"lossless\", \"low\" "
                              "for \"{}\" in {}",
                              value->text, name, m_owner);
        return std::nullopt;
    }
    // A present setting is wrapped twice: the inner value is filled and the outer one says that
    // the member was present.
    return std::optional<PictureQuality>{picture};
}

AuthMethod FieldReader::auth(std::string_view name) {
    const std::string text_value = text(name);
    AuthMethod auth = AuthMethod::Password;
    if (!m_error && !auth_from_payload_name(text_value, auth)) {
        m_error = fmt::format("unknown variant \"{}\", expected one of \"Password\", \"PublicKey\", "
                              "\"DeviceIdentity\" for \"{}\" in {}",
                              text_value, name, m_owner);
    }
    return auth;
}

// Errors from the nested reader name "HostKeyIdentity". That reader accepts either an object or a
// two-item array [algorithm, fingerprint].
ssh::HostKeyIdentity FieldReader::identity(std::string_view name) {
    const JsonValue* value = field(name);
    if (value == nullptr) {
        return {};
    }
    FieldReader nested(*value, "HostKeyIdentity", {"algorithm", "fingerprint"});
    ssh::HostKeyIdentity identity;
    identity.algorithm = nested.text("algorithm");
    identity.fingerprint = nested.text("fingerprint");
    // A partly read identity is still returned, but the copied error makes the caller discard it.
    if (nested.error()) {
        m_error = *nested.error();
    }
    return identity;
}

std::string dump_compact(const Ordered& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `ordered_json` keeps insertion order; this object has exactly one member.
Ordered tagged(std::string_view name, Ordered fields) {
    Ordered out = Ordered::object();
    out[std::string(name)] = std::move(fields);
    return out;
}

} // namespace remote::actions::json
