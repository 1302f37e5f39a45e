// Ignore files (.gitignore and friends): the first line of the input is a
// path to test, the rest the file's text.
#include "scan/ignore.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = zorv::fuzz::text_of(data, size);
    const auto cut = input.find('\n');
    const auto path = cut == std::string_view::npos ? std::string_view("src/a.rs") : input.substr(0, cut);
    const auto text = cut == std::string_view::npos ? input : input.substr(cut + 1);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::scan::IgnoreRules rules;
        rules.add_text(text);
        rules.match(path, false);
        rules.match(path, true);
        zorv::scan::parse_core_excludes_file(text);
    });
    return 0;
}
