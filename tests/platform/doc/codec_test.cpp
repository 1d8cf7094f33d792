/*
 * Tests the binary change codec. Encoding and decoding must rebuild the same document byte for
 * byte, and every truncated, extended or corrupted encoding must be refused. Counts that claim
 * more items than the input can hold must be refused without allocating in proportion to the
 * claim. LargestAllocation records the largest single allocation through sanitizer hooks when the
 * runtime has them, and varint builds hand-made encodings. The last test flips single bytes and
 * checks that whatever still decodes is well formed and is taken whole by a document or leaves no
 * trace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/doc/ChangeCodec.h"
#include "platform/doc/Document.h"
#include "platform/doc/DocDump.h"

// The sanitizer runtime reports every allocation to hooks installed here; without it the
// hooks are absent and the tests that watch allocations check only what they can see.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));

namespace {

using namespace pemu_ui::doc;

/// The largest single allocation made while a watch is open, when the runtime can tell.
class LargestAllocation {
public:
    LargestAllocation() {
        // Static, so the hooks are installed at most once per process; the weak symbol is null
        // when no sanitizer runtime is linked, and then available() stays false.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(&on_malloc,
                                                                                &on_free) != 0;
        m_available = installed;
        // The counter is process-wide, so each watch resets it, and two overlapping watches would
        // share one counter.
        s_largest = 0;
        s_watching = true;
    }
    ~LargestAllocation() { s_watching = false; }
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    [[nodiscard]] bool available() const { return m_available; }
    [[nodiscard]] std::size_t bytes() const { return s_largest; }

private:
    // Compare-exchange retries only while this size beats the stored peak. If the peak is 64 and
    // size is 100, it stores 100. If another thread stored 200 first, the failed exchange reloads
    // seen as 200 and the loop ends.
    static void on_malloc(const volatile void*, std::size_t size) {
        if (s_watching) {
            std::size_t seen = s_largest.load();
            while (size > seen && !s_largest.compare_exchange_weak(seen, size)) {
            }
        }
    }
    // Only the largest single request matters, so frees are ignored.
    static void on_free(const volatile void*) {}

    static inline std::atomic<bool> s_watching{false};
    static inline std::atomic<std::size_t> s_largest{0};
    bool m_available = false;
};

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last: 4096
// gives 0x80 then 0x20.
std::string varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

// One commit covering every scalar type, a nested text with a multibyte scalar spliced out
// (leaving "a😀"), an overwrite, a delete and a counter taken from 7 to -2.
Document rich_document() {
    Document d;
    auto map = *d.put_object(ObjId::root(), "m", ObjType::Map);
    auto text = *d.put_object(map, "t", ObjType::Text);
    EXPECT_TRUE(d.splice_text(text, 0, 0, "añ😀"));
    EXPECT_TRUE(d.splice_text(text, 1, 1, ""));
    EXPECT_TRUE(d.put(map, "s", std::string("str")));
    EXPECT_TRUE(d.put(map, "i", std::int64_t{-1234567890123}));
    EXPECT_TRUE(d.put(map, "u", std::uint64_t{UINT64_MAX}));
    EXPECT_TRUE(d.put(map, "f", -0.5));
    EXPECT_TRUE(d.put(map, "b", false));
    EXPECT_TRUE(d.put(map, "ts", Timestamp{-5}));
    EXPECT_TRUE(d.put(map, "c", Counter{7}));
    EXPECT_TRUE(d.increment(map, "c", -9));
    EXPECT_TRUE(d.put(map, "n", Null{}));
    EXPECT_TRUE(d.put(map, "n", Null{}));
    EXPECT_TRUE(d.delete_key(map, "b"));
    EXPECT_TRUE(d.commit());
    return d;
}

TEST(ChangeCodec, RoundTripRebuildsTheSameDocument) {
    Document source = rich_document();
    Document copy;
    for (const auto& change : source.changes()) {
        const std::string bytes = encode_change(change);
        auto decoded = decode_change(bytes);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(encode_change(*decoded), bytes) << "encoding is deterministic";
        // Changes are applied in log order, so each one's dependencies are already present.
        ASSERT_TRUE(copy.apply_changes(std::span(&*decoded, 1)));
    }
    EXPECT_EQ(doc_test::dump(copy), doc_test::dump(source));
}

TEST(ChangeCodec, EveryTruncationAndCorruptionIsRefused) {
    Document source = rich_document();
    const std::string bytes = encode_change(source.changes().back());
    // Every proper prefix is tried, the empty input included.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(decode_change(bytes.substr(0, n))) << "prefix of " << n << " bytes";
    }
    EXPECT_FALSE(decode_change(bytes + "x")) << "trailing byte";
    struct Case {
        const char* name;
        std::size_t offset;
        char value;
    };
    const Case cases[] = {
        {"magic", 0, 'x'},
        {"format version", 1, '\x09'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = bytes;
        bad[c.offset] = c.value;
        EXPECT_FALSE(decode_change(bad));
    }
    // A count far beyond the input must be refused before allocation: deps = 2^62.
    std::string huge = bytes.substr(0, 2 + 16 + 1 + 1 + 1);  // header, actor, seq, op, time
    huge += "\x80\x80\x80\x80\x80\x80\x80\x80\x40";
    EXPECT_FALSE(decode_change(huge));
}

TEST(ChangeCodec, CountsThatTheInputCannotHoldAreRefusedBeforeAllocating) {
    // magic, format, actor, seq 1, first op 1, time 0
    const std::string header =
        std::string{'\xD7', '\x01'} + std::string(16, '\x11') + std::string{'\x01', '\x01', '\x00'};
    // one Put on the root map with an empty key, up to its count of overwritten values
    const std::string put_op = std::string{'\x03', '\x00'} + std::string(16, '\0') + '\0';
    const std::string no_deps(1, '\0');
    const std::string one_op(1, '\x01');
    constexpr std::size_t kItems = 4096;
    // Each case claims 4096 items but supplies only 4096 zero bytes after the count, which the
    // test expects the decoder to refuse with an error naming the count.
    const std::string filler(kItems, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"dependencies", header + varint(kItems) + filler},
        {"operations", header + no_deps + varint(kItems) + filler},
        {"overwritten values", header + no_deps + one_op + put_op + varint(kItems) + filler},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LargestAllocation largest;
        auto decoded = decode_change(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().find("count"), std::string::npos) << decoded.error();
        if (largest.available()) {
            // The input is about 4.1 KB, so no single allocation may reach about 8.2 KB, whatever
            // the claimed count.
            EXPECT_LT(largest.bytes(), 2 * c.bytes.size())
                << "memory follows the input, not the count it claims";
        }
    }

    // The bound is exact: operations of the smallest encoded form (a delete of the empty key
    // with nothing overwritten) that fill the input decode, and one more claimed is refused.
    std::string smallest_ops;
    for (std::size_t i = 0; i < kItems; ++i) {
        // Each smallest op takes 20 bytes here, so 4096 of them fill 81920 bytes exactly.
        smallest_ops += std::string{'\x04', '\x00'} + std::string(16, '\0') + std::string(2, '\0');
    }
    auto full = decode_change(header + no_deps + varint(kItems) + smallest_ops);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->ops.size(), kItems);
    // The same bytes with a claimed count of 4097 leave one op unreadable.
    EXPECT_FALSE(decode_change(header + no_deps + varint(kItems + 1) + smallest_ops));
}

// Each byte is flipped three ways, giving three decodes per byte of the encoding.
TEST(ChangeCodec, AFlippedByteIsRefusedOrDecodesToAChangeTheDocumentTakesWhole) {
    Document source = rich_document();
    const std::string bytes = encode_change(source.changes().back());
    const std::string empty = doc_test::dump(Document());
    std::size_t refused = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " flipped by " << int(flip));
            std::string bad = bytes;
            bad[i] = static_cast<char>(static_cast<unsigned char>(bad[i]) ^ flip);
            auto decoded = decode_change(bad);
            if (!decoded) {
                EXPECT_FALSE(decoded.error().empty());
                ++refused;
                continue;
            }
            // What decodes is a well-formed change: it survives another round trip.
            const std::string again = encode_change(*decoded);
            auto round_trip = decode_change(again);
            ASSERT_TRUE(round_trip) << round_trip.error();
            EXPECT_EQ(encode_change(*round_trip), again);

            // A document takes it whole, keeps it waiting, or drops it without a trace.
            Document d;
            auto applied = d.apply_changes(std::span(&*decoded, 1));
            // Applied and logged means the change went in whole under its own id. Otherwise the
            // document must still look empty.
            if (applied && !d.changes().empty()) {
                ASSERT_EQ(d.changes().size(), 1u);
                EXPECT_EQ(d.changes().front().id(), decoded->id());
            } else {
                EXPECT_TRUE(d.changes().empty());
                EXPECT_EQ(doc_test::dump(d), empty);
                // A change that applies but isn't logged is held as waiting for dependencies; a
                // refused one leaves nothing waiting.
                EXPECT_EQ(d.waiting_count(), applied ? 1u : 0u);
            }
        }
    }
    // Ensures at least one flip is caught, so the loop cannot pass only because every corruption
    // happened to decode.
    EXPECT_GT(refused, 0u);
}

} // namespace
