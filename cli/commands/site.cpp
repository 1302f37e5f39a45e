#include "cli/commands/site.hpp"

#include <cstdio>
#include <functional>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/output.hpp"
#include "cli/terminal_ui.hpp"
#include "platform/console.hpp"
#include "util/text_escape.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "site/site_prepare.hpp"
#include "site/site_setup.hpp"
#include "site/toolchain.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

// Regenerates what the site shows (status pages, dashboard, copies, sidebar,
// llms.txt) under a spinner, then prints the summary line and the wikilinks
// left without target on stderr. Needs the site configuration made by `init`.
static site::SiteSyncReport prepare_site(const project::Project& project) {
    fs::path config_dir = project::docs_path(project) / ".vitepress";
    if (!platform::is_file(config_dir / "config.mts") && !platform::is_file(config_dir / "config.ts")) {
        throw platform::Error("no hay docs/.vitepress/config.mts; ejecuta `zorv init` primero");
    }
    site::SiteSyncReport report;
    {
        // On an error the last handle goes out of scope and erases the line.
        Spinner spinner = new_spinner_str("Preparando sitio: wiki, specs, dashboard, sidebar y llms.txt…");
        report = site::write_site_content(project);
        spinner.finish_and_clear();
    }
    std::string summary = fmt::format("sitio: {} páginas en el sidebar ({} del vault, {} specs)\n",
                                      report.sidebar_pages, report.knowledge_pages, report.spec_pages);
    if (!report.unresolved_links.empty()) {
        summary += fmt::format("aviso: wikilinks sin destino (quedan como texto): {}\n",
                               util::escape_control_chars(fmt::format("{}", fmt::join(report.unresolved_links, ", "))));
    }
    for (const auto& [dropped, kept] : report.notes_left_out) {
        summary += util::escape_control_chars(
            fmt::format("aviso: {} no se publica: el sitio no distingue su página de la de {}", dropped, kept));
        summary += '\n';
    }
    platform::write_text(stderr, summary);
    std::fflush(stderr);
    return report;
}

site::SiteSyncReport prepare_site_content(const project::Project& project) { return prepare_site(project); }

void site_setup(const std::string& version) {
    auto under_spinner = [](const std::string& label, const std::function<void()>& step) {
        // On an error the spinner goes out of scope and erases its line.
        Spinner spinner = new_spinner(label);
        step();
        spinner.finish_and_clear();
    };
    auto installed = site::setup_shared_vitepress(version, under_spinner);
    print(fmt::format("vitepress {} instalado en {}\n", installed.version.value_or(version),
                      platform::utf8_of(installed.package_dir)));
    std::fflush(stdout);
}

void cmd_site(project::Project& project, SiteCommand command) {
    if (auto* setup = std::get_if<SiteSetup>(&command)) return site_setup(setup->version);
    const site::SiteSyncReport report = prepare_site(project);
    if (std::holds_alternative<SiteSync>(command)) return;
    if (std::holds_alternative<SiteDev>(command)) return site::serve_site(project, report, {});
    site::build_site(project, report);
}

}  // namespace zorv::cli
