// The tasks.md of an OpenSpec change: its check-list boxes.
#include "openspec/tree.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        const auto counts = zorv::openspec::count_tasks(text);
        if (counts.done > counts.total) __builtin_trap();
    });
    return 0;
}
