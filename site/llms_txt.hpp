#pragma once
// `llms.txt` at the project root: a Markdown index that points language-model
// agents to the project's documentation (knowledge notes, the five
// documentation folders of the site, the OpenSpec specs). The list lives in
// the managed region `index`; the rest of the file belongs to the user.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.hpp"
#include "site/sidebar.hpp"

namespace zorv::site {

// Rewrites the region `index` of `llms.txt` (a new file gets a heading with
// the project name, as plain text (util::markdown_literal_text), and a
// pointer to AGENTS.md), writing only when the text
// changes. A link at `llms.txt` is skipped with a notice. Throws CoreError:
// Io for a file that cannot be read as UTF-8 text or written, Validation for
// broken region markers. `known` holds titles already taken from the notes'
// texts (see PageTitles); the other pages are read.
void write_llms_txt(const project::Project& project, const PageTitles& known = {});

// Whether a knowledge note is listed: not within `_templates` nor
// `memory/sessions` of the knowledge folder.
bool is_site_note(const std::filesystem::path& knowledge, const std::filesystem::path& note);

}  // namespace zorv::site
