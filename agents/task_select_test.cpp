/*
 * Exercises task loading, selection, the dependency checks and status rewrites, writing texts
 * built by select_task_text into a ProjectFixture project's tasks folder. The pure functions are
 * fed hand-built LoadedTask values and status tables instead. The rewrite tests check contents,
 * permission bits and that no other file stays in the folder.
 */
#include "agents/task_select.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "project/error.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::agents {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using zorv::testing::ProjectFixture;
using zorv::testing::read_text;
using zorv::testing::write_text;

// Writes the id, module, status and depends_on values verbatim into the front matter, so a test
// can pass a quoted module or a list text; the body after the closing delimiter is fixed.
std::string select_task_text(const std::string& id, const std::string& status = "pending",
                             const std::string& module = "null", const std::string& depends = "[]") {
    return fmt::format("---\ntask_id: {}\ntype: module\nmodule: {}\nstatus: {}\ndepends_on: {}\n---\n# Objetivo\nx\n",
                       id, module, status, depends);
}

// Only id, status and module are set; path and text stay empty, which suffices for select_tasks
// since it reads no other field.
LoadedTask loaded(const std::string& id, const std::string& status, std::optional<std::string> module = {}) {
    LoadedTask t;
    t.task.task_id = id;
    t.task.status = status;
    t.task.module = std::move(module);
    return t;
}

std::vector<std::string> ids(const std::vector<LoadedTask>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.task.task_id);
    return out;
}

class TaskSelectTest : public ::testing::Test {
protected:
    // Each test gets a project opened by its own fixture; tasks_dir is derived from that project,
    // and write_task writes into it.
    void SetUp() override { project_ = fx_.open(); }
    fs::path tasks_dir() const { return project::tasks_path(project_); }
    void write_task(const std::string& name, const std::string& text) const { write_text(tasks_dir() / name, text); }
    ProjectFixture fx_;
    project::Project project_;
};

TEST_F(TaskSelectTest, LoadKeepsTaskFilesSortedById) {
    // Runs before any file is written, so a missing tasks folder must yield an empty list rather
    // than an error.
    EXPECT_TRUE(load_tasks(project_).empty()) << "no tasks folder";

    write_task("T-010.md", select_task_text("T-010"));
    write_task("T-002.md", select_task_text("T-002"));
    write_task("ASK-1.md", select_task_text("ASK-1"));
    write_task("T-BASE-1.md", select_task_text("T-BASE-1"));
    write_task("T-001.md", select_task_text("T-001"));
    write_task("T-00.md", select_task_text("T-00"));
    // None of this file and the four after it becomes a task: notes.txt and README.MD fail the
    // exact, case-sensitive extension test, and the expected ids leave the other three out too.
    write_task("notes.txt", select_task_text("T-100"));
    write_task("README.MD", select_task_text("T-101"));
    write_task(".md", select_task_text("T-102"));
    write_task("no-task.md", "# sin front matter\n");
    write_task("bad-id.md", select_task_text("T 003"));
    // The file name does not decide the id: the front matter does.
    write_task("zz.md", select_task_text("T-005", "done", "\"x #y\""));

    auto tasks = load_tasks(project_);
    // Order is byte-wise by id, not by file name: T-00 precedes T-001 as its prefix, T-010
    // precedes T-BASE-1 since the digit byte is lower, and T-005 from zz.md lands fifth.
    EXPECT_THAT(ids(tasks), ElementsAre("ASK-1", "T-00", "T-001", "T-002", "T-005", "T-010", "T-BASE-1"));
    EXPECT_EQ(tasks[4].path, tasks_dir() / "zz.md");
    EXPECT_EQ(tasks[4].text, select_task_text("T-005", "done", "\"x #y\""));
    EXPECT_EQ(tasks[4].task.module, "x #y");
    EXPECT_EQ(tasks[4].task.status, "done");
}

TEST_F(TaskSelectTest, EqualIdsKeepTheListingOrder) {
    // Written first, b.md is still listed second: the listing is sorted by name, and stable_sort
    // keeps a.md ahead of b.md for the equal id.
    write_task("b.md", select_task_text("T-001", "done"));
    write_task("a.md", select_task_text("T-001", "failed"));
    auto tasks = load_tasks(project_);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].path.filename(), "a.md");
    EXPECT_EQ(tasks[1].path.filename(), "b.md");
}

TEST_F(TaskSelectTest, UnreadableTaskFileFailsTheLoad) {
    write_task("T-001.md", select_task_text("T-001"));
    write_task("T-002.md", select_task_text("T-002") + "\xff\xfe\n");
    EXPECT_THROW(load_tasks(project_), project::CoreError);

    fs::remove(tasks_dir() / "T-002.md");
    // A folder named like a task file passes the extension filter, so a read is attempted and its
    // failure ends the load.
    fs::create_directories(tasks_dir() / "carpeta.md");
    EXPECT_THROW(load_tasks(project_), project::CoreError);

    fs::remove(tasks_dir() / "carpeta.md");
    // A named pipe fails the load at once instead of waiting for a writer.
    if (!testing::make_fifo(tasks_dir() / "T-003.md")) GTEST_SKIP() << testing::kNoFifos;
    EXPECT_THROW(load_tasks(project_), project::CoreError);

    fs::remove(tasks_dir() / "T-003.md");
    EXPECT_EQ(load_tasks(project_).size(), 1u);
}

TEST(TaskSelect, StatusTable) {
    using project::AdapterMode;
    struct Case {
        std::string status;
        bool resume;
        AdapterMode mode;
        bool selected;
    };
    // The rows trace status_eligible: pending is always taken; running and failed need resume;
    // manual needs resume and Headless. Done, question, other text and a differently cased Pending
    // never are.
    const Case cases[] = {
        {"pending", false, AdapterMode::Headless, true},  {"pending", true, AdapterMode::Export, true},
        {"running", false, AdapterMode::Headless, false}, {"running", true, AdapterMode::Headless, true},
        {"running", true, AdapterMode::Export, true},     {"failed", false, AdapterMode::Headless, false},
        {"failed", true, AdapterMode::Export, true},      {"manual", false, AdapterMode::Headless, false},
        {"manual", true, AdapterMode::Headless, true},    {"manual", true, AdapterMode::Export, false},
        {"done", true, AdapterMode::Headless, false},     {"question", true, AdapterMode::Headless, false},
        {"Pending", false, AdapterMode::Headless, false}, {"otro", true, AdapterMode::Headless, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} resume={} export={}", c.status, c.resume, c.mode == AdapterMode::Export));
        RunOptions options;
        options.resume = c.resume;
        EXPECT_EQ(select_tasks({loaded("T-001", c.status)}, c.mode, options).size(), c.selected ? 1u : 0u);
        // Naming the task does not widen the status test.
        options.tasks = {"T-001"};
        EXPECT_EQ(select_tasks({loaded("T-001", c.status)}, c.mode, options).size(), c.selected ? 1u : 0u);
    }
}

TEST(TaskSelect, IdAndModuleFilters) {
    const std::vector<LoadedTask> tasks = {loaded("T-001", "pending"), loaded("T-002", "pending", "api, core , web"),
                                           loaded("T-003", "pending", "core"), loaded("t-003", "pending", "x #y")};
    struct Case {
        const char* label;
        std::vector<std::string> ids;
        std::optional<std::string> module;
        std::vector<std::string> expected;
    };
    // Module pieces are trimmed before an exact comparison, so T-002's ' core ' matches core,
    // while an untrimmed filter or a prefix matches nothing. The id filter acts as a set and keeps
    // the input order.
    const Case cases[] = {
        {"no filter", {}, {}, {"T-001", "T-002", "T-003", "t-003"}},
        {"ids, order and repeats of the option do not matter", {"T-003", "T-001", "T-003"}, {}, {"T-001", "T-003"}},
        {"ids compared exactly", {"t-001", "T-00"}, {}, {}},
        {"unknown id", {"T-999"}, {}, {}},
        {"module piece trimmed", {}, "core", {"T-002", "T-003"}},
        {"filter not trimmed", {}, " core", {}},
        {"no prefix match", {}, "cor", {}},
        {"quoted module name", {}, "x #y", {"t-003"}},
        {"both filters", {"T-002", "T-001"}, "web", {"T-002"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunOptions options;
        options.tasks = c.ids;
        options.module = c.module;
        EXPECT_EQ(ids(select_tasks(tasks, project::AdapterMode::Headless, options)), c.expected);
    }
}

TEST(TaskSelect, PendingDependencies) {
    // T-003 is Done with a capital D, which is not exactly done, so it stays pending like the
    // failed T-002 and the missing T-404; duplicates and input order are kept.
    const StatusTable statuses = {{"T-001", "done"}, {"T-002", "failed"}, {"T-003", "Done"}};
    EXPECT_TRUE(pending_dependencies({}, statuses).empty());
    EXPECT_TRUE(pending_dependencies({"T-001", "T-001"}, statuses).empty());
    EXPECT_THAT(pending_dependencies({"T-002", "T-001", "T-404", "T-003", "T-002"}, statuses),
                ElementsAre("T-002", "T-404", "T-003", "T-002"));
}

// First call: T-002 and T-003 are both blocked, so only T-001 is reported. Second call: T-006,
// T-003 and the failed T-004 are explained, T-X has no status and reads inexistente, and the map
// sorts T-001, T-005, T-X.
TEST(TaskSelect, CheckDependencies) {
    const StatusTable statuses = {{"T-001", "pending"}, {"T-002", "pending"},  {"T-003", "pending"},
                                  {"T-004", "failed"},  {"T-005", "question"}, {"T-006", "pending"}};
    // T-003 waits for T-002 (blocked itself), which waits for T-001 (pending, not selected).
    EXPECT_THAT(check_dependencies({{"T-002", {"T-001"}}, {"T-003", {"T-002"}}}, {}, statuses),
                ElementsAre(Pair("T-001", "pending")));

    // Failed in this run: explained by its own entry. Sorted, each once.
    EXPECT_THAT(check_dependencies({{"T-006", {"T-X", "T-005", "T-004"}}, {"T-003", {"T-005", "T-004", "T-001"}}},
                                   {{"T-004", "exit code 1"}}, statuses),
                ElementsAre(Pair("T-001", "pending"), Pair("T-005", "question"), Pair("T-X", "inexistente")));
    EXPECT_TRUE(check_dependencies({}, {}, statuses).empty());
}

TEST_F(TaskSelectTest, ManyFilesLoadInOrderAndTheFirstUnreadableIsNamed) {
    // Enough files to be read on several threads.
    for (int i = 1; i <= 300; ++i)
        write_task(fmt::format("T-{:03}.md", i), select_task_text(fmt::format("T-{:03}", i)));
    auto tasks = load_tasks(project_);
    // Ids written from T-001 to T-300 load in that order, each with its own file's text, so no
    // slot is mixed up between threads.
    ASSERT_EQ(tasks.size(), 300u);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i].task.task_id, fmt::format("T-{:03}", i + 1));
        EXPECT_EQ(tasks[i].text, select_task_text(tasks[i].task.task_id));
    }

    // Of two unreadable files, the error names the first in listing order.
    write_task("T-120.md", select_task_text("T-120") + "\xff\n");
    fs::remove(tasks_dir() / "T-250.md");
    fs::create_directories(tasks_dir() / "T-250.md");
    // A folder now stands at T-250.md, later in listing order than the rejected T-120.md. The loop
    // repeats because threads may finish in any order, yet the error is chosen by slot, so
    // T-120.md must be named every time.
    for (int round = 0; round < 5; ++round) {
        try {
            load_tasks(project_);
            ADD_FAILURE();
        } catch (const project::CoreError& e) {
            EXPECT_NE(e.message().find("T-120.md"), std::string::npos) << e.message();
        }
    }
}

TEST_F(TaskSelectTest, HandOverRewritesEachFileFromItsTextUpToTheFirstFailure) {
    std::vector<LoadedTask> tasks;
    for (int i = 1; i <= 200; ++i) {
        const std::string id = fmt::format("T-{:03}", i);
        write_task(id + ".md", select_task_text(id));
        // Each LoadedTask holds its path and the text the hand-over rewrites from. Its parsed task
        // stays empty, since hand_over_task_files reads only path and text.
        tasks.push_back(LoadedTask{{}, tasks_dir() / (id + ".md"), select_task_text(id)});
    }
    const fs::path first = tasks_dir() / "T-001.md";
    fs::permissions(first, fs::perms::owner_read | fs::perms::owner_write);
    // What the system keeps of those bits (Windows keeps only whether the file may be written).
    const fs::perms mode = fs::status(first).permissions();
    // The text given is the one rewritten, not the file's.
    write_task("T-002.md", "otro texto\n");
    // A file gone: those before it are handed over, it and those after are not.
    fs::remove(tasks_dir() / "T-150.md");
    std::vector<const LoadedTask*> order;
    for (const auto& t : tasks) order.push_back(&t);
    // All permission lookups come first, because 200 files fit in one batch. The writes then go in
    // order and stop at the missing T-150, whose lookup failure is rethrown as IoError.
    EXPECT_THROW(hand_over_task_files(order, "manual"), platform::IoError);
    for (int i = 1; i <= 200; ++i) {
        const std::string id = fmt::format("T-{:03}", i);
        if (i == 150) {
            EXPECT_FALSE(fs::exists(tasks_dir() / (id + ".md")));
            continue;
        }
        // Files before T-150 carry manual, including T-002 whose on-disk text was replaced; those
        // after it keep the original pending text.
        EXPECT_EQ(read_text(tasks_dir() / (id + ".md")), select_task_text(id, i < 150 ? "manual" : "pending")) << id;
    }
    EXPECT_EQ(fs::status(first).permissions(), mode);
    for (const auto& e : fs::directory_iterator(tasks_dir())) {
        EXPECT_EQ(e.path().extension(), ".md") << e.path();  // no temporary file left
    }
}

TEST_F(TaskSelectTest, SetTaskStatusRewritesOnlyTheStatusAndKeepsTheMode) {
    const fs::path path = tasks_dir() / "T-001.md";
    // CRLF line endings and a second status line in the body check that only the front-matter line
    // changes and that the endings stay.
    write_task("T-001.md", "---\r\ntask_id: T-001\r\nstatus: pending\r\n---\r\n# Objetivo\r\nstatus: pending\r\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // What the system keeps of those bits (Windows keeps only whether the file may be written).
    const fs::perms mode = fs::status(path).permissions();
    set_task_status(path, "running");
    EXPECT_EQ(read_text(path), "---\r\ntask_id: T-001\r\nstatus: running\r\n---\r\n# Objetivo\r\nstatus: pending\r\n");
    EXPECT_EQ(fs::status(path).permissions(), mode);

    // Without a status line one is added before the closing delimiter.
    write_task("T-001.md", "---\ntask_id: T-001\ntype: overview\n---\n# Objetivo\n");
    set_task_status(path, "done");
    EXPECT_EQ(read_text(path), "---\ntask_id: T-001\ntype: overview\nstatus: done\n---\n# Objetivo\n");

    // Nothing but the file itself is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tasks_dir())) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ElementsAre("T-001.md"));

    // A missing file fails when it is read, before any write, so nothing is created under that
    // name.
    EXPECT_THROW(set_task_status(tasks_dir() / "T-404.md", "done"), platform::IoError);
    EXPECT_FALSE(fs::exists(tasks_dir() / "T-404.md"));
}

}  // namespace
}  // namespace zorv::agents
