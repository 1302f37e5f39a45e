#include "util/url_text.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "util/hash.hpp"
#include "util/utf8_text.hpp"

namespace zorv::util {

namespace {

bool needs_encoding(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case ' ':
        case '#':
        case '%':
        case '(':
        case ')':
        case '?':
        case '\\': return true;
        default: return false;
    }
}

// The characters a page name of the site cannot hold as they are, "~" (which
// starts the written form) among them.
bool unservable_in_page_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#':
        case '%':
        case '?':
        case '[':
        case ']':
        case '\\':
        case '~': return true;
        default: return false;
    }
}

// The characters the site's build turns into "_" in a module name, "/"
// aside.
bool folded_in_module_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '"':
        case '#':
        case '$':
        case '&':
        case '*':
        case '+':
        case ',':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '[':
        case ']':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}': return true;
        default: return false;
    }
}

// The extensions of files that VitePress's build does not take for pages
// (its treatAsHtml), in lower case.
constexpr std::array<std::string_view, 83> kAssetExtensions = {
    "3g2", "3gp",  "aac",    "ai",   "apng", "au",   "avif", "bin",   "bmp",   "cer",  "class", "conf", "crl",  "css",
    "csv", "dll",  "doc",    "eps",  "epub", "exe",  "gif",  "gz",    "ics",   "ief",  "jar",   "jpe",  "jpeg", "jpg",
    "js",  "json", "jsonld", "m4a",  "man",  "mid",  "midi", "mjs",   "mov",   "mp2",  "mp3",   "mp4",  "mpe",  "mpeg",
    "mpg", "mpp",  "oga",    "ogg",  "ogv",  "ogx",  "opus", "otf",   "p10",   "p7c",  "p7m",   "p7s",  "pdf",  "png",
    "ps",  "qt",   "roff",   "rtf",  "rtx",  "ser",  "svg",  "t",     "tif",   "tiff", "tr",    "ts",   "tsv",  "ttf",
    "txt", "vtt",  "wav",    "weba", "webm", "webp", "woff", "woff2", "xhtml", "xml",  "yaml",  "yml",  "zip"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

// The bytes of one name of a page path that the site reads as more than
// text of the name, each as its offset in the name (npos where there is
// none); a page path writes them as "~XX".
struct ReadApart {
    // In the last name, the "." that opens an extension the site's build
    // takes off or takes for a file's: "a.html" (the page is looked for as
    // "a", so it shows another page's text or none, and "index.html" is its
    // folder's index), "a.md" (every link to it is checked, and the theme
    // leads it, as "a"), "Node.js" (links to it are left as written and
    // lead to no page). In a folder's name, the "." of an ending ".html",
    // in any case: the build writes the page "x" as the file "x.html",
    // where it would make that folder.
    std::size_t dot = std::string_view::npos;
    // In any name, the character between "index" and "md" ("index-md",
    // "Index.MD…", any case), where the site's reader cuts a link's path
    // as if it named that folder's index.
    std::size_t index = std::string_view::npos;
    // In a folder's name, the first character of a folder the site's build
    // finds no page in (site_build_skips_folder: "node_modules", "dist").
    std::size_t skipped = std::string_view::npos;
};
ReadApart read_apart(std::string_view name, bool last, bool folder) {
    ReadApart apart;
    if (folder && site_build_skips_folder(name)) apart.skipped = 0;
    if (name.size() >= 8 && equal_ignoring_ascii_case(name.substr(0, 5), "index") &&
        equal_ignoring_ascii_case(name.substr(6, 2), "md"))
        apart.index = 5;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return apart;
    const std::string_view extension = name.substr(dot + 1);
    if (last ? extension == "html" || extension == "md" || names_site_asset(name)
             : equal_ignoring_ascii_case(extension, "html"))
        apart.dot = dot;
    return apart;
}

// Where the spaces that end the last name of `path` begin (its size when
// there are none): the site's build loses a page whose name ends in a space
// ("fin .md"), looking for its module under the name without it.
std::size_t trailing_spaces_start(std::string_view path) {
    std::size_t start = path.size();
    while (start > 0 && path[start - 1] == ' ') --start;
    return start;
}

// The offsets in `path` of the bytes of its names that the site reads
// apart (read_apart), in order; those of a last name that trailing spaces
// end do not count, as its written form ends in "~20".
std::vector<std::size_t> read_apart_bytes(std::string_view path) {
    std::vector<std::size_t> bytes;
    const bool spaces = trailing_spaces_start(path) < path.size();
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view name = path.substr(start, last ? std::string_view::npos : slash - start);
        const ReadApart apart = read_apart(name, last && !spaces, !last);
        std::array<std::size_t, 3> offsets = {apart.skipped, apart.dot, apart.index};
        std::sort(offsets.begin(), offsets.end());
        for (const std::size_t at : offsets) {
            if (at != std::string_view::npos && (bytes.empty() || bytes.back() != start + at))
                bytes.push_back(start + at);
        }
        if (last) return bytes;
        start = slash + 1;
    }
}

// Walks the bytes read_apart_bytes gives, for offsets that only grow.
struct ApartCursor {
    std::vector<std::size_t> bytes;
    std::size_t next = 0;
    bool at(std::size_t pos) {
        while (next < bytes.size() && bytes[next] < pos) ++next;
        return next < bytes.size() && bytes[next] == pos;
    }
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_escaped(std::string& out, std::string_view bytes) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += '~';
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0x0F];
    }
}

// site_page_path with every character that the module name would change
// written as "~XX" too: "_" (which "/" becomes), the characters folded into
// "_", and every letter that lower-casing changes; a byte that does not
// form UTF-8 as well. What is left of the text is then kept by the folding,
// and "_" in the module name can only stand for "/", so no two paths meet.
// The first `also` characters of the last name are written so whatever
// they are.
std::string strict_page_path(std::string_view path, std::size_t also = 0) {
    std::string out;
    out.reserve(path.size() * 2);
    const std::size_t last_name = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
    const std::size_t spaces_end = trailing_spaces_start(path);
    ApartCursor apart{read_apart_bytes(path)};
    bool name_start = true;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const auto c = static_cast<unsigned char>(path[pos]);
        std::size_t length = 1;
        bool escape = unservable_in_page_name(c) || (name_start && c == '.') || folded_in_module_name(c) || c == '_' ||
                      (c >= 'A' && c <= 'Z') || pos >= spaces_end || apart.at(pos);
        if (c >= 0x80) {
            char32_t cp = 0;
            length = utf8_decode(path, pos, cp);
            if (length == 0) {
                length = 1;
                escape = true;
            } else {
                const std::string_view character = path.substr(pos, length);
                escape = unicode_lower(character) != character;
            }
        }
        if (pos >= last_name && also > 0) {
            escape = true;
            --also;
        }
        if (escape) {
            append_escaped(out, path.substr(pos, length));
        } else {
            out += path.substr(pos, length);
        }
        name_start = c == '/';
        pos += length;
    }
    return out;
}

// The number of characters of the last name of `path` (a byte that does
// not form UTF-8 counts as one).
std::size_t last_name_characters(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < path.size(); ++count) {
        char32_t cp = 0;
        pos += std::max<std::size_t>(1, utf8_decode(path, pos, cp));
    }
    return count;
}

// Whether each "/"-separated name of `page` fits in `max_name` bytes, the
// last one with ".md" after it.
bool names_fit(std::string_view page, std::size_t max_name) {
    while (true) {
        const std::size_t slash = page.find('/');
        if (slash == std::string_view::npos) return page.size() + 3 <= max_name;
        if (slash > max_name) return false;
        page.remove_prefix(slash + 1);
    }
}

// What the site's build adds to a page's module name for the longest name
// of a file it writes for the page: "." with the 8 characters of the
// content hash, and ".lean.js" ("wiki_a.md.Bx3k9ZqP.lean.js").
constexpr std::size_t kPageAssetTail = 17;
// What a shortened page name ends with: "~~" (which neither site_page_path
// nor a strict form writes: there "~" always opens "~XX") and 8 hexadecimal
// digits of a hash of the file's path.
constexpr std::size_t kShortPageTail = 10;

// Whether the files the site's build writes for the page `page` of `folder`
// get names of at most `max_name` bytes: the longest is the module name
// (no longer than "<folder>/<page>.md") with kPageAssetTail after it; the
// page's HTML file and every folder name are shorter.
bool page_assets_fit(std::string_view folder, std::string_view page, std::size_t max_name) {
    return folder.size() + 1 + page.size() + 3 + kPageAssetTail <= max_name;
}

// `page` cut to at most `length` bytes, neither inside a character nor
// inside a "~XX".
std::string_view page_path_prefix(std::string_view page, std::size_t length) {
    std::size_t cut = std::min(length, page.size());
    while (cut > 0 && cut < page.size() && (static_cast<unsigned char>(page[cut]) & 0xC0) == 0x80) --cut;
    if (cut >= 1 && page[cut - 1] == '~') {
        cut -= 1;
    } else if (cut >= 2 && page[cut - 2] == '~') {
        cut -= 2;
    }
    return page.substr(0, cut);
}

}  // namespace

bool site_build_skips_folder(std::string_view name) { return name == "node_modules" || name == "dist"; }

bool names_site_asset(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = path.substr(dot + 1);
    return std::any_of(kAssetExtensions.begin(), kAssetExtensions.end(),
                       [&](std::string_view known) { return equal_ignoring_ascii_case(extension, known); });
}

std::optional<std::string> percent_decoded(std::string_view text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != '%') {
            out += text[pos];
            continue;
        }
        if (pos + 2 >= text.size()) return std::nullopt;
        const int high = hex(text[pos + 1]);
        const int low = hex(text[pos + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        pos += 2;
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string site_page_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    bool name_start = true;
    const std::size_t spaces_end = trailing_spaces_start(path);
    ApartCursor apart{read_apart_bytes(path)};
    for (std::size_t pos = 0; pos < path.size(); ++pos) {
        const char ch = path[pos];
        const auto c = static_cast<unsigned char>(ch);
        if (unservable_in_page_name(c) || (name_start && c == '.') || pos >= spaces_end || apart.at(pos)) {
            out += '~';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
        name_start = c == '/';
    }
    return out;
}

std::string site_module_name(std::string_view page) {
    std::string name;
    name.reserve(page.size());
    std::size_t start = 0;
    // A leading drive letter ("c:") is kept as it is.
    if (page.size() >= 2 && page[1] == ':' &&
        ((page[0] >= 'a' && page[0] <= 'z') || (page[0] >= 'A' && page[0] <= 'Z'))) {
        name.append(page.substr(0, 2));
        start = 2;
    }
    std::size_t body = name.size();
    for (std::size_t i = start; i < page.size(); ++i) {
        const auto c = static_cast<unsigned char>(page[i]);
        name += c == '/' || folded_in_module_name(c) ? '_' : page[i];
    }
    // The "_"s that open the last name, which is all of it once "/" is gone.
    const std::size_t kept = name.find_first_not_of('_', body);
    name.erase(body, (kept == std::string::npos ? name.size() : kept) - body);
    return unicode_lower(name);
}

SitePageNames site_page_names(std::string_view folder, const std::vector<std::string>& paths, std::size_t max_name,
                              const std::unordered_map<std::string, std::string>& taken) {
    SitePageNames out;
    out.pages.resize(paths.size());
    auto module_of = [&](const std::string& page) {
        std::string full(folder);
        full += '/';
        full += page;
        full += ".md";
        return site_module_name(full);
    };
    std::vector<std::string> plain(paths.size());
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        plain[i] = site_page_path(paths[i]);
        groups[module_of(plain[i])].push_back(i);
    }
    // Whether a page too long for the build can be served under a short
    // name: only where `max_name` leaves room for one.
    const bool shortens = page_assets_fit(folder, std::string(kShortPageTail, '~'), max_name);
    // The first strict form of `path` whose module name no taken page holds,
    // if one fits; one too long is shortened below.
    auto free_strict_form = [&](const std::string& path) -> std::optional<std::string> {
        const std::size_t characters = last_name_characters(path);
        for (std::size_t also = 0; also <= characters; ++also) {
            std::string page = strict_page_path(path, also);
            if (!page_assets_fit(folder, page, max_name)) {
                if (shortens) return page;
                if (!names_fit(page, max_name)) return std::nullopt;
            }
            if (!taken.contains(module_of(page))) return page;
        }
        return std::nullopt;
    };
    for (auto& [module, members] : groups) {
        const auto holder = taken.find(module);
        const bool is_taken = holder != taken.end();
        if (members.size() == 1 && !is_taken) {
            out.pages[members.front()] = std::move(plain[members.front()]);
            continue;
        }
        // The one that keeps its name: the one already in its strict form
        // (at most one is: two would be one path), else the first in byte order.
        std::optional<std::size_t> keeper;
        if (!is_taken) {
            for (std::size_t i : members) {
                if (strict_page_path(paths[i]) == plain[i]) keeper = i;
            }
            if (!keeper) {
                keeper = *std::min_element(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
                    return paths[a] < paths[b] || (paths[a] == paths[b] && a < b);
                });
            }
            out.pages[*keeper] = plain[*keeper];
        }
        for (std::size_t i : members) {
            if (keeper && i == *keeper) continue;
            if (auto page = free_strict_form(paths[i])) {
                out.pages[i] = std::move(*page);
            } else if (keeper) {
                out.left_out.emplace_back(i, *keeper);
            } else {
                out.left_out_by_taken.emplace_back(i, holder->second);
            }
        }
    }
    // The pages whose files the build could not write for their names'
    // length: each takes as much of its name as leaves room for "~~" and a
    // hash of its file's path, in byte order of the paths so that the
    // names never depend on the order the files come in.
    if (shortens) {
        std::vector<std::size_t> too_long;
        std::unordered_set<std::string> used;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!out.pages[i]) continue;
            if (page_assets_fit(folder, *out.pages[i], max_name)) {
                used.insert(module_of(*out.pages[i]));
            } else {
                too_long.push_back(i);
            }
        }
        std::sort(too_long.begin(), too_long.end(), [&](std::size_t a, std::size_t b) { return paths[a] < paths[b]; });
        const std::size_t room = max_name - kPageAssetTail - 3 - 1 - folder.size() - kShortPageTail;
        for (std::size_t i : too_long) {
            const std::string_view prefix = page_path_prefix(*out.pages[i], room);
            // Another hash where the first meets a name in use.
            for (std::size_t round = 0;; ++round) {
                std::string salted = paths[i];
                if (round > 0) salted += '\n' + std::to_string(round);
                std::string page = std::string(prefix) + "~~" + hash_bytes(salted).substr(0, kShortPageTail - 2);
                std::string module = module_of(page);
                if (!used.contains(module) && !taken.contains(module)) {
                    used.insert(std::move(module));
                    out.pages[i] = std::move(page);
                    break;
                }
            }
        }
    }
    std::sort(out.left_out.begin(), out.left_out.end());
    std::sort(out.left_out_by_taken.begin(), out.left_out_by_taken.end());
    return out;
}

}  // namespace zorv::util
