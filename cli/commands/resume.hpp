#pragma once
// `zorv resume [PROJECT] [--agent A] [--model M]`: continues the inspection of
// a registered project that still has work to do. Without a project it offers
// the registered projects whose task files are still pending or failed; then
// it runs the project's tasks with the resume option on and prints the run
// summary.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"

namespace zorv::cli {

// Whether a task file's whole text holds "status: pending" or "status:
// failed" anywhere (a plain substring test; the front matter is not read).
bool task_text_has_work(std::string_view text);

// The task files with work left in `folder`: names "<stem>.md" with a
// non-empty stem whose text reads as UTF-8 and has work; files that cannot be
// read are not counted. A missing folder, or one that is not a directory,
// counts 0. Throws platform::IoError when an existing folder cannot be listed.
std::size_t count_tasks_with_work(const std::filesystem::path& folder);

// The command body: chooses the project (the positional key, else `--project`,
// else the registered projects with work left), records "resume", takes the
// project lock "resume" and runs the tasks. The candidate list and the run
// summary go to stdout; the question and the spinner to stderr. Throws
// platform::Error (and the registry, project and lock errors it passes on).
void cmd_resume(ResumeArgs args, const std::optional<std::string>& project);

}  // namespace zorv::cli
