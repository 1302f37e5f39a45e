#pragma once
// The inventory: the result of one scan of a repository, saved as
// `inventory.json` in the working area, and its JSON text (writer and strict
// reader).
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv::scan {

struct LanguageStats {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;

    bool operator==(const LanguageStats&) const = default;
};

struct Marker {
    std::string kind;
    std::string path;
    std::uint32_t line = 0;
    std::string text;

    bool operator==(const Marker&) const = default;
};

struct GitStats {
    std::uint32_t commits_analyzed = 0;
    std::optional<std::string> last_commit;
    std::vector<std::string> authors;
    std::map<std::string, std::uint32_t> hotspots;  // ordered by key bytes

    bool operator==(const GitStats&) const = default;
};

struct OpenSpecInventory {
    std::string path;
    std::vector<std::string> capabilities;
    std::vector<std::string> changes_active;
    std::vector<std::string> changes_archived;

    bool operator==(const OpenSpecInventory&) const = default;
};

struct ModuleInfo {
    std::string name;
    std::string path;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> languages;
    bool has_tests = false;
    bool recursive = true;
    std::uint64_t code_files = 0;

    bool operator==(const ModuleInfo&) const = default;
};

struct Inventory {
    std::uint32_t version = 1;
    std::string generated_at;
    std::string project_root;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::map<std::string, LanguageStats> languages;  // ordered by key bytes
    std::vector<std::string> manifests;
    std::vector<std::string> frameworks;
    std::vector<std::string> entrypoints;
    std::vector<std::string> test_files;
    std::vector<std::string> test_frameworks;
    std::vector<std::string> disabled_tests;
    std::vector<std::string> ci_files;
    std::vector<std::string> doc_files;
    std::vector<Marker> markers;
    std::optional<GitStats> git;
    std::optional<OpenSpecInventory> openspec;
    std::vector<ModuleInfo> modules;

    bool operator==(const Inventory&) const = default;
};

// The pretty text of an inventory: two-space indentation, keys in declaration
// order, absent values as null, no line break after the final "}". Cannot fail.
std::string serialize_inventory(const Inventory& inventory);

// Reads the text of a whole inventory file (object or array form of every
// record). Throws CoreError::json with a message such as
// "missing field `version` at line 3 column 1".
Inventory parse_inventory(std::string_view text);

// Add the entry "markers" / "modules" to a JSON object that is being built;
// the arrays have the same form wherever they appear.
void write_markers_json(nlohmann::ordered_json& object, const std::vector<Marker>& markers);
void write_modules_json(nlohmann::ordered_json& object, const std::vector<ModuleInfo>& modules);

// Text of `generated_at`: RFC 3339 in UTC with offset "+00:00" and a fraction of
// 3, 6 or 9 digits, as many as the value needs (none when it is zero).
std::string format_generated_at(std::chrono::system_clock::time_point time);

}  // namespace zorv::scan
