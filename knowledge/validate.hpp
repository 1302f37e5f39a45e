#pragma once
// Validation of the knowledge base: the rules of one note (`lint_note`) and the
// whole-folder check behind `zorv check` (`check_knowledge`). Nothing here
// writes a file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.hpp"

namespace zorv::knowledge {

enum class IssueSeverity { Error, Warning };

// "error" or "warning".
std::string_view issue_severity_text(IssueSeverity severity);

struct Issue {
    std::string path;
    IssueSeverity severity = IssueSeverity::Error;
    std::string message;
    bool operator==(const Issue&) const = default;
};

// Errors and warnings, each in the order found.
struct CheckReport {
    std::vector<Issue> errors;
    std::vector<Issue> warnings;
};

// The standard note types, in the order messages list them.
extern const std::vector<std::string_view> NOTE_TYPES;

// The issues of one note, in rule order. `path` only fills the issues' path
// (its display text); evidence paths are resolved against `root`. Reads the
// cited files; never fails: a cited file that is there but cannot be read is
// a warning that says why.
std::vector<Issue> lint_note(const std::filesystem::path& path, std::string_view text,
                             const std::filesystem::path& root);

// Validates the whole knowledge folder: lint, wikilinks, repeated ids and
// duplicate findings, stale notes (errors with `strict`, else warnings).
// Throws CoreError (Io) when the lint walk cannot list a folder, read an entry
// or read a note as UTF-8 text.
CheckReport check_knowledge(const project::Project& project, bool strict);

// Appends the link key (path relative to `base`, ".md" removed, "/"
// separators) of every note under `folder` (links followed, each folder once,
// `_templates` included). Never fails.
void collect_link_keys(const std::filesystem::path& folder, const std::filesystem::path& base,
                       std::vector<std::string>& keys);

// The raw texts of the wikilinks of a note, in order, as the site reads them:
// in the body, a wikilink stands in prose, its "[[" and "]]" on one line,
// between them only text and code spans holding no "]]" (a label with code,
// "[[modules/v|`Vec<T>`]]"); a "[[" in code or a comment, or whose first "["
// is escaped ("\\[[x]]"), opens none, and one that no "]]" of its line closes
// opens none either. In the front matter block every "[[" up to the next
// "]]" is one (a value may name a note so).
std::vector<std::string> extract_wikilinks(std::string_view text);

}  // namespace zorv::knowledge
