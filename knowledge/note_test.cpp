/*
 * Tests for parse_note and frontmatter_get. note_of wraps YAML lines in front-matter fences with a
 * body, so each case states only the front matter. The cases show which values become texts,
 * sources or the locked flag, and which blocks give no note at all.
 */
#include "knowledge/note.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/os.hpp"

namespace zorv::knowledge {
namespace {

std::optional<Note> note_of(const std::string& yaml) { return parse_note("---\n" + yaml + "---\n# Body\n"); }

TEST(ParseNote, ReadsNamedFields) {
    auto note = note_of(
        "id: feat-login\ntype: feature\ntitle: Inicio de sesión\nstatus: draft\nconfidence: high\n"
        "sources:\n  - src/a.rs:10-20\n  - 7\n  - {x: 1}\n  - !p src/b.rs\nkind: custom\n");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->id, "feat-login");
    EXPECT_EQ(note->type, "feature");
    EXPECT_EQ(note->title, "Inicio de sesión");
    EXPECT_EQ(note->status, "draft");
    EXPECT_EQ(note->confidence, "high");
    // The number 7 and the mapping are dropped, and the tagged "!p src/b.rs" keeps its text.
    EXPECT_EQ(note->sources, (std::vector<std::string>{"src/a.rs:10-20", "src/b.rs"}));
    EXPECT_FALSE(note->locked);
    const YamlValue* kind = frontmatter_get(*note, "kind");
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->as_string(), "custom");
    EXPECT_EQ(frontmatter_get(*note, "missing"), nullptr);
}

TEST(ParseNote, OptionalTextsOnlyFromTexts) {
    // clang-format off
    struct Case {
        std::string yaml;
        std::optional<std::string> title;
    } cases[] = {
        {"title: 2024\n", std::nullopt},
        {"title: '2024'\n", "2024"},
        {"title: ''\n", ""},
        {"title:\n", std::nullopt},
        {"title: true\n", std::nullopt},
        {"title: [a]\n", std::nullopt},
        {"title: !t Tagged\n", "Tagged"},
        {"other: x\n", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto note = note_of(c.yaml);
        ASSERT_TRUE(note) << c.yaml;
        EXPECT_EQ(note->title, c.title) << c.yaml;
    }
}

TEST(ParseNote, SourcesOnlyFromASequence) {
    // A single string, an empty value or a mapping under `sources` gives no sources, and no error.
    for (const char* yaml : {"sources: src/a.rs\n", "sources:\n", "sources: {a: b}\n", "x: 1\n"}) {
        auto note = note_of(yaml);
        ASSERT_TRUE(note) << yaml;
        EXPECT_TRUE(note->sources.empty()) << yaml;
    }
    auto tagged = note_of("sources: !list [a, b]\n");
    EXPECT_EQ(tagged->sources, (std::vector<std::string>{"a", "b"}));
}

// A source written with "\" is the source written with "/" where "\"
// separates (Windows); elsewhere "\" is part of its name.
TEST(ParseNote, SourcesWithBackslashes) {
    // The expectation depends on the running system, since only on Windows are the backslashes
    // turned into "/".
    const bool windows = platform::current_os() == platform::OsKind::Windows;
    auto note = note_of("sources:\n  - src\\main.rs\n  - 'src\\sub\\a.rs:3-4'\n  - src/b.rs\n");
    ASSERT_TRUE(note);
    const std::vector<std::string> expected =
        windows ? std::vector<std::string>{"src/main.rs", "src/sub/a.rs:3-4", "src/b.rs"}
                : std::vector<std::string>{"src\\main.rs", "src\\sub\\a.rs:3-4", "src/b.rs"};
    EXPECT_EQ(note->sources, expected);
}

TEST(ParseNote, LockedFlag) {
    struct Case {
        const char* value;
        bool locked;
    } cases[] = {
        {"true", true},   {"yes", true},    {"ON", true},     {"\" Sí \"", true}, {"SÍ", true},
        {"si", true},     {"Y", true},      {"'TRUE'", true}, {"1", false},       {"'no'", false},
        {"false", false}, {"maybe", false}, {"", false},      {"!t true", false}, {"[true]", false},
    };
    for (const auto& c : cases) {
        auto note = note_of(std::string("locked: ") + c.value + "\n");
        ASSERT_TRUE(note) << c.value;
        EXPECT_EQ(note->locked, c.locked) << c.value;
    }
}

TEST(ParseNote, NothingWithoutAValidBlock) {
    for (const char* text :
         {"# No front matter\n", "---\n---\nbody\n", "---\n- a\n---\n", "---\nword\n---\n", "---\na: 1\na: 2\n---\n"}) {
        EXPECT_FALSE(parse_note(text)) << text;
    }
}

}  // namespace
}  // namespace zorv::knowledge
