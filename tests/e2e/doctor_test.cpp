// `zorv doctor` as a user runs it, with PATH holding only a folder of stand-in
// programs (git, node, npm, openspec and agents: the fake agent under each
// name), so no row depends on what the machine has installed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/error.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "project/registry.hpp"
#include "project/workspace.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDoctorId = "d0c70000-0000-4000-8000-000000000001";

bool has_line(const std::string& text, const std::string& line) {
    auto lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Names of the rows of a text report, in order.
std::vector<std::string> row_names(const std::string& text) {
    std::vector<std::string> names;
    for (const auto& line : lines_of(text)) {
        if (line.empty() || line.starts_with(" ") || line.starts_with("doctor:")) continue;
        auto rest = line.substr(line.find(' ') + 1);
        names.push_back(rest.substr(0, rest.find(' ')));
    }
    return names;
}

class DoctorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        sb.env["PATH"] = platform::utf8_of(agent.bin_dir());
        for (const auto& [name, value] : agent.env()) sb.env[name] = value;
        for (const char* name : {"git", "node", "npm", "openspec", "claude"}) stub(name);
        answer("@git", {"stdout git version 2.39.5\\n"});
        answer("@node", {"stdout v20.11.1\\n"});
        answer("@npm:--version", {"stdout 10.2.4\\n"});
        answer("@npm:root", {"stdout " + printed_as_is(platform::utf8_of(sb.root() / "npm-global")) + "\\n"});
        answer("@openspec", {"stdout 0.9.1\\n"});
        answer("@claude", {"stdout 1.0.0 (Claude Code)\\n"});
    }

    // Puts the program `name` on PATH under the name zorv looks for: on
    // Windows `name.exe`, and npm as the batch script `npm.cmd`.
    void stub(const std::string& name) const {
#ifdef _WIN32
        if (name == "npm") {
            agent.install_cmd(name);
            return;
        }
#endif
        agent.install(name);
    }
    void remove_stub(const std::string& name) const {
        for (const auto& entry : fs::directory_iterator(agent.bin_dir())) {
            if (platform::utf8_of(entry.path().stem()) == name) fs::remove(entry.path());
        }
    }
    // What the stand-ins `who` ("@node", "@npm:root": see the fake agent's
    // plan) do when called, in place of what they did.
    void answer(const std::string& who, const std::vector<std::string>& actions) {
        answers[who] = actions;
        std::string plan;
        for (const auto& [name, list] : answers) {
            for (const auto& action : list) plan += name + " * " + action + "\n";
        }
        agent.set_plan(plan);
    }
    // The arguments of each call of the program `name`, joined by spaces.
    std::vector<std::string> calls_of(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& call : agent.calls()) {
            if (platform::utf8_of(platform::path_from_utf8(call.argv[0]).stem()) != name) continue;
            std::string args;
            for (std::size_t i = 1; i < call.argv.size(); ++i) args += (i > 1 ? " " : "") + call.argv[i];
            out.push_back(args);
        }
        return out;
    }

    // velmora-doc.toml in the repository with `extra` after the project table.
    void write_project(const std::string& extra = "") const {
        write_text(sb.repo / "velmora-doc.toml",
                   fmt::format("[project]\nid = \"{}\"\nname = \"Demo\"\n\n{}", kDoctorId, extra));
    }
    // The site configuration the template writes.
    void write_site_config(const std::string& name = "config.mts",
                           const std::string& text = "export default {}\n") const {
        write_text(sb.repo / "docs" / ".vitepress" / name, text);
    }
    // A registry with one entry per (id, path).
    void write_registry(const std::vector<std::pair<std::string, std::string>>& entries) const {
        project::Registry registry;
        for (const auto& [id, path] : entries) {
            registry.projects.push_back({id, "Demo", path, "2024-01-01T00:00:00+00:00", "scan"});
        }
        write_text(sb.config / "registry.toml", project::registry_to_toml(registry));
    }
    void register_here() const { write_registry({{kDoctorId, fs::canonical(sb.repo).string()}}); }
    // The project's working area, as zorv computes it.
    fs::path workspace() const {
        ScopedConfigDir env(sb);
        return project::workspace_dir_for(kDoctorId, "Demo");
    }
    // A global npm folder holding VitePress 1.6.3.
    fs::path install_global_vitepress() const {
        fs::path package = sb.root() / "npm-global" / "vitepress";
        write_text(package / "package.json", "{\"name\": \"vitepress\", \"version\": \"1.6.3\"}\n");
        return package;
    }

    Sandbox sb;
    FakeAgent agent{sb.root() / "agent"};
    std::map<std::string, std::vector<std::string>> answers;
};

// The agent rows of the default configuration when only `claude` is on PATH.
std::string default_agent_rows() {
    std::string out;
    for (const char* name : {"aider", "amp"}) {
        out += fmt::format("! {:<14} headless · '{}' no encontrado en PATH\n", fmt::format("agente:{}", name), name);
        out += "                 → opcional: solo si vas a usar este adaptador\n";
    }
    out += "✓ agente:claude  headless · 'claude' disponible\n";
    for (auto [name, program] : {std::pair{"codex", "codex"},
                                 {"copilot", "copilot"},
                                 {"cursor", "agent"},
                                 {"devin", "devin"},
                                 {"gemini", "gemini"},
                                 {"goose", "goose"}}) {
        out += fmt::format("! {:<14} headless · '{}' no encontrado en PATH\n", fmt::format("agente:{}", name), program);
        out += "                 → opcional: solo si vas a usar este adaptador\n";
    }
    out += "✓ agente:manual* export · modo exportación (sin comando)\n";
    for (const char* name : {"opencode", "qwen"}) {
        out += fmt::format("! {:<14} headless · '{}' no encontrado en PATH\n", fmt::format("agente:{}", name), name);
        out += "                 → opcional: solo si vas a usar este adaptador\n";
    }
    return out;
}

TEST_F(DoctorEndToEnd, OutsideAProjectListsEveryCheckAndWritesNothing) {
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head = fmt::format(
        "✓ zorv           versión 0.1.0\n"
        "✓ configuración  {}\n"
        "✓ registro       0 proyectos registrados\n"
        "✓ git            git version 2.39.5\n"
        "✓ node           v20.11.1 · npm 10.2.4\n"
        "! vitepress      no encontrado: `site dev|build` y `check --site` no funcionarán\n"
        "                 → zorv site setup (compartido) · npm i -g vitepress · npm i -D vitepress\n"
        "✓ openspec       0.9.1\n",
        sb.config.string());
    const std::string tail =
        "✓ proyecto       sin proyecto en el directorio actual (se omiten sus comprobaciones)\n"
        "\n"
        "doctor: 0 errores, 11 avisos\n";
    EXPECT_EQ(r.out, head + default_agent_rows() + tail);
    // The per-user directory was created for the write probe and left empty:
    // no probe file, no registry, no lock.
    ASSERT_TRUE(fs::is_directory(sb.config));
    EXPECT_TRUE(fs::is_empty(sb.config));
    EXPECT_TRUE(fs::is_empty(sb.repo));
}

TEST_F(DoctorEndToEnd, MissingToolsAreWarningsOutsideAProject) {
    for (const char* name : {"git", "node", "npm", "openspec"}) remove_stub(name);
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 12),
              (std::vector<std::string>{
                  "! git            no encontrado: sin historial, hotspots ni `sync --since`",
                  "                 → instala git",
                  "! node           no encontrado: el sitio VitePress no estará disponible",
                  "                 → instala Node 18+",
                  "! vitepress      no encontrado: `site dev|build` y `check --site` no funcionarán",
                  "                 → instala Node 18+ y luego `zorv site setup`",
                  "✓ openspec       CLI no instalado (opcional; el proyecto no usa OpenSpec)",
                  "! agente:aider   headless · 'aider' no encontrado en PATH",
                  "                 → opcional: solo si vas a usar este adaptador",
              }));
}

TEST_F(DoctorEndToEnd, OldNodeIsNotUsableAndNpmIsNotAsked) {
    answer("@node", {"stdout v16.20.2\\n"});
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has_line(r.out, "! node           v16.20.2: VitePress requiere Node 18+")) << r.out;
    EXPECT_TRUE(has_line(r.out, "                 → actualiza Node"));
    EXPECT_TRUE(has_line(r.out, "                 → instala Node 18+ y luego `zorv site setup`"));
    // npm was asked only for its global folder.
    EXPECT_EQ(calls_of("npm"), std::vector<std::string>{"root -g"});

    // A version without a major number counts as too old as well.
    answer("@node", {"stdout nightly\\n"});
    r = sb.zorv({"doctor"});
    EXPECT_TRUE(has_line(r.out, "! node           nightly: VitePress requiere Node 18+")) << r.out;

    // Node 18 asks npm; an npm that does not answer is named in the detail.
    answer("@node", {"stdout v18.0.0\\n"});
    answer("@npm:--version", {"exit 1"});
    r = sb.zorv({"doctor"});
    EXPECT_TRUE(has_line(r.out, "✓ node           v18.0.0 · npm no encontrado")) << r.out;
}

TEST_F(DoctorEndToEnd, GlobalVitePressAndTheSiteConfigImport) {
    fs::path package = install_global_vitepress();
    const std::string found = "1.6.3 (global) — " + package.string();
    const std::string import_line = "import { defineConfig } from 'vitepress'\n";
    const std::string hint =
        "                 → docs/.vitepress/config importa 'vitepress' y fallará con la instalación global: quita el "
        "import (ver plantilla) o usa `zorv site setup`";

    // Outside a project there is no site configuration to look at.
    auto r = sb.zorv({"doctor"});
    EXPECT_TRUE(has_line(r.out, "✓ vitepress      " + found)) << r.out;

    write_project();
    struct Case {
        const char* label;
        std::string mts;  // empty: no config.mts
        std::string ts;   // empty: no config.ts
        bool warns;
    };
    const Case cases[] = {
        {"runtime import in config.mts", import_line, "", true},
        {"only a type import", "import type { DefaultTheme } from 'vitepress'\nexport default {}\n", "", false},
        {"config.mts without it, config.ts with it", "export default {}\n", "  " + import_line, true},
        {"import of another package", "import x from 'vitepress-plugin'\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(sb.repo / "docs");
        if (!c.mts.empty()) write_site_config("config.mts", c.mts);
        if (!c.ts.empty()) write_site_config("config.ts", c.ts);
        r = sb.zorv({"doctor"});
        EXPECT_TRUE(has_line(r.out, std::string(c.warns ? "!" : "✓") + " vitepress      " + found)) << r.out;
        EXPECT_EQ(has_line(r.out, hint), c.warns);
    }

    // A shared installation wins over the global one, and its import is fine.
    write_site_config("config.mts", import_line);
    write_text(sb.config / "vitepress" / "node_modules" / "vitepress" / "package.json", "{\"version\": \"1.5.0\"}");
    r = sb.zorv({"doctor"});
    EXPECT_TRUE(has_line(r.out, "✓ vitepress      1.5.0 (compartida) — " +
                                    (sb.config / "vitepress" / "node_modules" / "vitepress").string()))
        << r.out;
}

TEST_F(DoctorEndToEnd, InsideAProjectTheDefaultAgentMustBeAvailable) {
    remove_stub("claude");
    write_project(
        "[agent]\ndefault = \"claude\"\n\n"
        "[agent.adapters.mine]\ncommand = \"mine\"\n");
    stub("mine");
    answer("@mine", {"stdout 1.0\\n"});
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string root = fs::canonical(sb.repo).string();
    const std::string ws = workspace().string();
    auto lines = lines_of(r.out);
    auto at = [&](const std::string& first) { return std::find(lines.begin(), lines.end(), first); };

    auto claude = at("✗ agente:claude* headless · 'claude' no encontrado en PATH");
    ASSERT_NE(claude, lines.end()) << r.out;
    EXPECT_EQ(*(claude + 1), "                 → instala el agente o cambia agent.default (p. ej. a \"manual\")");
    // A user-defined adapter is not started before it is approved; its lint
    // findings follow under the same name.
    auto mine =
        at("! agente:mine    headless · definido en el repositorio, sin aprobar (revísalo y ejecuta "
           "`zorv agent trust mine`)");
    ASSERT_NE(mine, lines.end()) << r.out;
    EXPECT_EQ(*(mine + 1), "                 → revisa el adaptador y apruébalo con `zorv agent trust <nombre>`");
    EXPECT_EQ(*(mine + 2),
              "! agente:mine    [agent.adapters.mine] no recibe la tarea: usa stdin = true o {prompt_file} en args");
    EXPECT_EQ(std::vector<std::string>(at("✓ proyecto       Demo (" + root + ")"), lines.end()),
              (std::vector<std::string>{
                  "✓ proyecto       Demo (" + root + ")",
                  "✓ espacio        " + ws,
                  "! inventario     sin inventario",
                  "                 → zorv scan",
                  "! sitio          falta docs/.vitepress/config.mts",
                  "                 → restáuralo desde la plantilla o desactiva [site] enabled",
                  "! registro       el proyecto no está registrado",
                  "                 → zorv projects add .",
                  "",
                  "doctor: 1 errores, 16 avisos",
              }));
    // Nothing of the project was written: no working area, no registry.
    EXPECT_FALSE(fs::exists(fs::path(ws)));
    EXPECT_FALSE(fs::exists(sb.config / "registry.toml"));

    // The default agent's own lint findings fail inside a project too.
    stub("claude");
    answer("@claude", {"stdout 1.0\\n"});
    write_project("[agent]\ndefault = \"claude\"\n\n[agent.adapters.claude]\ncommand = \"claude\"\nargs = [\"-p\"]\n");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_line(r.out,
                         "✗ agente:claude* [agent.adapters.claude] no recibe la tarea: usa stdin = true o "
                         "{prompt_file} en args"))
        << r.out;

    // A project that uses OpenSpec misses the CLI; one that does not, does not.
    remove_stub("openspec");
    fs::create_directories(sb.repo / "openspec" / "specs");
    r = sb.zorv({"doctor"});
    EXPECT_TRUE(has_line(r.out, "! openspec       CLI no encontrado: se usará la validación estructural propia"))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "                 → npm i -g @fission-ai/openspec"));
    fs::remove_all(sb.repo / "openspec");
    r = sb.zorv({"doctor"});
    EXPECT_TRUE(has_line(r.out, "✓ openspec       CLI no instalado (opcional; el proyecto no usa OpenSpec)")) << r.out;

    // A default agent that no adapter defines.
    write_project("[agent]\ndefault = \"fantasma\"\n");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_line(r.out, "✗ agente         agent.default = \"fantasma\" no está en [agent.adapters]")) << r.out;
    EXPECT_TRUE(has_line(r.out, "                 → define el adaptador o cambia agent.default"));
}

TEST_F(DoctorEndToEnd, WorkingAreaProblems) {
    write_project();
    write_site_config();
    register_here();
    const fs::path ws = workspace();
    write_text(ws / "inventory.json", "{}");
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Everything in place: no estado, inventario, sitio or second registro row.
    EXPECT_EQ(row_names(r.out).back(), "espacio") << r.out;

    // A damaged state without a backup copy fails; inventory.json as a folder
    // counts as missing.
    write_text(ws / "state.json", "{ roto");
    fs::remove(ws / "inventory.json");
    fs::create_directories(ws / "inventory.json");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    auto lines = lines_of(r.out);
    auto estado = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("✗ estado         "); });
    ASSERT_NE(estado, lines.end()) << r.out;
    EXPECT_TRUE(estado->starts_with("✗ estado         state.json ilegible: ")) << *estado;
    EXPECT_EQ(*(estado + 1), "                 → elimina state.json del espacio de trabajo; `zorv scan` lo regenera");
    EXPECT_EQ(*(estado + 2), "! inventario     sin inventario");
    EXPECT_EQ(read_text(ws / "state.json"), "{ roto");

    // With a readable backup copy the state counts as readable.
    write_text(ws / "state.json.bak", "{\"version\": 1}");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(has_line(r.out, "estado"));
    EXPECT_NE(r.err.find("estaba dañado"), std::string::npos) << r.err;

    // A disabled site needs no configuration; config.ts alone is enough.
    fs::remove_all(sb.repo / "docs");
    write_project("[site]\nenabled = false\n");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(row_names(r.out).back(), "inventario");
    write_project();
    write_site_config("config.ts");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(row_names(r.out).back(), "inventario");
}

TEST_F(DoctorEndToEnd, RegistryRows) {
    write_project();
    write_site_config();
    fs::path other = sb.root() / "elsewhere";
    fs::create_directories(other);

    // Registered at another folder; a second entry points nowhere.
    write_registry({{kDoctorId, other.string()}, {"otro", (sb.root() / "gone").string()}});
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(has_line(r.out, "! registro       2 proyectos, 1 con ruta inexistente")) << r.out;
    EXPECT_TRUE(has_line(r.out, "                 → zorv projects prune"));
    EXPECT_TRUE(has_line(r.out, "! registro       registrado en otra ruta: " + other.string()));
    EXPECT_TRUE(has_line(r.out, "                 → cualquier comando en este directorio lo re-vincula"));

    // The same folder written with a trailing separator is the same folder.
    write_registry({{kDoctorId, fs::canonical(sb.repo).string() + "/"}});
    r = sb.zorv({"doctor"});
    EXPECT_TRUE(has_line(r.out, "✓ registro       1 proyectos registrados")) << r.out;
    EXPECT_EQ(r.out.find("registrado en otra ruta"), std::string::npos) << r.out;

    // An unreadable registry fails once, with its cause.
    write_text(sb.config / "registry.toml", "[[projects]\n");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    auto lines = lines_of(r.out);
    EXPECT_TRUE(lines[2].starts_with("✗ registro       no se puede leer: registro global corrupto: " +
                                     (sb.config / "registry.toml").string() + ": "))
        << lines[2];
    EXPECT_EQ(lines[3],
              "                 → corrige o elimina registry.toml y reconstrúyelo con `zorv projects discover <dir>`");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("✗ registro"); }), 1);
}

TEST_F(DoctorEndToEnd, ProjectOption) {
    write_project();
    write_site_config();
    register_here();
    fs::path outside = sb.root() / "outside";
    fs::create_directories(outside);

    // A registered project is found from anywhere.
    auto r = sb.zorv({"--project", "Demo", "doctor"}, outside);
    EXPECT_TRUE(has_line(r.out, "✓ proyecto       Demo (" + fs::canonical(sb.repo).string() + ")")) << r.out;

    // An unknown one is a failure; the agents are checked on the defaults.
    r = sb.zorv({"--project", "nada", "doctor"}, outside);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_line(r.out, "✗ proyecto       proyecto 'nada' no está en el registro global")) << r.out;
    EXPECT_TRUE(has_line(r.out, "✓ agente:manual* export · modo exportación (sin comando)"));
    auto names = row_names(r.out);
    EXPECT_EQ(std::count(names.begin(), names.end(), "proyecto"), 1);
    EXPECT_EQ(names[3], "proyecto");
    EXPECT_EQ(names.back(), "agente:qwen");

    // An invalid configuration in the current folder.
    write_text(sb.repo / "velmora-doc.toml", "[project]\nid = \"\"\nname = \"x\"\n");
    r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    names = row_names(r.out);
    EXPECT_EQ(std::count(names.begin(), names.end(), "proyecto"), 1) << r.out;
    auto lines = lines_of(r.out);
    EXPECT_TRUE(lines[3].starts_with("✗ proyecto       velmora-doc.toml inválido: ")) << lines[3];
    EXPECT_EQ(lines[4], "                 → corrige el archivo; `zorv init` en un directorio vacío muestra un ejemplo");
}

TEST_F(DoctorEndToEnd, PerUserDirectoryThatCannotBeWritten) {
    write_text(sb.root() / "a-file", "x");
    sb.env["VELMORA_DOC_CONFIG_DIR"] = (sb.root() / "a-file" / "cfg").string();
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    // The system's own text, as every folder creation words a file in the
    // way (on Windows "Cannot create a file when that file already exists").
    const std::string cause = platform::current_os() == platform::OsKind::Windows
                                  ? platform::already_exists_error().message()
                                  : "Not a directory (os error 20)";
    EXPECT_EQ(lines[1], "✗ configuración  " + (sb.root() / "a-file" / "cfg").string() + " no es escribible: " + cause);
    EXPECT_EQ(lines[2], "                 → revisa permisos o define VELMORA_DOC_CONFIG_DIR");
    EXPECT_EQ(read_text(sb.root() / "a-file"), "x");
}

TEST_F(DoctorEndToEnd, NoHomeFolderAndNoPerUserVariable) {
    posix_only("a user without a home folder (Windows always has the profile's known folder)");
    // No home folder and no variable: the directory cannot be determined.
    sb.env.erase("VELMORA_DOC_CONFIG_DIR");
    sb.env.erase("HOME");
    auto r = sb.zorv({"doctor"});
    EXPECT_EQ(r.exit_code, 1);
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "✗ configuración  no se pudo determinar el directorio home; define VELMORA_DOC_CONFIG_DIR");
    EXPECT_EQ(lines[2], "                 → define VELMORA_DOC_CONFIG_DIR");
}

TEST_F(DoctorEndToEnd, JsonForm) {
    auto r = sb.zorv({"doctor", "--format", "json"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(
        r.out.starts_with("{\n  \"checks\": [\n    {\n      \"detail\": \"versión 0.1.0\",\n"
                          "      \"level\": \"ok\",\n      \"name\": \"zorv\"\n    },\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n  ],\n  \"ok\": true\n}\n"));
    auto doc = nlohmann::ordered_json::parse(r.out);
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc.begin().key(), "checks");
    const auto& checks = doc["checks"];
    ASSERT_EQ(checks.size(), 20u);
    for (const auto& row : checks) {
        std::vector<std::string> keys;
        for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
        if (row.contains("hint")) {
            EXPECT_EQ(keys, (std::vector<std::string>{"detail", "hint", "level", "name"}));
            EXPECT_EQ(row["level"], "warn");
        } else {
            EXPECT_EQ(keys, (std::vector<std::string>{"detail", "level", "name"}));
        }
    }
    EXPECT_EQ(checks[4]["detail"], "v20.11.1 · npm 10.2.4");
    EXPECT_EQ(checks[5]["hint"], "zorv site setup (compartido) · npm i -g vitepress · npm i -D vitepress");

    // A failure: "ok" false and exit code 1, still nothing but the JSON.
    r = sb.zorv({"--project", "nada", "doctor", "--format", "json"});
    EXPECT_EQ(r.exit_code, 1);
    doc = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["checks"][3], nlohmann::ordered_json::parse(R"({"detail": "proyecto 'nada' no está en el registro )"
                                                              R"(global", "level": "fail", "name": "proyecto"})"));
}

}  // namespace
}  // namespace zorv::testing
