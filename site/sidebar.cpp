#include "site/sidebar.hpp"

#include <algorithm>

#include "util/folder_listing.hpp"
#include "util/text_file.hpp"
#include "knowledge/frontmatter.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/note.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "util/json_writer.hpp"
#include "util/markdown_text.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

namespace {

// The status pages, in sidebar order.
constexpr SidebarRow STATUS_PAGE_ITEMS[] = {
    {"estado", "Estado", "Status"},
    {"hallazgos", "Hallazgos", "Findings"},
    {"preguntas", "Preguntas y FAQ", "Questions & FAQ"},
};

std::string_view row_title(const SidebarRow& row, bool english_titles) {
    return english_titles ? row.english : row.spanish;
}

// The first line starting with "# ", without its ending, trimmed; nothing
// when no line does.
std::optional<std::string> first_heading(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("# ")) return std::string(util::trim_unicode_ws(line.substr(2)));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return std::nullopt;
}

void throw_invalid_json_text() { throw project::CoreError::json("el sidebar contiene texto que no es UTF-8 válido"); }

}  // namespace

std::string note_title(const fs::path& page) {
    return note_title_of_text(util::read_utf8_file(page).value_or(std::string()), page);
}

std::string note_title_of_text(std::string_view text, const fs::path& page) {
    if (auto note = knowledge::parse_note(text); note && note->title) return *note->title;
    std::string_view body = text;
    if (auto parsed = knowledge::parse_frontmatter(text)) body = parsed->second;
    if (auto heading = first_heading(body)) return *heading;
    // The file name without its last extension (".md" alone keeps its name).
    return page.filename().empty() ? std::string() : platform::utf8_of(page.stem());
}

std::string PageTitles::of(const fs::path& page) const {
    if (auto found = by_path.find(platform::path_key(page)); found != by_path.end()) return found->second;
    return note_title(page);
}

std::string page_link(const fs::path& docs, const fs::path& page) {
    fs::path rel = page.lexically_relative(docs);
    if (rel.empty() || *rel.begin() == "..") rel = page;
    std::string text = platform::generic_utf8_of(rel.replace_extension());
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text == "index") {
        text.clear();
    } else if (text.ends_with("/index")) {
        text.resize(text.size() - 5);
    }
    return "/" + util::percent_encode_path(text);
}

// The items of the status group: one per status page present in `docs`.
static std::vector<SidebarItem> existing_markdown_files(const fs::path& docs, bool english_titles) {
    std::vector<SidebarItem> items;
    for (const auto& row : STATUS_PAGE_ITEMS) {
        std::string name(row.name);
        if (!platform::is_file(docs / platform::path_from_utf8(name + ".md"))) continue;
        items.push_back({std::string(row_title(row, english_titles)), "/" + name});
    }
    return items;
}

// Appends the group of the pages below `docs/folder`, sorted component by
// component (byte-wise), when there is at least one. Each item's text is the
// page's title with "<" written as "&lt;" (the theme shows it as HTML).
static void sidebar_group(std::vector<SidebarGroup>& groups, const fs::path& docs, std::string_view folder,
                          std::string_view title, bool collapsed, const PageTitles& known) {
    std::vector<fs::path> pages;
    util::walk_markdown_files(docs / platform::path_from_utf8(folder), pages);
    if (pages.empty()) return;
    // Path order compares component by component, each by its bytes.
    std::stable_sort(pages.begin(), pages.end());
    SidebarGroup group{std::string(title), collapsed, {}};
    for (const auto& page : pages) group.items.push_back({util::escape_lt(known.of(page)), page_link(docs, page)});
    groups.push_back(std::move(group));
}

std::vector<SidebarGroup> build_sidebar(const fs::path& docs, bool english_titles, const PageTitles& titles) {
    std::vector<SidebarGroup> groups;
    auto status_items = existing_markdown_files(docs, english_titles);
    if (!status_items.empty()) {
        groups.push_back({english_titles ? "Overview" : "Resumen", false, std::move(status_items)});
    }
    for (const auto& row : DOC_SECTIONS)
        sidebar_group(groups, docs, row.name, row_title(row, english_titles), false, titles);
    sidebar_group(groups, docs, "wiki", english_titles ? "Knowledge base" : "Base de conocimiento", true, titles);
    sidebar_group(groups, docs, "specs", english_titles ? "Specifications" : "Especificaciones", true, titles);
    return groups;
}

std::string write_sidebar_json(const std::vector<SidebarGroup>& groups) {
    util::JsonWriter w(throw_invalid_json_text);
    w.begin('[');
    for (const auto& group : groups) {
        w.item();
        w.begin('{');
        w.key("text");
        w.string(group.text);
        w.key("collapsed");
        w.boolean(group.collapsed);
        w.key("items");
        w.begin('[');
        for (const auto& item : group.items) {
            w.item();
            w.begin('{');
            w.key("text");
            w.string(item.text);
            w.key("link");
            w.string(item.link);
            w.end('}');
        }
        w.end(']');
        w.end('}');
    }
    w.end(']');
    return w.out;
}

}  // namespace zorv::site
