// Front matter of notes: finding the block, the YAML reader, the note record,
// and the line edit of one field. The quick reader of plain front matters must
// give exactly what libyaml gives whenever it reads a text.
#include "knowledge/frontmatter.hpp"
#include "knowledge/note.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::knowledge::parse_note(text);
        const std::string edited = zorv::knowledge::set_frontmatter_field(text, "status", "stale");
        zorv::knowledge::parse_note(edited);
        if (auto quick = zorv::knowledge::detail::read_simple_yaml_mapping(text)) {
            auto full = zorv::knowledge::detail::read_yaml_mapping_with_libyaml(text);
            if (!full || !(*quick == *full)) __builtin_trap();
        }
    });
    return 0;
}
