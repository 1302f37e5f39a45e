/*
 * Reads, writes and searches the per-user project registry. Reading runs from read_registry
 * through parse_registry, which checks UTF-8, parses the TOML, turns parser errors into clearer
 * messages with fail_parse and builds entries with read_registry_table and read_entry; every
 * RegistryReadError becomes the "registro global corrupto" error. Writing runs through
 * update_locked_file, which takes the lock, puts back a file lost to a replace cut short, calls
 * the caller's change, writes the text atomically and releases the lock. registry_to_toml emits
 * the same field order, kFields, that read_entry expects. The remaining functions look up, update,
 * prune and discover entries, and format times and columns.
 */
#include "project/registry.hpp"

#include "util/toml_text.hpp"
#include "util/utf8_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <regex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <toml++/toml.h>

#include "project/config_read.hpp"
#include "project/error.hpp"
#include "project/recovery.hpp"
#include "project/paths.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/folder.hpp"
#include "platform/path_text.hpp"
#include "platform/clock.hpp"
#include "platform/system.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

namespace {

// How often a writer retries the lock on `registry.lock`.
constexpr std::chrono::milliseconds kRegistryLockRetry{15};

// The order of an entry's fields both in the file and in read_entry's array form, where position i
// fills values[i]; RegistryEntry is built from values[0..4] in this order, so reordering changes
// both the files and the struct mapping.
constexpr std::array<const char*, 5> kFields = {"id", "name", "path", "last_activity", "last_command"};

// ---------------------------------------------------------------- UTF-8

// Steps over one scalar value at s[i]. On an ill-formed sequence it steps over
// the longest prefix that could have started a valid one (at least one byte)
// and returns false.
bool next_scalar(std::string_view s, std::size_t& i) {
    // Precondition: i < s.size(). A byte below 0x80 is a whole scalar by itself.
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return true;
    }
    // lo and hi bound only the second byte; later bytes must be 0x80–0xBF. E0 needs A0 or more (no
    // overlong forms), ED at most 9F (no surrogates), F0 at least 90 (no overlong forms), F4 at
    // most 8F (nothing above U+10FFFF).
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5–FF and stray continuation bytes cannot start a sequence, so one byte is
        // consumed.
        ++i;
        return false;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 1; k < len; ++k, ++j) {
        if (j >= s.size()) {
            // Truncated at the end: i becomes s.size(), which ends the caller's loop.
            i = j;
            return false;
        }
        auto c = static_cast<unsigned char>(s[j]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
            // i stops on the bad byte, not past it, so that byte is read again as the start of the
            // next scalar: "\xE2\x28" steps over E2 alone, then 0x28 counts as its own character.
            i = j;
            return false;
        }
    }
    // Well-formed: i has advanced by exactly len bytes.
    i = j;
    return true;
}

// ---------------------------------------------------------------- reading

// A registry file that parses but does not hold a registry, or does not parse.
struct RegistryReadError {
    std::string message;
};

// A region whose begin line is 0 gives the bare message; any other region is prefixed with its
// line and column.
[[noreturn]] void fail_at(const toml::source_region& where, const std::string& message) {
    if (where.begin.line == 0) throw RegistryReadError{message};
    throw RegistryReadError{
        fmt::format("TOML parse error at line {}, column {}\n{}", where.begin.line, where.begin.column, message)};
}

// The wording of a value in type errors; date, time and date-time nodes, and any other type not
// listed, all read as "datetime".
std::string describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return fmt::format("string \"{}\"", node.as_string()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`", node.as_floating_point()->get());
        case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        default: return "datetime";
    }
}

// The returned reference points into the parsed table, so it lives only as long as that table.
const std::string& string_field(const toml::node& node, const toml::source_region& where) {
    if (const auto* s = node.as_string()) return s->get();
    fail_at(where, fmt::format("invalid type: {}, expected a string", describe(node)));
}

// An entry is either an array of exactly five strings in kFields order or a table. In a table,
// keys other than the five are ignored, and type errors are checked before missing fields: a table
// with name = 1 and no path fails on name.
RegistryEntry read_entry(const toml::node& node) {
    std::array<std::string, 5> values;
    if (const auto* arr = node.as_array()) {
        if (arr->size() != kFields.size()) {
            fail_at(node.source(),
                    fmt::format("invalid length {}, expected struct RegistryEntry with 5 elements", arr->size()));
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const auto& item = *arr->get(i);
            values[i] = string_field(item, item.source());
        }
    } else if (const auto* table = node.as_table()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (const auto* value = table->get(kFields[i])) values[i] = string_field(*value, value->source());
        }
        for (const char* field : kFields) {
            if (!table->contains(field)) fail_at(node.source(), fmt::format("missing field `{}`", field));
        }
    } else {
        fail_at(node.source(), fmt::format("invalid type: {}, expected struct RegistryEntry", describe(node)));
    }
    // Older versions may have written the path with "/" on Windows: it names
    // the same folder, and is shown and written back as every whole path is.
    return RegistryEntry{std::move(values[0]), std::move(values[1]), platform::native_separators(std::move(values[2])),
                         std::move(values[3]), std::move(values[4])};
}

// A document without "projects" reads as an empty registry; other top-level keys are ignored.
Registry read_registry_table(const toml::table& root) {
    Registry registry;
    const auto* projects = root.get("projects");
    if (!projects) return registry;
    const auto* arr = projects->as_array();
    if (!arr) fail_at(projects->source(), fmt::format("invalid type: {}, expected a sequence", describe(*projects)));
    for (const auto& item : *arr) registry.projects.push_back(read_entry(item));
    return registry;
}

// Strips only spaces, tabs and CR; an all-blank line becomes empty.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// The parser refuses a key given twice in one table. When that table is a
// registry entry and the key one of its fields, name it as a duplicate field.
[[noreturn]] void fail_parse(std::string_view text, const toml::parse_error& error) {
    std::string message(error.description());
    static const std::regex redefine(R"(cannot redefine existing .* '([^']*)'$)");
    std::smatch m;
    // The parser's 1-based error line; 0 means no position, and then the message is kept
    // unchanged.
    const auto line_no = static_cast<std::size_t>(error.source().begin.line);
    if (std::regex_search(message, m, redefine) && line_no > 0 &&
        std::find(kFields.begin(), kFields.end(), m[1].str()) != kFields.end()) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start <= text.size() && lines.size() < line_no) {
            auto nl = text.find('\n', start);
            if (nl == std::string_view::npos) nl = text.size();
            lines.push_back(trim(text.substr(start, nl - start)));
            start = nl + 1;
        }
        // header ends as the last table header at or before the error line; projects_key records a
        // top-level `projects =` before any header, where the entries are inline tables.
        std::optional<std::string> header;
        bool projects_key = false;
        for (const auto& line : lines) {
            if (!line.empty() && line.front() == '[') {
                std::string compact;
                // Spaces, tabs and a trailing comment are dropped, so "[[ projects ]] # x"
                // compares equal to "[[projects]]".
                for (char c : line) {
                    if (c == '#') break;
                    if (c != ' ' && c != '\t') compact += c;
                }
                header = compact;
            } else if (!header && line.rfind("projects", 0) == 0 &&
                       trim(std::string_view(line).substr(8)).rfind('=', 0) == 0) {
                projects_key = true;
            }
        }
        // Only a redefinition inside a registry entry is renamed: a second `name` under
        // [[projects]] gives "duplicate field `name`"; any other redefinition keeps the parser's
        // text.
        if ((header && *header == "[[projects]]") || (!header && projects_key)) {
            message = fmt::format("duplicate field `{}`", m[1].str());
        }
    }
    fail_at(error.source(), message);
}

platform::Error corrupt(const fs::path& path, std::string cause) {
    return platform::Error({fmt::format("registro global corrupto: {}", path_text(path)), std::move(cause)});
}

// ---------------------------------------------------------------- per-user directory

std::optional<fs::path> legacy_config_folder() {
    // None when the user configuration folder is unknown; then no move happens.
    auto base = platform::user_config_folder();
    if (!base) return std::nullopt;
    return *base / "tarnel-doc" / "config";
}

// Does not follow links, so a dangling link counts as present.
bool present_no_follow(const fs::path& p) {
    return platform::file_status_or_missing(p, platform::Links::no_follow).exists();
}

void move_legacy_folder(const fs::path& dir) {
    auto legacy = legacy_config_folder();
    if (!legacy) return;
    if (*legacy == dir) return;
    // No move when the legacy path is not a folder or the new folder already holds registry.toml,
    // even as a link.
    if (!platform::is_folder(*legacy) || present_no_follow(dir / "registry.toml")) return;
    try {
        // Any failure to create or list stops the move silently; a failed rename leaves that one
        // entry behind.
        platform::create_folders(dir);
    } catch (const platform::IoError&) {
        return;
    }
    std::vector<fs::path> names;
    try {
        for (const auto& name : platform::list_folder_sorted(*legacy)) names.push_back(platform::path_from_utf8(name));
    } catch (const platform::IoError&) {
        return;
    }
    for (const auto& name : names) {
        // An entry already present in the new folder is never replaced; its legacy copy stays.
        if (present_no_follow(dir / name)) continue;
        try {
            platform::rename_replacing(*legacy / name, dir / name);
        } catch (const platform::IoError&) {
        }
    }
    // Removes the folder only when it is empty (and never a link to one).
    if (platform::file_status_or_missing(*legacy, platform::Links::no_follow).is_folder() &&
        platform::remove_entry_if_possible(*legacy)) {
        // The notice appears only when the legacy folder could be removed, that is, when it was
        // left empty.
        platform::write_text(stderr,
                             fmt::format("configuración movida de {} a {}\n", path_text(*legacy), path_text(dir)));
    }
}

}  // namespace

// ---------------------------------------------------------------- public

std::string path_text(const fs::path& path) { return util::utf8_lossy(platform::utf8_of(path)); }

// Counts scalars with next_scalar, so an ill-formed sequence counts as one character per step. cut
// is fixed when the count reaches width-1: "abcdef" at width 4 gives "abc…". Width 1, or width 0
// with any text, gives "…" alone.
std::string fit_column(std::string_view text, std::size_t width) {
    std::size_t count = 0;
    std::size_t cut = 0;  // byte offset after the first width-1 characters
    std::size_t i = 0;
    while (i < text.size()) {
        next_scalar(text, i);
        ++count;
        if (width > 0 && count == width - 1) cut = i;
    }
    if (count <= width) return std::string(text);
    return std::string(text.substr(0, width > 1 ? cut : 0)) + "…";
}

std::string format_registry_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor, not truncation, so times before the epoch still get a non-negative fraction.
    auto secs = floor<seconds>(time);
    auto ns = duration_cast<nanoseconds>(time - secs).count();
    const std::tm tm = platform::utc_date_time(secs.time_since_epoch().count());
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The shortest of 3, 6 or 9 digits that holds the fraction exactly: 500000000 ns gives ".500",
    // 123456000 ns gives ".123456", 1 ns gives ".000000001".
    if (ns != 0) {
        if (ns % 1'000'000 == 0) {
            out += fmt::format(".{:03}", ns / 1'000'000);
        } else if (ns % 1'000 == 0) {
            out += fmt::format(".{:06}", ns / 1'000);
        } else {
            out += fmt::format(".{:09}", ns);
        }
    }
    return out + "+00:00";
}

std::string registry_time_now() { return format_registry_time(std::chrono::system_clock::now()); }

fs::path global_config_dir() {
    fs::path dir = config_dir();
    // With VELMORA_DOC_CONFIG_DIR set, the legacy folder is never moved.
    if (platform::environment_path("VELMORA_DOC_CONFIG_DIR")) return dir;
    move_legacy_folder(dir);
    return dir;
}

fs::path registry_path() { return global_config_dir() / "registry.toml"; }

namespace {

// The WholeText test for recovery. Any exception means not whole, including the CoreError for text
// that is not UTF-8.
bool is_whole_registry(std::string_view text) {
    try {
        parse_registry(text, {});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Registry read_registry(const fs::path& path) {
    // Anything other than a regular file goes down the recovery path; when something other than a
    // file occupies the path, nothing is recovered and the registry reads empty.
    if (!platform::file_status_or_missing(path).is_regular()) {
        // A replace cut short where the system has no atomic one: the new
        // text is whole in its temporary file.
        auto recovered = recover_missing_file(path, is_whole_registry);
        if (!recovered) return {};
        warn_recovered(path, recovered->from);
        // Parsed under `path`, not the recovered file, so errors name the registry file.
        return parse_registry(recovered->text, path);
    }
    std::string text =
        core_io([&] { return platform::reading_file(path_text(path), [&] { return platform::read_file(path); }); });
    return parse_registry(text, path);
}

Registry parse_registry(std::string_view text, const fs::path& path) {
    // Checked before parsing, so bytes that are not UTF-8 rise as a read error, not as "corrupto".
    if (!util::is_valid_utf8(text)) {
        throw CoreError(platform::file_read_error(path_text(path),
                                                  platform::IoError::custom("stream did not contain valid UTF-8")));
    }
    try {
        toml::table root;
        try {
            root = parse_toml_document_with_parser_errors(text, platform::utf8_of(path));
        } catch (const toml::parse_error& e) {
            // fail_parse throws RegistryReadError inside the outer try, so parser errors reach the
            // same conversion as content errors.
            fail_parse(text, e);
        }
        return read_registry_table(root);
    } catch (const RegistryReadError& e) {
        throw corrupt(path, e.message);
    }
}

Registry load_registry() { return read_registry(registry_path()); }

std::string registry_to_toml(const Registry& registry) {
    // An empty registry is written as an explicit empty array, so the file is never empty text.
    if (registry.projects.empty()) return "projects = []\n";
    std::string out;
    for (std::size_t i = 0; i < registry.projects.size(); ++i) {
        const auto& e = registry.projects[i];
        // A blank line separates consecutive entries; the output depends only on the registry, so
        // equal registries give equal text.
        if (i > 0) out += '\n';
        out += "[[projects]]\n";
        const std::string* values[] = {&e.id, &e.name, &e.path, &e.last_activity, &e.last_command};
        for (std::size_t f = 0; f < kFields.size(); ++f) {
            out += kFields[f];
            out += " = ";
            out += util::toml_string(*values[f]);
            out += '\n';
        }
    }
    return out;
}

// Takes the exclusive lock on `lock_path` (created when absent, never written),
// retrying every 15 ms until `timeout` has passed.
static platform::FileLock lock_registry(const fs::path& lock_path, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        auto lock = core_io([&] { return platform::FileLock::try_lock(lock_path); });
        if (lock) return std::move(*lock);
        // The deadline is checked only after a failed attempt, so at least one try is made even
        // with a zero timeout, and the wait may overrun it by up to one retry.
        if (std::chrono::steady_clock::now() - start > timeout) {
            throw platform::Error(
                fmt::format("registro global bloqueado por otro proceso ({}); reintenta", path_text(lock_path)));
        }
        std::this_thread::sleep_for(kRegistryLockRetry);
    }
}

void update_locked_file(const fs::path& file, const WholeText& whole,
                        const std::function<std::optional<std::string>()>& change, std::chrono::milliseconds timeout) {
    if (file.has_parent_path()) core_io([&] { platform::create_folders(file.parent_path()); });
    auto lock_path = file;
    // "registry.toml" becomes "registry.lock"; a name without extension gets ".lock" appended.
    lock_path.replace_extension("lock");
    auto tmp_path = file;
    // Appended, not replacing the extension: "registry.toml.<pid>.tmp", so each process writes its
    // own temporary file.
    tmp_path += platform::path_from_utf8(fmt::format(".{}.tmp", platform::process_id()));

    auto lock = lock_registry(lock_path, timeout);
    // What a replace cut short left in the file's place goes back first, before
    // the write below sweeps the temporary files of dead writers.
    restore_missing_file(file, whole, {}, true);
    // With no file in place, no temporary file of it is swept (see save_state).
    const bool in_place = platform::file_status_or_missing(file, platform::Links::no_follow).exists();
    // Runs under the lock; if it throws, nothing has been written yet and the file stays as it
    // was.
    std::optional<std::string> text = change();
    if (text) {
        core_io([&] {
            try {
                platform::atomic_write(file, *text, {.sweep = in_place, .temporary = tmp_path});
            } catch (const platform::IoError& e) {
                throw platform::file_write_error(path_text(file), e);
            }
        });
    } else if (in_place) {
        platform::remove_dead_temporaries(tmp_path);  // what a killed writer left, swept as a write would
    }
    lock.release();
}

void update_registry_file(const fs::path& registry_file, const std::function<void(Registry&)>& change,
                          std::chrono::milliseconds timeout) {
    update_locked_file(
        registry_file, is_whole_registry,
        [&]() -> std::optional<std::string> {
            // Read under the lock, including any recovery, so concurrent writers cannot lose each
            // other's changes; the text is always rewritten, even when change altered nothing.
            Registry registry = read_registry(registry_file);
            change(registry);
            return registry_to_toml(registry);
        },
        timeout);
}

void update_registry(const std::function<void(Registry&)>& change, std::chrono::milliseconds timeout) {
    update_registry_file(registry_path(), change, timeout);
}

std::optional<RegistryEntry> find_registry_entry(const Registry& registry, std::string_view key) {
    // Exact id or name matches win over any prefix match, searched across every entry first.
    for (const auto& e : registry.projects) {
        if (e.id == key || e.name == key) return e;
    }
    const RegistryEntry* match = nullptr;
    for (const auto& e : registry.projects) {
        // Prefixes match ids only. With ids "ab12" and "ab34", key "ab" is ambiguous and gives
        // none, while "ab1" gives the first; an empty key is a prefix of every id.
        if (std::string_view(e.id).substr(0, key.size()) == key) {
            if (match) return std::nullopt;
            match = &e;
        }
    }
    if (match) return *match;
    return std::nullopt;
}

void upsert_registry_entry(Registry& registry, std::string_view id, std::string_view name, const fs::path& folder,
                           std::string_view command) {
    std::string now = registry_time_now();
    std::string path;
    try {
        // Falls back to the path as given when canonical_path throws, for example for a folder
        // that no longer exists.
        path = path_text(canonical_path(folder));
    } catch (const std::exception&) {
        path = path_text(folder);
    }
    for (auto& e : registry.projects) {
        // Only the first entry with the id is updated, and it keeps its position; a new id is
        // appended at the end.
        if (e.id == id) {
            e.name = std::string(name);
            e.path = std::move(path);
            e.last_activity = std::move(now);
            e.last_command = std::string(command);
            return;
        }
    }
    registry.projects.push_back(
        RegistryEntry{std::string(id), std::string(name), std::move(path), std::move(now), std::string(command)});
}

std::vector<RegistryEntry> prune_registry(Registry& registry) {
    std::vector<RegistryEntry> kept;
    std::vector<RegistryEntry> removed;
    for (auto& e : registry.projects) {
        // Each entry is moved into exactly one list, so kept and removed preserve their relative
        // order.
        if (platform::is_folder(platform::path_from_utf8(e.path))) {
            kept.push_back(std::move(e));
        } else {
            removed.push_back(std::move(e));
        }
    }
    registry.projects = std::move(kept);
    return removed;
}

// The recursive step of discover_projects, entered with depth 0.
static void discover_projects_in(const fs::path& dir, std::size_t depth, std::size_t max_depth,
                                 std::vector<fs::path>& found) {
    // The root is depth 0, so max_depth 0 checks only the root itself.
    if (depth > max_depth) return;
    // A project folder is reported and not searched further, so nested projects are not found.
    if (platform::is_file(dir / "velmora-doc.toml") || platform::is_file(dir / "tarnel-doc.toml")) {
        found.push_back(dir);
        return;
    }
    const std::vector<std::string> names = platform::list_folder_sorted_if_possible(dir);
    for (const auto& text : names) {
        auto child = dir / platform::path_from_utf8(text);
        if (!platform::is_folder(child)) continue;
        // Skips names starting with '.', "target" and "node_modules"; a non-folder is skipped
        // before this check.
        if (text.rfind('.', 0) == 0 || text == "target" || text == "node_modules") continue;
        discover_projects_in(child, depth + 1, max_depth, found);
    }
}

std::vector<fs::path> discover_projects(const fs::path& root, std::size_t max_depth) {
    std::vector<fs::path> found;
    discover_projects_in(root, 0, max_depth, found);
    return found;
}

}  // namespace zorv::project
