/*
 * Tests three pure rules of `zorv init`: the default project name taken from the folder, the
 * default agent picked from the detected adapters, and the initial `context.adapters` list.
 */
#include "cli/commands/init.hpp"

#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::cli {
namespace {

TEST(InitRules, DefaultNameIsTheFolderName) {
    EXPECT_EQ(default_project_name("/srv/mi-app"), "mi-app");
    // A trailing slash leaves the path without a file name, so the parent's last component is
    // used.
    EXPECT_EQ(default_project_name("/srv/mi-app/"), "mi-app");
    // The root has no component to use, so the fixed fallback name is returned.
    EXPECT_EQ(default_project_name("/"), "proyecto");
    if (!testing::paths_keep_any_bytes()) GTEST_SKIP() << testing::kUtf16Paths;
    EXPECT_EQ(default_project_name(platform::path_from_utf8("/srv/caf\xE9")), "caf\xEF\xBF\xBD")
        << "bytes that are not UTF-8 are replaced";
}

TEST(InitRules, DetectedAgentSkipsManual) {
    // The list's order decides: the first entry that is not "manual" wins.
    EXPECT_EQ(detected_default_agent({"aider", "claude", "manual"}), "aider");
    EXPECT_EQ(detected_default_agent({"claude", "manual"}), "claude");
    EXPECT_EQ(detected_default_agent({"manual"}), "manual");
    EXPECT_EQ(detected_default_agent({}), "manual");
}

TEST(InitRules, ContextAdaptersFollowTheAgentUnlessGiven) {
    using List = std::vector<std::string>;
    EXPECT_EQ(init_context_adapters({}, "claude"), List{"claude"});
    EXPECT_EQ(init_context_adapters({}, "codex"), List{});
    EXPECT_EQ(init_context_adapters({"cursor", "copilot"}, "claude"), (List{"cursor", "copilot"}));
}

}  // namespace
}  // namespace zorv::cli
