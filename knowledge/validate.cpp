#include "knowledge/validate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "project/error.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/note.hpp"
#include "util/utf8_text.hpp"
#include "platform/fs.hpp"

namespace zorv::knowledge {

namespace fs = std::filesystem;

const std::vector<std::string_view> NOTE_TYPES = {"overview", "module",   "feature", "finding", "test-report", "spec-report",
                                                  "glossary", "decision", "memory",  "moc",     "faq"};

namespace {

const std::vector<std::string_view> kStatuses = {"draft", "reviewed", "stale", "locked"};
const std::vector<std::string_view> kConfidences = {"high", "medium", "low"};
const std::vector<std::string_view> kMemories = {"stable", "temporary"};
const std::vector<std::string_view> kFindingKinds = {"contradiction", "duplication", "dead-code",  "risk",
                                                     "tech-debt",     "stale-doc",   "config",     "question",
                                                     "spec-drift",    "unspecified-behavior", "stale-change"};
const std::vector<std::string_view> kSeverities = {"critical", "high", "medium", "low"};
const std::vector<std::string_view> kFindingStates = {"open", "confirmed", "dismissed", "resolved"};

bool is_one_of(const std::vector<std::string_view>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

std::string display(const fs::path& path) { return util::utf8_lossy(path.native()); }

// Lines of a file: its LF bytes, plus one when it is not empty and does not
// end in LF. A file that cannot be read counts 0.
std::uint64_t count_lines(const fs::path& path) {
    platform::FileDescriptor file;
    try {
        file = platform::open_regular_file(path);
    } catch (const platform::IoError&) {
        return 0;
    }
    const int fd = file.get();
    std::uint64_t lines = 0;
    char last = '\n';
    bool any = false;
    char buf[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) break;
        auto count = static_cast<std::size_t>(n);
        lines += static_cast<std::uint64_t>(std::count(buf, buf + count, '\n'));
        last = buf[count - 1];
        any = true;
    }
    if (any && last != '\n') ++lines;
    return lines;
}

// Runs `f`; an I/O failure inside becomes CoreError::Io whose message is
// `what` (naming the file) and whose cause is the system's message.
template <class F>
decltype(auto) naming_io_failure(const std::string& what, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const platform::IoError& e) {
        throw project::CoreError(platform::IoError::custom(what, e.message()));
    }
}

using FolderId = std::pair<dev_t, ino_t>;

// Remembers a folder (links followed); false when it was already visited or
// cannot be examined.
bool first_visit(const fs::path& folder, std::set<FolderId>& visited) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return true;
    return visited.insert({st.st_dev, st.st_ino}).second;
}

void lint_walk(const fs::path& folder, const fs::path& root, CheckReport& report, std::set<FolderId>& visited) {
    if (!first_visit(folder, visited)) return;
    auto names = naming_io_failure(fmt::format("no se pudo listar la carpeta {}", display(folder)),
                                   [&] { return list_folder_sorted(folder); });
    for (const auto& name : names) {
        fs::path path = folder / name;
        struct stat st {};
        bool known = ::stat(path.c_str(), &st) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            if (name == "_templates") continue;
            lint_walk(path, root, report, visited);
            continue;
        }
        if (!has_md_extension(path)) continue;
        const std::string text = naming_io_failure(fmt::format("no se pudo leer la nota {}", display(path)), [&] {
            std::string bytes = platform::read_file(path);
            if (!util::is_valid_utf8(bytes)) throw platform::IoError::custom("stream did not contain valid UTF-8");
            return bytes;
        });
        for (auto& issue : lint_note(path, text, root)) {
            (issue.severity == IssueSeverity::Error ? report.errors : report.warnings).push_back(std::move(issue));
        }
    }
}

void keys_walk(const fs::path& folder, const fs::path& base, std::vector<std::string>& keys,
               std::set<FolderId>& visited) {
    if (!first_visit(folder, visited)) return;
    std::vector<std::string> names;
    try {
        names = list_folder_sorted(folder);
    } catch (const platform::IoError&) {
        return;
    }
    for (const auto& name : names) {
        fs::path path = folder / name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            keys_walk(path, base, keys, visited);
        } else if (has_md_extension(path)) {
            std::string key = project::rel_path_text(base, path);
            key.resize(key.size() - 3);
            keys.push_back(std::move(key));
        }
    }
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The stem of a key's last component: up to its last ".", unless that dot is
// the first character (then the whole component); ".." is its own stem.
std::string_view last_component_stem(std::string_view key) {
    auto slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    if (name == "..") return name;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// What the link pass looks wikilinks up in.
struct LinkKeys {
    std::unordered_set<std::string> keys;      // whole keys
    std::unordered_set<std::string> suffixes;  // what follows each "/" of a key
    std::unordered_set<std::string> stems;     // stems of the keys' last components

    explicit LinkKeys(const std::vector<std::string>& all) {
        for (const auto& key : all) {
            keys.insert(key);
            for (std::size_t i = 0; i < key.size(); ++i) {
                if (key[i] == '/') suffixes.insert(key.substr(i + 1));
            }
            stems.insert(std::string(last_component_stem(key)));
        }
    }
    bool resolves(const std::string& name) const {
        return keys.count(name) > 0 || suffixes.count(name) > 0 || stems.count(name) > 0;
    }
};

void link_pass(const fs::path& knowledge, CheckReport& report) {
    std::vector<std::string> all_keys;
    collect_link_keys(knowledge, knowledge, all_keys);
    LinkKeys keys(all_keys);
    std::vector<fs::path> files;
    walk_markdown_files(knowledge, files);
    for (const auto& file : files) {
        auto text = read_utf8_file(file);
        if (!text) continue;
        for (const auto& link : extract_wikilinks(*text)) {
            std::string_view raw = link;
            auto bar = raw.find('|');
            if (bar != std::string_view::npos) raw = raw.substr(0, bar);
            std::string target(util::trim_unicode_ws(raw));
            std::string name = target;
            while (name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0) name.resize(name.size() - 3);
            if (all_keys.empty() || !keys.resolves(name)) {
                report.warnings.push_back(
                    {display(file), IssueSeverity::Warning, fmt::format("wikilink sin destino: [[{}]]", target)});
            }
        }
    }
}

void id_pass(const project::Project& project, CheckReport& report) {
    std::map<std::string, std::string> ids;
    std::map<std::pair<std::string, std::vector<std::string>>, std::string> findings;
    for (const auto& path : list_note_files(project)) {
        auto text = read_utf8_file(path);
        if (!text) continue;
        auto note = parse_note(*text);
        if (!note) continue;
        auto rel = project::project_rel_path(project, path);
        if (note->id && !note->id->empty()) {
            auto [it, inserted] = ids.emplace(*note->id, rel);
            if (!inserted) {
                report.errors.push_back({rel, IssueSeverity::Error,
                                         fmt::format("id `{}` repetido (también en {})", *note->id, it->second)});
            }
        }
        if (note->type && *note->type == "finding" && !note->sources.empty() &&
            frontmatter_string(note->frontmatter, "state") != std::optional<std::string>("dismissed")) {
            auto sources = note->sources;
            std::sort(sources.begin(), sources.end());
            auto kind = frontmatter_string(note->frontmatter, "kind").value_or("");
            auto [it, inserted] = findings.emplace(std::make_pair(std::move(kind), std::move(sources)), rel);
            if (!inserted) {
                report.warnings.push_back(
                    {rel, IssueSeverity::Warning,
                     fmt::format("posible hallazgo duplicado de {} (mismo kind y evidencias)", it->second)});
            }
        }
    }
}

}  // namespace

std::string_view issue_severity_text(IssueSeverity severity) {
    return severity == IssueSeverity::Error ? "error" : "warning";
}

std::vector<Issue> lint_note(const fs::path& path, std::string_view text, const fs::path& root) {
    std::vector<Issue> issues;
    const std::string shown = display(path);
    auto error = [&](std::string message) { issues.push_back({shown, IssueSeverity::Error, std::move(message)}); };
    auto warning = [&](std::string message) {
        issues.push_back({shown, IssueSeverity::Warning, std::move(message)});
    };

    auto note = parse_note(text);
    if (!note) {
        error("sin frontmatter YAML válido");
        return issues;
    }
    const auto& fm = note->frontmatter;

    if (!note->id || note->id->empty()) error("falta campo `id`");
    if (!note->type) {
        error("falta campo `type`");
    } else if (!is_one_of(NOTE_TYPES, *note->type)) {
        error(fmt::format("type '{}' no reconocido (válidos: {})", *note->type, fmt::join(NOTE_TYPES, ", ")));
    }
    if (note->status && !is_one_of(kStatuses, *note->status)) {
        warning(fmt::format("status '{}' no estándar", *note->status));
    }
    if (note->confidence && !is_one_of(kConfidences, *note->confidence)) {
        warning(fmt::format("confidence '{}' no estándar", *note->confidence));
    }
    const std::string type = note->type.value_or("");
    if (type == "memory") {
        auto memory = frontmatter_string(fm, "memory");
        if (memory && !is_one_of(kMemories, *memory)) {
            warning(fmt::format("memory '{}' no estándar (stable|temporary)", *memory));
        }
    }
    if (type == "finding") {
        auto kind = frontmatter_string(fm, "kind");
        if (!kind) {
            error("finding sin `kind`");
        } else if (!is_one_of(kFindingKinds, *kind)) {
            error(fmt::format("kind '{}' inválido", *kind));
        }
        auto severity = frontmatter_string(fm, "severity");
        if (!severity) {
            error("finding sin `severity`");
        } else if (!is_one_of(kSeverities, *severity)) {
            error(fmt::format("severity '{}' inválida", *severity));
        }
        auto state = frontmatter_string(fm, "state");
        if (!state) {
            error("finding sin `state`");
        } else if (!is_one_of(kFindingStates, *state)) {
            error(fmt::format("state '{}' inválido", *state));
        }
        if (note->sources.empty()) error("finding sin evidencia (`sources` vacío)");
    }
    for (const auto& reference : note->sources) {
        fs::path cited = root / std::string(strip_evidence_range(reference));
        struct stat st {};
        if (::stat(cited.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error(fmt::format("evidencia no encontrada: {}", reference));
            continue;
        }
        auto range = parse_line_range(reference);
        if (!range) continue;
        auto lines = count_lines(cited);
        auto [start, end] = *range;
        if (!(1 <= start && start <= end && end <= lines)) {
            error(fmt::format("evidencia fuera de rango: {} (el archivo tiene {} líneas)", reference, lines));
        }
    }
    if (type == "feature" && note->sources.empty()) error("feature sin evidencia (`sources` vacío)");
    return issues;
}

void validate_notes_dir(const fs::path& folder, const fs::path& root, CheckReport& report) {
    std::set<FolderId> visited;
    lint_walk(folder, root, report, visited);
}

void collect_link_keys(const fs::path& folder, const fs::path& base, std::vector<std::string>& keys) {
    std::set<FolderId> visited;
    keys_walk(folder, base, keys, visited);
}

std::vector<std::string> extract_wikilinks(std::string_view text) {
    std::vector<std::string> links;
    std::size_t pos = 0;
    while (true) {
        auto open = text.find("[[", pos);
        if (open == std::string_view::npos) break;
        auto close = text.find("]]", open + 2);
        if (close == std::string_view::npos) break;
        links.emplace_back(text.substr(open + 2, close - open - 2));
        pos = close + 2;
    }
    return links;
}

CheckReport check_knowledge(const project::Project& project, bool strict) {
    CheckReport report;
    const fs::path knowledge = project::knowledge_path(project);
    if (is_folder(knowledge)) validate_notes_dir(knowledge, project.root, report);
    if (is_folder(knowledge)) link_pass(knowledge, report);
    id_pass(project, report);
    for (const auto& rel : list_stale_notes(project)) {
        Issue issue{rel, strict ? IssueSeverity::Error : IssueSeverity::Warning,
                    "nota desactualizada (fuentes modificadas)"};
        (strict ? report.errors : report.warnings).push_back(std::move(issue));
    }
    return report;
}

}  // namespace zorv::knowledge
