#include "cli/commands/uninstall.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::cli {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Standard input replaced by the null device while it lives. The package
// manager runs with ours, and the fake agent reads its input to the end when
// no argument names its task: it gets an empty one, never a terminal to wait on.
class NullStdin {
public:
#ifdef _WIN32
    NullStdin()
        : saved_(::GetStdHandle(STD_INPUT_HANDLE)),
          null_(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr)) {
        ::SetStdHandle(STD_INPUT_HANDLE, null_);
    }
    ~NullStdin() {
        ::SetStdHandle(STD_INPUT_HANDLE, saved_);
        if (null_ != INVALID_HANDLE_VALUE) ::CloseHandle(null_);
    }

private:
    HANDLE saved_;
    HANDLE null_;
#else
    NullStdin() : saved_(::dup(0)) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
            ::close(null);
        }
    }
    ~NullStdin() {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        }
    }

private:
    int saved_;
#endif
};

// Whether `path` is gone within `limit`.
bool gone_within(const fs::path& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A package manager whose program is the fake agent under the manager's name,
// in a folder put first on PATH.
class PackageManagerRule : public ::testing::Test {
protected:
    PackageManagerRule()
        : env_({"PATH", "FAKEPM_HOME", "HOME", "USERPROFILE", "FAKE_AGENT_PLAN", "FAKE_AGENT_LOG", "FAKE_AGENT_ENV"}) {
        const char* path = std::getenv("PATH");
        ScopedEnv::set("PATH", platform::utf8_of(agent_.bin_dir()) + testing::kPathListSeparator + (path ? path : ""));
        ScopedEnv::set("HOME", (tmp_.path() / "home").string());
        ScopedEnv::set("USERPROFILE", std::nullopt);
        ScopedEnv::set("FAKEPM_HOME", std::nullopt);
        for (const auto& [name, value] : agent_.env()) ScopedEnv::set(name.c_str(), value);
    }

    // Installs the manager's program, which ends with `code`.
    void tool(const std::string& name, int code) {
        agent_.install(name);
        agent_.set_plan("* * exit " + std::to_string(code) + "\n");
    }

    // The arguments of each call of the manager's program.
    std::vector<std::vector<std::string>> called() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : agent_.calls()) out.emplace_back(call.argv.begin() + 1, call.argv.end());
        return out;
    }

    PackageManager manager(const std::string& program) const {
        return PackageManager{"FAKEPM_HOME", "fakepm", "installed.json", program};
    }

    TempDir tmp_;
    testing::FakeAgent agent_{tmp_.path() / "agent"};
    ScopedEnv env_;
    NullStdin stdin_;
};

TEST_F(PackageManagerRule, RecognisesTheBinFolderOfItsHomeWithTheRecord) {
    PackageManager pm = manager("fakepm");
    fs::path home = tmp_.path() / "home" / "fakepm";
    fs::create_directories(home / "bin");
    EXPECT_FALSE(is_package_manager_install(pm, home / "bin")) << "no install record";
    write_text(home / "installed.json", "{}");
    EXPECT_TRUE(is_package_manager_install(pm, home / "bin"));
    EXPECT_TRUE(is_package_manager_install(pm, home / "bin" / ".." / "bin"));
    EXPECT_FALSE(is_package_manager_install(pm, home)) << "not its bin folder";

    // The home variable wins over the default folder, whatever its value.
    fs::path other = tmp_.path() / "elsewhere";
    fs::create_directories(other / "bin");
    write_text(other / "installed.json", "{}");
    ScopedEnv::set("FAKEPM_HOME", other.string());
    EXPECT_TRUE(is_package_manager_install(pm, other / "bin"));
    EXPECT_FALSE(is_package_manager_install(pm, home / "bin"));

    // No home variable and no home folder: no package-manager install.
    ScopedEnv::set("FAKEPM_HOME", std::nullopt);
    ScopedEnv::set("HOME", std::nullopt);
    if (platform::home_folder()) {
        GTEST_SKIP() << "the system gives a profile folder without HOME and USERPROFILE (Windows' known folders)";
    }
    EXPECT_FALSE(package_manager_home(pm).has_value());
    EXPECT_FALSE(is_package_manager_install(pm, home / "bin"));
}

TEST_F(PackageManagerRule, RunsTheUninstallOfThePackage) {
    tool("fakepm", 0);
    PackageManager pm = manager("fakepm");
    EXPECT_EQ(package_uninstall_command(pm), "fakepm uninstall velmora-cli");
    EXPECT_NO_THROW(run_package_uninstall(pm));
    EXPECT_EQ(called(), (std::vector<std::vector<std::string>>{{"uninstall", "velmora-cli"}}));
}

TEST_F(PackageManagerRule, ANonZeroExitFails) {
    tool("fakepm", 3);
    try {
        run_package_uninstall(manager("fakepm"));
        FAIL() << "expected an error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(), "`fakepm uninstall velmora-cli` falló");
    }
}

TEST_F(PackageManagerRule, AProgramThatCannotStartFails) {
    try {
        run_package_uninstall(manager("fakepm-que-no-existe"));
        FAIL() << "expected an error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(), "no se pudo ejecutar fakepm-que-no-existe");
        EXPECT_EQ(e.chain().size(), 2u) << "the system error is the cause";
    }
}

TEST(NextExistingExecutable, YieldsTheNamedFilesInNameOrder) {
    TempDir tmp;
    write_text(tmp.path() / "velmora-doc", "x");
    write_text(tmp.path() / "zorv-dev", "x");
    fs::create_directories(tmp.path() / "zorv");  // a folder is not an executable
    // The names of a POSIX system, on every system.
    std::size_t index = 0;
    auto first = next_existing_executable(tmp.path(), index, platform::OsKind::Linux);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, tmp.path() / "velmora-doc");
    EXPECT_FALSE(next_existing_executable(tmp.path(), index, platform::OsKind::Linux).has_value());
}

TEST(NextExistingExecutable, OnWindowsTheNamesCarryExe) {
    TempDir tmp;
    write_text(tmp.path() / "zorv", "x");  // not a Windows executable name
    write_text(tmp.path() / "zorv.exe", "x");
    write_text(tmp.path() / "velmora-doc.exe", "x");
    std::size_t index = 0;
    std::vector<fs::path> found;
    while (auto next = next_existing_executable(tmp.path(), index, platform::OsKind::Windows)) found.push_back(*next);
    EXPECT_EQ(found, (std::vector<fs::path>{tmp.path() / "zorv.exe", tmp.path() / "velmora-doc.exe"}));
}

TEST(OldExecutablePath, ReplacesTheExtensionWithTheProcessId) {
    const struct {
        const char* exe;
        std::int64_t pid;
        const char* moved;
    } cases[] = {
        {"/opt/bin/zorv.exe", 512, "/opt/bin/zorv.old-512"},
        {"/opt/bin/velmora-doc.exe", 7, "/opt/bin/velmora-doc.old-7"},
        {"/opt/bin/zorv", 512, "/opt/bin/zorv.old-512"},
        {"/opt/v1.2/zorv", 3, "/opt/v1.2/zorv.old-3"},
    };
    for (const auto& c : cases) EXPECT_EQ(old_executable_path(c.exe, c.pid), fs::path(c.moved)) << c.exe;
}

TEST(OldExecutableLeftovers, OnlyOursOfProcessesThatAreGone) {
    TempDir tmp;
    // No process has this ID: Windows gives multiples of four, and no system
    // runs that many.
    const std::string gone = "999999999";
    const std::string running = std::to_string(platform::process_id());
    for (const std::string& name : {"zorv.old-" + gone, "velmora-doc.old-" + gone,  // left behind: found
                                    "zorv.old-" + running,                          // its process still runs
                                    "zorv-dev.old-" + gone, "zorv.old-" + gone + ".txt", "zorv.old-0" + gone,
                                    std::string("zorv.old-"), "notas.old-" + gone}) {
        write_text(tmp.path() / name, "x");
    }
    fs::create_directories(tmp.path() / ("velmora-doc.old-99999999"));  // a folder is no leftover
    EXPECT_EQ(old_executable_leftovers(tmp.path(), platform::OsKind::Windows),
              (std::vector<fs::path>{tmp.path() / ("velmora-doc.old-" + gone), tmp.path() / ("zorv.old-" + gone)}));
    // Elsewhere the running executable is never renamed: nothing is ours.
    EXPECT_EQ(old_executable_leftovers(tmp.path(), platform::OsKind::Linux), std::vector<fs::path>{});
    EXPECT_EQ(old_executable_leftovers(tmp.path() / "nada", platform::OsKind::Windows), std::vector<fs::path>{});
}

TEST(RemoveExecutable, TheRunningOneIsMovedAsideOnWindows) {
    TempDir tmp;
    const fs::path exe = tmp.path() / "zorv.exe";
    write_text(exe, "x");
    // Here the moved file is deleted at once; on Windows by the command
    // interpreter a few seconds later (waited for: it must not outlive the test).
    remove_executable(exe, true, platform::OsKind::Windows);
    EXPECT_FALSE(fs::exists(exe));
    EXPECT_TRUE(gone_within(old_executable_path(exe, platform::process_id()), std::chrono::seconds(15)));

    // What cannot be moved stays where it is, named in the error.
    try {
        remove_executable(tmp.path() / "velmora-doc.exe", true, platform::OsKind::Windows);
        FAIL() << "moved a missing file";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(), "no se pudo mover " + (tmp.path() / "velmora-doc.exe").string());
        EXPECT_EQ(e.chain().size(), 2u) << "the system error is the cause";
    }
}

TEST(RemoveExecutable, OthersAreDeletedAtOnce) {
    TempDir tmp;
    for (auto os : {platform::OsKind::Linux, platform::OsKind::Windows}) {
        const fs::path exe = tmp.path() / "velmora-doc.exe";
        write_text(exe, "x");
        remove_executable(exe, os != platform::OsKind::Windows, os);
        EXPECT_FALSE(fs::exists(exe));
        EXPECT_FALSE(fs::exists(old_executable_path(exe, platform::process_id())));
    }
    // A name longer than any the system takes cannot be deleted.
    const fs::path too_long = tmp.path() / std::string(300, 'z');
    try {
        remove_executable(too_long, true, platform::OsKind::Linux);
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(), "no se pudo borrar " + too_long.string());
        EXPECT_EQ(e.chain(), (std::vector<std::string>{e.message(), platform::IoError(ENAMETOOLONG).message()}));
        return;
    }
    if (platform::current_os() == platform::OsKind::Windows) {
        GTEST_SKIP() << "Windows reads a name longer than it takes as a missing file, which is no failure to delete";
    }
    FAIL() << "deleted a file whose name is too long";
}

TEST(PathEntryHint, NamesWhereThisSystemKeepsPath) {
    const fs::path bin = "/opt/velmora/bin";
    const std::string shown = platform::utf8_of(bin);  // as the system spells a whole path
    EXPECT_EQ(path_entry_hint(bin, platform::OsKind::Windows),
              "Puedes quitar " + shown + " del PATH en Configuración → Variables de entorno.\n");
    for (auto os : {platform::OsKind::Linux, platform::OsKind::MacOs, platform::OsKind::OtherUnix}) {
        EXPECT_EQ(path_entry_hint(bin, os), "Puedes quitar " + shown +
                                                " del PATH en el archivo de inicio de tu shell (por ejemplo "
                                                "~/.profile, ~/.bashrc o ~/.zshrc).\n");
    }
}

}  // namespace
}  // namespace zorv::cli
