/*
 * Installs VitePress with npm into a shared per-user folder, and later recognises that folder by
 * its package.json. setup_shared_vitepress first requires Node at version kMinNodeMajor or newer.
 * It then creates the folder, writes package.json only when none is there, runs `npm install`
 * (under the optional progress label) and reads back the installed package.
 * is_shared_vitepress_folder reads the same package.json that setup writes, comparing its "name"
 * with kSharedPackageName.
 */
#include "site/site_setup.hpp"

#include <cstdio>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

// The "name" of the shared folder's package.json.
constexpr const char* kSharedPackageName = "velmora-doc-vitepress";

// The content of the shared folder's package.json.
std::string shared_package_json() {
    // The doubled braces are fmt escapes for literal braces. The "name" written here is what
    // is_shared_vitepress_folder compares later, so both must use kSharedPackageName.
    return fmt::format("{{\n  \"name\": \"{}\",\n  \"private\": true,\n  \"type\": \"module\"\n}}\n",
                       kSharedPackageName);
}

// Links are not followed, so a link to a folder or file never counts as the real kind asked for.
bool is_real(const fs::path& path, platform::FileKind kind) {
    return platform::file_status_or_missing(path, platform::Links::no_follow).kind == kind;
}

}  // namespace

VitePressInstall setup_shared_vitepress(const std::string& version, const ProgressStep& progress) {
    auto node = probe_tool_version("node");
    if (!node) throw platform::Error("Node no está instalado; VitePress lo requiere");
    auto major = parse_major_version(*node);
    if (!major || *major < kMinNodeMajor) {
        throw platform::Error(fmt::format("Node {} es antiguo; VitePress requiere Node {}+", *node, kMinNodeMajor));
    }

    fs::path shared = shared_vitepress_dir();
    platform::create_folders(shared);
    const fs::path package_json = shared / "package.json";
    // An existing package.json is kept as it is, whatever its name.
    if (!platform::is_file(package_json)) platform::atomic_write(package_json, shared_package_json());

    platform::ProcessOptions options;
    options.program = npm_program();
    options.args = {"install", "--no-fund", "--no-audit", "--save-exact", "vitepress@" + version};
    options.cwd = shared;
    options.stdin_mode = platform::StdinMode::Null;
    options.forward_signals = true;
    options.kill_group_on_exit = true;
    platform::ProcessResult result;
    // run_process's SpawnError becomes a platform::Error. Any other exception, raised here or by
    // `progress`, passes through.
    auto install = [&] {
        try {
            result = platform::run_process(options);
        } catch (const platform::SpawnError& e) {
            throw platform::Error(std::vector<std::string>{"no se pudo ejecutar npm", e.message()});
        }
    };
    const std::string label = fmt::format("Instalando vitepress@{} en {} (npm)…", version, platform::utf8_of(shared));
    if (progress) {
        progress(label, install);
    } else {
        install();
    }

    // A result without an exit code counts as -1, so it is treated as a failure.
    int code = result.exit_code.value_or(-1);
    if (code != 0) {
        // npm's own explanation; what it printed on standard output is never shown.
        std::string errors = util::utf8_lossy(result.stderr_bytes);
        platform::write_text(stderr, errors);
        std::fflush(stderr);
        throw platform::Error(fmt::format("npm install falló con {}", exit_status_text(code)));
    }
    return package_version(VitePressSource::Shared, shared / "node_modules" / "vitepress", shared / "node_modules");
}

bool is_shared_vitepress_folder(const fs::path& folder) {
    const fs::path file = folder / "package.json";
    if (!is_real(folder, platform::FileKind::folder) || !is_real(file, platform::FileKind::regular)) return false;
    try {
        auto json = nlohmann::json::parse(platform::read_file(file));
        // A missing "name" yields null and a non-string one, such as 1, differs from the text.
        // is_object comes first because value() needs an object. Read and parse errors give false
        // below.
        return json.is_object() && json.value("name", nlohmann::json()) == kSharedPackageName;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zorv::site
