#include "cli/commands/uninstall.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "platform/folder.hpp"
#include "cli/terminal_ui.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/self_delete.hpp"
#include "platform/system.hpp"
#include "platform/tree_removal.hpp"
#include "project/paths.hpp"
#include "project/registry.hpp"
#include "site/site_setup.hpp"

namespace zorv::cli {

namespace fs = std::filesystem;

namespace {

// The names the program is shipped under, in this order.
constexpr std::string_view kExecutableNames[] = {"zorv", "velmora-doc"};

// The package the manager is asked to remove.
constexpr std::string_view kPackageName = "velmora-cli";

// A path as the messages show it: UTF-8, with the system's separators.
std::string shown(const fs::path& path) { return platform::utf8_of(path); }

// The user's home folder: HOME, else USERPROFILE.
std::optional<fs::path> home_folder() { return platform::home_folder(); }

// The path with ".", ".." and a trailing separator folded away, for comparing
// paths component by component.
fs::path normal_form(const fs::path& path) {
    fs::path p = path.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

bool same_components(const fs::path& a, const fs::path& b) { return normal_form(a) == normal_form(b); }

// Equal component by component, or naming the same folder once links are resolved.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (same_components(a, b)) return true;
    try {
        return platform::resolved_path(a) == platform::resolved_path(b);
    } catch (const platform::IoError&) {
        return false;
    }
}

fs::path canonical_or_self(const fs::path& path) {
    try {
        return project::canonical_path(path);
    } catch (const std::exception&) {
        return path;
    }
}

// What `path` itself is, a link not followed; any failure counts as missing.
platform::FileKind own_kind(const fs::path& path) {
    return platform::file_status_or_missing(path, platform::Links::no_follow).kind;
}

bool is_real_folder(const fs::path& path) { return own_kind(path) == platform::FileKind::folder; }

bool is_real_file(const fs::path& path) { return own_kind(path) == platform::FileKind::regular; }

// The entries of a folder, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_folder(const fs::path& folder) {
    try {
        return platform::list_folder_sorted(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A working area of the per-user folder: a real folder holding one of the
// entries the program keeps there.
bool looks_like_working_area(const fs::path& folder) {
    if (!is_real_folder(folder)) return false;
    for (const char* name : {"state.json", "inventory.json", "project.lock", "tasks", "runs"}) {
        if (own_kind(folder / platform::path_from_utf8(name)) != platform::FileKind::missing) return true;
    }
    return false;
}

// Whether the folder holds something only this program puts there: the
// registry or the trust store as files, a `projects` folder of working areas,
// or the shared VitePress folder. A folder that merely holds an entry with one
// of these names is not enough.
bool holds_own_data(const fs::path& folder) {
    if (is_real_file(folder / "registry.toml") || is_real_file(folder / "trusted-adapters.toml")) return true;
    if (is_real_folder(folder / "projects")) {
        auto entries = list_folder(folder / "projects");
        if (entries) {
            bool all = true;
            for (const auto& entry : *entries) {
                if (!looks_like_working_area(folder / "projects" / platform::path_from_utf8(entry))) all = false;
            }
            if (all) return true;
        }
    }
    return site::is_shared_vitepress_folder(folder / "vitepress");
}

// The mark a purge puts in a folder it deletes where it is (the folder could
// not be renamed aside): whatever a purge cut short leaves beside it, a rerun
// deletes.
constexpr const char* kPurgeMark = "purge-pending";

bool is_known_entry(const std::string& name) {
    for (const char* known : {"projects", "registry.toml", "registry.lock", "vitepress", ".DS_Store",
                              "trusted-adapters.toml", "trusted-adapters.lock", "init-pending", kPurgeMark}) {
        if (name == known) return true;
    }
    return name.starts_with("registry.toml.") || name.starts_with("trusted-adapters.toml.");
}

[[noreturn]] void fail_with_cause(std::string message, int os_error) {
    platform::IoError cause(os_error);
    throw platform::Error::from_exception(cause, std::make_exception_ptr(cause)).context(std::move(message));
}

// The running executable, canonicalised when possible.
fs::path running_executable() {
    fs::path exe =
        platform::with_context("no se pudo localizar el ejecutable", [] { return platform::running_executable(); });
    return canonical_or_self(exe);
}

}  // namespace

std::string path_entry_hint(const fs::path& exe_dir, platform::OsKind os) {
    if (os == platform::OsKind::Windows) {
        return fmt::format("Puedes quitar {} del PATH en Configuración → Variables de entorno.\n", shown(exe_dir));
    }
    return fmt::format(
        "Puedes quitar {} del PATH en el archivo de inicio de tu shell (por ejemplo ~/.profile, ~/.bashrc o "
        "~/.zshrc).\n",
        shown(exe_dir));
}

std::optional<fs::path> next_existing_executable(const fs::path& exe_dir, std::size_t& index) {
    return next_existing_executable(exe_dir, index, platform::current_os());
}

std::optional<fs::path> next_existing_executable(const fs::path& exe_dir, std::size_t& index, platform::OsKind os) {
    const std::string_view suffix = os == platform::OsKind::Windows ? ".exe" : "";
    while (index < std::size(kExecutableNames)) {
        fs::path candidate =
            exe_dir / platform::path_from_utf8(std::string(kExecutableNames[index++]) + std::string(suffix));
        auto status = platform::file_status_or_missing(candidate);
        if (status.exists() && !status.is_folder()) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> package_manager_home(const PackageManager& manager) {
    if (auto home = platform::environment_path(manager.home_var.c_str())) return home;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / platform::path_from_utf8(manager.default_home);
}

bool is_package_manager_install(const PackageManager& manager, const fs::path& exe_dir) {
    auto home = package_manager_home(manager);
    if (!home) return false;
    fs::path bin = canonical_or_self(*home / "bin");
    if (!same_components(canonical_or_self(exe_dir), bin)) return false;
    return platform::is_file(*home / platform::path_from_utf8(manager.install_record));
}

std::string package_uninstall_command(const PackageManager& manager) {
    return fmt::format("{} uninstall {}", manager.program, kPackageName);
}

void run_package_uninstall(const PackageManager& manager) {
    platform::ProcessOptions options;
    options.program = manager.program;
    options.args = {"uninstall", std::string(kPackageName)};
    options.stdin_mode = platform::StdinMode::Inherit;
    options.stdout_mode = platform::OutputMode::Inherit;
    options.stderr_mode = platform::OutputMode::Inherit;
    std::fflush(stdout);
    platform::ProcessResult result;
    try {
        result = platform::run_process(options);
    } catch (const platform::SpawnError& e) {
        throw platform::Error::from_exception(e, std::current_exception())
            .context("no se pudo ejecutar " + manager.program);
    }
    if (result.exit_code != 0) {
        throw platform::Error(fmt::format("`{}` falló", package_uninstall_command(manager)));
    }
}

fs::path old_executable_path(const fs::path& exe, std::int64_t pid) {
    fs::path moved = exe;
    moved.replace_extension(platform::path_from_utf8(fmt::format("old-{}", pid)));
    return moved;
}

std::vector<fs::path> old_executable_leftovers(const fs::path& exe_dir, platform::OsKind os) {
    std::vector<fs::path> found;
    if (os != platform::OsKind::Windows) return found;
    for (const auto& name : platform::list_folder_sorted_if_possible(exe_dir)) {
        for (std::string_view executable : kExecutableNames) {
            const std::string prefix = fmt::format("{}.old-", executable);
            if (!name.starts_with(prefix)) continue;
            // The process that renamed it is gone: it will never delete it.
            if (!platform::is_dead_writer(std::string_view(name).substr(prefix.size()))) continue;
            fs::path path = exe_dir / platform::path_from_utf8(name);
            if (platform::file_status_or_missing(path, platform::Links::no_follow).is_regular()) {
                found.push_back(std::move(path));
            }
        }
    }
    return found;
}

void remove_executable(const fs::path& path, bool running, platform::OsKind os) {
    if (running && os == platform::OsKind::Windows) {
        // Windows keeps a running program's file: it is renamed out of the
        // way and deleted by an interpreter that outlives this process.
        const fs::path moved = old_executable_path(path, platform::process_id());
        platform::with_context(fmt::format("no se pudo mover {}", shown(path)), [&] {
            if (!platform::rename_no_replace(path, moved)) throw platform::already_exists_error();
        });
        platform::with_context("no se pudo programar el borrado", [&] { platform::delete_after_exit(moved); });
        return;
    }
    try {
        platform::remove_tree(path);
    } catch (const platform::IoError& e) {
        fail_with_cause(fmt::format("no se pudo borrar {}", shown(path)), e.os_error());
    }
}

namespace {

// The package managers that install the program on this platform (none today).
std::vector<PackageManager> package_managers() { return {}; }

// What the recognition of a purge candidate decided.
enum class PurgeCheck {
    Skip,    // missing, not a folder, or a link: left alone in silence
    Accept,  // looks like our per-user folder
    Refuse,  // not ours: the command must stop
};

// Recognises a candidate for `--purge`. `home` is the user's home folder, when known.
PurgeCheck check_purge_candidate(const fs::path& candidate, const std::optional<fs::path>& home) {
    if (!is_real_folder(candidate)) return PurgeCheck::Skip;

    fs::path absolute = candidate;
    if (!candidate.is_absolute()) {
        try {
            absolute = platform::absolute_path(candidate);
        } catch (const platform::IoError&) {
            absolute.clear();
        }
    }
    fs::path normal = normal_form(absolute);
    if (normal == normal.root_path() || !normal.has_relative_path()) return PurgeCheck::Refuse;
    if (home && same_folder(candidate, *home)) return PurgeCheck::Refuse;

    if (!is_real_folder(candidate / kPurgeMark) && !holds_own_data(candidate)) return PurgeCheck::Refuse;
    auto entries = list_folder(candidate);
    if (!entries) return PurgeCheck::Refuse;
    for (const auto& entry : *entries) {
        if (!is_known_entry(entry)) return PurgeCheck::Refuse;
    }
    return PurgeCheck::Accept;
}

// A purged folder is first renamed beside itself to "<name>.velmora-doc-purge"
// and deleted under that name, so that a purge cut short leaves either the
// whole folder or a folder whose name says it is being purged, which a rerun
// deletes whatever is left in it (a registry lock alone, empty working areas,
// nothing). Nothing for a path without a last component.
constexpr std::string_view kPurgeSuffix = ".velmora-doc-purge";

std::optional<fs::path> set_aside_path(const fs::path& folder) {
    const fs::path normal = normal_form(folder);
    if (!normal.has_filename() || normal.filename() == "." || normal.filename() == "..") return std::nullopt;
    fs::path aside = normal;
    aside += platform::path_from_utf8(kPurgeSuffix);
    return aside;
}

// A folder set aside by a purge cut short: a real folder of that name that
// holds nothing but what the per-user folder may hold.
PurgeCheck check_set_aside(const fs::path& aside) {
    if (!is_real_folder(aside)) return PurgeCheck::Skip;
    auto entries = list_folder(aside);
    if (!entries) return PurgeCheck::Refuse;
    for (const auto& entry : *entries) {
        if (!is_known_entry(entry)) return PurgeCheck::Refuse;
    }
    return PurgeCheck::Accept;
}

// One folder to purge: `set_aside` when it is already the set-aside folder
// of a purge cut short.
struct PurgeFolder {
    fs::path path;
    bool set_aside = false;
};

// The candidates of `--purge`, in order: the per-user folder, then the legacy
// `.tarnel-doc` in the home folder (when a home folder is known); each after
// the folder a purge of it cut short set aside.
std::vector<PurgeFolder> purge_candidates(const fs::path& config_dir, const std::optional<fs::path>& home) {
    std::vector<fs::path> folders{config_dir};
    if (home) folders.push_back(*home / ".tarnel-doc");
    std::vector<PurgeFolder> candidates;
    for (const auto& folder : folders) {
        if (auto aside = set_aside_path(folder)) candidates.push_back({*aside, true});
        candidates.push_back({folder, false});
    }
    return candidates;
}

// Deletes an accepted folder. It is renamed aside first when it can be; a
// folder that cannot be renamed (a mount point, a folder with a file open in
// it on Windows) is marked and deleted where it is, the mark last. A failure
// names the entry that could not be deleted.
void purge_folder(const PurgeFolder& folder) {
    fs::path deleted = folder.path;
    bool in_place = !folder.set_aside;
    if (in_place) {
        if (auto aside = set_aside_path(folder.path)) {
            try {
                if (platform::rename_no_replace(folder.path, *aside)) {
                    deleted = *aside;
                    in_place = false;
                }
            } catch (const platform::IoError&) {
            }
        }
    }
    try {
        if (in_place) {
            const fs::path mark = folder.path / kPurgeMark;
            platform::create_folder(mark);
            for (const auto& name : platform::list_folder_sorted(folder.path)) {
                if (name != kPurgeMark) platform::remove_tree(folder.path / platform::path_from_utf8(name));
            }
        }
        platform::remove_tree(deleted);
    } catch (const platform::IoError& e) {
        fail_with_cause(fmt::format("no se pudo borrar {}", shown(deleted)), e.os_error());
    }
}

}  // namespace

void cmd_uninstall(const UninstallArgs& args) {
    // What is installed, and how.
    const fs::path exe = running_executable();
    if (!exe.has_parent_path() || exe.parent_path().empty()) throw platform::Error("el ejecutable no tiene carpeta");
    const fs::path exe_dir = exe.parent_path();

    std::vector<fs::path> executables;
    std::size_t index = 0;
    while (auto next = next_existing_executable(exe_dir, index)) executables.push_back(*next);
    // What an uninstall killed before its interpreter started left behind.
    const std::vector<fs::path> leftovers = old_executable_leftovers(exe_dir, platform::current_os());

    std::optional<PackageManager> manager;
    for (const auto& candidate : package_managers()) {
        if (is_package_manager_install(candidate, exe_dir)) {
            manager = candidate;
            break;
        }
    }

    // The folders to purge; a folder that is not ours stops everything here.
    const auto home = home_folder();
    std::vector<PurgeFolder> purge;
    if (args.purge) {
        for (const auto& candidate : purge_candidates(project::config_dir(), home)) {
            const PurgeCheck check =
                candidate.set_aside ? check_set_aside(candidate.path) : check_purge_candidate(candidate.path, home);
            switch (check) {
                case PurgeCheck::Skip: break;
                case PurgeCheck::Refuse:
                    throw platform::Error(fmt::format(
                        "{} no parece la carpeta de velmora-doc; no se borra (revisa VELMORA_DOC_CONFIG_DIR)",
                        shown(candidate.path)));
                case PurgeCheck::Accept: {
                    bool seen = false;
                    for (const auto& kept : purge) seen = seen || same_components(kept.path, candidate.path);
                    if (!seen) purge.push_back(candidate);
                    break;
                }
            }
        }
    }

    // What will go and what stays.
    std::string text = "Se eliminará:\n";
    if (manager) {
        text += fmt::format("  · binarios en {} (con `{}`)\n", shown(exe_dir), package_uninstall_command(*manager));
    } else {
        for (const auto& path : executables) text += fmt::format("  · {}\n", shown(path));
        for (const auto& path : leftovers) text += fmt::format("  · {}\n", shown(path));
    }
    for (const auto& folder : purge) {
        text += fmt::format("  · {} (registro, estado de proyectos, aprobaciones, VitePress)\n", shown(folder.path));
    }
    if (!args.purge) {
        try {
            fs::path dir = project::config_dir();
            if (platform::is_folder(dir)) {
                text += fmt::format("Se conserva {} (usa --purge para borrarlo).\n", shown(dir));
            }
        } catch (const std::exception&) {
        }
    }
    try {
        project::Registry registry = project::load_registry();
        if (!registry.projects.empty()) {
            text += fmt::format(
                "Los proyectos conservan sus archivos (velmora-doc.toml, knowledge/, docs/, AGENTS.md){}:\n",
                args.purge ? "; su estado de trabajo sí se borra" : "");
            for (const auto& entry : registry.projects) text += fmt::format("  · {} — {}\n", entry.name, entry.path);
        }
    } catch (const std::exception&) {
    }
    print_flushed(text);

    // Nothing has changed so far.
    if (!confirm("¿Continuar?", args.yes)) {
        print_flushed("cancelado\n");
        return;
    }

    // The per-user folders. Links inside go themselves, never what they point to.
    for (const auto& folder : purge) {
        purge_folder(folder);
        print_flushed(fmt::format("✓ borrado {}\n", shown(folder.path)));
    }

    // The program.
    if (manager) {
        run_package_uninstall(*manager);
    } else {
        for (const auto& path : executables) {
            // Canonical on both sides: the system may spell the name in another case.
            remove_executable(path, same_components(canonical_or_self(path), exe), platform::current_os());
            print_flushed(fmt::format("✓ eliminado {}\n", shown(path)));
        }
        for (const auto& path : leftovers) {
            remove_executable(path, false, platform::current_os());
            print_flushed(fmt::format("✓ eliminado {}\n", shown(path)));
        }
    }

    // The closing lines: how to take the folder off PATH (unless a package
    // manager installed us) and how to remove the editor extension.
    text = "\nvelmora-doc desinstalado.\n";
    if (!manager) {
        text += path_entry_hint(exe_dir, platform::current_os());
    }
    text += "Extensión de VS Code: code --uninstall-extension velmora-doc.velmora-doc\n";
    print_flushed(text);
}

}  // namespace zorv::cli
