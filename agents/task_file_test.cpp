/*
 * Exercises the task file functions on text alone: the rendered layout and its rule lines, a
 * render-then-parse round trip, module names that must read back unchanged however they are
 * quoted, what parse_task_file and parse_task_header accept or refuse, the "# Produce" scan, id
 * limits, answer entries, comma lists, knowledge prefixes and the line endings set_status_field
 * keeps.
 */
#include "agents/task_file.hpp"

#include <gtest/gtest.h>

namespace zorv::agents {
namespace {

// Knowledge folder "knowledge", wikilink style and two secret patterns; the rendered rules quote
// each of these.
TaskRules rules() { return TaskRules{"knowledge", "wikilink", {"*.env", "*.pem"}}; }

PlannedTask planned() {
    PlannedTask t;
    t.task_id = "T-002";
    t.kind = TaskKind::Module;
    t.module = "auth,billing";
    t.depends_on = {"T-001", "T-BASE-x"};
    t.inputs = {"src/auth/", "src/billing/**"};
    // Two items carry "(opcional)", one with trailing words, so the round trip checks both the cut
    // and the optional list.
    t.produce = {"knowledge/modules/", "knowledge/tests/ (opcional)", "docs/user-manual/",
                 "knowledge/x.md (opcional) y más"};
    t.objective = "Documenta los módulos.";
    return t;
}

TEST(TaskFile, RendersTheLayout) {
    auto text = render_task_file(planned(), rules());
    // Pins the text up to the first produce item; the rest of the body is checked piece by piece
    // below.
    EXPECT_TRUE(
        text.starts_with("---\ntask_id: T-002\ntype: module\nmodule: auth,billing\nstatus: pending\n"
                         "depends_on: [\"T-001\", \"T-BASE-x\"]\n---\n# Objetivo\nDocumenta los módulos.\n\n"
                         "# Lee\n- src/auth/\n- src/billing/**\n\n# Produce\n- knowledge/modules/\n"))
        << text;
    EXPECT_NE(text.find("\n\n# Reglas\n- Lee primero AGENTS.md y knowledge/memory/.\n"), std::string::npos);
    EXPECT_NE(
        text.find("- Usa las plantillas de knowledge/_templates/ y enlaza notas con wikilinks por ruta de archivo "
                  "sin extensión (`[[modules/billing]]`, no por `id`).\n"),
        std::string::npos);
    EXPECT_NE(text.find("- Nunca leas ni cites archivos de secretos: `*.env`, `*.pem`.\n"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("- Al terminar, agrega una entrada en knowledge/memory/sessions/ (plantilla session.md).\n"));
    auto rules_at = text.find("# Reglas\n");
    // Fourteen newlines from "# Reglas" on: the heading plus thirteen rule lines, so adding or
    // dropping a rule changes this count.
    EXPECT_EQ(std::count(text.begin() + static_cast<std::ptrdiff_t>(rules_at), text.end(), '\n'), 14);

    // A default PlannedTask covers the empty cases: no module gives "null", no inputs the
    // placeholder line, no produce items an empty section, and no secret patterns an empty list
    // before the final ".".
    PlannedTask bare;
    bare.task_id = "T-001";
    auto relative = rules();
    relative.link_style = "relative";
    relative.secret_patterns.clear();
    auto other = render_task_file(bare, relative);
    EXPECT_NE(other.find("module: null\nstatus: pending\ndepends_on: []\n---\n"), std::string::npos);
    EXPECT_NE(other.find("# Lee\n- (los artefactos producidos por las tareas de las que dependes)\n\n# Produce\n\n"),
              std::string::npos);
    EXPECT_NE(other.find("enlaza notas con enlaces Markdown relativos (`[texto](../modules/x.md)`).\n"),
              std::string::npos);
    EXPECT_NE(other.find("archivos de secretos: .\n"), std::string::npos);
}

TEST(TaskFile, RoundTrip) {
    auto parsed = parse_task_file(render_task_file(planned(), rules()));
    ASSERT_TRUE(parsed);
    // Fields in TaskFile order: the produce items lose " (opcional)" and " y más", the optional
    // list holds the two marked items, and the module comes back as the joined text.
    EXPECT_EQ(*parsed, (TaskFile{"T-002",
                                 "module",
                                 "pending",
                                 {"T-001", "T-BASE-x"},
                                 {"knowledge/modules/", "knowledge/tests/", "docs/user-manual/", "knowledge/x.md"},
                                 {"knowledge/tests/", "knowledge/x.md"},
                                 "auth,billing"}));
}

// Module names come from folder names; whatever they hold, the module field
// reads back as the same text, and ordinary names stay unquoted.
TEST(TaskFile, ModuleFieldReadsBackAsWritten) {
    struct Case {
        std::string module;
        std::string line;  // the module line as written
    };
    // "nullable", "x1.5" and "yes" stay bare, while words read as null or booleans, numbers such
    // as "1.5", ".inf", "0x1F" and "12", YAML indicators, a leading space and control or
    // line-separator characters are quoted.
    const std::vector<Case> cases = {
        {"auth,billing", "module: auth,billing"},
        {"src-core_2", "module: src-core_2"},
        {"módulo", "module: módulo"},
        {"a: b", "module: \"a: b\""},
        {"a: b #c", "module: \"a: b #c\""},
        {"x #y", "module: \"x #y\""},
        {"#x", "module: \"#x\""},
        {"*x", "module: \"*x\""},
        {"&x", "module: \"&x\""},
        {"!x", "module: \"!x\""},
        {"true", "module: \"true\""},
        {"FALSE", "module: \"FALSE\""},
        {"Null", "module: \"Null\""},
        {"nullable", "module: nullable"},
        {"x1.5", "module: x1.5"},
        {"1.5", "module: \"1.5\""},
        {".inf", "module: \".inf\""},
        {"0x1F", "module: \"0x1F\""},
        {"yes", "module: yes"},
        {"12", "module: \"12\""},
        {"~", "module: \"~\""},
        {"[a]", "module: \"[a]\""},
        {"{a}", "module: \"{a}\""},
        {"- a", "module: \"- a\""},
        {" a", "module: \" a\""},
        {"'q'", "module: \"'q'\""},
        {"\"q\\", "module: \"\\\"q\\\\\""},
        {"a\nb", "module: \"a\\nb\""},
        {"a\tb\x01", "module: \"a\\tb\\x01\""},
        {"a\u2028b", "module: \"a\\u2028b\""},
    };
    for (const auto& c : cases) {
        auto task = planned();
        task.module = c.module;
        const auto text = render_task_file(task, rules());
        // Requiring the status line right after the module line shows that no value spilled onto
        // another line.
        EXPECT_NE(text.find("\n" + c.line + "\nstatus: pending\n"), std::string::npos) << text;
        auto parsed = parse_task_file(text);
        ASSERT_TRUE(parsed) << c.module;
        EXPECT_EQ(parsed->module, c.module);
        EXPECT_EQ(parsed->status, "pending");
    }
}

TEST(TaskFile, ParseFieldsAndRefusals) {
    struct Case {
        std::string fm;
        bool is_task;
        std::optional<std::string> module;
        std::string status;
        std::vector<std::string> deps;
    };
    // An empty, null or quoted 'null' module is absent; non-text dependency items are dropped and
    // a scalar depends_on yields none; a numeric, spaced or dash-led id, or none at all, refuses
    // the file.
    const std::vector<Case> cases = {
        {"task_id: T-1\nmodule: null\n", true, std::nullopt, "pending", {}},
        {"task_id: T-1\nmodule:\n", true, std::nullopt, "pending", {}},
        {"task_id: T-1\nmodule: 'null'\n", true, std::nullopt, "pending", {}},
        {"task_id: T-1\nmodule: ''\n", true, std::nullopt, "pending", {}},
        {"task_id: T-1\nmodule: auth\nstatus: done\ndepends_on: [T-0, 3, {a: b}]\n", true, "auth", "done", {"T-0"}},
        {"task_id: T-1\ndepends_on: T-0\n", true, std::nullopt, "pending", {}},
        {"task_id: 12\n", false, {}, "", {}},
        {"task_id: T 1\n", false, {}, "", {}},
        {"task_id: -T1\n", false, {}, "", {}},
        {"status: done\n", false, {}, "", {}},
    };
    for (const auto& c : cases) {
        auto task = parse_task_file("---\n" + c.fm + "---\nbody\n");
        ASSERT_EQ(task.has_value(), c.is_task) << c.fm;
        if (!task) continue;
        EXPECT_EQ(task->module, c.module) << c.fm;
        EXPECT_EQ(task->status, c.status) << c.fm;
        EXPECT_EQ(task->depends_on, c.deps) << c.fm;
    }
    EXPECT_FALSE(parse_task_file("no front matter"));
}

TEST(TaskFile, HeaderParsing) {
    struct Case {
        std::string text;
        std::optional<TaskHeader> header;
    };
    // The header reader accepts "T 1", which parse_task_file refuses, and drops a numeric type
    // rather than failing.
    const std::vector<Case> cases = {
        {"---\ntask_id: T-1\ntype: module\nstatus: done\n---\n", TaskHeader{"T-1", "module", "done"}},
        {"---\ntask_id: T 1\n---\n", TaskHeader{"T 1", std::nullopt, "pending"}},
        {"---\ntask_id: T-1\ntype: 3\n---\n", TaskHeader{"T-1", std::nullopt, "pending"}},
        {"---\ntask_id: 7\n---\n", std::nullopt},
        {"---\ntype: module\n---\n", std::nullopt},
        {"plain\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_task_header(c.text), c.header) << c.text;
}

TEST(TaskFile, ProduceItems) {
    // Traced: "- not this" sits under Objetivo; under "# PRODUCE" come "a/", then "-" and "- "
    // skipped as too short, "-b" lacking the space, and "c.md (opcional)" trimmed; "## Produce"
    // keeps the section open for "d"; "# Produced" closes it; "# produce\r" reopens it for "f"; "#
    // Reglas" closes it before "g".
    const std::string body =
        "# Objetivo\n- not this\n# PRODUCE\n- a/\n\n-\n-b\n- \n  - c.md (opcional)  \n## Produce\n- d\n"
        "# Produced\n- e\n# produce\r\n- f\r\n# Reglas\n- g\n";
    EXPECT_EQ(produce_items(body), (std::vector<std::string>{"a/", "c.md (opcional)", "d", "f"}));
}

TEST(TaskFile, ValidIds) {
    // The length limit is inclusive: 128 characters pass and 129 fail.
    EXPECT_TRUE(is_valid_task_id(std::string(128, 'a')));
    EXPECT_FALSE(is_valid_task_id(std::string(129, 'a')));
    for (auto id : {"T-001", "t_1", "ASK-x", "T-BASE-auth"}) EXPECT_TRUE(is_valid_task_id(id)) << id;
    // Non-ASCII letters such as "ñ" and the dot are refused, as are the empty id and a leading
    // dash.
    for (auto id : {"", "-T", "T 1", "T.1", "T-ñ"}) EXPECT_FALSE(is_valid_task_id(id)) << id;
}

TEST(TaskFile, AnswerEntry) {
    // Three trailing newlines collapse to one, then come a blank line, the new heading and a
    // one-line entry without a question.
    EXPECT_EQ(render_answer_entry("---\ntask_id: T-1\n---\nbody\n\n\n", std::nullopt, "sí", "2024-05-01"),
              "---\ntask_id: T-1\n---\nbody\n\n# Respuestas\n- 2024-05-01 · sí\n");
    // A heading with surrounding spaces still counts, so the entry is appended after the last line
    // and no second heading appears.
    EXPECT_EQ(render_answer_entry("body\n  # Respuestas  \n- old\n\n", std::string("¿Qué?"), "Esto", "2024-05-02"),
              "body\n  # Respuestas  \n- old\n- 2024-05-02 · Pregunta: ¿Qué?\n  Respuesta: Esto\n");
}

TEST(TaskFile, ListContains) {
    EXPECT_FALSE(list_contains(std::nullopt, "a"));
    EXPECT_TRUE(list_contains(std::string("auth, billing"), "billing"));
    EXPECT_TRUE(list_contains(std::string("auth,billing"), "auth"));
    EXPECT_FALSE(list_contains(std::string("auth,billing"), "aut"));
    EXPECT_FALSE(list_contains(std::string("auth,billing"), "auth,billing"));
}

TEST(TaskFile, KnowledgePrefix) {
    project::VelmoraConfig config;
    config.paths.knowledge = "kb//";
    EXPECT_EQ(knowledge_prefix(config).knowledge, "kb");
    // Only forward slashes are trimmed, so a trailing backslash stays.
    config.paths.knowledge = "kb\\";
    EXPECT_EQ(knowledge_prefix(config).knowledge, "kb\\");
}

TEST(TaskFile, SetStatusKeepsLineEndings) {
    // Carriage returns survive the status rewrite on every line.
    EXPECT_EQ(set_status_field("---\r\ntask_id: T-1\r\nstatus: pending\r\n---\r\n", "done"),
              "---\r\ntask_id: T-1\r\nstatus: done\r\n---\r\n");
}

}  // namespace
}  // namespace zorv::agents
