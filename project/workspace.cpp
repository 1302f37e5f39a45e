#include "project/workspace.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project/error.hpp"
#include "project/paths.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "platform/tree_removal.hpp"
#include "util/utf8_text.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdPrefixChars = 8;

// Entry names of a folder in byte-wise order. Entries that cannot be read are
// skipped; nullopt (with `error` set) when the folder itself cannot be listed.
std::optional<std::vector<fs::path>> list_sorted(const fs::path& dir, std::optional<platform::IoError>& error) {
    std::vector<fs::path> names;
    try {
        for (const auto& name : platform::list_folder_sorted(dir)) names.push_back(platform::path_from_utf8(name));
    } catch (const platform::IoError& e) {
        error = e;
        return std::nullopt;
    }
    return names;
}

bool exists_no_follow(const fs::path& path) {
    return platform::file_status_or_missing(path, platform::Links::no_follow).exists();
}

constexpr std::size_t kMaxRecordedRoots = 16;
constexpr std::string_view kClaimPrefix = ".claim-";

// The record of `area`: nothing when it has no record file, an empty
// optional inside when the file is there but cannot be read as a record.
// `unreadable` receives the I/O failure of a record file that is there but
// cannot be read at all (a FIFO, a folder, no permission).
std::optional<std::optional<WorkspaceRecord>> load_record(const fs::path& area,
                                                          std::optional<platform::IoError>* unreadable = nullptr) {
    const fs::path file = area / kWorkspaceRecordFile;
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(file);
    } catch (const platform::IoError& e) {
        if (unreadable) unreadable->emplace(e);
        return std::optional<WorkspaceRecord>{};
    }
    if (!text) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(*text);
        const auto id = json.find("project_id");
        if (!json.is_object() || id == json.end() || !id->is_string() || id->get<std::string>().empty()) {
            return std::optional<WorkspaceRecord>{};
        }
        WorkspaceRecord record{id->get<std::string>(), {}};
        if (auto roots = json.find("project_roots"); roots != json.end() && roots->is_array()) {
            for (const auto& root : *roots) {
                // A root written with "/" by an older version is the same root.
                if (root.is_string())
                    record.project_roots.push_back(platform::native_separators(root.get<std::string>()));
            }
        }
        return std::optional<WorkspaceRecord>{std::move(record)};
    } catch (const nlohmann::json::exception&) {
        return std::optional<WorkspaceRecord>{};
    }
}

std::string record_text(const WorkspaceRecord& record) {
    nlohmann::json json = nlohmann::json::object();
    json["project_id"] = record.project_id;
    json["project_roots"] = record.project_roots;
    return json.dump(2) + "\n";
}

// One folder of `projects/` and what it records.
struct Area {
    fs::path path;
    std::string name;
    std::optional<std::optional<WorkspaceRecord>> record;  // see load_record
    std::optional<platform::IoError> unreadable;           // why its record file cannot be read
};

// The folders of `projects/` in byte order (nothing when it cannot be listed).
std::vector<Area> list_areas(const fs::path& base) {
    const fs::path projects = base / "projects";
    std::optional<platform::IoError> ec;
    auto names = list_sorted(projects, ec);
    std::vector<Area> areas;
    if (!names) return areas;
    for (const auto& name : *names) {
        std::string text = platform::utf8_of(name);
        if (text.starts_with(kClaimPrefix)) continue;
        fs::path path = projects / name;
        if (!platform::is_folder(path)) continue;
        Area area{path, std::move(text), std::nullopt, std::nullopt};
        area.record = load_record(path, &area.unreadable);
        areas.push_back(std::move(area));
    }
    return areas;
}

// Whether an area's folder name is the one of an area of `id` made before
// records were kept: ending with "-<id prefix>", or the id prefix itself.
bool named_for(const Area& area, std::string_view id) {
    const std::string prefix = workspace_id_prefix(id);
    return area.name.ends_with("-" + prefix) || area.name == prefix;
}

// The area of `id` among `areas`: the one recorded for it, else the first
// unrecorded one matching the id prefix (`preferred` first). With
// `refuse_unreadable`, an area named for this id whose record file is there
// but cannot be read stops the search with an error naming that file: it may
// well be this project's own, and a new area would leave its tasks, state and
// docs ownership behind.
const Area* find_area(const std::vector<Area>& areas, std::string_view id, std::string_view preferred,
                      bool refuse_unreadable = false) {
    for (const auto& area : areas) {
        if (area.record && *area.record && (*area.record)->project_id == id) return &area;
    }
    const Area* first = nullptr;
    for (const auto& area : areas) {
        if (!named_for(area, id)) continue;
        if (area.unreadable && refuse_unreadable) {
            throw CoreError(platform::IoError::custom(
                fmt::format("no se pudo leer {}",
                            util::utf8_lossy(platform::utf8_of(area.path / kWorkspaceRecordFile))),
                area.unreadable->message(), area.unreadable->os_error()));
        }
        if (area.record) continue;  // recorded (or damaged): another project's
        if (area.name == preferred) return &area;
        if (!first) first = &area;
    }
    return first;
}

// The first `chars` characters of `id`.
std::string id_part(std::string_view id, std::size_t chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if ((static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) continue;
        if (count == chars) return std::string(id.substr(0, i));
        ++count;
    }
    return std::string(id);
}

std::string folder_name(const std::string& slug, const std::string& id_text) {
    return slug.empty() ? id_text : slug + "-" + id_text;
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
    if (slug.size() > kWorkspaceSlugChars) slug.resize(kWorkspaceSlugChars);  // ASCII only: bytes are characters
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

namespace {

// The name a new area of this project gets: the usual one, unless a folder of
// another project holds it; then one with a longer part of the id.
fs::path new_area_path(const fs::path& base, std::string_view id, std::string_view name) {
    const fs::path projects = base / "projects";
    const std::string slug = workspace_slug(name);
    const std::string usual = folder_name(slug, workspace_id_prefix(id));
    if (!is_plain_component(usual)) {
        throw CoreError::invalid_config(fmt::format("project.id genera un espacio de trabajo inválido: '{}'", usual));
    }
    if (const fs::path path = projects / platform::path_from_utf8(usual); !exists_no_follow(path)) return path;
    std::string previous = usual;
    for (std::size_t chars = kIdPrefixChars + 1;; ++chars) {
        const std::string longer = folder_name(slug, id_part(id, chars));
        if (longer == previous) break;  // the whole id is in use
        if (const fs::path path = projects / platform::path_from_utf8(longer); !exists_no_follow(path)) return path;
        previous = longer;
    }
    for (std::size_t n = 2;; ++n) {
        const std::string numbered = fmt::format("{}-{}", previous, n);
        if (const fs::path path = projects / platform::path_from_utf8(numbered); !exists_no_follow(path)) return path;
    }
}

// Removes the claim folders that processes which no longer run left behind.
void remove_dead_claims(const fs::path& projects) {
    std::optional<platform::IoError> ec;
    auto names = list_sorted(projects, ec);
    if (!names) return;
    for (const auto& name : *names) {
        const std::string name_text = platform::utf8_of(name);
        std::string_view text = name_text;
        if (!text.starts_with(kClaimPrefix)) continue;
        text.remove_prefix(kClaimPrefix.size());
        if (platform::is_dead_writer(text.substr(0, text.find('-'))))
            platform::remove_tree_if_possible(projects / name);
    }
}

// Creates `area` holding `record` in one step: the folder is filled under a
// temporary name and renamed into place only when nothing has that name.
// False when something took the name first.
bool create_recorded_area(const fs::path& area, const WorkspaceRecord& record) {
    static unsigned counter = 0;
    const fs::path temp = area.parent_path() / platform::path_from_utf8(fmt::format("{}{}-{}", kClaimPrefix,
                                                                                    platform::process_id(), counter++));
    if (!platform::create_folder(temp)) throw platform::already_exists_error();
    try {
        platform::atomic_write(temp / kWorkspaceRecordFile, record_text(record));
        if (!platform::rename_no_replace(temp, area)) {
            platform::remove_tree_if_possible(temp);
            return false;
        }
    } catch (...) {
        platform::remove_tree_if_possible(temp);
        throw;
    }
    return true;
}

// Gives an area without a record the record of `id`; false when another
// process recorded it first.
bool adopt_area(const fs::path& area, const WorkspaceRecord& record) {
    return platform::write_file_no_replace(area / kWorkspaceRecordFile, record_text(record));
}

// Removes what writers of the record that no longer run left in `area`: the
// temporary file of its writes, and the names earlier versions gave theirs
// ("workspace.json.<pid>.tmp", and that file's own "….tmp.tmp.<pid>").
void sweep_record_leftovers(const fs::path& area) {
    platform::remove_dead_temporaries_of(area / kWorkspaceRecordFile);
    std::optional<platform::IoError> ec;
    const auto names = list_sorted(area, ec);
    if (!names) return;
    const std::string prefix = fmt::format("{}.", kWorkspaceRecordFile);
    for (const auto& name : *names) {
        const std::string text = platform::utf8_of(name);
        if (!text.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(text).substr(prefix.size());
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        const std::string_view tail = rest.substr(dot);
        if (tail != ".tmp" && !tail.starts_with(".tmp.tmp.")) continue;
        if (!platform::is_dead_writer(rest.substr(0, dot))) continue;
        platform::remove_entry_if_possible(area / name);
    }
}

std::string root_text(const fs::path& root) {
    try {
        return util::utf8_lossy(platform::utf8_of(canonical_path(root)));
    } catch (const platform::IoError&) {
        return util::utf8_lossy(platform::utf8_of(root));
    }
}

}  // namespace

fs::path workspace_dir_for(std::string_view id, std::string_view name) {
    const fs::path base = config_dir();
    const std::string preferred = folder_name(workspace_slug(name), workspace_id_prefix(id));
    const auto areas = list_areas(base);
    if (const Area* found = find_area(areas, id, preferred, true)) return found->path;
    return new_area_path(base, id, name);
}

fs::path open_workspace(std::string_view id, std::string_view name, const fs::path& root) {
    const fs::path base = config_dir();
    const std::string preferred = folder_name(workspace_slug(name), workspace_id_prefix(id));
    // Another process may record an area between our look and our adoption;
    // then look again.
    for (int round = 0; round < 4; ++round) {
        const auto areas = list_areas(base);
        const Area* found = find_area(areas, id, preferred, true);
        if (!found) return new_area_path(base, id, name);
        sweep_record_leftovers(found->path);
        if (found->record) return found->path;
        try {
            if (adopt_area(found->path, WorkspaceRecord{std::string(id), {root_text(root)}})) return found->path;
        } catch (const platform::IoError&) {
            return found->path;  // cannot record it now; the next writer will try again
        }
    }
    return workspace_dir_for(id, name);
}

void record_workspace(const fs::path& area, std::string_view id, const fs::path& root) {
    const std::string root_name = root_text(root);
    const WorkspaceRecord fresh{std::string(id), {root_name}};
    core_io([&] {
        if (!exists_no_follow(area)) {
            platform::create_folders(area.parent_path());
            remove_dead_claims(area.parent_path());
            if (create_recorded_area(area, fresh)) return;
        }
        auto record = load_record(area);
        if (!record) {
            if (adopt_area(area, fresh)) return;
            record = load_record(area);
        }
        if (!record || !*record || (*record)->project_id != id) {
            throw CoreError::validation(
                fmt::format("el espacio de trabajo {} pertenece a otro proyecto ({}); vuelve a ejecutar el comando",
                            util::utf8_lossy(platform::utf8_of(area)),
                            record && *record ? (*record)->project_id : std::string("registro ilegible")));
        }
        WorkspaceRecord updated = **record;
        if (std::find(updated.project_roots.begin(), updated.project_roots.end(), root_name) !=
            updated.project_roots.end()) {
            return;
        }
        updated.project_roots.push_back(root_name);
        if (updated.project_roots.size() > kMaxRecordedRoots)
            updated.project_roots.erase(updated.project_roots.begin());
        platform::atomic_write(area / kWorkspaceRecordFile, record_text(updated));
    });
}

std::optional<WorkspaceRecord> read_workspace_record(const fs::path& area) {
    auto record = load_record(area);
    if (!record) return std::nullopt;
    return *record;
}

std::optional<fs::path> find_workspace(std::string_view id) {
    fs::path base;
    try {
        base = config_dir();
    } catch (const CoreError&) {
        return std::nullopt;
    }
    const auto areas = list_areas(base);
    if (const Area* found = find_area(areas, id, "")) return found->path;
    return std::nullopt;
}

bool migrate_legacy_state_dir(const fs::path& root, const fs::path& workspace) {
    const fs::path legacy = root / ".tarnel-doc";
    if (!platform::file_status_or_missing(legacy, platform::Links::no_follow).is_folder()) return false;
    if (legacy == workspace) return false;

    core_io([&] { platform::create_folders(workspace); });

    std::optional<platform::IoError> error;
    auto names = list_sorted(legacy, error);
    if (!names) throw CoreError(*error);

    for (const auto& name : *names) {
        if (std::find(kLegacyEntries.begin(), kLegacyEntries.end(), platform::utf8_of(name)) == kLegacyEntries.end()) {
            continue;
        }
        const fs::path from = legacy / name;
        const fs::path to = workspace / name;
        const auto entry = platform::file_status_or_missing(from, platform::Links::no_follow);
        const bool examined = entry.exists();
        if (entry.is_link()) continue;
        if (platform::file_status_or_missing(to).exists()) continue;  // the working area wins

        try {
            platform::rename_replacing(from, to);
            continue;
        } catch (const platform::IoError&) {
        }
        core_io([&] { copy_dir_recursive(from, to); });
        const bool is_dir = examined && platform::file_status_or_missing(from).is_folder();
        if (is_dir) {
            core_io([&] { platform::remove_tree(from); });
        } else {
            core_io([&] { platform::remove_entry(from); });
        }
    }
    platform::remove_entry_if_possible(legacy);  // only succeeds when nothing was left behind
    return true;
}

void copy_dir_recursive(const fs::path& source, const fs::path& target) {
    const auto status = platform::file_status(source, platform::Links::no_follow);
    if (!status.exists()) throw platform::not_found_error();
    if (status.is_link()) return;
    if (status.is_folder()) {
        platform::create_folders(target);
        std::optional<platform::IoError> error;
        auto names = list_sorted(source, error);
        if (!names) throw *error;
        for (const auto& name : *names) copy_dir_recursive(source / name, target / name);
        return;
    }
    platform::copy_file(source, target);
}

}  // namespace zorv::project
