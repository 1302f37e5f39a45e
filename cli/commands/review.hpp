#pragma once
// `zorv review`: the review summary as text (default), JSON or Markdown.
#include <string>

#include "cli/args.hpp"
#include "project/project.hpp"
#include "report/review.hpp"

namespace zorv::cli {

// Builds the summary with the `--severity` filter and prints it on stdout.
void cmd_review(const project::Project& project, const ReviewArgs& args);

// The printed text for `format`: "json" and "markdown" exactly select those
// forms, anything else the text form.
std::string render_review(const report::ReviewSummary& summary, const std::string& format);
std::string review_json(const report::ReviewSummary& summary);
std::string review_markdown(const report::ReviewSummary& summary);
std::string review_text(const report::ReviewSummary& summary);

}  // namespace zorv::cli
