#pragma once
// The repository scan: one pass over the project's files that builds the
// Inventory (totals, languages, manifests, frameworks, entry points, tests, CI
// and documentation files, code markers), then adds the git statistics, the
// OpenSpec counts and the modules. It writes nothing and prints nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scan/inventory.hpp"
#include "project/project.hpp"
#include "scan/ignore.hpp"

namespace zorv::scan {

// One progress event. The texts are valid during the callback only.
struct ScanProgress {
    // A later phase has begun: "analizando historial git", "detectando
    // OpenSpec" or "agrupando módulos".
    struct Phase {
        std::string_view text;
    };
    // The file about to be examined (root-relative) and the files counted so far.
    struct Files {
        std::string_view path;
        std::uint64_t seen = 0;
    };
    std::variant<Phase, Files> event;
};

struct ScanOptions {
    // The caller's copy of `scan.max_file_size_kb`; the line-counting limit
    // itself is taken from the project's configuration.
    std::uint64_t max_file_size_kb = 512;
    // Called from one thread at a time, not always the caller's; empty: no
    // events.
    std::function<void(const ScanProgress&)> progress;
    // Whether git statistics are gathered.
    bool git_history = true;
};

// Scans the project. Throws platform::Error (naming the pattern) when an
// exclusion pattern is malformed; nothing has been walked then. Once the walk
// has begun every trouble is absorbed and an Inventory is returned.
scan::Inventory scan_repository(const project::Project& project, const ScanOptions& options);
// The same, with the user's git settings given (tests).
scan::Inventory scan_repository(const project::Project& project, const ScanOptions& options, const GitUserEnv& git_env);

}  // namespace zorv::scan
