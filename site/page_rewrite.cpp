#include "site/page_rewrite.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "knowledge/frontmatter.hpp"
#include "util/markdown_text.hpp"
#include "util/slug.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {

namespace {

// The elements whose tags a copied page may carry as HTML. <script> and
// <style> are left out on purpose.
constexpr std::string_view kHtmlElements[] = {
    "a", "abbr", "address", "area", "article", "aside", "audio", "b", "base", "bdi", "bdo", "blockquote",
    "body", "br", "button", "canvas", "caption", "cite", "code", "col", "colgroup", "data", "datalist", "dd",
    "del", "details", "dfn", "dialog", "div", "dl", "dt", "em", "embed", "fieldset", "figcaption", "figure",
    "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "i",
    "iframe", "img", "input", "ins", "kbd", "label", "legend", "li", "link", "main", "map", "mark", "math",
    "menu", "meta", "meter", "nav", "noscript", "object", "ol", "optgroup", "option", "output", "p", "param",
    "picture", "pre", "progress", "q", "rp", "rt", "ruby", "s", "samp", "search", "section", "select", "slot",
    "small", "source", "span", "strong", "sub", "summary", "sup", "svg", "table", "tbody", "td", "template",
    "textarea", "tfoot", "th", "thead", "time", "title", "tr", "track", "u", "ul", "var", "video", "wbr",
};

bool is_html_element(std::string_view name) {
    return std::find(std::begin(kHtmlElements), std::end(kHtmlElements), name) != std::end(kHtmlElements);
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// "<" + lower-case element name, or "</" + name, then white space, "/", ">"
// or the end of the segment.
bool opens_html_tag(std::string_view rest) {
    std::size_t pos = 1;
    if (pos < rest.size() && rest[pos] == '/') ++pos;
    std::size_t start = pos;
    while (pos < rest.size() && ((rest[pos] >= 'a' && rest[pos] <= 'z') || is_ascii_digit(rest[pos]))) ++pos;
    if (pos == start || !is_html_element(rest.substr(start, pos - start))) return false;
    if (pos == rest.size()) return true;
    char next = rest[pos];
    return next == ' ' || next == '\t' || next == '/' || next == '>';
}

// "<scheme:...>": a scheme of 2 to 32 letters, digits, "+", "." or "-"
// starting with a letter, then no space, "<" or control character up to ">".
bool opens_uri_autolink(std::string_view rest) {
    std::size_t pos = 1;
    if (pos >= rest.size() || !is_ascii_alpha(rest[pos])) return false;
    std::size_t start = pos;
    while (pos < rest.size() && (is_ascii_alnum(rest[pos]) || rest[pos] == '+' || rest[pos] == '.' || rest[pos] == '-')) {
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

bool keeps_lt(std::string_view rest) {
    return rest.starts_with("<!--") || opens_html_tag(rest) || opens_uri_autolink(rest) || opens_email_autolink(rest);
}

// Whether a link target stays as a link in the copy.
bool keeps_link(std::string_view url) {
    if (url.starts_with('#') || url.starts_with('/')) return true;
    if (url.find("://") != std::string_view::npos) return true;
    if (url.starts_with("mailto:")) return true;
    return url.size() >= 3 && url.ends_with(".md") && !url.starts_with("..");
}

// Splits `text` at its first `sep` into trimmed parts; `found` tells whether it was there.
std::pair<std::string_view, std::string_view> split_trimmed(std::string_view text, char sep, bool& found) {
    std::size_t at = text.find(sep);
    found = at != std::string_view::npos;
    if (!found) return {util::trim_unicode_ws(text), {}};
    return {util::trim_unicode_ws(text.substr(0, at)), util::trim_unicode_ws(text.substr(at + 1))};
}

// Applies `rewrite` to the text after the leading front matter block.
template <class F>
std::string rewrite_after_frontmatter(std::string_view text, F&& rewrite) {
    std::size_t body = 0;
    if (auto block = knowledge::split_frontmatter(text)) body = block->body_start;
    std::string out(text.substr(0, body));
    out += rewrite(text.substr(body));
    return out;
}

}  // namespace

WikiLinkIndex wiki_link_index(const std::vector<std::string>& keys) {
    WikiLinkIndex index;
    for (const auto& key : keys) {
        std::string link = "/wiki/" + key;
        std::size_t slash = key.rfind('/');
        std::string bare = slash == std::string::npos ? key : key.substr(slash + 1);
        index.emplace(bare, link);  // only when no earlier note owns the bare name
        index.insert_or_assign(key, link);
    }
    return index;
}

std::string convert_wikilinks_segment(std::string_view segment, const WikiLinkIndex& index,
                                      std::vector<std::string>& unresolved) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = segment.find("[[", pos);
        if (open == std::string_view::npos) break;
        std::size_t close = segment.find("]]", open + 2);
        if (close == std::string_view::npos) break;
        out += segment.substr(pos, open - pos);
        std::string_view inner = segment.substr(open + 2, close - open - 2);

        bool has_label = false;
        auto [target, label] = split_trimmed(inner, '|', has_label);
        if (!has_label) label = target;
        bool has_anchor = false;
        auto [path, anchor] = split_trimmed(target, '#', has_anchor);
        while (path.ends_with(".md")) path.remove_suffix(3);

        auto found = index.find(path);
        if (found != index.end()) {
            std::string anchor_part = has_anchor ? "#" + util::heading_slug(anchor) : std::string();
            out += fmt::format("[{}]({}{})", label, found->second, anchor_part);
        } else {
            out += label;
            if (std::find(unresolved.begin(), unresolved.end(), target) == unresolved.end()) {
                unresolved.emplace_back(target);
            }
        }
        pos = close + 2;
    }
    out += segment.substr(pos);
    return out;
}

std::string rewrite_relative_links_segment(std::string_view segment) {
    std::string out;
    std::size_t pos = 0;     // first byte not written yet
    std::size_t search = 0;  // where the next "](" is looked for
    while (true) {
        std::size_t mid = segment.find("](", search);
        if (mid == std::string_view::npos) break;
        std::size_t close = segment.find(')', mid + 2);
        if (close == std::string_view::npos) break;
        std::size_t open = segment.substr(pos, mid - pos).rfind('[');
        if (open == std::string_view::npos) {
            search = mid + 2;
            continue;
        }
        open += pos;
        out += segment.substr(pos, open - pos);
        std::string_view label = segment.substr(open + 1, mid - open - 1);
        std::string_view url = segment.substr(mid + 2, close - mid - 2);
        if (keeps_link(url)) {
            out += segment.substr(open, close + 1 - open);
        } else {
            out += fmt::format("{} (`{}`)", label, url);
        }
        pos = search = close + 1;
    }
    out += segment.substr(pos);
    return out;
}

std::string escape_stray_lt_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t pos = 0; pos < segment.size(); ++pos) {
        if (segment[pos] == '<' && !keeps_lt(segment.substr(pos))) {
            out += "&lt;";
        } else {
            out += segment[pos];
        }
    }
    return out;
}

std::string convert_wikilinks(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved) {
    return util::rewrite_prose(
        text, [&](std::string_view segment) { return convert_wikilinks_segment(segment, index, unresolved); });
}

std::string rewrite_relative_links(std::string_view text) {
    return util::rewrite_prose(text, rewrite_relative_links_segment);
}

std::string escape_stray_lt(std::string_view text) { return util::rewrite_prose(text, escape_stray_lt_segment); }

std::string rewrite_wiki_page(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved) {
    return rewrite_after_frontmatter(text, [&](std::string_view body) {
        std::string out = convert_wikilinks(body, index, unresolved);
        out = rewrite_relative_links(out);
        out = util::escape_mustache(out);
        return escape_stray_lt(out);
    });
}

std::string rewrite_spec_page(std::string_view text) {
    return rewrite_after_frontmatter(text, [](std::string_view body) {
        std::string out = rewrite_relative_links(body);
        out = util::escape_mustache(out);
        return escape_stray_lt(out);
    });
}

}  // namespace zorv::site
