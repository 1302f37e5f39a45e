/*
 * Checks `read_config_text` and `read_config_seq`, which turn TOML text or a TOML array into a
 * `VelmoraConfig` and throw `TomlReadError` on failure. `ValidFiles` pairs each input text with a
 * lambda that inspects the parsed result. `Failures` pairs each input with the expected error
 * kind, key path, 1-based line and column, and detail text. Both tables run in a loop under
 * `SCOPED_TRACE`, so a broken case reports its own name and the loop still runs the remaining
 * cases. The last three tests cover the rendered error message, the position of a syntax error and
 * the array form of the whole config.
 */
#include "project/config_read.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zorv::project {
namespace {

const std::string kProject = "[project]\nid = \"p1\"\nname = \"n\"\n";

// Short wrapper so the cases read compactly. Like `read_config_text`, it throws `TomlReadError` on
// any syntax, type or shape error.
VelmoraConfig read(const std::string& text) { return read_config_text(text); }

TEST(ConfigReadTest, ValidFiles) {
    // One valid input. `check` receives the parsed config and makes its own `EXPECT`s.
    struct Case {
        const char* name;
        std::string toml;
        std::function<void(const VelmoraConfig&)> check;
    };
    const Case cases[] = {
        {"project only gives every section default", kProject,
         [](const VelmoraConfig& c) {
             // A missing `project.language` becomes "es".
             EXPECT_EQ(c.project.language, "es");
             EXPECT_EQ(c.paths, default_paths_section());
             EXPECT_EQ(c.scan, default_scan_section());
             EXPECT_EQ(c.plan, default_plan_section());
             EXPECT_EQ(c.links, default_links_section());
             EXPECT_EQ(c.agent, default_agent_section());
             EXPECT_EQ(c.site, default_site_section());
             EXPECT_EQ(c.openspec, default_openspec_section());
             EXPECT_EQ(c.context, default_context_section());
             // An absent `[agent]` section yields the 12 built-in adapters, and `claude` among
             // them is trusted. Compare the next case, where writing `[agent]` without `adapters`
             // yields an empty map instead.
             EXPECT_EQ(c.agent.adapters.size(), 12u);
             EXPECT_TRUE(c.agent.adapters.at("claude").trusted);
         }},
        {"agent with default only has no adapters", kProject + "[agent]\ndefault = \"claude\"\n",
         [](const VelmoraConfig& c) {
             // The section is present, so missing fields take their defaults field by field
             // (timeout 900, retries 1), but `adapters` stays empty rather than taking the
             // built-ins.
             EXPECT_EQ(c.agent.default_, "claude");
             EXPECT_EQ(c.agent.timeout_secs, 900u);
             EXPECT_EQ(c.agent.retries, 1u);
             EXPECT_TRUE(c.agent.adapters.empty());
         }},
        {"one adapter table makes agent present", kProject + "[agent.adapters.mine]\ncommand = \"x\"\n",
         [](const VelmoraConfig& c) {
             // Declaring only an adapter table still creates the agent section, so `default_`
             // falls back to "manual".
             EXPECT_EQ(c.agent.default_, "manual");
             EXPECT_EQ(c.agent.timeout_secs, 900u);
             ASSERT_EQ(c.agent.adapters.size(), 1u);
             const auto& a = c.agent.adapters.at("mine");
             EXPECT_EQ(a.command, "x");
             EXPECT_TRUE(a.args.empty());
             EXPECT_EQ(a.mode, AdapterMode::Headless);
             EXPECT_FALSE(a.prompt_on_stdin);
             // An adapter read from the text is untrusted and defaults to `Headless`, with no args
             // and no prompt on stdin.
             EXPECT_FALSE(a.trusted);
         }},
        {"agent as dotted key at top level", "agent.retries = 3\n" + kProject,
         [](const VelmoraConfig& c) {
             // A dotted key written before `[project]` creates the agent table, and the keys it
             // omits still take their defaults.
             EXPECT_EQ(c.agent.retries, 3u);
             EXPECT_TRUE(c.agent.adapters.empty());
         }},
        {"plan without priority gets an empty list", kProject + "[plan]\nsize = \"small\"\n",
         [](const VelmoraConfig& c) {
             // A present `[plan]` without `priority` gets an empty list, unlike the three default
             // keys given to an absent plan (next case). The numeric limits still default to 40
             // and 400000.
             EXPECT_TRUE(c.plan.priority.empty());
             EXPECT_EQ(c.plan.size, "small");
             EXPECT_EQ(c.plan.max_files_per_task, 40u);
             EXPECT_EQ(c.plan.max_bytes_per_task, 400000u);
         }},
        {"absent plan gets the three keys", kProject,
         [](const VelmoraConfig& c) {
             EXPECT_EQ(c.plan.priority, (std::vector<std::string>{"entrypoints", "hotspots", "untested"}));
         }},
        {"empty plan table", kProject + "[plan]\n", [](const VelmoraConfig& c) { EXPECT_EQ(c.plan, PlanSection{}); }},
        {"plan as empty array", "plan = []\n" + kProject,
         [](const VelmoraConfig& c) { EXPECT_EQ(c.plan, PlanSection{}); }},
        {"plan only as parent of a nested table", kProject + "[plan.extra]\nx = 1\n",
         [](const VelmoraConfig& c) { EXPECT_EQ(c.plan, PlanSection{}); }},
        {"integers in any notation",
         kProject + "[agent]\ntimeout_secs = 0x384\nretries = 0o7\n[scan]\nmax_file_size_kb = 0\n",
         [](const VelmoraConfig& c) {
             // Hex and octal literals are accepted: 0x384 = 3·256 + 8·16 + 4 = 900, and 0o7 = 7.
             EXPECT_EQ(c.agent.timeout_secs, 900u);
             EXPECT_EQ(c.agent.retries, 7u);
             // Zero is a valid size, not treated as missing.
             EXPECT_EQ(c.scan.max_file_size_kb, 0u);
         }},
        {"largest retries", kProject + "[agent]\nretries = 4294967295\n",
         [](const VelmoraConfig& c) { EXPECT_EQ(c.agent.retries, 4294967295u); }},
        {"all four string forms",
         "[project]\nid = 'lit'\nname = \"\"\"\nmulti\"\"\"\nlanguage = '''en'''\n\"extra\" = 1\n",
         [](const VelmoraConfig& c) {
             // A literal string, a multi-line basic string whose newline right after the opening
             // quotes is dropped (giving "multi"), and a multi-line literal. The quoted unknown
             // key "extra" is ignored.
             EXPECT_EQ(c.project.id, "lit");
             EXPECT_EQ(c.project.name, "multi");
             EXPECT_EQ(c.project.language, "en");
         }},
        {"quoted key counts as bare", "[project]\n\"id\" = \"q\"\nname = \"n\"\n",
         [](const VelmoraConfig& c) { EXPECT_EQ(c.project.id, "q"); }},
        {"project by position, extra element ignored", "project = [\"a\", \"b\", \"en\", 42]\n",
         [](const VelmoraConfig& c) {
             // An array for a struct fills fields in declaration order (id, name, language).
             // Elements beyond the last field, such as 42, are ignored.
             EXPECT_EQ(c.project.id, "a");
             EXPECT_EQ(c.project.name, "b");
             EXPECT_EQ(c.project.language, "en");
         }},
        {"project by position, language defaulted", "project = [\"a\", \"b\"]\n",
         [](const VelmoraConfig& c) { EXPECT_EQ(c.project.language, "es"); }},
        {"agent as empty array", "agent = []\n" + kProject,
         [](const VelmoraConfig& c) { EXPECT_EQ(c.agent, AgentSection{}); }},
        {"agent by position", "agent = [\"claude\", 60]\n" + kProject,
         [](const VelmoraConfig& c) {
             // Positional agent form: element 0 is `default_` and element 1 is `timeout_secs`.
             // Missing trailing fields take their defaults and `adapters` is left empty.
             EXPECT_EQ(c.agent.default_, "claude");
             EXPECT_EQ(c.agent.timeout_secs, 60u);
             EXPECT_EQ(c.agent.retries, 1u);
             EXPECT_TRUE(c.agent.adapters.empty());
         }},
        {"sections by position",
         "links = [\"relative\"]\nsite = [false]\nopenspec = [\"true\", \"os\", false, \"off\", 5, {a = 1}]\n" +
             kProject,
         [](const VelmoraConfig& c) {
             // `site = [false]` sets only `enabled`, and both `include_` flags keep their default
             // true. The openspec array fills `enabled`, `path`, `validate_with_cli`, `baseline`
             // and `stale_change_days` in that order, and the sixth element `{a = 1}` is ignored.
             EXPECT_EQ(c.links.style, "relative");
             EXPECT_FALSE(c.site.enabled);
             EXPECT_TRUE(c.site.include_knowledge);
             EXPECT_TRUE(c.site.include_specs);
             EXPECT_EQ(c.openspec.enabled, "true");
             EXPECT_EQ(c.openspec.path, "os");
             EXPECT_FALSE(c.openspec.validate_with_cli);
             EXPECT_EQ(c.openspec.baseline, "off");
             EXPECT_EQ(c.openspec.stale_change_days, 5u);
         }},
        {"unknown keys ignored whatever their value",
         "weird = {a = [1, {b = 2}]}\n" + kProject +
             "zzz = 1.5\n[links]\nStyle = \"relative\"\nx.y.z = true\n[agent]\nfoo = []\n",
         [](const VelmoraConfig& c) {
             // Keys are case-sensitive: `Style` is unknown and ignored, so `links.style` keeps its
             // default "wikilink".
             EXPECT_EQ(c.links.style, "wikilink");
             EXPECT_TRUE(c.agent.adapters.empty());
         }},
        {"adapters in reverse order come out sorted",
         kProject + "[agent.adapters.zed]\n[agent.adapters.mid]\n[agent.adapters.abc]\nmode = \"export\"\n",
         [](const VelmoraConfig& c) {
             // The adapters map iterates by name, whatever order the tables appear in the text.
             std::vector<std::string> names;
             for (const auto& [n, a] : c.agent.adapters) names.push_back(n);
             EXPECT_EQ(names, (std::vector<std::string>{"abc", "mid", "zed"}));
             EXPECT_EQ(c.agent.adapters.at("abc").mode, AdapterMode::Export);
             // `command` is optional and stays empty when the table omits it.
             EXPECT_FALSE(c.agent.adapters.at("abc").command.has_value());
         }},
        {"adapter by position, ninth element ignored",
         kProject +
             "[agent.adapters]\nx = [\"prog\", [\"a\"], {K = \"v\"}, \"export\", 5, true, \"m\", [\"i\"], \"extra\"]\n"
             "y = [\"only\"]\n",
         [](const VelmoraConfig& c) {
             // Positional adapter order is: command, args, env, mode, timeout_secs,
             // prompt_on_stdin, model, interactive_args. The ninth element "extra" is ignored.
             const auto& x = c.agent.adapters.at("x");
             EXPECT_EQ(x.command, "prog");
             EXPECT_EQ(x.args, std::vector<std::string>{"a"});
             EXPECT_EQ(x.env, (std::map<std::string, std::string>{{"K", "v"}}));
             EXPECT_EQ(x.mode, AdapterMode::Export);
             EXPECT_EQ(x.timeout_secs, 5u);
             EXPECT_TRUE(x.prompt_on_stdin);
             EXPECT_EQ(x.model, "m");
             EXPECT_EQ(x.interactive_args, std::vector<std::string>{"i"});
             const auto& y = c.agent.adapters.at("y");
             EXPECT_EQ(y.command, "only");
             // A one-element array sets only `command`; `mode` keeps `Headless`.
             EXPECT_EQ(y.mode, AdapterMode::Headless);
         }},
        {"adapter inline table with unknown key", kProject + "[agent]\nadapters = {a = {command = \"c\", own = 1}}\n",
         [](const VelmoraConfig& c) { EXPECT_EQ(c.agent.adapters.at("a").command, "c"); }},
        {"empty adapters table", kProject + "[agent]\nadapters = {}\n",
         [](const VelmoraConfig& c) { EXPECT_TRUE(c.agent.adapters.empty()); }},
        {"lists keep order, repeats and empties; empty arrays stay empty",
         kProject +
             "[paths]\nexclude = []\n[scan]\nsecrets_patterns = []\n[context]\nadapters = [\"b\", \"\", \"b\"]\n",
         [](const VelmoraConfig& c) {
             // Explicitly empty arrays stay empty at this stage; this reader does not fill in
             // defaults for them.
             EXPECT_TRUE(c.paths.exclude.empty());
             EXPECT_TRUE(c.scan.secrets_patterns.empty());
             // Lists are kept exactly as written: order, repeated values and empty strings all
             // survive.
             EXPECT_EQ(c.context.adapters, (std::vector<std::string>{"b", "", "b"}));
         }},
        {"openspec enabled as string", kProject + "[openspec]\nenabled = \"true\"\n",
         [](const VelmoraConfig& c) { EXPECT_EQ(c.openspec.enabled, "true"); }},
        {"largest integer", kProject + "[plan]\nmax_bytes_per_task = 9223372036854775807\n",
         [](const VelmoraConfig& c) { EXPECT_EQ(c.plan.max_bytes_per_task, 9223372036854775807u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // A `TomlReadError` from a case expected to parse is turned into a failure carrying
            // its message, so the loop goes on to the next case.
            c.check(read(c.toml));
        } catch (const TomlReadError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(ConfigReadTest, Failures) {
    struct Case {
        // One failing input and everything the thrown error must report.
        const char* name;
        std::string toml;
        TomlReadErrorKind kind;
        std::string path;
        std::uint32_t line;  // 0: no position
        std::uint32_t column;
        std::string detail;
    };
    using K = TomlReadErrorKind;
    const std::string p = kProject;  // three lines
    const Case cases[] = {
        {"[Project] is not [project]", "[Project]\nid = \"a\"\nname = \"b\"\n", K::MissingField, "", 0, 0,
         "missing field `project`"},
        {"project without id", "[project]\nname = \"b\"\n", K::MissingField, "project", 1, 1, "missing field `id`"},
        {"project with neither key names id", "[project]\n", K::MissingField, "project", 1, 1, "missing field `id`"},
        {"timeout as string", p + "[agent]\ntimeout_secs = \"900\"\n", K::InvalidType, "agent.timeout_secs", 5, 16,
         "invalid type: string \"900\", expected u64"},
        {"timeout as float", p + "[agent]\ntimeout_secs = 900.0\n", K::InvalidType, "agent.timeout_secs", 5, 16,
         "invalid type: floating point `900.0`, expected u64"},
        {"timeout negative", p + "[agent]\ntimeout_secs = -1\n", K::InvalidValue, "agent.timeout_secs", 5, 16,
         "invalid value: integer `-1`, expected u64"},
        {"retries too large", p + "[agent]\nretries = 4294967296\n", K::InvalidValue, "agent.retries", 5, 11,
         "invalid value: integer `4294967296`, expected u32"},
        {"agent as string", "agent = \"x\"\n" + p, K::InvalidType, "agent", 1, 9,
         "invalid type: string \"x\", expected struct AgentSection"},
        {"project array too short", "project = [\"a\"]\n", K::InvalidLength, "project", 1, 11,
         "invalid length 1, expected struct ProjectSection with 3 elements"},
        {"array of tables for project", "[[project]]\nid = \"a\"\nname = \"b\"\n", K::InvalidType, "project[0]", 1, 1,
         "invalid type: map, expected a string"},
        {"whole-config array element of wrong kind", "project = [1, \"b\"]\n", K::InvalidType, "project[0]", 1, 12,
         "invalid type: integer `1`, expected a string"},
        {"bad retries reported before missing project", "[agent]\nretries = -2\n", K::InvalidValue, "agent.retries", 2,
         11, "invalid value: integer `-2`, expected u32"},
        {"first failure in document order", p + "[site]\nenabled = 1\n[agent]\nretries = -1\n", K::InvalidType,
         "site.enabled", 5, 11, "invalid type: integer `1`, expected a boolean"},
        {"mode with capital letter", p + "[agent.adapters.x]\nmode = \"Headless\"\n", K::UnknownVariant,
         "agent.adapters.x.mode", 5, 8, "unknown variant `Headless`, expected `headless` or `export`"},
        {"adapter as string", p + "[agent.adapters]\nx = \"claude\"\n", K::InvalidType, "agent.adapters.x", 5, 5,
         "invalid type: string \"claude\", expected struct AdapterConfig"},
        {"adapters as array", p + "[agent]\nadapters = [\"a\"]\n", K::InvalidType, "agent.adapters", 5, 12,
         "invalid type: sequence, expected a map"},
        {"adapter name that is not a bare key", p + "[agent.adapters.\"my tool\"]\nstdin = \"yes\"\n", K::InvalidType,
         "agent.adapters.\"my tool\".stdin", 5, 9, "invalid type: string \"yes\", expected a boolean"},
        {"env value not a string", p + "[agent.adapters.x]\nenv = {A = 1}\n", K::InvalidType, "agent.adapters.x.env.A",
         5, 12, "invalid type: integer `1`, expected a string"},
        {"args element not a string", p + "[agent.adapters.x]\nargs = [\"a\", true]\n", K::InvalidType,
         "agent.adapters.x.args[1]", 5, 14, "invalid type: boolean `true`, expected a string"},
        {"git_history as string", p + "[scan]\ngit_history = \"yes\"\n", K::InvalidType, "scan.git_history", 5, 15,
         "invalid type: string \"yes\", expected a boolean"},
        {"max_file_size_kb as float", p + "[scan]\nmax_file_size_kb = 1.5\n", K::InvalidType, "scan.max_file_size_kb",
         5, 20, "invalid type: floating point `1.5`, expected u64"},
        {"max_file_size_kb negative", p + "[scan]\nmax_file_size_kb = -3\n", K::InvalidValue, "scan.max_file_size_kb",
         5, 20, "invalid value: integer `-3`, expected u64"},
        {"max_files_per_task negative names usize", p + "[plan]\nmax_files_per_task = -1\n", K::InvalidValue,
         "plan.max_files_per_task", 5, 22, "invalid value: integer `-1`, expected usize"},
        {"max_bytes_per_task negative names u64", p + "[plan]\nmax_bytes_per_task = -1\n", K::InvalidValue,
         "plan.max_bytes_per_task", 5, 22, "invalid value: integer `-1`, expected u64"},
        {"openspec enabled as boolean", p + "[openspec]\nenabled = true\n", K::InvalidType, "openspec.enabled", 5, 11,
         "invalid type: boolean `true`, expected a string"},
        {"links as string", "links = \"relative\"\n" + p, K::InvalidType, "links", 1, 9,
         "invalid type: string \"relative\", expected struct LinksSection"},
        {"links as array of tables", p + "[[links]]\nstyle = \"relative\"\n", K::InvalidType, "links[0]", 4, 1,
         "invalid type: map, expected a string"},
        {"context adapters with a number", p + "[context]\nadapters = [1]\n", K::InvalidType, "context.adapters[0]", 5,
         13, "invalid type: integer `1`, expected a string"},
        {"list as string", p + "[paths]\nexclude = \"x\"\n", K::InvalidType, "paths.exclude", 5, 11,
         "invalid type: string \"x\", expected a sequence"},
        {"section as date", "scan = 1979-05-27\n" + p, K::InvalidType, "scan", 1, 8,
         "invalid type: date-time, expected struct ScanSection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)read(c.toml);
            // Reaching this line means a text meant to fail was accepted.
            ADD_FAILURE() << "no error";
        } catch (const TomlReadError& e) {
            // The full `what()` is printed only if the kind differs, to help diagnose it.
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_EQ(e.key_path(), c.path);
            EXPECT_EQ(e.detail(), c.detail);
            // A zero line means the error must carry no span at all.
            if (c.line == 0) {
                EXPECT_FALSE(e.span().has_value());
            } else {
                // `ASSERT` stops the case here, so the dereferences below never run on an empty
                // span.
                ASSERT_TRUE(e.span().has_value());
                EXPECT_EQ(e.span()->line, c.line);
                EXPECT_EQ(e.span()->column, c.column);
            }
        }
    }
}

// `render` needs the original text to quote the offending source line.
TEST(ConfigReadTest, RenderShowsPositionPathAndText) {
    const std::string text = kProject + "[agent]\ntimeout_secs = \"900\"\n";
    try {
        read(text);
        FAIL() << "no error";
    } catch (const TomlReadError& e) {
        // Expected layout: a header with line and column, a gutter, the source line, then one
        // caret per character of the bad value. `"900"` is 5 characters, so five carets start at
        // column 16. The detail text ends with the key path.
        EXPECT_EQ(e.render(text),
                  "TOML parse error at line 5, column 16\n"
                  "  |\n"
                  "5 | timeout_secs = \"900\"\n"
                  "  |                ^^^^^\n"
                  "invalid type: string \"900\", expected u64 for key `agent.timeout_secs`\n");
    }
}

TEST(ConfigReadTest, SyntaxErrorHasPosition) {
    try {
        read("[project]\nid = \"a\" x\n");
        FAIL() << "no error";
    } catch (const TomlReadError& e) {
        EXPECT_EQ(e.kind(), TomlReadErrorKind::Syntax);
        // Checked with `ASSERT` because the next lines dereference the span.
        ASSERT_TRUE(e.span());
        EXPECT_EQ(e.span()->line, 2u);
        EXPECT_EQ(e.span()->column, 10u);
    }
}

TEST(ConfigReadTest, ConfigSeq) {
    // The whole config as an array: element 0 is the project section, with `language` defaulted,
    // and element 1 is paths (knowledge, docs). A two-element project array is enough here, while
    // a one-element one fails in `Failures`.
    auto arr = toml::array{toml::array{"i", "n"}, toml::array{"k", "d"}};
    auto c = read_config_seq(arr);
    EXPECT_EQ(c.project.id, "i");
    EXPECT_EQ(c.paths.knowledge, "k");
    EXPECT_EQ(c.paths.docs, "d");
    // Sections and fields left out of the sequence take full defaults, including the exclude
    // patterns, the plan section and all 12 built-in adapters.
    EXPECT_EQ(c.paths.exclude, default_exclude_patterns());
    EXPECT_EQ(c.plan, default_plan_section());
    EXPECT_EQ(c.agent.adapters.size(), 12u);
    try {
        // An empty top-level array fails, and the error names all 9 sections.
        read_config_seq(toml::array{});
        FAIL() << "no error";
    } catch (const TomlReadError& e) {
        EXPECT_EQ(e.detail(), "invalid length 0, expected struct VelmoraConfig with 9 elements");
    }
}

}  // namespace
}  // namespace zorv::project
