#pragma once
// The skeleton of a project's documentation site, laid out once by `init`:
// the section folders, the VitePress configuration folder, and three starter
// files (the ignore file, the home page and the VitePress configuration).
#include <string>
#include <string_view>

#include "project/project.hpp"

namespace zorv::site {

// The home page's heading for a project of this name: "# " and the name (with
// the visible escapes of names written into files) as plain text
// (util::markdown_literal_text), so that the page shows the name as written
// and the site reads nothing in it (no link, image, include, tag, attribute
// list, expression); then rewritten as every page of the docs folder is
// (rewrite_page), which leaves such text as it is, and guarded as a region
// of the page (guard_page_text), closed after it.
std::string home_heading(std::string_view project_name);

// Creates the section folders (with every missing parent), then writes
// `.gitignore`, `index.md` and `.vitepress/config.mts` where nothing exists
// yet (`config.mts` also not when `config.ts` exists). An existing file is
// never replaced. Files go through the safe generated-file writer: one that
// would be written through a link or outside the root is skipped with the
// writer's notice. Throws platform::IoError with the system's message when a
// folder cannot be created (nothing is written then), project::CoreError when
// a write fails, platform::Error when the template cannot be rendered.
void scaffold_site(const project::Project& project);

}  // namespace zorv::site
