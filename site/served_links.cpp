#include "site/served_links.hpp"

#include <array>
#include <algorithm>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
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
int hex_value(char c) {
    c = lower(c);
    return is_digit(c) ? c - '0' : c - 'a' + 10;
}

// The extensions of files that VitePress's build does not take for pages
// (and so does not check as links).
constexpr std::array<std::string_view, 83> kAssetExtensions = {
    "3g2", "3gp",  "aac",    "ai",   "apng", "au",   "avif", "bin",   "bmp",   "cer",  "class", "conf", "crl",  "css",
    "csv", "dll",  "doc",    "eps",  "epub", "exe",  "gif",  "gz",    "ics",   "ief",  "jar",   "jpe",  "jpeg", "jpg",
    "js",  "json", "jsonld", "m4a",  "man",  "mid",  "midi", "mjs",   "mov",   "mp2",  "mp3",   "mp4",  "mpe",  "mpeg",
    "mpg", "mpp",  "oga",    "ogg",  "ogv",  "ogx",  "opus", "otf",   "p10",   "p7c",  "p7m",   "p7s",  "pdf",  "png",
    "ps",  "qt",   "roff",   "rtf",  "rtx",  "ser",  "svg",  "t",     "tif",   "tiff", "tr",    "ts",   "tsv",  "ttf",
    "txt", "vtt",  "wav",    "weba", "webm", "webp", "woff", "woff2", "xhtml", "xml",  "yaml",  "yml",  "zip"};

// Whether the text after the last "." of a link's path names a file of
// another kind than a page.
bool names_asset(std::string_view path) {
    std::string ext(path.substr(path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.') + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), lower);
    return std::find(kAssetExtensions.begin(), kAssetExtensions.end(), ext) != kAssetExtensions.end();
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

// decodeURIComponent of an encoded href: nothing where it would fail.
std::optional<std::string> decoded_component(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != '%') {
            out += text[pos];
            continue;
        }
        if (pos + 2 >= text.size() || !is_hex_digit(text[pos + 1]) || !is_hex_digit(text[pos + 2])) return std::nullopt;
        out += static_cast<char>(hex_value(text[pos + 1]) * 16 + hex_value(text[pos + 2]));
        pos += 2;
    }
    if (!util::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// The part of an href before its query or fragment.
std::string_view before_query(std::string_view href) { return href.substr(0, href.find_first_of("?#")); }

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
    return decoded_component(std::string_view(url).substr(1));
}

bool serves_page(std::string_view page, const ServedSite& site) {
    return site.pages.contains(std::string(page)) || is_file_below(site.docs / "public", std::string(page) + ".html");
}

}  // namespace
}  // namespace served

ServedSite served_site(const fs::path& docs) {
    ServedSite site;
    site.docs = docs;
    const std::vector<std::string> pages = util::site_source_pages(docs, {"wiki", "specs"});
    for (const auto& page : pages) site.pages.insert(page.substr(0, page.size() - 3));
    site.taken = util::site_modules_of(pages);
    return site;
}

void add_copied_pages(ServedSite& site, std::string_view folder, const std::vector<std::string>& keys,
                      const std::vector<std::optional<std::string>>& pages) {
    auto& renamed = site.renamed[std::string(folder)];
    for (std::size_t i = 0; i < keys.size() && i < pages.size(); ++i) {
        if (!pages[i]) continue;
        site.pages.insert(std::string(folder) + "/" + *pages[i]);
        if (*pages[i] != keys[i]) renamed.emplace(keys[i], *pages[i]);
    }
}

std::optional<std::string> served_link_target(std::string_view target, bool image, const ServedSite& site) {
    // The destination runs to the first white space; a title may follow.
    const std::size_t end = target.find_first_of(" \t\r\n");
    const std::string_view written = target.substr(0, end);
    const std::string_view title = end == std::string_view::npos ? std::string_view() : target.substr(end);
    if (!written.starts_with('/') || written.starts_with("//")) return std::string(target);
    const auto destination = served::destination_text(written);
    if (!destination) return std::nullopt;
    const std::string href = served::encoded_href(*destination);

    if (image) {
        if (site_loads_source(href, site)) return std::string(target);
        return std::nullopt;
    }
    if (served::names_asset(served::before_query(href))) {
        const auto file = served::decoded_component(served::before_query(href).substr(1));
        if (file && served::is_file_below(site.docs / "public", *file)) return std::string(target);
        return std::nullopt;
    }
    const auto clean = served::checked_page(href, true);
    const auto plain = served::checked_page(href, false);
    if (clean && plain && served::serves_page(*clean, site) && served::serves_page(*plain, site))
        return std::string(target);
    // A copied page named by its source's path: led to the name it is served under.
    if (!clean || !plain || *clean != *plain) return std::nullopt;
    const std::size_t slash = clean->find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto folder = site.renamed.find(clean->substr(0, slash));
    if (folder == site.renamed.end()) return std::nullopt;
    const auto page = folder->second.find(clean->substr(slash + 1));
    if (page == folder->second.end()) return std::nullopt;
    const std::size_t suffix = written.find_first_of("?#");
    std::string led = "/" + folder->first + "/" + util::percent_encode_path(page->second);
    if (suffix != std::string_view::npos) led += written.substr(suffix);
    return led + std::string(title);
}

bool site_loads_source(std::string_view address, const ServedSite& site) {
    address = util::trim_unicode_ws(address);
    if (!address.starts_with('/') || address.starts_with("//")) return true;
    const auto file = served::decoded_component(served::before_query(address).substr(1));
    if (!file) return false;
    return served::is_file_below(site.docs, *file) || served::is_file_below(site.docs / "public", *file);
}

}  // namespace zorv::site
