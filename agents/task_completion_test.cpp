/*
 * Checks record_task_done against a fixture project that holds a running task T-001, two sources
 * src/a.c and src/b.c each cited by its own note, and a state where T-001 and T-002 both have open
 * questions. One case names the finished notes by path, the other by a start time, and each checks
 * which source hash lands in the saved state.
 */
#include "agents/task_completion.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "project/paths.hpp"
#include "tests/support/project_fixture.hpp"

namespace zorv::agents {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;
using zorv::testing::read_text;
using zorv::testing::write_text;

constexpr const char* kCompletedTask =
    "---\ntask_id: T-001\ntype: module\nmodule: null\nstatus: running\ndepends_on: []\n---\n# Objetivo\nx\n";

class TaskCompletionTest : public ::testing::Test {
protected:
    TaskCompletionTest() {
        project_ = fx_.open();
        task_ = project::tasks_path(project_) / "T-001.md";
        state_file_ = project::state_file_path(project_);
        // The file as an agent left it: what the caller passes wins.
        write_text(task_, "---\ntask_id: T-001\nstatus: running\n---\neditado por el agente\n");
        // Narrowed permission bits let the test see whether rewriting the task file keeps its
        // mode.
        fs::permissions(task_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // What the system keeps of those bits (Windows keeps only whether the file may be written).
        mode_ = fs::status(task_).permissions();
        for (const char* name : {"a", "b"}) {
            fx_.write(fmt::format("src/{}.c", name), name);
            fx_.write(fmt::format("knowledge/modules/{}.md", name),
                      fmt::format("---\nid: {0}\ntype: module\ntitle: \"{0}\"\nstatus: draft\nconfidence: medium\n"
                                  "sources:\n  - src/{0}.c:1\n---\n\n# {0}\n",
                                  name));
        }
        state_.tasks["T-001"] = "running";
        state_.tasks["T-002"] = "question";
        state_.questions["T-001"] = "¿Sigo?";
        state_.questions["T-002"] = "¿Y esta?";
    }

    project::State saved() const { return project::load_state(state_file_); }

    ProjectFixture fx_;
    project::Project project_;
    fs::path task_;
    fs::path state_file_;
    fs::perms mode_{};
    project::State state_;
};

TEST_F(TaskCompletionTest, WritesTheStateThenTheFileOfTheNotesItsOutputsName) {
    // The text passed in, not the agent-edited file on disk, is what ends up written with status
    // done.
    record_task_done(project_, "T-001", task_, kCompletedTask, std::vector<std::string>{"knowledge/modules/a.md"},
                     state_, state_file_);
    EXPECT_EQ(read_text(task_),
              "---\ntask_id: T-001\ntype: module\nmodule: null\nstatus: done\ndepends_on: []\n---\n# Objetivo\nx\n");
    EXPECT_EQ(fs::status(task_).permissions(), mode_) << "the task file keeps its permission bits";

    const project::State state = saved();
    EXPECT_EQ(state, state_) << "the state in memory is the one saved";
    // T-002 keeps its status and its question; only T-001's entries change.
    EXPECT_EQ(state.tasks, (std::map<std::string, std::string>{{"T-001", "done"}, {"T-002", "question"}}));
    EXPECT_EQ(state.questions, (std::map<std::string, std::string>{{"T-002", "¿Y esta?"}}));
    // Only a.md was named, and it cites src/a.c, so src/b.c gets no hash.
    EXPECT_TRUE(state.file_hashes.contains("src/a.c"));
    EXPECT_FALSE(state.file_hashes.contains("src/b.c"));
}

TEST_F(TaskCompletionTest, ByTimeHashesTheNotesWrittenSinceTheStart) {
    // a.md is backdated an hour and the start is one minute ago, so only b.md counts as written
    // since the start and only src/b.c is hashed.
    fs::last_write_time(fx_.root / "knowledge/modules/a.md", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const platform::FileTime start = platform::file_time_now() - std::chrono::minutes(1);
    record_task_done(project_, "T-001", task_, kCompletedTask, start, state_, state_file_);
    const project::State state = saved();
    EXPECT_EQ(state.tasks.at("T-001"), "done");
    EXPECT_FALSE(state.questions.contains("T-001"));
    EXPECT_FALSE(state.file_hashes.contains("src/a.c"));
    EXPECT_TRUE(state.file_hashes.contains("src/b.c"));
}

}  // namespace
}  // namespace zorv::agents
