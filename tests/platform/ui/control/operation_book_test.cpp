/*
 * Tests OperationBook, which tracks operations by request id: begun() registers one as running,
 * poll_running() asks a widget about every running id and returns how many finished, and poll()
 * answers a single id either from a kept outcome or by asking the widget. FinishingWidget reports
 * Completed only for ids placed in its finished set and Cancelled whenever asked to cancel, and
 * counts its polls so a test can tell whether the book consulted it. The three Limits bound how
 * many finished outcomes are kept, how long each is kept, and how many running operations are
 * tracked.
 */
#include <set>

#include <gtest/gtest.h>

#include "platform/ui/Widget.h"
#include "platform/ui/control/OperationBook.h"

namespace {

using pemu_ui::PollOutcome;
using pemu_ui::RequestId;
using pemu_ui::control::OperationBook;
namespace op = pemu_ui::op;

/// Finishes the operations the test names; counts how often it is asked.
class FinishingWidget final : public pemu_ui::Widget {
  public:
    [[nodiscard]] std::string_view type_name() const override { return "FinishingWidget"; }
    PollOutcome poll_operation(const RequestId& request, bool cancel) override {
        ++polls;
        if (cancel) {
            return op::Cancelled{"cancelled"};
        }
        return finished.contains(request) ? PollOutcome{op::Completed{}} : PollOutcome{op::NothingYet{}};
    }
    std::set<RequestId> finished;
    int polls = 0;
};

// Only the first element is set, so ids 1, 2 and 3 differ and sort in that order in the widget's
// std::set.
RequestId id_of(std::uint8_t n) {
    RequestId id{};
    id[0] = n;
    return id;
}

TEST(OperationBook, KeepsOutcomesForABoundedTimeAndCount) {
    using namespace std::chrono_literals;
    // Keeps at most 2 finished outcomes, each for 10s, and tracks up to 8 running operations;
    // start is a fixed instant, so every time in the test is exact.
    OperationBook book(OperationBook::Limits{2, 10s, 8});
    FinishingWidget widget;
    const auto start = OperationBook::Clock::time_point{} + 1h;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        book.begun(id_of(n));
    }
    EXPECT_TRUE(book.has_running());
    EXPECT_EQ(book.poll_running(widget, start), 0u);
    widget.finished = {id_of(1), id_of(2), id_of(3)};
    EXPECT_EQ(book.poll_running(widget, start + 1s), 3u);
    EXPECT_FALSE(book.has_running());
    // Three outcomes finish at once against a keep count of 2, so id 1 is dropped and the next
    // poll for it returns empty.
    EXPECT_EQ(book.kept_count(), 2u) << "the oldest outcome goes past the count";
    EXPECT_FALSE(book.poll(widget, id_of(1), false, start + 1s));

    const int polls = widget.polls;
    // The outcome recorded at start+1s is 8s old here and still kept; at start+11s it is 10s old,
    // so an age equal to the limit already counts as expired.
    const auto kept = book.poll(widget, id_of(3), false, start + 9s);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->outcome, PollOutcome(op::Completed{}));
    EXPECT_FALSE(kept->just_finished);
    EXPECT_EQ(widget.polls, polls) << "a kept outcome is answered without asking the widget";
    EXPECT_FALSE(book.poll(widget, id_of(3), false, start + 11s)) << "and forgotten after its time";
    EXPECT_EQ(book.kept_count(), 0u);
}

TEST(OperationBook, ACancelOfARunningOperationIsKeptAndRunningOnesAreBounded) {
    // A running bound of 2 means the third begun() pushes id 1, the oldest, out of tracking.
    OperationBook book(OperationBook::Limits{4, std::chrono::seconds(10), 2});
    FinishingWidget widget;
    const auto now = OperationBook::Clock::now();
    for (std::uint8_t n = 1; n <= 3; ++n) {
        book.begun(id_of(n));
    }
    EXPECT_FALSE(book.poll(widget, id_of(1), false, now))
        << "past the bound the oldest is left to the widget";
    const auto running = book.poll(widget, id_of(2), false, now);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->outcome, PollOutcome(op::NothingYet{}));
    // A cancel poll on a running id stores the widget's Cancelled outcome as just finished, and
    // the later plain poll returns it from the kept outcomes.
    const auto cancelled = book.poll(widget, id_of(2), true, now);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->just_finished);
    EXPECT_EQ(cancelled->outcome, PollOutcome(op::Cancelled{"cancelled"}));
    EXPECT_EQ(book.poll(widget, id_of(2), false, now)->outcome, PollOutcome(op::Cancelled{"cancelled"}));
}

} // namespace
