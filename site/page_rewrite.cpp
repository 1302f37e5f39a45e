#include "site/page_rewrite.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "knowledge/frontmatter.hpp"
#include "site/served_links.hpp"
#include "site/site_copy.hpp"
#include "util/markdown_text.hpp"
#include "util/slug.hpp"
#include "util/text_escape.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace {

// The elements whose tags a copied page may carry as HTML: those that the
// sanitizers of the code hosting sites keep in a rendered README, none of
// which embeds another document, sends a form, styles or redirects the page
// or runs script. Any other (<iframe>, <object>, <form>, <meta>, <link>,
// <base>, <style>, <svg>, a component…) shows as its source, and so do
// <tt>, <strike>, <h7> and <h8> of those lists: the page's template
// compiler knows no such element, takes them for components and drops them
// with their text.
// clang-format off
constexpr std::string_view kHtmlElements[] = {
    "a", "abbr", "b", "bdo", "blockquote", "br", "caption", "cite", "code", "dd", "del", "details", "dfn",
    "div", "dl", "dt", "em", "figcaption", "figure", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img",
    "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "rp", "rt", "ruby", "s", "samp", "small", "span",
    "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "ul",
    "var", "wbr",
};
// clang-format on

static_assert(std::is_sorted(std::begin(kHtmlElements), std::end(kHtmlElements)));

constexpr std::size_t kNoElement = std::size(kHtmlElements);

// Where the elements of each first letter start in kHtmlElements ("a" to "z",
// then the end).
constexpr auto kElementsByLetter = [] {
    std::array<std::uint8_t, 27> starts{};
    std::size_t i = 0;
    for (char c = 'a'; c <= 'z'; ++c) {
        starts[static_cast<std::size_t>(c - 'a')] = static_cast<std::uint8_t>(i);
        while (i < kNoElement && kHtmlElements[i][0] == c) ++i;
    }
    starts[26] = static_cast<std::uint8_t>(i);
    return starts;
}();
static_assert(kNoElement < 256 && kElementsByLetter[26] == kNoElement);

// The place of `name` in kHtmlElements, or kNoElement.
std::size_t html_element(std::string_view name) {
    if (name.empty() || name[0] < 'a' || name[0] > 'z') return kNoElement;
    const auto letter = static_cast<std::size_t>(name[0] - 'a');
    for (std::size_t at = kElementsByLetter[letter]; at < kElementsByLetter[letter + 1]; ++at) {
        if (kHtmlElements[at].size() == name.size() && kHtmlElements[at] == name) return at;
    }
    return kNoElement;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// "<" + lower-case element name, or "</" + name, then white space, "/", ">"
// or the end of the segment. `element` receives the element's place in
// kHtmlElements.
bool opens_html_tag(std::string_view rest, std::size_t* element = nullptr) {
    std::size_t pos = 1;
    if (pos < rest.size() && rest[pos] == '/') ++pos;
    std::size_t start = pos;
    while (pos < rest.size() && ((rest[pos] >= 'a' && rest[pos] <= 'z') || is_ascii_digit(rest[pos]))) ++pos;
    if (pos == start) return false;
    const std::size_t found = html_element(rest.substr(start, pos - start));
    if (found == kNoElement) return false;
    if (element) *element = found;
    if (pos == rest.size()) return true;
    char next = rest[pos];
    return next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '/' || next == '>';
}

// Whether raw HTML as the site's Markdown reader reads it (a tag, a
// comment, …) is a tag, of an element kept or not, or of a component.
bool is_raw_tag(std::string_view html) {
    const std::size_t name = html.size() > 1 && html[1] == '/' ? 2 : 1;
    return name < html.size() && is_ascii_alpha(html[name]);
}

// "<scheme:...>": a scheme of 2 to 32 letters, digits, "+", "." or "-"
// starting with a letter, then no space, "<" or control character up to ">".
bool opens_uri_autolink(std::string_view rest) {
    std::size_t pos = 1;
    if (pos >= rest.size() || !is_ascii_alpha(rest[pos])) return false;
    std::size_t start = pos;
    while (pos < rest.size() &&
           (is_ascii_alnum(rest[pos]) || rest[pos] == '+' || rest[pos] == '.' || rest[pos] == '-')) {
        ++pos;
    }
    std::size_t scheme = pos - start;
    if (scheme < 2 || scheme > 32 || pos >= rest.size() || rest[pos] != ':') return false;
    for (++pos; pos < rest.size(); ++pos) {
        auto c = static_cast<unsigned char>(rest[pos]);
        if (c == '>') return true;
        if (c <= 0x20 || c == '<' || c == 0x7F) return false;
    }
    return false;
}

// "<local@domain>" with the characters of an e-mail address.
bool opens_email_autolink(std::string_view rest) {
    static constexpr std::string_view kLocalExtra = ".!#$%&'*+/=?^_`{|}~-";
    std::size_t pos = 1;
    std::size_t start = pos;
    while (pos < rest.size() && (is_ascii_alnum(rest[pos]) || kLocalExtra.find(rest[pos]) != std::string_view::npos)) {
        ++pos;
    }
    if (pos == start || pos >= rest.size() || rest[pos] != '@') return false;
    ++pos;
    // Domain labels: letters, digits and inner "-", separated by ".".
    bool label_start = true;
    for (; pos < rest.size(); ++pos) {
        char c = rest[pos];
        if (c == '>') return !label_start && rest[pos - 1] != '-';
        if (is_ascii_alnum(c)) {
            label_start = false;
        } else if (c == '-' && !label_start) {
        } else if (c == '.' && !label_start && rest[pos - 1] != '-') {
            label_start = true;
        } else {
            return false;
        }
    }
    return false;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The character references a browser decodes in an attribute value, enough to
// see the scheme of a URL: numeric ones (with or without ";") and the named
// ones that give a tab, a line feed or ":". Others stay as written.
std::string decode_char_refs(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&Tab;", '\t'}, {"&NewLine;", '\n'}, {"&colon;", ':'}};
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] != '&') {
            out += text[pos++];
            continue;
        }
        bool named = false;
        for (const auto& [ref, c] : kNamed) {
            if (text.substr(pos).starts_with(ref)) {
                out += c;
                pos += ref.size();
                named = true;
                break;
            }
        }
        if (named) continue;
        std::size_t at = pos + 1;
        if (at < text.size() && text[at] == '#') {
            ++at;
            const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
            if (hex) ++at;
            std::uint32_t value = 0;
            std::size_t digits = at;
            for (; at < text.size(); ++at) {
                const char c = ascii_lower(text[at]);
                int digit = is_ascii_digit(c) ? c - '0' : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
                if (digit < 0) break;
                value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
            }
            if (at > digits) {
                if (at < text.size() && text[at] == ';') ++at;
                // Only ASCII matters for a scheme; anything else stands in as one byte that ends it.
                out += value < 0x80 ? static_cast<char>(value) : '\x80';
                pos = at;
                continue;
            }
        }
        out += text[pos++];
    }
    return out;
}

// Whether a link target would run script or carry a document of its own:
// a "javascript:", "vbscript:" or "data:" URL, seen as a browser sees it
// (character references decoded, Markdown backslash escapes removed, leading
// and trailing spaces and control characters dropped, tabs and line breaks
// removed anywhere, any case). A scheme still holding an undecoded "&" counts
// as one of them.
bool is_script_url(std::string_view url) {
    // No scheme can be read without a ":" or a reference that gives one.
    if (std::none_of(url.begin(), url.end(), [](char c) { return c == ':' || c == '&'; })) return false;
    std::string text = decode_char_refs(url);
    std::string plain;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '\\' && pos + 1 < text.size() && std::ispunct(static_cast<unsigned char>(text[pos + 1]))) continue;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        plain += ascii_lower(c);
    }
    std::string_view view = plain;
    while (!view.empty() && static_cast<unsigned char>(view.front()) <= 0x20) view.remove_prefix(1);
    const std::size_t colon = view.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = view.substr(0, colon);
    if (scheme.find_first_of("/?#") != std::string_view::npos) return false;
    std::string letters;
    for (char c : scheme) {
        if (static_cast<unsigned char>(c) > 0x20) letters += c;
    }
    return letters == "javascript" || letters == "vbscript" || letters == "data" ||
           letters.find('&') != std::string::npos;
}

// Attributes that run script in a browser or in the Vue template the page
// becomes: event handlers ("on…"), Vue directives and their shorthands
// ("v-…", "@…", ":…", ".…", "#…"), "is" (with "vue:…" any component the
// site registers renders in its place) and "srcdoc", a document of its own.
bool is_script_attribute(std::string_view lower_name) {
    return lower_name.starts_with("on") || lower_name.starts_with("v-") || lower_name.starts_with('@') ||
           lower_name.starts_with(':') || lower_name.starts_with('.') || lower_name.starts_with('#') ||
           lower_name == "srcdoc" || lower_name == "is";
}

// Attributes whose value a browser follows or loads as a URL.
bool is_url_attribute(std::string_view lower_name) {
    static constexpr std::string_view kNames[] = {
        "action",   "archive", "background", "cite", "classid", "codebase", "data", "dynsrc", "formaction", "href",
        "longdesc", "lowsrc",  "manifest",   "ping", "poster",  "profile",  "src",  "usemap", "xlink:href",
    };
    return std::find(std::begin(kNames), std::end(kNames), lower_name) != std::end(kNames);
}

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether a tag of `element` (an element of kHtmlElements) keeps the
// attribute `lower_name`: the attributes those sanitizers keep, less the
// ones of forms and of the elements left out ("action", "method",
// "checked"…), and "name" but on <a> (a named image would stand for a
// property of the page's document). No "style", "class", "id" or "on…".
bool is_kept_attribute(std::string_view element, std::string_view lower_name) {
    // clang-format off
    static constexpr std::string_view kAny[] = {
        "abbr", "accesskey", "align", "alt", "aria-describedby", "aria-hidden", "aria-label", "aria-labelledby",
        "axis", "border", "cellpadding", "cellspacing", "char", "charoff", "charset", "clear", "cols", "colspan",
        "color", "compact", "coords", "datetime", "dir", "frame", "headers", "height", "hreflang", "hspace",
        "ismap", "itemprop", "label", "lang", "media", "nohref", "noshade", "nowrap", "open", "progress", "rel",
        "rev", "role", "rows", "rowspan", "rules", "scope", "shape", "size", "span", "start", "summary",
        "tabindex", "target", "title", "type", "usemap", "valign", "value", "vspace", "width",
    };
    // clang-format on
    if (std::find(std::begin(kAny), std::end(kAny), lower_name) != std::end(kAny)) return true;
    if (element == "a") return lower_name == "href" || lower_name == "name";
    if (element == "img") return lower_name == "src" || lower_name == "longdesc";
    if (element == "div") return lower_name == "itemscope" || lower_name == "itemtype";
    if (element == "blockquote" || element == "del" || element == "ins" || element == "q") return lower_name == "cite";
    return false;
}

// The tag that opens `rest` (a standard element, as opens_html_tag tells),
// written again with only the attributes it keeps (is_kept_attribute), URL
// attributes with a script URL dropped, every kept value in double quotes
// with its "<" written "&lt;" (a tag without such attributes and values is
// kept as written, and `cleaned` stays empty).
// `length` receives the bytes the tag takes, `ends_self_closing` whether it is
// an opening tag ending in "/>". False when the tag does not end within
// `rest` (its attributes might go on where they cannot be seen).
// With `out` null, the tag is only read; `dropped` tells whether anything
// would be dropped or written otherwise (then it is read again, written to
// `out`).
bool read_html_tag(std::string_view rest, std::size_t& length, bool& ends_self_closing, bool& dropped,
                   std::string* out) {
    std::size_t pos = 1;
    const bool closing = rest[pos] == '/';
    if (closing) ++pos;
    const std::size_t name_start = pos;
    while (pos < rest.size() && ((rest[pos] >= 'a' && rest[pos] <= 'z') || is_ascii_digit(rest[pos]))) ++pos;
    // "</b/>" closes nothing: the site's Markdown reader reads it as text,
    // Vue as the end tag of an element "b/".
    if (closing && pos < rest.size() && rest[pos] == '/') return false;
    const std::string_view element = rest.substr(name_start, pos - name_start);
    if (out) {
        out->append(closing ? "</" : "<");
        out->append(rest.substr(name_start, pos - name_start));
    }
    bool self_closing = false;
    dropped = false;
    while (true) {
        while (pos < rest.size() && (is_tag_space(rest[pos]) || rest[pos] == '/')) {
            self_closing = rest[pos] == '/';
            ++pos;
        }
        if (pos >= rest.size()) return false;
        if (rest[pos] == '>') break;
        self_closing = false;
        // An attribute name runs up to a space, "/", ">" or "=" (a leading "="
        // belongs to the name).
        const std::size_t attr_start = pos++;
        while (pos < rest.size() && !is_tag_space(rest[pos]) && rest[pos] != '/' && rest[pos] != '>' &&
               rest[pos] != '=') {
            ++pos;
        }
        const std::string_view name = rest.substr(attr_start, pos - attr_start);
        std::size_t after_name = pos;
        while (after_name < rest.size() && is_tag_space(rest[after_name])) ++after_name;
        std::optional<std::string_view> value;
        if (after_name < rest.size() && rest[after_name] == '=') {
            pos = after_name + 1;
            while (pos < rest.size() && is_tag_space(rest[pos])) ++pos;
            if (pos >= rest.size()) return false;
            if (rest[pos] == '"' || rest[pos] == '\'') {
                const std::size_t end = rest.find(rest[pos], pos + 1);
                if (end == std::string_view::npos) return false;
                value = rest.substr(pos + 1, end - pos - 1);
                pos = end + 1;
            } else {
                const std::size_t start = pos;
                while (pos < rest.size() && !is_tag_space(rest[pos]) && rest[pos] != '>') ++pos;
                value = rest.substr(start, pos - start);
            }
        }
        const std::string lower = ascii_lower(name);
        if (closing || !is_kept_attribute(element, lower) || is_script_attribute(lower) ||
            (is_url_attribute(lower) && value && is_script_url(*value))) {
            dropped = true;
            continue;
        }
        // A "<" in a value is written as a reference: what reads the page's
        // HTML again (a code group's titles) finds no tag there.
        if (value && value->find('<') != std::string_view::npos) dropped = true;
        if (!out) continue;
        *out += ' ';
        *out += name;
        if (value) {
            *out += "=\"";
            for (char c : *value) {
                if (c == '"') {
                    *out += "&quot;";
                } else if (c == '<') {
                    *out += "&lt;";
                } else {
                    *out += c;
                }
            }
            *out += '"';
        }
    }
    length = pos + 1;
    ends_self_closing = self_closing && !closing;
    if (out && dropped) {
        if (self_closing && !closing) *out += '/';
        *out += '>';
    }
    return true;
}

bool clean_html_tag(std::string_view rest, std::size_t& length, bool& ends_self_closing,
                    std::optional<std::string>& cleaned) {
    bool dropped = false;
    if (!read_html_tag(rest, length, ends_self_closing, dropped, nullptr)) return false;
    if (!dropped) return true;
    std::string out;
    read_html_tag(rest, length, ends_self_closing, dropped, &out);
    cleaned = std::move(out);
    return true;
}

// Whether the "{…}" that opens `rest` is a list of attributes (VitePress reads
// "{#id .class key=value}" after a heading, a link or emphasis) that names
// an attribute running script, or gives a URL attribute a script URL. Its
// items are read up to the closing "}" or the end of the segment.
bool opens_script_attribute_list(std::string_view rest) {
    // A list longer than this is not read to its end (a line of many "{"
    // would take quadratic time): its "{" is escaped, which reads the same.
    constexpr std::size_t kMaxList = 512;
    if (rest.size() > kMaxList) {
        const std::size_t close = rest.substr(0, kMaxList).find('}');
        if (close == std::string_view::npos) return true;
        rest = rest.substr(0, close + 1);
    }
    std::size_t pos = 1;
    while (pos < rest.size() && rest[pos] != '}') {
        if (is_tag_space(rest[pos])) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        while (pos < rest.size() && !is_tag_space(rest[pos]) && rest[pos] != '}' && rest[pos] != '=') ++pos;
        const std::string lower = ascii_lower(rest.substr(start, pos - start));
        std::string_view value;
        if (pos < rest.size() && rest[pos] == '=') {
            ++pos;
            const std::size_t value_start = pos;
            if (pos < rest.size() && (rest[pos] == '"' || rest[pos] == '\'')) {
                const std::size_t end = rest.find(rest[pos], pos + 1);
                pos = end == std::string_view::npos ? rest.size() : end + 1;
            } else {
                while (pos < rest.size() && !is_tag_space(rest[pos]) && rest[pos] != '}') ++pos;
            }
            value = rest.substr(value_start, pos - value_start);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
        }
        // "#id" and ".class" are the list's own shorthands here.
        if (lower.starts_with('#') || lower.starts_with('.')) continue;
        if (is_script_attribute(lower) || (is_url_attribute(lower) && is_script_url(value))) return true;
    }
    return false;
}

bool keeps_lt(std::string_view rest) {
    if (opens_email_autolink(rest)) return true;
    return opens_uri_autolink(rest) && !is_script_url(rest.substr(1, rest.find('>') - 1));
}

// The length of the tag of any name that opens `rest` ("<Badge a=\"<b>\">",
// "</x-y>", "<iframe …>"), read as a browser reads a tag: up to its ">"
// outside quoted values, within a bounded length; 0 where `rest` opens no
// such tag or an autolink. A tag shown as text is text to its last byte:
// no "<" inside it may open a tag of its own.
std::size_t text_tag_length(std::string_view rest) {
    constexpr std::size_t kMaxTag = 2048;
    const std::size_t name = rest.size() > 1 && rest[1] == '/' ? 2 : 1;
    if (name >= rest.size() || !is_ascii_alpha(rest[name]) || keeps_lt(rest)) return 0;
    std::size_t length = 0;
    bool self_closing = false;
    bool dropped = false;
    return read_html_tag(rest.substr(0, kMaxTag), length, self_closing, dropped, nullptr) ? length : 0;
}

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

// The backtick run of a code span of the copy's own around `inside`: the
// shortest run that `inside` does not hold, so that none of its own closes
// the span early ("x`y" takes "``").
std::string code_fence(std::string_view inside) {
    std::vector<bool> held;
    for (std::size_t at = inside.find('`'); at != std::string_view::npos;) {
        const std::size_t end = std::min(inside.find_first_not_of('`', at), inside.size());
        if (held.size() <= end - at) held.resize(end - at + 1);
        held[end - at] = true;
        at = inside.find('`', end);
    }
    std::size_t run = 1;
    while (run < held.size() && held[run]) ++run;
    return std::string(run, '`');
}

// Whether a code span around `inside` needs a space inside each of its
// backtick runs: a backtick of its own at either end would join them. The
// reader takes one such space off each end.
bool code_needs_padding(std::string_view inside) {
    return !inside.empty() && (inside.front() == '`' || inside.back() == '`');
}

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
// control characters whose parentheses pair up; a backslash escapes the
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
        if (c <= ' ' || c == 0x7F) break;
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

// What a Markdown link of a copied page at `place` leads to: its url as it
// stays, another url for a page whose served name differs, or nothing when
// it becomes text. The url is judged as the site's reader reads it (white
// space around it, "<…>", backslash escapes): where that differs from what
// is written, what is written stays when it leads where it would as read,
// but a "<…>" (whose "<" the copy would write as text) is written as read.
std::optional<std::string> site_link_url(std::string_view url, const PagePlace* place, bool image = false) {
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

// Splits `text` at its first `sep` into trimmed parts; `found` tells whether it was there.
std::pair<std::string_view, std::string_view> split_trimmed(std::string_view text, char sep, bool& found) {
    std::size_t at = text.find(sep);
    found = at != std::string_view::npos;
    if (!found) return {util::trim_unicode_ws(text), {}};
    return {util::trim_unicode_ws(text.substr(0, at)), util::trim_unicode_ws(text.substr(at + 1))};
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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kFrontmatterWordJoiner = "\xE2\x81\xA0";

// The text after its leading byte order marks: the site's build drops every
// one before it reads a page (Rollup strips them all from a module's source;
// gray-matter strips one more).
std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

// Whether a "&" before `next` could start a character reference (or what
// VitePress's escaping of its <title> takes for one and leaves as it is).
bool may_start_reference(char next) {
    return std::isalnum(static_cast<unsigned char>(next)) || next == '#' || next == '_';
}

// A front matter title as the copy writes it. VitePress reads a title as a
// line of Markdown and keeps only its text, for the page's <title> and its
// data in the client; so what would read as Markdown in it is escaped with a
// backslash: "`", "*", "_", "~", "[", "]", "{", "}" (an attribute list) and
// "$" (a formula, where the site reads them) always, "\" before ASCII
// punctuation, ":", ";" and "@" (an emoji, a link) before anything but white
// space, and ")" after "-" (an emoji "x-)"). A "<" (a tag, an autolink) and
// a "&" that could start a character reference get an invisible word joiner
// (U+2060) after them instead: VitePress keeps a reference, and an escaped
// "&", as its source ("&amp;"), which its client would show as such. A line
// break reads as a space, as the <title> shows it. Any other title is
// written as it is.
std::string site_title_text(std::string_view title) {
    std::string out;
    out.reserve(title.size() + 8);
    for (std::size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        const char next = i + 1 < title.size() ? title[i + 1] : '\0';
        const bool before_space = next == '\0' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
        switch (c) {
            case '\n':
            case '\r':
                if (!(c == '\r' && next == '\n')) out += ' ';
                continue;
            case '<': out.append("<").append(kFrontmatterWordJoiner); continue;
            case '&':
                out += '&';
                if (may_start_reference(next)) out += kFrontmatterWordJoiner;
                continue;
            case '\\':
                if (std::ispunct(static_cast<unsigned char>(next))) out += '\\';
                break;
            case '`':
            case '*':
            case '_':
            case '~':
            case '[':
            case ']':
            case '{':
            case '}':
            case '$': out += '\\'; break;
            case ':':
            case ';':
            case '@':
                if (!before_space) out += '\\';
                break;
            case ')':
                if (i > 0 && title[i - 1] == '-') out += '\\';
                break;
            default: break;
        }
        out += c;
    }
    return out;
}

// A front matter description as the copy writes it. VitePress writes it
// into the content="…" of the page's description <meta> as it is, and its
// client sets the attribute to it again: a "\"" is written "&quot;" (else it
// would end the attribute), and a "<" and a "&" that could start a character
// reference get an invisible word joiner (U+2060) after them, so that both
// read it as the text it is and no "<tag" is spelled in the page.
std::string site_description_text(std::string_view description) {
    std::string out;
    out.reserve(description.size() + 8);
    for (std::size_t i = 0; i < description.size(); ++i) {
        const char c = description[i];
        if (c == '"') {
            out += "&quot;";
            continue;
        }
        out += c;
        if (c == '<' || (c == '&' && i + 1 < description.size() && may_start_reference(description[i + 1])))
            out += kFrontmatterWordJoiner;
    }
    return out;
}

// A YAML scalar that reads back as `text` in any YAML reader: plain when it
// is a plain title ("Estado", "Guía de instalación (borrador)"): letters,
// digits, inner single spaces and ".,-()/'", opened by a letter and no word
// YAML reads as a boolean or null; double-quoted otherwise.
std::string site_yaml_scalar(std::string_view text) {
    bool plain = !text.empty() && !text.ends_with(' ');
    for (std::size_t i = 0; plain && i < text.size();) {
        char32_t c = 0;
        const std::size_t length = util::utf8_decode(text, i, c);
        if (length == 0) {
            plain = false;
        } else if (c < 0x80) {
            const bool letter = std::isalpha(static_cast<int>(c)) != 0;
            plain =
                letter || (i > 0 && ((c >= '0' && c <= '9') || (c == ' ' && text[i - 1] != ' ') ||
                                     std::string_view(".,-()/'").find(static_cast<char>(c)) != std::string_view::npos));
        } else {
            // Letters beyond ASCII; not a line break or a mark YAML drops.
            plain =
                c >= 0xC0 && c != 0x2028 && c != 0x2029 && c != 0xFEFF && c < 0xFFFE && !(c >= 0x2000 && c <= 0x206F);
        }
        i += length;
    }
    if (plain) {
        std::string lower;
        for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        plain = lower != "true" && lower != "false" && lower != "null";
    }
    if (plain) return std::string(text);
    return "\"" + util::yaml_double_quoted_escape(text) + "\"";
}

// The front matter block of a copied page, written by the copy from the
// note's own (`map`): only what the site needs of a note, its `title` and
// `description` (when they are texts), each written so that the site shows
// the text the note wrote. Every other key is left out: VitePress turns many
// into markup or into attributes of the page (`head`, `layout`, `hero`,
// `features`, `prev`, `next`, `dir`, `lang`, `pageClass`, `titleTemplate`,
// …). Nothing when neither is there.
std::string frontmatter_for_site(const knowledge::YamlMapping& map) {
    std::string keys;
    if (const auto title = knowledge::frontmatter_string(map, "title"))
        keys += "title: " + site_yaml_scalar(site_title_text(*title)) + "\n";
    if (const auto description = knowledge::frontmatter_string(map, "description"))
        keys += "description: " + site_yaml_scalar(site_description_text(*description)) + "\n";
    if (keys.empty()) return keys;
    return "---\n" + keys + "---\n";
}

// How the site's reader of front matter (gray-matter) reads the start of a
// page, after the byte order marks the build drops: "---" opens a block
// unless a fourth "-" follows, and the rest of that line, trimmed of
// JavaScript's white space, names the block's language; a named one selects
// an engine, and "js" or "javascript" runs the block as a program. A page
// without a line feed loses its last character (a UTF-16 unit) instead.
enum class FrontmatterOpener { none, plain, named };

// Whether JavaScript's trim() removes `c`.
bool is_js_trimmed_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

FrontmatterOpener frontmatter_opener(std::string_view page) {
    page = without_byte_order_marks(page);
    if (!page.starts_with("---") || page.substr(3).starts_with('-')) return FrontmatterOpener::none;
    std::string_view language = page.substr(3);
    if (const std::size_t nl = language.find('\n'); nl != std::string_view::npos) {
        language = language.substr(0, nl);
    } else if (!language.empty()) {
        std::size_t last = language.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(language[last]) & 0xC0) == 0x80) --last;
        // A character beyond the Basic Multilingual Plane leaves half of itself.
        if (language.size() - last == 4) return FrontmatterOpener::named;
        language = language.substr(0, last);
    }
    for (std::size_t pos = 0; pos < language.size();) {
        char32_t c = 0;
        const std::size_t length = util::utf8_decode(language, pos, c);
        if (length == 0 || !is_js_trimmed_space(c)) return FrontmatterOpener::named;
        pos += length;
    }
    return FrontmatterOpener::plain;
}

// What VitePress takes off the start of a page before it reads the page's
// front matter: the parameters of a dynamic route's page, which it reads as
// JSON ("__VP_PARAMS_START{…}__VP_PARAMS_END__").
constexpr std::string_view kRouteParamsStart = "__VP_PARAMS_START";

// A page without the copy's own front matter block: its leading byte order
// marks are left out (the build drops them, and they show nothing), and a
// page whose first line the site would read as the opening of a front
// matter block ("---js", whose block it runs as a program, "--- yaml", a
// "---" the copy did not keep as a block) or as a dynamic route's parameters
// starts with a space instead: the site reads no block there, and
// markdown-it reads the line as before (a paragraph's leading space is
// dropped; a thematic break may be indented).
void keep_opener_as_text(std::string& page) {
    page.erase(0, page.size() - without_byte_order_marks(page).size());
    if (frontmatter_opener(page) != FrontmatterOpener::none || page.starts_with(kRouteParamsStart)) page.insert(0, " ");
}

// Applies `rewrite` to the text after the leading front matter block, and
// opens the page with the copy's own block (frontmatter_for_site), written
// from the note's. The note's block counts only when "---" opens the text
// after its byte order marks, as the site's build reads it; otherwise the
// whole text is body. A block the site could not read (not a YAML mapping,
// a key repeated) gives the page no block.
template <class F>
std::string rewrite_after_frontmatter(std::string_view text, F&& rewrite) {
    text = without_byte_order_marks(text);
    const auto block = text.starts_with("---") ? knowledge::split_frontmatter(text) : std::nullopt;
    std::string head;
    if (block) {
        if (const auto read = knowledge::parse_frontmatter(text.substr(0, block->body_start)))
            head = frontmatter_for_site(read->first);
    }
    std::string body = rewrite(block ? text.substr(block->body_start) : text);
    if (head.empty()) {
        keep_opener_as_text(body);
        return body;
    }
    return head + body;
}

}  // namespace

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
        const auto add = [&](std::string_view page) { names_.emplace(page.substr(page.rfind('/') + 1)); };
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

namespace {

// Where a prose rewrite writes: `copy` takes a piece of the text it reads
// (whose place in the page is known), `add` text of its own, `code` an
// inline code span of its own around a piece of the text it reads.
struct TextOut {
    std::string& text;
    // The labels of the page's definitions read so far, with whether each stays one.
    std::unordered_map<std::string, bool>* defined = nullptr;
    void copy(std::string_view piece) { text += piece; }
    void add(std::string_view piece) { text += piece; }
    void code(std::string_view fence, std::string_view inside) {
        const std::string_view pad = code_needs_padding(inside) ? " " : "";
        text.append(fence).append(pad).append(inside).append(pad).append(fence);
    }
    void wikilink(std::string_view, char) {}
    void bare_label(const char*, std::string_view, char, bool = true) {}
    void definition_as_text(std::string_view, std::string_view) {}
    void needs_lines_after() {}
    // Records a definition of the label `key`, `live` when it stays one;
    // whether one that stays stands before it (nothing known: none).
    bool define(const std::string& key, bool live) {
        if (!defined) return false;
        const auto [at, added] = defined->emplace(key, live);
        if (added || at->second) return !added;
        at->second = live;
        return false;
    }
    std::string heading_slug(std::string_view heading) const { return util::heading_slug(heading); }
    bool ends_with(std::string_view end) const { return text.ends_with(end); }
    void pop_back() { text.pop_back(); }
};

}  // namespace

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
    while (path.ends_with(".md")) path.remove_suffix(3);

    auto found = index.find(path);
    // An embed ("![[nota]]", "![[diagrama.png]]") has no meaning on the
    // site: a note's becomes a link to its page, any other its text.
    if (out.ends_with("!") && !out.ends_with("\\!")) out.pop_back();
    if (found != index.end()) {
        std::string anchor_part = has_anchor ? "#" + out.heading_slug(anchor) : std::string();
        out.add("[");
        out.copy(label);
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
static std::size_t convert_wikilinks_segment(std::string_view segment, const WikiLinkIndex& index,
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

// Whether a title opened on a definition's line (`opened`, from its
// opening sign) closes on the lines `following` it (from the line ending
// of the definition's line) before a blank line, and only white space
// follows it on its line: the site's reader reads such a title over lines.
static bool title_closes_below(std::string_view opened, std::string_view following) {
    const char marker = opened[0] == '(' ? ')' : opened[0];
    // The rest of its line, then the lines after, up to a blank one.
    const auto rest_blank = [](std::string_view line) {
        return line.substr(0, line.find('\n')).find_first_not_of(" \t\r") == std::string_view::npos;
    };
    std::string_view text = opened.substr(1);
    bool first = true;
    while (true) {
        for (std::size_t pos = 0; pos < text.size() && text[pos] != '\n'; ++pos) {
            if (text[pos] == marker) return rest_blank(text.substr(pos + 1));
            if (text[pos] == '(' && marker == ')') return false;
            if (text[pos] == '\\') ++pos;
        }
        if (first) {
            text = following;
            first = false;
        } else {
            const std::size_t nl = text.find('\n');
            if (nl == std::string_view::npos) return false;
            text.remove_prefix(nl);
        }
        if (!text.starts_with('\n')) {
            if (!text.starts_with("\r\n")) return false;
            text.remove_prefix(1);
        }
        text.remove_prefix(1);
        if (rest_blank(text)) return false;
    }
}

// A reference label as the site's reader matches labels, as far as this
// tells them apart: white space runs made one space, ASCII letters in lower
// case. Two labels alike so are alike to the reader.
static std::string definition_label_key(std::string_view label) {
    std::string key;
    bool space = false;
    for (char c : util::trim_unicode_ws(label)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        if (space) key += ' ';
        space = false;
        key += ascii_lower(c);
    }
    return key;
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
// none and stays as written. Written as text when the site cannot serve its
// target, and led to the page's served name when it can. A definition of a
// label defined before, which the reader passes over, stays one, its target
// written "#". `following` is the text after the line (from its line
// ending), nothing where it is not known: where the definition goes on over
// the lines after, the rewrite then asks for them (out.needs_lines_after).
// Nothing when `segment` is no such line or it stays as it is.
template <class Out>
static bool rewrite_reference_definition(Out& out, std::string_view segment, const PagePlace* place,
                                         std::optional<std::string_view> following = std::nullopt) {
    std::size_t at = 0;
    while (at < segment.size() && (segment[at] == ' ' || segment[at] == '>')) ++at;
    if (at >= segment.size() || segment[at] != '[') return false;
    const std::size_t close = segment.find("]:", at);
    if (close == std::string_view::npos || close == at + 1) return false;
    const std::string_view label = segment.substr(at + 1, close - at - 1);
    if (label.find_first_of("[]") != std::string_view::npos) return false;
    std::size_t url_start = close + 2;
    while (url_start < segment.size() && (segment[url_start] == ' ' || segment[url_start] == '\t')) ++url_start;
    // Judged by the rules of each of its uses: a link's, an image's, or both.
    const unsigned char uses = place && place->references ? place->references->use(label) : 0;
    const auto judged = [&](std::string_view url) {
        auto kept = site_link_url(url, place, uses == kImageUse);
        if (kept && uses == (kLinkUse | kImageUse) && site_link_url(url, place, true) != kept) kept.reset();
        return kept;
    };
    const std::string key = definition_label_key(label);
    if (url_start == segment.size()) {
        // The destination alone on the next line ("[^1]:" then "    uno").
        if (!following) {
            out.needs_lines_after();
            return false;
        }
        if (at > 0 && segment.substr(0, at).find('>') != std::string_view::npos) return false;
        std::string_view next = *following;
        if (next.starts_with('\r')) next.remove_prefix(1);
        if (!next.starts_with('\n')) return false;
        next.remove_prefix(1);
        next = next.substr(0, next.find('\n'));
        if (next.ends_with('\r')) next.remove_suffix(1);
        const std::size_t first = std::min(next.find_first_not_of(" \t"), next.size());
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
        const std::string_view url = next.substr(first, end - first);
        const auto kept = judged(url);
        out.define(key, kept && *kept == url);
        if (kept && *kept == url) return false;
        // Its line and the next as text: the next one goes on its paragraph.
        out.copy(segment.substr(0, at));
        out.add("\\[");
        out.copy(label);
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
            if (!title_closes_below(segment.substr(rest), *following)) return false;
        } else {
            return false;
        }
    }
    const std::string_view url = segment.substr(url_start, url_end - url_start);
    auto kept = judged(url);
    // A label defined before: the reader keeps the first definition.
    if (out.define(key, kept.has_value()) && !kept) kept = "#";
    if (kept && *kept == url) return false;
    out.copy(segment.substr(0, at));
    if (kept) {
        out.copy(segment.substr(at, url_start - at));
        out.add(*kept);
    } else {
        out.definition_as_text(segment, segment.substr(url_end));
        out.add("\\[");
        out.copy(label);
        out.add("\\]: ");
        out.code(code_fence(url), url);
    }
    out.copy(segment.substr(url_end));
    return true;
}

// The links of a label are rewritten within this many links around it.
constexpr int kLinkNesting = 16;

template <class Out>
static void rewrite_links_in(Out& out, std::string_view segment, const PagePlace* place, int nesting = 0) {
    std::size_t pos = 0;     // first byte not written yet
    std::size_t search = 0;  // where the next "](" is looked for
    bool wrote = false;      // whether this segment wrote anything yet
    // An image ("![x](…)") opening at `open`, unless its "!" is escaped.
    const auto is_image = [&](std::size_t open) {
        std::size_t backslashes = 0;
        while (open > backslashes + 1 && segment[open - backslashes - 2] == '\\') ++backslashes;
        return open > 0 && segment[open - 1] == '!' && backslashes % 2 == 0;
    };
    while (true) {
        std::size_t mid = segment.find("](", search);
        if (mid == std::string_view::npos) break;
        std::size_t close = link_target_end(segment, mid + 2);
        if (close == std::string_view::npos) break;
        std::size_t open = segment.substr(pos, mid - pos).rfind('[');
        if (open == std::string_view::npos) {
            // A label begun before this segment, on a line before or before
            // a code span ("[`a`](../b)"): where the site cannot serve its
            // target, the "]" is escaped and the whole stays text.
            std::size_t backslashes = 0;
            while (mid > backslashes && segment[mid - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0 && !site_link_url(segment.substr(mid + 2, close - mid - 2), place)) {
                out.copy(segment.substr(pos, mid - pos));
                out.add("\\");
                wrote = true;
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
        const bool ends_with_bracket = open > pos ? segment[open - 1] == ']' : wrote && out.ends_with("]");
        out.copy(segment.substr(pos, open - pos));
        wrote = true;
        std::string_view label = segment.substr(open + 1, mid - open - 1);
        std::string_view url = segment.substr(mid + 2, close - mid - 2);
        const auto write_label = [&] {
            if (enclosing) {
                rewrite_links_in(out, label, place, nesting + 1);
            } else {
                out.copy(label);
            }
        };
        if (auto kept = site_link_url(url, place, is_image(open)); kept && *kept == url) {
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
            if (label.starts_with('(') && ends_with_bracket) out.add("\\");
            out.bare_label(segment.data() + open, label, ' ', false);
            write_label();
            out.add(" (");
            out.code(code_fence(url), url);
            out.add(")");
        }
        pos = search = close + 1;
    }
    out.copy(segment.substr(pos));
}

template <class Out>
static void rewrite_relative_links_segment(Out& out, std::string_view segment, const PagePlace* place,
                                           std::optional<std::string_view> following = std::nullopt) {
    if (rewrite_reference_definition(out, segment, place, following)) return;
    rewrite_links_in(out, segment, place);
}

static std::string rewrite_relative_links_segment(std::string_view segment, const PagePlace* place = nullptr,
                                                  std::optional<std::string_view> following = std::nullopt,
                                                  std::unordered_map<std::string, bool>* defined = nullptr) {
    std::string text;
    TextOut out{text, defined};
    rewrite_relative_links_segment(out, segment, place, following);
    return text;
}

namespace {

// Where a "<" of a page stands for the pairing of tags (tag_place).
struct TagPlace {
    std::size_t group = 0;   // PageTag::group
    bool raw = true;         // PageTag::raw
    bool html_block = true;  // in an HTML block, where a backslash escapes nothing
    // The length of the raw HTML of a paragraph that starts there, as the
    // site's Markdown reader reads it; 0 where none starts.
    std::size_t raw_length = 0;
    // Before the first block: a line the Markdown reader takes for a
    // reference definition, or a blank one.
    bool defines = false;
};

// A tag of a standard element as a copied page keeps it.
struct PageTag {
    std::string_view name;
    std::size_t element = kNoElement;  // its place in kHtmlElements
    bool closing = false;
    bool stands_alone = false;  // needs no end tag: "<br>", "<img …>", "<div/>"
    std::size_t at = 0;         // its offset in the text
    std::size_t length = 0;     // the bytes it takes
    // The tag written again without what runs script, where it held any.
    std::optional<std::string> cleaned;
    // The tags of one paragraph, heading, list item or table cell pair among
    // themselves; those of HTML blocks over the list item or quote holding
    // them, or over the page outside lists and quotes (tag_place).
    std::size_t group = 0;
    // Read as raw HTML by the site's Markdown reader (in text, where
    // CommonMark's rules for tags apply): one it reads as text is text here.
    bool raw = true;
};

// The elements that never have an end tag; the template compiler ignores an
// end tag of theirs.
bool is_void_element(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

// For the tags of a page in order, whether each one may stay: the template
// compiler accepts only elements that are closed, in the order they were
// opened. An end tag closes the nearest open element of its name, and the
// elements opened after that one are left unclosed; an end tag with no open
// element of its name closes nothing. Unclosed elements and end tags that
// close nothing are turned down, everything else stays.
// Linear in the number of tags: an end tag looks down the open elements only
// when one of its name is open, and every element it passes is closed.
// `open` and `open_by_element` (a count per element of kHtmlElements) come
// empty (counts of 0) and are left so.
void balance_tags(const std::vector<PageTag>& tags, std::span<const std::size_t> order, std::vector<bool>& keep,
                  std::vector<std::size_t>& open, std::array<std::size_t, kNoElement>& open_by_element) {
    auto close_top = [&](bool paired) {
        keep[open.back()] = paired;
        --open_by_element[tags[open.back()].element];
        open.pop_back();
    };
    for (std::size_t i : order) {
        const PageTag& tag = tags[i];
        if (!tag.raw) {
            keep[i] = false;
            continue;
        }
        if (tag.stands_alone || is_void_element(tag.name)) continue;
        if (!tag.closing) {
            open.push_back(i);
            ++open_by_element[tag.element];
        } else if (open_by_element[tag.element] == 0) {
            keep[i] = false;
        } else {
            while (tags[open.back()].name != tag.name) close_top(false);
            close_top(true);
        }
    }
    while (!open.empty()) close_top(false);
}

std::vector<bool> balanced_tags(const std::vector<PageTag>& tags) {
    std::vector<bool> keep(tags.size(), true);
    // The tags of each group in page order, group after group.
    std::vector<std::size_t> order(tags.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto by_group = [&](std::size_t a, std::size_t b) { return tags[a].group < tags[b].group; };
    // Pages without HTML blocks have them in order already.
    if (!std::is_sorted(order.begin(), order.end(), by_group)) std::stable_sort(order.begin(), order.end(), by_group);
    std::vector<std::size_t> open;
    std::array<std::size_t, kNoElement> open_by_element{};
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && tags[order[end]].group == tags[order[start]].group) ++end;
        balance_tags(tags, std::span<const std::size_t>(order).subspan(start, end - start), keep, open,
                     open_by_element);
        start = end;
    }
    return keep;
}

}  // namespace

namespace {

// Reads the tags of one prose segment: a "<" that opens a tag of an
// element of kHtmlElements ("<details>", "</summary>", "<br/>", "<a href=…>")
// adds that tag to `tags`, where it waits for the pairing's decision
// (write_prose_segment writes the segment after it). Tags of other elements
// (<script>, <iframe>, <form>…) are not let through. A kept tag is written
// again with only the attributes it keeps (is_kept_attribute), none with a
// "javascript:", "vbscript:" or "data:" URL. A tag that does not end within
// the segment, or holds another tag in an attribute value, is text, and so
// is a "<!--" that no "-->" closes (a closed comment is no prose).
void read_segment_tags(std::string_view segment, std::vector<PageTag>& tags) {
    for (std::size_t pos = segment.find('<'); pos != std::string_view::npos; pos = segment.find('<', pos + 1)) {
        const std::string_view rest = segment.substr(pos);
        // A tag shown as text (of no element kept, or holding a tag) is
        // text to its end: the tags inside its values are no tags.
        const auto skip_text_tag = [&] {
            if (const std::size_t length = text_tag_length(rest)) pos += length - 1;
        };
        std::size_t element = kNoElement;
        if (!opens_html_tag(rest, &element)) {
            skip_text_tag();
            continue;
        }
        // A tag is looked for within a bounded length, so that a line of
        // many unfinished tags takes linear time; a longer one is text.
        constexpr std::size_t kMaxTag = 2048;
        PageTag shape;
        if (!clean_html_tag(rest.substr(0, kMaxTag), shape.length, shape.stands_alone, shape.cleaned)) continue;
        // A tag whose attribute values hold another tag would show that
        // one once turned into text: it is text from the start, all of it.
        bool holds_tag = false;
        for (std::size_t at = 1; !holds_tag && at < shape.length; ++at) {
            holds_tag = rest[at] == '<' && opens_html_tag(rest.substr(at));
        }
        if (holds_tag) {
            skip_text_tag();
            continue;
        }
        shape.closing = rest[1] == '/';
        shape.at = pos;
        const std::size_t name_start = shape.closing ? 2 : 1;
        std::size_t name_end = name_start;
        while (name_end < rest.size() && rest[name_end] != '/' && rest[name_end] != '>' &&
               !is_tag_space(rest[name_end])) {
            ++name_end;
        }
        shape.name = rest.substr(name_start, name_end - name_start);
        shape.element = element;  // opens_html_tag read the same name
        pos += shape.length - 1;
        tags.push_back(std::move(shape));
    }
}

// Whether the "<" at `at` of a segment follows an odd run of backslashes:
// in text (outside HTML blocks) the Markdown reader reads it as a "<" of
// text already, and an entity after the backslash would show as written
// ("\\&lt;"): the escape takes the backslash's place.
bool after_escaping_backslash(std::string_view segment, std::size_t at) {
    std::size_t run = 0;
    while (run < at && segment[at - run - 1] == '\\') ++run;
    return run % 2 == 1;
}

// Writes the bytes `from` to `to` of a prose segment as text: every "<"
// becomes "&lt;" unless it opens an autolink ("<https://…>", "<a@b.c>")
// and no tag, so "Vec<T>" reaches the site as text instead of an unclosed
// element, and so does every "<" inside a tag written as text
// (text_tag_length); one that a backslash escapes (`text_lts`: their
// offsets, in order, with those of such "{") takes the backslash's place.
// An autolink to a script URL is escaped, so is the "{" of an attribute
// list ("{onclick=…}") naming a script attribute, unless a backslash
// escapes it: the site's attribute reader takes no escaped "{".
void write_segment_text(std::string_view segment, std::size_t from, std::size_t to,
                        std::span<const std::size_t> text_lts, std::string& out,
                        std::span<const std::size_t> label_lts = {}) {
    std::size_t text_tag_end = 0;  // every "<" up to here is one of a tag shown as text
    for (std::size_t pos = from; pos < to; ++pos) {
        const std::string_view rest = segment.substr(pos);
        if (segment[pos] == '<') {
            if (pos >= text_tag_end) text_tag_end = pos + text_tag_length(rest);
            if (!label_lts.empty() && std::binary_search(label_lts.begin(), label_lts.end(), pos)) {
                out += '<';
            } else if (!text_lts.empty() && std::binary_search(text_lts.begin(), text_lts.end(), pos) && !out.empty() &&
                       out.back() == '\\') {
                out.back() = '&';
                out += "lt;";
            } else if (pos < text_tag_end || opens_html_tag(rest) || !keeps_lt(rest)) {
                out += "&lt;";
            } else {
                out += '<';
            }
        } else if (segment[pos] == '{' && opens_script_attribute_list(rest) &&
                   (text_lts.empty() || !std::binary_search(text_lts.begin(), text_lts.end(), pos))) {
            out += "&#123;";
        } else {
            // Up to the next "<" or "{" nothing changes.
            std::size_t next = pos + 1;
            while (next < to && segment[next] != '<' && segment[next] != '{') ++next;
            out.append(segment.substr(pos, next - pos));
            pos = next - 1;
        }
    }
}

// Writes one prose segment whose tags (read_segment_tags) are `tags`, the
// pairing's decision on each in `keep` from `first` on: a tag kept as kept,
// one turned down as text, its "<" escaped and its inside read like any
// text; the text between them as write_segment_text writes it.
void write_prose_segment(std::string_view segment, std::span<const PageTag> tags, const std::vector<bool>& keep,
                         std::size_t first, std::span<const std::size_t> text_lts, std::string& out,
                         std::span<const std::size_t> label_lts = {}) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const PageTag& tag = tags[i];
        write_segment_text(segment, pos, tag.at, text_lts, out, label_lts);
        if (keep[first + i]) {
            out.append(tag.cleaned ? std::string_view(*tag.cleaned) : segment.substr(tag.at, tag.length));
        } else {
            write_segment_text(segment, tag.at, tag.at + tag.length, text_lts, out, label_lts);
        }
        pos = tag.at + tag.length;
    }
    write_segment_text(segment, pos, segment.size(), text_lts, out, label_lts);
}

// The "<" of a reference definition's label (the line `segment`) that
// stand in its code spans ("[`Ty<'tcx>`]: …") and open nothing the site's
// reader could take for HTML (no letter, "/", "!" or "?" after them), as
// offsets: the reader shows no definition, but matches its label with
// those of its uses as written, where code keeps its "<". Written as they
// are, they read as text wherever the line turns out to stand.
std::vector<std::size_t> definition_label_lts(std::string_view segment) {
    std::vector<std::size_t> lts;
    const std::size_t open = segment.find_first_not_of(" >");
    if (open == std::string_view::npos || segment[open] != '[') return lts;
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

}  // namespace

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
    if (text.find("](") == std::string_view::npos && text.find("]:") == std::string_view::npos)
        return std::string(text);
    return util::rewrite_prose(text, [](std::string_view segment) { return rewrite_relative_links_segment(segment); });
}

// Whether `line` is shaped as a reference definition: "[label]:" after
// quotes and spaces (a label with no "[" of its own). With `as_text`, one
// written as text ("\\[label\\]:") counts too.
static bool shaped_as_definition(std::string_view line, bool as_text = false) {
    std::size_t open = line.find_first_not_of(" >");
    if (as_text && open != std::string_view::npos && line.substr(open).starts_with("\\[")) ++open;
    if (open == std::string_view::npos || line[open] != '[') return false;
    for (std::size_t i = open + 1; i < line.size(); ++i) {
        if (line[i] == '\\') {
            if (as_text && line.substr(i).starts_with("\\]:")) return i > open + 1;
            ++i;
        } else if (line[i] == '[') {
            return false;
        } else if (line[i] == ']') {
            return i > open + 1 && i + 1 < line.size() && line[i + 1] == ':';
        }
    }
    return false;
}

// Whether a page holds a definition written as text ("\\[u\\]: …") that
// opens its paragraph or follows other definitions, right before a line
// shaped as a definition: that one would be taken into its paragraph.
static bool text_definition_before_definition(std::string_view page) {
    bool defining = true;  // the line before is blank, a definition, or none
    std::size_t start = 0;
    while (start < page.size()) {
        std::size_t end = page.find('\n', start);
        if (end == std::string_view::npos) end = page.size();
        std::string_view line = page.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t first = line.find_first_not_of(" >\t");
        if (defining && first != std::string_view::npos && line.substr(first).starts_with("\\[") &&
            shaped_as_definition(line, true) && end < page.size()) {
            std::string_view next = page.substr(end + 1);
            next = next.substr(0, next.find('\n'));
            if (shaped_as_definition(next, true)) return true;
        }
        defining = first == std::string_view::npos || shaped_as_definition(line, true);
        start = end + 1;
    }
    return false;
}

// What follows the line `segment` of `text` once rewritten as `written`: a
// definition written as text would take the definitions of the lines after
// it into its paragraph ("[u]: ../x.html" then "[v]: v.md"), so a blank
// line (within the same quotes) ends it first.
static std::string after_text_definition(std::string_view text, std::string_view segment, std::string_view written) {
    const std::size_t at = segment.find_first_not_of(" >");
    if (at == std::string_view::npos || segment[at] != '[' || written.substr(at, 2) != "\\[") return {};
    const auto start = static_cast<std::size_t>(segment.data() - text.data());
    std::size_t end = start + segment.size();
    if ((start > 0 && text[start - 1] != '\n') || end >= text.size()) return {};
    // A definition opens its paragraph, or follows others: a line that goes
    // on a paragraph is none, whatever it looks like.
    if (start > 0) {
        std::string_view before = text.substr(0, start - 1);
        before = before.substr(before.rfind('\n') + 1);
        if (before.ends_with('\r')) before.remove_suffix(1);
        if (before.find_first_not_of(" >\t") != std::string_view::npos && !shaped_as_definition(before)) return {};
    }
    const bool crlf = text[end] == '\r';
    if (crlf) ++end;
    if (end >= text.size() || text[end] != '\n') return {};
    std::string_view next = text.substr(end + 1);
    next = next.substr(0, next.find('\n'));
    if (!shaped_as_definition(next)) return {};
    std::string_view quotes = segment.substr(0, at);
    while (quotes.ends_with(' ')) quotes.remove_suffix(1);
    return std::string(crlf ? "\r\n" : "\n") + std::string(quotes);
}

namespace {

// A link or image target that runs over line breaks of its paragraph
// ("[a](x.md \"t\"" / ")"), as the site's reader reads it: the bytes
// [from, to) of the text between its "](" and its ")", and the one-line
// form of that target.
struct BrokenTarget {
    std::size_t from;
    std::size_t to;
    std::string target;
};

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

// The targets of `parts` (of `text`) that run over line breaks and that the
// copy does not keep as written: each becomes its one-line form, which the
// copy then judges like any other.
std::vector<BrokenTarget> broken_link_targets(std::string_view text, const std::vector<util::MarkdownPart>& parts,
                                              const PagePlace* place) {
    // A target reads over this many lines at most here.
    constexpr std::size_t kTargetLines = 8;
    std::vector<BrokenTarget> broken;
    std::size_t done = 0;  // the end of the last one found
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
        const std::string_view line = parts[i].text;
        if (parts[i].kind != util::MarkdownPartKind::Prose || line.find("](") == std::string_view::npos) continue;
        // The first "](" of the line whose target the line does not close;
        // those it closes are passed whole, as the links are rewritten.
        std::size_t mid = std::string_view::npos;
        for (std::size_t at = line.find("]("); at != std::string_view::npos; at = line.find("](", at)) {
            const std::size_t close = link_target_end(line, at + 2);
            if (close == std::string_view::npos) {
                mid = at;
                break;
            }
            at = close + 1;
        }
        if (mid == std::string_view::npos) continue;
        // The "[" of its label: on this line, or on one before in its
        // paragraph (past code spans), where the link is judged as one whose
        // label began before.
        const std::size_t open = line.rfind('[', mid);
        if (open == std::string_view::npos && !label_opens_before(parts, i, kTargetLines)) continue;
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
        std::size_t last = i;
        for (std::size_t k = i + 2; k < parts.size() && lines.size() < kTargetLines; k += 2) {
            const std::string_view between = parts[k - 1].text;
            const std::size_t feed = between.find('\n');
            if (parts[k - 1].kind != util::MarkdownPartKind::Other || parts[k].kind != util::MarkdownPartKind::Prose ||
                feed == std::string_view::npos ||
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
                last = k;
                break;
            }
            lines.push_back(next);
        }
        if (last == i) continue;
        auto target = one_line_target(lines);
        if (!target) continue;
        const bool image = open != std::string_view::npos && open > 0 && line[open - 1] == '!';
        if (const auto kept = site_link_url(*target, place, image); kept && *kept == *target) continue;
        const auto from = static_cast<std::size_t>(lines.front().data() - text.data());
        const auto to = static_cast<std::size_t>(lines.back().data() - text.data()) + lines.back().size();
        if (from < done) continue;
        broken.push_back({from, to, std::move(*target)});
        done = to;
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

std::string rewrite_relative_links(std::string_view text, const PagePlace& place) {
    if (text.find("](") == std::string_view::npos && text.find("]:") == std::string_view::npos)
        return std::string(text);
    const std::string joined = join_broken_link_targets(text, &place);
    if (joined != text) return rewrite_relative_links(joined, place);
    const PageReferences uses(text);
    PagePlace here = place;
    if (!here.references) here.references = &uses;
    std::unordered_map<std::string, bool> defined;
    return util::rewrite_prose(text, [&](std::string_view segment) {
        const std::string_view following =
            text.substr(static_cast<std::size_t>(segment.data() - text.data()) + segment.size());
        std::string written = rewrite_relative_links_segment(segment, &here, following, &defined);
        return written + after_text_definition(text, segment, written);
    });
}

// One prose segment with every "<scheme>://localhost:<port>…" address, bare
// (without the punctuation after it) or between "<" and ">", written as
// inline code.
template <class Out>
static void quote_localhost_urls_segment(Out& out, std::string_view segment) {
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

static std::string quote_localhost_urls_segment(std::string_view segment) {
    std::string text;
    TextOut out{text};
    quote_localhost_urls_segment(out, segment);
    return text;
}

std::string quote_localhost_urls(std::string_view text) {
    if (text.find("://") == std::string_view::npos) return std::string(text);
    return util::rewrite_prose(text, [](std::string_view segment) { return quote_localhost_urls_segment(segment); });
}

// Whether a "src", "srcset" or "poster" value names a relative address,
// which the site's build would try to load as a file beside the page.
static bool is_relative_source(std::string_view lower_name, std::string_view value, const ServedSite* site) {
    auto relative = [site](std::string_view url) {
        url = util::trim_unicode_ws(url);
        if (site && url.starts_with('/')) return !site_loads_source(url, *site);
        if (url.empty() || url.starts_with('/') || url.starts_with('#')) return false;
        std::size_t pos = 0;
        while (pos < url.size() && (is_ascii_alnum(url[pos]) || url[pos] == '+' || url[pos] == '.' || url[pos] == '-'))
            ++pos;
        return !(pos > 0 && is_ascii_alpha(url[0]) && pos < url.size() && url[pos] == ':');
    };
    if (lower_name != "srcset") return relative(value);
    // "a.png 1x, /b.png 2x": each candidate's address.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view candidate = util::trim_unicode_ws(value.substr(0, comma));
        candidate = candidate.substr(0, candidate.find_first_of(" \t\n\r\f"));
        if (relative(candidate)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

namespace {

// The prose of a text read as `reading`, as runs of its parts: a prose part
// each, but where a tag of a paragraph goes on over line breaks (the site
// reads "<img alt=\"a" / "b\" src=…>" as one tag, and "<Foo a=\"" / "<b>\">"
// too), the prose and line endings of the lines it spans are one run, read
// as one text.
struct ProseRun {
    std::size_t first = 0;  // the parts [first, last] of reading.parts
    std::size_t last = 0;
    std::string_view text;
};
std::vector<ProseRun> prose_runs(std::string_view text, const util::MarkdownReading& reading) {
    const auto& parts = reading.parts;
    const auto offset_of = [&](std::size_t part) {
        return static_cast<std::size_t>(parts[part].text.data() - text.data());
    };
    std::vector<ProseRun> runs;
    auto raw = reading.raw_html.begin();
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (parts[p].kind != util::MarkdownPartKind::Prose) continue;
        const std::size_t begin = offset_of(p);
        std::size_t end = begin + parts[p].text.size();
        std::size_t last = p;
        while (raw != reading.raw_html.end() && raw->first < begin) ++raw;
        for (; raw != reading.raw_html.end() && raw->first < end; ++raw) {
            if (raw->second <= end || !is_raw_tag(text.substr(raw->first, raw->second - raw->first))) continue;
            // Only prose and line endings may lie between the tag's lines.
            std::size_t reach = last;
            std::size_t reach_end = end;
            while (reach_end < raw->second && reach + 1 < parts.size() &&
                   (parts[reach + 1].kind == util::MarkdownPartKind::Prose ||
                    parts[reach + 1].kind == util::MarkdownPartKind::Other)) {
                ++reach;
                reach_end = offset_of(reach) + parts[reach].text.size();
            }
            if (reach_end < raw->second) continue;
            // A run ends in prose, the line the tag ends on.
            while (parts[reach].kind != util::MarkdownPartKind::Prose) {
                ++reach;
                reach_end = offset_of(reach) + parts[reach].text.size();
            }
            last = reach;
            end = reach_end;
        }
        runs.push_back({p, last, text.substr(begin, end - begin)});
        p = last;
    }
    return runs;
}

// The text read as `reading` with each prose run written as `written` gives
// it (nothing: as it is).
std::string write_prose_runs(const util::MarkdownReading& reading, std::span<const ProseRun> runs,
                             std::span<const std::optional<std::string>> written) {
    std::string out;
    std::size_t size = 0;
    for (const auto& part : reading.parts) size += part.text.size();
    out.reserve(size);
    std::size_t next = 0;
    for (std::size_t p = 0; p < reading.parts.size(); ++p) {
        if (next < runs.size() && runs[next].first == p) {
            out += written[next] ? std::string_view(*written[next]) : runs[next].text;
            p = runs[next++].last;
        } else {
            out += reading.parts[p].text;
        }
    }
    return out;
}

}  // namespace

// One prose segment with the relative "src", "srcset" and "poster"
// attributes of its tags left out. A tag that loses one is written again
// with its other attributes, each value in double quotes, so that nothing
// around the dropped one is read differently.
static std::string drop_relative_sources_segment(std::string_view segment, const ServedSite* site) {
    struct Attribute {
        std::string_view name;
        std::optional<std::string_view> value;
    };
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at = segment.find('<'); at != std::string_view::npos; at = segment.find('<', at + 1)) {
        if (!opens_html_tag(segment.substr(at)) || segment[at + 1] == '/') continue;
        std::size_t p = at + 1;
        while (p < segment.size() && is_ascii_alnum(segment[p])) ++p;
        const std::string_view element = segment.substr(at + 1, p - at - 1);
        std::vector<Attribute> kept;
        bool dropped = false;
        bool ended = false;
        bool self_closing = false;
        while (p < segment.size()) {
            while (p < segment.size() && (is_tag_space(segment[p]) || segment[p] == '/')) {
                self_closing = segment[p] == '/';
                ++p;
            }
            if (p >= segment.size()) break;
            if (segment[p] == '>') {
                ended = true;
                break;
            }
            self_closing = false;
            const std::size_t name_start = p++;
            while (p < segment.size() && !is_tag_space(segment[p]) && segment[p] != '/' && segment[p] != '>' &&
                   segment[p] != '=') {
                ++p;
            }
            Attribute attribute{segment.substr(name_start, p - name_start), std::nullopt};
            std::size_t after = p;
            while (after < segment.size() && is_tag_space(segment[after])) ++after;
            if (after < segment.size() && segment[after] == '=') {
                p = after + 1;
                while (p < segment.size() && is_tag_space(segment[p])) ++p;
                if (p < segment.size() && (segment[p] == '"' || segment[p] == '\'')) {
                    const std::size_t end = segment.find(segment[p], p + 1);
                    if (end == std::string_view::npos) break;
                    attribute.value = segment.substr(p + 1, end - p - 1);
                    p = end + 1;
                } else {
                    const std::size_t start = p;
                    while (p < segment.size() && !is_tag_space(segment[p]) && segment[p] != '>') ++p;
                    attribute.value = segment.substr(start, p - start);
                }
            }
            const std::string lower = ascii_lower(attribute.name);
            if ((lower == "src" || lower == "srcset" || lower == "poster") &&
                is_relative_source(lower, attribute.value.value_or(""), site)) {
                dropped = true;
            } else {
                kept.push_back(attribute);
            }
        }
        if (!ended) continue;
        const std::size_t tag_start = at;
        at = p;  // what lies inside the tag is no tag of its own
        if (!dropped) continue;
        out += segment.substr(pos, tag_start - pos);
        out += '<';
        out += element;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            out += ' ';
            out += kept[i].name;
            // A name without a value before one starting with "=" would take it as its value.
            const bool next_takes_it = i + 1 < kept.size() && kept[i + 1].name.starts_with('=');
            if (!kept[i].value && !next_takes_it) continue;
            out += "=\"";
            for (char c : kept[i].value.value_or(""))
                out += c == '"' ? std::string_view("&quot;") : std::string_view(&c, 1);
            out += '"';
        }
        out += self_closing ? "/>" : ">";
        pos = p + 1;
    }
    out += segment.substr(pos);
    return out;
}

// Whether `segment` holds "src" or "poster" in any case: without, no
// attribute of its tags is a source.
static bool may_name_source(std::string_view segment) {
    for (std::size_t at = 0; at + 3 <= segment.size(); ++at) {
        const char c = ascii_lower(segment[at]);
        if (c == 's' && ascii_lower(segment[at + 1]) == 'r' && ascii_lower(segment[at + 2]) == 'c') return true;
        if (c == 'p' && ascii_lower(segment.substr(at, 6)) == "poster") return true;
    }
    return false;
}

std::string drop_relative_sources(std::string_view text, const ServedSite* site) {
    if (text.find('<') == std::string_view::npos) return std::string(text);
    const util::MarkdownReading reading = util::read_markdown(text);
    const std::vector<ProseRun> runs = prose_runs(text, reading);
    std::vector<std::optional<std::string>> written(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) written[r] = drop_relative_sources_segment(runs[r].text, site);
    return write_prose_runs(reading, runs, written);
}

namespace {

// The prose segments of a page with every "<" that is no kept tag or
// autolink escaped (read_prose_segment), the tags paired within their
// groups: `place_of(segment, at)` gives the TagPlace of the "<" at `at` of
// a segment.
// A segment that stays as it is gets nothing.
template <class PlaceOf>
std::vector<std::optional<std::string>> escape_stray_lt_segments(const std::vector<std::string_view>& segments,
                                                                 PlaceOf&& place_of) {
    std::vector<PageTag> tags;
    // Where the tags of each segment start in `tags`; npos for a segment
    // without "<" or "{", which reads as it is written.
    std::vector<std::size_t> firsts(segments.size() + 1, std::string_view::npos);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const std::size_t first = tags.size();
        if (segments[s].find('<') == std::string_view::npos && segments[s].find('{') == std::string_view::npos)
            continue;
        firsts[s] = first;
        read_segment_tags(segments[s], tags);
        std::size_t kept = first;
        for (std::size_t i = first; i < tags.size(); ++i) {
            const TagPlace place = place_of(s, tags[i].at);
            // A tag over lines is one only where the site reads these lines
            // as that tag (the lines of a quote go on after its "> ", which
            // this reading would take for the tag's end): any other is text.
            if (segments[s].substr(tags[i].at, tags[i].length).find('\n') != std::string_view::npos &&
                place.raw_length != tags[i].length)
                continue;
            tags[i].group = place.group;
            tags[i].raw = place.raw;
            if (kept != i) tags[kept] = std::move(tags[i]);
            ++kept;
        }
        tags.resize(kept);
    }
    const std::vector<bool> keep = balanced_tags(tags);
    std::vector<std::optional<std::string>> out(segments.size());
    std::size_t next_first = tags.size();
    std::vector<std::size_t> text_lts;
    for (std::size_t s = segments.size(); s-- > 0;) {
        std::string segment;
        if (firsts[s] == std::string_view::npos) {
            if (script_reference_definition_at(segments[s]) == std::string_view::npos) continue;
            segment = segments[s];
        } else {
            text_lts.clear();
            for (std::size_t at = segments[s].find('\\'); at != std::string_view::npos;
                 at = segments[s].find('\\', at + 1)) {
                if (at + 1 < segments[s].size() && (segments[s][at + 1] == '<' || segments[s][at + 1] == '{') &&
                    after_escaping_backslash(segments[s], at + 1) && !place_of(s, at + 1).html_block)
                    text_lts.push_back(at + 1);
            }
            std::vector<std::size_t> label_lts = definition_label_lts(segments[s]);
            // Not in an HTML block, where the template compiler reads them.
            if (!label_lts.empty()) {
                const TagPlace place = place_of(s, label_lts.front());
                if (place.html_block && !place.defines) label_lts.clear();
            }
            segment.reserve(segments[s].size() + 16);
            write_prose_segment(segments[s], std::span<const PageTag>(tags).subspan(firsts[s], next_first - firsts[s]),
                                keep, firsts[s], text_lts, segment, label_lts);
            next_first = firsts[s];
        }
        if (const std::size_t pos = script_reference_definition_at(segment); pos != std::string_view::npos)
            segment.insert(pos, 1, '\\');
        if (segment != segments[s]) out[s] = std::move(segment);
    }
    return out;
}

// Where a tag at `at` of the page read as `reading` pairs and whether it is
// raw. Tags of HTML blocks pair over the list item or quote holding them (0:
// over the whole page outside them): the site writes the elements of lists
// and quotes around them, and an end tag inside one cannot close an element
// opened outside it. Those inside text pair within their block.
// reading.block_at(offset), looked for first from `hint` (the block found
// last) on, where lookups in the order of the text find it; `hint` then
// holds the block found.
std::size_t block_from(const util::MarkdownReading& reading, std::size_t offset, std::size_t& hint) {
    const auto& blocks = reading.blocks;
    if (hint < blocks.size() && blocks[hint].offset <= offset) {
        for (std::size_t block = hint; block < blocks.size() && block < hint + 4; ++block) {
            if (block + 1 == blocks.size() || offset < blocks[block + 1].offset) return hint = block;
        }
    }
    const std::size_t block = reading.block_at(offset);
    if (block != util::MarkdownReading::kNoBlock) hint = block;
    return block;
}

TagPlace tag_place(const util::MarkdownReading& reading, std::size_t at, std::size_t* hint = nullptr) {
    const std::size_t block = hint ? block_from(reading, at, *hint) : reading.block_at(at);
    if (block == util::MarkdownReading::kNoBlock) {
        TagPlace none;
        none.defines = true;
        return none;
    }
    if (reading.blocks[block].html) {
        const std::size_t container = reading.blocks[block].container;
        return {container == 0 ? 0 : reading.blocks.size() + container, true, true};
    }
    const auto found = std::lower_bound(reading.raw_html.begin(), reading.raw_html.end(), std::make_pair(at, at),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool raw = found != reading.raw_html.end() && found->first == at;
    return {block + 1, raw, false, raw ? found->second - found->first : 0};
}

std::string escape_stray_lt_once(std::string_view text) {
    // The tags of the whole page pair up across lines and paragraphs
    // ("<details>" … "</details>"): every prose segment is read once into
    // one list of tags, the pairing decides on each tag of that list, and
    // the page is written from what was read.
    const util::MarkdownReading reading = util::read_markdown(text);
    const std::vector<ProseRun> runs = prose_runs(text, reading);
    std::vector<std::string_view> segments;
    segments.reserve(runs.size());
    for (const auto& run : runs) segments.push_back(run.text);
    const auto written = escape_stray_lt_segments(segments, [&](std::size_t s, std::size_t at) {
        return tag_place(reading, static_cast<std::size_t>(segments[s].data() - text.data()) + at);
    });
    return write_prose_runs(reading, runs, written);
}

}  // namespace

std::string escape_stray_lt(std::string_view text) {
    // A tag turned into text may change how the lines after it read: "<div>"
    // opening a line opens an HTML block, "&lt;div>" does not, and a fence
    // inside it then opens a code block. What was code may so become prose:
    // the page is read again until nothing changes (every pass only turns
    // more into text).
    if (text.find_first_of("<{") == std::string_view::npos && text.find("]:") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = escape_stray_lt_once(text);
    if (out == text) return out;  // nothing turned into text: it reads the same
    while (true) {
        std::string again = escape_stray_lt_once(out);
        if (again == out) return out;
        out = std::move(again);
    }
}

namespace {

// The length of the white space JavaScript's "\s" matches at `at` (UTF-8),
// or 0.
std::size_t js_space_length(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    static constexpr std::string_view kSpaces[] = {
        "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
    };
    const std::string_view rest = s.substr(at);
    for (std::string_view space : kSpaces) {
        if (rest.starts_with(space)) return space.size();
    }
    // U+2000 to U+200A.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

// The opening line's info string of a fenced block (`part`, its whole lines):
// its offsets in the part, after the fence run.
std::pair<std::size_t, std::size_t> fence_info(std::string_view part) {
    const std::size_t line_end = part.find_first_of("\r\n");
    const std::string_view line = part.substr(0, line_end == std::string_view::npos ? part.size() : line_end);
    std::size_t at = line.find_first_of("`~");
    if (at == std::string_view::npos) return {0, 0};
    const char fence = line[at];
    while (at < line.size() && line[at] == fence) ++at;
    return {at, line.size()};
}

// Whether `line` (a line of prose, from its first byte) is the marker line of
// a GitHub-style alert: quote markers, then "[!TIP]", "[!NOTE]", "[!INFO]",
// "[!IMPORTANT]", "[!WARNING]", "[!CAUTION]" or "[!DANGER]" in any case.
// Gives the offset where the title starts, or npos.
std::size_t alert_title_start(std::string_view line) {
    std::size_t at = 0;
    bool quoted = false;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '>')) quoted |= line[at++] == '>';
    if (!quoted || !line.substr(at).starts_with("[!")) return std::string_view::npos;
    const std::size_t close = line.find(']', at);
    if (close == std::string_view::npos) return std::string_view::npos;
    const std::string type = ascii_lower(line.substr(at + 2, close - at - 2));
    static constexpr std::string_view kTypes[] = {"tip", "note", "info", "important", "warning", "caution", "danger"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes) ? close + 1
                                                                                     : std::string_view::npos;
}

// Whether the inside of "{…}" is one id, class or attribute name that can
// neither run script nor be read twice: "#id", ".clase", "open", "v-pre".
bool is_plain_attribute_list(std::string_view inside) {
    std::string_view name = inside;
    if (name.starts_with('#') || name.starts_with('.')) name.remove_prefix(1);
    if (name.empty() || !is_ascii_alpha(name[0])) return false;
    for (char c : name) {
        if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
    }
    if (inside == name) {
        const std::string lower = ascii_lower(name);
        if (lower.starts_with("on") || (lower.starts_with("v-") && lower != "v-pre")) return false;
    }
    return true;
}

// The first byte of a line's text after the markers of the quotes and list
// items that hold it ("> ", "- ", "1. "), from `line` up to `end`.
std::size_t after_container_markers(std::string_view text, std::size_t line, std::size_t end) {
    std::size_t at = line;
    while (true) {
        while (at < end && (text[at] == ' ' || text[at] == '\t' || text[at] == '>')) ++at;
        std::size_t marker = at;
        if (marker < end && (text[marker] == '-' || text[marker] == '*' || text[marker] == '+')) {
            ++marker;
        } else {
            while (marker < end && marker - at < 9 && is_ascii_digit(text[marker])) ++marker;
            if (marker == at || marker >= end || (text[marker] != '.' && text[marker] != ')')) return at;
            ++marker;
        }
        if (marker < end && text[marker] != ' ' && text[marker] != '\t' && text[marker] != '\r') return at;
        at = marker;
    }
}

// Whether a line's text (after its container markers) opens an ATX heading.
bool opens_atx_heading(std::string_view line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    return hashes >= 1 && hashes <= 6 && (hashes == line.size() || line[hashes] == ' ' || line[hashes] == '\t');
}

// Whether a line's text (after its container markers) is a thematic break
// or the underline of a heading: one of "-", "=", "*", "_" repeated, with
// spaces.
bool is_rule_line(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return false;
    const char c = line[first];
    if (c != '-' && c != '=' && c != '*' && c != '_') return false;
    return line.find_first_not_of(std::string(1, c) + " \t\r") == std::string_view::npos;
}

// The "{" of prose that the site's attribute reader (markdown-it-attrs,
// whose "{…}" are "{" and "}") takes as an attribute list, dropping it from
// the text, among those disarm_site_syntax keeps otherwise (one plain name,
// or a "{" no "}" of its segment closes): a list right after a code span,
// an image, a link or emphasis ("`x`{a}", "**b**{a}"); one ending the text
// of a paragraph, a heading, a list item or a table cell ("Texto {MD010}",
// "y ${x}"); the last line of a text opening with "{" and the text ending
// with "}" ("a" / "{a} b}"); "{" after a rule's three signs on the first
// line ("--- {a"). A heading's trailing "{#id}", which other readers take
// for its id too, and the lines opening VitePress's containers ("::: details
// Ver {open}", read by the container) stay. Offsets in `text`, in order.
std::vector<std::size_t> attribute_list_braces(std::string_view text, const util::MarkdownReading& reading) {
    std::vector<std::size_t> taken;
    if (text.find('{') == std::string_view::npos) return taken;
    // Code blocks and comments, as offsets.
    struct Range {
        std::size_t begin, end;
        util::MarkdownPartKind kind;
    };
    std::vector<Range> ranges;
    std::size_t offset = 0;
    for (const auto& part : reading.parts) {
        ranges.push_back({offset, offset + part.text.size(), part.kind});
        offset += part.text.size();
    }
    const auto line_end = [&](std::size_t at) { return std::min(text.find('\n', at), text.size()); };
    const auto line_start = [&](std::size_t at) {
        const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        return nl == std::string_view::npos ? std::size_t{0} : nl + 1;
    };
    const auto part_at = [&](std::size_t at) {
        auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                      [](std::size_t pos, const Range& range) { return pos < range.begin; });
        return after == ranges.begin() ? ranges.end() : after - 1;
    };
    // Whether the text of `block` is a table cell.
    const auto is_cell = [&](std::size_t block, std::size_t at) {
        const std::size_t start = line_start(at);
        const std::size_t end = line_end(at);
        const std::size_t own = reading.blocks[block].offset;
        if (own < start) return false;
        if (block + 1 < reading.blocks.size() && reading.blocks[block + 1].offset < end) return true;
        for (std::size_t i = start; i < own; ++i) {
            if (text[i] == '|' && (i == 0 || text[i - 1] != '\\')) return true;
        }
        return false;
    };
    // Whether the text of `block` (whose byte before `from` is its last one
    // on that line) ends there; `heading` is set when it is a heading's.
    const auto ends_block = [&](std::size_t block, std::size_t from, bool atx, bool& heading) {
        heading = atx;
        const std::size_t end = line_end(from);
        std::string_view rest = text.substr(from, end - from);
        if (rest.ends_with('\r')) rest.remove_suffix(1);
        const std::size_t spaces = std::min(rest.find_first_not_of(" \t"), rest.size());
        if (spaces < rest.size()) {
            if (atx && spaces > 0 && rest.find_first_not_of("# \t", spaces) == std::string_view::npos) return true;
            return rest[spaces] == '|' && is_cell(block, from);
        }
        if (atx) return true;
        if (end >= text.size()) return true;
        const std::size_t next = end + 1;
        const std::size_t next_end = line_end(next);
        const std::size_t content = after_container_markers(text, next, next_end);
        if (content >= next_end ||
            text.substr(content, next_end - content).find_first_not_of(" \t\r") == std::string_view::npos)
            return true;
        if (is_rule_line(text.substr(content, next_end - content))) {
            const char c = text[text.find_first_not_of(" \t", content)];
            heading = c == '=' || c == '-';
            return true;
        }
        const std::size_t next_block =
            block + 1 < reading.blocks.size() ? reading.blocks[block + 1].offset : text.size();
        if (content >= next_block) return true;
        const auto part = part_at(content);
        return part != ranges.end() && (part->kind == util::MarkdownPartKind::FencedCode ||
                                        part->kind == util::MarkdownPartKind::IndentedCode ||
                                        (part->kind == util::MarkdownPartKind::Comment && part->begin == content));
    };
    // Whether `before` (a line up to a "{") ends with the end of a code span,
    // an image, a link, an autolink or emphasis, which an attribute list
    // right after it would belong to.
    const auto closes_element = [](std::string_view before) {
        if (before.empty()) return false;
        const char c = before.back();
        if (c == '*' || c == '_' || c == '~') {
            const std::size_t run = before.find_last_not_of(c);
            return run != std::string_view::npos && before[run] != ' ' && before[run] != '\t' &&
                   before.substr(0, run).find(c) != std::string_view::npos;
        }
        if (c == ')') return before.find("](") != std::string_view::npos;
        if (c == ']') return before.find('[') != std::string_view::npos;
        if (c == '>') {
            const std::size_t lt = before.rfind('<');
            if (lt == std::string_view::npos) return false;
            const std::string_view inside = before.substr(lt + 1, before.size() - lt - 2);
            return inside.find_first_of(" \t<") == std::string_view::npos &&
                   inside.find_first_of(":@") != std::string_view::npos;
        }
        return false;
    };
    // Whether `block` is the first text of a list item.
    const auto in_list_item = [&](std::size_t block) {
        const std::size_t own = reading.blocks[block].offset;
        const std::size_t start = line_start(own);
        return after_container_markers(text, start, line_end(own)) == own &&
               text.substr(start, own - start).find_first_not_of(" \t>") != std::string_view::npos;
    };
    std::size_t after_taken = std::string_view::npos;  // the byte after the last list taken
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        const Range& range = ranges[r];
        if (range.kind != util::MarkdownPartKind::Prose) continue;
        const std::string_view piece = text.substr(range.begin, range.end - range.begin);
        for (std::size_t i = piece.find('{'); i != std::string_view::npos; i = piece.find('{', i + 1)) {
            const std::size_t at = range.begin + i;
            const std::size_t close = piece.find('}', i + 1);
            const bool plain =
                close != std::string_view::npos && is_plain_attribute_list(piece.substr(i + 1, close - i - 1));
            if (close != std::string_view::npos && !plain) continue;  // written as text already
            const std::size_t block = reading.block_at(at);
            if (block == util::MarkdownReading::kNoBlock || reading.blocks[block].html) continue;
            const std::size_t start = line_start(at);
            const std::size_t content = after_container_markers(text, start, line_end(at));
            const std::string_view line = text.substr(content, line_end(at) - content);
            if (line.starts_with(":::")) continue;
            const bool atx = opens_atx_heading(line);
            bool take = false;
            if (plain) {
                const std::size_t end = range.begin + close + 1;
                const bool no_brace_after = end >= text.size() || text[end] != '}';
                const bool after_element =
                    (i == 0 && r > 0 && ranges[r - 1].kind == util::MarkdownPartKind::CodeSpan) ||
                    closes_element(text.substr(start, at - start)) || at == after_taken;
                bool heading = false;
                if (after_element && no_brace_after) take = true;
                if (!take && ends_block(block, end, atx, heading)) take = !(heading && piece[i + 1] == '#');
                if (!take && in_list_item(block)) {
                    // A list item's text loses two lists at its end: "- a {b} {c}".
                    std::size_t next = end;
                    if (next < text.size() && text[next] == ' ') ++next;
                    const std::size_t next_close =
                        next < text.size() && text[next] == '{' ? text.find('}', next) : std::string_view::npos;
                    take = next_close != std::string_view::npos && next_close < range.end &&
                           is_plain_attribute_list(text.substr(next + 1, next_close - next - 1)) &&
                           ends_block(block, next_close + 1, atx, heading);
                }
                if (take) after_taken = end;
            }
            if (!take && at == content && !atx) {
                // A line of "{…}" ending the text, or a text opening with it.
                std::size_t last = at;
                bool heading = false;
                if (at == reading.blocks[block].offset) {
                    while (!ends_block(block, line_end(last), false, heading) && line_end(last) < text.size())
                        last = line_end(last) + 1;
                } else if (!ends_block(block, line_end(at), false, heading)) {
                    last = std::string_view::npos;
                }
                if (last != std::string_view::npos && !heading) {
                    std::string_view end_line = text.substr(last, line_end(last) - last);
                    while (!end_line.empty() &&
                           (end_line.back() == ' ' || end_line.back() == '\t' || end_line.back() == '\r'))
                        end_line.remove_suffix(1);
                    take = end_line.ends_with('}') && end_line.size() + last - at >= 3;
                }
            }
            if (!take && at > content && content == reading.blocks[block].offset && at + 1 < text.size() &&
                text[at + 1] != '}') {
                // "--- {a": a rule with attributes.
                std::string_view head = text.substr(content, at - content);
                if (head.ends_with(' ')) head.remove_suffix(1);
                take = head.size() >= 3 && head.find_first_not_of("-*_") == std::string_view::npos;
            }
            if (take) taken.push_back(at);
        }
    }
    return taken;
}

}  // namespace

namespace {

// The shortcuts the site's emoji reader (markdown-it-emoji) turns into faces,
// in the order it tries them at one place, each with the byte of it written
// escaped ("\:(") so that it stays text: an escaped character is a piece of
// text of its own, and the reader looks for shortcuts within one piece.
// Those opening with "<" are left out: prose writes that "<" as "&lt;".
struct EmojiShortcut {
    std::string_view text;
    std::size_t escaped;
};
// clang-format off
constexpr EmojiShortcut kEmojiShortcuts[] = {
    {"x-)", 1}, {"o:-)", 1}, {"o:)", 1}, {"]:-)", 1}, {"]:-(", 1}, {"]:)", 1}, {"]:(", 1}, {"X-)", 1},
    {"O:-)", 1}, {"O:)", 1}, {"B-)", 1}, {">:-(", 1}, {">:(", 1}, {";-)", 0}, {";-(", 0}, {";)", 0},
    {";(", 0}, {":|", 0}, {":z", 0}, {":s", 0}, {":o", 0}, {":P", 0}, {":O", 0}, {":D", 0},
    {":@", 0}, {":/", 0}, {":-|", 0}, {":-o", 0}, {":-Z", 0}, {":-S", 0}, {":-P", 0}, {":-O", 0},
    {":-D", 0}, {":-@", 0}, {":-/", 0}, {":-*", 0}, {":-)", 0}, {":-(", 0}, {":-$", 0}, {":-\")", 0},
    {":,D", 0}, {":,-D", 0}, {":,-)", 0}, {":,-(", 0}, {":,)", 0}, {":,(", 0}, {":,'-(", 0}, {":,'(", 0},
    {":*", 0}, {":)", 0}, {":(", 0}, {":'D", 0}, {":'-D", 0}, {":'-)", 0}, {":'-(", 0}, {":')", 0},
    {":'(", 0}, {":$", 0}, {":\")", 0}, {"8-)", 1}, {"0:-)", 1}, {"0:)", 1}, {",:-)", 1}, {",:-(", 1},
    {",:)", 1}, {",:(", 1},
};
// clang-format on

// Whether the character of `text` before (`before`) or at `at` lets a
// shortcut stand beside it: white space, punctuation or a control character,
// or the edge of a piece of text ("`", "<", ">", "|", "~" end or open code,
// tags, cells and struck text).
bool lets_shortcut_stand(std::string_view text, std::size_t at, bool before) {
    if (before ? at == 0 : at >= text.size()) return true;
    std::size_t pos = at;
    if (before) {
        pos = at - 1;
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        return c <= 0x20 || c == 0x7F ||
               std::string_view("!\"#%&'()*,-./:;?@[\\]_{}`<>|~").find(static_cast<char>(c)) != std::string_view::npos;
    }
    char32_t cp = 0;
    // Outside the first plane the reader sees half of a surrogate pair.
    return util::utf8_decode(text, pos, cp) != 0 && cp < 0x10000 &&
           util::is_unicode_separator_punctuation_or_control(cp);
}

// Where the emoji reader would find a shortcut in a prose segment: the
// offsets of the bytes to escape, in order. Tags and autolinks ("<" stays
// "<" in prose only there), link targets, addresses and reference
// definitions are no text it reads.
std::vector<std::size_t> emoji_shortcut_escapes(std::string_view piece) {
    std::vector<std::size_t> escapes;
    // Every shortcut holds ":", ";" or "-" followed by one of a few signs
    // and letters: most text holds none, found without a look at each byte.
    const auto holds_pair = [&](char sign, std::string_view next) {
        for (std::size_t at = piece.find(sign); at != std::string_view::npos; at = piece.find(sign, at + 1)) {
            if (at + 1 < piece.size() && next.find(piece[at + 1]) != std::string_view::npos) return true;
        }
        return false;
    };
    if (!holds_pair(':', "|zsoPOD@/-*)(',$\"") && !holds_pair(';', "-)(") && !holds_pair('-', ")")) return escapes;
    const std::size_t first = piece.find_first_not_of(" \t>");
    if (first != std::string_view::npos && piece[first] == '[' && piece.find("]:") != std::string_view::npos)
        return escapes;
    // The bytes the loop below looks at: those of tags, link targets and
    // addresses, and those a shortcut may open with.
    static constexpr auto kLooked = [] {
        std::array<bool, 256> looked{};
        for (const char c : std::string_view("<]:;,>xXoOB80")) looked[static_cast<unsigned char>(c)] = true;
        return looked;
    }();
    std::size_t word_end = 0;  // the end of a word holding "://"
    for (std::size_t at = 0; at < piece.size();) {
        const char c = piece[at];
        if (!kLooked[static_cast<unsigned char>(c)]) {
            ++at;
            continue;
        }
        if (c == '<') {
            const std::size_t close = piece.find('>', at);
            at = close == std::string_view::npos ? piece.size() : close + 1;
            continue;
        }
        if (c == ']' && at + 1 < piece.size() && piece[at + 1] == '(') {
            int depth = 0;
            std::size_t end = at + 1;
            for (; end < piece.size(); ++end) {
                if (piece[end] == '\\') {
                    ++end;
                } else if (piece[end] == '(') {
                    ++depth;
                } else if (piece[end] == ')' && --depth == 0) {
                    break;
                }
            }
            at = end + 1;
            continue;
        }
        if (c == ':' && at >= word_end && piece.substr(at).starts_with("://")) {
            std::size_t start = at;
            while (start > 0 && piece[start - 1] != ' ' && piece[start - 1] != '\t') --start;
            word_end = std::min(piece.find_first_of(" \t", at), piece.size());
            // The escapes found in the word so far go.
            while (!escapes.empty() && escapes.back() >= start) escapes.pop_back();
        }
        if (at < word_end) {
            ++at;
            continue;
        }
        // Every shortcut opens with a sign, or with a letter or digit
        // followed by "-" or ":".
        if (std::string_view(":;],>").find(c) == std::string_view::npos &&
            (std::string_view("xXoOB80").find(c) == std::string_view::npos || at + 1 == piece.size() ||
             (piece[at + 1] != '-' && piece[at + 1] != ':'))) {
            ++at;
            continue;
        }
        if (piece.substr(at).starts_with(":o:")) {  // the code of an emoji, read first
            at += 3;
            continue;
        }
        const EmojiShortcut* found = nullptr;
        const char next = at + 1 < piece.size() ? piece[at + 1] : '\0';
        for (const auto& shortcut : kEmojiShortcuts) {
            // Every shortcut is at least two bytes long.
            if (shortcut.text[0] != c || shortcut.text[1] != next) continue;
            if (piece.substr(at).starts_with(shortcut.text)) {
                found = &shortcut;
                break;
            }
        }
        if (!found) {
            ++at;
            continue;
        }
        if (lets_shortcut_stand(piece, at, true) && lets_shortcut_stand(piece, at + found->text.size(), false))
            escapes.push_back(at + found->escaped);
        at += found->text.size();
    }
    return escapes;
}

// What keep_component_lines_in_text does at one place of the text: a word
// joiner put in at `from` (when `to` is `from`), or the bytes [from, to)
// written as one space.
struct ComponentJoin {
    std::size_t from = 0;
    std::size_t to = 0;
};

// The containers of a paragraph's first line, as the site's reader sees
// them from that line: how many quotes hold it, the columns from the end of
// the last quote marker (and its space) to the paragraph's text, and whether
// those columns are the indentation its continuation lines may lose (a list
// marker stands right before the text, or there are none).
struct ParagraphIndent {
    std::size_t quotes = 0;
    std::size_t columns = 0;
    bool exact = false;
};

// The list marker ("-", "+", "*", "1." or "1)") at `at` of `line` followed
// by a space, or npos: the end of the marker.
std::size_t list_marker_end_at(std::string_view line, std::size_t at) {
    const std::size_t end = util::list_marker_end(line, at);
    return end < line.size() && line[end] == ' ' ? end : std::string_view::npos;
}

// The containers of the paragraph whose first line is `line` (without its
// line ending); nothing where a tab makes the columns unsure.
std::optional<ParagraphIndent> paragraph_indent(std::string_view line) {
    ParagraphIndent indent;
    bool after_marker = false;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == '\t') return std::nullopt;
        if (line[at] == ' ') {
            ++at;
            ++indent.columns;
            continue;
        }
        if (line[at] == '>') {
            ++indent.quotes;
            indent.columns = 0;
            after_marker = false;
            ++at;
            if (at < line.size() && line[at] == ' ') ++at;
            continue;
        }
        const std::size_t marker = list_marker_end_at(line, at);
        if (marker == std::string_view::npos) break;
        indent.columns += marker - at;
        at = marker;
        after_marker = true;
    }
    indent.exact = indent.columns == 0 || after_marker;
    return indent;
}

// Where a line break inside a code span comes before the line starting at
// `line`, whose text (a tag) starts at `at`: the bytes from the line break
// to what the site's reader keeps of the line, which then go as one space
// (inside code a line break reads as a space, and spaces beyond the
// containers' indentation are code). Nothing where the containers are unsure.
std::optional<ComponentJoin> code_span_join(std::string_view text, std::size_t paragraph, std::size_t line,
                                            std::size_t at) {
    const std::size_t first = paragraph == 0 ? 0 : text.rfind('\n', paragraph - 1) + 1;
    const std::optional<ParagraphIndent> indent =
        paragraph_indent(text.substr(first, std::min(text.find('\n', first), text.size()) - first));
    if (!indent || line == 0) return std::nullopt;
    std::size_t pos = line;
    for (std::size_t quote = 0; quote < indent->quotes; ++quote) {
        while (pos < at && text[pos] == ' ') ++pos;
        if (pos >= at || text[pos] != '>') return std::nullopt;
        ++pos;
        if (pos < at && text[pos] == ' ') ++pos;
    }
    const std::size_t spaces = at - pos;
    if (text.substr(pos, spaces).find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
    std::size_t lost = spaces;
    if (indent->exact) {
        lost = std::min(spaces, indent->columns);
    } else if (spaces + 3 > indent->columns) {
        return std::nullopt;
    }
    std::size_t from = line - 1;
    if (from > 0 && text[from - 1] == '\r') --from;
    return ComponentJoin{from, pos + lost};
}

// Where keep_component_lines_in_text puts its word joiners in `text`, read
// as `reading`: before each of those "<", in order; where the line break
// before the "<" lies inside a code span, the lines are joined instead.
std::vector<ComponentJoin> component_joiners(std::string_view text, const util::MarkdownReading& reading) {
    std::vector<ComponentJoin> joiners;
    if (text.find('<') == std::string_view::npos) return joiners;
    static constexpr std::string_view kInlineTags[] = {
        "a",      "abbr",     "acronym",  "audio",  "b",      "bdi",      "bdo",      "big",   "br",
        "button", "canvas",   "cite",     "code",   "data",   "datalist", "del",      "dfn",   "em",
        "embed",  "i",        "iframe",   "img",    "input",  "ins",      "kbd",      "label", "map",
        "mark",   "meter",    "noscript", "object", "output", "picture",  "progress", "q",     "ruby",
        "s",      "samp",     "script",   "select", "small",  "span",     "strong",   "sub",   "sup",
        "svg",    "textarea", "time",     "u",      "tt",     "var",      "video",    "wbr"};
    std::vector<std::pair<std::size_t, std::size_t>> code;   // code blocks and comments
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // code spans over lines
    std::size_t offset = 0;
    for (const auto& part : reading.parts) {
        using util::MarkdownPartKind;
        if (part.kind == MarkdownPartKind::FencedCode || part.kind == MarkdownPartKind::IndentedCode ||
            part.kind == MarkdownPartKind::Comment)
            code.emplace_back(offset, offset + part.text.size());
        if (part.kind == MarkdownPartKind::CodeSpan && part.text.find('\n') != std::string_view::npos)
            spans.emplace_back(offset, offset + part.text.size());
        offset += part.text.size();
    }
    std::size_t next_code = 0;
    std::size_t next_span = 0;
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t nl = text.find('\n', line);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::size_t at = line;
        std::size_t spaces = 0;
        while (at < end && (text[at] == ' ' || text[at] == '>')) {
            spaces = text[at] == '>' ? 0 : spaces + 1;
            ++at;
        }
        std::size_t name = at + 1;
        if (name < end && text[name] == '/') ++name;
        std::size_t name_end = name;
        while (name_end < end && (is_ascii_alnum(text[name_end]) || text[name_end] == '-')) ++name_end;
        while (next_code < code.size() && code[next_code].second <= at) ++next_code;
        const bool in_code = next_code < code.size() && code[next_code].first <= at;
        if (spaces <= 3 && at < end && text[at] == '<' && name < end && is_ascii_alpha(text[name]) && !in_code &&
            (name_end == end || is_tag_space(text[name_end]) || text[name_end] == '>' ||
             text.substr(name_end).starts_with("/>"))) {
            const std::string_view tag = text.substr(name, name_end - name);
            const std::string lower = ascii_lower(tag);
            const bool block = util::is_html_block_name(lower);
            const bool inline_tag =
                std::find(std::begin(kInlineTags), std::end(kInlineTags), tag) != std::end(kInlineTags);
            const std::size_t held = reading.block_at(at);
            const bool html = held != util::MarkdownReading::kNoBlock && reading.blocks[held].html;
            if (!block && !inline_tag && !html && lower != "script" && lower != "pre" && lower != "style") {
                while (next_span < spans.size() && spans[next_span].second <= at) ++next_span;
                std::optional<ComponentJoin> join;
                if (next_span < spans.size() && spans[next_span].first < line &&
                    held != util::MarkdownReading::kNoBlock)
                    join = code_span_join(text, reading.blocks[held].offset, line, at);
                joiners.push_back(join.value_or(ComponentJoin{at, at}));
            }
        }
        line = next;
    }
    return joiners;
}

}  // namespace

std::string keep_component_lines_in_text(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return std::string(text);
    const std::vector<ComponentJoin> joiners = component_joiners(text, util::read_markdown(text));
    std::string out;
    out.reserve(text.size() + 3 * joiners.size());
    std::size_t pos = 0;
    for (const ComponentJoin& join : joiners) {
        out.append(text.substr(pos, join.from - pos)).append(join.from == join.to ? "\xE2\x81\xA0" : " ");
        pos = join.to;
    }
    out.append(text.substr(pos));
    return out;
}

std::string disarm_includes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t at = text.find("<!--"); at != std::string_view::npos; at = text.find("<!--", at + 4)) {
        std::size_t after = at + 4;
        while (const std::size_t space = js_space_length(text, after)) after += space;
        if (!text.substr(after).starts_with("@include:")) continue;
        out.append(text.substr(pos, at + 4 - pos)).append("\xE2\x81\xA0");
        pos = at + 4;
    }
    out.append(text.substr(pos));
    return out;
}

namespace {

// A comment inside text ("a <!-- x --> b") written so that the site takes
// it for one there too: its reader of raw HTML inside text keeps an older
// rule than its Markdown reader, where the comment's text may hold no "--",
// nor start with ">" or "->", nor end with "-", and "<!-->" and "<!--->"
// are none. A space goes between such dashes, before such a start and after
// such an end; the comment shows nowhere either way.
void write_text_comment(std::string_view comment, std::string& out) {
    if (comment.size() < 7) {
        out += "<!---->";
        return;
    }
    const std::string_view inside = comment.substr(4, comment.size() - 7);
    out += "<!--";
    if (inside.starts_with('>') || inside.starts_with("->")) out += ' ';
    for (std::size_t i = 0; i < inside.size(); ++i) {
        out += inside[i];
        if (inside[i] == '-' && (i + 1 == inside.size() || inside[i + 1] == '-')) out += ' ';
    }
    out += "-->";
}

// disarm_site_syntax over the parts of a page as read (each with its `kind`
// and `text`), appended to `out`; `ends` receives where each part's text
// ends in `out`. `in_html_block(part)` tells whether a comment stands in an
// HTML block (where the page's template compiler reads it, and any comment
// is one) or in text (write_text_comment). `title_backticks` is set when the
// title of an alert holds prose with both "<" and "`" (escaped, a tag there
// would free its backticks).
std::string_view piece_text(const util::MarkdownPart& part) { return part.text; }

// `taken` holds the offsets in `base` (the text the parts are views of) of
// the "{" that attribute_list_braces found; without it, `unsure` is set where
// a "{" of prose might be one, unless `places.brace_taken(part, at)` tells
// whether the "{" at `at` of a part's text is taken. An emoji shortcut is
// escaped where the blocks of `reading` (of `base`) show text; without it,
// where `places.shortcut_shows(part, at)` tells that the byte at `at` of a
// part's text stands in such a block. Where `places` cannot tell (nothing),
// `unsure` is set.
template <class Parts, class InHtmlBlock, class Places = std::nullptr_t>
void disarm_site_syntax_parts(const Parts& parts, InHtmlBlock&& in_html_block, std::string& out,
                              std::vector<std::size_t>* ends = nullptr, bool* title_backticks = nullptr,
                              const char* base = nullptr, const std::vector<std::size_t>* taken = nullptr,
                              bool* unsure = nullptr, const util::MarkdownReading* reading = nullptr,
                              const Places& places = nullptr) {
    // The title of an alert runs to the end of its line, code spans
    // included: from there to the line's end everything is escaped.
    bool in_title = false;
    bool line_start = true;
    bool previous_quoted = false;  // the line before belongs to a quote
    auto escape_title = [&](std::string_view piece) {
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] == '<') {
                out += "&lt;";
            } else if (piece[i] == '{') {
                out += "&#123;";
            } else {
                out += piece[i];
            }
        }
    };
    for (const auto& part : parts) {
        using util::MarkdownPartKind;
        if (part.kind == MarkdownPartKind::Other) {
            // A blank line ends the quote before: the next may be an alert.
            const std::string_view text = piece_text(part);
            const auto line_ends = std::count(text.begin(), text.end(), '\n');
            if (line_start || line_ends > 1) previous_quoted = false;
            in_title = false;
            line_start = true;
            out += text;
            if (ends) ends->push_back(out.size());
            continue;
        }
        std::string_view piece = piece_text(part);
        const bool opens_line = line_start;
        if (line_start && part.kind == MarkdownPartKind::Prose) {
            const std::size_t title = alert_title_start(piece);
            std::size_t first = 0;
            while (first < piece.size() && (piece[first] == ' ' || piece[first] == '\t')) ++first;
            const bool quoted = first < piece.size() && piece[first] == '>';
            if (title != std::string_view::npos && !previous_quoted) {
                out += piece.substr(0, title);
                piece.remove_prefix(title);
                in_title = true;
            }
            previous_quoted = quoted && piece.find_first_not_of(" \t>") != std::string_view::npos;
        } else if (line_start) {
            previous_quoted = false;
        }
        line_start = false;
        if (in_title && (part.kind == MarkdownPartKind::Prose || part.kind == MarkdownPartKind::CodeSpan)) {
            if (title_backticks && part.kind == MarkdownPartKind::Prose && piece.find('<') != std::string_view::npos &&
                piece.find('`') != std::string_view::npos)
                *title_backticks = true;
            escape_title(piece);
        } else if (part.kind == MarkdownPartKind::FencedCode) {
            // VitePress writes the language and the title of the info string
            // into the page's template as they are (a code group's tab, the
            // block's class and label): markup characters there are written
            // as references, which it keeps, and "{{" so that the template
            // shows it. The code's lines stay as written.
            const auto [info, info_end] = fence_info(piece);
            out += piece.substr(0, info);
            std::string escaped;
            for (char c : piece.substr(info, info_end - info)) {
                escaped += c == '<'    ? std::string_view("&lt;")
                           : c == '>'  ? std::string_view("&gt;")
                           : c == '"'  ? std::string_view("&quot;")
                           : c == '\'' ? std::string_view("&#39;")
                           : c == '&'  ? std::string_view("&amp;")
                                       : std::string_view(&c, 1);
            }
            out += util::escape_mustache_segment(escaped);
            out += piece.substr(info_end);
            line_start = piece.ends_with('\n');
        } else if (part.kind == MarkdownPartKind::Comment && !in_html_block(part)) {
            write_text_comment(piece, out);
        } else if (part.kind == MarkdownPartKind::Prose) {
            // "{…}" closed on the same segment is an attribute list to the
            // site ("`x`{% endraw %}", "## Título {%- include a.html -%}",
            // "{onclick=…}"): its "{" is written as a reference, which reads
            // as the same text. A list of one plain name is kept ("{#id}"
            // after a heading, "{open}" after a container's title).
            // Others that it would take from the text go the same way
            // (attribute_list_braces).
            // An emoji shortcut gets a backslash before one of its signs.
            std::vector<std::size_t> faces = emoji_shortcut_escapes(piece);
            if (faces.empty() || reading) {
                std::erase_if(faces, [&](std::size_t face) {
                    const std::size_t block = reading->block_at(static_cast<std::size_t>(piece.data() + face - base));
                    return block == util::MarkdownReading::kNoBlock || reading->blocks[block].html;
                });
            } else if constexpr (std::is_null_pointer_v<Places>) {
                if (unsure) *unsure = true;
                faces.clear();
            } else {
                const auto skipped = static_cast<std::size_t>(piece.data() - piece_text(part).data());
                std::erase_if(faces, [&](std::size_t face) {
                    const std::optional<bool> shows = places.shortcut_shows(part, skipped + face);
                    if (!shows && unsure) *unsure = true;
                    return !shows.value_or(false);
                });
            }
            std::size_t written = 0;
            std::size_t next_face = 0;
            const auto write_faces_before = [&](std::size_t limit) {
                for (; next_face < faces.size() && faces[next_face] < limit; ++next_face) {
                    out.append(piece.substr(written, faces[next_face] - written)).append("\\");
                    written = faces[next_face];
                }
            };
            for (std::size_t i = piece.find('{'); i != std::string_view::npos; i = piece.find('{', i + 1)) {
                // A "{" a backslash escapes in text is text to the site's
                // attribute reader, and shows as written ("\\{a,b\\}"): a
                // reference there would show, and name a heading.
                if (after_escaping_backslash(piece, i) && !in_html_block(part)) continue;
                const std::size_t close = piece.find('}', i + 1);
                bool escape =
                    close != std::string_view::npos && !is_plain_attribute_list(piece.substr(i + 1, close - i - 1));
                if (!escape && taken) {
                    const auto at = static_cast<std::size_t>(piece.data() + i - base);
                    escape = std::binary_search(taken->begin(), taken->end(), at);
                } else if (!escape && unsure) {
                    std::optional<bool> known;
                    if constexpr (!std::is_null_pointer_v<Places>)
                        known = places.brace_taken(
                            part, static_cast<std::size_t>(piece.data() - piece_text(part).data()) + i);
                    escape = known.value_or(false);
                    // A heading's trailing "{#id}" stays; a "{" no "}" closes
                    // may be taken only at the start of a line or after a rule.
                    // (after white space: right after a link, code or an
                    // image the reader gives the list to that element)
                    const bool heading_id = close != std::string_view::npos && piece[i + 1] == '#' &&
                                            close + 1 == piece.size() && opens_line && opens_atx_heading(piece) &&
                                            i > 0 && (piece[i - 1] == ' ' || piece[i - 1] == '\t');
                    const bool opening = piece.find_first_not_of(" \t>-*+_0123456789.)") == i;
                    if (!known && !heading_id && (close != std::string_view::npos || opening)) *unsure = true;
                }
                if (escape) {
                    write_faces_before(i);
                    out.append(piece.substr(written, i - written)).append("&#123;");
                    written = i + 1;
                }
            }
            write_faces_before(piece.size());
            out += piece.substr(written);
        } else {
            out += piece;
            if (part.kind == MarkdownPartKind::IndentedCode) line_start = piece.ends_with('\n');
        }
        if (ends) ends->push_back(out.size());
    }
}

}  // namespace

std::string disarm_site_syntax(std::string_view text) {
    if (text.find_first_of("{<\":;") == std::string_view::npos && text.find("-)") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    const util::MarkdownReading reading = util::read_markdown(text);
    const std::vector<std::size_t> taken = attribute_list_braces(text, reading);
    disarm_site_syntax_parts(
        reading.parts,
        [&](const util::MarkdownPart& part) {
            const auto at = static_cast<std::size_t>(part.text.data() - text.data());
            const auto& html = reading.html_blocks;
            const auto after = std::upper_bound(html.begin(), html.end(), at,
                                                [](std::size_t pos, const auto& block) { return pos < block.first; });
            return after != html.begin() && (after - 1)->second > at;
        },
        out, nullptr, nullptr, text.data(), &taken, nullptr, &reading);
    return out;
}

namespace {

// The rewrites of a page body done on one reading of it. The body is read
// once; its parts become pieces that the rewrites change in turn, each piece
// knowing where its bytes of the body stand, so that every rewrite finds the
// parts, blocks and raw HTML of the body as read. A rewrite that could make
// the page read otherwise than the first reading (a tag turned into text in
// an HTML block or next to a stray backtick, a code span of its own where
// backticks could pair otherwise, …) gives up, and the caller rewrites the
// page step by step, reading it again after each rewrite.

// A run of bytes of a piece copied from the body: `size` bytes at `at` in
// the piece, from `origin` in the body.
struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
    std::size_t origin = 0;
};

// The spans of a piece. Most pieces have up to four, kept without an
// allocation of their own.
class SpanList {
public:
    const Span* begin() const { return data(); }
    const Span* end() const { return data() + size_; }
    bool empty() const { return size_ == 0; }
    const Span& front() const { return data()[0]; }
    const Span& back() const { return data()[size_ - 1]; }
    Span& back() { return data()[size_ - 1]; }
    void push_back(const Span& span) {
        if (size_ < kInline && heap_.empty()) {
            inline_[size_++] = span;
            return;
        }
        if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
        heap_.push_back(span);
        ++size_;
    }
    void pop_back() {
        --size_;
        if (!heap_.empty()) heap_.pop_back();
    }

private:
    static constexpr std::size_t kInline = 4;
    const Span* data() const { return heap_.empty() ? inline_ : heap_.data(); }
    Span* data() { return heap_.empty() ? inline_ : heap_.data(); }
    Span inline_[kInline];
    std::vector<Span> heap_;
    std::size_t size_ = 0;
};

struct Piece {
    util::MarkdownPartKind kind = util::MarkdownPartKind::Prose;
    std::string text;
    SpanList spans;                            // prose: where its bytes come from
    const util::MarkdownPart* part = nullptr;  // code and line endings: the part read
    bool borrowed = false;                     // its bytes are those of `part`, not `text`

    std::string_view str() const { return borrowed ? part->text : std::string_view(text); }
};

std::string_view piece_text(const Piece& piece) { return piece.str(); }

constexpr std::size_t kNowhere = std::string_view::npos;

std::size_t origin_at(const Piece& piece, std::size_t at) {
    auto after = std::upper_bound(piece.spans.begin(), piece.spans.end(), at,
                                  [](std::size_t pos, const Span& span) { return pos < span.at; });
    if (after == piece.spans.begin()) return kNowhere;
    const Span& span = *(after - 1);
    return at < span.at + span.size ? span.origin + (at - span.at) : kNowhere;
}

struct OneReading {
    std::string_view body;
    util::MarkdownReading reading;
    std::vector<bool> stray_backticks;  // per block: its prose holds a "`"
    bool may_hold_tables = false;       // a line looks like a table's delimiter row
    bool defines_references = false;    // a "]:" stands anywhere in the body
    bool gave_up = false;
    ServedLinkMemo* memo = nullptr;      // where the copy keeps its answers, if anywhere
    mutable std::size_t block_hint = 0;  // the block found last (block_from)
    // The labels of the reference definitions read so far, with whether each stays one.
    std::unordered_map<std::string, bool> definitions = {};

    std::size_t block_of(std::size_t origin) const {
        return origin == kNowhere ? util::MarkdownReading::kNoBlock : block_from(reading, origin, block_hint);
    }
    // Whether only blanks and the markers of quotes and lists (or a "!")
    // stand before `origin` on its line.
    bool opens_line(std::size_t origin) const {
        for (std::size_t at = origin; at > 0 && body[at - 1] != '\n'; --at) {
            if (std::string_view(" \t>-*+.)!0123456789").find(body[at - 1]) == std::string_view::npos) return false;
        }
        return true;
    }
    // Whether an HTML block holds the bytes from `first` to `last`, in part.
    bool in_html(std::size_t first, std::size_t last) const {
        const auto& html = reading.html_blocks;
        auto after = std::upper_bound(html.begin(), html.end(), last,
                                      [](std::size_t pos, const auto& block) { return pos < block.first; });
        return after != html.begin() && (after - 1)->second > first;
    }
    // Whether the line after the one ending at `end` is blank, or there is none.
    bool blank_line_after(std::size_t end) const {
        if (end < body.size() && body[end] == '\r') ++end;
        if (end >= body.size()) return true;
        if (body[end] != '\n') return false;
        for (std::size_t at = end + 1; at < body.size() && body[at] != '\n'; ++at) {
            if (body[at] != ' ' && body[at] != '\t' && body[at] != '\r') return false;
        }
        return true;
    }
    bool near_stray_backtick(std::size_t origin) const {
        const std::size_t block = block_of(origin);
        return block == util::MarkdownReading::kNoBlock || stray_backticks[block];
    }
    // Whether a piece's blocks hold a stray backtick: the site's reader
    // scans a link's text for code before it reads the code after it, so
    // once a "[" or "]" there changes, so may the code spans around it.
    bool near_stray_backtick(const Piece& piece) const {
        if (piece.spans.empty()) return true;
        const std::size_t from = block_of(piece.spans.front().origin);
        const std::size_t to = block_of(piece.spans.back().origin + piece.spans.back().size - 1);
        if (from == util::MarkdownReading::kNoBlock || to == util::MarkdownReading::kNoBlock) return true;
        for (std::size_t block = from; block <= to; ++block) {
            if (stray_backticks[block]) return true;
        }
        return false;
    }
    // Whether a piece's blocks are HTML blocks, or hold a stray backtick.
    bool risky(const Piece& piece) const {
        if (piece.spans.empty()) return true;
        const std::size_t first = piece.spans.front().origin;
        const std::size_t last = piece.spans.back().origin + piece.spans.back().size - 1;
        if (in_html(first, last)) return true;
        const std::size_t from = block_of(first);
        const std::size_t to = block_of(last);
        if (from == util::MarkdownReading::kNoBlock || to == util::MarkdownReading::kNoBlock) return true;
        for (std::size_t block = from; block <= to; ++block) {
            if (reading.blocks[block].html || stray_backticks[block]) return true;
        }
        return false;
    }
};

// The output of a prose rewrite as pieces (see TextOut).
class PieceOut {
public:
    PieceOut(OneReading& page, std::vector<Piece>& out) : page_(page), out_(out) { out_.emplace_back(); }
    // The prose piece left empty at the end (nothing written after a code
    // span, or at all) goes, so that settled() has nothing to close up.
    ~PieceOut() {
        const Piece& last = out_.back();
        if (last.kind == util::MarkdownPartKind::Prose && last.text.empty() && last.spans.empty()) out_.pop_back();
    }
    PieceOut(const PieceOut&) = delete;
    PieceOut& operator=(const PieceOut&) = delete;

    void from(const Piece& in) { in_ = &in; }
    void copy(std::string_view text) { copy_from(*in_, text); }
    void copy_from(const Piece& in, std::string_view text) {
        Piece& piece = out_.back();
        const auto from = static_cast<std::size_t>(text.data() - in.text.data());
        const std::size_t base = piece.text.size();
        // Room for the rest of the piece read, most of which is usually copied.
        if (base == 0) piece.text.reserve(in.text.size() - from + 16);
        piece.text += text;
        auto span = std::upper_bound(in.spans.begin(), in.spans.end(), from,
                                     [](std::size_t pos, const Span& s) { return pos < s.at; });
        if (span != in.spans.begin()) --span;
        for (; span != in.spans.end() && span->at < from + text.size(); ++span) {
            const std::size_t lo = std::max(span->at, from);
            const std::size_t hi = std::min(span->at + span->size, from + text.size());
            if (lo >= hi) continue;
            const Span next{base + lo - from, hi - lo, span->origin + (lo - span->at)};
            if (!piece.spans.empty() && piece.spans.back().at + piece.spans.back().size == next.at &&
                piece.spans.back().origin + piece.spans.back().size == next.origin) {
                piece.spans.back().size += next.size;
            } else {
                piece.spans.push_back(next);
            }
        }
    }
    void add(std::string_view text) { out_.back().text += text; }
    // A code span of the rewrite's own around `inside` (text it reads).
    void code(std::string_view fence, std::string_view inside) {
        const bool alone = std::exchange(definition_line_, false);
        const std::size_t origin = inside.empty() ? kNowhere : origin_at(*in_, inside.data() - in_->text.data());
        if (origin != kNowhere && page_.in_html(origin, origin)) {
            // Backticks make no code in an HTML block.
            add(fence);
            copy(inside);
            add(fence);
            return;
        }
        const std::string& before = out_.back().text;
        const std::size_t lt = before.rfind('<');
        if (origin == kNowhere || (!alone && page_.near_stray_backtick(origin)) ||
            std::any_of(inside.begin(), inside.end(),
                        [](char c) { return c == '`' || c == '|' || c == '\r' || c == '\n'; }) ||
            inside.find("{{") != std::string_view::npos ||
            (lt != std::string::npos && before.find('>', lt) == std::string::npos) || before.ends_with('\\') ||
            inside.ends_with('\\')) {
            page_.gave_up = true;
        }
        const std::string_view pad = code_needs_padding(inside) ? " " : "";
        std::string span;
        span.reserve(2 * fence.size() + inside.size() + 2);
        span.append(fence).append(pad).append(inside).append(pad).append(fence);
        out_.push_back(Piece{util::MarkdownPartKind::CodeSpan, std::move(span), {}, nullptr});
        out_.emplace_back();
    }
    // The text between "[[" and "]]" of a wikilink about to be written: a
    // "|" in it may divide a table's cells, on a page that may hold tables.
    // `next` is the character after its "]]": a "(" there may have made a
    // link of it.
    void wikilink(std::string_view inner, char next) {
        if (inner.find('|') != std::string_view::npos && page_.may_hold_tables) page_.gave_up = true;
        if (next == '(') page_.gave_up = true;
    }
    // A label written without the brackets around it, which start at
    // `start` of the text read: at the start of a line (after container
    // markers only) a label opening with a sign may open a block there.
    void bare_label(const char* start, std::string_view label, char next, bool wikilink = true) {
        // Signs that come to meet may be read together ("<!--" and ">",
        // a backslash and what it escapes).
        const auto plain = [](char c) {
            return static_cast<unsigned char>(c) >= 0x80 || is_ascii_alnum(c) || c == ' ' || c == '\n';
        };
        const std::string& before = out_.back().text;
        // Without its brackets, a wikilink may complete a reference
        // definition ("[[[x]]]: b", "[a [[x|y]]\n]: b").
        if (wikilink && page_.defines_references) page_.gave_up = true;
        if (label.empty() || (!before.empty() && !plain(before.back()) && !plain(label.front())) ||
            (!plain(label.back()) && !plain(next)))
            page_.gave_up = true;
        // An empty label leaves what follows the link there.
        if (!label.empty() && (static_cast<unsigned char>(label[0]) >= 0x80 || is_ascii_alnum(label[0]))) return;
        const auto at = static_cast<std::size_t>(start - in_->text.data());
        const std::size_t origin = at < in_->text.size() ? origin_at(*in_, at) : kNowhere;
        if (origin == kNowhere || page_.opens_line(origin)) page_.gave_up = true;
    }
    // A reference definition (the line `line`, the title `rest` after its
    // target) written as text. A line of a paragraph stays one. A definition
    // becomes a line of text: followed by a blank line (or nothing), it makes
    // a paragraph of its own, after the definitions before it, which stay
    // definitions; followed by more lines, it would take them into its
    // paragraph (a definition among them no longer one, an underline making
    // a heading of it). Its code span stands alone in that paragraph.
    // The uses of its label become text too, which changes no code or tag.
    void definition_as_text(std::string_view line, std::string_view rest) {
        const auto at = static_cast<std::size_t>(line.data() - in_->text.data());
        const std::size_t first = line.empty() ? kNowhere : origin_at(*in_, at);
        const std::size_t last = line.empty() ? kNowhere : origin_at(*in_, at + line.size() - 1);
        if (first == kNowhere || last == kNowhere || last - first + 1 != line.size() || !page_.opens_line(first)) {
            page_.gave_up = true;
            return;
        }
        if (page_.block_of(first) != util::MarkdownReading::kNoBlock) return;
        // Signs that could read as code, a tag, a link or an escape where
        // they now stand.
        if (line.find_first_of("`<{&\\|!") != std::string_view::npos ||
            rest.find_first_of("[]") != std::string_view::npos || !page_.blank_line_after(last + 1)) {
            page_.gave_up = true;
            return;
        }
        definition_line_ = true;
    }
    // A definition going on over the lines after its own: those are
    // read anew, step by step.
    void needs_lines_after() { page_.gave_up = true; }
    bool define(const std::string& key, bool live) {
        const auto [at, added] = page_.definitions.emplace(key, live);
        if (added || at->second) return !added;
        at->second = live;
        return false;
    }
    std::string heading_slug(std::string_view heading) const {
        return page_.memo ? page_.memo->heading_slug(heading) : util::heading_slug(heading);
    }
    bool ends_with(std::string_view end) const { return out_.back().text.ends_with(end); }
    void pop_back() {
        Piece& piece = out_.back();
        piece.text.pop_back();
        if (!piece.spans.empty() && piece.spans.back().at + piece.spans.back().size > piece.text.size()) {
            if (--piece.spans.back().size == 0) piece.spans.pop_back();
        }
    }
    // Pushes a piece read as it is (a code span inside a wikilink's label).
    void keep(const Piece& piece) {
        out_.push_back(piece);
        out_.emplace_back();
    }

private:
    OneReading& page_;
    std::vector<Piece>& out_;
    const Piece* in_ = nullptr;
    bool definition_line_ = false;  // the next code span is a definition's target, alone in its paragraph
};

// Drops empty prose pieces and gives up where two code spans come to touch
// (their backticks would meet).
std::vector<Piece> settled(std::vector<Piece> pieces, OneReading& page) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        if (piece.kind == util::MarkdownPartKind::Prose && piece.text.empty()) continue;
        if (kept > 0 && pieces[kept - 1].kind == util::MarkdownPartKind::CodeSpan &&
            piece.kind == util::MarkdownPartKind::CodeSpan) {
            page.gave_up = true;
        }
        if (kept > 0 && pieces[kept - 1].kind == util::MarkdownPartKind::Prose &&
            piece.kind == util::MarkdownPartKind::Prose) {
            Piece& last = pieces[kept - 1];
            for (Span span : piece.spans) {
                span.at += last.text.size();
                last.spans.push_back(span);
            }
            last.text += piece.text;
            continue;
        }
        if (kept != i) pieces[kept] = std::move(piece);
        ++kept;
    }
    pieces.resize(kept);
    return pieces;
}

// A rewrite of one prose piece (`rewrite`) and the pieces it applies to
// (`needs`).
template <class Needs, class Rewrite>
struct ProseRewrite {
    Needs needs;
    Rewrite rewrite;
};
template <class Needs, class Rewrite>
ProseRewrite(Needs, Rewrite) -> ProseRewrite<Needs, Rewrite>;

// Applies rewrites of one prose piece to every prose piece, in turn: each
// to the pieces the one before wrote of it. A rewrite writes prose and code
// spans in turn, so the pieces of one piece never meet another's prose.
template <class... Rewrites>
std::vector<Piece> rewrite_pieces(std::vector<Piece> pieces, OneReading& page, const Rewrites&... rewrites) {
    const auto needed = [&](const Piece& piece) {
        return piece.kind == util::MarkdownPartKind::Prose && (rewrites.needs(std::string_view(piece.text)) || ...);
    };
    if (std::none_of(pieces.begin(), pieces.end(), needed)) return pieces;
    std::vector<Piece> out;
    // A rewritten piece may split in three (prose, code span, prose).
    out.reserve(pieces.size() * 2 + 8);
    std::vector<Piece> now;
    std::vector<Piece> next;
    const auto apply = [&](const auto& step) {
        next.clear();
        for (auto& piece : now) {
            if (piece.kind != util::MarkdownPartKind::Prose || !step.needs(std::string_view(piece.text))) {
                next.push_back(std::move(piece));
                continue;
            }
            const std::size_t first = next.size();
            {
                PieceOut sink(page, next);
                sink.from(piece);
                step.rewrite(sink, std::string_view(piece.text));
            }
            // Backticks that close nothing in the block: a rewrite there may
            // change which runs the site's reader pairs into code.
            if (!page.gave_up && page.near_stray_backtick(piece)) {
                std::string written;
                for (std::size_t k = first; k < next.size(); ++k) written += next[k].str();
                if (written != piece.text) page.gave_up = true;
            }
        }
        std::swap(now, next);
    };
    for (auto& piece : pieces) {
        if (!needed(piece)) {
            out.push_back(std::move(piece));
            continue;
        }
        now.clear();
        now.push_back(std::move(piece));
        (apply(rewrites), ...);
        for (auto& written : now) out.push_back(std::move(written));
    }
    return settled(std::move(out), page);
}

// convert_wikilinks over the pieces: a wikilink whose title holds code spans
// takes them into its label.
std::vector<Piece> convert_wikilink_pieces(std::vector<Piece> pieces, OneReading& page, const WikiLinkIndex& index,
                                           std::vector<std::string>& unresolved) {
    std::vector<Piece> out;
    // A rewritten piece may split in three (prose, code span, prose).
    out.reserve(pieces.size() * 2 + 8);
    std::size_t looked_to = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind != util::MarkdownPartKind::Prose) {
            out.push_back(std::move(pieces[i]));
            continue;
        }
        if (pieces[i].text.find("[[") == std::string::npos) {
            out.push_back(std::move(pieces[i]));
            continue;
        }
        if (page.near_stray_backtick(pieces[i])) page.gave_up = true;
        PieceOut sink(page, out);
        sink.from(pieces[i]);
        std::string_view segment = pieces[i].text;
        while (true) {
            const std::size_t open = convert_wikilinks_segment(segment, index, unresolved, sink);
            if (open == std::string_view::npos) break;
            const auto closing = util::wikilink_close(pieces, std::max(i + 1, looked_to),
                                                      [](const Piece& piece) { return piece.str(); });
            const std::size_t last = closing.first;
            const std::size_t close = closing.second;
            if (close == std::string_view::npos) {
                looked_to = last;
                sink.copy(segment.substr(open));
                break;
            }
            // The inner text over the pieces, and where each piece's share starts in it.
            std::string inner(segment.substr(open + 2));
            std::vector<std::pair<std::size_t, std::size_t>> shares{{0, i}};  // start in inner, piece
            for (std::size_t k = i + 1; k < last; ++k) {
                shares.emplace_back(inner.size(), k);
                inner += pieces[k].str();
            }
            shares.emplace_back(inner.size(), last);
            inner += pieces[last].text.substr(0, close);
            bool has_label = false;
            auto [target, label] = split_trimmed(inner, '|', has_label);
            if (!has_label) label = target;
            const auto label_begin = static_cast<std::size_t>(label.data() - inner.data());
            const std::size_t label_end = label_begin + label.size();
            // The "|" may be inside a code span of the label.
            if (has_label || inner.find('|') != std::string::npos) page.gave_up = true;
            // Writes the label, pieces in turn; a bound inside a code span gives up.
            auto write_label = [&] {
                for (std::size_t s = 0; s < shares.size(); ++s) {
                    const std::size_t begin = shares[s].first;
                    const std::size_t end = s + 1 < shares.size() ? shares[s + 1].first : inner.size();
                    const std::size_t lo = std::max(begin, label_begin);
                    const std::size_t hi = std::min(end, label_end);
                    if (lo >= hi) continue;
                    const Piece& piece = pieces[shares[s].second];
                    if (piece.kind != util::MarkdownPartKind::Prose) {
                        if (lo != begin || hi != end) page.gave_up = true;
                        sink.keep(piece);
                        continue;
                    }
                    // The first share is the rest of the segment after "[[".
                    const std::string_view text = s == 0 ? segment.substr(open + 2) : std::string_view(piece.text);
                    sink.copy_from(piece, text.substr(lo - begin, hi - lo));
                }
            };
            if (sink.ends_with("!") && !sink.ends_with("\\!")) sink.pop_back();
            if (close + 2 < pieces[last].text.size() && pieces[last].text[close + 2] == '(') page.gave_up = true;
            bool has_anchor = false;
            auto [path, anchor] = split_trimmed(target, '#', has_anchor);
            while (path.ends_with(".md")) path.remove_suffix(3);
            const auto found = index.find(path);
            if (found != index.end()) {
                sink.add("[");
                write_label();
                sink.add("](");
                sink.add(found->second);
                if (has_anchor) {
                    sink.add("#");
                    sink.add(sink.heading_slug(anchor));
                }
                sink.add(")");
            } else {
                sink.bare_label(segment.data() + open, label,
                                close + 2 < pieces[last].text.size() ? pieces[last].text[close + 2] : '\n');
                write_label();
                if (std::find(unresolved.begin(), unresolved.end(), target) == unresolved.end()) {
                    unresolved.emplace_back(target);
                }
            }
            i = last;
            sink.from(pieces[last]);
            segment = std::string_view(pieces[last].text).substr(close + 2);
        }
    }
    return settled(std::move(out), page);
}

// The pieces of `body` as read, with the joiners of
// keep_component_lines_in_text put in.
std::vector<Piece> read_pieces(OneReading& page) {
    const std::string_view body = page.body;
    const std::vector<ComponentJoin> joiners = component_joiners(body, page.reading);
    page.stray_backticks.assign(page.reading.blocks.size(), false);
    std::vector<Piece> pieces;
    pieces.reserve(page.reading.parts.size());
    std::size_t offset = 0;
    auto joiner = joiners.begin();
    for (const auto& part : page.reading.parts) {
        const std::size_t end = offset + part.text.size();
        Piece piece{part.kind, {}, {}, &part};
        std::size_t from = offset;
        // Code and line endings without a joiner keep their bytes where they are.
        if (part.kind != util::MarkdownPartKind::Prose && (joiner == joiners.end() || joiner->from >= end)) {
            piece.borrowed = true;
            pieces.push_back(std::move(piece));
            offset = end;
            continue;
        }
        for (; joiner != joiners.end() && joiner->from < end; ++joiner) {
            if (joiner->from < offset) continue;
            if (part.kind == util::MarkdownPartKind::Prose && joiner->from > from)
                piece.spans.push_back({piece.text.size(), joiner->from - from, from});
            piece.text += body.substr(from, joiner->from - from);
            // A line break inside a code span goes with the line's containers.
            piece.text += joiner->from == joiner->to ? "\xE2\x81\xA0" : " ";
            from = joiner->to;
        }
        if (part.kind == util::MarkdownPartKind::Prose && end > from)
            piece.spans.push_back({piece.text.size(), end - from, from});
        piece.text += body.substr(from, end - from);
        if (part.kind == util::MarkdownPartKind::Prose) {
            piece.part = nullptr;
            // A "<!--" that no "-->" of its block closes, or a backslash
            // before "{{" (escaped, it would escape the "&" instead).
            if (part.text.find("<!--") != std::string_view::npos || part.text.find("\\{{") != std::string_view::npos)
                page.gave_up = true;
            for (std::size_t at = part.text.find('`'); at != std::string_view::npos; at = part.text.find('`', at + 1)) {
                const std::size_t block = page.block_of(offset + at);
                if (block != util::MarkdownReading::kNoBlock) page.stray_backticks[block] = true;
            }
        }
        pieces.push_back(std::move(piece));
        offset = end;
    }
    return pieces;
}

// What the last rewrite of the one reading (disarm_site_syntax_parts) asks
// of the body as read about a byte of the rewritten pieces: whether an emoji
// shortcut there stands in a block of text, and whether the site's attribute
// reader takes a "{" there. The "{" is answered by the body's own reading
// only where the rewrites left its block, and the line after it, as the
// body has them (its bytes copied in one run, no byte put in or left out):
// what the reader takes depends on what stands around it.
class BodyPlaces {
public:
    BodyPlaces(const OneReading& page, const std::vector<Piece>& pieces) : page_(page), pieces_(pieces) {}

    std::optional<bool> shortcut_shows(const Piece& piece, std::size_t at) const {
        const std::size_t origin = origin_at(piece, at);
        if (origin == kNowhere) return std::nullopt;
        const std::size_t block = page_.block_of(origin);
        if (block == util::MarkdownReading::kNoBlock || page_.reading.blocks[block].html) return false;
        // A paragraph opening with "[" may read as a reference definition
        // once a rewrite took brackets out of its text ("[a [x](y.md)]: z").
        if (page_.defines_references) {
            const std::size_t first = page_.reading.blocks[block].offset;
            const std::size_t line = first == 0 ? std::string_view::npos : page_.body.rfind('\n', first - 1);
            const std::size_t from = line == std::string_view::npos ? 0 : line + 1;
            if (page_.body.substr(from, first + 1 - from).find('[') != std::string_view::npos) return std::nullopt;
        }
        return true;
    }

    std::optional<bool> brace_taken(const Piece& piece, std::size_t at) const {
        const std::size_t origin = origin_at(piece, at);
        if (origin == kNowhere) return std::nullopt;
        const auto& blocks = page_.reading.blocks;
        const std::size_t block = page_.block_of(origin);
        if (block == util::MarkdownReading::kNoBlock) return std::nullopt;
        const std::string_view body = page_.body;
        // From the line break before the block's first line to the one
        // ending the line where the next block starts.
        const std::size_t first = blocks[block].offset;
        const std::size_t line = first == 0 ? std::string_view::npos : body.rfind('\n', first - 1);
        const std::size_t from = line == std::string_view::npos ? 0 : line;
        const std::size_t next = block + 1 < blocks.size() ? blocks[block + 1].offset : body.size();
        const std::size_t to = std::min(body.find('\n', std::min(next, body.size())), body.size() - 1) + 1;
        if (!copied_as_read(piece, at, origin, from, to)) return std::nullopt;
        if (!taken_) taken_ = attribute_list_braces(body, page_.reading);
        return std::binary_search(taken_->begin(), taken_->end(), origin);
    }

private:
    // A run of bytes of the rewritten text copied from the body as they stand there.
    struct Run {
        std::size_t at = 0;  // in the pieces' text, one after the other
        std::size_t origin = 0;
        std::size_t size = 0;
    };

    // Whether the body's bytes [from, to) stand in the rewritten text as one
    // run, the byte at `at` of `piece` (from `origin`) among them, and the
    // text's ends where the body's are.
    bool copied_as_read(const Piece& piece, std::size_t at, std::size_t origin, std::size_t from,
                        std::size_t to) const {
        if (runs_.empty()) collect_runs();
        const auto k = static_cast<std::size_t>(&piece - pieces_.data());
        const std::size_t pos = starts_[k] + at;
        auto after =
            std::upper_bound(runs_.begin(), runs_.end(), pos, [](std::size_t p, const Run& run) { return p < run.at; });
        if (after == runs_.begin()) return false;
        const Run& run = *(after - 1);
        if (pos >= run.at + run.size || run.origin + (pos - run.at) != origin) return false;
        if (run.origin > from || run.origin + run.size < to) return false;
        if (from == 0 && run.at != 0) return false;
        return to < page_.body.size() || run.at + run.size == starts_.back();
    }

    void collect_runs() const {
        std::size_t at = 0;
        const auto add = [&](std::size_t pos, std::size_t origin, std::size_t size) {
            if (size == 0) return;
            if (!runs_.empty() && runs_.back().at + runs_.back().size == pos &&
                runs_.back().origin + runs_.back().size == origin) {
                runs_.back().size += size;
            } else {
                runs_.push_back({pos, origin, size});
            }
        };
        for (const Piece& piece : pieces_) {
            starts_.push_back(at);
            if (piece.borrowed) {
                add(at, static_cast<std::size_t>(piece.part->text.data() - page_.body.data()), piece.part->text.size());
            } else if (piece.kind == util::MarkdownPartKind::Prose) {
                for (const Span& span : piece.spans) add(at + span.at, span.origin, span.size);
            }
            at += piece.str().size();
        }
        starts_.push_back(at);
        if (runs_.empty()) runs_.push_back({at, 0, 0});
    }

    const OneReading& page_;
    const std::vector<Piece>& pieces_;
    mutable std::vector<Run> runs_;
    mutable std::vector<std::size_t> starts_;  // where each piece starts, and where the last ends
    mutable std::optional<std::vector<std::size_t>> taken_;
};

// The body rewritten on one reading, or nothing where a rewrite would make
// it read otherwise (then it is rewritten step by step).
std::optional<std::string> rewrite_body_once(std::string_view body, const WikiLinkIndex* index,
                                             std::vector<std::string>& unresolved, const PagePlace& place) {
    OneReading page{body,      util::read_markdown(body), {}, false, body.find("]:") != std::string_view::npos, false,
                    place.memo};
    for (std::size_t line = 0; line < body.size();) {
        const std::size_t end = std::min(body.find('\n', line), body.size());
        const std::string_view row = body.substr(line, end - line);
        if (row.find('|') != std::string_view::npos && row.find('-') != std::string_view::npos &&
            row.find_first_not_of("|:- \t\r>") == std::string_view::npos) {
            page.may_hold_tables = true;
            break;
        }
        line = end + 1;
    }
    // A link target over a line break is put on one line first.
    if (opens_target_it_does_not_close(body) && !broken_link_targets(body, page.reading.parts, &place).empty())
        return std::nullopt;
    // A tag of a paragraph over lines is read with the lines it spans, as
    // the rewrites step by step read it.
    for (const auto& [first, end] : page.reading.raw_html) {
        const std::string_view html = body.substr(first, end - first);
        if (html.find('\n') != std::string_view::npos && is_raw_tag(html)) return std::nullopt;
    }
    std::vector<Piece> pieces = read_pieces(page);
    if (page.gave_up) return std::nullopt;
    // A comment over lines of a paragraph ends where the paragraph's text
    // lets it end; rewritten text may end it elsewhere.
    for (const auto& part : page.reading.parts) {
        if (part.kind == util::MarkdownPartKind::Comment && part.text.find('\n') != std::string_view::npos) {
            const auto at = static_cast<std::size_t>(part.text.data() - body.data());
            if (!page.in_html(at, at)) return std::nullopt;
        }
    }
    if (index) pieces = convert_wikilink_pieces(std::move(pieces), page, *index, unresolved);
    if (page.gave_up) return std::nullopt;
    const auto holds = [](std::string_view what) {
        return [what](std::string_view segment) { return segment.find(what) != std::string_view::npos; };
    };
    pieces = rewrite_pieces(
        std::move(pieces), page,
        ProseRewrite{
            [](std::string_view segment) {
                return segment.find("](") != std::string_view::npos || segment.find("]:") != std::string_view::npos;
            },
            [&](PieceOut& out, std::string_view segment) { rewrite_relative_links_segment(out, segment, &place); }},
        ProseRewrite{holds("://"),
                     [](PieceOut& out, std::string_view segment) { quote_localhost_urls_segment(out, segment); }},
        ProseRewrite{holds("{{"), [](PieceOut& out, std::string_view segment) {
                         std::size_t pos = 0;
                         for (std::size_t at = segment.find("{{"); at != std::string_view::npos;
                              at = segment.find("{{", pos)) {
                             out.copy(segment.substr(pos, at - pos));
                             if (util::escaped_braces_at(segment, at).starts_with('{')) {
                                 out.copy(segment.substr(at, 1));
                                 out.add("&#123;");
                             } else {
                                 out.add("&#123;&#123;");
                             }
                             pos = at + 2;
                         }
                         out.copy(segment.substr(pos));
                     }});
    if (page.gave_up) return std::nullopt;

    // Stray "<": the tags of the body as first read.
    std::vector<std::size_t> prose;
    std::vector<std::string_view> segments;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind != util::MarkdownPartKind::Prose) continue;
        prose.push_back(i);
        segments.push_back(pieces[i].text);
    }
    std::vector<std::optional<std::string>> written =
        escape_stray_lt_segments(segments, [&](std::size_t s, std::size_t at) {
            const std::size_t origin = origin_at(pieces[prose[s]], at);
            if (origin == kNowhere) {
                page.gave_up = true;
                return TagPlace{};
            }
            return tag_place(page.reading, origin, &page.block_hint);
        });
    const auto escapes = [](std::string_view text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("&lt;"); at != std::string_view::npos; at = text.find("&lt;", at + 4)) ++count;
        return count;
    };
    for (std::size_t s = 0; s < prose.size(); ++s) {
        Piece& piece = pieces[prose[s]];
        if (written[s]) {
            // A tag or "<" turned into text, where that may change how the
            // page reads; a reference definition no longer one.
            if (escapes(*written[s]) != escapes(piece.text) && page.risky(piece)) page.gave_up = true;
            if (script_reference_definition_at(piece.text) != std::string_view::npos) page.gave_up = true;
            piece.text = *std::move(written[s]);
        }
        if (piece.text.find('<') != std::string::npos && may_name_source(piece.text))
            piece.text = drop_relative_sources_segment(piece.text, place.site);
        if (piece.text.find("{{") != std::string::npos) page.gave_up = true;
    }
    if (page.gave_up) return std::nullopt;

    std::string text;
    text.reserve(body.size() + body.size() / 8);
    std::vector<std::size_t> ends;
    bool title_backticks = false;
    bool braces_unsure = false;
    disarm_site_syntax_parts(
        pieces,
        [&](const Piece& piece) {
            if (!piece.part) {
                // Prose: where its first byte read stands.
                const std::size_t at = piece.spans.empty() ? kNowhere : piece.spans.front().origin;
                return at == kNowhere || page.in_html(at, at);
            }
            const auto at = static_cast<std::size_t>(piece.part->text.data() - body.data());
            return page.in_html(at, at);
        },
        text, &ends, &title_backticks, nullptr, nullptr, &braces_unsure, nullptr, BodyPlaces(page, pieces));
    if (title_backticks) return std::nullopt;
    if (braces_unsure) {
        // Whether the site's attribute reader takes a "{" depends on what
        // stands around it as rewritten ("[[a]]{.c}" is a link's list once
        // the wikilink is one): the rewritten text is read once more for
        // the last rewrite, as the step-by-step rewrite reads it.
        std::string rewritten;
        rewritten.reserve(text.size());
        for (const Piece& piece : pieces) rewritten += piece.str();
        return util::mark_code_braces(disarm_site_syntax(util::escape_mustache(rewritten)));
    }
    std::vector<util::MarkdownPart> parts;
    parts.reserve(pieces.size());
    std::size_t begin = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        util::MarkdownPart part{pieces[i].kind, std::string_view(text).substr(begin, ends[i] - begin), 0, std::nullopt};
        if (const util::MarkdownPart* read = pieces[i].part) {
            part.container_prefix = read->container_prefix;
            if (read->heading_line) {
                const std::size_t nl = begin == 0 ? std::string::npos : text.rfind('\n', begin - 1);
                const std::size_t line = nl == std::string::npos ? 0 : nl + 1;
                const std::size_t next = text.find('\n', line);
                part.heading_line = std::make_pair(line, next == std::string::npos ? text.size() : next + 1);
            }
        }
        parts.push_back(part);
        begin = ends[i];
    }
    return util::mark_code_braces(text, parts);
}

namespace {

// `escaped` is `text` with escapes put in: "<" written "&lt;", "{" written
// "&#123;", backslashes added. A tag turned into text may turn the lines
// after it from an HTML block, where such an escape reads as the character,
// into text with code spans, where it shows as written: the escapes that
// stand in code spans of `escaped` as it reads (on one line) are written
// back as the characters they stand for; code shows its "<" and "{" as
// text already. Where that would make the page read otherwise, or the texts
// do not line up so, `escaped` stays.
std::string code_spans_as_written(std::string_view text, std::string escaped) {
    if (escaped.size() == text.size() || escaped.find('`') == std::string::npos) return escaped;
    // The escapes of `escaped`: where each starts, its length, the character.
    struct Escape {
        std::size_t at;
        std::size_t length;
        std::string_view original;
    };
    std::vector<Escape> escapes;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < text.size() && j < escaped.size()) {
        if (text[i] == escaped[j]) {
            ++i;
            ++j;
        } else if (text[i] == '<' && std::string_view(escaped).substr(j, 4) == "&lt;") {
            escapes.push_back({j, 4, "<"});
            ++i;
            j += 4;
        } else if (text.substr(i, 2) == "\\<" && std::string_view(escaped).substr(j, 4) == "&lt;") {
            escapes.push_back({j, 4, "\\<"});
            i += 2;
            j += 4;
        } else if (text[i] == '{' && std::string_view(escaped).substr(j, 6) == "&#123;") {
            escapes.push_back({j, 6, "{"});
            ++i;
            j += 6;

        } else if (escaped[j] == '\\') {
            ++j;
        } else {
            return escaped;
        }
    }
    // Only an escape on a line holding a backtick may stand in a code span.
    const std::string_view view(escaped);
    bool beside_backtick = false;
    for (std::size_t e = 0, line_end = 0; e < escapes.size() && !beside_backtick; ++e) {
        if (escapes[e].at < line_end && e > 0) continue;  // on the line looked at already
        const std::size_t nl = view.rfind('\n', escapes[e].at);
        const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
        line_end = std::min(view.find('\n', escapes[e].at), view.size());
        beside_backtick = view.substr(line, line_end - line).find('`') != std::string_view::npos;
    }
    if (!beside_backtick) return escaped;
    const std::vector<util::MarkdownPart> parts = util::markdown_parts(escaped);
    std::string out;
    std::size_t copied = 0;
    bool restored = false;
    auto escape = escapes.begin();
    for (const auto& part : parts) {
        if (part.kind != util::MarkdownPartKind::CodeSpan || part.text.find('\n') != std::string_view::npos) continue;
        const auto begin = static_cast<std::size_t>(part.text.data() - escaped.data());
        const std::size_t end = begin + part.text.size();
        while (escape != escapes.end() && escape->at < begin) ++escape;
        for (; escape != escapes.end() && escape->at + escape->length <= end; ++escape) {
            out.append(escaped, copied, escape->at - copied);
            out += escape->original;
            copied = escape->at + escape->length;
            restored = true;
        }
    }
    if (!restored) return escaped;
    out.append(escaped, copied);
    // The code spans must stay where they were, everything else as it reads.
    const std::vector<util::MarkdownPart> again = util::markdown_parts(out);
    if (again.size() != parts.size()) return escaped;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        if (again[p].kind != parts[p].kind ||
            (parts[p].kind != util::MarkdownPartKind::CodeSpan && again[p].text != parts[p].text))
            return escaped;
    }
    return out;
}

}  // namespace

// Whether a line of `text` may end with an element and the next one open
// another (the last byte before the line break, blanks aside, and the first
// after the next line's markers and indentation). A "*" or "_" before a
// blank opens no emphasis, and a fence right after the quotes' markers
// (and the one space each may take) opens a block of its own, as does a
// tag of an HTML block that may end a paragraph ("<div>", "</details>")
// opening a line: neither that line nor the one after it breaks between
// elements.
bool may_break_between_elements(std::string_view text) {
    const auto opens_html_block = [&](std::size_t line) {
        std::size_t at = line;
        while (at < text.size() && at - line < 3 && text[at] == ' ') ++at;
        if (at >= text.size() || text[at] != '<') return false;
        if (++at < text.size() && text[at] == '/') ++at;
        std::size_t end = at;
        while (end < text.size() && is_ascii_alnum(text[end])) ++end;
        // ("search" opens one only in later versions of CommonMark.)
        const std::string name = ascii_lower(text.substr(at, end - at));
        if (name.empty() || name == "search" || !util::is_html_block_name(name)) return false;
        return end == text.size() || std::string_view(" \t\r\n>").find(text[end]) != std::string_view::npos ||
               text.substr(end, 2) == "/>";
    };
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
        std::size_t end = nl;
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
        if (end == 0 || std::string_view("*_])>`~[}").find(text[end - 1]) == std::string_view::npos) continue;
        std::size_t next = nl + 1;
        bool indented = false;  // by more than the space after a ">"
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '>')) {
            indented |= text[next] == '\t' || (text[next] == ' ' && (next == nl + 1 || text[next - 1] != '>'));
            ++next;
        }
        if (next >= text.size() || std::string_view("*_[!<`~]").find(text[next]) == std::string_view::npos) continue;
        const std::string_view line = text.substr(next, std::min(text.find('\n', next), text.size()) - next);
        if ((line[0] == '*' || line[0] == '_') &&
            (line.size() == 1 || line[1] == ' ' || line[1] == '\t' || line[1] == '\r'))
            continue;
        if (!indented &&
            (line.starts_with("~~~") ||
             (line.starts_with("```") && line.find('`', line.find_first_not_of('`')) == std::string_view::npos)))
            continue;
        const std::size_t previous = text.rfind('\n', nl == 0 ? 0 : nl - 1);
        if ((text[next] == '<' && opens_html_block(nl + 1)) ||
            (text[end - 1] == '>' &&
             opens_html_block(previous == std::string_view::npos || nl == 0 ? 0 : previous + 1)))
            continue;
        return true;
    }
    return false;
}

// `text` with each line break between two elements written as a space: the
// site compiles a page's HTML as a Vue template, which drops white space
// holding a line break between two elements ("*a*" / "**b**" would show "ab").
std::string join_element_lines(std::string text) {
    if (!may_break_between_elements(text)) return text;
    const auto breaks = util::element_line_breaks(text);
    if (breaks.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (const auto& [from, to] : breaks) {
        out.append(text, pos, from - pos).push_back(' ');
        pos = to;
    }
    out.append(text, pos);
    return out;
}

// The body of a page rewritten step by step, each rewrite reading the text
// the one before wrote.
std::string rewrite_body_stepwise(std::string_view body, const WikiLinkIndex* index,
                                  std::vector<std::string>& unresolved, const PagePlace& place) {
    std::string out = keep_component_lines_in_text(body);
    if (index) out = convert_wikilinks(out, *index, unresolved);
    out = quote_localhost_urls(rewrite_relative_links(out, place));
    out = drop_relative_sources(code_spans_as_written(out, escape_stray_lt(util::escape_mustache(out))), place.site);
    // Again: text that was code before tags became text may be prose now.
    return join_element_lines(util::mark_code_braces(disarm_site_syntax(util::escape_mustache(out))));
}

std::string rewrite_body(std::string_view body, const WikiLinkIndex* index, std::vector<std::string>& unresolved,
                         const PagePlace& place) {
    const std::size_t known = unresolved.size();
    const PageReferences uses(body);
    PagePlace here = place;
    if (!here.references) here.references = &uses;
    // A definition the one reading wrote as text, before another one: the
    // step-by-step rewrite ends its paragraph there.
    if (auto once = rewrite_body_once(body, index, unresolved, here);
        once && (once->find("\\[") == std::string::npos || !text_definition_before_definition(*once)))
        return join_element_lines(*std::move(once));
    unresolved.resize(known);
    return rewrite_body_stepwise(body, index, unresolved, here);
}

}  // namespace

std::string rewrite_page(std::string_view text, const PageRewrite& how) {
    std::vector<std::string> unread;
    std::vector<std::string>& unresolved = how.unresolved ? *how.unresolved : unread;
    return keep_file_imports_as_text(rewrite_after_frontmatter(text, [&](std::string_view body) {
        return how.stepwise ? rewrite_body_stepwise(body, how.index, unresolved, how.place)
                            : rewrite_body(body, how.index, unresolved, how.place);
    }));
}

std::string rewrite_wiki_page(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved,
                              const PagePlace& place) {
    return rewrite_page(text, {&index, &unresolved, place});
}

std::string rewrite_spec_page(std::string_view text, const PagePlace& place) {
    return rewrite_page(text, {.place = place});
}

std::string rewrite_wiki_page_stepwise(std::string_view text, const WikiLinkIndex& index,
                                       std::vector<std::string>& unresolved, const PagePlace& place) {
    return rewrite_page(text, {&index, &unresolved, place, true});
}

std::string rewrite_spec_page_stepwise(std::string_view text, const PagePlace& place) {
    return rewrite_page(text, {.place = place, .stepwise = true});
}

}  // namespace zorv::site
