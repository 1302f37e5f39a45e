// The wikilinks `zorv check` looks up are the ones the site copy turns into
// links: on generated pages, both find the same targets in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "knowledge/validate.hpp"
#include "site/page_rewrite.hpp"
#include "util/utf8_text.hpp"

namespace zorv::site {
namespace {

// The targets of the wikilinks check finds, each once, as the copy lists
// the ones it cannot resolve: before any "|", trimmed.
std::vector<std::string> check_targets(std::string_view text) {
    std::vector<std::string> targets;
    for (const auto& link : knowledge::extract_wikilinks(text)) {
        std::string_view target = link;
        target = util::trim_unicode_ws(target.substr(0, target.find('|')));
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.emplace_back(target);
    }
    return targets;
}

TEST(WikilinkCheckTest, CheckFindsTheWikilinksTheCopyMakes) {
    // Pieces that make and unmake wikilinks, code, comments and escapes.
    const std::vector<std::string> pieces = {
        "[[",     "]]",      "[[a]]", "[[b|c]]", "![[d]]", "x",       " ",      "`",     "``",
        "```\n",  "~~~\n",   "\n",    "\n\n",    "    ",   "\t",      "\\",     "\\\\",  "<!--",
        "-->",    "- ",      "> ",    "1. ",     "|",      "|---|",   "#",      "e",     "<b>",
        "</b>\n", "\r",      "\r\n",  "[",       "]",      "<div>\n", "f g",    "# h ",  "[[i`",
        "`]]",    "\\[[j]]", "[[k\n", ":::",     "{{",     "]",       "[l](m)", "\n<g ", "\n<prex "};
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::size_t> length(1, 24);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
        // The body alone: the copy leaves the front matter as it is.
        if (text.starts_with("---")) text.insert(0, "x\n");
        std::vector<std::string> unresolved;
        rewrite_wiki_page(text, {}, unresolved);
        ASSERT_EQ(check_targets(text), unresolved) << ::testing::PrintToString(text);
    }
}

// Pages where the two once parted: a byte order mark before indented code,
// a code span over lines whose break the copy writes as a space, and a
// paragraph md4c cut at a name starting with "pre".
TEST(WikilinkCheckTest, PagesWhereTheyOnceParted) {
    struct Case {
        std::string text;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF\t[[a]]\n", {}},
        {"[[`\n<g `]]\n", {}},
        {"[`\n<Pren [[a]]`\n", {}},
        {"[`a`[[`]]\n<Preg\n", {"`"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unresolved;
        rewrite_wiki_page(c.text, {}, unresolved);
        EXPECT_EQ(check_targets(c.text), c.targets) << ::testing::PrintToString(c.text);
        EXPECT_EQ(unresolved, c.targets) << ::testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace zorv::site
