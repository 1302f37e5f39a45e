#pragma once
// Rules that read more into an agent's work than its exit code: a question
// left at the end of its output, a line that says why it could not work
// (refusal, permission, login, quota), and the changed paths that lie
// outside what an agent may touch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.hpp"

namespace zorv::agents {

// The question among the last six meaningful lines of an attempt's output
// (trimmed lines that are neither empty nor "[validación]" or "===" lines),
// read from the end: Markdown decoration removed from both ends, at least 9
// characters, ending in "?". Its first 400 characters; nothing when none
// qualifies.
std::optional<std::string> detect_agent_question(std::string_view output);

// " — el agente avisó: {line}" with the first output line (trimmed, first 240
// characters) whose lower-case form mentions a refusal, permission, login,
// API key, rate limit or quota; empty when no line does.
std::string agent_note(std::string_view output);

// The paths that lie outside the agent scope (knowledge and docs folders,
// `.velmora-doc/`, `.agents/`, OpenSpec change proposals, the agent context
// files and the cursor rules), in the order given. Comparisons are byte-wise
// on root-relative paths with "/" separators.
std::vector<std::string> out_of_scope_changes(const project::Project& project, const std::vector<std::string>& changed);

}  // namespace zorv::agents
