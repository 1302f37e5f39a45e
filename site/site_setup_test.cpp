/*
 * Checks that only a real folder holding a real package.json whose "name" is the shared one counts
 * as the shared VitePress folder. Links to the folder or to the file, other JSON contents, a
 * missing folder and an empty folder are all refused.
 */
#include "site/site_setup.hpp"

#include <gtest/gtest.h>

#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The same text that shared_package_json produces.
constexpr const char* kOurs =
    "{\n  \"name\": \"velmora-doc-vitepress\",\n  \"private\": true,\n  \"type\": \"module\"\n}\n";

TEST(SharedVitePressFolder, OnlyOurPackageInARealFolder) {
    TempDir tmp;
    const fs::path ours = tmp.path() / "ours";
    write_text(ours / "package.json", kOurs);
    EXPECT_TRUE(is_shared_vitepress_folder(ours));

    // A link to it, or a package.json that is a link, is not ours.
    if (!testing::make_directory_symlink(ours, tmp.path() / "link")) GTEST_SKIP() << testing::kNoSymlinks;
    // When links cannot be made the test stops as skipped, so the cases after this point go
    // unchecked there.
    EXPECT_FALSE(is_shared_vitepress_folder(tmp.path() / "link"));
    // This folder is real and its package.json has our content, but the file is a link, so the
    // no-follow check refuses it.
    fs::create_directories(tmp.path() / "linked-file");
    if (!testing::make_symlink(ours / "package.json", tmp.path() / "linked-file" / "package.json"))
        GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_FALSE(is_shared_vitepress_folder(tmp.path() / "linked-file"));

    struct Case {
        const char* name;
        const char* package_json;
    };
    // clang-format off
    const Case others[] = {
        {"another name", "{\"name\": \"vitepress-site\"}"},
        {"no name", "{\"private\": true}"},
        {"a name that is no text", "{\"name\": 1}"},
        {"not an object", "[\"velmora-doc-vitepress\"]"},
        {"not JSON", "{\"name\": \"velmora-doc-vitepress\""},
    };
    // clang-format on
    for (const auto& c : others) {
        // Each case gets its own folder; "not JSON" lacks its closing brace, so parsing throws.
        const fs::path folder = tmp.path() / c.name;
        write_text(folder / "package.json", c.package_json);
        EXPECT_FALSE(is_shared_vitepress_folder(folder)) << c.name;
    }
    EXPECT_FALSE(is_shared_vitepress_folder(tmp.path() / "missing"));
    fs::create_directories(tmp.path() / "empty");
    // A real folder without package.json fails the regular-file check.
    EXPECT_FALSE(is_shared_vitepress_folder(tmp.path() / "empty"));
}

}  // namespace
}  // namespace zorv::site
