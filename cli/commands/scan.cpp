#include "cli/commands/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "cli/output.hpp"
#include "platform/console.hpp"
#include "site/agent_context.hpp"
#include "project/error.hpp"
#include "project/managed.hpp"
#include "knowledge/note.hpp"
#include "knowledge/section_index.hpp"
#include "knowledge/templates.hpp"
#include "util/text_escape.hpp"
#include "util/time_text.hpp"
#include "util/utf8_text.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/error.hpp"
#include "platform/terminal.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOverviewNote = "00-overview.md";
constexpr std::string_view kInventoryRegion = "inventory";
constexpr std::size_t kShownPathChars = 50;

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

bool is_char_start(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Languages by file count, largest first; equal counts keep their name order.
std::vector<std::pair<std::string, scan::LanguageStats>> sort_languages_by_files(const scan::Inventory& inv) {
    std::vector<std::pair<std::string, scan::LanguageStats>> out(inv.languages.begin(), inv.languages.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second.files > b.second.files; });
    return out;
}

// Places the summary into the overview note, which a missing note gets from
// its template. Reports a written note, and a locked one that stays as it was.
void update_overview_note(const project::Project& project, const std::string& summary) {
    const fs::path note = project::knowledge_path(project) / kOverviewNote;
    const std::string creation = knowledge::render_builtin_template(
        "overview.md", {{"project_name", util::escape_control_and_zero_width_chars(project.config.project.name)},
                        {"date", util::today_utc()},
                        {"summary", summary}});
    const auto update =
        project::update_managed_region_file(project.root, note, kInventoryRegion, summary,
                                            {.creation_text = creation, .is_locked = knowledge::is_locked_note});
    if (update.outcome == project::ManagedFileOutcome::Written) {
        print_error(fmt::format("escrito {}\n", terminal_path(note)));
    } else if (update.outcome == project::ManagedFileOutcome::Locked) {
        print_error(fmt::format("{} está bloqueada (locked); no se actualiza\n", terminal_path(note)));
    }
}

}  // namespace

std::string shorten_progress_path(std::string_view path) {
    std::size_t chars = 0;
    for (char c : path) chars += is_char_start(c);
    if (chars <= kShownPathChars) return std::string(path);
    // Keep the last 49 characters.
    std::size_t keep = kShownPathChars - 1;
    std::size_t i = path.size();
    while (i > 0 && keep > 0) {
        --i;
        if (is_char_start(path[i])) --keep;
    }
    return "…" + std::string(path.substr(i));
}

std::string scan_progress_message(const scan::ScanProgress& event) {
    if (const auto* phase = std::get_if<scan::ScanProgress::Phase>(&event.event)) {
        return fmt::format("Escaneando: {}", phase->text);
    }
    const auto& files = std::get<scan::ScanProgress::Files>(event.event);
    return fmt::format("Escaneando… {} archivos · {}", files.seen, shorten_progress_path(files.path));
}

// Sets the spinner's message for one progress event.
static void scan_progress(Spinner& spinner, const scan::ScanProgress& event) {
    spinner.set_message(scan_progress_message(event));
}

std::string inventory_summary_text(const scan::Inventory& inv) {
    std::string languages;
    for (const auto& [name, stats] : inv.languages) {
        if (!languages.empty()) languages += ", ";
        languages += fmt::format("{} ({} archivos, {} líneas)", name, stats.files, stats.lines);
    }
    if (languages.empty()) languages = "ninguno detectado";
    const std::string openspec =
        inv.openspec ? fmt::format("detectado ({} capabilities, {} cambios activos)", inv.openspec->capabilities.size(),
                                   inv.openspec->changes_active.size())
                     : std::string("no detectado");
    std::string modules;
    for (const auto& m : inv.modules) {
        if (!modules.empty()) modules += "\n";
        modules += fmt::format("- `{}` — {} archivos", util::escape_control_and_zero_width_chars(m.path), m.files);
    }
    if (modules.empty()) modules = "(estructura plana)";
    const std::string text = fmt::format(
        "## Resumen\n\n- Archivos: {} ({:.1f} MB)\n- Lenguajes: {}\n- Puntos de entrada: {}\n- Archivos de test: {}\n"
        "- Marcadores TODO/FIXME: {}\n- OpenSpec: {}\n\n## Módulos\n\n{}\n",
        inv.total_files, megabytes(inv.total_bytes), languages, inv.entrypoints.size(), inv.test_files.size(),
        inv.markers.size(), openspec, modules);
    return std::string(util::rtrim_unicode_ws(text));
}

std::string inventory_summary_lines(const scan::Inventory& inv) {
    std::string out;
    out += fmt::format("Inventario ({})\n", util::escape_control_chars(inv.project_root));
    out += fmt::format("  archivos:     {}\n", inv.total_files);
    out += fmt::format("  tamaño:       {:.1f} MB\n", megabytes(inv.total_bytes));
    if (!inv.languages.empty()) {
        std::string langs;
        for (const auto& [name, stats] : sort_languages_by_files(inv)) {
            if (!langs.empty()) langs += " ";
            langs += fmt::format("{}({})", name, stats.files);
        }
        out += fmt::format("  lenguajes:    {}\n", langs);
    }
    if (!inv.manifests.empty()) out += fmt::format("  manifiestos:  {}\n", inv.manifests.size());
    if (!inv.entrypoints.empty()) {
        const std::string entrypoints = fmt::format("{}", fmt::join(inv.entrypoints, ", "));
        out += fmt::format("  entrypoints:  {}\n", util::escape_control_chars(entrypoints));
    }
    out += fmt::format("  tests:        {} archivos\n", inv.test_files.size());
    if (!inv.disabled_tests.empty()) out += fmt::format("  tests desactivados: {}\n", inv.disabled_tests.size());
    out += fmt::format("  marcadores:   {}\n", inv.markers.size());
    if (inv.git) {
        out += fmt::format("  git:          {} commits analizados, {} autores\n", inv.git->commits_analyzed,
                           inv.git->authors.size());
    }
    if (inv.openspec) {
        out += fmt::format("  openspec:     {} capabilities, {} cambios activos\n", inv.openspec->capabilities.size(),
                           inv.openspec->changes_active.size());
    }
    out += "\nSiguiente paso: `zorv plan` para generar las tareas.\n";
    return out;
}

// Copies `file` to standard output. A write that fails (a reader that went
// away) ends the copy without an error, as for any other printed text.
static void print_file(const fs::path& file) {
    std::fflush(stdout);
    platform::with_context(fmt::format("no se pudo leer {}", platform::utf8_of(file)), [&] {
        const platform::FileDescriptor fd = platform::open_regular_file(file);
        std::string buffer(std::size_t{1} << 20, '\0');
        while (const std::size_t n = platform::read_some(fd, buffer.data(), buffer.size())) {
            if (!platform::write_text(stdout, std::string_view(buffer.data(), n))) return;
        }
    });
}

// Prints inventory_summary_lines on standard output.
static void print_inventory_summary(const scan::Inventory& inventory) {
    print_flushed(inventory_summary_lines(inventory));
}

void cmd_scan(const project::Project& project, const ScanArgs& args) {
    // What an earlier, killed scan left beside the context files it writes
    // would be counted as part of the repository.
    site::remove_context_leftovers(project);

    // The scan, under a spinner fed by the progress events.
    scan::Inventory inventory;
    {
        Spinner spinner = new_spinner("Escaneando el repositorio…");
        scan::ScanOptions options;
        options.max_file_size_kb = project.config.scan.max_file_size_kb;
        options.git_history = !args.no_git && project.config.scan.git_history;
        options.progress = [handle = spinner](const scan::ScanProgress& event) mutable {
            scan_progress(handle, event);
        };
        inventory = scan::scan_repository(project, options);
        options.progress = nullptr;
        spinner.finish_and_clear();
    }

    // inventory.json in the working area, written as it is serialised: the
    // markers of a large repository take hundreds of megabytes of text. It is
    // cheap to make again, so it is replaced without waiting for the disk.
    platform::create_folders(project.workspace);
    const fs::path inventory_file = project::inventory_file_path(project);
    project::core_io([&] {
        try {
            platform::atomic_write(inventory_file,
                                   [&](const std::function<void(std::string_view)>& write) {
                                       scan::serialize_inventory(inventory, write);
                                   },
                                   {.flush = false, .exchange = true});
        } catch (const platform::IoError& e) {
            throw platform::file_write_error(platform::utf8_of(inventory_file), e);
        }
    });

    // The overview note's summary region.
    update_overview_note(project, inventory_summary_text(inventory));

    // Section index pages.
    knowledge::write_section_indexes(project.root, project.config.paths.knowledge, project.config.links.style);

    // Agent context files.
    site::print_context_updates(site::update_agent_context(project, &inventory));

    // The result on standard output.
    if (args.json) {
        // The text just written, read back rather than made a second time.
        print_file(inventory_file);
        print_flushed("\n");
    } else {
        print_inventory_summary(inventory);
    }
}

}  // namespace zorv::cli
