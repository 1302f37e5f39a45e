#pragma once
// The places a construct may stand in a note, for tables of cases that put
// each form of a construct in each place: the start, the middle and a later
// line of a paragraph, list items of any depth (bullet and ordered), quotes
// (in a list item and nested), table cells, a heading and a footnote.
#include <string>
#include <string_view>

namespace zorv::testing {

// "@" marks the construct in `text`; each of its lines after the first
// opens with `more`, what carries its paragraph on there (null where it
// must stand on one line).
struct NotePlace {
    const char* name;
    const char* text;
    const char* more;
};

inline constexpr NotePlace kNotePlaces[] = {
    {"paragraph start", "@\n", ""},
    {"paragraph middle", "Some text @\n", ""},
    {"paragraph line", "Some text\n@\n", ""},
    {"list item", "Intro.\n\n- a\n- @\n", "  "},
    {"list item middle", "Intro.\n\n- a\n- b @\n", "  "},
    {"list item depth 2", "Intro.\n\n- a\n  - @\n", "    "},
    {"list item depth 3", "Intro.\n\n1. a\n   - b\n     1. @\n", "        "},
    {"ordered item", "Intro.\n\n1. a\n2. @\n", "   "},
    {"quote", "Intro.\n\n> @\n", "> "},
    {"quote in a list item", "Intro.\n\n- a\n\n  > @\n", "  > "},
    {"nested quote", "> a\n>\n> > @\n", "> > "},
    {"table cell", "| a | b |\n|---|---|\n| @ | x |\n", nullptr},
    {"last table cell", "| a | b |\n|---|---|\n| x | @ |\n", nullptr},
    {"heading", "Intro.\n\n## @\n", nullptr},
    {"footnote", "Text[^1].\n\n[^1]: @\n", ""},
};

// Whether `form` may stand at `place`.
inline bool fits(const NotePlace& place, std::string_view form) {
    return place.more || form.find('\n') == std::string_view::npos;
}

// `form` put at `place`.
inline std::string at_place(const NotePlace& place, std::string_view form) {
    std::string lines;
    for (const char c : form) {
        lines += c;
        if (c == '\n') lines += place.more;
    }
    std::string text = place.text;
    text.replace(text.find('@'), 1, lines);
    return text;
}

}  // namespace zorv::testing
