/*
 * Checks file_status and file_status_or_missing against a temporary tree holding each kind of
 * entry, and checks that UTF-8 path names survive conversion both ways.
 */
#include "platform/file_status.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileStatusTest, TellsWhatEachPathIs) {
    testing::TempDir tmp;
    const fs::path root = tmp.path();
    std::ofstream(root / "file.txt") << "12345";
    fs::create_directory(root / "folder");
    std::error_code ec;
    // Making a link can fail where the system refuses links to the process; the error code is
    // caught so the link cases are skipped instead of failing.
    fs::create_symlink("file.txt", root / "link", ec);
    const bool links = !ec && fs::is_symlink(fs::symlink_status(root / "link"));
    if (links) fs::create_symlink("nowhere", root / "dangling");

    struct Case {
        const char* name;
        Links links;
        FileKind kind;
        bool needs_links;
    };
    const Case cases[] = {
        {"file.txt", Links::follow, FileKind::regular, false},
        {"folder", Links::no_follow, FileKind::folder, false},
        {"absent", Links::follow, FileKind::missing, false},
        {"file.txt/below", Links::follow, FileKind::missing, false},
        {"link", Links::follow, FileKind::regular, true},
        {"link", Links::no_follow, FileKind::link, true},
        {"dangling", Links::follow, FileKind::missing, true},
        {"dangling", Links::no_follow, FileKind::link, true},
    };
    for (const auto& c : cases) {
        if (c.needs_links && !links) continue;
        SCOPED_TRACE(c.name);
        // Each case must give the same kind from both functions, since none of these paths fails
        // for a reason other than absence.
        EXPECT_EQ(file_status(root / c.name, c.links).kind, c.kind);
        EXPECT_EQ(file_status_or_missing(root / c.name, c.links).kind, c.kind);
    }
    auto status = file_status(root / "file.txt");
    // Five, from the five characters of "12345" written at the start.
    EXPECT_EQ(status.size, 5u);
    EXPECT_GT(status.modified_seconds, 0);
}

TEST(PathTextTest, KeepsUtf8NamesWhole) {
    // The name has several components and non-ASCII letters; each conversion must give back the
    // same text or the same path.
    const std::string name = "carpeta/año/ñandú.md";
    fs::path path = path_from_utf8(name);
    EXPECT_EQ(generic_utf8_of(path), name);
    EXPECT_EQ(generic_utf8_of(path.filename()), "ñandú.md");
    EXPECT_EQ(path_from_utf8(utf8_of(path)), path);
}

}  // namespace
}  // namespace zorv::platform
