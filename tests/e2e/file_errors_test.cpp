// Files the commands read, spoilt the ways a repository or a per-user folder
// can be (a FIFO, a folder, a file without read permission, bytes that are not
// UTF-8, a link to a text that is no such file): the command fails with its
// Spanish message naming the file, whatever the system's own text below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

enum class Spoil { fifo, folder, unreadable, not_utf8, link_to_text };

// Where a case's file lives.
enum class Place { repo, area, config };

struct FileCase {
    Place place;
    const char* file;  // relative to its place
    std::vector<std::string> command;
    std::vector<Spoil> spoils;
};

constexpr Spoil kAll[] = {Spoil::fifo, Spoil::folder, Spoil::unreadable, Spoil::not_utf8};

const std::vector<FileCase>& cases() {
    static const std::vector<FileCase> table = {
        {Place::repo, "AGENTS.md", {"scan"}, {std::begin(kAll), std::end(kAll)}},
        {Place::repo, "llms.txt", {"site", "sync"}, {std::begin(kAll), std::end(kAll)}},
        {Place::repo, "docs/index.md", {"site", "sync"}, {std::begin(kAll), std::end(kAll)}},
        {Place::repo,
         "docs/.vitepress/sidebar.generated.json",
         {"site", "sync"},
         {Spoil::fifo, Spoil::folder, Spoil::unreadable}},
        // A folder by that name holds no project (the search goes on upwards).
        {Place::repo, "velmora-doc.toml", {"status"}, {Spoil::fifo, Spoil::unreadable, Spoil::not_utf8}},
        // A spec.md that is not a file is no capability; one that cannot be read fails.
        {Place::repo, "openspec/specs/auth/spec.md", {"spec", "status"}, {Spoil::unreadable, Spoil::not_utf8}},
        // A folder or FIFO in its place is no inventory ("no hay inventario").
        {Place::area, "inventory.json", {"plan"}, {Spoil::unreadable, Spoil::not_utf8}},
        // A state.json that is not a file loads as a fresh state; saving over a folder fails.
        {Place::area, "state.json", {"status"}, {Spoil::unreadable, Spoil::not_utf8, Spoil::link_to_text}},
        {Place::area, "state.json", {"sync"}, {Spoil::folder}},
        {Place::area, "tasks/T-002.md", {"task", "show", "T-002"}, {std::begin(kAll), std::end(kAll)}},
        // An entry by the task's name that is not a file is no task ("la tarea T-002 no existe").
        {Place::area, "tasks/T-002.md", {"task", "done", "T-002"}, {Spoil::unreadable, Spoil::not_utf8}},
        {Place::area, "tasks/T-002.md", {"inspect"}, {std::begin(kAll), std::end(kAll)}},
        // A registry that is not a file reads as an empty one.
        {Place::config, "registry.toml", {"projects", "list"}, {Spoil::unreadable, Spoil::not_utf8}},
    };
    return table;
}

std::string spoil_name(Spoil spoil) {
    switch (spoil) {
        case Spoil::fifo: return "fifo";
        case Spoil::folder: return "folder";
        case Spoil::unreadable: return "unreadable";
        case Spoil::not_utf8: return "not_utf8";
        case Spoil::link_to_text: return "link_to_text";
    }
    return "";
}

class FileErrorsEndToEnd : public ::testing::TestWithParam<Spoil> {
protected:
    void SetUp() override {
        write_text(sb.repo / "src/main.cpp", "int main() { return 0; }\n");
        write_text(sb.repo / "openspec/specs/auth/spec.md",
                   "# Auth\n\n## Purpose\nx\n\n## Requirements\n### Requirement: Login\nThe system SHALL log in.\n\n"
                   "#### Scenario: ok\n- **WHEN** a\n- **THEN** b\n");
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"init", "--yes"}, std::vector<std::string>{"scan"},
              std::vector<std::string>{"plan"}, std::vector<std::string>{"site", "sync"}}) {
            const auto r = sb.zorv(step);
            ASSERT_EQ(r.exit_code, 0) << step[0] << ": " << r.err;
        }
        for (const auto& entry : fs::directory_iterator(sb.config / "projects")) area = entry.path();
        ASSERT_TRUE(fs::exists(area / "tasks/T-002.md"));
        // A state to spoil.
        ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
        ASSERT_TRUE(fs::exists(area / "state.json"));
    }

    fs::path path_of(const FileCase& c) const {
        const fs::path rel = platform::path_from_utf8(c.file);
        switch (c.place) {
            case Place::repo: return sb.repo / rel;
            case Place::area: return area / rel;
            case Place::config: return sb.config / rel;
        }
        return {};
    }

    // How the message names the file: a repository file by its root-relative
    // path (the configuration by its whole path, which ends so), a per-user
    // file by its whole path.
    std::string shown(const FileCase& c) const {
        std::string text = c.place == Place::repo ? std::string(c.file) : platform::utf8_of(path_of(c));
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    }

    // Puts the spoilt file in place of `path`; false when this system cannot
    // (the reason then goes to `why`).
    bool spoil(const fs::path& path, Spoil how, std::string& why) {
        fs::remove_all(path);
        switch (how) {
            case Spoil::fifo: why = kNoFifos; return make_fifo(path);
            case Spoil::folder: fs::create_directories(path / "dentro"); return true;
            case Spoil::unreadable:
                write_text(path, "x\n");
                why = kNoAccessDenial;
                return deny_access(path);
            case Spoil::not_utf8: write_text(path, "# \xff\xfe\x80\n"); return true;
            case Spoil::link_to_text:
                write_text(sb.root() / "texto.txt", "hola\n");
                why = kNoSymlinks;
                return make_symlink(sb.root() / "texto.txt", path);
        }
        return false;
    }

    Sandbox sb;
    fs::path area;
};

TEST_P(FileErrorsEndToEnd, TheMessageNamesTheFile) {
    const Spoil how = GetParam();
    int ran = 0;
    std::string why;
    for (const FileCase& c : cases()) {
        if (std::find(c.spoils.begin(), c.spoils.end(), how) == c.spoils.end()) continue;
        const fs::path path = path_of(c);
        const std::string before = read_text(path);
        if (!spoil(path, how, why)) {
            fs::remove_all(path);
            write_text(path, before);
            continue;
        }
        ++ran;
        const auto r = sb.zorv(c.command);
        const std::string where = std::string(c.file) + " / " + c.command[0];
        EXPECT_EQ(r.exit_code, 1) << where << ": " << r.err;
        // Compared with "/" for every separator: on Windows a whole path shows "\\".
        std::string first = r.err.substr(0, r.err.find('\n'));
        std::replace(first.begin(), first.end(), '\\', '/');
        EXPECT_TRUE(first.starts_with("Error: ")) << where << ": " << r.err;
        EXPECT_TRUE(contains(first, shown(c))) << where << ": " << r.err;
        EXPECT_FALSE(contains(r.err, "falta velmora-doc.toml")) << where << ": " << r.err;
        if (how == Spoil::fifo) {
            EXPECT_TRUE(contains(r.err, "no es un archivo regular")) << where << ": " << r.err;
        }

        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(path);
        write_text(path, before);
    }
    if (ran == 0) skip_test(why);
}

INSTANTIATE_TEST_SUITE_P(EverySpoil, FileErrorsEndToEnd,
                         ::testing::Values(Spoil::fifo, Spoil::folder, Spoil::unreadable, Spoil::not_utf8,
                                           Spoil::link_to_text),
                         [](const ::testing::TestParamInfo<Spoil>& info) { return spoil_name(info.param); });

}  // namespace
}  // namespace zorv::testing
