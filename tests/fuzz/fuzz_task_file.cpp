// Task files of the working area: the whole file and its header.
#include "agents/task_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::agents::parse_task_file(text);
        zorv::agents::parse_task_header(text);
        zorv::agents::parse_task_file(zorv::agents::set_status_field(text, "pending"));
    });
    return 0;
}
