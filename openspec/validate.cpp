/*
 * Checks one change folder and collects one line per problem instead of stopping at the first.
 * validate_change reads proposal.md first. It then lists the deltas with find_deltas, and for each
 * delta reads its text, looks for a delta heading with has_delta_section, and parses its
 * requirements with parse_requirements. Problems are appended in that order: proposal issues come
 * first, then each delta's issues in folder-name order.
 */
#include "openspec/validate.hpp"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "knowledge/knowledge.hpp"
#include "openspec/tree.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "platform/error.hpp"
#include "util/utf8_text.hpp"

namespace zorv::openspec {

namespace fs = std::filesystem;

namespace {

// Plain, case-sensitive substring search: "## why" does not match "## Why", while "MUSTER" does
// contain "MUST".
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// One delta spec found: the path that is read and the name shown in problem lines.
struct Delta {
    fs::path path;
    std::string name;  // relative to the change folder, "/" separated
};

// specs/<capability>/spec.md files of the change, in byte order of the folder names.
std::vector<Delta> find_deltas(const fs::path& folder) {
    std::vector<Delta> deltas;
    std::vector<std::string> entries;
    try {
        // If listing specs throws IoError, the change counts as having no deltas rather than
        // failing.
        entries = platform::list_folder_sorted(folder / "specs");
    } catch (const platform::IoError&) {
        return deltas;
    }
    for (const auto& entry : entries) {
        fs::path spec = folder / "specs" / platform::path_from_utf8(entry) / "spec.md";
        const platform::FileStatus status = platform::file_status_or_missing(spec);
        // Skips entries with no spec.md below them and a folder named spec.md. A file placed
        // directly in specs/ has nothing below it, so it is skipped too.
        if (!status.exists() || status.is_folder()) continue;
        // The lossy conversion keeps a folder name that is not UTF-8 printable in the problem
        // line.
        deltas.push_back({spec, "specs/" + util::utf8_lossy(entry) + "/spec.md"});
    }
    return deltas;
}

bool has_delta_section(std::string_view text) {
    constexpr std::array<std::string_view, 4> kKinds = {"ADDED", "MODIFIED", "REMOVED", "RENAMED"};
    for (auto kind : kKinds) {
        // Any one of the four headings passes, so a RENAMED-only delta passes here even though it
        // then has no requirements.
        if (contains(text, fmt::format("## {} Requirements", kind))) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> validate_change(const fs::path& folder) {
    std::vector<std::string> problems;

    // A proposal that read_utf8_file does not return, such as one that is not valid UTF-8, is
    // reported as missing.
    if (auto proposal = util::read_utf8_file(folder / "proposal.md")) {
        for (std::string_view section : {"## Why", "## What Changes"}) {
            if (!contains(*proposal, section)) problems.push_back(fmt::format("proposal.md sin sección `{}`", section));
        }
    } else {
        problems.emplace_back("falta proposal.md");
    }

    auto deltas = find_deltas(folder);
    if (deltas.empty()) problems.emplace_back("el cambio no tiene deltas en specs/<capability>/spec.md");

    for (const auto& delta : deltas) {
        // A delta that cannot be read as UTF-8 is checked as empty text, so it gets both the
        // section problem and the requirements problem.
        std::string text = util::read_utf8_file(delta.path).value_or("");
        if (!has_delta_section(text)) {
            // The message names the ADDED heading whichever of the four headings is absent.
            problems.push_back(fmt::format("{}: sin sección `## ADDED Requirements`", delta.name));
        }
        auto capability = parse_requirements({}, delta.path, text);
        if (capability.requirements.empty()) {
            problems.push_back(fmt::format("{}: sin requisitos", delta.name));
            // With no requirements there is nothing further to check in this delta.
            continue;
        }
        for (const auto& requirement : capability.requirements) {
            if (requirement.scenarios.empty()) {
                problems.push_back(fmt::format("{}: `{}` sin `#### Scenario:`", delta.name, requirement.title));
            }
            // Keywords are case-sensitive substrings of the requirement text: "it must" fails, and
            // "MUSTER" passes.
            if (!contains(requirement.text, "SHALL") && !contains(requirement.text, "MUST")) {
                problems.push_back(fmt::format("{}: `{}` sin SHALL/MUST", delta.name, requirement.title));
            }
        }
    }
    return problems;
}

}  // namespace zorv::openspec
