// The reader of inventory.json, and its writer on what it read.
#include "scan/inventory.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorv::fuzz::expect_result_or_error([&] {
        auto inventory = zorv::scan::parse_inventory(zorv::fuzz::text_of(data, size));
        zorv::scan::parse_inventory(zorv::scan::serialize_inventory(inventory));
    });
    return 0;
}
