/*
 * Builds a single self-contained HTML page from a ProjectStatus: a header, a navigation bar,
 * summary cards, a findings table, pending questions, the FAQ, lists of features and modules, a
 * task table and a footer with the generation time. `render_html_report` reserves the output once
 * from an estimate and then has each section writer append to the same string in a fixed order.
 * Every text taken from the status passes through `html_escape` before it is inserted, and links
 * to local files are built by `file_url`; both are public, like `evidence_target`, which turns a
 * finding's evidence text into a path under the project root.
 */
#include "report/html_report.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/memory.hpp"
#include "platform/path_text.hpp"
#include "report/severity.hpp"
#include "util/time_text.hpp"
#include "util/u128.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::report {

namespace fs = std::filesystem;

namespace {

// The page's only stylesheet. It must stay free of anything that loads from
// outside the file (no url(), no @import, no addresses).
constexpr std::string_view kStylesheet =
    ":root{--bg:#f7f7f5;--card:#fff;--fg:#1d1d1f;--muted:#6b6b70;--line:#e3e3e0;--accent:#2f6fde;"
    "--crit:#b3261e;--high:#d1453b;--med:#b7791f;--low:#2f6fde;--ok:#2e7d4f}"
    "@media (prefers-color-scheme: dark){:root{--bg:#141416;--card:#1d1d20;--fg:#ececee;--muted:#9a9aa1;"
    "--line:#2c2c31;--accent:#7aa2f7;--crit:#ff6b60;--high:#f28b82;--med:#f2c46d;--low:#8ab4f8;--ok:#7ccf9a}}"
    "*{box-sizing:border-box}"
    "body{margin:0;font:15px/1.55 -apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,sans-serif;"
    "background:var(--bg);color:var(--fg)}"
    "main{max-width:1080px;margin:0 auto;padding:32px 20px 64px}"
    "h1{font-size:26px;margin:0 0 4px}"
    "h2{font-size:18px;margin:36px 0 12px;padding-bottom:6px;border-bottom:1px solid var(--line)}"
    "h3{font-size:15px;margin:18px 0 6px}"
    "a{color:var(--accent);text-decoration:none}a:hover{text-decoration:underline}"
    "nav a{margin-right:14px}"
    ".muted{color:var(--muted)}"
    ".cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(170px,1fr));gap:12px;margin-top:20px}"
    ".card{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:14px 16px}"
    ".card .n{font-size:26px;font-weight:650}"
    ".card .l{color:var(--muted);font-size:13px}"
    ".bar{height:8px;background:var(--line);border-radius:4px;overflow:hidden;margin-top:8px}"
    ".bar i{display:block;height:100%;background:var(--ok)}"
    ".pill{display:inline-block;padding:1px 8px;border-radius:999px;font-size:12px;font-weight:600;"
    "border:1px solid currentColor}"
    ".faq{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:4px 16px 12px;"
    "margin-bottom:10px}"
    ".faq p{white-space:pre-wrap;margin:6px 0}"
    ".critical{color:var(--crit)}.high{color:var(--high)}.medium{color:var(--med)}.low{color:var(--low)}"
    ".done{color:var(--ok)}.question,.failed{color:var(--high)}"
    "table{width:100%;border-collapse:collapse;background:var(--card);border:1px solid var(--line);"
    "border-radius:10px;overflow:hidden}"
    "th,td{text-align:left;vertical-align:top;padding:8px 10px;font-size:14px;border-bottom:1px solid var(--line)}"
    "tr:last-child td,tr:last-child th{border-bottom:none}"
    "th{color:var(--muted);font-weight:600}"
    "code{font:12.5px ui-monospace,SFMono-Regular,Menlo,monospace;background:var(--bg);padding:1px 5px;"
    "border-radius:4px}"
    "ul{padding-left:20px}li{margin:4px 0}";

// The three arguments are inserted as given, without escaping: callers pass numbers, fixed labels
// or markup they have already built and escaped.
void card(std::string& out, std::string_view number, std::string_view label, std::string_view extra) {
    out += fmt::format(R"(<div class="card"><div class="n">{}</div><div class="l">{}</div>{}</div>)", number, label,
                       extra);
}

// Levels follow the order of kSeverityScale, and levels missing from the totals are skipped. For
// example, totals {high: 2, low: 1} give "2 high · 1 low", each part wrapped in a span whose class
// is the level key, so the stylesheet colors it.
std::string severity_breakdown(const ProjectStatus& status) {
    std::string out;
    for (const auto& level : kSeverityScale) {
        auto it = status.severity_totals.find(std::string(level.key));
        if (it == status.severity_totals.end()) continue;
        if (!out.empty()) out += " · ";
        const std::string key = html_escape(level.key);
        out += fmt::format(R"(<span class="{}">{} {}</span>)", key, it->second, key);
    }
    return out;
}

// Accepts only non-negative integers, so the `get<std::uint64_t>()` calls below never receive a
// negative number or a float.
bool is_count(const nlohmann::json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// "implemented/total" of the compliance totals, when `specs` carries them.
std::optional<std::string> requirements_card_number(const std::optional<nlohmann::json>& specs) {
    if (!specs || !specs->is_object()) return std::nullopt;
    auto totals = specs->find("totals");
    if (totals == specs->end() || !totals->is_object()) return std::nullopt;
    std::uint64_t implemented = 0;
    if (auto it = totals->find("implemented"); it != totals->end() && is_count(*it)) {
        implemented = it->get<std::uint64_t>();
    }
    util::u128 total = 0;
    for (const auto& [key, value] : totals->items()) {
        if (is_count(value)) total = util::saturating_add(total, static_cast<util::u128>(value.get<std::uint64_t>()));
    }
    return fmt::format("{}/{}", implemented, util::u128_text(total));
}

void write_cards(std::string& out, const ProjectStatus& status) {
    out += R"(<div class="cards">)";
    // The percentage text shows `progress` unchanged, but the bar width is capped at 100 so the
    // bar never grows past its track.
    card(out, fmt::format("{}%", status.progress), "Progreso del plan",
         fmt::format(R"(<div class="bar"><i style="width:{}%"></i></div>)",
                     std::min<std::uint64_t>(status.progress, 100)));
    card(out, std::to_string(open_count(status)), "Hallazgos abiertos",
         fmt::format(R"(<div class="l">{}</div>)", severity_breakdown(status)));
    card(out, std::to_string(status.features_without_tests.size()), "Funcionalidades sin tests",
         fmt::format(R"(<div class="l">{} escenarios faltantes</div>)", status.missing_scenarios));
    const auto& questions = status.questions;
    card(out, std::to_string(questions.agent.size() + questions.team.size()), "Preguntas pendientes",
         fmt::format(R"(<div class="l">{} del agente · {} para el equipo</div>)", questions.agent.size(),
                     questions.team.size()));
    // The requirements card appears only when the compliance totals are present.
    if (auto number = requirements_card_number(status.specs)) card(out, *number, "Requisitos implementados", "");
    out += "</div>";
}

// Each source becomes a link to its file under the project root, with any ":suffix" cut off by
// `evidence_target`; the visible text keeps the whole source, suffix included.
std::string evidence_links(const ProjectStatus& status, const StatusFinding& finding) {
    std::string out;
    for (const auto& source : finding.sources) {
        if (!out.empty()) out += ' ';
        out += fmt::format(R"(<a href="{}"><code>{}</code></a>)",
                           html_escape(file_url(evidence_target(status.project.root, source))), html_escape(source));
    }
    return out;
}

void write_findings(std::string& out, const ProjectStatus& status) {
    out += R"(<h2 id="hallazgos">Hallazgos</h2>)";
    if (status.findings.empty()) {
        out += R"(<p class="muted">Todavía no hay hallazgos.</p>)";
        return;
    }
    out += "<table><tr><th>Severidad</th><th>Hallazgo</th><th>Tipo</th><th>Estado</th><th>Evidencia</th></tr>";
    // The severity string serves both as the pill's CSS class and as its label, so values that
    // match the stylesheet's level names are colored.
    for (const StatusFinding* f : findings_in_report_order(status.findings)) {
        const std::string severity = html_escape(f->severity);
        out += fmt::format(
            R"(<tr><td><span class="pill {}">{}</span></td><td><a href="{}">{}</a></td><td>{}</td><td>{}</td><td>{}</td></tr>)",
            severity, severity, html_escape(file_url(f->file)), html_escape(f->title), html_escape(f->kind),
            html_escape(f->state), evidence_links(status, *f));
    }
    out += "</table>";
}

void write_questions(std::string& out, const ProjectStatus& status) {
    out += R"(<h2 id="preguntas">Preguntas pendientes</h2><h3>Del agente (bloquean tareas)</h3>)";
    if (status.questions.agent.empty()) {
        out += R"(<p class="muted">Ninguna.</p>)";
    } else {
        out += "<ul>";
        for (const auto& q : status.questions.agent) {
            // The task id is shown in bold and repeated inside a ready-to-copy answer command; the
            // placeholder is written with entities so that it shows literal angle brackets.
            const std::string task = html_escape(q.task);
            out += fmt::format(R"(<li><b>{}</b>: {}<br><code>zorv task answer {} "&lt;respuesta&gt;"</code></li>)",
                               task, html_escape(q.question), task);
        }
        out += "</ul>";
    }
    out += "<h3>Para el equipo técnico</h3>";
    if (status.questions.team.empty()) {
        out += R"(<p class="muted">Ninguna registrada.</p>)";
    } else {
        out += "<ul>";
        for (const auto& q : status.questions.team) out += fmt::format("<li>{}</li>", html_escape(q));
        out += "</ul>";
    }
}

void write_faq(std::string& out, const ProjectStatus& status) {
    out += R"(<h2 id="faq">Preguntas frecuentes</h2>)";
    if (status.questions.faq.empty()) {
        out +=
            R"(<p class="muted">Aún no hay preguntas respondidas. Pregunta al agente con <code>zorv ask "&lt;pregunta&gt;"</code>.</p>)";
        return;
    }
    for (const auto& entry : status.questions.faq) {
        out += fmt::format(
            R"(<div class="faq"><h3>{}</h3><p>{}</p><div class="muted">{} · <a href="{}">fuente</a></div></div>)",
            html_escape(entry.question), html_escape(entry.answer),
            entry.origin == "agente" ? "Respondida por el agente" : "Respondida por el equipo",
            html_escape(file_url(entry.file)));
    }
}

// A note without an id is never flagged. The set holds views into `status.features_without_tests`,
// which must outlive it.
bool lacks_tests(const std::unordered_set<std::string_view>& without_tests, const StatusNote& note) {
    return note.id && without_tests.count(*note.id);
}

void write_note_groups(std::string& out, const ProjectStatus& status) {
    out += R"(<h2 id="funcionalidades">Funcionalidades y módulos</h2>)";
    // Only these two kinds are listed, features before modules; a group with no notes gets no
    // heading at all.
    constexpr std::pair<std::string_view, std::string_view> groups[] = {{"feature", "Funcionalidades"},
                                                                        {"module", "Módulos"}};
    const std::unordered_set<std::string_view> without_tests(status.features_without_tests.begin(),
                                                             status.features_without_tests.end());
    for (const auto& [kind, label] : groups) {
        std::vector<const StatusNote*> members;
        for (const auto& note : status.notes) {
            if (note.kind == kind) members.push_back(&note);
        }
        if (members.empty()) continue;
        out += fmt::format("<h3>{} ({})</h3><ul>", label, members.size());
        for (const StatusNote* note : members) {
            out += fmt::format(
                R"(<li><a href="{}">{}</a>{}</li>)", html_escape(file_url(note->file)), html_escape(note->title),
                lacks_tests(without_tests, *note) ? R"( <span class="pill medium">sin tests</span>)" : "");
        }
        out += "</ul>";
    }
}

// Adds a space after each comma, so "a,b" is shown as "a, b"; a task without modules gets an empty
// cell.
std::string modules_text(const std::optional<std::string>& module) {
    std::string out;
    if (!module) return out;
    for (char c : *module) {
        out += c;
        if (c == ',') out += ' ';
    }
    return out;
}

void write_tasks(std::string& out, const ProjectStatus& status) {
    // Unlike the findings section, the task table and its header are written even when there are
    // no tasks.
    out += R"(<h2 id="tareas">Tareas</h2><table><tr><th>Tarea</th><th>Tipo</th><th>Estado</th><th>Módulos</th></tr>)";
    for (const auto& task : status.tasks) {
        const std::string state = html_escape(task.status);
        out += fmt::format(R"(<tr><td>{}</td><td>{}</td><td><span class="pill {}">{}</span></td><td>{}</td></tr>)",
                           html_escape(task.id), html_escape(task.kind), state, state,
                           html_escape(modules_text(task.module)));
    }
    out += "</table>";
}

}  // namespace

// These five replacements make the result fit both element text and attribute values quoted with
// either kind of quote. The reserve uses the input size as a lower bound, since escaping only ever
// lengthens the text.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string file_url(const fs::path& path) {
    std::string text = util::utf8_lossy(platform::generic_utf8_of(path));
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string encoded = util::percent_encode_path(text);
    return (!encoded.empty() && encoded.front() == '/' ? "file://" : "file:///") + encoded;
}

fs::path evidence_target(const fs::path& root, std::string_view evidence) {
    // The last colon starts the suffix: "src/a.cpp:42" gives `root/src/a.cpp`, while a text with
    // no colon is used whole.
    const auto colon = evidence.rfind(':');
    return root / platform::path_from_utf8(colon == std::string_view::npos ? evidence : evidence.substr(0, colon));
}

std::string render_html_report(const ProjectStatus& status) {
    // The footer shows the current local time, to the minute and with its UTC offset.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return render_html_report(status, util::local_minutes_with_offset(now));
}

namespace {

// A little more than the page takes, unless its texts need many escapes: the
// page is made at once, rather than copied over and over into fresh memory as
// it grows (a page of many notes runs to megabytes).
std::size_t approximate_html_size(const ProjectStatus& status) {
    // 64 KiB covers the stylesheet and the fixed markup. Each item then adds a fixed overhead plus
    // its texts, with multipliers for texts that are written twice or percent-encoded (one byte
    // can become three characters).
    std::size_t size = 64 * 1024;
    for (const auto& f : status.findings) {
        size += 384 + f.title.size() + f.kind.size() + f.state.size() + 3 * platform::utf8_size_hint(f.file);
        for (const auto& source : f.sources) size += 96 + 4 * source.size();
    }
    for (const auto& e : status.questions.faq)
        size += 256 + e.question.size() + e.answer.size() + 3 * platform::utf8_size_hint(e.file);
    for (const auto& q : status.questions.agent) size += 160 + 2 * q.task.size() + q.question.size();
    for (const auto& q : status.questions.team) size += 16 + q.size();
    for (const auto& n : status.notes) {
        // Only feature and module notes are counted, matching what `write_note_groups` writes.
        if (n.kind == "feature" || n.kind == "module")
            size += 128 + n.title.size() + 3 * platform::utf8_size_hint(n.file);
    }
    for (const auto& t : status.tasks) {
        // The status is written twice, as class and text; the module text is doubled to cover the
        // worst case, where every character is a comma followed by an added space.
        size += 160 + t.id.size() + t.kind.size() + 2 * t.status.size() + (t.module ? 2 * t.module->size() : 0);
    }
    return size;
}

}  // namespace

std::string render_html_report(const ProjectStatus& status, std::string_view generated_at) {
    std::string out;
    out.reserve(approximate_html_size(status));
    // Receives the buffer's address and capacity right after the reserve, before any text is
    // appended.
    platform::advise_huge_pages(out.data(), out.capacity());
    const std::string name = html_escape(status.project.name);
    out += fmt::format(
        R"(<!doctype html><html lang="es"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><title>{} · velmora-doc</title><style>{}</style></head><body><main><h1>{}</h1><div class="muted">Agente <b>{}</b>{} · perfil {} · {} tareas · {} notas</div>)",
        name, kStylesheet, name, html_escape(status.agent.active),
        status.agent.model ? fmt::format(" ({})", html_escape(*status.agent.model)) : "", html_escape(status.profile),
        status.tasks.size(), status.notes.size());
    // Each anchor matches the id of an h2 heading written by the section writers below, which run
    // in the same order as the links.
    out +=
        R"(<nav style="margin-top:12px"><a href="#hallazgos">Hallazgos</a><a href="#preguntas">Preguntas</a><a href="#faq">FAQ</a><a href="#funcionalidades">Funcionalidades</a><a href="#tareas">Tareas</a></nav>)";
    write_cards(out, status);
    write_findings(out, status);
    write_questions(out, status);
    write_faq(out, status);
    write_note_groups(out, status);
    write_tasks(out, status);
    out += fmt::format(
        R"(<p class="muted" style="margin-top:28px">Generado por velmora-doc · {}</p></main></body></html>)",
        html_escape(generated_at));
    return out;
}

}  // namespace zorv::report
