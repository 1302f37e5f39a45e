#pragma once
// The status record as Markdown pages: the dashboard block of the site's
// index page and the pages Estado, Hallazgos and Preguntas, which the site
// publishes and the Markdown report joins.
#include <optional>
#include <string>
#include <unordered_map>

#include "report/status.hpp"

namespace zorv::report {

struct StatusPages {
    std::string dashboard;
    std::string estado;
    std::string hallazgos;
    std::string preguntas;
};

// Renders the four texts. With `link_folder`, finding titles whose note lies
// under the knowledge folder link to "/<link_folder>/<page>", the page the
// site's copy gives the note (util::site_page_names), kept apart from the
// module names in `taken` (those of the site's own pages, as the site's
// build names them); without `taken`, from those of every page of the docs
// folder.
// Every text ends with one pass over its prose (code spans and fences left as
// written) that turns "{{" into "&#123;&#123;" and "<" into "&lt;", so the
// site's template compiler reads neither as markup. Never fails.
StatusPages render_markdown_pages(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                                  const std::unordered_map<std::string, std::string>* taken = nullptr);

// The Markdown report: Estado, Hallazgos and Preguntas joined by two line
// feeds, with nothing added at the end.
std::string markdown_report(const StatusPages& pages);

}  // namespace zorv::report
