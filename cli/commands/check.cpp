#include "cli/commands/check.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/commands/site.hpp"
#include "platform/error.hpp"
#include "site/toolchain.hpp"

namespace zorv::cli {

namespace {

// Regenerates and builds the documentation site for `check --site`.
void build_site_for_check(const project::Project& project) {
    prepare_site_content(project);
    site::run_vitepress(project, "build", {});
}

}  // namespace

bool check_failed(const knowledge::CheckReport& report, bool strict) {
    return !report.errors.empty() || (strict && !report.warnings.empty());
}

std::string check_report_json(const knowledge::CheckReport& report, bool strict) {
    nlohmann::ordered_json doc;
    doc["ok"] = !check_failed(report, strict);
    doc["errors"] = report.errors.size();
    doc["warnings"] = report.warnings.size();
    nlohmann::ordered_json issues = nlohmann::ordered_json::array();
    for (const auto* list : {&report.errors, &report.warnings}) {
        for (const auto& issue : *list) {
            nlohmann::ordered_json item;
            item["path"] = issue.path;
            item["severity"] = std::string(knowledge::issue_severity_text(issue.severity));
            item["message"] = issue.message;
            issues.push_back(std::move(item));
        }
    }
    doc["issues"] = std::move(issues);
    return doc.dump(2) + "\n";
}

void print_check_report(const knowledge::CheckReport& report, bool strict, const std::string& format, std::FILE* out,
                        std::FILE* err) {
    if (format == "json") {
        fmt::print(out, "{}", check_report_json(report, strict));
        std::fflush(out);
        return;
    }
    for (const auto& issue : report.errors) fmt::print(err, "error: {} — {}\n", issue.path, issue.message);
    for (const auto& issue : report.warnings) fmt::print(err, "aviso: {} — {}\n", issue.path, issue.message);
    std::fflush(err);
    fmt::print(out, "check: {} errores, {} avisos\n", report.errors.size(), report.warnings.size());
    std::fflush(out);
}

int cmd_check(const project::Project& project, const CheckArgs& args) {
    auto report = knowledge::check_knowledge(project, args.strict);
    print_check_report(report, args.strict, args.format, stdout, stderr);
    bool failed = check_failed(report, args.strict);
    if (args.site) {
        try {
            build_site_for_check(project);
        } catch (const std::exception& e) {
            fmt::print(stderr, "error: el sitio no compila — {}\n", e.what());
            std::fflush(stderr);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace zorv::cli
