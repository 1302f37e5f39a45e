#include "site/site_copy.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "util/folder_listing.hpp"
#include "util/text_file.hpp"
#include "platform/folder.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/tree_removal.hpp"
#include "project/config.hpp"
#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "site/page_rewrite.hpp"
#include "site/served_links.hpp"
#include "util/parallel.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGeneratedMarker = project::kGeneratedFolderMarker;
constexpr std::string_view kLegacyGeneratedMarker = project::kLegacyGeneratedFolderMarker;
constexpr std::string_view kGeneratedMarkerText =
    "Carpeta generada por velmora-doc: se borra y regenera en cada `site sync`.\n";
// In the working area: the docs folder was created by `init`, so every
// generated folder counts as the program's own.
constexpr std::string_view kGeneratedDocsFile = "generated-docs";

project::CoreError foreign_folder(const project::Project& project, const fs::path& folder) {
    return project::CoreError::validation(
        fmt::format("{} ya existe y no lo generó velmora-doc; muévelo o renómbralo (el sitio lo regenera en cada "
                    "`site sync`)",
                    project::project_rel_path(project, folder)));
}

// An I/O failure on one file, naming it.
project::CoreError file_error(const project::Project& project, std::string_view verb, const fs::path& file,
                              const platform::IoError& cause) {
    return project::CoreError(platform::IoError::custom(
        fmt::format("no se pudo {} {}", verb, project::project_rel_path(project, file)), cause.message()));
}

// The path's bytes as text with "/" between its names (on Linux a "\" is
// part of a name).
std::string slash_text(const fs::path& path) { return platform::generic_separators(platform::generic_utf8_of(path)); }

std::string read_source(const project::Project& project, const fs::path& file) {
    try {
        return util::read_utf8_text(file);
    } catch (const platform::IoError& e) {
        throw file_error(project, "leer", file, e);
    }
}

// The file `relative` of `folder`, read as read_source but through no link
// below `folder`.
std::string read_source_below(const project::Project& project, const fs::path& folder, const std::string& relative) {
    try {
        return util::read_utf8_text_below(folder, relative);
    } catch (const platform::IoError& e) {
        throw file_error(project, "leer", folder / platform::path_from_utf8(relative), e);
    }
}

// Marks a generated folder as ours before anything goes into it, creating it
// (and its missing parents, never through a link) when absent: a run stopped
// while it fills the folder leaves a folder that the next run knows as its own
// and rebuilds. False when the folder was refused (its notice printed).
bool mark_generated_dir(const project::Project& project, const fs::path& folder) {
    return project::write_generated_file(project.root, folder / kGeneratedMarker, kGeneratedMarkerText) !=
           project::WriteOutcome::Skipped;
}

// Whether a folder entry is one of the marker files.
bool is_marker_name(std::string_view name) { return name == kGeneratedMarker || name == kLegacyGeneratedMarker; }

// The entries of `folder` in byte order, each with what it is, links not
// followed; nothing when it cannot be listed.
std::vector<util::FolderEntry> folder_entries(const fs::path& folder) {
    try {
        return util::list_folder(platform::utf8_of(folder)).entries;
    } catch (const platform::IoError&) {
        return {};
    }
}

// Removes the temporary files of dead writers below `folder` (links not followed).
void sweep_dead_temporaries(const fs::path& folder) {
    platform::remove_dead_temporaries_in(folder);
    for (const auto& entry : folder_entries(folder)) {
        if (entry.kind == util::EntryKind::folder) sweep_dead_temporaries(platform::child_path(folder, entry.name));
    }
}

// The listing of `folder`; a failure names the folder.
util::FolderListing list_or_throw(const fs::path& folder) {
    try {
        return util::list_folder(platform::utf8_of(folder));
    } catch (const platform::IoError& e) {
        throw project::CoreError(
            platform::IoError::custom(fmt::format("no se pudo listar {}", platform::utf8_of(folder)), e.message()));
    }
}

bool is_empty_folder(const fs::path& folder) {
    try {
        return platform::list_folder_sorted(folder).empty();
    } catch (const platform::IoError&) {
        return false;
    }
}

bool is_real_folder(const fs::path& path) {
    return platform::file_status_or_missing(path, platform::Links::no_follow).is_folder();
}

// Removes one of our generated folders so that, whatever moment a kill stops
// it, what is left is still known as ours: everything but the marker files
// goes first, then the markers, then the folder, which is empty by then.
void remove_generated_dir(const fs::path& folder) {
    std::vector<fs::path> markers;
    std::vector<fs::path> entries;
    for (const auto& entry : list_or_throw(folder).entries) {
        const std::string& name = entry.name;
        (is_marker_name(name) ? markers : entries).push_back(platform::child_path(folder, name));
    }
    // Links found inside are removed themselves, never followed.
    for (const auto& entry : entries) project::core_io([&] { platform::remove_tree(entry); });
    for (const auto& marker : markers) project::core_io([&] { platform::remove_tree(marker); });
    project::core_io([&] { platform::remove_tree(folder); });
}

// Makes sure the folders that the pages at `relative` (below `folder`) go into
// are real folders, parents first: whatever else stands at such a name (a
// link, a file, left by an earlier copy) is removed, never followed.
void create_page_folders(const fs::path& folder, const std::vector<fs::path>& relative) {
    std::set<fs::path> parents;
    for (const auto& rel : relative) {
        for (fs::path parent = rel.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (!parents.insert(parent).second) break;
        }
    }
    for (const auto& parent : parents) {  // path order puts a folder before its subfolders
        const fs::path path = folder / parent;
        if (is_real_folder(path)) continue;
        // A link or a file; a folder would not be here.
        project::core_io([&] {
            platform::remove_tree(path);
            platform::create_folders(path);
        });
        if (!is_real_folder(path)) throw project::CoreError(platform::not_a_folder_error());
    }
}

// Writes one page of a generated folder, unless it already holds that text.
// The page is replaced atomically (a link at its name is replaced, never
// followed; a folder there is removed first) and not flushed: the copies are
// made again on every run.
void write_copy_page(const fs::path& page, std::string_view text) {
    try {
        if (auto existing = platform::read_file_if_exists(page, platform::Links::no_follow);
            existing && *existing == text) {
            return;
        }
    } catch (const platform::IoError&) {
        // Not a regular file: replaced below.
        if (is_real_folder(page)) project::core_io([&] { platform::remove_tree(page); });
    }
    try {
        platform::atomic_write(page, text, {.flush = false, .sweep = false});
    } catch (const platform::IoError& e) {
        throw project::CoreError(platform::file_write_error(platform::utf8_of(page), e));
    }
}

// Gives the entry `from` the name `to`, which the file system takes for the
// same entry, through a temporary name: a rename to a name the system finds
// already there would keep the old name. Where both names stand apart after
// all (another link to the same file), the old one is removed.
void rename_to_wanted(const fs::path& from, const fs::path& to) {
    project::core_io([&] {
        const fs::path temporary = platform::temporary_path_of(to);
        if (!platform::rename_no_replace(from, temporary)) return;
        if (!platform::rename_no_replace(temporary, to)) platform::remove_tree(temporary);
    });
}

// Removes from a generated folder every entry that is neither the marker, nor
// one of `pages` (paths below the folder) as a regular file, nor a real folder
// on the way to one: the pages of notes that no longer exist, what an earlier
// version or a killed run left, links. Links are removed, never followed.
void prune_generated_dir(const fs::path& folder, const std::vector<fs::path>& pages) {
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    files.insert(std::string(kGeneratedMarker));
    for (const auto& page : pages) {
        files.insert(platform::generic_utf8_of(page));
        for (fs::path parent = page.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (!folders.insert(platform::generic_utf8_of(parent)).second) break;
        }
    }
    std::vector<fs::path> stale;
    // Where names differ only in case, and the file system takes them for one
    // (Windows), a page or folder renamed so (note "Nota.md" now "nota.md")
    // was written into the entry of the old name, which the listing still
    // shows: that entry gets the new name instead of being removed. Which
    // wanted name an entry may be: the lower-cased wanted paths, made when
    // the first entry that is not wanted shows.
    std::unordered_map<std::string, std::string> wanted_by_lower;
    auto wanted_alias = [&](const std::string& rel, bool is_folder) -> const std::string* {
        if (wanted_by_lower.empty()) {
            for (const auto& names : {&files, &folders}) {
                for (const auto& name : *names) wanted_by_lower.emplace(util::unicode_lower(name), name);
            }
        }
        const auto found = wanted_by_lower.find(util::unicode_lower(rel));
        if (found == wanted_by_lower.end() || found->second == rel ||
            (is_folder ? folders : files).count(found->second) == 0) {
            return nullptr;
        }
        return &found->second;
    };
    // The kind the listing gave, links not followed: no stat per entry where
    // the file system tells the kind.
    auto prune = [&](auto& self, const std::string& rel_folder) -> void {
        const fs::path at = folder / platform::path_from_utf8(rel_folder);
        for (const auto& entry : list_or_throw(at).entries) {
            const std::string rel = rel_folder.empty() ? entry.name : rel_folder + "/" + entry.name;
            const bool is_folder = entry.kind == util::EntryKind::folder;
            if (is_folder && folders.contains(rel)) {
                self(self, rel);
                continue;
            }
            if (entry.kind == util::EntryKind::other && files.contains(rel)) continue;
            const fs::path path = platform::child_path(at, entry.name);
            if (is_folder || entry.kind == util::EntryKind::other) {
                if (const std::string* wanted = wanted_alias(rel, is_folder);
                    wanted && platform::same_file(path, folder / platform::path_from_utf8(*wanted))) {
                    rename_to_wanted(path, folder / platform::path_from_utf8(*wanted));
                    if (is_folder) self(self, *wanted);
                    continue;
                }
            }
            stale.push_back(path);
        }
    };
    prune(prune, "");
    for (const auto& path : stale) project::core_io([&] { platform::remove_tree(path); });
}

}  // namespace

fs::path wiki_dir(const project::Project& project) { return project::docs_path(project) / "wiki"; }
fs::path site_specs_dir(const project::Project& project) { return project::docs_path(project) / "specs"; }
fs::path openspec_specs_dir(const project::Project& project) {
    return project::openspec_dir(project.config, project.root) / "specs";
}
bool is_spec_source(const fs::path& source) { return is_real_folder(source); }

void prepare_generated_dir(const project::Project& project, const fs::path& folder) {
    // Walk from the root to the folder without following links: a linked
    // docs folder would make us delete (or write) somewhere else.
    fs::path rel = folder.lexically_normal().lexically_relative(project.root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") throw foreign_folder(project, folder);
    fs::path current = project.root;
    std::size_t left = static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
    for (const auto& part : rel) {
        --left;
        if (part.empty() || part == ".") continue;
        current /= part;
        const auto status = platform::file_status_or_missing(current, platform::Links::no_follow);
        if (!status.exists()) return;  // absent or unreadable: nothing to do
        if (status.is_link()) throw foreign_folder(project, folder);
        if (!status.is_folder()) {
            if (left == 0) throw foreign_folder(project, folder);
            return;  // a file on the way: the folder cannot exist
        }
    }

    const fs::path workspace_flag = project::workspace_path(project) / kGeneratedDocsFile;
    bool ours = platform::is_file(folder / kGeneratedMarker) || platform::is_file(folder / kLegacyGeneratedMarker) ||
                platform::is_file(workspace_flag);
    if (!ours) {
        // A run killed between creating the folder and marking it, or between
        // removing its marker and the folder, leaves it empty but for our
        // temporary files: nothing of anyone's is lost by removing it.
        sweep_dead_temporaries(folder);
        if (is_empty_folder(folder) && platform::remove_empty_folder(folder)) return;
        throw foreign_folder(project, folder);
    }
    // Ours: the copy replaces its pages in place and finish_generated_dir
    // removes the rest, so the marker never leaves a folder being rebuilt.
}

void finish_generated_dir(const project::Project& project, const fs::path& folder, const std::vector<fs::path>& pages) {
    if (!is_real_folder(folder)) return;
    if (pages.empty()) {
        remove_generated_dir(folder);
        return;
    }
    if (!mark_generated_dir(project, folder)) return;
    prune_generated_dir(folder, pages);
}

KnowledgeNotes knowledge_notes(const project::Project& project,
                               const std::unordered_map<std::string, std::string>& taken) {
    const fs::path knowledge_dir = project::knowledge_path(project);
    KnowledgeNotes notes;
    std::vector<fs::path>& files = notes.files;
    util::walk_markdown_files(knowledge_dir, files);
    // Each note's path below the knowledge folder without its extension;
    // the templates are no notes.
    std::size_t kept = 0;
    for (auto& file : files) {
        if (auto rel = plain_relative_text(file, knowledge_dir)) {
            if (*rel == "_templates" || rel->starts_with("_templates/")) continue;
            drop_extension_text(*rel);
            notes.paths.push_back(std::move(*rel));
        } else {
            fs::path rel_path = file.lexically_relative(knowledge_dir);
            if (!rel_path.empty() && *rel_path.begin() == "_templates") continue;
            notes.paths.push_back(platform::generic_utf8_of(rel_path.replace_extension()));
        }
        files[kept++] = std::move(file);
    }
    files.resize(kept);
    // The pages' paths below the wiki folder, named as the site serves them
    // and kept apart where the site would build two of them as one; a note
    // that cannot be told apart from another is left out.
    if (!files.empty()) notes.names = util::site_page_names("wiki", notes.paths, 255, taken);
    return notes;
}

std::size_t copy_knowledge_to_site(const project::Project& project, const fs::path& wiki,
                                   std::vector<std::string>& unresolved, std::vector<fs::path>& pages,
                                   PageTitles* titles, std::vector<std::pair<fs::path, fs::path>>* left_out,
                                   std::vector<fs::path>* sources, ServedSite* site, const KnowledgeNotes* notes) {
    static const std::unordered_map<std::string, std::string> kNoneTaken;
    KnowledgeNotes own = notes ? *notes : knowledge_notes(project, site ? site->taken : kNoneTaken);
    std::vector<fs::path> files = std::move(own.files);
    const std::vector<std::string>& note_paths = own.paths;
    const util::SitePageNames& names = own.names;
    if (files.empty()) return 0;

    // A note that cannot be told apart from another is left out, with a notice.
    // The notes' keys: their paths with "/" between names.
    std::vector<std::string> note_keys;
    for (const auto& path : note_paths) note_keys.push_back(slash_text(platform::path_from_utf8(path)));
    if (site) add_copied_pages(*site, "wiki", note_keys, names.pages);
    if (!names.left_out.empty() || !names.left_out_by_taken.empty()) {
        if (left_out) {
            std::vector<std::pair<std::size_t, fs::path>> dropped_notes;
            for (const auto& [dropped, kept] : names.left_out) dropped_notes.emplace_back(dropped, files[kept]);
            for (const auto& [dropped, page] : names.left_out_by_taken)
                dropped_notes.emplace_back(dropped, project::docs_path(project) / platform::path_from_utf8(page));
            std::sort(dropped_notes.begin(), dropped_notes.end());
            for (const auto& [dropped, kept] : dropped_notes) left_out->emplace_back(files[dropped], kept);
        }
        std::vector<fs::path> published;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (names.pages[i]) published.push_back(std::move(files[i]));
        }
        files = std::move(published);
    }
    std::vector<fs::path> relative;
    std::vector<std::string> keys;
    std::vector<std::string> page_keys;
    CopiedPages copied{"wiki", {}, {}};
    for (std::size_t i = 0; i < names.pages.size(); ++i) {
        if (!names.pages[i]) continue;
        page_keys.push_back(*names.pages[i]);
        relative.push_back(platform::path_from_utf8(page_keys.back() + ".md"));
        keys.push_back(note_keys[i]);
        copied.keys.insert(keys.back());
        if (page_keys.back() != util::site_page_path(keys.back()))
            copied.renamed.emplace(keys.back(), page_keys.back());
    }
    const WikiLinkIndex index = wiki_link_index(keys, page_keys);

    if (!mark_generated_dir(project, wiki)) return 0;
    create_page_folders(wiki, relative);
    // Each note is read, rewritten and written on a worker, into its own slot;
    // a failure reports the first failing note in listing order.
    std::vector<std::vector<std::string>> targets(files.size());
    // The titles of each note and of its page, taken while their texts are at hand.
    std::vector<std::pair<std::string, std::string>> titles_at(titles ? files.size() : 0);
    std::mutex failure_mutex;
    std::size_t failed_at = files.size();
    ServedLinkMemo served_links;
    std::exception_ptr failure;
    // Long runs of notes per worker: the notes of one folder are listed
    // together, and workers that create pages in the same folder wait on
    // each other for it.
    const std::size_t run = std::max<std::size_t>(16, files.size() / (4 * util::kMaxWorkers));
    util::parallel_for(
        files.size(),
        [&](std::size_t i) {
            try {
                const fs::path page = wiki / relative[i];
                const std::string source = read_source(project, files[i]);
                std::string text =
                    rewrite_page(source, {&index, &targets[i], PagePlace{&copied, keys[i], site, &served_links}});
                write_copy_page(page, text);
                // A page without a title is named after its note, whatever name it is served under.
                if (titles) titles_at[i] = note_and_page_titles(source, text, files[i]);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (i < failed_at) {
                    failed_at = i;
                    failure = std::current_exception();
                }
            }
        },
        run);
    if (failure) std::rethrow_exception(failure);

    std::unordered_set<std::string> seen(unresolved.begin(), unresolved.end());
    for (auto& note_targets : targets) {
        for (auto& target : note_targets) {
            if (seen.insert(target).second) unresolved.push_back(std::move(target));
        }
    }
    if (titles) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            titles->add(files[i], std::move(titles_at[i].first));
            titles->add(wiki / relative[i], std::move(titles_at[i].second));
        }
    }
    pages.insert(pages.end(), relative.begin(), relative.end());
    if (sources) sources->insert(sources->end(), files.begin(), files.end());
    return files.size();
}

namespace {

// The capabilities of the OpenSpec source whose specs the site publishes,
// in byte order, with the names their pages are served under. Throws
// CoreError::Io when the source cannot be listed.
SpecPages spec_pages(const project::Project& project, const fs::path& source, const ServedSite* site) {
    std::vector<std::string> names;
    try {
        names = platform::list_folder_sorted(source);
    } catch (const platform::IoError& e) {
        throw file_error(project, "listar", source, e);
    }
    // A capability or spec that is a link is not published, wherever it
    // leads, as a linked note is not.
    std::erase_if(names, [&](const std::string& name) {
        const fs::path capability = source / platform::path_from_utf8(name);
        return !is_real_folder(capability) ||
               !platform::file_status_or_missing(capability / "spec.md", platform::Links::no_follow).is_regular();
    });
    // Capabilities whose pages the site would build as one are kept apart
    // the way notes are.
    static const std::unordered_map<std::string, std::string> kNoneTaken;
    util::SitePageNames served = util::site_page_names("specs", names, 255, site ? site->taken : kNoneTaken);
    return {std::move(names), std::move(served)};
}

}  // namespace

std::optional<SpecPages> add_spec_pages(const project::Project& project, const fs::path& source, ServedSite& site) {
    try {
        SpecPages listed = spec_pages(project, source, &site);
        add_copied_pages(site, "specs", listed.names, listed.served.pages);
        return listed;
    } catch (const project::CoreError&) {
        // The copy names the folder that cannot be listed.
        return std::nullopt;
    }
}

std::size_t copy_openspec_specs(const project::Project& project, const fs::path& source, const fs::path& specs,
                                std::vector<fs::path>& pages, std::vector<fs::path>* sources, const ServedSite* site,
                                const SpecPages* listed) {
    const auto [names, served] = listed ? *listed : spec_pages(project, source, site);
    CopiedPages copied{"specs", {}, {}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!served.pages[i]) continue;
        copied.keys.insert(names[i]);
        if (*served.pages[i] != util::site_page_path(names[i])) copied.renamed.emplace(names[i], *served.pages[i]);
    }
    std::size_t written = 0;
    bool marked = false;
    ServedLinkMemo served_links;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!served.pages[i]) continue;
        const std::string& name = names[i];
        const fs::path spec = source / platform::path_from_utf8(name) / "spec.md";
        std::string text = rewrite_page(read_source_below(project, source, name + "/spec.md"),
                                        {.place = PagePlace{&copied, name, site, &served_links}});
        if (!marked) {
            if (!mark_generated_dir(project, specs)) return 0;
            marked = true;
        }
        const fs::path page = platform::path_from_utf8(*served.pages[i] + ".md");
        write_copy_page(specs / page, text);
        pages.push_back(page);
        if (sources) sources->push_back(spec);
        ++written;
    }
    return written;
}

}  // namespace zorv::site
