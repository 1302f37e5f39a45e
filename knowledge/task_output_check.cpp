/*
 * Checks the files and folders a task declared against the disk and returns every problem as an
 * Issue instead of throwing. An output ending in "/" is walked for Markdown notes other than
 * index.md; any other output must be a regular file. When a start time is given, only notes
 * modified at or after it count. Notes that lie inside the knowledge folder and have a .md
 * extension are then passed through lint_note. Issues keep the order of the outputs.
 */
#include "knowledge/task_output_check.hpp"

#include <algorithm>
#include <filesystem>

#include "util/text_file.hpp"
#include "platform/clock.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "util/folder_listing.hpp"
#include "util/utf8_text.hpp"

namespace zorv::knowledge {

namespace fs = std::filesystem;

namespace {

// A file whose modification time cannot be read counts as not modified.
bool modified_since(const fs::path& path, platform::FileTime started) {
    const auto modified = platform::modified_time(path);
    return modified && *modified >= started;
}

void lint_output(const project::Project& project, const fs::path& path, std::vector<Issue>& issues) {
    // Only .md files under the project's knowledge folder are linted; other outputs are checked
    // for presence and freshness only.
    if (!project::starts_with_components(path, project::knowledge_path(project)) || !util::has_md_extension(path)) {
        return;
    }
    auto text = util::read_utf8_file(path);
    // A file that cannot be read as UTF-8 adds no lint issue.
    if (!text) return;
    for (auto& issue : lint_note(path, *text, project.root)) issues.push_back(std::move(issue));
}

}  // namespace

std::vector<Issue> check_task_outputs(const project::Project& project, const std::vector<std::string>& outputs,
                                      const std::vector<std::string>& optional,
                                      std::optional<platform::FileTime> started) {
    std::vector<Issue> issues;
    for (const auto& output : outputs) {
        std::string_view trimmed = output;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
        const fs::path path = project.root / platform::path_from_utf8(trimmed);
        const bool is_optional = std::find(optional.begin(), optional.end(), output) != optional.end();
        auto issue = [&](const char* message) { issues.push_back({output, IssueSeverity::Error, message}); };

        if (!output.empty() && output.back() == '/') {
            std::vector<fs::path> notes;
            util::walk_markdown_files(path, notes);
            std::vector<fs::path> kept;
            for (auto& note : notes) {
                // Index pages, at any depth of the walk, never count as produced notes.
                if (note.filename() == "index.md") continue;
                if (started && !modified_since(note, *started)) continue;
                kept.push_back(std::move(note));
            }
            if (kept.empty()) {
                if (!is_optional) issue("la tarea no produjo ninguna nota en este directorio");
                continue;
            }
            for (const auto& note : kept) lint_output(project, note, issues);
            continue;
        }

        // A folder named like a file, or a missing path, is reported as not found.
        if (!platform::file_status_or_missing(path).is_regular()) {
            if (!is_optional) issue("archivo esperado no encontrado");
            continue;
        }
        // A stale file is reported and still linted, so it can give two issues.
        if (started && !modified_since(path, *started)) issue("archivo no actualizado por la tarea");
        lint_output(project, path, issues);
    }
    return issues;
}

}  // namespace zorv::knowledge
