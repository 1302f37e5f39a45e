// The rewrites of the pages copied into the site: wikilinks, relative links,
// "{{" and stray "<" of knowledge notes and OpenSpec pages, and the reading
// of Markdown code they rest on. Besides running clean, they must keep:
// - the parts of a text join back to it, and prose segments hold no line end;
// - "{{" escaping leaves every code part and comment byte for byte;
// - after the rewrites no tag left raw in prose is unclosed and no "{{" is
//   left in prose: reading the page again changes nothing;
// - the raw tags inside a paragraph, heading, list item or table cell pair
//   within it: none is left unclosed, none closes what another block opened;
// - no include of VitePress ("<!-- @include: … -->") is left in the page;
// - the page opens with the copy's own front matter block (a plain "---"
//   line, then only "title: " and "description: " lines) or with a line the
//   site reads as no opener: no byte order mark, no "---" but "----" and no
//   dynamic route's parameters.
// - the page's markup, as a Markdown reader reads it (its raw tags and HTML
//   blocks, after the front matter), names only elements a README sanitizer
//   lets through and carries no event handler.
// - the lines the guard writes after a page's text (its end tags, a region's
//   closing line) are read as no code of a fence the text leaves open.
// A page read once and a page read again after each rewrite may differ in
// bytes that read the same (where a lone "\r" stands, a "{" that opens
// nothing written as a reference): the two are compared on real notes and in
// the unit tests, not here.
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/frontmatter.hpp"
#include "site/page_rewrite.hpp"
#include "site/served_links.hpp"
#include "tests/support/readme_sanitizer.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "util/markdown_text.hpp"

namespace {

std::vector<std::string> code_parts(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& part : zorv::util::markdown_parts(text)) {
        if (part.kind != zorv::util::MarkdownPartKind::Prose && part.kind != zorv::util::MarkdownPartKind::Other) {
            out.emplace_back(part.text);
        }
    }
    return out;
}

void check(bool holds) {
    if (!holds) std::abort();
}

bool is_void(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    for (std::string_view v : kVoid) {
        if (v == name) return true;
    }
    return false;
}

// Whether `page` opens as a copied page may: with the copy's own block, or
// with no "---", byte order mark or route parameters first.
bool opens_with_own_block_or_no_opener(std::string_view page) {
    if (page.starts_with("\xEF\xBB\xBF") || page.starts_with("__VP_PARAMS_START")) return false;
    if (!page.starts_with("---") || page.starts_with("----")) return true;  // "----" opens nothing
    if (!page.starts_with("---\n")) return false;
    std::string_view rest = page.substr(4);
    while (!rest.starts_with("---\n")) {
        if (!rest.starts_with("title: ") && !rest.starts_with("description: ")) return false;
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return false;
        rest.remove_prefix(nl + 1);
    }
    return true;
}

// Whether a tag ends in "/>" that closes it: a "/" after a blank, a quote
// or the name, not the last byte of an unquoted value ("<a title=/>").
bool closes_itself(std::string_view tag) {
    if (!tag.ends_with("/>") || tag.size() < 3) return false;
    const char before = tag[tag.size() - 3];
    if (before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == '\f' || before == '"' ||
        before == '\'')
        return true;
    return tag.find_first_of(" \t\n\r\f") == std::string_view::npos;
}

// Whether the raw tags of every block that is no HTML block pair within it.
bool tags_pair_within_blocks(std::string_view page) {
    const zorv::util::MarkdownReading reading = zorv::util::read_markdown(page);
    std::map<std::size_t, std::vector<std::string>> open;  // block -> names still open
    for (const auto& [first, end] : reading.raw_html) {
        const std::size_t block = reading.block_at(first);
        if (block == zorv::util::MarkdownReading::kNoBlock || reading.blocks[block].html) continue;
        const std::string_view tag = page.substr(first, end - first);
        if (tag.starts_with("<!") || tag.starts_with("<?") || closes_itself(tag)) continue;
        const bool closing = tag.starts_with("</");
        std::size_t name_end = closing ? 2 : 1;
        while (name_end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[name_end]))) ++name_end;
        const std::string name(tag.substr(closing ? 2 : 1, name_end - (closing ? 2 : 1)));
        if (is_void(name)) continue;
        auto& names = open[block];
        if (!closing) {
            names.push_back(name);
        } else if (names.empty() || names.back() != name) {
            return false;
        } else {
            names.pop_back();
        }
    }
    for (const auto& [block, names] : open) {
        if (!names.empty()) return false;
    }
    return true;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether every tag of `html`, as a browser's tokenizer finds them (comments
// skipped), names an element the sanitizer lets through and carries no
// attribute "on…".
bool markup_sanitizer_allows(std::string_view html) {
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i).starts_with("<!--")) {
            const std::size_t close = html.find("-->", i + 4);
            if (close == std::string_view::npos) return true;
            i = close + 3;
            continue;
        }
        std::size_t j = i + 1;
        if (j < html.size() && html[j] == '/') ++j;
        if (j >= html.size() || !std::isalpha(static_cast<unsigned char>(html[j]))) {
            ++i;
            continue;
        }
        std::string name;
        while (j < html.size() && !is_html_space(html[j]) && html[j] != '/' && html[j] != '>')
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[j++])));
        if (!zorv::testing::readme_sanitizer_allows(name)) return false;
        // The attributes, up to the ">" that ends the tag.
        while (j < html.size() && html[j] != '>') {
            if (is_html_space(html[j]) || html[j] == '/') {
                ++j;
                continue;
            }
            std::string attribute;
            do {
                attribute += static_cast<char>(std::tolower(static_cast<unsigned char>(html[j++])));
            } while (j < html.size() && !is_html_space(html[j]) && html[j] != '/' && html[j] != '>' && html[j] != '=');
            if (attribute.starts_with("on")) return false;
            while (j < html.size() && is_html_space(html[j])) ++j;
            if (j >= html.size() || html[j] != '=') continue;
            ++j;
            while (j < html.size() && is_html_space(html[j])) ++j;
            if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
                const std::size_t close = html.find(html[j], j + 1);
                j = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (j < html.size() && !is_html_space(html[j]) && html[j] != '>') ++j;
            }
        }
        i = j;
    }
    return true;
}

// Whether the markup of a written page, read as Markdown after the front
// matter block the site's reader takes off (one that "---" opens on the
// first line), is all the sanitizer lets through.
bool page_markup_sanitizer_allows(std::string_view page) {
    std::size_t body = 0;
    if (page.starts_with("---")) {
        if (const auto block = zorv::knowledge::split_frontmatter(page)) body = block->body_start;
    }
    const std::string_view text = page.substr(body);
    const zorv::util::MarkdownReading reading = zorv::util::read_markdown(text);
    for (const auto& [first, end] : reading.raw_html) {
        if (!markup_sanitizer_allows(text.substr(first, end - first))) return false;
    }
    for (const auto& [first, end] : reading.html_blocks) {
        if (!markup_sanitizer_allows(text.substr(first, end - first))) return false;
    }
    return true;
}

// Whether the line the guard writes after a page's text (its end tags, or
// a region's closing line), where it writes one, is no code of a fence.
bool guard_end_is_no_code(std::string_view guarded, zorv::site::PageGuard guard) {
    const bool region = guard == zorv::site::PageGuard::Region;
    if (!region && !guarded.ends_with("</div>\n")) return true;
    const std::size_t last_line = guarded.find_last_of('\n', guarded.size() - (region ? 1 : 2)) + 1;
    std::size_t end = 0;
    for (const auto& part : zorv::util::markdown_parts(guarded)) {
        end += part.text.size();
        if (last_line < end) return part.kind != zorv::util::MarkdownPartKind::FencedCode;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto index = zorv::site::wiki_link_index(
        {"00-overview", "modules/auth", "modules/api/auth", "features/login", "glossary/token"});
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        std::string joined;
        for (const auto& part : zorv::util::markdown_parts(text)) {
            joined += part.text;
            check(!part.text.empty());
            if (part.kind == zorv::util::MarkdownPartKind::Prose) check(part.text.find('\n') == std::string::npos);
        }
        check(joined == text);

        check(code_parts(zorv::util::escape_mustache(text)) == code_parts(text));

        std::vector<std::string> unresolved;
        std::string page = zorv::site::convert_wikilinks(text, index, unresolved);
        page = zorv::site::rewrite_relative_links(page);
        page = zorv::util::escape_mustache(zorv::site::escape_stray_lt(zorv::util::escape_mustache(page)));
        check(zorv::site::escape_stray_lt(page) == page);
        check(zorv::util::escape_mustache(page) == page);
        zorv::util::mark_code_braces(page);

        unresolved.clear();
        const std::string wiki = zorv::site::rewrite_wiki_page(text, index, unresolved);
        static const zorv::site::CopiedPages pages{"wiki", {"modules/auth", "modules/api/auth", "notas/b c"}};
        const zorv::site::PagePlace place{&pages, "modules/api/auth"};
        const std::string placed_wiki = zorv::site::rewrite_wiki_page(text, index, unresolved, place);
        const std::string placed_spec = zorv::site::rewrite_spec_page(text, place);
        check(tags_pair_within_blocks(zorv::site::escape_stray_lt(text)));
        check(wiki.find("<!--@include:") == std::string::npos && wiki.find("<!-- @include:") == std::string::npos);
        check(
            !std::string_view(wiki).substr(wiki.starts_with("\xEF\xBB\xBF") ? 3 : 0).starts_with("__VP_PARAMS_START"));
        const std::string spec = zorv::site::rewrite_spec_page(text);
        check(opens_with_own_block_or_no_opener(wiki));
        check(opens_with_own_block_or_no_opener(spec));

        // A status page at the docs folder's root, its links judged against the site's pages.
        static const zorv::site::CopiedPages docs{"", {}, {}};
        static const zorv::site::ServedSite site = [] {
            zorv::site::ServedSite served;
            served.docs = "/nonexistent/docs";
            zorv::site::add_docs_pages(served, {"estado.md", "index.md", "guides/a b.md"});
            return served;
        }();
        const zorv::site::PagePlace status_place{&docs, "preguntas", &site};
        const std::string status = zorv::site::rewrite_page(text, {.place = status_place});
        // Links of tags made text, their addresses written after them, pair
        // as before.
        check(tags_pair_within_blocks(zorv::site::escape_stray_lt(text, &status_place)));
        check(status.find("<!--@include:") == std::string::npos && status.find("<!-- @include:") == std::string::npos);
        check(opens_with_own_block_or_no_opener(status));
        for (const std::string* written : {&wiki, &placed_wiki, &placed_spec, &spec, &status})
            check(page_markup_sanitizer_allows(*written));

        for (const auto guard : {zorv::site::PageGuard::Page, zorv::site::PageGuard::Region})
            check(guard_end_is_no_code(zorv::site::guard_page_text(spec, guard), guard));
    });
    return 0;
}
