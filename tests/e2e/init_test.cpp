// End-to-end tests of `zorv init` and `zorv agent use`, with fake agent
// programs (small scripts that answer `--version`) on PATH.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "agents/task_file.hpp"
#include "knowledge/templates.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/registry.hpp"
#include "project/state.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"
#include "util/text_escape.hpp"
#include "util/time_text.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Puts fake agent programs first on PATH; only they and the system's basic
// tools are found.
void fake_agents(Sandbox& sb, std::initializer_list<const char*> names) {
#ifdef _WIN32
    // The fake agent program under each name, then the system's folders.
    FakeAgent agent(sb.root() / "fake");
    // On Windows the FakeAgent helper installs each name and attaches itself to the sandbox; the
    // early return keeps the POSIX script setup below from also running there.
    for (const char* name : names) agent.install(name);
    agent.attach(sb);
    return;
#endif
    const fs::path bin = sb.root() / "fakebin";
    fs::create_directories(bin);
    for (const char* name : names) {
        // Each fake is a shell script that echoes its first argument and exits 0, so a `--version`
        // probe gets output and a zero exit status whatever the name.
        write_text(bin / name, "#!/bin/sh\necho \"$1\"\nexit 0\n");
        // The execute bits are what let a PATH lookup run the script; a file written without them
        // would not be found as a program.
        fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    }
    // PATH is replaced, not extended: only the fakes plus /usr/bin and /bin are searched, so
    // agents installed on the machine cannot leak into the detected list that the expected outputs
    // spell out.
    sb.env["PATH"] = bin.string() + ":/usr/bin:/bin";
}

// The working area of the one project in the sandbox's per-user folder.
fs::path only_workspace(const Sandbox& sb) {
    std::vector<fs::path> found;
    // Each entry under projects is one working area; the helper's callers expect exactly one.
    for (const auto& e : fs::directory_iterator(sb.config / "projects")) found.push_back(e.path());
    // EXPECT rather than ASSERT records a wrong count but still returns, and the empty path on no
    // entries keeps front() from being called on an empty vector.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
}

// Returns the quoted value of the first `id = "..."` line shaped like a version-4 UUID (third
// group starting with 4, fourth with 8, 9, a or b), or an empty string when none matches; callers
// assert on that empty case.
std::string config_id(const fs::path& file) {
    std::smatch m;
    std::string text = read_text(file);
    // Static so the pattern is compiled once per process, not on every call.
    static const std::regex id("id = \"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\"");
    return std::regex_search(text, m, id) ? m[1].str() : "";
}

TEST(InitEndToEnd, YesWritesTheWholeProject) {
    Sandbox sb;
    fake_agents(sb, {"claude", "aider"});
    // --yes takes every question's default, so the outputs below are fixed.
    auto r = sb.zorv({"init", "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path ws = only_workspace(sb);
    // The stderr lines come in write order, and paths there go through utf8_of, while stdout below
    // uses string(); each expected text must use the same form as the stream it checks.
    EXPECT_EQ(r.err, fmt::format("creado {}\nactualizado AGENTS.md\nregistrado en {}\n",
                                 platform::utf8_of(sb.repo / "velmora-doc.toml"),
                                 platform::utf8_of(sb.config / "registry.toml")));
    EXPECT_EQ(r.out, fmt::format("velmora-doc inicializado en {}\n"
                                 "Estado de trabajo (tareas, ejecuciones, inventario): {}\n"
                                 "Siguiente paso: `zorv scan` para generar el inventario.\n",
                                 sb.repo.string(), ws.string()));

    // The configuration: every default, with a fresh id, the folder's name,
    // the first available agent by name that is not manual, no context adapters.
    const std::string id = config_id(sb.repo / "velmora-doc.toml");
    ASSERT_FALSE(id.empty()) << read_text(sb.repo / "velmora-doc.toml");
    // Only id, name, language and default agent are changed from the defaults, so the byte
    // comparison below fails if anything else in the written file differs. The default agent is
    // the first non-manual one by name: with aider, the other fake and manual detected, it is
    // "aider".
    auto expected = project::new_project_config();
    expected.project = {id, "repo", "es"};
    expected.agent.default_ = "aider";
    EXPECT_EQ(read_text(sb.repo / "velmora-doc.toml"), project::write_config_toml(expected));
    // The working area is named from the project name and the id's first 8 characters; an id
    // beginning 1a2b3c4d gives "repo-1a2b3c4d".
    EXPECT_EQ(ws.filename().string(), "repo-" + id.substr(0, 8));

    for (const char* folder : {"tasks", "runs"}) EXPECT_TRUE(fs::is_directory(ws / folder)) << folder;
    for (const char* folder : {"modules", "features", "findings", "tests", "specs", "glossary", "decisions",
                               "memory/sessions", "_templates"}) {
        EXPECT_TRUE(fs::is_directory(sb.repo / "knowledge" / folder)) << folder;
    }
    for (auto name : {"feature.md", "finding.md", "module.md", "overview.md", "test-report.md", "spec-report.md",
                      "glossary.md", "decision.md", "memory.md", "session.md"}) {
        // Every template file must be byte-identical to the built-in one of the same name.
        EXPECT_EQ(read_text(sb.repo / "knowledge/_templates" / name), std::string(*knowledge::builtin_template(name)))
            << name;
    }
    EXPECT_EQ(read_text(sb.repo / "knowledge/memory/facts.md"),
              "---\nid: mem-facts\ntype: memory\ntitle: Hechos confirmados\nstatus: draft\nmemory: stable\nupdated: " +
                  util::today_utc() +
                  "\n---\n\n# Hechos confirmados\n\n"
                  "> Memoria **estable**: solo entradas verificadas en el código, una por línea:\n"
                  "> `- AAAA-MM-DD · afirmación · fuente: ruta:línea`.\n"
                  "> Lo temporal (aprendizajes de una sesión) va en `memory/sessions/`.\n");
    // These three memory files are checked only for their id line and heading, not their whole
    // text.
    for (auto [file, title] : {std::pair{"decisions", "Decisiones"}, std::pair{"conventions", "Convenciones"},
                               std::pair{"open-questions", "Preguntas abiertas"}}) {
        auto text = read_text(sb.repo / "knowledge/memory" / (std::string(file) + ".md"));
        EXPECT_NE(text.find(fmt::format("id: mem-{}\n", file)), std::string::npos) << text;
        EXPECT_NE(text.find(fmt::format("# {}\n", title)), std::string::npos) << text;
    }

    EXPECT_EQ(read_text(sb.repo / "docs/.gitignore"), "wiki/\n.vitepress/cache/\n.vitepress/dist/\n");
    EXPECT_EQ(
        read_text(sb.repo / "docs/index.md"),
        "---\nlayout: home\ntitle: \"repo\"\n---\n\n::: v-pre\n\n# repo\n:::\n\nDocumentación generada con velmora-doc.\n");
    // The site configuration is the built-in template rendered with the project name and language,
    // nothing more.
    EXPECT_EQ(
        read_text(sb.repo / "docs/.vitepress/config.mts"),
        knowledge::render_builtin_template("vitepress-config.ts", {{"project_name", "repo"}, {"language", "es"}}));
    for (const char* folder : {"tutorials", "guides", "reference", "explanation", "user-manual"}) {
        EXPECT_TRUE(fs::is_directory(sb.repo / "docs" / folder)) << folder;
    }
    // The marker exists because docs/ was absent before init; the test that pre-creates docs/
    // expects no marker.
    EXPECT_EQ(read_text(ws / "generated-docs"), "docs/ creado por zorv init\n");
    EXPECT_TRUE(fs::exists(sb.repo / "AGENTS.md"));

    auto registry = project::read_registry(sb.config / "registry.toml");
    ASSERT_EQ(registry.projects.size(), 1u);
    EXPECT_EQ(registry.projects[0].id, id);
    EXPECT_EQ(registry.projects[0].name, "repo");
    EXPECT_EQ(registry.projects[0].path, sb.repo.string());
    // The registry records which command last touched the project, here init.
    EXPECT_EQ(registry.projects[0].last_command, "init");

    // A second init is refused and changes nothing.
    const std::string before = read_text(sb.repo / "velmora-doc.toml");
    // A different --name does not matter: the refusal comes from the existing configuration file.
    auto again = sb.zorv({"init", "--yes", "--name", "otro"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "Error: el proyecto ya tiene velmora-doc.toml\n");
    EXPECT_EQ(read_text(sb.repo / "velmora-doc.toml"), before);
}

TEST(InitEndToEnd, WithoutATerminalTheQuestionsTakeTheirDefaults) {
    Sandbox sb;
    fake_agents(sb, {"claude", "aider"});
    // --project takes no part in init.
    auto r = sb.zorv({"--project", "x", "init", "--name", "Mi proyecto", "--agent", "claude", "--lang", "en"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The detected list is sorted and includes manual even though no manual program is on PATH.
    EXPECT_EQ(r.err, fmt::format("Inicializando velmora-doc en {0}\n"
                                 "Agentes detectados: aider, claude, manual\n"
                                 "creado {1}\n"
                                 "actualizado AGENTS.md\n"
                                 "actualizado CLAUDE.md\n"
                                 "registrado en {2}\n",
                                 sb.repo.string(), platform::utf8_of(sb.repo / "velmora-doc.toml"),
                                 platform::utf8_of(sb.config / "registry.toml")));
    auto config = project::load_config(sb.repo / "velmora-doc.toml");
    EXPECT_EQ(config.project.name, "Mi proyecto");
    EXPECT_EQ(config.project.language, "en");
    EXPECT_EQ(config.agent.default_, "claude");
    // Choosing that agent also makes it the only context adapter, which matches CLAUDE.md being
    // reported as updated next to AGENTS.md.
    EXPECT_EQ(config.context.adapters, std::vector<std::string>{"claude"});
    EXPECT_TRUE(read_text(sb.repo / "docs/index.md").starts_with("---\nlayout: home\ntitle: \"Mi proyecto\"\n---\n"))
        << read_text(sb.repo / "docs/index.md");
}

TEST(InitEndToEnd, AnAgentWithoutDefinitionGetsAnExportEntry) {
    Sandbox sb;
    // No fakes: PATH holds only the system folders.
    fake_agents(sb, {});
    // An agent name with no built-in definition is accepted with a warning, and --adapters takes a
    // comma-separated list.
    auto r = sb.zorv({"init", "--yes", "--agent", "mio", "--adapters", "cursor,copilot"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Only the first stderr line is compared: the warning comes before anything else init prints.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "aviso: el adaptador 'mio' no está predefinido; añade [agent.adapters.mio] a velmora-doc.toml\n");
    auto config = project::load_config(sb.repo / "velmora-doc.toml");
    EXPECT_EQ(config.agent.default_, "mio");
    ASSERT_TRUE(config.agent.adapters.contains("mio"));
    // The unknown agent gets an Export-mode entry with no command, so nothing would be run for it.
    EXPECT_EQ(config.agent.adapters.at("mio").mode, project::AdapterMode::Export);
    EXPECT_FALSE(config.agent.adapters.at("mio").command.has_value());
    // Context adapters keep the order given on the command line.
    EXPECT_EQ(config.context.adapters, (std::vector<std::string>{"cursor", "copilot"}));

    // An unsupported context adapter is refused before anything is written.
    Sandbox other;
    auto bad = other.zorv({"init", "--yes", "--adapters", "vim"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("context.adapters: 'vim' no soportado"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(other.repo / "velmora-doc.toml"));
    // Not even the per-user folder is created: the adapter list is checked before any write.
    EXPECT_FALSE(fs::exists(other.config));
}

TEST(InitEndToEnd, ExistingFoldersKeepWhatTheUserWrote) {
    Sandbox sb;
    write_text(sb.repo / "docs/index.md", "# Mi portada\n");
    write_text(sb.repo / "docs/.gitignore", "node_modules/\n");
    // A site configuration under another extension is enough for init not to write config.mts
    // (checked below).
    write_text(sb.repo / "docs/.vitepress/config.ts", "export default {}\n");
    write_text(sb.repo / "knowledge/memory/facts.md", "mis hechos\n");
    // Templates, unlike memory and docs files, are replaced with the built-in text.
    write_text(sb.repo / "knowledge/_templates/feature.md", "vieja\n");
    auto r = sb.zorv({"init", "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(sb.repo / "docs/index.md"), "# Mi portada\n");
    EXPECT_EQ(read_text(sb.repo / "docs/.gitignore"), "node_modules/\n");
    EXPECT_FALSE(fs::exists(sb.repo / "docs/.vitepress/config.mts"));
    // Missing section folders are still added inside a docs/ that already existed.
    EXPECT_TRUE(fs::is_directory(sb.repo / "docs/user-manual"));
    EXPECT_EQ(read_text(sb.repo / "knowledge/memory/facts.md"), "mis hechos\n");
    EXPECT_TRUE(fs::exists(sb.repo / "knowledge/memory/decisions.md"));
    EXPECT_EQ(read_text(sb.repo / "knowledge/_templates/feature.md"),
              std::string(*knowledge::builtin_template("feature.md")));
    EXPECT_FALSE(fs::exists(only_workspace(sb) / "generated-docs")) << "docs/ was there before";
}

TEST(InitEndToEnd, NothingIsWrittenThroughLinksOutOfTheProject) {
    Sandbox sb;
    const fs::path outside = sb.root() / "fuera";
    fs::create_directories(outside);
    fs::create_directories(sb.repo / "docs");
    // A dangling link whose target lies outside; writing through it would create outside/index.md.
    create_symlink_or_skip(outside / "index.md", sb.repo / "docs/index.md");  // dangling, pointing out
    // A directory link, so config.mts written under docs/.vitepress would land in the outside
    // folder.
    create_directory_symlink_or_skip(outside, sb.repo / "docs/.vitepress");
    auto r = sb.zorv({"init", "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Both files are skipped with warnings and init still exits 0.
    EXPECT_NE(r.err.find("aviso: se omite docs/index.md"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("aviso: se omite docs/.vitepress/config.mts"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(sb.repo / "docs/index.md"));
    EXPECT_FALSE(fs::exists(outside / "index.md"));
    EXPECT_FALSE(fs::exists(outside / "config.mts"));
    // A plain path next to the links is still written normally.
    EXPECT_EQ(read_text(sb.repo / "docs/.gitignore"), "wiki/\n.vitepress/cache/\n.vitepress/dist/\n");
}

TEST(InitEndToEnd, ASectionPathThatIsAFileStopsTheScaffold) {
    Sandbox sb;
    // guides comes after tutorials and before reference in the section order: tutorials exists,
    // reference does not, so sections are made one by one and stop at the first failure.
    write_text(sb.repo / "docs/guides", "no soy una carpeta\n");
    auto r = sb.zorv({"init", "--yes"});
    EXPECT_EQ(r.exit_code, 1);
    // The error text carries the operating system's error code.
    EXPECT_NE(r.err.find("(os error "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(sb.repo / "docs/tutorials"));
    EXPECT_FALSE(fs::exists(sb.repo / "docs/reference"));
    // .gitignore and index.md are written after the section folders, so the stop leaves them out.
    EXPECT_FALSE(fs::exists(sb.repo / "docs/.gitignore"));
    EXPECT_FALSE(fs::exists(sb.repo / "docs/index.md"));
    // Nothing already written is rolled back.
    EXPECT_TRUE(fs::exists(sb.repo / "velmora-doc.toml")) << "what was written stays";
}

TEST(InitEndToEnd, AFolderThatDoesNotExistIsNotCreated) {
    Sandbox sb;
    // --dir names a folder that is not there; init errors instead of creating it.
    auto r = sb.zorv({"init", "--yes", "--dir", "no/existe"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: " + folder_not_found_text() + "\n");
    EXPECT_FALSE(fs::exists(sb.repo / "no"));
    EXPECT_FALSE(fs::exists(sb.config));
}

#ifndef _WIN32
// The folder's name is the site's title: whatever it holds, the site
// configuration init writes is a module that parses, and its title reads back
// as the name (with the visible escapes of names written into files). Node
// checks it; the one TypeScript form of the file (`satisfies ...`) is cut
// from the copy it reads, and the generated sidebar it imports is left out.
TEST(InitEndToEnd, TheSiteConfigurationParsesWhateverTheFolderIsCalled) {
    {
        Sandbox probe;
        // A throwaway sandbox just to probe for Node; without it nothing can load the module, so
        // the test is skipped.
        if (probe.run({"node", "--version"}).exit_code != 0) GTEST_SKIP() << "node no está en PATH: nada lee el módulo";
    }
    // Names mix quotes, a backslash, a newline, escaped bytes, template-literal and backtick
    // syntax, and HTML-like markup, each of which could break a string in the written module.
    for (const std::string name : {"it's", "a\"b", "back\\slash", "line\nfeed", "ls\xE2\x80\xA8ps\xE2\x80\xA9", "${x}",
                                   "`t`", "<script>", "<!--"}) {
        SCOPED_TRACE(name);
        Sandbox sb;
        // The repository folder is renamed before init, so the folder name becomes the project
        // name and the site title.
        sb.repo = sb.root() / name;
        fs::create_directories(sb.repo);
        auto r = sb.zorv({"init", "--yes"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string config = read_text(sb.repo / "docs/.vitepress/config.mts");
        const std::string typed = " satisfies import('vitepress').UserConfig";
        // The typed suffix must be the file's very end; cutting it leaves plain JavaScript.
        ASSERT_TRUE(config.ends_with(typed)) << config;
        config.resize(config.size() - typed.size());
        const std::string import = "import sidebar from './sidebar.generated.json'\n";
        ASSERT_NE(config.find(import), std::string::npos) << config;
        // The generated sidebar file does not exist here, so the import is swapped for an empty
        // array to let the module load.
        config.replace(config.find(import), import.size(), "const sidebar = []\n");
        // The .mjs name makes Node read the copy as an ES module.
        write_text(sb.root() / "config.mjs", config + "\n");
        // --check only parses the file, catching syntax errors without running it.
        auto parsed = sb.run({"node", "--check", (sb.root() / "config.mjs").string()});
        EXPECT_EQ(parsed.exit_code, 0) << parsed.err << config;
        // Loads the module and prints its default export's title, with no trailing newline, so the
        // output is the title alone.
        auto title = sb.run({"node", "--input-type=module", "-e",
                             "const c = await import(process.argv[1]); process.stdout.write(c.default.title)",
                             (sb.root() / "config.mjs").string()});
        EXPECT_EQ(title.exit_code, 0) << title.err;
        // Names with control or zero-width characters compare against their escaped form, not the
        // raw bytes.
        EXPECT_EQ(title.out, util::escape_control_and_zero_width_chars(name));
    }
}
#endif

// An init stopped after writing velmora-doc.toml is finished by the next one,
// with the same configuration; once finished, init refuses again. Both sweep
// the temporary files that dead writers left in the repository.
TEST(InitEndToEnd, AnInterruptedInitIsFinishedByTheNext) {
    struct Case {
        const char* label;
        // The obstacle makes the first init fail after velmora-doc.toml is already written.
        const char* obstacle;  // a folder where init writes a file, or a file where it makes a folder
        bool obstacle_is_folder;
        bool docs_made_by_init;
    };
    // In the first case the file at docs/guides creates docs/ before init, so no marker is
    // expected; in the second docs/ is made by init and a folder at llms.txt blocks that file.
    const Case cases[] = {
        {"docs/ of its own", "docs/guides", false, false},
        {"docs/ made by init", "llms.txt", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        if (c.obstacle_is_folder) fs::create_directories(sb.repo / c.obstacle);
        else write_text(sb.repo / c.obstacle, "estorbo\n");
        auto first = sb.zorv({"init", "--yes"});
        // The first run must fail, yet the configuration it wrote must already hold an id.
        ASSERT_EQ(first.exit_code, 1) << first.err;
        const std::string id = config_id(sb.repo / "velmora-doc.toml");
        ASSERT_FALSE(id.empty());
        const fs::path ws = only_workspace(sb);
        // As if killed before the marker of a created docs/ was written.
        fs::remove(ws / "generated-docs");
        // The obstacle goes, so the second run can finish.
        fs::remove_all(sb.repo / c.obstacle);
        // Temporary-shaped names in the root, the templates folder and docs/, with distinct
        // numeric suffixes; the finishing run must remove all of them.
        const std::vector<fs::path> leftovers{sb.repo / "velmora-doc.toml.tmp.999999991",
                                              sb.repo / "knowledge/_templates/feature.md.tmp.999999992",
                                              sb.repo / "docs/index.md.tmp.999999993"};
        for (const auto& leftover : leftovers) write_text(leftover, "a medias");

        // --name is ignored when finishing: the id stays and the registry name stays "repo", taken
        // from the configuration already written.
        auto second = sb.zorv({"init", "--yes", "--name", "otro"});
        ASSERT_EQ(second.exit_code, 0) << second.err;
        // rfind with position 0 checks that stderr starts with the resuming line.
        EXPECT_EQ(
            second.err.rfind(fmt::format("completando la inicialización interrumpida de {}\n", sb.repo.string()), 0),
            0u)
            << second.err;
        EXPECT_EQ(config_id(sb.repo / "velmora-doc.toml"), id);
        EXPECT_EQ(only_workspace(sb), ws);
        EXPECT_TRUE(fs::exists(sb.repo / "llms.txt"));
        EXPECT_TRUE(fs::exists(sb.repo / "docs/guides"));
        // Even with the marker removed, it is back after finishing only in the case where init
        // made docs/.
        EXPECT_EQ(fs::exists(ws / "generated-docs"), c.docs_made_by_init);
        auto registry = project::read_registry(sb.config / "registry.toml");
        ASSERT_EQ(registry.projects.size(), 1u);
        EXPECT_EQ(registry.projects[0].id, id);
        EXPECT_EQ(registry.projects[0].name, "repo");
        for (const auto& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
        // The pending folder is gone once the init is finished.
        EXPECT_FALSE(fs::exists(sb.config / "init-pending"));

        // Finished: refused again, still sweeping what a killed writer left.
        write_text(sb.repo / "llms.txt.tmp.999999994", "a medias");
        const std::string config = read_text(sb.repo / "velmora-doc.toml");
        auto third = sb.zorv({"init", "--yes"});
        EXPECT_EQ(third.exit_code, 1);
        EXPECT_EQ(third.err, "Error: el proyecto ya tiene velmora-doc.toml\n");
        EXPECT_EQ(read_text(sb.repo / "velmora-doc.toml"), config);
        EXPECT_FALSE(fs::exists(sb.repo / "llms.txt.tmp.999999994"));
    }
}

// A refused init sweeps what a killed init left, and nothing else: a user's
// files whose names look like temporary ones stay, in the root and in docs/.
TEST(InitEndToEnd, ARefusedInitKeepsTheUsersFilesNamedLikeTemporaries) {
    Sandbox sb;
    ASSERT_EQ(sb.zorv({"init", "--yes"}).exit_code, 0);
    // The id of a process that has already ended, so files named with it belong to a writer that
    // cannot still be running.
    const int dead = finished_process_id();
    // Files named like temporaries, some with the dead id, that the user owns; the refused init
    // must keep every one.
    const std::vector<fs::path> users{sb.repo / "informe.tmp.2024", sb.repo / "docs/borrador.tmp.31337",
                                      sb.repo / fmt::format("notas.tmp.{}", dead),
                                      sb.repo / fmt::format("docs/guia.md.tmp.{}", dead)};
    // Temporaries with the same dead id in the forms init itself writes; every one must be
    // removed.
    const std::vector<fs::path> ours{platform::temporary_path_of(sb.repo / "velmora-doc.toml", dead),
                                     sb.repo / fmt::format("velmora-doc.toml.tmp.{}", dead),
                                     platform::temporary_path_of(sb.repo / "docs/guia.md", dead)};
    for (const auto& file : users) write_text(file, "del usuario\n");
    for (const auto& file : ours) write_text(file, "a medias");

    auto r = sb.zorv({"init", "--yes"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: el proyecto ya tiene velmora-doc.toml\n");
    // read_file_or_empty gives "" for a missing file, so a deleted user file fails the comparison.
    for (const auto& file : users) EXPECT_EQ(read_file_or_empty(file), "del usuario\n") << file;
    for (const auto& file : ours) EXPECT_FALSE(fs::exists(file)) << file;
}

// The mark of an init cut short finishes only the configuration it was
// written for. Another repository put in the folder's place, the file edited
// meanwhile, or a mark that does not say which configuration it belongs to:
// init refuses as it always does, drops the mark, and writes nothing (above
// all, no site sync that would take the docs folder for its own).
TEST(InitEndToEnd, AStaleMarkNeverFinishesAnotherConfiguration) {
    enum class Then { AnotherRepository, EditedByHand, MarkWithoutConfiguration };
    const std::pair<const char*, Then> cases[] = {
        {"another repository in its place", Then::AnotherRepository},
        {"the configuration edited by hand", Then::EditedByHand},
        {"a mark that names no configuration", Then::MarkWithoutConfiguration},
    };
    for (const auto& [label, then] : cases) {
        SCOPED_TRACE(label);
        Sandbox sb;
        // Cut short after velmora-doc.toml was written: llms.txt cannot be written.
        fs::create_directories(sb.repo / "llms.txt");
        ASSERT_EQ(sb.zorv({"init", "--yes"}).exit_code, 1);
        std::vector<fs::path> marks;
        for (const auto& e : fs::directory_iterator(sb.config / "init-pending")) marks.push_back(e.path());
        ASSERT_EQ(marks.size(), 1u);
        const std::string first_id = config_id(sb.repo / "velmora-doc.toml");

        // A page the user owns inside docs/; if init took docs/ for its own and synced the site,
        // it could be touched.
        const fs::path own_page = sb.repo / "docs/wiki/guia-propia.md";
        switch (then) {
            case Then::AnotherRepository:
                fs::remove_all(sb.repo);
                // A different project with its own id replaces the first one's folder.
                make_project(sb.repo, "0f0f0f0f-0000-4000-8000-000000000000", "Otra");
                write_text(own_page, "# Guía propia\n");
                break;
            case Then::EditedByHand:
                // Appending a line changes the file's contents while keeping the same id.
                write_text(sb.repo / "velmora-doc.toml", read_text(sb.repo / "velmora-doc.toml") + "# mío\n");
                fs::remove_all(sb.repo / "docs");
                write_text(own_page, "# Guía propia\n");
                break;
            case Then::MarkWithoutConfiguration:
                // The mark is overwritten with text that names no configuration.
                write_text(marks.front(), "docs created\n");
                fs::remove_all(sb.repo / "docs");
                write_text(own_page, "# Guía propia\n");
                break;
        }
        // With the obstacle gone, only the mark could make init resume.
        fs::remove_all(sb.repo / "llms.txt");
        // Taken after the changes, so the refused init must leave the edited text as it is.
        const std::string config = read_text(sb.repo / "velmora-doc.toml");

        auto r = sb.zorv({"init", "--yes"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Error: el proyecto ya tiene velmora-doc.toml\n");
        EXPECT_EQ(read_text(own_page), "# Guía propia\n");
        EXPECT_EQ(read_text(sb.repo / "velmora-doc.toml"), config);
        EXPECT_FALSE(fs::exists(sb.repo / "llms.txt"));
        EXPECT_FALSE(fs::exists(sb.config / "init-pending"));
        // The registry stays empty: the cut-short attempt never registered, and the refused one
        // does not either.
        EXPECT_TRUE(project::read_registry(sb.config / "registry.toml").projects.empty());
        // Only the working area of the first attempt: none was made for the other project.
        const fs::path area = only_workspace(sb);
        // The one working area carries the first attempt's id prefix.
        EXPECT_NE(area.filename().string().find(first_id.substr(0, 8)), std::string::npos) << area;

        // Refused again the same way once the mark is gone.
        r = sb.zorv({"init", "--yes"});
        EXPECT_EQ(r.err, "Error: el proyecto ya tiene velmora-doc.toml\n");
        EXPECT_EQ(read_text(own_page), "# Guía propia\n");
    }
}

// ---------------------------------------------------------------- agent use

const char* const kHandWritten =
    "# Configuración de demo\n"
    "[project]\n"
    "id = \"1a2b3c4d-0000-4000-8000-000000000000\"   # no tocar\n"
    "name = \"demo\"\n"
    "\n"
    "[agent]\n"
    "default   = \"manual\"\n"
    "timeout_secs = 600 # diez minutos\n"
    "\n"
    "# Claude, a mano\n"
    "[agent.adapters.claude]\n"
    "command = 'claude'\n"
    "args = [ \"-p\",\n"
    "         \"--permission-mode\", \"acceptEdits\" ]  # escribe notas\n"
    "stdin = true\n"
    "\n"
    "[site]\n"
    "enabled = false\n";

// A fixture with a hand-written configuration full of comments, odd spacing and a multi-line
// array, so line-level edits show in a diff.
class AgentUseEndToEnd : public ::testing::Test {
protected:
    AgentUseEndToEnd() {
        // One fake agent on PATH.
        fake_agents(sb, {"claude"});
        write_text(sb.repo / "velmora-doc.toml", kHandWritten);
        // Committing lets git diff show exactly what a command changed in the file.
        sb.git_init_and_commit();
    }
    std::string config() const { return read_text(sb.repo / "velmora-doc.toml"); }

    Sandbox sb;
};

TEST_F(AgentUseEndToEnd, OnlyTheDefaultAndModelLinesChange) {
    auto r = sb.zorv({"agent", "use", "claude", "--model", "m1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "agente activo: claude · modelo m1\n");
    // -U0 drops context lines; the loop below keeps only the added and removed lines, not the file
    // headers.
    auto diff = sb.run({"git", "diff", "-U0", "--no-color", "--", "velmora-doc.toml"});
    std::string changes;
    std::istringstream lines(diff.out);
    for (std::string line; std::getline(lines, line);) {
        if ((line[0] == '+' || line[0] == '-') && !line.starts_with("+++") && !line.starts_with("---")) {
            changes += line + "\n";
        }
    }
    // Only the default line is rewritten, keeping its spacing, and one model line is added; every
    // comment and the array stay as written.
    EXPECT_EQ(changes, "-default   = \"manual\"\n+default   = \"claude\"\n+model = \"m1\"\n");
}

TEST_F(AgentUseEndToEnd, ManualTasksGoBackToPending) {
    fs::path tasks;
    {
        // tasks_path is resolved while the scoped config folder is in effect, so the task files
        // land in the sandbox's working area.
        ScopedConfigDir scoped(sb);
        auto project = project::open_project_dir(sb.repo);
        tasks = project::tasks_path(project);
        agents::TaskRules rules{"knowledge", "wikilink", {}};
        // Two tasks in manual status and one done, to show which ones a switch reopens.
        for (auto [id, status] :
             {std::pair{"T-001", project::TaskStatus::Manual}, std::pair{"T-002", project::TaskStatus::Manual},
              std::pair{"T-003", project::TaskStatus::Done}}) {
            agents::PlannedTask t;
            t.task_id = id;
            t.status = status;
            t.objective = "Documentar";
            write_text(tasks / (std::string(id) + ".md"), agents::render_task_file(t, rules));
        }
    }
    // Another export-mode agent reopens nothing.
    auto manual = sb.zorv({"agent", "use", "manual"});
    ASSERT_EQ(manual.exit_code, 0) << manual.err;
    EXPECT_EQ(manual.out,
              "añadido el adaptador predefinido [agent.adapters.manual]\n"
              "agente activo: manual\n"
              "modo exportación: `zorv inspect` marcará las tareas como manuales; ejecútalas en manual y ciérralas "
              "con `zorv task done <id>`\n");
    EXPECT_NE(read_text(tasks / "T-001.md").find("status: manual"), std::string::npos);

    // Switching to an agent that runs tasks reopens both manual tasks; the done one is untouched.
    auto r = sb.zorv({"agent", "use", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "2 tareas exportadas en modo manual vuelven a `pending` para claude: ejecútalas con `zorv inspect`\n"
              "agente activo: claude\n");
    for (const char* id : {"T-001", "T-002"}) {
        auto text = read_text(tasks / (std::string(id) + ".md"));
        EXPECT_NE(text.find("status: pending"), std::string::npos) << text;
    }
    EXPECT_NE(read_text(tasks / "T-003.md").find("status: done"), std::string::npos);
    // The state holds what the files say: the tasks reopened, and the one done
    // that it had no entry for.
    auto state = project::load_state(tasks.parent_path() / "state.json");
    EXPECT_EQ(state.tasks,
              (std::map<std::string, std::string>{{"T-001", "pending"}, {"T-002", "pending"}, {"T-003", "done"}}));
}

TEST_F(AgentUseEndToEnd, RefusalsLeaveTheFileAlone) {
    auto unknown = sb.zorv({"agent", "use", "nada"});
    EXPECT_EQ(unknown.exit_code, 1);
    // The error lists the built-in agent names and how to define a new one.
    EXPECT_EQ(unknown.err,
              "Error: agente 'nada' desconocido; disponibles: aider, amp, claude, codex, copilot, cursor, devin, "
              "gemini, goose, manual, opencode, qwen (o define [agent.adapters.nada])\n");
    // A model value with a space is refused.
    auto bad_model = sb.zorv({"agent", "use", "claude", "--model", "dos palabras"});
    EXPECT_EQ(bad_model.exit_code, 1);
    EXPECT_EQ(bad_model.err, "Error: agent.adapters.claude.model inválido ('dos palabras')\n");
    // Neither refusal changes a byte of the file.
    EXPECT_EQ(config(), kHandWritten);
}

TEST_F(AgentUseEndToEnd, ALinkedConfigurationStaysALinkAndKeepsItsMode) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: file modes";
#else
    const fs::path real = sb.root() / "compartido.toml";
    // The real file moves outside and the project keeps only a link to it.
    fs::rename(sb.repo / "velmora-doc.toml", real);
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, sb.repo / "velmora-doc.toml");
    auto r = sb.zorv({"agent", "use", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The link must still be a link, with the edit made in the file it points to.
    EXPECT_TRUE(fs::is_symlink(sb.repo / "velmora-doc.toml"));
    EXPECT_NE(read_text(real).find("default   = \"claude\"\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The 07777 mask keeps the permission and special bits only, dropping the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

}  // namespace
}  // namespace zorv::testing
