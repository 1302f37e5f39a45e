// The front matter a copied page carries, and the first line of a page that
// the site could read as opening one.
#include "site/page_rewrite.hpp"

#include "site/page_rewrite_steps.hpp"

namespace zorv::site {

namespace {

constexpr std::string_view kFrontmatterWordJoiner = "\xE2\x81\xA0";

}  // namespace

namespace {

// Whether a "&" before `next` could start a character reference (or what
// VitePress's escaping of its <title> takes for one and leaves as it is).
bool may_start_reference(char next) {
    return std::isalnum(static_cast<unsigned char>(next)) || next == '#' || next == '_';
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// Whether JavaScript's trim() removes `c`.
bool is_js_trimmed_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

FrontmatterOpener frontmatter_opener(std::string_view page) {
    page = util::without_byte_order_marks(page);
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

}  // namespace

// A page without the copy's own front matter block: its leading byte order
// marks are left out (the build drops them, and they show nothing), and a
// page whose first line the site would read as the opening of a front
// matter block ("---js", whose block it runs as a program, "--- yaml", a
// "---" the copy did not keep as a block) or as a dynamic route's parameters
// starts with a space instead: the site reads no block there, and
// markdown-it reads the line as before (a paragraph's leading space is
// dropped; a thematic break may be indented).
void keep_opener_as_text(std::string& page) {
    page.erase(0, page.size() - util::without_byte_order_marks(page).size());
    if (frontmatter_opener(page) != FrontmatterOpener::none || page.starts_with(kRouteParamsStart)) page.insert(0, " ");
}

}  // namespace zorv::site
