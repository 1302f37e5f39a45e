/*
 * Checks the config layer above the raw TOML reader. It covers: fresh project configs with random
 * ids, the built-in adapter table, saving and reloading (compared against a golden file), how load
 * and save failures map to `CoreError` kinds, merging file adapters with built-ins, completing
 * secret patterns with defaults, the ordered `validate_config` rules, and the OpenSpec switch.
 * `ConfigTest` gives each test its own temporary repo folder and points `VELMORA_DOC_CONFIG_DIR`
 * at a sibling folder inside it. `load_config` is expected to parse, then merge adapters and
 * secret patterns, then validate, with the first failure thrown as a `CoreError`.
 */
#include "project/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "project/error.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// A temporary project folder and per-user directory for each test.
class ConfigTest : public ::testing::Test {
protected:
    // Redirects the per-user directory variable into this test's temporary folder and creates the
    // repo root that `write_config` writes into.
    void SetUp() override {
        zorv::testing::ScopedEnv::set("VELMORA_DOC_CONFIG_DIR", (tmp_.path() / "user").string());
        root_ = tmp_.path() / "repo";
        fs::create_directories(root_);
    }
    // Always writes to the same `velmora-doc.toml`, replacing earlier content, so one test can
    // load several texts in turn.
    fs::path write_config(const std::string& text) {
        auto p = root_ / "velmora-doc.toml";
        write_text(p, text);
        return p;
    }
    // Returns the `CoreError` that `load_config` throws. If nothing is thrown, it records a
    // failure and returns an empty validation error so the caller can still inspect a value.
    CoreError load_error(const std::string& text) {
        try {
            (void)load_config(write_config(text));
        } catch (const CoreError& e) {
            return e;
        }
        ADD_FAILURE() << "no error";
        return CoreError::validation("");
    }

    TempDir tmp_;
    fs::path root_;
    // Declared after `tmp_`, so it is destroyed before the temporary folder is.
    zorv::testing::ScopedEnv env_{"VELMORA_DOC_CONFIG_DIR"};
};

// Same minimal three-line project section as the reader tests.
const std::string kConfigProject = "[project]\nid = \"p1\"\nname = \"n\"\n";

TEST(NewConfigTest, IdsAndDefaults) {
    auto a = new_project_config();
    auto b = new_project_config();
    // Two calls must give different ids.
    EXPECT_NE(a.project.id, b.project.id);
    for (const auto& id : {a.project.id, b.project.id}) {
        // The expected shape is a lowercase version-4 UUID: 36 characters, dashes at 8, 13, 18 and
        // 23, the version digit '4' at index 14, and one of 8, 9, a, b at index 19.
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[18], '-');
        EXPECT_EQ(id[23], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    }
    // A fresh config must pass validation as is.
    EXPECT_NO_THROW(validate_config(a));
    std::vector<std::string> names;
    for (const auto& [name, adapter] : a.agent.adapters) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"aider", "amp", "claude", "codex", "copilot", "cursor", "devin",
                                               "gemini", "goose", "manual", "opencode", "qwen"}));
    auto secrets = default_secret_patterns();
    // 22 default secret patterns, beginning with `.env*` and ending with `*.kdbx`. The
    // secret-completion test below relies on both ends.
    ASSERT_EQ(secrets.size(), 22u);
    EXPECT_EQ(secrets.front(), ".env*");
    EXPECT_EQ(secrets.back(), "*.kdbx");
    EXPECT_EQ(default_exclude_patterns().size(), 5u);
}

TEST(BuiltinAdaptersTest, Table) {
    auto m = builtin_adapters();
    ASSERT_EQ(m.size(), 12u);
    // Every built-in is trusted and has no env, timeout or model. `manual` is the only export-mode
    // adapter and has no command. `cursor` runs `agent`, and every other built-in runs a command
    // equal to its own name.
    for (const auto& [name, a] : m) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(a.trusted);
        EXPECT_TRUE(a.env.empty());
        EXPECT_FALSE(a.timeout_secs);
        EXPECT_FALSE(a.model);
        EXPECT_EQ(a.mode, name == "manual" ? AdapterMode::Export : AdapterMode::Headless);
        if (name == "manual") {
            EXPECT_FALSE(a.command);
        } else {
            EXPECT_EQ(a.command, name == "cursor" ? "agent" : name);
        }
    }
    EXPECT_EQ(m.at("gemini").args, (std::vector<std::string>{"--approval-mode", "auto_edit"}));
    // `gemini` and `qwen` take the same flag, but with differently spelled values (underscore vs
    // dash).
    EXPECT_EQ(m.at("qwen").args, (std::vector<std::string>{"--approval-mode", "auto-edit"}));
    EXPECT_EQ(m.at("codex").interactive_args, m.at("cursor").interactive_args);
    EXPECT_EQ(m.at("codex").interactive_args, std::vector<std::string>{"{prompt_file_content}"});
    EXPECT_TRUE(m.at("goose").prompt_on_stdin);
    EXPECT_FALSE(m.at("devin").prompt_on_stdin);
}

TEST_F(ConfigTest, GoldenNewConfiguration) {
    auto c = new_project_config();
    // A fixed id and name make the saved text deterministic, so it can be compared byte for byte
    // with the golden file.
    c.project.id = "0b5f6a2e-9c1d-4e7b-8a3f-5d2c1b0a9e8f";
    c.project.name = "demo";
    auto path = root_ / "velmora-doc.toml";
    save_config(c, path);
    auto golden = read_text(fs::path(ZORV_SOURCE_DIR) / "project/testdata/config_new.toml");
    EXPECT_EQ(read_text(path), golden);
    // The golden text must start with the project section.
    EXPECT_EQ(golden.rfind("[project]\n", 0), 0u);

    // Loading the saved file gives back an equal config, with every built-in still trusted.
    auto loaded = load_config(path);
    EXPECT_EQ(loaded, c);
    for (const auto& [name, a] : loaded.agent.adapters) EXPECT_TRUE(a.trusted) << name;
}

TEST_F(ConfigTest, RoundTripOfUnusualValues) {
    auto c = new_project_config();
    // The name mixes quotes, a backslash, non-ASCII letters, a tab, a newline and control byte
    // 0x01. All of them must be escaped on save and come back unchanged.
    c.project.name = "Proyecto \"raro\" \\ ñ\ttab\nlínea\x01";
    c.paths.exclude = {};
    c.scan.secrets_patterns = {"mine"};  // the loader completes it
    c.plan.priority = {};
    c.context.adapters = {"claude"};
    AdapterConfig mine;
    mine.command = "";
    mine.env = {{"A B", "1"}, {"PATH_X", "x=y"}};
    mine.timeout_secs = 5;
    mine.model = "";
    mine.interactive_args = {"only"};
    // A name with a space, which must be written as a quoted key.
    c.agent.adapters["my tool"] = mine;
    c.agent.adapters["claude"].model = "opus";
    // 9223372036854775807 is the largest signed 64-bit value and must survive the round trip.
    c.agent.adapters["claude"].timeout_secs = 9223372036854775807ull;
    auto path = root_ / "velmora-doc.toml";
    save_config(c, path);

    auto loaded = load_config(path);
    // Expected values after load: the defaults are appended after "mine" (none of them repeat it),
    // and `my tool`, which exists only in the file, comes back untrusted, while `claude` stays
    // trusted.
    c.scan.secrets_patterns = {"mine"};
    for (auto& p : default_secret_patterns()) c.scan.secrets_patterns.push_back(p);
    c.agent.adapters["my tool"].trusted = false;
    EXPECT_EQ(loaded, c);
    EXPECT_TRUE(loaded.agent.adapters.at("claude").trusted);
}

TEST_F(ConfigTest, SaveFailures) {
    auto path = root_ / "velmora-doc.toml";
    write_text(path, "antes\n");
    auto c = new_project_config();
    // 9223372036854775808 is one more than the largest value the previous test round-trips, and
    // saving it fails with `TomlSer`.
    c.scan.max_file_size_kb = 9223372036854775808ull;
    try {
        save_config(c, path);
        FAIL() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::TomlSer);
    }
    // The failed save must leave the existing file untouched.
    EXPECT_EQ(read_text(path), "antes\n");

    c = new_project_config();
    try {
        // The parent folder does not exist, so writing fails with `Io`.
        save_config(c, root_ / "missing" / "velmora-doc.toml");
        FAIL() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Io);
    }
}

TEST_F(ConfigTest, ReadFailures) {
    try {
        (void)load_config(root_ / "absent.toml");
        FAIL();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Io);
    }

    // Byte 0xFF is not valid UTF-8, and the test expects `Io` here rather than `TomlDe`.
    auto e = load_error(kConfigProject + "language = \"\xff\"\n");
    EXPECT_EQ(e.kind(), CoreErrorKind::Io);

    // For parse and type errors the message includes the rendered position and the quoted source
    // line.
    e = load_error("[project]\nid = \"a\" x\n");
    EXPECT_EQ(e.kind(), CoreErrorKind::TomlDe);
    EXPECT_NE(e.message().find("line 2, column 10"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("id = \"a\" x"), std::string::npos) << e.message();

    // The message also carries the key path and the reader's detail text.
    e = load_error(kConfigProject + "[agent]\ntimeout_secs = \"900\"\n");
    EXPECT_EQ(e.kind(), CoreErrorKind::TomlDe);
    EXPECT_NE(e.message().find("line 5, column 16"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("agent.timeout_secs"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("invalid type: string \"900\", expected u64"), std::string::npos) << e.message();

    // An unknown mode variant is reported as `TomlDe` and the message quotes the bad value.
    e = load_error(kConfigProject + "[agent.adapters.x]\nmode = \"Headless\"\n");
    EXPECT_EQ(e.kind(), CoreErrorKind::TomlDe);
    EXPECT_NE(e.message().find("Headless"), std::string::npos);
}

TEST_F(ConfigTest, AdapterMerge) {
    // A file adapter with a built-in's name replaces it whole. Nothing is inherited (no args, no
    // stdin prompt, no interactive args) and it becomes untrusted, while the other 11 stay trusted
    // and the map still holds 12 entries.
    auto c = load_config(write_config(kConfigProject + "[agent.adapters.claude]\ncommand = \"claude\"\n"));
    ASSERT_EQ(c.agent.adapters.size(), 12u);
    const auto& claude = c.agent.adapters.at("claude");
    EXPECT_EQ(claude.command, "claude");
    EXPECT_TRUE(claude.args.empty());
    EXPECT_FALSE(claude.prompt_on_stdin);
    EXPECT_TRUE(claude.interactive_args.empty());
    EXPECT_FALSE(claude.trusted);
    for (const auto& [name, a] : c.agent.adapters) {
        if (name != "claude") {
            EXPECT_TRUE(a.trusted) << name;
        }
    }

    // Unlike the bare reader, which gives an empty map, the loader fills an agent section without
    // adapters with exactly the built-ins.
    c = load_config(write_config(kConfigProject + "[agent]\ndefault = \"codex\"\n"));
    auto builtins = builtin_adapters();
    EXPECT_EQ(c.agent.adapters, builtins);

    // A new name is added as a 13th entry. This export adapter with no command comes back trusted,
    // and its unknown key is not written back by `write_config_toml`.
    c = load_config(write_config(kConfigProject + "[agent.adapters.exp]\nmode = \"export\"\nown_key = 1\n"));
    EXPECT_EQ(c.agent.adapters.size(), 13u);
    EXPECT_TRUE(c.agent.adapters.at("exp").trusted);
    EXPECT_FALSE(c.agent.adapters.at("exp").command);
    EXPECT_EQ(write_config_toml(c).find("own_key"), std::string::npos);
}

TEST_F(ConfigTest, SecretPatternCompletion) {
    auto c = load_config(write_config(kConfigProject + "[scan]\nsecrets_patterns = [\"mine\", \".env*\"]\n"));
    std::vector<std::string> want{"mine", ".env*"};
    auto defaults = default_secret_patterns();
    // Starts at `begin() + 1` because `.env*`, the first default, is already in the user list and
    // is not added twice.
    want.insert(want.end(), defaults.begin() + 1, defaults.end());
    EXPECT_EQ(c.scan.secrets_patterns, want);

    // The user entries come first, in their own order, followed by the defaults they don't already
    // contain. Only `*.kdbx` is an exact repeat and is skipped, while `*.PEM` counts as a new
    // entry.
    c = load_config(write_config(kConfigProject + "[scan]\nsecrets_patterns = [\"*.PEM\", \"*.kdbx\", \"x\"]\n"));
    want = {"*.PEM", "*.kdbx", "x"};
    for (const auto& p : defaults) {
        if (p != "*.kdbx") want.push_back(p);
    }
    EXPECT_EQ(c.scan.secrets_patterns, want);

    // An empty list becomes exactly the defaults.
    c = load_config(write_config(kConfigProject + "[scan]\nsecrets_patterns = []\n"));
    EXPECT_EQ(c.scan.secrets_patterns, defaults);
}

TEST(ValidateConfigTest, Rules) {
    struct Case {
        const char* name;
        std::function<void(VelmoraConfig&)> change;
        // Otherwise this is the exact `InvalidConfig` message expected from the first broken rule.
        std::string message;  // empty: passes
    };
    // Builds a change that sets `claude`'s model. It captures `m` by value so each returned lambda
    // keeps its own string.
    auto model = [](std::string m) { return [m](VelmoraConfig& c) { c.agent.adapters["claude"].model = m; }; };
    const Case cases[] = {
        {"new configuration with empty name", [](VelmoraConfig& c) { c.project.name = ""; }, ""},
        {"id of 64 letters", [](VelmoraConfig& c) { c.project.id = std::string(64, 'a'); }, ""},
        {"id with underscore and leading digit", [](VelmoraConfig& c) { c.project.id = "9_a-b"; }, ""},
        {"id of 65 letters", [](VelmoraConfig& c) { c.project.id = std::string(65, 'a'); },
         "project.id inválido ('" + std::string(65, 'a') + "'): usa un UUID (letras, números y '-')"},
        {"id of three spaces", [](VelmoraConfig& c) { c.project.id = "   "; }, "project.id no puede estar vacío"},
        {"empty id", [](VelmoraConfig& c) { c.project.id = ""; }, "project.id no puede estar vacío"},
        {"id of a no-break space", [](VelmoraConfig& c) { c.project.id = "\u00a0"; },
         "project.id no puede estar vacío"},
        {"id with leading space", [](VelmoraConfig& c) { c.project.id = " abc"; },
         "project.id inválido (' abc'): usa un UUID (letras, números y '-')"},
        {"id with leading dash", [](VelmoraConfig& c) { c.project.id = "-abc"; },
         "project.id inválido ('-abc'): usa un UUID (letras, números y '-')"},
        {"id with dot", [](VelmoraConfig& c) { c.project.id = "a.b"; },
         "project.id inválido ('a.b'): usa un UUID (letras, números y '-')"},
        {"knowledge dot", [](VelmoraConfig& c) { c.paths.knowledge = "."; },
         "paths.knowledge = '.' debe ser una carpeta dentro del proyecto"},
        {"knowledge empty", [](VelmoraConfig& c) { c.paths.knowledge = ""; },
         "paths.knowledge = '' debe ser una carpeta dentro del proyecto"},
        {"knowledge dots and separators", [](VelmoraConfig& c) { c.paths.knowledge = "././/"; },
         "paths.knowledge = '././/' debe ser una carpeta dentro del proyecto"},
        {"docs with parent", [](VelmoraConfig& c) { c.paths.docs = "a/../b"; },
         "paths.docs = 'a/../b' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"docs with backslash parent", [](VelmoraConfig& c) { c.paths.docs = "a\\..\\b"; },
         "paths.docs = 'a\\..\\b' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"docs drive path", [](VelmoraConfig& c) { c.paths.docs = "C:\\docs"; },
         "paths.docs = 'C:\\docs' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"docs drive-relative", [](VelmoraConfig& c) { c.paths.docs = "c:docs"; },
         "paths.docs = 'c:docs' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"docs absolute", [](VelmoraConfig& c) { c.paths.docs = "/srv/docs"; },
         "paths.docs = '/srv/docs' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"docs UNC", [](VelmoraConfig& c) { c.paths.docs = "\\\\server\\share"; },
         "paths.docs = '\\\\server\\share' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"docs name with colon", [](VelmoraConfig& c) { c.paths.docs = "ab:c"; },
         "paths.docs = 'ab:c' debe ser una carpeta dentro del proyecto"},
        {"parent before colon", [](VelmoraConfig& c) { c.paths.docs = "../a:b"; },
         "paths.docs = '../a:b' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"docs ./NAME/ passes", [](VelmoraConfig& c) { c.paths.docs = "./site/"; }, ""},
        {"knowledge in the git folder", [](VelmoraConfig& c) { c.paths.knowledge = ".git"; },
         "paths.knowledge = '.git' no puede estar dentro de la carpeta .git"},
        {"docs below a nested git folder", [](VelmoraConfig& c) { c.paths.docs = "vendor\\.Git\\x"; },
         "paths.docs = 'vendor\\.Git\\x' no puede estar dentro de la carpeta .git"},
        {"parent rule before the git rule", [](VelmoraConfig& c) { c.openspec.path = ".git/.."; },
         "openspec.path = '.git/..' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"names that only begin with .git pass", [](VelmoraConfig& c) { c.paths.docs = ".github/.gitx"; }, ""},
        {"openspec path checked last", [](VelmoraConfig& c) { c.openspec.path = ".."; },
         "openspec.path = '..' debe ser una ruta relativa dentro del proyecto (sin '..')"},
        {"knowledge reported before docs",
         [](VelmoraConfig& c) {
             // Both paths are broken, but the knowledge folder is checked before docs.
             c.paths.knowledge = "";
             c.paths.docs = "..";
         },
         "paths.knowledge = '' debe ser una carpeta dentro del proyecto"},
        {"model plain word", model("opus"), ""},
        {"model empty", model(""), ""},
        {"model with dash", model("-x"), "agent.adapters.claude.model inválido ('-x')"},
        {"model of two words", model("a b"), "agent.adapters.claude.model inválido ('a b')"},
        {"model with no-break space", model("a\u00a0b"), "agent.adapters.claude.model inválido ('a\u00a0b')"},
        {"model with tab", model("a\tb"), "agent.adapters.claude.model inválido ('a\tb')"},
        {"models checked in name order",
         [](VelmoraConfig& c) {
             // `qwen` is set first in code, yet `amp` is reported, because models are checked in
             // map (name) order.
             c.agent.adapters["qwen"].model = "-q";
             c.agent.adapters["amp"].model = "-a";
         },
         "agent.adapters.amp.model inválido ('-a')"},
        {"links style", [](VelmoraConfig& c) { c.links.style = "Wikilink"; },
         "links.style debe ser wikilink|relative, no 'Wikilink'"},
        {"links relative passes", [](VelmoraConfig& c) { c.links.style = "relative"; }, ""},
        {"context adapter capitalised",
         [](VelmoraConfig& c) {
             // `cursor` is valid and `Claude` fails because the check is case-sensitive. Only the
             // first bad entry is reported, so `bad` is never reached.
             c.context.adapters = {"cursor", "Claude", "bad"};
         },
         "context.adapters: 'Claude' no soportado (válidos: claude, cursor, copilot)"},
        {"plan size", [](VelmoraConfig& c) { c.plan.size = "huge"; },
         "plan.size debe ser auto|small|medium|large, no 'huge'"},
        {"openspec enabled capitals", [](VelmoraConfig& c) { c.openspec.enabled = "TRUE"; },
         "openspec.enabled debe ser auto|true|false, no 'TRUE'"},
        {"only the first broken rule",
         [](VelmoraConfig& c) {
             // Both the id and the link style are broken; the id rule runs first, so it alone is
             // reported.
             c.project.id = "a.b";
             c.links.style = "x";
         },
         "project.id inválido ('a.b'): usa un UUID (letras, números y '-')"},
        {"rules in order after the folders",
         [](VelmoraConfig& c) {
             // Four rules are broken here, and `links.style` is reported, so it is checked before
             // the other three.
             c.openspec.enabled = "x";
             c.plan.size = "x";
             c.context.adapters = {"x"};
             c.links.style = "x";
         },
         "links.style debe ser wikilink|relative, no 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh valid config, so only its own change can break a rule.
        auto config = new_project_config();
        c.change(config);
        if (c.message.empty()) {
            EXPECT_NO_THROW(validate_config(config));
            continue;
        }
        try {
            validate_config(config);
            ADD_FAILURE() << "no error";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreErrorKind::InvalidConfig);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// Loading runs validation after parsing and reports the first rule broken.
TEST_F(ConfigTest, LoadValidates) {
    auto e = load_error("[project]\nid = \"a.b\"\nname = \"n\"\n[links]\nstyle = \"x\"\n");
    EXPECT_EQ(e.kind(), CoreErrorKind::InvalidConfig);
    EXPECT_EQ(e.message(), "project.id inválido ('a.b'): usa un UUID (letras, números y '-')");
}

TEST_F(ConfigTest, OpenSpecEnabled) {
    auto c = new_project_config();
    // The default directory is `openspec` under the project root.
    EXPECT_EQ(openspec_dir(c, root_), root_ / "openspec");
    // In `auto` mode it switches on only once a `changes` folder exists inside that directory.
    EXPECT_FALSE(openspec_enabled(c, root_));
    fs::create_directories(root_ / "openspec" / "changes");
    EXPECT_TRUE(openspec_enabled(c, root_));
    // "false" turns it off even with the folder in place, and "true" turns it on even for a path
    // that does not exist.
    c.openspec.enabled = "false";
    EXPECT_FALSE(openspec_enabled(c, root_));
    c.openspec.enabled = "true";
    c.openspec.path = "elsewhere";
    EXPECT_TRUE(openspec_enabled(c, root_));
    c.openspec.enabled = "auto";
    // In `auto` mode a regular file named `specs` under the configured path does not switch it on.
    write_text(root_ / "elsewhere" / "specs", "a file, not a folder");
    EXPECT_FALSE(openspec_enabled(c, root_));
}

}  // namespace
}  // namespace zorv::project
