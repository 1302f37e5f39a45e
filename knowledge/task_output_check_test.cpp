/*
 * Tests check_task_outputs on a fixture project. write_old creates files dated two hours back, and
 * a start time is taken afterwards, so only files written after that count as produced by the
 * task. The cases cover missing outputs, optional outputs, folder outputs whose only new file is
 * index.md, notes in subfolders, stale files, and which files get linted.
 */
#include "knowledge/task_output_check.hpp"

#include <gtest/gtest.h>

#include "tests/support/project_fixture.hpp"
#include "platform/path_text.hpp"

namespace zorv::knowledge {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;

// The smallest front matter that passes lint_note with no issue: an id and a type.
const std::string kGood = "---\nid: a\ntype: module\n---\n";

class TaskOutputCheckTest : public ::testing::Test {
protected:
    void SetUp() override { project_ = fx_.open(); }
    // Writes a file and dates it two hours back.
    void write_old(const std::string& rel, const std::string& text) {
        fx_.write(rel, text);
        fs::last_write_time(fx_.root / rel, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    std::vector<Issue> check(const std::vector<std::string>& outputs, const std::vector<std::string>& optional,
                             std::optional<platform::FileTime> started) {
        return check_task_outputs(project_, outputs, optional, started);
    }
    ProjectFixture fx_;
    project::Project project_;
};

// Without a start time, an empty folder, a missing file and a folder named like a .md file each
// give one issue, in output order and labelled with the output as written. Listing the outputs as
// optional silences them.
TEST_F(TaskOutputCheckTest, MissingOutputs) {
    fs::create_directories(fx_.root / "knowledge/folder-not-file.md");
    EXPECT_EQ(check({"knowledge/modules/", "knowledge/00-overview.md", "knowledge/folder-not-file.md"}, {}, {}),
              (std::vector<Issue>{
                  {"knowledge/modules/", IssueSeverity::Error, "la tarea no produjo ninguna nota en este directorio"},
                  {"knowledge/00-overview.md", IssueSeverity::Error, "archivo esperado no encontrado"},
                  {"knowledge/folder-not-file.md", IssueSeverity::Error, "archivo esperado no encontrado"},
              }));
    EXPECT_TRUE(check({"knowledge/modules/", "knowledge/00-overview.md"},
                      {"knowledge/modules/", "knowledge/00-overview.md"}, {})
                    .empty());
}

TEST_F(TaskOutputCheckTest, FolderNeedsANewNoteOtherThanItsIndex) {
    write_old("knowledge/modules/old.md", kGood);
    fx_.write("knowledge/modules/index.md", "no front matter\n");
    const Issue none{"knowledge/modules/", IssueSeverity::Error, "la tarea no produjo ninguna nota en este directorio"};
    auto started = platform::file_time_now();
    fx_.write("knowledge/modules/index.md", "still no front matter\n");
    // index.md was rewritten after the start time but is excluded, and old.md is too old, so the
    // folder reports no note.
    EXPECT_EQ(check({"knowledge/modules/"}, {}, started), std::vector<Issue>{none});
    // Without a start time any note counts; the old one is clean.
    EXPECT_TRUE(check({"knowledge/modules/"}, {}, std::nullopt).empty());
    // A new note in a subfolder counts, and is linted.
    fx_.write("knowledge/modules/deep/new.md", "text only\n");
    // Lint issues name the note's absolute UTF-8 path, not the declared output.
    EXPECT_EQ(check({"knowledge/modules/"}, {}, started),
              (std::vector<Issue>{{platform::utf8_of(fx_.root / "knowledge/modules/deep/new.md"), IssueSeverity::Error,
                                   "sin frontmatter YAML válido"}}));
}

// Being optional only excuses a missing file: old.md is still stale and still linted.
// docs/manual.md lies outside the knowledge folder and notes.MD has an upper-case extension, so
// neither gets a lint issue.
TEST_F(TaskOutputCheckTest, StaleFilesAndLintScope) {
    write_old("knowledge/old.md", "---\nid: a\n---\n");
    write_old("docs/manual.md", "no front matter\n");
    write_old("knowledge/notes.MD", "no front matter\n");
    auto started = platform::file_time_now();
    EXPECT_EQ(check({"knowledge/old.md", "docs/manual.md", "knowledge/notes.MD"}, {"knowledge/old.md"}, started),
              (std::vector<Issue>{
                  {"knowledge/old.md", IssueSeverity::Error, "archivo no actualizado por la tarea"},
                  {platform::utf8_of(fx_.root / "knowledge/old.md"), IssueSeverity::Error, "falta campo `type`"},
                  {"docs/manual.md", IssueSeverity::Error, "archivo no actualizado por la tarea"},
                  {"knowledge/notes.MD", IssueSeverity::Error, "archivo no actualizado por la tarea"},
              }));
    // Rewriting both files after the start time clears every issue.
    fx_.write("knowledge/old.md", kGood);
    fx_.write("docs/manual.md", "x\n");
    EXPECT_TRUE(check({"knowledge/old.md", "docs/manual.md"}, {}, started).empty());
}

}  // namespace
}  // namespace zorv::knowledge
