// Cited sources that another program holds open without sharing them, as
// virus scanners and sync clients do: there, but unreadable.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knowledge/knowledge.hpp"
#include "knowledge/validate.hpp"
#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "tests/support/project_fixture.hpp"

namespace zorv::knowledge {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;

// Opens `path` for reading with no sharing, as a program that locks it does.
HANDLE hold_without_sharing(const fs::path& path) {
    fs::path whole = path;
    whole.make_preferred();
    const std::wstring name = L"\\\\?\\" + whole.wstring();
    return ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(CitedSourcesWindows, AFileHeldWithoutSharingIsUnreadableNotGone) {
    ProjectFixture fx;
    auto project = fx.open();
    const std::string shallow = "src/módulo.py";
    const std::string deep = "src/" + std::string(120, 'x') + "/" + std::string(120, 'y') + "/año_ñ.py";
    // Named through UTF-8 (a std::string would be read in the ANSI code page).
    testing::write_text(fx.root / platform::path_from_utf8(shallow), "uno\ndos\n");
    testing::write_text(fx.root / platform::path_from_utf8(deep), "uno\ndos\n");
    ASSERT_GT(platform::utf8_of(fx.root / platform::path_from_utf8(deep)).size(), 260u);

    const HANDLE shallow_lock = hold_without_sharing(fx.root / platform::path_from_utf8(shallow));
    const HANDLE deep_lock = hold_without_sharing(fx.root / platform::path_from_utf8(deep));
    ASSERT_NE(shallow_lock, INVALID_HANDLE_VALUE);
    ASSERT_NE(deep_lock, INVALID_HANDLE_VALUE);
    const std::string reason = platform::IoError(ERROR_SHARING_VIOLATION).message();

    const std::vector<std::string> sources = {shallow, deep, "src/nada.py"};
    const auto held = hash_cited_sources(project, sources);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0], (SourceHash{SourceHash::Kind::unreadable, reason}));
    EXPECT_EQ(held[1], (SourceHash{SourceHash::Kind::unreadable, reason}));
    EXPECT_EQ(held[2], SourceHash{});
    EXPECT_EQ(hash_cited_source(project, shallow), held[0]);

    // The note's ranges cannot be told: warnings that say why, no error.
    const std::string text = "---\nid: m\ntype: module\nsources: [" + shallow + ":1-2, " + deep + ":9]\n---\n";
    const auto issues = lint_note(fx.root / "knowledge/m.md", text, fx.root);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].severity, IssueSeverity::Warning);
    EXPECT_EQ(issues[0].message, "no se pudo leer la evidencia " + shallow + ":1-2: " + reason);
    EXPECT_EQ(issues[1].severity, IssueSeverity::Warning);
    EXPECT_EQ(issues[1].message, "no se pudo leer la evidencia " + deep + ":9: " + reason);

    // Let go, they read as before.
    ::CloseHandle(shallow_lock);
    ::CloseHandle(deep_lock);
    const auto released = hash_cited_sources(project, sources);
    EXPECT_EQ(released[0].kind, SourceHash::Kind::hashed);
    EXPECT_EQ(released[1].kind, SourceHash::Kind::hashed);
    EXPECT_EQ(released[0].text, released[1].text);
    const auto fitting = lint_note(fx.root / "knowledge/m.md", text, fx.root);
    ASSERT_EQ(fitting.size(), 1u);
    EXPECT_EQ(fitting[0].message, "evidencia fuera de rango: " + deep + ":9 (el archivo tiene 2 líneas)");
}

}  // namespace
}  // namespace zorv::knowledge
