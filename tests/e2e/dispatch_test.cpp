/*
 * Runs the program through the dispatch paths that touch the per-user project registry: concurrent
 * runs, a registry lock held elsewhere, resolution of --project by name or id prefix, a held
 * project lock, and commands run with no project. Results are read back through sandbox_registry,
 * and each entry's last_command shows whether dispatch recorded the command before its body ran or
 * failed. The POSIX-only tests fork a child through ChildHolder that keeps a lock while the
 * program runs, and they are skipped on Windows.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "project/project.hpp"
#include "project/project_lock.hpp"
#include "platform/lock.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Message of a command whose body is not available yet; callers add the trailing newline.
std::string not_available(const std::string& name) {
    return fmt::format("Error: el comando `{}` aún no está disponible", name);
}

// Rereads the sandbox registry on every call, so it sees what the latest run wrote; gives nullopt
// when no entry has that id.
std::optional<project::RegistryEntry> entry_with_id(const Sandbox& sb, const std::string& id) {
    for (const auto& e : sandbox_registry(sb).projects) {
        if (e.id == id) return e;
    }
    return std::nullopt;
}

// Six separate projects are scanned at once; every run must succeed without a registry warning and
// the registry must end with exactly six entries, so no concurrent update dropped another's entry.
TEST(DispatchEndToEnd, ConcurrentCommandsAllLandInTheRegistry) {
    Sandbox sb;
    constexpr int kProjects = 6;
    std::vector<fs::path> dirs;
    for (int i = 0; i < kProjects; ++i) {
        dirs.push_back(sb.root() / fmt::format("p{}", i));
        // The id is zero-padded to eight digits, e.g. i = 3 gives "00000003-concurrent" with name
        // "p3".
        make_project(dirs.back(), fmt::format("{:08}-concurrent", i), fmt::format("p{}", i));
    }
    std::vector<RunResult> results(kProjects);
    std::vector<std::thread> threads;
    for (int i = 0; i < kProjects; ++i) {
        // i is captured by value and each thread writes only its own results slot, so threads
        // share no writable element.
        threads.emplace_back([&, i] { results[i] = sb.zorv({"scan"}, dirs[i]); });
    }
    for (auto& t : threads) t.join();

    for (const auto& r : results) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "registro global")) << r.err;
    }
    auto registry = sandbox_registry(sb);
    ASSERT_EQ(registry.projects.size(), static_cast<std::size_t>(kProjects));
    for (int i = 0; i < kProjects; ++i) {
        auto e = entry_with_id(sb, fmt::format("{:08}-concurrent", i));
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(e->last_command, "scan");
        EXPECT_EQ(e->path, dirs[i].string());
        EXPECT_EQ(e->name, fmt::format("p{}", i));
    }
}

// With registry.lock held by a forked child, the command still runs its body and only warns on
// stderr that the registry update failed.
TEST(DispatchEndToEnd, BusyRegistryLockOnlyDelaysTheCommandWithAWarning) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: a forked child holds the lock";
#else
    Sandbox sb;
    make_project(sb.repo, "busy-0001", "ocupado");
    fs::create_directories(sb.config);
    const fs::path lock_file = sb.config / "registry.lock";
    // The child takes the lock with try_lock on the same file the program locks.
    ChildHolder holder([&] { return platform::FileLock::try_lock(lock_file).value(); });
    ASSERT_TRUE(holder.ready());

    auto r = sb.zorv({"task", "list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "velmora_cli::commands")) << r.err;
    EXPECT_TRUE(contains(r.err, fmt::format("no se pudo actualizar el registro global: registro global bloqueado por "
                                            "otro proceso ({}); reintenta",
                                            lock_file.string())))
        << r.err;
    // The command went on to its body after the warning.
    EXPECT_EQ(r.out, "no hay tareas; ejecuta `zorv plan` primero\n");
    // The skipped registry update leaves no registry file behind.
    EXPECT_FALSE(fs::exists(sb.config / "registry.toml"));
#endif
}

TEST(DispatchEndToEnd, ProjectOptionResolvesThroughTheRegistry) {
    Sandbox sb;
    const fs::path first = sb.root() / "primero";
    const fs::path second = sb.root() / "segundo";
    const fs::path gone = sb.root() / "borrado";
    make_project(first, "a1b2c3d4-first", "uno");
    make_project(second, "a1ff00aa-second", "dos");
    make_project(gone, "b0b0b0b0-gone", "ido");
    // Each folder is registered first; then one is deleted so its entry points to a missing path.
    for (const auto& dir : {first, second, gone}) ASSERT_EQ(sb.zorv({"projects", "add", dir.string()}).exit_code, 0);
    fs::remove_all(gone);
    // The current folder is itself a project; `--project` must win over it.
    make_project(sb.repo, "c0c0c0c0-here", "aqui");

    // Formatted later with fmt::runtime, because this format string is not known at compile time.
    const std::string not_registered = "Error: proyecto '{}' no está en el registro global\n";
    const std::string not_found =
        "Error: no se encontró un proyecto velmora-doc (falta velmora-doc.toml). Ejecuta `zorv init` primero\n";
    struct Case {
        std::string key;
        std::string command;
        std::string recorded_id;  // empty: resolution fails
        std::string error;        // when resolved: empty for a command not available yet
    } cases[] = {
        {"uno", "review", "a1b2c3d4-first", ""},
        {"dos", "status", "", ""},  // status works on the project without recording
        {"a1ff00aa-second", "report", "a1ff00aa-second", ""},
        // preview starts by preparing the site, which these projects lack.
        {"a1b", "preview", "a1b2c3d4-first", "Error: no hay docs/.vitepress/config.mts; ejecuta `zorv init` primero\n"},
        // Resolved and recorded, then refused for want of a question.
        {"a1f", "ask", "a1ff00aa-second",
         "Error: escribe la pregunta: zorv ask \"¿…?\" (o `zorv ask` y la escribes después)\n"},
        {"a1", "review", "", fmt::format(fmt::runtime(not_registered), "a1")},
        {"nadie", "review", "", fmt::format(fmt::runtime(not_registered), "nadie")},
        {"ido", "review", "", not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Snapshot of the registry text, so failing and status cases can prove they left it byte
        // for byte unchanged.
        const std::string before = read_text(sb.config / "registry.toml");
        // Each case runs from the filesystem root and from sb.repo, which holds its own project,
        // so resolution must not depend on the current folder.
        for (const auto& cwd : {fs::path("/"), sb.repo}) {
            std::vector<std::string> args{"--project", c.key, c.command};
            if (c.command == "report") args.push_back("--no-open");
            auto r = sb.zorv(args, cwd);
            // report, a resolved review and status each take their own branch; every other case
            // must end with exit 1 and an empty stdout.
            if (c.command == "report") {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_TRUE(r.out.starts_with("reporte: ")) << r.out;
                EXPECT_EQ(entry_with_id(sb, c.recorded_id)->last_command, c.command);
                continue;
            }
            if (c.command == "review" && !c.recorded_id.empty()) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_TRUE(r.out.starts_with("== Resumen ==\n")) << r.out;
                EXPECT_EQ(entry_with_id(sb, c.recorded_id)->last_command, c.command);
                continue;
            }
            if (c.command == "status") {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_TRUE(contains(r.out, "\"name\": \"dos\"")) << r.out;
                EXPECT_EQ(read_text(sb.config / "registry.toml"), before);
                continue;
            }
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            // An unresolved key prints only the resolution error and records nothing.
            if (c.recorded_id.empty()) {
                EXPECT_EQ(r.err, c.error);
                EXPECT_EQ(read_text(sb.config / "registry.toml"), before);
            } else {
                // A resolved key is recorded before its body fails; an empty expected error means
                // the not-available message.
                EXPECT_EQ(r.err, c.error.empty() ? not_available(c.command) + "\n" : c.error);
                auto e = entry_with_id(sb, c.recorded_id);
                ASSERT_TRUE(e);
                EXPECT_EQ(e->last_command, c.command);
            }
        }
        // The current folder's project never gets an entry, since --project replaces it in every
        // run.
        EXPECT_FALSE(entry_with_id(sb, "c0c0c0c0-here"));
    }
}

TEST(DispatchEndToEnd, ScanWithProjectOptionFromTheRootFolderRecords) {
    Sandbox sb;
    make_project(sb.repo, "d0d0d0d0-scan", "escaneo");
    ASSERT_EQ(sb.zorv({"projects", "add", sb.repo.string()}).exit_code, 0);
    // Started from "/", the scan still acts on the registered folder, shown by AGENTS.md appearing
    // there.
    auto r = sb.zorv({"--project", "escaneo", "scan"}, fs::path("/"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(sb.repo / "AGENTS.md"));  // the scan ran on that project
    EXPECT_EQ(entry_with_id(sb, "d0d0d0d0-scan")->last_command, "scan");
}

// A child holds the project lock taken for "inspect"; commands that change state are refused with
// a message naming the child's pid and that command, while reading commands run normally.
TEST(DispatchEndToEnd, HeldProjectLockRefusesStateChangesAfterRecording) {
#ifdef _WIN32
    GTEST_SKIP() << "about POSIX: a forked child holds the lock";
#else
    Sandbox sb;
    make_project(sb.repo, "e0e0e0e0-lock", "cerrojo");
    fs::path workspace;
    {
        ScopedConfigDir scoped(sb);
        // ScopedConfigDir points the in-process lookup at the sandbox configuration while the
        // workspace is computed, and its scope ends before the child is started.
        workspace = project::open_project_dir(sb.repo).workspace;
    }
    ChildHolder holder([&] { return project::project_lock(workspace, "inspect"); });
    ASSERT_TRUE(holder.ready());
    const std::string refusal = fmt::format(
        "Error: otro proceso está modificando este proyecto (pid {} · zorv inspect); espera a que termine\n",
        holder.pid());

    struct Case {
        std::vector<std::string> args;
        bool locked;
        std::string recorded;  // last_command afterwards
        std::string body;      // the placeholder name when the body runs ("" for a working body)
    } cases[] = {
        {{"scan"}, true, "scan", ""},
        {{"task", "list"}, false, "task", ""},
        {{"review"}, false, "review", ""},
        {{"task", "done", "T-001"}, true, "task", ""},
        {{"status"}, false, "task", ""},
        {{"graph"}, false, "task", ""},
        {{"agent", "use", "claude"}, true, "task", ""},
        {{"sync"}, true, "sync", ""},
        {{"check"}, false, "check", ""},
    };
    // Cases run in order against one registry entry, so recorded values carry over: status, graph
    // and agent use leave the "task" written by task done, while locked scan and sync are still
    // recorded before being refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.recorded);
        auto r = sb.zorv(c.args);
        if (c.locked) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, refusal);
        } else if (!c.body.empty()) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, not_available(c.body) + "\n");
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        auto e = entry_with_id(sb, "e0e0e0e0-lock");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->last_command, c.recorded);
    }
#endif
}

TEST(DispatchEndToEnd, CommandsWithoutAProject) {
    // Every project command below must fail with exit 1 and exactly its error text.
    Sandbox sb;  // sb.repo holds no project
    const std::string not_found =
        "Error: no se encontró un proyecto velmora-doc (falta velmora-doc.toml). Ejecuta `zorv init` primero\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"agent", "trust", "x"}, not_found},
        {{"scan"}, not_found},
        {{"site", "build"}, not_found},
        {{"--project", "x", "resume"}, "Error: proyecto 'x' no registrado\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = sb.zorv(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // agent list/test fall back to the default configuration, also when the
    // configuration is invalid.
    for (bool invalid : {false, true}) {
        // The second pass writes a configuration with an empty id, and agent list and test must
        // still succeed silently.
        if (invalid) write_text(sb.repo / "velmora-doc.toml", "[project]\nid = \"\"\nname = \"x\"\n");
        for (const char* sub : {"list", "test"}) {
            auto r = sb.zorv({"agent", sub});
            EXPECT_EQ(r.exit_code, 0) << sub;
            EXPECT_EQ(r.err, "") << sub;
        }
    }

    // projects list succeeds despite an unknown --project key, reports an empty registry and
    // creates no registry file.
    auto projects = sb.zorv({"--project", "x", "projects", "list"});
    EXPECT_EQ(projects.exit_code, 0);
    EXPECT_EQ(projects.out, "no hay proyectos registrados; `zorv init` los registra automáticamente\n");
    EXPECT_FALSE(fs::exists(sb.config / "registry.toml"));
}

}  // namespace
}  // namespace zorv::testing
