#include "site/llms_txt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/folder_listing.hpp"
#include "util/link_text.hpp"
#include "util/markdown_text.hpp"
#include "util/text_escape.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/managed.hpp"
#include "site/sidebar.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

void sort_pages(std::vector<fs::path>& pages) {
    // Path order compares component by component, each by its bytes: the
    // order in which a walk lists them already.
    if (!std::is_sorted(pages.begin(), pages.end())) std::stable_sort(pages.begin(), pages.end());
}

// The path of `page` below the project root as project::project_rel_path
// gives it, taken from the texts where they allow.
std::string project_page_path(const project::Project& project, const fs::path& page) {
    auto rel = plain_relative_text(page, project.root);
    if (!rel) return project::project_rel_path(project, page);
    return platform::generic_separators(util::utf8_lossy(*rel));
}

}  // namespace

bool is_site_note(const fs::path& knowledge, const fs::path& note) {
    if (const auto rel = plain_relative_text(note, knowledge)) {
        const auto within = [&](std::string_view folder) {
            return rel->starts_with(folder) && (rel->size() == folder.size() || (*rel)[folder.size()] == '/');
        };
        return !within("_templates") && !within("memory/sessions");
    }
    return !project::starts_with_components(note, knowledge / "_templates") &&
           !project::starts_with_components(note, knowledge / "memory" / "sessions");
}

// Appends "## <heading>", a blank line, one "- [title](path)" line per page
// (the title with its line breaks and other controls escaped, so it cannot end
// the item or the region, and its brackets escaped, so it stays inside its
// link; the path percent-encoded where a link needs it) and a blank line to
// `out`; nothing for an empty list.
static void write_llms_section(std::string& out, const project::Project& project, std::string_view heading,
                               const std::vector<fs::path>& pages, const PageTitles& titles) {
    if (pages.empty()) return;
    out += fmt::format("## {}\n\n", heading);
    for (const auto& page : pages) {
        out +=
            fmt::format("- [{}]({})\n",
                        util::link_text(util::escape_control_chars(titles.of(page)), util::LinkSyntax::Markdown, false),
                        util::percent_encode_path(project_page_path(project, page)));
    }
    out += "\n";
}

void write_llms_txt(const project::Project& project, const PageTitles& titles) {
    const fs::path knowledge_dir = project::knowledge_path(project);
    std::vector<fs::path> notes;
    util::walk_markdown_files(knowledge_dir, notes);
    std::erase_if(notes, [&](const fs::path& note) { return !is_site_note(knowledge_dir, note); });
    sort_pages(notes);

    const fs::path docs = project::docs_path(project);
    std::vector<fs::path> doc_pages;
    for (const auto& section : DOC_SECTIONS)
        util::walk_markdown_files(docs / platform::path_from_utf8(section.name), doc_pages);
    sort_pages(doc_pages);

    std::vector<fs::path> specs;
    // Nothing is listed through a link: the walk enters none below the
    // folder, nor the folder when it is one.
    const fs::path spec_source = project::openspec_dir(project.config, project.root) / "specs";
    if (!platform::file_status_or_missing(spec_source, platform::Links::no_follow).is_link())
        util::walk_markdown_files(spec_source, specs);
    sort_pages(specs);

    std::string index;
    write_llms_section(index, project, "Conocimiento", notes, titles);
    write_llms_section(index, project, "Documentación", doc_pages, titles);
    write_llms_section(index, project, "Especificaciones", specs, titles);

    const std::string creation =
        fmt::format("# {}\n\n> Índice para LLMs generado por velmora-doc. Empieza por AGENTS.md.\n",
                    util::markdown_literal_text(util::escape_control_chars(project.config.project.name)));
    project::update_managed_region_file(
        project.root, project.root / "llms.txt", "index", util::rtrim_unicode_ws(index),
        {.creation_text = creation, .not_utf8 = project::ManagedFileRules::NotUtf8::ReadError});
}

}  // namespace zorv::site
