/*
 * Tests summarize_inventory and summarize_git on hand-built scan inventories and git stats. They
 * pin down the order of languages, markers and hotspots, how many markers and hotspots are kept,
 * how the last-commit text is split, and which members carry over unchanged when there is no git
 * data.
 */
#include "report/status_inventory.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zorv::report {
namespace {

// The third count is lines (500 + 500 + 501 + 500 + 2 = 2003). C leads with 501 lines. A and Rust
// tie on 500 lines and 7 files, so name order decides between them. Go follows with 3 files, and
// Markdown comes last with 2 lines.
TEST(InventorySummary, LanguagesByLinesThenFilesThenName) {
    scan::Inventory inv;
    inv.languages["Go"] = {3, 10, 500};
    inv.languages["Rust"] = {7, 10, 500};
    inv.languages["C"] = {1, 10, 501};
    inv.languages["A"] = {7, 1, 500};
    inv.languages["Markdown"] = {4, 10, 2};
    auto s = summarize_inventory(inv);
    std::vector<std::string> names;
    for (const auto& row : s.languages) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "Rust", "Go", "Markdown"}));
    EXPECT_EQ(s.total_lines, 2003u);
    // No module counts code files: the languages other than the document ones.
    EXPECT_EQ(s.code_files, 1u + 3 + 7 + 7);
}

TEST(InventorySummary, TodoMarkersLastAndFortyKept) {
    scan::Inventory inv;
    for (int i = 0; i < 45; ++i) {
        // Every fourth of the first forty is a TODO (10 in all), the rest FIXME, HACK or "todo".
        std::string kind = i < 40 && i % 4 == 0 ? "TODO" : (i % 3 == 0 ? "todo" : (i % 2 ? "FIXME" : "HACK"));
        inv.markers.push_back({kind, fmt::format("src/{}.c", i), static_cast<std::uint32_t>(i + 1), "x"});
    }
    auto s = summarize_inventory(inv);
    // Only 40 of the 45 markers are kept, yet markers_by_kind still counts all 45.
    ASSERT_EQ(s.markers.size(), 40u);
    std::uint64_t total = 0;
    for (const auto& [kind, count] : s.markers_by_kind) total += count;
    EXPECT_EQ(total, 45u);
    EXPECT_EQ(s.markers_by_kind["TODO"], 10u);
    // 35 others in inventory order, then the first 5 TODO markers.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < 45; ++i) {
        if (!(i < 40 && i % 4 == 0)) expected.push_back(i + 1);
    }
    for (std::uint32_t i = 0; i < 20; i += 4) expected.push_back(i + 1);
    std::vector<std::uint32_t> lines;
    for (const auto& m : s.markers) lines.push_back(m.line);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(s.markers[2].kind, "todo");  // lower case stays in place
}

// The text is split at its first two '|' characters into hash, date and subject, and the subject
// keeps any further '|'. A hash is cut to 8 characters. An empty hash becomes absent, while an
// empty date or subject stays an empty string, and a piece that is not there at all is absent.
TEST(InventorySummary, LastCommitPieces) {
    using Opt = std::optional<std::string>;
    struct Case {
        std::optional<std::string> last_commit;
        Opt hash, date, subject;
    };
    const std::string sha = "0123456789abcdef0123456789abcdef01234567";
    const Case cases[] = {
        {sha + "|2026-03-05|fix: a|b | c", "01234567", "2026-03-05", "fix: a|b | c"},
        {sha, "01234567", std::nullopt, std::nullopt},
        {"abc|2026-03-05", "abc", "2026-03-05", std::nullopt},
        {"||", std::nullopt, "", ""},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        scan::GitStats git;
        git.last_commit = c.last_commit;
        auto s = summarize_git(git);
        EXPECT_EQ(s.last_commit_hash, c.hash) << c.last_commit.value_or("(none)");
        EXPECT_EQ(s.last_commit_date, c.date) << c.last_commit.value_or("(none)");
        EXPECT_EQ(s.last_commit_subject, c.subject) << c.last_commit.value_or("(none)");
    }
}

TEST(InventorySummary, TenHotspotsMostChangedFirstTiesByPath) {
    scan::GitStats git;
    const std::uint32_t counts[] = {5, 9, 1, 9, 7, 2, 3, 8, 4, 6, 2, 5};
    // Names f00..f11 take the counts in order. The top ten by count leave out f02 (1) and f10 (2),
    // since f05 beats f10 on the tie at 2 by path order.
    for (int i = 0; i < 12; ++i) git.hotspots[fmt::format("f{:02}", i)] = counts[i];
    auto s = summarize_git(git);
    using Pair = std::pair<std::string, std::uint32_t>;
    EXPECT_EQ(s.hotspots, (std::vector<Pair>{{"f01", 9},
                                             {"f03", 9},
                                             {"f07", 8},
                                             {"f04", 7},
                                             {"f09", 6},
                                             {"f00", 5},
                                             {"f11", 5},
                                             {"f08", 4},
                                             {"f06", 3},
                                             {"f05", 2}}));
}

TEST(InventorySummary, WithoutGitTheRestIsComplete) {
    scan::Inventory inv;
    inv.generated_at = "2026-03-05T10:00:00+00:00";
    inv.total_files = 3;
    inv.frameworks = {"react"};
    // With a module present and no languages, code_files (2) follows the module rather than the
    // language table.
    inv.modules.push_back({"core", "src/core", 2, 10, {"Rust"}, true, true, 2});
    auto s = summarize_inventory(inv);
    EXPECT_FALSE(s.git.has_value());
    EXPECT_EQ(s.generated_at, inv.generated_at);
    EXPECT_EQ(s.frameworks, inv.frameworks);
    EXPECT_EQ(s.modules, inv.modules);
    EXPECT_EQ(s.code_files, 2u);
}

}  // namespace
}  // namespace zorv::report
