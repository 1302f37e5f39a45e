/*
 * Tests RequirementReport conversion and the loading of a folder of spec-report notes. The reason
 * table feeds one YAML item at a time through a one-item `requirements` list and compares the
 * thrown message. The folder test builds notes that each trip one skip rule and captures stderr
 * while loading. It then checks which ids survive, which item won for each id, and that only the
 * invalid items of a valid list were warned about.
 */
#include "openspec/spec_report.hpp"

#include <gtest/gtest.h>

#include "project/error.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::openspec {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The caller indents each list line, as in `  - { id: a/x, status: ok }\n`. Of the front matter,
// the loader reads only `type` and `requirements`.
std::string report_note(const std::string& requirements) {
    return "---\nid: spec-auth\ntype: spec-report\nrequirements:\n" + requirements + "---\n# Informe\n";
}

// The reason deserialize_requirement_report gives for the first item of a
// front matter "requirements" list, or "" when it converts.
std::string reason_for(const std::string& item_yaml) {
    auto parsed = knowledge::parse_frontmatter("---\nrequirements:\n  - " + item_yaml + "\n---\n");
    EXPECT_TRUE(parsed) << item_yaml;
    // `?` can match no expected reason, so a front matter that fails to parse also fails the table
    // check.
    if (!parsed) return "?";
    try {
        deserialize_requirement_report(parsed->first.find("requirements")->items().at(0));
        return "";
    } catch (const project::CoreError& e) {
        return e.message();
    }
}

TEST(DeserializeRequirementReport, Reasons) {
    struct Case {
        const char* item;
        const char* reason;
    };
    // The first two rows convert. An unknown key and a null finding are accepted, and tags on the
    // map, on keys and on values are all stripped. The float row shows `1.5` kept as written, and
    // the key row shows a non-string key rejected before any field is read.
    const Case cases[] = {
        {"{ id: a/x, status: partial, evidence: [src/a:40], finding: null, note: extra }", ""},
        {"!tag { id: !t a/x, !k status: implemented }", ""},
        {"{ id: a/x }", "missing field `status`"},
        {"{ evidence: [] }", "missing field `id`"},
        {"null", "missing field `id`"},
        {"texto suelto", "invalid type: string \"texto suelto\", expected struct RequirementReport"},
        {"[a, b]", "invalid type: sequence, expected struct RequirementReport"},
        {"{ id: a/x, status: ok, evidence: src/a:1 }", "invalid type: string \"src/a:1\", expected a sequence"},
        {"{ id: a/x, status: ok, evidence: [5] }", "invalid type: integer `5`, expected a string"},
        {"{ id: 5, status: ok }", "invalid type: integer `5`, expected a string"},
        {"{ id: a/x, status: true }", "invalid type: boolean `true`, expected a string"},
        {"{ id: a/x, status: ok, finding: { f: 1 } }", "invalid type: map, expected a string"},
        {"{ id: a/x, status: 1.5 }", "invalid type: floating point `1.5`, expected a string"},
        {"{ id: a/x, status: ~ }", "invalid type: null, expected a string"},
        {"{ 7: a, id: a/x, status: ok }", "invalid type: integer `7`, expected field identifier"},
        {"{ id: a/x, !k id: a/y, status: ok }", "duplicate field `id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason_for(c.item), c.reason) << c.item;
}

// Covers block style with two evidence items and a finding, and flow style. In flow style a null
// evidence becomes an empty list and an absent finding stays empty.
TEST(DeserializeRequirementReport, Fields) {
    auto parsed = knowledge::parse_frontmatter(
        "---\nr:\n  - id: a/x\n    status: partial\n    evidence:\n      - src/a:40\n      - src/b\n"
        "    finding: F-001\n  - { id: a/y, status: implemented, evidence: null }\n---\n");
    ASSERT_TRUE(parsed);
    // The list key is `r` here because deserialize_requirement_report sees only the items, not
    // where they sat.
    const auto& items = parsed->first.find("r")->items();
    EXPECT_EQ(deserialize_requirement_report(items[0]),
              (RequirementReport{"a/x", "partial", {"src/a:40", "src/b"}, "F-001"}));
    EXPECT_EQ(deserialize_requirement_report(items[1]), (RequirementReport{"a/y", "implemented", {}, std::nullopt}));
}

TEST(LoadSpecReports, ReadsNotesInNameOrderAndWarnsOnBadItems) {
    TempDir tmp;
    fs::path dir = tmp.path() / "specs";
    // In a.md the second a/x replaces the first. Item 2 lacks a status and item 3 has a scalar
    // evidence, which gives the two warnings expected below.
    write_text(dir / "a.md", report_note("  - { id: a/x, status: implemented }\n"
                                         "  - { id: a/x, status: partial }\n"
                                         "  - { id: a/y }\n"
                                         "  - { id: a/z, status: not-found, evidence: uno }\n"));
    // Read after a.md, so its a/y and a/x replace those from a.md, and a/x gains evidence.
    write_text(dir / "b.md", report_note("  - { id: a/y, status: contradicted, finding: F-2 }\n"
                                         "  - { id: a/x, status: implemented, evidence: [x.rs:1] }\n"));
    // The tagged type and tagged list still match once untagged, which adds c/q.
    write_text(dir / "c.b.md", "---\ntype: !!str spec-report\nrequirements: !seq\n  - { id: c/q, status: ok }\n---\n");
    // This file and the ones after it each break one rule and add nothing: no front matter; an
    // empty, map or scalar list; a type in other case; no list; an upper-case extension; a name
    // that is only the extension; a trailing invalid UTF-8 byte; a folder with a note's name; a
    // note in a subfolder.
    write_text(dir / "README.md", "# Sin front matter\n");
    write_text(dir / "d.md", "---\ntype: spec-report\nrequirements: []\n---\n");
    write_text(dir / "e.md", "---\ntype: spec-report\nrequirements: { id: e/x, status: ok }\n---\n");
    write_text(dir / "f.md", "---\ntype: spec-report\nrequirements: texto\n---\n");
    write_text(dir / "g.md", "---\ntype: Spec-Report\nrequirements:\n  - { id: g/x, status: ok }\n---\n");
    write_text(dir / "h.md", "---\ntype: spec-report\n---\n");
    write_text(dir / "i.MD", report_note("  - { id: i/x, status: ok }\n"));
    write_text(dir / ".md", report_note("  - { id: dot/x, status: ok }\n"));
    write_text(dir / "j.md", "---\ntype: spec-report\nrequirements:\n  - { id: j/x, status: ok }\n---\n\xff");
    fs::create_directories(dir / "k.md");
    write_text(dir / "sub/l.md", report_note("  - { id: l/x, status: ok }\n"));

    ::testing::internal::CaptureStderr();
    auto reports = load_spec_reports(dir);
    std::string err = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> ids;
    for (const auto& [id, unused] : reports) ids.push_back(id);
    // Map keys come out in byte order, whatever file supplied them.
    EXPECT_EQ(ids, (std::vector<std::string>{"a/x", "a/y", "c/q"}));
    EXPECT_EQ(reports.at("a/x"), (RequirementReport{"a/x", "implemented", {"x.rs:1"}, std::nullopt}));
    EXPECT_EQ(reports.at("a/y"), (RequirementReport{"a/y", "contradicted", {}, "F-2"}));
    // Only a.md warns, in item order; the skipped files stay silent.
    EXPECT_EQ(err, "aviso: " + (dir / "a.md").string() +
                       ": requirements[2] inválido, se ignora (missing field `status`)\n"
                       "aviso: " +
                       (dir / "a.md").string() +
                       ": requirements[3] inválido, se ignora (invalid type: string \"uno\", expected a sequence)\n");
}

TEST(LoadSpecReports, MissingFolderIsEmptyAndSilent) {
    TempDir tmp;
    ::testing::internal::CaptureStderr();
    // A folder that does not exist behaves as an empty one: no error and no warning.
    EXPECT_TRUE(load_spec_reports(tmp.path() / "no-existe").empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorv::openspec
