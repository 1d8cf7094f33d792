/*
 * Renders a whole Document as one string by walking maps depth-first from the root, writing each
 * key with its value. Nested maps recurse, other objects are written as their text, and scalars go
 * through scalar_text, which tags each with its type so that int 1 and uint 1 print differently.
 * count_ops is a separate tally of one action in a change.
 */
#include "platform/doc/DocDump.h"

#include <fmt/format.h>

namespace doc_test {
namespace {

using namespace pemu_ui::doc;

// Each alternative gets a type tag; the final branch takes whatever alternative remains and reads
// it through .value as a counter.
std::string scalar_text(const ScalarValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) {
                return "null";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return fmt::format("str:\"{}\"", v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return fmt::format("int:{}", v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return fmt::format("uint:{}", v);
            } else if constexpr (std::is_same_v<T, double>) {
                return fmt::format("f64:{}", v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                return fmt::format("ts:{}", v.millis);
            } else {
                return fmt::format("counter:{}", v.value);
            }
        },
        value);
}

// Every entry, the last included, is followed by a comma: a root holding x = int 1 prints as
// {"x":int:1,}. The form only has to match for equal documents.
void dump_map(const Document& document, const ObjId& map, std::string& out) {
    out += "{";
    const auto keys = document.keys(map);
    for (const auto& key : *keys) {
        out += "\"" + key + "\":";
        // Both wrappers are dereferenced because each key comes from keys() just above and is
        // expected to hold a value.
        const auto value = **document.get(map, key);
        if (const auto* object = std::get_if<ObjectRef>(&value)) {
            if (object->type == ObjType::Map) {
                dump_map(document, object->id, out);
            } else {
                out += "text\"" + *document.text(object->id) + "\"";
            }
        } else {
            out += scalar_text(std::get<ScalarValue>(value));
        }
        out += ",";
    }
    out += "}";
}

} // namespace

std::string dump(const Document& document) {
    std::string out;
    dump_map(document, ObjId::root(), out);
    return out;
}

// Linear scan over every op in the change.
std::size_t count_ops(const Change& change, OpAction action) {
    std::size_t n = 0;
    for (const auto& op : change.ops) {
        n += op.action == action ? 1 : 0;
    }
    return n;
}

} // namespace doc_test
