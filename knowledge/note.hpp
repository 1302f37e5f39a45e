#pragma once
// A parsed knowledge note: its front matter and the fields the knowledge base
// reads from it. The body is not kept; callers that need it use parse_frontmatter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/frontmatter.hpp"

namespace zorv::knowledge {

struct Note {
    YamlMapping frontmatter;           // the whole front matter
    std::vector<std::string> sources;  // text items of a `sources` sequence, in order
    bool locked = false;
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> title;
    std::optional<std::string> status;
    std::optional<std::string> confidence;
};

// Parses a note's text; nothing exactly when parse_frontmatter gives nothing.
std::optional<Note> parse_note(std::string_view text);

// Whether `text` is a note whose `locked` flag is set; a text that does not
// parse is not locked.
bool is_locked_note(std::string_view text);

// The value stored under `key` in the note's front matter, as stored (a tagged
// value stays tagged), or nullptr. The pointer lives as long as `note`.
const YamlValue* frontmatter_get(const Note& note, std::string_view key);

}  // namespace zorv::knowledge
