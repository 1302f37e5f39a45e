/*
 * Tests the review side of the report, each test in a fresh ProjectFixture. It covers feature
 * coverage from notes read once, index pages that count as their folder's kind in neither the
 * review nor the status record, and the recursive note count. It also covers finding counts under
 * the severity filter, task counts and progress, the failures on unreadable findings entries, and
 * the two formatters. Tests that need links, named pipes or a folder named like a file skip when
 * the system cannot make them, at the end where the other checks can still run.
 */
#include "report/review.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "report/status.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::report {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;

// Wraps front matter lines, each ending in a line feed, between "---" fences and adds a one-line
// body.
std::string note(const std::string& frontmatter) { return "---\n" + frontmatter + "---\ncuerpo\n"; }

// Worked count: the feature notes a, b, c and f give login, login, export and pago. Note d's
// numeric id and e's missing id make no feature, and f's tagged type still reads as feature.
// Report r1 covers export and r5 covers pago despite its tag. Reports r2 (a list), r3 (a number)
// and r6 (type "Test-Report") cover nothing, so login stays untested twice. Missing scenarios are
// r1's 2 plus r5's tagged 4, making 6.
TEST(FeatureCoverage, FeatureIdsAndMissingScenarios) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("knowledge/features/a.md", note("id: login\ntype: feature\n"));
    fx.write("knowledge/features/b.md", note("id: login\ntype: feature\n"));
    fx.write("knowledge/features/c.md", note("id: export\ntype: feature\n"));
    fx.write("knowledge/features/d.md", note("id: 42\ntype: feature\n"));       // not a text id
    fx.write("knowledge/features/e.md", note("type: feature\n"));               // no id
    fx.write("knowledge/features/f.md", note("id: pago\ntype: !t feature\n"));  // tagged type
    fx.write("knowledge/tests/r1.md", note("type: test-report\nfeature: export\nmissing_scenarios: 2\n"));
    fx.write("knowledge/tests/r2.md", note("type: test-report\nfeature: [login]\nmissing_scenarios: \"3\"\n"));
    fx.write("knowledge/tests/r3.md", note("type: test-report\nfeature: 7\nmissing_scenarios: -1\n"));
    fx.write("knowledge/tests/r4.md", note("type: test-report\nmissing_scenarios: 2.5\n"));
    fx.write("knowledge/tests/r5.md", note("type: test-report\nfeature: !x pago\nmissing_scenarios: !n 4\n"));
    fx.write("knowledge/tests/r6.md", note("type: Test-Report\nfeature: login\nmissing_scenarios: 9\n"));

    auto coverage = feature_coverage(read_note_facts(project));
    EXPECT_EQ(coverage.features, 4u);
    EXPECT_EQ(coverage.features_without_tests, (std::vector<std::string>{"login", "login"}));
    EXPECT_EQ(coverage.missing_scenarios, 6u);
}

// A section's index page lists the notes of its folder and is none of them,
// whatever its front matter says; the review and the status record agree.
TEST(BuildReview, SectionIndexPagesAreNeverCountedAsTheirFolderKind) {
    ProjectFixture fx;
    // The knowledge folder is moved so that index pages must be found under the configured path
    // rather than a fixed one.
    fx.config.paths.knowledge = "notas/kb";
    auto project = fx.open();
    fx.write("notas/kb/findings/index.md", note("id: moc-findings\ntype: moc\ntitle: Hallazgos\nstatus: draft\n"));
    fx.write("notas/kb/features/index.md", note("id: moc-features\ntype: feature\n"));
    fx.write("notas/kb/tests/index.md", note("type: test-report\nfeature: export\nmissing_scenarios: 5\n"));
    fx.write("notas/kb/specs/index.md", note("type: finding\nseverity: high\n"));
    fx.write("notas/kb/findings/sql.md", note("id: F-1\ntype: finding\nseverity: high\n"));
    fx.write("notas/kb/features/export.md", note("id: export\ntype: feature\n"));
    // Not a section page: an index.md one level deeper is a note like any other.
    fx.write("notas/kb/features/old/index.md", note("id: old\ntype: feature\n"));

    // Worked: only sql.md is a finding. The features are export.md and old/index.md, both
    // untested, because tests/index.md is an index page and adds neither its feature nor its 5
    // missing scenarios. specs/index.md, typed finding, is no finding of the status record.
    const auto review = build_review(project, std::nullopt);
    EXPECT_EQ(review.findings, (CountMap{{"high/open", 1}}));
    ASSERT_EQ(review.findings_open.size(), 1u);
    EXPECT_EQ(review.findings_open[0]["id"], "F-1");
    EXPECT_EQ(review.features, 2u);
    EXPECT_EQ(review.features_without_tests, (std::vector<std::string>{"export", "old"}));
    EXPECT_EQ(review.missing_scenarios, 0u);

    const auto status = build_status(project);
    ASSERT_EQ(status.findings.size(), 1u);
    EXPECT_EQ(status.findings[0].id, "F-1");
    EXPECT_EQ(status.severity_totals, (std::map<std::string, std::uint64_t>{{"high", 1}}));
    EXPECT_EQ(status.features_without_tests, review.features_without_tests);
    EXPECT_EQ(status.notes.size(), 7u) << "index pages are still notes";
}

// Here the counts come out as overview 1, module 2 (modules/core.md among them), unknown 1 from
// sin-tipo, and decision 1 from the "_Templates" folder, since that check is case-sensitive.
// Nothing comes from the two "_templates" folders, the file without front matter, "MAYUS.MD", the
// invalid UTF-8 file, the two links or the pipe.
TEST(CollectNotes, WalksEverythingButTemplatesLinksAndNonNotes) {
    ProjectFixture fx;
    fx.open();
    const fs::path k = fx.root / "knowledge";
    fx.write("knowledge/00-overview.md", note("type: overview\n"));
    fx.write("knowledge/modules/core.md", note("type: module\n"));
    fx.write("knowledge/.oculto/h.md", note("type: module\n"));
    fx.write("knowledge/_templates/t.md", note("type: module\n"));
    fx.write("knowledge/a/b/_templates/t.md", note("type: module\n"));
    fx.write("knowledge/a/_Templates/t.md", note("type: decision\n"));
    fx.write("knowledge/sin-tipo.md", note("id: x\n"));
    fx.write("knowledge/sin-frontmatter.md", "texto\n");
    fx.write("knowledge/MAYUS.MD", note("type: module\n"));
    fx.write("knowledge/.md", note("type: module\n"));
    fx.write("knowledge/roto.md", std::string("---\ntype: module\n---\n\xff\n"));
    // The links are made before any counting; on a system without links the test stops here.
    if (!zorv::testing::make_symlink(k / "modules/core.md", k / "enlace.md"))
        GTEST_SKIP() << zorv::testing::kNoSymlinks;
    if (!zorv::testing::make_directory_symlink(k / "modules", k / "carpeta-enlace"))
        GTEST_SKIP() << zorv::testing::kNoSymlinks;
    // The pipe's result is checked only at the end, so the count checks run whether or not a pipe
    // could be made.
    const bool fifo = zorv::testing::make_fifo(k / "tubo.md");

    CountMap counts;
    collect_notes(k, counts);
    EXPECT_EQ(counts, (CountMap{{"decision", 1}, {"module", 2}, {"overview", 1}, {"unknown", 1}}));

    // A missing folder is tolerated and leaves the existing counts untouched.
    CountMap untouched{{"x", 1}};
    collect_notes(fx.root / "no-existe", untouched);
    EXPECT_EQ(untouched, (CountMap{{"x", 1}}));
    if (!fifo) GTEST_SKIP() << zorv::testing::kNoFifos;
}

// Every "md" entry directly in findings counts, typed finding or not (f3 has no type), except
// index.md. sub/f7 lies one level down, and notas.txt lacks the extension.
TEST(BuildReview, FindingsOfTheFolderItselfWithSeverityFilter) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("knowledge/findings/index.md", note("type: index\n"));  // the folder's index page: no finding
    fx.write("knowledge/findings/f1.md", note("id: F-1\ntype: finding\ntitle: Uno\nseverity: high\nkind: bug\n"));
    fx.write("knowledge/findings/f2.md", note("id: F-2\ntype: finding\nseverity: High\nstate: open\n"));
    fx.write("knowledge/findings/f3.md", note("id: F-3\nseverity: high\nstate: Open\n"));
    fx.write("knowledge/findings/f4.md", note("id: F-4\nseverity: !s high\nstate: !s confirmed\n"));
    fx.write("knowledge/findings/f5.md", note("id: F-5\nseverity: ''\nstate: open\n"));
    fx.write("knowledge/findings/f6.md", note("id: F-6\nseverity: 3\nstate: [open]\n"));
    fx.write("knowledge/findings/sub/f7.md", note("id: F-7\ntype: finding\nseverity: high\n"));
    fx.write("knowledge/findings/notas.txt", "x");

    auto all = build_review(project, std::nullopt);
    // Keys keep the text as written: "High" and "Open" stay apart from "high" and "open", and the
    // empty severity gives "/open". F-6's numeric severity and list state fall back to "unknown"
    // and "open".
    EXPECT_EQ(all.findings, (CountMap{{"/open", 1},
                                      {"High/open", 1},
                                      {"high/Open", 1},
                                      {"high/confirmed", 1},
                                      {"high/open", 1},
                                      {"unknown/open", 1}}));
    std::vector<std::string> ids;
    for (const auto& f : all.findings_open) ids.push_back(f["id"].get<std::string>());
    // F-3 ("Open") and F-4 ("confirmed") are not open; the rest are listed in file-name order.
    EXPECT_EQ(ids, (std::vector<std::string>{"F-1", "F-2", "F-5", "F-6"}));
    EXPECT_EQ(all.findings_open[0].dump(), R"({"id":"F-1","kind":"bug","severity":"high","title":"Uno"})");
    EXPECT_EQ(all.findings_open[2].dump(), R"({"id":"F-5","kind":"","severity":"","title":""})");
    EXPECT_EQ(all.findings_open[3].dump(), R"({"id":"F-6","kind":"","severity":"unknown","title":""})");

    // The filter compares bytes, so F-2's "High" fails and only F-1 remains, while the counts
    // ignore the filter.
    auto high = build_review(project, std::string("high"));
    EXPECT_EQ(high.findings, all.findings);
    ASSERT_EQ(high.findings_open.size(), 1u);
    EXPECT_EQ(high.findings_open[0]["id"], "F-1");
}

TEST(BuildReview, TaskCountsAndProgress) {
    ProjectFixture fx;
    auto project = fx.open();
    // Before any task file exists the total is 0, and progress stays 0 without a division.
    EXPECT_EQ(build_review(project, std::nullopt).progress, 0u);
    const fs::path tasks = project::tasks_path(project);
    zorv::testing::write_text(tasks / "T-001.md", "---\ntask_id: T-001\nstatus: done\n---\n");
    zorv::testing::write_text(tasks / "T-002.md", "---\ntask_id: T-002\n---\n");
    zorv::testing::write_text(tasks / "T-003.md", "---\ntask_id: T-003\nstatus: bloqueada\n---\n");
    zorv::testing::write_text(tasks / "T-004.md", "---\nstatus: done\n---\n");  // no id: not counted
    zorv::testing::write_text(tasks / "T-005.txt", "---\ntask_id: T-005\nstatus: done\n---\n");
    zorv::testing::write_text(tasks / "T-006.MD", "---\ntask_id: T-006\nstatus: done\n---\n");
    const bool fifo = zorv::testing::make_fifo(tasks / "T-007.md");

    auto review = build_review(project, std::nullopt);
    // T-002 without a status counts as "pending", and "bloqueada" keeps its own key. T-004 without
    // task_id, the ".txt" and ".MD" files and the pipe are skipped. Progress is 1 done of 3
    // counted tasks, so 100/3 floored gives 33.
    EXPECT_EQ(review.tasks, (CountMap{{"bloqueada", 1}, {"done", 1}, {"pending", 1}}));
    EXPECT_EQ(review.progress, 33u);
    if (!fifo) GTEST_SKIP() << zorv::testing::kNoFifos;
}

TEST(BuildReview, UnreadableEntryOfTheFindingsFolderFails) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        std::string message;
    };
    // The system's error for a folder read as a file ("Is a directory (os
    // error 21)" on Linux).
    const Case cases[] = {
        {"folder.md", [](const fs::path& p) { fs::create_directories(p); }, platform::is_a_folder_error().message()},
        {"tubo.md", [](const fs::path& p) { zorv::testing::make_fifo(p); }, "no es un archivo regular"},
        {"latin1.md", [](const fs::path& p) { zorv::testing::write_text(p, "---\ntitle: a\xf1o\n---\n"); },
         "stream did not contain valid UTF-8"},
    };
    bool all_made = true;
    // Each case gets its own project, so one bad entry cannot hide another's error.
    for (const auto& c : cases) {
        ProjectFixture fx;
        auto project = fx.open();
        fs::create_directories(fx.root / "knowledge/findings");
        c.make(fx.root / "knowledge/findings" / c.name);
        // A kind of file this system cannot make (a named pipe on Windows).
        if (!fs::exists(fs::symlink_status(fx.root / "knowledge/findings" / c.name))) {
            // A case this system cannot make is passed over, and the skip is reported after the
            // other cases have run.
            all_made = false;
            continue;
        }
        try {
            // A folder named "folder.md", a pipe and Latin-1 text must each throw IoError with the
            // expected message, never return.
            build_review(project, std::nullopt);
            ADD_FAILURE() << c.name;
        } catch (const platform::IoError& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
    if (!all_made) GTEST_SKIP() << zorv::testing::kNoFifos;
}

TEST(ReviewLines, CountMapAndJsonObjectPairs) {
    // The map sorts its keys, so "done" prints before "pending". A JSON string keeps its quotes
    // and escapes, and an empty object, an array and null all give "".
    EXPECT_EQ(count_map_pairs({}), "");
    EXPECT_EQ(count_map_pairs({{"pending", 2}, {"done", 1}}), "done=1  pending=2");
    EXPECT_EQ(json_object_pairs(nlohmann::json::parse(R"({"partial":2,"implemented":3,"x":"a\"b"})")),
              R"(implemented=3  partial=2  x="a\"b")");
    EXPECT_EQ(json_object_pairs(nlohmann::json::object()), "");
    EXPECT_EQ(json_object_pairs(nlohmann::json::array({1})), "");
    EXPECT_EQ(json_object_pairs(nlohmann::json()), "");
}

}  // namespace
}  // namespace zorv::report
