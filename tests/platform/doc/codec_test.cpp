#include <gtest/gtest.h>

#include "platform/doc/ChangeCodec.h"
#include "platform/doc/Document.h"
#include "platform/doc/DocDump.h"

namespace {

using namespace pemu_ui::doc;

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
        ASSERT_TRUE(copy.apply_changes(std::span(&*decoded, 1)));
    }
    EXPECT_EQ(doc_test::dump(copy), doc_test::dump(source));
}

TEST(ChangeCodec, EveryTruncationAndCorruptionIsRefused) {
    Document source = rich_document();
    const std::string bytes = encode_change(source.changes().back());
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

TEST(ChangeCodec, FlippingAnyByteNeverCrashesTheDecoderOrTheDocument) {
    Document source = rich_document();
    const std::string bytes = encode_change(source.changes().back());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string bad = bytes;
            bad[i] = static_cast<char>(static_cast<unsigned char>(bad[i]) ^ flip);
            auto decoded = decode_change(bad);
            if (decoded) {
                Document d;
                (void)d.apply_changes(std::span(&*decoded, 1));
                (void)doc_test::dump(d);
            }
        }
    }
}

} // namespace
