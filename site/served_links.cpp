#include "site/served_links.hpp"

#include <algorithm>

#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/markdown_text.hpp"
#include "util/site_pages.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace fs = std::filesystem;

// The rules of this file, in a namespace of their own: the build may join
// it with the other files of the folder.
namespace served {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_ascii_punctuation(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

// A link destination as the site's Markdown reader takes it: backslash
// escapes of punctuation undone. Nothing when it holds what looks like a
// character reference, which that reader decodes.
std::optional<std::string> destination_text(std::string_view written) {
    std::string out;
    for (std::size_t pos = 0; pos < written.size(); ++pos) {
        const char c = written[pos];
        if (c == '\\' && pos + 1 < written.size() && is_ascii_punctuation(written[pos + 1])) {
            out += written[++pos];
            continue;
        }
        if (c == '&') {
            std::size_t end = pos + 1;
            if (end < written.size() && written[end] == '#') ++end;
            while (end < written.size() && (is_letter(written[end]) || is_digit(written[end]))) ++end;
            if (end < written.size() && written[end] == ';' && end > pos + 1) return std::nullopt;
        }
        out += c;
    }
    return out;
}

// The destination as the reader writes it into the page: every byte but
// letters, digits and ";/?:@&=+$,-_.!~*'()#" percent-encoded, escapes
// already there ("%20") kept.
std::string encoded_href(std::string_view destination) {
    static constexpr std::string_view kKept = ";/?:@&=+$,-_.!~*'()#";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t pos = 0; pos < destination.size(); ++pos) {
        const char c = destination[pos];
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' && pos + 2 < destination.size() && is_hex_digit(destination[pos + 1]) &&
            is_hex_digit(destination[pos + 2])) {
            out += destination.substr(pos, 3);
            pos += 2;
        } else if (is_letter(c) || is_digit(c) || (u < 0x80 && kKept.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    return out;
}

// The part of an href before its query or fragment.
std::string_view before_query(std::string_view href) {
    std::size_t end = 0;
    while (end < href.size() && href[end] != '?' && href[end] != '#') ++end;
    return href.substr(0, end);
}

// Whether `text` starts with `word` in any case.
bool starts_with_nocase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[i]) != word[i]) return false;
    }
    return true;
}

// The link VitePress records for the dead-link check from an href of the
// site: "…/index.md" (any case, any character for the ".") as its folder,
// else ".md" -> "" (clean URLs) or ".html", and ".html" added without
// clean URLs unless it ends in "/"; then a final ".html" dropped.
std::string recorded_link(std::string_view href, bool clean_urls) {
    std::string url;
    bool index = false;
    // The greedy "(^|.*/)index.md(#?.*)$": the last "/" that "index", one
    // character and "md" follow.
    for (std::size_t slash = href.rfind('/'); slash != std::string_view::npos;
         slash = slash == 0 ? std::string_view::npos : href.rfind('/', slash - 1)) {
        const std::string_view rest = href.substr(slash + 1);
        if (starts_with_nocase(rest, "index") && rest.size() >= 8 && starts_with_nocase(rest.substr(6), "md")) {
            url = std::string(href.substr(0, slash + 1)) + std::string(rest.substr(8));
            index = true;
            break;
        }
    }
    if (!index) {
        std::string clean(before_query(href));
        if (clean.ends_with(".md")) {
            clean.resize(clean.size() - 3);
            if (!clean_urls) clean += ".html";
        }
        if (!clean_urls && !clean.ends_with(".html") && !clean.ends_with('/')) clean += ".html";
        // The query and fragment as the URL parser keeps them: an empty one goes.
        const std::size_t query = href.find('?');
        const std::size_t hash = href.find('#');
        std::string search;
        if (query != std::string_view::npos && (hash == std::string_view::npos || query < hash)) {
            search = href.substr(query, hash == std::string_view::npos ? std::string_view::npos : hash - query);
            if (search == "?") search.clear();
        }
        std::string fragment = hash == std::string_view::npos ? std::string() : std::string(href.substr(hash));
        if (fragment == "#") fragment.clear();
        url = clean + search + fragment;
    }
    if (url.ends_with(".html")) url.resize(url.size() - 5);
    return url;
}

// Whether `path` (decoded, below a folder) is a plain relative path to look a
// file up by: no empty, "." or ".." names, no "\", ":" or control character.
bool plain_relative_path(std::string_view path) {
    if (path.empty()) return false;
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
    }
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

bool is_file_below(const fs::path& folder, std::string_view path) {
    return plain_relative_path(path) && platform::is_file(folder / platform::path_from_utf8(std::string(path)));
}

// The page the dead-link check looks for from an href of the site, as its
// path below the docs folder; nothing when its decoding fails the build.
std::optional<std::string> checked_page(std::string_view href, bool clean_urls) {
    std::string url(before_query(recorded_link(href, clean_urls)));
    if (url.ends_with(".html")) {
        url.resize(url.size() - 5);
    } else if (url.ends_with(".md")) {
        url.resize(url.size() - 3);
    }
    if (url.ends_with('/')) url += "index";
    return util::percent_decoded(std::string_view(url).substr(1));
}

// Whether `written` (a link's path, "/…") holds only letters, digits, "/",
// "-", "_" and "~", and no "index" in any case: such a path needs no
// decoding nor encoding, has no extension, query or fragment, and no name
// the dead-link check takes for a folder's index.
bool plain_page_path(std::string_view written) {
    for (char c : written) {
        if (!(is_letter(c) || is_digit(c) || c == '/' || c == '-' || c == '_' || c == '~')) return false;
    }
    for (std::size_t at = 0; at < written.size(); ++at) {
        if (lower(written[at]) == 'i' && starts_with_nocase(written.substr(at), "index")) return false;
    }
    return true;
}

// The site path of the renamed copy whose source is `key` ("wiki/x.html"
// for the note "x.html", served as "/wiki/x~2Ehtml"), with the query and
// fragment of `written` after it; nothing when no copy of that source was
// renamed.
std::optional<std::string> renamed_copy_path(std::string_view key, std::string_view written, const ServedSite& site) {
    const std::size_t slash = key.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto folder = site.renamed.find(std::string(key.substr(0, slash)));
    if (folder == site.renamed.end()) return std::nullopt;
    const auto page = folder->second.find(std::string(key.substr(slash + 1)));
    if (page == folder->second.end()) return std::nullopt;
    std::string led = "/" + folder->first + "/" + util::percent_encode_path(page->second);
    const std::size_t suffix = written.find_first_of("?#");
    if (suffix != std::string_view::npos) led += written.substr(suffix);
    return led;
}

// The site path of the copied page that a link's `href` names by its
// source's file ("/wiki/x.html.md" for the note "x.html", served as
// "x~2Ehtml"), with the query and fragment of `written` after it; nothing
// when it names no renamed copy so.
std::optional<std::string> renamed_copy_link(std::string_view href, std::string_view written, const ServedSite& site) {
    const std::string_view path = before_query(href);
    if (path.size() < 5 || !path.ends_with(".md")) return std::nullopt;
    const auto decoded = util::percent_decoded(path.substr(1, path.size() - 4));
    if (!decoded) return std::nullopt;
    return renamed_copy_path(*decoded, written, site);
}

bool serves_page(std::string_view page, const ServedSite& site) {
    return site.pages.contains(std::string(page)) || is_file_below(site.docs / "public", std::string(page) + ".html");
}

}  // namespace
}  // namespace served

namespace served {
namespace {

bool is_identifier_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '$'; }

// The few forms of JavaScript read in a site's configuration: quoted
// strings, arrays of them and objects of them, with white space and
// comments between.
struct ConfigReader {
    std::string_view text;
    std::size_t at = 0;

    void skip_space() {
        while (at < text.size()) {
            const char c = text[at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++at;
            } else if (text.substr(at, 2) == "//") {
                at = std::min(text.size(), text.find('\n', at));
            } else if (text.substr(at, 2) == "/*") {
                const std::size_t end = text.find("*/", at + 2);
                at = end == std::string_view::npos ? text.size() : end + 2;
            } else {
                return;
            }
        }
    }
    bool take(char c) {
        skip_space();
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    bool next_is(char c) {
        skip_space();
        return at < text.size() && text[at] == c;
    }
    // A string in "'" or '"' without escapes or line breaks.
    std::optional<std::string> quoted() {
        skip_space();
        if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return std::nullopt;
        const char quote = text[at];
        const std::size_t end = text.find_first_of(std::string{quote, '\\', '\n'}, at + 1);
        if (end == std::string_view::npos || text[end] != quote) return std::nullopt;
        std::string value(text.substr(at + 1, end - at - 1));
        at = end + 1;
        return value;
    }
    // The value of the one key `name` ("name:", "'name':"): where the
    // reader stands after its ":". Nothing when the word never occurs,
    // an empty text when it occurs other than once as a key.
    std::optional<std::size_t> key(std::string_view name) {
        std::size_t found = std::string_view::npos;
        std::size_t count = 0;
        for (std::size_t pos = text.find(name); pos != std::string_view::npos; pos = text.find(name, pos + 1)) {
            if ((pos > 0 && is_identifier_char(text[pos - 1])) ||
                (pos + name.size() < text.size() && is_identifier_char(text[pos + name.size()])))
                continue;
            found = pos;
            ++count;
        }
        if (count == 0) return std::nullopt;
        if (count > 1) return std::string_view::npos;
        at = found + name.size();
        if (found > 0 && (text[found - 1] == '\'' || text[found - 1] == '"') && at < text.size() &&
            text[at] == text[found - 1])
            ++at;
        if (!take(':')) return std::string_view::npos;
        return at;
    }
};

// A `srcExclude` pattern of the forms read: names, "*", "?" and "**" as a
// whole name, "/" between them; a leading "./" dropped. Nothing for any
// other.
std::optional<std::string> plain_pattern(std::string pattern) {
    while (pattern.starts_with("./")) pattern.erase(0, 2);
    if (pattern.empty() || pattern.starts_with('/') || pattern.find_first_of("{}[]()!+@\\") != std::string::npos)
        return std::nullopt;
    for (std::size_t at = pattern.find("**"); at != std::string::npos; at = pattern.find("**", at + 2)) {
        if ((at > 0 && pattern[at - 1] != '/') || (at + 2 < pattern.size() && pattern[at + 2] != '/'))
            return std::nullopt;
    }
    return pattern;
}

// A page path of a rewrite, as read: a quoted ".md" path that holds none of
// the signs of the rewrite's patterns.
bool plain_rewrite_path(std::string_view path) {
    return path.size() > 3 && path.ends_with(".md") && !path.starts_with('/') &&
           path.find_first_of(":*?()+{}[]^\\!") == std::string_view::npos;
}

std::vector<std::string_view> names_of(std::string_view path) {
    std::vector<std::string_view> names;
    while (true) {
        const std::size_t slash = path.find('/');
        names.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return names;
        path.remove_prefix(slash + 1);
    }
}

// Whether one name matches a name of a pattern: "*" any run of characters,
// "?" one character.
bool name_matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    const auto next_char = [&](std::size_t at) {
        ++at;
        while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
        return at;
    };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            n = pattern[p] == '?' ? next_char(n) : n + 1;
            ++p;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = resume = next_char(resume);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool path_matches(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path) {
    // reach[i][j]: the first i names of the pattern match the first j of the path.
    const std::size_t columns = path.size() + 1;
    std::vector<char> reach((pattern.size() + 1) * columns, 0);
    reach[0] = 1;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        for (std::size_t j = 0; j <= path.size(); ++j) {
            if (!reach[i * columns + j]) continue;
            if (pattern[i] == "**") {
                for (std::size_t k = j; k <= path.size(); ++k) reach[(i + 1) * columns + k] = 1;
            } else if (j < path.size() && name_matches(pattern[i], path[j])) {
                reach[(i + 1) * columns + j + 1] = 1;
            }
        }
    }
    return reach[pattern.size() * columns + path.size()] != 0;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The configuration file VitePress loads from `.vitepress`, if any.
std::optional<std::string> site_config_text(const fs::path& docs) {
    const fs::path folder = docs / ".vitepress";
    for (std::string_view ext : {"js", "ts", "mjs", "mts"}) {
        for (const fs::path& file : {folder / "config" / platform::path_from_utf8("index." + std::string(ext)),
                                     folder / platform::path_from_utf8("config." + std::string(ext))}) {
            if (!platform::is_file(file)) continue;
            try {
                return platform::read_file_if_exists(file);
            } catch (const platform::IoError&) {
                // The build cannot load it either.
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace
}  // namespace served

SiteConfigPages site_config_pages(std::string_view config) {
    SiteConfigPages pages;
    served::ConfigReader reader{config};
    if (const auto at = reader.key("srcExclude")) {
        std::vector<std::string> patterns;
        bool read = *at != std::string_view::npos && reader.take('[');
        while (read && !reader.take(']')) {
            const auto value = reader.quoted();
            const auto pattern = value ? served::plain_pattern(*value) : std::nullopt;
            if (!pattern) {
                read = false;
                break;
            }
            patterns.push_back(*pattern);
            if (!reader.take(',') && !reader.next_is(']')) read = false;
        }
        if (read) {
            pages.excluded = std::move(patterns);
        } else {
            pages.excluded_unread = true;
        }
    }
    reader.at = 0;
    if (const auto at = reader.key("rewrites"); at && *at != std::string_view::npos && reader.take('{')) {
        std::vector<std::pair<std::string, std::string>> rewrites;
        bool read = true;
        while (read && !reader.take('}')) {
            const auto from = reader.quoted();
            const auto to = from && reader.take(':') ? reader.quoted() : std::nullopt;
            // A rewrite not read may take a page before one read: then none is read.
            if (!to || !served::plain_rewrite_path(*from) || !served::plain_rewrite_path(*to)) {
                read = false;
                break;
            }
            rewrites.emplace_back(*from, *to);
            if (!reader.take(',') && !reader.next_is('}')) read = false;
        }
        if (read) pages.rewrites = std::move(rewrites);
    }
    return pages;
}

bool excluded_by(std::string_view pattern, std::string_view page) {
    std::vector<std::string_view> names = served::names_of(pattern);
    const std::vector<std::string_view> path = served::names_of(page);
    if (served::path_matches(names, path)) return true;
    names.emplace_back("**");
    return served::path_matches(names, path);
}

ServedSite served_site(const fs::path& docs) {
    ServedSite site;
    site.docs = docs;
    const std::vector<std::string> pages = util::site_source_pages(docs, {"wiki", "specs"});
    const auto config_text = served::site_config_text(docs);
    const SiteConfigPages config = config_text ? site_config_pages(*config_text) : SiteConfigPages{};
    // The name the first rewrite that names a page gives it; the build
    // names the page's module after it.
    const auto rewritten = [&](const std::string& page) -> const std::string* {
        for (const auto& [from, to] : config.rewrites) {
            if (served::same_ignoring_ascii_case(from, page)) return &to;
        }
        return nullptr;
    };
    // Without its `srcExclude`, which pages are built is not known: every
    // page keeps its module names, as written and as rewritten.
    if (config.excluded_unread) {
        site.excluded_unread = true;
        for (const auto& page : pages) {
            site.taken.emplace(util::site_module_name(page), page);
            if (const std::string* to = rewritten(page)) site.taken.emplace(util::site_module_name(*to), page);
        }
        return site;
    }
    site.excluded = config.excluded;
    for (const auto& page : pages) {
        if (std::any_of(site.excluded.begin(), site.excluded.end(),
                        [&](const std::string& pattern) { return excluded_by(pattern, page); }))
            continue;
        site.pages.insert(page.substr(0, page.size() - 3));
        // A rewrite gives the page its served name too; the build's check
        // still takes its own.
        const std::string* to = rewritten(page);
        if (to) site.pages.insert(to->substr(0, to->size() - 3));
        site.taken.emplace(util::site_module_name(to ? *to : page), page);
    }
    return site;
}

void add_docs_pages(ServedSite& site, const std::vector<std::string>& pages) {
    if (site.excluded_unread) return;
    for (const auto& page : pages) {
        if (std::any_of(site.excluded.begin(), site.excluded.end(),
                        [&](const std::string& pattern) { return excluded_by(pattern, page); }))
            continue;
        site.pages.insert(page.substr(0, page.size() - (page.ends_with(".md") ? 3 : 0)));
    }
}

void add_copied_pages(ServedSite& site, std::string_view folder, const std::vector<std::string>& keys,
                      const std::vector<std::optional<std::string>>& pages) {
    auto& renamed = site.renamed[std::string(folder)];
    for (std::size_t i = 0; i < keys.size() && i < pages.size(); ++i) {
        if (!pages[i]) continue;
        const std::string page = std::string(folder) + "/" + *pages[i];
        if (std::any_of(site.excluded.begin(), site.excluded.end(),
                        [&](const std::string& pattern) { return excluded_by(pattern, page + ".md"); }))
            continue;
        site.pages.insert(page);
        if (*pages[i] != keys[i]) renamed.emplace(keys[i], *pages[i]);
    }
}

std::optional<std::string> served_link_target(std::string_view target, bool image, const ServedSite& site) {
    // The destination runs to the first white space; a title may follow.
    std::size_t end = 0;
    while (end < target.size() && target[end] != ' ' && target[end] != '\t' && target[end] != '\r' &&
           target[end] != '\n')
        ++end;
    if (end == target.size()) end = std::string_view::npos;
    const std::string_view written = target.substr(0, end);
    const std::string_view title = end == std::string_view::npos ? std::string_view() : target.substr(end);
    if (!written.starts_with('/') || written.starts_with("//")) return std::string(target);
    // A path of letters, digits, "/", "-", "_" and "~" ("/wiki/modules/a", the
    // links of wikilinks) reads, encodes and names its page as written.
    const bool plain_path = served::plain_page_path(written);
    std::string href;
    if (plain_path) {
        href = written;
    } else {
        const auto destination = served::destination_text(written);
        if (!destination) return std::nullopt;
        href = served::encoded_href(*destination);
    }

    if (image) {
        // The site's reader decodes an image's address of the site once
        // before Vue's compiler reads it.
        const auto source = util::percent_decoded(href);
        if (source && site_loads_source(*source, site)) return std::string(target);
        return std::nullopt;
    }
    // A copied note named by its file, whose served name differs: its page,
    // even where the build's check would read the link as another page's
    // ("/wiki/x.html.md" as "/wiki/x") or as none.
    if (!plain_path) {
        if (auto led = served::renamed_copy_link(href, written, site)) return *led + std::string(title);
    }
    // A plain path has no extension.
    if (!plain_path && util::names_site_asset(served::before_query(href))) {
        const auto file = util::percent_decoded(served::before_query(href).substr(1));
        if (file && served::is_file_below(site.docs / "public", *file)) return std::string(target);
        return std::nullopt;
    }
    std::optional<std::string> clean;
    std::optional<std::string> plain;
    if (plain_path) {
        clean = href.substr(1);
        if (clean->empty() || clean->ends_with('/')) *clean += "index";
        plain = clean;
    } else {
        clean = served::checked_page(href, true);
        plain = served::checked_page(href, false);
    }
    if (clean && plain && served::serves_page(*clean, site) && (plain_path || served::serves_page(*plain, site)))
        return std::string(target);
    // A folder named without its trailing "/" ("../support"), whose index
    // the site serves: the build's check takes it for a missing page, so it
    // is led to the folder's page. A page's name ("/support.md") names no folder.
    const std::size_t path_end = std::min(written.find_first_of("?#"), written.size());
    const std::string_view path = written.substr(0, path_end);
    if (clean && plain && *clean == *plain && !path.ends_with('/') && !path.ends_with(".md") &&
        !path.ends_with(".html") && served::serves_page(*clean + "/index", site)) {
        return std::string(path) + "/" + std::string(written.substr(path_end)) + std::string(title);
    }
    // A copied page named by its source's path: led to the name it is served under.
    if (!clean || !plain || *clean != *plain) return std::nullopt;
    auto led = served::renamed_copy_path(*clean, written, site);
    if (!led) return std::nullopt;
    return *led + std::string(title);
}

namespace {

// The pairs of brackets of `text`, "[" to its "]", within a paragraph, in
// order of their "[". With `whole`, a code span ("`]`") and what may be a
// tag ("<b title=\"]\">") are passed whole, as the reader passes them in a
// label; without, their brackets pair like any other.
std::vector<std::pair<std::size_t, std::size_t>> bracket_pairs(std::string_view text, bool whole) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<std::size_t> open;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\\') {
            ++at;
        } else if (whole && c == '`') {
            // To the next run of its length, if one closes it.
            const std::size_t end = std::min(text.find_first_not_of('`', at), text.size());
            const std::string_view run = text.substr(at, end - at);
            for (std::size_t close = text.find(run, end); close != std::string_view::npos;
                 close = text.find(run, close + run.size())) {
                const std::size_t close_end = std::min(text.find_first_not_of('`', close), text.size());
                if (close_end - close != run.size()) {
                    close = close_end - run.size();
                    continue;
                }
                at = close_end - 1;
                break;
            }
            if (at < end - 1) at = end - 1;
        } else if (whole && c == '<' && at + 1 < text.size() &&
                   (std::isalpha(static_cast<unsigned char>(text[at + 1])) != 0 || text[at + 1] == '/' ||
                    text[at + 1] == '!' || text[at + 1] == '?')) {
            if (const std::size_t close = text.find('>', at); close != std::string_view::npos) at = close;
        } else if (c == '[') {
            open.push_back(at);
        } else if (c == ']' && !open.empty()) {
            pairs.emplace_back(open.back(), at);
            open.pop_back();
        } else if (c == '\n') {
            std::size_t next = at + 1;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r')) ++next;
            if (next >= text.size() || text[next] == '\n') open.clear();
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace

ReferenceUses reference_uses(std::string_view text) {
    ReferenceUses uses;
    const auto record = [&](std::string_view label, unsigned char use) {
        if (util::reference_label_may_match_otherwise(label)) {
            uses.unsure |= use;
            return;
        }
        std::string key = util::reference_label_key(label);
        if (!key.empty()) uses.by_label[std::move(key)] |= use;
        // A label over the lines of a quote: the reader matches it without
        // their markers (outside a quote, a line of a paragraph may open
        // with ">" where indented: both are counted).
        if (label.find('\n') == std::string_view::npos) return;
        std::string joined;
        for (std::size_t at = 0; at < label.size(); ++at) {
            joined += label[at];
            if (label[at] != '\n') continue;
            while (at + 1 < label.size() && (label[at + 1] == ' ' || label[at + 1] == '\t' || label[at + 1] == '>'))
                ++at;
        }
        key = util::reference_label_key(joined);
        if (!key.empty()) uses.by_label[std::move(key)] |= use;
    };
    // Read both ways, code spans and tags passed whole or not: a use is
    // counted where either reading finds it ("![`]`][r]" is an image's).
    for (const bool whole : {false, true}) {
        if (whole && text.find_first_of("`<") == std::string_view::npos) break;
        const auto pairs = bracket_pairs(text, whole);
        const auto closing = [&](std::size_t at) -> std::optional<std::size_t> {
            const auto found = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(at, std::size_t{0}));
            if (found == pairs.end() || found->first != at) return std::nullopt;
            return found->second;
        };
        std::size_t taken = std::string_view::npos;  // the "[" of a reference already read
        for (const auto& [from, to] : pairs) {
            if (from == taken) continue;
            const unsigned char use =
                from > 0 && text[from - 1] == '!' && !util::escaped_at(text, from - 1) ? kImageUse : kLinkUse;
            const std::string_view inside = text.substr(from + 1, to - from - 1);
            const char after = to + 1 < text.size() ? text[to + 1] : '\n';
            if (after == '(' || after == ':') continue;
            if (after == '[') {
                if (const auto end = closing(to + 1)) {
                    const std::string_view reference = text.substr(to + 2, *end - to - 2);
                    // "![a][]" is a use of "a"; "![a][ ]" of no definition.
                    record(reference.empty() ? inside : reference, use);
                    // A label over lines may end with its paragraph before
                    // its "]" ("![r][x" / "- …" / "y]"): the first one is
                    // then the one used.
                    if (reference.find_first_of("\n\r") != std::string_view::npos) record(inside, use);
                    taken = to + 1;
                    continue;
                }
            }
            record(inside, use);
        }
    }
    return uses;
}

unsigned char reference_use(const ReferenceUses& uses, std::string_view label) {
    if (util::reference_label_may_match_otherwise(label)) {
        unsigned char any = uses.unsure;
        for (const auto& [_, use] : uses.by_label) any |= use;
        return any;
    }
    const auto found = uses.by_label.find(util::reference_label_key(label));
    return static_cast<unsigned char>(uses.unsure | (found == uses.by_label.end() ? 0 : found->second));
}

std::optional<LinkAround> link_around_image(std::string_view text, std::size_t from, std::size_t image_open,
                                            std::size_t image_close) {
    from = std::max(from, image_open > kLabelReach ? image_open - kLabelReach : 0);
    const std::size_t open = util::bracket_opening(text, from, image_open);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t depth = 0;
    const std::size_t reach = std::min(text.size(), image_close + 1 + kLabelReach);
    for (std::size_t at = image_close + 1; at < reach; ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '[') {
            ++depth;
        } else if (text[at] == ']') {
            if (depth > 0) {
                --depth;
                continue;
            }
            if (at + 1 >= text.size() || text[at + 1] != '(') return std::nullopt;
            // Its target ends at the ")" that pairs with its "(", a backslash
            // escaping the character after it.
            std::size_t parens = 0;
            for (std::size_t end = at + 2; end < text.size(); ++end) {
                if (text[end] == '\\') {
                    ++end;
                } else if (text[end] == '(') {
                    ++parens;
                } else if (text[end] == ')') {
                    if (parens == 0) return LinkAround{open, at, end};
                    --parens;
                }
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> destination_href(std::string_view written) {
    const auto text = served::destination_text(written);
    if (!text) return std::nullopt;
    return served::encoded_href(*text);
}

bool leads_off_site(std::string_view target) {
    std::size_t at = 0;
    while (at < target.size() && (target[at] == ' ' || target[at] == '\t' || target[at] == '\n')) ++at;
    // Inside "<…>" the destination starts right after the "<".
    if (at < target.size() && target[at] == '<') ++at;
    const std::size_t scheme = at;
    if (at >= target.size() || !served::is_letter(target[at])) return false;
    bool letters_only = true;
    while (at < target.size() && (served::is_letter(target[at]) || served::is_digit(target[at]) || target[at] == '+' ||
                                  target[at] == '-' || target[at] == '.')) {
        letters_only = letters_only && served::is_letter(target[at]);
        ++at;
    }
    if (target.substr(at, 3) != "://") return false;
    // The build leaves a scheme of letters alone; of any other, one that its
    // URL reader takes for "http…" it checks as a page of the site.
    return letters_only || !served::starts_with_nocase(target.substr(scheme), "http");
}

namespace served {
namespace {

// JavaScript's white space (what String.prototype.trim takes off, "\s").
bool is_js_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view js_trimmed(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c = 0;
        const std::size_t n = util::utf8_decode(text, start, c);
        if (n == 0 || !is_js_space(c)) break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t first = end - 1;
        while (first > start && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) --first;
        char32_t c = 0;
        if (util::utf8_decode(text, first, c) != end - first || !is_js_space(c)) break;
        end = first;
    }
    return text.substr(start, end - start);
}

// Vue's compiler leaves these alone: an address of another site, a "data:"
// one (after JavaScript's white space, in any case).
bool is_external_address(std::string_view url) {
    return url.starts_with("//") || url.starts_with("http://") || url.starts_with("https://");
}
bool is_data_address(std::string_view url) { return starts_with_nocase(js_trimmed(url), "data:"); }

// `url` trimmed as the reader of addresses of Vue's compiler (url.parse)
// trims it: characters up to the space, U+00A0 and U+FEFF at both ends.
std::string_view url_trimmed(std::string_view url) {
    const auto at_end = [](std::string_view text, bool front) -> std::size_t {
        if (text.empty()) return 0;
        const auto byte = static_cast<unsigned char>(front ? text.front() : text.back());
        if (byte <= 0x20) return 1;
        for (std::string_view space : {std::string_view("\xC2\xA0"), std::string_view("\xEF\xBB\xBF")}) {
            if (front ? text.starts_with(space) : text.ends_with(space)) return space.size();
        }
        return 0;
    };
    while (const std::size_t n = at_end(url, true)) url.remove_prefix(n);
    while (const std::size_t n = at_end(url, false)) url.remove_suffix(n);
    return url;
}

bool holds_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}
bool holds_line_separator(std::string_view text) {
    return text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// The extension of a file name in lower case: what follows its last "."
// but a leading one.
std::string extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    std::string ext;
    if (dot == std::string_view::npos || dot == 0) return ext;
    for (char c : name.substr(dot + 1)) ext += lower(c);
    return ext;
}
bool is_media_name(std::string_view name) {
    const std::string ext = extension_of(name);
    return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end();
}

// A name the build may load a file through: not empty, not hidden (".x",
// "." and ".." too), not node_modules in any case.
bool plain_name(std::string_view name) {
    return !name.empty() && name.front() != '.' && !same_ignoring_ascii_case(name, "node_modules");
}

// Whether something (a file, a folder, a link) has the name `path`; an
// error other than its absence counts as something.
bool present(const fs::path& path) {
    try {
        return platform::file_status(path, platform::Links::no_follow).exists();
    } catch (const platform::IoError&) {
        return true;
    }
}

// Whether `file` lies below `folder` (both resolved), with plain names
// only on the way.
bool lies_plainly_below(const fs::path& file, const fs::path& folder) {
    const fs::path rel = file.lexically_relative(folder);
    if (rel.empty()) return false;
    for (const fs::path& name : rel) {
        if (!plain_name(platform::utf8_of(name))) return false;
    }
    return true;
}

// A candidate of a srcset: its address and its descriptor, if any.
struct SrcsetCandidate {
    std::string url;
    std::optional<std::string> descriptor;
};

// The candidates as Vue's compiler reads them; nothing where it throws.
std::optional<std::vector<SrcsetCandidate>> srcset_candidates(std::string_view srcset) {
    std::vector<SrcsetCandidate> candidates;
    while (true) {
        const std::size_t comma = srcset.find(',');
        const std::string_view piece = srcset.substr(0, comma);
        // Runs of " " and of the two characters "\t", "\n", "\f", "\r" made one space.
        std::string spaced;
        for (std::size_t at = 0; at < piece.size();) {
            std::size_t run = at;
            while (true) {
                if (run < piece.size() && piece[run] == ' ') {
                    ++run;
                } else if (run + 1 < piece.size() && piece[run] == '\\' &&
                           std::string_view("tnfr").find(piece[run + 1]) != std::string_view::npos) {
                    run += 2;
                } else {
                    break;
                }
            }
            if (run > at) {
                spaced += ' ';
                at = run;
            } else {
                spaced += piece[at++];
            }
        }
        const std::string_view trimmed = js_trimmed(spaced);
        const std::size_t space = trimmed.find(' ');
        SrcsetCandidate candidate{std::string(trimmed.substr(0, space)), std::nullopt};
        if (space != std::string_view::npos) {
            const std::string_view rest = trimmed.substr(space + 1);
            candidate.descriptor = std::string(rest.substr(0, rest.find(' ')));
        }
        candidates.push_back(std::move(candidate));
        if (comma == std::string_view::npos) break;
        srcset.remove_prefix(comma + 1);
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!is_data_address(candidates[i].url)) continue;
        if (i + 1 >= candidates.size()) return std::nullopt;
        candidates[i + 1].url = candidates[i].url + "," + candidates[i + 1].url;
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return candidates;
}

}  // namespace
}  // namespace served

bool source_imported(std::string_view address, const ServedSite& site) {
    const std::string_view trimmed = served::url_trimmed(address);
    if (served::holds_control(trimmed) || trimmed.find_first_of("\\&") != std::string_view::npos) return false;
    const std::string_view written = trimmed.substr(0, trimmed.find('#'));
    if (written.find('?') != std::string_view::npos || !written.starts_with('/') || written.starts_with("//"))
        return false;
    const auto file = util::percent_decoded(written);
    if (!file || served::holds_control(*file) || served::holds_line_separator(*file) ||
        file->find_first_of("?#%\\:'\"`") != std::string::npos)
        return false;
    fs::path candidate = site.docs;
    std::string_view names = std::string_view(*file).substr(1);
    std::string_view last;
    while (true) {
        const std::size_t slash = names.find('/');
        last = names.substr(0, slash);
        if (!served::plain_name(last)) return false;
        candidate /= platform::path_from_utf8(last);
        if (slash == std::string_view::npos) break;
        names.remove_prefix(slash + 1);
    }
    if (!served::is_media_name(last)) return false;
    if (!served::present(candidate)) {
        // Before the public folder, the build's resolver tries the path with
        // its extensions, then as a path of the file system.
        const fs::path outside = site.docs.root_path() / platform::path_from_utf8(file->substr(1));
        for (const fs::path& tried : {candidate, outside}) {
            for (std::string_view ext : kResolverExtensions) {
                if (served::present(fs::path(tried) += platform::path_from_utf8(ext))) return false;
            }
        }
        if (served::present(outside)) return false;
        candidate = site.docs / "public" / platform::path_from_utf8(file->substr(1));
    }
    try {
        const fs::path found = platform::resolved_path(candidate);
        return served::lies_plainly_below(found, platform::resolved_path(site.docs)) &&
               served::is_media_name(platform::utf8_of(found.filename())) && platform::is_file(found);
    } catch (const platform::IoError&) {
        return false;
    }
}

bool site_loads_source(std::string_view address, const ServedSite& site) {
    if (address.empty() || address == "#" || served::is_external_address(address) || served::is_data_address(address))
        return true;
    return source_imported(address, site);
}

bool site_loads_srcset(std::string_view srcset, const ServedSite& site) {
    if (srcset.empty()) return true;
    const auto candidates = served::srcset_candidates(srcset);
    if (!candidates) return false;
    const auto imported = [](std::string_view url) {
        return !url.empty() && !served::is_external_address(url) && !served::is_data_address(url);
    };
    if (std::none_of(candidates->begin(), candidates->end(), [&](const auto& c) { return imported(c.url); }))
        return true;
    return std::all_of(candidates->begin(), candidates->end(), [&](const served::SrcsetCandidate& c) {
        const bool address = imported(c.url) ? source_imported(c.url, site)
                                             : !served::holds_control(c.url) && !served::holds_line_separator(c.url) &&
                                                   c.url.find_first_of("\"'`\\&") == std::string::npos;
        return address &&
               (!c.descriptor ||
                (!c.descriptor->empty() && std::all_of(c.descriptor->begin(), c.descriptor->end(), [](char d) {
                    return served::is_letter(d) || served::is_digit(d) || d == '.' || d == '+' || d == '-';
                })));
    });
}

}  // namespace zorv::site
