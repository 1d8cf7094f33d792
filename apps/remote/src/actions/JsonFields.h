#pragma once

// Reading and writing the externally tagged JSON form shared by document actions and
// operations. Internal to remote_actions; any thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/ConnectionProfile.h"
#include "actions/JsonValue.h"
#include "ssh/HostKeyIdentity.h"
#include "support/Result.h"

namespace remote::actions::json {

using Ordered = nlohmann::ordered_json;

/// The variant named by a payload: its name and, unless the payload was a bare string, the
/// value holding its fields.
struct TaggedValue {
    std::string name;
    const JsonValue* fields = nullptr;
};

/// Accepts a JSON string naming a variant, or an object with exactly one member whose name is
/// the variant. The name must be one of `names`.
[[nodiscard]] support::Result<TaggedValue> read_tagged(const JsonValue& root,
                                                       std::span<const std::string_view> names);

/// Checks that a field-less variant came without fields (a bare string, or null as value).
[[nodiscard]] support::Result<void> expect_no_fields(const TaggedValue& tagged);

/// Reads the fields of one record given as an object (unknown members ignored, duplicates of
/// known names refused) or as an array of the values in `names` order. The first failure is
/// kept; later reads then return defaults and the caller checks `error()` once at the end.
class FieldReader {
  public:
    FieldReader(const TaggedValue& tagged, std::initializer_list<std::string_view> names);
    FieldReader(const JsonValue& value, std::string_view owner,
                std::initializer_list<std::string_view> names);

    std::string text(std::string_view name);
    /// A text of at most `max_chars` characters (Unicode scalar values); a longer one is an
    /// error, so that one payload cannot commit the document to unbounded work.
    std::string text(std::string_view name, std::size_t max_chars);
    ConnectionId id(std::string_view name);
    bool flag(std::string_view name);
    std::uint16_t port(std::string_view name);
    ConnectionKind kind(std::string_view name);
    AuthMethod auth(std::string_view name);
    /// An optional member of the object form (the array form never has it): absent gives
    /// nothing, null an empty setting, otherwise one of "balanced", "lossless", "low".
    std::optional<std::optional<PictureQuality>> picture(std::string_view name);
    ssh::HostKeyIdentity identity(std::string_view name);

    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

  private:
    void check_shape();
    const JsonValue* field(std::string_view name);
    void fail_type(std::string_view name, const JsonValue& value, std::string_view expected);

    const JsonValue* m_value;
    std::string m_owner;
    std::vector<std::string_view> m_names;
    std::optional<std::string> m_error;
};

/// Reads one record of type `T` from the fields of `tagged` with `fill(reader, record)`
/// and wraps it in `Variant`, or fails with the reader's first error.
template <class Variant, class T, class Fill>
support::Result<Variant> read_record(const TaggedValue& tagged, std::initializer_list<std::string_view> names,
                                     Fill fill) {
    FieldReader reader(tagged, names);
    T record;
    fill(reader, record);
    if (reader.error()) {
        return support::fail(*reader.error());
    }
    return Variant(std::move(record));
}

/// The compact text of `value` (no spaces or line breaks). Invalid UTF-8 in a text is
/// replaced rather than raised, so encoding never fails.
std::string dump_compact(const Ordered& value);

/// An object with one member `name` holding `fields`.
Ordered tagged(std::string_view name, Ordered fields);

} // namespace remote::actions::json
