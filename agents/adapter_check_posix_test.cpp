#include "agents/adapter_check.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "tests/support/e2e.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/time_out_race.hpp"

// Version probes of stand-in agents that are shell scripts.
namespace zorv::agents {
namespace {

namespace fs = std::filesystem;
using project::AdapterConfig;
using project::AdapterMode;
using testing::TempDir;
using testing::write_text;

// An approved headless adapter.
AdapterConfig headless_adapter(std::string command, std::vector<std::string> args, bool prompt_on_stdin = false) {
    return project::builtin_adapter(std::move(command), std::move(args), prompt_on_stdin);
}

// An executable shell script that records its arguments in `marker`, then exits with `code`.
fs::path fake_program(const fs::path& dir, const std::string& name, const fs::path& marker, int code) {
    fs::path path = dir / name;
    write_text(path, "#!/bin/sh\necho \"$@\" >> '" + marker.string() + "'\nexit " + std::to_string(code) + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

TEST(CheckAdapter, AvailabilityAndWhatIsStarted) {
    TempDir tmp;
    const fs::path marker = tmp.path() / "marker";
    const auto ok = fake_program(tmp.path(), "ok-agent", marker, 0).string();
    const auto failing = fake_program(tmp.path(), "bad-agent", marker, 3).string();

    AdapterConfig exported;
    exported.mode = AdapterMode::Export;
    exported.command = ok;
    AdapterConfig unapproved = headless_adapter(ok, {"-p"});
    unapproved.trusted = false;
    AdapterConfig no_command;
    no_command.trusted = true;
    AdapterConfig with_extras = headless_adapter(ok, {"-p", "x"}, true);
    with_extras.env = {{"K", "v"}};

    struct Case {
        const char* label;
        AdapterConfig adapter;
        AdapterCheck expected;
        bool started;
    };
    // clang-format off
    const Case cases[] = {
        {"export, not approved", exported, {"a", "modo exportación (sin comando)", true, true}, false},
        {"unapproved headless", unapproved,
         {"a", "definido en el repositorio, sin aprobar (revísalo y ejecuta `zorv agent trust a`)", false, false},
         false},
        {"approved without command", no_command, {"a", "'' no encontrado en PATH", false, false}, false},
        {"not on PATH", headless_adapter("zorv-no-such-agent", {}), {"a", "'zorv-no-such-agent' no encontrado en PATH"},
         false},
        {"non-zero exit", headless_adapter(failing, {}), {"a", "'" + failing + "' no encontrado en PATH"}, true},
        {"answers", with_extras, {"a", "'" + ok + "' disponible", false, true}, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(marker);
        EXPECT_EQ(check_adapter("a", c.adapter), c.expected);
        EXPECT_EQ(fs::exists(marker), c.started);
        // Only `--version`: the adapter's own arguments are not used.
        if (c.started) {
            EXPECT_EQ(testing::read_text(marker), "--version\n");
        }
    }

    project::AdapterMap map{{"b-bad", headless_adapter(failing, {})},
                            {"a-manual", exported},
                            {"c-ok", headless_adapter(ok, {})},
                            {"d-unapproved", unapproved}};
    EXPECT_EQ(check_all_adapters(map), (std::vector<std::string>{"a-manual", "c-ok"}));
}

TEST(CheckAdapter, HungVersionProbeIsKilledWithItsChildrenAtTheTimeOut) {
    TempDir tmp;
    const fs::path pids = tmp.path() / "pids";
    const fs::path hung = tmp.path() / "hung-agent";
    // The probe starts a child and names it (whole, by a rename), then hangs.
    write_text(hung, "#!/bin/sh\n/bin/sleep 300 &\necho $! > '" + pids.string() + ".tmp'\n/bin/mv '" + pids.string() +
                         ".tmp' '" + pids.string() + "'\n/bin/sleep 300\n");
    fs::permissions(hung, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Until the probe has named its child before the time-out ended it.
    testing::until_announced_before_time_out(std::chrono::milliseconds(300), [&](std::chrono::milliseconds limit) {
        fs::remove(pids);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(
            check_adapter("hung", headless_adapter(hung.string(), {}), limit),
            (AdapterCheck{"hung", fmt::format("'{}' no respondió a --version en {} ms", hung.string(), limit.count()),
                          false, false}));
        // Far below the probe's own 300 s: it was cut short (the kill and
        // the reaping may wait their turn on a loaded machine).
        EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(120));
        if (!fs::exists(pids)) return false;
        // The background child of the probe went with it.
        const pid_t child = std::stoi(testing::read_text(pids));
        bool gone = false;
        for (int i = 0; i < 1500 && !gone; ++i) {  // its end may wait its turn on a loaded machine
            gone = !testing::process_running(child);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone);
        return true;
    });
}

}  // namespace
}  // namespace zorv::agents
