/*
 * Turns a note's text into a Note. parse_frontmatter gives the mapping, from which the `sources`
 * texts, the `locked` flag and the named text fields are read. is_locked_note is parse_note
 * followed by the flag.
 */
#include "knowledge/note.hpp"

#include <array>

#include "platform/path_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::knowledge {

namespace {

// A boolean counts as it is. A string is trimmed of Unicode white space and lower-cased before it
// is compared with the accepted words. Numbers, sequences and a missing key are not locked.
bool is_locked(const YamlValue* v) {
    if (!v) return false;
    if (v->is_bool()) return v->as_bool();
    if (!v->is_string()) return false;  // a tagged value does not count
    std::string word = util::unicode_lower(util::trim_unicode_ws(v->as_string()));
    static constexpr std::array<std::string_view, 6> kYes = {"y", "yes", "on", "si", "s\xC3\xAD", "true"};
    for (auto yes : kYes) {
        if (word == yes) return true;
    }
    return false;
}

}  // namespace

std::optional<Note> parse_note(std::string_view text) {
    auto parsed = parse_frontmatter(text);
    if (!parsed) return std::nullopt;
    Note note;
    note.frontmatter = std::move(parsed->first);
    const YamlMapping& fm = note.frontmatter;
    if (const YamlValue* sources = fm.find("sources")) {
        // untagged() lets a tagged sequence such as "!list [a, b]" still count. The items are
        // unwrapped the same way below.
        const YamlValue& seq = sources->untagged();
        if (seq.is_sequence()) {
            for (const auto& item : seq.items()) {
                // On Windows "src\a.rs" and "src/a.rs" name one file: one source.
                if (auto s = item.untagged().string_value()) {
                    note.sources.push_back(platform::generic_separators(std::move(*s)));
                }
            }
        }
    }
    note.locked = is_locked(fm.find("locked"));
    // frontmatter_string gives nothing for non-text values, so "title: 2024" leaves the title
    // unset.
    note.id = frontmatter_string(fm, "id");
    note.type = frontmatter_string(fm, "type");
    note.title = frontmatter_string(fm, "title");
    note.status = frontmatter_string(fm, "status");
    note.confidence = frontmatter_string(fm, "confidence");
    return note;
}

bool is_locked_note(std::string_view text) {
    const auto note = parse_note(text);
    return note && note->locked;
}

const YamlValue* frontmatter_get(const Note& note, std::string_view key) { return note.frontmatter.find(key); }

}  // namespace zorv::knowledge
