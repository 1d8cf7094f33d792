// Document costs: local changes (in memory and stored), reopening a stored document, and
// merging two replicas that edited concurrently.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/doc/Document.h"
#include "platform/doc/Persist.h"
#include "platform/doc/SpliceText.h"
#include "fixtures/TestSupport.h"

namespace {

using namespace pemu_ui;
using doc::ObjId;

// Each make_changes step commits once, and the reopen benchmark expects exactly this many stored
// changes back.
constexpr int kLocalChanges = 10000;
constexpr int kMergeChanges = 5000;
// Keys cycle through conn-0 to conn-49, so i = 73 edits conn-23 again rather than adding a
// connection.
constexpr int kConnections = 50;

/// One change as the window makes it: a connection's name, host and port.
void edit_connection(doc::Document& d, int i) {
    // The first call finds no "connections" entry and creates the map; later calls reuse it. Both
    // optional levels and the object kind are checked before the reference is taken.
    auto connections = d.get(ObjId::root(), "connections");
    ObjId map;
    if (connections && *connections && std::holds_alternative<doc::ObjectRef>(**connections)) {
        map = std::get<doc::ObjectRef>(**connections).id;
    } else {
        map = *d.put_object(ObjId::root(), "connections", doc::ObjType::Map);
    }
    // The port cycles through 22, 23 and 24 with i.
    const std::string key = "conn-" + std::to_string(i % kConnections);
    auto held = d.get(map, key);
    ObjId conn;
    ObjId name;
    if (held && *held && std::holds_alternative<doc::ObjectRef>(**held)) {
        conn = std::get<doc::ObjectRef>(**held).id;
        // A connection map and its "name" text are always created together in the else branch, so
        // an existing connection is relied on to hold a name object.
        name = std::get<doc::ObjectRef>(**d.get(conn, "name")).id;
    } else {
        conn = *d.put_object(map, key, doc::ObjType::Map);
        name = *d.put_object(conn, "name", doc::ObjType::Text);
    }
    (void)doc::splice_text_diffed(d, name, "machine " + std::to_string(i));
    (void)d.put(conn, "host", std::string("host-") + std::to_string(i) + ".example");
    (void)d.put(conn, "port", std::int64_t{22 + i % 3});
}

// One commit per edit, so count calls produce count commits.
void make_changes(doc::Document& d, int count) {
    for (int i = 0; i < count; ++i) {
        edit_connection(d, i);
        (void)d.commit();
    }
}

// A fresh document for each iteration, so every run starts from empty.
void BM_LocalChangesInMemory(benchmark::State& state) {
    for (auto _ : state) {
        doc::Document d;
        make_changes(d, kLocalChanges);
        benchmark::DoNotOptimize(d.heads());
    }
    state.counters["changes"] = kLocalChanges;
}
BENCHMARK(BM_LocalChangesInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Creating the folder and opening the store are untimed, so only the edits and their storing are
// measured.
void BM_LocalChangesStored(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        auto opened = persist::open(dir.file("document.sqlite"));
        state.ResumeTiming();
        make_changes(opened->document(), kLocalChanges);
        state.PauseTiming();
        // Dropping the store while timing is paused keeps the close out of the measured time.
        opened = support::fail("closed");  // close before the folder goes
        state.ResumeTiming();
    }
    state.counters["changes"] = kLocalChanges;
}
BENCHMARK(BM_LocalChangesStored)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReopenStoredDocument(benchmark::State& state) {
    test_support::TempDir dir;
    const std::string path = dir.file("document.sqlite");
    {
        auto opened = persist::open(path);
        make_changes(opened->document(), kLocalChanges);
    }
    for (auto _ : state) {
        auto opened = persist::open(path);
        // A reopen that loses or duplicates changes stops the benchmark instead of giving a
        // figure.
        if (!opened || opened->document().changes().size() != kLocalChanges) {
            state.SkipWithError("reopen did not restore every change");
            break;
        }
    }
    state.counters["changes"] = kLocalChanges;
}
BENCHMARK(BM_ReopenStoredDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MergeTwoReplicas(benchmark::State& state) {
    // Both replicas start from one shared change and then edit the same connections apart.
    doc::Document base;
    // The single shared change creates the map and conn-0, so both replicas edit the same conn-0
    // objects while each creates its own conn-1 and onward.
    make_changes(base, 1);
    doc::Document a;
    doc::Document b;
    (void)a.apply_changes(base.changes());
    (void)b.apply_changes(base.changes());
    make_changes(a, kMergeChanges);
    make_changes(b, kMergeChanges);
    // Only changes after the shared base are taken, because merged already holds the base change
    // through a's history.
    const auto b_changes = b.changes_after(base.version());
    for (auto _ : state) {
        state.PauseTiming();
        // Loading a's history is untimed; only merging b's concurrent changes is measured,
        // although the counter reports both replicas' edits.
        doc::Document merged;
        (void)merged.apply_changes(a.changes());
        state.ResumeTiming();
        (void)merged.apply_changes(b_changes);
        benchmark::DoNotOptimize(merged.heads());
    }
    state.counters["changes"] = 2 * kMergeChanges;
}
BENCHMARK(BM_MergeTwoReplicas)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
