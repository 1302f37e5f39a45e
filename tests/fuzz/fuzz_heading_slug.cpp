// The id of a heading, as links to it are written: never "-" at either end or
// twice in a row, no white space, control character or ASCII punctuation but
// "-" and a leading "_" before a digit, and valid UTF-8 whatever the input.
#include <cstdlib>
#include <string_view>

#include "tests/fuzz/fuzz_support.hpp"
#include "util/slug.hpp"
#include "util/utf8_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string slug = zorv::util::heading_slug(zorv::fuzz::text_of(data, size));
    if (!zorv::util::is_valid_utf8(slug)) std::abort();
    if (slug.starts_with('-') || slug.ends_with('-') || slug.find("--") != std::string::npos) std::abort();
    static constexpr std::string_view kSeparators = " ~`!@#$%^&*()+=[]{}|\\;:\"'<>,.?/";
    for (std::size_t i = 0; i < slug.size(); ++i) {
        const auto c = static_cast<unsigned char>(slug[i]);
        if (c < 0x20 || kSeparators.find(slug[i]) != std::string_view::npos) std::abort();
        if (c == '_' && !(i == 0 && slug.size() > 1 && slug[1] >= '0' && slug[1] <= '9')) std::abort();
    }
    return 0;
}
