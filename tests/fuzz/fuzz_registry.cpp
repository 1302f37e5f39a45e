// The reader of the per-user registry registry.toml.
#include "project/registry.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorv::fuzz::expect_result_or_error(
        [&] { zorv::project::parse_registry(zorv::fuzz::text_of(data, size), "registry.toml"); });
    return 0;
}
