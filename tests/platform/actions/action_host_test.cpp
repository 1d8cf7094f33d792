/*
 * Tests the action host and registry against a real persisted document, using a test-only put
 * action that is registered as a decoder and then dispatched by kind and JSON payload. Before any
 * test body runs, the fixture registers that decoder and opens a fresh SQLite-backed document in a
 * temporary directory, so every test starts with an empty journal and an empty document. Dispatch
 * is checked end to end: decode, apply, commit, the journal record, and the change surviving a
 * reopen. Failures must be logged to stderr, journalled with their error code and leave the
 * document's heads unchanged. Further tests cover binding, the bounded journal, context enrichment
 * and dispatch through a transport.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/actions/ActionHost.h"
#include "platform/actions/App.h"
#include "platform/actions/Transport.h"
#include "platform/doc/Persist.h"
#include "fixtures/TestSupport.h"

namespace {

using namespace pemu_actions;
using pemu_ui::doc::ObjId;

// Kind under which decode_put is registered; every dispatch in these tests that should succeed
// names it.
constexpr const char* kKind = "test.put";

/// A small vocabulary for the tests: {"key": k, "value": v} puts a string at the root;
/// {"key": k, "missing_map": true} writes one value and then fails, as a faulty action would.
class PutAction final : public DecodedAction {
public:
    PutAction(std::string key, std::string value, bool fail)
        : m_key(std::move(key)), m_value(std::move(value)), m_fail(fail) {}
    [[nodiscard]] std::string debug_text() const override { return "Put " + m_key; }
    // Writes the key at the root first; when m_fail is set it then writes into an object id the
    // test never created, and returns that put's result after one write has already been made. The
    // failing-dispatch test expects apply_failed and no trace of the first write.
    support::Result<void> apply(pemu_ui::doc::Document& document) const override {
        if (auto put = document.put(ObjId::root(), m_key, m_value); !put) {
            return put;
        }
        if (m_fail) {
            return document.put(ObjId{{99, {}}}, "k", std::string("x"));
        }
        return {};
    }

private:
    std::string m_key;
    std::string m_value;
    // Set from the payload's missing_map flag; selects the second, failing write in apply.
    bool m_fail;
};

// Parses without exceptions (the false argument), so malformed JSON gives a discarded value and
// becomes decode_failed rather than throwing. Only key is required: value defaults to an empty
// string and missing_map to false, so {"key":"a"} decodes to a put of an empty string.
ActionResult<std::unique_ptr<DecodedAction>> decode_put(std::string_view payload) {
    auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("key") ||
        !json["key"].is_string()) {
        return action_fail(kKind, "decode_failed", "the payload is not a put");
    }
    return std::make_unique<PutAction>(json["key"].get<std::string>(),
                                       json.value("value", std::string()),
                                       json.value("missing_map", false));
}

// Builds the payload form decode_put accepts; the journal test compares the recorded payload with
// a second call of this function, so both must produce the same string.
std::string put_payload(const std::string& key, const std::string& value) {
    return nlohmann::json{{"key", key}, {"value", value}}.dump();
}

// Sets only the source fields and the label; heads, actor and time stay empty for the host to
// fill, which the dispatch test then checks.
ActionContext remote_context(const std::string& label) {
    ActionContext context;
    context.source_id = "org.pemu.Remote";
    context.source_name = "Remote";
    context.label = label;
    return context;
}

class ActionHostTest : public ::testing::Test {
protected:
    // ASSERT inside SetUp stops the test if registration or opening fails, since every test
    // depends on both.
    void SetUp() override {
        ASSERT_TRUE(app.action_registry_mut().register_decoder(kKind, decode_put));
        auto opened = pemu_ui::persist::open(dir.file("document.sqlite"));
        ASSERT_TRUE(opened) << opened.error();
        // Held in an optional so a test can reset it to close the file and then reopen it from its
        // path.
        persisted.emplace(std::move(*opened));
    }
    pemu_ui::doc::Document& document() { return persisted->document(); }

    test_support::TempDir dir;
    pemu_ui::app::App app;
    std::optional<pemu_ui::persist::PersistedDocument> persisted;
    // Starts unbound; tests pass the registry and document on each call unless they call bind
    // first.
    pemu_ui::ActionHost host;
};

// A second registration of the same kind fails with duplicate_kind, and an empty kind or a null
// decoder is refused. None of these adds to kinds(), which still lists only kKind.
TEST_F(ActionHostTest, RegistryRefusesDuplicatesAndUnknownKinds) {
    auto again = app.action_registry_mut().register_decoder(kKind, decode_put);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "duplicate_kind");
    EXPECT_FALSE(app.action_registry_mut().register_decoder("", decode_put));
    EXPECT_FALSE(app.action_registry_mut().register_decoder("other", nullptr));
    EXPECT_EQ(app.action_registry().kinds(), std::vector<std::string>{kKind});

    auto unknown = app.action_registry().decode(EncodedAction{"nope", "{}"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, "unknown_kind");
    // "[1" is truncated JSON: the decoder's failure comes back tagged with the kind it was
    // registered under.
    auto bad = app.action_registry().decode(EncodedAction{kKind, "[1"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, kKind);
    auto good = app.action_registry().decode(EncodedAction{kKind, put_payload("a", "b")});
    ASSERT_TRUE(good);
    EXPECT_EQ((*good)->debug_text(), "Put a");
    // PutAction does not override inverse, so the base reports no inverse.
    EXPECT_EQ((*good)->inverse(), std::nullopt);
}

// The context from remote_context lacks heads, actor and time; the host must fill them in before
// keeping the record.
TEST_F(ActionHostTest, DispatchAppliesCommitsStoresAndJournalsTheAction) {
    const auto heads_before = document().heads();
    auto outcome = host.dispatch_with_context(app.action_registry(), document(), kKind,
                                              put_payload("host", "box"),
                                              remote_context("Set host"));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_FALSE(document().has_pending()) << "the action's change is committed";

    ASSERT_EQ(host.journal().size(), 1u);
    const auto& record = host.journal().front();
    // Sequence numbers start at 1 for the first dispatch on a fresh host.
    EXPECT_EQ(record.sequence, 1u);
    EXPECT_EQ(record.action, (EncodedAction{kKind, put_payload("host", "box")}));
    EXPECT_EQ(record.context.source_id, "org.pemu.Remote");
    EXPECT_EQ(record.context.source_name, "Remote");
    EXPECT_EQ(record.context.label, "Set host");
    EXPECT_EQ(record.context.heads_before, heads_before);
    EXPECT_EQ(record.context.actor, document().actor_id());
    EXPECT_GT(record.context.time_millis, 0);
    EXPECT_EQ(record.heads_after, document().heads());
    // The new heads must differ from the old ones, which shows the put produced a new change.
    EXPECT_NE(record.heads_after, heads_before);
    EXPECT_EQ(record.actor_after, document().actor_id());
    EXPECT_TRUE(record.finished);
    EXPECT_FALSE(record.error);

    // The change reached the file: a fresh open shows it.
    const std::string path = persisted->path();
    // Closing the persisted document first means the reopen below can only see what was written to
    // disk.
    persisted.reset();
    auto reopened = pemu_ui::persist::open(path);
    ASSERT_TRUE(reopened) << reopened.error();
    auto value = reopened->document().get(ObjId::root(), "host");
    // get yields a result holding an optional value; both levels must be set before the value is
    // read.
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(std::get<pemu_ui::doc::ScalarValue>(**value),
              pemu_ui::doc::ScalarValue{std::string("box")});
}

// Each case dispatches one bad request and expects the same error code on the returned result and
// on the newest journal record, a stderr log line, and unchanged heads.
TEST_F(ActionHostTest, AFailedDispatchIsLoggedAndJournalledAndDecodeFailuresApplyNothing) {
    struct Case {
        const char* name;
        const char* kind;
        std::string payload;
        const char* code;
        bool changes_document;
    };
    // The half-way case still expects changes_document false: the root write made before the
    // failure must not survive.
    const Case cases[] = {
        {"undecodable payload", kKind, "not json", "decode_failed", false},
        {"unknown kind", "other.kind", "{}", "unknown_kind", false},
        {"empty kind", "", "{}", "invalid_kind", false},
        {"action fails half way", kKind, R"({"key":"half","missing_map":true})", "apply_failed",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto heads_before = document().heads();
        ::testing::internal::CaptureStderr();
        auto outcome = host.dispatch_with_context(app.action_registry(), document(), c.kind,
                                                  c.payload, remote_context("x"));
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().code, c.code);
        EXPECT_NE(log.find("action dispatch failed"), std::string::npos) << log;
        // back() is this case's record, since each dispatch appends exactly one.
        const auto& record = host.journal().back();
        ASSERT_TRUE(record.error);
        EXPECT_EQ(record.error->code, c.code);
        EXPECT_TRUE(record.finished);
        EXPECT_EQ(document().heads() != heads_before, c.changes_document);
        EXPECT_FALSE(document().has_pending()) << "no half change is left open";
        // Checked in every case, this shows the failing action's first write was not kept.
        EXPECT_FALSE(document().get(ObjId::root(), "half")->has_value());
    }
}

// Without a bound registry and document, the short overload fails with not_bound and logs like any
// other failure; after bind, the same call succeeds and writes the key.
TEST_F(ActionHostTest, BoundHostDispatchesAndUnboundHostRefuses) {
    ::testing::internal::CaptureStderr();
    auto unbound = host.dispatch_with_context(kKind, put_payload("a", "1"), remote_context("x"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("action dispatch failed"),
              std::string::npos);
    ASSERT_FALSE(unbound);
    EXPECT_EQ(unbound.error().code, "not_bound");

    host.bind(app.action_registry(), document());
    EXPECT_TRUE(host.is_bound());
    ASSERT_TRUE(host.dispatch_with_context(kKind, put_payload("a", "1"), remote_context("x")));
    EXPECT_TRUE(document().get(ObjId::root(), "a")->has_value());
}

TEST_F(ActionHostTest, JournalKeepsOnlyTheMostRecentRecords) {
    // With limit L, this makes L+5 dispatches with sequences 1 to L+5; the oldest five are
    // dropped, leaving sequence 6 at the front.
    for (std::size_t i = 0; i < pemu_ui::ActionHost::kJournalLimit + 5; ++i) {
        ASSERT_TRUE(host.dispatch_with_context(app.action_registry(), document(), kKind,
                                               put_payload("n", std::to_string(i)),
                                               remote_context("n")));
    }
    ASSERT_EQ(host.journal().size(), pemu_ui::ActionHost::kJournalLimit);
    EXPECT_EQ(host.journal().front().sequence, 6u);
    EXPECT_EQ(host.journal().back().sequence, pemu_ui::ActionHost::kJournalLimit + 5);

    // A report for a record that has left the journal touches none of the kept ones, while a
    // report for a kept record completes exactly that one.
    const auto open = host.typed_action_before(EncodedAction{kKind, put_payload("late", "x")},
                                               remote_context("late"));
    // typed_action_before appended an unfinished record with sequence L+6 and returned that number
    // as open; the append pushed sequence 6 out, so 7 is now the front.
    ASSERT_FALSE(host.journal().back().finished);
    // Sequence 1 has already left the journal, so this error must not attach to any kept record.
    host.report_typed_action(1, {}, std::nullopt, ActionError{kKind, "apply_failed", "stale"});
    EXPECT_EQ(host.journal().size(), pemu_ui::ActionHost::kJournalLimit);
    EXPECT_EQ(host.journal().front().sequence, 7u);
    for (const auto& record : host.journal()) {
        SCOPED_TRACE(record.sequence);
        EXPECT_FALSE(record.error);
        // Only the record opened above is still unfinished.
        EXPECT_EQ(record.finished, record.sequence != open);
    }
    // Reporting the open sequence with the current heads, the actor and no error completes the
    // newest record.
    host.report_typed_action(open, document().heads(), document().actor_id(), std::nullopt);
    EXPECT_TRUE(host.journal().back().finished);
    EXPECT_EQ(host.journal().back().heads_after, document().heads());
}

// Fields already set on the source win even when extra differs, as with source_id; empty ones take
// extra's value.
TEST(ActionContext, EnrichmentFillsOnlyWhatIsMissing) {
    ActionContext source;
    source.source_id = "org.pemu.Remote";
    source.label = "Rename connection";
    ActionContext extra;
    extra.source_id = "spoofed";
    extra.source_name = "Remote";
    extra.heads_before = {{support::Uuid::new_v4(), 3}};
    extra.actor = support::Uuid::new_v4();
    extra.time_millis = 42;
    const auto enriched = source.enriched_by(extra);
    EXPECT_EQ(enriched.source_id, "org.pemu.Remote");
    EXPECT_EQ(enriched.source_name, "Remote");
    EXPECT_EQ(enriched.label, "Rename connection");
    EXPECT_EQ(enriched.heads_before, extra.heads_before);
    EXPECT_EQ(enriched.actor, extra.actor);
    EXPECT_EQ(enriched.time_millis, 42);
}

// dispatch_by hands the action to the transport with a default-constructed context. Because this
// transport accepts everything, the refusal of an empty kind comes from dispatch_by itself.
TEST(Dispatch, DispatchByUsesTheTransportAndAnEmptyContext) {
    class Recording final : public Transport {
    public:
        ActionResult<void> replicate(const EncodedAction& action,
                                     const ActionContext& context) override {
            seen = action;
            had_context = !(context == ActionContext{});
            return {};
        }
        std::optional<EncodedAction> seen;
        // Starts true, so the check fails unless replicate runs and sees an empty context.
        bool had_context = true;
    };
    Recording transport;
    ASSERT_TRUE(dispatch_by(transport, EncodedAction{"k", "p"}));
    EXPECT_EQ(transport.seen, (EncodedAction{"k", "p"}));
    EXPECT_FALSE(transport.had_context);
    EXPECT_FALSE(dispatch_by(transport, EncodedAction{"", "p"}));
}

} // namespace
