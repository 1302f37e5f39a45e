// The template renderer, on a template text given whole, with a few variables.
#include "knowledge/templates.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::knowledge::render_template(
            text, {{"project_name", "Mi \"app\"\n"}, {"title", "t"}, {"slug", "s"}, {"summary", "{{ x }}"}});
    });
    return 0;
}
