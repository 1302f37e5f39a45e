/*
 * Tests the spec.md grammar, the task box counter and the folder walk. Grammar cases run through
 * parse_requirements with the capability name `auth` and compare the purpose and the full
 * requirement list. The detect_openspec tests cover an absent or empty-looking tree, byte-order
 * sorting with case-distinct names, skipping of every kind of link, failure on a spec.md that is
 * not UTF-8, and failure on a folder that cannot be listed. Tests that need case-distinct names,
 * links or access denial skip themselves where the file system lacks them.
 */
#include "openspec/tree.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::openspec {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// One grammar case: its label, the spec.md text, and the expected purpose and requirements.
struct GrammarCase {
    const char* name;
    std::string text;
    std::optional<std::string> purpose;
    std::vector<Requirement> requirements;
};

// The capability name is `auth`, so every id starts with `auth/`. Near-miss headings fail because
// of a missing space, a colon after the word or a third `#`. A body line under a later `## `
// heading still joins the open scenario, because `## ` only switches the purpose. The CRLF case
// ends without a newline, yet its last line `z` still gains one.
TEST(ParseRequirements, Grammar) {
    // clang-format off
    const GrammarCase cases[] = {
        {"the documented example",
         "## Purpose\nHandles sign-in.\n\n## Requirements\n### Requirement: User Login\n"
         "The system SHALL check passwords.\n#### Scenario: Wrong password\n- WHEN the password is wrong\n",
         "Handles sign-in.",
         {{"auth/user-login", "User Login", "The system SHALL check passwords.\n",
           {{"Wrong password", "- WHEN the password is wrong\n"}}}}},
        {"purpose headings in any ASCII case", "## purpose\nuno\n## PURPOSE\ndos\n", "uno\ndos", {}},
        {"near-miss purpose headings",
         "##Purpose\na\n## Purpose:\nb\n### Purpose\nc\n## Other\nd\n", std::nullopt, {}},
        {"a sub-heading inside the purpose is left out, inner blank lines kept",
         "## Purpose\n\n\nuno\n### Background\n\n  dos\n\n", "uno\n\n  dos", {}},
        {"empty title", "### Requirement:\ntexto\n", std::nullopt, {{"auth/", "", "texto\n", {}}}},
        {"headers are exact and case-sensitive",
         "### Requirement: A\n### requirement: X\n###Requirement: Y\n#### scenario: Z\n", std::nullopt,
         {{"auth/a", "A", "### requirement: X\n###Requirement: Y\n#### scenario: Z\n", {}}}},
        {"a scenario before any requirement vanishes with its lines",
         "#### Scenario: huérfano\n- WHEN x\n### Requirement: B\n", std::nullopt, {{"auth/b", "B", "", {}}}},
        {"lines under a later ## heading join the open scenario",
         "### Requirement: C\ncuerpo\n#### Scenario: S\n- THEN y\n## Notes\nnota\n", std::nullopt,
         {{"auth/c", "C", "cuerpo\n", {{"S", "- THEN y\nnota\n"}}}}},
        {"a header followed by a scenario has an empty text; scenarios close at the next requirement",
         "### Requirement: D\n#### Scenario: S1\n#### Scenario:\nx\n### Requirement: D\n", std::nullopt,
         {{"auth/d", "D", "", {{"S1", ""}, {"", "x\n"}}}, {"auth/d", "D", "", {}}}},
        {"CRLF line endings", "## Purpose\r\nP\r\n## Requirements\r\n### Requirement: E\r\n  sangría\r\n\r\n#### Scenario: S\r\nz",
         "P", {{"auth/e", "E", "  sangría\n\n", {{"S", "z\n"}}}}},
        {"non-ASCII white space around headers and titles",
         "\u3000## \u00A0Purpose\u2003\nP\n## Requirements\n\u00A0### Requirement:\u2002Ñandú Login\u00A0\nx\n", "P",
         {{"auth/Ñandú-login", "Ñandú Login", "x\n", {}}}},
        {"a body line under the purpose also joins the open requirement",
         "### Requirement: F\n## Purpose\nambos\n", "ambos", {{"auth/f", "F", "ambos\n", {}}}},
        {"empty text", "", std::nullopt, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Only name, purpose and requirements are compared; the path is not.
        auto cap = parse_requirements("auth", "specs/auth/spec.md", c.text);
        EXPECT_EQ(cap.name, "auth") << c.name;
        EXPECT_EQ(cap.purpose, c.purpose) << c.name;
        EXPECT_EQ(cap.requirements, c.requirements) << c.name;
    }
}

TEST(CountTasks, OnlyExactCheckboxes) {
    struct Case {
        const char* text;
        TaskCounts counts;
    };
    // First row traced: `- [x] a` and the indented `- [X] b` are done. `- [ ] c` and the final `-
    // [ ]` with no newline are open. `* [x]` and `-[x]` miss the exact prefix, which gives 2 of 4.
    const Case cases[] = {
        {"- [x] a\n  - [X] b\n- [ ] c\n* [x] d\n-[x] e\n- [ ]", {2, 4}},
        {"\t- [x]\r\n\u00A0- [ ] uno\r\n", {1, 2}},
        {"- [-] a\n- [xx] b\n-  [x] c\n+ [ ] d\n- [ ]x\n", {0, 1}},
        {"", {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(count_tasks(c.text), c.counts) << c.text;
}

TEST(DetectOpenspec, NoneWithoutContent) {
    TempDir tmp;
    EXPECT_EQ(detect_openspec(tmp.path(), "openspec"), std::nullopt);  // missing
    write_text(tmp.path() / "openspec", "un archivo");
    EXPECT_EQ(detect_openspec(tmp.path(), "openspec"), std::nullopt);  // not a folder

    // Everything below exists, but none of it makes a capability or a change. There is a
    // capability folder without spec.md, a spec.md that is a folder, a loose file in specs/, a
    // loose file in changes/, and an archive holding only a file.
    write_text(tmp.path() / "os/specs/sin-spec/otro.md", "x");
    fs::create_directories(tmp.path() / "os/specs/carpeta/spec.md");
    write_text(tmp.path() / "os/specs/suelto.md", "x");
    write_text(tmp.path() / "os/changes/archivo.md", "x");
    fs::create_directories(tmp.path() / "os/changes/archive");
    write_text(tmp.path() / "os/changes/archive/nota.md", "x");
    // The folder exists, yet the result is nothing.
    EXPECT_EQ(detect_openspec(tmp.path(), "os"), std::nullopt);
}

TEST(DetectOpenspec, ReadsCapabilitiesAndChangesSorted) {
    TempDir tmp;
    // Needs a file system that keeps `b` and `B` apart.
    if (!testing::names_differ_by_case(tmp.path())) GTEST_SKIP() << testing::kCaseBlindNames;
    fs::path os = tmp.path() / "openspec";
    for (const char* name : {"b", "a", "B"}) write_text(os / "specs" / name / "spec.md", "### Requirement: R\n");
    write_text(os / "changes/zeta/tasks.md", "- [x] uno\n- [ ] dos\n");
    write_text(os / "changes/zeta/proposal.md", "## Why\n");
    fs::create_directories(os / "changes/Archive");
    fs::create_directories(os / "changes/archive/2024-01-01-viejo");
    fs::create_directories(os / "changes/alfa");
    write_text(os / "changes/alfa/proposal.md", "\xff");  // not UTF-8: no proposal

    auto info = detect_openspec(tmp.path(), "openspec");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, os);
    std::vector<std::string> names;
    for (const auto& c : info->capabilities) names.push_back(c.name);
    // Byte order puts upper case before lower case: `B`, `a`, `b`.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(info->capabilities[1].path, os / "specs/a/spec.md");
    // The id takes the capability folder name, so `a` with the title `R` gives `a/r`.
    EXPECT_EQ(info->capabilities[1].requirements.at(0).id, "a/r");

    names.clear();
    for (const auto& c : info->changes) names.push_back(c.name);
    // `Archive` differs in case from `archive`, so it is an active change.
    EXPECT_EQ(names, (std::vector<std::string>{"Archive", "alfa", "zeta"}));
    // alfa is still listed even though its proposal is not UTF-8; only the proposal is missing.
    EXPECT_EQ(info->changes[1].proposal, std::nullopt);
    EXPECT_EQ(info->changes[2].proposal, "## Why\n");
    EXPECT_EQ(info->changes[2].done_tasks, 1u);
    EXPECT_EQ(info->changes[2].total_tasks, 2u);
    // The archive holds one dated change folder.
    ASSERT_EQ(info->archived.size(), 1u);
    EXPECT_EQ(info->archived[0].name, "2024-01-01-viejo");
    EXPECT_EQ(info->archived[0].path, os / "changes/archive/2024-01-01-viejo");
}

// Below the OpenSpec folder nothing is read through a link, wherever it
// leads: a linked spec, capability, change, archive or change file is left
// out as if it were not there.
TEST(DetectOpenspec, ReadsNothingThroughALink) {
    TempDir tmp;
    const fs::path os = tmp.path() / "openspec";
    const fs::path other = tmp.path() / "otro";
    write_text(other / "spec.md", "### Requirement: Fuera\n");
    write_text(other / "proposal.md", "## Fuera\n");
    write_text(other / "tasks.md", "- [x] fuera\n");
    fs::create_directories(other / "viejo");
    write_text(os / "specs/real/spec.md", "### Requirement: R\n");
    fs::create_directories(os / "specs/enlace");
    fs::create_directories(os / "changes/propio");
    fs::create_directories(os / "changes/archive");
    // Each pair is target, then link. There is a linked spec.md, a linked capability folder,
    // linked proposal and tasks files inside a real change, a linked change folder and a linked
    // archived change.
    const std::pair<fs::path, fs::path> links[] = {
        {other / "spec.md", os / "specs/enlace/spec.md"},
        {other, os / "specs/carpeta"},
        {other / "proposal.md", os / "changes/propio/proposal.md"},
        {other / "tasks.md", os / "changes/propio/tasks.md"},
        {other, os / "changes/ajeno"},
        {other / "viejo", os / "changes/archive/viejo"},
    };
    for (const auto& [target, link] : links) {
        const bool made = fs::is_directory(target) ? testing::make_directory_symlink(target, link)
                                                   : testing::make_symlink(target, link);
        // If any link cannot be made the test is skipped, because the checks below assume all of
        // them exist.
        if (!made) GTEST_SKIP() << testing::kNoSymlinks;
    }

    auto info = detect_openspec(tmp.path(), "openspec");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->capabilities.size(), 1u);
    EXPECT_EQ(info->capabilities[0].name, "real");
    ASSERT_EQ(info->changes.size(), 1u);
    EXPECT_EQ(info->changes[0].name, "propio");
    // propio is a real folder and is kept, but its linked files are not read, so it has no
    // proposal and zero tasks.
    EXPECT_EQ(info->changes[0].proposal, std::nullopt);
    EXPECT_EQ(info->changes[0].total_tasks, 0u);
    EXPECT_TRUE(info->archived.empty());

    // A linked specs or changes folder is not entered either.
    fs::remove_all(os);
    // Rebuilds the tree so that specs/ and changes/ are themselves links to a folder holding a
    // valid capability.
    fs::create_directories(os);
    write_text(other / "cap/spec.md", "### Requirement: R\n");
    if (!testing::make_directory_symlink(other, os / "specs") ||
        !testing::make_directory_symlink(other, os / "changes"))
        GTEST_SKIP() << testing::kNoSymlinks;
    // With both entry folders linked, nothing is read, so the result is absent instead of the
    // linked capability.
    EXPECT_EQ(detect_openspec(tmp.path(), "openspec"), std::nullopt);
}

TEST(DetectOpenspec, FailsOnSpecThatIsNotUtf8) {
    TempDir tmp;
    // The last two bytes do not form valid UTF-8.
    write_text(tmp.path() / "openspec/specs/auth/spec.md", "ok\n\xc3\x28");
    try {
        detect_openspec(tmp.path(), "openspec");
        FAIL() << "invalid UTF-8 accepted";
    } catch (const platform::IoError& e) {
        // The message names the file relative to the temporary root, with the UTF-8 failure as its
        // only cause.
        EXPECT_STREQ(e.what(), "no se pudo leer openspec/specs/auth/spec.md");
        EXPECT_EQ(e.causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});
    }
}

TEST(DetectOpenspec, FailsOnUnlistableFolder) {
    TempDir other;
    fs::create_directories(other.path() / "openspec/changes");
    // Skipped where the folder's access cannot be taken away.
    if (!testing::deny_access(other.path() / "openspec/changes")) GTEST_SKIP() << testing::kNoAccessDenial;
    // Listing changes/ fails, and the error is thrown instead of the folder being passed over.
    EXPECT_THROW(detect_openspec(other.path(), "openspec"), platform::IoError);
    // Access is given back so the temporary folder can be removed afterwards.
    fs::permissions(other.path() / "openspec/changes", fs::perms::owner_all);
}

}  // namespace
}  // namespace zorv::openspec
