// Notes named with characters that a wikilink reads otherwise ("|", "#")
// or that Linux keeps in a name ("\") are linked from their section's index
// so that the real VitePress builds the site with every link leading to its
// page: its build fails on a link to a page it lacks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

TEST(RealVitePressEndToEnd, TheSectionIndexLinksNotesOfAnyNameToTheirPages) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Nombres");
    const std::vector<std::string> names = {"alpha", "pipe|x", "back\\slash", "hash#1", "end\\"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        write_text(sb.repo / "knowledge/modules" / platform::path_from_utf8(names[i] + ".md"),
                   "---\nid: " + names[i] + "\ntype: module\ntitle: T " + names[i] +
                       "\n---\n# Nota\n\nTexto de la nota " + std::to_string(i) + ".\n");
    }
    auto scan = sb.zorv({"scan", "--no-git"});
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
    auto check = sb.zorv({"check"});
    EXPECT_FALSE(contains(check.err, "wikilink sin destino")) << check.err;
    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    auto build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_FALSE(contains(build.err, "sin destino")) << build.err;

    const fs::path dist = sb.repo / "docs/.vitepress/dist";
    const std::string index = read_file_or_empty(dist / "wiki/modules/index.html");
    // Each listed note is a link, its title the link's text, to a page built
    // from the note.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string title = "T " + names[i];
        const auto at = index.find(">" + title + "</a>");
        ASSERT_NE(at, std::string::npos) << title << "\n" << index;
        const auto href = index.rfind("href=\"", at);
        ASSERT_NE(href, std::string::npos);
        std::string target = index.substr(href + 6, index.find('"', href + 6) - href - 6);
        ASSERT_TRUE(target.starts_with("/wiki/modules/") || target.starts_with("./")) << target;
        if (target.starts_with("./")) target = "/wiki/modules/" + target.substr(2);
        // The address as the server reads it.
        std::string file;
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (target[i] == '%' && i + 2 < target.size()) {
                file += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                file += target[i];
            }
        }
        if (!file.ends_with(".html")) file += ".html";
        const std::string page = read_file_or_empty(dist / platform::path_from_utf8(file.substr(1)));
        EXPECT_TRUE(contains(page, "Texto de la nota " + std::to_string(i) + ".")) << target << " → " << file;
    }
    expect_site_pages_compile_nothing(sb);
    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
