#pragma once
// `zorv ask [QUESTION...] [--agent A] [--model M]`: puts one question about
// the project to an agent and keeps the answer as a FAQ note
// (<knowledge>/faq/<slug>.md). An adapter in export mode is not run: the user
// gets the instruction to hand to an agent.
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// The file-name slug of a question: its slug cut to 60 characters, or
// "pregunta" when nothing is left; "pregunta-" before it where the system
// keeps the name for a device (on Windows "con", "aux", "nul", ...).
std::string ask_slug(std::string_view question);

// The question as the note's heading: double quotes become single quotes and
// control characters and line breaks become spaces.
std::string ask_heading_title(std::string_view question);
// The heading title written between double quotes in YAML: also "\" as "\\".
std::string ask_yaml_title(std::string_view question);

// The command body. Prints the answer and the note's path on stdout; the
// prompt for the question, the spinner and the note's warnings on stderr.
// Throws platform::Error.
void cmd_ask(const project::Project& project, AskArgs args);

}  // namespace zorv::cli
