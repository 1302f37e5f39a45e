// Crash consistency: kills `sync`, `scan` and `projects add` with SIGKILL at
// random moments and checks what each leaves behind:
// - every file of the repository and of the per-user directory is either its
//   version from before the command or the one an uninterrupted run writes
//   (nothing half-written, nothing lost);
// - running the same command again reaches exactly what an uninterrupted run
//   reaches.
//
// Usage: zorv_crash_check [--count N] [--seed S] [--only sync|scan|add]
// N kills per command (default 20); S seeds the kill moments (default: the
// time), printed so that a failure can be replayed. Exit code 1 on any fault.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace {

namespace fs = std::filesystem;
using zorv::testing::read_text;
using zorv::testing::Sandbox;
using zorv::testing::write_text;

using Files = std::map<std::string, std::string>;

// Names that a killed process may leave and that say nothing about the data:
// temporary files of atomic replacement (swept by the next write of the same
// file), working-area claims, and lock files (they hold the holder's pid).
bool is_scratch(const std::string& rel) {
    static const std::regex scratch(R"((\.tmp\.\d+|\.\d+\.tmp|\.\d+-\d+\.tmp)$|/\.claim-|(^|/)(project|registry)\.lock$)");
    return std::regex_search(rel, scratch);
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
    if (rel.ends_with("registry.toml")) {
        static const std::regex activity(R"(last_activity = "[^"]*")");
        return std::regex_replace(text, activity, "last_activity = \"\"");
    }
    return text;
}

// Every regular file below the sandbox's repository and per-user directory,
// keyed "repo/..." and "config/...", git's own folder and scratch files left out.
Files snapshot(const Sandbox& sb) {
    Files files;
    for (const auto& [label, dir] : {std::pair<std::string, fs::path>{"repo", sb.repo}, {"config", sb.config}}) {
        if (!fs::exists(dir)) continue;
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
    return files;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    if (fs::exists(from)) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

struct Scenario {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Sandbox&)> prepare;  // builds the state before the command
    fs::path cwd;                            // relative to the sandbox root
};

pid_t start(const Sandbox& sb, const Scenario& s) {
    std::vector<std::string> argv{zorv::testing::zorv_binary().string()};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    std::vector<std::string> env_text;
    for (const auto& [k, v] : sb.env) env_text.push_back(k + "=" + v);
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

std::vector<std::string> compare_kill(const Files& before, const Files& killed, const Files& after) {
    std::vector<std::string> faults;
    for (const auto& [rel, text] : killed) {
        auto old_it = before.find(rel);
        auto new_it = after.find(rel);
        const bool is_old = old_it != before.end() && old_it->second == text;
        const bool is_new = new_it != after.end() && new_it->second == text;
        if (!is_old && !is_new) faults.push_back("neither old nor new: " + rel);
    }
    for (const auto& [rel, text] : before) {
        if (!killed.count(rel) && after.count(rel)) faults.push_back("lost: " + rel);
    }
    return faults;
}

std::vector<std::string> compare_rerun(const Files& rerun, const Files& after) {
    std::vector<std::string> faults;
    for (const auto& [rel, text] : after) {
        if (rel.ends_with(".bak")) continue;  // one save behind: depends on how many saves ran
        auto it = rerun.find(rel);
        if (it == rerun.end()) faults.push_back("missing after the rerun: " + rel);
        else if (it->second != text) faults.push_back("differs after the rerun: " + rel);
    }
    for (const auto& [rel, text] : rerun) {
        if (!rel.ends_with(".bak") && !after.count(rel)) faults.push_back("extra after the rerun: " + rel);
    }
    return faults;
}

std::string note(int i, int source) {
    return fmt::format("---\nid: mod-{0}\ntype: module\ntitle: Módulo {0}\nstatus: draft\nsources: [src/m{1}.rs:1]\n---\n"
                       "# Módulo {0}\n",
                       i, source);
}

std::string task(int i) {
    return fmt::format("---\ntask_id: T-{:03}\ntype: module\nmodule: null\nstatus: done\ndepends_on: []\n---\n"
                       "# Objetivo\nx\n\n# Produce\n- knowledge/modules/m{}.md\n",
                       i, i);
}

fs::path only_area(const Sandbox& sb) {
    for (const auto& e : fs::directory_iterator(sb.config / "projects")) return e.path();
    throw std::runtime_error("no working area");
}

void prepare_sync(Sandbox& sb) {
    zorv::testing::make_project(sb.repo, "c4c4c4c4-0000-4000-8000-000000000000", "Choque");
    for (int s = 0; s < 20; ++s) write_text(sb.repo / fmt::format("src/m{}.rs", s), fmt::format("fn v1_{}() {{}}\n", s));
    for (int i = 0; i < 120; ++i) write_text(sb.repo / fmt::format("knowledge/modules/m{}.md", i), note(i, i % 20));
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

void prepare_add(Sandbox& sb) {
    for (int i = 0; i < 40; ++i) {
        const fs::path dir = sb.root() / fmt::format("otros/p{}", i);
        zorv::testing::make_project(dir, fmt::format("e6e6e6e6-{:04}", i), fmt::format("Otro {}", i));
        if (sb.zorv({"projects", "add", dir.string()}).exit_code != 0) throw std::runtime_error("add failed");
    }
    zorv::testing::make_project(sb.repo, "f7f7f7f7-0000-4000-8000-000000000000", "Nuevo");
}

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
        {"scan", {"scan"}, prepare_scan, "repo"},
        {"add", {"projects", "add", "repo"}, prepare_add, "."},
        {"site", {"site", "sync"}, prepare_site, "repo"},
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
        };

        const Files before = snapshot(sb);
        int code = 0;
        auto [after, took] = uninterrupted(sb, s, code);
        if (code != 0) {
            std::printf("%s: the uninterrupted run failed with exit code %d\n", s.name.c_str(), code);
            return 1;
        }
        std::uniform_int_distribution<long> moment(0, took.count() * 6 / 5);
        int killed_midway = 0;
        for (int trial = 0; trial < count; ++trial) {
            restore();
            const auto delay = std::chrono::microseconds(moment(random));
            const pid_t pid = start(sb, s);
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
            if (wait_for(pid) == 128 + SIGKILL) ++killed_midway;

            std::vector<std::string> faults = compare_kill(before, snapshot(sb), after);
            const int rerun_code = wait_for(start(sb, s));
            if (rerun_code != 0) faults.push_back(fmt::format("the rerun failed with exit code {}", rerun_code));
            auto rerun_faults = compare_rerun(snapshot(sb), after);
            faults.insert(faults.end(), rerun_faults.begin(), rerun_faults.end());
            for (const auto& f : faults) {
                std::printf("%s: kill after %ld us: %s\n", s.name.c_str(), static_cast<long>(delay.count()), f.c_str());
            }
            faults_total += static_cast<int>(faults.size());
        }
        std::printf("%s: %d kills (%d mid-run; a run takes about %ld ms)\n", s.name.c_str(), count, killed_midway,
                    static_cast<long>(took.count() / 1000));
    }
    std::printf(faults_total ? "crash check: %d faults\n" : "crash check: no faults\n", faults_total);
    return faults_total ? 1 : 0;
}
