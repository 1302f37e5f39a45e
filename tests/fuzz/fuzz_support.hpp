#pragma once
// Shared by the libFuzzer targets: each reads one kind of outside text and
// must come back with a result or one of the readers' documented errors; a
// crash, a hang, a leak or a sanitizer report is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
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

// A folder of this process under the system's temporary folder, removed at
// exit, for the readers that take a file rather than a text.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("zorv-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("zorv-fuzz-" + std::to_string(::getpid())), ec);
        });
        return path;
    }();
    return folder;
}

// Writes `text` as the file `name` of scratch_folder() and returns its path.
inline std::filesystem::path write_scratch_file(const std::string& name, std::string_view text) {
    const auto path = scratch_folder() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
}

}  // namespace zorv::fuzz
