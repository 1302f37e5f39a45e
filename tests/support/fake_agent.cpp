#include "tests/support/fake_agent.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/path_text.hpp"
#include "project/trust.hpp"
#include "util/toml_text.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScript = R"SH(#!/bin/bash
# A fake AI coding agent for tests; its actions come from $FAKE_AGENT_PLAN
# (see tests/support/fake_agent.hpp), its log goes to $FAKE_AGENT_LOG.
set -u
log_root=${FAKE_AGENT_LOG:?FAKE_AGENT_LOG is not set}
plan=${FAKE_AGENT_PLAN:-/dev/null}
mkdir -p "$log_root"

n=0
while ! mkdir "$log_root/call-$(printf %04d "$n")" 2>/dev/null; do
  n=$((n + 1))
  if [ "$n" -gt 9999 ]; then exit 99; fi
done
call="$log_root/call-$(printf %04d "$n")"

printf '%s\0' "$0" "$@" > "$call/argv"
pwd -P > "$call/cwd"
echo "$$" > "$call/pid"
for v in ${FAKE_AGENT_ENV:-}; do
  if [ -n "${!v+x}" ]; then printf '%s=%s\0' "$v" "${!v}"; fi
done > "$call/env"
: > "$call/stdin"
: > "$call/grandchildren"

# The prompt: an argument that holds it or names the task file, else stdin
# up to the task id line.
prompt=""
for a in "$@"; do
  case "$a" in
    *task_id:*) prompt=$a ;;
    *) if [ -f "$a" ] && grep -q '^task_id:' "$a" 2>/dev/null; then prompt=$(cat "$a"); fi ;;
  esac
  if [ -n "$prompt" ]; then break; fi
done
prompt_on_stdin=0
if [ -z "$prompt" ]; then
  prompt_on_stdin=1
  i=0
  while [ "$i" -lt 50 ] && IFS= read -r line; do
    printf '%s\n' "$line" >> "$call/stdin"
    i=$((i + 1))
    case "$line" in task_id:*) break ;; esac
  done
fi
prompt_text() {
  if [ "$prompt_on_stdin" = 1 ]; then cat "$call/stdin"; else printf '%s\n' "$prompt"; fi
}

task=$(prompt_text | sed -n 's/^task_id:[[:space:]]*//p' | head -n 1)
task=${task:-none}
mkdir -p "$log_root/attempts"
attempt=$(( $(cat "$log_root/attempts/$task" 2>/dev/null || echo 0) + 1 ))
echo "$attempt" > "$log_root/attempts/$task"
printf '%s\n%s\n' "$task" "$attempt" > "$call/task"

actions=()
wants_stdin=0
if [ -r "$plan" ]; then
  while IFS= read -r pline || [ -n "$pline" ]; do
    case "$pline" in '' | '#'*) continue ;; esac
    read -r ptask pattempt paction <<< "$pline"
    if [ "$ptask" != "*" ] && [ "$ptask" != "$task" ]; then continue; fi
    if [ "$pattempt" != "*" ] && [ "$pattempt" != "$attempt" ]; then continue; fi
    actions+=("$paction")
    case "$paction" in stdin*) wants_stdin=1 ;; esac
  done < "$plan"
fi
if [ "$wants_stdin" = 0 ]; then cat >> "$call/stdin"; fi

produce() {
  local type=${1:-} source=${2:-} text out file name
  text=$(prompt_text)
  if [ -z "$type" ]; then type=$(printf '%s\n' "$text" | sed -n 's/^type:[[:space:]]*//p' | head -n 1); fi
  printf '%s\n' "$text" | tr -d '\r' |
    awk '/^# /{on = (tolower(substr($0, 3)) ~ /^[[:space:]]*produce[[:space:]]*$/); next}
         on && /^- /{sub(/^- /, ""); sub(/ \(.*/, ""); print}' |
    while IFS= read -r out; do
      if [ "${out%/}" != "$out" ]; then file="$out$task.md"; else file=$out; fi
      name=$(basename "$file" .md)
      mkdir -p "$(dirname "$file")"
      {
        printf -- '---\nid: %s\ntype: %s\ntitle: "%s"\nstatus: draft\nconfidence: medium\n' "$name" "$type" "$name"
        if [ -n "$source" ]; then printf 'sources:\n  - %s\n' "$source"; else printf 'sources: []\n'; fi
        printf -- '---\n\n# %s\n\nRespuesta del agente falso.\n' "$name"
      } > "$file"
    done
}

for act in "${actions[@]}"; do
  verb=${act%% *}
  arg=""
  if [ "$verb" != "$act" ]; then arg=${act#* }; fi
  case "$verb" in
    stdout) printf '%b' "$arg" ;;
    stderr) printf '%b' "$arg" >&2 ;;
    produce) produce $arg ;;
    write)
      path=${arg%% *}
      text=""
      if [ "$path" != "$arg" ]; then text=${arg#* }; fi
      mkdir -p "$(dirname "$path")"
      printf '%b' "$text" > "$path"
      ;;
    sleep) sleep "$arg" ;;
    exit) exit "$arg" ;;
    signal) kill -s "$arg" $$; sleep 5 ;;
    grandchild)
      sleep "$arg" &
      echo "$!" >> "$call/grandchildren"
      ;;
    ignore-term) trap '' TERM ;;
    stdin)
      case "$arg" in
        all) cat >> "$call/stdin" ;;
        none) ;;
        close) exec 0<&- ;;
        *)
          have=$(wc -c < "$call/stdin")
          if [ "$arg" -gt "$have" ]; then head -c "$((arg - have))" >> "$call/stdin"; fi
          exec 0<&-
          ;;
      esac
      ;;
    flood)
      set -- $arg
      if [ "${2:-}" = stderr ]; then head -c "$1" /dev/zero | tr '\0' x >&2; else head -c "$1" /dev/zero | tr '\0' x; fi
      ;;
    question) printf '%s\n' "${arg:-¿Qué módulo reviso primero?}" ;;
    *) echo "fake agent: unknown action $verb" >&2; exit 98 ;;
  esac
done
exit 0
)SH";

std::string read_file_or_empty(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

#ifndef _WIN32
void make_executable(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}
#endif

}  // namespace

#ifdef _WIN32
// No bash here: the agent is the program zorv_fake_agent, copied under each name.
FakeAgent::FakeAgent(const fs::path& dir)
    : dir_(dir), script_(dir / "fake-agent.exe"), bin_(dir / "fakebin"), plan_(dir / "fake-agent.plan"),
      log_(dir / "fake-agent.log") {
    fs::create_directories(bin_);
    fs::create_directories(log_);
    fs::copy_file(platform::path_from_utf8(ZORV_FAKE_AGENT), script_, fs::copy_options::overwrite_existing);
    write_text(plan_, "");
}

fs::path FakeAgent::install(const std::string& name) const {
    fs::path target = bin_ / platform::path_from_utf8(name + ".exe");
    fs::copy_file(script_, target, fs::copy_options::overwrite_existing);
    return target;
}

fs::path FakeAgent::install_batch(const std::string& name) const {
    fs::path target = bin_ / platform::path_from_utf8(name + ".bat");
    write_text(target, "@\"" + platform::utf8_of(script_) + "\" %*\r\n");
    return target;
}
#else
FakeAgent::FakeAgent(const fs::path& dir)
    : dir_(dir), script_(dir / "fake-agent"), bin_(dir / "fakebin"), plan_(dir / "fake-agent.plan"),
      log_(dir / "fake-agent.log") {
    fs::create_directories(bin_);
    fs::create_directories(log_);
    write_text(script_, kScript);
    make_executable(script_);
    write_text(plan_, "");
}

fs::path FakeAgent::install(const std::string& name) const {
    fs::path target = bin_ / name;
    write_text(target, kScript);
    make_executable(target);
    return target;
}
#endif

void FakeAgent::set_plan(const std::string& text) const { write_text(plan_, text); }

void FakeAgent::add(const std::string& task, const std::string& attempt, const std::string& action) const {
    std::ofstream f(plan_, std::ios::binary | std::ios::app);
    f << task << ' ' << attempt << ' ' << action << '\n';
}

std::map<std::string, std::string> FakeAgent::env() const {
    std::string names;
    for (const auto& n : env_names_) names += (names.empty() ? "" : " ") + n;
    return {{"FAKE_AGENT_PLAN", platform::utf8_of(plan_)},
            {"FAKE_AGENT_LOG", platform::utf8_of(log_)},
            {"FAKE_AGENT_ENV", names}};
}

void FakeAgent::attach(Sandbox& sb) const {
    auto& path = sb.env["PATH"];
#ifdef _WIN32
    constexpr const char* kPathSeparator = ";";
#else
    constexpr const char* kPathSeparator = ":";
#endif
    path = platform::utf8_of(bin_) + (path.empty() ? "" : kPathSeparator + path);
    for (const auto& [k, v] : env()) sb.env[k] = v;
}

std::vector<FakeAgentCall> FakeAgent::calls() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(log_)) {
        if (entry.path().filename().string().rfind("call-", 0) == 0) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    std::vector<FakeAgentCall> calls;
    for (const auto& folder : folders) {
        FakeAgentCall call;
        auto task = split(read_file_or_empty(folder / "task"), '\n');
        if (!task.empty()) call.task_id = task[0];
        if (task.size() > 1) call.attempt = std::stoi(task[1]);
        call.argv = split(read_file_or_empty(folder / "argv"), '\0');
        std::string cwd = read_file_or_empty(folder / "cwd");
        if (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
        call.cwd = platform::path_from_utf8(cwd);
        for (const auto& item : split(read_file_or_empty(folder / "env"), '\0')) {
            auto eq = item.find('=');
            if (eq != std::string::npos) call.env[item.substr(0, eq)] = item.substr(eq + 1);
        }
        call.stdin_bytes = read_file_or_empty(folder / "stdin");
        std::string pid = read_file_or_empty(folder / "pid");
        if (!pid.empty()) call.pid = std::stoll(pid);
        for (const auto& line : split(read_file_or_empty(folder / "grandchildren"), '\n')) {
            if (!line.empty()) call.grandchildren.push_back(std::stoll(line));
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> FakeAgent::processes_left() const {
    // A killed process may take a moment to be gone.
    auto ends_soon = [](std::int64_t pid) {
        for (int i = 0; i < 100 && process_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !process_running(pid);
    };
    std::vector<std::string> left;
    for (const auto& call : calls()) {
        if (!ends_soon(call.pid)) left.push_back("agent " + std::to_string(call.pid));
        for (std::int64_t g : call.grandchildren) {
            if (!ends_soon(g)) left.push_back("grandchild " + std::to_string(g));
        }
    }
    return left;
}

void approve_adapter(const fs::path& config_dir, const fs::path& root, const std::string& name,
                     const project::AdapterConfig& adapter) {
    fs::create_directories(config_dir);
    const fs::path store = config_dir / std::string(project::kTrustStoreFileName);
    std::string text = read_file_or_empty(store);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "[[adapter]]\n";
    text += "root = " + util::toml_string(project::trust_root_key(root)) + "\n";
    text += "name = " + util::toml_string(name) + "\n";
    text += "hash = " + util::toml_string(project::adapter_fingerprint(adapter)) + "\n";
    write_text(store, text);
}

bool wait_for_file(const fs::path& path, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path);
}

}  // namespace zorv::testing
