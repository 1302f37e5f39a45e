/*
 * Points a sandbox's npm at a cache shared across the build folder and passes on the caller's npm
 * and proxy variables, matched in any letter case, without replacing any key that sb.env already
 * holds.
 */
#include "tests/support/registry_npm.hpp"

#include <cctype>
#include <string>

extern char** environ;

namespace zorv::testing {

void use_registry_npm(Sandbox& sb) {
    // prefer_offline lets later runs take cached packages without asking the registry.
    sb.env["npm_config_cache"] = (zorv_binary().parent_path() / "npm-cache").string();
    sb.env["npm_config_update_notifier"] = "false";
    sb.env["npm_config_prefer_offline"] = "true";
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        const std::string key = entry.substr(0, eq);
        std::string lower;
        for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("npm_config_", 0) == 0 || lower == "http_proxy" || lower == "https_proxy" ||
            lower == "no_proxy") {
            sb.env.emplace(key, entry.substr(eq + 1));
        }
    }
}

}  // namespace zorv::testing
