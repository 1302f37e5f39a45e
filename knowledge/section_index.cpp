#include "knowledge/section_index.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "knowledge/frontmatter.hpp"
#include "project/managed.hpp"
#include "knowledge/note.hpp"
#include "util/folder_listing.hpp"
#include "util/link_text.hpp"
#include "util/markdown_text.hpp"
#include "util/text_escape.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace zorv::knowledge {

namespace fs = std::filesystem;

const std::array<IndexSection, 8> INDEX_SECTIONS = {{
    {"modules", "Módulos"},
    {"features", "Funcionalidades"},
    {"findings", "Hallazgos"},
    {"tests", "Reportes de tests"},
    {"specs", "Cumplimiento de specs"},
    {"glossary", "Glosario"},
    {"decisions", "Decisiones"},
    {"faq", "Preguntas frecuentes"},
}};

namespace {

constexpr std::string_view kRegion = "index";

// One listed note.
struct SectionIndexEntry {
    std::string stem;                        // file name without ".md"
    std::string title;                       // front-matter title, else the stem
    std::optional<std::string> description;  // "severity · state" when the note has a severity
};

// ---------------------------------------------------------------------------

std::string new_page_text(const IndexSection& section) {
    return fmt::format("---\nid: moc-{}\ntype: moc\ntitle: {}\nstatus: draft\n---\n\n# {}\n", section.folder,
                       section.title, section.title);
}

SectionIndexEntry read_entry(const fs::path& path, std::string stem) {
    SectionIndexEntry entry;
    entry.title = stem;
    entry.stem = std::move(stem);
    std::optional<std::string> text;
    try {
        text = platform::read_file_if_exists(path);
    } catch (const platform::IoError&) {
    }
    if (!text || !util::is_valid_utf8(*text)) return entry;
    auto note = parse_note(*text);
    if (!note) return entry;
    if (note->title) entry.title = *note->title;
    if (auto severity = frontmatter_string(note->frontmatter, "severity")) {
        auto state = frontmatter_string(note->frontmatter, "state");
        entry.description = fmt::format("{} · {}", *severity, state ? *state : "open");
    }
    return entry;
}

// The section's entries, sorted by file name byte by byte; empty when the
// folder cannot be listed.
std::vector<SectionIndexEntry> list_section(const fs::path& folder) {
    const std::vector<std::string> names = platform::list_folder_sorted_if_possible(folder);
    std::vector<SectionIndexEntry> entries;
    for (const auto& name : names) {
        if (!name.ends_with(".md") || name == SECTION_INDEX_PAGE) continue;
        // A note whose name cannot be shown, or that the system refuses, can be neither read nor linked.
        if (util::left_out_for_name(folder, name)) continue;
        entries.push_back(read_entry(folder / platform::path_from_utf8(name), name.substr(0, name.size() - 3)));
    }
    return entries;
}

// Whether the readers of wikilinks (`check`, the graph, the site) would read
// `stem` as a wikilink's target otherwise than as the file's name: they end
// the target at a "|" (the graph and the site at a "#" too), and a "[" or
// "]" can open or close the link. A backslash is a character of the name
// to all of them, and the site takes none in a relative link. Nor can a
// wikilink carry a character that must be escaped in the list (a tab, a
// line feed, a control character, a zero-width space): escaped, it names
// another file.
bool wikilink_cannot_name(std::string_view stem) {
    return stem.find_first_of("|#[]") != std::string_view::npos ||
           util::escape_control_and_zero_width_chars(stem) != stem;
}

// `stem` as the target of a relative Markdown link: percent-encoded
// (util::percent_encode_path), and so is every other character that the
// list escapes, so that nothing in the target can end the line or hide.
std::string link_target_of(std::string_view stem) {
    std::string out;
    for (std::size_t pos = 0; pos < stem.size();) {
        char32_t cp = 0;
        const std::size_t length = std::max<std::size_t>(1, util::utf8_decode(stem, pos, cp));
        const std::string_view character = stem.substr(pos, length);
        if (util::escape_control_and_zero_width_chars(character) == character) {
            out += util::percent_encode_path(character);
        } else {
            for (const char byte : character) out += fmt::format("%{:02X}", static_cast<unsigned char>(byte));
        }
        pos += length;
    }
    return out;
}

std::string list_text(const IndexSection& section, const std::vector<SectionIndexEntry>& entries, bool relative) {
    std::string out;
    for (const auto& e : entries) {
        // A name a wikilink cannot carry is linked as in the relative style,
        // its file name percent-encoded.
        const std::string stem = util::escape_control_and_zero_width_chars(e.stem);
        const bool markdown = relative || wikilink_cannot_name(e.stem);
        // File names and front-matter texts may hold line breaks: escaped, they
        // cannot end the list item or the region. A title stays inside its
        // link, and outside code spans a "<" in it can neither open nor close
        // an element of the site's page; descriptions are text throughout. A
        // link target carries the file name percent-encoded, so a space, "#"
        // or ")" cannot cut it.
        const std::string title =
            util::link_text(util::escape_control_and_zero_width_chars(e.title),
                            markdown ? util::LinkSyntax::Markdown : util::LinkSyntax::Wikilink, true);
        // A wikilink's target is trimmed before its ".md" is dropped: a name
        // ending in white space ("final .md") keeps its extension, so that
        // the trimming leaves the name whole.
        const std::string_view extension = util::rtrim_unicode_ws(stem).size() == stem.size() ? "" : ".md";
        std::string link = markdown ? fmt::format("[{}](./{}.md)", title, link_target_of(e.stem))
                                    : fmt::format("[[{}/{}{}|{}]]", section.folder, stem, extension, title);
        out += e.description ? fmt::format("- {} — {}\n", link,
                                           util::escape_lt(util::escape_control_and_zero_width_chars(*e.description)))
                             : fmt::format("- {}\n", link);
    }
    return std::string(util::rtrim_unicode_ws(out));
}

}  // namespace

bool is_section_index_page(const fs::path& knowledge, const fs::path& path) {
    if (path.filename() != platform::path_from_utf8(SECTION_INDEX_PAGE)) return false;
    const fs::path rel = path.lexically_normal().lexically_relative(knowledge.lexically_normal());
    auto it = rel.begin();
    if (it == rel.end()) return false;
    const fs::path folder = *it;
    if (++it == rel.end() || *it != platform::path_from_utf8(SECTION_INDEX_PAGE) || ++it != rel.end()) return false;
    return std::any_of(INDEX_SECTIONS.begin(), INDEX_SECTIONS.end(),
                       [&](const IndexSection& section) { return folder == platform::path_from_utf8(section.folder); });
}

std::vector<std::string> write_section_indexes(const fs::path& root, std::string_view knowledge_dir,
                                               std::string_view links_style) {
    const bool relative = links_style == "relative";
    const fs::path knowledge = root / platform::path_from_utf8(knowledge_dir);
    std::vector<std::string> written;
    for (const auto& section : INDEX_SECTIONS) {
        const fs::path folder = knowledge / platform::path_from_utf8(section.folder);
        auto entries = list_section(folder);
        if (entries.empty()) continue;
        std::string list = list_text(section, entries, relative);

        const fs::path page = folder / platform::path_from_utf8(SECTION_INDEX_PAGE);
        const std::string creation = new_page_text(section);
        auto update = project::update_managed_region_file(root, page, kRegion, list,
                                                          {.creation_text = creation, .is_locked = is_locked_note});
        if (update.outcome == project::ManagedFileOutcome::Written) written.push_back(std::move(update.display));
    }
    return written;
}

}  // namespace zorv::knowledge
