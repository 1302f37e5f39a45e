#pragma once
// `zorv ask [QUESTION...] [--agent A] [--model M]`: puts one question about
// the project to an agent and keeps the answer as a FAQ note
// (<knowledge>/faq/<slug>.md). An adapter in export mode is not run: the user
// gets the instruction to hand to an agent.
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "project/project.hpp"

namespace zorv::cli {

// Characters of the question's slug kept in file names.
inline constexpr std::size_t kAskSlugChars = 60;

// The file-name slug of a question: its slug cut to 60 characters, or
// "pregunta" when nothing is left.
std::string ask_slug(std::string_view question);

// The question as the note's heading: double quotes become single quotes and
// control characters and line breaks become spaces.
std::string ask_heading_title(std::string_view question);
// The heading title written between double quotes in YAML: also "\" as "\\".
std::string ask_yaml_title(std::string_view question);

// What the prompt and the fallback note are made of.
struct AskTexts {
    std::string slug;
    std::string question;
    std::string knowledge_dir;  // paths.knowledge without trailing "/"
    std::string note_rel;       // "<knowledge>/faq/<slug>.md"
    std::string date;           // UTC, %Y-%m-%d
    std::vector<std::string> secret_patterns;
};

// The task handed to the agent.
std::string ask_prompt(const AskTexts& texts);
// The note written when the agent answered on its output only.
std::string ask_fallback_note(const AskTexts& texts, std::string_view adapter_name, std::string_view answer);

// The command body. Prints the answer and the note's path on stdout; the
// prompt for the question, the spinner and the note's warnings on stderr.
// Throws platform::Error.
void cmd_ask(const project::Project& project, AskArgs args);

}  // namespace zorv::cli
