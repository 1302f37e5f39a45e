/*
 * Builds the default configuration sections, loads a project's configuration file and checks its
 * values. load_config reads the file, refuses text that is not UTF-8, parses it, adds each
 * predefined adapter the file does not define and each default secret pattern it lacks, then
 * validates the result and sets each adapter's trust for the folder holding the file; in this
 * order the merged defaults are validated too and trust is set last. openspec_dir and
 * openspec_enabled derive the openspec folder and its use from a loaded configuration.
 */
#include "project/config.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "project/config_read.hpp"
#include "project/error.hpp"
#include "project/trust.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "platform/path_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

std::vector<std::string> default_exclude_patterns() {
    return {"**/vendor/**", "**/node_modules/**", "**/target/**", "**/dist/**", "*.min.js"};
}

std::vector<std::string> default_secret_patterns() {
    return {".env*",        "*.pem",      "*.key",
            "credentials*", "*.p12",      "*.pfx",
            "*.jks",        "*.keystore", "*id_rsa*",
            "*id_ed25519*", "*id_ecdsa*", ".npmrc",
            ".pypirc",      ".netrc",     ".git-credentials",
            "*.tfvars",     "*.tfstate",  "secrets.*",
            "*.secret",     ".aws/**",    ".docker/config.json",
            "*.kdbx"};
}

PathsSection default_paths_section() {
    PathsSection s;
    s.exclude = default_exclude_patterns();
    return s;
}

ScanSection default_scan_section() {
    ScanSection s;
    s.secrets_patterns = default_secret_patterns();
    return s;
}

PlanSection default_plan_section() {
    PlanSection s;
    s.priority = {"entrypoints", "hotspots", "untested"};
    return s;
}

AgentSection default_agent_section() {
    AgentSection s;
    s.adapters = builtin_adapters();
    return s;
}

OpenSpecSection default_openspec_section() { return OpenSpecSection{}; }
LinksSection default_links_section() { return LinksSection{}; }
SiteSection default_site_section() { return SiteSection{}; }
ContextSection default_context_section() { return ContextSection{}; }

std::string new_project_id() { return platform::random_uuid(); }

VelmoraConfig config_section_defaults() {
    VelmoraConfig c;
    c.paths = default_paths_section();
    c.scan = default_scan_section();
    c.plan = default_plan_section();
    c.links = default_links_section();
    c.agent = default_agent_section();
    c.site = default_site_section();
    c.openspec = default_openspec_section();
    c.context = default_context_section();
    return c;
}

// Unlike config_section_defaults, this fills the project section: a fresh id, an empty name and
// language es.
VelmoraConfig new_project_config() {
    VelmoraConfig c = config_section_defaults();
    c.project.id = new_project_id();
    c.project.name = "";
    c.project.language = "es";
    return c;
}

// ---- loading ---------------------------------------------------------------

namespace {

// Where utf8_decode returns 0 the byte becomes U+FFFD and the scan moves on by one byte, so each
// bad byte costs one replacement character.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        auto n = util::utf8_decode(s, i, cp);
        if (n == 0) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

// An empty string has no code points and counts as blank.
bool blank(std::string_view s) {
    for (char32_t c : code_points(s)) {
        if (!util::is_unicode_whitespace(c)) return false;
    }
    return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// A folder setting must name a folder inside the project: split by the
// Windows path rules (either separator; drive, UNC and root components).
void check_folder_setting(std::string_view name, const std::string& value) {
    auto relative = [&] {
        return CoreError::invalid_config(
            fmt::format("{} = '{}' debe ser una ruta relativa dentro del proyecto (sin '..')", name, value));
    };
    auto folder = [&] {
        return CoreError::invalid_config(
            fmt::format("{} = '{}' debe ser una carpeta dentro del proyecto", name, value));
    };
    std::string_view v = value;
    // A drive ("C:"), UNC or device prefix, or a root.
    if (v.size() >= 2 && is_ascii_letter(v[0]) && v[1] == ':') throw relative();
    if (!v.empty() && is_separator(v[0])) throw relative();
    bool plain = false;
    bool git = false;
    std::size_t i = 0;
    // Using <= runs one last pass for the text after the final separator, even when it is empty;
    // an empty value gives a single empty part.
    while (i <= v.size()) {
        std::size_t j = i;
        while (j < v.size() && !is_separator(v[j])) ++j;
        auto part = v.substr(i, j - i);
        // A .. part throws at once, so x/.git/.. is reported as not relative rather than as inside
        // .git.
        if (part == "..") throw relative();
        if (!part.empty() && part != ".") plain = true;
        if (is_git_folder_name(part)) git = true;
        i = j + 1;
    }
    // A value made only of empty and . parts, such as "", "." or "./", names the project itself
    // and is refused.
    if (!plain) throw folder();
    // Any colon left after the drive check, anywhere in the value, is refused.
    if (v.find(':') != std::string_view::npos) throw folder();
    if (git) throw folder_inside_git_error(name, value);
}

}  // namespace

// Exactly four bytes, a dot then g, i, t in any ASCII case: .Git matches, .gitx and .git/ do not.
bool is_git_folder_name(std::string_view component) {
    if (component.size() != 4 || component[0] != '.') return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(component[1]) == 'g' && lower(component[2]) == 'i' && lower(component[3]) == 't';
}

CoreError folder_inside_git_error(std::string_view key, std::string_view value) {
    return CoreError::invalid_config(fmt::format("{} = '{}' no puede estar dentro de la carpeta .git", key, value));
}

void validate_config(const VelmoraConfig& config) {
    const auto& id = config.project.id;
    // Blank means empty or only Unicode whitespace; checking it first keeps id.front() below from
    // running on an empty id.
    if (blank(id)) throw CoreError::invalid_config("project.id no puede estar vacío");
    // At most 64 bytes, no leading dash, and only ASCII letters, digits, - and _.
    bool id_ok = id.size() <= 64 && id.front() != '-';
    for (char c : id) {
        if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_')) id_ok = false;
    }
    if (!id_ok) {
        throw CoreError::invalid_config(
            fmt::format("project.id inválido ('{}'): usa un UUID (letras, números y '-')", id));
    }

    check_folder_setting("paths.knowledge", config.paths.knowledge);
    check_folder_setting("paths.docs", config.paths.docs);
    check_folder_setting("openspec.path", config.openspec.path);

    for (const auto& [name, adapter] : config.agent.adapters) {
        // An absent or empty model is allowed; any other is refused when it starts with - or holds
        // Unicode whitespace anywhere.
        if (!adapter.model || adapter.model->empty()) continue;
        const auto& model = *adapter.model;
        bool bad = model.front() == '-';
        for (char32_t c : code_points(model)) {
            if (util::is_unicode_whitespace(c)) bad = true;
        }
        if (bad) throw CoreError::invalid_config(fmt::format("agent.adapters.{}.model inválido ('{}')", name, model));
    }

    const auto& style = config.links.style;
    if (style != "wikilink" && style != "relative") {
        throw CoreError::invalid_config(fmt::format("links.style debe ser wikilink|relative, no '{}'", style));
    }

    // Each listed name must be one of these three; the message lists them joined by commas.
    const std::vector<std::string> context_valid{"claude", "cursor", "copilot"};
    for (const auto& item : config.context.adapters) {
        if (std::find(context_valid.begin(), context_valid.end(), item) == context_valid.end()) {
            throw CoreError::invalid_config(
                fmt::format("context.adapters: '{}' no soportado (válidos: {})", item, fmt::join(context_valid, ", ")));
        }
    }

    const auto& size = config.plan.size;
    if (size != "auto" && size != "small" && size != "medium" && size != "large") {
        throw CoreError::invalid_config(fmt::format("plan.size debe ser auto|small|medium|large, no '{}'", size));
    }

    const auto& enabled = config.openspec.enabled;
    if (enabled != "auto" && enabled != "true" && enabled != "false") {
        throw CoreError::invalid_config(fmt::format("openspec.enabled debe ser auto|true|false, no '{}'", enabled));
    }
}

// Sets each adapter's `trusted` flag for the project at `root`.
static void mark_trusted_adapters(VelmoraConfig& config, const fs::path& root) {
    for (auto& [name, adapter] : config.agent.adapters) adapter.trusted = is_adapter_trusted(root, name, adapter);
}

VelmoraConfig load_config(const fs::path& path) {
    auto text = core_io([&] { return platform::read_file(path); });
    // Text that is not UTF-8 is refused before it reaches the parser.
    if (!util::is_valid_utf8(text)) throw CoreError(platform::IoError::custom("stream did not contain valid UTF-8"));

    VelmoraConfig config;
    try {
        config = read_config_text(text);
    } catch (const TomlReadError& e) {
        // The parse error is rendered against the whole text before being wrapped.
        throw CoreError::toml_de(e.render(text));
    }

    // try_emplace leaves an adapter the file defines untouched, so a file entry with a predefined
    // name replaces that predefined adapter whole.
    for (auto& [name, adapter] : builtin_adapters()) config.agent.adapters.try_emplace(name, std::move(adapter));

    auto& secrets = config.scan.secrets_patterns;
    // Default secret patterns missing from the file are appended after the file's own, so a file
    // can add patterns but never drop a default.
    for (auto& pattern : default_secret_patterns()) {
        if (std::find(secrets.begin(), secrets.end(), pattern) == secrets.end()) secrets.push_back(std::move(pattern));
    }

    validate_config(config);

    // A bare file name has an empty parent, so trust is looked up for the current folder instead.
    auto root = path.parent_path();
    if (root.empty()) root = ".";
    mark_trusted_adapters(config, root);
    return config;
}

fs::path openspec_dir(const VelmoraConfig& config, const fs::path& root) {
    return root / platform::path_from_utf8(config.openspec.path);
}

bool openspec_enabled(const VelmoraConfig& config, const fs::path& root) {
    const auto& enabled = config.openspec.enabled;
    // Any value other than false or true, which validate_config limits to auto, falls back to
    // looking for a specs or changes folder under the openspec folder.
    if (enabled == "false") return false;
    if (enabled == "true") return true;
    auto dir = openspec_dir(config, root);
    return platform::is_folder(dir / "specs") || platform::is_folder(dir / "changes");
}

}  // namespace zorv::project
