/*
 * Builds the review summary from disk. Task files are counted by status, and the findings folder
 * is read one level deep into counts and open-finding objects. Every note of the knowledge folder
 * is read once into NoteFacts, and that list gives the type counts, stale notes and feature
 * coverage. The OpenSpec summary is attached as a generic JSON value. The findings folder is read
 * apart from the notes: an unreadable entry there throws, while unreadable notes and task files
 * are simply skipped. Two formatters turn count maps and JSON objects into one line of text.
 */
#include "report/review.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "util/folder_listing.hpp"
#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "agents/task_file.hpp"
#include "knowledge/frontmatter.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/note.hpp"
#include "knowledge/section_index.hpp"
#include "platform/fs.hpp"
#include "platform/file_status.hpp"
#include "platform/memory.hpp"
#include "platform/path_text.hpp"
#include "report/openspec_summary.hpp"
#include "report/status_text.hpp"
#include "util/parallel.hpp"
#include "util/u128.hpp"
#include "util/utf8_text.hpp"

namespace zorv::report {

namespace fs = std::filesystem;

namespace {

// Task files of the tasks folder (one level, "md" names, links not read)
// per status.
CountMap count_tasks(const fs::path& folder) {
    CountMap counts;
    // A missing tasks folder gives an empty map, but a folder that exists and cannot be listed
    // throws from the listing.
    if (!platform::is_folder(folder)) return counts;
    for (const auto& name : platform::list_folder_sorted(folder)) {
        const fs::path path = folder / platform::path_from_utf8(name);
        // The extension test is case-sensitive, so "T-006.MD" is not a task file.
        if (!util::has_md_extension(path)) continue;
        auto text = util::read_utf8_file_below(folder, name);
        if (!text) continue;
        auto header = agents::parse_task_header(*text);
        if (!header) continue;
        // The key is whatever status the header holds. In the tests, a header without status
        // counts as "pending", and one without task_id does not parse, so it is not counted.
        ++counts[header->status];
    }
    return counts;
}

// Every note directly in the findings folder is a finding, whatever its type,
// except the folder's index page. As no note is, none is read through a
// link (the folder's own included).
void count_findings(const fs::path& folder, const std::optional<std::string>& severity_filter, ReviewSummary& summary) {
    // The status is checked without following links, so a findings folder that is itself a link
    // yields no findings, just like a missing one.
    if (!platform::file_status_or_missing(folder, platform::Links::no_follow).is_folder()) return;
    for (const auto& name : platform::list_folder_sorted(folder)) {
        const fs::path path = platform::child_path(folder, name);
        // Subfolders are never entered: a folder such as "sub" fails the "md" test, and a link is
        // dropped before anything could be read through it.
        if (!util::has_md_extension(path) || util::left_out_for_name(folder, name)) continue;
        if (platform::file_status_or_missing(path, platform::Links::no_follow).is_link()) continue;
        // Index pages are recognised against the knowledge folder, the parent of findings.
        if (knowledge::is_section_index_page(folder.parent_path(), path)) continue;
        // This read is not optional: a folder, pipe or non-UTF-8 file named "md" throws and ends
        // the whole build.
        const std::string text = util::read_utf8_text_below(folder, name);
        auto note = knowledge::parse_note(text);
        if (!note) continue;
        // Non-text values fall back to the defaults, so severity 3 becomes "unknown" and state
        // [open] becomes "open". An empty string is kept, which gives the key "/open".
        const std::string severity = knowledge::frontmatter_string(note->frontmatter, "severity").value_or("unknown");
        const std::string state = knowledge::frontmatter_string(note->frontmatter, "state").value_or("open");
        ++summary.findings[severity + "/" + state];
        // Only a state of exactly "open" is listed ("Open" is not), yet the count above already
        // took every finding, whatever the filter.
        if (state != "open" || (severity_filter && severity != *severity_filter)) continue;
        // The object sorts its members, so dump() writes id, kind, severity and title in that
        // order; an absent value becomes "".
        nlohmann::json open = nlohmann::json::object();
        open["id"] = note->id.value_or("");
        open["kind"] = knowledge::frontmatter_string(note->frontmatter, "kind").value_or("");
        open["severity"] = severity;
        open["title"] = note->title.value_or("");
        summary.findings_open.push_back(std::move(open));
    }
}

// The part of `path` below the folder `top` (a path the walk under `top`
// made), or "" when it lies elsewhere.
std::string_view path_below(std::string_view path, std::string_view top) {
    // Examples: top "/p/kb" with path "/p/kb/a/b.md" gives "a/b.md". Path "/p/kbx/c.md" starts
    // with top, but the next character is no separator, so it gives "". With top "/p/kb/" no
    // separator is needed. A path equal to top gives "", which sends the caller to the full path.
    if (top.empty() || !path.starts_with(top)) return {};
    std::string_view rest = path.substr(top.size());
    if (top.back() != '/' && top.back() != '\\') {
        if (rest.empty() || (rest.front() != '/' && rest.front() != '\\')) return {};
        rest.remove_prefix(1);
    }
    return rest;
}

}  // namespace

void collect_notes(const fs::path& folder, CountMap& counts) {
    const std::vector<std::string> names = platform::list_folder_sorted_if_possible(folder);
    for (const auto& name : names) {
        const fs::path path = platform::child_path(folder, name);
        // Links are not followed: a link to a folder is neither a folder nor a regular file here,
        // so it is skipped just like a link to a note or a pipe.
        const auto status = platform::file_status_or_missing(path, platform::Links::no_follow);
        if (!status.exists()) continue;
        // left_out_for_name is applied only to folders and "md" names; any other entry is dropped
        // further down anyway.
        if ((status.is_folder() || util::has_md_extension(path)) && util::left_out_for_name(folder, name)) continue;
        if (status.is_folder()) {
            // The match is exact and case-sensitive at every depth, so "_Templates" is still
            // walked.
            if (name != "_templates") collect_notes(path, counts);
            continue;
        }
        if (!status.is_regular() || !util::has_md_extension(path)) continue;
        auto text = util::read_utf8_file(path);
        // Text that cannot be read or does not parse as a note adds nothing; a note without a type
        // counts as "unknown".
        if (!text) continue;
        auto note = knowledge::parse_note(*text);
        if (!note) continue;
        ++counts[note->type.value_or("unknown")];
    }
}

std::vector<NoteFacts> read_note_facts(const project::Project& project) {
    std::vector<std::string> paths = knowledge::list_note_paths(project);
    std::vector<NoteFacts> facts;
    // Made at once, in huge pages where the system gives them: many notes
    // take many megabytes, each page of which costs a fault otherwise.
    facts.reserve(paths.size());
    // The advice covers the buffer that reserve made and comes before resize first touches those
    // pages.
    platform::advise_huge_pages(facts.data(), paths.size() * sizeof(NoteFacts));
    facts.resize(paths.size());
    const fs::path knowledge_folder = project::knowledge_path(project);
    // The notes are opened relative to the knowledge folder, opened once, so
    // that its leading folders are not looked up again for each note.
    const std::string top = platform::utf8_of(knowledge_folder);
    platform::Folder root(knowledge_folder);
    // If opening fails, the error is dropped and root keeps the value built from the path just
    // above.
    try {
        root = platform::Folder::open(knowledge_folder);
    } catch (const platform::IoError&) {
    }
    // A default Folder, used for any path that path_below cannot place under the knowledge folder,
    // so such a note is read by its path as listed.
    const platform::Folder as_given;
    // Each index writes only its own facts[i] and moves only its own paths[i], so the threads
    // share no written state, and facts keeps the listing's order whatever the schedule.
    util::parallel_for(paths.size(), [&](std::size_t i) {
        NoteFacts& out = facts[i];
        out.path = std::move(paths[i]);
        const std::string& path = out.path;
        const std::string_view rel = path_below(path, top);
        auto text = rel.empty() ? util::read_utf8_file_at(as_given, path) : util::read_utf8_file_at(root, rel);
        if (!text) return;
        auto note = knowledge::parse_note(*text);
        if (!note) return;
        out.parsed = true;
        const auto& fm = note->frontmatter;
        out.id = note->id;
        out.type = note->type;
        // Without a title, "modules/core.md" is titled "core"; bytes of the stem that are not
        // valid UTF-8 are replaced by utf8_lossy.
        out.title = note->title ? std::move(*note->title)
                                : util::utf8_lossy(platform::utf8_of(platform::path_from_utf8(path).stem()));
        out.status = std::move(note->status);
        out.sources = std::move(note->sources);
        // Only a page of that name can be one; the test on the text spares the path's parse.
        out.section_index = path.ends_with(knowledge::SECTION_INDEX_PAGE) &&
                            knowledge::is_section_index_page(knowledge_folder, platform::path_from_utf8(path));
        // An index page keeps its id, type, title and status, so it is still counted by type, but
        // it never gets the finding, feature or test-report fields below.
        if (out.section_index) return;  // counted by its type only
        // The type is compared exactly: "Test-Report" matches none of these branches, while a
        // tagged "!t feature" reads as "feature" in the tests.
        if (note->type == "finding") {
            out.finding_kind = knowledge::frontmatter_string(fm, "kind");
            out.severity = knowledge::frontmatter_string(fm, "severity");
            out.state = knowledge::frontmatter_string(fm, "state");
        } else if (note->type == "feature") {
            out.feature = note->id;
        } else if (note->type == "test-report") {
            out.tests_feature = knowledge::frontmatter_string(fm, "feature");
            if (const auto* missing = knowledge::frontmatter_get(*note, "missing_scenarios")) {
                const auto& value = missing->untagged();
                // Only a non-negative integer counts, with or without a tag: "3", -1 and 2.5 leave
                // 0, while "!n 4" gives 4.
                if (value.is_int() && value.as_int() >= 0)
                    out.missing_scenarios = static_cast<std::uint64_t>(value.as_int());
            }
        } else if (note->type == "faq") {
            // The front matter parsed above: the answer is read from its body.
            out.faq_answer =
                faq_answer(std::string_view(*text).substr(knowledge::split_frontmatter(*text)->body_start));
        }
    });
    return facts;
}

// All tested ids are gathered before the check, so a test report listed before its feature still
// covers it. Two feature notes with the id "login" both count in features and both appear
// untested. Missing scenarios are added with saturation, so the sum stops at the largest uint64
// value instead of wrapping.
FeatureCoverage feature_coverage(const std::vector<NoteFacts>& notes) {
    FeatureCoverage out;
    std::vector<std::string> features;
    std::set<std::string> tested;
    for (const auto& note : notes) {
        if (note.feature) features.push_back(*note.feature);
        if (note.tests_feature) tested.insert(*note.tests_feature);
        out.missing_scenarios = util::saturating_add(out.missing_scenarios, note.missing_scenarios);
    }
    out.features = features.size();
    for (auto& id : features) {
        if (!tested.count(id)) out.features_without_tests.push_back(std::move(id));
    }
    return out;
}

ReviewSummary build_review(const project::Project& project, const std::optional<std::string>& severity) {
    ReviewSummary summary;
    summary.tasks = count_tasks(project::tasks_path(project));
    // Every note read once; the same notes collect_notes and
    // list_stale_notes would read.
    const std::vector<NoteFacts> notes = read_note_facts(project);
    for (const auto& note : notes) {
        // Notes that failed to read or parse are not counted; index pages count under their own
        // type.
        if (note.parsed) ++summary.notes[note.type.value_or("unknown")];
    }
    // This read is separate from the notes above, so a file counts as a finding here even without
    // type "finding".
    count_findings(project::knowledge_path(project) / "findings", severity, summary);
    summary.openspec = review_openspec_summary(project);

    FeatureCoverage coverage = feature_coverage(notes);
    summary.features_without_tests = std::move(coverage.features_without_tests);
    summary.features = coverage.features;
    summary.missing_scenarios = coverage.missing_scenarios;

    // The sum is kept in 128 bits so that adding 64-bit counts, and done times 100, cannot
    // overflow. The division floors: 1 done of 3 gives 33. With no tasks, or none done, progress
    // stays 0. Since done never exceeds total, the result is at most 100 and the cast back is
    // exact.
    unsigned __int128 total = 0;
    for (const auto& [status, count] : summary.tasks) total += count;
    auto done = summary.tasks.find("done");
    if (total != 0 && done != summary.tasks.end()) {
        summary.progress = static_cast<std::uint64_t>(static_cast<unsigned __int128>(done->second) * 100 / total);
    }
    // Only a status of exactly "stale" counts, and only on notes that parsed.
    summary.stale_notes = static_cast<std::uint64_t>(std::count_if(
        notes.begin(), notes.end(), [](const NoteFacts& note) { return note.parsed && note.status == "stale"; }));
    return summary;
}

std::string count_map_pairs(const CountMap& counts) {
    std::string out;
    for (const auto& [key, count] : counts) {
        if (!out.empty()) out += "  ";
        out += key;
        out += '=';
        out += std::to_string(count);
    }
    return out;
}

std::string json_object_pairs(const nlohmann::json& value) {
    if (!value.is_object()) return "";
    std::string out;
    for (const auto& [key, member] : value.items()) {
        if (!out.empty()) out += "  ";
        out += key;
        out += '=';
        // dump() writes compact JSON, so a string keeps its quotes and escapes: x holding a"b
        // prints x="a\"b".
        out += member.dump();
    }
    return out;
}

}  // namespace zorv::report
