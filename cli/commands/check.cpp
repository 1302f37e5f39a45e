#include "cli/commands/check.hpp"

#include <fmt/format.h>

#include <iterator>

#include "cli/commands/site.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "site/toolchain.hpp"
#include "util/text_escape.hpp"
#include "util/json_writer.hpp"

namespace zorv::cli {

namespace {

// Regenerates and builds the documentation site for `check --site`, as
// `site build` does; returns how many notes were published as plain text
// because VitePress cannot build them (each named on stderr).
std::size_t build_site_for_check(const project::Project& project) {
    const site::SiteSyncReport report = prepare_site_content(project);
    return site::build_site(project, report).size();
}

}  // namespace

// Whether the report fails the check (errors, or warnings with `strict`).
static bool check_failed(const knowledge::CheckReport& report, bool strict) {
    return !report.errors.empty() || (strict && !report.warnings.empty());
}

namespace {

[[noreturn]] void invalid_text() { throw platform::Error("no se pudo escribir el JSON: texto no UTF-8"); }

// The JSON document of a report, written through `w`; `chunk` is called now
// and then so a caller can pass the text on as it grows.
template <class Chunk>
void write_check_report(util::JsonWriter& w, const knowledge::CheckReport& report, bool strict, Chunk&& chunk) {
    w.begin('{');
    w.key("ok");
    w.boolean(!check_failed(report, strict));
    w.key("errors");
    w.number(util::u128{report.errors.size()});
    w.key("warnings");
    w.number(util::u128{report.warnings.size()});
    w.key("issues");
    w.begin('[');
    for (const auto* list : {&report.errors, &report.warnings}) {
        for (const auto& issue : *list) {
            w.item();
            w.begin('{');
            w.key("path");
            w.string(issue.path);
            w.key("severity");
            w.string(knowledge::issue_severity_text(issue.severity));
            w.key("message");
            w.string(issue.message);
            w.end('}');
            chunk();
        }
    }
    w.end(']');
    w.end('}');
    w.out.push_back('\n');
}

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

// The printing alone: `out` gets the summary or the JSON, `err` the issue lines.
static void print_check_report(const knowledge::CheckReport& report, bool strict, const std::string& format,
                               std::FILE* out, std::FILE* err) {
    if (format == "json") {
        util::JsonWriter w(invalid_text);
        w.out.reserve(kChunk + 4096);
        write_check_report(w, report, strict, [&] {
            if (w.out.size() >= kChunk) w.flush(out);
        });
        w.flush(out);
        std::fflush(out);
        return;
    }
    std::string lines;
    lines.reserve(kChunk + 4096);
    auto put = [&](const char* label, const knowledge::Issue& issue) {
        fmt::format_to(std::back_inserter(lines), "{}: {}\n", label,
                       util::escape_control_chars(fmt::format("{} — {}", issue.path, issue.message)));
        if (lines.size() >= kChunk) {
            platform::write_text(err, lines);
            lines.clear();
        }
    };
    for (const auto& issue : report.errors) put("error", issue);
    for (const auto& issue : report.warnings) put("aviso", issue);
    platform::write_text(err, lines);
    std::fflush(err);
    platform::write_text(out,
                         fmt::format("check: {} errores, {} avisos\n", report.errors.size(), report.warnings.size()));
    std::fflush(out);
}

int cmd_check(const project::Project& project, const CheckArgs& args) {
    auto report = knowledge::check_knowledge(project, args.strict);
    print_check_report(report, args.strict, args.format, stdout, stderr);
    bool failed = check_failed(report, args.strict);
    if (args.site) {
        try {
            // A note published as plain text is a warning: it fails the
            // check with --strict.
            if (build_site_for_check(project) > 0 && args.strict) failed = true;
        } catch (const std::exception& e) {
            platform::write_text(stderr, fmt::format("error: el sitio no compila — {}\n", e.what()));
            std::fflush(stderr);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace zorv::cli
