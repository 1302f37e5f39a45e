// Crash consistency: kills commands (`sync`, `scan`, `projects add`, `agent
// trust|untrust`, `init`, `spec baseline`, `inspect`, `resume`, `agent use`,
// `plan`, `uninstall --purge`, ...: the table in main)
// with SIGKILL at random moments and checks what each leaves behind:
// - every file of the repository and of the per-user directory is either its
//   version from before the command or the one an uninterrupted run writes
//   (nothing half-written, nothing lost);
// - running the same command again reaches exactly what an uninterrupted run
//   reaches (a backup copy where it leaves one, and none elsewhere), and
//   leaves no temporary file in the repository or the per-user directory;
// - no process started by the killed command, nor by the rerun, is still
//   running once they have ended (each run carries its own mark in its
//   environment, which its children inherit);
// - after the rerun of a command that rewrites task files (`inspect` and
//   `resume` in export mode, `agent use`), the working state holds the
//   statuses of the task files;
// - the mark of a killed `init` never finishes another project put in the
//   folder's place (`stale-init`);
// - no process of an agent's group outlives an `inspect` killed together
//   with every process of its run named like the program (`pkill -9 zorv`).
//
// Usage: zorv_crash_check [--count N] [--seed S] [--only NAME]
// N kills per command (default 20); S seeds the kill moments (default: the
// time), printed so that a failure can be replayed. Exit code 1 on any fault.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project/config.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"

namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::Sandbox;
using zorv::testing::write_text;

using Files = std::map<std::string, std::string>;

// Names that a killed process may leave and that say nothing about the data:
// temporary files of atomic replacement (swept by the next write of the same
// file), working-area claims, lock files (they hold the holder's pid), and
// the folders of agent runs (a log per run, named by its time and run id).
bool is_scratch(const std::string& rel) {
    static const std::regex scratch(
        R"((\.tmp\.\d+|\.\d+\.tmp|\.\d+-\d+\.tmp)$|/\.velmora-doc-\d+\.[^/]*\.tmp$|/\.claim-|(^|/)(project|registry|trusted-adapters|agent)\.lock$|/runs/\d{8}-\d{6}-[0-9a-f]{8}/)");
    // The mark of an init under way: the rerun finishes the setup and removes it.
    // The mark of section pages due after a task was recorded done: likewise.
    // A baseline change is built in a folder of its own and renamed into place.
    static const std::regex baseline_build(R"(^repo/openspec/\.baseline-[^/]*\.tmp/)");
    // The mark of a plan being written: the rerun completes the plan and removes it.
    return std::regex_search(rel, scratch) || rel.starts_with("config/init-pending/") ||
           rel.ends_with("/plan-pending") || rel.ends_with("/section-indexes-due") ||
           std::regex_search(rel, baseline_build);
}

// The scratch names that a finished command must not leave: all but the locks
// and the logs of agent runs.
bool is_temporary(const std::string& rel) {
    static const std::regex kept(R"(\.lock$|/runs/)");
    return is_scratch(rel) && !std::regex_search(rel, kept);
}

// The same content, less what differs between two uninterrupted runs.
std::string normalized(const std::string& rel, const std::string& text) {
    if (rel.ends_with("/inventory.json")) {
        try {
            auto json = nlohmann::ordered_json::parse(text);
            json.erase("generated_at");
            return json.dump(2);
        } catch (const nlohmann::json::exception&) {
            return text;  // damaged: compared as it is, and so found out
        }
    }
    if (rel.ends_with("/state.json")) {
        try {
            auto json = nlohmann::ordered_json::parse(text);
            json.erase("runs");  // run ids, times and durations
            return json.dump(2);
        } catch (const nlohmann::json::exception&) {
            return text;
        }
    }
    if (rel.ends_with("registry.toml")) {
        static const std::regex activity(R"(last_activity = "[^"]*")");
        return std::regex_replace(text, activity, "last_activity = \"\"");
    }
    return text;
}

// A project id chosen at random (by `init`) is replaced by a fixed one, in the
// texts and in the names of working areas, which carry its first 8 characters.
Files with_fixed_project_id(Files files) {
    static const std::regex id_line(R"(\nid = "([0-9a-f]{8})-([0-9a-f-]{27})\")");
    auto config = files.find("repo/velmora-doc.toml");
    std::smatch m;
    if (config == files.end() || !std::regex_search(config->second, m, id_line)) return files;
    const std::string id = m[1].str() + "-" + m[2].str();
    const std::string prefix = m[1].str();
    auto replace_all = [](std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    Files out;
    for (auto& [rel, text] : files) {
        std::string key = rel.starts_with("config/projects/") ? replace_all(rel, "-" + prefix, "-IDPREFIX") : rel;
        out[key] = replace_all(text, id, "PROJECT-ID");
    }
    return out;
}

// Every regular file below the sandbox's repository and per-user directory,
// keyed "repo/..." and "config/...", git's own folder and scratch files left out;
// the executables in "bin/" (by name only) and what a purge set aside beside
// the per-user directory ("config.velmora-doc-purge/...").
Files snapshot(const Sandbox& sb) {
    Files files;
    const bool installed = fs::exists(sb.root() / "bin");
    if (installed) {
        for (const auto& e : fs::directory_iterator(sb.root() / "bin"))
            files["bin/" + e.path().filename().string()] = "";
    }
    const fs::path aside = sb.config.string() + ".velmora-doc-purge";
    // What a purge set aside is what it was in the per-user directory.
    for (const auto& [label, dir] :
         {std::pair<std::string, fs::path>{"repo", sb.repo}, {"config", sb.config}, {"config", aside}}) {
        // An empty folder left by a purge counts, for the rerun.
        if (installed && label != "repo" && fs::is_directory(dir) && fs::is_empty(dir)) {
            files["empty folder " + dir.filename().string()] = "";
        }
        if (!fs::is_directory(dir)) continue;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = label + "/" + fs::relative(it->path(), dir).string();
            if (it->is_directory() && it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file() || is_scratch(rel)) continue;
            files[rel] = normalized(rel, read_text(it->path()));
        }
    }
    return with_fixed_project_id(std::move(files));
}

// The temporary files left in the repository and in the per-user directory
// (the working state's among them), git's own folder left out.
std::vector<std::string> temporaries_left(const Sandbox& sb) {
    std::vector<std::string> found;
    for (const auto& [label, dir] : {std::pair<std::string, fs::path>{"repo", sb.repo}, {"config", sb.config}}) {
        if (!fs::exists(dir)) continue;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            const std::string rel = label + "/" + fs::relative(it->path(), dir).string();
            if (!it->is_directory() && is_temporary(rel)) found.push_back(rel);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The name of the variable that marks every process of one run, children included.
constexpr const char* kRunMark = "ZORV_CRASH_CHECK_RUN";

// The processes whose environment holds `mark` (kRunMark=value), with their names.
std::vector<std::string> processes_marked(const std::string& mark) {
    std::vector<std::string> found;
    const std::string entry = std::string(kRunMark) + "=" + mark;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at < environ.size();) {
            const auto end = std::min(environ.find('\0', at), environ.size());
            if (environ.compare(at, end - at, entry) == 0) {
                std::ifstream comm(e.path() / "comm");
                std::string name;
                std::getline(comm, name);
                found.push_back(pid + " (" + name + ")");
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// Faults for the processes of one run still alive after a short grace for the
// system to end and reap them; those found are killed so that none outlives the check.
std::vector<std::string> survivors(const std::string& mark, const std::string& when) {
    std::vector<std::string> alive;
    for (int wait = 0; wait < 100; ++wait) {
        alive = processes_marked(mark);
        if (alive.empty()) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> faults;
    for (const auto& p : alive) {
        faults.push_back("still running " + when + ": " + p);
        ::kill(static_cast<pid_t>(std::stol(p)), SIGKILL);
    }
    return faults;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    if (fs::exists(from)) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The sandbox's `bin/` holding `zorv` and `velmora-doc` as links to the built
// executable (an `uninstall` removes the links, never the build's file), and
// nothing beside the per-user directory; with `block_purge_rename`, a file of
// the name a purge renames the per-user directory to, so that it is deleted
// where it is.
void install_links(const Sandbox& sb, bool block_purge_rename = false) {
    const fs::path bin = sb.root() / "bin";
    fs::remove_all(bin);
    fs::remove_all(sb.config.string() + ".velmora-doc-purge");
    if (block_purge_rename) write_text(sb.config.string() + ".velmora-doc-purge", "not a folder\n");
    fs::create_directories(bin);
    for (const char* name : {"zorv", "velmora-doc"}) fs::create_hard_link(zorv::testing::zorv_binary(), bin / name);
}

struct Scenario {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Sandbox&)> prepare;  // builds the state before the command
    fs::path cwd;                           // relative to the sandbox root
    // The command saves its progress step by step (a run of tasks): a killed
    // run may leave a file between its old and new versions, but whole.
    bool stepwise = false;
    // The command removes the program (`uninstall`): it runs from links to the
    // built executable in `bin/` of the sandbox, which are part of what is
    // compared, under this name.
    std::string installed_as = {};
    // The command rewrites task files and saves the state with them: after the
    // rerun, the state's task statuses are those of the files.
    bool tasks_in_state = false;
    // `uninstall --purge` cannot rename the per-user directory aside (see install_links).
    bool purge_in_place = false;
};

// Whether a file a stepwise command left between its versions is whole: JSON
// that parses, Markdown whose front matter is closed.
bool is_whole(const std::string& rel, const std::string& text) {
    if (rel.ends_with(".json") || rel.ends_with(".json.bak")) return nlohmann::json::accept(text);
    if (rel.ends_with(".md") && text.starts_with("---\n")) return text.find("\n---\n", 3) != std::string::npos;
    return false;
}

// Starts the scenario's command; `mark` goes into its environment (kRunMark).
pid_t start(const Sandbox& sb, const Scenario& s, const std::string& mark = "") {
    const fs::path program = s.installed_as.empty() ? zorv::testing::zorv_binary() : sb.root() / "bin" / s.installed_as;
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    std::vector<std::string> env_text;
    for (const auto& [k, v] : sb.env) env_text.push_back(k + "=" + v);
    if (!mark.empty()) env_text.push_back(std::string(kRunMark) + "=" + mark);
    const fs::path cwd = sb.root() / s.cwd;
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> a, e;
        for (auto& x : argv) a.push_back(x.data());
        a.push_back(nullptr);
        for (auto& x : env_text) e.push_back(x.data());
        e.push_back(nullptr);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            ::dup2(::fileno(null), 1);
            ::dup2(::fileno(null), 2);
        }
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The command's result on its own; also its usual duration.
std::pair<Files, std::chrono::microseconds> uninterrupted(Sandbox& sb, const Scenario& s, int& exit_code) {
    const auto t0 = std::chrono::steady_clock::now();
    exit_code = wait_for(start(sb, s));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    return {snapshot(sb), took};
}

std::vector<std::string> compare_kill(const Files& before, const Files& killed, const Files& after, bool stepwise) {
    std::vector<std::string> faults;
    for (const auto& [rel, text] : killed) {
        if (rel.starts_with("empty folder ")) continue;  // an interrupted purge's: for the rerun to finish
        auto old_it = before.find(rel);
        auto new_it = after.find(rel);
        const bool is_old = old_it != before.end() && old_it->second == text;
        const bool is_new = new_it != after.end() && new_it->second == text;
        if (!is_old && !is_new && !(stepwise && is_whole(rel, text))) faults.push_back("neither old nor new: " + rel);
    }
    for (const auto& [rel, text] : before) {
        if (!killed.count(rel) && after.count(rel)) faults.push_back("lost: " + rel);
    }
    return faults;
}

// A backup copy is one save behind, so its text depends on how many saves
// ran; whether there is one does not: a rerun leaves one exactly where an
// uninterrupted run does.
std::vector<std::string> compare_rerun(const Files& rerun, const Files& after) {
    std::vector<std::string> faults;
    for (const auto& [rel, text] : after) {
        auto it = rerun.find(rel);
        if (it == rerun.end()) faults.push_back("missing after the rerun: " + rel);
        else if (it->second != text && !rel.ends_with(".bak")) faults.push_back("differs after the rerun: " + rel);
    }
    for (const auto& [rel, text] : rerun) {
        if (!after.count(rel)) faults.push_back("extra after the rerun: " + rel);
    }
    return faults;
}

std::string note(int i, int source) {
    return fmt::format(
        "---\nid: mod-{0}\ntype: module\ntitle: Módulo {0}\nstatus: draft\nsources: [src/m{1}.rs:1]\n---\n"
        "# Módulo {0}\n",
        i, source);
}

std::string task(int i) {
    return fmt::format(
        "---\ntask_id: T-{:03}\ntype: module\nmodule: null\nstatus: done\ndepends_on: []\n---\n"
        "# Objetivo\nx\n\n# Produce\n- knowledge/modules/m{}.md\n",
        i, i);
}

fs::path only_area(const Sandbox& sb) {
    for (const auto& e : fs::directory_iterator(sb.config / "projects")) return e.path();
    throw std::runtime_error("no working area");
}

// A project that was never synced: the first sync writes the working state
// where there was none.
void prepare_first_sync(Sandbox& sb) {
    zorv::testing::make_project(sb.repo, "c4c4c4c4-0000-4000-8000-000000000000", "Choque");
    for (int s = 0; s < 20; ++s)
        write_text(sb.repo / fmt::format("src/m{}.rs", s), fmt::format("fn v1_{}() {{}}\n", s));
    for (int i = 0; i < 120; ++i) write_text(sb.repo / fmt::format("knowledge/modules/m{}.md", i), note(i, i % 20));
}

void prepare_sync(Sandbox& sb) {
    prepare_first_sync(sb);
    if (sb.zorv({"sync"}).exit_code != 0) throw std::runtime_error("first sync failed");
    const fs::path area = only_area(sb);
    auto state = nlohmann::json::parse(read_text(area / "state.json"));
    for (int i = 0; i < 120; i += 3) {
        write_text(area / "tasks" / fmt::format("T-{:03}.md", i), task(i));
        state["tasks"][fmt::format("T-{:03}", i)] = "done";
    }
    write_text(area / "state.json", state.dump(2));
    for (int s = 0; s < 20; s += 2) write_text(sb.repo / fmt::format("src/m{}.rs", s), "fn v2() {}\n");
}

void prepare_scan(Sandbox& sb) {
    zorv::testing::make_project(sb.repo, "d5d5d5d5-0000-4000-8000-000000000000", "Escaneo");
    for (int d = 0; d < 12; ++d) {
        for (int f = 0; f < 25; ++f) {
            write_text(sb.repo / fmt::format("pkg{}/src/f{}.py", d, f), fmt::format("# TODO: {}\nx = {}\n", f, d));
        }
    }
    write_text(sb.repo / "package.json", R"({"name": "x", "scripts": {"test": "jest", "build": "tsc"}})");
    write_text(sb.repo / "AGENTS.md", "# Mío\n\nTexto del usuario.\n");
    for (int i = 0; i < 30; ++i) write_text(sb.repo / fmt::format("knowledge/features/f{}.md", i), note(i, 0));
    sb.git_init_and_commit();
    if (sb.zorv({"scan"}).exit_code != 0) throw std::runtime_error("first scan failed");
    for (int d = 0; d < 12; d += 3) write_text(sb.repo / fmt::format("pkg{}/src/nuevo.py", d), "y = 2\n");
    write_text(sb.repo / "knowledge/features/nueva.md", note(99, 0));
}

// A git repository with three tasks for the fake agent, which takes a moment
// over each and writes the note it asks for; `inspect --resume` both for the
// killed run and for the rerun, as a user would after a kill.
void prepare_inspect(Sandbox& sb) {
    auto config = zorv::project::new_project_config();
    config.project.id = "a8a8a8a8-0000-4000-8000-000000000000";
    config.project.name = "Agentes";
    config.agent.default_ = "claude";
    fs::create_directories(sb.repo);
    zorv::project::save_config(config, sb.repo / "velmora-doc.toml");
    write_text(sb.repo / "src/a.txt", "uno\n");
    sb.git_init_and_commit();
    zorv::testing::FakeAgent agent(sb.root() / "agent");
    agent.install("claude");
    agent.attach(sb);
    agent.set_plan("* * sleep 0.05\n* * produce module\n");
    if (sb.zorv({"sync"}).exit_code != 0) throw std::runtime_error("first sync failed");
    for (int i = 1; i <= 3; ++i) {
        write_text(only_area(sb) / "tasks" / fmt::format("T-{:03}.md", i),
                   fmt::format("---\ntask_id: T-{:03}\ntype: module\nmodule: null\nstatus: pending\ndepends_on: []\n"
                               "---\n# Objetivo\nx\n\n# Produce\n- knowledge/modules/m{}.md\n",
                               i, i));
    }
}

// A project of `count` tasks, each `status` in its file and in the state, for
// an agent in export mode (`manual`): the commands that rewrite task files by
// the hundred and save the state with them.
void prepare_task_files(Sandbox& sb, int count, const std::string& status) {
    auto config = zorv::project::new_project_config();
    config.project.id = "a9a9a9a9-0000-4000-8000-000000000000";
    config.project.name = "Tareas";
    config.agent.default_ = "manual";
    fs::create_directories(sb.repo);
    zorv::project::save_config(config, sb.repo / "velmora-doc.toml");
    write_text(sb.repo / "src/a.txt", "uno\n");
    sb.git_init_and_commit();
    if (sb.zorv({"sync"}).exit_code != 0) throw std::runtime_error("first sync failed");
    if (sb.zorv({"projects", "add", "."}).exit_code != 0) throw std::runtime_error("add failed");
    const fs::path area = only_area(sb);
    auto state = nlohmann::json::parse(read_text(area / "state.json"));
    for (int i = 1; i <= count; ++i) {
        const std::string id = fmt::format("T-{:04}", i);
        write_text(area / "tasks" / (id + ".md"),
                   fmt::format("---\ntask_id: {}\ntype: module\nmodule: null\nstatus: {}\ndepends_on: []\n---\n"
                               "# Objetivo\nx\n\n# Produce\n- knowledge/modules/m{}.md\n",
                               id, status, i));
        state["tasks"][id] = status;
    }
    write_text(area / "state.json", state.dump(2));
}

// Tasks to hand over in export mode (`inspect`, `resume`), and tasks handed
// over that `agent use codex` gives back.
void prepare_export(Sandbox& sb) { prepare_task_files(sb, 1500, "pending"); }
void prepare_reopen(Sandbox& sb) { prepare_task_files(sb, 300, "manual"); }

// Where the state's task statuses differ from the task files of the working
// area (the files are the truth), after the rerun.
std::vector<std::string> state_behind_task_files(const Sandbox& sb) {
    std::vector<std::string> faults;
    const fs::path area = only_area(sb);
    nlohmann::json tasks;
    try {
        tasks = nlohmann::json::parse(read_text(area / "state.json")).value("tasks", nlohmann::json::object());
    } catch (const std::exception& e) {
        return {std::string("state.json unreadable after the rerun: ") + e.what()};
    }
    static const std::regex id_line(R"(\ntask_id: (\S+)\n)");
    static const std::regex status_line(R"(\nstatus: (\S+)\n)");
    int behind = 0;
    std::string first;
    for (const auto& e : fs::directory_iterator(area / "tasks")) {
        const std::string text = read_text(e.path());
        std::smatch id, status;
        if (!std::regex_search(text, id, id_line) || !std::regex_search(text, status, status_line)) continue;
        // A task the state has no entry for counts as pending.
        const auto it = tasks.find(id[1].str());
        if (it == tasks.end() ? status[1].str() == "pending"
                              : it->is_string() && it->get<std::string>() == status[1].str()) {
            continue;
        }
        if (behind++ == 0) {
            first = fmt::format("{} is {} in its file, {} in the state", id[1].str(), status[1].str(),
                                it == tasks.end() ? std::string("missing") : it->dump());
        }
    }
    if (behind > 0) faults.push_back(fmt::format("the state is behind {} task files ({})", behind, first));
    return faults;
}

void prepare_add(Sandbox& sb) {
    for (int i = 0; i < 40; ++i) {
        const fs::path dir = sb.root() / fmt::format("otros/p{}", i);
        zorv::testing::make_project(dir, fmt::format("e6e6e6e6-{:04}", i), fmt::format("Otro {}", i));
        if (sb.zorv({"projects", "add", dir.string()}).exit_code != 0) throw std::runtime_error("add failed");
    }
    zorv::testing::make_project(sb.repo, "f7f7f7f7-0000-4000-8000-000000000000", "Nuevo");
}

void prepare_baseline(Sandbox& sb) {
    zorv::testing::make_project(sb.repo, "a8a8a8a8-0000-4000-8000-000000000000", "Base");
    for (int m = 0; m < 12; ++m) {
        for (int f = 0; f < 6; ++f) write_text(sb.repo / fmt::format("src/mod{}/f{}.rs", m, f), "fn f() {}\n");
    }
    write_text(sb.repo / "openspec/specs/mod0/spec.md", "### Requirement: Uno\nEl sistema SHALL responder.\n");
    sb.git_init_and_commit();
    if (sb.zorv({"scan"}).exit_code != 0) throw std::runtime_error("scan failed");
}

// A repository of `modules` modules of two files each, planned large with
// one module a task group: three tasks a module.
void prepare_plan_repo(Sandbox& sb, int modules) {
    auto config = zorv::project::new_project_config();
    config.project.id = "b9b9b9b9-0000-4000-8000-000000000000";
    config.project.name = "Plan";
    config.plan.size = "large";
    config.plan.max_files_per_task = 1;
    fs::create_directories(sb.repo);
    zorv::project::save_config(config, sb.repo / "velmora-doc.toml");
    for (int m = 0; m < modules; ++m) {
        for (int f = 0; f < 2; ++f) write_text(sb.repo / fmt::format("src/m{}/f{}.rs", m, f), "fn f() {}\n");
    }
    write_text(sb.repo / "openspec/specs/src-m0/spec.md", "### Requirement: Uno\nEl sistema SHALL responder.\n");
    sb.git_init_and_commit();
    if (sb.zorv({"scan"}).exit_code != 0) throw std::runtime_error("scan failed");
}

// The first plan of a repository.
void prepare_plan(Sandbox& sb) { prepare_plan_repo(sb, 150); }

// A plan with tasks done and a baseline task, then a plan of another shape
// (fewer modules) that `plan --force` replaces it with: tasks rewritten,
// kept and pruned.
void prepare_plan_force(Sandbox& sb) {
    prepare_plan_repo(sb, 150);
    if (sb.zorv({"plan"}).exit_code != 0) throw std::runtime_error("plan failed");
    if (sb.zorv({"spec", "baseline", "--capability", "src-m1"}).exit_code != 0)
        throw std::runtime_error("baseline failed");
    const fs::path tasks = only_area(sb) / "tasks";
    nlohmann::json state = {{"version", 1}};
    for (int i = 1; i < 450; i += 4) {
        const fs::path file = tasks / fmt::format("T-{:03}.md", i);
        if (!fs::exists(file)) continue;
        std::string text = read_text(file);
        const auto at = text.find("status: pending");
        if (at == std::string::npos) continue;
        write_text(file, text.replace(at, 15, "status: done"));
        state["tasks"][fmt::format("T-{:03}", i)] = "done";
    }
    write_text(only_area(sb) / "state.json", state.dump(2));
    for (int m = 100; m < 150; ++m) fs::remove_all(sb.repo / fmt::format("src/m{}", m));
    sb.git_commit_all("menos módulos");
    if (sb.zorv({"scan"}).exit_code != 0) throw std::runtime_error("second scan failed");
}

// A per-user directory with a registry, a trust store, and working areas
// full of tasks and runs, for `uninstall --purge`.
void prepare_uninstall(Sandbox& sb) {
    install_links(sb);
    for (int p = 0; p < 4; ++p) {
        const fs::path dir = sb.root() / fmt::format("otros/p{}", p);
        zorv::testing::make_project(dir, fmt::format("c{}c{}c{}c{}-0000-4000-8000-000000000000", p, p, p, p),
                                    fmt::format("Otro {}", p));
        if (sb.zorv({"projects", "add", dir.string()}).exit_code != 0) throw std::runtime_error("add failed");
    }
    for (int p = 0; p < 4; ++p) {
        const fs::path area = sb.config / "projects" / fmt::format("otro-{}-c{}c{}c{}c{}", p, p, p, p, p);
        write_text(area / "state.json", "{\"version\": 1}");
        for (int t = 0; t < 300; ++t) write_text(area / "tasks" / fmt::format("T-{:03}.md", t), task(t));
        for (int r = 0; r < 20; ++r) {
            write_text(area / "runs" / fmt::format("20260101-0000{:02}-0000000{}", r, p) / "run.log", "x\n");
        }
    }
    write_text(sb.config / "trusted-adapters.toml",
               "[[adapter]]\nroot = \"/otros/p0\"\nname = \"mine\"\nhash = \"00\"\n");
}

// The same, with the per-user directory deleted where it is.
void prepare_uninstall_in_place(Sandbox& sb) {
    prepare_uninstall(sb);
    install_links(sb, true);
}

// A project with a custom adapter `mine`, and a trust store shared with 60
// approvals of other projects; `approved`: one of `mine` here as well.
void prepare_trust_store(Sandbox& sb, bool approved) {
    zorv::testing::make_project(sb.repo, "a8a8a8a8-0000-4000-8000-000000000000", "Confianza");
    write_text(sb.repo / "velmora-doc.toml", read_text(sb.repo / "velmora-doc.toml") +
                                                 "\n[agent.adapters.mine]\ncommand = \"/bin/true\"\n"
                                                 "args = [\"--go\", \"{prompt_file}\"]\n");
    std::string store;
    for (int i = 0; i < 60; ++i) {
        store += fmt::format("[[adapter]]\nroot = \"/otros/p{}\"\nname = \"mine\"\nhash = \"{:064}\"\n\n", i, i);
    }
    write_text(sb.config / "trusted-adapters.toml", store);
    if (approved && sb.zorv({"agent", "trust", "mine", "--yes"}).exit_code != 0) {
        throw std::runtime_error("trust failed");
    }
}

void prepare_trust(Sandbox& sb) { prepare_trust_store(sb, false); }
void prepare_untrust(Sandbox& sb) { prepare_trust_store(sb, true); }

// A git repository with a few sources, not yet a project; `own_docs`: with its
// own docs/ folder of pages.
void prepare_init_repo(Sandbox& sb, bool own_docs) {
    sb.env["PATH"] = "/usr/bin:/bin";  // no agent program to probe
    for (int i = 0; i < 30; ++i) write_text(sb.repo / fmt::format("src/m{}.py", i), fmt::format("x = {}\n", i));
    write_text(sb.repo / "README.md", "# Demo\n\nUn repositorio.\n");
    if (own_docs) {
        write_text(sb.repo / "docs/index.md", "# Mi portada\n");
        for (int i = 0; i < 10; ++i) write_text(sb.repo / fmt::format("docs/guia{}.md", i), "# Guía\n\nTexto.\n");
    }
    sb.git_init_and_commit();
}

void prepare_init(Sandbox& sb) { prepare_init_repo(sb, false); }
void prepare_init_docs(Sandbox& sb) { prepare_init_repo(sb, true); }

// A repository whose own docs/ was there before `init`: the site's generated
// folders are the program's by their marker alone. After a first `site sync`,
// notes are changed, added and removed, so that the killed run has pages to
// replace, to write and to remove.
void prepare_site(Sandbox& sb) {
    write_text(sb.repo / "docs/guides/uso.md", "# Uso\n\nTexto del usuario.\n");
    for (int i = 0; i < 400; ++i) {
        const int j = (i + 7) % 400;
        write_text(sb.repo / fmt::format("knowledge/modules/g{}/m{}.md", i % 8, i),
                   fmt::format("---\ntitle: Módulo {}\n---\n# Módulo\n\nVer [[m{}]] y [[modules/g{}/m{}|otro]].\n", i,
                               (i + 1) % 400, j % 8, j));
    }
    for (int c = 0; c < 10; ++c) write_text(sb.repo / fmt::format("openspec/specs/cap{}/spec.md", c), "# Capacidad\n");
    if (sb.zorv({"init", "--yes"}).exit_code != 0) throw std::runtime_error("init failed");
    if (fs::exists(only_area(sb) / "generated-docs")) throw std::runtime_error("docs/ counted as made by init");
    if (sb.zorv({"site", "sync"}).exit_code != 0) throw std::runtime_error("first site sync failed");
    for (int i = 0; i < 400; i += 3) {
        write_text(sb.repo / fmt::format("knowledge/modules/g{}/m{}.md", i % 8, i), fmt::format("# Módulo {} v2\n", i));
    }
    for (int i = 1; i < 400; i += 10) fs::remove(sb.repo / fmt::format("knowledge/modules/g{}/m{}.md", i % 8, i));
    for (int i = 0; i < 40; ++i) write_text(sb.repo / fmt::format("knowledge/nuevas/n{}.md", i), "# Nueva [[m2]]\n");
    fs::remove_all(sb.repo / "openspec/specs/cap9");
}

// `init` killed at a random moment, then its folder replaced by another
// repository that is a project of its own, with a page of its own in docs/.
// Whatever mark the killed run left, the next `init` refuses, drops the mark,
// and neither changes nor registers the other project. The number of faults.
int check_stale_init_mark(int count, std::mt19937& random) {
    const Scenario init{"stale-init", {"init", "--yes"}, prepare_init, "repo"};
    constexpr const char* kOtherId = "0f0f0f0f-0000-4000-8000-000000000000";
    auto repo_files = [](const Sandbox& sb) {
        Files files = snapshot(sb);
        std::erase_if(files, [](const auto& entry) { return !entry.first.starts_with("repo/"); });
        return files;
    };
    std::chrono::microseconds took{};
    {
        Sandbox sb;
        prepare_init(sb);
        int code = 0;
        took = uninterrupted(sb, init, code).second;
        if (code != 0) {
            std::printf("stale-init: the uninterrupted run failed with exit code %d\n", code);
            return 1;
        }
    }
    std::uniform_int_distribution<long> moment(0, took.count() * 6 / 5);
    int faults_total = 0;
    int marks_left = 0;
    for (int trial = 0; trial < count; ++trial) {
        Sandbox sb;
        prepare_init(sb);
        const auto delay = std::chrono::microseconds(moment(random));
        const std::string mark = fmt::format("{}-stale-init-{}", ::getpid(), trial);
        const pid_t pid = start(sb, init, mark + "-killed");
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        wait_for(pid);
        std::vector<std::string> faults = survivors(mark + "-killed", "after the kill");
        if (fs::exists(sb.config / "init-pending")) ++marks_left;

        fs::remove_all(sb.repo);
        zorv::testing::make_project(sb.repo, kOtherId, "Otra");
        write_text(sb.repo / "docs/wiki/guia-propia.md", "# Guía propia\n");
        const Files before = repo_files(sb);
        const int code = wait_for(start(sb, init, mark + "-rerun"));
        if (code != 1) faults.push_back(fmt::format("init over another project ended with {}, not refused", code));
        if (repo_files(sb) != before) faults.push_back("init changed the files of another project");
        if (fs::exists(sb.config / "init-pending")) faults.push_back("the mark outlived the refusal");
        if (fs::exists(sb.config / "registry.toml") &&
            read_text(sb.config / "registry.toml").find(kOtherId) != std::string::npos) {
            faults.push_back("init registered another project");
        }
        auto rerun_survivors = survivors(mark + "-rerun", "after the rerun");
        faults.insert(faults.end(), rerun_survivors.begin(), rerun_survivors.end());
        for (const auto& f : faults) {
            std::printf("stale-init: kill after %ld us: %s\n", static_cast<long>(delay.count()), f.c_str());
        }
        faults_total += static_cast<int>(faults.size());
    }
    std::printf("stale-init: %d kills (%d left a mark; a run takes about %ld ms)\n", count, marks_left,
                static_cast<long>(took.count() / 1000));
    return faults_total;
}

// `inspect` whose agent has started a grandchild, killed together with every
// process of the run named like the program (as `pkill -9 zorv` kills zorv
// and whatever of ours goes by its name): no process of the agent's group may
// survive. Returns the number of faults.
int check_namesakes_killed(int count) {
    Sandbox sb;
    prepare_inspect(sb);
    const fs::path agent_dir = sb.root() / "agent";
    write_text(agent_dir / "fake-agent.plan", "* * grandchild 60\n* * sleep 60\n");
    const Scenario s{"inspect-namesakes", {"inspect", "--resume"}, nullptr, "repo"};
    int faults_total = 0;
    for (int trial = 0; trial < count; ++trial) {
        std::vector<std::string> faults;
        fs::remove_all(agent_dir / "fake-agent.log");
        fs::create_directories(agent_dir / "fake-agent.log");
        const std::string mark = fmt::format("{}-{}-{}", ::getpid(), s.name, trial);
        const pid_t pid = start(sb, s, mark);
        // Until the agent's grandchild runs.
        auto grandchild_runs = [&] {
            for (const auto& call : fs::directory_iterator(agent_dir / "fake-agent.log")) {
                std::error_code ec;
                if (fs::file_size(call.path() / "grandchildren", ec) > 0 && !ec) return true;
            }
            return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!grandchild_runs() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!grandchild_runs()) faults.push_back("the agent did not start its grandchild");
        // Stopped first, all of them, so that none of them sees another go.
        std::vector<pid_t> namesakes;
        for (const auto& p : processes_marked(mark)) {
            const auto id = static_cast<pid_t>(std::stol(p));
            if (zorv::testing::named_like(id, "zorv") || zorv::testing::named_like(id, "velmora"))
                namesakes.push_back(id);
        }
        for (pid_t p : namesakes) ::kill(p, SIGSTOP);
        for (pid_t p : namesakes) ::kill(p, SIGKILL);
        wait_for(pid);
        auto left = survivors(mark, "after zorv and its namesakes were killed");
        faults.insert(faults.end(), left.begin(), left.end());
        for (const auto& f : faults) std::printf("%s: %s\n", s.name.c_str(), f.c_str());
        faults_total += static_cast<int>(faults.size());
    }
    std::printf("%s: %d kills of zorv with its namesakes\n", s.name.c_str(), count);
    return faults_total;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 20;
    unsigned seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--count") count = std::atoi(argv[i + 1]);
        else if (flag == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--only") only = argv[i + 1];
    }
    std::printf("crash check: %d kills per command, seed %u\n", count, seed);
    std::mt19937 random(seed);

    const std::vector<Scenario> scenarios = {
        {"sync", {"sync"}, prepare_sync, "repo"},
        {"sync-first", {"sync"}, prepare_first_sync, "repo"},
        {"scan", {"scan"}, prepare_scan, "repo"},
        {"add", {"projects", "add", "repo"}, prepare_add, "."},
        {"baseline", {"spec", "baseline"}, prepare_baseline, "repo"},
        {"trust", {"agent", "trust", "mine", "--yes"}, prepare_trust, "repo"},
        {"untrust", {"agent", "untrust", "mine"}, prepare_untrust, "repo"},
        {"init", {"init", "--yes"}, prepare_init, "repo"},
        {"init-docs", {"init", "--yes"}, prepare_init_docs, "repo"},
        {"inspect", {"inspect", "--resume"}, prepare_inspect, "repo", true},
        {"site", {"site", "sync"}, prepare_site, "repo"},
        {"plan", {"plan"}, prepare_plan, "repo"},
        {"plan-force", {"plan", "--force"}, prepare_plan_force, "repo"},
        {"uninstall", {"uninstall", "--purge", "--yes"}, prepare_uninstall, "repo", false, "velmora-doc"},
        {"uninstall-in-place",
         {"uninstall", "--purge", "--yes"},
         prepare_uninstall_in_place,
         "repo",
         false,
         "velmora-doc",
         false,
         true},
        {"inspect-export", {"inspect"}, prepare_export, "repo", false, "", true},
        {"resume-export", {"resume"}, prepare_export, ".", false, "", true},
        {"agent-use", {"agent", "use", "codex"}, prepare_reopen, "repo", false, "", true},
    };
    int faults_total = 0;
    for (const auto& s : scenarios) {
        if (!only.empty() && only != s.name) continue;
        Sandbox sb;
        s.prepare(sb);
        const fs::path pristine = sb.root() / ".pristine";
        fs::create_directories(pristine);
        copy_tree(sb.repo, pristine / "repo");
        copy_tree(sb.config, pristine / "config");
        auto restore = [&] {
            copy_tree(pristine / "repo", sb.repo);
            copy_tree(pristine / "config", sb.config);
            if (!s.installed_as.empty()) install_links(sb, s.purge_in_place);
        };

        const Files before = snapshot(sb);
        int code = 0;
        auto [after, took] = uninterrupted(sb, s, code);
        if (code != 0) {
            std::printf("%s: the uninterrupted run failed with exit code %d\n", s.name.c_str(), code);
            return 1;
        }
        // What running it once more after a complete run gives (`init` refuses then).
        const int done_rerun_code = wait_for(start(sb, s));
        std::uniform_int_distribution<long> moment(0, took.count() * 6 / 5);
        int killed_midway = 0;
        for (int trial = 0; trial < count; ++trial) {
            restore();
            const auto delay = std::chrono::microseconds(moment(random));
            const std::string mark = fmt::format("{}-{}-{}", ::getpid(), s.name, trial);
            const pid_t pid = start(sb, s, mark + "-killed");
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
            const bool finished = wait_for(pid) != 128 + SIGKILL;
            if (!finished) ++killed_midway;

            std::vector<std::string> faults = survivors(mark + "-killed", "after the kill");
            const Files killed = snapshot(sb);
            // A purge in place removes its mark, then the folder: a kill
            // between the two leaves the folder empty, which the rerun
            // refuses like any empty folder (nothing in it says it is ours).
            // No order of removals avoids that moment.
            if (s.purge_in_place && faults.empty() &&
                killed.contains("empty folder " + sb.config.filename().string())) {
                std::printf("%s: kill after %ld us left the per-user folder empty (between its mark and itself)\n",
                            s.name.c_str(), static_cast<long>(delay.count()));
                continue;
            }
            auto kill_faults = compare_kill(before, killed, after, s.stepwise);
            faults.insert(faults.end(), kill_faults.begin(), kill_faults.end());
            const int rerun_code = wait_for(start(sb, s, mark + "-rerun"));
            // Once everything is in place, the rerun may answer as after a complete run.
            const bool complete = finished || killed == after;
            if (rerun_code != 0 && !(complete && rerun_code == done_rerun_code)) {
                faults.push_back(fmt::format("the rerun failed with exit code {}", rerun_code));
            }
            auto rerun_faults = compare_rerun(snapshot(sb), after);
            faults.insert(faults.end(), rerun_faults.begin(), rerun_faults.end());
            for (const auto& rel : temporaries_left(sb)) faults.push_back("temporary file after the rerun: " + rel);
            if (s.tasks_in_state) {
                auto behind = state_behind_task_files(sb);
                faults.insert(faults.end(), behind.begin(), behind.end());
            }
            auto rerun_survivors = survivors(mark + "-rerun", "after the rerun");
            faults.insert(faults.end(), rerun_survivors.begin(), rerun_survivors.end());
            for (const auto& f : faults) {
                std::printf("%s: kill after %ld us: %s\n", s.name.c_str(), static_cast<long>(delay.count()), f.c_str());
            }
            faults_total += static_cast<int>(faults.size());
        }
        std::printf("%s: %d kills (%d mid-run; a run takes about %ld ms)\n", s.name.c_str(), count, killed_midway,
                    static_cast<long>(took.count() / 1000));
    }
    if (only.empty() || only == "stale-init") faults_total += check_stale_init_mark(count, random);
    if (only.empty() || only == "inspect-namesakes") faults_total += check_namesakes_killed(count);
    std::printf(faults_total ? "crash check: %d faults\n" : "crash check: no faults\n", faults_total);
    return faults_total ? 1 : 0;
}
