/*
 * Runs validate_change over small change folders written to a temporary folder and compares the
 * whole problem list, in order, with the expected one. The table of cases covers missing and
 * non-UTF-8 files, case-sensitive headings, the four delta kinds, keyword and scenario checks, and
 * the ordering of deltas. A second test covers a change folder that does not exist and a folder
 * named spec.md.
 */
#include "openspec/validate.hpp"

#include <gtest/gtest.h>

#include "tests/support/e2e.hpp"

namespace zorv::openspec {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// Holds both sections the proposal check looks for.
const char* const kProposal = "# Cambio\n\n## Why\n\nPorque.\n\n## What Changes\n\n- algo\n";
// One requirement with SHALL and a scenario, so this delta raises no problem.
const char* const kGoodDelta =
    "## ADDED Requirements\n\n### Requirement: Login\nThe system SHALL check passwords.\n\n"
    "#### Scenario: Wrong password\n- **WHEN** wrong\n- **THEN** refused\n";

// One table row: a label for failures, the files to write, and the exact problems expected.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path below the change -> text
    std::vector<std::string> problems;
};

TEST(ValidateChange, Problems) {
    // In the last case zeta is written first but reported after beta, which shows that deltas
    // follow sorted folder names and not write order.
    const Case cases[] = {
        {"a valid change", {{"proposal.md", kProposal}, {"specs/auth/spec.md", kGoodDelta}}, {}},
        {"missing everything", {}, {"falta proposal.md", "el cambio no tiene deltas en specs/<capability>/spec.md"}},
        {"proposal sections are case-sensitive substrings",
         {{"proposal.md", "## why\n### What Changes\n"}, {"specs/auth/spec.md", kGoodDelta}},
         {"proposal.md sin sección `## Why`"}},
        {"proposal without both sections, not UTF-8 delta",
         {{"proposal.md", "nada"}, {"specs/auth/spec.md", "\xff"}},
         {"proposal.md sin sección `## Why`", "proposal.md sin sección `## What Changes`",
          "specs/auth/spec.md: sin sección `## ADDED Requirements`", "specs/auth/spec.md: sin requisitos"}},
        {"a proposal that is not UTF-8 is missing",
         {{"proposal.md", "## Why\n## What Changes\n\xc3"}},
         {"falta proposal.md", "el cambio no tiene deltas en specs/<capability>/spec.md"}},
        {"keyword below the first scenario, lower case and MUSTER",
         {{"proposal.md", kProposal},
          {"specs/auth/spec.md",
           "## MODIFIED Requirements\n### Requirement: A\nx\n#### Scenario: s\nSHALL\n"
           "### Requirement: B\nit must\n#### Scenario: s\n### Requirement: C\nMUSTER\n#### Scenario: s\n"}},
         {"specs/auth/spec.md: `A` sin SHALL/MUST", "specs/auth/spec.md: `B` sin SHALL/MUST"}},
        {"no scenario and no keyword: scenario problem first; empty title",
         {{"proposal.md", kProposal}, {"specs/auth/spec.md", "## ADDED Requirements\n### Requirement:\nx\n"}},
         {"specs/auth/spec.md: `` sin `#### Scenario:`", "specs/auth/spec.md: `` sin SHALL/MUST"}},
        {"a RENAMED-only delta has a section and no requirement",
         {{"proposal.md", kProposal},
          {"specs/auth/spec.md",
           "## RENAMED Requirements\n- FROM: `### Requirement: A`\n- TO: `### Requirement: B`\n"}},
         {"specs/auth/spec.md: sin requisitos"}},
        {"REMOVED requirements are examined too",
         {{"proposal.md", kProposal}, {"specs/auth/spec.md", "## REMOVED Requirements\n### Requirement: Viejo\n"}},
         {"specs/auth/spec.md: `Viejo` sin `#### Scenario:`", "specs/auth/spec.md: `Viejo` sin SHALL/MUST"}},
        {"a file directly in specs/ is no delta",
         {{"proposal.md", kProposal}, {"specs/notes.md", kGoodDelta}},
         {"el cambio no tiene deltas en specs/<capability>/spec.md"}},
        {"deltas in name order, each checked",
         {{"proposal.md", kProposal},
          {"specs/zeta/spec.md", "sin nada\n"},
          {"specs/alfa/spec.md", kGoodDelta},
          {"specs/beta/spec.md", "## ADDED Requirements\n"}},
         {"specs/beta/spec.md: sin requisitos", "specs/zeta/spec.md: sin sección `## ADDED Requirements`",
          "specs/zeta/spec.md: sin requisitos"}},
    };
    for (const auto& c : cases) {
        // A fresh TempDir per case keeps files from earlier cases out of later ones.
        TempDir tmp;
        fs::path change = tmp.path() / "cambio";
        fs::create_directories(change);
        // Nested paths such as specs/auth/spec.md are written directly below the change folder.
        for (const auto& [rel, text] : c.files) write_text(change / rel, text);
        // The case label is streamed so that a failure names its row.
        EXPECT_EQ(validate_change(change), c.problems) << c.name;
    }
}

TEST(ValidateChange, MissingFolderAndFolderNamedSpecMd) {
    TempDir tmp;
    // A change folder that does not exist gives the same two problems as an empty one.
    EXPECT_EQ(
        validate_change(tmp.path() / "no-existe"),
        (std::vector<std::string>{"falta proposal.md", "el cambio no tiene deltas en specs/<capability>/spec.md"}));
    write_text(tmp.path() / "c/proposal.md", kProposal);
    // A folder named spec.md is not a delta, so only the missing-delta problem remains.
    fs::create_directories(tmp.path() / "c/specs/auth/spec.md");
    EXPECT_EQ(validate_change(tmp.path() / "c"),
              std::vector<std::string>{"el cambio no tiene deltas en specs/<capability>/spec.md"});
}

}  // namespace
}  // namespace zorv::openspec
