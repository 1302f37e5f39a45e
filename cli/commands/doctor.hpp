#pragma once
// `zorv doctor`: diagnoses the installation and the current project (the
// program, the per-user directory and registry, the project, git, Node.js with
// npm, VitePress, the OpenSpec CLI, every configured agent adapter and the
// project's working area, site and registry entry), one check row per finding.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"

namespace zorv::cli {

enum class CheckLevel { Ok, Warn, Fail };

// One finding. Several rows may share a name (an adapter's configuration
// problems follow its own row).
struct CheckRow {
    std::string name;
    CheckLevel level = CheckLevel::Ok;
    std::string detail;
    std::optional<std::string> hint;

    bool operator==(const CheckRow&) const = default;
};

// Appends one row; texts that are not UTF-8 are made so (U+FFFD), so both
// output forms can show them.
void check_row(std::vector<CheckRow>& rows, std::string name, CheckLevel level, std::string detail,
               std::optional<std::string> hint = std::nullopt);

// Runs every check and prints the rows on stdout as text, or as JSON when
// `format` is exactly "json". Returns 1 when any row is a failure, else 0.
// Throws when the current folder cannot be read (without `project`) or the
// JSON cannot be written.
int cmd_doctor(const DoctorArgs& args, const std::optional<std::string>& project);

// The text form: per row the mark, the name in a field of 14 characters, the
// detail, and the hint on a second line with its arrow in the detail column;
// then an empty line and the count of errors and warnings.
std::string render_doctor_text(const std::vector<CheckRow>& rows);
// The JSON form: {"checks": [...], "ok": ...}, pretty, with a final line feed.
std::string render_doctor_json(const std::vector<CheckRow>& rows);

// Whether a VitePress site configuration imports VitePress at run time: a
// trimmed line that starts with "import " but not "import type" and holds
// 'vitepress' in single quotes.
bool config_imports_vitepress(std::string_view text);

}  // namespace zorv::cli
