#pragma once
// Regenerating the site content under the docs folder (generated wiki and
// specs folders, sidebar, llms.txt).
//
// Not written yet: both operations write nothing and succeed, so `init` can
// call them at the places where the site content is produced.
#include "project/project.hpp"

namespace zorv::site {

// Regenerates the generated site content of the project.
void site_sync(const project::Project& project);

// Writes `llms.txt` in the docs folder when its text changed.
void write_llms_txt(const project::Project& project);

}  // namespace zorv::site
