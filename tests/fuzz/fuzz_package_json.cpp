// A repository's package.json: its scripts (build commands), the frameworks it
// names, and the version of an installed VitePress package.
#include "scan/classify.hpp"
#include "site/build_commands.hpp"
#include "site/toolchain.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::write_scratch_file("package.json", text);
    const auto& folder = zorv::fuzz::scratch_folder();
    zorv::fuzz::expect_result_or_error([&] {
        zorv::site::detect_build_commands(folder, zorv::site::BuildDetectInputs{});
        zorv::site::read_package_json(folder);
        zorv::scan::detect_frameworks("web/package.json", text);
    });
    return 0;
}
