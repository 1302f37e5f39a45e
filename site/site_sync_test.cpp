/*
 * Checks english_titles against six languages. Each case uses a fresh fixture, opened after its
 * language is set. The cases pin down that the prefix test is case-sensitive and that "e" alone
 * fails.
 */
#include "site/site_sync.hpp"

#include <gtest/gtest.h>

#include "tests/support/project_fixture.hpp"

namespace zorv::site {
namespace {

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

}  // namespace
}  // namespace zorv::site
