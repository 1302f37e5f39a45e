/*
 * Reads an OpenSpec folder into capabilities and changes. parse_requirements walks a spec.md line
 * by line and keeps an open requirement and an open scenario, closing them when a new header
 * arrives or the text ends. Meanwhile `## ` headings switch a purpose collector on or off.
 * count_tasks counts check-list boxes in tasks.md. detect_openspec lists specs/ and changes/ (with
 * changes/archive/) without entering links. It fails on a spec.md that is not UTF-8 but quietly
 * drops change files that are not, fills in change ages from one shared call, then sorts
 * everything by name.
 */
#include "openspec/tree.hpp"

#include <algorithm>

#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "knowledge/knowledge.hpp"
#include "openspec/change_age.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/project.hpp"
#include "util/slug.hpp"
#include "util/utf8_text.hpp"

namespace zorv::openspec {

namespace fs = std::filesystem;

namespace {

// Each header is matched as a prefix of the trimmed line, case-sensitively, so `### requirement:`
// or `###Requirement:` stays ordinary body text.
constexpr std::string_view kRequirementHeader = "### Requirement:";
constexpr std::string_view kScenarioHeader = "#### Scenario:";

// Compares against `purpose` with ASCII-only case folding. The length test rejects `Purpose:` and
// any longer word.
bool is_purpose_word(std::string_view word) {
    constexpr std::string_view kPurpose = "purpose";
    if (word.size() != kPurpose.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kPurpose[i]) return false;
    }
    return true;
}

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode_ws(text)); }

// Orders by name bytes. The sort is stable, so equal names keep their read order.
template <class T>
void sort_by_name(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.name < b.name; });
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only a `\r` that precedes `\n` is dropped. `a\r\nb` gives `a` and `b`, while a last line
        // `b\r` without `\n` keeps its `\r`.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Stops after a last line with no `\n`. A text ending in `\n` gets no trailing empty line,
        // so `a\n` is one line and `\n` is one empty line.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

Capability parse_requirements(std::string name, fs::path path, std::string_view text) {
    Capability capability;
    capability.name = std::move(name);
    capability.path = std::move(path);

    bool in_purpose = false;
    std::string purpose;
    std::optional<Requirement> requirement;
    std::optional<Scenario> scenario;

    auto close_scenario = [&] {
        // A scenario with no open requirement is discarded here, along with the lines it
        // collected.
        if (scenario && requirement) requirement->scenarios.push_back(std::move(*scenario));
        scenario.reset();
    };
    auto close_requirement = [&] {
        // Closing a requirement closes its scenario first, so a scenario never crosses into the
        // next requirement.
        close_scenario();
        if (requirement) capability.requirements.push_back(std::move(*requirement));
        requirement.reset();
    };

    for (std::string_view line : split_lines(text)) {
        std::string_view trim = util::trim_unicode_ws(line);
        // Any level-2 heading switches the purpose state. `### Purpose` fails here because its
        // third character is `#`, not a space. The heading line itself never reaches a body.
        if (trim.size() >= 3 && trim.substr(0, 3) == "## ") {
            in_purpose = is_purpose_word(util::trim_unicode_ws(trim.substr(3)));
            continue;
        }
        // There is no `continue`, so a purpose line also falls through and joins an open scenario
        // or requirement. Sub-headings are left out of the purpose while blank lines are kept.
        // Lines are stored untrimmed; only the whole purpose is trimmed at the end.
        if (in_purpose && (trim.empty() || trim.front() != '#')) {
            purpose.append(line);
            purpose += '\n';
        }
        if (trim.substr(0, kRequirementHeader.size()) == kRequirementHeader) {
            close_requirement();
            Requirement r;
            r.title = trimmed(trim.substr(kRequirementHeader.size()));
            // The capability `auth` and the title `User Login` give `auth/user-login`. Equal
            // titles give equal ids.
            r.id = capability.name + "/" + util::slugify(r.title);
            requirement = std::move(r);
            continue;
        }
        if (trim.substr(0, kScenarioHeader.size()) == kScenarioHeader) {
            close_scenario();
            scenario = Scenario{trimmed(trim.substr(kScenarioHeader.size())), {}};
            continue;
        }
        // Body lines go to the open scenario, else to the open requirement, else nowhere. Each is
        // stored as written plus `\n`, so a last line `z` without a newline is stored as `z\n`.
        std::string* body = scenario ? &scenario->text : requirement ? &requirement->text : nullptr;
        if (body) {
            body->append(line);
            *body += '\n';
        }
    }
    // Flushes whatever is still open when the text ends.
    close_requirement();
    auto purpose_text = trimmed(purpose);
    // A purpose that is empty after trimming, or no Purpose heading at all, leaves `purpose`
    // empty.
    if (!purpose_text.empty()) capability.purpose = std::move(purpose_text);
    return capability;
}

TaskCounts count_tasks(std::string_view text) {
    TaskCounts counts;
    for (std::string_view line : split_lines(text)) {
        std::string_view rest = util::ltrim_unicode_ws(line);
        // A box needs five characters after the leading white space, and that space may be
        // non-ASCII, such as a no-break space. Anything may follow the box, so `- [ ]x` counts as
        // open.
        if (rest.size() < 5) continue;
        std::string_view box = rest.substr(0, 5);
        // A done box counts toward the total too.
        if (box == "- [x]" || box == "- [X]") {
            ++counts.done;
            ++counts.total;
        } else if (box == "- [ ]") {
            ++counts.total;
        }
    }
    return counts;
}

namespace {

// Whether `path` is a folder itself, not a link to one: the tree is read
// without following links below the OpenSpec folder, as the notes are.
bool is_real_folder(const fs::path& path) {
    // A link to a folder is not a folder here.
    return platform::file_status_or_missing(path, platform::Links::no_follow).is_folder();
}

// A change's proposal and task boxes (files that are links are not read);
// its age is left for the caller.
Change read_change_files(const fs::path& folder) {
    Change change;
    // The name is the folder's last component, converted lossily so any name is kept.
    change.name = util::utf8_lossy(platform::utf8_of(folder.filename()));
    change.path = folder;
    change.proposal = util::read_utf8_file_below(folder, "proposal.md");
    // Without a readable tasks.md both counts stay zero.
    if (auto tasks = util::read_utf8_file_below(folder, "tasks.md")) {
        auto counts = count_tasks(*tasks);
        change.done_tasks = counts.done;
        change.total_tasks = counts.total;
    }
    return change;
}

}  // namespace

std::optional<OpenSpecInfo> detect_openspec(const fs::path& root, std::string_view openspec_path) {
    OpenSpecInfo info;
    info.path = root / platform::path_from_utf8(openspec_path);
    if (!platform::is_folder(info.path)) return std::nullopt;

    // Below the OpenSpec folder no link is followed: a capability, change or
    // file reached through one is left out, as a linked note is.
    fs::path specs = info.path / "specs";
    // A missing or linked specs/ is passed over without error.
    if (is_real_folder(specs)) {
        for (const auto& entry : platform::list_folder_sorted(specs)) {
            fs::path folder = specs / platform::path_from_utf8(entry);
            if (!is_real_folder(folder)) continue;
            fs::path spec = folder / "spec.md";
            // Only a regular spec.md counts. A link, a folder named spec.md, or a capability
            // without one is skipped.
            if (!platform::file_status_or_missing(spec, platform::Links::no_follow).is_regular()) continue;
            // The path relative to root names the file in the read error.
            const std::string shown = project::rel_path_text(root, spec);
            auto text =
                platform::reading_file(shown, [&] { return platform::read_file(spec, platform::Links::no_follow); });
            // Unlike change files, a spec.md that is not UTF-8 stops the whole read with an error
            // instead of being skipped.
            if (!util::is_valid_utf8(text)) {
                throw platform::file_read_error(shown, platform::IoError::custom("stream did not contain valid UTF-8"));
            }
            info.capabilities.push_back(parse_requirements(util::utf8_lossy(entry), spec, text));
        }
    }

    fs::path changes = info.path / "changes";
    if (is_real_folder(changes)) {
        for (const auto& entry : platform::list_folder_sorted(changes)) {
            fs::path folder = changes / platform::path_from_utf8(entry);
            if (!is_real_folder(folder)) continue;
            // Only the exact name `archive` is the archive; `Archive` is read as an ordinary
            // active change.
            if (entry != "archive") {
                info.changes.push_back(read_change_files(folder));
                continue;
            }
            for (const auto& archived : platform::list_folder_sorted(folder)) {
                fs::path change = folder / platform::path_from_utf8(archived);
                // Archive entries that are files or links are skipped.
                if (is_real_folder(change)) info.archived.push_back(read_change_files(change));
            }
        }
        // The ages of all changes, active and archived, from git runs shared by the whole tree.
        std::vector<fs::path> folders;
        // Active changes come first, then archived ones, and the ages are handed back in that same
        // order. So change_ages_days must return one age per folder, in the order it was given.
        for (const auto* list : {&info.changes, &info.archived}) {
            for (const auto& change : *list) folders.push_back(change.path);
        }
        auto ages = change_ages_days(changes, folders, root);
        std::size_t next = 0;
        for (auto* list : {&info.changes, &info.archived}) {
            for (auto& change : *list) change.age_days = ages[next++];
        }
    }

    // Sorting happens after the ages are assigned, so it cannot mix them up.
    sort_by_name(info.capabilities);
    sort_by_name(info.changes);
    sort_by_name(info.archived);
    // An OpenSpec folder with nothing recognisable in it counts as absent.
    if (info.capabilities.empty() && info.changes.empty() && info.archived.empty()) return std::nullopt;
    return info;
}

}  // namespace zorv::openspec
