// Links and references of a copied page: wikilinks, relative links and
// the uses of reference definitions led to the pages the site serves or
// written as text (a definition that leads nowhere stays one, leading
// nowhere), targets over line breaks read on one line, localhost addresses
// quoted.
#include "site/page_rewrite.hpp"

#include <array>

#include "site/page_rewrite_steps.hpp"

namespace zorv::site {

namespace {

// Whether a link target stays as a link in the copy.
bool keeps_link(std::string_view url) {
    if (is_script_url(url.starts_with('<') ? url.substr(1) : url)) return false;
    if (url.starts_with('#') || url.starts_with('/')) return true;
    if (leads_off_site(url)) return true;
    if (url.starts_with("mailto:")) return true;
    return url.size() >= 3 && url.ends_with(".md") && !url.starts_with("..");
}

// Whether a link leads to "<scheme>://localhost:<port>…", which the site's
// build checks as one of its own pages and finds missing.
bool is_localhost_port_url(std::string_view url) {
    if (url.starts_with('<')) url.remove_prefix(1);
    std::size_t pos = 0;
    while (pos < url.size() && is_ascii_alpha(url[pos])) ++pos;
    if (pos == 0 || pos >= url.size() || url[pos] != ':') return false;
    return ascii_lower(url.substr(pos + 1, 12)) == "//localhost:";
}

// The key of the page a relative link leads to from the page `from_key`
// ("notas/a" and "../b/c" give "b/c"); nothing when it climbs out.
std::optional<std::string> linked_page_key(std::string_view from_key, std::string_view relative) {
    std::vector<std::string_view> parts;
    auto push_parts = [&](std::string_view path) {
        while (true) {
            const std::size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            if (part == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            if (slash == std::string_view::npos) return true;
            path.remove_prefix(slash + 1);
        }
    };
    const std::size_t slash = from_key.rfind('/');
    if (slash != std::string_view::npos && !push_parts(from_key.substr(0, slash))) return std::nullopt;
    if (!push_parts(relative) || parts.empty()) return std::nullopt;
    std::string key;
    for (const auto& part : parts) {
        if (!key.empty()) key += '/';
        key += part;
    }
    return key;
}

// Marks in `held` the lengths of the backtick runs of `text`.
void mark_backtick_runs(std::string_view text, std::vector<bool>& held) {
    for (std::size_t at = text.find('`'); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_not_of('`', at), text.size());
        if (held.size() <= end - at) held.resize(end - at + 1);
        held[end - at] = true;
        at = text.find('`', end);
    }
}

// Marks in `held` the lengths of the backtick runs of `text` that are text:
// the reader pairs a run with the next one of its length into a code span,
// whose text holds what stands between them; a run that none follows is
// text. A backslash makes the first backtick of a run text.
void mark_text_backtick_runs(std::string_view text, std::vector<bool>& held) {
    std::vector<std::size_t> runs;  // their lengths, in order
    for (std::size_t at = text.find('`'); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_not_of('`', at), text.size());
        const std::size_t start = util::escaped_at(text, at) ? at + 1 : at;
        if (end > start) runs.push_back(end - start);
        at = text.find('`', end);
    }
    for (std::size_t i = 0; i < runs.size();) {
        const auto closer = std::find(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, runs.end(), runs[i]);
        if (closer != runs.end()) {
            i = static_cast<std::size_t>(closer - runs.begin()) + 1;
            continue;
        }
        if (held.size() <= runs[i]) held.resize(runs[i] + 1);
        held[runs[i]] = true;
        ++i;
    }
}

// The shortest backtick run of none of the lengths `held` marks.
std::string shortest_free_fence(const std::vector<bool>& held) {
    std::size_t run = 1;
    while (run < held.size() && held[run]) ++run;
    return std::string(run, '`');
}

// The backtick run of a code span of the copy's own around `inside`: the
// shortest run that `inside` does not hold, so that none of its own closes
// the span early ("x`y" takes "``").
std::string code_fence(std::string_view inside) {
    std::vector<bool> held;
    mark_backtick_runs(inside, held);
    return shortest_free_fence(held);
}

}  // namespace

void TextOut::code(std::string_view fence, std::string_view inside) {
    // A run of backticks that the prose written of the block before it
    // shows as text would pair with a run of its length opening the span
    // ("a ` b x (`u`)"): the fence takes another length.
    if (block_prose) {
        std::string prose;
        for (const auto& [from, to] : *block_prose) {
            if (from < text.size())
                prose += std::string_view(text).substr(from, to == std::string::npos ? to : to - from);
        }
        std::vector<bool> held;
        mark_backtick_runs(inside, held);
        mark_text_backtick_runs(prose, held);
        if (fence.size() < held.size() && held[fence.size()]) {
            const std::string free = shortest_free_fence(held);
            const std::string_view pad = code_needs_padding(inside) ? " " : "";
            text.append(free).append(pad).append(inside).append(pad).append(free);
            return;
        }
    }
    const std::string_view pad = code_needs_padding(inside) ? " " : "";
    text.append(fence).append(pad).append(inside).append(pad).append(fence);
}

// Whether a code span around `inside` needs a space inside each of its
// backtick runs: a backtick of its own at either end would join them. The
// reader takes one such space off each end.
bool code_needs_padding(std::string_view inside) {
    return !inside.empty() && (inside.front() == '`' || inside.back() == '`');
}

namespace {

// Whether a link target is a path relative to the page ("b.md#part",
// "../guia/", "sub/c.md \"t\""): none of an anchor, a site path, an
// address with a scheme (which the site's build leaves unchecked) or "<…>".
bool is_relative_link(std::string_view url) {
    if (url.empty() || url[0] == '<' || url[0] == '#' || url[0] == '/' || url[0] == '?') return false;
    std::size_t letters = 0;
    while (letters < url.size() && is_ascii_alpha(url[letters])) ++letters;
    return !(letters > 0 && letters < url.size() && url[letters] == ':');
}

// The path of the page at `key` of `pages`' folder as the site serves it
// ("notas/a" -> "wiki/notas/a"; "estado" of the docs folder stays "estado").
std::string served_page_of(const CopiedPages& pages, const std::string& key) {
    const auto renamed = pages.renamed.find(key);
    const std::string page = renamed != pages.renamed.end() ? renamed->second : util::site_page_path(key);
    return pages.folder.empty() ? page : pages.folder + "/" + page;
}

// `relative` (a link's path, "/" between its names, as written) resolved
// from the folder of `from` (a path below the docs folder): ".." takes a
// name off, "." and a trailing "/" stay as the site reads them. Nothing when
// it climbs above the docs folder, holds an empty name ("a//b"), or a name
// that decoding would make "." or ".." or split ("a%2Fb"), which the
// browser and the site's build would read apart.
std::optional<std::string> resolved_from(std::string_view from, std::string_view relative) {
    // The folder so far, each name followed by "/".
    std::string path;
    path.reserve(from.size() + relative.size());
    path.append(from.substr(0, from.rfind('/') + 1));
    bool folder = false;  // ends in "/": the folder's index
    while (true) {
        const std::size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (part == "..") {
            if (path.empty()) return std::nullopt;
            path.pop_back();
            path.resize(path.rfind('/') + 1);
            folder = true;
        } else if (part == ".") {
            folder = true;
        } else if (part.empty()) {
            if (!last) return std::nullopt;
            folder = true;
        } else {
            if (part.find('%') != std::string_view::npos) {
                const auto decoded = util::percent_decoded(part);
                if (!decoded || *decoded == "." || *decoded == ".." ||
                    decoded->find_first_of("/\\") != std::string::npos)
                    return std::nullopt;
            }
            path.append(part);
            path += '/';
            folder = false;
        }
        if (last) break;
        relative.remove_prefix(slash + 1);
    }
    if (!folder && !path.empty()) path.pop_back();
    return path;
}

// Whether `site` has a page of the name that `path` (a link's path below
// the docs folder as written, percent-encoded, without query or fragment)
// gives: a folder's index for "" and "…/", the name without ".md" or
// ".html", as the site builds it or as a copy's source names it. A link
// whose path gives none leads to no page, whatever else its target says.
bool names_served_page(std::string_view path, const ServedSite& site) {
    std::string name(path);
    if (name.empty() || name.ends_with('/')) {
        name += "index";
    } else if (name.ends_with(".md")) {
        name.resize(name.size() - 3);
    } else if (name.ends_with(".html")) {
        name.resize(name.size() - 5);
    }
    if (name.find('%') != std::string::npos) {
        auto decoded = util::percent_decoded(name);
        if (!decoded) return false;
        name = std::move(*decoded);
    }
    if (site.pages.contains(name)) return true;
    // A folder named without its "/" (served_link_target leads it to its index).
    if (!path.ends_with('/') && !path.ends_with(".md") && !path.ends_with(".html") &&
        site.pages.contains(name + "/index"))
        return true;
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) return false;
    const auto folder = site.renamed.find(name.substr(0, slash));
    return folder != site.renamed.end() && folder->second.contains(name.substr(slash + 1));
}

// What a relative link (is_relative_link) of the page at `place` leads to:
// the url as written when it reaches, from where the page is served, a
// page the site serves; the site path of that page ("/wiki/~51~2B~41#x")
// when it reaches it only as the note's source names it; nothing when it
// reaches none. Resolved from the page's source folder, percent-decoded;
// a query, a fragment and a title go along as written.
std::optional<std::string> relative_link_url(std::string_view url, const PagePlace& place) {
    const CopiedPages& pages = *place.pages;
    std::size_t end = 0;
    while (end < url.size() && url[end] != ' ' && url[end] != '\t' && url[end] != '\r' && url[end] != '\n') ++end;
    const std::string_view written = url.substr(0, end);
    const std::string_view title = url.substr(end);
    // Escapes and character references the site's reader would undo first
    // (a target as read holds neither).
    if (written.find('\\') != std::string_view::npos ||
        (written.find('&') != std::string_view::npos && !destination_href(written)))
        return std::nullopt;
    const std::size_t suffix_at = std::min(written.find_first_of("?#"), written.size());
    const std::string_view path = written.substr(0, suffix_at);
    const std::string_view suffix = written.substr(suffix_at);
    if (path.empty()) return std::nullopt;
    if (place.site && place.memo) {
        // The page's last name, as names_served_page reads it, must be one
        // some page has.
        std::string_view last = path.substr(path.rfind('/') + 1);
        if (last.ends_with(".md")) {
            last.remove_suffix(3);
        } else if (last.ends_with(".html")) {
            last.remove_suffix(5);
        }
        if (path.ends_with('/')) last = "index";
        if (last.find('%') == std::string_view::npos && last != "." && last != ".." && !last.empty() &&
            !place.memo->may_name_page(last, *place.site))
            return std::nullopt;
    }
    const std::string source = pages.folder.empty() ? place.key : pages.folder + "/" + place.key;
    const auto resolved = resolved_from(source, path);
    if (!resolved) return std::nullopt;
    if (place.site && !names_served_page(*resolved, *place.site)) return std::nullopt;
    const std::string served = served_page_of(pages, place.key);
    // The page is served in the folder its source names: a link kept as
    // written reads from there as from the source.
    const bool same_folder =
        std::string_view(source).substr(0, source.rfind('/')) == std::string_view(served).substr(0, served.rfind('/'));
    if (!place.site) {
        // Only the pages of the copy are known.
        if (!resolved->ends_with(".md") || !resolved->starts_with(pages.folder + "/")) return std::nullopt;
        const std::string_view inside = std::string_view(*resolved).substr(pages.folder.size() + 1);
        const auto key = util::percent_decoded(inside.substr(0, inside.size() - 3));
        if (!key || !pages.keys.contains(*key)) return std::nullopt;
        const std::string page = served_page_of(pages, *key);
        if (same_folder && page == pages.folder + "/" + *key) return std::string(url);
        return "/" + pages.folder + "/" + util::percent_encode_path(page.substr(pages.folder.size() + 1)) +
               std::string(suffix) + std::string(title);
    }
    std::string target = "/" + *resolved;
    target.append(suffix).append(title);
    auto answer =
        place.memo ? place.memo->target(target, false, *place.site) : served_link_target(target, false, *place.site);
    if (!answer) return std::nullopt;
    if (*answer == target) {
        if (same_folder) return std::string(url);
        return answer;
    }
    // Led to a served name: the url as written may reach it from the page's
    // own served folder too.
    if (!same_folder) {
        if (const auto from_served = resolved_from(served, path)) {
            std::string at = "/" + *from_served;
            if (at.ends_with(".md")) at.resize(at.size() - 3);
            if (at + std::string(suffix) + std::string(title) == *answer) return std::string(url);
        }
    }
    return answer;
}

// The end of the link destination at `at` of `text` as the site's reader
// reads one: "<…>" on one line, no "<" inside, or a run without spaces or
// control characters (but NUL) whose parentheses pair up; a backslash escapes the
// character after it. npos where it reads none.
std::size_t link_destination_end(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '<') {
        for (std::size_t pos = at + 1; pos < text.size(); ++pos) {
            if (text[pos] == '\n' || text[pos] == '<') return std::string_view::npos;
            if (text[pos] == '>') return pos + 1;
            if (text[pos] == '\\') ++pos;
        }
        return std::string_view::npos;
    }
    std::size_t level = 0;
    std::size_t pos = at;
    for (; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        // A NUL is U+FFFD to the site's reader, a character like any other.
        if ((c <= ' ' && c != '\0') || c == 0x7F) break;
        if (c == '\\' && pos + 1 < text.size()) {
            if (text[pos + 1] == ' ') break;
            ++pos;
        } else if (c == '(') {
            if (++level > 32) return std::string_view::npos;
        } else if (c == ')') {
            if (level == 0) break;
            --level;
        }
    }
    return pos == at || level != 0 ? std::string_view::npos : pos;
}

// The end of the link title at `at` of `text` ("\"…\"", "'…'", "(…)", a
// backslash escaping the character after it), or npos where none closes.
std::size_t link_title_end(std::string_view text, std::size_t at) {
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'' && text[at] != '(')) return std::string_view::npos;
    const char marker = text[at] == '(' ? ')' : text[at];
    for (std::size_t pos = at + 1; pos < text.size(); ++pos) {
        if (text[pos] == marker) return pos + 1;
        if (text[pos] == '(' && marker == ')') return std::string_view::npos;
        if (text[pos] == '\\') ++pos;
    }
    return std::string_view::npos;
}

bool is_link_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A link's target (what stands between its parentheses) as the site's
// reader reads it, on one line: the href it writes into the page, then a
// space and the title as written, if there is one. Nothing where the reader
// makes no link of it (a space inside a destination), or where its href
// cannot be told (a character reference); then the target is judged as
// written.
std::optional<std::string> link_target_as_read(std::string_view target) {
    std::size_t at = 0;
    while (at < target.size() && is_link_space(target[at])) ++at;
    const std::size_t end = link_destination_end(target, at);
    if (end == std::string_view::npos) return std::nullopt;
    const bool angled = target[at] == '<';
    std::optional<std::string> href =
        destination_href(target.substr(at + (angled ? 1 : 0), end - at - (angled ? 2 : 0)));
    if (!href) return std::nullopt;
    std::size_t title = end;
    while (title < target.size() && is_link_space(target[title])) ++title;
    if (title == target.size()) return href;
    const std::size_t title_end = title > end ? link_title_end(target, title) : std::string_view::npos;
    if (title_end == std::string_view::npos) return std::nullopt;
    for (std::size_t pos = title_end; pos < target.size(); ++pos) {
        if (!is_link_space(target[pos])) return std::nullopt;
    }
    href->append(" ").append(target.substr(title, title_end - title));
    return href;
}

std::optional<std::string> site_link_url_as_read(std::string_view url, const PagePlace* place, bool image);

// The title of a link target whose destination is empty ("", " ", "<>",
// "<> \"t\""), as written, "" for none: the site's reader makes a link of
// such a target that leads to the page it stands on, and an image of no
// source. Nothing for any other target ("\"t\"" is a destination).
std::optional<std::string_view> empty_destination_title(std::string_view target) {
    std::size_t at = 0;
    while (at < target.size() && is_link_space(target[at])) ++at;
    if (at == target.size()) return std::string_view();
    if (!target.substr(at).starts_with("<>")) return std::nullopt;
    at += 2;
    std::size_t title = at;
    while (title < target.size() && is_link_space(target[title])) ++title;
    if (title == target.size()) return std::string_view();
    const std::size_t title_end = title > at ? link_title_end(target, title) : std::string_view::npos;
    if (title_end == std::string_view::npos) return std::nullopt;
    for (std::size_t pos = title_end; pos < target.size(); ++pos) {
        if (!is_link_space(target[pos])) return std::nullopt;
    }
    return target.substr(title, title_end - title);
}

// What a Markdown link of a copied page at `place` leads to: its url as it
// stays, another url for a page whose served name differs, or nothing when
// it becomes text. The url is judged as the site's reader reads it (white
// space around it, "<…>", backslash escapes): where that differs from what
// is written, what is written stays when it leads where it would as read,
// but a "<…>" (whose "<" the copy would write as text) is written as read.
std::optional<std::string> site_link_url(std::string_view url, const PagePlace* place, bool image = false) {
    if (const auto title = empty_destination_title(url)) {
        // A link to the page itself: "#" leads there too, where the site's
        // build would take "" for a page of the folder's own name. An image
        // of no source shows as the note's does, written without a "<>"
        // (whose "<" the copy would write as text): one with a title cannot be.
        if (!image) return title->empty() ? std::string("#") : "# " + std::string(*title);
        if (url.find('<') == std::string_view::npos) return std::string(url);
        if (title->empty()) return std::string();
        return std::nullopt;
    }
    // A url of letters, digits and the marks a link's href keeps as they
    // are reads as written: most do.
    static constexpr auto kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = '0'; c <= '9'; ++c) plain[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) plain[c] = plain[c - 'a' + 'A'] = true;
        for (const char c : std::string_view(";/?:@=+$,-_.!~*'()#")) plain[static_cast<unsigned char>(c)] = true;
        return plain;
    }();
    const bool plain = !url.empty() && std::all_of(url.begin(), url.end(),
                                                   [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
    if (plain) return site_link_url_as_read(url, place, image);
    const auto as_read = link_target_as_read(url);
    if (!as_read || *as_read == url) return site_link_url_as_read(url, place, image);
    const std::string_view written = util::trim_unicode_ws(url);
    if (is_script_url(written.starts_with('<') ? written.substr(1) : written)) return std::nullopt;
    auto kept = site_link_url_as_read(*as_read, place, image);
    if (!kept || *kept != *as_read) return kept;
    if (!written.starts_with('<') || keeps_lt(written)) return std::string(url);
    // Its parentheses must pair up where they stand unquoted.
    if (link_destination_end(*kept, 0) != std::min(kept->find(' '), kept->size())) return std::nullopt;
    return kept;
}

std::optional<std::string> site_link_url_as_read(std::string_view url, const PagePlace* place, bool image) {
    if (is_localhost_port_url(url)) return std::nullopt;
    // An image of a fragment ("#x"): the site's reader makes its source
    // "./#x", which the build loads as a file of the page's folder and stops on.
    if (image && url.starts_with('#')) return std::nullopt;
    // An image is loaded from another site only by "http://", "https://" or
    // "//" as written: any other address ("ftp://…", "HTTPS://…",
    // "mailto:…") the build takes for a file of its own to import.
    if (image && (leads_off_site(url) || url.starts_with("mailto:"))) {
        const std::string_view address = url.starts_with('<') ? url.substr(1) : url;
        if (!address.starts_with("http://") && !address.starts_with("https://") && !address.starts_with("//"))
            return std::nullopt;
    }
    if (!image && place && place->pages && is_relative_link(url)) return relative_link_url(url, *place);
    if (!keeps_link(url)) return std::nullopt;
    if (place && place->site && url.starts_with('/'))
        return place->memo ? place->memo->target(url, image, *place->site)
                           : served_link_target(url, image, *place->site);
    if (!place || !place->pages || url.starts_with('#') || url.starts_with('/') || leads_off_site(url) ||
        url.starts_with("mailto:")) {
        return std::string(url);
    }
    // A sibling page: "other.md", "sub/other.md", "./a%20b.md".
    const auto decoded = util::percent_decoded(url.substr(0, url.size() - 3));
    if (!decoded) return std::nullopt;
    const auto key = linked_page_key(place->key, *decoded);
    if (!key || !place->pages->keys.contains(*key)) return std::nullopt;
    const auto renamed = place->pages->renamed.find(*key);
    const std::string page = renamed != place->pages->renamed.end() ? renamed->second : util::site_page_path(*key);
    if (page == *key) return std::string(url);
    return "/" + place->pages->folder + "/" + util::percent_encode_path(page);
}

// The ")" that ends a link target starting at `from`: parentheses inside it
// pair up ("a(b).md"), and a backslash escapes the character after it.
std::size_t link_target_end(std::string_view segment, std::size_t from) {
    std::size_t depth = 0;
    for (std::size_t pos = from; pos < segment.size(); ++pos) {
        const char c = segment[pos];
        if (c == '\\') {
            ++pos;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return pos;
            --depth;
        }
    }
    return std::string_view::npos;
}

// The ")" that ends a link target starting at `from` as the site's reader
// reads one: white space, a destination (link_destination_end) or none,
// then after white space a title (link_title_end) or none, then white space.
// npos where anything else comes before a ")": there the reader makes no
// link of the brackets, and what stands inside, images and links among it,
// is read on its own ("[a](b c ![i](j.png))"). The title may hold a "(" of
// its own ("[a](b \"t(\" )").
std::size_t link_end_as_read(std::string_view segment, std::size_t from) {
    const auto after_spaces = [&](std::size_t at) {
        while (at < segment.size() && is_link_space(segment[at])) ++at;
        return at;
    };
    std::size_t at = after_spaces(from);
    if (at < segment.size() && segment[at] != ')') {
        const std::size_t end = link_destination_end(segment, at);
        if (end == std::string_view::npos) return std::string_view::npos;
        at = after_spaces(end);
        if (at > end) {
            if (const std::size_t title_end = link_title_end(segment, at); title_end != std::string_view::npos)
                at = after_spaces(title_end);
        }
    }
    return at < segment.size() && segment[at] == ')' ? at : std::string_view::npos;
}

}  // namespace

TagLink tag_link(std::string_view href, const PagePlace& place) {
    if (!place.site) return {};
    // A browser loads the address trimmed of ASCII white space.
    const std::size_t first = href.find_first_not_of(" \t\n\r\f");
    if (first == std::string_view::npos) return {};
    const std::string_view url = href.substr(first, href.find_last_not_of(" \t\n\r\f") - first + 1);
    // The page itself, a fragment or a query of it, another site.
    if (url.starts_with('#') || url.starts_with('?') || leads_off_site(url)) return {};
    // What a Markdown destination cannot hold as an address does (white
    // space, "<", ">", a backslash, which Markdown reads as an escape): no
    // link of Markdown would lead there either.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '\\';
        }))
        return {TagLink::Kind::Text, {}};
    const std::optional<std::string> led = site_link_url(url, &place);
    if (!led) return {TagLink::Kind::Text, {}};
    // The site writes a Markdown link to a page's source as a link to its
    // built page; the browser loads a tag's href as written.
    std::string out = *led;
    const std::size_t path_end = std::min(out.find_first_of("?#"), out.size());
    if (std::string_view(out).substr(0, path_end).ends_with(".md")) out.replace(path_end - 3, 3, ".html");
    if (out == url) return {};
    return {TagLink::Kind::Led, std::move(out)};
}

// Splits `text` at its first `sep` into trimmed parts; `found` tells whether it was there.
std::pair<std::string_view, std::string_view> split_trimmed(std::string_view text, char sep, bool& found) {
    std::size_t at = text.find(sep);
    found = at != std::string_view::npos;
    if (!found) return {util::trim_unicode_ws(text), {}};
    return {util::trim_unicode_ws(text.substr(0, at)), util::trim_unicode_ws(text.substr(at + 1))};
}

// Where the destination of a line shaped as a reference definition starts
// (after the ":" closing its label and blanks), the line's size where none
// stands on it; npos for any other line. `colon` gets where the ":" stands.
static std::size_t definition_destination_at(std::string_view line, std::size_t& colon) {
    const std::size_t open = after_line_markers(line);
    if (open >= line.size() || line[open] != '[') return std::string_view::npos;
    const std::size_t close = label_close(line, open + 1);
    if (close + 1 >= line.size() || line[close + 1] != ':') return std::string_view::npos;
    colon = close + 1;
    return std::min(line.find_first_not_of(" \t\r", close + 2), line.size());
}

// The text of the line after a line ending (`following`, from it) past
// its blanks and quote markers, where a destination below a definition's
// label starts; empty where no line ending opens `following`.
static std::string_view destination_line_below(std::string_view following) {
    if (following.starts_with('\r')) following.remove_prefix(1);
    if (!following.starts_with('\n')) return {};
    return following.substr(std::min(following.find_first_not_of(" \t>", 1), following.size()));
}

// Whether the text of a line from the "<" opening a destination (`angled`)
// would read as a destination, then blanks or a title, were that "<" text.
static bool reads_as_destination_unangled(std::string_view angled) {
    std::string plain(angled.substr(0, angled.find_first_of("\r\n")));
    if (plain.empty()) return false;
    plain[0] = '.';
    const std::size_t end = link_destination_end(plain, 0);
    if (end == std::string_view::npos) return false;
    const std::size_t rest = plain.find_first_not_of(" \t", end);
    return rest == std::string_view::npos ||
           (rest > end && (plain[rest] == '"' || plain[rest] == '\'' || plain[rest] == '('));
}

std::vector<std::size_t> definition_colons_made(std::string_view read, std::string_view written,
                                                std::string_view next_read, std::string_view next_written) {
    std::vector<std::size_t> colons;
    for (std::size_t r = 0, w = 0;;) {
        const std::size_t r_end = std::min(read.find('\n', r), read.size());
        const std::size_t w_end = std::min(written.find('\n', w), written.size());
        const std::string_view r_line = read.substr(r, r_end - r);
        const std::string_view w_line = written.substr(w, w_end - w);
        std::size_t r_colon = 0;
        std::size_t w_colon = 0;
        const std::size_t r_at = definition_destination_at(r_line, r_colon);
        const std::size_t w_at = definition_destination_at(w_line, w_colon);
        if (r_at != std::string_view::npos && w_at != std::string_view::npos) {
            std::string_view r_angled = r_line.substr(r_at);
            std::string_view w_angled = w_line.substr(w_at);
            if (r_angled.empty() && w_angled.empty()) {
                // Its destination on the line after.
                const auto below = [](std::string_view text, std::size_t end, std::string_view next) {
                    if (end < text.size()) return destination_line_below(text.substr(end));
                    return next.substr(std::min(next.find_first_not_of(" \t>"), next.size()));
                };
                r_angled = below(read, r_end, next_read);
                w_angled = below(written, w_end, next_written);
            }
            if (r_angled.starts_with('<') && !w_angled.starts_with('<') && reads_as_destination_unangled(r_angled))
                colons.push_back(w + w_colon);
        }
        if (r_end == read.size() || w_end == written.size()) break;
        r = r_end + 1;
        w = w_end + 1;
    }
    return colons;
}

// Where a line that defines a link reference ("[id]: javascript:…") to a
// script URL has its "[", or npos for any other segment. The copy puts a
// backslash before that "[", so the line no longer defines one.
std::size_t script_reference_definition_at(std::string_view segment) {
    std::size_t pos = 0;
    while (pos < 3 && pos < segment.size() && segment[pos] == ' ') ++pos;
    if (pos >= segment.size() || segment[pos] != '[') return std::string_view::npos;
    const std::size_t close = segment.find("]:", pos);
    if (close == std::string_view::npos || !is_script_url(segment.substr(close + 2))) return std::string_view::npos;
    return pos;
}

PageReferences::PageReferences(std::string_view text) : text_(text) {}
PageReferences::~PageReferences() = default;

unsigned char PageReferences::use(std::string_view label) const {
    if (!uses_) uses_ = std::make_unique<ReferenceUses>(reference_uses(text_));
    return reference_use(*uses_, label);
}

// Where a link target is a path and a fragment whose answer is the path's
// answer with the fragment after it ("/wiki/a#uso-basico",
// "/guide/intro.md#setup"): the fragment holds only letters, digits, "-",
// "_" and bytes beyond ASCII, and the path no query, no "&", "\\" or white
// space, and a last name that does not end in "index" (which "index#md"
// would make a page's index) and holds one "." at most (of "a.md.html" the
// check drops one extension with a fragment after it, two without).
// npos for any other target.
static std::size_t plain_fragment_at(std::string_view target) {
    const std::size_t hash = target.find('#');
    if (hash == std::string_view::npos || hash + 1 == target.size()) return std::string_view::npos;
    for (char c : target.substr(hash + 1)) {
        if (!(is_ascii_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80))
            return std::string_view::npos;
    }
    const std::string_view path = target.substr(0, hash);
    if (path.find_first_of("?&\\ \t\r\n\f\v") != std::string_view::npos) return std::string_view::npos;
    const std::string_view last = path.substr(path.rfind('/') + 1);
    if (std::count(last.begin(), last.end(), '.') > 1) return std::string_view::npos;
    if (last.size() >= 5 && ascii_lower(last.substr(last.size() - 5)) == "index") return std::string_view::npos;
    return hash;
}

std::optional<std::string> ServedLinkMemo::target(std::string_view target, bool image, const ServedSite& site) {
    // The links to one page's headings share the page's answer.
    const std::size_t fragment = image ? std::string_view::npos : plain_fragment_at(target);
    const std::string_view asked = target.substr(0, fragment);
    const auto answer_for = [&]() -> std::optional<std::string> {
        auto& answers = answers_[image ? 1 : 0];
        {
            std::lock_guard lock(mutex_);
            if (const auto found = answers.find(asked); found != answers.end()) return found->second;
        }
        // Looked up outside the lock: two threads may both look up a target, and
        // find the same.
        std::optional<std::string> answer = served_link_target(asked, image, site);
        std::lock_guard lock(mutex_);
        answers.emplace(std::string(asked), answer);
        return answer;
    };
    std::optional<std::string> answer = answer_for();
    if (answer && fragment != std::string_view::npos) *answer += target.substr(fragment);
    return answer;
}

bool ServedLinkMemo::may_name_page(std::string_view last, const ServedSite& site) {
    std::call_once(names_once_, [&] {
        const auto add = [&](std::string_view page) {
            const std::size_t slash = page.rfind('/');
            names_.emplace(page.substr(slash + 1));
            // A folder's index is named by the folder too ("../guia").
            if (slash != std::string_view::npos && page.substr(slash + 1) == "index") {
                const std::string_view folder = page.substr(0, slash);
                names_.emplace(folder.substr(folder.rfind('/') + 1));
            }
        };
        for (const auto& page : site.pages) add(page);
        for (const auto& [folder, renamed] : site.renamed) {
            for (const auto& [source, served] : renamed) add(source);
        }
    });
    return names_.contains(last);
}

std::string ServedLinkMemo::heading_slug(std::string_view heading) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = slugs_.find(heading); found != slugs_.end()) return found->second;
    }
    std::string slug = util::heading_slug(heading);
    std::lock_guard lock(mutex_);
    slugs_.emplace(std::string(heading), slug);
    return slug;
}

WikiLinkIndex wiki_link_index(const std::vector<std::string>& keys) {
    std::vector<std::string> pages;
    for (const auto& key : keys) pages.push_back(util::site_page_path(key));
    return wiki_link_index(keys, pages);
}

WikiLinkIndex wiki_link_index(const std::vector<std::string>& keys, const std::vector<std::string>& pages) {
    WikiLinkIndex index;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        std::string link = "/wiki/" + util::percent_encode_path(pages[i]);
        std::size_t slash = key.rfind('/');
        std::string bare = slash == std::string::npos ? key : key.substr(slash + 1);
        index.emplace(bare, link);  // only when no earlier note owns the bare name
        index.insert_or_assign(key, link);
    }
    return index;
}

// The wikilink whose text between "[[" and "]]" is `inner`
// ("target#anchor|label") written as a Markdown link through `index`. A
// target that matches no note is written as its label alone and added to
// `unresolved` unless already there.
template <class Out>
static void write_wikilink(Out& out, std::string_view inner, const WikiLinkIndex& index,
                           std::vector<std::string>& unresolved, char next = '\n') {
    out.wikilink(inner, next);
    bool has_label = false;
    auto [target, label] = split_trimmed(inner, '|', has_label);
    if (!has_label) label = target;
    bool has_anchor = false;
    auto [path, anchor] = split_trimmed(target, '#', has_anchor);
    // The target as written first (a note may be named "d.md" itself), then
    // with one ".md" fewer at a time.
    auto found = index.find(path);
    while (found == index.end() && path.ends_with(".md")) {
        path.remove_suffix(3);
        found = index.find(path);
    }
    // An embed ("![[nota]]", "![[diagrama.png]]") has no meaning on the
    // site: a note's becomes a link to its page, any other its text.
    if (out.ends_with("!") && !out.ends_with("\\!")) out.pop_back();
    if (found != index.end()) {
        std::string anchor_part = has_anchor ? "#" + out.heading_slug(anchor) : std::string();
        out.add("[");
        out.copy(label);
        // A label ending in a backslash ("a\ ]]", its blank trimmed) would
        // escape the "]" after it: the backslash is escaped instead.
        std::size_t backslashes = 0;
        while (backslashes < label.size() && label[label.size() - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 1) out.add("\\");
        out.add(fmt::format("]({}{})", found->second, anchor_part));
    } else {
        out.bare_label(inner.data() - 2, label, next);
        out.copy(label);
        if (std::find(unresolved.begin(), unresolved.end(), target) == unresolved.end()) {
            unresolved.emplace_back(target);
        }
    }
}

// Appends one prose segment to `out` with its wikilinks converted, up to the
// first "[[" that no "]]" of the segment closes; returns that "[["'s offset,
// or npos when the whole segment was written.
template <class Out>
std::size_t convert_wikilinks_segment(std::string_view segment, const WikiLinkIndex& index,
                                      std::vector<std::string>& unresolved, Out& out) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = util::wikilink_open(segment, pos);
        if (open == std::string_view::npos) break;
        std::size_t close = segment.find("]]", open + 2);
        out.copy(segment.substr(pos, open - pos));
        if (close == std::string_view::npos) return open;
        write_wikilink(out, segment.substr(open + 2, close - open - 2), index, unresolved,
                       close + 2 < segment.size() ? segment[close + 2] : '\n');
        pos = close + 2;
    }
    out.copy(segment.substr(pos));
    return std::string_view::npos;
}

// The lines of `following` (from a line ending) up to the first blank one.
static std::string_view lines_before_blank(std::string_view following) {
    for (std::size_t nl = following.find('\n', 1); nl != std::string_view::npos; nl = following.find('\n', nl + 1)) {
        const std::size_t next = following.find_first_not_of(" \t\r", nl + 1);
        if (next == std::string_view::npos || following[next] == '\n') return following.substr(0, nl);
    }
    return following;
}

// Where a title opened on a definition's line (`opened`, from its opening
// sign) closes, on the lines `following` it (from the line ending of the
// definition's line) before a blank line, with only white space after it on
// its line: the end of that line (before its line ending), which the site's
// reader reads the definition to. Null where it closes nowhere so.
static const char* title_line_end_below(std::string_view opened, std::string_view following) {
    const char marker = opened[0] == '(' ? ')' : opened[0];
    // The end of a line's text from `rest` on, when only white space stands there.
    const auto blank_rest = [](std::string_view rest) -> const char* {
        rest = rest.substr(0, rest.find('\n'));
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        return rest.find_first_not_of(" \t\r") == std::string_view::npos ? rest.data() + rest.size() : nullptr;
    };
    std::string_view text = opened.substr(1);
    bool first = true;
    while (true) {
        for (std::size_t pos = 0; pos < text.size() && text[pos] != '\n'; ++pos) {
            if (text[pos] == marker) return blank_rest(text.substr(pos + 1));
            if (text[pos] == '(' && marker == ')') return nullptr;
            if (text[pos] == '\\') ++pos;
        }
        if (first) {
            text = following;
            first = false;
        } else {
            const std::size_t nl = text.find('\n');
            if (nl == std::string_view::npos) return nullptr;
            text.remove_prefix(nl);
        }
        if (!text.starts_with('\n')) {
            if (!text.starts_with("\r\n")) return nullptr;
            text.remove_prefix(1);
        }
        text.remove_prefix(1);
        if (text.substr(0, text.find('\n')).find_first_not_of(" \t\r") == std::string_view::npos) return nullptr;
    }
}

// Where a title opening the line after a definition's destination (`after`,
// the text from that line's line ending) closes, as title_line_end_below
// reads it: the site's reader then reads the definition to there. Null
// where no title opens there, or none closes so (the definition then ends
// with its destination's line).
static const char* title_end_below(std::string_view after) {
    std::size_t at = after.starts_with('\r') ? 1 : 0;
    if (at >= after.size() || after[at] != '\n') return nullptr;
    ++at;
    const std::size_t line_end = std::min(after.find('\n', at), after.size());
    std::size_t open = at;
    while (open < line_end && (after[open] == ' ' || after[open] == '\t' || after[open] == '>')) ++open;
    if (open >= line_end || (after[open] != '"' && after[open] != '\'' && after[open] != '(')) return nullptr;
    return title_line_end_below(after.substr(open, line_end - open), after.substr(line_end));
}

// Where the text of a line starts after the markers of the quotes and list
// items that open on it ("> ", ">\t", "- ", "1. ", "> - "), and their
// indentation: where a reference definition opening there has its "[".
std::size_t after_line_markers(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t' || line[at] == '>') {
            ++at;
            continue;
        }
        const std::size_t marker = util::list_marker_end(line, at);
        if (marker == std::string_view::npos || marker >= line.size() || (line[marker] != ' ' && line[marker] != '\t'))
            break;
        at = marker;
    }
    return at;
}

// Where the reference label going on from `from` of a line closes: the
// offset of its "]", backslash escapes read ("[a\\]b]"); the line's size
// where it goes on past the line; npos where an unescaped "[" makes it none.
std::size_t label_close(std::string_view line, std::size_t from) {
    for (std::size_t at = from; at < line.size(); ++at) {
        if (line[at] == '\\') {
            ++at;
        } else if (line[at] == '[') {
            return std::string_view::npos;
        } else if (line[at] == ']') {
            return at;
        }
    }
    return line.size();
}

// One prose segment with every Markdown link that leads to no page the site
// serves ("../src/main.rs", an empty url) or runs script ("javascript:…",
// "vbscript:…", "data:…", however spelled) written as "label (`url`)", the
// url in a code span whose backticks it does not hold. Links to anchors,
// site paths, "://" addresses, "mailto:" and relative links to pages
// stay (site_link_url). Parentheses inside a url pair up ("[x](a(b).md)").
// A line defining a link reference ("[u]: ../reference/unions.html",
// "[^1]: ../notas/a.md"), as the site's reader reads one: a destination
// (on the line, or alone on the next), then white space, a title (which may
// go on over lines) and white space to the line's end; any other line is
// none and stays as written. Led to the page's served name where the site
// serves its target; where it does not, it stays a definition that leads
// nowhere, its target written "#" ("\\#" alone on the next line, where "#"
// would open a heading): it shows nothing, and its uses became links to its
// target first (inline_dead_references), written as text. A line shaped as
// one that is a line of a paragraph to the site's reader (the caller's
// out.stands_as_definition tells) is text, its brackets escaped and its
// target code. `following` is the text after the line (from its line
// ending), nothing where it is not known: where the definition goes on over
// the lines after, the rewrite then asks for them (out.needs_lines_after).
// Nothing when `segment` is no such line or it stays as it is.
// `opened`, where a label opened on lines before this one goes on here
// (the text of those lines' part of it, joined by line feeds): the line
// then holds its end ("b]: …" of "[a" / "b]: …"), and its "[" is the
// caller's to write. `as_written`, if given, is set where the line stands
// as a definition that stays as written: none of it is text, and no other
// rewrite may change it (an autolink's "<" there opens its destination).
template <class Out>
static bool rewrite_reference_definition(Out& out, std::string_view segment, const PagePlace* place,
                                         std::optional<std::string_view> following = std::nullopt,
                                         std::optional<std::string_view> opened = std::nullopt,
                                         bool* as_written = nullptr) {
    std::size_t at = opened ? std::min(segment.find_first_not_of(" \t>"), segment.size()) : after_line_markers(segment);
    if (!opened && (at >= segment.size() || segment[at] != '[')) return false;
    // A definition is a whole line: one that goes on past the segment (a
    // code span after it, "[^1]: [`a`](b)") is a line of text.
    if (following && !following->empty() && following->front() != '\n' && following->front() != '\r') return false;
    const std::size_t label_from = opened ? at : at + 1;
    const std::size_t close = label_close(segment, label_from);
    if (close >= segment.size() || close + 1 >= segment.size() || segment[close + 1] != ':') return false;
    const std::string_view tail = segment.substr(label_from, close - label_from);
    const std::string joined = opened ? std::string(*opened) + "\n" + std::string(tail) : std::string();
    const std::string_view label = opened ? std::string_view(joined) : tail;
    // A label of white space alone (JavaScript's: "\u00A0", not "\u0085") defines nothing.
    if (util::reference_label_key(label).empty()) return false;
    // The label as written back: its "[" the caller's where it opened above.
    const std::string_view open_bracket = opened ? "" : "\\[";
    std::size_t url_start = close + 2;
    while (url_start < segment.size() && (segment[url_start] == ' ' || segment[url_start] == '\t')) ++url_start;
    // Judged by the rules of each of its uses: a link's, an image's, or both
    // (looked up once the line is known to be a definition's).
    const auto judged = [&](std::string_view url) {
        const unsigned char uses = place && place->references ? place->references->use(label) : 0;
        auto kept = site_link_url(url, place, uses == kImageUse);
        if (kept && uses == (kLinkUse | kImageUse) && site_link_url(url, place, true) != kept) kept.reset();
        // A definition's destination is never empty ("<>" is, as text).
        if (kept && kept->empty()) kept.reset();
        return kept;
    };
    const char* lines_end = segment.data() + segment.size();  // where its last line ends
    if (url_start == segment.size()) {
        // The destination alone on the next line ("[^1]:" then "    uno").
        if (!following) {
            out.needs_lines_after();
            return false;
        }
        // The quotes it stands in mark the next line too ("> [a]:" / "> /u"), or not (a lazy line).
        auto quotes = static_cast<std::size_t>(
            std::count(segment.begin(), segment.begin() + static_cast<std::ptrdiff_t>(at), '>'));
        std::string_view next = *following;
        if (next.starts_with('\r')) next.remove_prefix(1);
        if (!next.starts_with('\n')) return false;
        next.remove_prefix(1);
        next = next.substr(0, next.find('\n'));
        if (next.ends_with('\r')) next.remove_suffix(1);
        out.reads_below(next);
        std::size_t first = 0;
        while (first < next.size() &&
               (next[first] == ' ' || next[first] == '\t' || (next[first] == '>' && quotes > 0))) {
            quotes -= next[first] == '>';
            ++first;
        }
        const std::size_t end = link_destination_end(next, first);
        if (end == std::string_view::npos) return false;
        std::size_t rest = end;
        while (rest < next.size() && (next[rest] == ' ' || next[rest] == '\t')) ++rest;
        if (rest < next.size()) {
            const std::size_t title_end = rest > end ? link_title_end(next, rest) : std::string_view::npos;
            if (title_end == std::string_view::npos ||
                next.substr(title_end).find_first_not_of(" \t") != std::string_view::npos)
                return false;
        }
        // Its title may stand on the line after.
        const char* next_end = next.data() + next.size();
        if (rest == next.size()) {
            if (const char* title_end = title_end_below(following->substr(next_end - following->data())))
                next_end = title_end;
        }
        const std::string_view url = next.substr(first, end - first);
        auto kept = judged(url);
        const bool stands = out.stands_as_definition(segment);
        if (stands) out.define(util::reference_label_key(label), kept.has_value(), url);
        out.definition_read(segment, next_end);
        if (kept && *kept == url) {
            // The line of its destination stays as written too, where a
            // rewrite of text could change it ("<https://e.org/{{x}}>").
            if (stands && url.find_first_of("<]") != std::string_view::npos) {
                out.destination_below(url, std::string(url));
                if (as_written) *as_written = true;
            }
            return false;
        }
        out.needs_lines_after();
        // ("#" alone on its line would open a heading there.)
        if (!kept && stands) kept = "\\#";
        if (kept) {
            // Its line as it is, its destination on the next one led elsewhere.
            out.destination_below(url, *kept);
            return false;
        }
        // Its line and the next as text: the next one goes on its paragraph.
        out.definition_as_text();
        out.copy(segment.substr(0, at));
        out.add(open_bracket);
        out.copy(tail);
        out.add("\\]:");
        out.copy(segment.substr(close + 2));
        return true;
    }
    const std::size_t url_end = link_destination_end(segment, url_start);
    if (url_end == std::string_view::npos) return false;
    // After the target only a title may follow ("[a]: b nota" and
    // "[a]: b \"t\", c" are prose).
    std::size_t rest = url_end;
    while (rest < segment.size() && (segment[rest] == ' ' || segment[rest] == '\t')) ++rest;
    if (rest < segment.size()) {
        if (rest == url_end) return false;
        const std::size_t title_end = link_title_end(segment, rest);
        if (title_end != std::string_view::npos) {
            if (segment.substr(title_end).find_first_not_of(" \t") != std::string_view::npos) return false;
        } else if (segment[rest] == '"' || segment[rest] == '\'' ||
                   (segment[rest] == '(' && segment.find('(', rest + 1) == std::string_view::npos)) {
            if (!following) {
                out.needs_lines_after();
                return false;
            }
            out.reads_below(lines_before_blank(*following));
            lines_end = title_line_end_below(segment.substr(rest), *following);
            if (!lines_end) return false;
        } else {
            return false;
        }
    } else if (following) {
        // Its title may stand on the line after.
        if (const char* title_end = title_end_below(*following)) lines_end = title_end;
    }
    const std::string_view url = segment.substr(url_start, url_end - url_start);
    auto kept = judged(url);
    const bool stands = out.stands_as_definition(segment);
    if (stands) out.define(util::reference_label_key(label), kept.has_value(), url);
    out.definition_read(segment, lines_end);
    if (kept && *kept == url) {
        if (stands && as_written) *as_written = true;
        return false;
    }
    if (lines_end != segment.data() + segment.size()) out.needs_lines_after();
    // A definition the site cannot serve stays one, leading nowhere: it
    // shows nothing, as the note's does, and its uses are text already
    // (inline_dead_references). A line of a paragraph shaped as one is text.
    if (!kept && stands) kept = "#";
    out.copy(segment.substr(0, at));
    if (kept) {
        out.copy(segment.substr(at, url_start - at));
        out.add(*kept);
    } else {
        out.definition_as_text();
        out.add(open_bracket);
        out.copy(tail);
        out.add("\\]: ");
        out.code(code_fence(url), url);
    }
    out.copy(segment.substr(url_end));
    return true;
}

// Whether a table's row may divide `text` into cells: it holds a "|" that
// no backslash escapes. Text the site reads as no link is not written whole
// as code then, for the cell would end inside the code.
static bool may_divide_cells(std::string_view text) {
    for (std::size_t at = text.find('|'); at != std::string_view::npos; at = text.find('|', at + 1))
        if (!util::escaped_at(text, at)) return true;
    return false;
}

// The links of a label are rewritten within this many links around it.
constexpr int kLinkNesting = 16;

template <class Out>
static void rewrite_links_in(Out& out, std::string_view segment, const PagePlace* place, int nesting = 0) {
    std::size_t pos = 0;     // first byte not written yet
    std::size_t search = 0;  // where the next "](" is looked for
    bool wrote = false;      // whether this segment wrote anything yet
    bool linked = false;     // whether it wrote a link (no image): no label holding it is one
    // An image ("![x](…)") opening at `open`, unless its "!" is escaped.
    const auto is_image = [&](std::size_t open) {
        std::size_t backslashes = 0;
        while (open > backslashes + 1 && segment[open - backslashes - 2] == '\\') ++backslashes;
        return open > 0 && segment[open - 1] == '!' && backslashes % 2 == 0;
    };
    // The ")" pairing each "(" of the segment (npos where none does), in
    // the order of the "(": read in one pass when a target the site's
    // reader does not read is first met, so that many of them cost no more.
    std::vector<std::pair<std::size_t, std::size_t>> parens;
    const auto paired_close = [&](std::size_t paren) {
        if (parens.empty()) {
            std::vector<std::size_t> opened;
            for (std::size_t at = 0; at < segment.size(); ++at) {
                if (segment[at] == '\\') {
                    ++at;
                } else if (segment[at] == '(') {
                    opened.push_back(parens.size());
                    parens.emplace_back(at, std::string_view::npos);
                } else if (segment[at] == ')' && !opened.empty()) {
                    parens[opened.back()].second = at;
                    opened.pop_back();
                }
            }
        }
        const auto found = std::lower_bound(parens.begin(), parens.end(), std::make_pair(paren, std::size_t{0}));
        return found != parens.end() && found->first == paren ? found->second : std::string_view::npos;
    };
    while (true) {
        std::size_t mid = segment.find("](", search);
        if (mid == std::string_view::npos) break;
        // The target as the site's reader reads it; where it reads none, the
        // brackets are no link to it, and a target up to the ")" pairing
        // their "(" is only written as text, whole. What they would keep
        // as written, or what no ")" closes, is looked through like any
        // text ("[a](b c ![i](j.png))"): its images and links are its own.
        std::size_t close = link_end_as_read(segment, mid + 2);
        const bool read = close != std::string_view::npos;
        if (!read) close = paired_close(mid + 1);
        if (close == std::string_view::npos) {
            search = mid + 2;
            continue;
        }
        // The "[" opening its label: the one its "]" pairs with, brackets
        // between paired ("![a [b] c](x)" is the image "a [b] c") and escaped
        // ones text ("![a\[b](x)" is the image "a[b").
        std::size_t open = util::bracket_opening(segment, pos, mid);
        if (open != std::string_view::npos) open -= pos;
        if (open == std::string_view::npos) {
            // A label begun before this segment, on a line before or before
            // a code span ("[`a`](../b)"): where the site cannot serve its
            // target, the link is written as text like any other, its label
            // as it reads ("`a` (`../b`)"), where the "[" opening it is
            // found in what was written of its block; where it is not, the
            // "]" is escaped and the whole stays text. So is one of an empty
            // target, which it would keep only led elsewhere.
            std::size_t backslashes = 0;
            while (mid > backslashes && segment[mid - backslashes - 1] == '\\') ++backslashes;
            const std::string_view url = segment.substr(mid + 2, close - mid - 2);
            const bool empty = empty_destination_title(url).has_value();
            // An image's label ("![`]`](#x)") is judged by an image's rule,
            // where the "[" opening it is found; else as a link's.
            const auto served = [&] {
                if (!site_link_url(url, place)) return false;
                if (site_link_url(url, place, true)) return true;
                bool known = false;
                if (out.label_opens_image(known)) return false;
                if (known) return true;
                const std::string_view before = segment.substr(pos, mid - pos);
                for (std::size_t bang = before.find("!["); bang != std::string_view::npos;
                     bang = before.find("![", bang + 1)) {
                    if (!util::escaped_at(before, bang)) return false;
                }
                return true;
            };
            if (backslashes % 2 == 0 && (empty || !served())) {
                out.copy(segment.substr(pos, mid - pos));
                wrote = true;
                if (!empty && !linked && !may_divide_cells(url) && out.drop_label_open()) {
                    linked = true;
                    out.add(" (");
                    out.code(code_fence(url), url);
                    out.add(")");
                    pos = search = close + 1;
                    continue;
                }
                out.add("\\");
                pos = mid;
            }
            search = mid + 2;
            continue;
        }
        open += pos;
        // An image inside another link's label: that link is judged too,
        // the image within its label.
        bool enclosing = false;
        if (is_image(open) && nesting < kLinkNesting) {
            if (const auto outer = link_around_image(segment, pos, open - 1, close)) {
                open = outer->open;
                mid = outer->mid;
                close = outer->close;
                enclosing = true;
            }
        }
        std::string_view label = segment.substr(open + 1, mid - open - 1);
        std::string_view url = segment.substr(mid + 2, close - mid - 2);
        auto kept = site_link_url(url, place, is_image(open));
        if (!read && !enclosing && ((kept && *kept == url) || may_divide_cells(url))) {
            search = mid + 2;
            continue;
        }
        const bool ends_with_bracket = open > pos ? segment[open - 1] == ']' : wrote && out.ends_with("]");
        if (!is_image(open)) linked = true;
        // "![r][a](u)": the label of a link made text no longer follows the
        // brackets before it, which would read as a use of the reference
        // "r" ("![r]a (`u`)"). Their "[" escaped, they read as text, as
        // before; not their "]", which would leave the "![" open for a "]("
        // after it. So, in turn, are brackets those followed ("![r][x][a](u)").
        std::size_t bracket_open = std::string_view::npos;
        std::vector<std::size_t> escapes;
        for (std::size_t end = kept ? pos : open;
             end > pos && segment[end - 1] == ']' && !util::escaped_at(segment, end - 1);) {
            const std::size_t bracket = util::bracket_opening(segment, pos, end - 1);
            if (bracket == std::string_view::npos) break;
            if (bracket_open == std::string_view::npos) bracket_open = bracket;
            escapes.push_back(bracket);
            end = bracket;
        }
        std::size_t copied = pos;
        for (auto at = escapes.rbegin(); at != escapes.rend(); ++at) {
            out.copy(segment.substr(copied, *at - copied));
            out.add("\\");
            copied = *at;
        }
        out.copy(segment.substr(copied, open - copied));
        wrote = true;
        const auto write_label = [&] {
            if (enclosing) {
                rewrite_links_in(out, label, place, nesting + 1);
            } else {
                out.copy(label);
            }
        };
        if (kept && *kept == url) {
            if (enclosing) {
                out.copy(segment.substr(open, 1));
                write_label();
                out.copy(segment.substr(mid, close + 1 - mid));
            } else {
                out.copy(segment.substr(open, close + 1 - open));
            }
        } else if (kept) {
            out.add("[");
            write_label();
            out.add("](");
            out.add(*kept);
            out.add(")");
        } else {
            // "[c][(x.md) y](../a)": a "(" opening the label after a "]"
            // would make a link of the text before it; escaped, it reads the same.
            if (label.starts_with('(') && ends_with_bracket && bracket_open == std::string_view::npos) out.add("\\");
            out.bare_label(segment.data() + open, label, ' ', false);
            if (enclosing) {
                write_label();
            } else {
                // The label's emphasis marks paired only among themselves:
                // one left over is escaped, so that none pairs with a mark
                // of the text around it ("[a*b](x) [c*d](y)").
                std::size_t from = 0;
                for (const std::size_t mark : util::unpaired_emphasis_marks(label)) {
                    out.copy(label.substr(from, mark - from));
                    out.add("\\");
                    from = mark;
                }
                out.copy(label.substr(from));
            }
            out.add(" (");
            out.code(code_fence(url), url);
            out.add(")");
        }
        pos = search = close + 1;
    }
    out.copy(segment.substr(pos));
}

// The end (after its ">") of the autolink "<scheme:…>" opening at `at` of
// `segment` as the site's reader reads one: a letter, up to 31 more letters,
// digits, "+", "." or "-", a ":", then no "<", ">", blank or control
// character up to the ">". npos where none opens there.
static std::size_t autolink_end(std::string_view segment, std::size_t at) {
    if (at + 1 >= segment.size() || segment[at] != '<' || !is_ascii_alpha(segment[at + 1]))
        return std::string_view::npos;
    std::size_t colon = at + 2;
    while (colon < segment.size() && colon - at <= 33 &&
           (is_ascii_alnum(segment[colon]) || segment[colon] == '+' || segment[colon] == '.' || segment[colon] == '-'))
        ++colon;
    if (colon >= segment.size() || segment[colon] != ':' || colon - at < 3 || colon - at > 33)
        return std::string_view::npos;
    for (std::size_t end = colon + 1; end < segment.size(); ++end) {
        const auto c = static_cast<unsigned char>(segment[end]);
        if (c == '>') return end + 1;
        if (c == '<' || c <= 0x20 || c == 0x7F) return std::string_view::npos;
    }
    return std::string_view::npos;
}

// The Markdown link that shows and leads as the autolink or the bare
// address of `url` (what stands between an autolink's "<" and ">", or what
// the site's reader takes of a bare address: linkified_end) does, for an
// address whose text the copy would write otherwise (a "{{" or a tag's "<"
// as a reference, which such a link shows as written and sends into its
// address), or which text written so would lengthen: its text the url's
// characters, escaped where Markdown reads them, and its destination the
// address the site's reader gives it, percent-encoded. Nothing for a url
// the reader would not show as written or lead elsewhere than plainly (an
// escape "%…" decoded in its text, a host's name in punycode), for a script
// url and for a local server's address, which the other rewrites judge.
static std::optional<std::pair<std::string, std::string>> url_as_link(std::string_view url) {
    if (url.find('%') != std::string_view::npos || ascii_lower(url).find("xn--") != std::string::npos ||
        is_script_url(url) || is_localhost_port_url(url))
        return std::nullopt;
    std::string label;
    std::string destination;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return std::nullopt;  // a host's name would be read in punycode
        // The marks Markdown reads in a link's text; a character reference
        // shows as its character in both ("&amp;"), and "{{" is the
        // rewrite of braces' to write.
        if (std::string_view("\\`*_[]<>!~|$").find(c) != std::string_view::npos) label += '\\';
        label += c;
        if (is_ascii_alnum(c) || std::string_view(";/?:@=+$,-_.!~*'#").find(c) != std::string_view::npos) {
            destination += c;
        } else if (c == '(' || c == ')' || c == '&') {
            // Parentheses need not pair, and "&" opens no reference.
            destination += '\\';
            destination += c;
        } else {
            destination += fmt::format("%{:02X}", byte);
        }
    }
    return std::make_pair(std::move(label), std::move(destination));
}

namespace {

// Whether a byte is white space or a control character, which ends a bare
// address.
bool ends_address(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// Whether an ASCII byte is a letter to the reader of bare addresses: no
// punctuation, blank, control character, "<", ">" (the symbols "$+=^`|~"
// are letters to it).
bool address_letter(char c) {
    return is_ascii_alnum(c) || std::string_view("$+=^`|~").find(c) != std::string_view::npos;
}

}  // namespace

// Where the bare address whose "://" stands at `colon` of `segment` ends as
// the site's reader of bare addresses takes it ("https://e.org/a(b)."
// ends before the "."), before the asterisks it then drops; `scheme` gets
// where its scheme starts. npos where it takes none, or where its text holds
// what that reader reads in other ways than this one does (a byte beyond
// ASCII), and `raw_end` where it reads the address to before dropping them.
static std::size_t linkified_end(std::string_view segment, std::size_t colon, std::size_t& scheme,
                                 std::size_t& raw_end) {
    constexpr std::size_t npos = std::string_view::npos;
    scheme = colon;
    while (scheme > 0 && (is_ascii_alnum(segment[scheme - 1]) || segment[scheme - 1] == '+' ||
                          segment[scheme - 1] == '.' || segment[scheme - 1] == '-'))
        --scheme;
    while (scheme < colon && !is_ascii_alpha(segment[scheme])) ++scheme;
    const std::string name = ascii_lower(segment.substr(scheme, colon - scheme));
    if (name != "http" && name != "https" && name != "ftp") return npos;
    const auto at = [&](std::size_t pos) { return pos < segment.size() ? segment[pos] : '\0'; };
    const auto ends = [&](std::size_t pos) { return pos >= segment.size() || ends_address(segment[pos]); };
    std::size_t pos = colon + 3;
    for (std::size_t k = pos; k < segment.size() && !ends_address(segment[k]); ++k) {
        if (static_cast<unsigned char>(segment[k]) >= 0x80) return npos;
    }
    // "user@" first: the host after it.
    for (std::size_t k = pos; k < segment.size(); ++k) {
        const char c = segment[k];
        if (ends_address(c) || std::string_view("/[]()").find(c) != std::string_view::npos) break;
        if (c == '@') {
            if (k > pos) pos = k + 1;
            break;
        }
    }
    // The host: names of letters and "-" parted by ".".
    std::size_t host = pos;
    while (address_letter(at(host)) || at(host) == '-' || (at(host) == '.' && address_letter(at(host + 1)))) ++host;
    while (host > pos && at(host - 1) == '-') --host;
    if (host == pos || !address_letter(at(pos))) return npos;
    // Where the host ends the reader wants punctuation, a blank or nothing,
    // but no "-", "_" or ":" and a digit.
    const char after = at(host);
    if (after == '-' || after == '_' || (after == '.' && at(host + 1) == '-')) return npos;
    pos = host;
    if (after == ':' && is_ascii_digit(at(pos + 1))) {
        std::size_t port = pos + 1;
        while (is_ascii_digit(at(port)) && port - pos <= 5) ++port;
        if (port - pos > 5 || std::stoul(std::string(segment.substr(pos + 1, port - pos - 1))) > 65535) return npos;
        pos = port;
    }
    // The path: "/", or one of "/?#" and what may follow it.
    if (at(pos) == '/' || at(pos) == '?' || at(pos) == '#') {
        std::size_t path = pos + 1;
        while (path < segment.size()) {
            const char c = segment[path];
            if (ends_address(c) || c == '<' || c == '>') break;
            const auto group = [&](char close, bool nonempty) {
                for (std::size_t k = path + 1; k < segment.size() && !ends_address(segment[k]); ++k) {
                    if (segment[k] == close) return k > path + 1 || !nonempty ? k + 1 : npos;
                }
                return npos;
            };
            std::size_t next = npos;
            if (std::string_view("()[]{}.,\"'?!-;").find(c) == std::string_view::npos) {
                next = path + 1;
            } else if (c == '[' || c == '(' || c == '{') {
                next = group(c == '[' ? ']' : c == '(' ? ')' : '}', false);
            } else if (c == '"') {
                next = group('"', true);
            } else if (c == '\'') {
                next = group('\'', true);
                if (next == npos && (address_letter(at(path + 1)) || at(path + 1) == '-')) next = path + 1;
            } else if (c == '.') {
                std::size_t run = path;
                while (at(run) == '.') ++run;
                if (run - path >= 2 && (is_ascii_alnum(at(run)) || at(run) == '%' || at(run) == '/' || at(run) == '&'))
                    next = run + 1;
                else if (run - path == 1 && !ends(path + 1)) next = path + 1;
            } else if (c == '-') {
                next = path;
                while (at(next) == '-') ++next;
            } else if (c == ',' || c == ';') {
                if (!ends(path + 1)) next = path + 1;
            } else if (c == '!') {
                std::size_t run = path;
                while (at(run) == '!') ++run;
                if (!ends(run)) next = run;
            } else if (c == '?') {
                if (!ends(path + 1) && at(path + 1) != '?') next = path + 1;
            }
            if (next == npos) break;
            path = next;
        }
        if (path > pos + 1 || at(pos) == '/') pos = path;
    }
    raw_end = pos;
    while (pos > colon + 3 && segment[pos - 1] == '*') --pos;
    return pos;
}

// One prose segment's links rewritten (rewrite_links_in), an autolink or a
// bare address outside any link's label or target written as a Markdown
// link where the copy would write its text otherwise (url_as_link), the
// text before and after it rewritten apart.
// Whether what stands at `at` of `segment` may be in a link's label: a "["
// before it (`depth` of them open there) that a "]" followed by "(" or "["
// closes after it, or that nothing in the segment closes; or, where none is
// open, a "]" after it that no "[" of the rest opens, followed by "(" or
// "[" ("[`a` https://e.org/y<b>](u)", "[a <https://e.org/{{x}}>][r]").
bool may_be_in_label(std::string_view segment, std::size_t at, std::size_t depth) {
    const std::size_t open = depth;
    for (; at < segment.size(); ++at) {
        if (segment[at] == '\\') {
            ++at;
        } else if (segment[at] == '[') {
            ++depth;
        } else if (segment[at] == ']') {
            const bool link = at + 1 < segment.size() && (segment[at + 1] == '(' || segment[at + 1] == '[');
            if (depth == 0) {
                if (link) return true;
                continue;
            }
            --depth;
            if (depth < open) {
                if (link) return true;
                if (depth == 0) return false;
            }
        }
    }
    return depth > 0 && open > 0;
}

template <class Out>
static void rewrite_links_and_autolinks(Out& out, std::string_view segment, const PagePlace* place) {
    const bool braces = segment.find("{{") != std::string_view::npos;
    const bool bare =
        segment.find("://") != std::string_view::npos && segment.find_first_of("<{") != std::string_view::npos;
    std::size_t depth = 0;  // the "[" open
    // Whether a link written at `from`, its text going on to `to`, may stand
    // in a label: a link there would end it.
    // (Where an HTML block holds an address, its Markdown is not read: it
    // stays as written.)
    const auto in_label = [&](std::size_t to) {
        if (depth > 0) return may_be_in_label(segment, to, depth);
        return out.label_may_be_open(segment.substr(to));
    };
    // Writes the segment with the address from `from` to `to` as `link`.
    const auto write_as_link = [&](std::size_t from, const std::pair<std::string, std::string>& link, std::size_t to) {
        rewrite_links_in(out, segment.substr(0, from), place);
        out.add("[");
        out.add(link.first);
        out.add("](");
        out.add(link.second);
        out.add(")");
        rewrite_links_and_autolinks(out, segment.substr(to), place);
    };
    for (std::size_t at = 0; (braces || bare) && at < segment.size(); ++at) {
        const char c = segment[at];
        if (c == '\\') {
            ++at;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            depth -= depth > 0;
            if (at + 1 < segment.size() && segment[at + 1] == '(') {
                // A link's target ("[a](<https://e.org/{{x}}>)") is no text.
                const std::size_t close = link_target_end(segment, at + 2);
                if (close == std::string_view::npos) break;
                at = close;
            }
        } else if (c == '<') {
            const std::size_t end = autolink_end(segment, at);
            if (end == std::string_view::npos) {
                // What may be a tag: its attributes are no text.
                if (at + 1 < segment.size() && (is_ascii_alpha(segment[at + 1]) || segment[at + 1] == '/'))
                    at = std::min(segment.find('>', at), segment.size());
                continue;
            }
            const std::string_view url = segment.substr(at + 1, end - at - 2);
            const auto link =
                url.find("{{") != std::string_view::npos && !in_label(end) && out.reads_markdown_at(segment.substr(at))
                    ? url_as_link(url)
                    : std::nullopt;
            if (!link) {
                at = end - 1;
                continue;
            }
            write_as_link(at, *link, end);
            return;
        } else if (c == ':' && bare && segment.substr(at, 3) == "://") {
            std::size_t scheme = 0;
            std::size_t raw_end = 0;
            const std::size_t end = linkified_end(segment, at, scheme, raw_end);
            if (end == std::string_view::npos || end <= at + 3) continue;
            // Only one whose text holds, or is followed by, what the copy
            // writes as a reference ("https://e.org/a<script>").
            const std::string_view read = segment.substr(scheme, raw_end - scheme);
            // Not after an emphasis mark, which a link's "[" would leave
            // without the letter after it that lets it open ("*https://…").
            const bool changed =
                (read.find_first_of("<{") != std::string_view::npos ||
                 (raw_end < segment.size() && (segment[raw_end] == '<' || segment[raw_end] == '{'))) &&
                (scheme == 0 || std::string_view("*_~").find(segment[scheme - 1]) == std::string_view::npos);
            const auto link = changed && !in_label(end) && out.reads_markdown_at(segment.substr(scheme))
                                  ? url_as_link(segment.substr(scheme, end - scheme))
                                  : std::nullopt;
            if (!link) {
                at = raw_end - 1;
                continue;
            }
            write_as_link(scheme, *link, end);
            return;
        }
    }
    rewrite_links_in(out, segment, place);
}

// Where the ":" after the label of a line shaped as a reference definition
// whose destination opens with an autolink holding "{{" stands ("[a]:
// <https://e.org/{{x}}>/y", or "[a]:" with the line after it opening so),
// where the line would define a reference were that "<" text: the copy
// writes such an autolink as a link, whose "[" would open a destination
// there. npos elsewhere.
static std::size_t autolink_definition_colon(std::string_view segment, std::optional<std::string_view> following) {
    std::size_t colon = 0;
    const std::size_t at = definition_destination_at(segment, colon);
    if (at == std::string_view::npos) return std::string_view::npos;
    std::string_view angled = segment.substr(at);
    if (angled.empty() && following) angled = destination_line_below(*following);
    const std::size_t end = autolink_end(angled, 0);
    return end != std::string_view::npos && angled.substr(0, end).find("{{") != std::string_view::npos &&
                   reads_as_destination_unangled(angled)
               ? colon
               : std::string_view::npos;
}

template <class Out>
void rewrite_relative_links_segment(Out& out, std::string_view segment, const PagePlace* place,
                                    std::optional<std::string_view> following) {
    bool as_written = false;
    if (rewrite_reference_definition(out, segment, place, following, std::nullopt, &as_written)) return;
    if (as_written) {
        out.copy(segment);
        return;
    }
    // A line shaped as a definition whose destination's "<" leaves it none
    // ("[a]: <https://e.org/{{x}}>/y") is text; an autolink written as a
    // link there would open a destination that does. The ":" after its
    // label is escaped: it shows the same, and defines nothing.
    if (segment.find("]:") != std::string_view::npos && out.reads_markdown_at(segment)) {
        if (const std::size_t colon = autolink_definition_colon(segment, following); colon != std::string_view::npos) {
            rewrite_links_and_autolinks(out, segment.substr(0, colon), place);
            out.add("\\");
            rewrite_links_and_autolinks(out, segment.substr(colon), place);
            return;
        }
    }
    rewrite_links_and_autolinks(out, segment, place);
}

std::size_t TextOut::label_open() const {
    if (!block_prose) return std::string::npos;
    std::size_t depth = 0;
    std::vector<std::size_t> links;  // the depths of the "](" met
    for (auto range = block_prose->rbegin(); range != block_prose->rend(); ++range) {
        for (std::size_t at = std::min(range->second, text.size()); at-- > range->first;) {
            if (text[at] != '[' && text[at] != ']') continue;
            std::size_t backslashes = 0;
            while (at > backslashes && text[at - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 1) continue;
            if (text[at] == ']') {
                // A link in the label ("[[a](b) `c`](d)"): none around it.
                if (at + 1 < text.size() && text[at + 1] == '(') links.push_back(depth);
                ++depth;
            } else if (depth > 0) {
                --depth;
                if (!links.empty() && links.back() == depth) {
                    links.pop_back();
                    if (at == 0 || text[at - 1] != '!') return std::string::npos;
                }
            } else {
                return at;
            }
        }
    }
    return std::string::npos;
}

bool TextOut::drop_label_open() {
    const std::size_t at = label_open();
    if (at == std::string::npos) return false;
    text.erase(at, 1);
    for (auto& [from, to] : *block_prose) {
        if (from > at) --from;
        if (to != std::string::npos && to > at) --to;
    }
    return true;
}

bool TextOut::label_may_be_open(std::string_view rest) const {
    // Without the block's prose, a "]" closing a label after it tells.
    if (!block_prose) return may_be_in_label(rest, 0, 0);
    return label_open() != std::string::npos;
}

bool TextOut::label_opens_image(bool& known) const {
    const std::size_t at = label_open();
    known = at != std::string::npos;
    if (known) return at > 0 && text[at - 1] == '!' && !util::escaped_at(text, at - 1);
    // Not found ("![<b title=\"]\">a</b>`c`](#x)"): an image's where an
    // image may open in what was written of the block.
    if (!block_prose) return false;
    for (const auto& [from, to] : *block_prose) {
        const std::string_view prose = std::string_view(text).substr(
            std::min(from, text.size()), to == std::string::npos ? std::string_view::npos : to - from);
        for (std::size_t bang = prose.find("!["); bang != std::string_view::npos; bang = prose.find("![", bang + 1)) {
            if (!util::escaped_at(prose, bang)) return true;
        }
    }
    return false;
}

std::string rewrite_relative_links_segment(std::string_view segment, const PagePlace* place,
                                           std::optional<std::string_view> following, DefinitionsSeen* defined) {
    std::string text;
    TextOut out{text, defined};
    rewrite_relative_links_segment(out, segment, place, following);
    return text;
}

// The "<" of a reference definition's label (the line `segment`) that
// stand in its code spans ("[`Ty<'tcx>`]: …") and open nothing the site's
// reader could take for HTML (no letter, "/", "!" or "?" after them), as
// offsets: the reader shows no definition, but matches its label with
// those of its uses as written, where code keeps its "<". Written as they
// are, they read as text wherever the line turns out to stand.
std::vector<std::size_t> definition_label_lts(std::string_view segment) {
    std::vector<std::size_t> lts;
    const std::size_t open = after_line_markers(segment);
    if (open >= segment.size() || segment[open] != '[') return lts;
    const std::size_t close = segment.find("]:", open);
    if (close == std::string_view::npos) return lts;
    const std::string_view label = segment.substr(0, close);
    if (label.find('`') == std::string_view::npos || label.find('<') == std::string_view::npos) return lts;
    for (std::size_t at = open + 1; at < label.size();) {
        if (label[at] == '\\') {
            at += 2;
            continue;
        }
        if (label[at] != '`') {
            ++at;
            continue;
        }
        const std::size_t run_end = std::min(label.find_first_not_of('`', at), label.size());
        const std::string_view run = label.substr(at, run_end - at);
        // The next run of the same length closes the span.
        std::size_t end = run_end;
        while (true) {
            end = label.find(run, end);
            if (end == std::string_view::npos) break;
            const std::size_t after = std::min(label.find_first_not_of('`', end), label.size());
            if (after - end == run.size()) break;
            end = after;
        }
        if (end == std::string_view::npos) {
            at = run_end;
            continue;
        }
        for (std::size_t lt = label.find('<', run_end); lt < end; lt = label.find('<', lt + 1)) {
            const char next = segment[lt + 1];
            if (!is_ascii_alpha(next) && next != '/' && next != '!' && next != '?') lts.push_back(lt);
        }
        at = end + run.size();
    }
    return lts;
}

// A wikilink is converted where its "[[" and "]]" stand in prose. A title
// holding code ("[[modules/v|Uso de `Vec<T>` en código]]") puts code spans
// between them: such a wikilink is one link when the prose after its "[["
// reaches a "]]" on the same line passing only code spans, none of them
// holding a "]]" (which a reader of wikilinks takes for the link's end). Its
// label keeps them as code.
std::string convert_wikilinks(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved) {
    // Each rewrite reads the page only when it holds what the rewrite acts on.
    if (text.find("[[") == std::string_view::npos) return std::string(text);
    const std::vector<util::MarkdownPart> parts = util::markdown_parts(text);
    std::string out;
    out.reserve(text.size());
    TextOut sink{out};
    // A "[[" in a prose part before this one reaches no "]]": the parts up to
    // it were looked through already, and it stops the look.
    std::size_t looked_to = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].kind != util::MarkdownPartKind::Prose) {
            out += parts[i].text;
            continue;
        }
        std::string_view segment = parts[i].text;
        while (true) {
            const std::size_t open = convert_wikilinks_segment(segment, index, unresolved, sink);
            if (open == std::string_view::npos) break;
            const auto closing = util::wikilink_close(parts, std::max(i + 1, looked_to),
                                                      [](const util::MarkdownPart& part) { return part.text; });
            const std::size_t last = closing.first;
            const std::size_t close = closing.second;
            if (close == std::string_view::npos) {
                looked_to = last;
                out += segment.substr(open);
                break;
            }
            std::string inner(segment.substr(open + 2));
            for (std::size_t k = i + 1; k < last; ++k) inner += parts[k].text;
            inner += parts[last].text.substr(0, close);
            write_wikilink(sink, inner, index, unresolved);
            i = last;
            segment = parts[last].text.substr(close + 2);
        }
    }
    return out;
}

std::string rewrite_relative_links(std::string_view text) {
    if (!may_hold_rewritten_links(text)) return std::string(text);
    return util::rewrite_prose(text, [](std::string_view segment) { return rewrite_relative_links_segment(segment); });
}

// The line of `text` from `from` on, without its line ending.
std::string_view line_at(std::string_view text, std::size_t from) {
    std::string_view line = text.substr(from, text.find('\n', from) - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool reads_lines_below_definitions(std::string_view text, const std::vector<util::MarkdownPart>& parts) {
    for (const util::MarkdownPart& part : parts) {
        if (part.kind != util::MarkdownPartKind::Prose) continue;
        const auto at = static_cast<std::size_t>(part.text.data() - text.data());
        if (at > 0 && text[at - 1] != '\n') continue;
        const std::size_t open = after_line_markers(part.text);
        if (open >= part.text.size() || part.text[open] != '[') continue;
        if (label_close(part.text, open + 1) == part.text.size()) return true;
    }
    return false;
}

namespace {

// Whether `title` is one link title: a text in '"', "'" or "(…)" holding
// no unescaped delimiter of its own before its end.
bool is_link_title(std::string_view title) {
    if (title.size() < 2) return false;
    const char open = title.front();
    const char close = open == '(' ? ')' : open;
    if ((open != '"' && open != '\'' && open != '(') || title.back() != close) return false;
    std::size_t at = 1;
    while (at + 1 < title.size()) {
        if (title[at] == '\\') {
            at += 2;
            continue;
        }
        if (title[at] == close || (open == '(' && title[at] == '(')) return false;
        ++at;
    }
    // The last delimiter is not escaped.
    return at + 1 == title.size();
}

// The one-line form of a target written over the lines `lines` (the first
// after "](", the last before ")"): its destination, then its title, joined
// by a space where a line broke. Nothing when the reader reads no link
// there (a destination broken in two, something else than one title after
// it, "<…>", which this does not read).
std::optional<std::string> one_line_target(const std::vector<std::string_view>& lines) {
    std::string target;
    for (std::string_view line : lines) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line = line.substr(start, line.find_last_not_of(" \t") + 1 - start);
        if (!target.empty()) target += ' ';
        target += line;
    }
    if (target.starts_with('<')) return std::nullopt;
    const std::size_t end = std::min(target.find_first_of(" \t"), target.size());
    const std::size_t title = std::min(target.find_first_not_of(" \t", end), target.size());
    if (title < target.size() && !is_link_title(std::string_view(target).substr(title))) return std::nullopt;
    return target;
}

// Whether a prose part before `parts[i]` in the same paragraph, within
// `lines` lines of it, holds a "[".
bool label_opens_before(const std::vector<util::MarkdownPart>& parts, std::size_t i, std::size_t lines) {
    for (std::size_t k = i; k > 0 && lines > 0; --k) {
        const util::MarkdownPart& part = parts[k - 1];
        if (part.kind == util::MarkdownPartKind::Other) {
            // A blank line ends the paragraph.
            if (std::count(part.text.begin(), part.text.end(), '\n') != 1) return false;
            --lines;
        } else if (part.kind == util::MarkdownPartKind::Prose) {
            if (part.text.find('[') != std::string_view::npos) return true;
        } else if (part.kind != util::MarkdownPartKind::CodeSpan) {
            return false;
        }
    }
    return false;
}

}  // namespace

// The targets of `parts` (of `text`) that run over line breaks and that the
// copy does not keep as written: each becomes its one-line form, which the
// copy then judges like any other.
std::vector<BrokenTarget> broken_link_targets(std::string_view text, const std::vector<util::MarkdownPart>& parts,
                                              const PagePlace* place) {
    enum class Judged { NoLink, Kept, Broken };
    // A target reads over this many lines at most here.
    constexpr std::size_t kTargetLines = 8;
    std::vector<BrokenTarget> broken;
    std::size_t done = 0;  // the end of the last one found
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
        const std::string_view line = parts[i].text;
        if (parts[i].kind != util::MarkdownPartKind::Prose || line.find("](") == std::string_view::npos) continue;
        // Each "](" of the line whose target the line does not close, in
        // turn, until one opens a target over lines that the copy does not
        // keep; those the line closes are passed whole, as the links are
        // rewritten. One whose target reads as no link ("[r](a b ![i](j.png"
        // above ")") leaves the brackets after its "(" to be judged.
        std::size_t last = i;
        const auto broken_at = [&](std::size_t mid) -> Judged {
            // The "[" of its label: on this line, or on one before in its
            // paragraph (past code spans), where the link is judged as one whose
            // label began before.
            const std::size_t open = line.rfind('[', mid);
            if (open == std::string_view::npos && !label_opens_before(parts, i, kTargetLines)) return Judged::NoLink;
            // The quote markers the paragraph stands in, which the next lines repeat.
            const auto line_at = static_cast<std::size_t>(line.data() - text.data());
            const std::size_t start = line_at == 0 ? 0 : text.rfind('\n', line_at - 1) + 1;
            const std::string_view lead = text.substr(start, line_at + line.size() - start);
            std::size_t quotes = 0;
            for (std::size_t at = 0; at < lead.size() && (lead[at] == ' ' || lead[at] == '\t' || lead[at] == '>'); ++at)
                quotes += lead[at] == '>';
            // The lines of the paragraph after it, up to the one holding the ")".
            std::vector<std::string_view> lines{line.substr(mid + 2)};
            std::string joined(lines[0]);
            std::size_t closing = i;
            for (std::size_t k = i + 2; k < parts.size() && lines.size() < kTargetLines; k += 2) {
                const std::string_view between = parts[k - 1].text;
                const std::size_t feed = between.find('\n');
                if (parts[k - 1].kind != util::MarkdownPartKind::Other ||
                    parts[k].kind != util::MarkdownPartKind::Prose || feed == std::string_view::npos ||
                    between.substr(0, feed).find_first_not_of('\r') != std::string_view::npos ||
                    between.substr(feed + 1).find_first_not_of(" \t>") != std::string_view::npos)
                    break;
                std::string_view next = parts[k].text;
                std::size_t markers = quotes;
                while (!next.empty() && (next[0] == ' ' || next[0] == '\t' || (next[0] == '>' && markers > 0))) {
                    markers -= next[0] == '>';
                    next.remove_prefix(1);
                }
                const std::size_t from = joined.size() + 1;
                joined += '\n';
                joined += next;
                const std::size_t close = link_target_end(joined, 0);
                if (close != std::string::npos) {
                    lines.push_back(next.substr(0, close - from));
                    closing = k;
                    break;
                }
                lines.push_back(next);
            }
            if (closing == i) return Judged::NoLink;
            auto target = one_line_target(lines);
            if (!target) return Judged::NoLink;
            const bool image = open != std::string_view::npos && open > 0 && line[open - 1] == '!';
            if (const auto kept = site_link_url(*target, place, image); kept && *kept == *target) return Judged::Kept;
            const auto from = static_cast<std::size_t>(lines.front().data() - text.data());
            const auto to = static_cast<std::size_t>(lines.back().data() - text.data()) + lines.back().size();
            if (from < done) return Judged::Kept;
            broken.push_back({from, to, std::move(*target)});
            done = to;
            last = closing;
            return Judged::Broken;
        };
        for (std::size_t at = line.find("]("); at != std::string_view::npos; at = line.find("](", at)) {
            const std::size_t close = link_target_end(line, at + 2);
            if (close != std::string_view::npos) {
                at = close + 1;
            } else if (broken_at(at) == Judged::NoLink) {
                at += 2;
            } else {
                break;
            }
        }
        if (last == i) continue;
        // The line holding its ")" may open another.
        i = last - 1;
    }
    return broken;
}

// Whether a line of `text` opens a link target ("](") that it does not
// close: only such a line may begin a broken_link_target.
bool opens_target_it_does_not_close(std::string_view text) {
    for (std::size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at)) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::size_t close = link_target_end(text.substr(0, end), at + 2);
        if (close == std::string_view::npos) return true;
        at = close + 1;
    }
    return false;
}

namespace {

// `text` with its broken_link_targets on one line.
std::string join_broken_link_targets(std::string_view text, const PagePlace* place) {
    if (!opens_target_it_does_not_close(text)) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (const auto& broken : broken_link_targets(text, util::markdown_parts(text), place)) {
        out.append(text.substr(pos, broken.from - pos)).append(broken.target);
        pos = broken.to;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

namespace {

// A reference label opened on a line and closed on one below it: the part
// of the last of its lines, and its text on the lines before (from after
// its "[", the markers and indentation of each line after the first left
// out, joined by line feeds), as the site's reader reads a definition's
// label over lines. `last` is the line's own part where its label opens
// and closes there, or opens none.
struct OverLines {
    std::size_t last;
    std::string text;
};

OverLines label_over_lines(const std::vector<util::MarkdownPart>& parts, std::size_t first) {
    // The longest label a reader matches.
    constexpr std::size_t kLabelBytes = 999;
    const std::string_view line = parts[first].text;
    const std::size_t open = after_line_markers(line);
    if (open >= line.size() || line[open] != '[' || label_close(line, open + 1) != line.size()) return {first, {}};
    std::string text(line.substr(open + 1));
    for (std::size_t k = first; k + 2 < parts.size() && text.size() <= kLabelBytes; k += 2) {
        const util::MarkdownPart& between = parts[k + 1];
        const util::MarkdownPart& next = parts[k + 2];
        if (between.kind != util::MarkdownPartKind::Other || (between.text != "\n" && between.text != "\r\n") ||
            next.kind != util::MarkdownPartKind::Prose)
            break;
        const std::size_t from = std::min(next.text.find_first_not_of(" \t>"), next.text.size());
        const std::size_t close = from == next.text.size() ? std::string_view::npos : label_close(next.text, from);
        if (close == std::string_view::npos) break;
        if (close < next.text.size()) {
            if (close + 1 < next.text.size() && next.text[close + 1] == ':') return {k + 2, std::move(text)};
            break;
        }
        text += '\n';
        text += next.text.substr(from);
    }
    return {first, {}};
}

}  // namespace

namespace {

// The code spans and raw HTML of a text read as `reading`, as offsets
// [from, to) in order: what the site's reader passes whole when it pairs a
// label's brackets.
std::vector<std::pair<std::size_t, std::size_t>> whole_tokens(std::string_view text,
                                                              const util::MarkdownReading& reading) {
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    for (const util::MarkdownPart& part : reading.parts) {
        if (part.kind != util::MarkdownPartKind::CodeSpan) continue;
        const auto at = static_cast<std::size_t>(part.text.data() - text.data());
        tokens.emplace_back(at, at + part.text.size());
    }
    tokens.insert(tokens.end(), reading.raw_html.begin(), reading.raw_html.end());
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

// A label of a reference's use as the site's reader matches it with a
// definition's: the markers of the quotes holding its lines left out.
std::string use_label_key(std::string_view label) {
    std::string joined;
    for (std::size_t at = 0; at < label.size(); ++at) {
        joined += label[at];
        if (label[at] != '\n') continue;
        while (at + 1 < label.size() && (label[at + 1] == ' ' || label[at + 1] == '\t' || label[at + 1] == '>')) ++at;
    }
    return util::reference_label_key(joined);
}

// `text`, read as `reading`, with each use of a reference whose definition
// leads where the site serves nothing (`dead`: the label keys of such
// definitions, each with its destination as written) written as an inline
// link to that destination: "[a][r]", "[r][]" and "[r]" become "[a](u)",
// "[r](u)" and "[r](u)", "![a][r]" becomes "![a](u)"; the link rewrite then
// writes them as text, as it does any other ("a (`u`)"). Brackets pair as
// the site's reader pairs them within a paragraph: code spans and raw HTML
// are passed whole (a label may hold code: "[`Vec`][v]"), a backslash
// escapes, a label followed by "(" is an inline link's, whose target is
// passed whole, and a label holds no "[" of its own. With `wikilinks`, a
// wikilink ("[[a]]") is passed whole: it becomes a link of its own.
std::string inline_dead_references(std::string_view text, const util::MarkdownReading& reading,
                                   const std::unordered_map<std::string, std::string>& dead, bool wikilinks) {
    const auto tokens = whole_tokens(text, reading);
    // The end of the token starting at `at`, or npos.
    auto token = tokens.begin();
    const auto token_end = [&](std::size_t at) {
        while (token != tokens.end() && token->first < at) ++token;
        return token != tokens.end() && token->first == at ? token->second : std::string_view::npos;
    };
    // The "]" closing a reference's label that opens after `from`, passing
    // tokens whole (looked up apart from the walk), or npos. It closes in
    // the block it opens in: a heading's line ends it.
    const auto label_end = [&](std::size_t from) {
        const std::size_t block = reading.block_at(from);
        for (std::size_t at = from; at < text.size() && at < from + 1000; ++at) {
            const auto inside = std::lower_bound(tokens.begin(), tokens.end(), std::make_pair(at, std::size_t{0}));
            if (inside != tokens.end() && inside->first == at) {
                at = inside->second - 1;
            } else if (text[at] == '\\') {
                ++at;
            } else if (text[at] == '[') {
                return std::string_view::npos;
            } else if (text[at] == ']') {
                return reading.block_at(at) == block ? at : std::string_view::npos;
            } else if (text[at] == '\n' &&
                       text.substr(at + 1, text.find('\n', at + 1) - at - 1).find_first_not_of(" \t\r>") ==
                           std::string_view::npos) {
                return std::string_view::npos;
            }
        }
        return std::string_view::npos;
    };
    std::string out;
    std::size_t written = 0;
    std::vector<std::size_t> open;  // the "[" of the paragraph not closed yet
    std::size_t skip_to = 0;        // what a use or a link's target took
    std::size_t block = util::MarkdownReading::kNoBlock;
    for (const util::MarkdownPart& part : reading.parts) {
        const auto at = static_cast<std::size_t>(part.text.data() - text.data());
        if (part.kind == util::MarkdownPartKind::CodeSpan ||
            (part.kind == util::MarkdownPartKind::Other && std::count(part.text.begin(), part.text.end(), '\n') <= 1))
            continue;
        if (part.kind != util::MarkdownPartKind::Prose) {
            open.clear();
            continue;
        }
        // A paragraph's brackets pair within its block, as in the pass; the
        // lines of definitions are none of its text.
        const bool line_start = at == 0 || text[at - 1] == '\n';
        const std::size_t markers = line_start ? after_line_markers(part.text) : 0;
        if (line_start && markers < part.text.size() && part.text[markers] == '[' &&
            !reading.in_block_text(at + markers)) {
            open.clear();
            continue;
        }
        const std::size_t first_block = reading.block_at(at + markers);
        if (first_block != block && first_block != util::MarkdownReading::kNoBlock &&
            block != util::MarkdownReading::kNoBlock)
            open.clear();
        if (part.text.size() > markers) {
            if (const std::size_t last = reading.block_at(at + part.text.size() - 1);
                last != util::MarkdownReading::kNoBlock)
                block = last;
        }
        for (std::size_t pos = std::max(at, skip_to); pos < at + part.text.size(); ++pos) {
            const char c = text[pos];
            if (c == '\\') {
                ++pos;
            } else if (c == '<') {
                if (const std::size_t end = token_end(pos); end != std::string_view::npos) {
                    pos = end - 1;
                } else if (keeps_lt(text.substr(pos))) {
                    pos = text.find('>', pos);
                }
            } else if (c == '[' && wikilinks && pos + 1 < text.size() && text[pos + 1] == '[' &&
                       util::wikilink_open(part.text, pos - at) == pos - at) {
                // A wikilink is no reference's use: it becomes a link of its own.
                const std::size_t close = part.text.find("]]", pos - at + 2);
                if (close != std::string_view::npos) pos = at + close + 1;
            } else if (c == '[') {
                open.push_back(pos);
            } else if (c == ']' && !open.empty()) {
                const std::size_t label_open = open.back();
                open.pop_back();
                const std::size_t after = pos + 1;
                if (after < text.size() && text[after] == '(') {
                    // An inline link: its target is no text of the paragraph.
                    const std::size_t close = link_target_end(text.substr(0, at + part.text.size()), after + 1);
                    if (close != std::string_view::npos) pos = close;
                    continue;
                }
                std::string_view label = text.substr(label_open + 1, pos - label_open - 1);
                std::size_t end = after;
                if (after < text.size() && text[after] == '[') {
                    if (const std::size_t close = label_end(after + 1); close != std::string_view::npos) {
                        const std::string_view named = text.substr(after + 1, close - after - 1);
                        // "[a][ ]" matches no definition: only "[a][]" is "a"'s.
                        if (!named.empty()) label = named;
                        end = close + 1;
                    }
                }
                const auto found = dead.find(use_label_key(label));
                if (found == dead.end()) continue;
                out.append(text.substr(written, pos - written)).append("](").append(found->second).append(")");
                written = end;
                skip_to = end;
                // The brackets inside its label are its own.
                while (!open.empty() && open.back() > label_open) open.pop_back();
                if (end > at + part.text.size()) break;
                pos = end - 1;
            }
        }
    }
    if (written == 0) return std::string(text);
    out.append(text.substr(written));
    return out;
}

// The writes of the link rewrite over a text read as `reading`, in order
// of its parts (rewrite_relative_links). With `collect` set, only its
// definitions are read into `definitions` and nothing is written.
std::string relative_links_pass(std::string_view text, const util::MarkdownReading& reading, const PagePlace& here,
                                DefinitionsSeen& definitions, bool collect) {
    std::string out;
    out.reserve(collect ? 0 : text.size());
    // The destinations of definitions on the line after their label's that
    // are led elsewhere: where they stand in `text`, and what they become.
    std::vector<std::pair<std::string_view, std::string>> below;
    const std::vector<util::MarkdownPart>& parts = reading.parts;
    std::vector<std::pair<std::size_t, std::size_t>> block_prose;
    std::size_t prose_block = util::MarkdownReading::kNoBlock;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const util::MarkdownPart& part = parts[i];
        const auto at = static_cast<std::size_t>(part.text.data() - text.data());
        if (collect) {
            // Only a line whose text opens with a label ("[a", not "[[a")
            // may open a definition.
            if (part.kind != util::MarkdownPartKind::Prose || (at > 0 && text[at - 1] != '\n')) continue;
            const std::size_t open = after_line_markers(part.text);
            if (open >= part.text.size() || part.text[open] != '[' ||
                (open + 1 < part.text.size() && part.text[open + 1] == '['))
                continue;
        }
        // The prose written of one block, where a link's label may open. A
        // part belongs to the block holding its first byte of text (past the
        // markers of the quotes and list items opening its line), and what
        // follows it to the block holding its last one (the cells of a table
        // row share a line).
        std::size_t markers = 0;
        if (part.kind == util::MarkdownPartKind::Prose && (at == 0 || text[at - 1] == '\n'))
            markers = after_line_markers(part.text);
        const std::size_t block = reading.block_at(at + markers);
        const std::size_t last_block = part.kind == util::MarkdownPartKind::Prose && part.text.size() > markers
                                           ? reading.block_at(at + part.text.size() - 1)
                                           : block;
        if ((block != prose_block && block != util::MarkdownReading::kNoBlock &&
             prose_block != util::MarkdownReading::kNoBlock) ||
            (part.kind != util::MarkdownPartKind::Prose && part.kind != util::MarkdownPartKind::CodeSpan &&
             (part.kind != util::MarkdownPartKind::Other ||
              std::count(part.text.begin(), part.text.end(), '\n') > 1))) {
            block_prose.clear();
            prose_block = util::MarkdownReading::kNoBlock;
        }
        if (last_block != util::MarkdownReading::kNoBlock) prose_block = last_block;
        if (part.kind != util::MarkdownPartKind::Prose) {
            if (!collect) out += part.text;
            continue;
        }
        // A destination below its label's line, led elsewhere.
        if (!below.empty() && below.front().first.data() >= part.text.data() &&
            below.front().first.data() < part.text.data() + part.text.size()) {
            const auto& [destination, led] = below.front();
            if (!collect) {
                out.append(part.text.substr(0, destination.data() - part.text.data()))
                    .append(led)
                    .append(
                        std::string_view(destination.data() + destination.size(), part.text.data() + part.text.size()));
            }
            below.erase(below.begin());
            block_prose.clear();
            continue;
        }
        const std::size_t start = out.size();
        bool as_text = false;  // a definition written as text
        block_prose.emplace_back(out.size(), std::string::npos);
        TextOut sink{out, &definitions, &as_text, &block_prose, &reading, text, &below};
        const OverLines label = label_over_lines(parts, i);
        if (label.last != i) {
            // The lines of a label going on below ("[a" / "b]: /u") as
            // they are, the last one judged as the definition's: written as
            // text, its "[" is escaped too.
            const std::size_t open = after_line_markers(part.text);
            out += part.text.substr(0, open);
            const std::size_t bracket = out.size();
            for (std::size_t k = i; k < label.last; ++k) out += k == i ? part.text.substr(open) : parts[k].text;
            const util::MarkdownPart& last = parts[label.last];
            const auto last_at = static_cast<std::size_t>(last.text.data() - text.data());
            if (!rewrite_reference_definition(sink, last.text, &here, text.substr(last_at + last.text.size()),
                                              label.text) &&
                !collect)
                rewrite_links_in(sink, last.text, &here);
            if (as_text) out.insert(bracket, "\\");
            i = label.last;
            block_prose.clear();
        } else if (collect) {
            rewrite_reference_definition(sink, part.text, &here, text.substr(at + part.text.size()));
        } else {
            rewrite_relative_links_segment(sink, part.text, &here, text.substr(at + part.text.size()));
            if (!block_prose.empty()) block_prose.back().second = out.size();
        }
        if (collect) out.resize(start);
    }
    return out;
}

}  // namespace

// The definitions of `definitions` that lead where the site serves
// nothing, each with its destination as written. A label of white space
// alone ("[ ]: u") defines nothing to the site's reader: no use is of it.
std::unordered_map<std::string, std::string> dead_definitions(const DefinitionsSeen& definitions) {
    std::unordered_map<std::string, std::string> dead;
    for (const auto& [key, seen] : definitions) {
        if (!seen.live && !key.empty()) dead.emplace(key, seen.url);
    }
    return dead;
}

// Whether `text` may define a reference leading where the site serves
// nothing, as judged at `place`: some line shaped as a definition's (its
// text opening with a label, "[a]: …", not "[[a") leads nowhere, or opens
// a label that goes on over lines. Read from the text alone, without
// reading its blocks: most pages define none, or only ones that stay.
static bool may_define_dead_references(std::string_view text, const PagePlace& place) {
    DefinitionsSeen seen;
    bool dead = false;
    std::string scratch;
    for (std::size_t colon = text.find("]:"); colon != std::string_view::npos; colon = text.find("]:", colon + 2)) {
        const std::size_t start = colon == 0 ? 0 : text.rfind('\n', colon - 1) + 1;
        const std::size_t end = std::min(text.find('\n', colon), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t open = after_line_markers(line);
        if (open >= line.size() || line[open] != '[') {
            // A label may open on a line above, which is rare.
            if (line.find('[') == std::string_view::npos && start > 0 && text[start - 1] == '\n' && start > 1 &&
                text[start - 2] != '\n')
                return true;
            continue;
        }
        if (open + 1 < line.size() && line[open + 1] == '[') continue;
        if (label_close(line, open + 1) + start == colon) {
            std::string_view destination = line.substr(colon - start + 2);
            destination.remove_prefix(std::min(destination.find_first_not_of(" \t"), destination.size()));
            std::string_view rest = destination.substr(std::min(destination.find_first_of(" \t"), destination.size()));
            destination.remove_suffix(rest.size());
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
            // No definition: text after its destination that opens no title.
            if (!destination.starts_with('<') && !rest.empty() &&
                std::string_view("\"'(").find(rest.front()) == std::string_view::npos)
                continue;
            // A destination on another site stays (most definitions lead
            // there), but for a local server's: its uses must become text
            // before it leads to "#", which an image's would load as
            // "./#".
            const auto opens_with = [&](std::string_view scheme) {
                if (destination.size() < scheme.size()) return false;
                for (std::size_t i = 0; i < scheme.size(); ++i) {
                    if (ascii_lower(destination[i]) != scheme[i]) return false;
                }
                return true;
            };
            if ((opens_with("https://") || opens_with("http://")) && !is_localhost_port_url(destination)) continue;
        }
        scratch.clear();
        TextOut sink{scratch, &seen};
        sink.assume_definitions = true;
        sink.dead_defined = &dead;
        rewrite_reference_definition(sink, line, &place, text.substr(start + line.size()));
        if (dead) return true;
    }
    return false;
}

std::optional<std::string> inline_dead_reference_uses(std::string_view text, const PagePlace& place, bool wikilinks) {
    if (!may_define_dead_references(text, place)) return std::nullopt;
    const util::MarkdownReading reading = util::read_markdown(text);
    DefinitionsSeen definitions;
    relative_links_pass(text, reading, place, definitions, true);
    const auto dead = dead_definitions(definitions);
    if (dead.empty()) return std::nullopt;
    std::string inlined = inline_dead_references(text, reading, dead, wikilinks);
    if (inlined == text) return std::nullopt;
    return inlined;
}

std::string rewrite_relative_links(std::string_view text, const PagePlace& place) {
    if (!may_hold_rewritten_links(text)) return std::string(text);
    const std::string joined = join_broken_link_targets(text, &place);
    if (joined != text) return rewrite_relative_links(joined, place);
    const PageReferences uses(text);
    PagePlace here = place;
    if (!here.references) here.references = &uses;
    util::MarkdownReading reading = util::read_markdown(text);
    DefinitionsSeen definitions;
    std::string inlined;
    if (!place.references_inlined && may_define_dead_references(text, here)) {
        // The uses of the definitions that lead nowhere become links to
        // their targets first, which the pass then writes as text.
        relative_links_pass(text, reading, here, definitions, true);
        const auto dead = dead_definitions(definitions);
        if (!dead.empty()) {
            inlined = inline_dead_references(text, reading, dead, false);
            if (inlined != text) {
                text = inlined;
                reading = util::read_markdown(text);
            }
        }
        definitions.clear();
    }
    return relative_links_pass(text, reading, here, definitions, false);
}

// One prose segment with every "<scheme>://localhost:<port>…" address, bare
// (without the punctuation after it) or between "<" and ">", written as
// inline code.
template <class Out>
void quote_localhost_urls_segment(Out& out, std::string_view segment) {
    std::size_t pos = 0;
    for (std::size_t at = 0; (at = segment.find("://", at)) != std::string_view::npos; at += 3) {
        std::size_t start = at;
        while (start > pos && is_ascii_alpha(segment[start - 1])) --start;
        // An attribute value ("<a href=\"http://localhost:1\">") is no link of the site's.
        if (start == at ||
            (start > pos && (is_ascii_alnum(segment[start - 1]) || segment[start - 1] == '"' ||
                             segment[start - 1] == '\'' || segment[start - 1] == '=')) ||
            !is_localhost_port_url(segment.substr(start))) {
            continue;
        }
        std::size_t end = at;
        while (end < segment.size() && !is_tag_space(segment[end]) && segment[end] != '<' && segment[end] != '>' &&
               segment[end] != '`') {
            ++end;
        }
        // Already between backticks, where they make no code (an HTML block):
        // written as it is, so that quoting twice quotes once.
        if (start > pos && segment[start - 1] == '`' && end < segment.size() && segment[end] == '`') continue;
        const bool angled = start > pos && segment[start - 1] == '<' && end < segment.size() && segment[end] == '>';
        // Punctuation that ends a sentence stays outside, as it does outside a link.
        while (!angled && end > at + 3 &&
               std::string_view(".,;:!?'\")").find(segment[end - 1]) != std::string_view::npos)
            --end;
        out.copy(segment.substr(pos, start - pos - (angled ? 1 : 0)));
        out.code("`", segment.substr(start, end - start));
        pos = end + (angled ? 1 : 0);
        at = pos - 3;
    }
    out.copy(segment.substr(pos));
}

std::string quote_localhost_urls_segment(std::string_view segment) {
    std::string text;
    TextOut out{text};
    quote_localhost_urls_segment(out, segment);
    return text;
}

std::string quote_localhost_urls(std::string_view text) {
    if (text.find("://") == std::string_view::npos) return std::string(text);
    return util::rewrite_prose(text, [](std::string_view segment) { return quote_localhost_urls_segment(segment); });
}

template std::size_t convert_wikilinks_segment(std::string_view segment, const WikiLinkIndex& index,
                                               std::vector<std::string>& unresolved, TextOut& out);
template std::size_t convert_wikilinks_segment(std::string_view segment, const WikiLinkIndex& index,
                                               std::vector<std::string>& unresolved, PieceOut& out);
template void rewrite_relative_links_segment(TextOut& out, std::string_view segment, const PagePlace* place,
                                             std::optional<std::string_view> following);
template void rewrite_relative_links_segment(PieceOut& out, std::string_view segment, const PagePlace* place,
                                             std::optional<std::string_view> following);
template void quote_localhost_urls_segment(TextOut& out, std::string_view segment);
template void quote_localhost_urls_segment(PieceOut& out, std::string_view segment);

}  // namespace zorv::site
