/*
 * Sets up sandboxes for end-to-end tests that install VitePress through the real npm, and judges
 * what the site build makes of them. A plain site project points npm at a shared cache and the
 * caller's registry and proxy settings. It then starts from a hard-linked copy of one VitePress
 * installation, which a locked `zorv site setup` makes once per build folder, beside the zorv
 * binary. The checks run outside programs in the sandbox: node with tests/support/vue_oracle.mjs
 * reads the pages, and python3 with tests/support/canaries.py plants canaries and then checks
 * them. Failures are gtest assertions, so an ASSERT ends only the helper it stands in, and callers
 * wrap helpers in ASSERT_NO_FATAL_FAILURE.
 */
#include "tests/support/real_npm.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <system_error>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/project_fixture.hpp"

extern char** environ;

namespace zorv::testing {

void use_real_npm(Sandbox& sb) {
    // The cache sits beside the zorv binary, so every sandbox of one build folder shares it;
    // prefer_offline lets npm take cached packages without checking the registry again.
    sb.env["npm_config_cache"] = (zorv_binary().parent_path() / "npm-cache").string();
    sb.env["npm_config_update_notifier"] = "false";
    sb.env["npm_config_prefer_offline"] = "true";
    // Copies the caller's npm_config_* and proxy variables, matched in any letter case but kept
    // under their own spelling; emplace never replaces a key sb.env already holds, so the three
    // settings above and whatever the test set win over the environment.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        std::string key = entry.substr(0, eq);
        std::string lower;
        for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("npm_config_", 0) == 0 || lower == "http_proxy" || lower == "https_proxy" ||
            lower == "no_proxy") {
            sb.env.emplace(key, entry.substr(eq + 1));
        }
    }
}

namespace {

// The VitePress installation the plain site projects start from: made once
// per build folder by a real `zorv site setup` (its per-user folder
// vitepress-shared beside the built zorv), under a lock, since ctest runs
// tests side by side. Empty when it could not be made (the test then
// installs VitePress itself).
fs::path shared_vitepress(const Sandbox& sb) {
    const fs::path home = zorv_binary().parent_path() / "vitepress-shared";
    const fs::path done = home / "installed";
    const std::string lock_path = home.string() + ".lock";
    // flock on a lock file beside the folder makes parallel ctest processes wait for one another;
    // the lock ends with close, and O_CLOEXEC keeps the descriptor out of the setup child process.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // When the lock cannot be taken the caller gets an empty path and installs VitePress on its
    // own.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        return {};
    }
    // The marker is written only after a setup that exits with 0, so a folder without it is a
    // half-made install and is cleared before trying again; a failed attempt leaves no marker, and
    // the next test to take the lock tries once more.
    if (!fs::is_regular_file(done)) {
        std::error_code ignored;
        fs::remove_all(home, ignored);
        fs::create_directories(home, ignored);
        // The sandbox's environment already carries the npm settings (use_real_npm runs first),
        // with the per-user folder moved to the shared one, so setup installs into home/vitepress.
        std::map<std::string, std::string> env = sb.env;
        env["VELMORA_DOC_CONFIG_DIR"] = home.string();
        const RunResult setup = run_command({zorv_binary().string(), "site", "setup"}, home, env);
        if (setup.exit_code == 0) {
            write_text(done, setup.out);
        } else {
            std::cout << "[ real VitePress ] the shared installation failed:\n" << setup.out << setup.err;
        }
    }
    ::close(lock);
    // Empty when setup failed, so each test then installs VitePress itself.
    return fs::is_regular_file(done) ? home / "vitepress" : fs::path();
}

// Puts a copy of the shared installation where `zorv site setup` installs
// for `sb`: its files linked, not copied (the build only reads them), and
// the files npm writes on every install its own, so that no test's npm
// writes into another's. The test's own `zorv site setup` then runs npm,
// which finds VitePress installed. Nothing when the copy cannot be made.
void seed_vitepress(const Sandbox& sb) {
    const fs::path shared = shared_vitepress(sb);
    if (shared.empty()) return;
    const fs::path target = sb.config / "vitepress";
    fs::create_directories(sb.config);
    // cp -l makes hard links, so the copy costs neither disk space nor time, but a file written in
    // place in the copy would change the shared one too.
    const RunResult linked = run_command({"cp", "-R", "-l", shared.string(), target.string()}, sb.root());
    std::error_code failed;
    // These three files are removed and copied again so that they become private files, and npm
    // writing them here leaves the shared inodes alone. The loop stops at the first error and does
    // nothing if cp failed.
    for (const char* own : {"package.json", "package-lock.json", "node_modules/.package-lock.json"}) {
        if (linked.exit_code != 0 || failed) break;
        if (!fs::exists(shared / own)) continue;
        fs::remove(target / own, failed);
        if (!failed) fs::copy_file(shared / own, target / own, failed);
    }
    // A half-made copy is removed so that the test's own setup installs from scratch instead of
    // over it.
    if (linked.exit_code != 0 || failed) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        std::cout << "[ real VitePress ] no copy of the shared installation: " << linked.err << failed.message()
                  << "\n";
    }
}

}  // namespace

void make_plain_site_project(Sandbox& sb, const std::string& title) {
    // use_real_npm comes first because shared_vitepress hands sb.env to the shared setup.
    use_real_npm(sb);
    make_project(sb.repo, "7e7e7e80-0000-4000-8000-000000000000", title);
    // A configuration that sets only the title, so the built site differs from VitePress's
    // defaults only by what the build adds.
    write_text(sb.repo / "docs/.vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\nexport default defineConfig({ title: '" + title + "' })\n");
    write_text(sb.repo / "docs/index.md", "# " + title + "\n");
    seed_vitepress(sb);
}

void refuse_a_word_in_markdown(const Sandbox& sb, const std::string& title) {
    // A markdown-it core rule runs on the whole source of each page VitePress renders, and
    // throwing there fails the build. A page whose source begins with "<pre v-pre>" passes even
    // when it holds the word.
    const std::string markdown =
        "markdown: { config(md) {\n"
        "  md.core.ruler.push('rompe', (state) => {\n"
        "    if (state.src.includes('ROMPE-AQUI') && !state.src.startsWith('<pre v-pre>'))\n"
        "      throw new Error('palabra prohibida')\n"
        "  })\n"
        "} }";
    // Overwrites the whole configuration, so it keeps the same title as make_plain_site_project
    // wrote and adds this hook.
    write_text(sb.repo / "docs/.vitepress/config.mts",
               "import { defineConfig } from 'vitepress'\n\nexport default defineConfig({ title: '" + title + "', " +
                   markdown + " })\n");
}

void expect_site_pages_compile_nothing(const Sandbox& sb, const std::string& waiting) {
    const auto began = std::chrono::steady_clock::now();
    const fs::path docs = sb.repo / "docs";
    // The oracle's arguments, in order: an optional --except list, the node_modules of the real
    // install, the docs folder, then page paths relative to docs.
    std::vector<std::string> argv = {"node", std::string(ZORV_SOURCE_DIR) + "/tests/support/vue_oracle.mjs"};
    if (!waiting.empty()) argv.insert(argv.end(), {"--except", waiting});
    argv.insert(argv.end(), {(sb.config / "vitepress/node_modules").string(), docs.string()});
    // Where the page arguments begin, so the assertion below can tell whether any page was found.
    const std::size_t first_page = argv.size();
    for (const char* page : {"index.md", "estado.md", "hallazgos.md", "preguntas.md"})
        if (fs::is_regular_file(docs / page)) argv.push_back(page);
    // Each folder's pages are sorted so the oracle reads and reports them in the same order on
    // every run.
    for (const char* folder : {"wiki", "specs"}) {
        if (!fs::is_directory(docs / folder)) continue;
        std::vector<std::string> pages;
        for (const auto& entry : fs::recursive_directory_iterator(docs / folder))
            if (entry.is_regular_file() && entry.path().extension() == ".md")
                pages.push_back(entry.path().lexically_relative(docs).generic_string());
        std::sort(pages.begin(), pages.end());
        argv.insert(argv.end(), pages.begin(), pages.end());
    }
    // ASSERT returns from this function at once, and the caller sees a fatal failure.
    ASSERT_GT(argv.size(), first_page) << "no page of the site in " << docs;
    const RunResult judged = sb.run(argv);
    EXPECT_EQ(judged.exit_code, 0) << "pages the build would compile or keep as markup:\n" << judged.out << judged.err;
    // Its lines: one per finding and per page Vue cannot parse, then the counts.
    for (std::size_t at = 0, end; (end = judged.out.find('\n', at)) != std::string::npos; at = end + 1) {
        // Echoes only the oracle's count lines and its unparsable pages; the findings themselves
        // appear in the failure message above.
        const std::string line = judged.out.substr(at, end - at);
        if (line.starts_with("vue-oracle: ") || line.find("\tunparsable\t") != std::string::npos)
            std::cout << "[ vue oracle ] " << line << "\n";
    }
    std::cout << fmt::format("[ vue oracle ] {:.1f} s\n",
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

namespace {

const std::string& canaries_script() {
    // Built once, on the first call, from the source folder compiled into the tests.
    static const std::string script = std::string(ZORV_SOURCE_DIR) + "/tests/support/canaries.py";
    return script;
}

}  // namespace

void plant_canaries(const Sandbox& sb) {
    // The arguments of canaries.py plant, in order: the record of planted texts, the path the .js
    // canary writes when it is loaded, then the folder above the project, the project root, docs
    // and docs/public. expect_canaries_untouched reads the same record.
    const RunResult planted = sb.run({"python3", canaries_script(), "plant", (sb.root() / "canaries.json").string(),
                                      (sb.root() / "canary-marker").string(), sb.root().string(), sb.repo.string(),
                                      (sb.repo / "docs").string(), (sb.repo / "docs/public").string()});
    // A failed planting is fatal, because judging a build against canaries that are not in place
    // would prove nothing.
    ASSERT_EQ(planted.exit_code, 0) << planted.out << planted.err;
}

void expect_canaries_untouched(const Sandbox& sb, const RunResult& build, bool build_must_succeed) {
    const auto began = std::chrono::steady_clock::now();
    // "-" in place of the exit code tells the script to judge only what the build read or ran, for
    // a build that is expected to fail.
    const RunResult checked =
        sb.run({"python3", canaries_script(), "check", (sb.root() / "canaries.json").string(), sb.repo.string(),
                (sb.repo / "docs").string(), build_must_succeed ? std::to_string(build.exit_code) : "-"});
    EXPECT_EQ(checked.exit_code, 0) << "the build read, ran or left out what it must not:\n"
                                    << checked.out << checked.err << "\nzorv site build:\n"
                                    << build.out << build.err;
    // rfind takes the last summary line; when no newline follows it, the substring runs to the end
    // of the output.
    const std::size_t last = checked.out.rfind("canaries: ");
    if (last != std::string::npos)
        std::cout << fmt::format("[ canaries ] {} ({:.1f} s)\n",
                                 checked.out.substr(last, checked.out.find('\n', last) - last),
                                 std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

void build_site_among_canaries(const Sandbox& sb, RunResult& build) {
    const RunResult setup = sb.zorv({"site", "setup"});
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    // The wrap is needed because an ASSERT inside plant_canaries returns only from that function;
    // without it the build would run with no canaries.
    ASSERT_NO_FATAL_FAILURE(plant_canaries(sb));
    // build is filled before the assertion, so the caller still sees the output of a failed build.
    build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    expect_canaries_untouched(sb, build);
}

void build_site_among_canaries(const Sandbox& sb) {
    RunResult build;
    build_site_among_canaries(sb, build);
}

void end_real_build(Sandbox& sb, std::chrono::steady_clock::time_point began) {
    std::error_code ignored;
    // Errors are ignored, since a folder that is already gone is fine here.
    fs::remove_all(sb.config / "vitepress", ignored);
    // duration_cast truncates to whole seconds.
    std::cout << "[ real VitePress ] "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
              << " s: setup and build\n";
}

}  // namespace zorv::testing
