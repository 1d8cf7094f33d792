#pragma once

// Value types of the replicated document: identifiers of operations, objects and changes,
// scalar values, and the change records that replicas exchange.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/Uuid.h"

namespace pemu_ui::doc {

/// The identity of one replica (one device). Random, 16 bytes; its text form is the
/// lowercase hyphenated UUID form.
using ActorId = support::Uuid;

/// The id of one operation: a Lamport counter and the actor that made it. Ids are ordered
/// by counter, then by actor; among concurrent writes to one map key the greatest id wins.
struct OpId {
    std::uint64_t counter = 0;
    ActorId actor;

    friend constexpr auto operator<=>(const OpId&, const OpId&) = default;
};

/// The id of an object (map or text): the id of the operation that created it. The root map
/// has the id {0, nil actor}.
struct ObjId {
    OpId op;

    /// The root map of every document.
    static constexpr ObjId root() { return ObjId{}; }
    [[nodiscard]] constexpr bool is_root() const { return op == OpId{}; }

    friend constexpr auto operator<=>(const ObjId&, const ObjId&) = default;
};

/// The two kinds of object a map key can hold.
enum class ObjType : std::uint8_t { Map = 1, Text = 2 };

/// A point in time, in milliseconds since the Unix epoch.
struct Timestamp {
    std::int64_t millis = 0;
    friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

/// A counter scalar; its value is the sum of the initial value and every increment.
struct Counter {
    std::int64_t value = 0;
    friend constexpr auto operator<=>(const Counter&, const Counter&) = default;
};

/// The null scalar.
struct Null {
    friend constexpr auto operator<=>(const Null&, const Null&) = default;
};

/// A scalar value stored at a map key. The alternatives are distinct types, so
/// `ScalarValue{std::int64_t{22}}` is a signed integer and `ScalarValue{std::uint64_t{22}}`
/// an unsigned one; `ScalarValue{std::string("x")}` is a string.
using ScalarValue =
    std::variant<Null, std::string, std::int64_t, std::uint64_t, double, bool, Timestamp, Counter>;

/// An object held at a map key: its id and its type.
struct ObjectRef {
    ObjId id;
    ObjType type = ObjType::Map;
    friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

/// What a map key holds when it is present: an object or a scalar.
using Value = std::variant<ObjectRef, ScalarValue>;

/// Identifies one change: its actor and that actor's sequence number (1, 2, 3, ...).
struct ChangeId {
    ActorId actor;
    std::uint64_t seq = 0;

    friend constexpr auto operator<=>(const ChangeId&, const ChangeId&) = default;
};

/// What one operation does.
enum class OpAction : std::uint8_t {
    MakeMap = 1,    ///< create a map at `key` of map `obj`
    MakeText = 2,   ///< create a text object at `key` of map `obj`
    Put = 3,        ///< put `value` at `key` of map `obj`
    Delete = 4,     ///< delete `key` of map `obj` (removes the values listed in `pred`)
    Increment = 5,  ///< add `value` (a signed integer) to the counters listed in `pred`
    Insert = 6,     ///< insert `text` (one Unicode scalar, UTF-8) after element `elem` of `obj`
    Remove = 7,     ///< remove element `elem` of text `obj`
};

/// One operation of a change. Its own id is (change.start_op + index in the change, actor).
struct Op {
    OpAction action = OpAction::Put;
    ObjId obj;
    std::string key;             ///< map operations: the key
    std::vector<OpId> pred;      ///< map operations: the values this operation overwrites
    OpId elem;                   ///< text operations: reference element ({0, nil} = the start)
    ScalarValue value;           ///< Put and Increment
    std::string text;            ///< Insert: one Unicode scalar value as UTF-8
};

/// A group of operations made together by one actor. `deps` are the document's heads when
/// the change was made; a change is applied only after its dependencies and the actor's
/// previous change.
struct Change {
    ActorId actor;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t time_millis = 0;
    std::vector<ChangeId> deps;
    std::vector<Op> ops;

    [[nodiscard]] ChangeId id() const { return ChangeId{actor, seq}; }
};

/// The highest sequence number seen of each actor. Because every actor's changes form a
/// chain, this names exactly the set of changes a replica holds.
using VersionVector = std::map<ActorId, std::uint64_t>;

} // namespace pemu_ui::doc
