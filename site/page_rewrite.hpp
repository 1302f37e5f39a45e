#pragma once
// The text rewrites of the pages the site copies (knowledge notes into `wiki`,
// capability specs into `specs`). Each one changes only prose: code blocks,
// inline code and HTML comments stay as written (util::rewrite_prose), and so does
// the front matter block at the top of a copied page, which VitePress reads
// as YAML.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorv::site {

// Link key -> page link of the knowledge copy, e.g. "modules/auth" and "auth"
// -> "/wiki/modules/auth". Keys compare byte for byte; looked up by
// string_view without a copy.
struct WikiLinkKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using WikiLinkIndex = std::unordered_map<std::string, std::string, WikiLinkKeyHash, std::equal_to<>>;

// The index of the notes whose keys (path below the knowledge folder without
// extension, "/" separators) are given in listing order. Each note adds its
// last path segment when no earlier note owns it, then its full key
// (replacing any bare-name entry of the same text).
WikiLinkIndex wiki_link_index(const std::vector<std::string>& keys);

// Whole-text forms over every prose segment of a Markdown text.
std::string convert_wikilinks(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved);
std::string rewrite_relative_links(std::string_view text);
// Every "<" of prose as "&lt;" unless it opens an autolink or a tag of a
// standard element (written again without what runs script). Tags pair up
// over the whole text as the site's template compiler pairs them; a tag of
// an element never closed, and an end tag that closes nothing, would fail
// the build and are written as text: "usa un <div> como contenedor" stays
// prose, "<details>…</details>" stays HTML. Code and HTML comments take no
// part and stay as written.
std::string escape_stray_lt(std::string_view text);

// A knowledge note as the `wiki` copy publishes it: wikilinks converted, then
// relative links, "{{" and stray "<" escaped, and code holding "{{" marked
// (util::mark_code_braces). The leading front matter block
// (only when "---" opens the text) is kept byte for byte, except that a
// "</script" in it gets an invisible word joiner after its "<"; a block
// whose YAML escapes still spell that tag is left out, and one holding keys
// that VitePress turns into markup (`head`, `layout`, `hero`, `features`,
// `prev`, `next`) is replaced by one holding only its `title`.
std::string rewrite_wiki_page(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved);

// A capability spec as the `specs` copy publishes it: relative links, "{{"
// and stray "<" escaped, code holding "{{" marked (no wikilinks). The leading front matter block is kept.
std::string rewrite_spec_page(std::string_view text);

}  // namespace zorv::site
