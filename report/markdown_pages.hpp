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
// site's copy gives the note (util::site_page_names).
// Every text ends with one pass over its prose (code spans and fences left as
// written) that turns "{{" into "&#123;&#123;" and "<" into "&lt;", so the
// site's template compiler reads neither as markup. Never fails.
StatusPages render_markdown_pages(const ProjectStatus& status, const std::optional<std::string>& link_folder);

// The page each note has in the site's copy of the knowledge base, by the
// note's path below the knowledge folder ("/" between its names, no
// extension, as UTF-8): its served name, nothing for a note left out.
using WikiPages = std::unordered_map<std::string, std::optional<std::string>>;
// The same, with the copy's pages already named (`wiki_pages`, when given),
// instead of naming them again. Otherwise they are named kept apart from
// the module names in `taken` (those of the site's own pages, as the site's
// build names them), or, without `taken`, from those of every page of the
// docs folder.
StatusPages render_markdown_pages(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                                  const WikiPages* wiki_pages,
                                  const std::unordered_map<std::string, std::string>* taken = nullptr);

// The same four texts with "{{" and "<" of their prose escaped as above, but
// their code not marked yet: for a writer that rewrites them further (the
// site's page rewrite, which marks code last).
StatusPages render_markdown_texts(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                                  const WikiPages* wiki_pages,
                                  const std::unordered_map<std::string, std::string>* taken = nullptr);

// The same four texts as written, nothing escaped: what the site shows as
// plain text in place of a page VitePress cannot build.
StatusPages render_markdown_sources(const ProjectStatus& status, const std::optional<std::string>& link_folder,
                                    const WikiPages* wiki_pages,
                                    const std::unordered_map<std::string, std::string>* taken = nullptr);

// The Markdown report: Estado, Hallazgos and Preguntas joined by two line
// feeds, with nothing added at the end.
std::string markdown_report(const StatusPages& pages);

}  // namespace zorv::report
