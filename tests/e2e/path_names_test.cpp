// Folder and note names beyond ASCII, and note paths longer than the classic
// 260 characters of Windows: every command reads, names, stores and links
// them as they are. On Windows a UTF-8 text turned into a path through the
// ANSI code page comes out as "mÃ³dulo", and the C runtime's folder listings
// stop at 260 characters.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/tree_removal.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;

// Writes a file at any depth (the test helpers' streams stop at 260
// characters on Windows).
void write_deep(const fs::path& path, std::string_view text) {
    platform::create_folders(path.parent_path());
    platform::atomic_write(path, text);
}

bool is_deep_file(const fs::path& path) { return platform::file_status_or_missing(path).is_regular(); }

// Every file below `folder` whose text holds `part`, as "/"-joined relative paths.
void files_holding(const fs::path& folder, const std::string& rel, std::string_view part,
                   std::vector<std::string>& out) {
    for (const auto& name : platform::list_folder_sorted(folder)) {
        const fs::path path = folder / path_from_utf8(name);
        const std::string path_rel = rel.empty() ? name : rel + "/" + name;
        const auto status = platform::file_status_or_missing(path, platform::Links::no_follow);
        if (status.is_folder()) {
            files_holding(path, path_rel, part, out);
        } else if (status.is_regular() && platform::read_file(path).find(part) != std::string::npos) {
            out.push_back(path_rel);
        }
    }
}

// The note name of the tests as the ANSI code page makes it of UTF-8 bytes,
// as such and percent-encoded for a link.
constexpr std::string_view kMangled =
    "m\xC3\x83\xC2\xB3"
    "dulo";
constexpr std::string_view kMangledLink = "m%C3%83%C2%B3dulo";

TEST(PathNamesEndToEnd, AccentedProjectFolderAndNoteNamesThroughEveryCommand) {
    Sandbox sb;
    const fs::path repo = sb.repo / path_from_utf8("proyecto ñandú");
    const std::string note = "knowledge/modules/módulo.md";
    write_deep(repo / "src/a.py", "print('hola')\n");
    write_deep(repo / path_from_utf8(note),
               "---\nid: modulo\ntype: module\nstatus: draft\nsources: [src/a.py:1]\n---\n# Módulo\n\nTexto.\n");

    auto init = sb.zorv({"init", "--yes"}, repo);
    ASSERT_EQ(init.exit_code, 0) << init.err;
    auto scan = sb.zorv({"scan", "--no-git"}, repo);
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
    auto first = sb.zorv({"sync"}, repo);  // records what each note cites
    ASSERT_EQ(first.exit_code, 0) << first.err;
    write_deep(repo / "src/a.py", "print('adiós')\n");

    auto sync = sb.zorv({"sync"}, repo);
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    EXPECT_TRUE(contains(sync.out, "stale: " + note)) << sync.out;
    EXPECT_TRUE(contains(platform::read_file(repo / path_from_utf8(note)), "status: stale\n"));

    auto status = sb.zorv({"status"}, repo);
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_TRUE(contains(status.out, note)) << status.out;

    auto report = sb.zorv({"report"}, repo);
    EXPECT_EQ(report.exit_code, 0) << report.err;
    auto site = sb.zorv({"site", "sync"}, repo);
    EXPECT_EQ(site.exit_code, 0) << site.err;
    EXPECT_TRUE(is_deep_file(repo / path_from_utf8("docs/wiki/modules/módulo.md")));

    // The state records the note by its name, and no output or file holds the
    // name mangled, as such or in a link.
    std::vector<std::string> recorded;
    files_holding(sb.config, "", "\"" + note + "\"", recorded);
    EXPECT_FALSE(recorded.empty()) << "state.json sin " << note;
    for (const auto part : {kMangled, kMangledLink}) {
        std::vector<std::string> mangled;
        files_holding(repo, "", part, mangled);
        files_holding(sb.config, "", part, mangled);
        EXPECT_TRUE(mangled.empty()) << part << " en " << ::testing::PrintToString(mangled);
        for (const auto* out : {&scan.out, &sync.out, &status.out, &report.out, &site.out}) {
            EXPECT_FALSE(contains(*out, std::string(part))) << *out;
        }
    }
}

TEST(PathNamesEndToEnd, NotePathsLongerThan260Characters) {
    Sandbox sb;
    // Four folders of 50 characters: the note's path passes 230 characters
    // below the repository, its copy's whole path 260, while the names of
    // the files the site's build writes for its page stay within 255 bytes
    // (a longer one would serve it under a short name).
    std::string rel = "knowledge/modules";
    for (char c : std::string("abcd")) rel += "/" + std::string(49, c) + "1";
    rel += "/nota-profunda.md";
    ASSERT_GT(rel.size(), 230u);
    write_deep(sb.repo / "src/a.py", "print('hola')\n");
    write_deep(sb.repo / path_from_utf8(rel),
               "---\nid: profunda\ntype: module\nstatus: draft\nsources: [src/a.py:1]\n---\n# Profunda\n\nTexto.\n");

    ASSERT_EQ(sb.zorv({"init", "--yes"}).exit_code, 0);
    auto scan = sb.zorv({"scan", "--no-git"});
    ASSERT_EQ(scan.exit_code, 0) << scan.err;

    auto check = sb.zorv({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_TRUE(contains(check.out, "check: 0 errores")) << check.out;

    const fs::path copy = sb.repo / "docs/wiki" / path_from_utf8(rel.substr(std::string("knowledge/").size()));
    ASSERT_GT(platform::utf8_of(copy).size(), 260u);
    for (int run = 0; run < 2; ++run) {  // a first copy, then a rerun over it
        auto site = sb.zorv({"site", "sync"});
        EXPECT_EQ(site.exit_code, 0) << site.err;
        EXPECT_TRUE(is_deep_file(copy)) << run;
    }

    // The note gone, its copy and the folders on its way are pruned.
    platform::remove_tree(sb.repo / "knowledge/modules/" / path_from_utf8(std::string(49, 'a') + "1"));
    auto pruned = sb.zorv({"site", "sync"});
    EXPECT_EQ(pruned.exit_code, 0) << pruned.err;
    EXPECT_FALSE(
        platform::file_status_or_missing(sb.repo / "docs/wiki/modules" / path_from_utf8(std::string(49, 'a') + "1"))
            .exists());
}

}  // namespace
}  // namespace zorv::testing
