#include "report/markdown_pages.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "report/html_report.hpp"
#include "platform/path_text.hpp"
#include "report/severity.hpp"
#include "util/folder_listing.hpp"
#include "util/markdown_text.hpp"
#include "util/site_pages.hpp"
#include "util/text_escape.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::report {

namespace fs = std::filesystem;

namespace {

// A table cell on one line: "|" escaped, line feeds turned into spaces, and
// every other character that could end the line made visible.
std::string table_cell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|') {
            out += "\\|";
        } else if (c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return util::escape_control_and_zero_width_chars(out);
}

// Outside text (names, ids, questions) that must stay on its line.
std::string one_line(std::string_view text) { return util::escape_control_and_zero_width_chars(text); }

// Outside text as inline code in a table cell: a fence longer than any
// backtick run of the text, and "|" escaped (the table's reader takes the
// escape off before it reads the cell, code included).
std::string table_code_cell(std::string_view text) {
    std::string out;
    for (char c : util::markdown_code_span(one_line(text))) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// Outside text put where it opens lines of a page (a list item's text, a
// FAQ answer) with a "\" before each ":::" that would open one of the
// site's containers: such a container runs to the end of the page unless
// the text closes it, and the rest of its line is read as its options, so
// one answer could hide the rest of the page. Lines of fenced code stay.
std::string container_lines_as_text(std::string_view text) {
    if (text.find(":::") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::string_view fence;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
        text.remove_prefix(line.size());
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        const std::string_view rest = line.substr(indent);
        if (!fence.empty()) {
            if (indent < 4 && rest.starts_with(fence)) fence = {};
            out += line;
            continue;
        }
        if (indent < 4 && (rest.starts_with("```") || rest.starts_with("~~~"))) {
            fence = rest.substr(0, std::min(rest.find_first_not_of(rest[0]), rest.size()));
            out += line;
            continue;
        }
        // Quote and list markers may stand before it.
        std::size_t at = 0;
        while (at < line.size() && std::string_view(" \t>-*+0123456789.)").find(line[at]) != std::string_view::npos)
            ++at;
        if (line.substr(at).starts_with(":::")) {
            out.append(line.substr(0, at)).append("\\").append(line.substr(at));
        } else {
            out += line;
        }
    }
    return out;
}

std::string open_findings_cell(const ProjectStatus& status) {
    if (open_count(status) == 0) return "0";
    std::string out;
    for (const auto& level : kSeverityScale) {
        auto it = status.severity_totals.find(std::string(level.key));
        if (it == status.severity_totals.end()) continue;
        if (!out.empty()) out += " · ";
        out += fmt::format("{}: {}", level.label, it->second);
    }
    return out;
}

std::string render_dashboard(const ProjectStatus& status) {
    std::string out = fmt::format(
        "## Estado del proyecto\n\n| Progreso | Hallazgos abiertos | Funcionalidades sin tests | Preguntas pendientes "
        "|\n|---|---|---|---|\n| **{}%** | {} | {} | {} |\n\n",
        status.progress, open_findings_cell(status), status.features_without_tests.size(),
        status.questions.agent.size() + status.questions.team.size());
    out += "[Ver estado](/estado) · [Hallazgos](/hallazgos) · [Preguntas y FAQ](/preguntas)\n";
    return out;
}

std::string render_estado(const ProjectStatus& status) {
    std::string out = fmt::format(
        "---\ntitle: Estado\n---\n\n# Estado de {}\n\n- **Progreso del plan:** {}% ({} tareas)\n- **Agente:** {}{}\n"
        "- **Perfil:** {}\n- **Notas:** {} ({} desactualizadas)\n\n",
        util::markdown_literal_text(one_line(status.project.name)), status.progress, status.tasks.size(),
        one_line(status.agent.active), status.agent.model ? fmt::format(" ({})", one_line(*status.agent.model)) : "",
        one_line(status.profile), status.notes.size(), status.stale_notes.size());
    out += "## Tareas\n\n| Tarea | Tipo | Estado | Módulos |\n|---|---|---|---|\n";
    for (const auto& task : status.tasks) {
        out += fmt::format("| {} | {} | `{}` | {} |\n", table_cell(task.id), table_cell(task.kind),
                           table_cell(task.status), table_cell(task.module.value_or("—")));
    }
    if (!status.features_without_tests.empty()) {
        out += "\n## Funcionalidades sin reporte de tests\n\n";
        for (const auto& id : status.features_without_tests) out += fmt::format("- {}\n", one_line(id));
        out += fmt::format("\nEscenarios faltantes registrados: {}\n", status.missing_scenarios);
    }
    if (status.specs) {
        out += "\n## Cumplimiento de specs\n\n";
        if (status.specs->is_object()) {
            auto totals = status.specs->find("totals");
            if (totals != status.specs->end() && totals->is_object()) {
                // nlohmann's object keeps its keys in ascending order.
                for (const auto& [key, value] : totals->items()) out += fmt::format("- {}: {}\n", key, value.dump());
            }
        }
    }
    return out;
}

// The page of each note below the knowledge folder ("/" between its names,
// no extension) as the site's copy serves it: the notes of `_templates` are
// not copied, and the names the site's build would fold together are kept
// apart (util::site_page_names); nothing for a note left out.
WikiPages wiki_pages(const fs::path& knowledge, const fs::path& docs,
                     const std::unordered_map<std::string, std::string>* taken) {
    std::vector<fs::path> files;
    util::walk_markdown_files(knowledge, files);
    std::vector<std::string> notes;
    for (const auto& file : files) {
        const fs::path rel = file.lexically_relative(knowledge);
        if (rel.empty() || *rel.begin() == "_templates") continue;
        notes.push_back(util::utf8_lossy(platform::generic_utf8_of(fs::path(rel).replace_extension())));
    }
    // Nor may a page take a name the site's build folds into one of the docs folder's own pages'.
    const util::SitePageNames names = util::site_page_names(
        "wiki", notes, 255, taken ? *taken : util::site_modules_of(util::site_source_pages(docs, {"wiki", "specs"})));
    WikiPages pages;
    for (std::size_t i = 0; i < notes.size(); ++i) pages.emplace(notes[i], names.pages[i]);
    return pages;
}

// The title cell of a finding, linked to its page in the site's copy of the
// knowledge base when `link_folder` is given and the copy publishes the note;
// `pages` is set on first use, to `own` filled with wiki_pages when it is
// not set yet.
std::string finding_title_cell(const ProjectStatus& status, const StatusFinding& finding,
                               const std::optional<std::string>& link_folder,
                               const std::unordered_map<std::string, std::string>* taken, const WikiPages*& pages,
                               std::optional<WikiPages>& own) {
    std::string text = table_cell(finding.title);
    if (!link_folder) return text;
    const fs::path rel = finding.file.lexically_relative(status.project.knowledge);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return text;
    // The page is served under a name the site can serve (util::site_page_path,
    // kept apart from the other notes' by util::site_page_names); a space or
    // ")" left in it would end or cut the link: they are percent-encoded like
    // in the HTML report's file links.
    // A note the copy leaves out has no page to link to.
    if (*rel.begin() == "_templates") return text;
    const std::string note = util::utf8_lossy(platform::generic_utf8_of(fs::path(rel).replace_extension()));
    if (!pages) pages = &own.emplace(wiki_pages(status.project.knowledge, status.project.docs, taken));
    const auto served = pages->find(note);
    if (served != pages->end() && !served->second) return text;
    const std::string page = served != pages->end() ? *served->second : util::site_page_path(note);
    return fmt::format("[{}](/{}/{})", text, *link_folder, util::percent_encode_path(page));
}

std::string render_hallazgos(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                             const WikiPages* wiki_pages, const std::unordered_map<std::string, std::string>* taken) {
    const WikiPages* pages = wiki_pages;
    std::optional<WikiPages> own;
    std::string out = "---\ntitle: Hallazgos\n---\n\n# Hallazgos\n\n";
    if (status.findings.empty()) out += "Todavía no hay hallazgos.\n";
    std::vector<std::pair<std::string_view, std::string_view>> groups;
    for (const auto& level : kSeverityScale) groups.emplace_back(level.key, level.label);
    groups.emplace_back("unknown", "Sin severidad");
    for (const auto& [key, label] : groups) {
        std::string rows;
        for (const auto& finding : status.findings) {
            if (finding.severity != key) continue;
            std::string evidence;
            for (const auto& source : finding.sources) {
                if (!evidence.empty()) evidence += ' ';
                evidence += table_code_cell(source);
            }
            rows += fmt::format("| {} | {} | {} | {} |\n",
                                finding_title_cell(status, finding, link_folder, taken, pages, own),
                                table_cell(finding.kind), table_cell(finding.state), evidence);
        }
        if (rows.empty()) continue;
        out += fmt::format("## {}\n\n| Hallazgo | Tipo | Estado | Evidencia |\n|---|---|---|---|\n", label);
        out += rows;
        out += "\n";
    }
    return out;
}

std::string render_preguntas(const ProjectStatus& status) {
    std::string out = "---\ntitle: Preguntas\n---\n\n# Preguntas\n\n## Preguntas de agentes pendientes\n\n";
    for (const auto& q : status.questions.agent) {
        out += fmt::format("- **{}**: {}\n  - Responder: `zorv task answer {} \"<respuesta>\"`\n", one_line(q.task),
                           one_line(q.question), one_line(q.task));
    }
    if (status.questions.agent.empty()) out += "Ninguna: los agentes no están esperando respuesta.\n\n";
    out += "\n## Preguntas abiertas para el equipo técnico\n\n";
    for (const auto& q : status.questions.team) out += fmt::format("- {}\n", container_lines_as_text(one_line(q)));
    if (status.questions.team.empty()) out += "Ninguna registrada en `knowledge/memory/open-questions.md`.\n\n";
    out += "\n## Preguntas frecuentes (FAQ)\n\n";
    for (const auto& entry : status.questions.faq) {
        out +=
            fmt::format("### {}\n\n{}\n\n_{}_\n\n", one_line(entry.question), container_lines_as_text(entry.answer),
                        entry.origin == "agente" ? "Respondida por el agente (zorv ask)" : "Respondida por el equipo");
    }
    if (status.questions.faq.empty()) {
        out += "Aún no hay preguntas respondidas. Pregunta al agente con `zorv ask \"<pregunta>\"`.\n";
    }
    return out;
}

// "{{" and "<" in prose as character references; code keeps them.
std::string escape_prose_text(std::string_view text) {
    // Without a "<" or "{{" anywhere, prose has nothing to escape.
    if (text.find('<') == std::string_view::npos && text.find("{{") == std::string_view::npos) return std::string(text);
    bool escaped_lt = false;
    const auto escape = [&escaped_lt](std::string_view segment) {
        if (segment.find('<') != std::string_view::npos) escaped_lt = true;
        return util::escape_lt(util::escape_mustache_segment(segment));
    };
    // A "<" turned into text may change how the lines after it read (an HTML
    // block that no longer opens lets a fence open, and what it held as code
    // becomes prose): the page is read again until nothing changes. A "{{"
    // written as references changes how no line reads, so a pass that
    // escaped no "<" is the last.
    std::string out = util::rewrite_prose(text, escape);
    while (escaped_lt) {
        escaped_lt = false;
        std::string again = util::rewrite_prose(out, escape);
        if (again == out) break;
        out = std::move(again);
    }
    return out;
}

// The last pass over a page: "{{" and "<" in prose become character
// references; code keeps them, and code holding "{{" is marked so that the
// site shows it as written.
std::string escape_prose(std::string_view text) { return util::mark_code_braces(escape_prose_text(text)); }

}  // namespace

StatusPages render_markdown_pages(const ProjectStatus& status, const std::optional<std::string>& link_folder) {
    return render_markdown_pages(status, link_folder, nullptr);
}

StatusPages render_markdown_pages(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                                  const WikiPages* wiki_pages,
                                  const std::unordered_map<std::string, std::string>* taken) {
    return StatusPages{escape_prose(render_dashboard(status)), escape_prose(render_estado(status)),
                       escape_prose(render_hallazgos(status, link_folder, wiki_pages, taken)),
                       escape_prose(render_preguntas(status))};
}

StatusPages render_markdown_texts(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                                  const WikiPages* wiki_pages,
                                  const std::unordered_map<std::string, std::string>* taken) {
    return StatusPages{escape_prose_text(render_dashboard(status)), escape_prose_text(render_estado(status)),
                       escape_prose_text(render_hallazgos(status, link_folder, wiki_pages, taken)),
                       escape_prose_text(render_preguntas(status))};
}

StatusPages render_markdown_sources(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                                    const WikiPages* wiki_pages,
                                    const std::unordered_map<std::string, std::string>* taken) {
    return StatusPages{render_dashboard(status), render_estado(status),
                       render_hallazgos(status, link_folder, wiki_pages, taken), render_preguntas(status)};
}

std::string markdown_report(const StatusPages& pages) {
    std::string out;
    out.reserve(pages.estado.size() + pages.hallazgos.size() + pages.preguntas.size() + 4);
    out.append(pages.estado).append("\n\n").append(pages.hallazgos).append("\n\n").append(pages.preguntas);
    return out;
}

}  // namespace zorv::report
