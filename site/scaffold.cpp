#include "site/scaffold.hpp"

#include <system_error>

#include <fmt/format.h>

#include "knowledge/templates.hpp"
#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/generated_file.hpp"
#include "site/page_rewrite.hpp"
#include "util/markdown_text.hpp"
#include "util/text_escape.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

// The section folders under the docs folder, in the order they are created.
constexpr std::string_view kSiteFolders[] = {"tutorials",   "guides",      "reference",
                                             "explanation", "user-manual", ".vitepress"};

// Whether the file system reports an entry at `path` (following links); an
// entry whose metadata cannot be read counts as absent.
bool entry_exists(const fs::path& path) { return platform::file_status_or_missing(path).exists(); }

}  // namespace

// The text of the docs folder's `.gitignore`.
static std::string site_gitignore_text() { return "wiki/\n.vitepress/cache/\n.vitepress/dist/\n"; }

// The text of the home page `index.md`. The name's title is written as the
// copies write their notes' titles, as a YAML double-quoted scalar, so that
// no name (`a: b`, `#1`, `[x]`) breaks the front matter and the page's
// <title> shows it as written.
static std::string site_index_text(std::string_view project_name) {
    return fmt::format(
        "---\nlayout: home\ntitle: \"{}\"\n---\n\n{}\n\nDocumentación generada con velmora-doc.\n",
        util::yaml_double_quoted_escape(site_title_text(util::escape_control_and_zero_width_chars(project_name))),
        home_heading(project_name));
}

std::string home_heading(std::string_view project_name) {
    const std::string line =
        "# " + util::markdown_literal_text(util::escape_control_and_zero_width_chars(project_name));
    // A page of the docs folder, as the status pages are.
    const CopiedPages docs_folder{"", {}, {}};
    return rewrite_page(line, {.place = PagePlace{&docs_folder, "index"}, .guard = PageGuard::Region});
}

void scaffold_site(const project::Project& project) {
    const fs::path docs = project::docs_path(project);
    for (std::string_view folder : kSiteFolders) platform::create_folders(docs / platform::path_from_utf8(folder));

    const auto& config = project.config;
    if (!entry_exists(docs / ".gitignore")) {
        project::write_generated_file(project.root, docs / ".gitignore", site_gitignore_text());
    }
    if (!entry_exists(docs / "index.md")) {
        project::write_generated_file(project.root, docs / "index.md", site_index_text(config.project.name));
    }
    const fs::path vitepress = docs / ".vitepress";
    if (!entry_exists(vitepress / "config.mts") && !entry_exists(vitepress / "config.ts")) {
        std::string text = knowledge::render_builtin_template(
            "vitepress-config.ts", {{"project_name", util::escape_control_and_zero_width_chars(config.project.name)},
                                    {"language", config.project.language}});
        project::write_generated_file(project.root, vitepress / "config.mts", text);
    }
}

}  // namespace zorv::site
