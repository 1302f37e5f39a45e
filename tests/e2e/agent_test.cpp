/*
 * End-to-end tests that run the zorv command in a sandbox against a fake agent program. They check
 * which adapter definitions zorv will start, how `agent trust` and `agent untrust` record
 * approvals in the per-user store, and that version probes end together with whatever they
 * spawned. Each test builds an AgentSandbox, writes velmora-doc.toml with write_project, runs zorv
 * through sb.zorv and compares the exit code, stdout, stderr, the fake agent's logged starts and
 * the store file. Commands share state only through files (the project file, the store under
 * sb.config and the agent's call log), so each test orders its commands so that each one sees what
 * the previous one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include "platform/path_text.hpp"
#include "project/adapter.hpp"
#include "util/toml_text.hpp"
#include "util/utf8_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Compared whole against stderr, trailing newline included, when zorv is run from a folder where
// it finds no velmora-doc.toml.
const std::string kNotFound =
    "Error: no se encontró un proyecto velmora-doc (falta velmora-doc.toml). Ejecuta `zorv init` primero\n";
// `agent trust` appends this after every definition it shows, starting with a blank line; the
// tests splice it between the definition and the result line.
const std::string kTrustWarning = "\nEste comando se ejecutará en tu máquina con tus permisos y tus credenciales.\n";

// A sandbox whose PATH holds only the fake agent's folder, where it is
// installed as `claude`; `fake` is the same agent outside PATH, named by
// absolute path in adapters. Every start of either is logged.
struct AgentSandbox {
    // Members initialize in declaration order, so sb must come first: agent is built under
    // sb.root(), and fake is then taken from agent.
    Sandbox sb;
    FakeAgent agent{sb.root() / "agent"};
    fs::path fake = agent.script();

    // PATH is assigned after the copy loop, so any PATH coming from agent.env() is overwritten and
    // only the fake agent's folder stays searchable.
    AgentSandbox() {
        agent.install("claude");
        for (const auto& [k, v] : agent.env()) sb.env[k] = v;
        sb.env["PATH"] = platform::utf8_of(agent.bin_dir());
    }
    // velmora-doc.toml in `dir` with these adapter tables.
    static void write_project(const fs::path& dir, const std::string& adapters) {
        // The adapter tables follow the [project] table after a blank line; an empty `adapters`
        // gives a project that defines no adapters.
        write_text(dir / "velmora-doc.toml", "[project]\nid = \"e2e0a9e7-agent\"\nname = \"demo\"\n\n" + adapters);
    }
    // The fake agent's path as a TOML string.
    std::string fake_toml() const { return util::toml_string(platform::utf8_of(fake)); }
    // The doubled braces produce a literal {prompt_file}, and `extra` lands inside the same table.
    // Example: adapter_toml("mine") gives "[agent.adapters.mine]", the fake's path as command,
    // args = ["-p", "{prompt_file}"] and an empty line.
    std::string adapter_toml(const std::string& name, const std::string& extra = "") const {
        return fmt::format("[agent.adapters.{}]\ncommand = {}\nargs = [\"-p\", \"{{prompt_file}}\"]\n{}\n", name,
                           fake_toml(), extra);
    }
    // The arguments of each start so far, the program itself left out.
    std::vector<std::vector<std::string>> starts() const {
        // Dropping argv[0] keeps comparisons free of the agent's path, so Starts{{"--version"}}
        // means exactly one start, with --version as its only argument.
        std::vector<std::vector<std::string>> out;
        for (const auto& call : agent.calls()) out.emplace_back(call.argv.begin() + 1, call.argv.end());
        return out;
    }
    bool started() const { return !agent.calls().empty(); }
    // Whether this file exists is itself checked: commands that approve nothing must not create
    // it.
    fs::path store() const { return sb.config / "trusted-adapters.toml"; }
};

using Starts = std::vector<std::vector<std::string>>;

// A text as `agent trust` shows it in a definition: quotes and backslashes
// escaped (a Windows path shows its separators doubled).
TEST(AgentEndToEnd, ApprovalDecidesWhatStarts) {
    // One row per scenario. `available` expects the "disponible" line plus one --version start;
    // otherwise it expects the unapproved hint and no start at all. `has_store` is whether the
    // store file exists at the end.
    struct Case {
        const char* label;
        bool approve;  // `agent trust mine --yes` with the base definition first
        std::function<std::string(const AgentSandbox&)> config;  // the configuration tested afterwards
        std::string name;                                        // the adapter tested
        bool other_folder;                                       // tested in a second project folder
        std::function<void(const AgentSandbox&)> after;          // a change to the store after approving
        bool available;
        bool has_store;
    };
    auto base = [](const AgentSandbox& s) { return s.adapter_toml("mine"); };
    // {0} is used twice, so the adapter name shows both in the prefix and in the suggested
    // command.
    auto unapproved = [](const std::string& name) {
        return fmt::format("{0}: definido en el repositorio, sin aprobar (revísalo y ejecuta `zorv agent trust {0}`)\n",
                           name);
    };
    // Approval follows the definition: rows changing only model and timeout_secs stay available,
    // while changing args, env, stdin, the adapter's name or the project folder loses the
    // approval. Appending an [[adapter]] entry that has only root and name leaves the store in
    // place but reports the adapter unapproved.
    const Case cases[] = {
        {"no store", false, base, "mine", false, nullptr, false, false},
        {"approved", true, base, "mine", false, nullptr, true, true},
        {"model and time-out changed", true,
         [](const AgentSandbox& s) { return s.adapter_toml("mine", "model = \"m2\"\ntimeout_secs = 5\n"); }, "mine",
         false, nullptr, true, true},
        {"args changed", true,
         [](const AgentSandbox& s) {
             return fmt::format(
                 "[agent.adapters.mine]\ncommand = {}\nargs = [\"-p\", \"{{prompt_file}}\", "
                 "\"--more\"]\n",
                 s.fake_toml());
         },
         "mine", false, nullptr, false, true},
        {"env changed", true, [](const AgentSandbox& s) { return s.adapter_toml("mine", "env = { K = \"v\" }\n"); },
         "mine", false, nullptr, false, true},
        {"stdin changed", true, [](const AgentSandbox& s) { return s.adapter_toml("mine", "stdin = true\n"); }, "mine",
         false, nullptr, false, true},
        {"another name", true, [](const AgentSandbox& s) { return s.adapter_toml("otro"); }, "otro", false, nullptr,
         false, true},
        {"same configuration in another folder", true, base, "mine", true, nullptr, false, true},
        {"damaged store", true, base, "mine", false,
         [](const AgentSandbox& s) {
             write_text(s.store(), read_text(s.store()) + "\n[[adapter]]\nroot = \"/x\"\nname = \"y\"\n");
         },
         false, true},
    };
    // A fresh sandbox per row, so no approval or store from an earlier row leaks into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AgentSandbox s;
        // The base definition is always written first, because `trust` approves whatever
        // definition is present when it runs; the row's own configuration replaces it only
        // afterwards.
        AgentSandbox::write_project(s.sb.repo, s.adapter_toml("mine"));
        if (c.approve) {
            auto r = s.sb.zorv({"agent", "trust", "mine", "--yes"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        if (c.after) c.after(s);
        // A second project folder with identical text is a different project for approval
        // purposes.
        const fs::path dir = c.other_folder ? s.sb.root() / "copia" : s.sb.repo;
        AgentSandbox::write_project(dir, c.config(s));

        // The second argument runs zorv from `dir`, which decides which project file it reads.
        auto r = s.sb.zorv({"agent", "test", "--agent", c.name}, dir);
        // An unapproved adapter is reported on stdout with exit code 0, not treated as an error.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.available ? fmt::format("{}: '{}' disponible\n", c.name, platform::utf8_of(s.fake))
                                     : unapproved(c.name));
        EXPECT_EQ(s.starts(), c.available ? Starts{{"--version"}} : Starts{});
        EXPECT_EQ(fs::exists(s.store()), c.has_store);
    }
}

// "mio" repeats the predefined claude definition under another name and is found through PATH as
// the fake `claude`; "exp" is an export adapter that names a program.
TEST(AgentEndToEnd, PredefinedAndExportAdaptersNeedNoApproval) {
    AgentSandbox s;
    // The predefined claude definition under another name, and an export
    // adapter that names a program.
    AgentSandbox::write_project(s.sb.repo,
                                "[agent.adapters.mio]\ncommand = \"claude\"\n"
                                "args = [\"-p\", \"--permission-mode\", \"acceptEdits\"]\nstdin = true\n"
                                "[agent.adapters.exp]\nmode = \"export\"\ncommand = " +
                                    s.fake_toml() + "\n");
    auto r = s.sb.zorv({"agent", "test", "--agent", "mio"});
    EXPECT_EQ(r.out, "mio: 'claude' disponible\n");
    // One --version start in total, from the "mio" test; every later command in this test must add
    // none.
    const Starts probe{{"--version"}};
    EXPECT_EQ(s.starts(), probe);

    r = s.sb.zorv({"agent", "test", "--agent", "exp"});
    EXPECT_EQ(r.out, "exp: modo exportación (sin comando)\n");
    EXPECT_EQ(s.starts(), probe);

    // "manual" is not in the project file yet is accepted as predefined; neither answer writes the
    // store.
    r = s.sb.zorv({"agent", "trust", "manual"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "'manual' es predefinido o de exportación: no necesita aprobación\n");
    r = s.sb.zorv({"agent", "trust", "mio"});
    EXPECT_EQ(r.out, "'mio' es predefinido o de exportación: no necesita aprobación\n");
    EXPECT_FALSE(fs::exists(s.store()));

    // An export adapter with a program is shown and approved like any other.
    r = s.sb.zorv({"agent", "trust", "exp", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              fmt::format("Adaptador [agent.adapters.exp] de {}:\n  command = {}\n  args    = []\n"
                          "  stdin   = false\n{}'exp' aprobado para este proyecto\n",
                          platform::utf8_of(fs::canonical(s.sb.repo)), platform::utf8_of(s.fake), kTrustWarning));
    // Approving shows and records the definition without ever starting the program.
    EXPECT_EQ(s.starts(), probe);
    EXPECT_TRUE(fs::exists(s.store()));
}

TEST(AgentEndToEnd, TrustShowsTheDefinitionEscaped) {
    AgentSandbox s;
    AgentSandbox::write_project(s.sb.repo,
                                "[agent.adapters.mine]\ncommand = \"/opt/run\\r\\u001b[2Kclaude\"\n"
                                "args = [\"say \\\"hi\\\"\", \"a\\\\b\\tc\"]\ninteractive_args = [\"--yolo\"]\n"
                                "stdin = true\nenv = { TOKEN = \"x\\u200by\", B = \"\\n\", DIR = 'C:\\tools' }\n");
    // The header names the canonical project folder, so a sandbox reached through a symlink still
    // matches.
    const std::string root = platform::utf8_of(fs::canonical(s.sb.repo));
    const std::string definition = fmt::format(
        "Adaptador [agent.adapters.mine] de {}:\n"
        "  command = /opt/run\\r\\u{{1b}}[2Kclaude\n"
        "  args    = [\"say \\\"hi\\\"\", \"a\\\\b\\tc\"]\n"
        "  interactive_args = [\"--yolo\"]\n"
        "  env     B=\\n\n"
        "  env     DIR=C:\\tools\n"
        "  env     TOKEN=x\\u{{200b}}y\n"
        "  stdin   = true\n{}",
        root, kTrustWarning);

    // Without --yes and without a terminal: the definition, then the confirmation error.
    auto r = s.sb.zorv({"agent", "trust", "mine"});
    // Refused for lack of confirmation: the definition is still printed first, and nothing is
    // stored.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, definition);
    EXPECT_EQ(r.err, "Error: operación requiere confirmación; usa --yes en modo no interactivo\n");
    EXPECT_FALSE(fs::exists(s.store()));

    r = s.sb.zorv({"agent", "trust", "mine", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, definition + "'mine' aprobado para este proyecto\n");
    EXPECT_EQ(r.err, "");

    // An unknown adapter fails before anything is displayed.
    r = s.sb.zorv({"agent", "trust", "nada", "--yes"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: adaptador 'nada' no definido\n");

    // Outside a project, trust and untrust fail.
    for (const char* sub : {"trust", "untrust"}) {
        // sb.root() holds no project file, so both subcommands fail with the not-found message.
        r = s.sb.zorv({"agent", sub, "mine"}, s.sb.root());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, kNotFound);
    }
}

TEST(AgentEndToEnd, UntrustTwice) {
    AgentSandbox s;
    AgentSandbox::write_project(s.sb.repo, s.adapter_toml("mine"));
    ASSERT_EQ(s.sb.zorv({"agent", "trust", "mine", "--yes"}).exit_code, 0);
    auto r = s.sb.zorv({"agent", "untrust", "mine"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "aprobación de 'mine' retirada\n");
    // Withdrawing the last approval leaves the store in place, holding an empty adapter array.
    EXPECT_EQ(read_text(s.store()), "adapter = []\n");
    // A second withdrawal still exits 0 and only reports that there was nothing to remove.
    r = s.sb.zorv({"agent", "untrust", "mine"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "'mine' no tenía aprobación en este proyecto\n");
    // An approval left behind for an adapter removed from the file can be withdrawn.
    ASSERT_EQ(s.sb.zorv({"agent", "trust", "mine", "--yes"}).exit_code, 0);
    // The project now defines no adapters; untrust still finds the approval by name alone.
    AgentSandbox::write_project(s.sb.repo, "");
    EXPECT_EQ(s.sb.zorv({"agent", "untrust", "mine"}).out, "aprobación de 'mine' retirada\n");
}

// Approvals and withdrawals of several processes at the same moment are all
// kept: each one reads, changes and replaces the shared store under its lock.
TEST(AgentEndToEnd, ConcurrentTrustAndUntrustAreAllKept) {
    AgentSandbox s;
    constexpr int kEach = 8;  // adapters t0..t7 approved and u0..u7 withdrawn at once
    std::string adapters;
    for (int i = 0; i < kEach; ++i)
        adapters += s.adapter_toml(fmt::format("t{}", i)) + s.adapter_toml(fmt::format("u{}", i));
    AgentSandbox::write_project(s.sb.repo, adapters);
    // A second round starts from the store left by the first round's cleanup, so concurrency is
    // also checked against a store that has already been rewritten.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The u adapters are approved one at a time beforehand, so each concurrent untrust has an
        // approval to withdraw.
        for (int i = 0; i < kEach; ++i) {
            ASSERT_EQ(s.sb.zorv({"agent", "trust", fmt::format("u{}", i), "--yes"}).exit_code, 0);
        }
        // Each thread writes only its own slot (even for trust, odd for untrust), so the vector
        // needs no lock; it is read only after every join.
        std::vector<RunResult> results(2 * kEach);
        std::vector<std::thread> threads;
        for (int i = 0; i < kEach; ++i) {
            threads.emplace_back([&, i] {
                results[2 * i] = s.sb.zorv({"agent", "trust", fmt::format("t{}", i), "--yes"});
            });
            threads.emplace_back([&, i] {
                results[2 * i + 1] = s.sb.zorv({"agent", "untrust", fmt::format("u{}", i)});
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(results[2 * i].exit_code, 0) << results[2 * i].err;
            EXPECT_EQ(results[2 * i + 1].out, fmt::format("aprobación de 'u{}' retirada\n", i));
        }
        // What `agent list` and `agent test` decide from: the store itself.
        const std::string store = read_text(s.store());
        for (int i = 0; i < kEach; ++i) {
            EXPECT_NE(store.find(fmt::format("name = \"t{}\"", i)), std::string::npos) << store;
            EXPECT_EQ(store.find(fmt::format("name = \"u{}\"", i)), std::string::npos) << store;
        }
        // Checked through zorv as well: a withdrawn adapter is reported unapproved.
        EXPECT_EQ(s.sb.zorv({"agent", "test", "--agent", "u0"}).out,
                  "u0: definido en el repositorio, sin aprobar (revísalo y ejecuta `zorv agent trust u0`)\n");
        // Withdrawing every t leaves the next round starting with no t approvals.
        for (int i = 0; i < kEach; ++i) {
            ASSERT_EQ(s.sb.zorv({"agent", "untrust", fmt::format("t{}", i)}).exit_code, 0);
        }
    }
    // The lock file stays beside the store; no temporary file does.
    EXPECT_TRUE(fs::exists(s.sb.config / "trusted-adapters.lock"));
    for (const auto& e : fs::directory_iterator(s.sb.config)) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }
}

// The store holds an [[adapter]] entry with only root and name, which zorv treats as damaged.
TEST(AgentEndToEnd, DamagedStoreIsSavedBeforeApproving) {
    AgentSandbox s;
    AgentSandbox::write_project(s.sb.repo, s.adapter_toml("mine"));
    const std::string damaged = "[[adapter]]\nroot = \"/otro\"\nname = \"x\"\n";
    write_text(s.store(), damaged);
    // Approving still succeeds: the damaged text is copied to .bak with a warning on stderr, then
    // replaced.
    auto r = s.sb.zorv({"agent", "trust", "mine", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const fs::path backup = s.sb.config / "trusted-adapters.toml.bak";
    EXPECT_EQ(r.err, fmt::format("aviso: {} estaba dañado; se guardó una copia en {}\n", platform::utf8_of(s.store()),
                                 platform::utf8_of(backup)));
    EXPECT_EQ(read_text(backup), damaged);
    EXPECT_EQ(s.sb.zorv({"agent", "test", "--agent", "mine"}).out,
              fmt::format("mine: '{}' disponible\n", platform::utf8_of(s.fake)));
}

// The `agent list` table of the default configuration, with only the fake
// claude on PATH.
std::string default_list() {
    using util::pad_right;
    // Rows follow builtin_adapters() in iteration order. Only manual (active, starred, export
    // mode) and claude (the fake on PATH) are available; every other adapter is reported as not
    // found in PATH. The model column shows "—" because no model is set.
    std::string out = "  agente     modo     disponible   modelo     detalle\n";
    for (const auto& [name, adapter] : project::builtin_adapters()) {
        const bool manual = name == "manual";
        const bool found = manual || adapter.command == "claude";
        std::string detail = manual  ? "modo exportación (sin comando)"
                             : found ? "'claude' disponible"
                                     : fmt::format("'{}' no encontrado en PATH", *adapter.command);
        out += fmt::format("{} {} {} {} {} {}\n", manual ? "*" : " ", pad_right(name, 10),
                           manual ? "export  " : "headless", pad_right(found ? "sí" : "no", 12), pad_right("—", 10),
                           detail);
    }
    return out + "\nactivo: manual · cambiar con `zorv agent use <agente> [--model <modelo>]`\n";
}

// A store found missing beside its whole temporary file (a replace cut
// short) is read from there for each adapter; each command says so once.
TEST(AgentEndToEnd, AStoreRecoveredIsSaidOncePerCommand) {
    // Five adapters, so a command that reads the store once per adapter would repeat the warning.
    AgentSandbox s;
    std::string adapters;
    for (const char* name : {"uno", "dos", "tres", "cuatro", "cinco"}) adapters += s.adapter_toml(name);
    AgentSandbox::write_project(s.sb.repo, adapters);
    ASSERT_EQ(s.sb.zorv({"agent", "trust", "uno", "--yes"}).exit_code, 0);
    // The store is moved to a temporary name, as if a replace had been cut short after writing it.
    const fs::path whole = s.sb.config / "trusted-adapters.toml.999999.tmp";
    fs::rename(s.store(), whole);
    const std::string warning =
        fmt::format("aviso: faltaba {}; se recuperó {}\n", platform::utf8_of(s.store()), platform::utf8_of(whole));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"agent", "list"}, {"agent", "test", "--agent", "uno"}, {"doctor"}}) {
        auto r = s.sb.zorv(args);
        std::size_t said = 0;
        // Counts every occurrence by searching again from one past each match; exactly one is
        // expected per command.
        for (auto at = r.err.find(warning); at != std::string::npos; at = r.err.find(warning, at + 1)) ++said;
        EXPECT_EQ(said, 1u) << args[0] << ": " << r.err;
    }
}

TEST(AgentEndToEnd, ListWithoutAProjectOrWithAnInvalidOne) {
    // Without a project file, `agent list` shows the defaults and probes the fake claude once with
    // --version.
    AgentSandbox s;
    auto r = s.sb.zorv({"agent", "list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, default_list());
    EXPECT_EQ(s.starts(), Starts{{"--version"}});

    // An empty project id makes the file invalid, yet list falls back to the defaults without an
    // error.
    write_text(s.sb.repo / "velmora-doc.toml", "[project]\nid = \"\"\nname = \"x\"\n");
    r = s.sb.zorv({"agent", "list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, default_list());

    r = s.sb.zorv({"agent", "test", "--agent", "nada"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "nada: no definido en la configuración\n");
}

TEST(AgentEndToEnd, ListNamesApprovedDeparturesFromThePredefined) {
    // A repository claude table that differs from the predefined one (only -p, with a model) is
    // unapproved until trusted, and before approval no --reset hint is offered.
    AgentSandbox s;
    AgentSandbox::write_project(s.sb.repo,
                                "[agent]\ndefault = \"claude\"\n[agent.adapters.claude]\ncommand = \"claude\"\n"
                                "args = [\"-p\"]\nstdin = true\nmodel = \"opus\"\n");
    const std::string hint = "definido en el repositorio, sin aprobar (revísalo y ejecuta `zorv agent trust claude`)";
    auto r = s.sb.zorv({"agent", "list"});
    EXPECT_TRUE(r.out.find("* claude     headless no           opus       " + hint + "\n") != std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("--reset"), std::string::npos) << r.out;

    // After approval the row is available and marked as different, and the tail suggests --reset.
    ASSERT_EQ(s.sb.zorv({"agent", "trust", "claude", "--yes"}).exit_code, 0);
    r = s.sb.zorv({"agent", "list"});
    EXPECT_TRUE(r.out.find("* claude     headless sí           opus       'claude' disponible · distinta de la "
                           "predefinida\n") != std::string::npos)
        << r.out;
    const std::string tail =
        "\nactivo: claude · cambiar con `zorv agent use <agente> [--model <modelo>]`\n"
        "claude difiere de la definición predefinida; para usarla: `zorv agent use claude --reset`\n";
    EXPECT_TRUE(r.out.ends_with(tail)) << r.out;

    // agent test shows the lint of the approved adapter.
    r = s.sb.zorv({"agent", "test", "--agent", "claude"});
    // The lint warns that these args give no write permission and suggests the predefined args.
    EXPECT_EQ(r.out,
              "claude: 'claude' disponible\n"
              "  aviso: [agent.adapters.claude] sin permiso de escritura (--permission-mode | --allowedTools | "
              "--allowed-tools | --dangerously-skip-permissions): el agente no podrá escribir las notas (sugerido: "
              "args = [\"-p\", \"--permission-mode\", \"acceptEdits\"] y stdin = true)\n");
}

TEST(AgentEndToEnd, TheRefusalOffersTheResetOnlyWhereItWorks) {
    AgentSandbox s;
    AgentSandbox::write_project(s.sb.repo,
                                "[agent]\ndefault = \"claude\"\n[agent.adapters.claude]\ncommand = "
                                "\"claude\"\nargs = [\"-p\"]\nstdin = true\n\n" +
                                    s.adapter_toml("mine"));
    // fmt::runtime is needed because this format string is a runtime value; {0} fills in the
    // adapter name twice.
    const std::string refusal =
        "Error: el adaptador '{0}' está definido en velmora-doc.toml y no es uno predefinido: no se ejecuta sin tu "
        "aprobación. Revísalo y apruébalo con `zorv agent trust {0}`";

    auto mine = s.sb.zorv({"ask", "hola", "--agent", "mine"});
    EXPECT_EQ(mine.exit_code, 1);
    EXPECT_EQ(mine.err, fmt::format(fmt::runtime(refusal), "mine") + "\n");

    auto claude = s.sb.zorv({"ask", "hola", "--agent", "claude"});
    EXPECT_EQ(claude.exit_code, 1);
    // Only "claude" gets the reset alternative, since only that name has a predefined definition
    // to fall back to.
    EXPECT_EQ(claude.err, fmt::format(fmt::runtime(refusal), "claude") +
                              ", o vuelve al predefinido con `zorv agent use claude --reset`\n");
    // Neither refused `ask` may have started the agent.
    EXPECT_FALSE(s.started());

    // The command offered does what it says.
    auto reset = s.sb.zorv({"agent", "use", "claude", "--reset"});
    EXPECT_EQ(reset.exit_code, 0) << reset.err;
    EXPECT_TRUE(reset.out.starts_with("restablecido el adaptador predefinido [agent.adapters.claude]\n")) << reset.out;
}

TEST(AgentEndToEnd, UseWithAnInlineAgentTable) {
    // The agent settings start as an inline table placed before [project].
    AgentSandbox s;
    const std::string project = "[project]\nid = \"e2e0a9e7-agent\"\nname = \"demo\"\n";
    write_text(s.sb.repo / "velmora-doc.toml", "agent = { default = \"manual\" }\n\n" + project);

    auto r = s.sb.zorv({"agent", "use", "claude"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("añadido el adaptador predefinido [agent.adapters.claude]\nagente activo: claude\n"))
        << r.out;
    const std::string text = read_text(s.sb.repo / "velmora-doc.toml");
    // `agent use` rewrites the inline table as an [agent] section and adds the predefined claude
    // table after it; the [project] text stays at the end unchanged.
    EXPECT_TRUE(text.starts_with("[agent]\ndefault = \"claude\"\n\n[agent.adapters.claude]\ncommand = \"claude\"\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\n\n" + project)) << text;

    auto list = s.sb.zorv({"agent", "list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("\nactivo: claude"), std::string::npos) << list.out;
}

// A version probe that does not answer is killed at its time limit, with the
// process it started.
TEST(AgentEndToEnd, HungVersionProbeIsKilledWithItsChildren) {
    AgentSandbox s;
    // The plan makes the fake agent stop answering the probe and keep running.
    s.agent.set_plan("* * grandchild 300\n* * sleep 300\n");
    AgentSandbox::write_project(s.sb.repo,
                                "[agent.adapters.hung]\ncommand = " + s.fake_toml() + "\nargs = [\"{prompt_file}\"]\n");
    ASSERT_EQ(s.sb.zorv({"agent", "trust", "hung", "--yes"}).exit_code, 0);

    const auto start = std::chrono::steady_clock::now();
    auto r = s.sb.zorv({"agent", "test", "--agent", "hung"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 0);
    // Described as a program that is there and did not answer, not as one not found.
    EXPECT_EQ(r.out, fmt::format("hung: '{}' no respondió a --version en 10 s\n", platform::utf8_of(s.fake)));
    // The bounds bracket the 10 s limit, with slack for start-up and a loaded machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
    EXPECT_LT(elapsed, std::chrono::seconds(20));

    // The probe's time limit is the program's own, 10 s: on a machine loaded
    // enough, the probe may be ended before it has started its grandchild (or
    // said it was called). Whatever it had started went with it.
    const auto calls = s.agent.calls();
    // At most one probe was logged, with at most one grandchild, and none of its processes is left
    // running.
    ASSERT_LE(calls.size(), 1u);
    if (!calls.empty()) {
        EXPECT_LE(calls[0].grandchildren.size(), 1u);
    }
    EXPECT_EQ(s.agent.processes_left(), std::vector<std::string>{});
}

// A probe that answers at once but leaves a process behind: `agent list`,
// `agent test` and `doctor` end it with the probe.
TEST(AgentEndToEnd, WhatAVersionProbeStartsEndsWithIt) {
    // The plan makes each probe leave a process behind; all three commands must end it before they
    // return.
    AgentSandbox s;
    s.agent.set_plan("* * grandchild 61\n");
    AgentSandbox::write_project(s.sb.repo, "[agent]\ndefault = \"claude\"\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"agent", "list"}, {"agent", "test", "--agent", "claude"}, {"doctor"}}) {
        auto r = s.sb.zorv(args);
        EXPECT_NE(r.out.find("'claude' disponible"), std::string::npos) << args[0] << ": " << r.out << r.err;
        EXPECT_EQ(s.agent.processes_left(), std::vector<std::string>{}) << args[0];
    }
    const auto calls = s.agent.calls();
    // One probe per command: each argv is the program plus --version, and each probe started one
    // grandchild.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.argv.size(), 2u);
        EXPECT_EQ(call.grandchildren.size(), 1u);
    }
}

#ifndef _WIN32
// The same with an agent that is a shell script putting `sleep` in the
// background.
TEST(AgentEndToEnd, ABackgroundSleepOfTheProbeDoesNotOutliveAgentList) {
    AgentSandbox s;
    const fs::path pid_file = s.sb.root() / "sleep.pid";
    // The installed fake claude is replaced by a shell script that starts sleep in the background
    // and writes its pid to pid_file.
    const fs::path script = s.agent.bin_dir() / "claude";
    fs::remove(script);
    write_text(script, "#!/bin/sh\nsleep 61 &\necho $! > '" + pid_file.string() + "'\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    // /usr/bin and /bin are added so that sh and sleep resolve.
    s.sb.env["PATH"] = platform::utf8_of(s.agent.bin_dir()) + ":/usr/bin:/bin";
    auto r = s.sb.zorv({"agent", "list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("'claude' disponible"), std::string::npos) << r.out;
    ASSERT_TRUE(wait_for_file(pid_file, 5));
    const int pid = std::stoi(read_text(pid_file));
    bool gone = false;
    // Polls up to 100 times, 20 ms apart (about 2 s in all), for the background sleep to be gone.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !process_running(pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "sleep " << pid << " sigue vivo";
    // Kills a surviving sleep so that a failure does not leave it running.
    if (!gone) kill(pid, SIGKILL);
}
#endif

}  // namespace
}  // namespace zorv::testing
