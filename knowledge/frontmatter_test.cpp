/*
 * Tests for the front matter module: they find the block by byte offsets, check scalar typing and
 * tags, refuse bad or oversized YAML, edit one field as text, and check that the quick reader
 * agrees with libyaml. Most tests are tables of cases run in one loop, and each failure is tagged
 * with its input or a short name. The fm helper wraps a YAML text in an opening and a closing line
 * plus a body, so parse_frontmatter sees a whole note. The last two tests compare
 * detail::read_simple_yaml_mapping against detail::read_yaml_mapping_with_libyaml, first on listed
 * texts and then on generated ones.
 */
#include "knowledge/frontmatter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zorv::knowledge {
namespace {

using Kind = YamlValue::Kind;

// Wraps yaml between "---\n" and "---\nbody\n"; the yaml must end in a line feed, otherwise its
// last line and the closing dashes share one line and the block never closes.
std::string fm(const std::string& yaml) { return "---\n" + yaml + "---\nbody\n"; }

// ---------------------------------------------------------------------------
// split_frontmatter

TEST(SplitFrontmatter, FindsBlocks) {
    // Each case pairs a text with the offsets split_frontmatter must give. For the first case,
    // "---\n" is 4 bytes so yaml_start is 4, "a: 1\n" adds 5 for a yaml_end of 9, and the closing
    // "---\n" adds 4 for a body_start of 13.
    struct Case {
        std::string text;
        // nullopt means the text must be found to have no block at all.
        std::optional<FrontmatterBlock> block;
    } cases[] = {
        {"---\na: 1\n---\nbody", FrontmatterBlock{4, 9, 13}},
        {"---\na: 1\n...\nbody", FrontmatterBlock{4, 9, 13}},
        // BOM and two empty lines before the opening line are skipped.
        {"\xEF\xBB\xBF\n\n---\na: 1\n---\n", FrontmatterBlock{9, 14, 18}},
        {"---\r\na: 1\r\n---\r\nbody", FrontmatterBlock{5, 11, 16}},
        // Opening line with trailing spaces; closing line without a line feed.
        {"---   \na: 1\n---", FrontmatterBlock{7, 12, 15}},
        {"---\n---\nbody", FrontmatterBlock{4, 4, 8}},
        {"---\na: 1\n---  \t\nx", FrontmatterBlock{4, 9, 16}},
        {"---\na: 1\n  ---\n", std::nullopt},  // indented closing line
        {"---\na: 1\n  ---\n---\n", FrontmatterBlock{4, 15, 19}},
        {"---- \na: 1\n---\n", std::nullopt},     // four dashes
        {"--- word\na: 1\n---\n", std::nullopt},  // word after the dashes
        {"---", std::nullopt},
        {"---\na: 1\n", std::nullopt},  // never closed
        {"", std::nullopt},
        {" \n\t\r\n", std::nullopt},
        {"\f---\na: 1\n---\n", std::nullopt},  // form feed stops the skipping
        {"text\n---\na: 1\n---\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // In the BOM case the 3 BOM bytes and two line feeds take 5 bytes, so yaml_start is 9,
        // yaml_end 14 and body_start 18. In the case with an indented "  ---", that line stays
        // inside the YAML, so yaml_end reaches 15.
        EXPECT_EQ(split_frontmatter(c.text), c.block) << c.text;
    }
}

// A CRLF note must still parse: the closing "---\r\n" is consumed whole, so the body starts at "#
// Body", and the title reads without a trailing CR.
TEST(SplitFrontmatter, CrlfNoteKeepsLineEndingsInYaml) {
    std::string text = "---\r\nid: a\r\ntitle: T\r\n---\r\n# Body\r\n";
    auto parsed = parse_frontmatter(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->second, "# Body\r\n");
    EXPECT_EQ(frontmatter_string(parsed->first, "title"), "T");
    auto block = split_frontmatter(text);
    // The YAML slice starts after the 5 bytes of "---\r\n" and stops before the closing line, so
    // it keeps the CRLF endings of its own lines.
    EXPECT_EQ(text.substr(block->yaml_start, block->yaml_end - block->yaml_start), "id: a\r\ntitle: T\r\n");
}

// ---------------------------------------------------------------------------
// Scalar typing and tags

TEST(ParseFrontmatter, ScalarTyping) {
    // Each case puts one scalar after "v: " and checks the kind that core-schema typing chooses.
    // For example, yes, on, y and dates stay texts, 0b and underscore forms are not numbers, and a
    // 20-digit integer too large for int64 becomes a Float.
    struct Case {
        std::string value;  // as written after "v: "
        Kind kind;
        // Only compared when the kind is String; for quoted and tagged forms it is the text left
        // once the quotes and the tag are removed.
        std::string text = {};  // expected text for String
    } cases[] = {
        {"", Kind::Null},
        {"~", Kind::Null},
        {"null", Kind::Null},
        {"Null", Kind::Null},
        {"NULL", Kind::Null},
        {"nULL", Kind::String, "nULL"},
        {"true", Kind::Bool},
        {"True", Kind::Bool},
        {"FALSE", Kind::Bool},
        {"yes", Kind::String, "yes"},
        {"no", Kind::String, "no"},
        {"on", Kind::String, "on"},
        {"off", Kind::String, "off"},
        {"y", Kind::String, "y"},
        {"2024-05-01", Kind::String, "2024-05-01"},
        {"12:30", Kind::String, "12:30"},
        {"42", Kind::Int},
        {"-7", Kind::Int},
        {"+3", Kind::Int},
        {"0o17", Kind::Int},
        {"0x1F", Kind::Int},
        {"0b101", Kind::String, "0b101"},
        {"1_000", Kind::String, "1_000"},
        {"1.5", Kind::Float},
        {"-.5", Kind::Float},
        {"1e3", Kind::Float},
        {"1.", Kind::Float},
        {".inf", Kind::Float},
        {"-.Inf", Kind::Float},
        {".nan", Kind::Float},
        {"99999999999999999999", Kind::Float},
        {"1.2.3", Kind::String, "1.2.3"},
        {"'42'", Kind::String, "42"},
        {"\"true\"", Kind::String, "true"},
        {"''", Kind::String, ""},
        {"\"null\"", Kind::String, "null"},
        {"|\n  block\n", Kind::String, "block\n"},
        {"plain words here", Kind::String, "plain words here"},
        {"!!str 42", Kind::String, "42"},
        {"! 42", Kind::String, "42"},
        {"!!int '42'", Kind::Int},
    };
    for (const auto& c : cases) {
        std::string yaml = "v: " + c.value;
        // The block-scalar case already ends in a line feed; adding one to the others keeps fm's
        // closing line on a line of its own.
        if (yaml.back() != '\n') yaml += "\n";
        auto parsed = parse_frontmatter(fm(yaml));
        ASSERT_TRUE(parsed) << c.value;
        // Lookup by name works here because "v" is read as a plain text key.
        const YamlValue* v = parsed->first.find("v");
        ASSERT_NE(v, nullptr) << c.value;
        EXPECT_EQ(v->kind(), c.kind) << c.value;
        if (c.kind == Kind::String) {
            EXPECT_EQ(v->as_string(), c.text) << c.value;
        }
    }
}

// Checks the decoded numbers, not just their kinds: 0x1F is 1*16+15 = 31 and 0o17 is 1*8+7 = 15.
TEST(ParseFrontmatter, NumberValues) {
    auto parsed = parse_frontmatter(fm("a: 0x1F\nb: -7\nc: 1e3\nd: -.inf\ne: 0o17\n"));
    ASSERT_TRUE(parsed);
    const auto& m = parsed->first;
    EXPECT_EQ(m.find("a")->as_int(), 31);
    EXPECT_EQ(m.find("b")->as_int(), -7);
    EXPECT_EQ(m.find("c")->as_float(), 1000.0);
    // -.inf must be an infinity and negative, so both the sign and isinf are tested.
    EXPECT_TRUE(std::isinf(m.find("d")->as_float()) && m.find("d")->as_float() < 0);
    EXPECT_EQ(m.find("e")->as_int(), 15);
}

// A local tag stays as a Tagged wrapper around the typed value. frontmatter_string looks through
// the tag but only yields text, so the tagged Int under c gives nothing.
TEST(ParseFrontmatter, TagsWrapTheirValue) {
    auto parsed = parse_frontmatter(fm("a: !foo bar\nb: !ref [x, 1]\nc: !n 5\n"));
    ASSERT_TRUE(parsed);
    const YamlValue* a = parsed->first.find("a");
    ASSERT_TRUE(a->is_tagged());
    EXPECT_EQ(a->tag(), "!foo");
    EXPECT_EQ(a->tagged_value().as_string(), "bar");
    EXPECT_EQ(frontmatter_string(parsed->first, "a"), "bar");  // looked at through the tag
    const YamlValue* b = parsed->first.find("b");
    ASSERT_TRUE(b->is_tagged());
    // untagged steps through the tag to the two-item flow sequence it wraps.
    EXPECT_TRUE(b->untagged().is_sequence());
    EXPECT_EQ(b->untagged().items().size(), 2u);
    EXPECT_TRUE(parsed->first.find("c")->untagged().is_int());
    EXPECT_FALSE(frontmatter_string(parsed->first, "c"));
}

// Keys of other kinds are kept as Int and Bool in document order. Lookup by name only matches
// String keys, so "1" finds the quoted key and "true" finds nothing.
TEST(ParseFrontmatter, KeysKeepOrderAndOnlyTextKeysMatchByName) {
    auto parsed = parse_frontmatter(fm("z: 1\n1: one\ntrue: yes\na: 2\n\"1\": text\n"));
    ASSERT_TRUE(parsed);
    const auto& m = parsed->first;
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m.entries()[0].key.as_string(), "z");
    EXPECT_TRUE(m.entries()[1].key.is_int());
    EXPECT_TRUE(m.entries()[2].key.is_bool());
    EXPECT_EQ(frontmatter_string(m, "1"), "text");  // the quoted key, not the number
    EXPECT_EQ(m.find("true"), nullptr);
}

// Each alias resolves to a copy that compares structurally equal to its anchored node, both for a
// mapping and for a sequence.
TEST(ParseFrontmatter, AnchorsAndAliasesAreCopied) {
    auto parsed = parse_frontmatter(fm("base: &b\n  x: 1\nother: *b\nlist: &l [a, b]\ncopy: *l\n"));
    ASSERT_TRUE(parsed);
    const auto& m = parsed->first;
    EXPECT_EQ(*m.find("base"), *m.find("other"));
    EXPECT_EQ(*m.find("list"), *m.find("copy"));
    EXPECT_EQ(m.find("copy")->items()[1].as_string(), "b");
}

// The top-level mapping may carry an anchor and still yields both of its entries.
TEST(ParseFrontmatter, TopMappingWithAnAnchorIsWhole) {
    auto parsed = parse_frontmatter(fm("&top\na: 1\nb: [x]\n"));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->first.size(), 2u);
    EXPECT_EQ(parsed->first.find("b")->items()[0].as_string(), "x");
}

// owner and sharer hold one shared mapping, so take_mapping has to copy it and leave sharer's
// mapping intact; alone is the only holder, so its mapping is moved out.
TEST(YamlValueTest, TakenMappingLeavesSharersTheirs) {
    YamlMapping map;
    map.insert(YamlValue::string("k"), YamlValue::integer(7));
    YamlValue owner = YamlValue::mapping(map);
    const YamlValue sharer = owner;  // shares the same mapping
    EXPECT_EQ(std::move(owner).take_mapping(), map);
    EXPECT_EQ(sharer.as_mapping(), map);
    YamlValue alone = YamlValue::mapping(map);
    EXPECT_EQ(std::move(alone).take_mapping(), map);
    // After the move the value reads as an empty mapping, as take_mapping leaves it.
    EXPECT_TRUE(alone.as_mapping().empty());
    // A value of another kind has no mapping to give and yields an empty one.
    EXPECT_EQ(YamlValue::string("s").take_mapping(), YamlMapping());
}

// ---------------------------------------------------------------------------
// Refusals

TEST(ParseFrontmatter, RefusedBlocks) {
    // deep_ok is 1 top mapping plus 127 sequences, 128 levels, and is accepted; deep_bad has 128
    // sequences, 129 levels, and is refused, which pins the limit at exactly 128.
    std::string deep_ok, deep_bad;
    {
        // 128 levels: the top mapping plus 127 nested flow sequences.
        deep_ok = "a: " + std::string(127, '[') + std::string(127, ']') + "\n";
        deep_bad = "a: " + std::string(128, '[') + std::string(128, ']') + "\n";
    }
    // "same key different types" passes because Int 1 and String "1" differ under structural
    // equality, so they are not duplicates.
    struct Case {
        const char* what;
        std::string yaml;
        // Whether parse_frontmatter must give a result.
        bool ok;
    } cases[] = {
        {"empty", "", false},
        {"blank", "  \n\n", false},
        {"only comments", "# nothing\n", false},
        {"list", "- a\n- b\n", false},
        {"bare word", "hello\n", false},
        {"null top", "~\n", false},
        {"duplicate key", "a: 1\nb: 2\na: 3\n", false},
        {"duplicate nested key", "a:\n  x: 1\n  x: 2\n", false},
        {"same key different types", "1: a\n\"1\": b\n", true},
        {"two documents", "a: 1\n--- x\n", false},
        {"invalid yaml", "a: [1, 2\n", false},
        {"bad indentation", "a: 1\n  b: 2\n", false},
        {"unknown alias", "a: *nope\n", false},
        {"tagged top level", "!foo\na: 1\n", false},
        {"bad core tag", "a: !!int abc\n", false},
        {"depth 128", deep_ok, true},
        {"depth 129", deep_bad, false},
        {"plain mapping", "a: 1\n", true},
    };
    for (const auto& c : cases) {
        // Every case is wrapped with fm, so the empty and blank texts still have a block; they are
        // refused only because it holds no document.
        EXPECT_EQ(parse_frontmatter(fm(c.yaml)).has_value(), c.ok) << c.what;
    }
}

// The top mapping plus 99 sequences make the anchored value 100 levels deep. Aliased directly
// under b it stays at 100, within the limit, but under 40 more sequences it reaches 1 + 40 + 99 =
// 140 and is refused, so an alias counts at its full copied depth.
TEST(ParseFrontmatter, AliasDepthCountsTowardsTheLimit) {
    // The anchored value is 100 levels deep; reusing it 100 levels down exceeds the limit.
    std::string anchored = "a: &x " + std::string(99, '[') + std::string(99, ']') + "\n";
    EXPECT_TRUE(parse_frontmatter(fm(anchored + "b: *x\n")));
    EXPECT_FALSE(parse_frontmatter(fm(anchored + "b: " + std::string(40, '[') + "*x" + std::string(40, ']') + "\n")));
}

// Each key from b to i is a list of nine aliases to the list before it, so the expanded size grows
// ninefold per key while the text stays short; the refusal therefore has to come from counting
// alias nodes, not from the size of the text.
TEST(ParseFrontmatter, AliasBombIsRefusedWithoutExpanding) {
    // A full "billion laughs": 10^9 copies if expanded. It must be refused at
    // once instead of exhausting memory.
    std::string yaml = "a: &a [\"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\"]\n";
    // Builds keys b to i, each anchored under its own letter and pointing at the previous letter.
    for (char c = 'b'; c <= 'i'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        yaml += std::string(1, c) + ": &" + std::string(1, c) + " [";
        // Only the first alias has no leading comma, so each list reads [*prev, *prev, ...] with
        // nine entries.
        for (int i = 0; i < 9; ++i) yaml += (i ? ", *" : "*") + prev;
        yaml += "]\n";
    }
    EXPECT_FALSE(parse_frontmatter(fm(yaml)));
    // Moderate reuse stays fine.
    EXPECT_TRUE(parse_frontmatter(fm("a: &a [1, 2, 3]\nb: [*a, *a, *a]\n")));
}

// The leading BOM and empty lines are skipped before the block, and the body view starts right
// after the closing line's line feed.
TEST(ParseFrontmatter, BodyIsTheRestOfTheText) {
    std::string text = "\xEF\xBB\xBF\n\n---\ntitle: T\n---\n# Heading\n";
    auto parsed = parse_frontmatter(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->second, "# Heading\n");
    EXPECT_EQ(frontmatter_string(parsed->first, "title"), "T");
    // The block is found (offsets 4, 4, 8) but its empty YAML holds no document, so parsing gives
    // nothing even though split_frontmatter succeeds.
    EXPECT_FALSE(parse_frontmatter("---\n---\nbody"));  // empty block: no document
}

// ---------------------------------------------------------------------------
// set_frontmatter_field

TEST(SetFrontmatterField, EditsOneLine) {
    // Each case names the edit and the exact text expected back. Matching is by the line prefix
    // "key:" at column zero, so indented keys and longer keys such as "identifier" are passed
    // over, and a new line is added before the closing line.
    struct Case {
        const char* what;
        std::string text, key, value, expected;
    } cases[] = {
        {"replace", "---\nid: T-1\nstatus: pending\n---\nbody\n", "status", "done",
         "---\nid: T-1\nstatus: done\n---\nbody\n"},
        {"replace keeps crlf", "---\r\nid: T-1\r\nstatus: pending\r\n---\r\nbody\r\n", "status", "done",
         "---\r\nid: T-1\r\nstatus: done\r\n---\r\nbody\r\n"},
        {"insert", "---\nid: a\n---\nbody\n", "status", "stale", "---\nid: a\nstatus: stale\n---\nbody\n"},
        {"insert crlf", "---\r\nid: a\r\n---\r\nbody\r\n", "status", "stale",
         "---\r\nid: a\r\nstatus: stale\r\n---\r\nbody\r\n"},
        {"insert into empty block", "---\n---\nbody\n", "status", "stale", "---\nstatus: stale\n---\nbody\n"},
        {"empty block with crlf closing", "---\r\n---\r\nbody\r\n", "status", "stale",
         "---\r\nstatus: stale\r\n---\r\nbody\r\n"},
        {"nested key is not top level", "---\nmeta:\n  status: x\n---\n", "status", "done",
         "---\nmeta:\n  status: x\nstatus: done\n---\n"},
        {"prefix includes colon", "---\nidentifier: z\n---\n", "id", "n", "---\nidentifier: z\nid: n\n---\n"},
        {"only first match", "---\ns: 1\ns: 2\n---\n", "s", "x", "---\ns: x\ns: 2\n---\n"},
        {"no block", "just text\n", "status", "done", "just text\n"},
        {"closing dots", "---\nstatus: a\n...\nrest", "status", "b", "---\nstatus: b\n...\nrest"},
        {"last line without newline", "---\nstatus: a", "status", "b", "---\nstatus: a"},
        {"bom kept", "\xEF\xBB\xBF---\nstatus: a\n---\n", "status", "b", "\xEF\xBB\xBF---\nstatus: b\n---\n"},
        {"comment after value replaced", "---\nstatus: a # old\n---\n", "status", "b", "---\nstatus: b\n---\n"},
    };
    for (const auto& c : cases) {
        // "last line without newline" comes back unchanged because it has no closing line and so
        // no block. The comment case shows that the whole line is replaced, dropping any trailing
        // comment.
        EXPECT_EQ(set_frontmatter_field(c.text, c.key, c.value), c.expected) << c.what;
    }
}

// ---------------------------------------------------------------------------
// The quick reader against libyaml

// What the quick reader gives must be what libyaml gives; where it declines,
// parse_frontmatter still reads the text with libyaml.
void expect_same_as_libyaml(const std::string& yaml) {
    // Only texts the quick reader accepts are compared; a refusal is always allowed, since
    // parse_frontmatter then reads the text with libyaml.
    const auto quick = detail::read_simple_yaml_mapping(yaml);
    if (!quick) return;
    const auto full = detail::read_yaml_mapping_with_libyaml(yaml);
    // ASSERT returns from this helper on failure, so an absent mapping is never dereferenced
    // below.
    ASSERT_TRUE(full) << "libyaml refuses what the quick reader read:\n" << yaml;
    // The whole mappings must be equal, value kinds included, not just the texts.
    EXPECT_TRUE(*quick == *full) << yaml;
}

// Each case records whether the quick reader must accept the text. Accepted forms are one-line
// plain and quoted scalars, indented or indentless simple lists, and flow lists of bare words.
// Comments, CR, tabs, trailing blanks, escapes, multi-line or block scalars, anchors, tags, nested
// structures, keys that are not plain, duplicate keys and unusual characters send the text to
// libyaml instead.
TEST(QuickYamlReader, ReadsTheUsualFormsAndLeavesTheRestToLibyaml) {
    struct Case {
        const char* what;
        std::string yaml;
        bool quick;  // read by the quick reader
    } cases[] = {
        {"note",
         "id: mod-1\ntype: module\ntitle: \"Módulo net/core\"\nstatus: draft\nconfidence: high\n"
         "sources:\n  - net/core/dev.c:10-20\n  - net/core/sock.c:3-3\nrelated:\n  - features/a/feat-1\n"
         "modules: [net/core, drivers/gpu-x]\nrequirements: []\nupdated: 2025-03-04\nlocked: false\n",
         true},
        {"typed plain scalars",
         "a: 1\nb: -2\nc: 0x1F\nd: 0o17\ne: 1.5e3\nf: .inf\ng: .nan\nh: true\ni: Null\nj: ~\n"
         "k: 99999999999999999999\nl: 2025-01-01\nm: yes\n",
         true},
        {"empty values", "a:\nb:\n", true},
        {"single quotes", "a: 'x: y # z'\n", true},
        {"double quotes", "a: \"[not, a, list]\"\nb: \"\"\nc: ''\n", true},
        {"colon without space", "a: src/x.c:1-2\nb: http://host/x\n", true},
        {"inner quotes and brackets", "a: say \"hi\" [x] {y}, z\n", true},
        {"indentless list", "a:\n- x\n- 'y'\nb: 1\n", true},
        {"indented list", "a:\n    - x\n    - 2\n", true},
        {"empty lines", "\na: 1\n\n\nb:\n\n  - x\n\n  - y\n", true},
        {"last line without a line feed", "a: 1\nb: x", true},
        {"spaces after the colon", "a:     x\n", true},
        {"non-ASCII", "title: ¿Cómo? 日本語 🎉\nb: \"ñ\"\n", true},
        {"non-ASCII key", "título: x\n", false},
        {"flow list of numbers", "a: [1, 2.5, true, x]\n", true},
        {"dash words", "a: -x\nb: --\nc: -1\n", true},

        {"comment line", "# c\na: 1\n", false},
        {"trailing comment", "a: 1 # c\n", false},
        {"hash inside a word", "a: C#\n", false},
        {"CRLF", "a: 1\r\nb: 2\r\n", false},
        {"tab", "a:\tx\n", false},
        {"tab in quotes", "a: \"x\ty\"\n", false},
        {"trailing blanks", "a: x  \n", false},
        {"blank value", "a:   \n", false},
        {"blank line of spaces", "a: 1\n  \nb: 2\n", false},
        {"escape", "a: \"\\u00e9\"\n", false},
        {"doubled single quote", "a: 'it''s'\n", false},
        {"unterminated quote", "a: \"x\n", false},
        {"text after the quote", "a: \"x\" y\n", false},
        {"multi-line plain", "a: x\n  y\n", false},
        {"multi-line plain after a blank line", "a: x\n\n  y\n", false},
        {"folded", "a: >\n  x\n", false},
        {"literal", "a: |\n  x\n", false},
        {"anchor and alias", "a: &x 1\nb: *x\n", false},
        {"tag", "a: !!str 1\n", false},
        {"local tag", "a: !x 1\n", false},
        {"flow mapping", "a: {b: 1}\n", false},
        {"flow list with spaces", "a: [ x ]\n", false},
        {"flow list with quotes", "a: ['x']\n", false},
        {"flow list with colons", "a: [x:1]\n", false},
        {"flow list over lines", "a: [x,\n  y]\n", false},
        {"flow list with a trailing comma", "a: [x, ]\n", false},
        {"flow list with an empty item", "a: [x, , y]\n", false},
        {"nested mapping", "a:\n  b: 1\n", false},
        {"list of mappings", "a:\n  - b: 1\n", false},
        {"list item ending in a colon", "a:\n  - b:\n", false},
        {"nested list", "a:\n  - - x\n", false},
        {"empty list item", "a:\n  -\n", false},
        {"list item with two spaces", "a:\n  -  x\n", false},
        {"list with mixed indentation", "a:\n  - x\n - y\n", false},
        {"list after a value", "a: x\n  - y\n", false},
        {"list at the top", "- a\n", false},
        {"complex key", "? a\n: b\n", false},
        {"quoted key", "\"a\": 1\n", false},
        {"key with a space", "a b: 1\n", false},
        {"key that is not a text", "1: a\ntrue: b\nnull: c\n", false},
        {"key without a space after the colon", "a:b\n", false},
        {"indented key", " a: 1\n", false},
        {"duplicate key", "a: 1\na: 2\n", false},
        {"directive", "%YAML 1.2\na: 1\n", false},
        {"document start", "--- a\n", false},
        {"value starting with an indicator", "a: @x\nb: `x\n", false},
        {"value starting with a dash and a space", "a: - x\n", false},
        {"value with colon and space", "a: b: c\n", false},
        {"value ending in a colon", "a: b:\n", false},
        {"control character", std::string("a: x\x01y\n"), false},
        {"NEL", "a: x\xC2\x85y\n", false},
        {"line separator", "a: x\xE2\x80\xA8y\n", false},
        {"BOM inside", "a: \xEF\xBB\xBFx\n", false},
        {"ill-formed UTF-8", "a: \xC3\n", false},
        {"nothing", "", false},
        {"only empty lines", "\n\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detail::read_simple_yaml_mapping(c.yaml).has_value(), c.quick);
        expect_same_as_libyaml(c.yaml);
        // Whichever reader takes it, the front matter reads as libyaml reads it.
        if (!c.yaml.empty() && c.yaml.back() != '\n') continue;  // the closing line would join it
        // Through fm the text becomes a full note, so this checks parse_frontmatter's whole path,
        // whichever reader it picks, against libyaml alone.
        const auto parsed = parse_frontmatter(fm(c.yaml));
        const auto full = detail::read_yaml_mapping_with_libyaml(c.yaml);
        // Both must refuse the same texts, and where they read a text they must give equal
        // mappings.
        ASSERT_EQ(parsed.has_value(), full.has_value());
        if (parsed) {
            EXPECT_TRUE(parsed->first == *full);
        }
    }
}

// Builds texts of 1 to 5 lines, each a key, a colon and a value picked from lists near the quick
// reader's limits, sometimes followed by an extra line.
TEST(QuickYamlReader, AgreesWithLibyamlOnGeneratedFrontMatters) {
    // Lines put together from pieces near the edges of what the quick reader
    // takes; whatever it reads must equal libyaml's mapping.
    const std::vector<std::string> keys = {"id",   "type", "title", "a-b",   "_x", "Key9", "yes",
                                           "null", "1",    "a b",   "\"q\"", "-k", "k:"};
    const std::vector<std::string> values = {
        "",         " x",          " 12",        " -3",   " 0x1f", " 1e3",    " .5",      " ~",       " true",
        " FALSE",   " 2025-01-01", " a:b",       " a: b", " a:",   " 'q'",    " \"q\"",   " \"a'b\"", " 'a\"b'",
        " 'it''s'", " \"e\\n\"",   " \"\"",      " ''",   " []",   " [a, b]", " [a,b]",   " [a, -b]", " [+1, .2]",
        " [a: b]",  " {a: 1}",     " &x y",      " *x",   " !t y", " |",      " >-",      " # c",     " x # c",
        " x#y",     " -",          " - x",       " --x",  " ?x",   " ? x",    " :x",      " ,x",      " %x",
        " @x",      " `x",         " é",         " ¿x?",  " x  ",  "  x",     " \"x\" y", " 'x",      " [x",
        " x]",      " \xC2\xA0x",  " x\xC2\x85", " \t x", " x\r"};
    const std::vector<std::string> extra = {
        "",           "\n",    "  \n",           "  - a\n",      "- b\n",     "    - 'c'\n",
        "  - d: e\n", "  -\n", "  - [x]\n",      "  more\n",     "# c\n",     "  # c\n",
        "...\n",      "---\n", "  - a\n  - b\n", "- a\n  - b\n", "  - x:1\n", "  - \"y\"\n"};
    // A fixed seed and a 64-bit linear congruential step make every run build the same 100000
    // texts, so any failure can be reproduced.
    std::uint64_t state = 36;
    auto pick = [&](std::size_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the high bits, since the low bits of such a step repeat with short periods; the
        // result modulo n is an index below n.
        return static_cast<std::size_t>((state >> 33) % n);
    };
    std::size_t quick_reads = 0;
    for (int round = 0; round < 100000; ++round) {
        std::string yaml;
        // 1 + pick(5) gives between 1 and 5 lines.
        const std::size_t lines = 1 + pick(5);
        for (std::size_t l = 0; l < lines; ++l) {
            yaml += keys[pick(keys.size())] + ":" + values[pick(values.size())] + "\n";
            // About one line in three is followed by an extra line such as a list item, a comment
            // or a document marker.
            if (pick(3) == 0) yaml += extra[pick(extra.size())];
        }
        // Counts the texts the quick reader accepts; more than 2000 of the 100000, over 2%, must
        // be accepted, so the comparison does not run only on refusals.
        if (detail::read_simple_yaml_mapping(yaml)) ++quick_reads;
        expect_same_as_libyaml(yaml);
        // Stops at the first mismatch so that one bad pattern does not repeat its failure across
        // the remaining rounds.
        if (HasFailure()) return;
    }
    // The pieces are mostly odd, but a fair share must still be read quickly.
    EXPECT_GT(quick_reads, 2000u);
}

}  // namespace
}  // namespace zorv::knowledge
