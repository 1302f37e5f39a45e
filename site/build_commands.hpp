#pragma once
// Build, test, lint, format and run commands guessed from the manifests at the
// project root and from the latest scan. The commands are text for agents to
// read: they are never run and never cached.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::site {

// One detected command. `kind` is "build", "test", "lint", "format" or "run".
struct BuildCommand {
    std::string kind;
    std::string command;

    friend bool operator==(const BuildCommand&, const BuildCommand&) = default;
};

// What detection reads of the inventory.
struct BuildDetectInputs {
    // The inventory's `languages` map has the key "Python".
    bool has_python_language = false;
    // The inventory's `test_files`, `frameworks` and `test_frameworks`, in stored order.
    std::vector<std::string> test_files;
    std::vector<std::string> frameworks;
    std::vector<std::string> test_frameworks;
};

// Appends {kind, command} unless an equal entry (same kind and command) is
// already in the list.
void push_build_command(std::vector<BuildCommand>& commands, std::string_view kind, std::string command);

// The commands of the project at `root`, in order of discovery, without
// duplicates. Never fails: unreadable or malformed files contribute nothing.
std::vector<BuildCommand> detect_build_commands(const std::filesystem::path& root, const BuildDetectInputs& inventory);

}  // namespace zorv::site
