// Front matter of notes: finding the block, the YAML reader, the note record,
// and the line edit of one field.
#include "knowledge/frontmatter.hpp"
#include "knowledge/note.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::knowledge::parse_note(text);
        const std::string edited = zorv::knowledge::set_frontmatter_field(text, "status", "stale");
        zorv::knowledge::parse_note(edited);
    });
    return 0;
}
