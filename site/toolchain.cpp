#include "site/toolchain.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/path_text.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "project/generated_file.hpp"
#include "project/registry.hpp"
#include "site/address_guard.hpp"
#include "site/page_check.hpp"
#include "site/postcss_guard.hpp"
#include "util/hash.hpp"
#include "util/text_file.hpp"
#include "util/text_escape.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

std::string npm_program() { return platform::current_os() == platform::OsKind::Windows ? "npm.cmd" : "npm"; }

namespace {

// Diagnostic target of the toolchain's events.
constexpr std::string_view kToolchainLogTarget = "velmora_cli::commands::toolchain";

// Without a closing "/": a pattern ending in "/" matches folders only, and git
// takes the docs folder's node_modules, a symbolic link, for a file.
constexpr std::string_view kGitignoreLine = "node_modules";
constexpr std::string_view kDefaultScript = "bin/vitepress.js";

// A regular file's content (links followed, never waiting on a FIFO);
// nothing when there is no such file. Other failures are thrown (IoError).
std::optional<std::string> read_file_if_present(const fs::path& path) {
    try {
        return platform::read_file(path);
    } catch (const platform::IoError& e) {
        if (e.is_not_found() || platform::is_not_a_folder(e)) return std::nullopt;
        throw;
    }
}

// Whether `folder` holds a VitePress package (its package.json as a file).
bool holds_package(const fs::path& folder) { return platform::is_file(folder / "package.json"); }

// A relative path made of plain names and "." only.
bool is_plain_relative(const std::string& text) {
    if (text.empty() || text.front() == '/') return false;
    for (const auto& part : platform::path_from_utf8(text)) {
        if (part == "..") return false;
    }
    return true;
}

// Runs a program whose failure to start only means "nothing found". A stop
// by Ctrl-C (platform::Interrupted) still goes through.
std::optional<platform::ProcessResult> run_quietly(const platform::ProcessOptions& options) {
    try {
        return platform::run_process(options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// npm's global folder, from `npm root -g`; nothing when npm fails or prints nothing.
std::optional<fs::path> npm_global_root() {
    platform::ProcessOptions options;
    options.program = npm_program();
    options.args = {"root", "-g"};
    options.stdin_mode = platform::StdinMode::Null;
    options.forward_signals = true;
    options.kill_group_on_exit = true;
    auto result = run_quietly(options);
    if (!result || result->exit_code != 0) return std::nullopt;
    std::string text(util::trim_unicode_ws(util::utf8_lossy(result->stdout_bytes)));
    if (text.empty()) return std::nullopt;
    return platform::path_from_utf8(text);
}

// Components of a path after lexical normalisation, without a trailing empty one.
fs::path normal_folder(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

std::string_view source_label(VitePressSource source) {
    switch (source) {
        case VitePressSource::Local: return "proyecto";
        case VitePressSource::Shared: return "compartida";
        case VitePressSource::Global: return "global";
    }
    return "";
}

std::optional<std::string> probe_tool_version(const std::string& program, std::chrono::milliseconds limit) {
    platform::ProcessOptions options;
    options.program = program;
    options.args = {"--version"};
    options.env = {{"OPENSPEC_TELEMETRY", "0"}};
    options.stdin_mode = platform::StdinMode::Null;
    options.stdout_mode = platform::OutputMode::Capture;
    options.stderr_mode = platform::OutputMode::Null;
    options.timeout = limit;
    options.poll_interval = std::chrono::milliseconds(25);
    options.forward_signals = true;
    options.kill_group_on_exit = true;
    auto result = run_quietly(options);
    if (!result || result->timed_out || result->exit_code != 0) return std::nullopt;
    if (!util::is_valid_utf8(result->stdout_bytes)) return std::nullopt;
    return first_nonempty_line(result->stdout_bytes);
}

std::optional<std::string> first_nonempty_line(std::string_view text) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view trimmed = util::trim_unicode_ws(line);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_major_version(std::string_view version) {
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    version = version.substr(0, version.find('.'));
    if (!version.empty() && version.front() == '+') version.remove_prefix(1);
    if (version.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : version) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<nlohmann::json> read_package_json(const fs::path& folder) {
    std::optional<std::string> text;
    try {
        text = read_file_if_present(folder / "package.json");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    // A byte-order mark is not JSON (the parser would skip it).
    if (text->rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

VitePressInstall package_version(VitePressSource source, const fs::path& package_dir,
                                 std::optional<fs::path> link_target) {
    VitePressInstall install;
    install.package_dir = package_dir;
    install.link_target = std::move(link_target);
    install.source = source;
    auto package = read_package_json(package_dir);
    if (package && package->is_object()) {
        auto it = package->find("version");
        if (it != package->end() && it->is_string()) install.version = it->get<std::string>();
    }
    return install;
}

fs::path shared_vitepress_dir() { return project::global_config_dir() / "vitepress"; }

std::optional<VitePressInstall> locate_vitepress(const project::Project* project) {
    if (project) {
        std::vector<fs::path> candidates{project->root / "node_modules"};
        fs::path docs_modules = project::docs_path(*project) / "node_modules";
        // A link there is ours (made for a shared or global installation), not the project's own.
        if (!platform::file_status_or_missing(docs_modules, platform::Links::no_follow).is_link()) {
            candidates.push_back(docs_modules);
        }
        for (const auto& modules : candidates) {
            if (holds_package(modules / "vitepress")) {
                return package_version(VitePressSource::Local, modules / "vitepress", std::nullopt);
            }
        }
    }

    std::optional<fs::path> shared;
    try {
        shared = shared_vitepress_dir() / "node_modules";
    } catch (const std::exception&) {
        // No per-user folder: no shared installation.
    }
    if (shared && holds_package(*shared / "vitepress")) {
        return package_version(VitePressSource::Shared, *shared / "vitepress", *shared);
    }

    auto global = npm_global_root();
    if (!global || !holds_package(*global / "vitepress")) return std::nullopt;
    fs::path package_dir = *global / "vitepress";
    fs::path target =
        platform::is_folder(package_dir / "node_modules" / "vue") ? package_dir / "node_modules" : *global;
    return package_version(VitePressSource::Global, package_dir, target);
}

fs::path vitepress_script(const fs::path& package_dir) {
    std::optional<std::string> candidate;
    if (auto package = read_package_json(package_dir); package && package->is_object()) {
        auto bin = package->find("bin");
        if (bin != package->end()) {
            if (bin->is_string()) {
                candidate = bin->get<std::string>();
            } else if (bin->is_object()) {
                auto named = bin->find("vitepress");
                if (named != bin->end() && named->is_string()) candidate = named->get<std::string>();
            }
        }
    }
    if (candidate && is_plain_relative(*candidate)) return package_dir / platform::path_from_utf8(*candidate);
    return package_dir / kDefaultScript;
}

std::string exit_status_text(int code) {
    if (code < 0) return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(code));
    return fmt::format("exit code: {}", code);
}

void ensure_gitignore_node_modules(const project::Project& project) {
    fs::path file = project::docs_path(project) / ".gitignore";
    std::string text = read_file_if_present(file).value_or("");
    if (!util::is_valid_utf8(text)) {
        platform::write_text(stderr, fmt::format("aviso: se omite {}: no es UTF-8 válido\n",
                                                 util::escape_control_chars(project::project_rel_path(project, file))));
        return;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // As git reads the line: a closing "\r" and then trailing spaces go,
        // leading white space counts.
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (line.ends_with(' ')) line.remove_suffix(1);
        if (line == kGitignoreLine) return;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += kGitignoreLine;
    text += '\n';
    project::write_generated_file(project.root, file, text);
}

void link_docs_node_modules(const project::Project& project, const fs::path& link_target) {
    fs::path link = project::docs_path(project) / "node_modules";
    bool create = true;
    if (const auto status = platform::file_status_or_missing(link, platform::Links::no_follow); status.exists()) {
        if (!status.is_link()) {
            throw platform::Error(
                fmt::format("{} existe y no es un enlace de velmora-doc; elimínalo o instala vitepress ahí",
                            platform::utf8_of(link)));
        }
        std::optional<fs::path> current;
        try {
            current = platform::read_link(link);
        } catch (const platform::IoError&) {
        }
        if (current && normal_folder(*current) == normal_folder(link_target)) {
            create = false;
        } else {
            // Only the link goes; what it points to is never touched.
            platform::remove_link(link);
        }
    }
    if (create) {
        try {
            platform::create_folder_link(link_target, link);
        } catch (const platform::IoError& cause) {
            throw platform::Error(std::vector<std::string>{
                fmt::format("no se pudo enlazar {} → {}; en Windows activa el modo desarrollador o instala vitepress "
                            "en el proyecto (npm i -D vitepress)",
                            platform::utf8_of(link), platform::utf8_of(link_target)),
                cause.message()});
        }
    }
    ensure_gitignore_node_modules(project);
}

namespace {

// VitePress, found and linked into the docs folder where needed.
VitePressInstall usable_vitepress(const project::Project& project) {
    auto install = locate_vitepress(&project);
    if (!install) {
        throw platform::Error(
            "VitePress no está disponible. Instálalo con `zorv site setup` (compartido), `npm i -g vitepress` "
            "(global) o `npm i -D vitepress` en el proyecto");
    }
    if (install->link_target) link_docs_node_modules(project, *install->link_target);
    platform::log_info(kToolchainLogTarget,
                       fmt::format("usando vitepress source=\"{}\"", source_label(install->source)));
    return *install;
}

// Where the build's error hook names the files of the faults the build
// printed (kBuildErrorHook).
fs::path build_failures_path(const project::Project& project) {
    return project::docs_path(project) / ".vitepress" / "cache" / "velmora-doc-fallos.json";
}

// A file the last build named as the place of a fault, with what it said.
struct NamedFailure {
    fs::path file;
    std::string reason;
};

// What the last build's error hook named (read without following a link);
// nothing when it named nothing or its list cannot be read.
std::vector<NamedFailure> named_failures(const project::Project& project) {
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(build_failures_path(project), platform::Links::no_follow);
    } catch (const platform::IoError&) {
    }
    if (!text) return {};
    const nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
    std::vector<NamedFailure> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (!item.is_object() || !item.contains("file") || !item["file"].is_string()) continue;
        const std::string file = item["file"].get<std::string>();
        if (file.empty() || !util::is_valid_utf8(file)) continue;
        std::string reason;
        if (item.contains("reason") && item["reason"].is_string()) reason = item["reason"].get<std::string>();
        out.push_back({platform::path_from_utf8(file), util::utf8_lossy(reason)});
    }
    return out;
}

// The exit code of a `vitepress build` that printed an error and still
// ended well: VitePress goes on when a page fails to render (the page's
// module does not load, its render throws), its router and Vue only print
// the error, and the page is published empty or as "not found".
constexpr int kBuildPrintedErrors = 86;

// Loaded by node before VitePress's build (`--require`), after the lines
// that set `exitCode` (kBuildPrintedErrors), `docs` (the docs folder) and
// `report` (build_failures_path): an error printed turns the build's exit
// code into `exitCode`, unless the build fails on its own (VitePress then
// exits with 1). The files the printed errors and warnings name as the
// place of a fault (Vite's "file: <module>" under an error of the bundle,
// VitePress's "Found dead link <address> in file <page>", the page relative
// to the docs folder) are written at exit into `report`, a JSON list of
// {"file", "reason"}, made anew (never through a link left there).
constexpr std::string_view kBuildErrorHook = R"js(
const fs = require('node:fs')
const path = require('node:path')
const named = new Map()
function plain(args) {
  return args.map((arg) => arg instanceof Error ? `${arg.message}\n${arg.stack}` : String(arg)).join(' ')
    .replace(/\x1b\[[0-9;]*m/g, '')
}
function note(args) {
  const text = plain(args)
  for (const [, url, page] of text.matchAll(/Found dead link (.+) in file (.+)/g)) {
    const file = path.resolve(docs, page.trim())
    if (!named.has(file)) named.set(file, `enlace roto: ${url.trim()}`)
  }
  const lines = text.split('\n')
  lines.forEach((line, at) => {
    const found = /^file: (.+?)(?::\d+:\d+)?$/.exec(line.trim())
    if (!found) return
    const file = found[1].replace(/\?.*$/, '')
    // "[vite:vue] [plugin vite:vue] docs/a.md (6:21): what" says "6:21: what".
    const reason = (lines[at - 1] ?? '').replace(/^(?:\s*\[[^\]]*\])*\s*/, '')
      .replace(/^\S+ \((\d+:\d+)\): /, '$1: ').trim()
    if (!named.has(file)) named.set(file, reason)
  })
}
const print = console.error
console.error = function (...args) {
  if (!process.exitCode) process.exitCode = exitCode
  try { note(args) } catch {}
  return print.apply(this, args)
}
const warn = console.warn
console.warn = function (...args) {
  try { note(args) } catch {}
  return warn.apply(this, args)
}
process.on('exit', () => {
  if (named.size === 0) return
  const list = [...named].map(([file, reason]) => ({ file, reason }))
  try { fs.writeFileSync(report, JSON.stringify(list), { flag: 'wx' }) } catch {}
})
)js";

// The text of the build's error hook for `project`.
std::string build_error_hook(const project::Project& project) {
    auto quoted = [](const fs::path& path) {
        return nlohmann::json(platform::utf8_of(path)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return fmt::format(
               "// Written by velmora-doc before each `vitepress build`.\n'use strict'\nconst exitCode = {}\n"
               "const docs = {}\nconst report = {}",
               kBuildPrintedErrors, quoted(project::docs_path(project)), quoted(build_failures_path(project))) +
           std::string(kBuildErrorHook);
}

void warn(const std::string& text);

// Runs `node --require <guard> [--require <hook>] <script> <mode> <docs
// folder> <extra...>` with our terminal and returns its exit code: every
// start gets the guard of the pages' addresses (write_address_guard), a
// build also the hook that makes a page that failed to render fail it.
int launch_vitepress(const project::Project& project, const VitePressInstall& install, std::string_view mode,
                     const std::vector<std::string>& extra, bool quiet = false) {
    platform::ProcessOptions options;
    options.program = "node";
    options.args = {"--require", platform::utf8_of(write_address_guard(project)), "--require",
                    platform::utf8_of(write_postcss_guard(project))};
    if (mode == "build") {
        // A hook that cannot be written where it belongs (the docs folder
        // outside the project, a link on the way) is left out: the build
        // then runs as VitePress alone would.
        const fs::path hook = project::docs_path(project) / ".vitepress" / "cache" / "velmora-doc-errores.cjs";
        project::WriteOutcome written = project::WriteOutcome::Skipped;
        try {
            written = project::write_generated_file(project.root, hook, build_error_hook(project));
        } catch (const std::exception& e) {
            warn(fmt::format("aviso: {}", e.what()));
        }
        // What the last build named goes, where the hook was written (no
        // link on the way there).
        if (written != project::WriteOutcome::Skipped) platform::remove_entry_if_possible(build_failures_path(project));
        if (written != project::WriteOutcome::Skipped)
            options.args.insert(options.args.end(), {"--require", platform::utf8_of(hook)});
    }
    options.args.insert(options.args.end(), {platform::utf8_of(vitepress_script(install.package_dir)),
                                             std::string(mode), platform::utf8_of(project::docs_path(project))});
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.cwd = project.root;
    options.stdin_mode = platform::StdinMode::Inherit;
    // A build of the search for failing pages says nothing.
    options.stdout_mode = quiet ? platform::OutputMode::Null : platform::OutputMode::Inherit;
    options.stderr_mode = quiet ? platform::OutputMode::Null : platform::OutputMode::Inherit;
    options.forward_signals = true;
    options.kill_group_on_exit = true;
    options.foreground_terminal = true;
    std::fflush(stdout);
    std::fflush(stderr);
    platform::ProcessResult result;
    try {
        result = platform::run_process(options);
    } catch (const platform::SpawnError& e) {
        throw platform::Error(std::vector<std::string>{"no se pudo ejecutar node", e.message()});
    }
    return result.exit_code.value_or(-1);
}

platform::Error vitepress_failed(std::string_view mode, int code) {
    if (mode == "build" && code == kBuildPrintedErrors) {
        return platform::Error(
            "vitepress build no pudo generar todas las páginas: mostró errores al generarlas (arriba) y esas "
            "páginas quedarían vacías o como no encontradas");
    }
    return platform::Error(fmt::format("vitepress {} falló con {}", mode, exit_status_text(code)));
}

// A failed build of a site holding pages of the user's that VitePress cannot
// build for their names: the error names them and says why.
std::optional<platform::Error> pages_named_unbuildable_failure(const project::Project& project, int code) {
    const std::vector<std::string> backslash = pages_named_unbuildable(project);
    const std::vector<std::string> too_long = pages_named_too_long(project);
    if (backslash.empty() && too_long.empty()) return std::nullopt;
    auto names_of = [](const std::vector<std::string>& pages) {
        std::string names;
        for (const auto& page : pages) {
            if (!names.empty()) names += ", ";
            names += util::escape_control_chars(page);
        }
        return names;
    };
    std::vector<std::string> chain{fmt::format("vitepress build falló con {}", exit_status_text(code))};
    if (!backslash.empty()) {
        chain.push_back(
            fmt::format("VitePress no puede construir {}: una barra invertida (\\) en el nombre; cámbiale el nombre",
                        names_of(backslash)));
    }
    if (!too_long.empty()) {
        chain.push_back(
            fmt::format("VitePress no puede construir {}: la ruta es demasiado larga para los nombres de "
                        "los archivos que escribe; acórtala",
                        names_of(too_long)));
    }
    return platform::Error(chain);
}

void warn(const std::string& text) {
    platform::write_text(stderr, util::escape_control_chars(text) + "\n");
    std::fflush(stderr);
}

// How many times a failed build is tried again with more pages published as
// plain text: a page can fail only once its neighbours built.
constexpr int kBuildRetries = 3;

}  // namespace

void run_vitepress(const project::Project& project, std::string_view mode, const std::vector<std::string>& extra) {
    const VitePressInstall install = usable_vitepress(project);
    const int code = launch_vitepress(project, install, mode, extra);
    if (code != 0) throw vitepress_failed(mode, code);
}

namespace {

// The pages of one build or server start that the program wrote (the
// copies and the status pages), what is known of them, and those published
// as plain text in their place.
class SitePages {
public:
    SitePages(const project::Project& project, const VitePressInstall& install, const SiteSyncReport& report)
        : project_(project),
          install_(install),
          docs_(project::docs_path(project)),
          verdicts_(load_page_verdicts(project, page_verdicts_context(project, install.package_dir, install.version))) {
        for (const auto& [page, source] : report.copies) add(page, {&source, nullptr});
        for (const auto& [page, text] : report.status_pages) add(page, {nullptr, &text});
        // Verdicts of pages the site no longer holds go.
        std::erase_if(verdicts_.passed, [&](const auto& entry) { return !sources_.contains(entry.first); });
        std::erase_if(verdicts_.failed, [&](const auto& entry) { return !sources_.contains(entry.first); });
    }

    bool empty() const { return sources_.empty(); }

    // After a failed build: when it named as the place of its fault a file
    // of the docs folder that is none of these pages (a page of the user's,
    // the theme), no page of the program's can mend it and none is looked
    // for: the error names those files. Nothing when the build named only
    // these pages, or no file, or only files that tell nothing of the cause
    // (modules the build makes up, such as the local search's index of every
    // page, and VitePress's own files).
    std::optional<platform::Error> failure_elsewhere(int code) const {
        fs::path docs_real = docs_;
        try {
            docs_real = platform::weakly_resolved_path(docs_);
        } catch (const platform::IoError&) {
        }
        std::vector<std::string> chain{vitepress_failed("build", code).what()};
        for (const auto& failure : named_failures(project_)) {
            fs::path file = failure.file;
            try {
                file = platform::weakly_resolved_path(file);
            } catch (const platform::IoError&) {
            }
            if (!project::starts_with_components(file, docs_real)) continue;
            const fs::path rel = file.lexically_relative(docs_real);
            if (sources_.contains(platform::generic_utf8_of(rel))) continue;
            if (std::any_of(rel.begin(), rel.end(), [](const fs::path& name) { return name == "node_modules"; }))
                continue;
            const fs::path shown = docs_ / rel;
            if (!platform::is_file(shown)) continue;
            std::string line =
                fmt::format("VitePress falla en {}", util::escape_control_chars(project::shown_path(project_, shown)));
            if (!failure.reason.empty()) line += fmt::format(" ({})", util::escape_control_chars(failure.reason));
            chain.push_back(line + ", que no escribe velmora-doc: corrígelo ahí");
        }
        if (chain.size() == 1) return std::nullopt;
        return platform::Error(chain);
    }

    // Publishes at once the pages known to fail: a page whose text failed on
    // its own before, as it is; the others that failed before (the text
    // changed, or other files had a part in the fault) after checking them
    // again. A check that cannot run leaves them to the build.
    void publish_known_failures() {
        std::vector<std::string> recheck;
        std::vector<PageFault> known;
        for (const auto& [page, failed] : verdicts_.failed) {
            const auto hash = hashes_.find(page);
            if (hash != hashes_.end() && hash->second == failed.hash && failed.alone) {
                known.push_back({page, failed.reason, true});
            } else {
                recheck.push_back(page);
            }
        }
        for (const auto& fault : known) publish(fault);
        if (recheck.empty()) return;
        try {
            for (const auto& fault : check(recheck)) publish(fault);
        } catch (const platform::Error& e) {
            warn(fmt::format("aviso: {}", e.what()));
        }
    }

    // After a failed build: publishes the pages that VitePress cannot build.
    // The pages that changed since they last built or passed the check are
    // checked first; only when none of them is at fault, the others too.
    // Whether any page was published; a check that cannot run publishes none.
    bool publish_failing() {
        std::vector<std::string> changed;
        std::vector<std::string> rest;
        for (const auto& [page, source] : sources_) {
            if (replaced_.contains(page)) continue;
            const auto hash = hashes_.find(page);
            const auto passed = verdicts_.passed.find(page);
            const bool known =
                hash != hashes_.end() && passed != verdicts_.passed.end() && passed->second == hash->second;
            (known ? rest : changed).push_back(page);
        }
        bool more = false;
        try {
            for (const auto& fault : check(changed)) more = publish(fault) || more;
            if (!more) {
                for (const auto& fault : check(rest)) more = publish(fault) || more;
            }
        } catch (const platform::Error& e) {
            warn(fmt::format("aviso: {}", e.what()));
        }
        return more;
    }

    // After a failed build in which the check found no page at fault: finds
    // the pages the build fails on by building the site with some of them
    // as plain text. With every page the program wrote as plain text the
    // site must build, else none of them is the cause and nothing changes.
    // Then, until the site builds: the shortest run of the pages, in their
    // order, that fails the build with the pages after it as plain text (a
    // search in halves) ends with a page at fault, which is published as
    // plain text; the search goes on after it. The builds of the search are
    // run with their output discarded. Returns the exit code of the last
    // build with every page not published as written (0: the site is
    // built), or nothing when no page was published.
    template <class Build>
    std::optional<int> publish_failing_by_building(Build build) {
        // A page that fails for its name fails every build.
        if (misnamed_) return std::nullopt;
        std::vector<std::string> pages;
        for (const auto& [page, source] : sources_) {
            if (!replaced_.contains(page)) pages.push_back(page);
        }
        if (pages.empty()) return std::nullopt;
        warn(
            "aviso: la revisión no encontró la causa; se construye el sitio con partes de las notas como texto "
            "plano para encontrarla");
        // The texts as written, to put back.
        std::map<std::string, std::string> written;
        for (const auto& page : pages) {
            try {
                written.emplace(page, util::read_utf8_text(docs_ / platform::path_from_utf8(page)));
            } catch (const platform::IoError&) {
            }
        }
        // Pages [0, real) as written (but those published), the rest as
        // plain text.
        auto arrange = [&](std::size_t real) {
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const auto text = written.find(pages[i]);
                if (text == written.end()) continue;
                std::optional<std::string> plain;
                if (i >= real) plain = plain_text_of(pages[i]);
                write_page(pages[i], plain ? plain_text_page(*plain) : text->second);
            }
        };
        auto try_build = [&](std::size_t real) {
            arrange(real);
            return build(true);
        };
        if (try_build(0) != 0) {
            arrange(pages.size());
            return std::nullopt;
        }
        bool published = false;
        // The build with every page as written has just failed.
        int code = 1;
        std::size_t from = 0;
        for (std::size_t found = 0; from < pages.size() && found < kSearchedPages; ++found) {
            if (found > 0) code = try_build(pages.size());
            if (code == 0) break;
            // [from, passes) builds, [from, fails) does not.
            std::size_t passes = from;
            std::size_t fails = pages.size();
            while (fails - passes > 1) {
                const std::size_t middle = passes + (fails - passes) / 2;
                (try_build(middle) == 0 ? passes : fails) = middle;
            }
            const std::string& page = pages[fails - 1];
            written.erase(page);
            published = publish({page, "el sitio no se construye con ella", true}) || published;
            from = fails;
        }
        if (code != 0) code = try_build(pages.size());
        if (!published) return std::nullopt;
        return code;
    }

    // After a build that succeeded: every page not published as text built.
    void record_built() {
        for (const auto& [page, hash] : hashes_) {
            if (!replaced_.contains(page)) verdicts_.passed[page] = hash;
        }
    }

    // Stores what was learnt; a cache that cannot be written only costs
    // the next build its time.
    void save() const {
        try {
            save_page_verdicts(project_, verdicts_);
        } catch (const std::exception& e) {
            warn(fmt::format("aviso: {}", e.what()));
        }
    }

    std::vector<PlainTextNote> published() const { return published_; }

private:
    // What a page stands for: the note or spec it was copied from, or the
    // text it was made of.
    struct Source {
        const fs::path* file = nullptr;
        const std::string* text = nullptr;
    };

    // The most pages the search by building publishes in one build.
    static constexpr std::size_t kSearchedPages = 8;

    void add(const std::string& page, Source source) {
        sources_.emplace(page, source);
        // The page as the synchronisation wrote it; one that cannot be read
        // has no hash and counts as changed.
        try {
            hashes_.emplace(page, util::hash_bytes(platform::read_file(docs_ / platform::path_from_utf8(page))));
        } catch (const platform::IoError&) {
        }
    }

    // Checks `pages` and records those without fault as passed.
    std::vector<PageFault> check(const std::vector<std::string>& pages) {
        if (pages.empty()) return {};
        std::vector<PageFault> faults = find_failing_pages(project_, install_.package_dir, pages);
        std::set<std::string> faulty;
        for (const auto& fault : faults) faulty.insert(fault.page);
        for (const auto& page : pages) {
            if (faulty.contains(page)) continue;
            verdicts_.failed.erase(page);
            if (const auto hash = hashes_.find(page); hash != hashes_.end()) verdicts_.passed[page] = hash->second;
        }
        return faults;
    }

    // The text a page shows as plain text: the note as written (when it
    // cannot be read again, its copy), or the text the page was made of.
    std::optional<std::string> plain_text_of(const std::string& page) {
        const auto source = sources_.find(page);
        if (source == sources_.end()) return std::nullopt;
        if (source->second.text) return *source->second.text;
        try {
            return util::read_utf8_text(*source->second.file);
        } catch (const platform::IoError&) {
        }
        try {
            return util::read_utf8_text(docs_ / platform::path_from_utf8(page));
        } catch (const platform::IoError&) {
        }
        return std::nullopt;
    }

    void write_page(const std::string& page, const std::string& text) {
        project::write_generated_file(project_.root, docs_ / platform::path_from_utf8(page), text);
    }

    // How messages name what a page stands for: the note or spec, or the
    // page itself, relative to the project root.
    std::string shown(const std::string& page) const {
        const Source& source = sources_.at(page);
        return project::project_rel_path(project_, source.file ? *source.file : docs_ / platform::path_from_utf8(page));
    }

    // Writes the note of a failing page as plain text in its place, with the
    // notice; whether it did (never for a page failing for its name, which
    // gets a notice of its own).
    bool publish(const PageFault& fault) {
        const auto source = sources_.find(fault.page);
        if (source == sources_.end() || replaced_.contains(fault.page)) return false;
        // Under the same name, its text as plain text would fail too.
        if (fault.named) {
            misnamed_ = true;
            warn(fmt::format("aviso: VitePress no puede construir {} ({}): el nombre de su página es demasiado largo",
                             shown(fault.page), fault.reason));
            return false;
        }
        const std::optional<std::string> text = plain_text_of(fault.page);
        if (!text) return false;
        write_page(fault.page, plain_text_page(*text));
        replaced_.insert(fault.page);
        verdicts_.passed.erase(fault.page);
        if (const auto hash = hashes_.find(fault.page); hash != hashes_.end()) {
            verdicts_.failed[fault.page] = {hash->second, fault.reason, fault.alone};
        } else {
            verdicts_.failed.erase(fault.page);
        }
        const std::string note = shown(fault.page);
        warn(fmt::format("aviso: VitePress no puede construir {} ({}); se publica como texto plano", note,
                         fault.reason));
        published_.push_back({note, fault.reason});
        return true;
    }

    const project::Project& project_;
    const VitePressInstall& install_;
    fs::path docs_;
    PageVerdicts verdicts_;
    std::map<std::string, Source> sources_;
    std::map<std::string, std::string> hashes_;
    std::set<std::string> replaced_;
    std::vector<PlainTextNote> published_;
    bool misnamed_ = false;
};

}  // namespace

std::vector<PlainTextNote> build_site(const project::Project& project, const SiteSyncReport& report) {
    const VitePressInstall install = usable_vitepress(project);
    SitePages pages(project, install, report);
    pages.publish_known_failures();
    int code = launch_vitepress(project, install, "build", {});
    // A page of the user's that cannot build for its name fails every build:
    // no note is looked at then.
    if (code != 0) {
        if (auto failure = pages_named_unbuildable_failure(project, code)) {
            if (!pages.empty()) pages.save();
            throw *failure;
        }
    }
    // Without pages of the program's no note can be the cause, nor when the
    // build names another file as the place of its fault.
    for (int retry = 0; code != 0 && !pages.empty() && retry < kBuildRetries; ++retry) {
        if (pages.failure_elsewhere(code)) break;
        warn(code == kBuildPrintedErrors
                 ? "aviso: VitePress mostró errores al generar las páginas; se buscan las notas que no puede construir"
                 : "aviso: el sitio no se construyó; se buscan las notas que VitePress no puede construir");
        if (pages.publish_failing()) {
            code = launch_vitepress(project, install, "build", {});
            continue;
        }
        const auto built = pages.publish_failing_by_building(
            [&](bool quiet) { return launch_vitepress(project, install, "build", {}, quiet); });
        if (!built) break;
        code = *built;
    }
    if (code == 0) pages.record_built();
    if (!pages.empty()) pages.save();
    if (code != 0) {
        if (auto failure = pages.failure_elsewhere(code)) throw *failure;
        throw vitepress_failed("build", code);
    }
    return pages.published();
}

void serve_site(const project::Project& project, const SiteSyncReport& report, const std::vector<std::string>& extra) {
    const VitePressInstall install = usable_vitepress(project);
    SitePages pages(project, install, report);
    if (!pages.empty()) {
        pages.publish_known_failures();
        pages.save();
    }
    const int code = launch_vitepress(project, install, "dev", extra);
    if (code != 0) throw vitepress_failed("dev", code);
}

void open_in_browser(const std::string& target) {
    // An address is passed as it is; a file as an absolute path, which can
    // never be taken for an option.
    std::string argument = target;
    auto scheme_end = target.find("://");
    bool address =
        scheme_end != std::string::npos && scheme_end > 0 &&
        target.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == scheme_end;
    if (!address) {
        try {
            argument = platform::utf8_of(platform::absolute_path(platform::path_from_utf8(target)));
        } catch (const platform::IoError&) {
        }
    }
    platform::ProcessOptions options;
    if (platform::current_os() == platform::OsKind::Windows) {
        // "start" of the command interpreter, with an empty window title. The
        // interpreter reads the target as part of a command line, so a target
        // holding one of its operators or expansions is never handed to it:
        // the user gets the hint and opens it by hand.
        if (argument.find_first_of("%^&|<>\"!\r\n") != std::string::npos) argument.clear();
        options.program = "cmd";
        options.args = {"/C", "start", "", argument};
    } else {
        options.program = "xdg-open";
        options.args = {argument};
    }
    // No stream of ours: a browser started from it would otherwise write into
    // our output and keep the caller's pipes open until it closes (so that
    // `zorv report | cat` would wait for the browser).
    options.stdin_mode = platform::StdinMode::Null;
    options.stdout_mode = platform::OutputMode::Null;
    options.stderr_mode = platform::OutputMode::Null;
    // The browser it starts may stay in its group: that one is meant to stay.
    options.forward_signals = true;
    bool opened = false;
    try {
        opened = !argument.empty() && platform::run_process(options).exit_code == 0;
    } catch (const std::exception&) {
    }
    if (!opened) {
        platform::write_text(stderr, fmt::format("ábrelo manualmente: {}\n", target));
        std::fflush(stderr);
    }
}

}  // namespace zorv::site
