#pragma once
// Readers that pull members of the status record out of Markdown text: the
// latest run log of a task, the team's open questions, the FAQ (FAQ notes and
// the answers recorded in task files) and the excerpt of the overview note.
// They only read; a file that cannot be read gives nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.hpp"
#include "report/status.hpp"

namespace zorv::report {

// The log of a task in the greatest run folder (path order) that holds one:
// run folders are named after their UTC start time, so this is the log of the
// most recent run that wrote one. Nothing when the runs folder cannot be
// listed or no run folder holds the log.
std::optional<std::filesystem::path> latest_run_log(const std::filesystem::path& runs_dir, std::string_view task_id);

// The bullet items ("- " or "* ") of a text, trimmed, empty ones left out.
std::vector<std::string> bullet_items(std::string_view text);
// The team questions of `memory/open-questions.md` (front matter left out);
// none when that file, or the folder `memory`, is a link (no note is read
// through one).
std::vector<std::string> read_team_questions(const project::Project& project);

// The answer of a FAQ note: its body from the first line that is neither blank
// nor a "# " heading, trimmed.
std::string faq_answer(std::string_view text);

// The question/answer pairs after the "# Respuestas" heading of a task file.
std::vector<FaqEntry> task_answers(std::string_view text, const std::filesystem::path& file);
// The answers of every task file, in row order (a task file that is a link
// is not read).
std::vector<FaqEntry> task_file_answers(const std::vector<StatusTask>& tasks);

// The start of an overview note's body without headings, quotes and managed
// regions, cut to at most kOverviewExcerptChars at a paragraph or line break.
// Nothing when no text is left.
std::optional<std::string> overview_excerpt(std::string_view text);
// The excerpt of `<knowledge>/00-overview.md`; none when it is a link.
std::optional<std::string> read_overview_excerpt(const project::Project& project);

}  // namespace zorv::report
