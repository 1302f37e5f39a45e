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

#include "util/url_text.hpp"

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

// Whether the site reads every name of the page path `page` as a whole:
// no last name ending in an extension its build takes off (".html", ".md")
// or takes for a file's ("a.png", util::names_site_asset), no folder's name
// ending in ".html" in any case (the file of the page "x" is "x.html"), no
// folder named "node_modules" or "dist" (where its build finds no page), and
// no name that opens with "index", one character and "md" in any case,
// where its reader cuts a link.
inline bool read_whole_by_the_site(std::string_view page) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = page.find('/', start);
        const std::string_view name = page.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (name.size() >= 8) {
            std::string opening;
            for (const char c : name.substr(0, 8)) opening += lower(c);
            if (opening.starts_with("index") && opening.substr(6) == "md") return false;
        }
        if (slash == std::string_view::npos)
            return !name.ends_with(".html") && !name.ends_with(".md") && !util::names_site_asset(name);
        std::string ending;
        for (const char c : name.substr(name.size() - std::min<std::size_t>(name.size(), 5))) ending += lower(c);
        if (ending == ".html" || name == "node_modules" || name == "dist") return false;
        start = slash + 1;
    }
}

}  // namespace zorv::fuzz
