#include "project/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "project/error.hpp"
#include "project/paths.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdPrefixChars = 8;

// Entry names of a folder in byte-wise order. Entries that cannot be read are
// skipped; nullopt (with `error` set) when the folder itself cannot be listed.
std::optional<std::vector<fs::path>> list_sorted(const fs::path& dir, std::error_code& error) {
    fs::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    std::vector<fs::path> names;
    std::error_code ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename());
    }
    std::sort(names.begin(), names.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return names;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The existing folder of `projects/` whose name ends with "-<prefix>" or equals
// the prefix; the first in byte order wins.
std::optional<fs::path> search_projects(const fs::path& base, const std::string& prefix) {
    const fs::path projects = base / "projects";
    std::error_code ec;
    auto names = list_sorted(projects, ec);
    if (!names) return std::nullopt;
    const std::string suffix = "-" + prefix;
    for (const auto& name : *names) {
        const std::string& text = name.native();
        if (!(ends_with(text, suffix) || text == prefix)) continue;
        fs::path candidate = projects / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        return candidate;
    }
    return std::nullopt;
}

bool is_plain_component(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

constexpr std::array<std::string_view, 9> kLegacyEntries = {
    "runs",         "asks",           "tasks",          "state.json",     "report.html",
    "project.lock", "state.json.bak", "inventory.json", "generated-docs",
};

}  // namespace

std::string workspace_id_prefix(std::string_view id) {
    // Count characters, not bytes: a UTF-8 continuation byte never starts one.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        auto byte = static_cast<unsigned char>(id[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (chars == kIdPrefixChars) return std::string(id.substr(0, i));
        ++chars;
    }
    return std::string(id);
}

std::string workspace_slug(std::string_view name) {
    std::string slug;
    // Walk bytes: every non-ASCII byte belongs to a character that is a separator,
    // and separators never double, so one "-" per run results either way.
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') {
            slug.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c >= 'a' && c <= 'z') {
            slug.push_back(ch);
        } else if (c >= '0' && c <= '9') {
            slug.push_back(ch);
        } else if (!slug.empty() && slug.back() != '-') {
            slug.push_back('-');
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

fs::path workspace_dir_for(std::string_view id, std::string_view name) {
    const fs::path base = config_dir();
    const std::string prefix = workspace_id_prefix(id);
    if (auto found = search_projects(base, prefix)) return *found;
    const std::string slug = workspace_slug(name);
    const std::string folder = slug.empty() ? prefix : slug + "-" + prefix;
    if (!is_plain_component(folder)) {
        throw CoreError::invalid_config(
            fmt::format("project.id genera un espacio de trabajo inválido: '{}'", folder));
    }
    return base / "projects" / folder;
}

std::optional<fs::path> find_workspace(std::string_view id) {
    fs::path base;
    try {
        base = config_dir();
    } catch (const CoreError&) {
        return std::nullopt;
    }
    return search_projects(base, workspace_id_prefix(id));
}

bool migrate_legacy_state_dir(const fs::path& root, const fs::path& workspace) {
    const fs::path legacy = root / ".tarnel-doc";
    struct stat st {};
    if (::lstat(legacy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (legacy == workspace) return false;

    std::error_code ec;
    fs::create_directories(workspace, ec);
    if (ec) throw CoreError(platform::IoError(ec.value()));

    auto names = list_sorted(legacy, ec);
    if (!names) throw CoreError(platform::IoError(ec.value()));

    for (const auto& name : *names) {
        if (std::find(kLegacyEntries.begin(), kLegacyEntries.end(), name.native()) == kLegacyEntries.end()) {
            continue;
        }
        const fs::path from = legacy / name;
        const fs::path to = workspace / name;
        struct stat entry {};
        const bool examined = ::lstat(from.c_str(), &entry) == 0;
        if (examined && S_ISLNK(entry.st_mode)) continue;
        struct stat existing {};
        if (::stat(to.c_str(), &existing) == 0) continue;  // the working area wins

        if (::rename(from.c_str(), to.c_str()) == 0) continue;
        core_io([&] { copy_dir_recursive(from, to); });
        struct stat followed {};
        const bool is_dir = examined && ::stat(from.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
        if (is_dir) {
            fs::remove_all(from, ec);
        } else {
            fs::remove(from, ec);
        }
        if (ec) throw CoreError(platform::IoError(ec.value()));
    }
    ::rmdir(legacy.c_str());  // only succeeds when nothing was left behind
    return true;
}

void copy_dir_recursive(const fs::path& source, const fs::path& target) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) platform::throw_errno();
    if (S_ISLNK(st.st_mode)) return;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        fs::create_directories(target, ec);
        if (ec) platform::throw_errno(ec.value());
        auto names = list_sorted(source, ec);
        if (!names) platform::throw_errno(ec.value());
        for (const auto& name : *names) copy_dir_recursive(source / name, target / name);
        return;
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) platform::throw_errno(ec.value());
}

}  // namespace zorv::project
