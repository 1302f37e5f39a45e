#pragma once
// `zorv review`: the review summary as text (default), JSON or Markdown.
#include <string>

#include "cli/args.hpp"
#include "project/project.hpp"
#include "report/review.hpp"

namespace zorv::cli {

// Builds the summary with the `--severity` filter and prints it on stdout.
void cmd_review(const project::Project& project, const ReviewArgs& args);

}  // namespace zorv::cli
