#include "knowledge/validate.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text_file.hpp"
#include "project/error.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/note.hpp"
#include "util/folder_listing.hpp"
#include "util/markdown_text.hpp"
#include "util/parallel.hpp"
#include "util/utf8_text.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace zorv::knowledge {

namespace fs = std::filesystem;

const std::vector<std::string_view> NOTE_TYPES = {"overview",    "module",      "feature",  "finding",
                                                  "test-report", "spec-report", "glossary", "decision",
                                                  "memory",      "moc",         "faq"};

namespace {

using util::EntryKind;
using util::FolderListing;
using util::FolderListings;
using util::is_md_file_name;
using util::join_entry;

const std::vector<std::string_view> kStatuses = {"draft", "reviewed", "stale", "locked"};
const std::vector<std::string_view> kConfidences = {"high", "medium", "low"};
const std::vector<std::string_view> kMemories = {"stable", "temporary"};
const std::vector<std::string_view> kFindingKinds = {
    "contradiction", "duplication",          "dead-code",   "risk", "tech-debt", "stale-doc", "config", "question",
    "spec-drift",    "unspecified-behavior", "stale-change"};
const std::vector<std::string_view> kSeverities = {"critical", "high", "medium", "low"};
const std::vector<std::string_view> kFindingStates = {"open", "confirmed", "dismissed", "resolved"};

bool is_one_of(const std::vector<std::string_view>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// A path of the walks (joined with "/") as messages name it: with the
// system's separators, any bytes that are not UTF-8 replaced.
std::string display(std::string_view path) { return platform::native_separators(util::utf8_lossy(path)); }

// ---------------------------------------------------------------------------
// The rules of one note

using Finding = std::pair<IssueSeverity, std::string>;

// What the rules find in a note, split around the evidence: the issues of the
// rules before it, the references it cites, and the issues of the rule after
// it (which only speaks when there are no references).
struct NoteRules {
    std::vector<Finding> before;
    std::vector<std::string> sources;
    std::vector<Finding> after;
};

NoteRules apply_rules(const std::optional<Note>& note) {
    NoteRules rules;
    auto error = [&](std::string message) { rules.before.emplace_back(IssueSeverity::Error, std::move(message)); };
    auto warning = [&](std::string message) { rules.before.emplace_back(IssueSeverity::Warning, std::move(message)); };
    if (!note) {
        error("sin frontmatter YAML válido");
        return rules;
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
    rules.sources = note->sources;
    if (type == "feature" && note->sources.empty()) {
        rules.after.emplace_back(IssueSeverity::Error, "feature sin evidencia (`sources` vacío)");
    }
    return rules;
}

// ---------------------------------------------------------------------------
// Cited files

// The LF bytes of a buffer, eight at a time.
std::uint64_t count_line_feeds(const char* data, std::size_t size) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t total = 0;
    std::size_t i = 0;
    while (size - i >= 8) {
        // Per-byte counters, summed before any of them can pass 255 in total.
        std::uint64_t counters = 0;
        for (std::size_t words = std::min<std::size_t>((size - i) / 8, 31); words > 0; --words, i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, 8);
            const std::uint64_t x = word ^ (kOnes * '\n');          // zero bytes where LF was
            const std::uint64_t nonzero = ((x & kLow) + kLow) | x;  // high bit set in nonzero bytes
            counters += (~nonzero & kHigh) >> 7;
        }
        total += (counters * kOnes) >> 56;
    }
    for (; i < size; ++i) total += data[i] == '\n';
    return total;
}

// The files that evidence references cite, each looked at once however many
// notes cite it. A file's lines are counted once, and only as far as the
// highest line a well-formed range (1 <= A <= B) needs: any such range up to
// there fits. The whole file is counted only when some range on it cannot
// fit whatever the file holds, for the count its message gives. The
// references must outlive the table (it keeps views into them).
class CitedFiles {
public:
    explicit CitedFiles(const fs::path& root) : root_(root) {}

    void add(std::string_view reference) {
        File& file = files_[strip_evidence_range(reference)];
        auto range = parse_line_range(reference);
        if (!range) return;
        file.counted = true;
        auto [start, end] = *range;
        if (1 <= start && start <= end) {
            file.needed = std::max(file.needed, end);
        } else {
            file.whole = true;
        }
    }

    // Looks at every cited file, on a few threads, relative to the root
    // folder (an absolute path part leaves it aside, as a path join does).
    void examine() {
        // A root that cannot be opened is looked through by its path.
        platform::Folder root(root_);
        try {
            root = platform::Folder::open(root_);
        } catch (const platform::IoError&) {
        }
        std::vector<std::pair<std::string_view, File*>> work;
        work.reserve(files_.size());
        for (auto& [part, file] : files_) work.emplace_back(part, &file);
        util::parallel_for(
            work.size(),
            [&](std::size_t i) {
                const auto& [part, file] = work[i];
                look_at(root, part, *file);
            },
            4);
    }

    // The issue that a reference added before gives, if any: a file that is
    // there but cannot be read (or looked at) is a warning, for nothing can be
    // told of it; a missing file and a range outside the file are errors.
    std::optional<std::pair<IssueSeverity, std::string>> issue(const std::string& reference) const {
        const File& file = files_.at(strip_evidence_range(reference));
        auto unreadable = [&] {
            return std::pair(IssueSeverity::Warning,
                             fmt::format("no se pudo leer la evidencia {}: {}", reference, file.unreadable));
        };
        if (!file.regular) {
            if (!file.unreadable.empty()) return unreadable();
            return std::pair(IssueSeverity::Error, fmt::format("evidencia no encontrada: {}", reference));
        }
        auto range = parse_line_range(reference);
        if (!range) return std::nullopt;
        if (!file.unreadable.empty()) return unreadable();
        // Not counted to the end: every well-formed range on the file fits.
        if (!file.exact) return std::nullopt;
        auto [start, end] = *range;
        if (1 <= start && start <= end && end <= file.lines) return std::nullopt;
        return std::pair(IssueSeverity::Error, fmt::format("evidencia fuera de rango: {} (el archivo tiene {} líneas)",
                                                           reference, file.lines));
    }

private:
    struct File {
        bool counted = false;      // some reference carries a line range
        bool whole = false;        // count to the end whatever is needed
        std::uint64_t needed = 0;  // the highest end of a well-formed range
        bool regular = false;      // an existing regular file, links followed
        std::uint64_t lines = 0;   // the count (a lower bound when not exact)
        bool exact = false;
        std::string unreadable;  // why the file could not be read (or, when not known regular, looked at)
    };

    static void look_at(const platform::Folder& folder, std::string_view path, File& file) {
        // Whether the file is there as a regular file; a look that fails for
        // another reason than its absence leaves that open, and says why.
        auto regular = [&] {
            try {
                file.regular = folder.status(path).is_regular();
            } catch (const platform::IoError& e) {
                file.unreadable = e.message();
            }
        };
        if (!file.counted) {
            regular();
            return;
        }
        platform::FileDescriptor fd;
        try {
            fd = folder.open_file(path);
        } catch (const platform::IoError& e) {
            // Not a regular file, or one that cannot be opened.
            regular();
            if (file.regular) file.unreadable = e.message();
            file.exact = true;
            return;
        }
        file.regular = true;
        count_lines(fd, file.whole ? UINT64_MAX : file.needed, file);
    }

    // Lines of a file: its LF bytes, plus one when it is not empty and does
    // not end in LF; a read that fails says why. Stops once `limit`
    // LF bytes are seen (the count is then a lower bound). The first read is
    // small: most citations lie near the start of the file.
    static void count_lines(const platform::FileDescriptor& fd, std::uint64_t limit, File& file) {
        std::uint64_t lines = 0;
        char last = '\n';
        bool any = false;
        char buf[64 * 1024];
        std::size_t chunk = 16 * 1024;
        while (true) {
            std::size_t count = 0;
            try {
                count = platform::read_some(fd, buf, chunk);
            } catch (const platform::IoError& e) {
                file.unreadable = e.message();
                file.lines = 0;
                file.exact = true;
                return;
            }
            if (count == 0) break;
            chunk = sizeof buf;
            lines += count_line_feeds(buf, count);
            last = buf[count - 1];
            any = true;
            if (lines >= limit) {
                file.lines = lines;
                file.exact = false;
                return;
            }
        }
        if (any && last != '\n') ++lines;
        file.lines = lines;
        file.exact = true;
    }

    fs::path root_;
    std::unordered_map<std::string_view, File> files_;
};

// Appends the issues of one note, in rule order, through `add`.
template <class Add>
void note_issues(const std::string& shown, const NoteRules& rules, const CitedFiles& cited, Add&& add) {
    for (const auto& [severity, message] : rules.before) add(Issue{shown, severity, message});
    for (const auto& reference : rules.sources) {
        if (auto found = cited.issue(reference)) add(Issue{shown, found->first, std::move(found->second)});
    }
    for (const auto& [severity, message] : rules.after) add(Issue{shown, severity, message});
}

// ---------------------------------------------------------------------------
// Walks

using FolderId = platform::FolderIdentity;

// The notes the lint walk reaches, in its order, and the failure that ended
// it early (a folder it could not list).
struct LintWalk {
    std::vector<std::string> notes;
    std::exception_ptr failure;
};

// Links followed, each folder once, `_templates` skipped. False when the walk
// has failed.
bool lint_walk(const std::string& folder, LintWalk& walk, std::set<FolderId>& visited, FolderListings& listings) {
    const FolderListing* listing = nullptr;
    try {
        listing = &listings.get(folder);
    } catch (const platform::IoError& e) {
        // A folder met before is not walked again, whether it can be listed or not.
        try {
            if (visited.count(platform::Folder(platform::path_from_utf8(folder)).identity()) > 0) return true;
        } catch (const platform::IoError&) {
        }
        walk.failure = std::make_exception_ptr(project::CoreError(
            platform::IoError::custom(fmt::format("no se pudo listar la carpeta {}", display(folder)), e.message())));
        return false;
    }
    if (!visited.insert(listing->identity).second) return true;
    for (const auto& entry : listing->entries) {
        if (util::left_out_for_name(folder, entry)) continue;
        if (entry.followed == EntryKind::folder) {
            if (entry.name == "_templates") continue;
            if (!lint_walk(join_entry(folder, entry.name), walk, visited, listings)) return false;
            continue;
        }
        // Anything else, also an entry whose metadata cannot be read.
        if (is_md_file_name(entry.name)) walk.notes.push_back(join_entry(folder, entry.name));
    }
    return true;
}

// Links followed, each folder once, `_templates` included. `rel` is the
// folder's path below the base, when it is known to lie below it.
void keys_walk(const std::string& folder, const std::optional<std::string>& rel, const fs::path& base,
               std::vector<std::string>& keys, std::set<FolderId>& visited, FolderListings& listings) {
    const FolderListing* listing = nullptr;
    try {
        listing = &listings.get(folder);
    } catch (const platform::IoError&) {
        return;
    }
    if (!visited.insert(listing->identity).second) return;
    for (const auto& entry : listing->entries) {
        if (entry.followed == EntryKind::unknown || util::left_out_for_name(folder, entry)) continue;
        std::optional<std::string> entry_rel;
        if (rel) entry_rel = rel->empty() ? entry.name : *rel + "/" + entry.name;
        if (entry.followed == EntryKind::folder) {
            keys_walk(join_entry(folder, entry.name), entry_rel, base, keys, visited, listings);
        } else if (is_md_file_name(entry.name)) {
            std::string key = platform::generic_separators(
                entry_rel ? util::utf8_lossy(*entry_rel)
                          : project::rel_path_text(base, platform::path_from_utf8(join_entry(folder, entry.name))));
            key.resize(key.size() - 3);
            keys.push_back(std::move(key));
        }
    }
}

// The link keys of `folder`'s notes, relative to `base`.
void link_keys(const fs::path& folder, const fs::path& base, std::vector<std::string>& keys, FolderListings& listings) {
    std::set<FolderId> visited;
    std::optional<std::string> rel;
    if (folder == base) rel.emplace();
    keys_walk(platform::generic_utf8_of(folder), rel, base, keys, visited, listings);
}

// ---------------------------------------------------------------------------
// Wikilinks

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

// What the link pass looks wikilinks up in, all in one set (views into the
// keys, which outlive it): the whole keys, what follows each "/" of a key,
// and the stems of the keys' last components.
struct LinkKeys {
    std::unordered_set<std::string_view> names;

    explicit LinkKeys(const std::vector<std::string>& all) {
        names.reserve(all.size() * 4);
        for (const std::string_view key : all) {
            names.insert(key);
            for (std::size_t i = 0; i < key.size(); ++i) {
                if (key[i] == '/') names.insert(key.substr(i + 1));
            }
            names.insert(last_component_stem(key));
        }
    }
    bool resolves(std::string_view name) const { return names.count(name) > 0; }
};

// The targets, as the warning shows them, of the wikilinks of `text` that
// lead to no note.
std::vector<std::string> dead_links(std::string_view text, const LinkKeys& keys) {
    std::vector<std::string> dead;
    for (const auto& link : extract_wikilinks(text)) {
        std::string_view raw = link;
        auto bar = raw.find('|');
        if (bar != std::string_view::npos) raw = raw.substr(0, bar);
        const std::string_view target = util::trim_unicode_ws(raw);
        std::string_view name = target;
        // As written first (a note may be named "d.md" itself), then with
        // one ".md" fewer at a time.
        bool resolved = keys.resolves(name);
        while (!resolved && name.ends_with(".md")) {
            name.remove_suffix(3);
            resolved = keys.resolves(name);
        }
        if (!resolved) dead.emplace_back(target);
    }
    return dead;
}

// ---------------------------------------------------------------------------
// The notes of one check

// A note file as the check uses it: read and parsed once, whichever passes
// want it, and kept only as what those passes need (its text is dropped).
struct CheckedNote {
    std::string path;     // as the walks reach it
    bool lint = false;    // reached by the lint walk
    bool links = false;   // reached by the Markdown walk
    bool listed = false;  // in the note listing

    bool readable = false;
    std::string read_error;  // the system's message when not readable as UTF-8 text
    NoteRules rules;
    std::vector<std::string> dead;
    bool parsed = false;
    std::optional<std::string> id;
    bool stale = false;
    // The key of a finding that may duplicate another: kind, sorted references.
    std::optional<std::pair<std::string, std::vector<std::string>>> finding;
};

void read_note(CheckedNote& note, const LinkKeys* keys) {
    std::string text;
    try {
        text = util::read_utf8_text(platform::path_from_utf8(note.path));
    } catch (const platform::IoError& e) {
        note.read_error = e.message();
        return;
    }
    note.readable = true;
    if (note.links && keys) note.dead = dead_links(text, *keys);
    if (!note.lint && !note.listed) return;
    auto parsed = parse_note(text);
    if (note.lint) note.rules = apply_rules(parsed);
    if (!note.listed || !parsed) return;
    note.parsed = true;
    note.id = std::move(parsed->id);
    note.stale = parsed->status && *parsed->status == "stale";
    if (parsed->type && *parsed->type == "finding" && !parsed->sources.empty() &&
        frontmatter_string(parsed->frontmatter, "state") != std::optional<std::string>("dismissed")) {
        auto sources = std::move(parsed->sources);
        std::sort(sources.begin(), sources.end());
        note.finding.emplace(frontmatter_string(parsed->frontmatter, "kind").value_or(""), std::move(sources));
    }
}

// The notes of a check, each path once, with the orders the passes take them in.
class CheckedNotes {
public:
    // Held in a deque: a note never moves, so the index can use its path.
    std::deque<CheckedNote> notes;

    std::size_t at(std::string path) {
        auto it = slots_.find(path);
        if (it != slots_.end()) return it->second;
        notes.emplace_back();
        notes.back().path = std::move(path);
        slots_.emplace(notes.back().path, notes.size() - 1);
        return notes.size() - 1;
    }

    // Reads every note, on a few threads.
    void read(const LinkKeys* keys) {
        util::parallel_for(
            notes.size(), [&](std::size_t i) { read_note(notes[i], keys); }, 8);
    }

private:
    std::unordered_map<std::string_view, std::size_t> slots_;
};

// Lints the notes of a lint walk, in its order, into `report`. Throws the
// failure that ends the walk: the first note it cannot read, or else the
// folder it could not list.
void lint_pass(const CheckedNotes& checked, const std::vector<std::size_t>& order, const LintWalk& walk,
               const fs::path& root, CheckReport& report) {
    for (std::size_t i : order) {
        const CheckedNote& note = checked.notes[i];
        if (!note.readable) {
            throw project::CoreError(platform::IoError::custom(
                fmt::format("no se pudo leer la nota {}", display(note.path)), note.read_error));
        }
    }
    if (walk.failure) std::rethrow_exception(walk.failure);
    CitedFiles cited(root);
    for (std::size_t i : order) {
        for (const auto& reference : checked.notes[i].rules.sources) cited.add(reference);
    }
    cited.examine();
    for (std::size_t i : order) {
        const CheckedNote& note = checked.notes[i];
        note_issues(display(note.path), note.rules, cited, [&](Issue issue) {
            (issue.severity == IssueSeverity::Error ? report.errors : report.warnings).push_back(std::move(issue));
        });
    }
}

// ---------------------------------------------------------------------------
// Wikilinks in the text

// Whether code or a comment may stand where a "[[" of `body` does, or cut a
// line holding one; when not, every line holding "[[" is prose and is read
// without the Markdown reader. A fence ("```", "~~~") may hold any line after
// it; a comment the lines from its "<!--" to its "-->"; a code span stays in
// one run of lines without a blank one; code's indentation (four columns, a
// tab or four spaces) stands among a line's leading markers of quotes and
// list items. A lone "\r" (a line ending too) sends every text to the reader.
bool code_may_hold_wikilinks(std::string_view body) {
    constexpr auto npos = std::string_view::npos;
    if (body.find("```") != npos || body.find("~~~") != npos) return true;
    for (std::size_t at = body.find('\r'); at != npos; at = body.find('\r', at + 1)) {
        if (at + 1 == body.size() || body[at + 1] != '\n') return true;
    }
    const auto line_start = [&](std::size_t at) {
        const std::size_t nl = at == 0 ? npos : body.rfind('\n', at - 1);
        return nl == npos ? 0 : nl + 1;
    };
    for (std::size_t open = body.find("<!--"); open != npos; open = body.find("<!--", open + 4)) {
        const std::size_t close = body.find("-->", open + 4);
        const std::size_t end = close == npos ? body.size() : body.find('\n', close);
        const std::size_t first = line_start(open);
        if (body.substr(first, end == npos ? npos : end - first).find("[[") != npos) return true;
        if (close == npos) break;
    }
    // The runs of lines that are not blank.
    std::size_t run = npos;  // the first byte of the current run
    bool indented = false;   // a line of the run may be indented as code
    const auto run_holds = [&](std::size_t end) {
        const std::string_view lines = body.substr(run, end - run);
        return lines.find("[[") != npos && (indented || lines.find('`') != npos);
    };
    for (std::size_t line = 0; line < body.size();) {
        std::size_t end = body.find('\n', line);
        if (end == npos) end = body.size();
        bool blank = true;
        bool deep = false;
        int spaces = 0;
        for (std::size_t at = line; at < end; ++at) {
            const char c = body[at];
            if (c == ' ') {
                deep = deep || ++spaces == 4;
                continue;
            }
            spaces = 0;
            if (c == '\t') {
                deep = true;
            } else if (c != '\r') {
                blank = false;
                if (c != '>' && c != '-' && c != '*' && c != '+' && c != '.' && c != ')' && (c < '0' || c > '9')) break;
            }
        }
        if (blank) {
            if (run != npos && run_holds(line)) return true;
            run = npos;
            indented = false;
        } else {
            if (run == npos) run = line;
            indented = indented || deep;
        }
        line = end + 1;
    }
    return run != npos && run_holds(body.size());
}

// Appends the wikilinks of one line of prose (or the part of one between
// code spans and comments) to `links`, up to the first "[[" that no "]]" of
// the segment closes; returns that "[["'s offset, or npos.
std::size_t prose_wikilinks(std::string_view segment, std::vector<std::string>& links) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = util::wikilink_open(segment, pos);
        if (open == std::string_view::npos) return std::string_view::npos;
        const std::size_t close = segment.find("]]", open + 2);
        if (close == std::string_view::npos) return open;
        links.emplace_back(segment.substr(open + 2, close - open - 2));
        pos = close + 2;
    }
}

}  // namespace

std::string_view issue_severity_text(IssueSeverity severity) {
    return severity == IssueSeverity::Error ? "error" : "warning";
}

std::vector<Issue> lint_note(const fs::path& path, std::string_view text, const fs::path& root) {
    const NoteRules rules = apply_rules(parse_note(text));
    CitedFiles cited(root);
    for (const auto& reference : rules.sources) cited.add(reference);
    cited.examine();
    std::vector<Issue> issues;
    note_issues(util::utf8_lossy(platform::shown_utf8_of(path)), rules, cited,
                [&](Issue issue) { issues.push_back(std::move(issue)); });
    return issues;
}

void collect_link_keys(const fs::path& folder, const fs::path& base, std::vector<std::string>& keys) {
    FolderListings listings;
    link_keys(folder, base, keys, listings);
}

std::vector<std::string> extract_wikilinks(std::string_view text) {
    std::vector<std::string> links;
    // The site reads a note after its leading byte order marks: "\uFEFF\t[[x]]"
    // is code there.
    std::string_view body = util::without_byte_order_marks(text);
    // The front matter block is read as plain text: a value may name a note
    // as a wikilink ("related: [\"[[modules/auth]]\"]").
    if (body.starts_with("---")) {
        if (auto block = split_frontmatter(body)) {
            const std::string_view yaml = body.substr(0, block->body_start);
            std::size_t pos = 0;
            while (true) {
                const auto open = yaml.find("[[", pos);
                if (open == std::string_view::npos) break;
                const auto close = yaml.find("]]", open + 2);
                if (close == std::string_view::npos) break;
                links.emplace_back(yaml.substr(open + 2, close - open - 2));
                pos = close + 2;
            }
            body = body.substr(block->body_start);
        }
    }
    if (body.find("[[") == std::string_view::npos) return links;
    if (!code_may_hold_wikilinks(body)) {
        // Each line holding "[[", once ("\r" stands only before "\n" here).
        for (std::size_t open = body.find("[["); open != std::string_view::npos;) {
            const std::size_t nl = body.rfind('\n', open);
            const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
            std::size_t end = std::min(body.find('\n', open), body.size());
            const std::size_t next = end;
            if (end > line && body[end - 1] == '\r') --end;
            prose_wikilinks(body.substr(line, end - line), links);
            open = body.find("[[", next);
        }
        return links;
    }
    const std::vector<util::MarkdownPart> parts = util::markdown_parts(body);
    // A "[[" in a prose part before this one reaches no "]]": the parts up to
    // it were looked through already, and it stops the look.
    std::size_t looked_to = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].kind != util::MarkdownPartKind::Prose) continue;
        std::string_view segment = parts[i].text;
        while (true) {
            const std::size_t open = prose_wikilinks(segment, links);
            if (open == std::string_view::npos) break;
            // The "]]" may stand further on the line, past code spans of the
            // link's label that hold no "]]".
            const auto closing = util::wikilink_close(parts, std::max(i + 1, looked_to),
                                                      [](const util::MarkdownPart& part) { return part.text; });
            const std::size_t last = closing.first;
            const std::size_t close = closing.second;
            if (close == std::string_view::npos) {
                looked_to = last;
                break;
            }
            std::string inner(segment.substr(open + 2));
            for (std::size_t k = i + 1; k < last; ++k) inner += parts[k].text;
            inner += parts[last].text.substr(0, close);
            links.push_back(std::move(inner));
            i = last;
            segment = parts[last].text.substr(close + 2);
        }
    }
    return links;
}

CheckReport check_knowledge(const project::Project& project, bool strict) {
    CheckReport report;
    const fs::path knowledge = project::knowledge_path(project);
    // "/" throughout, as the messages show the paths.
    const std::string folder = platform::generic_utf8_of(knowledge);

    // Every walk first (they only list folders, each folder once), then every
    // note read once.
    FolderListings listings;
    CheckedNotes checked;
    std::vector<std::size_t> lint_order, link_order, listed_order;
    LintWalk walk;
    std::vector<std::string> keys;
    const bool is_dir = platform::is_folder(knowledge);
    if (is_dir) {
        std::set<FolderId> visited;
        lint_walk(folder, walk, visited, listings);
        for (auto& path : walk.notes) {
            lint_order.push_back(checked.at(std::move(path)));
            checked.notes[lint_order.back()].lint = true;
        }
        link_keys(knowledge, knowledge, keys, listings);
        std::vector<std::string> files;
        util::walk_markdown_paths(folder, files, listings);
        for (auto& path : files) {
            link_order.push_back(checked.at(std::move(path)));
            checked.notes[link_order.back()].links = true;
        }
    }
    for (auto& path : list_note_paths(project, &listings)) {
        listed_order.push_back(checked.at(std::move(path)));
        checked.notes[listed_order.back()].listed = true;
    }
    const LinkKeys link_keys(keys);
    checked.read(&link_keys);

    // Lint pass.
    if (is_dir) lint_pass(checked, lint_order, walk, project.root, report);

    // Link pass.
    for (std::size_t i : link_order) {
        const CheckedNote& note = checked.notes[i];
        if (!note.readable) continue;
        for (const auto& target : note.dead) {
            report.warnings.push_back(
                {display(note.path), IssueSeverity::Warning, fmt::format("wikilink sin destino: [[{}]]", target)});
        }
    }

    // Id and duplicate pass.
    std::vector<std::optional<std::string>> rels(checked.notes.size());
    auto rel = [&](std::size_t i) -> const std::string& {
        if (!rels[i]) rels[i] = project::project_rel_path(project, platform::path_from_utf8(checked.notes[i].path));
        return *rels[i];
    };
    std::unordered_map<std::string, std::size_t> ids;
    std::map<std::pair<std::string, std::vector<std::string>>, std::size_t> findings;
    for (std::size_t i : listed_order) {
        const CheckedNote& note = checked.notes[i];
        if (!note.parsed) continue;
        if (note.id && !note.id->empty()) {
            auto [it, inserted] = ids.emplace(*note.id, i);
            if (!inserted) {
                report.errors.push_back({rel(i), IssueSeverity::Error,
                                         fmt::format("id `{}` repetido (también en {})", *note.id, rel(it->second))});
            }
        }
        if (note.finding) {
            auto [it, inserted] = findings.emplace(*note.finding, i);
            if (!inserted) {
                report.warnings.push_back(
                    {rel(i), IssueSeverity::Warning,
                     fmt::format("posible hallazgo duplicado de {} (mismo kind y evidencias)", rel(it->second))});
            }
        }
    }

    // Stale pass.
    for (std::size_t i : listed_order) {
        const CheckedNote& note = checked.notes[i];
        if (!note.parsed || !note.stale) continue;
        Issue issue{rel(i), strict ? IssueSeverity::Error : IssueSeverity::Warning,
                    "nota desactualizada (fuentes modificadas)"};
        (strict ? report.errors : report.warnings).push_back(std::move(issue));
    }
    return report;
}

}  // namespace zorv::knowledge
