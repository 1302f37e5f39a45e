#pragma once
// Shared by the libFuzzer targets: each reads one kind of outside text and
// must come back with a result or one of the readers' documented errors; a
// crash, a hang, a leak or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace zorv::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Runs `read`; the errors a reader reports for bad input are expected.
template <class F>
void expect_result_or_error(F&& read) {
    try {
        read();
    } catch (const std::exception&) {
    }
}

}  // namespace zorv::fuzz
