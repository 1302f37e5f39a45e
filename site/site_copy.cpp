#include "site/site_copy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "knowledge/knowledge.hpp"
#include "platform/fs.hpp"
#include "project/config.hpp"
#include "project/error.hpp"
#include "project/generated_file.hpp"
#include "site/page_rewrite.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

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

// The path's bytes as text with every "\" turned into "/".
std::string slash_text(const fs::path& path) {
    std::string text = path.native();
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Writes one copied page; true when it was written (a refused target was skipped with its notice).
bool write_page(const project::Project& project, const fs::path& target, std::string_view text) {
    return project::write_generated_file(project.root, target, text) != project::WriteOutcome::Skipped;
}

std::string read_source(const project::Project& project, const fs::path& file) {
    try {
        return knowledge::read_utf8_text(file);
    } catch (const platform::IoError& e) {
        throw file_error(project, "leer", file, e);
    }
}

}  // namespace

fs::path wiki_dir(const project::Project& project) { return project::docs_path(project) / "wiki"; }
fs::path site_specs_dir(const project::Project& project) { return project::docs_path(project) / "specs"; }
fs::path openspec_specs_dir(const project::Project& project) {
    return project::openspec_dir(project.config, project.root) / "specs";
}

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
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) return;  // absent or unreadable: nothing to do
        if (S_ISLNK(st.st_mode)) throw foreign_folder(project, folder);
        if (!S_ISDIR(st.st_mode)) {
            if (left == 0) throw foreign_folder(project, folder);
            return;  // a file on the way: the folder cannot exist
        }
    }

    const fs::path workspace_flag = project::workspace_path(project) / kGeneratedDocsFile;
    bool ours = platform::is_file(folder / kGeneratedMarker) || platform::is_file(folder / kLegacyGeneratedMarker) ||
                platform::is_file(workspace_flag);
    if (!ours) throw foreign_folder(project, folder);

    // remove_all removes links found inside without following them.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) throw project::CoreError(platform::IoError(ec.value()));
}

void write_generated_marker(const project::Project& project, const fs::path& folder) {
    if (!platform::is_folder(folder)) return;
    project::write_generated_file(project.root, folder / kGeneratedMarker, kGeneratedMarkerText);
}

std::size_t copy_knowledge_to_site(const project::Project& project, const fs::path& wiki,
                                   std::vector<std::string>& unresolved) {
    const fs::path knowledge_dir = project::knowledge_path(project);
    std::vector<fs::path> files;
    knowledge::walk_markdown_files(knowledge_dir, files);
    std::erase_if(files, [&](const fs::path& file) {
        fs::path rel = file.lexically_relative(knowledge_dir);
        return !rel.empty() && *rel.begin() == "_templates";
    });
    if (files.empty()) return 0;

    std::vector<fs::path> relative;
    std::vector<std::string> keys;
    for (const auto& file : files) {
        relative.push_back(file.lexically_relative(knowledge_dir));
        keys.push_back(slash_text(fs::path(relative.back()).replace_extension()));
    }
    const WikiLinkIndex index = wiki_link_index(keys);

    std::size_t written = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string text = rewrite_wiki_page(read_source(project, files[i]), index, unresolved);
        if (write_page(project, wiki / relative[i], text)) ++written;
    }
    return written;
}

std::size_t copy_openspec_specs(const project::Project& project, const fs::path& source, const fs::path& specs) {
    std::vector<std::string> names;
    try {
        names = knowledge::list_folder_sorted(source);
    } catch (const platform::IoError& e) {
        throw file_error(project, "listar", source, e);
    }
    std::size_t written = 0;
    for (const auto& name : names) {
        const fs::path spec = source / name / "spec.md";
        if (!platform::is_file(spec)) continue;
        // A capability (or its spec) linked from outside the project is not published.
        if (!project::is_inside_root(project.root, spec)) continue;
        std::string text = rewrite_spec_page(read_source(project, spec));
        if (write_page(project, specs / (name + ".md"), text)) ++written;
    }
    return written;
}

}  // namespace zorv::site
