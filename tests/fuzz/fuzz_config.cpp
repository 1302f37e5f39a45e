// The reader of velmora-doc.toml: nesting guard, TOML parser, section readers, validation.
#include "project/config.hpp"
#include "project/config_read.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorv::fuzz::expect_result_or_error([&] {
        auto config = zorv::project::read_config_text(zorv::fuzz::text_of(data, size));
        zorv::project::validate_config(config);
    });
    return 0;
}
