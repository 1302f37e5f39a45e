// `zorv uninstall` deletes the executable it runs from, so every test runs
// copies of the built binary in a temporary folder, never the build tree.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "tests/support/e2e.hpp"
#include "tests/support/pty.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class UninstallTest : public ::testing::Test {
protected:
    UninstallTest() {
        fs::create_directories(bin);
        for (const char* name : {"zorv", "velmora-doc", "zorv-dev"}) {
            fs::copy_file(zorv_binary(), bin / name, fs::copy_options::overwrite_existing);
        }
    }

    // Runs `<bin>/<exe> uninstall args...` in the sandbox, stdin not a terminal.
    RunResult uninstall(const std::vector<std::string>& args, const std::string& exe = "zorv-dev") const {
        std::vector<std::string> argv{(bin / exe).string(), "uninstall"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, sb.repo, sb.env);
    }

    bool installed(const char* name) const { return fs::exists(bin / name); }

    Sandbox sb;
    fs::path bin = sb.root() / "bin";
};

TEST_F(UninstallTest, RemovesBothNamedExecutablesAndLeavesOtherCopies) {
    fs::create_directories(sb.config);
    // No project is opened: an unknown --project does not matter.
    auto r = run_command({(bin / "zorv-dev").string(), "--project", "x", "uninstall", "--yes"}, sb.repo, sb.env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("Se eliminará:\n"
                                 "  · {0}/zorv\n"
                                 "  · {0}/velmora-doc\n"
                                 "Se conserva {1} (usa --purge para borrarlo).\n"
                                 "✓ eliminado {0}/zorv\n"
                                 "✓ eliminado {0}/velmora-doc\n"
                                 "\n"
                                 "velmora-doc desinstalado.\n"
                                 "Puedes quitar {0} del PATH en el archivo de inicio de tu shell (por ejemplo "
                                 "~/.profile, ~/.bashrc o ~/.zshrc).\n"
                                 "Extensión de VS Code: code --uninstall-extension velmora-doc.velmora-doc\n",
                                 bin.string(), sb.config.string()));
    EXPECT_FALSE(installed("zorv"));
    EXPECT_FALSE(installed("velmora-doc"));
    EXPECT_TRUE(installed("zorv-dev"));
    EXPECT_TRUE(fs::is_directory(sb.config)) << "kept without --purge";
}

TEST_F(UninstallTest, TheRunningExecutableRemovesItself) {
    fs::remove(bin / "velmora-doc");
    auto r = uninstall({"-y"}, "zorv");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(fmt::format("✓ eliminado {}/zorv\n", bin.string())), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Se conserva"), std::string::npos) << "no per-user folder: " << r.out;
    EXPECT_FALSE(installed("zorv"));
}

TEST_F(UninstallTest, WithoutTerminalAndWithoutYesNothingIsDeleted) {
    fs::create_directories(sb.config);
    testing::write_text(sb.config / "registry.toml", "");
    auto r = uninstall({"--purge"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("operación requiere confirmación; usa --yes en modo no interactivo"), std::string::npos)
        << r.err;
    EXPECT_TRUE(installed("zorv"));
    EXPECT_TRUE(installed("velmora-doc"));
    EXPECT_TRUE(fs::exists(sb.config / "registry.toml"));
}

// Runs the command with a pseudo-terminal as its standard streams and types `input`.
RunResult run_in_terminal(const std::vector<std::string>& argv, const fs::path& cwd,
                          const std::map<std::string, std::string>& env, const std::string& input) {
    const PtyRun run = run_program_on_pty(argv, cwd, env, [&](int master) { type_text(master, input); });
    RunResult result;
    result.out = run.output;
    result.exit_code = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
    return result;
}

TEST_F(UninstallTest, AnswerNoCancels) {
    auto r = run_in_terminal({(bin / "zorv-dev").string(), "uninstall"}, sb.repo, sb.env, "n\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("¿Continuar? [s/N] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cancelado"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eliminado"), std::string::npos) << r.out;
    EXPECT_TRUE(installed("zorv"));
    EXPECT_TRUE(installed("velmora-doc"));
}

std::string registry_entry(const std::string& id, const std::string& name, const fs::path& path) {
    return fmt::format(
        "[[projects]]\nid = \"{}\"\nname = \"{}\"\npath = \"{}\"\nlast_activity = "
        "\"2026-01-02T03:04:05+00:00\"\nlast_command = \"scan\"\n\n",
        id, name, path.string());
}

TEST_F(UninstallTest, ListsTheRegisteredProjects) {
    testing::write_text(sb.config / "registry.toml",
                        registry_entry("aaaa1111", "Proyecto", sb.root() / "a") +
                            registry_entry("bbbb2222", "ñandú", sb.root() / "b"));
    const std::string projects = fmt::format("  · Proyecto — {}\n  · ñandú — {}\n", (sb.root() / "a").string(),
                                             (sb.root() / "b").string());

    auto keep = uninstall({});
    EXPECT_EQ(keep.exit_code, 1) << "no terminal";
    EXPECT_NE(keep.out.find("Los proyectos conservan sus archivos (velmora-doc.toml, knowledge/, docs/, AGENTS.md):\n" +
                            projects),
              std::string::npos)
        << keep.out;

    auto purge = uninstall({"--purge", "--yes"});
    EXPECT_EQ(purge.exit_code, 0) << purge.err;
    EXPECT_NE(purge.out.find("Los proyectos conservan sus archivos (velmora-doc.toml, knowledge/, docs/, "
                             "AGENTS.md); su estado de trabajo sí se borra:\n" +
                             projects),
              std::string::npos)
        << purge.out;
    EXPECT_FALSE(fs::exists(sb.config));
}

// One row of the purge recognition table.
struct PurgeCase {
    const char* name;
    // Lays out the folders; returns the candidate that the command must name
    // (accepted or refused), or an empty path when nothing is purged.
    std::function<fs::path(Sandbox&)> setup;
    enum { Accepted, Refused, Ignored } outcome;
};

void put(const fs::path& path, const std::string& text = "") { testing::write_text(path, text); }

const char* const kSetupPackageJson = "{\n  \"name\": \"velmora-doc-vitepress\",\n  \"private\": true,\n"
                                      "  \"type\": \"module\"\n}\n";

TEST_F(UninstallTest, PurgeRecognisesOnlyItsOwnFolder) {
    const PurgeCase cases[] = {
        {"full per-user folder",
         [](Sandbox& s) {
             put(s.config / "registry.toml");
             put(s.config / "registry.lock");
             put(s.config / "trusted-adapters.toml");
             put(s.config / ".DS_Store");
             put(s.config / "projects" / "demo-1a2b3c4d" / "state.json", "{}");
             fs::create_directories(s.config / "projects" / "otro-5e6f7a8b" / "tasks");
             put(s.config / "vitepress" / "package.json", kSetupPackageJson);
             return s.config;
         },
         PurgeCase::Accepted},
        {"registry files and a temporary file",
         [](Sandbox& s) {
             put(s.config / "registry.toml");
             put(s.config / "registry.lock");
             put(s.config / "registry.toml.4242.tmp");
             return s.config;
         },
         PurgeCase::Accepted},
        {"only the shared VitePress folder",
         [](Sandbox& s) {
             put(s.config / "vitepress" / "package.json", kSetupPackageJson);
             return s.config;
         },
         PurgeCase::Accepted},
        {"a notes.txt",
         [](Sandbox& s) {
             put(s.config / "registry.toml");
             put(s.config / "notes.txt", "mis notas");
             return s.config;
         },
         PurgeCase::Refused},
        {"the home folder",
         [](Sandbox& s) {
             put(s.home / "registry.toml");
             s.env["VELMORA_DOC_CONFIG_DIR"] = s.home.string();
             return s.home;
         },
         PurgeCase::Refused},
        {"the file-system root",
         [](Sandbox& s) {
             s.env["VELMORA_DOC_CONFIG_DIR"] = "/";
             return fs::path("/");
         },
         PurgeCase::Refused},
        {"a symbolic link",
         [](Sandbox& s) {
             put(s.root() / "real" / "registry.toml");
             fs::create_directory_symlink(s.root() / "real", s.config);
             return fs::path();
         },
         PurgeCase::Ignored},
        {"a missing folder", [](Sandbox&) { return fs::path(); }, PurgeCase::Ignored},
        {"a projects folder holding a user folder",
         [](Sandbox& s) {
             put(s.config / "projects" / "fotos" / "playa.jpg", "jpeg");
             return s.config;
         },
         PurgeCase::Refused},
        {"a vitepress folder that site setup did not write",
         [](Sandbox& s) {
             put(s.config / "vitepress" / "package.json", "{\"name\": \"mi-web\"}\n");
             return s.config;
         },
         PurgeCase::Refused},
        {"the legacy ~/.tarnel-doc",
         [](Sandbox& s) {
             put(s.home / ".tarnel-doc" / "registry.toml");
             put(s.home / ".tarnel-doc" / "projects" / "demo-1a2b3c4d" / "project.lock");
             return s.home / ".tarnel-doc";
         },
         PurgeCase::Accepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox s;
        fs::path folder = c.setup(s);
        const bool config_was_there = fs::exists(fs::symlink_status(s.config));
        fs::path exe_dir = s.root() / "bin";
        fs::create_directories(exe_dir);
        fs::copy_file(zorv_binary(), exe_dir / "zorv");
        auto r = run_command({(exe_dir / "zorv").string(), "uninstall", "--purge", "--yes"}, s.repo, s.env);
        switch (c.outcome) {
            case PurgeCase::Accepted:
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_NE(r.out.find(fmt::format("  · {} (registro, estado de proyectos, aprobaciones, VitePress)\n",
                                                 folder.string())),
                          std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find(fmt::format("✓ borrado {}\n", folder.string())), std::string::npos) << r.out;
                EXPECT_FALSE(fs::exists(folder));
                EXPECT_FALSE(fs::exists(exe_dir / "zorv"));
                break;
            case PurgeCase::Refused:
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, "") << "refused before anything is shown";
                EXPECT_NE(r.err.find(fmt::format(
                              "{} no parece la carpeta de velmora-doc; no se borra (revisa VELMORA_DOC_CONFIG_DIR)",
                              folder.string())),
                          std::string::npos)
                    << r.err;
                EXPECT_TRUE(fs::exists(folder));
                EXPECT_TRUE(fs::exists(exe_dir / "zorv")) << "nothing deleted";
                break;
            case PurgeCase::Ignored:
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out.find("(registro, estado de proyectos"), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("borrado"), std::string::npos) << r.out;
                EXPECT_FALSE(fs::exists(exe_dir / "zorv"));
                EXPECT_EQ(fs::exists(fs::symlink_status(s.config)), config_was_there) << "left alone";
                if (fs::exists(s.root() / "real")) {
                    EXPECT_TRUE(fs::exists(s.root() / "real" / "registry.toml"));
                }
                break;
        }
    }
}

TEST_F(UninstallTest, PurgeNeverFollowsLinksInsideTheFolder) {
    put(sb.config / "registry.toml");
    put(sb.root() / "valioso" / "dato.txt", "no borrar");
    fs::create_directories(sb.config / "projects" / "demo-1a2b3c4d");
    put(sb.config / "projects" / "demo-1a2b3c4d" / "state.json", "{}");
    fs::create_directory_symlink(sb.root() / "valioso", sb.config / "projects" / "demo-1a2b3c4d" / "runs");
    auto r = uninstall({"--purge", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(sb.config));
    EXPECT_EQ(testing::read_text(sb.root() / "valioso" / "dato.txt"), "no borrar");
}

}  // namespace
}  // namespace zorv::testing
