// A spec-report note: its front matter lists a report per requirement.
#include <cstdio>

#include "openspec/spec_report.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::write_scratch_file("reports/report.md", text);
    zorv::fuzz::expect_result_or_error(
        [&] { zorv::openspec::load_spec_reports(zorv::fuzz::scratch_folder() / "reports"); });
    return 0;
}
