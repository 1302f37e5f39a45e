/*
 * Checks within one process that project_lock creates a missing working area with its parents,
 * writes the holder line, and can be taken again once the first handle is destroyed.
 */
#include "project/project_lock.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

std::string holder(std::int64_t pid, const char* command) { return fmt::format("pid {} · zorv {}", pid, command); }

TEST(ProjectLock, CreatesWorkingAreaAndNamesTheHolder) {
    TempDir tmp;
    const fs::path ws = tmp.path() / "projects" / "demo-1a2b3c4d";
    {
        auto lock = project_lock(ws, "task");
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(read_text(ws / "project.lock"), holder(platform::process_id(), "task"));
    }
    // Released with the handle; the file keeps the last holder's text.
    EXPECT_TRUE(fs::exists(ws / "project.lock"));
    // The new holder's line replaces the previous one whole.
    auto again = project_lock(ws, "agent use");
    EXPECT_EQ(read_text(ws / "project.lock"), holder(platform::process_id(), "agent use"));
}

}  // namespace
}  // namespace zorv::project
