#pragma once
// Changes environment variables for the length of a test and restores them.
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/e2e.hpp"

namespace zorv::testing {

class ScopedEnv {
public:
    // Remembers the current values of `names`; the destructor puts them back.
    ScopedEnv(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* v = std::getenv(name);
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    // Remembers the current values of the named variables, then sets each to
    // its value (unsets it for nullopt).
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* v = std::getenv(name);
            saved_.try_emplace(name, v ? std::optional<std::string>(v) : std::nullopt);
            set(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) set(name.c_str(), value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets `name` to `value`, or unsets it for nullopt.
    static void set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable.
        ::_putenv_s(name, value ? value->c_str() : "");
#else
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
#endif
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Points the per-user directory at `dir` (and HOME at `home`) for one test.
class ScopedConfigDir {
public:
    ScopedConfigDir(const std::string& dir, const std::string& home)
        : env_({"VELMORA_DOC_CONFIG_DIR", "TARNEL_DOC_CONFIG_DIR", "HOME", "USERPROFILE"}) {
        ScopedEnv::set("VELMORA_DOC_CONFIG_DIR", dir);
        ScopedEnv::set("TARNEL_DOC_CONFIG_DIR", std::nullopt);
        ScopedEnv::set("HOME", home);
        ScopedEnv::set("USERPROFILE", std::nullopt);
    }
    // Points this test process's VELMORA_DOC_CONFIG_DIR at the sandbox's
    // per-user directory, so library calls made by the test see what zorv sees.
    explicit ScopedConfigDir(const Sandbox& sb) : env_({"VELMORA_DOC_CONFIG_DIR"}) {
        ScopedEnv::set("VELMORA_DOC_CONFIG_DIR", sb.config.string());
    }

private:
    ScopedEnv env_;
};

}  // namespace zorv::testing
