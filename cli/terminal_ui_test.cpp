/*
 * Checks two pure helpers without a terminal: the compact elapsed-time text, which truncates to
 * whole units, and the level names, where any level above 2 reads as debug.
 */
#include "cli/terminal_ui.hpp"

#include <gtest/gtest.h>

#include "cli/app.hpp"

namespace zorv::cli {
namespace {

TEST(SpinnerTest, CompactElapsed) {
    EXPECT_EQ(compact_elapsed(0.4), "0s");
    EXPECT_EQ(compact_elapsed(59.9), "59s");
    EXPECT_EQ(compact_elapsed(61), "1m");
    EXPECT_EQ(compact_elapsed(7200), "2h");
}

TEST(EntryTest, LevelText) {
    EXPECT_EQ(level_text(0), "warn");
    EXPECT_EQ(level_text(1), "info");
    EXPECT_EQ(level_text(2), "debug");
    EXPECT_EQ(level_text(255), "debug");
}

}  // namespace
}  // namespace zorv::cli
