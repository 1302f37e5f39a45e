#include "tests/support/real_npm.hpp"

#include <cctype>
#include <iostream>
#include <system_error>
#include <string>

#include "tests/support/project_fixture.hpp"

extern char** environ;

namespace zorv::testing {

void use_real_npm(Sandbox& sb) {
    sb.env["npm_config_cache"] = (zorv_binary().parent_path() / "npm-cache").string();
    sb.env["npm_config_update_notifier"] = "false";
    sb.env["npm_config_prefer_offline"] = "true";
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        std::string key = entry.substr(0, eq);
        std::string lower;
        for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("npm_config_", 0) == 0 || lower == "http_proxy" || lower == "https_proxy" ||
            lower == "no_proxy") {
            sb.env.emplace(key, entry.substr(eq + 1));
        }
    }
}

void make_plain_site_project(Sandbox& sb, const std::string& title) {
    use_real_npm(sb);
    make_project(sb.repo, "7e7e7e80-0000-4000-8000-000000000000", title);
    write_text(sb.repo / "docs/.vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\nexport default defineConfig({ title: '" + title + "' })\n");
    write_text(sb.repo / "docs/index.md", "# " + title + "\n");
}

void end_real_build(Sandbox& sb, std::chrono::steady_clock::time_point began) {
    std::error_code ignored;
    fs::remove_all(sb.config / "vitepress", ignored);
    std::cout << "[ real VitePress ] "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
              << " s: setup and build\n";
}

}  // namespace zorv::testing
