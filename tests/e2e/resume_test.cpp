// `zorv resume`: choosing a registered project with work left and running its
// tasks with the resume option on.
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "platform/system.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "project/project_lock.hpp"
#include "project/registry.hpp"
#include "project/state.hpp"
#include "project/workspace.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/agent_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/pty.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

struct Registered {
    std::string id;
    std::string name;
    fs::path root;
};

// Builds a task file from a template. The front matter carries the given id and status and no
// dependencies, and the Produce list names knowledge/modules/<id>.md. The {0} placeholder appears
// twice, so ("T-001", "failed") gives "task_id: T-001", "status: failed" and
// knowledge/modules/T-001.md. Later tests compare rewritten files with this text byte for byte, so
// editing the template moves those expectations with it.
std::string resume_task_text(const std::string& id, const std::string& status) {
    return fmt::format(
        "---\ntask_id: {0}\ntype: module\nmodule: core\nstatus: {1}\ndepends_on: []\n---\n# Objetivo\nDocumenta.\n\n"
        "# Produce\n- knowledge/modules/{0}.md\n",
        id, status);
}

// The run summary with its random run id replaced.
std::string without_run_id(const std::string& text) {
    // Matches exactly eight lowercase hex digits followed by " (agente:". For example, "run
    // 3fa9c01b (agente: claude)" becomes "run ID (agente: claude)". An id of any other length or
    // case is left untouched, and the equality checks on the summary would then fail.
    return std::regex_replace(text, std::regex("run [0-9a-f]{8} \\(agente:"), "run ID (agente:");
}

// The fixture attaches the fake agent and registers three projects: Alfa, Beta and Gamma. Each has
// a config whose default agent is claude, and each registry entry's last command is "init". No
// project has task files until a test writes them.
class ResumeEndToEnd : public FakeAgentTest {
protected:
    void SetUp() override {
        attach_agent();
        // The plan is set before any test runs the command, so every agent call that a test
        // triggers follows it.
        agent.set_plan("* * produce\n");
        // The ids start with different hex groups (a1fa, be7a, 9a33), so a short prefix such as
        // "9a33" matches exactly one project in the prefix tests below.
        alfa = add("a1fa0000-0000-4000-8000-000000000001", "Alfa");
        beta = add("be7a0000-0000-4000-8000-000000000002", "Beta");
        gamma = add("9a33a000-0000-4000-8000-000000000003", "Gamma");
    }
    // A project folder with its configuration, registered.
    Registered add(const std::string& id, const std::string& name) {
        // Each project gets its own folder under proyectos/<name>. Two add calls with the same
        // name would share one folder.
        Registered p{id, name, sb.root() / "proyectos" / name};
        fs::create_directories(p.root);
        auto config = project::new_project_config();
        config.project.id = id;
        config.project.name = name;
        config.agent.default_ = "claude";
        // The config file is what lets the folder open as a project. The first test deletes it
        // after registering, leaving a registry entry that no longer opens.
        project::save_config(config, p.root / "velmora-doc.toml");
        // The registry file lives in the sandbox's per-user config folder. The last argument is
        // stored as the entry's last command, which last_command reads back.
        project::update_registry_file(sb.config / "registry.toml", [&](project::Registry& r) {
            project::upsert_registry_entry(r, id, name, p.root, "init");
        });
        return p;
    }
    // Task files live in the workspace folder derived from id and name, not under the project
    // root. So write_task and status_of touch the same files that the command reads and rewrites.
    fs::path tasks(const Registered& p) const { return project::workspace_dir_for(p.id, p.name) / "tasks"; }
    void write_task(const Registered& p, const std::string& id, const std::string& status) const {
        write_text(tasks(p) / (id + ".md"), resume_task_text(id, status));
    }
    // Takes the value of the first "\nstatus: " line. That value starts 9 characters past the
    // match, the length of "\nstatus: ", and runs up to the next newline. In "...\nstatus:
    // done\n...", at points at the newline and the result is "done".
    std::string status_of(const Registered& p, const std::string& id) const {
        const std::string text = read_text(tasks(p) / (id + ".md"));
        auto at = text.find("\nstatus: ");
        return text.substr(at + 9, text.find('\n', at + 1) - at - 9);
    }
    // Looks the project up by id in the sandbox registry. An empty string means no entry has that
    // id.
    std::string last_command(const Registered& p) const {
        for (const auto& e : sandbox_registry(sb).projects) {
            if (e.id == p.id) return e.last_command;
        }
        return "";
    }
    // Runs zorv outside every project, so only the registry can name one.
    RunResult zorv(const std::vector<std::string>& args, const std::string& stdin_data = "") const {
        return sb.zorv(args, sb.root(), stdin_data);
    }
    // The exact list printed when more than one project has work left: Alfa with one task, then
    // Beta with two, each with its root path. It only fits tests that write one task for Alfa and
    // two for Beta.
    std::string listing() const {
        return fmt::format("proyectos con trabajo pendiente:\n  Alfa (1 tareas) — {}\n  Beta (2 tareas) — {}\n",
                           alfa.root.string(), beta.root.string());
    }

    Registered alfa, beta, gamma;
};

// Beta has a failed task, Gamma only a done one, Alfa none, and Perdido has lost its config. Beta
// is therefore the single candidate, so no list is printed and no question is asked. A failed task
// counts as work left and ends done.
TEST_F(ResumeEndToEnd, TheOnlyCandidateIsResumedWithoutAsking) {
    write_task(beta, "T-001", "failed");
    write_task(gamma, "T-001", "done");
    // A registered project that no longer opens is passed over.
    add("dead0000-0000-4000-8000-000000000004", "Perdido");
    // Deleting the config after registering keeps the registry entry while leaving a project that
    // cannot be opened.
    fs::remove(sb.root() / "proyectos/Perdido/velmora-doc.toml");

    auto r = zorv({"resume"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_run_id(r.out),
              "retomando Beta (agente: claude)\nrun ID (agente: claude)\n  completadas: T-001\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(status_of(beta, "T-001"), "done");
    EXPECT_EQ(last_command(beta), "resume");
    // Alfa was not chosen, so its entry still shows the command recorded by add.
    EXPECT_EQ(last_command(alfa), "init");

    // Nothing left anywhere.
    auto none = zorv({"resume"});
    // The second run finds no candidate. It exits 1 with the error only on stderr and prints
    // nothing on stdout.
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "Error: no hay proyectos con trabajo pendiente\n");
    EXPECT_EQ(none.out, "");
}

// Without a terminal, the "Beta\n" on stdin is not taken as an answer. The list is still printed,
// the first listed candidate (Alfa) runs, and Beta's failed task stays failed.
TEST_F(ResumeEndToEnd, TwoCandidatesWithoutATerminalTakeTheFirst) {
    write_task(alfa, "T-001", "pending");
    write_task(beta, "T-001", "pending");
    write_task(beta, "T-002", "failed");
    auto r = zorv({"resume"}, "Beta\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_run_id(r.out),
              listing() + "retomando Alfa (agente: claude)\nrun ID (agente: claude)\n  completadas: T-001\n");
    EXPECT_EQ(r.err, "");  // no question without a terminal
    EXPECT_EQ(status_of(alfa, "T-001"), "done");
    EXPECT_EQ(status_of(beta, "T-002"), "failed");
}

// On a pseudo-terminal the prompt offers the first candidate, Alfa, as its default. Unlike a
// command-line key, a typed answer that is only a prefix of an id is rejected: exit 1, no task
// touched and the registry unchanged. The whole id selects Beta, whose pending and failed tasks
// both end done.
TEST_F(ResumeEndToEnd, TwoCandidatesOnATerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "no pseudo-terminal on Windows";
#else
    write_task(alfa, "T-001", "pending");
    write_task(beta, "T-001", "pending");
    write_task(beta, "T-002", "failed");

    // A prefix of an id is not an answer.
    auto prefix = run_zorv_on_pty(
        sb, {"resume"}, [&](int master) { type_text(master, "be7a\n"); }, sb.root());
    // WEXITSTATUS only has a meaning after a normal exit, so WIFEXITED is checked first.
    ASSERT_TRUE(WIFEXITED(prefix.status));
    EXPECT_EQ(WEXITSTATUS(prefix.status), 1) << prefix.output;
    EXPECT_NE(prefix.output.find("¿Cuál retomar? [Alfa]: "), std::string::npos) << prefix.output;
    EXPECT_NE(prefix.output.find("Error: elección inválida"), std::string::npos) << prefix.output;
    EXPECT_EQ(status_of(alfa, "T-001"), "pending");
    EXPECT_EQ(status_of(beta, "T-001"), "pending");
    EXPECT_EQ(last_command(beta), "init");

    // The whole id is.
    auto by_id = run_zorv_on_pty(
        sb, {"resume"}, [&](int master) { type_text(master, "  " + beta.id + "\n"); }, sb.root());
    ASSERT_TRUE(WIFEXITED(by_id.status));
    EXPECT_EQ(WEXITSTATUS(by_id.status), 0) << by_id.output;
    EXPECT_NE(by_id.output.find("proyectos con trabajo pendiente:"), std::string::npos) << by_id.output;
    EXPECT_NE(by_id.output.find("retomando Beta (agente: claude)"), std::string::npos) << by_id.output;
    EXPECT_EQ(status_of(beta, "T-001"), "done");
    EXPECT_EQ(status_of(beta, "T-002"), "done");
    EXPECT_EQ(status_of(alfa, "T-001"), "pending");
#endif
}

// Gamma has only a done task, so it would never be a candidate without a key. Naming it still runs
// it, and the registry records "resume" for it.
TEST_F(ResumeEndToEnd, TheKeyRoad) {
    write_task(alfa, "T-001", "pending");
    write_task(gamma, "T-001", "done");

    // Named, a project runs even with nothing pending.
    auto r = zorv({"resume", "Gamma"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_run_id(r.out),
              "retomando Gamma (agente: claude)\nrun ID (agente: claude)\n  no hay tareas pendientes\n");
    EXPECT_EQ(last_command(gamma), "resume");

    // The positional key beats --project; a unique id prefix names a project.
    r = zorv({"--project", "Alfa", "resume", "9a33"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("retomando Gamma (agente: claude)\n")) << r.out;
    EXPECT_EQ(status_of(alfa, "T-001"), "pending");

    // --project alone is the key.
    r = zorv({"--project", "Alfa", "resume"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("retomando Alfa (agente: claude)\n")) << r.out;
    EXPECT_EQ(status_of(alfa, "T-001"), "done");

    // A name that matches no registry entry fails with exit 1 and names the key in the error.
    auto unknown = zorv({"resume", "Delta"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Error: proyecto 'Delta' no registrado\n");
}

// The manual adapter marks the task "manual" and never calls the fake agent. An undefined adapter
// fails only after the "retomando" line, so the choice and registry update come before the run
// loop. A lock held by another process is refused the same way.
TEST_F(ResumeEndToEnd, ExportAgentAndFailures) {
    write_task(alfa, "T-001", "pending");

    // An export adapter hands the task over; no spinner, the summary says so.
    auto r = zorv({"resume", "Alfa", "--agent", "manual"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_run_id(r.out),
              "retomando Alfa (agente: manual)\nrun ID (agente: manual)\n  exportadas (modo manual): T-001 — "
              "complétalas con tu agente y usa `task done <id>`\n");
    EXPECT_EQ(status_of(alfa, "T-001"), "manual");
    EXPECT_TRUE(agent.calls().empty());

    // The run loop's error ends the command after the registry update.
    auto bad = zorv({"resume", "Alfa", "--agent", "nadie"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "retomando Alfa (agente: nadie)\n");
    EXPECT_EQ(bad.err, "Error: adaptador 'nadie' no definido en velmora-doc.toml\n");

#ifdef _WIN32
    posix_only("a forked child that holds the project lock");
#else
    // Another process holds the project lock: refused before any task runs,
    // after the registry was updated.
    write_task(alfa, "T-002", "pending");
    // Sets Alfa's last command to "scan", so the later check proves that "resume" was recorded
    // even though the run was refused.
    project::update_registry_file(sb.config / "registry.toml", [&](project::Registry& reg) {
        project::upsert_registry_entry(reg, alfa.id, alfa.name, alfa.root, "scan");
    });
    const fs::path workspace = project::workspace_dir_for(alfa.id, alfa.name);
    // The lock is taken in a forked child. The expected error names that child's pid and the
    // command "scan" that was passed to project_lock.
    ChildHolder holder([&] { return project::project_lock(workspace, "scan"); });
    ASSERT_TRUE(holder.ready());
    auto locked = zorv({"resume", "Alfa"});
    EXPECT_EQ(locked.exit_code, 1);
    EXPECT_EQ(locked.err,
              fmt::format("Error: otro proceso está modificando este proyecto (pid {} · zorv scan); espera a que "
                          "termine\n",
                          holder.pid()));
    // T-002 is still pending and the agent has no calls: the refusal came before any task ran.
    EXPECT_EQ(status_of(alfa, "T-002"), "pending");
    EXPECT_EQ(last_command(alfa), "resume");
    EXPECT_TRUE(agent.calls().empty());
#endif
}

TEST_F(ResumeEndToEnd, AHandOverOfManyTasksRewritesEachOnce) {
    // Enough tasks for the files to be rewritten on several threads; two of
    // them wait for a task that does not exist and stay as they are.
    std::vector<std::string> exported;
    // Ids run from T-001 to T-300, zero-padded by {:03}, so text order equals number order. The
    // summary check expects the exported ids in exactly this order. T-150 and T-151 are skipped
    // here, so exported holds 298 ids.
    for (int i = 1; i <= 300; ++i) {
        const std::string id = fmt::format("T-{:03}", i);
        if (i == 150 || i == 151) continue;
        write_task(alfa, id, "pending");
        exported.push_back(id);
    }
    // T-150 depends on T-999, which no file defines, and T-151 depends on T-150. Neither can be
    // handed over, so both files must stay byte for byte as written.
    const std::string blocked = std::regex_replace(resume_task_text("T-150", "pending"),
                                                   std::regex("depends_on: \\[\\]"), "depends_on: [T-999]");
    write_text(tasks(alfa) / "T-150.md", blocked);
    const std::string after_blocked = std::regex_replace(resume_task_text("T-151", "pending"),
                                                         std::regex("depends_on: \\[\\]"), "depends_on: [T-150]");
    write_text(tasks(alfa) / "T-151.md", after_blocked);

    auto r = zorv({"resume", "Alfa", "--agent", "manual"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(fmt::format("exportadas (modo manual): {} — ", fmt::join(exported, ", "))), std::string::npos)
        << r.out;
    for (const auto& id : exported) {
        // Each exported file must equal the template with only its status changed to manual. This
        // rules out a file rewritten twice or partly.
        EXPECT_EQ(read_text(tasks(alfa) / (id + ".md")), resume_task_text(id, "manual")) << id;
    }
    EXPECT_EQ(read_text(tasks(alfa) / "T-150.md"), blocked);
    EXPECT_EQ(read_text(tasks(alfa) / "T-151.md"), after_blocked);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(tasks(alfa))) {
        EXPECT_EQ(e.path().extension(), ".md") << e.path();  // no temporary file left
        ++files;
    }
    // 300 is the 298 exported files plus the 2 blocked ones. A temporary left behind by a rewrite
    // would fail both the extension check and this count.
    EXPECT_EQ(files, 300u);
    // state.json sits beside the tasks folder in the workspace. It lists exactly the exported
    // tasks and a single run, made by the manual agent.
    const project::State state = project::load_state(tasks(alfa).parent_path() / "state.json");
    EXPECT_EQ(state.tasks.size(), exported.size());
    for (const auto& id : exported) EXPECT_EQ(state.tasks.at(id), "manual") << id;
    ASSERT_EQ(state.runs.size(), 1u);
    EXPECT_EQ(state.runs[0].agent, "manual");
}

// Each case replaces Alfa's tasks folder with one file. The run uses the undefined agent "nadie",
// so every run fails with exit 1 right after the choice. If Alfa counts, the list is printed and
// Alfa, listed first, is chosen; otherwise Beta is the only candidate and is chosen directly. The
// cases show the rules. pending, failed and a stale running count; done and manual do not. The
// status text is found anywhere in the file, front matter or not. The name must end in lowercase
// ".md" after a non-empty stem. Invalid UTF-8 and other letter case do not count.
TEST_F(ResumeEndToEnd, WhichTaskFilesCountAsWorkLeft) {
    // Beta always has one pending task; whether Alfa is listed beside it
    // shows whether its one file counts. The agent is not configured, so
    // nothing runs after the choice.
    write_task(beta, "T-001", "pending");
    struct Case {
        std::string name;
        std::string text;
        bool counts;
    } cases[] = {
        {"T-001.md", resume_task_text("T-001", "pending"), true},
        {"T-001.md", resume_task_text("T-001", "failed"), true},
        {"T-001.md", resume_task_text("T-001", "done"), false},
        {"T-001.md", resume_task_text("T-001", "manual"), false},
        // Left by a run that is over: no process holds the project lock.
        {"T-001.md", resume_task_text("T-001", "running"), true},
        {"nota.md", "---\nstatus: done\n---\nEl texto cita status: failed sin más.\n", true},
        {"a.b.md", "status: pending", true},
        {".md", resume_task_text("T-001", "pending"), false},
        {"T-001.MD", resume_task_text("T-001", "pending"), false},
        {"T-001.md.bak", resume_task_text("T-001", "pending"), false},
        {"T-001.md", "status: pending \xff\n", false},  // not UTF-8
        {"T-001.md", "Status: Pending\n", false},
    };
    for (const auto& c : cases) {
        // Several cases share a file name, so the trace adds the first 40 characters of the text
        // to tell them apart.
        SCOPED_TRACE(c.name + " " + c.text.substr(0, 40));
        // Clearing the folder keeps each case to exactly one file.
        fs::remove_all(tasks(alfa));
        write_text(tasks(alfa) / c.name, c.text);
        auto r = zorv({"resume", "--agent", "nadie"});
        EXPECT_EQ(r.exit_code, 1);
        if (c.counts) {
            EXPECT_EQ(r.out, fmt::format("proyectos con trabajo pendiente:\n  Alfa (1 tareas) — {}\n  Beta (1 "
                                         "tareas) — {}\nretomando Alfa (agente: nadie)\n",
                                         alfa.root.string(), beta.root.string()));
        } else {
            EXPECT_EQ(r.out, "retomando Beta (agente: nadie)\n");
        }
    }

    // A task `running` counts only once the run that holds it is over: the
    // process the project lock names is gone.
    const struct {
        int holder;
        bool counts;
    } holders[] = {{static_cast<int>(platform::process_id()), false}, {finished_process_id(), true}};
    for (const auto& h : holders) {
        SCOPED_TRACE(h.holder);
        fs::remove_all(tasks(alfa));
        write_task(alfa, "T-001", "running");
        // The lock file is written by hand beside the tasks folder. It uses the same "pid N · zorv
        // <command>" form that the lock error message shows.
        write_text(tasks(alfa).parent_path() / "project.lock", fmt::format("pid {} · zorv inspect", h.holder));
        auto r = zorv({"resume", "--agent", "nadie"});
        EXPECT_EQ(r.out.starts_with("proyectos con trabajo pendiente:\n  Alfa (1 tareas)"), h.counts) << r.out;
    }

    // A folder named like a task file does not count; one file holding both
    // texts counts once.
    fs::remove_all(tasks(alfa));
    // A folder named like a task file is ignored. T-001.md holds both a pending and a failed line,
    // yet Alfa still shows 1 task.
    fs::create_directories(tasks(alfa) / "T-009.md");
    write_text(tasks(alfa) / "T-001.md", "status: pending\nstatus: failed\n");
    auto r = zorv({"resume", "--agent", "nadie"});
    EXPECT_TRUE(r.out.starts_with("proyectos con trabajo pendiente:\n  Alfa (1 tareas)")) << r.out;
}

}  // namespace
}  // namespace zorv::testing
