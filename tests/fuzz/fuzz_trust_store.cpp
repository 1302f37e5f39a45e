// The reader of the per-user trust store trusted-adapters.toml.
#include "project/trust.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorv::fuzz::expect_result_or_error([&] { zorv::project::parse_trust_store(zorv::fuzz::text_of(data, size)); });
    return 0;
}
