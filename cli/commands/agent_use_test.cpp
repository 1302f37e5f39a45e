/*
 * Tests edit_agent_config by comparing its whole output text, byte for byte, with the expected
 * configuration, and by recording the last AdapterTableChange passed to the callback. Table-driven
 * cases cover editing in place around comments, CRLF line endings, inline and dotted adapters,
 * resetting to or adding the predefined table, and writing out an inline `agent` table. Further
 * tests read an escaped model back through the TOML parser, check each refusal's exact message,
 * and check that a parse error is kept as the second link of the error chain.
 */
#include "cli/commands/agent_use.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "project/config_read.hpp"
#include "project/error.hpp"

namespace zorv::cli {
namespace {

// Minimal `[project]` table that starts almost every input; when the input has no `[agent]` table,
// the expected outputs show the new one appended after everything else, separated by a blank line.
const std::string kProject = "[project]\nid = \"1a2b3c4d-0000-4000-8000-000000000000\"\nname = \"demo\"\n";

// A hand-written configuration: comments everywhere, a trailing comment on
// `default`, a multi-line `args` with a comment inside, an `env` sub-table.
const std::string kHandWritten = kProject +
                                 "\n# agente\n"
                                 "[agent]\n"
                                 "default = \"manual\"   # el de siempre\n"
                                 "\n"
                                 "# claude a mano\n"
                                 "[agent.adapters.claude]\n"
                                 "command = \"claude\" # prog\n"
                                 "args = [\n"
                                 "  \"-p\", # uno\n"
                                 "  \"--permission-mode=acceptEdits\",\n"
                                 "]\n"
                                 "stdin = true\n"
                                 "\n"
                                 "[agent.adapters.claude.env]\n"
                                 "A = \"1\"\n"
                                 "\n"
                                 "[site]\n"
                                 "enabled = true\n";

// Exact text the edit writes for the predefined claude adapter, ending with an empty `env` header;
// cases that also set a model insert `model = "..."` just before `interactive_args`, matching
// where the edit puts it.
const std::string kPredefinedClaude =
    "[agent.adapters.claude]\n"
    "command = \"claude\"\n"
    "args = [\n"
    "    \"-p\",\n"
    "    \"--permission-mode\",\n"
    "    \"acceptEdits\",\n"
    "]\n"
    "mode = \"headless\"\n"
    "stdin = true\n"
    "interactive_args = [\n"
    "    \"--permission-mode\",\n"
    "    \"acceptEdits\",\n"
    "    \"{prompt_file_content}\",\n"
    "]\n"
    "\n"
    "[agent.adapters.claude.env]\n";

// Turns each LF into CRLF, so "a\nb" becomes "a\r\nb"; an existing "\r\n" would become "\r\r\n",
// so it is only applied to LF-only text.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Replaces only the first occurrence; `from` must be present, since find's npos passed to replace
// throws std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    return text.replace(text.find(from), from.size(), to);
}

// Arguments follow AgentUse's field order (name, model, no_model, reset), so use("claude") means
// no model and neither flag.
AgentUse use(std::string name, std::optional<std::string> model = std::nullopt, bool no_model = false,
             bool reset = false) {
    return AgentUse{std::move(name), std::move(model), no_model, reset};
}

// `change` defaults to Kept, so cases that only edit lines in place need not name it.
struct EditCase {
    const char* name;
    std::string input;
    AgentUse args;
    std::string expected;
    AdapterTableChange change = AdapterTableChange::Kept;
};

// Each expected text differs from its input only in the default's value and the model line; the
// trailing comment on `default` goes with the old value, while every other comment stays.
TEST(AgentUseEdit, ChangesOnlyWhatItSets) {
    // The default's value (with its comment) and one new line for the model.
    const std::string model_set =
        replaced(replaced(kHandWritten, "default = \"manual\"   # el de siempre", "default = \"claude\""),
                 "stdin = true\n", "stdin = true\nmodel = \"m1\"\n");
    // The adapter is an inline table under `[agent.adapters]`, so the model must go inside its
    // braces instead of on a line of its own.
    const std::string inline_adapter =
        kProject +
        "\n[agent]\ndefault = \"manual\"\n[agent.adapters]\nclaude = { command = \"claude\", args = [\"-p\"] }\n";

    // Where `[agent]` exists without `default`, the line goes directly under the header; where
    // `[agent]` is missing but an adapter table exists, a new `[agent]` table and a blank line go
    // before that adapter's table.
    const EditCase cases[] = {
        {"comments, multi-line args, env and a trailing comment on default", kHandWritten, use("claude", "m1"),
         model_set},
        {"CRLF line endings", crlf(kHandWritten), use("claude", "m1"), crlf(model_set)},
        {"replacing a model keeps the rest of its table",
         kProject +
             "[agent]\ndefault = \"claude\"\n[agent.adapters.claude]\nmodel = \"viejo\"  # antes\nstdin = true\n",
         use("claude", "nuevo"),
         kProject + "[agent]\ndefault = \"claude\"\n[agent.adapters.claude]\nmodel = \"nuevo\"\nstdin = true\n"},
        {"--no-model in a table",
         kProject + "[agent]\ndefault = \"manual\"\n[agent.adapters.claude]\n# el modelo\nmodel = \"x\" # fijo\n"
                    "stdin = true\n\n[agent.adapters.claude.env]\nA = \"1\"\n",
         use("claude", std::nullopt, true),
         kProject + "[agent]\ndefault = \"claude\"\n[agent.adapters.claude]\n# el modelo\nstdin = true\n\n"
                    "[agent.adapters.claude.env]\nA = \"1\"\n"},
        {"--no-model without a model changes only the default", kHandWritten, use("claude", std::nullopt, true),
         replaced(kHandWritten, "default = \"manual\"   # el de siempre", "default = \"claude\"")},
        {"--reset replaces the table and its env, keeps the comment above", kHandWritten,
         use("claude", std::nullopt, false, true),
         kProject + "\n# agente\n[agent]\ndefault = \"claude\"\n\n# claude a mano\n" + kPredefinedClaude +
             "\n[site]\nenabled = true\n",
         AdapterTableChange::Reset},
        {"--reset with a model writes it into the new table", kProject + "[agent.adapters.claude]\nmodel = \"x\"\n",
         use("claude", "m2", false, true),
         kProject + "[agent]\ndefault = \"claude\"\n\n" +
             std::string(kPredefinedClaude).insert(kPredefinedClaude.find("interactive_args"), "model = \"m2\"\n"),
         AdapterTableChange::Reset},
        {"an inline adapter takes the model inside its braces", inline_adapter, use("claude", "a\"b"),
         kProject + "\n[agent]\ndefault = \"claude\"\n[agent.adapters]\nclaude = { command = \"claude\", args = "
                    "[\"-p\"], model = \"a\\\"b\" }\n"},
        {"--no-model inside braces, model in the middle",
         kProject + "[agent.adapters]\nclaude = { command = \"claude\", model = \"x\", args = [\"-p\"] }\n",
         use("claude", std::nullopt, true),
         kProject + "[agent]\ndefault = \"claude\"\n\n[agent.adapters]\nclaude = { command = \"claude\", args = "
                    "[\"-p\"] }\n"},
        {"--no-model inside braces, model last",
         kProject + "[agent]\n[agent.adapters]\nclaude = { command = \"claude\", model = \"x\" }\n",
         use("claude", std::nullopt, true),
         kProject + "[agent]\ndefault = \"claude\"\n[agent.adapters]\nclaude = { command = \"claude\" }\n"},
        {"a quoted adapter name", kProject + "\n[agent.adapters.\"mi agente\"]\nmode = \"export\"\n",
         use("mi agente", "m"),
         kProject + "\n[agent]\ndefault = \"mi agente\"\n\n[agent.adapters.\"mi agente\"]\nmode = \"export\"\n"
                    "model = \"m\"\n"},
        {"a dotted adapter gets a dotted model line",
         kProject + "\n[agent.adapters]\nmine.command = \"x\"\nmine.mode = \"headless\"\n\n[site]\nenabled = true\n",
         use("mine", "m"),
         kProject + "\n[agent]\ndefault = \"mine\"\n\n[agent.adapters]\nmine.command = \"x\"\nmine.mode = "
                    "\"headless\"\nmine.model = \"m\"\n\n[site]\nenabled = true\n"},
        {"no [agent] at all; a header-like line inside a multi-line string is text",
         kProject + "notes = \"\"\"\n[agent]\ndefault = \"x\"\n\"\"\"\n", use("manual"),
         kProject + "notes = \"\"\"\n[agent]\ndefault = \"x\"\n\"\"\"\n\n[agent]\ndefault = \"manual\"\n\n"
                    "[agent.adapters.manual]\nargs = []\nmode = \"export\"\nstdin = false\n\n"
                    "[agent.adapters.manual.env]\n",
         AdapterTableChange::Added},
        {"a new adapter goes after the other agent tables",
         kProject + "\n[agent]\ndefault = \"manual\"\n\n[agent.adapters.mine]\nmode = \"export\"\n\n[site]\n"
                    "enabled = true\n",
         use("manual"),
         kProject + "\n[agent]\ndefault = \"manual\"\n\n[agent.adapters.mine]\nmode = \"export\"\n\n"
                    "[agent.adapters.manual]\nargs = []\nmode = \"export\"\nstdin = false\n\n"
                    "[agent.adapters.manual.env]\n\n[site]\nenabled = true\n",
         AdapterTableChange::Added},
    };
    // The callback keeps only the last change reported; `seen` starts at Kept, so a callback that
    // never fires also reads as Kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterTableChange seen = AdapterTableChange::Kept;
        // No configured names are passed: no case here reaches the unknown-name error.
        std::string out = edit_agent_config(c.input, c.args, {}, [&](AdapterTableChange change) { seen = change; });
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(seen, c.change);
    }
}

// The comment above the table's header stays; `# model`, `# variables` and `# B` disappear with
// the table and its env; `# el sitio` stays because it sits right above the next header.
TEST(AgentUseEdit, ResetTakesEveryCommentOfTheTable) {
    // Comments after the last key, right above the env header and after it go
    // with the table; the one right above the next table stays with it.
    const std::string input = kProject +
                              "\n[agent]\ndefault = \"manual\"\n\n# claude a mano\n[agent.adapters.claude]\n"
                              "command = \"claude\"\n# model = \"viejo\"\n\n# variables\n[agent.adapters.claude.env]\n"
                              "A = \"1\"\n# B = \"2\"\n\n# el sitio\n[site]\nenabled = true\n";
    const std::string expected = kProject + "\n[agent]\ndefault = \"claude\"\n\n# claude a mano\n" + kPredefinedClaude +
                                 "\n# el sitio\n[site]\nenabled = true\n";
    // Starts at Kept, so the final check proves the callback reported Reset.
    AdapterTableChange seen = AdapterTableChange::Kept;
    EXPECT_EQ(edit_agent_config(input, use("claude", std::nullopt, false, true), {},
                                [&](AdapterTableChange change) { seen = change; }),
              expected);
    EXPECT_EQ(seen, AdapterTableChange::Reset);
}

// An `agent = { ... }` line cannot take a `[agent.adapters.*]` table under it, so the expected
// output rewrites it as an `[agent]` table in its place; when the braces already hold the adapter,
// they are edited instead.
TEST(AgentUseEdit, AnInlineAgentTableIsWrittenOutWhenATableGoesUnderIt) {
    const std::string site = "\n# el sitio\n[site]\nenabled = true\n";
    // In the first case the inline line, including its trailing comment, becomes an `[agent]`
    // table plus the predefined claude table, written above `[project]` where the line was.
    const EditCase cases[] = {
        {"a predefined adapter added", "agent = { default = \"manual\" } # en línea\n" + kProject + site,
         use("claude", "m"),
         "[agent]\ndefault = \"claude\"\n\n" +
             std::string(kPredefinedClaude).insert(kPredefinedClaude.find("interactive_args"), "model = \"m\"\n") +
             "\n" + kProject + site,
         AdapterTableChange::Added},
        {"nothing to add: the braces take the edit",
         "agent = { default = \"manual\", adapters = { mine = { mode = \"export\" } } }\n" + kProject, use("mine", "m"),
         "agent = { default = \"mine\", adapters = { mine = { mode = \"export\", model = \"m\" } } }\n" + kProject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterTableChange seen = AdapterTableChange::Kept;
        std::string out = edit_agent_config(c.input, c.args, {}, [&](AdapterTableChange change) { seen = change; });
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(seen, c.change);
    }
}

// Parsing the output back checks that the quote and backslash were escaped and that the parser
// recovers the original value.
TEST(AgentUseEdit, AModelWithAQuoteReadsBack) {
    std::string out = edit_agent_config(kHandWritten, use("claude", "a\"b\\c"), {});
    auto doc = project::parse_toml_document(out);
    // The value must equal the raw model string, not its escaped form.
    EXPECT_EQ(doc["agent"]["adapters"]["claude"]["model"].value<std::string>(), "a\"b\\c");
}

// Each case compares e.what() exactly; the configured names {"aider", "mine"} appear in the
// unknown-name message in the given order.
TEST(AgentUseEdit, Refusals) {
    struct Case {
        const char* name;
        std::string input;
        AgentUse args;
        std::string message;
    } cases[] = {
        {"not TOML", kProject + "[agent\n", use("claude"), "velmora-doc.toml inválido"},
        {"reset of a name without a predefined definition", kProject + "[agent.adapters.mine]\nmode = \"export\"\n",
         use("mine", std::nullopt, false, true),
         "'mine' no es un agente predefinido; no hay definición a la que volver"},
        {"unknown name", kProject, use("nada"),
         "agente 'nada' desconocido; disponibles: aider, mine (o define [agent.adapters.nada])"},
        {"inline adapters, adapter to add", kProject + "[agent]\nadapters = { mine = { mode = \"export\" } }\n",
         use("claude"), "[agent.adapters] no es una tabla"},
        {"inline adapters inside an inline agent",
         "agent = { adapters = { mine = { mode = \"export\" } } }\n" + kProject, use("claude"),
         "[agent.adapters] no es una tabla"},
        {"inline adapters, reset", kProject + "[agent]\nadapters = { claude = { mode = \"export\" } }\n",
         use("claude", std::nullopt, false, true), "[agent.adapters] no es una tabla"},
        {"plain adapters value", kProject + "[agent]\nadapters = 3\n", use("claude"),
         "[agent.adapters] no es una tabla"},
        {"a model that the configuration refuses", kHandWritten, use("claude", "a b"),
         "agent.adapters.claude.model inválido ('a b')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Any return without an exception counts as a failure; catching std::exception also
            // covers platform::Error.
            edit_agent_config(c.input, c.args, {"aider", "mine"});
            ADD_FAILURE() << "expected an error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The top-level message must be followed by exactly one cause: the parser's own error.
TEST(AgentUseEdit, TheParseErrorIsTheCause) {
    try {
        edit_agent_config(kProject + "[agent\n", use("claude"), {});
        FAIL() << "expected an error";
    } catch (const platform::Error& e) {
        // Two links: the outer "velmora-doc.toml inválido" and the parser's message.
        ASSERT_EQ(e.chain().size(), 2u);
        // The parser's message is only required to mention the broken header text "[agent", so the
        // test does not depend on its exact wording.
        EXPECT_NE(e.chain()[1].find("[agent"), std::string::npos) << e.chain()[1];
    }
}

}  // namespace
}  // namespace zorv::cli
