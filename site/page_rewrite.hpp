#pragma once
// The text rewrites of the pages the site copies (knowledge notes into `wiki`,
// capability specs into `specs`). Each one changes only prose: fenced code
// blocks and inline code stay as written (util::rewrite_prose), and so does
// the front matter block at the top of a copied page, which VitePress reads
// as YAML.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::site {

// Link key -> page link of the knowledge copy, e.g. "modules/auth" and "auth"
// -> "/wiki/modules/auth". Keys compare byte for byte.
using WikiLinkIndex = std::map<std::string, std::string, std::less<>>;

// The index of the notes whose keys (path below the knowledge folder without
// extension, "/" separators) are given in listing order. Each note adds its
// last path segment when no earlier note owns it, then its full key
// (replacing any bare-name entry of the same text).
WikiLinkIndex wiki_link_index(const std::vector<std::string>& keys);

// One prose segment with its wikilinks ("[[target#anchor|label]]") turned into
// Markdown links through `index`. A target that matches no note is written as
// its label alone and added to `unresolved` unless already there.
std::string convert_wikilinks_segment(std::string_view segment, const WikiLinkIndex& index,
                                      std::vector<std::string>& unresolved);

// One prose segment with every Markdown link that leaves the copied tree
// ("../src/main.rs", "other.md#part", an empty url) or runs script
// ("javascript:…", "vbscript:…", "data:…", however spelled) written as
// "label (`url`)". Links to anchors, site paths, "://" addresses, "mailto:"
// and sibling ".md" pages stay. Parentheses inside a url pair up
// ("[x](a(b).md)").
std::string rewrite_relative_links_segment(std::string_view segment);

// One prose segment with every "<" written as "&lt;" unless it opens an HTML
// comment ("<!--"), an autolink ("<https://…>", "<a@b.c>") or a tag of a
// standard HTML element ("<details>", "</summary>", "<br/>", "<a href=…>").
// So "Vec<T>" reaches the site as text instead of an unclosed element. The
// elements <script> and <style> are not let through: VitePress would run or
// apply them. A kept tag is written again without what runs script: event
// handlers ("on…"), Vue directives ("v-…", "@…", ":…", ".…", "#…"),
// "srcdoc", and URL attributes holding a "javascript:", "vbscript:" or
// "data:" URL; a tag that does not end within the segment is escaped whole.
// An autolink to such a URL is escaped, so is the "{" of an attribute list
// ("{onclick=…}") naming such an attribute, and a link reference definition
// to such a URL loses its meaning.
std::string escape_stray_lt_segment(std::string_view segment);

// Whole-text forms over every prose segment of a Markdown text.
std::string convert_wikilinks(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved);
std::string rewrite_relative_links(std::string_view text);
std::string escape_stray_lt(std::string_view text);

// A knowledge note as the `wiki` copy publishes it: wikilinks converted, then
// relative links, "{{" and stray "<" escaped. The leading front matter block
// (only when "---" opens the text) is kept byte for byte, except that a
// "</script" in it gets an invisible word joiner after its "<"; a block
// whose YAML escapes still spell that tag is left out, and one holding keys
// that VitePress turns into markup (`head`, `layout`, `hero`, `features`,
// `prev`, `next`) is replaced by one holding only its `title`.
std::string rewrite_wiki_page(std::string_view text, const WikiLinkIndex& index, std::vector<std::string>& unresolved);

// A capability spec as the `specs` copy publishes it: relative links, "{{"
// and stray "<" escaped (no wikilinks). The leading front matter block is kept.
std::string rewrite_spec_page(std::string_view text);

}  // namespace zorv::site
