/*
 * Turns the review summary from report::build_review into JSON, Markdown or plain text and writes
 * it to stdout. The member helpers read findings and the OpenSpec summary without throwing on
 * missing or mistyped members, falling back to a placeholder, "null" or a null value. Text that
 * comes from notes and task files has its control characters made visible before it is printed.
 */
#include "cli/commands/review.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/text_escape.hpp"
#include "platform/console.hpp"

namespace zorv::cli {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A text member of an open finding, or `fallback` when it is missing or not a
// text. It comes from a note: its control characters are made visible.
std::string member_text(const json& object, const char* key, const char* fallback) {
    // nlohmann's find returns end() on a value that is not an object, so a finding that is not an
    // object gives `fallback` for every member.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fallback;
    return util::escape_control_chars(it->get<std::string>());
}

// Statuses, kinds, ids and names from task files and notes, on one line.
// A member written as compact JSON ("null" when missing).
std::string member_compact(const json& object, const char* key) {
    // Dumped text keeps JSON form: a number prints bare, a string inside quotes.
    auto it = object.find(key);
    return it == object.end() ? "null" : it->dump();
}

const json& member_or_null(const json& object, const char* key) {
    // A static null gives a reference that outlives the call when the key is missing.
    static const json null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::string review_json(const report::ReviewSummary& s) {
    // ordered_json keeps these top-level keys in insertion order. The count maps pass through json
    // first, so their own keys come out sorted.
    ordered_json doc = ordered_json::object();
    doc["progress"] = s.progress;
    doc["tasks"] = ordered_json(json(s.tasks));
    doc["findings"] = ordered_json(json(s.findings));
    ordered_json open = ordered_json::array();
    for (const auto& finding : s.findings_open) open.push_back(ordered_json(finding));
    doc["findings_open"] = std::move(open);
    doc["notes"] = ordered_json(json(s.notes));
    doc["stale_notes"] = s.stale_notes;
    doc["features"] = s.features;
    doc["features_without_tests"] = s.features_without_tests;
    doc["missing_scenarios"] = s.missing_scenarios;
    // No OpenSpec summary is written as JSON null rather than left out.
    doc["openspec"] = s.openspec ? ordered_json(*s.openspec) : ordered_json(nullptr);
    // Indented by two spaces and ended with a newline.
    return doc.dump(2) + "\n";
}

std::string review_markdown(const report::ReviewSummary& s) {
    std::string out = "# Resumen de inspección\n\n";
    out += fmt::format("Progreso del plan: **{}%**\n\n", s.progress);
    if (s.openspec) {
        out += "## Cumplimiento de specs\n\n";
        // A summary without by_status passes a null value on to json_object_pairs.
        out += util::escape_control_chars(report::json_object_pairs(member_or_null(*s.openspec, "by_status"))) + "\n\n";
    }
    if (!s.features_without_tests.empty()) {
        out += "## Funcionalidades sin tests\n\n";
        for (const auto& id : s.features_without_tests) out += fmt::format("- {}\n", util::escape_control_chars(id));
        out += "\n";
    }
    out += "## Tareas\n\n";
    for (const auto& [status, count] : s.tasks)
        out += fmt::format("- {}: {}\n", util::escape_control_chars(status), count);
    out += "\n## Hallazgos\n\n";
    for (const auto& [key, count] : s.findings)
        out += fmt::format("- {}: {}\n", util::escape_control_chars(key), count);
    if (!s.findings_open.empty()) {
        out += "\n## Abiertos\n\n";
        for (const auto& f : s.findings_open) {
            // A finding with no text severity shows "?"; a missing title or id shows empty.
            out += fmt::format("- **{}** {} ({})\n", member_text(f, "severity", "?"), member_text(f, "title", ""),
                               member_text(f, "id", ""));
        }
    }
    return out;
}

std::string review_text(const report::ReviewSummary& s) {
    std::string out = "== Resumen ==\n";
    out += fmt::format("Progreso:  {}%\n", s.progress);
    out += fmt::format("Tareas:    {}\n", util::escape_control_chars(report::count_map_pairs(s.tasks)));
    out += fmt::format("Notas:     {}\n", util::escape_control_chars(report::count_map_pairs(s.notes)));
    out += fmt::format("Hallazgos: {}\n", util::escape_control_chars(report::count_map_pairs(s.findings)));
    // The stale-notes line appears only when the count is non-zero.
    if (s.stale_notes != 0) out += fmt::format("Notas desactualizadas: {}\n", s.stale_notes);
    if (s.features != 0) {
        out += fmt::format("Funcionalidades: {} ({} sin reporte de tests, {} escenarios faltantes)\n", s.features,
                           s.features_without_tests.size(), s.missing_scenarios);
    }
    if (s.openspec) {
        const json& spec = *s.openspec;
        // Through member_compact a missing count prints as "null".
        out += fmt::format("OpenSpec:  {} capabilities, {} requisitos — {}\n", member_compact(spec, "capabilities"),
                           member_compact(spec, "requirements"),
                           util::escape_control_chars(report::json_object_pairs(member_or_null(spec, "by_status"))));
        const json& stale = member_or_null(spec, "stale_changes");
        // The line is written only for a non-empty array, and entries that are not strings are
        // skipped.
        if (stale.is_array() && !stale.empty()) {
            std::string names;
            for (const auto& name : stale) {
                if (!name.is_string()) continue;
                if (!names.empty()) names += ", ";
                names += name.get<std::string>();
            }
            // The names are joined with ", " first and escaped as one text.
            out += fmt::format("Cambios posiblemente abandonados: {}\n", util::escape_control_chars(names));
        }
    }
    if (!s.features_without_tests.empty()) {
        out += "\n== Funcionalidades sin tests ==\n";
        for (const auto& id : s.features_without_tests) out += fmt::format("  - {}\n", util::escape_control_chars(id));
    }
    if (!s.findings_open.empty()) {
        out += "\n== Hallazgos abiertos ==\n";
        for (const auto& f : s.findings_open) {
            out += fmt::format("  [{}] {} — {}\n", member_text(f, "severity", "?"), member_text(f, "id", "?"),
                               member_text(f, "title", ""));
        }
    }
    return out;
}

// The printed text for `format`: "json" and "markdown" exactly select those
// forms, anything else the text form.
std::string render_review(const report::ReviewSummary& summary, const std::string& format) {
    // The comparison is exact, so "JSON" or "Markdown" fall through to the text form.
    if (format == "json") return review_json(summary);
    if (format == "markdown") return review_markdown(summary);
    return review_text(summary);
}

}  // namespace

void cmd_review(const project::Project& project, const ReviewArgs& args) {
    const std::string text = render_review(report::build_review(project, args.severity), args.format);
    // Flushed right away so the whole summary reaches the reader before the command returns.
    platform::write_text(stdout, text);
    std::fflush(stdout);
}

}  // namespace zorv::cli
