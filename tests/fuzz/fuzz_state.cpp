// The reader of the working state state.json, and its writer on what it read.
#include "project/state.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorv::fuzz::expect_result_or_error([&] {
        auto state = zorv::project::state_from_json(zorv::fuzz::text_of(data, size));
        zorv::project::state_from_json(zorv::project::state_to_json(state));
    });
    return 0;
}
