/*
 * Fixed records are built from small helpers: finding, note and task fill a few fields, join any
 * file path onto kRoot and leave everything else at its default. full_status starts from
 * empty_status and then overwrites or adds to it section by section. The golden tests render these
 * records and pass the output text to expect_golden, which defers to matches_golden with a path
 * under report/testdata.
 */
#pragma once
// Fixed status records for the golden tests of the HTML report and the
// Markdown pages, and the golden-file comparison they share.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "report/status.hpp"
#include "tests/support/golden.hpp"
#include "platform/path_text.hpp"

namespace zorv::report::testing {

// Every path the helpers below build is this root joined with a relative text path, and the root
// contains a space.
inline const std::filesystem::path kRoot = "/home/ana/mi proyecto";

inline StatusFinding finding(std::string title, std::string severity, std::string state,
                             std::vector<std::string> sources = {}, std::string file = "") {
    // Without an explicit file, the path is derived from the title: "Fuga de memoria" gives
    // kRoot/knowledge/findings/Fuga de memoria.md. The first field is left empty and the kind is
    // always "bug".
    if (file.empty()) file = "knowledge/findings/" + title + ".md";
    return StatusFinding{"",
                         std::move(title),
                         "bug",
                         std::move(severity),
                         std::move(state),
                         std::move(sources),
                         kRoot / zorv::platform::path_from_utf8(file)};
}

inline StatusNote note(std::string kind, std::string title, std::optional<std::string> id, std::string file) {
    // Fills the record by position, with the fourth field as nullopt and the fifth as an empty
    // brace-initialised value. Only the id, kind, title and path come from the caller.
    return StatusNote{std::move(id),
                      std::move(kind),
                      std::move(title),
                      std::nullopt,
                      {},
                      kRoot / zorv::platform::path_from_utf8(file)};
}

inline StatusTask task(std::string id, std::string kind, std::string status, std::optional<std::string> module) {
    // Only id, kind, status and module are set, and every other member keeps its default. A module
    // such as "core,cli" is stored as one string, not split.
    StatusTask t;
    t.id = std::move(id);
    t.kind = std::move(kind);
    t.status = std::move(status);
    t.module = std::move(module);
    return t;
}

// Nothing at all: no tasks, notes, findings, questions, FAQ or specs.
inline ProjectStatus empty_status() {
    ProjectStatus s;
    s.project.name = "Vacío";
    s.project.root = kRoot;
    s.project.knowledge = kRoot / "knowledge";
    s.agent.active = "claude";
    s.profile = "unknown";
    return s;
}

// A project with something in every section.
inline ProjectStatus full_status() {
    // Starting from the empty record keeps its root and knowledge paths; name, agent and profile
    // are then overwritten.
    ProjectStatus s = empty_status();
    s.project.name = "Demo";
    s.agent.active = "codex";
    s.agent.model = "o4-mini";
    s.profile = "small";
    s.progress = 150;
    s.tasks = {task("T-001", "overview", "done", std::nullopt), task("T-002", "module", "question", "core,cli"),
               task("T-003", "feature", "failed", "api")};
    s.notes = {note("overview", "Visión general", "overview", "knowledge/00-overview.md"),
               note("feature", "Login", "feat-login", "knowledge/features/login.md"),
               note("feature", "Exportar", "feat-export", "knowledge/features/export.md"),
               note("module", "Núcleo", "mod-core", "knowledge/modules/core.md"),
               note("feature", "Sin id", std::nullopt, "knowledge/features/sin-id.md")};
    // In record order: high/open, critical/resolved, high/confirmed,
    // unknown/open, critical/open.
    s.findings = {finding("Fuga de memoria", "high", "open", {"src/lib.rs"}),
                  finding("Inyección SQL", "critical", "resolved", {"src/db.rs:10-20", "docs/a:b.md:3"}),
                  finding("Reintentos sin límite", "high", "confirmed"),
                  finding("Sin severidad", "unknown", "open", {"/etc/app/config.toml:4"}),
                  finding("Clave en claro", "critical", "open", {}, "notas/fuera.md")};
    // These totals are set by hand, not computed from the findings. They equal the count of
    // findings whose state is not "resolved": critical 1 (only the open one), high 2 (open and
    // confirmed), unknown 1.
    s.severity_totals = {{"critical", 1}, {"high", 2}, {"unknown", 1}};
    s.features_without_tests = {"feat-export", "mod-core"};
    s.missing_scenarios = 4;
    s.questions.agent = {{"T-002", "¿Qué base de datos usa?"}};
    s.questions.team = {"¿Quién mantiene el módulo de pagos?", "¿Se despliega en Windows?"};
    s.questions.faq = {{"¿Cómo se compila?", "Con cmake.\nLuego make.", "agente", kRoot / "knowledge/faq/compilar.md"},
                       {"¿Hay tests?", "Sí.", "equipo", kRoot / "tasks/T-001.md"}};
    // Specs is raw JSON holding only a totals object with three counts.
    s.specs = nlohmann::json::parse(R"({"totals":{"implemented":3,"not-found":2,"partial":1}})");
    return s;
}

// Compares `got` with the golden file report/testdata/<name>; with
// ZORV_UPDATE_GOLDEN set it rewrites the file instead.
inline void expect_golden(const std::string& got, const std::string& name) {
    EXPECT_TRUE(zorv::testing::matches_golden(got, std::filesystem::path("report/testdata") / name));
}

}  // namespace zorv::report::testing
