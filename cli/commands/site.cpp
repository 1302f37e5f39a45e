#include "cli/commands/site.hpp"

#include <cstdio>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/terminal_ui.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "site/site_prepare.hpp"
#include "site/toolchain.hpp"
#include "util/utf8_text.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

void prepare_site(const project::Project& project) {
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
    std::string summary = fmt::format("sitio: {} páginas en el sidebar ({} del vault, {} specs)\n", report.sidebar_pages,
                                      report.knowledge_pages, report.spec_pages);
    if (!report.unresolved_links.empty()) {
        summary += fmt::format("aviso: wikilinks sin destino (quedan como texto): {}\n",
                               fmt::join(report.unresolved_links, ", "));
    }
    std::fputs(summary.c_str(), stderr);
    std::fflush(stderr);
}

void prepare_site_content(const project::Project& project) { prepare_site(project); }

void site_setup(const std::string& version) {
    auto node = site::probe_tool_version("node");
    if (!node) throw platform::Error("Node no está instalado; VitePress lo requiere");
    auto major = site::parse_major_version(*node);
    if (!major || *major < site::kMinNodeMajor) {
        throw platform::Error(fmt::format("Node {} es antiguo; VitePress requiere Node {}+", *node, site::kMinNodeMajor));
    }

    fs::path shared = site::shared_vitepress_dir();
    platform::create_folders(shared);
    if (!platform::is_file(shared / "package.json")) platform::atomic_write(shared / "package.json", kSharedPackageJson);

    platform::ProcessOptions options;
    options.program = std::string(site::kNpmProgram);
    options.args = {"install", "--no-fund", "--no-audit", "--save-exact", "vitepress@" + version};
    options.cwd = shared;
    options.stdin_mode = platform::StdinMode::Null;
    options.forward_signals = true;
    options.kill_group_on_exit = true;
    platform::ProcessResult result;
    {
        Spinner spinner = new_spinner(fmt::format("Instalando vitepress@{} en {} (npm)…", version, shared.string()));
        try {
            result = platform::run_process(options);
        } catch (const platform::SpawnError& e) {
            spinner.finish_and_clear();
            throw platform::Error(std::vector<std::string>{"no se pudo ejecutar npm", e.message()});
        }
        spinner.finish_and_clear();
    }

    int code = result.exit_code.value_or(-1);
    if (code != 0) {
        // npm's own explanation; what it printed on standard output is never shown.
        std::string errors = util::utf8_lossy(result.stderr_bytes);
        std::fwrite(errors.data(), 1, errors.size(), stderr);
        std::fflush(stderr);
        throw platform::Error(fmt::format("npm install falló con {}", site::exit_status_text(code)));
    }
    auto installed = site::package_version(site::VitePressSource::Shared, shared / "node_modules" / "vitepress",
                                           shared / "node_modules");
    fmt::print("vitepress {} instalado en {}\n", installed.version.value_or(version), installed.package_dir.string());
    std::fflush(stdout);
}

void cmd_site(project::Project& project, SiteCommand command) {
    if (auto* setup = std::get_if<SiteSetup>(&command)) return site_setup(setup->version);
    prepare_site(project);
    if (std::holds_alternative<SiteSync>(command)) return;
    const char* mode = std::holds_alternative<SiteDev>(command) ? "dev" : "build";
    site::run_vitepress(project, mode, {});
}

}  // namespace zorv::cli
