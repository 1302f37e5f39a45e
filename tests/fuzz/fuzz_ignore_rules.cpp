// Ignore files (.gitignore and friends): the first line of the input is a
// path to test, the rest the file's text. The last line that matches decides:
// the rules read together answer as the lines read one by one, from the last.
#include <cstdlib>
#include <string>
#include <vector>

#include "scan/ignore.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// The decision of the last line that decides alone, or None.
zorv::scan::IgnoreMatch line_by_line(const std::vector<zorv::scan::IgnoreRules>& lines, std::string_view path,
                                     bool is_dir) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto m = it->match(path, is_dir);
        if (m != zorv::scan::IgnoreMatch::None) return m;
    }
    return zorv::scan::IgnoreMatch::None;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = zorv::fuzz::text_of(data, size);
    const auto cut = input.find('\n');
    const auto path = cut == std::string_view::npos ? std::string_view("src/a.rs") : input.substr(0, cut);
    const auto text = cut == std::string_view::npos ? input : input.substr(cut + 1);
    zorv::fuzz::expect_result_or_error([&] {
        zorv::scan::IgnoreRules rules;
        rules.add_text(text);
        std::vector<zorv::scan::IgnoreRules> lines;
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            lines.emplace_back().add_line(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
        const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
        for (const bool is_dir : {false, true}) {
            const auto together = rules.match(path, is_dir);
            if (!bom && together != line_by_line(lines, path, is_dir)) std::abort();
        }
        zorv::scan::parse_core_excludes_file(text);
    });
    return 0;
}
