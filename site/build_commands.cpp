/*
 * Guesses build, test, lint, format and run commands for a project root by checking manifests in a
 * fixed order: Cargo, package.json, Go, Maven, Gradle, Python, then Makefile. Every detector
 * appends to one shared list through push_build_command, which drops only exact kind-and-command
 * repeats, so the result keeps discovery order. Manifests whose content matters (package.json,
 * Makefile) go through read_as_text, which treats a non-regular file, a read failure or non-UTF-8
 * bytes as absent. The other manifests count only when platform::is_file says so. Python detection
 * also consults the scan inventory.
 */
#include "site/build_commands.hpp"

#include "util/utf8_text.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

// The whole file as UTF-8 text, or nothing when it is not a regular file,
// cannot be read or is not UTF-8.
std::optional<std::string> read_as_text(const fs::path& path) {
    // Only regular files: a folder, a FIFO or a device is never read.
    if (!platform::is_file(path)) return std::nullopt;
    // An exception while reading is caught so that a failed read makes the manifest count as
    // absent instead of escaping detection.
    try {
        auto text = platform::read_file_if_exists(path);
        // A file that exists but holds invalid UTF-8 is treated like a missing one, so none of its
        // scripts or targets contribute.
        if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Exact, case-sensitive match, used for framework names from the inventory.
bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A regular Cargo.toml is enough; its content is never read, and the four workspace commands
// always follow in this order.
void detect_cargo(const fs::path& root, std::vector<BuildCommand>& out) {
    if (!platform::is_file(root / "Cargo.toml")) return;
    push_build_command(out, "build", "cargo build --workspace");
    push_build_command(out, "test", "cargo test --workspace");
    push_build_command(out, "lint", "cargo clippy --workspace --all-targets -- -D warnings");
    push_build_command(out, "format", "cargo fmt --all");
}

void detect_package_json(const fs::path& root, std::vector<BuildCommand>& out) {
    auto text = read_as_text(root / "package.json");
    if (!text) return;
    // The lock file picks the manager: pnpm-lock.yaml wins when both lock files exist, npm is the
    // fallback, and a folder named like a lock file does not count.
    std::string_view manager = "npm";
    if (platform::is_file(root / "pnpm-lock.yaml")) {
        manager = "pnpm";
    } else if (platform::is_file(root / "yarn.lock")) {
        manager = "yarn";
    }
    // With exceptions off, a syntax error or trailing text yields a discarded value; a top-level
    // array is then rejected by the object check.
    auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return;
    auto scripts = value.find("scripts");
    // Only the keys of scripts matter from here on: a script whose value is 1 or null still
    // produces a command.
    if (scripts == value.end() || !scripts->is_object()) return;
    struct Row {
        const char* key;
        const char* kind;
        bool with_run;
    };
    // The table's order, not the JSON key order, decides the output order; dev and start both give
    // kind run.
    static constexpr Row rows[] = {
        {"build", "build", true},   {"test", "test", false}, {"lint", "lint", true},
        {"format", "format", true}, {"dev", "run", true},    {"start", "run", false},
    };
    for (const auto& row : rows) {
        if (!scripts->contains(row.key)) continue;
        // with_run picks the long form: with pnpm, key build gives "pnpm run build", while key
        // test gives "pnpm test".
        auto command =
            row.with_run ? fmt::format("{} run {}", manager, row.key) : fmt::format("{} {}", manager, row.key);
        push_build_command(out, row.kind, std::move(command));
    }
}

void detect_go(const fs::path& root, std::vector<BuildCommand>& out) {
    if (!platform::is_file(root / "go.mod")) return;
    push_build_command(out, "build", "go build ./...");
    push_build_command(out, "test", "go test ./...");
    push_build_command(out, "lint", "go vet ./...");
}

void detect_maven(const fs::path& root, std::vector<BuildCommand>& out) {
    if (!platform::is_file(root / "pom.xml")) return;
    push_build_command(out, "build", "mvn -q package");
    push_build_command(out, "test", "mvn test");
}

// Either Gradle script suffices; a regular gradlew file at the root switches both commands to the
// wrapper.
void detect_gradle(const fs::path& root, std::vector<BuildCommand>& out) {
    if (!platform::is_file(root / "build.gradle") && !platform::is_file(root / "build.gradle.kts")) return;
    std::string_view tool = platform::is_file(root / "gradlew") ? "./gradlew" : "gradle";
    push_build_command(out, "build", fmt::format("{} build", tool));
    push_build_command(out, "test", fmt::format("{} test", tool));
}

// Python applies when a marker file exists or the inventory lists the language, but a command is
// emitted only when some scanned test file ends in lowercase ".py".
void detect_python(const fs::path& root, const BuildDetectInputs& inventory, std::vector<BuildCommand>& out) {
    static constexpr const char* markers[] = {"pyproject.toml", "requirements.txt", "setup.py", "setup.cfg"};
    bool applies = std::any_of(std::begin(markers), std::end(markers), [&](const char* name) {
        return platform::is_file(root / platform::path_from_utf8(name));
    });
    if (!applies) applies = inventory.has_python_language;
    if (!applies) return;
    bool has_py_test = std::any_of(inventory.test_files.begin(), inventory.test_files.end(),
                                   [](const std::string& f) { return f.ends_with(".py"); });
    if (!has_py_test) return;
    // pytest named in either framework list selects pytest; otherwise unittest discovery is used.
    bool pytest = contains(inventory.frameworks, "pytest") || contains(inventory.test_frameworks, "pytest");
    push_build_command(out, "test", pytest ? "pytest" : "python -m unittest discover");
}

void detect_makefile(const fs::path& root, std::vector<BuildCommand>& out) {
    auto text = read_as_text(root / "Makefile");
    if (!text) return;
    std::vector<std::string_view> lines;
    std::string_view rest = *text;
    // Splits on newlines and drops one trailing carriage return per line, so CRLF Makefiles match;
    // the piece after the last newline is kept too.
    while (true) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // A target counts only when some line starts with exactly "name:" at column zero: "test: deps"
    // matches, while "lint :" and an indented "build:" do not.
    for (std::string_view target : {"build", "test", "lint"}) {
        auto prefix = fmt::format("{}:", target);
        bool found = std::any_of(lines.begin(), lines.end(), [&](std::string_view l) { return l.starts_with(prefix); });
        if (found) push_build_command(out, target, fmt::format("make {}", target));
    }
}

}  // namespace

// Equality compares both kind and command; the first occurrence keeps its place and later equal
// pushes are ignored.
void push_build_command(std::vector<BuildCommand>& commands, std::string_view kind, std::string command) {
    BuildCommand entry{std::string(kind), std::move(command)};
    if (std::find(commands.begin(), commands.end(), entry) != commands.end()) return;
    commands.push_back(std::move(entry));
}

// Detector order is output order; since duplicates need the same command too, "cargo build" and
// "make build" both survive.
std::vector<BuildCommand> detect_build_commands(const fs::path& root, const BuildDetectInputs& inventory) {
    std::vector<BuildCommand> out;
    detect_cargo(root, out);
    detect_package_json(root, out);
    detect_go(root, out);
    detect_maven(root, out);
    detect_gradle(root, out);
    detect_python(root, inventory, out);
    detect_makefile(root, out);
    return out;
}

}  // namespace zorv::site
