#pragma once
// The inventory digest of the status record: totals, languages by size, the
// file lists, marker counts and the first markers, the modules and a short git
// summary. Computed from the inventory in memory; reads no file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/inventory.hpp"

namespace zorv::report {

struct LanguageRow {
    std::string name;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    bool operator==(const LanguageRow&) const = default;
};

struct GitSummary {
    std::uint32_t commits_analyzed = 0;
    std::vector<std::string> authors;
    std::optional<std::string> last_commit_hash;  // at most 8 characters
    std::optional<std::string> last_commit_date;
    std::optional<std::string> last_commit_subject;
    std::vector<std::pair<std::string, std::uint32_t>> hotspots;  // at most 10, most changed first
    bool operator==(const GitSummary&) const = default;
};

struct InventorySummary {
    std::string generated_at;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_lines = 0;
    std::uint64_t code_files = 0;
    std::vector<LanguageRow> languages;  // more lines first, then more files, then name
    std::vector<std::string> frameworks;
    std::vector<std::string> test_frameworks;
    std::vector<std::string> manifests;
    std::vector<std::string> entrypoints;
    std::vector<std::string> test_files;
    std::vector<std::string> disabled_tests;
    std::vector<std::string> ci_files;
    std::vector<std::string> doc_files;
    std::map<std::string, std::uint64_t> markers_by_kind;  // over all markers
    std::vector<scan::Marker> markers;                     // at most 40, "TODO" markers last
    std::optional<GitSummary> git;
    std::vector<scan::ModuleInfo> modules;
};

// Most markers kept in the digest, and most hot spots.
inline constexpr std::size_t kSummaryMarkers = 40;
inline constexpr std::size_t kSummaryHotspots = 10;

InventorySummary summarize_inventory(const scan::Inventory& inventory);

// The git part of the digest.
GitSummary summarize_git(const scan::GitStats& git);

}  // namespace zorv::report
