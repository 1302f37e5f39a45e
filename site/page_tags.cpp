// Tags and elements of a copied page: the standard elements kept (cleaned of
// what runs script), the rest and stray "<" written as text, tags paired as
// the site's template compiler pairs them, and sources the copy does not
// hold left out.
#include "site/page_rewrite.hpp"

#include "site/page_rewrite_steps.hpp"

namespace zorv::site {

namespace {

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

}  // namespace

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

namespace {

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

}  // namespace

// Whether raw HTML as the site's Markdown reader reads it (a tag, a
// comment, …) is a tag, of an element kept or not, or of a component.
bool is_raw_tag(std::string_view html) {
    const std::size_t name = html.size() > 1 && html[1] == '/' ? 2 : 1;
    return name < html.size() && is_ascii_alpha(html[name]);
}

namespace {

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

}  // namespace

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

namespace {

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

}  // namespace

// Whether a link target would run script or carry a document of its own:
// a "javascript:", "vbscript:" or "data:" URL, seen as a browser sees it
// (character references decoded, Markdown backslash escapes removed, leading
// and trailing spaces and control characters dropped, tabs and line breaks
// removed anywhere, any case). A scheme still holding an undecoded "&" counts
// as one of them.
bool is_script_url(std::string_view url) {
    // No scheme can be read without a ":" or a reference that gives one.
    if (std::none_of(url.begin(), url.end(), [](char c) { return c == ':' || c == '&'; })) return false;
    // Only what stands before the first ":" names the scheme, where no
    // reference there could write another one.
    if (const std::size_t colon = url.find(':');
        colon != std::string_view::npos && url.substr(0, colon).find('&') == std::string_view::npos)
        url = url.substr(0, colon + 1);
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

namespace {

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

}  // namespace

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

namespace {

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

}  // namespace

bool keeps_lt(std::string_view rest) {
    if (opens_email_autolink(rest)) return true;
    return opens_uri_autolink(rest) && !is_script_url(rest.substr(1, rest.find('>') - 1));
}

namespace {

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
                  std::vector<std::size_t>& open, std::array<std::size_t, kNoElement>& open_by_element,
                  std::vector<std::size_t>* partners) {
    auto close_top = [&](bool paired, std::size_t end = std::string_view::npos) {
        keep[open.back()] = paired;
        if (partners && paired) (*partners)[open.back()] = end;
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
            close_top(true, i);
        }
    }
    while (!open.empty()) close_top(false);
}

}  // namespace

std::vector<bool> balanced_tags(const std::vector<PageTag>& tags, std::vector<std::size_t>* partners) {
    std::vector<bool> keep(tags.size(), true);
    if (partners) partners->assign(tags.size(), std::string_view::npos);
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
        balance_tags(tags, std::span<const std::size_t>(order).subspan(start, end - start), keep, open, open_by_element,
                     partners);
        start = end;
    }
    return keep;
}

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

std::optional<std::string> lead_tag_link(std::string_view written, std::string_view read, const PagePlace& place,
                                         std::optional<std::string>& address) {
    // The attributes as read_html_tag reads them: each href's bytes (with
    // the white space and "/" before it) and those of its value (quotes
    // and all).
    struct Href {
        std::size_t from, to;
        std::size_t value_from, value_to;
        std::string_view value;
    };
    std::vector<Href> hrefs;
    std::size_t pos = 1;
    while (pos < read.size() && is_ascii_alnum(read[pos])) ++pos;
    while (true) {
        const std::size_t from = pos;
        while (pos < read.size() && (is_tag_space(read[pos]) || read[pos] == '/')) ++pos;
        if (pos >= read.size() || read[pos] == '>') break;
        const std::size_t name_start = pos++;
        while (pos < read.size() && !is_tag_space(read[pos]) && read[pos] != '/' && read[pos] != '>' &&
               read[pos] != '=')
            ++pos;
        const std::string_view name = read.substr(name_start, pos - name_start);
        std::size_t after = pos;
        while (after < read.size() && is_tag_space(read[after])) ++after;
        std::size_t value_from = pos;
        std::string_view value;
        if (after < read.size() && read[after] == '=') {
            pos = after + 1;
            while (pos < read.size() && is_tag_space(read[pos])) ++pos;
            value_from = pos;
            if (pos < read.size() && (read[pos] == '"' || read[pos] == '\'')) {
                const std::size_t end = read.find(read[pos], pos + 1);
                if (end == std::string_view::npos) return std::nullopt;
                value = read.substr(pos + 1, end - pos - 1);
                pos = end + 1;
            } else {
                while (pos < read.size() && !is_tag_space(read[pos]) && read[pos] != '>') ++pos;
                value = read.substr(value_from, pos - value_from);
            }
        }
        if (ascii_lower(name) == "href") hrefs.push_back({from, pos, value_from, pos, value});
    }
    if (hrefs.empty()) return std::nullopt;
    // The browser follows the first.
    const TagLink link = tag_link(hrefs.front().value, place);
    if (link.kind == TagLink::Kind::Kept) return std::nullopt;
    std::string out;
    std::size_t copied = 0;
    if (link.kind == TagLink::Kind::Led) {
        const Href& href = hrefs.front();
        out.append(written.substr(0, href.value_from)).append("\"");
        for (const char c : link.href) {
            if (c == '"') {
                out += "&quot;";
            } else if (c == '<') {
                out += "&lt;";
            } else {
                out += c;
            }
        }
        out += '"';
        out.append(written.substr(href.value_to));
        return out;
    }
    // No link: every href left out, with what stands before it in the tag.
    for (const Href& href : hrefs) {
        out.append(written.substr(copied, href.from - copied));
        copied = href.to;
    }
    out.append(written.substr(copied));
    address = std::string(hrefs.front().value);
    return out;
}

bool tag_alone_on_line(std::string_view segment, std::size_t at, std::size_t length) {
    const std::size_t nl = at == 0 ? std::string_view::npos : segment.rfind('\n', at - 1);
    const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view before = segment.substr(line, at - line);
    if (before.find_first_not_of(" \t>-+*.)0123456789") != std::string_view::npos) return false;
    const std::size_t end = std::min(segment.find('\n', at + length), segment.size());
    return segment.substr(at + length, end - at - length).find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string tag_address_text(std::string_view address) {
    std::string out = " (<code>";
    for (std::size_t at = 0; at < address.size(); ++at) {
        const auto c = static_cast<unsigned char>(address[at]);
        // A character reference stays one ("&amp;"): the browser shows the
        // character, as it would follow it in the href.
        if (c == '&') {
            std::size_t end = at + 1;
            if (end < address.size() && address[end] == '#') ++end;
            while (end < address.size() && end < at + 34 && is_ascii_alnum(address[end])) ++end;
            if (end > at + 1 && end < address.size() && address[end] == ';' && is_ascii_alnum(address[end - 1])) {
                out.append(address.substr(at, end + 1 - at));
                at = end;
                continue;
            }
        }
        if (c >= 0x80 || is_ascii_alnum(static_cast<char>(c))) {
            out += static_cast<char>(c);
        } else if (c <= 0x20 || c == 0x7f) {
            // (a value over lines shows on one)
            out += ' ';
        } else {
            // Every sign Markdown, a template or a linker of addresses
            // might read, "." and "/" among them.
            out += fmt::format("&#{};", static_cast<int>(c));
        }
    }
    out += "</code>)";
    return out;
}

// Whether the "<" at `at` of a segment follows an odd run of backslashes:
// in text (outside HTML blocks) the Markdown reader reads it as a "<" of
// text already, and an entity after the backslash would show as written
// ("\\&lt;"): the escape takes the backslash's place.
bool after_escaping_backslash(std::string_view segment, std::size_t at) { return util::escaped_at(segment, at); }

std::string tag_reading(std::string_view run) {
    std::string read;
    for (std::size_t nl = run.find('\n'); nl != std::string_view::npos; nl = run.find('\n', nl + 1)) {
        // A ">" after at most three columns of blanks (since the line's start
        // or the marker before) is a quote's marker; one further in is text.
        std::size_t columns = 0;
        for (std::size_t at = nl + 1; at < run.size(); ++at) {
            if (run[at] == ' ') {
                ++columns;
            } else if (run[at] == '\t') {
                columns = (columns / 4 + 1) * 4;
            } else if (run[at] == '>' && columns <= 3) {
                if (read.empty()) read = std::string(run);
                read[at] = ' ';
                columns = 0;
            } else {
                break;
            }
        }
    }
    return read;
}

namespace {

// Writes the bytes `from` to `to` of a prose segment as text: every "<"
// becomes "&lt;" unless it opens an autolink ("<https://…>", "<a@b.c>")
// and no tag, so "Vec<T>" reaches the site as text instead of an unclosed
// element, and so does every "<" inside a tag written as text
// (text_tag_length); one that a backslash escapes (`text_lts`: their
// offsets, in order, with those of such "{") takes the backslash's place.
// An autolink to a script URL is escaped, and so is one standing where the
// site's reader reads no autolink (`raw_lts`: in an HTML block, where the
// template compiler reads it as a tag); so is the "{" of an attribute
// list ("{onclick=…}") naming a script attribute, unless a backslash
// escapes it: the site's attribute reader takes no escaped "{".
void write_segment_text(std::string_view segment, std::size_t from, std::size_t to,
                        std::span<const std::size_t> text_lts, std::string& out,
                        std::span<const std::size_t> label_lts = {}, std::span<const std::size_t> raw_lts = {}) {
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
            } else if (pos < text_tag_end || opens_html_tag(rest) || !keeps_lt(rest) ||
                       (!raw_lts.empty() && std::binary_search(raw_lts.begin(), raw_lts.end(), pos))) {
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

}  // namespace

// Writes one prose segment whose tags (read_segment_tags) are `tags`, the
// pairing's decision on each in `keep` from `first` on: a tag kept as kept,
// one turned down as text, its "<" escaped and its inside read like any
// text; the text between them as write_segment_text writes it.
void write_prose_segment(std::string_view segment, std::span<const PageTag> tags, const std::vector<bool>& keep,
                         std::size_t first, std::span<const std::size_t> text_lts, std::string& out,
                         std::span<const std::size_t> label_lts, std::span<const std::size_t> raw_lts) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const PageTag& tag = tags[i];
        write_segment_text(segment, pos, tag.at, text_lts, out, label_lts, raw_lts);
        if (keep[first + i]) {
            out.append(tag.cleaned ? std::string_view(*tag.cleaned) : segment.substr(tag.at, tag.length));
            out += tag.follows;
        } else {
            write_segment_text(segment, tag.at, tag.at + tag.length, text_lts, out, label_lts, raw_lts);
        }
        pos = tag.at + tag.length;
    }
    write_segment_text(segment, pos, segment.size(), text_lts, out, label_lts, raw_lts);
}

// Whether a "src", "srcset" or "poster" value names a relative address,
// which the site's build would try to load as a file beside the page.
static bool is_relative_source(std::string_view lower_name, std::string_view value, const ServedSite* site) {
    // The site's build decides by the rule its guard of imports keeps.
    if (site) return lower_name == "srcset" ? !site_loads_srcset(value, *site) : !site_loads_source(value, *site);
    auto relative = [](std::string_view url) {
        url = util::trim_unicode_ws(url);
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

// The length of the tag of any name that opens `rest` as the template
// compiler reads it, over line breaks too, within a bounded length; 0 where
// it does not end there or opens no tag.
std::size_t tag_over_lines_length(std::string_view rest) {
    constexpr std::size_t kMaxTag = 2048;
    const std::size_t name = rest.size() > 1 && rest[1] == '/' ? 2 : 1;
    if (name >= rest.size() || !is_ascii_alpha(rest[name])) return 0;
    rest = rest.substr(0, kMaxTag);
    // Without a ">", no tag ends there (looked for at once: a line of many
    // "<b " is read in linear time).
    if (rest.find('>') == std::string_view::npos) return 0;
    std::size_t length = 0;
    bool self_closing = false;
    bool dropped = false;
    return read_html_tag(rest, length, self_closing, dropped, nullptr) ? length : 0;
}

// The "<" between `from` and the line's end `end` of the tag of an element
// the copy keeps that goes on past that line and ends before `limit` (the
// end of its HTML block), read as the tags of a segment are read
// (read_segment_tags): the tags that end on the line are passed over whole.
// npos where there is none.
std::size_t tag_left_open(std::string_view text, std::size_t from, std::size_t end, std::size_t limit) {
    const std::string_view line = text.substr(0, end);
    for (std::size_t at = line.find('<', from); at != std::string_view::npos; at = line.find('<', at + 1)) {
        if (const std::size_t length = tag_over_lines_length(line.substr(at))) {
            at += length - 1;
            continue;
        }
        // Only a tag the copy may keep: any other is text, line by line.
        if (!opens_html_tag(line.substr(at))) continue;
        if (const std::size_t length = tag_over_lines_length(text.substr(at, limit - at)); length > end - at) return at;
    }
    return std::string_view::npos;
}

}  // namespace

bool html_block_tag_over_lines(std::string_view text, const util::MarkdownReading& reading) {
    for (const util::MarkdownBlock& block : reading.blocks) {
        if (!block.html || block.container != 0) continue;
        const std::string_view html = text.substr(block.offset, block.end - block.offset);
        if (html.find('<') == std::string_view::npos || html.find('\n') == std::string_view::npos) continue;
        for (std::size_t line = block.offset; line < block.end;) {
            const std::size_t end = std::min(text.find('\n', line), block.end);
            const std::size_t cut = end > line && text[end - 1] == '\r' ? end - 1 : end;
            if (tag_left_open(text, line, cut, block.end) != std::string_view::npos) return true;
            line = end + 1;
        }
    }
    return false;
}

namespace {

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
        // In an HTML block outside lists and quotes, whose lines reach the
        // template compiler as written, a tag may go on over them
        // ("<a href=…" / ">label</a" / ">"): the lines it spans are one run.
        const std::size_t block = reading.block_at(begin);
        if (block != util::MarkdownReading::kNoBlock && reading.blocks[block].html &&
            reading.blocks[block].container == 0 && begin < reading.blocks[block].end) {
            const std::size_t block_end = reading.blocks[block].end;
            std::size_t from = begin;
            for (std::size_t open = tag_left_open(text, from, end, block_end); open != std::string_view::npos;
                 open = tag_left_open(text, from, end, block_end)) {
                const std::size_t tag_end = open + tag_over_lines_length(text.substr(open, block_end - open));
                std::size_t reach = last;
                std::size_t reach_end = end;
                while (reach_end < tag_end && reach + 1 < parts.size() &&
                       (parts[reach + 1].kind == util::MarkdownPartKind::Prose ||
                        parts[reach + 1].kind == util::MarkdownPartKind::Other)) {
                    ++reach;
                    reach_end = offset_of(reach) + parts[reach].text.size();
                }
                if (reach_end < tag_end || parts[reach].kind != util::MarkdownPartKind::Prose) break;
                last = reach;
                end = reach_end;
                from = tag_end;
            }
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

// Whether the HTML block `block` is the one line of the run `run`, opened
// by an image tag, with a blank line or none after it: written as text, it
// is a paragraph of that line, which takes no line before or after it.
bool opens_html_block_alone(std::string_view text, const util::MarkdownReading& reading, std::size_t block,
                            const ProseRun& run) {
    const std::size_t first = reading.blocks[block].offset;
    const auto run_at = static_cast<std::size_t>(run.text.data() - text.data());
    const std::size_t run_end = run_at + run.text.size();
    if (first < run_at || first >= run_end || ascii_lower(text.substr(first, 4)) != "<img" ||
        reading.blocks[block].end > run_end || run.text.find('\n') != std::string_view::npos)
        return false;
    std::size_t next = text.find('\n', run_end);
    if (next == std::string_view::npos) return true;
    const std::size_t after = text.find('\n', next + 1);
    return text.substr(next + 1, (after == std::string_view::npos ? text.size() : after) - next - 1)
               .find_first_not_of(" \t\r>") == std::string_view::npos;
}

}  // namespace

// One prose segment with the relative "src", "srcset" and "poster"
// attributes of its tags left out. A tag that loses one is written again
// with its other attributes, each value in double quotes, so that nothing
// around the dropped one is read differently; an image that loses its
// "src" is written as text, "!alt (address)" as an image of Markdown
// leading nowhere is. Where `as_text` is given, the segment is Markdown
// text, no HTML block, and `as_text` is set when an image became text;
// otherwise the segment is read as HTML (an HTML block), and that text is
// written with references for the signs HTML or Markdown would read ("&lt;",
// "&#42;"), so that it shows the same should its line be read as Markdown;
// but an image at `opener`, which opens its HTML block, stays an image: as
// text, it would make a paragraph of the block's lines (with `opener`
// kEveryImage, every image stays one).
std::string drop_relative_sources_segment(std::string_view written, const ServedSite* site, bool* as_text,
                                          std::size_t opener) {
    const bool markdown = as_text != nullptr;
    // Its tags read as the site's reader reads them in text (tag_reading),
    // the text around them written as it is.
    const std::string read = markdown ? tag_reading(written) : std::string();
    const std::string_view segment = read.empty() ? written : std::string_view(read);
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
        std::optional<std::string_view> source;  // the "src" left out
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
                if (lower == "src") source = attribute.value.value_or("");
            } else {
                kept.push_back(attribute);
            }
        }
        if (!ended) continue;
        const std::size_t tag_start = at;
        at = p;  // what lies inside the tag is no tag of its own
        if (!dropped) continue;
        out += written.substr(pos, tag_start - pos);
        pos = p + 1;
        if (ascii_lower(element) == "img" && source && tag_start != opener && opener != kEveryImage) {
            // An image whose file the site lacks shows as the text a
            // Markdown image of that address shows: its alt and its address,
            // both as text (no code span: its backticks could pair with a
            // stray one elsewhere in the paragraph and change how it reads).
            const auto write_text = [&](std::string_view value) {
                for (std::size_t k = 0; k < value.size(); ++k) {
                    const char c = value[k];
                    // A reference stays one ("&lt;", "&#123;").
                    const std::size_t semi = value.substr(k, 34).find(';');
                    if (c == '&' && semi != std::string_view::npos && semi > 1 &&
                        std::all_of(value.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                    value.begin() + static_cast<std::ptrdiff_t>(k + semi),
                                    [](char n) { return is_ascii_alnum(n) || n == '#'; })) {
                        out += value.substr(k, semi + 1);
                        k += semi;
                    } else if (c == '{') {
                        out += "&#123;";
                    } else if (c == '<') {
                        out += "&lt;";
                    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                        out += ' ';
                        // A value over lines of a paragraph in quotes goes
                        // on after their markers, which are none of its text.
                        while (markdown && c == '\n' && k + 1 < value.size() &&
                               (value[k + 1] == '>' || value[k + 1] == ' ' || value[k + 1] == '\t'))
                            ++k;
                    } else if (std::string_view("\\`*_[]()>!~|").find(c) == std::string_view::npos) {
                        out += c;
                    } else if (markdown) {
                        // The marks an inline reader takes for anything but text.
                        out += '\\';
                        out += c;
                    } else {
                        out += fmt::format("&#{};", static_cast<int>(c));
                    }
                }
            };
            out += '!';
            for (const Attribute& attribute : kept) {
                if (ascii_lower(attribute.name) != "alt") continue;
                write_text(attribute.value.value_or(""));
                break;
            }
            out += " (";
            write_text(*source);
            out += ')';
            if (as_text) *as_text = true;
            continue;
        }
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
    }
    out += written.substr(pos);
    return out;
}

// Whether `segment` holds "src" or "poster" in any case: without, no
// attribute of its tags is a source.
bool may_name_source(std::string_view segment) {
    for (std::size_t at = 0; at + 3 <= segment.size(); ++at) {
        const char c = ascii_lower(segment[at]);
        if (c == 's' && ascii_lower(segment[at + 1]) == 'r' && ascii_lower(segment[at + 2]) == 'c') return true;
        if (c == 'p' && ascii_lower(segment.substr(at, 6)) == "poster") return true;
    }
    return false;
}

namespace {

// Whether the "[" at `at` of `text` may open a reference definition's label
// as the site's reader scans one: the first "[" or "]" after it that no
// backslash escapes is a "]" followed by ":".
bool may_open_definition(std::string_view text, std::size_t at) {
    for (std::size_t k = at + 1; k < text.size(); ++k) {
        if (text[k] == '\\') {
            ++k;
        } else if (text[k] == '[') {
            return false;
        } else if (text[k] == ']') {
            return k + 1 < text.size() && text[k + 1] == ':';
        }
    }
    return false;
}

}  // namespace

std::string drop_relative_sources(std::string_view text, const ServedSite* site) {
    if (text.find('<') == std::string_view::npos) return std::string(text);
    const util::MarkdownReading reading = util::read_markdown(text);
    const std::vector<ProseRun> runs = prose_runs(text, reading);
    std::vector<std::optional<std::string>> written(runs.size());
    // The "[" opening each block of text in which a source was left out,
    // as an offset of `text`: the block may open a reference definition now.
    std::vector<std::size_t> openings;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto at = static_cast<std::size_t>(runs[r].text.data() - text.data());
        // (Its first bytes may be the markers of the quotes and lists
        // holding it, which lie before its block.)
        const std::size_t block = reading.block_at(at + std::max<std::size_t>(runs[r].text.size(), 1) - 1);
        bool as_text = false;
        if (block == util::MarkdownReading::kNoBlock) {
            written[r] = drop_relative_sources_segment(runs[r].text, site, nullptr, kEveryImage);
        } else if (!reading.blocks[block].html || opens_html_block_alone(text, reading, block, runs[r])) {
            written[r] = drop_relative_sources_segment(runs[r].text, site, &as_text);
            const std::size_t first = reading.blocks[block].offset;
            if (text[first] == '[' && (openings.empty() || openings.back() != first) && *written[r] != runs[r].text) {
                openings.push_back(first);
            }
        } else {
            const std::size_t first = reading.blocks[block].offset;
            written[r] = drop_relative_sources_segment(
                runs[r].text, site, nullptr,
                first >= at && first < at + runs[r].text.size() ? first - at : std::string_view::npos);
        }
    }
    std::string out = write_prose_runs(reading, runs, written);
    if (openings.empty()) return out;
    // A block of text whose label the "[" or "]" of a source ended early
    // ("[<img src=]>`]:<b>`"), without it, may open a reference definition,
    // which would hide its text and define a label: its "[" is escaped
    // where it does. Its offset in `out`: every run before it written as
    // it is written, the text of its own run up to it as it is.
    std::vector<std::size_t> moved;
    std::size_t r = 0;
    std::ptrdiff_t shift = 0;
    for (const std::size_t first : openings) {
        for (; r < runs.size() && runs[r].text.data() + runs[r].text.size() <= text.data() + first; ++r) {
            shift += static_cast<std::ptrdiff_t>(written[r]->size()) - static_cast<std::ptrdiff_t>(runs[r].text.size());
        }
        const std::size_t at = first + static_cast<std::size_t>(shift);
        if (at < out.size() && out[at] == '[' && may_open_definition(out, at)) moved.push_back(at);
    }
    if (moved.empty()) return out;
    const util::MarkdownReading after = util::read_markdown(out);
    for (auto at = moved.rbegin(); at != moved.rend(); ++at) {
        if (!after.in_block_text(*at)) out.insert(*at, 1, '\\');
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

TagPlace tag_place(const util::MarkdownReading& reading, std::size_t at, std::size_t* hint) {
    const std::size_t block = hint ? block_from(reading, at, *hint) : reading.block_at(at);
    if (block == util::MarkdownReading::kNoBlock) {
        TagPlace none;
        none.defines = true;
        return none;
    }
    if (reading.blocks[block].html) {
        const std::size_t container = reading.blocks[block].container;
        const auto& html = reading.html_blocks;
        const auto after = std::upper_bound(html.begin(), html.end(), at,
                                            [](std::size_t pos, const auto& range) { return pos < range.first; });
        TagPlace place{container == 0 ? 0 : reading.blocks.size() + container, true, true};
        place.within_html_block = after != html.begin() && (after - 1)->second > at;
        place.tags_over_lines = container == 0;
        return place;
    }
    const auto found = std::lower_bound(reading.raw_html.begin(), reading.raw_html.end(), std::make_pair(at, at),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool raw = found != reading.raw_html.end() && found->first == at;
    return {block + 1, raw, false, raw ? found->second - found->first : 0};
}

namespace {

std::string escape_stray_lt_once(std::string_view text, const PagePlace* links) {
    // The tags of the whole page pair up across lines and paragraphs
    // ("<details>" … "</details>"): every prose segment is read once into
    // one list of tags, the pairing decides on each tag of that list, and
    // the page is written from what was read.
    const util::MarkdownReading reading = util::read_markdown(text);
    const std::vector<ProseRun> runs = prose_runs(text, reading);
    std::vector<std::string_view> segments;
    segments.reserve(runs.size());
    for (const auto& run : runs) segments.push_back(run.text);
    const auto written = escape_stray_lt_segments(
        segments,
        [&](std::size_t s, std::size_t at) {
            return tag_place(reading, static_cast<std::size_t>(segments[s].data() - text.data()) + at);
        },
        links);
    return write_prose_runs(reading, runs, written);
}

}  // namespace

std::string escape_stray_lt(std::string_view text) { return escape_stray_lt(text, nullptr); }

std::string escape_stray_lt(std::string_view text, const PagePlace* links) {
    // A tag turned into text may change how the lines after it read: "<div>"
    // opening a line opens an HTML block, "&lt;div>" does not, and a fence
    // inside it then opens a code block. What was code may so become prose:
    // the page is read again until nothing changes (every pass only turns
    // more into text).
    if (text.find_first_of("<{") == std::string_view::npos && text.find("]:") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = escape_stray_lt_once(text, links);
    if (out == text) return out;  // nothing turned into text: it reads the same
    while (true) {
        std::string again = escape_stray_lt_once(out, links);
        if (again == out) return out;
        out = std::move(again);
    }
}

namespace {

// Where the lines of an HTML block end as the site's Markdown reader reads
// them: `first` its opening "<", `before` what stands before it on its line,
// `end` the end of the last line md4c gives it. md4c reads on over a block
// of the kinds that end on a line of their own ("<script>" to "</script>",
// "<!--" to "-->", "<?", "<!X", "<![CDATA[") into an HTML block opening
// the next line, which the site's reader reads apart; and in a list item
// the site's reader ends any such block at a blank line.
std::size_t html_block_end(std::string_view text, std::size_t first, std::size_t end, std::string_view before) {
    const std::string_view opener = text.substr(first, 16);
    std::string_view close;
    for (const std::string_view name : {"script", "pre", "style", "textarea"}) {
        const std::size_t after = 1 + name.size();
        if (ascii_lower(opener.substr(1, name.size())) == name &&
            (opener.size() == after || opener[after] == ' ' || opener[after] == '\t' || opener[after] == '>' ||
             opener[after] == '\r' || opener[after] == '\n')) {
            close = name;
        }
    }
    std::string_view mark;  // the end of a block of the other such kinds
    if (opener.starts_with("<!--")) {
        mark = "-->";
    } else if (opener.starts_with("<?")) {
        mark = "?>";
    } else if (opener.starts_with("<![CDATA[")) {
        mark = "]]>";
    } else if (opener.size() > 2 && opener[1] == '!' && is_ascii_alpha(opener[2])) {
        mark = ">";
    }
    if (close.empty() && mark.empty()) return end;
    // The columns of a list item's text that a line of the block needs,
    // after the markers of the quotes holding it.
    std::size_t indent = 0;
    for (std::size_t at = 0; at < before.size(); ++at) {
        if (before[at] == '>') {
            indent = 0;
            if (at + 1 < before.size() && before[at + 1] == ' ') ++at;
        } else {
            ++indent;
        }
    }
    for (std::size_t line = first; line < end;) {
        std::size_t stop = std::min(text.find('\n', line), end);
        const std::size_t next = stop + 1;
        if (stop > line && text[stop - 1] == '\r') --stop;
        const std::string_view row = text.substr(line, stop - line);
        if (line != first && indent > 0 && row.find_first_not_of(" \t>") == std::string_view::npos) {
            std::size_t width = 0;
            for (std::size_t at = 0; at < row.size(); ++at) {
                width = row[at] == '>' ? 0 : width + 1;
                if (row[at] == '>' && at + 1 < row.size() && row[at + 1] == ' ') ++at;
            }
            if (width < indent) return line > first ? line - 1 - (line >= 2 && text[line - 2] == '\r') : first;
        }
        if (!close.empty()) {
            const std::string lower = ascii_lower(row);
            if (const std::size_t at = lower.find("</" + std::string(close));
                at != std::string::npos && lower.substr(at + 2 + close.size()).starts_with('>'))
                return stop;
        } else if (row.find(mark) != std::string_view::npos) {
            return stop;
        }
        line = next;
    }
    return end;
}

// Whether the line before the one at `line` (a line of the page outside
// lists and quotes) is one of a quote or list item that the site's reader
// may let go on lazily over it, where md4c reads it apart: where that line
// is a paragraph's (after_text) and the block may not end a paragraph, the
// block is left to the rewrites after, as the two readers may part on it.
// After any other block of a quote or list item (a heading, a blank line
// of the quote) its lines stand outside it.
bool may_go_on_container(std::string_view text, std::size_t line) {
    const std::size_t nl = line >= 2 ? text.rfind('\n', line - 2) : std::string_view::npos;
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view before = text.substr(start, line - 1 - start);
    const std::size_t at = before.find_first_not_of(" \t\r");
    if (at == std::string_view::npos) return false;
    return at > 0 || before[at] == '>' || util::list_marker_end(before, at) != std::string_view::npos;
}

// Whether the line before the one at `line` holds the text of a paragraph
// (or a table's row), which a line of text after it would go on.
bool after_text(std::string_view text, const util::MarkdownReading& reading, std::size_t line) {
    if (line == 0) return false;
    const std::size_t nl = line >= 2 ? text.rfind('\n', line - 2) : std::string_view::npos;
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::size_t last = text.substr(start, line - 1 - start).find_last_not_of(" \t\r>");
    if (last == std::string_view::npos) return false;
    const std::size_t block = reading.block_at(start + last);
    return block != util::MarkdownReading::kNoBlock && !reading.blocks[block].html && !reading.blocks[block].heading &&
           reading.in_block_text(start + last);
}

// Whether the line before the one at `line` is a reference definition's.
// After one in a quote or list item the block is left to the tags, as the
// lines a definition takes are where md4c and the site's reader part most.
bool after_definition(std::string_view text, const util::MarkdownReading& reading, std::size_t line) {
    if (line == 0) return false;
    const std::size_t nl = line >= 2 ? text.rfind('\n', line - 2) : std::string_view::npos;
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view before = text.substr(start, line - 1 - start);
    const std::size_t first = before.find_first_not_of(" \t>");
    if (first == std::string_view::npos) return false;
    if (before[first] != '[') {
        // (after the marker of a list item)
        const std::size_t marker = util::list_marker_end(before, first);
        if (marker == std::string_view::npos) return false;
        const std::size_t label = before.find_first_not_of(" \t", marker);
        if (label == std::string_view::npos || before[label] != '[') return false;
    }
    const std::size_t last = before.find_last_not_of(" \t\r");
    return !reading.in_block_text(start + last);
}

// Whether the tag at the start of `opener` opens an HTML block that ends a
// paragraph for every reader of the site (a script, pre or style block, a
// comment, "<?", "<!X", "<![CDATA[", an element such as "div"): no line of
// it goes on lazily in the quote or list item before it.
bool opens_block_ending_paragraph(std::string_view opener) {
    if (opener.starts_with("<!--") || opener.starts_with("<?") || opener.starts_with("<![CDATA[")) return true;
    if (opener.starts_with("<!")) return opener.size() > 2 && opener[2] >= 'A' && opener[2] <= 'Z';
    const std::size_t at = opener.starts_with("</") ? 2 : 1;
    std::size_t end = at;
    while (end < opener.size() && is_ascii_alnum(opener[end])) ++end;
    const std::string name = ascii_lower(opener.substr(at, end - at));
    const bool ends_name = end == opener.size() ||
                           std::string_view(" \t\r\n>").find(opener[end]) != std::string_view::npos ||
                           opener.substr(end, 2) == "/>";
    if (name.empty() || !ends_name) return false;
    if (at == 1 && (name == "script" || name == "pre" || name == "style")) return true;
    // ("search" opens one only in later versions of CommonMark.)
    return name != "search" && util::is_html_block_name(name);
}

// Whether the line at `row` lies in a block of code or in the lines of an
// HTML block after its first, of `text` read as `reading`.
bool in_code_or_html_lines(std::string_view text, const util::MarkdownReading& reading, std::size_t row) {
    const auto& html = reading.html_blocks;
    const auto held = std::upper_bound(html.begin(), html.end(), row,
                                       [](std::size_t at, const auto& block) { return at < block.first; });
    if (held != html.begin() && std::prev(held)->second > row) return true;
    const auto& parts = reading.parts;
    const auto part = std::upper_bound(parts.begin(), parts.end(), row, [&](std::size_t at, const auto& p) {
        return at < static_cast<std::size_t>(p.text.data() - text.data());
    });
    if (part == parts.begin()) return false;
    const auto& found = *std::prev(part);
    const auto start = static_cast<std::size_t>(found.text.data() - text.data());
    return (found.kind == util::MarkdownPartKind::FencedCode || found.kind == util::MarkdownPartKind::IndentedCode) &&
           row < start + found.text.size();
}

// The VitePress containers (":::" to its closing ":::") open at the line at
// `line`, outermost first: the length of each marker and whether it is a
// code group. A line opening one in a block of code or an HTML block opens
// none; one closing the innermost closes it wherever it stands.
std::vector<std::pair<std::size_t, bool>> open_containers(std::string_view text, const util::MarkdownReading& reading,
                                                          std::size_t line) {
    std::vector<std::pair<std::size_t, bool>> open;
    for (std::size_t at = 0; at < line;) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view row = text.substr(at, end - at);
        const std::size_t row_start = at;
        at = end + 1;
        const std::size_t mark = row.find_first_not_of(" \t>");
        if (mark == std::string_view::npos || row[mark] != ':') continue;
        row.remove_prefix(mark);
        const std::size_t colons = std::min(row.find_first_not_of(':'), row.size());
        if (colons < 3) continue;
        const std::string_view rest = row.substr(colons);
        const std::size_t name = rest.find_first_not_of(" \t\r");
        if (name == std::string_view::npos) {
            while (!open.empty() && open.back().first > colons) open.pop_back();
            if (!open.empty()) open.pop_back();
        } else if (!in_code_or_html_lines(text, reading, row_start)) {
            open.emplace_back(colons, rest.substr(name).starts_with("code-group"));
        }
    }
    return open;
}

// Whether the line at `line` stands in a VitePress code group, where a
// block of code of the page's own would show a tab of its own.
bool in_code_group(std::string_view text, const util::MarkdownReading& reading, std::size_t line) {
    const auto open = open_containers(text, reading, line);
    return std::any_of(open.begin(), open.end(), [](const auto& o) { return o.second; });
}

// Where the lines from `line` to `end` meet the line closing a container
// open at `line` (":::" alone), which the site's reader ends the container
// with whatever block it closes: the end of the line before it, or `end`.
std::size_t end_before_container_close(std::string_view text, const util::MarkdownReading& reading, std::size_t line,
                                       std::size_t end) {
    if (text.substr(line, end - line).find(":::") == std::string_view::npos) return end;
    const auto open = open_containers(text, reading, line);
    if (open.empty()) return end;
    for (std::size_t at = std::min(text.find('\n', line), end); at < end;) {
        const std::size_t start = at + 1;
        const std::size_t stop = std::min(text.find('\n', start), end);
        const std::string_view row = text.substr(start, stop - start);
        const std::size_t mark = row.find_first_not_of(" \t>");
        if (mark != std::string_view::npos && row[mark] == ':') {
            const std::size_t colons = std::min(row.find_first_not_of(':', mark), row.size()) - mark;
            if (colons >= open.back().first && row.find_first_not_of(" \t\r", mark + colons) == std::string_view::npos)
                return at > line && text[at - 1] == '\r' ? at - 1 : at;
        }
        at = stop;
    }
    return end;
}

// An HTML block to show as its source: its first line's start, its "<",
// the end of its last line's text, whether a list item or quote holds it,
// and whether it is shown as an indented block of code (in a code group,
// where a fenced one would be a tab of its own).
struct BlockShown {
    std::size_t line = 0;
    std::size_t first = 0;
    std::size_t end = 0;
    bool contained = false;
    bool indented = false;
};

// The HTML blocks of `text`, read as `reading`, whose opening "<" one pass
// of escape_stray_lt writes as text and whose lines would read otherwise as
// text, each as the site's Markdown reader delimits it, in order.
std::vector<BlockShown> html_blocks_losing_their_tag(std::string_view text, const util::MarkdownReading& reading) {
    const std::vector<ProseRun> runs = prose_runs(text, reading);
    std::vector<std::string_view> segments;
    segments.reserve(runs.size());
    for (const auto& run : runs) segments.push_back(run.text);
    const auto written = escape_stray_lt_segments(segments, [&](std::size_t s, std::size_t at) {
        return tag_place(reading, static_cast<std::size_t>(segments[s].data() - text.data()) + at);
    });
    const auto start = [&](std::size_t run) { return static_cast<std::size_t>(runs[run].text.data() - text.data()); };
    // Whether the "<" at `first` is written as text; runs are looked
    // through in order from `r`.
    std::size_t r = 0;
    const auto made_text = [&](std::size_t first) {
        while (r < runs.size() && start(r) + runs[r].text.size() <= first) ++r;
        if (r == runs.size() || start(r) > first || !written[r]) return false;
        // What stands before the tag on its line (the markers of lists and
        // quotes) is written as it is.
        const std::size_t at = first - start(r);
        const std::string_view now = *written[r];
        return now.substr(0, at) == runs[r].text.substr(0, at) && now.substr(at).starts_with("&lt;");
    };
    std::vector<BlockShown> lost;
    for (const auto& [html_first, text_end] : reading.html_blocks) {
        if (html_first >= text.size() || text[html_first] != '<') continue;
        // Up to the end of its last line, its line ending left after it.
        std::size_t last = std::min(text.find('\n', std::max(text_end, html_first + 1) - 1), text.size());
        if (last > html_first && text[last - 1] == '\r') --last;
        const std::size_t held = reading.block_at(html_first);
        const bool contained = held != util::MarkdownReading::kNoBlock && reading.blocks[held].container != 0;
        // The blocks the site's reader reads in md4c's one, each from its "<".
        for (std::size_t first = html_first; first < last;) {
            BlockShown block;
            block.first = first;
            const std::size_t nl = text.rfind('\n', first);
            block.line = nl == std::string_view::npos ? 0 : nl + 1;
            block.end = end_before_container_close(
                text, reading, block.line,
                html_block_end(text, first, last, text.substr(block.line, first - block.line)));
            block.contained = contained;
            const std::size_t next = text.find('\n', block.end);
            first = next == std::string_view::npos ? last : text.find_first_not_of(" \t>", next + 1);
            if (first < last && text[first] != '<') first = last;
            if (!made_text(block.first)) continue;
            if (const std::string_view row = text.substr(block.first, block.end - block.first);
                row.find('\n') == std::string_view::npos && row.find_first_of("`*_[\\~") == std::string_view::npos &&
                !row.starts_with("<!--") && !opens_html_tag(row) && !after_text(text, reading, block.line)) {
                // A line alone without the marks of emphasis, code, links or
                // escapes is its line made text, unless a line next to it
                // holds text that such a paragraph would take in. Not a
                // comment's: what it hides, its own text, would show; nor
                // that of an element the page keeps, left unpaired, whose
                // block shows nothing of its tag.
                if (next == std::string_view::npos) continue;
                const std::size_t after = std::min(text.find('\n', next + 1), text.size());
                if (text.substr(next + 1, after - next - 1).find_first_not_of(" \t\r>") == std::string_view::npos)
                    continue;
            }
            if (!contained && block.line > 0 && may_go_on_container(text, block.line) &&
                (after_text(text, reading, block.line) || after_definition(text, reading, block.line)) &&
                !opens_block_ending_paragraph(text.substr(block.first, 16)))
                continue;
            if (in_code_group(text, reading, block.line)) {
                if (contained) continue;
                block.indented = true;
            }
            lost.push_back(block);
        }
    }
    return lost;
}

// The lines of an HTML block, from `line` (the start of its first line) to
// `end` (the end of its last line's text), `first` the "<" that opens it,
// written in `out` as a fenced code block at the column of the list item or
// quote holding it (`contained`), or of the page: a fence longer than any
// run of backticks inside, the block's lines as written after the fence.
void write_html_block_as_code(std::string_view text, std::size_t line, std::size_t first, std::size_t end,
                              bool contained, std::string& out) {
    const std::string_view lines = text.substr(first, end - first);
    const std::string fence(std::max<std::size_t>(3, util::longest_run(lines, '`') + 1), '`');
    // Before the tag on its line: the markers of the containers holding the
    // block and its indentation. Its other lines go on after as many
    // columns, the markers of quotes kept, those of list items blank.
    const std::string_view before = text.substr(line, first - line);
    std::string going_on(before);
    for (char& c : going_on) {
        if (c != '>' && c != ' ' && c != '\t') c = ' ';
    }
    const std::string_view fence_line = contained ? before : std::string_view();
    out.append(fence_line).append(fence).append("\n");
    out.append(contained ? std::string_view(going_on) : before).append(lines).append("\n");
    out.append(contained ? std::string_view(going_on) : std::string_view()).append(fence);
}

// The lines of an HTML block, from `line` (the start of its first line,
// outside lists and quotes) to `end` (the end of its last line's text),
// written in `out` as an indented block of code, after a blank line where
// the line before holds anything: an indented block interrupts nothing.
void write_html_block_as_indented_code(std::string_view text, std::size_t line, std::size_t end, std::string& out) {
    // (`out` ends with the line ending before the block)
    const std::size_t last = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
    const std::string_view before = std::string_view(out).substr(last == std::string::npos ? 0 : last + 1);
    if (before.find_first_not_of(" \t\r\n") != std::string_view::npos) out += '\n';
    const std::string_view lines = text.substr(line, end - line);
    for (std::size_t at = 0; at <= lines.size();) {
        const std::size_t nl = std::min(lines.find('\n', at), lines.size());
        const std::string_view row = lines.substr(at, nl - at);
        if (at > 0) out += '\n';
        if (row.find_first_not_of(" \t\r") != std::string_view::npos) out.append("    ").append(row);
        at = nl + 1;
    }
}

}  // namespace

std::string html_blocks_as_source(std::string_view text) {
    std::string out(text);
    if (text.find('<') == std::string_view::npos) return out;
    // A block shown as code holds its tags no more: those it closed or
    // opened for the blocks around it now close or open nothing there, and
    // the page is read again until no block loses its tag. A page whose
    // blocks go on losing their tags, each showing as code bringing another
    // about, is left as the last reading wrote it: a block still kept as
    // HTML there is guarded like any other.
    constexpr int kReadings = 16;
    for (int round = 0; round < kReadings; ++round) {
        const util::MarkdownReading reading = util::read_markdown(out);
        if (reading.html_blocks.empty()) return out;
        const std::vector<BlockShown> lost = html_blocks_losing_their_tag(out, reading);
        if (lost.empty()) return out;
        std::string next;
        next.reserve(out.size() + lost.size() * 16);
        std::size_t pos = 0;
        for (const BlockShown& block : lost) {
            next.append(out, pos, block.line - pos);
            if (block.indented) {
                write_html_block_as_indented_code(out, block.line, block.end, next);
            } else {
                write_html_block_as_code(out, block.line, block.first, block.end, block.contained, next);
            }
            pos = block.end;
        }
        next.append(out, pos);
        out = std::move(next);
    }
    return out;
}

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

namespace {

// The elements whose text a browser reads raw, up to their end tag, and
// shows none of.
constexpr std::string_view kHiddenTextElements[] = {"iframe", "noembed", "noframes", "script", "style", "title"};

// Whether `lower_name` (of `text`, compared in lower case) starts at `at`.
bool names_at(std::string_view text, std::size_t at, std::string_view lower_name) {
    if (text.size() - at < lower_name.size()) return false;
    for (std::size_t i = 0; i < lower_name.size(); ++i) {
        if (ascii_lower(text[at + i]) != lower_name[i]) return false;
    }
    return true;
}

// The hidden element whose name follows the "<" or "</" at `at` of `text`
// (a name, then white space, "/", ">" or the end), or empty.
std::string_view hidden_element_named(std::string_view text, std::size_t at) {
    for (const std::string_view name : kHiddenTextElements) {
        if (!names_at(text, at, name)) continue;
        const std::size_t after = at + name.size();
        if (after == text.size() || is_tag_space(text[after]) || text[after] == '/' || text[after] == '>') return name;
    }
    return {};
}

// The ranges of `text` read as `reading` that no definition can stand in:
// its code blocks, comments and HTML blocks, as offsets [first, end).
std::vector<std::pair<std::size_t, std::size_t>> opaque_ranges(std::string_view text,
                                                               const util::MarkdownReading& reading) {
    std::vector<std::pair<std::size_t, std::size_t>> out = reading.html_blocks;
    for (const util::MarkdownPart& part : reading.parts) {
        if (part.kind != util::MarkdownPartKind::FencedCode && part.kind != util::MarkdownPartKind::IndentedCode &&
            part.kind != util::MarkdownPartKind::Comment)
            continue;
        const auto first = static_cast<std::size_t>(part.text.data() - text.data());
        out.emplace_back(first, first + part.text.size());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether the line starting at `line` of `text` stands as a line of a
// reference definition to `reading`: not blank, in no block's text, code or
// HTML (`opaque`).
bool definition_line_at(std::string_view text, const util::MarkdownReading& reading,
                        const std::vector<std::pair<std::size_t, std::size_t>>& opaque, std::size_t line) {
    const std::string_view row = line_at(text, line);
    if (row.find_first_not_of(" \t\r") == std::string_view::npos) return false;
    const std::size_t at = line + std::min(after_line_markers(row), row.size());
    if (reading.in_block_text(at)) return false;
    return std::none_of(opaque.begin(), opaque.end(), [&](const auto& range) {
        return range.first <= at && at < std::max(range.second, range.first + 1);
    });
}

// The reference definitions that stand in [from, to) of `text`, read as
// `reading`: each run of lines standing as a definition's whose first line
// opens with "[" past its markers, its lines without their markers and
// indentation.
std::string definitions_between(std::string_view text, const util::MarkdownReading& reading, std::size_t from,
                                std::size_t to) {
    std::string out;
    const auto opaque = opaque_ranges(text, reading);
    bool in_run = false;
    std::size_t line = text.find('\n', from);
    for (line = line == std::string_view::npos ? text.size() : line + 1; line < to;) {
        const std::string_view row = line_at(text, line);
        const std::size_t markers = std::min(after_line_markers(row), row.size());
        const std::string_view own = row.substr(markers);
        if (!definition_line_at(text, reading, opaque, line)) {
            in_run = false;
        } else if (in_run || own.starts_with('[')) {
            in_run = true;
            out.append(own.substr(std::min(own.find_first_not_of(" \t"), own.size()))).append("\n");
        }
        const std::size_t next = text.find('\n', line);
        line = next == std::string_view::npos ? text.size() : next + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> leave_out_hidden_text(std::string_view text) {
    // Most pages hold no such tag: they are not read.
    bool may_hold = false;
    for (std::size_t lt = text.find('<'); lt != std::string_view::npos && !may_hold; lt = text.find('<', lt + 1))
        may_hold = !hidden_element_named(text, lt + 1).empty();
    if (!may_hold) return std::nullopt;
    const util::MarkdownReading reading = util::read_markdown(text);
    // Where the page's HTML holds the note's text as written: its raw HTML
    // inside text and its HTML blocks, in order.
    std::vector<std::pair<std::size_t, std::size_t>> written_html = reading.raw_html;
    written_html.insert(written_html.end(), reading.html_blocks.begin(), reading.html_blocks.end());
    std::sort(written_html.begin(), written_html.end());
    std::string out;
    std::size_t kept = 0;     // what is written of `text` up to
    std::size_t scanned = 0;  // what the elements already met hold up to
    // The reference definitions hidden with the text: the site's reader
    // reads them all the same, and the note's links to them lead there.
    std::string hidden_definitions;
    for (const auto& [first, end] : reading.raw_html) {
        if (first < scanned || text[first] != '<') continue;
        const std::string_view name = hidden_element_named(text.substr(0, end), first + 1);
        if (name.empty()) continue;
        // Its end tag: the first "</name" of the HTML after it.
        std::size_t close = std::string_view::npos;
        std::size_t close_end = std::string_view::npos;
        bool close_in_text = false;
        for (auto html =
                 std::lower_bound(written_html.begin(), written_html.end(), std::make_pair(end, std::size_t{0}));
             html != written_html.end() && close == std::string_view::npos; ++html) {
            const std::string_view in = text.substr(0, html->second);
            for (std::size_t at = in.find("</", html->first); at != std::string_view::npos;
                 at = in.find("</", at + 2)) {
                if (hidden_element_named(in, at + 2) != name) continue;
                close = at;
                close_end = std::min(in.find('>', at), in.size() - 1) + 1;
                close_in_text = std::binary_search(reading.raw_html.begin(), reading.raw_html.end(), *html);
                break;
            }
        }
        if (close != std::string_view::npos) {
            scanned = close_end;
            // Ended within its own block, it shows as its source, whole;
            // ended past it, not at all.
            if (close_in_text && reading.block_at(close) == reading.block_at(first)) continue;
            out.append(text.substr(kept, first - kept));
            hidden_definitions += definitions_between(text, reading, first, close);
            kept = close_end;
            continue;
        }
        // Never ended: what follows its tag is hidden, to the page's end.
        if (text.find_first_not_of(" \t\r\n", end) == std::string_view::npos) break;
        out.append(text.substr(kept, end - kept));
        if (text.ends_with('\n')) out += '\n';
        hidden_definitions += definitions_between(text, reading, end, text.size());
        kept = text.size();
        break;
    }
    if (kept == 0) return std::nullopt;
    out.append(text.substr(kept));
    if (!hidden_definitions.empty()) {
        // Written after the page's text, where they show nothing: kept only
        // where each line stands there as a definition's.
        std::string defined = out;
        if (!defined.empty() && !defined.ends_with('\n')) defined += '\n';
        defined += '\n';
        const std::size_t from = defined.size();
        defined += hidden_definitions;
        const util::MarkdownReading read = util::read_markdown(defined);
        const auto opaque = opaque_ranges(defined, read);
        bool stands = true;
        for (std::size_t line = from; line < defined.size() && stands; line = defined.find('\n', line) + 1)
            stands = definition_line_at(defined, read, opaque, line);
        if (stands) out = std::move(defined);
    }
    return out;
}

}  // namespace zorv::site
