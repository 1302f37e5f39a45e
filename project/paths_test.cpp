/*
 * Tests config_dir's choice of directory under each mix of the two override variables and the two
 * home variables. It also covers the one-time move of the legacy home folder, the cases where that
 * folder stays, and canonical_path on links and missing paths. EnvGuard puts back the four
 * variables when each test ends. Where the platform cannot express a case, such as a variable set
 * to nothing or a missing symlink permission, the test ends in a skip rather than a failure.
 */
#include "project/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

using O = std::optional<std::string>;

// Saves the four variables config_dir reads. set_all sets all four in one call, so no case
// inherits a value from the one before.
struct EnvGuard : testing::ScopedEnv {
    EnvGuard() : ScopedEnv({"VELMORA_DOC_CONFIG_DIR", "TARNEL_DOC_CONFIG_DIR", "HOME", "USERPROFILE"}) {}
    static void set_all(const O& velmora, const O& tarnel, const O& home, const O& profile) {
        set("VELMORA_DOC_CONFIG_DIR", velmora);
        set("TARNEL_DOC_CONFIG_DIR", tarnel);
        set("HOME", home);
        set("USERPROFILE", profile);
    }
};

TEST(ConfigDir, EnvironmentPrecedence) {
    EnvGuard guard;
    TempDir tmp;
    // Taken before any case, to build the expected results for relative and empty overrides.
    const fs::path cwd = fs::current_path();
    const std::string a = (tmp.path() / "a").string();
    const std::string b = (tmp.path() / "b").string();
    const std::string h = (tmp.path() / "h").string();
    const std::string u = (tmp.path() / "u").string();
    struct Case {
        const char* what;
        O velmora, tarnel, home, profile;
        fs::path expected;
    };
    const Case cases[] = {
        {"override wins over everything", a, b, h, u, a},
        {"legacy override when alone", std::nullopt, b, h, u, b},
        {"relative override joins the current folder", "rel/x", b, h, u, cwd / "rel/x"},
        {"empty override is the current folder", "", b, h, u, cwd},
        {"empty legacy override is the current folder", std::nullopt, "", h, u, cwd},
        {"home folder", std::nullopt, std::nullopt, h, u, fs::path(h) / ".velmora-doc"},
        {"profile folder without HOME", std::nullopt, std::nullopt, std::nullopt, u, fs::path(u) / ".velmora-doc"},
        {"an empty HOME counts as unset", std::nullopt, std::nullopt, "", u, fs::path(u) / ".velmora-doc"},
    };
    // On Windows a variable set to nothing is removed, and the system names
    // the user's profile folder without HOME or USERPROFILE.
    EnvGuard::set_all(std::nullopt, std::nullopt, "", std::nullopt);
    // HOME was just set to nothing. If it reads back as unset, the environment cannot hold empty
    // values, and the cases that need an empty override are passed over.
    const bool empty_values = std::getenv("HOME") != nullptr;
    const char* skipped = nullptr;
    for (const auto& c : cases) {
        if (!empty_values && (c.velmora == "" || c.tarnel == "")) {
            skipped = "the environment keeps no variable set to nothing (Windows)";
            continue;
        }
        EnvGuard::set_all(c.velmora, c.tarnel, c.home, c.profile);
        EXPECT_EQ(config_dir(), c.expected) << c.what;
    }

    // Neither home variable set, or both empty: never the current folder.
    EnvGuard::set_all(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // config_dir throws only when no home can be found. If the system still names a profile
    // folder, the error cannot be produced here.
    if (platform::home_folder()) {
        GTEST_SKIP() << "the system names the user's profile folder without HOME or USERPROFILE (Windows)";
    }
    // Both variables unset and both empty must give the same InvalidConfig error, never the
    // current folder.
    for (const O& empty : {O{}, O{""}}) {
        EnvGuard::set_all(std::nullopt, std::nullopt, empty, empty);
        try {
            config_dir();
            ADD_FAILURE() << "expected an error";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreErrorKind::InvalidConfig);
            EXPECT_STREQ(e.what(), "no se pudo determinar el directorio home; define VELMORA_DOC_CONFIG_DIR");
        }
    }
    if (skipped) GTEST_SKIP() << skipped;
}

// The first call moves the legacy folder with its contents and announces the move on stderr. A
// second call finds only the current folder and prints nothing.
TEST(ConfigDir, MovesLegacyHomeFolderOnce) {
    EnvGuard guard;
    TempDir home;
    EnvGuard::set_all(std::nullopt, std::nullopt, home.path().string(), std::nullopt);
    write_text(home.path() / ".tarnel-doc" / "registry.toml", "x");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(config_dir(), home.path() / ".velmora-doc");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "configuración movida de " + (home.path() / ".tarnel-doc").string() + " a " +
                       (home.path() / ".velmora-doc").string() + " (nuevo nombre del proyecto)\n");
    EXPECT_TRUE(fs::exists(home.path() / ".velmora-doc" / "registry.toml"));
    EXPECT_FALSE(fs::exists(home.path() / ".tarnel-doc"));

    ::testing::internal::CaptureStderr();
    config_dir();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Three situations in which the legacy folder must stay: the current folder already exists, an
// override variable is set, or the legacy name is a link.
TEST(ConfigDir, LeavesLegacyHomeFolderWhenNotApplicable) {
    EnvGuard guard;
    TempDir home;
    const fs::path legacy = home.path() / ".tarnel-doc";

    // Both folders present: nothing moves.
    write_text(legacy / "a", "old");
    write_text(home.path() / ".velmora-doc" / "b", "new");
    EnvGuard::set_all(std::nullopt, std::nullopt, home.path().string(), std::nullopt);
    EXPECT_EQ(config_dir(), home.path() / ".velmora-doc");
    EXPECT_TRUE(fs::exists(legacy / "a"));
    EXPECT_FALSE(fs::exists(home.path() / ".velmora-doc" / "a"));

    // With an override, the home folder is not looked at.
    fs::remove_all(home.path() / ".velmora-doc");
    EnvGuard::set_all((home.path() / "cfg").string(), std::nullopt, home.path().string(), std::nullopt);
    EXPECT_EQ(config_dir(), home.path() / "cfg");
    EXPECT_TRUE(fs::exists(legacy / "a"));

    // A link named like the legacy folder is not a legacy folder.
    fs::remove_all(legacy);
    fs::create_directory(home.path() / "elsewhere");
    if (!testing::make_directory_symlink(home.path() / "elsewhere", legacy)) GTEST_SKIP() << testing::kNoSymlinks;
    EnvGuard::set_all(std::nullopt, std::nullopt, home.path().string(), std::nullopt);
    config_dir();
    EXPECT_TRUE(fs::is_symlink(legacy));
    // The link is neither followed nor moved, and no current folder is made from it.
    EXPECT_FALSE(fs::exists(home.path() / ".velmora-doc"));
}

TEST(CanonicalPath, ResolvesLinksAndFailsForMissingPaths) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "real" / "sub");
    if (!testing::make_directory_symlink(tmp.path() / "real", tmp.path() / "link"))
        GTEST_SKIP() << testing::kNoSymlinks;
    // The path goes through the link and back into sub by way of "..". The result names the real
    // folder.
    EXPECT_EQ(canonical_path(tmp.path() / "link" / "sub" / ".." / "sub"), tmp.path() / "real" / "sub");
    EXPECT_THROW(canonical_path(tmp.path() / "missing"), platform::IoError);
}

}  // namespace
}  // namespace zorv::project
