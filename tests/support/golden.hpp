#pragma once
// Golden files: expected outputs kept in the source tree (under a testdata
// folder), compared byte for byte. With ZORV_UPDATE_GOLDEN=1 in the
// environment the comparison rewrites the golden file from what the test got
// instead, so an intended change of output is recorded in one run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zorv::testing {

// Whether ZORV_UPDATE_GOLDEN asks for the golden files to be rewritten (set,
// and neither empty nor "0").
bool updating_golden_files();

// Compares `got` with the golden file `rel` (relative to the source tree, e.g.
// "tests/e2e/testdata/scan/inventory.json"), rewriting it first when
// updating_golden_files(). Returns nothing when they match, else a readable
// account of the difference: the file, the first line that differs with the
// lines around it on both sides, and how to record the new output.
std::optional<std::string> golden_mismatch(const std::string& got, const std::filesystem::path& rel);

// golden_mismatch as a gtest check: EXPECT_TRUE(matches_golden(got, rel)) << ...
inline ::testing::AssertionResult matches_golden(const std::string& got, const std::filesystem::path& rel) {
    if (auto diff = golden_mismatch(got, rel)) return ::testing::AssertionFailure() << *diff;
    return ::testing::AssertionSuccess();
}

// Every regular file below `dir` as one text, in byte-wise path order: for each
// "== <path relative to dir> (<size> bytes)\n<content>\n". Links are passed
// over. Compared with matches_golden, it pins a whole folder tree in one file.
std::string tree_text(const std::filesystem::path& dir);

}  // namespace zorv::testing
