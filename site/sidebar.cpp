#include "site/sidebar.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "util/folder_listing.hpp"
#include "util/text_file.hpp"
#include "knowledge/frontmatter.hpp"
#include "knowledge/knowledge.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "site/page_rewrite.hpp"
#include "util/json_writer.hpp"
#include "util/site_pages.hpp"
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

std::string page_title(const fs::path& page) {
    return page_title_of_text(util::read_utf8_file(page).value_or(std::string()), page);
}

namespace {

// A front matter title as the site shows it: the site reads it as a line of
// Markdown, where a backslash before ASCII punctuation escapes it and is
// not shown (the copies write their notes' titles so, "a\*b\*" for "a*b*").
std::string front_matter_title_as_shown(std::string title) {
    std::size_t out = 0;
    for (std::size_t at = 0; at < title.size(); ++at) {
        const char c = title[at];
        if (c == '\\' && at + 1 < title.size()) {
            const char next = title[at + 1];
            if (std::ispunct(static_cast<unsigned char>(next))) {
                title[out++] = next;
                ++at;
                continue;
            }
        }
        title[out++] = c;
    }
    title.resize(out);
    return title;
}

// The title of `text` whose front matter was read: `frontmatter` (nothing
// when it has none or it does not parse) and the offset of its body; the
// front matter title as the site shows it when `shown`.
std::string title_of_read_text(std::string_view text, const knowledge::YamlMapping* frontmatter, std::size_t body_start,
                               const fs::path& page, bool shown) {
    if (frontmatter) {
        if (auto title = knowledge::frontmatter_string(*frontmatter, "title"))
            return shown ? front_matter_title_as_shown(std::move(*title)) : std::move(*title);
    }
    if (auto heading = first_heading(text.substr(body_start))) return shown ? heading_as_shown(*heading) : *heading;
    // The file name without its last extension (".md" alone keeps its name).
    return page.filename().empty() ? std::string() : platform::utf8_of(page.stem());
}

std::string title_of_text(std::string_view text, const fs::path& page, bool shown) {
    const auto parsed = knowledge::parse_frontmatter(text);
    if (!parsed) return title_of_read_text(text, nullptr, 0, page, shown);
    return title_of_read_text(text, &parsed->first, static_cast<std::size_t>(parsed->second.data() - text.data()), page,
                              shown);
}

}  // namespace

std::string note_title_of_text(std::string_view text, const fs::path& page) { return title_of_text(text, page, false); }

std::string page_title_of_text(std::string_view text, const fs::path& page) { return title_of_text(text, page, true); }

std::pair<std::string, std::string> note_and_page_titles(std::string_view note, std::string_view page_text,
                                                         const fs::path& path) {
    const auto parsed = knowledge::parse_frontmatter(note);
    if (!parsed) return {title_of_read_text(note, nullptr, 0, path, false), page_title_of_text(page_text, path)};
    const auto body_start = static_cast<std::size_t>(parsed->second.data() - note.data());
    std::string note_title = title_of_read_text(note, &parsed->first, body_start, path, false);
    // A page that starts with the note's whole front matter, closing line
    // and its line feed included, has the same front matter: it is not read
    // again.
    if (body_start > 0 && note[body_start - 1] == '\n' && page_text.starts_with(note.substr(0, body_start)))
        return {std::move(note_title), title_of_read_text(page_text, &parsed->first, body_start, path, true)};
    return {std::move(note_title), page_title_of_text(page_text, path)};
}

platform::PathKey PageTitles::key(const fs::path& page) {
    if constexpr (fs::path::preferred_separator == '/') {
        return platform::path_key(page);
    } else {
        return platform::path_key(fs::path(page).make_preferred());
    }
}

void PageTitles::add(const fs::path& page, std::string title) { by_path.insert_or_assign(key(page), std::move(title)); }

std::string PageTitles::of(const fs::path& page) const {
    if (auto found = by_path.find(key(page)); found != by_path.end()) return found->second;
    return note_title(page);
}

std::string PageTitles::shown_of(const fs::path& page) const {
    if (auto found = by_path.find(key(page)); found != by_path.end()) return found->second;
    return page_title(page);
}

namespace {

// plain_relative_text where a path's text is its generic form (a template,
// so that elsewhere the branch that reads it is not compiled): elsewhere the
// path is read.
template <class Path>
std::optional<std::string> plain_relative_text_of(const Path& path, const Path& folder) {
    if constexpr (std::is_same_v<typename Path::value_type, char> && Path::preferred_separator == '/') {
        const std::string& text = platform::path_key(path);
        const std::string& top = platform::path_key(folder);
        if (top.empty() || top.back() == '/' || text.size() <= top.size() + 1 || text[top.size()] != '/' ||
            text.compare(0, top.size(), top) != 0)
            return std::nullopt;
        const std::string_view rest = std::string_view(text).substr(top.size() + 1);
        for (std::size_t start = 0; start <= rest.size();) {
            const std::size_t end = std::min(rest.find('/', start), rest.size());
            const std::string_view name = rest.substr(start, end - start);
            if (name.empty() || name == "." || name == "..") return std::nullopt;
            start = end + 1;
        }
        return std::string(rest);
    } else {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> plain_relative_text(const fs::path& path, const fs::path& folder) {
    return plain_relative_text_of(path, folder);
}

void drop_extension_text(std::string& text) {
    const std::size_t name_start = text.rfind('/') + 1;  // 0 without "/"
    const std::size_t dot = text.rfind('.');
    if (dot != std::string::npos && dot > name_start) text.resize(dot);
}

std::string page_link(const fs::path& docs, const fs::path& page) {
    std::string text;
    if (auto rel = plain_relative_text(page, docs)) {
        drop_extension_text(*rel);
        text = std::move(*rel);
    } else {
        fs::path rel_path = page.lexically_relative(docs);
        if (rel_path.empty() || *rel_path.begin() == "..") rel_path = page;
        text = platform::generic_utf8_of(rel_path.replace_extension());
    }
    // A backslash there is part of a name (POSIX), percent-encoded below.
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
        items.push_back({std::string(row_title(row, english_titles)), "/" + name, {}});
    }
    return items;
}

namespace {

// The pages below one folder of the docs folder, as the tree of its folders.
struct PageFolder {
    std::string name;                                 // the folder's own name
    std::string rel;                                  // its path below the docs folder, "/" between names
    std::vector<PageFolder> folders;                  // in path order
    std::vector<fs::path> pages;                      // its own pages, in path order
    std::vector<std::pair<bool, std::size_t>> order;  // pages (false) and folders (true) in path order
    const fs::path* index = nullptr;                  // its own index.md
    bool own_part = false;                            // its pages get a part of their own
    // A range of a crowded folder's pages and subfolders: those whose names
    // start with `rel`'s last component; not a folder on disk.
    bool range = false;
};

// The address prefix of the part of `folder`'s pages, as the theme compares
// it with a page's path below the docs folder.
std::string part_prefix(const PageFolder& folder) { return folder.range ? "/" + folder.rel : "/" + folder.rel + "/"; }

// One tree of the sidebar: a top folder of the docs folder and its group.
struct PageTree {
    PageFolder root;
    std::string title;
    bool collapsed = false;
    bool by_section = false;  // every subfolder of the top gets a part of its own
};

// Files the tree of `folder` (below `docs`) from its pages sorted in path order.
void add_sidebar_page(PageFolder& root, const fs::path& page, const fs::path& folder) {
    // The names of the folders on the way from `folder` to the page.
    std::vector<std::string> way;
    if (const auto rel = plain_relative_text(page, folder)) {
        for (std::size_t start = 0, end = rel->find('/'); end != std::string::npos; end = rel->find('/', start)) {
            way.push_back(rel->substr(start, end - start));
            start = end + 1;
        }
    } else {
        const fs::path rel_path = page.lexically_relative(folder);
        const auto last = std::prev(rel_path.end());
        for (auto it = rel_path.begin(); it != last; ++it) way.push_back(platform::utf8_of(*it));
    }
    PageFolder* at = &root;
    for (const std::string& name : way) {
        // Sorted in path order, the pages of one folder follow each other.
        if (at->order.empty() || !at->order.back().first || at->folders.back().name != name) {
            at->order.push_back({true, at->folders.size()});
            at->folders.push_back({name, at->rel + "/" + name, {}, {}, {}, nullptr, false, false});
        }
        at = &at->folders.back();
    }
    at->order.push_back({false, at->pages.size()});
    at->pages.push_back(page);
}

// `len`, or less, so that the first `len` bytes of `name` end between two
// characters.
std::size_t char_boundary(const std::string& name, std::size_t len) {
    while (len > 0 && len < name.size() && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
    return len;
}

// An entry of a crowded folder on its way into a range: a page or a
// subfolder, with its name.
struct NamedEntry {
    std::string name;
    bool is_folder = false;
    std::size_t at = 0;  // in the folder's pages or folders
};

// The length of the longest start that the names of `entries[from, to)` share,
// ending between two characters.
std::size_t common_start(const std::vector<NamedEntry>& entries, std::size_t from, std::size_t to) {
    const std::string& first = entries[from].name;
    std::size_t common = first.size();
    for (std::size_t j = from + 1; j < to; ++j) {
        std::size_t n = 0;
        while (n < common && n < entries[j].name.size() && entries[j].name[n] == first[n]) ++n;
        common = n;
    }
    return char_boundary(first, common);
}

// Moves the entries `entries[from, to)` of `folder` (their names sharing the
// first `len` bytes) into `node`: those of one more character in common, when
// two or more, go to a range of their own, which takes the same treatment.
void add_name_ranges(PageFolder& node, PageFolder& folder, const std::vector<NamedEntry>& entries, std::size_t from,
                     std::size_t to, std::size_t len) {
    auto move_entry = [&](const NamedEntry& entry) {
        if (entry.is_folder) {
            node.order.push_back({true, node.folders.size()});
            node.folders.push_back(std::move(folder.folders[entry.at]));
        } else {
            node.order.push_back({false, node.pages.size()});
            node.pages.push_back(std::move(folder.pages[entry.at]));
        }
    };
    std::size_t i = from;
    while (i < to) {
        const std::string& name = entries[i].name;
        if (name.size() == len) {
            move_entry(entries[i++]);
            continue;
        }
        // Names are UTF-8 as read from the folder (an invalid byte already
        // replaced), so a whole character always follows.
        char32_t cp = 0;
        const std::size_t char_len = std::max<std::size_t>(1, util::utf8_decode(name, len, cp));
        const std::string_view next = std::string_view(name).substr(0, len + char_len);
        std::size_t end = i + 1;
        while (end < to && std::string_view(entries[end].name).starts_with(next)) ++end;
        if (end - i == 1) {
            move_entry(entries[i++]);
            continue;
        }
        const std::string prefix = name.substr(0, common_start(entries, i, end));
        node.order.push_back({true, node.folders.size()});
        PageFolder& range = node.folders.emplace_back();
        range.name = prefix + "…";
        range.rel = folder.rel + "/" + prefix;
        range.range = true;
        add_name_ranges(range, folder, entries, i, end, prefix.size());
        i = end;
    }
}

// Whether a page of a crowded folder stays out of its ranges: the folder's
// index page, which is the folder's own entry, and pages whose names start
// like it ("index.md.md"), since a range whose start the index page's path
// takes would claim that page.
bool stays_out_of_ranges(const fs::path& page) { return platform::utf8_of(page.filename()).starts_with("index.md"); }

// Divides every folder that holds more than kSidebarFolderPages pages and
// subfolders of its own (its index page aside) into ranges by the start of
// their names, so that each range can have a part of its own. The theme tells
// parts apart by the start of a page's path, so a range is always the pages
// and subfolders whose names begin with a given text. `pages_only`: only the
// folder's own pages are divided, its subfolders stay entries of their own
// (the knowledge base, whose subfolders are its sections).
void divide_crowded_folders(PageFolder& folder, bool pages_only) {
    for (auto& sub : folder.folders) divide_crowded_folders(sub, false);
    std::vector<NamedEntry> entries;
    std::vector<std::pair<bool, std::size_t>> kept;  // entries that stay as they are, in path order
    for (const auto& [is_folder, i] : folder.order) {
        if (is_folder) {
            if (pages_only) {
                kept.push_back({true, i});
            } else {
                entries.push_back({folder.folders[i].name, true, i});
            }
        } else if (stays_out_of_ranges(folder.pages[i])) {
            kept.push_back({false, i});
        } else {
            entries.push_back({platform::utf8_of(folder.pages[i].filename()), false, i});
        }
    }
    if (entries.size() <= kSidebarFolderPages) return;

    // Byte order, the order in which the entries of a range follow each other.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const NamedEntry& a, const NamedEntry& b) { return a.name < b.name; });
    // The folder's new listing: what stays as it is, then its entries by
    // name. All of them starting alike is one range that divides nothing:
    // the listing starts one character further.
    PageFolder top;
    for (const auto& [is_folder, i] : kept) {
        if (is_folder) {
            top.order.push_back({true, top.folders.size()});
            top.folders.push_back(std::move(folder.folders[i]));
        } else {
            top.order.push_back({false, top.pages.size()});
            top.pages.push_back(std::move(folder.pages[i]));
        }
    }
    add_name_ranges(top, folder, entries, 0, entries.size(), common_start(entries, 0, entries.size()));
    folder.pages = std::move(top.pages);
    folder.folders = std::move(top.folders);
    folder.order = std::move(top.order);
}

// Fixes the `index` pointers once the tree no longer grows.
void find_sidebar_indexes(PageFolder& folder) {
    for (const auto& page : folder.pages)
        if (page.filename() == "index.md") folder.index = &page;
    for (auto& sub : folder.folders) find_sidebar_indexes(sub);
}

// Decides which subfolders get a part of their own: where a folder would list
// more than kSidebarFolderPages entries, its largest subfolders go to parts
// of their own (each then one entry of its listing) until it lists no more,
// or none is left. `all_parts`: every subfolder gets one.
std::size_t divide_sidebar_folder(PageFolder& folder, bool all_parts) {
    std::size_t shown = folder.pages.size();
    std::vector<std::pair<std::size_t, std::size_t>> sizes;  // (entries, folder) of the subfolders
    for (std::size_t i = 0; i < folder.folders.size(); ++i) {
        const std::size_t size = divide_sidebar_folder(folder.folders[i], false);
        if (all_parts) {
            folder.folders[i].own_part = true;
            shown += 1;
        } else {
            sizes.push_back({size, i});
            shown += size;
        }
    }
    // The largest first; the earlier in path order among equals.
    std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [size, i] : sizes) {
        // A subfolder shown by one entry anyway gains nothing by a part.
        if (shown <= kSidebarFolderPages || size <= 1) break;
        folder.folders[i].own_part = true;
        shown = shown - size + 1;
    }
    return shown;
}

// The most folders and ranges, one inside the other, whose listings a part
// shows: the theme shows an entry's own entries only down to the fifth
// level, the group being the first.
constexpr std::size_t kSidebarWayLevels = 4;

// The first page that the listing of `folder` shows (of its own or of a
// subfolder without a part of its own); adds the subfolders with a part of
// their own that it shows to `below`, in path order.
template <typename Folder>
const fs::path* first_listed_page(Folder& folder, std::vector<Folder*>& below) {
    const fs::path* first = nullptr;
    for (const auto& [is_folder, i] : folder.order) {
        if (!is_folder) {
            if (!first) first = &folder.pages[i];
            continue;
        }
        Folder& sub = folder.folders[i];
        if (sub.own_part) {
            below.push_back(&sub);
        } else if (const fs::path* page = first_listed_page(sub, below); !first) {
            first = page;
        }
    }
    return first;
}

// The page that the entry of a folder with a part of its own leads to, and
// the folder whose part lists that page: its index page, else the first page
// its listing shows, else the same for the nearest subfolder that lists one
// (the fewest levels down, the first in path order among as many).
struct Landing {
    const fs::path* page = nullptr;
    const PageFolder* part = nullptr;
    std::size_t levels = 0;  // from the folder down to `part`
};

Landing landing_of(const PageFolder& folder) {
    std::vector<const PageFolder*> level = {&folder};
    for (std::size_t levels = 0; !level.empty(); ++levels) {
        std::vector<const PageFolder*> below;
        for (const PageFolder* at : level) {
            if (at->index) return {at->index, at, levels};
            if (const fs::path* page = first_listed_page(*at, below)) return {page, at, levels};
        }
        level = std::move(below);
    }
    return {};  // a folder without pages has no entry
}

// A part shows the listing of a folder on its way only where the folder's
// entry leads to a page of that part: so a folder must reach the page its
// entry leads to within the levels a part shows. Where a folder's entry would
// lead further down, the folder (else, for a top folder, the subfolder that
// entry leads through) is listed within the listing above it instead of
// having a part. `keep`: `folder` keeps its part (a section of the
// knowledge base).
void shorten_landings(PageFolder& folder, bool keep) {
    for (auto& sub : folder.folders) shorten_landings(sub, false);
    if (!folder.own_part) return;
    while (landing_of(folder).levels >= kSidebarWayLevels) {
        if (!keep) {
            folder.own_part = false;
            return;
        }
        std::vector<PageFolder*> below;
        first_listed_page(folder, below);
        below.front()->own_part = false;
    }
}

class SidebarBuilder {
public:
    SidebarBuilder(const fs::path& docs, const PageTitles& titles) : docs_(docs), titles_(titles) {}

    // Each page's entry is made once: the same entries stand in many parts.
    SidebarItem page_item(const fs::path& page) const {
        auto [at, added] = items_.try_emplace(platform::path_key(page));
        if (added) at->second = {util::escape_lt(titles_.shown_of(page)), page_link(docs_, page), {}};
        return at->second;
    }

    // The entry of a folder or range with a part of its own: its index page,
    // else its name leading to a page whose part shows its listing.
    SidebarItem folder_item(const PageFolder& folder) const {
        if (folder.index) return page_item(*folder.index);
        return {util::escape_lt(folder.name), page_link(docs_, *landing_of(folder).page), {}};
    }

    // The group of `tree` for the pages of the last folder of `way` (the
    // folders with a part of their own, from the top down; none for the pages
    // of no such folder). Nothing when the tree has no page.
    std::optional<SidebarGroup> group(const PageTree& tree, const std::vector<const PageFolder*>& way) const {
        SidebarGroup group{tree.title, tree.collapsed, {}};
        // A page of a section is shown its own section only; the other
        // sections are one step away, on the pages of no section.
        if (tree.by_section && !way.empty()) {
            group.items.push_back(way_down(way, 0));
        } else {
            listing(tree.root, false, way, 0, group.items);
        }
        if (group.items.empty()) return std::nullopt;
        return group;
    }

private:
    // The entries of `folder` in path order: its pages and those of the
    // subfolders without a part of their own, and an entry for each subfolder
    // with one. The entry of the subfolder `way[at]` holds the way on down.
    void listing(const PageFolder& folder, bool skip_index, const std::vector<const PageFolder*>& way, std::size_t at,
                 std::vector<SidebarItem>& out) const {
        for (const auto& [is_folder, i] : folder.order) {
            if (!is_folder) {
                if (!skip_index || &folder.pages[i] != folder.index) out.push_back(page_item(folder.pages[i]));
                continue;
            }
            const PageFolder& sub = folder.folders[i];
            if (!sub.own_part) {
                listing(sub, false, way, at, out);
            } else if (at < way.size() && way[at] == &sub) {
                out.push_back(way_down(way, at));
            } else {
                out.push_back(folder_item(sub));
            }
        }
    }

    // The entries of `way`, each as its first and last level. The first
    // folder is an entry of its own, and so is each folder whose listing this
    // part shows (the last, and those whose entry leads to a page of this
    // part); a folder whose listing it does not show is one entry with the
    // folders after it down to the next one it shows, named by their path
    // ("drivers/net/wireless").
    // A way of more entries than the theme shows starts with one entry for
    // its first folders, named by the path from the top folder.
    std::vector<std::pair<std::size_t, std::size_t>> way_entries(const std::vector<const PageFolder*>& way) const {
        std::vector<std::pair<std::size_t, std::size_t>> entries;
        bool joining = false;  // the last entry takes the next folder too
        for (std::size_t at = 0; at < way.size(); ++at) {
            const bool shown = at + 1 == way.size() || landing_of(*way[at]).part == way.back();
            if (joining) {
                entries.back().second = at;
                joining = !shown;
            } else {
                entries.push_back({at, at});
                joining = at > 0 && !shown;
            }
        }
        if (entries.size() > kSidebarWayLevels) {
            const std::size_t merged = entries.size() - kSidebarWayLevels;
            entries[merged].first = 0;
            entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(merged));
        }
        return entries;
    }

    // The entry of `way` that holds `way[at]`, and what it holds: at the end
    // of the way, the last folder's own listing; on the way, the last
    // folder's whole listing, the next entry in it, where this part shows it,
    // else the next entry alone.
    SidebarItem way_down(const std::vector<const PageFolder*>& way, std::size_t at) const {
        const auto entries = way_entries(way);
        const auto entry =
            *std::find_if(entries.begin(), entries.end(), [&](const auto& levels) { return levels.second >= at; });
        const PageFolder& last = *way[entry.second];
        SidebarItem item;
        if (entry.first == entry.second) {
            item = folder_item(last);
        } else {
            const std::string& start = way[entry.first]->rel;
            std::string text = last.rel.substr(start.rfind('/') + 1);
            if (last.range) text += "…";
            item = {util::escape_lt(text), folder_item(last).link, {}};
        }
        if (entry.second + 1 < way.size() && landing_of(last).part != way.back()) {
            item.items.push_back(way_down(way, entry.second + 1));
        } else {
            listing(last, true, way, entry.second + 1, item.items);
        }
        return item;
    }

    const fs::path& docs_;
    const PageTitles& titles_;
    mutable std::unordered_map<platform::PathKey, SidebarItem> items_;
};

// The tree of `pages`, the pages below `docs/folder`.
PageTree sidebar_page_tree(const fs::path& docs, std::vector<fs::path> pages, std::string_view folder,
                           std::string_view title, bool collapsed, bool by_section) {
    PageTree tree{{std::string(folder), std::string(folder), {}, {}, {}, nullptr, false, false},
                  std::string(title),
                  collapsed,
                  by_section};
    const fs::path top = docs / platform::path_from_utf8(folder);
    // Path order compares component by component, each by its bytes: the
    // order in which a walk lists them already.
    if (!std::is_sorted(pages.begin(), pages.end())) std::stable_sort(pages.begin(), pages.end());
    for (const auto& page : pages) add_sidebar_page(tree.root, page, top);
    divide_crowded_folders(tree.root, by_section);
    find_sidebar_indexes(tree.root);
    divide_sidebar_folder(tree.root, by_section);
    for (auto& sub : tree.root.folders) shorten_landings(sub, by_section);
    return tree;
}

std::size_t sidebar_page_count(const PageFolder& folder) {
    std::size_t count = folder.pages.size();
    for (const auto& sub : folder.folders) count += sidebar_page_count(sub);
    return count;
}

// The groups of the pages below the last folder of `way`.
std::vector<SidebarGroup> sidebar_part_groups(const SidebarBuilder& builder,
                                              const std::vector<SidebarItem>& status_items, bool english_titles,
                                              const std::vector<PageTree>& trees, const PageTree* way_tree,
                                              const std::vector<const PageFolder*>& way) {
    std::vector<SidebarGroup> groups;
    if (!status_items.empty()) groups.push_back({english_titles ? "Overview" : "Resumen", false, status_items});
    const std::vector<const PageFolder*> no_way;
    for (const auto& tree : trees) {
        if (auto group = builder.group(tree, &tree == way_tree ? way : no_way)) groups.push_back(std::move(*group));
    }
    return groups;
}

// A page and the part whose listing shows it.
struct ListedPage {
    const fs::path* page;
    std::size_t part;
};

// Adds a part for each folder below `folder` that has one of its own, and
// notes for each page the part that lists it (`part`: that of `folder`).
void add_sidebar_parts(Sidebar& sidebar, const SidebarBuilder& builder, const std::vector<SidebarItem>& status_items,
                       bool english_titles, const std::vector<PageTree>& trees, const PageTree& tree,
                       const PageFolder& folder, std::size_t part, std::vector<const PageFolder*>& way,
                       std::vector<ListedPage>& listed) {
    for (const auto& page : folder.pages) listed.push_back({&page, part});
    for (const auto& sub : folder.folders) {
        std::size_t sub_part = part;
        if (sub.own_part) {
            way.push_back(&sub);
            sub_part = sidebar.parts.size();
            sidebar.parts.push_back(
                {part_prefix(sub), sidebar_part_groups(builder, status_items, english_titles, trees, &tree, way)});
        }
        add_sidebar_parts(sidebar, builder, status_items, english_titles, trees, tree, sub, sub_part, way, listed);
        if (sub.own_part) way.pop_back();
    }
}

// The top folders of the docs folder that have a group, in sidebar order.
std::vector<std::string_view> sidebar_folders() {
    std::vector<std::string_view> folders;
    for (const auto& row : DOC_SECTIONS) folders.push_back(row.name);
    folders.push_back("wiki");
    folders.push_back("specs");
    return folders;
}

// The part the theme picks for the page at `path` ("/" and its path below the
// docs folder): of the prefixes that the path starts with, the one with the
// most "/", the first in the file among as many. Written in the order of
// `order_sidebar_parts`, that is the longest.
// Looks texts up by views.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using PartsByPrefix = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

std::optional<std::size_t> part_picked(const PartsByPrefix& parts, const std::string& path) {
    for (std::size_t len = path.size(); len > 0; --len) {
        if (auto at = parts.find(std::string_view(path).substr(0, len)); at != parts.end()) return at->second;
    }
    return std::nullopt;
}

// Gives each page that the theme would show another part than the one that
// lists it (a folder's index page whose path starts like a range of its own
// pages: "index.md" and the range "in…") a part of its own, keyed by its whole
// path. Shorter paths first: a page's key is the start of longer ones.
void give_misplaced_pages_a_part(Sidebar& sidebar, const fs::path& docs, const std::vector<ListedPage>& listed) {
    PartsByPrefix parts;
    for (std::size_t i = 0; i < sidebar.parts.size(); ++i) parts.emplace(sidebar.parts[i].prefix, i);
    std::vector<std::pair<std::string, std::size_t>> paths;
    for (const auto& [page, part] : listed) {
        auto rel = plain_relative_text(*page, docs);
        paths.push_back(
            {"/" + (rel ? std::move(*rel) : platform::generic_utf8_of(page->lexically_relative(docs))), part});
    }
    std::stable_sort(paths.begin(), paths.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
    for (const auto& [path, part] : paths) {
        if (part_picked(parts, path) == part) continue;
        // Parts are copied whole: the page's own part, as the theme reads it.
        if (parts.emplace(path, sidebar.parts.size()).second)
            sidebar.parts.push_back({path, sidebar.parts[part].groups});
    }
}

// Puts the parts in the order the theme tries them, so that its sort of the
// prefixes on every page finds them sorted: the most folders first; among as
// many, by prefix, a prefix after those that start with it (a range before its
// folder). "/" comes last.
void order_sidebar_parts(Sidebar& sidebar) {
    std::sort(sidebar.parts.begin(), sidebar.parts.end(), [](const SidebarPart& a, const SidebarPart& b) {
        const auto folders_a = std::count(a.prefix.begin(), a.prefix.end(), '/');
        const auto folders_b = std::count(b.prefix.begin(), b.prefix.end(), '/');
        if (folders_a != folders_b) return folders_a > folders_b;
        const auto [at_a, at_b] = std::mismatch(a.prefix.begin(), a.prefix.end(), b.prefix.begin(), b.prefix.end());
        if (at_a == a.prefix.end()) return false;  // a is b or starts it
        if (at_b == b.prefix.end()) return true;
        return static_cast<unsigned char>(*at_a) < static_cast<unsigned char>(*at_b);
    });
}

}  // namespace

Sidebar build_sidebar(const fs::path& docs, bool english_titles, const PageTitles& titles) {
    std::vector<fs::path> pages;
    // A missing or unreadable folder has no page.
    for (std::string_view folder : sidebar_folders())
        util::walk_markdown_files(docs / platform::path_from_utf8(folder), pages);
    return build_sidebar_of(docs, std::move(pages), english_titles, titles);
}

Sidebar build_sidebar_of(const fs::path& docs, std::vector<fs::path> pages, bool english_titles,
                         const PageTitles& titles) {
    Sidebar sidebar;
    const auto status_items = existing_markdown_files(docs, english_titles);
    const auto folders = sidebar_folders();
    std::vector<std::vector<fs::path>> pages_of(folders.size());
    for (auto& page : pages) {
        // The top folder of the page; nothing for a page of the docs folder itself.
        std::string rel_text;
        std::string top;
        if (auto rel = plain_relative_text(page, docs)) {
            const std::size_t slash = rel->find('/');
            if (slash == std::string::npos) continue;
            top = rel->substr(0, slash);
            rel_text = std::move(*rel);
        } else {
            const fs::path rel_path = page.lexically_relative(docs);
            if (rel_path.empty() || std::distance(rel_path.begin(), rel_path.end()) < 2) continue;
            rel_text = platform::generic_utf8_of(rel_path);
            top = platform::generic_utf8_of(*rel_path.begin());
        }
        // VitePress has no page for a file whose name holds a backslash
        // (POSIX): it shows its not-found page there, and a build stops on
        // the file.
        if (rel_text.find('\\') != std::string::npos) continue;
        // Nor for a page in a folder its build never looks into
        // ("guides/node_modules/x.md") or below a hidden name.
        if (util::site_build_passes_over(rel_text)) continue;
        const auto at = std::find(folders.begin(), folders.end(), top);
        if (at != folders.end()) pages_of[at - folders.begin()].push_back(std::move(page));
    }
    std::vector<PageTree> trees;
    for (std::size_t i = 0; i < std::size(DOC_SECTIONS); ++i) {
        trees.push_back(sidebar_page_tree(docs, std::move(pages_of[i]), folders[i],
                                          row_title(DOC_SECTIONS[i], english_titles), false, false));
    }
    trees.push_back(sidebar_page_tree(docs, std::move(pages_of[folders.size() - 2]), "wiki",
                                      english_titles ? "Knowledge base" : "Base de conocimiento", true, true));
    trees.push_back(sidebar_page_tree(docs, std::move(pages_of[folders.size() - 1]), "specs",
                                      english_titles ? "Specifications" : "Especificaciones", true, false));

    sidebar.pages = status_items.size();
    for (const auto& tree : trees) sidebar.pages += sidebar_page_count(tree.root);
    const SidebarBuilder builder(docs, titles);
    sidebar.parts.push_back({"/", sidebar_part_groups(builder, status_items, english_titles, trees, nullptr, {})});
    std::vector<const PageFolder*> way;
    std::vector<ListedPage> listed;
    for (const auto& tree : trees)
        add_sidebar_parts(sidebar, builder, status_items, english_titles, trees, tree, tree.root, 0, way, listed);
    if (sidebar.parts.size() > 1) give_misplaced_pages_a_part(sidebar, docs, listed);
    order_sidebar_parts(sidebar);
    return sidebar;
}

namespace {

void write_sidebar_item(util::JsonWriter& w, const SidebarItem& item) {
    w.item();
    w.begin('{');
    w.key("text");
    w.string(item.text);
    w.key("link");
    w.string(item.link);
    if (!item.items.empty()) {
        w.key("items");
        w.begin('[');
        for (const auto& sub : item.items) write_sidebar_item(w, sub);
        w.end(']');
    }
    w.end('}');
}

void write_sidebar_groups(util::JsonWriter& w, const std::vector<SidebarGroup>& groups) {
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
        for (const auto& item : group.items) write_sidebar_item(w, item);
        w.end(']');
        w.end('}');
    }
    w.end(']');
}

}  // namespace

std::string write_sidebar_json(const std::vector<SidebarGroup>& groups) {
    util::JsonWriter w(throw_invalid_json_text);
    write_sidebar_groups(w, groups);
    return w.out;
}

std::string write_sidebar_json(const Sidebar& sidebar) {
    if (sidebar.parts.empty()) return "[]";
    if (sidebar.parts.size() == 1) return write_sidebar_json(sidebar.parts.front().groups);
    util::JsonWriter w(throw_invalid_json_text);
    w.begin('{');
    for (const auto& part : sidebar.parts) {
        w.key(part.prefix);
        write_sidebar_groups(w, part.groups);
    }
    w.end('}');
    return w.out;
}

}  // namespace zorv::site
