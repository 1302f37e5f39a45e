#include "site/toolchain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/error.hpp"
#include "platform/file_status.hpp"
#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_agent.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::site {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::printed_as_is;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Stand-ins for outside programs in a folder that replaces PATH for one test:
// the fake agent (tests/support/fake_agent.hpp) under each program's name,
// doing what its plan says.
class StubPath {
public:
    // env_ is built in the initializer list, so it is in place before the body replaces PATH and
    // sets the agent's variables; the four names listed are the ones this constructor and
    // agent_.env() set.
    StubPath() : env_({"PATH", "FAKE_AGENT_PLAN", "FAKE_AGENT_LOG", "FAKE_AGENT_ENV"}) {
        // Each recorded call then carries this variable's value, which ProbeToolVersionTest
        // expects to be "0".
        agent_.log_env({"OPENSPEC_TELEMETRY"});
        // PATH holds nothing but the stub folder, so a name that was never added, or was removed,
        // cannot be found anywhere; NoGlobalInstallation and the "zorv-no-such-program-anywhere"
        // probe depend on this.
        ScopedEnv::set("PATH", platform::utf8_of(agent_.bin_dir()));
        for (const auto& [name, value] : agent_.env()) ScopedEnv::set(name.c_str(), value);
    }

    // Puts the program `name` on PATH, every stand-in then doing `plan` (the
    // agent's plan lines); returns its path. On Windows npm is the batch
    // script "npm.cmd", as npm installs itself there.
    fs::path add(const std::string& name, const std::string& plan) const {
        agent_.set_plan(plan);
        if (name == "npm" && platform::current_os() == platform::OsKind::Windows) {
            const fs::path script = agent_.bin_dir() / "npm.cmd";
            // The `@` keeps cmd from echoing the line, and %* hands every argument on to the
            // agent's script; the line ends in CRLF as batch files do.
            write_text(script, "@\"" + platform::utf8_of(agent_.script()) + "\" %*\r\n");
            return script;
        }
        return agent_.install(name);
    }
    // Takes the program `name` off PATH.
    void remove(const std::string& name) const {
        for (const auto& entry : fs::directory_iterator(agent_.bin_dir())) {
            // Matching the stem as well as the whole name lets remove("npm") also delete "npm.cmd"
            // on Windows.
            if (platform::utf8_of(entry.path().stem()) == name || platform::utf8_of(entry.path().filename()) == name) {
                fs::remove(entry.path());
            }
        }
    }
    // The arguments of each run so far (the program's own name left out).
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        // argv[0] is dropped so that expectations compare only what the code under test passed.
        for (const auto& call : agent_.calls()) out.emplace_back(call.argv.begin() + 1, call.argv.end());
        return out;
    }
    const testing::FakeAgent& agent() const { return agent_; }

private:
    TempDir dir_;
    // Depends on dir_ being declared first: members are initialized in declaration order, so the
    // folder exists before the agent uses it.
    testing::FakeAgent agent_{dir_.path()};
    ScopedEnv env_;
};

// A VitePress package folder with the given package.json.
void make_package(const fs::path& package_dir, const std::string& package_json) {
    // The folder is not created here; tests call this on new paths, so write_text has to make the
    // missing folders.
    write_text(package_dir / "package.json", package_json);
}

// Leading "v"s (even "vv") or one "+" are skipped, then digits up to a "." or the end are read.
// Anything else after the digits, a leading space or "-", and values over 4294967295 give nothing:
// "4294967295.1" gives 4294967295, but "4294967296" gives nothing.
TEST(ParseMajorVersionTest, Cases) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> major;
    };
    // clang-format off
    const Case cases[] = {
        {"v18.17.0", 18},  {"20", 20},          {"vv7.1", 7},           {"+18.2.0", 18},
        {"v", std::nullopt}, {"x18", std::nullopt}, {"18a.1", std::nullopt}, {"-1", std::nullopt},
        {"99999999999", std::nullopt}, {"4294967295.1", 4294967295u}, {"4294967296", std::nullopt},
        {"+", std::nullopt}, {"", std::nullopt},  {".5", std::nullopt},  {" 18", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(parse_major_version(c.text), c.major) << c.text;
}

// Blank or whitespace-only lines are skipped and the chosen line is trimmed of spaces, tabs and
// "\r". A final line with no newline still counts, and only the first such line is returned.
TEST(FirstNonemptyLineTest, Cases) {
    struct Case {
        const char* text;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"\n   v20.1.0  \n\n", "v20.1.0"},
        {"\n \n\t\n", std::nullopt},
        {"", std::nullopt},
        {"\r\n10.2.4\r\n", "10.2.4"},
        {"last line without end", "last line without end"},
        {"a\nb\n", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_nonempty_line(c.text), c.line) << c.text;
}

TEST(ProbeToolVersionTest, ReadsTheFirstLineOfASuccessfulRun) {
    StubPath stubs;
    // Standard error is not read; the telemetry switch is set for the tool.
    fs::path tool = stubs.add("tool", "* * stderr ruido\\n\n* * stdout \\n   v20.1.0  \\n\n* * stdout otra\\n\n");
    // The output starts with a blank line and then "   v20.1.0  ", so the result shows both that
    // blank lines are skipped and that the line is trimmed; the later "otra" line is ignored.
    EXPECT_EQ(probe_tool_version(platform::utf8_of(tool)), "v20.1.0");
    stubs.add("tool", "* * stdout telemetry\\n\n");
    EXPECT_EQ(probe_tool_version(platform::utf8_of(tool)), "telemetry");
    const auto calls = stubs.agent().calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(std::vector<std::string>(call.argv.begin() + 1, call.argv.end()),
                  std::vector<std::string>{"--version"});
        EXPECT_EQ(call.env, (std::map<std::string, std::string>{{"OPENSPEC_TELEMETRY", "0"}}));
    }
}

TEST(ProbeToolVersionTest, FailuresGiveNothing) {
    StubPath stubs;
    // A version on stdout does not count when the tool then exits with 1: a successful exit is
    // required.
    fs::path tool = stubs.add("tool", "* * stdout v20.1.0\\n\n* * exit 1\n");
    EXPECT_EQ(probe_tool_version(platform::utf8_of(tool)), std::nullopt);
    // Output bytes that are not valid UTF-8 give nothing rather than a mangled version.
    stubs.add("tool", "* * stdout \\377\\376\\n\n");
    EXPECT_EQ(probe_tool_version(platform::utf8_of(tool)), std::nullopt);
    stubs.add("tool", "* * stdout \\n\\n\n");
    EXPECT_EQ(probe_tool_version(platform::utf8_of(tool)), std::nullopt);
    // All three runs really happened, so these failures come from handling the output, not from a
    // tool that never started.
    EXPECT_EQ(stubs.runs().size(), 3u) << "each tool ran";

    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_tool_version(platform::utf8_of(tool.parent_path() / "missing")), std::nullopt);
    EXPECT_EQ(probe_tool_version("zorv-no-such-program-anywhere"), std::nullopt);
    // A missing path and an unknown name fail at once; together they must take under 2 s, far less
    // than any wait for a hanging tool.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

TEST(ProbeToolVersionTest, AHangingToolIsKilledAtTheLimit) {
    StubPath stubs;
    // The version line is printed before the 30 s sleep, yet the probe still gives nothing, so
    // output from a tool killed at the limit is never used.
    fs::path tool = stubs.add("tool", "* * stdout v1.0.0\\n\n* * sleep 30\n");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_tool_version(platform::utf8_of(tool), 300ms), std::nullopt);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 300ms);
    // At least 300 ms shows the probe waited out its limit; under 5 s shows it killed the tool
    // instead of waiting the 30 s.
    EXPECT_LT(took, 5s);
}

// Only a string "version" member of a top-level object counts; trailing white space is accepted,
// but trailing text, a byte order mark, invalid UTF-8, a number or an array give no version. The
// other fields are filled in even then.
TEST(PackageVersionTest, VersionOnlyFromAStringMember) {
    TempDir tmp;
    struct Case {
        const char* json;  // nullptr: no package.json
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {R"({"name": "vitepress", "version": "1.6.4"})"
         "\n  \n",
         "1.6.4"},
        {R"({"version": 164})", std::nullopt},
        {R"(["1.6.4"])", std::nullopt},
        {R"({"version": "1.6.4"} trailing)", std::nullopt},
        {"\xEF\xBB\xBF{\"version\": \"1.6.4\"}", std::nullopt},
        {"{\"version\": \"1.6.4\xFF\"}", std::nullopt},
        {nullptr, std::nullopt},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path dir = tmp.path() / std::to_string(i++);
        fs::create_directories(dir);
        if (c.json) write_text(dir / "package.json", c.json);
        auto install = package_version(VitePressSource::Global, dir, tmp.path());
        EXPECT_EQ(install.version, c.version) << (c.json ? c.json : "(none)");
        EXPECT_EQ(install.package_dir, dir);
        EXPECT_EQ(install.link_target, tmp.path());
        EXPECT_EQ(install.source, VitePressSource::Global);
    }
}

// A "bin" string, or bin.vitepress, is used only when it is relative and stays inside the package.
// Absolute paths, paths that climb out ("a/../../b.js" included), empty or non-string values,
// another key and unparsable JSON all fall back to bin/vitepress.js.
TEST(VitePressScriptTest, BinChoice) {
    TempDir tmp;
    struct Case {
        const char* json;
        const char* script;
    };
    const Case cases[] = {
        {R"({"bin": "./cli.js"})", "./cli.js"},
        {R"({"bin": {"vitepress": "dist/node/cli.js"}})", "dist/node/cli.js"},
        {R"({"bin": {"vitepress": "../outside.js"}})", "bin/vitepress.js"},
        {R"({"bin": {"vitepress": "/usr/bin/evil.js"}})", "bin/vitepress.js"},
        {R"({"bin": "a/../../b.js"})", "bin/vitepress.js"},
        {R"({"bin": ""})", "bin/vitepress.js"},
        {R"({"bin": {"other": "x.js"}})", "bin/vitepress.js"},
        {R"({"bin": 3})", "bin/vitepress.js"},
        {"not json", "bin/vitepress.js"},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path dir = tmp.path() / std::to_string(i++);
        make_package(dir, c.json);
        EXPECT_EQ(vitepress_script(dir), dir / c.script) << c.json;
    }
}

TEST(ExitStatusTextTest, DecimalOrHex) {
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    EXPECT_EQ(exit_status_text(130), "exit code: 130");
    // Negative codes are printed as their unsigned 32-bit value in hex: 4294967296 - 1073741510 =
    // 3221225786 = 0xc000013a.
    EXPECT_EQ(exit_status_text(-1073741510), "exit code: 0xc000013a");
}

class LocateTest : public ::testing::Test {
protected:
    // Set before fixture.open(), so the opened project already knows its docs folder.
    LocateTest() { fixture.config.paths.docs = "docs"; }

    fs::path shared_modules() const { return fixture.tmp() / "cfg" / "vitepress" / "node_modules"; }
    // npm on PATH printing `root` for `npm root -g`.
    void npm_root(const std::string& output, int code = 0) const {
        // printed_as_is turns the text into plan syntax, so `npm root -g` prints it byte for byte
        // and then exits with `code`.
        stubs.add("npm", "* * stdout " + printed_as_is(output) + "\n* * exit " + std::to_string(code) + "\n");
    }

    testing::ProjectFixture fixture;
    StubPath stubs;
};

// The project's own node_modules copy is looked at before the shared one; a Local copy needs no
// link, so its link_target is empty, while a Shared copy links to the shared node_modules folder.
TEST_F(LocateTest, ProjectCopyWinsOverTheSharedOne) {
    auto project = fixture.open();
    make_package(shared_modules() / "vitepress", R"({"version": "1.6.4"})");
    make_package(fixture.root / "node_modules" / "vitepress", R"({"version": "1.5.0"})");
    auto found = locate_vitepress(&project);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, VitePressSource::Local);
    EXPECT_EQ(found->package_dir, project.root / "node_modules" / "vitepress");
    EXPECT_EQ(found->link_target, std::nullopt);
    EXPECT_EQ(found->version, "1.5.0");

    // Without a project only the shared one counts.
    found = locate_vitepress(nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, VitePressSource::Shared);
    EXPECT_EQ(found->package_dir, shared_modules() / "vitepress");
    EXPECT_EQ(found->link_target, shared_modules());
    EXPECT_EQ(found->version, "1.6.4");
}

// A copy under docs/node_modules counts as Local, except when that folder is a link to the shared
// node_modules, which is then reported as Shared.
TEST_F(LocateTest, DocsFolderCopyIsLocalUnlessItIsOurLink) {
    auto project = fixture.open();
    make_package(fixture.root / "docs" / "node_modules" / "vitepress", R"({"version": "1.0.0"})");
    auto found = locate_vitepress(&project);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, VitePressSource::Local);
    EXPECT_EQ(found->package_dir, project.root / "docs" / "node_modules" / "vitepress");

    // The link an earlier run made to the shared installation.
    fs::remove_all(fixture.root / "docs" / "node_modules");
    make_package(shared_modules() / "vitepress", R"({"version": "1.6.4"})");
    if (!testing::make_directory_symlink(shared_modules(), fixture.root / "docs" / "node_modules"))
        GTEST_SKIP() << testing::kNoSymlinks;
    found = locate_vitepress(&project);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, VitePressSource::Shared);
}

TEST_F(LocateTest, APackageJsonFolderDoesNotCount) {
    auto project = fixture.open();
    // Folders named package.json are not packages. With npm also printing nothing, no place is
    // left to find VitePress in.
    fs::create_directories(fixture.root / "node_modules" / "vitepress" / "package.json");
    fs::create_directories(shared_modules() / "vitepress" / "package.json");
    npm_root("");
    EXPECT_EQ(locate_vitepress(&project), std::nullopt);
}

// The global package lives under the folder npm prints for `npm root -g`, and that folder is the
// link_target.
TEST_F(LocateTest, GlobalInstallation) {
    auto project = fixture.open();
    TempDir global;
    make_package(global.path() / "vitepress", R"({"version": "1.6.3"})");
    // Trailing white space of npm's answer is trimmed.
    npm_root(global.path().string() + "  \n");
    auto found = locate_vitepress(&project);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, VitePressSource::Global);
    EXPECT_EQ(found->package_dir, global.path() / "vitepress");
    EXPECT_EQ(found->link_target, global.path());
    EXPECT_EQ(found->version, "1.6.3");

    // With its own vue, the package's node_modules is what the docs must see.
    fs::create_directories(global.path() / "vitepress" / "node_modules" / "vue");
    found = locate_vitepress(&project);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->link_target, global.path() / "vitepress" / "node_modules");
}

TEST_F(LocateTest, NoGlobalInstallation) {
    auto project = fixture.open();
    TempDir global;
    make_package(global.path() / "vitepress", R"({"version": "1.6.3"})");
    // A valid path is still ignored when npm exits with 1; a whitespace-only answer and npm
    // missing from PATH give nothing as well.
    npm_root(global.path().string(), 1);
    EXPECT_EQ(locate_vitepress(&project), std::nullopt);
    npm_root("   \n");
    EXPECT_EQ(locate_vitepress(&project), std::nullopt);
    stubs.remove("npm");
    EXPECT_EQ(locate_vitepress(&project), std::nullopt);
}

class LinkTest : public ::testing::Test {
protected:
    LinkTest() {
        fixture.config.paths.docs = "docs";
        // The project is opened only after docs is set; target and docs exist before each test, so
        // every test starts from a missing link.
        project = fixture.open();
        fs::create_directories(target);
        fs::create_directories(docs);
    }
    fs::path link() const { return docs / "node_modules"; }
    // Whether this system makes folder links (wine 8 reports success and
    // makes none).
    bool links_made() const {
        const fs::path probe = fixture.tmp() / "probe-link";
        const bool made = testing::make_directory_symlink(target, probe);
        // remove_link removes only the link, never the folder it points to.
        if (made) platform::remove_link(probe);
        return made;
    }
    bool is_link(const fs::path& path) const {
        // no_follow makes a link be reported as a link, not as the folder it points to.
        return platform::file_status_or_missing(path, platform::Links::no_follow).is_link();
    }

    testing::ProjectFixture fixture;
    project::Project project;
    fs::path target = fixture.tmp() / "shared" / "node_modules";
    fs::path docs = fixture.root / "docs";
};

TEST_F(LinkTest, LinkStates) {
    if (!links_made()) GTEST_SKIP() << testing::kNoSymlinks;
    // Nothing there: created, and .gitignore learns about it.
    link_docs_node_modules(project, target);
    ASSERT_TRUE(is_link(link()));
    EXPECT_EQ(platform::read_link(link()), target);
    // The first link also creates docs/.gitignore holding just the ignore line.
    EXPECT_EQ(read_text(docs / ".gitignore"), "node_modules\n");

    // Already pointing there (also when written differently): left in place.
    fs::remove(link());
    // The target is written with a trailing "/./", so "already there" is decided on the path the
    // link names, not on its exact text; an unchanged file_identity shows the link was not remade.
    if (!testing::make_directory_symlink(target.string() + "/./", link())) GTEST_SKIP() << testing::kNoSymlinks;
    const auto before = testing::file_identity(link());
    link_docs_node_modules(project, target);
    EXPECT_EQ(testing::file_identity(link()), before);

    // Pointing elsewhere, or nowhere: replaced; the old target is untouched.
    fs::path other = fixture.tmp() / "other";
    write_text(other / "keep.txt", "x");
    // Both a link to a real folder and a link to a path that does not exist ("gone") are replaced.
    for (const fs::path& old : {other, fixture.tmp() / "gone"}) {
        fs::remove(link());
        if (!testing::make_directory_symlink(old, link())) GTEST_SKIP() << testing::kNoSymlinks;
        link_docs_node_modules(project, target);
        EXPECT_EQ(platform::read_link(link()), target);
    }
    // keep.txt surviving shows that replacing the link never deletes through it into the old
    // target.
    EXPECT_EQ(read_text(other / "keep.txt"), "x");
}

TEST_F(LinkTest, AnythingButALinkIsRefusedAndKept) {
    write_text(link() / "mine.txt", "propio");
    try {
        link_docs_node_modules(project, target);
        FAIL() << "expected a refusal";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(),
                  link().string() + " existe y no es un enlace de velmora-doc; elimínalo o instala vitepress ahí");
    }
    EXPECT_EQ(read_text(link() / "mine.txt"), "propio");
    // No .gitignore appears, so the refusal comes before .gitignore is touched.
    EXPECT_FALSE(fs::exists(docs / ".gitignore"));

    fs::remove_all(link());
    // A plain file in the link's place is refused too, and its text is kept.
    write_text(link(), "archivo");
    EXPECT_THROW(link_docs_node_modules(project, target), platform::Error);
    EXPECT_EQ(read_text(link()), "archivo");
}

TEST_F(LinkTest, LinkThatCannotBeMadeNamesBothEnds) {
    if (!links_made()) GTEST_SKIP() << testing::kNoSymlinks;
    // With docs gone, there is no folder to put the link in, so making it fails.
    fs::remove_all(docs);
    try {
        link_docs_node_modules(project, target);
        FAIL() << "expected an error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.message(),
                  "no se pudo enlazar " + link().string() + " → " + target.string() +
                      "; en Windows activa el modo desarrollador o instala vitepress en el proyecto (npm i "
                      "-D vitepress)");
        // The chain holds the tool's own message, then the system's error beneath it.
        ASSERT_EQ(e.chain().size(), 2u);
        // The system's error for a missing folder (ERROR_PATH_NOT_FOUND, 3, on Windows).
        EXPECT_EQ(e.chain()[1], platform::current_os() == platform::OsKind::Windows
                                    ? platform::IoError(3).message()
                                    : "No such file or directory (os error 2)");
    }
}

// The line is appended only when no line reads "node_modules" once trailing spaces and "\r" are
// dropped. A file without a final newline gets one first, and a missing or empty file ends up
// holding just the line.
TEST_F(LinkTest, GitignoreCases) {
    struct Case {
        const char* before;  // nullptr: no file
        const char* after;
    };
    // clang-format off
    const Case cases[] = {
        {nullptr,                         "node_modules\n"},
        {"",                              "node_modules\n"},
        {"node_modules  \n",              "node_modules  \n"},
        {"dist\r\nnode_modules\r\n",      "dist\r\nnode_modules\r\n"},
        {"dist\n.cache",                  "dist\n.cache\nnode_modules\n"},
        {"dist\n",                        "dist\nnode_modules\n"},
        // An earlier version's line matches folders only, not the link.
        {"node_modules/\n",               "node_modules/\nnode_modules\n"},
        {"# mío\n*.log\nnode_modules/",   "# mío\n*.log\nnode_modules/\nnode_modules\n"},
        // Git reads leading white space as part of the pattern.
        {"  node_modules\n",              "  node_modules\nnode_modules\n"},
    };
    // clang-format on
    fs::path file = docs / ".gitignore";
    for (const auto& c : cases) {
        // Each case starts from its own "before", with no file left over from the previous case.
        fs::remove(file);
        if (c.before) write_text(file, c.before);
        ensure_gitignore_node_modules(project);
        EXPECT_EQ(read_text(file), c.after) << (c.before ? c.before : "(none)");
    }
}

TEST_F(LinkTest, GitignoreThatIsNotUtf8OrALinkIsLeftAlone) {
    fs::path file = docs / ".gitignore";
    write_text(file, "dist\n\xFF\xFE\n");
    ::testing::internal::CaptureStderr();
    ensure_gitignore_node_modules(project);
    // The warning names the file by its path inside the project, and the file stays byte for byte
    // as it was.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "aviso: se omite docs/.gitignore: no es UTF-8 válido\n");
    EXPECT_EQ(read_text(file), "dist\n\xFF\xFE\n");

    // Never written through a link.
    fs::remove(file);
    fs::path elsewhere = fixture.tmp() / "elsewhere";
    write_text(elsewhere, "x\n");
    // When .gitignore is a link to a file elsewhere, that file stays unchanged and only a warning
    // is printed.
    if (!testing::make_symlink(elsewhere, file)) GTEST_SKIP() << testing::kNoSymlinks;
    ::testing::internal::CaptureStderr();
    ensure_gitignore_node_modules(project);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("aviso: se omite docs/.gitignore"), std::string::npos);
    EXPECT_EQ(read_text(elsewhere), "x\n");
}

// A relative path is made absolute against the current folder ("-report.html" shows the opener
// never receives the bare name), and a URL is passed on unchanged, space included. A failing or
// missing opener only prints a hint naming the original target.
TEST(OpenInBrowserTest, PathsBecomeAbsoluteAndFailuresOnlyHint) {
    TempDir tmp;
    StubPath stubs;
    // The opener: the command interpreter's "start" on Windows, with an empty
    // window title before the target.
    const bool windows = platform::current_os() == platform::OsKind::Windows;
    const std::string opener = windows ? "cmd" : "xdg-open";
    const std::vector<std::string> before =
        windows ? std::vector<std::string>{"/C", "start", ""} : std::vector<std::string>{};
    auto opened = [&](const std::string& target) {
        std::vector<std::string> args = before;
        args.push_back(target);
        return args;
    };
    // An empty plan makes the opener succeed with no output, so no hint may appear.
    stubs.add(opener, "");
    fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    ::testing::internal::CaptureStderr();
    open_in_browser("-report.html");
    open_in_browser("http://localhost:5173/a b");
    // The old folder is restored right after the calls and before any expectation is checked.
    fs::current_path(cwd);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stubs.runs(),
              (std::vector<std::vector<std::string>>{opened(platform::utf8_of(tmp.path() / "-report.html")),
                                                     opened("http://localhost:5173/a b")}));

    // Once with an opener that exits with 4 and once with no opener at all: each prints the same
    // hint once, and neither throws.
    stubs.add(opener, "* * exit 4\n");
    ::testing::internal::CaptureStderr();
    open_in_browser("/tmp/r.html");
    stubs.remove(opener);
    open_in_browser("/tmp/r.html");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ábrelo manualmente: /tmp/r.html\nábrelo manualmente: /tmp/r.html\n");
}

}  // namespace
}  // namespace zorv::site
