/*
 * Exercises the knowledge-base checks against small projects that a ProjectFixture writes into a
 * temporary root: `lint_note` is fed note text directly, `extract_wikilinks` plain strings, and
 * `check_knowledge` a project opened on the fixture. Most tests compare whole ordered lists, so
 * they pin both the wording and the order in which rules and passes report. Issues are flattened
 * to "severity: message" strings by `messages`, or compared whole as `Issue` values when the path
 * matters. Cases that need symlinks, FIFOs or unusual file names skip on systems that cannot make
 * them.
 */
#include "knowledge/validate.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "project/error.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"
#include "platform/path_text.hpp"
#include "knowledge/graph.hpp"
#include "knowledge/knowledge.hpp"
#include "knowledge/section_index.hpp"
#include "tests/support/e2e.hpp"
#include "util/utf8_text.hpp"

namespace zorv::knowledge {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;

// Drops each issue's path so a list of expected strings checks text, severity and order together;
// RulesInOrder checks the paths in a separate loop.
std::vector<std::string> messages(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(std::string(issue_severity_text(i.severity)) + ": " + i.message);
    return out;
}

// Must list the types exactly as the "type no reconocido" message joins NOTE_TYPES; the 'Finding'
// case shows the type match is case-sensitive.
const std::string kTypes =
    "overview, module, feature, finding, test-report, spec-report, glossary, decision, memory, moc, faq";

// Each case is the front matter of one note and the issues it must yield, in rule order; an empty
// list means the note passes.
TEST(LintNote, RulesInOrder) {
    ProjectFixture fx;
    // Ten lines with no final LF still count as 10, so :10 and :1-10 pass while :11 is out of
    // range; the empty file has 0 lines, so even :1 is out of range.
    fx.write("src/a.rs", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");  // 10 lines, no final LF
    fx.write("src/empty.rs", "");
    // A cited directory is reported as "no encontrada", not as out of range.
    fs::create_directories(fx.root / "src/dir");
    struct Case {
        std::string fm;
        std::vector<std::string> expected;
    };
    // Worth noting: a numeric id and a list-valued type count as missing; a non-text status draws
    // no warning; memory is only checked on type memory; a scalar `sources` still counts as empty
    // evidence; 0-3, 5-3 and 11 are out of range, while ":x" is reported as not found.
    const std::vector<Case> cases = {
        {"", {"error: sin frontmatter YAML válido"}},
        {"id: ''\ntype: module\n", {"error: falta campo `id`"}},
        {"id: 12\ntype: [finding]\n", {"error: falta campo `id`", "error: falta campo `type`"}},
        {"id: a\ntype: Finding\n", {"error: type 'Finding' no reconocido (válidos: " + kTypes + ")"}},
        {"id: a\ntype: module\nstatus: approved\nconfidence: sure\n",
         {"warning: status 'approved' no estándar", "warning: confidence 'sure' no estándar"}},
        {"id: a\ntype: module\nstatus: 3\n", {}},
        {"id: a\ntype: memory\nmemory: forever\n", {"warning: memory 'forever' no estándar (stable|temporary)"}},
        {"id: a\ntype: module\nmemory: forever\n", {}},
        {"id: a\ntype: finding\n",
         {"error: finding sin `kind`", "error: finding sin `severity`", "error: finding sin `state`",
          "error: finding sin evidencia (`sources` vacío)"}},
        {"id: a\ntype: finding\nkind: bug\nseverity: huge\nstate: new\nsources: src/a.rs\n",
         {"error: kind 'bug' inválido", "error: severity 'huge' inválida", "error: state 'new' inválido",
          "error: finding sin evidencia (`sources` vacío)"}},
        {"id: a\ntype: feature\n", {"error: feature sin evidencia (`sources` vacío)"}},
        {"id: a\ntype: module\nsources: [src/a.rs:10, src/a.rs:1-10, src/a.rs, src/a.rs:0-3, src/a.rs:5-3, "
         "src/a.rs:11, src/a.rs:x, src/empty.rs:1, src/dir, src/missing.rs:2]\n",
         {"error: evidencia fuera de rango: src/a.rs:0-3 (el archivo tiene 10 líneas)",
          "error: evidencia fuera de rango: src/a.rs:5-3 (el archivo tiene 10 líneas)",
          "error: evidencia fuera de rango: src/a.rs:11 (el archivo tiene 10 líneas)",
          "error: evidencia no encontrada: src/a.rs:x",
          "error: evidencia fuera de rango: src/empty.rs:1 (el archivo tiene 0 líneas)",
          "error: evidencia no encontrada: src/dir", "error: evidencia no encontrada: src/missing.rs:2"}},
    };
    for (const auto& c : cases) {
        // With no "---" opener the whole text is body, so "sources: [x]" is never read and the
        // only issue is the missing front matter.
        std::string text = c.fm.empty() ? "# no front matter\nsources: [x]\n" : "---\n" + c.fm + "---\nbody\n";
        // The issue path is the given path rendered as UTF-8 text, exactly as passed, as the check
        // below the call confirms.
        auto issues = lint_note(fx.root / "knowledge/n.md", text, fx.root);
        EXPECT_EQ(messages(issues), c.expected) << c.fm;
        for (const auto& i : issues) EXPECT_EQ(i.path, platform::utf8_of(fx.root / "knowledge/n.md"));
    }
}

// A file with no final LF and the same file plus an LF both count 100000 lines: a trailing LF adds
// no empty line.
TEST(LintNote, LongFilesAreCountedAsFarAsACitationNeeds) {
    ProjectFixture fx;
    // 100,000 lines, the last without a final LF; a second file ends in LF.
    std::string big;
    // Every line but the last gets an LF, so big.rs ends without one.
    for (int i = 1; i <= 100000; ++i) big += "linea " + std::to_string(i) + (i < 100000 ? "\n" : "");
    fx.write("src/big.rs", big);
    fx.write("src/big2.rs", big + "\n");
    struct Case {
        std::vector<std::string> sources;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"src/big.rs:1-2", "src/big.rs:99999-100000", "src/big2.rs:100000"}, {}},
        {{"src/big.rs:1-2", "src/big.rs:100001"},
         {"error: evidencia fuera de rango: src/big.rs:100001 (el archivo tiene 100000 líneas)"}},
        {{"src/big.rs:3", "src/big.rs:0-3", "src/big2.rs:7-5"},
         {"error: evidencia fuera de rango: src/big.rs:0-3 (el archivo tiene 100000 líneas)",
          "error: evidencia fuera de rango: src/big2.rs:7-5 (el archivo tiene 100000 líneas)"}},
        {{"src/big2.rs:2", "src/big2.rs:100001-100001", "src/big.rs:18446744073709551615"},
         {"error: evidencia fuera de rango: src/big2.rs:100001-100001 (el archivo tiene 100000 líneas)",
          "error: evidencia fuera de rango: src/big.rs:18446744073709551615 (el archivo tiene 100000 líneas)"}},
    };
    for (const auto& c : cases) {
        // The citations go in as a YAML block list, one "  - " item per line, and the note has no
        // body.
        std::string fm = "id: a\ntype: module\nsources:\n";
        for (const auto& source : c.sources) fm += "  - " + source + "\n";
        auto issues = lint_note(fx.root / "knowledge/n.md", "---\n" + fm + "---\n", fx.root);
        EXPECT_EQ(messages(issues), c.expected) << fm;
    }
}

TEST(ExtractWikilinks, ScansPairs) {
    // A "[[" is closed by the next "]]" with no nesting, so "[[a [[b]]" yields "a [[b"; "[[]]"
    // yields an empty link and an unclosed "[[open" yields nothing.
    EXPECT_EQ(extract_wikilinks("a [[x]] b [[]] [[y|z]] [[a [[b]] [[open"),
              (std::vector<std::string>{"x", "", "y|z", "a [[b"}));
    // Single brackets never make a link.
    EXPECT_TRUE(extract_wikilinks("no links [x]").empty());
}

// A wikilink the site shows as code or text is none: the site's reading of
// Markdown decides, with and without the things that make code.
TEST(ExtractWikilinks, OnlyWhereTheSiteReadsOne) {
    using Links = std::vector<std::string>;
    // The cases pin down how the body's Markdown hides links: code spans, fences and indented
    // blocks (a tab or four spaces after a blank line, but not a lazy continuation), HTML comments
    // across lines, a "[" after an odd run of backslashes, a "]]" on another line or past a CR,
    // and embeds ("![[x]]") counted as links.
    struct Case {
        // The note text; the front matter, when it opens the text, is scanned as plain text, so
        // quoted or backticked links in it still count.
        std::string text;
        // The expected links in reading order; an empty list means none is read.
        Links links;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // Code spans, fenced and indented blocks, comments.
        {"`[[code]]` [[x]]\n",                                  {"x"}},
        {"``a [[b]] `` y\n",                                    {}},
        {"a `b\n[[c]]` d\n",                                    {}},
        {"`unclosed [[x]]\n",                                   {"x"}},
        {"```\n[[fenced]]\n```\n[[after]]\n",                  {"after"}},
        {"~~~md\n[[tilde]]\n~~~\n",                            {}},
        {"> ```\n> [[in quote]]\n",                             {}},
        {"para\n\n    [[indented]]\n",                          {}},
        {"- item\n\n      [[item code]]\n",                     {}},
        {"\t[[tab]]\n",                                         {}},
        {"para\n\t[[lazy]]\n",                                  {"lazy"}},
        {"para\n    [[continued]]\n",                          {"continued"}},
        {"<!-- [[comment]] -->\n[[x]]\n",                       {"x"}},
        {"a <!-- [[b]]\n[[c]] --> [[d]]\n",                     {"d"}},
        {"<!-- a\n[[b]]\n-->\n[[c]]\n",                         {"c"}},
        {"<!-- a -->\n[[b]]\n\n- `c`\n\n- [[d]]\n",               {"b", "d"}},
        {"`a`\n\n[[b]] `c\n  \n[[d]]` [[e]]\n",                  {"b", "d", "e"}},
        // Escaped brackets: a "[" after an odd run of backslashes.
        {"\\[[x]] y\n",                                         {}},
        {"\\\\[[x]]\n",                                         {"x"}},
        {"\\[[[x]]\n",                                          {"x"}},
        {"\\[[`a1b2`](https://x.y/c)] y [[d]]\n",              {"d"}},
        // One line; a label may hold code spans with no "]]".
        {"[[a\nb]]\n",                                          {}},
        {"[[a\rb]] [[c]]\n",                                    {"c"}},
        {"[[a\r\nb]]\r\n[[c]]\r\n",                              {"c"}},
        {"[[modules/v|Uso de `Vec<T>` en código]]\n",           {"modules/v|Uso de `Vec<T>` en código"}},
        {"[[a `x]]` b]] [[c]]\n",                                {"c"}},
        {"[[a `b`\n]] `c`\n",                                    {}},
        {"![[nota]] y ![[img.png]] `x`\n",                       {"nota", "img.png"}},
        // The front matter is read as plain text; the body after it as Markdown.
        {"---\nrelated: [\"[[modules/a]]\"]\nx: \"`[[b]]`\"\n---\n`[[c]]` [[d]]\n", {"modules/a", "b", "d"}},
        {"---\nnot closed `[[a]]`\n",                           {}},
        {"--- [[a]]\n",                                          {"a"}},
        // Leading byte order marks are not read: the line after them starts
        // the page.
        {"\xEF\xBB\xBF\t[[tab]]\n",                              {}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF    [[indented]]\n[[x]]\n",       {"x"}},
        {"\xEF\xBB\xBF---\nrelated: \"[[a]]\"\n---\n\t[[b]]\n",       {"a"}},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(extract_wikilinks(c.text), c.links) << c.text;
}

// Each test starts from a project opened on the fixture and a three-line src/auth.rs that the
// notes cite.
class CheckKnowledgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        project_ = fx_.open();
        // Three lines, so src/auth.rs:1-3 and :2 are in range and :9 is not.
        fx_.write("src/auth.rs", "uno\ndos\ntres\n");
    }
    // A note's path as the report names it: with the system's separators.
    std::string k(const std::string& rel) {
        // make_preferred gives the system's separators, matching how lint issues name a note; id,
        // duplicate and stale issues instead name it as "knowledge/…" with "/" separators.
        return platform::utf8_of((fx_.root / "knowledge" / platform::path_from_utf8(rel)).make_preferred());
    }
    ProjectFixture fx_;
    project::Project project_;
};

TEST_F(CheckKnowledgeTest, CleanKnowledgeBaseHasNoIssues) {
    // Every wikilink in this base resolves: by bare name, with ".md", padded with spaces, with a
    // "|" label, by full key, and to a note under _templates, which is linked to but never linted.
    fx_.write("knowledge/modules/auth.md",
              "---\nid: auth\ntype: module\nstatus: draft\nsources: [src/auth.rs:1-3]\n---\nVer [[features/login]].\n");
    fx_.write("knowledge/features/login.md",
              "---\nid: login\ntype: feature\nsources: [src/auth.rs:2]\n---\n[[auth]] [[auth.md]] [[ auth ]] "
              "[[modules/auth|Autenticación]] [[modules/auth]] [[tpl]]\n");
    fx_.write("knowledge/_templates/tpl.md", "no front matter, never linted [[modules/auth]]\n");
    // Run strict, so even a stale note would show up as an error; an empty report means every pass
    // found nothing.
    auto report = check_knowledge(project_, true);
    EXPECT_EQ(messages(report.errors), std::vector<std::string>{});
    EXPECT_EQ(messages(report.warnings), std::vector<std::string>{});
}

TEST_F(CheckKnowledgeTest, ReportsEachPassInOrder) {
    // a.md cites a line past the end, and its links miss: "#uso" is not resolved to auth even
    // though auth.md exists, and an empty link has no target.
    fx_.write("knowledge/a.md",
              "---\nid: dup\ntype: module\nsources: [src/auth.rs:9]\n---\n[[missing.md]] [[auth#uso]] [[]]\n");
    // status: stale makes the note stale ("fuentes modificadas") whatever its sources are.
    fx_.write("knowledge/b.md", "---\nid: dup\ntype: module\nstatus: stale\n---\n");
    fx_.write("knowledge/c.md", "---\nid: dup\ntype: module\n---\n");
    fx_.write("knowledge/auth.md", "---\nid: auth\ntype: module\n---\n");
    // f1 and f2 share kind and evidence in a different order, so f2 is flagged as a duplicate of
    // f1; f3 has the same evidence but is dismissed and is not flagged.
    fx_.write("knowledge/f1.md",
              "---\nid: f1\ntype: finding\nkind: risk\nseverity: low\nstate: open\nsources: [src/auth.rs:1, "
              "src/auth.rs:2]\n---\n");
    fx_.write("knowledge/f2.md",
              "---\nid: f2\ntype: finding\nkind: risk\nseverity: low\nstate: open\nsources: [src/auth.rs:2, "
              "src/auth.rs:1]\n---\n");
    fx_.write("knowledge/f3.md",
              "---\nid: f3\ntype: finding\nkind: risk\nseverity: low\nstate: dismissed\nsources: [src/auth.rs:2, "
              "src/auth.rs:1]\n---\n");

    auto report = check_knowledge(project_, false);
    // Lint errors come first, then repeated ids; both b.md and c.md name a.md, the first holder of
    // `dup`.
    ASSERT_EQ(report.errors.size(), 3u);
    EXPECT_EQ(report.errors[0], (Issue{k("a.md"), IssueSeverity::Error,
                                       "evidencia fuera de rango: src/auth.rs:9 (el archivo tiene 3 líneas)"}));
    EXPECT_EQ(report.errors[1],
              (Issue{"knowledge/b.md", IssueSeverity::Error, "id `dup` repetido (también en knowledge/a.md)"}));
    EXPECT_EQ(report.errors[2],
              (Issue{"knowledge/c.md", IssueSeverity::Error, "id `dup` repetido (también en knowledge/a.md)"}));
    // Warnings follow the passes in order: broken wikilinks, then duplicate findings, then stale
    // notes.
    EXPECT_EQ(report.warnings,
              (std::vector<Issue>{
                  {k("a.md"), IssueSeverity::Warning, "wikilink sin destino: [[missing.md]]"},
                  {k("a.md"), IssueSeverity::Warning, "wikilink sin destino: [[auth#uso]]"},
                  {k("a.md"), IssueSeverity::Warning, "wikilink sin destino: [[]]"},
                  {"knowledge/f2.md", IssueSeverity::Warning,
                   "posible hallazgo duplicado de knowledge/f1.md (mismo kind y evidencias)"},
                  {"knowledge/b.md", IssueSeverity::Warning, "nota desactualizada (fuentes modificadas)"},
              }));

    // With strict the stale warning moves to the end of the errors, so there are 4 errors and 4
    // warnings.
    auto strict = check_knowledge(project_, true);
    EXPECT_EQ(strict.errors.size(), 4u);
    EXPECT_EQ(strict.errors.back(),
              (Issue{"knowledge/b.md", IssueSeverity::Error, "nota desactualizada (fuentes modificadas)"}));
    EXPECT_EQ(strict.warnings.size(), 4u);
}

TEST_F(CheckKnowledgeTest, ACitedFileIsCountedForEveryNoteThatCitesIt) {
    std::string big;
    for (int i = 1; i <= 50000; ++i) big += std::to_string(i) + "\n";
    fx_.write("src/big.rs", big);
    // The notes cite the same file: early lines, the last line, past the end.
    fx_.write("knowledge/a.md", "---\nid: a\ntype: module\nsources: [src/big.rs:1-2]\n---\n");
    // "./src/big.rs" resolves like "src/big.rs", yet messages quote each citation as written, as
    // d.md's error shows.
    fx_.write("knowledge/b.md", "---\nid: b\ntype: module\nsources: [src/big.rs:50000, ./src/big.rs:3]\n---\n");
    fx_.write("knowledge/c.md", "---\nid: c\ntype: module\nsources: [src/big.rs:50001, src/big.rs:1]\n---\n");
    fx_.write("knowledge/d.md", "---\nid: d\ntype: module\nsources: [./src/big.rs:4-1]\n---\n");
    auto report = check_knowledge(project_, false);
    // Only c.md and d.md fail although all four notes cite one file, so its line count serves
    // every note that cites it.
    EXPECT_EQ(report.errors, (std::vector<Issue>{
                                 {k("c.md"), IssueSeverity::Error,
                                  "evidencia fuera de rango: src/big.rs:50001 (el archivo tiene 50000 líneas)"},
                                 {k("d.md"), IssueSeverity::Error,
                                  "evidencia fuera de rango: ./src/big.rs:4-1 (el archivo tiene 50000 líneas)"},
                             }));
    EXPECT_TRUE(report.warnings.empty());
}

TEST_F(CheckKnowledgeTest, LinkToAncestorFolderDoesNotLoop) {
    fx_.write("knowledge/modules/auth.md", "---\nid: auth\ntype: module\n---\n[[nowhere]]\n");
    // One link points back at knowledge from inside it, another at the project root through a
    // relative target.
    if (!testing::make_directory_symlink(fx_.root / "knowledge", fx_.root / "knowledge/modules/back"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_directory_symlink("..", fx_.root / "knowledge/up")) GTEST_SKIP() << testing::kNoSymlinks;
    std::vector<std::string> keys;
    // Each folder is walked once, so the links add no keys: only modules/auth is found, relative
    // to the base, without ".md".
    collect_link_keys(fx_.root / "knowledge", fx_.root / "knowledge", keys);
    EXPECT_EQ(keys, std::vector<std::string>{"modules/auth"});
    // The check must finish with the single broken-link warning and no repeated-id errors from
    // notes seen twice.
    auto report = check_knowledge(project_, false);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(
        report.warnings,
        (std::vector<Issue>{{k("modules/auth.md"), IssueSeverity::Warning, "wikilink sin destino: [[nowhere]]"}}));
}

TEST_F(CheckKnowledgeTest, LintFollowsLinkedFoldersOnce) {
    // x.md has an id but no type, so linting it gives one error.
    fx_.write("elsewhere/x.md", "---\nid: x\n---\n");
    fs::create_directories(fx_.root / "knowledge");
    // Two links lead to one folder; x.md is linted only once, reported under the "linked" path.
    if (!testing::make_directory_symlink(fx_.root / "elsewhere", fx_.root / "knowledge/linked"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_directory_symlink(fx_.root / "elsewhere", fx_.root / "knowledge/linked2"))
        GTEST_SKIP() << testing::kNoSymlinks;
    auto report = check_knowledge(project_, false);
    EXPECT_EQ(report.errors, (std::vector<Issue>{{k("linked/x.md"), IssueSeverity::Error, "falta campo `type`"}}));
}

// The section index links every note it lists so that the check, the graph
// and the site find it: a wikilink where the wikilink readers take the name
// as it is, a Markdown link where they would cut or read it otherwise. A
// name that is not UTF-8 is listed nowhere.
TEST_F(CheckKnowledgeTest, EveryNoteOfTheSectionIndexIsFoundByItsName) {
    // One note name, its expected line in the section index, and the key the graph and the check
    // should give it.
    struct Case {
        std::string name;  // without ".md"
        std::string line;  // its line in modules/index.md; empty: left out
        std::string key;   // its note key (graph) and link key (check)
    };
    // clang-format off
    const Case cases[] = {
        {"plain",       "- [[modules/plain|T]]",       "modules/plain"},
        {"back\\slash", "- [[modules/back\\slash|T]]", "modules/back\\slash"},
        {"pipe|x",      "- [T](./pipe|x.md)",          "modules/pipe|x"},
        {"hash#1",      "- [T](./hash%231.md)",        "modules/hash#1"},
        {"br[a]",       "- [T](./br[a].md)",           "modules/br[a]"},
        {"end\\",       "- [[modules/end\\|T]]",       "modules/end\\"},
        {"a\\*b",       "- [[modules/a\\*b|T]]",       "modules/a\\*b"},
        {"\xff\xfe",    "",                            ""},
    };
    // clang-format on
    const bool backslash_separates = platform::path_from_utf8("a\\b").has_parent_path();
    // The cases actually written; ids n0, n1, … stay distinct so no repeated-id error appears.
    std::vector<const Case*> made;
    for (const auto& c : cases) {
        if (backslash_separates && c.name.find('\\') != std::string::npos) continue;
        // A name that is not UTF-8 is made only where the file system keeps arbitrary bytes.
        if (!util::is_valid_utf8(c.name) && !testing::paths_keep_any_bytes()) continue;
        if (!testing::file_name_allowed(fx_.tmp(), c.name + ".md")) continue;
        fx_.write("knowledge/modules/" + c.name + ".md",
                  "---\nid: n" + std::to_string(made.size()) + "\ntype: module\ntitle: T\n---\n");
        made.push_back(&c);
    }
    // Writes modules/index.md with wikilinks, falling back to Markdown links for names a wikilink
    // would cut or misread.
    write_section_indexes(fx_.root, "knowledge", "wikilink");
    const std::string index = fx_.read("knowledge/modules/index.md");
    const auto notes = list_note_paths(project_);
    std::vector<std::string> ids;
    for (const auto& node : build_knowledge_graph(project_).nodes) ids.push_back(node.id);
    for (const Case* c : made) {
        SCOPED_TRACE(util::utf8_lossy(c->name));
        // An empty line marks a name left out everywhere: absent from the index, the note list and
        // the graph.
        const bool listed = !c->line.empty();
        if (listed) {
            EXPECT_TRUE(testing::contains(index, c->line + "\n")) << index;
        }
        // Note paths are listed in generic form with "/" after the root, and each listed note
        // appears exactly once.
        EXPECT_EQ(std::count(notes.begin(), notes.end(),
                             platform::generic_utf8_of(fx_.root) + "/knowledge/modules/" + c->name + ".md"),
                  listed ? 1 : 0);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), c->key), listed ? 1 : 0);
    }
    // Even with a non-UTF-8 name on disk, the index and every graph id stay valid UTF-8.
    EXPECT_TRUE(util::is_valid_utf8(index));
    for (const auto& id : ids) EXPECT_TRUE(util::is_valid_utf8(id)) << id;
    // Every link the index wrote must resolve, so no "wikilink sin destino" warning and no error
    // may appear.
    const auto report = check_knowledge(project_, false);
    for (const auto& issue : report.warnings) {
        EXPECT_FALSE(issue.message.starts_with("wikilink sin destino")) << issue.message;
    }
    EXPECT_EQ(messages(report.errors), std::vector<std::string>{});
}

TEST_F(CheckKnowledgeTest, UnreadableNoteFailsAndMissingFolderIsEmpty) {
    // No knowledge folder yet: the check reports nothing, even strict.
    auto empty = check_knowledge(project_, true);
    EXPECT_TRUE(empty.errors.empty() && empty.warnings.empty());
    fs::create_directories(fx_.root / "knowledge");
    // The error names the note, with the system's message as its cause.
    auto expect_io_error_naming = [&](const std::string& note, const std::string& cause) {
        // Any throw other than CoreError escapes and fails the test; returning normally fails it
        // too.
        try {
            check_knowledge(project_, false);
            ADD_FAILURE() << "checked";
        } catch (const project::CoreError& e) {
            EXPECT_EQ(e.kind(), project::CoreErrorKind::Io);
            // The note is named with the system's separators, the OS or decoder text kept as the
            // single cause.
            EXPECT_EQ(e.message(), "no se pudo leer la nota " + platform::utf8_of((fx_.root / note).make_preferred()));
            EXPECT_EQ(e.causes(), std::vector<std::string>{cause});
        }
    };
    // Kinds of file this system may not make are tried last; each skips alone.
    fx_.write("knowledge/latin1.md", "---\nid: \xe9\n---\n");
    expect_io_error_naming("knowledge/latin1.md", "stream did not contain valid UTF-8");
    // Each bad note is removed before the next is made, so each run fails on exactly one note.
    fs::remove(fx_.root / "knowledge/latin1.md");
    // A link to a missing file fails with the system's not-found message.
    const bool link = testing::make_symlink(fx_.root / "nowhere.md", fx_.root / "knowledge/dangling.md");
    if (link) {
        expect_io_error_naming("knowledge/dangling.md", platform::not_found_error().message());
        fs::remove(fx_.root / "knowledge/dangling.md");
    }
    // A FIFO is refused as not a regular file; it is tried before the symlink skip so it still
    // runs where symlinks cannot be made.
    if (!testing::make_fifo(fx_.root / "knowledge/pipe.md")) GTEST_SKIP() << testing::kNoFifos;
    expect_io_error_naming("knowledge/pipe.md", "no es un archivo regular");
    if (!link) GTEST_SKIP() << testing::kNoSymlinks;
}

}  // namespace
}  // namespace zorv::knowledge
