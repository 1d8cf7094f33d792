// The JSON form of the trust store. nlohmann's ordered_json keeps members in the order they
// are written; its exceptions stay inside this file and become error sentences.

#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ssh/TrustStore.h"

namespace remote::ssh {

namespace {

using Json = nlohmann::ordered_json;

// Thrown by the parser callback when an object repeats a member; caught in parse_known_hosts.
struct DuplicateKey : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Finds a member by name and throws invalid_argument naming the path when it is absent. Members
// that are not looked up are ignored.
const Json& member(const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) {
        throw std::invalid_argument(fmt::format("{}: missing key \"{}\"", where, key));
    }
    return *it;
}

// Present is not enough: a number or null under `key` fails with "expected a string" at that path.
std::string string_member(const Json& object, const char* key, const std::string& where) {
    const Json& value = member(object, key, where);
    if (!value.is_string()) {
        throw std::invalid_argument(fmt::format("{}.{}: expected a string", where, key));
    }
    return value.get<std::string>();
}

// Checks the unsigned and the signed integer kinds in turn. 22 gives 22; -1, 70000 and 22.0 all
// throw.
std::uint16_t port_member(const Json& object, const std::string& where) {
    const Json& value = member(object, "port", where);
    constexpr std::int64_t kMaxPort = 65535;
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxPort)) {
        return static_cast<std::uint16_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= kMaxPort) {
        return static_cast<std::uint16_t>(value.get<std::int64_t>());
    }
    throw std::invalid_argument(fmt::format("{}.port: expected an integer from 0 to 65535", where));
}

// Used for both the entry and its identity so that messages name the exact level, such as
// "entries[3].identity: expected an object".
void require_object(const Json& value, const std::string& where) {
    if (!value.is_object()) {
        throw std::invalid_argument(where + ": expected an object");
    }
}

// The `where` prefix threads through each check, so a missing algorithm in the fourth entry reads
// "entries[3].identity: missing key \"algorithm\"".
KnownHostEntry entry_from_json(const Json& value, const std::string& where) {
    require_object(value, where);
    KnownHostEntry entry;
    entry.host = string_member(value, "host", where);
    entry.port = port_member(value, where);
    const Json& identity = member(value, "identity", where);
    require_object(identity, where + ".identity");
    entry.identity.algorithm = string_member(identity, "algorithm", where + ".identity");
    entry.identity.fingerprint = string_member(identity, "fingerprint", where + ".identity");
    return entry;
}

// The root must be an object whose "entries" member is an array. An empty array gives an empty
// store, and entries keep their file order.
KnownHosts known_hosts_from_json(const Json& root) {
    require_object(root, "known hosts");
    const Json& entries = member(root, "entries", "known hosts");
    if (!entries.is_array()) {
        throw std::invalid_argument("known hosts.entries: expected an array");
    }
    KnownHosts store;
    store.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        store.entries.push_back(entry_from_json(entries[i], fmt::format("entries[{}]", i)));
    }
    return store;
}

} // namespace

// ordered_json writes members in insertion order, so every entry reads host, port, identity,
// indented by two spaces.
support::Result<std::string> serialize_known_hosts(const KnownHosts& store) {
    Json entries = Json::array();
    for (const auto& entry : store.entries) {
        Json identity = Json::object();
        identity["algorithm"] = entry.identity.algorithm;
        identity["fingerprint"] = entry.identity.fingerprint;
        Json item = Json::object();
        item["host"] = entry.host;
        item["port"] = entry.port;
        item["identity"] = std::move(identity);
        entries.push_back(std::move(item));
    }
    Json root = Json::object();
    root["entries"] = std::move(entries);
    try {
        // dump can throw, for instance on a string that is not valid UTF-8. That exception becomes
        // the failure text here.
        return root.dump(2);
    } catch (const std::exception& error) {
        return support::fail(error.what());
    }
}

support::Result<KnownHosts> parse_known_hosts(std::string_view text) {
    // Each open object keeps the set of member names seen so far, so that a repeated name is
    // refused instead of silently keeping the last value.
    std::vector<std::set<std::string>> open_objects;
    // Returning true keeps every parsed value, so this callback only watches for duplicates and
    // never filters anything.
    const Json::parser_callback_t detect_duplicates = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        // Nested objects push their own set, so the same name in different objects is allowed.
        case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
            break;
        case Json::parse_event_t::key:
            // A false insert result means the name was already seen in this object. For example,
            // {"host":"a","host":"b"} throws "duplicate key \"host\"".
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                throw DuplicateKey(fmt::format("duplicate key \"{}\"", parsed.get<std::string>()));
            }
            break;
        default: break;
        }
        return true;
    };
    try {
        // Syntax errors, DuplicateKey and the invalid_argument checks all surface as exceptions
        // here.
        const Json root = Json::parse(text.begin(), text.end(), detect_duplicates);
        return known_hosts_from_json(root);
    } catch (const std::exception& error) {
        // Each exception's what() becomes the error sentence handed back to the caller.
        return support::fail(error.what());
    }
}

} // namespace remote::ssh
