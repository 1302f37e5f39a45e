// The record of a working area, workspace.json: the project's id and root.
#include "project/workspace.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::write_scratch_file("area/workspace.json", text);
    zorv::fuzz::expect_result_or_error(
        [&] { zorv::project::read_workspace_record(zorv::fuzz::scratch_folder() / "area"); });
    return 0;
}
