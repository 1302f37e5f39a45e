// `zorv plan` as a user runs it, on a hand-written inventory.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "project/state.hpp"
#include "project/workspace.hpp"
#include "scan/inventory.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Fixed project id. SetUp and ForcedSizeAndTasksFolderInsideTheProject both pair it with the name
// "Plan", so both resolve to the same workspace folder.
constexpr const char* kPlanId = "5e5e5e5e-0000-4000-8000-000000000000";
// Printed after the summary only when a run writes at least one task file. A run that writes
// nothing ends at the summary line, as the second run in FirstRunWritesEverythingSecondRunNothing
// and the empty cases of ModuleAndPathFilters show.
constexpr const char* kNextStep = "Siguiente paso: `zorv inspect` o `zorv task list`.\n";
// Ends every refusal, after the line that compares the current plan's task count with the new
// one's.
constexpr const char* kRefusalHint =
    "Para reemplazarlo: `zorv plan --force` (las tareas sin cambios conservan su estado).\n";

// Builds one inventory module. In these tests bytes decides the rank order of module tasks, and
// code_files is what the profile line sums.
scan::ModuleInfo module(const std::string& name, const std::string& path, std::uint64_t bytes,
                        std::uint64_t code_files) {
    scan::ModuleInfo m;
    m.name = name;
    m.path = path;
    m.files = 30;  // one module per batch with the default limit of 40 files
    m.bytes = bytes;
    m.code_files = code_files;
    m.recursive = true;
    return m;
}

// api, core and web rank in this order (by bytes): a small plan of six tasks,
// T-002 api, T-003 core, T-004 web, T-005 contradictions, T-006 user-manual.
scan::Inventory three_modules() {
    scan::Inventory inv;
    inv.generated_at = "2024-01-01T00:00:00+00:00";
    inv.project_root = "/repo";
    // The second doc file lies under src/api. That is why `--path src/api` also selects the
    // overview task and the contradictions task in ModuleAndPathFilters.
    inv.doc_files = {"README.md", "src/api/README.md"};
    // Ranked by bytes: api 9000, core 5000, web 1000. Code files add up to 10 + 8 + 5 = 23, the
    // count in `profile`. Dropping web gives 18, and adding zz with 1 gives 24.
    inv.modules = {module("api", "src/api", 9000, 10), module("core", "src/core", 5000, 8),
                   module("web", "web", 1000, 5)};
    return inv;
}

class PlanEndToEnd : public ::testing::Test {
protected:
    // make_project sets up the project in sb.repo. workspace_dir_for then gives the folder where
    // zorv reads inventory.json and writes tasks/.
    void SetUp() override {
        make_project(sb.repo, kPlanId, "Plan");
        workspace = project::workspace_dir_for(kPlanId, "Plan");
        tasks = workspace / "tasks";
    }

    // Puts the inventory where `zorv plan` reads it, so the tests control the modules exactly
    // without running scan.
    void write_inventory(const scan::Inventory& inv) const {
        write_text(workspace / "inventory.json", scan::serialize_inventory(inv));
    }
    std::string task(const std::string& id) const { return read_text(tasks / (id + ".md")); }
    // Rewrites the first "status: " line that follows a newline, which in these task files is the
    // front matter's. For example "status: pending" becomes "status: done" and the rest of the
    // file stays byte for byte.
    void set_status(const std::string& id, const std::string& status) const {
        std::string text = task(id);
        const auto at = text.find("\nstatus: ");
        const auto end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, "status: " + status);
        write_text(tasks / (id + ".md"), text);
    }
    // The 9 skipped is the length of "\nstatus: ", so the result is the rest of that line, e.g.
    // "pending".
    std::string status_of(const std::string& id) const {
        const std::string text = task(id);
        const auto at = text.find("\nstatus: ") + 9;
        return text.substr(at, text.find('\n', at) - at);
    }
    // Sorted so that comparisons with expected lists do not depend on directory iteration order.
    // Every entry is listed, including folders, FIFOs and stray files.
    std::vector<std::string> task_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tasks)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Mirrors zorv's summary line: tasks in the new plan, files written, tasks counted as keeping
    // their state, and files deleted, then the tasks folder in native spelling.
    std::string summary(std::size_t total, std::size_t written, std::size_t kept, std::size_t deleted) const {
        return fmt::format("plan: {} tareas ({} escritas, {} conservan su estado, {} eliminadas) en {}\n", total,
                           written, kept, deleted, tasks.string());
    }

    Sandbox sb;
    // Declared after sb because it is built from sb, and members are initialised in declaration
    // order.
    ScopedConfigDir config_dir{sb};
    fs::path workspace;
    fs::path tasks;
    // The profile for three_modules: 23 code files, 3 modules, each in a group of its own.
    const std::string profile =
        "perfil: pequeño (23 archivos de código, 3 módulos en 3 grupos) · ajustable con [plan] size = "
        "\"small|medium|large\"\n";
};

TEST_F(PlanEndToEnd, FirstRunWritesEverythingSecondRunNothing) {
    write_inventory(three_modules());
    auto first = sb.zorv({"plan"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // A fresh tasks folder gets six written files, none kept and none deleted, then the next-step
    // hint.
    EXPECT_EQ(first.out, profile + summary(6, 6, 0, 0) + kNextStep);
    EXPECT_EQ(task_files(),
              (std::vector<std::string>{"T-001.md", "T-002.md", "T-003.md", "T-004.md", "T-005.md", "T-006.md"}));
    // A module task depends on T-001 and carries its module name and the status pending in its
    // front matter.
    EXPECT_TRUE(
        task("T-002").starts_with("---\ntask_id: T-002\ntype: module\nmodule: api\nstatus: pending\n"
                                  "depends_on: [\"T-001\"]\n---\n# Objetivo\nDocumentar el módulo api:"));
    EXPECT_FALSE(fs::exists(workspace / "state.json"));  // statuses are recorded when they change

    // A file edited by hand stays as it is: existing files are left alone.
    write_text(tasks / "T-003.md", task("T-003") + "\nnota a mano\n");
    const std::string edited = task("T-003");
    auto second = sb.zorv({"plan"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // Nothing is written, so the output stops at the summary with no next-step line.
    EXPECT_EQ(second.out, profile + summary(6, 0, 0, 0));
    EXPECT_EQ(task("T-003"), edited);
    // Still absent: a rerun that writes nothing records no status.
    EXPECT_FALSE(fs::exists(workspace / "state.json"));
}

TEST_F(PlanEndToEnd, ForceRewritesAndKeepsStatuses) {
    write_inventory(three_modules());
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    set_status("T-002", "done");
    set_status("T-003", "question");
    // The appended answer is gone after --force, which shows the file is rewritten rather than
    // patched.
    write_text(tasks / "T-003.md", task("T-003") + "\n# Respuestas\n- 2024-01-01 · sí\n");
    project::State state;
    state.tasks = {{"T-002", "done"}, {"T-003", "question"}};
    state.questions = {{"T-003", "¿Qué hace core?"}};
    project::save_state(state, workspace / "state.json");

    // summary(6, 6, 6, 0): --force rewrites every file, and all six count as kept, not just the
    // two whose status differs from pending.
    auto r = sb.zorv({"plan", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, profile + summary(6, 6, 6, 0) + kNextStep);
    EXPECT_EQ(status_of("T-002"), "done");
    EXPECT_EQ(status_of("T-003"), "question");
    EXPECT_EQ(status_of("T-004"), "pending");
    EXPECT_FALSE(contains(task("T-003"), "2024-01-01 · sí"));  // the file itself is rewritten
    EXPECT_EQ(project::load_state(workspace / "state.json"), state);
    // A backup of state.json appears even though nothing was deleted.
    EXPECT_TRUE(fs::exists(workspace / "state.json.bak"));  // saved even with nothing deleted
}

TEST_F(PlanEndToEnd, TaskDeletedByHand) {
    write_inventory(three_modules());
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    // Five files against six planned tasks: a plain run refuses to mix them, still with exit code
    // 0.
    fs::remove(tasks / "T-005.md");

    auto refused = sb.zorv({"plan"});
    EXPECT_EQ(refused.exit_code, 0) << refused.err;
    EXPECT_EQ(refused.out,
              profile + "el plan actual tiene 5 tareas y el nuevo tendría 6: no se mezclan.\n" + kRefusalHint);
    EXPECT_FALSE(fs::exists(tasks / "T-005.md"));

    // A type filter writes just the missing contradictions task, with no refusal. The total shown
    // stays 6.
    auto filtered = sb.zorv({"plan", "--type", "contradictions"});
    ASSERT_EQ(filtered.exit_code, 0) << filtered.err;
    EXPECT_EQ(filtered.out, profile + summary(6, 1, 0, 0) + kNextStep);
    EXPECT_TRUE(contains(task("T-005"), "\ntype: contradictions\n"));
}

// A first plan killed after three of its six files: the rerun writes the
// rest, where the same three files made by hand are a plan of another shape.
TEST_F(PlanEndToEnd, ARerunFinishesAPlanCutShort) {
    write_inventory(three_modules());
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    std::map<std::string, std::string> complete;
    for (const auto& name : task_files()) complete[name] = read_text(tasks / name);
    // Leaves three of six files, as a run killed midway would.
    for (const char* id : {"T-004", "T-005", "T-006"}) fs::remove(tasks / (std::string(id) + ".md"));
    const std::string partial_listing = "T-001\nT-002\nT-003\nT-004\nT-005\nT-006\n";

    // What the killed run left: its mark of the files it was creating.
    write_text(workspace / "plan-pending", partial_listing);
    // With the mark naming all six ids, the three present files count as zorv's own. All six are
    // written, and each matches the complete plan byte for byte.
    auto rerun = sb.zorv({"plan"});
    ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_EQ(rerun.out, profile + summary(6, 6, 0, 0) + kNextStep);
    for (const auto& [name, text] : complete) EXPECT_EQ(read_text(tasks / name), text) << name;
    EXPECT_FALSE(fs::exists(workspace / "plan-pending"));

    // Killed, then the inventory changed: the rerun writes the new plan, over
    // and in place of what the killed run wrote for the old one.
    write_text(workspace / "plan-pending", partial_listing);
    // Without web the plan has five tasks, while the mark still lists six ids.
    scan::Inventory two = three_modules();
    two.modules.pop_back();
    write_inventory(two);
    auto changed = sb.zorv({"plan"});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(task_files(), (std::vector<std::string>{"T-001.md", "T-002.md", "T-003.md", "T-004.md", "T-005.md"}));
    EXPECT_FALSE(fs::exists(workspace / "plan-pending"));
    std::map<std::string, std::string> after_rerun;
    for (const auto& name : task_files()) after_rerun[name] = read_text(tasks / name);
    // Planning again from an empty tasks folder must give the same texts. This proves the rerun
    // over the killed run's files equals a clean plan.
    fs::remove_all(tasks);
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    for (const auto& [name, text] : after_rerun) EXPECT_EQ(read_text(tasks / name), text) << name;
    // Restores a complete six-task plan from scratch for the unmarked cases below.
    write_inventory(three_modules());
    fs::remove_all(tasks);
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);

    // The same files without the mark are the user's.
    for (const char* id : {"T-004", "T-005", "T-006"}) fs::remove(tasks / (std::string(id) + ".md"));
    // With no mark, three files against six planned tasks are taken as the user's plan and
    // refused.
    auto refused = sb.zorv({"plan"});
    EXPECT_EQ(refused.out,
              profile + "el plan actual tiene 3 tareas y el nuevo tendría 6: no se mezclan.\n" + kRefusalHint);
    // A mark that does not cover them does not make them ours either.
    write_text(workspace / "plan-pending", "T-003\n");
    refused = sb.zorv({"plan"});
    EXPECT_EQ(refused.out,
              profile + "el plan actual tiene 3 tareas y el nuevo tendría 6: no se mezclan.\n" + kRefusalHint);
    // Neither refusal wrote anything.
    EXPECT_EQ(task_files(), (std::vector<std::string>{"T-001.md", "T-002.md", "T-003.md"}));
}

// The baseline task that `spec baseline` writes into the tasks folder is no
// part of the plan: `plan` neither counts it against the new plan's shape nor
// prunes it.
TEST_F(PlanEndToEnd, TheBaselineTaskIsNoPartOfThePlan) {
    write_inventory(three_modules());
    // A spec under openspec/specs gives `spec baseline` a requirement, so it writes its T-BASE-
    // task into the tasks folder.
    write_text(sb.repo / "openspec/specs/api/spec.md", "### Requirement: Uno\nEl sistema SHALL responder.\n");
    auto baseline = sb.zorv({"spec", "baseline"});
    ASSERT_EQ(baseline.exit_code, 0) << baseline.err;
    std::vector<std::string> files = task_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string baseline_file = files[0];
    ASSERT_TRUE(baseline_file.starts_with("T-BASE-")) << baseline_file;
    const std::string baseline_text = read_text(tasks / baseline_file);

    auto first = sb.zorv({"plan"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The baseline file is not counted: the plan is 6 tasks, all written.
    EXPECT_EQ(first.out, profile + summary(6, 6, 0, 0) + kNextStep);
    auto again = sb.zorv({"plan"});
    EXPECT_EQ(again.out, profile + summary(6, 0, 0, 0));
    auto forced = sb.zorv({"plan", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.out, profile + summary(6, 6, 6, 0) + kNextStep);
    // --force leaves the baseline file untouched, and the folder holds 6 plan tasks plus the
    // baseline.
    EXPECT_EQ(read_text(tasks / baseline_file), baseline_text);
    EXPECT_EQ(task_files().size(), 7u);
}

TEST_F(PlanEndToEnd, InventoryGrowsByOneBatch) {
    write_inventory(three_modules());
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    // Statuses are set in the files only; no state.json exists.
    for (const char* id : {"T-001", "T-002", "T-005", "T-006"}) set_status(id, "done");

    auto grown = three_modules();
    // Its 10 bytes rank below web's 1000, so zz takes T-005 and pushes contradictions and
    // user-manual to T-006 and T-007.
    grown.modules.push_back(module("zz", "zz", 10, 1));  // ranks last: T-005
    write_inventory(grown);
    const std::string grown_profile =
        "perfil: pequeño (24 archivos de código, 4 módulos en 4 grupos) · ajustable con [plan] size = "
        "\"small|medium|large\"\n";

    auto refused = sb.zorv({"plan"});
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_EQ(refused.out,
              grown_profile + "el plan actual tiene 6 tareas y el nuevo tendría 7: no se mezclan.\n" + kRefusalHint);
    EXPECT_FALSE(fs::exists(tasks / "T-007.md"));

    auto forced = sb.zorv({"plan", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    // summary(7, 7, 4, 0): T-001 to T-004 keep their type and module and count as kept. T-005 and
    // T-006 now mean other tasks, so their done statuses are dropped.
    EXPECT_EQ(forced.out, grown_profile + summary(7, 7, 4, 0) + kNextStep);
    EXPECT_EQ(status_of("T-001"), "done");
    EXPECT_EQ(status_of("T-002"), "done");
    EXPECT_EQ(status_of("T-005"), "pending");  // was contradictions, now the zz module
    EXPECT_EQ(status_of("T-006"), "pending");  // was user-manual, now contradictions
    EXPECT_TRUE(contains(task("T-005"), "\nmodule: zz\n"));
    EXPECT_TRUE(contains(task("T-007"), "\ntype: user-manual\n"));
}

TEST_F(PlanEndToEnd, InventoryShrinksByOneBatch) {
    write_inventory(three_modules());
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    set_status("T-001", "done");
    set_status("T-004", "done");
    set_status("T-006", "question");
    project::State state;
    state.tasks = {{"T-001", "done"}, {"T-004", "done"}, {"T-006", "question"}};
    state.questions = {{"T-006", "¿Hay manual?"}, {"T-002", "¿Y la API?"}};
    project::save_state(state, workspace / "state.json");

    auto shrunk = three_modules();
    // Two modules remain, so the plan has T-001 to T-005.
    shrunk.modules.pop_back();  // web
    write_inventory(shrunk);
    auto r = sb.zorv({"plan", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // summary(5, 5, 3, 1): T-001 to T-003 are unchanged and kept. T-004 and T-005 change meaning.
    // T-006 is no longer planned and is deleted.
    EXPECT_EQ(r.out, fmt::format("perfil: pequeño (18 archivos de código, 2 módulos en 2 grupos) · ajustable con "
                                 "[plan] size = \"small|medium|large\"\n{}{}",
                                 summary(5, 5, 3, 1), kNextStep));
    EXPECT_EQ(task_files(), (std::vector<std::string>{"T-001.md", "T-002.md", "T-003.md", "T-004.md", "T-005.md"}));
    EXPECT_EQ(status_of("T-001"), "done");
    // The done status in T-004's file is not carried over, since that id now names the
    // contradictions task.
    EXPECT_EQ(status_of("T-004"), "pending");  // was the web module, now contradictions
    const auto saved = project::load_state(workspace / "state.json");
    // The saved state loses the deleted T-006's status and its question. Entries for ids still
    // planned remain, T-004's included.
    EXPECT_EQ(saved.tasks, (std::map<std::string, std::string>{{"T-001", "done"}, {"T-004", "done"}}));
    EXPECT_EQ(saved.questions, (std::map<std::string, std::string>{{"T-002", "¿Y la API?"}}));
}

TEST_F(PlanEndToEnd, ForceWithAFilterDeletesNothing) {
    write_inventory(three_modules());
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    project::State state;
    state.tasks = {{"T-006", "done"}};
    project::save_state(state, workspace / "state.json");
    const std::string state_text = read_text(workspace / "state.json");
    set_status("T-002", "done");

    auto shrunk = three_modules();
    shrunk.modules.pop_back();
    write_inventory(shrunk);
    // summary(5, 1, 1, 0): the filter writes only T-002 and keeps its status. T-006 lies outside
    // the new plan but is not deleted, and state.json stays byte-identical with no backup.
    auto r = sb.zorv({"plan", "--force", "--module", "api"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("perfil: pequeño (18 archivos de código, 2 módulos en 2 grupos) · ajustable con "
                                 "[plan] size = \"small|medium|large\"\n{}{}",
                                 summary(5, 1, 1, 0), kNextStep));
    EXPECT_EQ(status_of("T-002"), "done");
    EXPECT_TRUE(fs::exists(tasks / "T-006.md"));
    EXPECT_EQ(read_text(workspace / "state.json"), state_text);
    EXPECT_FALSE(fs::exists(workspace / "state.json.bak"));
}

TEST_F(PlanEndToEnd, ModuleAndPathFilters) {
    write_inventory(three_modules());
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> written;
    };
    // `--module` matches a module's name, not its path, and `--type` matches case-sensitively, so
    // "src/core" and "Module" select nothing.
    const std::vector<Case> cases = {
        {{"--module", "core"}, {"T-003.md"}},
        {{"--module", "src/core"}, {}},
        // The overview and the contradictions task read src/api/README.md.
        {{"--path", "src/api"}, {"T-001.md", "T-002.md", "T-005.md"}},
        {{"--path", "web"}, {"T-004.md"}},
        {{"--path", "core", "--type", "module"}, {"T-003.md"}},
        {{"--type", "user-manual"}, {"T-006.md"}},
        {{"--type", "Module"}, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty tasks folder, so the files present are exactly the ones
        // that case wrote.
        fs::remove_all(tasks);
        std::vector<std::string> args = {"plan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = sb.zorv(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(task_files(), c.written) << args[1] << " " << args[2];
        // Filters narrow what is written, not the plan: the total stays 6.
        EXPECT_TRUE(contains(r.out, summary(6, c.written.size(), 0, 0))) << r.out;
        EXPECT_EQ(contains(r.out, kNextStep), !c.written.empty());
    }
}

TEST_F(PlanEndToEnd, StrayFilesInTheTasksFolder) {
#ifdef _WIN32
    // mkfifo exists only on POSIX.
    GTEST_SKIP() << "about POSIX: FIFOs";
#else
    write_inventory(three_modules());
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    // A copy under another name, read after T-002.md (byte order), wins for T-002.
    write_text(tasks / "copia.md", task("T-002"));
    set_status("T-002", "failed");
    {
        std::string copy = read_text(tasks / "copia.md");
        copy.replace(copy.find("status: pending"), 15, "status: done");
        write_text(tasks / "copia.md", copy);
    }
    write_text(tasks / "notas.md", "Sin front matter.\n");
    // What a run killed between writing and renaming leaves behind: swept, not read.
    const std::string leftover = "T-004.md.tmp.999999999";
    {
        std::string text = task("T-004");
        text.replace(text.find("status: pending"), 15, "status: done");
        // This leftover says done for T-004. The plan must delete it unread, and T-004 stays
        // pending.
        write_text(tasks / leftover, text);
    }
    // Further strays: front matter that does not parse, a folder named like a task, and a FIFO
    // that the plan must not block on.
    write_text(tasks / "roto.md", "---\ntask_id: [\n---\n");
    fs::create_directory(tasks / "T-009.md");
    ASSERT_EQ(::mkfifo((tasks / "tubo.md").c_str(), 0644), 0);  // never waited on

    auto same = sb.zorv({"plan"});
    ASSERT_EQ(same.exit_code, 0) << same.err;
    // None of the strays changes the count: 6 tasks, nothing written.
    EXPECT_EQ(same.out, profile + summary(6, 0, 0, 0));
    EXPECT_FALSE(fs::exists(tasks / leftover));

    auto forced = sb.zorv({"plan", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.out, profile + summary(6, 6, 6, 0) + kNextStep);
    EXPECT_EQ(status_of("T-002"), "done");
    EXPECT_EQ(status_of("T-004"), "pending");
    // --force rewrites the planned ids only. Stray files outside the plan stay.
    EXPECT_TRUE(fs::exists(tasks / "copia.md"));
    EXPECT_TRUE(fs::exists(tasks / "notas.md"));
    EXPECT_TRUE(fs::exists(tasks / "tubo.md"));

    // A stray task with an id that is no longer planned counts as existing: the
    // plan is refused, and --force removes the file named after its id.
    write_text(tasks / "extra.md", "---\ntask_id: T-077\nstatus: done\n---\n");
    // extra.md declares T-077, which is not planned, so the current plan counts 7 tasks and is
    // refused.
    auto refused = sb.zorv({"plan"});
    EXPECT_EQ(refused.out,
              profile + "el plan actual tiene 7 tareas y el nuevo tendría 6: no se mezclan.\n" + kRefusalHint);
    write_text(tasks / "T-077.md", "otro texto\n");
    auto pruned = sb.zorv({"plan", "--force"});
    EXPECT_EQ(pruned.out, profile + summary(6, 6, 6, 1) + kNextStep);
    // --force deletes the file named after the stale id, T-077.md, whatever its text, and leaves
    // extra.md, where the id was declared.
    EXPECT_FALSE(fs::exists(tasks / "T-077.md"));
    EXPECT_TRUE(fs::exists(tasks / "extra.md"));
#endif
}

// A plan of hundreds of tasks: --force keeps every status, and a copy listed
// after every task file wins its id.
TEST_F(PlanEndToEnd, LargePlanKeepsEveryStatus) {
    scan::Inventory inv = three_modules();
    inv.modules.clear();
    // 700 modules of 30 files each, one per batch, plus the overview, contradictions and
    // user-manual tasks make 703.
    for (int i = 0; i < 700; ++i) {
        const std::string name = fmt::format("m{:03}", i);
        inv.modules.push_back(module(name, name, 1000, 0));
    }
    write_inventory(inv);
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    std::map<std::string, std::string> statuses;
    // Ids 1, 8, …, 701 give 101 tasks: odd numbers become done, even ones question.
    for (int i = 1; i <= 703; i += 7) {
        const std::string id = fmt::format("T-{:03}", i);
        set_status(id, i % 2 ? "done" : "question");
        statuses[id] = i % 2 ? "done" : "question";
    }
    std::string copy = task("T-002");
    copy.replace(copy.find("status: pending"), 15, "status: failed");
    // zz-copia.md sorts after every T-xxx.md file, so its failed status is the one kept for T-002.
    write_text(tasks / "zz-copia.md", copy);
    statuses["T-002"] = "failed";

    auto r = sb.zorv({"plan", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Checked with ends_with because the profile line for 700 modules is not spelled out here.
    EXPECT_TRUE(r.out.ends_with(summary(703, 703, 703, 0) + kNextStep)) << r.out;
    for (int i = 1; i <= 703; ++i) {
        const std::string id = fmt::format("T-{:03}", i);
        const auto expected = statuses.count(id) ? statuses[id] : "pending";
        ASSERT_EQ(status_of(id), expected) << id;
    }
}

TEST_F(PlanEndToEnd, MissingOrDamagedInventory) {
    auto missing = sb.zorv({"plan"});
    // With no inventory, plan fails with exit code 1 and prints nothing on stdout.
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Error: no hay inventario; ejecuta `zorv scan` primero\n");

    // A folder named inventory.json gets the same "no inventory" message as a missing file.
    fs::create_directories(workspace / "inventory.json");
    auto folder = sb.zorv({"plan"});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.err, "Error: no hay inventario; ejecuta `zorv scan` primero\n");
    fs::remove(workspace / "inventory.json");

    // Truncated JSON gives some other error, and the tasks folder is never created.
    write_text(workspace / "inventory.json", "{\"version\": 1");
    auto damaged = sb.zorv({"plan"});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_TRUE(damaged.err.starts_with("Error: ")) << damaged.err;
    EXPECT_FALSE(contains(damaged.err, "no hay inventario")) << damaged.err;
    EXPECT_FALSE(fs::exists(tasks));
}

TEST_F(PlanEndToEnd, ModuleNameThatYamlWouldMisread) {
    auto inv = three_modules();
    // ": " and " #" would be read as YAML structure, so the front matter must quote the name.
    inv.modules[1].name = "a: b #c";
    write_inventory(inv);
    ASSERT_EQ(sb.zorv({"plan"}).exit_code, 0);
    EXPECT_TRUE(contains(task("T-003"), "\nmodule: \"a: b #c\"\n")) << task("T-003");
    set_status("T-003", "done");

    auto again = sb.zorv({"plan"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, profile + summary(6, 0, 0, 0));
    // --module takes the raw name, not its quoted form. The one rewritten task keeps its done
    // status.
    auto forced = sb.zorv({"plan", "--force", "--module", "a: b #c"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.out, profile + summary(6, 1, 1, 0) + kNextStep);
    EXPECT_EQ(status_of("T-003"), "done");
}

TEST_F(PlanEndToEnd, ForcedSizeAndTasksFolderInsideTheProject) {
    auto config = project::new_project_config();
    config.project.id = kPlanId;
    config.project.name = "Plan";
    // The same inventory planned at size large gives 14 tasks instead of 6.
    config.plan.size = "large";
    project::save_config(config, sb.repo / "velmora-doc.toml");
    // The per-user directory inside the repository: the folder is shown relative to it.
    sb.env["VELMORA_DOC_CONFIG_DIR"] = (sb.repo / ".cfg").string();
    // The inventory goes to the same relative place under the new config folder that the workspace
    // had under sb.config.
    const fs::path inside = sb.repo / ".cfg" / fs::relative(workspace, sb.config);
    write_text(inside / "inventory.json", scan::serialize_inventory(three_modules()));

    auto r = sb.zorv({"plan"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Because the config folder lies inside the repository, the tasks folder is printed relative
    // to it, with "/".
    EXPECT_EQ(r.out, fmt::format("perfil: grande (23 archivos de código, 3 módulos en 3 grupos) · ajustable con "
                                 "[plan] size = \"small|medium|large\"\n"
                                 "plan: 14 tareas (14 escritas, 0 conservan su estado, 0 eliminadas) en {}\n{}",
                                 platform::generic_utf8_of(fs::relative(inside / "tasks", sb.repo)), kNextStep));
}

}  // namespace
}  // namespace zorv::testing
