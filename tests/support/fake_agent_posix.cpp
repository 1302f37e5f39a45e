/*
 * Linux process helpers for tests: whether a process still lives, which processes descend from it,
 * whether it carries a name, and running the built zorv in the background. The first three read
 * /proc. BackgroundZorv spawns zorv in the sandbox repo with exactly the sandbox environment,
 * stdout and stderr captured in files that out() and err() read at any time. wait() reaps the
 * child with a deadline, and the destructor kills and reaps a child never waited for.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/fake_agent.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

bool process_running(std::int64_t pid) {
    if (pid <= 0) return false;
    // Signal 0 sends nothing and only probes existence; ESRCH means no such process, while other
    // errors such as EPERM still mean it exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie has ended; only its parent has not reaped it yet.
    std::string stat = read_file_or_empty("/proc/" + std::to_string(pid) + "/stat");
    // The name in /proc stat sits in parentheses and may itself hold ')', so the last one is
    // taken; the state letter follows one space later, e.g. "7 (a) b) S 1" gives 'S'.
    auto paren = stat.rfind(')');
    // A stat file that is unreadable or cut short, as for a process gone meanwhile, counts as not
    // running.
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    char state = stat[paren + 2];
    return state != 'Z' && state != 'X';
}

// Walks the tree depth-first through each thread's children list; the start pid itself is not in
// the result.
std::set<int> descendants(int pid) {
    std::set<int> out;
    std::vector<int> todo{pid};
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            for (int c; children >> c;) {
                // A pid already seen is not pushed again, so the walk ends even if lists repeat.
                if (out.insert(c).second) todo.push_back(c);
            }
        }
    }
    return out;
}

bool named_like(int pid, const std::string& name) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string text = read_file_or_empty(proc + "/comm") + read_file_or_empty(proc + "/cmdline");
    return text.find(name) != std::string::npos;
}

BackgroundZorv::BackgroundZorv(const Sandbox& sb, const std::vector<std::string>& args) {
    std::vector<std::string> argv{zorv_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (files_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (files_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, sb.repo.c_str());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : sb.env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // cargv[0] is used as a path without PATH search, and envp holds only sb.env, so none of the
    // test's own environment reaches zorv.
    int rc = ::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start zorv");
}

BackgroundZorv::~BackgroundZorv() {
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int BackgroundZorv::wait(int seconds) {
    if (waited_) return status_;
    // Polls every 10 ms without blocking; on timeout the child is killed with SIGKILL and reaped,
    // so the returned wait status then reports that signal.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waited_ = true;
    return status_;
}

std::string BackgroundZorv::out() const { return read_file_or_empty(files_.path() / "out"); }
std::string BackgroundZorv::err() const { return read_file_or_empty(files_.path() / "err"); }

}  // namespace zorv::testing
