#pragma once
// Reading a project's OpenSpec folder: capabilities with their requirements
// and scenarios (the `spec.md` grammar), and the active and archived changes
// with their task progress and age. Only reads; nothing is cached.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::openspec {

struct Scenario {
    std::string title;  // after "#### Scenario:", trimmed; may be empty
    std::string text;   // body lines as written, each followed by "\n"
    bool operator==(const Scenario&) const = default;
};

struct Requirement {
    std::string id;     // "<capability>/<slug of title>"
    std::string title;  // after "### Requirement:", trimmed; may be empty
    std::string text;   // body lines up to the first scenario, each followed by "\n"
    std::vector<Scenario> scenarios;
    bool operator==(const Requirement&) const = default;
};

struct Capability {
    std::string name;                       // the folder name under specs/
    std::filesystem::path path;             // specs/<name>/spec.md inside the OpenSpec folder
    std::vector<Requirement> requirements;  // file order; ids may repeat
    std::optional<std::string> purpose;     // the trimmed Purpose section; absent when empty
    bool operator==(const Capability&) const = default;
};

struct Change {
    std::string name;
    std::filesystem::path path;
    std::optional<std::string> proposal;  // proposal.md when it reads as UTF-8
    std::uint64_t done_tasks = 0;
    std::uint64_t total_tasks = 0;
    std::optional<std::uint64_t> age_days;
    bool operator==(const Change&) const = default;
};

struct OpenSpecInfo {
    std::filesystem::path path;            // <root>/<openspec.path>, not resolved further
    std::vector<Capability> capabilities;  // sorted by name (bytes)
    std::vector<Change> changes;           // active, sorted by name
    std::vector<Change> archived;          // under changes/archive/, sorted by name
};

struct TaskCounts {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const TaskCounts&) const = default;
};

// Reads the OpenSpec folder `root`/`openspec_path`. Nothing when that is not a
// folder or holds no capability and no change. Below that folder no symbolic
// link or junction is followed: a capability, change or file that is one, or
// lies in one, is left out. Throws platform::IoError when
// specs/, changes/ or changes/archive/ cannot be listed, or a capability's
// spec.md cannot be read as UTF-8: "no se pudo leer <spec.md relative to
// root>", caused by the system's text or "stream did not contain valid UTF-8".
std::optional<OpenSpecInfo> detect_openspec(const std::filesystem::path& root, std::string_view openspec_path);

// Parses the text of a capability's spec.md. Never fails.
Capability parse_requirements(std::string name, std::filesystem::path path, std::string_view text);

// Counts the check-list items of a tasks.md text: "- [x]" / "- [X]" done,
// "- [ ]" open, after leading white space.
TaskCounts count_tasks(std::string_view text);

// The lines of a text split at "\n", a "\r" right before it dropped; a last
// line without "\n" counts, an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zorv::openspec
