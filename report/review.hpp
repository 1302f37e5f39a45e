#pragma once
// The review summary: a quick health check of a project's inspection (plan
// progress, findings by severity and state, open findings, notes by type,
// stale notes, feature coverage and OpenSpec compliance). Built anew from disk
// on every call; `review` prints it and `projects list` reads three columns
// from it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/project.hpp"

namespace zorv::report {

// Counts by text, ordered by the bytes of the key; only counts of at least 1.
using CountMap = std::map<std::string, std::uint64_t>;

struct FeatureCoverage {
    std::vector<std::string> features_without_tests;  // in note-file order, repeats kept
    std::uint64_t features = 0;                       // feature notes that carry an id
    std::uint64_t missing_scenarios = 0;              // sum over the test reports
};

struct ReviewSummary {
    std::uint64_t progress = 0;
    CountMap tasks;     // task files per status
    CountMap findings;  // finding notes per "severity/state"
    // One object per open finding that passes the severity filter, with the
    // members id, kind, severity and title (texts), in the findings folder's
    // byte order of file names.
    std::vector<nlohmann::json> findings_open;
    CountMap notes;  // notes of the whole knowledge folder per type
    std::uint64_t stale_notes = 0;
    std::uint64_t features = 0;
    std::vector<std::string> features_without_tests;
    std::uint64_t missing_scenarios = 0;
    // The OpenSpec summary (members in byte order of their keys); absent when
    // OpenSpec is off or no tree was found.
    std::optional<nlohmann::json> openspec;
};

// One note of the knowledge folder as the status record and the review read
// it: each note is read and parsed once per command.
struct NoteFacts {
    std::string path;     // as the note listing gives it
    bool parsed = false;  // read as UTF-8 text and parsed as a note; else nothing below is set
    // The generated index page of a section: a note of its own type, never a
    // finding, a feature or a test report of its folder.
    bool section_index = false;
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::string title;  // front matter `title`, else the file name without its extension
    std::optional<std::string> status;
    std::vector<std::string> sources;
    // Front matter `kind`, `severity` and `state` of a note whose type is "finding".
    std::optional<std::string> finding_kind;
    std::optional<std::string> severity;
    std::optional<std::string> state;
    // What the note adds to the feature coverage.
    std::optional<std::string> feature;        // the id of a feature note
    std::optional<std::string> tests_feature;  // the `feature` of a test report
    std::uint64_t missing_scenarios = 0;       // of a test report
    std::optional<std::string> faq_answer;     // of a note whose type is "faq"
};

// Every note of the knowledge folder in the order of knowledge::list_note_paths,
// read and parsed on a few threads. Never fails.
std::vector<NoteFacts> read_note_facts(const project::Project& project);

// Feature notes without a test report and the missing scenarios of the test
// reports, from notes read once.
FeatureCoverage feature_coverage(const std::vector<NoteFacts>& notes);

// Builds the summary; `severity` (compared byte for byte) limits only
// `findings_open`. Throws platform::IoError with the system's message when the
// tasks or findings folder exists but cannot be listed, or when an "md" entry
// directly in the findings folder cannot be read as UTF-8 text.
ReviewSummary build_review(const project::Project& project, const std::optional<std::string>& severity);

// Adds 1 to the count of each note's type ("unknown" without one) for every
// note file under `folder`: folders named "_templates" and links are skipped,
// unreadable entries pass unnoticed. Never fails.
void collect_notes(const std::filesystem::path& folder, CountMap& counts);

// "key=count" pairs in key order joined by two spaces; "" for an empty map.
std::string count_map_pairs(const CountMap& counts);
// "key=<compact JSON value>" pairs of an object in key order joined by two
// spaces; "" for anything that is not an object.
std::string json_object_pairs(const nlohmann::json& value);

}  // namespace zorv::report
