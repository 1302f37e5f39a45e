// The answers recorded under "# Respuestas" in a task file.
#include "report/status_text.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = zorv::fuzz::text_of(data, size);
    zorv::fuzz::expect_result_or_error([&] { zorv::report::task_answers(text, "tasks/T-001.md"); });
    return 0;
}
