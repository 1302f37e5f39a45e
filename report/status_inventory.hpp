#pragma once
// The inventory digest of the status record: totals, languages by size, the
// file lists, marker counts and the first markers, the modules and a short git
// summary. Computed from the inventory in memory; reads no file.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// The marker part of the digest, gathered one marker at a time: the count of
// every kind, and the first markers in the order of a stable sort that puts
// "TODO" markers last (the first kSummaryMarkers of the other kinds, then of
// TODO ones), so that millions of markers need not be held.
class MarkerDigest {
public:
    void add(std::string_view kind, std::string_view path, std::uint32_t line, std::string_view text);
    // Fills `markers_by_kind` and `markers` of a digest.
    void fill(InventorySummary& summary) const;

private:
    std::map<std::string, std::uint64_t, std::less<>> by_kind_;
    std::vector<scan::Marker> others_;
    std::vector<scan::Marker> todos_;
};

InventorySummary summarize_inventory(const scan::Inventory& inventory);
// The same for an inventory read without its markers (scan::read_inventory_file),
// whose markers went through `markers`.
InventorySummary summarize_inventory(const scan::Inventory& inventory, const MarkerDigest& markers);

// The git part of the digest.
GitSummary summarize_git(const scan::GitStats& git);

}  // namespace zorv::report
