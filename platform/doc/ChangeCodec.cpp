/*
 * Turns a Change into a byte string and back. The layout is a leading byte, a format byte, the
 * actor, the sequence number, the first operation counter and the time, then the dependencies and
 * the operations, each list preceded by its count. Writer appends varints, fixed-size actors and
 * tagged scalars to a growing string. Reader consumes the same layout from a view and latches its
 * first error, so decoding runs straight through and checks ok() only where a later step depends
 * on it. Nothing in the bytes names a field, so write_op and read_op, and encode_change and
 * decode_checked, must keep exactly the same field order.
 */
#include "platform/doc/ChangeCodec.h"

#include <bit>
#include <cstring>
#include <new>

#include "platform/doc/Limits.h"
#include "support/Utf8.h"

namespace pemu_ui::doc {
namespace {

constexpr unsigned char kMagic = 0xD7;
// A decoder that meets a different value here refuses the change rather than guess at its layout.
constexpr unsigned char kFormat = 1;

// One byte is written before each scalar to say which alternative follows, and Reader::scalar
// switches on the same values. Renumbering one would make earlier bytes decode as the wrong type.
enum class ScalarTag : unsigned char {
    Null = 0, String = 1, Int = 2, Uint = 3, Float = 4, Bool = 5, Timestamp = 6, Counter = 7,
};

class Writer {
public:
    void byte(unsigned char b) { m_out.push_back(static_cast<char>(b)); }
    // Little-endian base-128: seven bits per byte, low bits first, with the high bit set on every
    // byte but the last. For example, 300 is written as 0xAC then 0x02. Values below 128 take one
    // byte, and a full 64-bit value takes ten.
    void uvarint(std::uint64_t v) {
        while (v >= 0x80) {
            byte(static_cast<unsigned char>(v | 0x80));
            v >>= 7;
        }
        byte(static_cast<unsigned char>(v));
    }
    // Zigzag form keeps small negative numbers short by folding the sign into the lowest bit. For
    // example, -3 shifted left is ...FA, and xor with all ones gives 5; 3 becomes 6.
    void svarint(std::int64_t v) {
        const auto u = static_cast<std::uint64_t>(v);
        uvarint((u << 1) ^ (v < 0 ? ~std::uint64_t{0} : 0));
    }
    void bytes(std::string_view s) { m_out.append(s); }
    void string(std::string_view s) {
        uvarint(s.size());
        bytes(s);
    }
    // The actor is written as its raw 16 bytes with no length prefix, and Reader::actor reads
    // exactly kActorBytes back.
    void actor(const ActorId& a) {
        for (auto b : a.bytes()) {
            byte(b);
        }
    }
    // Counter first, then actor, which is the order Reader::op_id expects.
    void op_id(const OpId& id) {
        uvarint(id.counter);
        actor(id.actor);
    }
    void scalar(const ScalarValue& value);
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

void Writer::scalar(const ScalarValue& value) {
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) {
                byte(static_cast<unsigned char>(ScalarTag::Null));
            } else if constexpr (std::is_same_v<T, std::string>) {
                byte(static_cast<unsigned char>(ScalarTag::String));
                string(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                byte(static_cast<unsigned char>(ScalarTag::Int));
                svarint(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                byte(static_cast<unsigned char>(ScalarTag::Uint));
                uvarint(v);
            } else if constexpr (std::is_same_v<T, double>) {
                byte(static_cast<unsigned char>(ScalarTag::Float));
                // The bit pattern is written low byte first whatever the host's byte order, so NaN
                // payloads and signed zero survive the round trip.
                auto bits = std::bit_cast<std::uint64_t>(v);
                for (int i = 0; i < 8; ++i) {
                    byte(static_cast<unsigned char>(bits >> (8 * i)));
                }
            } else if constexpr (std::is_same_v<T, bool>) {
                byte(static_cast<unsigned char>(ScalarTag::Bool));
                byte(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                byte(static_cast<unsigned char>(ScalarTag::Timestamp));
                svarint(v.millis);
            } else {
                byte(static_cast<unsigned char>(ScalarTag::Counter));
                svarint(v.value);
            }
        },
        value);
}

// The smallest encoded size of each counted item, which bounds how many the bytes left can
// hold. An operation id is a counter of at least one byte and a 16-byte actor; a dependency
// is an actor and a sequence number of at least one byte; the smallest operation is a map
// operation with an empty key and no overwritten values (action, object id, key length,
// count of overwritten values).
constexpr std::size_t kActorBytes = 16;
constexpr std::size_t kMinOpIdBytes = 1 + kActorBytes;
constexpr std::size_t kMinDepBytes = kActorBytes + 1;
// The minimum is 1 + 17 + 1 + 1 = 20 bytes, so 200 bytes left admit at most 10 operations.
constexpr std::size_t kMinOpBytes = 1 + kMinOpIdBytes + 1 + 1;

// Actions in this set address a map key; every other action addresses a text element. Writer and
// reader both branch on it, which keeps the two sets of fields aligned.
bool is_map_op(OpAction action) {
    return action == OpAction::MakeMap || action == OpAction::MakeText ||
           action == OpAction::Put || action == OpAction::Delete ||
           action == OpAction::Increment;
}

/// Reads the encoded form; the first failure sticks and every later read returns zeroes.
class Reader {
public:
    explicit Reader(std::string_view in) : m_in(in) {}
    [[nodiscard]] bool ok() const { return m_error.empty(); }
    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] std::size_t remaining() const { return m_in.size() - m_pos; }
    // Only the first message is kept. The position also moves to the end, so remaining() is zero
    // and every later read fails at once.
    void fail(std::string message) {
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        m_pos = m_in.size();
    }
    // On failure this returns 0, which callers may take as a value, so a result only counts once
    // ok() has been checked.
    unsigned char byte() {
        if (remaining() < 1) {
            fail("the change is truncated");
            return 0;
        }
        return static_cast<unsigned char>(m_in[m_pos++]);
    }
    std::uint64_t uvarint() {
        std::uint64_t v = 0;
        // Shifts run 0, 7, …, 63, so a number takes at most ten bytes. At shift 63 only one bit of
        // the 64 is left, so any byte above 1 (a larger value, or a continuation bit) overflows.
        // Truncated input yields 0 from byte(), which ends the loop with a partial value and a
        // latched error.
        for (int shift = 0; shift < 64; shift += 7) {
            const unsigned char b = byte();
            if (shift == 63 && b > 1) {
                fail("a number in the change is too large");
                return 0;
            }
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                return v;
            }
        }
        fail("a number in the change is too long");
        return 0;
    }
    std::int64_t svarint() {
        const std::uint64_t u = uvarint();
        // Undoes the zigzag: ~(u & 1) + 1 is all ones when the low bit is set and zero otherwise.
        // For 5: 5 >> 1 = 2, the low bit is 1, so the result is ~2 = -3.
        return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    /// A count of items that each take at least `min_item_bytes` encoded bytes; refused when
    /// the input left is too short to hold them, before anything is allocated. Memory reserved
    /// for the items then stays within a small multiple of the input, whatever the count says.
    std::size_t count(std::size_t min_item_bytes) {
        const std::uint64_t n = uvarint();
        // Dividing the bytes left, instead of multiplying n, cannot overflow. With 100 bytes left
        // and 17 bytes per item, at most 5 items pass.
        if (n > remaining() / min_item_bytes) {
            fail("a count in the change exceeds its size");
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
    std::string string() {
        const std::uint64_t n = uvarint();
        // Both limits are checked before the copy, so a huge length never allocates. Once n is no
        // larger than remaining(), it also fits in a size_t.
        if (n > kMaxStringBytes || n > remaining()) {
            fail("a text in the change is too long or truncated");
            return {};
        }
        std::string s(m_in.substr(m_pos, static_cast<std::size_t>(n)));
        m_pos += static_cast<std::size_t>(n);
        // The copy is checked after the position has advanced past it; fail() then moves to the
        // end in any case.
        if (!support::is_valid_utf8(s)) {
            fail("a text in the change is not valid UTF-8");
            return {};
        }
        return s;
    }
    ActorId actor() {
        if (remaining() < kActorBytes) {
            fail("the change is truncated");
            return {};
        }
        support::Uuid::Bytes b{};
        static_assert(sizeof(b) == kActorBytes);
        std::memcpy(b.data(), m_in.data() + m_pos, kActorBytes);
        m_pos += kActorBytes;
        return ActorId(b);
    }
    OpId op_id() {
        // The counter is read into a local first so it is consumed before the actor, matching
        // Writer::op_id.
        const std::uint64_t counter = uvarint();
        return OpId{counter, actor()};
    }
    ScalarValue scalar();

private:
    std::string_view m_in;
    std::size_t m_pos = 0;
    std::string m_error;
};

ScalarValue Reader::scalar() {
    // A byte matching no tag falls through to the failure after the switch.
    switch (static_cast<ScalarTag>(byte())) {
    case ScalarTag::Null: return Null{};
    case ScalarTag::String: return string();
    case ScalarTag::Int: return svarint();
    case ScalarTag::Uint: return uvarint();
    case ScalarTag::Float: {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
        }
        return std::bit_cast<double>(bits);
    }
    case ScalarTag::Bool: {
        const unsigned char b = byte();
        // The value is still returned, but the latched error makes the whole decode fail.
        if (b > 1) {
            fail("a boolean in the change is neither 0 nor 1");
        }
        return b == 1;
    }
    case ScalarTag::Timestamp: return Timestamp{svarint()};
    case ScalarTag::Counter: return Counter{svarint()};
    }
    fail("a value in the change has an unknown type");
    return Null{};
}

void write_op(Writer& w, const Op& op) {
    w.byte(static_cast<unsigned char>(op.action));
    w.op_id(op.obj.op);
    if (is_map_op(op.action)) {
        w.string(op.key);
        w.uvarint(op.pred.size());
        for (const auto& id : op.pred) {
            w.op_id(id);
        }
        if (op.action == OpAction::Put || op.action == OpAction::Increment) {
            w.scalar(op.value);
        }
        return;
    }
    w.op_id(op.elem);
    if (op.action == OpAction::Insert) {
        w.string(op.text);
    }
}

Op read_op(Reader& r) {
    Op op;
    // Only action bytes from MakeMap through Remove are accepted, which relies on those two
    // enumerators bounding OpAction.
    const unsigned char action = r.byte();
    if (action < static_cast<unsigned char>(OpAction::MakeMap) ||
        action > static_cast<unsigned char>(OpAction::Remove)) {
        r.fail("an operation in the change has an unknown action");
        return op;
    }
    op.action = static_cast<OpAction>(action);
    op.obj = ObjId{r.op_id()};
    if (is_map_op(op.action)) {
        op.key = r.string();
        // The reserve is bounded by the bytes left, so a forged count cannot commit memory before
        // the ids are read. The loop also stops at the first error.
        const std::size_t preds = r.count(kMinOpIdBytes);
        op.pred.reserve(preds);
        for (std::size_t i = 0; i < preds && r.ok(); ++i) {
            op.pred.push_back(r.op_id());
        }
        if (op.action == OpAction::Put || op.action == OpAction::Increment) {
            op.value = r.scalar();
        }
        // The same rule is checked again when DocState applies the op; here it refuses the whole
        // change at decode time.
        if (op.action == OpAction::Increment && !std::holds_alternative<std::int64_t>(op.value)) {
            r.fail("an increment in the change carries no signed integer");
        }
        return op;
    }
    op.elem = r.op_id();
    if (op.action == OpAction::Insert) {
        op.text = r.string();
        // The check runs only when the text was actually read. Each insertion must carry exactly
        // one scalar value, because a text element holds one character.
        if (r.ok() && !support::is_single_scalar(op.text)) {
            r.fail("an insertion in the change is not exactly one character");
        }
    }
    return op;
}

} // namespace

// Each count is written from the vector's size, which lets the decoder bound its reservations;
// deps come before ops.
std::string encode_change(const Change& change) {
    Writer w;
    w.byte(kMagic);
    w.byte(kFormat);
    w.actor(change.actor);
    w.uvarint(change.seq);
    w.uvarint(change.start_op);
    w.svarint(change.time_millis);
    w.uvarint(change.deps.size());
    for (const auto& dep : change.deps) {
        w.actor(dep.actor);
        w.uvarint(dep.seq);
    }
    w.uvarint(change.ops.size());
    for (const auto& op : change.ops) {
        write_op(w, op);
    }
    return w.take();
}

namespace {

support::Result<Change> decode_checked(std::string_view bytes) {
    Reader r(bytes);
    // Empty input makes byte() fail and return 0, which does not match kMagic.
    if (r.byte() != kMagic) {
        return support::fail("the bytes are not an encoded change");
    }
    if (r.byte() != kFormat) {
        return support::fail("the change was written in an unknown format version");
    }
    Change change;
    change.actor = r.actor();
    change.seq = r.uvarint();
    change.start_op = r.uvarint();
    change.time_millis = r.svarint();
    const std::size_t deps = r.count(kMinDepBytes);
    change.deps.reserve(deps);
    for (std::size_t i = 0; i < deps && r.ok(); ++i) {
        const ActorId actor = r.actor();
        // The actor is read in its own statement so it is consumed before the sequence number,
        // matching the writer.
        change.deps.push_back(ChangeId{actor, r.uvarint()});
    }
    const std::size_t ops = r.count(kMinOpBytes);
    change.ops.reserve(ops);
    for (std::size_t i = 0; i < ops && r.ok(); ++i) {
        change.ops.push_back(read_op(r));
    }
    // Trailing bytes are refused so that one byte string has exactly one reading.
    if (r.ok() && r.remaining() != 0) {
        r.fail("the change has trailing bytes");
    }
    // Sequence numbers and operation counters start at 1, so zero never names a real change or
    // operation.
    if (r.ok() && (change.seq == 0 || change.start_op == 0)) {
        r.fail("the change has a zero sequence number or operation counter");
    }
    if (!r.ok()) {
        return support::fail(r.error());
    }
    return change;
}

} // namespace

support::Result<Change> decode_change(std::string_view bytes) {
    // This is checked first, so the memory bound from count(), a multiple of the input size, also
    // has a ceiling.
    if (bytes.size() > kMaxChangeBytes) {
        return support::fail("the change is larger than the limit");
    }
    // Memory follows the input within a small factor, but a change near the size limit still
    // needs a few hundred megabytes; running short of them refuses the change, not the process.
    try {
        return decode_checked(bytes);
    } catch (const std::bad_alloc&) {
        return support::fail("the change is too large to decode with the memory available");
    }
}

} // namespace pemu_ui::doc
