#pragma once
// Classification of repository files by fixed vocabularies: language,
// manifest ecosystem, frameworks, entry points, tests, CI and documentation
// files, disabled tests, and line counts. Every rule is an exact text
// comparison; the names returned are constants of the program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8_text.hpp"

namespace zorv::scan {

// Language of a root-relative path, from the text after its last "." (ASCII
// letters lowered). A path without any "." is looked up whole.
std::optional<std::string_view> language_for_path(std::string_view path);

// Ecosystem of a manifest file name ("npm", "cargo", ...), compared exactly.
std::optional<std::string_view> manifest_kind(std::string_view file_name);

// Frameworks named by a manifest's text, in table order; empty without text.
std::vector<std::string_view> detect_frameworks(std::string_view path, std::optional<std::string_view> text);

bool is_entry_point(std::string_view path);
bool is_test_file(std::string_view path);
// Test framework of a path that is_test_file accepted.
std::optional<std::string_view> test_framework_for(std::string_view path);
bool is_ci_file(std::string_view path);
// Documentation: a file whose name starts like README, CHANGELOG or AGENTS.md,
// or any file below docs/, doc/ or wiki/ (compared lowered), but for the
// marker files of the folders the site generates.
bool is_doc_file(std::string_view path);
// Whether a test file's text holds skipped or focused tests.
bool has_disabled_tests(std::string_view text);
// False for the data and markup languages (Markdown, JSON, YAML, TOML, HTML, XML, CSS).
bool is_code_language(std::string_view language);
// Line feeds plus one; 0 when the file cannot be read.
std::uint64_t count_lines(const std::filesystem::path& file);

using util::unicode_lower;

}  // namespace zorv::scan
