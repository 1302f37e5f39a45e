/*
 * Builds the inventory digest of the status record from an inventory already in memory. Markers
 * reach a MarkerDigest one at a time, either replayed from the inventory's own marker table or fed
 * while the inventory is streamed in. summarize_inventory then copies the totals and file lists,
 * ranks the languages, lets the digest fill the marker part, and adds a git summary.
 */
#include "report/status_inventory.hpp"

#include <algorithm>

#include "agents/plan.hpp"
#include "util/u128.hpp"
#include "util/utf8_text.hpp"

namespace zorv::report {

namespace {

// Most markers kept in the digest, and most hot spots.
constexpr std::size_t kSummaryMarkers = 40;
constexpr std::size_t kSummaryHotspots = 10;

}  // namespace

GitSummary summarize_git(const scan::GitStats& git) {
    GitSummary out;
    out.commits_analyzed = git.commits_analyzed;
    out.authors = git.authors;

    // hash|date|subject, where the subject may itself hold "|".
    const std::string_view last = git.last_commit ? std::string_view(*git.last_commit) : std::string_view();
    // Example: "a1b2c3d4e5|d|fix|x" gives hash "a1b2c3d4", date "d" and subject "fix|x". An absent
    // commit leaves all three unset, and text with no bar sets only the hash.
    const auto first_bar = last.find('|');
    const std::string_view hash = last.substr(0, first_bar);
    if (!hash.empty()) out.last_commit_hash = std::string(util::first_chars(hash, 8));
    if (first_bar != std::string_view::npos) {
        const std::string_view rest = last.substr(first_bar + 1);
        const auto second_bar = rest.find('|');
        out.last_commit_date = std::string(rest.substr(0, second_bar));
        if (second_bar != std::string_view::npos) out.last_commit_subject = std::string(rest.substr(second_bar + 1));
    }

    // Copying in path order before the stable sort means equal change counts stay in path order.
    // The list is cut to ten only after sorting.
    out.hotspots.assign(git.hotspots.begin(), git.hotspots.end());  // path order
    std::stable_sort(out.hotspots.begin(), out.hotspots.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.hotspots.size() > kSummaryHotspots) out.hotspots.resize(kSummaryHotspots);
    return out;
}

void MarkerDigest::add(std::string_view kind, std::string_view path, std::uint32_t line, std::string_view text) {
    auto counted = by_kind_.find(kind);
    // The heterogeneous std::less<> lookup finds a kind without building a string, so a key is
    // allocated only when a kind is first seen.
    if (counted == by_kind_.end()) counted = by_kind_.emplace(std::string(kind), 0).first;
    ++counted->second;
    std::vector<scan::Marker>& kept = kind == "TODO" ? todos_ : others_;
    if (kept.size() < kSummaryMarkers) {
        kept.push_back(scan::Marker{std::string(kind), std::string(path), line, std::string(text)});
    }
}

void MarkerDigest::fill(InventorySummary& summary) const {
    summary.markers_by_kind.clear();
    for (const auto& [kind, count] : by_kind_) summary.markers_by_kind.emplace(kind, count);
    summary.markers = others_;
    for (const auto& marker : todos_) {
        if (summary.markers.size() == kSummaryMarkers) break;
        summary.markers.push_back(marker);
    }
}

InventorySummary summarize_inventory(const scan::Inventory& inventory) {
    MarkerDigest markers;
    for (std::size_t i = 0; i < inventory.markers.size(); ++i) {
        markers.add(inventory.markers.kind(i), inventory.markers.path(i), inventory.markers.line(i),
                    inventory.markers.text(i));
    }
    return summarize_inventory(inventory, markers);
}

InventorySummary summarize_inventory(const scan::Inventory& inventory, const MarkerDigest& markers) {
    InventorySummary out;
    out.generated_at = inventory.generated_at;
    out.total_files = inventory.total_files;
    out.total_bytes = inventory.total_bytes;
    out.code_files = agents::count_code_files(inventory);

    for (const auto& [name, stats] : inventory.languages) {
        out.languages.push_back({name, stats.files, stats.bytes, stats.lines});
        // The sum stops at the maximum instead of wrapping.
        out.total_lines = util::saturating_add(out.total_lines, stats.lines);
    }
    // Ties on both lines and files keep the order of inventory.languages.
    std::stable_sort(out.languages.begin(), out.languages.end(), [](const LanguageRow& a, const LanguageRow& b) {
        if (a.lines != b.lines) return a.lines > b.lines;
        return a.files > b.files;
    });

    out.frameworks = inventory.frameworks;
    out.test_frameworks = inventory.test_frameworks;
    out.manifests = inventory.manifests;
    out.entrypoints = inventory.entrypoints;
    out.test_files = inventory.test_files;
    out.disabled_tests = inventory.disabled_tests;
    out.ci_files = inventory.ci_files;
    out.doc_files = inventory.doc_files;

    markers.fill(out);

    if (inventory.git) out.git = summarize_git(*inventory.git);
    out.modules = inventory.modules;
    return out;
}

}  // namespace zorv::report
