#include "site/site_sync.hpp"

#include <gtest/gtest.h>

#include "project/error.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFixture;

TEST(SiteSyncTest, EnglishTitles) {
    struct Case {
        const char* language;
        bool english;
    } cases[] = {{"en", true}, {"en-GB", true}, {"english", true}, {"EN", false}, {"e", false}, {"es", false}};
    for (const auto& c : cases) {
        ProjectFixture fx;
        fx.config.project.language = c.language;
        EXPECT_EQ(english_titles(fx.open()), c.english) << c.language;
    }
}

TEST(SiteSyncTest, OverlappingFolders) {
    struct Case {
        const char* knowledge;
        const char* openspec;
        const char* link;  // when set: "knowledge" is created as a link to this folder
        const char* message;
    } cases[] = {
        {"docs/wiki", "openspec", nullptr,
         "paths.knowledge (docs/wiki) se solapa con docs/wiki, que el sitio regenera"},
        {"docs", "openspec", nullptr, "paths.knowledge (docs) se solapa con docs/wiki, que el sitio regenera"},
        {"docs/wiki/notes", "openspec", nullptr,
         "paths.knowledge (docs/wiki/notes) se solapa con docs/wiki, que el sitio regenera"},
        {"./docs/wiki/", "openspec", nullptr,
         "paths.knowledge (./docs/wiki/) se solapa con docs/wiki, que el sitio regenera"},
        {"knowledge", "docs", nullptr, "openspec.path (docs) se solapa con docs/wiki, que el sitio regenera"},
        {"knowledge", "docs/specs", nullptr,
         "openspec.path (docs/specs) se solapa con docs/specs, que el sitio regenera"},
        {"docs/specs/k", "openspec", nullptr,
         "paths.knowledge (docs/specs/k) se solapa con docs/specs, que el sitio regenera"},
        {"kb", "openspec", "docs/wiki", "paths.knowledge (kb) se solapa con docs/wiki, que el sitio regenera"},
        {"docs/wikis", "openspec", nullptr, nullptr},
        {"knowledge", "openspec", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        ProjectFixture fx;
        fx.config.paths.knowledge = c.knowledge;
        fx.config.openspec.path = c.openspec;
        if (c.link) {
            fs::create_directories(fx.root / c.link);
            if (!testing::make_symlink(fx.root / c.link, fx.root / c.knowledge)) GTEST_SKIP() << testing::kNoSymlinks;
        }
        auto project = fx.open();
        if (!c.message) {
            EXPECT_NO_THROW(check_site_overlap(project)) << c.knowledge;
            continue;
        }
        try {
            check_site_overlap(project);
            ADD_FAILURE() << "no overlap found for " << c.knowledge << " / " << c.openspec;
        } catch (const project::CoreError& e) {
            EXPECT_EQ(e.kind(), project::CoreErrorKind::InvalidConfig);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace zorv::site
