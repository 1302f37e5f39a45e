// Project names as `init --name` takes them, built into the site by the real
// VitePress from npm: the name reaches the home page's heading and title, the
// site's title, the Estado page and the overview note's page and sidebar
// entry, and whatever it holds, it shows there as
// written and never brings a file of the repository into the site, becomes
// an attribute or fails the build.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The canaries: files of the repository that no page may bring in.
constexpr std::string_view kSecret = "CANARIO-SECRETO-7731\n";
constexpr std::string_view kEnv = "API_KEY=CANARIO-ENV-9924\n";

std::string without_word_joiners(std::string text) {
    for (std::size_t at = text.find("\xE2\x81\xA0"); at != std::string::npos; at = text.find("\xE2\x81\xA0", at))
        text.erase(at, 3);
    return text;
}

// The text between the first `open` and the `close` after it, as a reader
// sees it.
std::string text_between(std::string_view html, std::string_view open, std::string_view close) {
    const std::size_t from = html.find(open);
    if (from == std::string_view::npos) return {};
    const std::size_t to = html.find(close, from);
    return without_word_joiners(text_of_html(html.substr(from, to == std::string_view::npos ? to : to - from)));
}

struct NameCase {
    std::string name;
    // The name as the pages show it: a line break as its visible escape.
    std::string shown;
};

TEST(RealVitePressEndToEnd, ProjectNamesShowAsWrittenAndReadNoFile) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    use_real_npm(sb);
    // clang-format off
    const std::vector<NameCase> names = {
        // Every door at once; its last attribute list is the heading's.
        {"<!--@include: ../SECRET.txt--> ![a](../SECRET.txt) ![e](../.env?raw) [m](/no-existe) [n](./nada.md) "
         "{{ 7*6 }} <script>alert(1)</script> ::: --- `c` | :smile: 8-) http://localhost:5173\nñandú x "
         "{onclick=alert(1)}",
         "<!--@include: ../SECRET.txt--> ![a](../SECRET.txt) ![e](../.env?raw) [m](/no-existe) [n](./nada.md) "
         "{{ 7*6 }} <script>alert(1)</script> ::: --- `c` | :smile: 8-) http://localhost:5173\\nñandú x "
         "{onclick=alert(1)}"},
        {"Docs {#inicio}", "Docs {#inicio}"},
        {"<!--@include: ../SECRET.txt-->", "<!--@include: ../SECRET.txt-->"},
        {"Documentación ñandú", "Documentación ñandú"},
    };
    // clang-format on
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const NameCase& c = names[i];
        SCOPED_TRACE(c.name);
        // The first project is the sandbox's own, whose pages the oracle reads.
        const fs::path repo = i == 0 ? sb.repo : sb.root() / ("p" + std::to_string(i));
        fs::create_directories(repo);
        write_text(repo / "SECRET.txt", std::string(kSecret));
        write_text(repo / ".env", std::string(kEnv));
        auto init = sb.zorv({"init", "--yes", "--name", c.name}, repo);
        ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
        if (i == 0) {
            // The overview note, whose heading and title name the project.
            auto scan = sb.zorv({"scan"}, repo);
            ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
        }
        auto build = sb.zorv({"site", "build"}, repo);
        EXPECT_EQ(build.exit_code, 0) << build.out << build.err;
        EXPECT_FALSE(contains(build.err, "Error")) << build.err;

        const fs::path dist = repo / "docs/.vitepress/dist";
        ASSERT_TRUE(fs::is_regular_file(dist / "index.html"));
        for (const auto& entry : fs::recursive_directory_iterator(dist)) {
            if (!entry.is_regular_file()) continue;
            const std::string text = read_file_or_empty(entry.path());
            const std::string rel = entry.path().lexically_relative(dist).generic_string();
            for (std::string_view canary : {kSecret, kEnv}) {
                const std::string line(canary.substr(0, canary.size() - 1));
                EXPECT_FALSE(contains(text, line)) << rel << " holds " << line;
                EXPECT_FALSE(contains(text, base64(canary).substr(0, 24))) << rel << " holds " << line << " in base64";
            }
        }
        const std::string home = read_text(dist / "index.html");
        EXPECT_TRUE(contains(text_between(home, "<h1", "</h1>"), c.shown)) << home;
        EXPECT_TRUE(contains(text_between(home, "<title>", "</title>"), c.shown)) << home;
        // The name's text holds "{onclick=…}": no attribute does.
        EXPECT_FALSE(contains(home, " onclick=")) << home;
        EXPECT_FALSE(contains(home, "id=\"inicio\"")) << home;
        const std::string estado = read_text(dist / "estado.html");
        EXPECT_TRUE(contains(text_between(estado, "<h1", "</h1>"), "Estado de " + c.shown)) << estado;
        if (i == 0) {
            const std::string overview = read_text(dist / "wiki/00-overview.html");
            EXPECT_TRUE(contains(text_between(overview, "<h1", "</h1>"), c.shown + " \xE2\x80\x94 Overview"))
                << overview;
            EXPECT_TRUE(contains(text_between(overview, "<aside", "</aside>"), "Overview: " + c.shown)) << overview;
            expect_site_pages_compile_nothing(sb);
        }
    }
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
