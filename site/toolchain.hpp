#pragma once
// Node.js, npm and VitePress: version probes, finding an installed VitePress
// (in the project, in the shared per-user installation, in npm's global
// folder), running it on the docs folder, and opening a file in the browser.
//
// Every outside program starts through platform::run_process, in its own
// process group; Ctrl-C (SIGINT, SIGTERM, SIGHUP) reaching us while one runs
// is passed on to it and ends the command with platform::Interrupted.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/project.hpp"
#include "site/site_sync.hpp"

namespace zorv::site {

// npm's program name, looked up on PATH. On Windows npm is a batch script,
// "npm.cmd", always started by that full name (a bare name stands for an
// executable there).
std::string npm_program();
// The oldest Node.js major version VitePress runs on.
inline constexpr std::uint32_t kMinNodeMajor = 18;
// How long a version probe may run before it is killed.
inline constexpr std::chrono::milliseconds kProbeLimit{10000};

// Where a VitePress installation was found.
enum class VitePressSource { Local, Shared, Global };

// The label of a source in the log: "proyecto", "compartida", "global".
std::string_view source_label(VitePressSource source);

struct VitePressInstall {
    // The `vitepress` package folder (the one holding its package.json).
    std::filesystem::path package_dir;
    // What the docs folder's node_modules must point to; absent for Local.
    std::optional<std::filesystem::path> link_target;
    // The "version" string of the package's package.json, when readable.
    std::optional<std::string> version;
    VitePressSource source = VitePressSource::Local;
};

// Runs `program --version` (OPENSPEC_TELEMETRY=0, input empty, errors
// discarded, polled every 25 ms, killed once `limit` has passed) and returns
// the first non-blank line of its output, trimmed. Nothing when it cannot
// start, hangs, exits with a code other than 0 or prints no UTF-8 text.
std::optional<std::string> probe_tool_version(const std::string& program,
                                              std::chrono::milliseconds limit = kProbeLimit);

// The first line of `text` (lines end at "\n", a "\r" before it dropped) that
// is not blank, with white space trimmed from both ends.
std::optional<std::string> first_nonempty_line(std::string_view text);

// The major number of a version text: leading "v"s dropped, the text up to the
// first ".", read as an unsigned 32-bit decimal with an optional "+".
std::optional<std::uint32_t> parse_major_version(std::string_view version);

// Finds VitePress: with a project, in its root's node_modules, then in the
// docs folder's node_modules unless that is a link; then in the shared
// installation; then in npm's global folder (`npm root -g`). Never fails.
std::optional<VitePressInstall> locate_vitepress(const project::Project* project);

// The installation at `package_dir`, its version read from its package.json.
VitePressInstall package_version(VitePressSource source, const std::filesystem::path& package_dir,
                                 std::optional<std::filesystem::path> link_target);

// The parsed package.json of `folder`, when it is a regular file holding one
// valid JSON value (white space may follow it).
std::optional<nlohmann::json> read_package_json(const std::filesystem::path& folder);

// The script VitePress is started with: its package.json's "bin" (a string, or
// the "vitepress" member of an object) when that is a plain relative path
// without "..", else "bin/vitepress.js"; joined to `package_dir`.
std::filesystem::path vitepress_script(const std::filesystem::path& package_dir);

// The shared installation's folder: "vitepress" in the per-user folder.
// Throws when the per-user folder cannot be determined.
std::filesystem::path shared_vitepress_dir();

// "exit code: N" (hexadecimal with "0x" when the code's highest bit is set).
std::string exit_status_text(int code);

// Locates VitePress, links the docs folder's node_modules to it when needed
// and runs `node <script> <mode> <docs folder> <extra...>` in the project
// root with our terminal, until it exits. Throws platform::Error with the
// Spanish message of each failure; platform::Interrupted when stopped by a
// signal.
void run_vitepress(const project::Project& project, std::string_view mode, const std::vector<std::string>& extra);

// A note published as plain text because VitePress cannot build its page.
struct PlainTextNote {
    std::string note;    // the note or spec, relative to the project root
    std::string reason;  // what VitePress or Vue says
};

// `vitepress build` of the site whose pages written by the program are
// those of `report`: its copies (each page below the docs folder, "/"
// between its names, with the note or spec it was copied from) and its
// status pages (with the text each was made of). The pages known to fail
// from earlier builds are published as plain text first (PageVerdicts;
// those whose text changed, or whose fault depended on other files, after
// checking them again). When the build fails, those pages that VitePress
// cannot build are looked for (find_failing_pages; the pages that changed
// since they last built first, the others only when none of those is at
// fault), each replaced by its note's, spec's or text's as plain text with a
// notice naming it and the reason on stderr (a page failing for its name
// only gets a notice: under that name its text would fail too), and the
// site is built again; at most three times. When the check finds none, the
// pages the build fails on are found by building the site with some of
// them as plain text (a search in halves; the pages found are published
// the same way). A build that printed an error counts as failed although
// VitePress ends it well: VitePress goes on when a page fails to render and
// publishes it empty or as "not found", printing only the error. What was
// learnt is stored for the next build. Returns the notes and pages
// published as plain text. A build that still fails, or that fails with no
// such page, throws the error run_vitepress throws. A failed build of a
// site holding pages of the user's that VitePress cannot build for their
// names (pages_named_unbuildable, pages_named_too_long) throws at once,
// naming them and why, with that error as its first line.
std::vector<PlainTextNote> build_site(const project::Project& project, const SiteSyncReport& report);

// `vitepress dev <extra...>` of the site whose pages written by the program
// are those of `report`, after publishing as plain text the pages earlier
// builds found VitePress cannot build (as build_site does before building).
// Throws as run_vitepress.
void serve_site(const project::Project& project, const SiteSyncReport& report, const std::vector<std::string>& extra);

// Makes the docs folder's node_modules a symbolic link to `link_target`: an
// existing link elsewhere is replaced (unlink), anything that is not a link
// is refused and left alone. Then makes sure docs/.gitignore ignores it.
void link_docs_node_modules(const project::Project& project, const std::filesystem::path& link_target);

// Adds the line "node_modules" to the docs folder's .gitignore unless a line
// already says so; it matches the link as well as a folder, so a file of an
// earlier version that holds only "node_modules/" gets it too. A .gitignore
// that is not UTF-8 is left alone with a notice.
void ensure_gitignore_node_modules(const project::Project& project);

// Opens a file (as an absolute path) or an address with `xdg-open` (on
// Windows `cmd /C start "" <target>`, never with a target the interpreter
// would read as more than a name), its streams on the null device, and waits
// for it; when it cannot start or exits with a
// code other than 0, prints "ábrelo manualmente: <target>" on stderr. Never
// fails.
void open_in_browser(const std::string& target);

}  // namespace zorv::site
