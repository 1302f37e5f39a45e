/*
 * Compares a test's output with an expected file in the source tree and explains a mismatch
 * readably. golden_mismatch resolves the path under ZORV_SOURCE_DIR, rewrites the file first in
 * update mode, and on a mismatch calls difference, which splits both texts into lines keeping
 * their endings and prints lines around the first differing one with control characters made
 * visible. tree_text flattens a folder into one text so a whole tree fits in one golden file.
 */
#include "tests/support/golden.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "tests/support/e2e.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

namespace {

// Endings are kept so that "\r\n" against "\n", or a missing last newline, shows as a differing
// line: "a\nb" gives {"a\n","b"}.
std::vector<std::string> lines_with_endings(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// A line as shown in a difference: its end and control characters visible.
std::string shown(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // Other control bytes print as hex, e.g. 0x1b as "\x1b"; bytes above 0x7f pass
            // unchanged, so UTF-8 stays readable.
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

constexpr std::size_t kContext = 3;

std::string difference(const std::string& want, const std::string& got) {
    const auto a = lines_with_endings(want);
    const auto b = lines_with_endings(got);
    std::size_t first = 0;
    while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
    // Context starts kContext lines before the difference, clamped at 0: first 5 gives from 2,
    // first 1 gives 0.
    const std::size_t from = first > kContext ? first - kContext : 0;
    std::string out =
        fmt::format("first difference at line {} (golden file: {} lines, {} bytes; got: {} lines, {} bytes)\n",
                    first + 1, a.size(), want.size(), b.size(), got.size());
    auto side = [&](const char* name, const std::vector<std::string>& lines) {
        out += fmt::format("--- {}\n", name);
        const std::size_t to = std::min(lines.size(), first + kContext + 1);
        for (std::size_t i = from; i < to; ++i) {
            out += fmt::format("{}{:>5} | {}\n", i == first ? '>' : ' ', i + 1, shown(lines[i]));
        }
        // When one text is the other's start, the shorter side has no line `first`, so an end
        // marker stands in its place.
        if (first >= lines.size()) out += fmt::format(">{:>5} | (end of text)\n", first + 1);
    };
    side("golden file", a);
    side("got", b);
    return out;
}

}  // namespace

bool updating_golden_files() {
    const char* value = std::getenv("ZORV_UPDATE_GOLDEN");
    return value && *value && std::string(value) != "0";
}

std::optional<std::string> golden_mismatch(const std::string& got, const fs::path& rel) {
    const fs::path file = fs::path(ZORV_SOURCE_DIR) / rel;
    // Rewriting before the comparison makes this run pass and record the new output; write_text
    // creates missing folders.
    if (updating_golden_files()) write_text(file, got);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return fmt::format("golden file {} is missing; ZORV_UPDATE_GOLDEN=1 writes it from this run", file.string());
    }
    const std::string want = read_text(file);
    if (got == want) return std::nullopt;
    return fmt::format("differs from golden file {}\n{}(ZORV_UPDATE_GOLDEN=1 rewrites it from this run)", file.string(),
                       difference(want, got));
}

std::string tree_text(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // Without an error_code the iterator throws on an unreadable folder; the map orders paths so
    // directory order does not matter.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        // generic_string uses "/" on every system, so one golden file serves all.
        files[fs::relative(it->path(), dir).generic_string()] = read_text(it->path());
    }
    std::string out;
    for (const auto& [rel, text] : files) out += fmt::format("== {} ({} bytes)\n{}\n", rel, text.size(), text);
    return out;
}

}  // namespace zorv::testing
