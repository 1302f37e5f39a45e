// `zorv uninstall` deletes the executable it runs from, so every test runs
// copies of the built binary in a temporary folder, never the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <variant>
#include <thread>

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/pty.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The file name of an executable called `name` on this system.
std::string exe(const std::string& name) {
#ifdef _WIN32
    // On Windows each copy needs the .exe suffix, so every path built through exe() matches both
    // the file a test launches and the path the expected output names.
    return name + ".exe";
#else
    return name;
#endif
}

// A path as uninstall shows it: UTF-8 with "/" between its components.
std::string shown(const fs::path& path) { return platform::utf8_of(path); }

// The closing line that says where to take the folder out of the PATH.
std::string path_hint(const fs::path& folder) {
#ifdef _WIN32
    // The Windows wording points at the environment-variable settings. Every test that checks the
    // full output embeds this line, so a change to the command's hint has to be made here too, for
    // the platform it applies to.
    return fmt::format("Puedes quitar {} del PATH en Configuración → Variables de entorno.\n", shown(folder));
#else
    return fmt::format(
        "Puedes quitar {} del PATH en el archivo de inicio de tu shell (por ejemplo ~/.profile, ~/.bashrc o "
        "~/.zshrc).\n",
        shown(folder));
#endif
}

// Makes `link` a link to the folder `target` that the system's own tools
// follow: a junction on Windows, a symbolic link elsewhere. Empty, or why
// the system made none.
std::string make_folder_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    // make_junction returns a system error code, and zero counts as success. A nonzero code
    // becomes the reason string, so the caller can skip the case instead of failing it.
    const unsigned long error = make_junction(link, target);
    return error == 0 ? "" : fmt::format("the system made no junction (error {})", error);
#else
    // Where the symbolic link cannot be made, kNoSymlinks is returned as the reason. Any non-empty
    // result means "skip", never "fail".
    return make_directory_symlink(target, link) ? "" : kNoSymlinks;
#endif
}

class UninstallTest : public ::testing::Test {
protected:
    // Each test starts with three copies of the built binary in the sandbox's bin folder.
    // uninstall removes zorv and velmora-doc. zorv-dev is the copy most tests run, and it is
    // expected to survive. overwrite_existing keeps the copy from failing if a name is already
    // taken.
    UninstallTest() {
        fs::create_directories(bin);
        for (const char* name : {"zorv", "velmora-doc", "zorv-dev"}) {
            fs::copy_file(zorv_binary(), bin / exe(name), fs::copy_options::overwrite_existing);
        }
    }

    // Runs `<bin>/<exe> uninstall args...` in the sandbox, stdin not a terminal.
    RunResult uninstall(const std::vector<std::string>& args, const std::string& exe = "zorv-dev") const {
        // The copy is named by its full UTF-8 path in bin, so nothing ever starts the binary in
        // the build tree. Caller arguments follow the subcommand.
        std::vector<std::string> argv{platform::utf8_of(bin / testing::exe(exe)), "uninstall"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child gets the sandbox environment and the sandbox repo as its working directory.
        // Settings such as VELMORA_DOC_CONFIG_DIR therefore come from the sandbox, not from the
        // runner's own environment.
        return run_command(argv, sb.repo, sb.env);
    }

    // Looks the copy up by its platform file name in bin. After uninstall has removed it, this
    // returns false.
    bool installed(const char* name) const { return fs::exists(bin / exe(name)); }

    Sandbox sb;
    // Declared after sb so that sb is built first, because this initializer calls sb.root().
    // Moving it above sb would read an unconstructed member.
    fs::path bin = sb.root() / "bin";
};

TEST_F(UninstallTest, RemovesBothNamedExecutablesAndLeavesOtherCopies) {
    // The per-user folder must exist for the "Se conserva" line to appear.
    // TheRunningExecutableRemovesItself shows that the line is absent without it.
    fs::create_directories(sb.config);
    // No project is opened: an unknown --project does not matter.
    auto r = run_command({platform::utf8_of(bin / exe("zorv-dev")), "--project", "x", "uninstall", "--yes"}, sb.repo,
                         sb.env);
    // The placeholders are: {0} the zorv copy, {1} the per-user folder, {2} velmora-doc and {3}
    // the PATH hint. The text therefore fixes zorv being listed and removed before velmora-doc.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              fmt::format("Se eliminará:\n"
                          "  · {0}\n"
                          "  · {2}\n"
                          "Se conserva {1} (usa --purge para borrarlo).\n"
                          "✓ eliminado {0}\n"
                          "✓ eliminado {2}\n"
                          "\n"
                          "velmora-doc desinstalado.\n"
                          "{3}"
                          "Extensión de VS Code: code --uninstall-extension velmora-doc.velmora-doc\n",
                          shown(bin / exe("zorv")), shown(sb.config), shown(bin / exe("velmora-doc")), path_hint(bin)));
    // zorv-dev is the running copy and not one of the removed names, so only zorv and velmora-doc
    // must be gone.
    EXPECT_FALSE(installed("zorv"));
    EXPECT_FALSE(installed("velmora-doc"));
    EXPECT_TRUE(installed("zorv-dev"));
    EXPECT_TRUE(fs::is_directory(sb.config)) << "kept without --purge";
}

TEST_F(UninstallTest, TheRunningExecutableRemovesItself) {
    fs::remove(bin / "velmora-doc");
    // This run starts the copy named zorv, so the file uninstall removes is the executable that is
    // running.
    auto r = uninstall({"-y"}, "zorv");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(fmt::format("✓ eliminado {}\n", shown(bin / exe("zorv")))), std::string::npos) << r.out;
    // This test never creates the per-user folder, so the output must not claim to keep one.
    EXPECT_EQ(r.out.find("Se conserva"), std::string::npos) << "no per-user folder: " << r.out;
    EXPECT_FALSE(installed("zorv"));
}

#ifdef _WIN32
// The files left in `folder` whose names start with `prefix`.
std::vector<std::string> names_starting_with(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    // Only the direct entries of the folder are read. Names are turned into UTF-8 before the
    // prefix test, matching how the command writes them.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = platform::utf8_of(entry.path().filename());
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

// Windows keeps the file of a running program: it goes in two steps.
TEST_F(UninstallTest, WindowsRenamesTheRunningExecutableAndDeletesItAfterExit) {
    // With velmora-doc gone, the running zorv.exe is the only name left for uninstall to remove.
    fs::remove(bin / exe("velmora-doc"));
    auto r = uninstall({"-y"}, "zorv");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(fmt::format("✓ eliminado {}\n", shown(bin / "zorv.exe"))), std::string::npos) << r.out;
    // zorv.exe is already missing when the program has exited. The file still exists under a
    // "zorv.old-" name, which the loop below waits on.
    EXPECT_FALSE(installed("zorv")) << "renamed out of the way at once";
    // The command interpreter deletes the renamed file a few seconds after
    // the program ended; waiting for that also waits for the interpreter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 200 ms for up to 30 seconds and stops early once no "zorv.old-" name is left. A
    // slow machine therefore ends the wait only at the deadline.
    while (!names_starting_with(bin, "zorv.old-").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Comparing with an empty vector prints any leftover names when the check fails.
    EXPECT_EQ(names_starting_with(bin, "zorv.old-"), std::vector<std::string>{}) << "deleted after the program ended";
    EXPECT_TRUE(installed("zorv-dev")) << "another name is left alone";
}

// An uninstall killed as its interpreter was to start left the renamed
// executable behind: the next one lists it and removes it, and only it.
TEST_F(UninstallTest, ARerunRemovesWhatAKilledOneRenamed) {
    const std::string gone = "999999999";  // no process has this ID
    // A leftover in the renamed form for zorv, which this run is expected to list and delete.
    write_text(bin / ("zorv.old-" + gone), "resto");
    // The same form, but for zorv-dev. It belongs to another name and must survive the run.
    write_text(bin / ("zorv-dev.old-" + gone), "de otro nombre");
    // With zorv.exe absent, the plan holds exactly velmora-doc and the leftover, in that order.
    fs::remove(bin / exe("zorv"));
    auto r = uninstall({"--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const fs::path leftover = bin / ("zorv.old-" + gone);
    // Only the text before the "velmora-doc desinstalado" line is compared, so the closing hint
    // lines play no part here.
    EXPECT_EQ(r.out.substr(0, r.out.find("\nvelmora-doc desinstalado")),
              fmt::format("Se eliminará:\n"
                          "  · {0}\n"
                          "  · {1}\n"
                          "✓ eliminado {0}\n"
                          "✓ eliminado {1}\n",
                          shown(bin / exe("velmora-doc")), shown(leftover)));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(bin / ("zorv-dev.old-" + gone))) << "another name is left alone";
    EXPECT_TRUE(installed("zorv-dev"));
}
#endif

TEST_F(UninstallTest, WithoutTerminalAndWithoutYesNothingIsDeleted) {
    fs::create_directories(sb.config);
    // Gives the per-user folder a file whose survival proves that --purge deleted nothing.
    testing::write_text(sb.config / "registry.toml", "");
    // There is no terminal and no --yes. The command must exit 1 with the confirmation error
    // before it touches any executable or the registry.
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
    // The callback receives the pseudo-terminal's master descriptor and types input into it.
    // run.output is the one stream the terminal showed, so err stays empty and callers search out.
    const PtyRun run = run_program_on_pty(argv, cwd, env, [&](int master) { type_text(master, input); });
    RunResult result;
    result.out = run.output;
    result.exit_code = exit_code_of(run);
    return result;
}

TEST_F(UninstallTest, AnswerNoCancels) {
    require_pty();
    auto r = run_in_terminal({(bin / exe("zorv-dev")).string(), "uninstall"}, sb.repo, sb.env, "n\n");
    // Answering "n" is a cancel, not an error. The run exits 0 with the prompt and "cancelado"
    // shown, no "eliminado" line, and both copies in place.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("¿Continuar? [s/N] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cancelado"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eliminado"), std::string::npos) << r.out;
    EXPECT_TRUE(installed("zorv"));
    EXPECT_TRUE(installed("velmora-doc"));
}

// Builds one [[projects]] TOML table. path uses a single-quoted literal string, so backslashes in
// Windows paths are not read as escapes.
std::string registry_entry(const std::string& id, const std::string& name, const fs::path& path) {
    return fmt::format(
        "[[projects]]\nid = \"{}\"\nname = \"{}\"\npath = '{}'\nlast_activity = "
        "\"2026-01-02T03:04:05+00:00\"\nlast_command = \"scan\"\n\n",
        id, name, platform::utf8_of(path));
}

TEST_F(UninstallTest, ListsTheRegisteredProjects) {
    testing::write_text(sb.config / "registry.toml", registry_entry("aaaa1111", "Proyecto", sb.root() / "a") +
                                                         registry_entry("bbbb2222", "ñandú", sb.root() / "b"));
    // The expected list is in registry order, each line a name and a path. "ñandú" checks that
    // non-ASCII names pass through unchanged.
    const std::string projects = fmt::format("  · Proyecto — {}\n  · ñandú — {}\n", platform::utf8_of(sb.root() / "a"),
                                             platform::utf8_of(sb.root() / "b"));

    // With no terminal and no --yes this run stops with exit 1. The project list is already
    // printed by then, which is what it checks.
    auto keep = uninstall({});
    EXPECT_EQ(keep.exit_code, 1) << "no terminal";
    EXPECT_NE(keep.out.find("Los proyectos conservan sus archivos (velmora-doc.toml, knowledge/, docs/, AGENTS.md):\n" +
                            projects),
              std::string::npos)
        << keep.out;

    // With --purge the heading adds that working state is deleted, and the per-user folder must be
    // gone afterwards.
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
    // Shown by SCOPED_TRACE and in the skip message, so a failure names its row.
    const char* name;
    // Lays out the folders; returns the candidate that the command must name
    // (accepted or refused), or an empty path when nothing is purged; the
    // reason when this system cannot lay them out.
    std::function<std::variant<fs::path, std::string>(Sandbox&)> setup;
    // Accepted: the folder is listed, deleted and the copy removed. Refused: exit 1, empty output
    // and nothing deleted. Ignored: no purge line and the config path left as it was.
    enum { Accepted, Refused, Ignored } outcome;
};

void put(const fs::path& path, const std::string& text = "") { testing::write_text(path, text); }

// Where a purge moves `folder` while it deletes it.
fs::path set_aside(const fs::path& folder) {
    // The suffix is appended to the whole path, so for example …/config becomes
    // …/config.velmora-doc-purge, a sibling rather than a child.
    fs::path aside = folder;
    aside += ".velmora-doc-purge";
    return aside;
}

// These are the contents the accepted cases put in vitepress/package.json. The case whose
// package.json names another site is refused.
const char* const kSetupPackageJson =
    "{\n  \"name\": \"velmora-doc-vitepress\",\n  \"private\": true,\n"
    "  \"type\": \"module\"\n}\n";

TEST_F(UninstallTest, PurgeRecognisesOnlyItsOwnFolder) {
    const PurgeCase cases[] = {
        {"full per-user folder",
         [](Sandbox& s) {
             put(s.config / "registry.toml");
             put(s.config / "registry.lock");
             put(s.config / "trusted-adapters.toml");
             // A .DS_Store among the known entries does not stop this folder from being accepted.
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
             // A registry temporary file is accepted alongside the registry files.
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
             // Points the per-user folder at home through the environment. Even with a
             // registry.toml in it, home is refused.
             s.env["VELMORA_DOC_CONFIG_DIR"] = s.home.string();
             return s.home;
         },
         PurgeCase::Refused},
        {"the file-system root",
         [](Sandbox& s) {
             // The file-system root is refused even though nothing was placed in it.
             s.env["VELMORA_DOC_CONFIG_DIR"] = "/";
             return fs::path("/");
         },
         PurgeCase::Refused},
        {"a link to a folder",
         [](Sandbox& s) -> std::variant<fs::path, std::string> {
             put(s.root() / "real" / "registry.toml");
             // If no link can be made, the reason string marks the case as skipped. Otherwise the
             // empty path says no purge may be named, and the linked folder's registry must
             // survive.
             if (auto why = make_folder_link(s.root() / "real", s.config); !why.empty()) return why;
             return fs::path();
         },
         PurgeCase::Ignored},
        {"a missing folder", [](Sandbox&) { return fs::path(); }, PurgeCase::Ignored},
        {"a projects folder holding a user folder",
         [](Sandbox& s) {
             // One user folder under projects is enough to refuse the whole per-user folder.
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
        // A purge renames the folder aside before deleting it: whatever a kill
        // leaves of it there, the rerun deletes; a user's file there is refused.
        {"a purge cut short: only the registry lock left",
         [](Sandbox& s) {
             put(set_aside(s.config) / "registry.lock");
             // Only the set-aside folder exists, so the command must name and delete that path
             // rather than s.config.
             return set_aside(s.config);
         },
         PurgeCase::Accepted},
        {"a purge cut short: empty working areas left",
         [](Sandbox& s) {
             fs::create_directories(set_aside(s.config) / "projects" / "demo-1a2b3c4d");
             // Both the set-aside folder and s.config exist here. The Accepted branch requires
             // both to be gone after a single run.
             put(s.config / "registry.toml");
             return set_aside(s.config);
         },
         PurgeCase::Accepted},
        {"a purge cut short: nothing left but the folder",
         [](Sandbox& s) {
             fs::create_directories(set_aside(s.config));
             return set_aside(s.config);
         },
         PurgeCase::Accepted},
        {"a folder named as set aside that holds a user's file",
         [](Sandbox& s) {
             put(set_aside(s.config) / "notes.txt", "mis notas");
             return set_aside(s.config);
         },
         PurgeCase::Refused},
        // A folder that could not be renamed aside is marked and deleted in
        // place: whatever a purge cut short leaves beside the mark, the rerun
        // deletes; a user's file beside it is still refused.
        {"a purge in place cut short: the mark and part of the VitePress folder",
         [](Sandbox& s) {
             // An empty purge-pending folder is the mark left by a purge done in place.
             fs::create_directories(s.config / "purge-pending");
             put(s.config / "vitepress" / "node_modules" / "vitepress" / "index.js", "x");
             put(s.config / "registry.lock");
             return s.config;
         },
         PurgeCase::Accepted},
        {"a purge in place cut short: the mark alone",
         [](Sandbox& s) {
             fs::create_directories(s.config / "purge-pending");
             return s.config;
         },
         PurgeCase::Accepted},
        {"the mark beside a user's file",
         [](Sandbox& s) {
             fs::create_directories(s.config / "purge-pending");
             put(s.config / "notes.txt", "mis notas");
             return s.config;
         },
         PurgeCase::Refused},
        {"an empty folder",
         [](Sandbox& s) {
             // An empty per-user folder is refused, unlike the empty set-aside folder accepted
             // above.
             fs::create_directories(s.config);
             return s.config;
         },
         PurgeCase::Refused},
        {"the legacy ~/.tarnel-doc",
         [](Sandbox& s) {
             // The older folder under home is accepted with no environment override and is named
             // by its own path.
             put(s.home / ".tarnel-doc" / "registry.toml");
             put(s.home / ".tarnel-doc" / "projects" / "demo-1a2b3c4d" / "project.lock");
             return s.home / ".tarnel-doc";
         },
         PurgeCase::Accepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh Sandbox, so no case's files or environment changes reach the
        // next.
        Sandbox s;
        const auto laid_out = c.setup(s);
        if (const auto* why = std::get_if<std::string>(&laid_out)) {
            // The case is reported and skipped, and the loop goes on with the remaining rows.
            std::printf("[  SKIPPED ] case \"%s\": %s\n", c.name, why->c_str());
            continue;
        }
        const fs::path folder = std::get<fs::path>(laid_out);
        // Recorded before the run, using symlink_status so that a link counts as present. Ignored
        // cases compare against this value afterwards.
        const bool config_was_there = fs::exists(fs::symlink_status(s.config));
        fs::path exe_dir = s.root() / "bin";
        fs::create_directories(exe_dir);
        // A single copy per case. Accepted and Ignored expect it removed, and Refused expects it
        // kept.
        fs::copy_file(zorv_binary(), exe_dir / exe("zorv"));
        auto r =
            run_command({platform::utf8_of(exe_dir / exe("zorv")), "uninstall", "--purge", "--yes"}, s.repo, s.env);
        switch (c.outcome) {
            case PurgeCase::Accepted:
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_NE(r.out.find(fmt::format("  · {} (registro, estado de proyectos, aprobaciones, VitePress)\n",
                                                 shown(folder))),
                          std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find(fmt::format("✓ borrado {}\n", shown(folder))), std::string::npos) << r.out;
                EXPECT_FALSE(fs::exists(folder));
                EXPECT_FALSE(fs::exists(set_aside(folder)));
                EXPECT_FALSE(fs::exists(s.config));
                EXPECT_FALSE(fs::exists(exe_dir / exe("zorv")));
                break;
            case PurgeCase::Refused:
                EXPECT_EQ(r.exit_code, 1);
                // A refusal happens before the plan is printed, so stdout must be empty.
                EXPECT_EQ(r.out, "") << "refused before anything is shown";
                EXPECT_NE(r.err.find(fmt::format(
                              "{} no parece la carpeta de velmora-doc; no se borra (revisa VELMORA_DOC_CONFIG_DIR)",
                              shown(folder))),
                          std::string::npos)
                    << r.err;
                EXPECT_TRUE(fs::exists(folder));
                EXPECT_TRUE(fs::exists(exe_dir / exe("zorv"))) << "nothing deleted";
                break;
            case PurgeCase::Ignored:
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out.find("(registro, estado de proyectos"), std::string::npos) << r.out;
                EXPECT_EQ(r.out.find("borrado"), std::string::npos) << r.out;
                EXPECT_FALSE(fs::exists(exe_dir / exe("zorv")));
                // Compares the presence of the config entry itself, link or nothing, with what it
                // was before the run.
                EXPECT_EQ(fs::exists(fs::symlink_status(s.config)), config_was_there) << "left alone";
                // Only the link case creates "real", and its registry file must survive, which
                // shows the link was not followed.
                if (fs::exists(s.root() / "real")) {
                    EXPECT_TRUE(fs::exists(s.root() / "real" / "registry.toml"));
                }
                break;
        }
    }
}

// A folder that cannot be renamed aside (here a file holds the name) is
// deleted where it is; when that deletion fails part way, the rerun finishes it.
TEST_F(UninstallTest, ARerunFinishesAPurgeWhoseRenameFailed) {
    put(sb.config / "registry.toml");
    put(sb.config / "projects" / "demo-1a2b3c4d" / "state.json", "{}");
    put(sb.config / "vitepress" / "node_modules" / "vitepress" / "index.js", "x");
    // A plain file occupies the set-aside name, so the rename fails and the purge must delete the
    // folder where it is.
    put(set_aside(sb.config), "no es una carpeta");

    // The first attempt fails on an entry it cannot delete, where the system lets a test make one.
    const fs::path stuck = sb.config / "vitepress" / "node_modules" / "vitepress";
    bool first_fails = false;
#ifdef _WIN32
    // A file open without sharing its deletion cannot be deleted.
    std::optional<std::ifstream> held(std::in_place, stuck / "index.js");
    // The ifstream is kept in an optional so that reset() can close it before the rerun.
    first_fails = held->is_open();
#else
    // deny_access returns false where the system lets a test make no such entry. The first attempt
    // is then skipped and only the rerun runs.
    first_fails = deny_access(stuck);
#endif
    if (first_fails) {
        auto first = uninstall({"--purge", "--yes"}, "zorv");
        // The failed first attempt exits 1 and names the folder. The missing registry shows the
        // deletion had started, and the zorv copy must still exist.
        EXPECT_EQ(first.exit_code, 1) << first.out;
        EXPECT_NE(first.err.find(fmt::format("no se pudo borrar {}", shown(sb.config))), std::string::npos)
            << first.err;
        EXPECT_FALSE(fs::exists(sb.config / "registry.toml")) << "the deletion had begun";
        EXPECT_TRUE(installed("zorv")) << "the program stays while its folder is not gone";
#ifdef _WIN32
        // Closing the file before the rerun is required, or the rerun would stop at the same
        // entry.
        held.reset();
#else
        // Restoring owner permissions lets the rerun delete the entry the first attempt could not.
        fs::permissions(stuck, fs::perms::owner_all);
#endif
    } else {
        // Only the rerun's part: the rename fails and the folder goes where it is.
        std::printf("no failed first attempt: %s\n", kNoAccessDenial);
    }

    auto rerun = uninstall({"--purge", "--yes"}, "zorv");
    EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_NE(rerun.out.find(fmt::format("✓ borrado {}\n", shown(sb.config))), std::string::npos) << rerun.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(sb.config)));
    // The blocking file is not part of the purge, so its text must be unchanged.
    EXPECT_EQ(testing::read_text(set_aside(sb.config)), "no es una carpeta") << "not ours: left alone";
    EXPECT_FALSE(installed("zorv"));
}

TEST_F(UninstallTest, PurgeNeverFollowsLinksInsideTheFolder) {
    put(sb.config / "registry.toml");
    put(sb.root() / "valioso" / "dato.txt", "no borrar");
    fs::create_directories(sb.config / "projects" / "demo-1a2b3c4d");
    put(sb.config / "projects" / "demo-1a2b3c4d" / "state.json", "{}");
    // The link sits inside a project's working area and points outside the per-user folder.
    if (auto why = make_folder_link(sb.root() / "valioso", sb.config / "projects" / "demo-1a2b3c4d" / "runs");
        !why.empty()) {
        skip_test(why);
    }
    auto r = uninstall({"--purge", "--yes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(sb.config));
    // After the folder is purged, the link's target must still hold its original text.
    EXPECT_EQ(testing::read_text(sb.root() / "valioso" / "dato.txt"), "no borrar");
}

}  // namespace
}  // namespace zorv::testing
