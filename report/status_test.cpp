/*
 * Tests status_timing and status_profile on small hand-built states, task rows and inventories.
 * The helpers build a done run result with one attempt, a run record from agent "claude", and a
 * task row whose last run exists only when a duration is given.
 */
#include "report/status.hpp"

#include <gtest/gtest.h>

#include "util/u128.hpp"

namespace zorv::report {
namespace {

project::TaskRun result(const std::string& id, u128 ms) {
    project::TaskRun r;
    r.task_id = id;
    r.status = "done";
    r.duration_ms = ms;
    r.attempts = 1;
    return r;
}

project::RunRecord run(std::vector<project::TaskRun> tasks, std::optional<std::string> finished_at) {
    project::RunRecord r;
    r.agent = "claude";
    r.finished_at = std::move(finished_at);
    r.tasks = std::move(tasks);
    return r;
}

StatusTask row(const std::string& id, const std::string& status, std::optional<u128> ms) {
    StatusTask t;
    t.id = id;
    t.status = status;
    if (ms) t.last_run = LastRun{"claude", "done", *ms, 1, 0, std::nullopt, std::nullopt};
    return t;
}

// total_agent_ms sums the run results: 1000 + 2000 + 2500 + 0 = 5500. The average takes rows whose
// status is exactly "done" with a non-zero duration, so 5500 / 3 = 1833, rounded down. The pending
// row and the "Done" row count as remaining, giving 2 × 1833 = 3666.
TEST(StatusTiming, AverageOfDoneRowsAndEstimateForTheRest) {
    project::State state;
    state.runs.push_back(run({result("T-001", 1000), result("T-002", 2000)}, "2026-03-01T10:00:00Z"));
    state.runs.push_back(run({result("T-003", 2500), result("T-004", 0)}, std::nullopt));
    const std::vector<StatusTask> tasks = {row("T-001", "done", 1000),   row("T-002", "done", 2000),
                                           row("T-003", "done", 2500),   row("T-004", "done", 0),
                                           row("T-005", "pending", 700), row("T-006", "Done", 100)};
    auto t = status_timing(state, tasks);
    EXPECT_EQ(t.runs, 2u);
    EXPECT_EQ(t.total_agent_ms, u128{5500});
    ASSERT_TRUE(t.avg_done_ms);
    EXPECT_EQ(*t.avg_done_ms, u128{1833});
    ASSERT_TRUE(t.estimated_remaining_ms);
    EXPECT_EQ(*t.estimated_remaining_ms, u128{3666});
    // The last run with results has no end time: earlier runs are not consulted.
    EXPECT_EQ(t.last_run_at, std::nullopt);
}

TEST(StatusTiming, EmptyRunsAndNoDoneDurations) {
    project::State state;
    state.runs.push_back(run({result("T-001", 5)}, "2026-03-01T10:00:00Z"));
    // A run with no task results is not counted and does not supply last_run_at.
    state.runs.push_back(run({}, "2026-03-02T10:00:00Z"));
    // The only done row has 0 ms, so there is no average and therefore no estimate, even though a
    // pending row remains.
    auto t = status_timing(state, {row("T-001", "done", 0), row("T-002", "pending", std::nullopt)});
    EXPECT_EQ(t.runs, 1u);
    EXPECT_EQ(t.last_run_at, "2026-03-01T10:00:00Z");
    EXPECT_EQ(t.avg_done_ms, std::nullopt);
    EXPECT_EQ(t.estimated_remaining_ms, std::nullopt);

    auto none = status_timing(project::State{}, {});
    EXPECT_EQ(none.runs, 0u);
    EXPECT_EQ(none.total_agent_ms, u128{0});
    EXPECT_EQ(none.last_run_at, std::nullopt);
}

TEST(StatusTiming, SumsAndEstimateStopAtTheMaximum) {
    const u128 max = ~u128{0};
    project::State state;
    // Sums stop at the maximum: (max - 1) + 5 gives max, and the average is max / 2. One failed
    // row is left, so the estimate is also max / 2.
    state.runs.push_back(run({result("T-001", max - 1), result("T-002", 5)}, std::nullopt));
    auto t = status_timing(state, {row("T-001", "done", max - 1), row("T-002", "done", 5), row("T-003", "failed", 1)});
    EXPECT_EQ(t.total_agent_ms, max);
    EXPECT_EQ(*t.avg_done_ms, max / 2);
    EXPECT_EQ(util::u128_text(*t.estimated_remaining_ms), util::u128_text(max / 2));

    // Here the only done row gives an average of max - 1. Two remaining rows would need 2 × (max -
    // 1), so the estimate stops at max, and its digits are compared.
    auto many = status_timing(state, {row("T-001", "done", max - 1), row("T-003", "failed", 1), row("T-004", "x", 1)});
    EXPECT_EQ(util::u128_text(*many.estimated_remaining_ms), "340282366920938463463374607431768211455");
}

// Under "auto", 150 code files or fewer is small, up to 1500 is medium, and more is large. An
// exact "large" or "small" wins over the count. "Large" is not recognised and falls back to the
// count, so 1 file gives small. Without an inventory the profile is "unknown" whatever the size.
TEST(StatusProfile, PlanSizeThenCodeFiles) {
    auto with_code = [](std::uint64_t n) {
        scan::Inventory inv;
        inv.modules.push_back({"m", ".", n, 0, {}, false, true, n});
        return inv;
    };
    struct Case {
        std::string size;
        std::optional<std::uint64_t> code_files;
        std::string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"auto", 150, "small"},  {"auto", 151, "medium"},  {"auto", 1500, "medium"},      {"auto", 1501, "large"},
        {"large", 1, "large"},   {"small", 5000, "small"}, {"Large", 1, "small"},         {"large", std::nullopt, "unknown"},
        {"auto", std::nullopt, "unknown"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::optional<scan::Inventory> inv;
        if (c.code_files) inv = with_code(*c.code_files);
        EXPECT_EQ(status_profile(c.size, inv ? &*inv : nullptr), c.expected) << c.size;
    }
}

}  // namespace
}  // namespace zorv::report
