#include "project/area_prune.hpp"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/workspace.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

// Whether the UTF-8 text names an existing folder (links followed).
bool is_existing_folder(const std::string& path) {
    return !path.empty() && platform::is_folder(platform::path_from_utf8(path));
}

}  // namespace

bool area_is_orphaned(const fs::path& area, const RegistryEntry& entry) {
    if (is_existing_folder(entry.path)) return false;
    if (auto record = read_workspace_record(area)) {
        for (const auto& root : record->project_roots) {
            if (is_existing_folder(root)) return false;
        }
    } else if (platform::file_status(area / kWorkspaceRecordFile).exists()) {
        return false;
    }
    try {
        const auto inventory = nlohmann::json::parse(platform::read_file(area / "inventory.json"));
        const auto root = inventory.find("project_root");
        if (root != inventory.end() && root->is_string() && is_existing_folder(root->get<std::string>())) return false;
    } catch (const std::exception&) {
        // No inventory, or one that cannot be read: it names no root.
    }
    return true;
}

}  // namespace zorv::project
