// Managed regions: the input's first line is the region's content, the rest
// the file's text.
#include "project/managed.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = zorv::fuzz::text_of(data, size);
    const auto cut = input.find('\n');
    const auto content = cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
    const auto text = cut == std::string_view::npos ? input : input.substr(cut + 1);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::project::find_region_markers(text, "<!-- velmora-doc:begin inventory -->");
        const std::string once = zorv::project::update_managed_region(text, "inventory", content);
        // Placing the same region again changes nothing (unless the content
        // itself holds the legacy marker prefix, which every placing rewrites).
        if (content.find("<!-- tarnel-doc:") == std::string_view::npos &&
            zorv::project::update_managed_region(once, "inventory", content) != once) {
            __builtin_trap();
        }
    });
    return 0;
}
