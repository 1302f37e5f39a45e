/*
 * Reads an agent's output and its changed paths after an attempt. detect_agent_question looks back
 * over the last meaningful lines for a question. agent_note reports the first line that names an
 * access or quota problem. out_of_scope_changes keeps the paths whose prefix matches none of the
 * configured agent folders or the fixed context files. The first two split the output with
 * trimmed_lines, and none of them keeps state between calls.
 */
#include "agents/output_rules.hpp"

#include <array>

#include <fmt/format.h>

#include "util/utf8_text.hpp"

namespace zorv::agents {

namespace {

// Longest question kept, and longest noted line, in characters.
constexpr std::size_t kQuestionMaxChars = 400;
constexpr std::size_t kNoteMaxChars = 240;

// The lines of a text split at line feeds, each trimmed of Unicode white space.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (true) {
        auto nl = text.find('\n', pos);
        // Text with no line feed is one line, and empty text is one empty line. A trailing line
        // feed leaves a final empty line, which the callers skip or find nothing in.
        lines.push_back(util::trim_unicode_ws(text.substr(pos, nl == std::string_view::npos ? nl : nl - pos)));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

// Markdown emphasis, quote and code marks, plus space, so marks set apart by spaces also go: "*
// ¿x? *" becomes "¿x?".
bool is_decoration(char c) { return c == ' ' || c == '*' || c == '>' || c == '_' || c == '`'; }

std::string_view strip_decoration(std::string_view line) {
    while (!line.empty() && is_decoration(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_decoration(line.back())) line.remove_suffix(1);
    return line;
}

// Lower-case phrases matched as substrings of the lower-cased line, so "login" also finds "Login
// required." and "permission" finds "permissions".
constexpr std::array<std::string_view, 11> kAccessKeywords = {
    "rejected",     "requires confirmation", "permission", "not allowed", "denied",
    "unauthorized", "not logged in",         "login",      "api key",     "rate limit",
    "quota"};

// `value` without trailing "/", followed by `tail`.
std::string folder_prefix(std::string_view value, std::string_view tail) {
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    return std::string(value) + std::string(tail);
}

// Byte-wise prefix checks with no path normalization. Knowledge "kb/" gives the prefix "kb/", so
// "kbase/a.md" and a bare "kb" fall outside. An openspec path "./openspec" never matches
// "openspec/changes/…".
bool in_agent_scope(const project::VelmoraConfig& config, std::string_view path) {
    if (path.starts_with(folder_prefix(config.paths.knowledge, "/"))) return true;
    if (path.starts_with(folder_prefix(config.paths.docs, "/"))) return true;
    if (path.starts_with(".velmora-doc/")) return true;
    if (path.starts_with(".agents/")) return true;
    if (path.starts_with(folder_prefix(config.openspec.path, "/changes/"))) return true;
    // These four files are in scope only at the root; the same name inside a folder is not.
    if (path == "AGENTS.md" || path == "CLAUDE.md" || path == "llms.txt" || path == ".github/copilot-instructions.md") {
        return true;
    }
    // There is no "/" after rules, so files under .cursor/rules/ and names such as
    // .cursor/rules-old.txt both count.
    return path.starts_with(".cursor/rules");
}

}  // namespace

std::optional<std::string> detect_agent_question(std::string_view output) {
    std::vector<std::string_view> meaningful;
    for (auto line : trimmed_lines(output)) {
        // Validation lines and attempt headers are dropped before counting, so they never push a
        // question out of the six-line window.
        if (line.empty() || line.starts_with("[validación]") || line.starts_with("===")) continue;
        meaningful.push_back(line);
    }
    std::size_t looked = 0;
    // Walks back from the last meaningful line over at most six lines; the first line that
    // qualifies wins.
    for (auto it = meaningful.rbegin(); it != meaningful.rend() && looked < 6; ++it, ++looked) {
        auto text = strip_decoration(*it);
        // Length is measured on the stripped text in characters, not bytes, so "abcdefgh?" (9)
        // qualifies and "abcdefg?" (8) does not.
        if (!text.empty() && text.back() == '?' && util::char_count(text) >= 9) {
            return std::string(util::first_chars(text, kQuestionMaxChars));
        }
    }
    return std::nullopt;
}

std::string agent_note(std::string_view output) {
    for (auto line : trimmed_lines(output)) {
        // Only the lower-cased copy is searched; the note quotes the trimmed line with its own
        // case.
        const std::string lower = util::unicode_lower(line);
        for (auto keyword : kAccessKeywords) {
            if (lower.find(keyword) != std::string::npos) {
                return fmt::format(" — el agente avisó: {}", util::first_chars(line, kNoteMaxChars));
            }
        }
    }
    return {};
}

std::vector<std::string> out_of_scope_changes(const project::Project& project,
                                              const std::vector<std::string>& changed) {
    std::vector<std::string> outside;
    for (const auto& path : changed) {
        if (!in_agent_scope(project.config, path)) outside.push_back(path);
    }
    return outside;
}

}  // namespace zorv::agents
