/*
 * Tests the escaping helpers and the two renderers of the agent commands against whole expected
 * strings, so any change to spacing, wording or escape form shows up here. The escape table covers
 * plain and non-ASCII text, the backslash forms, each hidden range with its neighbours, and an
 * invalid byte. The list test covers the default marker, the columns, and which departures from
 * the predefined adapters are reported.
 */
#include "cli/commands/agent.hpp"

#include <gtest/gtest.h>

#include "platform/path_text.hpp"

namespace zorv::cli {
namespace {

using project::AdapterConfig;
using project::AdapterMode;

TEST(EscapeForTerminal, Table) {
    // Each case pairs raw input with its expected escaped text; the NUL case is built with an
    // explicit length of 9 because a literal would end at the \0.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"claude --permission-mode acceptEdits", "claude --permission-mode acceptEdits"},
        {"ñandú — ✓ 日本", "ñandú — ✓ 日本"},
        {"a\"b\\c", "a\"b\\c"},  // shown as written outside quotes
        {"C:\\tools\\agent.exe", "C:\\tools\\agent.exe"},
        {std::string("t\tn\nr\rz\0.", 9), "t\\tn\\nr\\rz\\0."},
        {"\x1b[2Jlimpio", "\\u{1b}[2Jlimpio"},
        {"\x01\x1f\x7f", "\\u{1}\\u{1f}\\u{7f}"},
        {"\u0085\u009f\u00a0", "\\u{85}\\u{9f}\u00a0"},  // C1 escaped, no-break space kept
        {"a\u200bb\u200f", "a\\u{200b}b\\u{200f}"},
        {"\u202aX\u202e", "\\u{202a}X\\u{202e}"},
        {"\u2060\u2066\u2069\ufeff", "\\u{2060}\\u{2066}\\u{2069}\\u{feff}"},
        {"\u2010\u2070", "\u2010\u2070"},  // neighbours of the ranges stay
        {"\xff", "\\u{fffd}"},
    };
    // The input is streamed on failure so the failing case can be told apart from the others.
    for (const auto& c : cases) EXPECT_EQ(escape_for_terminal(c.in), c.out) << c.in;
    EXPECT_EQ(quoted_list({}), "[]");
    EXPECT_EQ(quoted_list({"-p", "say \"hi\"\n", "\u202e", "C:\\x"}),
              "[\"-p\", \"say \\\"hi\\\"\\n\", \"\\u{202e}\", \"C:\\\\x\"]");
}

TEST(RenderAdapterDefinition, EscapesEverythingFromTheRepository) {
    AdapterConfig a;
    a.command = "/opt/agent\r\x1b[8m";
    a.args = {"-p", "{prompt_file}"};
    // B is given first but the expected text lists A first: env comes out in key order, with both
    // key and value escaped.
    a.env = {{"B\u200b", "x\ny"}, {"A", "1"}};
    a.prompt_on_stdin = true;
    // The root goes through native_separators so the expected path matches the platform's
    // separators.
    EXPECT_EQ(render_adapter_definition("mi\u202eo", "/home/u/repo", a),
              "Adaptador [agent.adapters.mi\\u{202e}o] de " + platform::native_separators("/home/u/repo") +
                  ":\n"
                  "  command = /opt/agent\\r\\u{1b}[8m\n"
                  "  args    = [\"-p\", \"{prompt_file}\"]\n"
                  "  env     A=1\n"
                  "  env     B\\u{200b}=x\\ny\n"
                  "  stdin   = true\n"
                  "\nEste comando se ejecutará en tu máquina con tus permisos y tus credenciales.\n");

    // A default AdapterConfig has no command, shown as (ninguno), and empty args, shown as [];
    // interactive_args appears because it is set.
    AdapterConfig bare;
    bare.interactive_args = {"--yolo"};
    EXPECT_EQ(render_adapter_definition("x", "/r", bare),
              "Adaptador [agent.adapters.x] de " + platform::native_separators("/r") +
                  ":\n"
                  "  command = (ninguno)\n"
                  "  args    = []\n"
                  "  interactive_args = [\"--yolo\"]\n"
                  "  stdin   = false\n"
                  "\nEste comando se ejecutará en tu máquina con tus permisos y tus credenciales.\n");
}

TEST(RenderAgentList, ColumnsMarkersAndDepartures) {
    project::VelmoraConfig config;
    auto builtins = project::builtin_adapters();
    // The default agent gets the leading asterisk in the table.
    config.agent.default_ = "claude";
    // claude: other args, approved -> departs. codex: other args, not approved -> plain.
    // gemini: only env and model differ -> plain. manual: given a command, export -> departs.
    auto claude = builtins.at("claude");
    claude.args = {"-p"};
    auto codex = builtins.at("codex");
    codex.args = {"exec"};
    // The args differ, but codex is unapproved and headless, so no departure is reported.
    codex.trusted = false;
    auto gemini = builtins.at("gemini");
    // Only env and model change, and differs_from_predefined ignores both.
    gemini.env = {{"K", "v"}};
    gemini.model = "gemini-2.5-pro";
    auto manual = builtins.at("manual");
    // The predefined manual adapter is an export adapter, so giving it a command makes it depart
    // even though it is unapproved.
    manual.command = "cat";
    manual.trusted = false;
    // No predefined adapter has this name, so it has nothing to depart from.
    AdapterConfig long_name;
    long_name.mode = AdapterMode::Export;
    config.agent.adapters = {{"claude", claude},
                             {"codex", codex},
                             {"gemini", gemini},
                             {"manual", manual},
                             {"nombre-largo-de-más", long_name}};
    // Listed in the map's key order, since render_agent_list pairs checks with adapters by
    // position; the last two flags set the mode and availability columns.
    std::vector<agents::AdapterCheck> checks = {
        {"claude", "'claude' disponible", false, true},
        {"codex", "definido en el repositorio, sin aprobar (revísalo y ejecuta `zorv agent trust codex`)", false,
         false},
        {"gemini", "'gemini' no encontrado en PATH", false, false},
        {"manual", "modo exportación (sin comando)", true, true},
        {"nombre-largo-de-más", "modo exportación (sin comando)", true, true},
    };
    // The long name and the long model each push the later columns right, since padding never
    // cuts.
    EXPECT_EQ(render_agent_list(config, checks),
              "  agente     modo     disponible   modelo     detalle\n"
              "* claude     headless sí           —          'claude' disponible · distinta de la predefinida\n"
              "  codex      headless no           —          definido en el repositorio, sin aprobar (revísalo y "
              "ejecuta `zorv agent trust codex`)\n"
              "  gemini     headless no           gemini-2.5-pro 'gemini' no encontrado en PATH\n"
              "  manual     export   sí           —          modo exportación (sin comando) · distinta de la "
              "predefinida\n"
              "  nombre-largo-de-más export   sí           —          modo exportación (sin comando)\n"
              "\nactivo: claude · cambiar con `zorv agent use <agente> [--model <modelo>]`\n"
              "claude difiere de la definición predefinida; para usarla: `zorv agent use claude --reset`\n"
              "manual difiere de la definición predefinida; para usarla: `zorv agent use manual --reset`\n");
}

}  // namespace
}  // namespace zorv::cli
