// An OpenSpec capability's spec.md: its requirements and scenarios.
#include "openspec/tree.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        // The capability name and path stay fixed, so only the text varies; the parsed
        // requirements are thrown away.
        zorv::openspec::parse_requirements("auth", "openspec/specs/auth/spec.md", text);
        // The line splitter also runs on the raw text by itself.
        zorv::openspec::split_lines(text);
    });
    return 0;
}
