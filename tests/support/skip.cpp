// Ending a test as skipped from anywhere inside it, and the fixtures that
// skip where this system cannot make them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {

void skip_test(const std::string& reason) {
    // The skip is recorded, then the exception gtest takes for "reported
    // already" ends the test body or SetUp without a failure.
    [&] { GTEST_SKIP() << reason; }();
    throw ::testing::AssertionException(
        ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, reason.c_str()));
}

void posix_only([[maybe_unused]] const std::string& what) {
#ifdef _WIN32
    skip_test("about POSIX: " + what);
#endif
}

bool file_name_allowed(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path probe = dir / platform::path_from_utf8(name);
    if (std::filesystem::exists(probe, ec)) return true;
    std::ofstream file(probe);
    const bool made =
        file.is_open() && std::filesystem::exists(probe, ec) && platform::utf8_of(probe.filename()) == name;
    file.close();
    std::filesystem::remove(probe, ec);
    return made;
}

void require_file_name(const std::filesystem::path& dir, const std::string& name) {
    if (file_name_allowed(dir, name)) return;
    std::string shown;  // control characters written as \xNN
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        } else {
            shown += static_cast<char>(c);
        }
    }
    skip_test("the file system refuses the name \"" + shown + "\"");
}

void require_case_sensitive_names(const std::filesystem::path& dir) {
    const auto lower = dir / "case-probe";
    write_text(lower, "");
    std::error_code ec;
    const bool one_name = std::filesystem::exists(dir / "CASE-PROBE", ec);
    std::filesystem::remove(lower, ec);
    if (one_name) skip_test("file names that differ only in case name one file here");
}

void create_symlink_or_skip(const std::filesystem::path& target, const std::filesystem::path& link, bool directory) {
    std::string why;
    if (!make_symbolic_link(target, link, directory, why)) {
        skip_test("symbolic links cannot be made here: " + why);
    }
}

}  // namespace zorv::testing
