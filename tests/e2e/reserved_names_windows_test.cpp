// Files and folders whose names Windows keeps for a device ("con.md", "aux"),
// drops from a path (a folder ending in a space) or refuses inside a name
// ("q?.md", "a|b.md", a tab or a line feed in it): a listing shows them where
// another system wrote them (a volume shared with Linux, a folder that wine
// maps), yet no command can read them by their path, so every command leaves
// them out the same way, with a warning that names each, and goes on. Pages
// named like a device that a copy made on Linux left in docs/ are removed by
// the next site sync. And a note's evidence written with "\" is the file
// written with "/".
//
// Device names are made through the "\\?\" form of a path, which the system
// takes as it is. Refused names are made under wine from the Linux side of
// the sandbox, through wine's "\\?\unix\" form of the folder's Linux path;
// where that cannot be done (a real Windows) the tests that need them are
// skipped, saying so.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "tests/support/e2e.hpp"
#include "util/text_escape.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

std::wstring verbatim_form(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).make_preferred().native(); }

bool exists_verbatim(const fs::path& path) {
    return ::GetFileAttributesW(verbatim_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The "\\?\unix\..." form of `path` under wine, through which a name that
// Windows refuses reaches the Linux folder as it is; nothing on a real Windows.
std::optional<std::wstring> unix_form(const fs::path& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    // Through the generic function type, which the compiler lets a FARPROC become.
    auto unix_name = kernel ? reinterpret_cast<UnixName>(
                                  reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "wine_get_unix_file_name")))
                            : nullptr;
    if (!unix_name) return std::nullopt;
    char* name = unix_name(fs::absolute(path).make_preferred().c_str());
    if (!name) return std::nullopt;
    const fs::path linux_path = platform::path_from_utf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    std::wstring text = linux_path.native();
    for (auto& c : text) {
        if (c == L'/') c = L'\\';
    }
    return L"\\\\?\\unix" + text;
}

std::string named_test_note(const std::string& id, const std::string& sources = "") {
    return "---\nid: " + id + "\ntype: module\ntitle: \"" + id + "\"\nstatus: draft\nconfidence: medium\nsources: [" +
           sources + "]\nupdated: 2026-01-01\n---\n\n# " + id + "\n\nTexto.\n";
}

std::string skipped_warning(const fs::path& path) {
    return "aviso: se omite " + util::escape_control_chars(platform::utf8_of(path)) +
           ": Windows no admite ese nombre\n";
}

class ReservedNamesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = project::new_project_config();
        config.project.id = "de71ce00-0000-4000-8000-000000000000";
        config.project.name = "Dispositivos";
        fs::create_directories(sb.repo);
        project::save_config(config, sb.repo / "velmora-doc.toml");
    }
    // What was made goes the same way it came, last first: removed by its
    // ordinary path, a device name would reach the device, and a refused name
    // would not be found.
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (it->second) {
                ::RemoveDirectoryW(it->first.c_str());
            } else {
                ::DeleteFileW(it->first.c_str());
            }
        }
    }

    // Makes the entry `name` (UTF-8, "/" after each folder made before it)
    // below the existing folder `folder` from the Linux side, a folder or a
    // file holding `text`. False when it cannot be made (not under wine, or a
    // name that wine's Linux form cannot carry).
    bool make_refused(const fs::path& folder, const std::string& name, bool is_folder, const std::string& text = "") {
        const auto base = unix_form(folder);
        if (!base) return false;
        std::wstring path = *base + L"\\" + platform::path_from_utf8(name).native();
        for (auto& c : path) {
            if (c == L'/') c = L'\\';
        }
        if (is_folder) {
            if (!::CreateDirectoryW(path.c_str(), nullptr)) return false;
            made_.emplace_back(path, true);
            return true;
        }
        HANDLE file =
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        made_.emplace_back(path, false);
        DWORD written = 0;
        const bool wrote = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                           written == text.size();
        ::CloseHandle(file);
        return wrote;
    }

    // Writes `text` to the file `path` (its folder exists) through the "\\?\"
    // form, whatever its name.
    void write_verbatim(const fs::path& path, const std::string& text) {
        const std::wstring name = verbatim_form(path);
        HANDLE file =
            ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << platform::utf8_of(path);
        made_.emplace_back(name, false);
        DWORD written = 0;
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(file);
    }

    void make_folder_verbatim(const fs::path& path) {
        const std::wstring name = verbatim_form(path);
        ASSERT_TRUE(::CreateDirectoryW(name.c_str(), nullptr)) << platform::utf8_of(path);
        made_.emplace_back(name, true);
    }

    Sandbox sb;

private:
    std::vector<std::pair<std::wstring, bool>> made_;  // the path as made, whether a folder
};

// Each character that Windows refuses, once; "\" cannot be put into a name
// through a path at all, and ":" is taken by wine as a character (on Windows
// it names a stream of another file), so neither is made here.
const std::vector<std::string>& refused_note_names() {
    static const std::vector<std::string> names = {
        "q?.md", "st*r.md", "a|b.md", "lt<.md", "gt>.md", "dq\".md", "tab\t.md", "nl\n.md", "ctl\x01.md",
    };
    return names;
}

TEST_F(ReservedNamesEndToEnd, NotesNamedLikeDevicesAreLeftOutAndNamedByEveryCommand) {
    const fs::path modules = sb.repo / "knowledge" / platform::path_from_utf8("módulos");
    write_text(modules / "auth.md", named_test_note("auth"));
    write_text(sb.repo / "docs" / ".vitepress" / "config.mts", "export default {}\n");
    ASSERT_FALSE(HasFatalFailure());
    write_verbatim(modules / "con.md", named_test_note("con"));
    make_folder_verbatim(sb.repo / "knowledge" / "aux");
    write_verbatim(sb.repo / "knowledge" / "aux" / "nota.md", named_test_note("nota"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(exists_verbatim(modules / "con.md"));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check"}, {"graph"}, {"status"}, {"site", "sync"}}) {
        auto r = sb.zorv(args);
        EXPECT_NE(r.err.find(skipped_warning(modules / "con.md")), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(skipped_warning(sb.repo / "knowledge" / "aux")), std::string::npos)
            << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("os error"), std::string::npos) << args[0] << ": " << r.err;
        if (args[0] != "check") {
            EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        }
    }
    // The note that can be read still counts.
    auto graph = sb.zorv({"graph"});
    EXPECT_NE(graph.out.find("auth"), std::string::npos) << graph.out;
    EXPECT_EQ(graph.out.find("\"con\""), std::string::npos) << graph.out;
}

TEST_F(ReservedNamesEndToEnd, TheInventoryNamesWhatItLeavesOut) {
    write_text(sb.repo / "src" / "ok.go", "package main\n");
    make_folder_verbatim(sb.repo / "aux");
    write_verbatim(sb.repo / "aux" / "aux.go", "package aux\n");
    make_folder_verbatim(sb.repo / "carpeta ");
    write_verbatim(sb.repo / "carpeta " / "x.go", "package x\n");
    // Deep inside a path longer than the system's 260 characters.
    fs::path deep = sb.repo / "src";
    for (int i = 0; i < 12; ++i) deep /= platform::path_from_utf8("carpeta-profunda-ñandú-" + std::to_string(i));
    ASSERT_GT(deep.native().size(), 260u);
    fs::path made = sb.repo / "src";
    for (const auto& part : fs::relative(deep, sb.repo / "src")) {
        made /= part;
        make_folder_verbatim(made);
    }
    write_verbatim(deep / "nul.go", "package nul\n");
    write_verbatim(deep / "bien.go", "package bien\n");
    ASSERT_FALSE(HasFatalFailure());

    auto r = sb.zorv({"scan", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string deep_rel = platform::generic_utf8_of(fs::relative(deep, sb.repo));
    for (const std::string& left_out : {std::string("aux/"), std::string("carpeta /"), deep_rel + "/nul.go"}) {
        EXPECT_NE(r.err.find("aviso: se omite " + left_out + ": Windows no admite ese nombre\n"), std::string::npos)
            << left_out << ": " << r.err;
    }
    // The inventory, as printed, counts ok.go and bien.go only (13 bytes each).
    EXPECT_NE(r.out.find("\"total_files\": 2,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"total_bytes\": 26,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"name\": \"aux\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("carpeta "), std::string::npos) << r.out;
}

TEST_F(ReservedNamesEndToEnd, NotesWithRefusedNamesAreLeftOutAndNamedByEveryCommand) {
    const fs::path modules = sb.repo / "knowledge" / "modules";
    const fs::path findings = sb.repo / "knowledge" / "findings";
    write_text(modules / platform::path_from_utf8("autenticación.md"), named_test_note("auth"));
    write_text(sb.repo / "src" / "a.rs", "fn a() {}\n");
    write_text(findings / "f-1.md",
               "---\nid: f-1\ntype: finding\nkind: risk\ntitle: Uno\nseverity: high\nstate: open\n"
               "sources: [src/a.rs]\n---\n");
    write_text(sb.repo / "docs" / ".vitepress" / "config.mts", "export default {}\n");
    std::vector<fs::path> left_out;
    for (const auto& name : refused_note_names()) {
        if (make_refused(modules, name, false, named_test_note("x"))) left_out.push_back(modules / name);
    }
    if (make_refused(findings, "f?.md", false, "---\nid: f-2\ntype: finding\ntitle: Dos\n---\n")) {
        left_out.push_back(findings / "f?.md");
    }
    if (make_refused(sb.repo / "knowledge", "dir?", true)) {
        left_out.push_back(sb.repo / "knowledge" / "dir?");
        EXPECT_TRUE(make_refused(sb.repo / "knowledge", "dir?/dentro.md", false, named_test_note("dentro")));
    }
    // Deep below a path longer than the system's 260 characters.
    std::string deep;
    for (int i = 0; i < 12; ++i) {
        deep += (i ? "/" : "") + std::string("carpeta-profunda-ñandú-") + std::to_string(i);
        if (!make_refused(modules, deep, true)) break;
    }
    if (make_refused(modules, deep + "/q?.md", false, named_test_note("hondo"))) {
        const fs::path path = modules / platform::path_from_utf8(deep) / "q?.md";
        EXPECT_GT(platform::utf8_of(path).size(), 260u);
        left_out.push_back(path);
    }
    if (left_out.empty()) GTEST_SKIP() << "no name that Windows refuses can be made here (only under wine)";
    ASSERT_FALSE(HasFatalFailure());

    for (const std::vector<std::string>& args : {std::vector<std::string>{"check"},
                                                 {"graph"},
                                                 {"review"},
                                                 {"status"},
                                                 {"report"},
                                                 {"site", "sync"},
                                                 {"sync"},
                                                 {"scan"}}) {
        auto r = sb.zorv(args);
        const std::string command = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
        EXPECT_EQ(r.err.find("os error"), std::string::npos) << command << ": " << r.err;
        // The inventory does not read the notes: it is only to go on.
        if (command == "scan") continue;
        for (const auto& path : left_out) {
            EXPECT_NE(r.err.find(skipped_warning(path)), std::string::npos)
                << command << ": " << platform::utf8_of(path) << "\n"
                << r.err;
        }
    }
    // What can be read still counts; what cannot is in no output.
    auto graph = sb.zorv({"graph"});
    EXPECT_NE(graph.out.find("\"id\":\"modules/autenticaci\xC3\xB3n\""), std::string::npos) << graph.out;
    EXPECT_EQ(graph.out.find("dentro"), std::string::npos) << graph.out;
    EXPECT_EQ(graph.out.find("hondo"), std::string::npos) << graph.out;
    EXPECT_EQ(graph.out.find("q?"), std::string::npos) << graph.out;
    auto review = sb.zorv({"review", "--format", "json"});
    EXPECT_NE(review.out.find("\"f-1\""), std::string::npos) << review.out;
    EXPECT_EQ(review.out.find("\"f-2\""), std::string::npos) << review.out;
    EXPECT_TRUE(fs::exists(sb.repo / "docs" / "wiki" / "modules" / platform::path_from_utf8("autenticación.md")));
    // The section index lists the notes it can read only, so that check finds
    // no link that zorv wrote itself without a note behind it.
    const std::string index = read_text(modules / "index.md");
    EXPECT_NE(index.find("autenticaci\xC3\xB3n"), std::string::npos) << index;
    EXPECT_EQ(index.find("q?"), std::string::npos) << index;
    auto check = sb.zorv({"check"});
    EXPECT_EQ(check.err.find("sin destino"), std::string::npos) << check.err;
}

TEST_F(ReservedNamesEndToEnd, InitPreparesTheWholeSiteBesideSuchANote) {
    fs::remove(sb.repo / "velmora-doc.toml");
    const fs::path modules = sb.repo / "knowledge" / "modules";
    write_text(modules / "ok.md", named_test_note("ok"));
    if (!make_refused(modules, "q?.md", false, named_test_note("q"))) {
        GTEST_SKIP() << "no name that Windows refuses can be made here (only under wine)";
    }
    auto r = sb.zorv({"init", "--yes", "--agent", "manual"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(skipped_warning(modules / "q?.md")), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("sitio no preparado"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(sb.repo / "docs" / ".vitepress" / "sidebar.generated.json"));
    EXPECT_TRUE(fs::exists(sb.repo / "docs" / "wiki" / "modules" / "ok.md"));
}

// Left there by a copy made on Linux, where these names are plain names.
TEST_F(ReservedNamesEndToEnd, PagesWithDeviceNamesLeftInDocsAreRemoved) {
    write_text(sb.repo / "knowledge" / "modules" / "ok.md", named_test_note("ok"));
    write_text(sb.repo / "docs" / ".vitepress" / "config.mts", "export default {}\n");
    auto first = sb.zorv({"site", "sync"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path pages = sb.repo / "docs" / "wiki" / "modules";
    const std::vector<fs::path> left = {pages / "con.md",
                                        pages / "Aux.tar.md",
                                        pages / "nul",
                                        pages / "nota.",
                                        sb.repo / "docs" / "wiki" / "aux" / "x.md",
                                        sb.repo / "docs" / "wiki" / "aux"};
    write_verbatim(pages / "con.md", "# con\n");
    write_verbatim(pages / "Aux.tar.md", "# aux\n");
    write_verbatim(pages / "nul", "x\n");
    write_verbatim(pages / "nota.", "x\n");
    make_folder_verbatim(sb.repo / "docs" / "wiki" / "aux");
    write_verbatim(sb.repo / "docs" / "wiki" / "aux" / "x.md", "# x\n");
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& path : left) ASSERT_TRUE(exists_verbatim(path)) << platform::utf8_of(path);

    for (int run = 0; run < 2; ++run) {
        auto r = sb.zorv({"site", "sync"});
        EXPECT_EQ(r.exit_code, 0) << run << ": " << r.err;
        EXPECT_EQ(r.err.find("os error"), std::string::npos) << run << ": " << r.err;
    }
    for (const auto& path : left) EXPECT_FALSE(exists_verbatim(path)) << platform::utf8_of(path);
    EXPECT_TRUE(fs::exists(pages / "ok.md"));
}

// Left there by a copy made on Linux, where no character is refused but "/":
// every such page and folder goes, whatever it holds, and nothing else.
TEST_F(ReservedNamesEndToEnd, PagesWithRefusedNamesLeftInDocsAreRemoved) {
    write_text(sb.repo / "knowledge" / "modules" / platform::path_from_utf8("señal.md"), named_test_note("ok"));
    write_text(sb.repo / "docs" / ".vitepress" / "config.mts", "export default {}\n");
    auto first = sb.zorv({"site", "sync"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path pages = sb.repo / "docs" / "wiki" / "modules";
    // Each made from the Linux side (UTF-8, "/" after a folder made before it).
    struct Left {
        std::string name;
        bool folder;
    };
    const std::vector<Left> left = {
        {"n\"q.md", false},    {"n|q.md", false},       {"n\tq.md", false},        {"ñ?ú.md", false},
        {"n:colon.md", false}, {"d\"q", true},          {"d\"q/dentro.md", false}, {"d?q", true},
        {"d?q/sub", true},     {"d?q/sub/a.md", false}, {"hondo", true},
    };
    std::vector<std::wstring> made;
    for (const auto& entry : left) {
        if (!make_refused(pages, entry.name, entry.folder, "# x\n")) {
            GTEST_SKIP() << "no name that Windows refuses can be made here (only under wine): "
                         << util::escape_control_chars(entry.name);
        }
        made.push_back(*unix_form(pages) + L"\\" + platform::path_from_utf8(entry.name).make_preferred().native());
    }
    // Deep below a path longer than the system's 260 characters.
    std::string deep = "hondo";
    for (int i = 0; i < 12; ++i) {
        deep += "/carpeta-profunda-ñandú-" + std::to_string(i);
        ASSERT_TRUE(make_refused(pages, deep, true)) << deep;
    }
    ASSERT_TRUE(make_refused(pages, deep + "/q?.md", false, "# x\n"));
    made.push_back(*unix_form(pages) + L"\\" + platform::path_from_utf8(deep + "/q?.md").make_preferred().native());
    EXPECT_GT(platform::utf8_of(pages / platform::path_from_utf8(deep)).size(), 260u);
    for (const auto& path : made) ASSERT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    for (int run = 0; run < 2; ++run) {
        auto r = sb.zorv({"site", "sync"});
        EXPECT_EQ(r.exit_code, 0) << run << ": " << r.err;
        EXPECT_EQ(r.err.find("no se pudo borrar"), std::string::npos) << run << ": " << r.err;
        EXPECT_EQ(r.err.find("os error"), std::string::npos) << run << ": " << r.err;
    }
    for (const auto& path : made) {
        EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << platform::utf8_of(fs::path(path));
    }
    EXPECT_TRUE(fs::exists(pages / platform::path_from_utf8("señal.md")));
    EXPECT_TRUE(fs::exists(sb.repo / "knowledge" / "modules" / platform::path_from_utf8("señal.md")));
}

// A name that opens with a letter and ":" reads as a drive in a path; the
// warning still names it with its folders, as it names every other.
TEST_F(ReservedNamesEndToEnd, ANoteNamedLikeADriveIsNamedWithItsFolders) {
    const fs::path modules = sb.repo / "knowledge" / "modules";
    write_text(modules / platform::path_from_utf8("señal.md"), named_test_note("ok"));
    write_text(sb.repo / "docs" / ".vitepress" / "config.mts", "export default {}\n");
    if (!make_refused(modules, "n:colon.md", false, named_test_note("n")) || !make_refused(modules, "ñ", true) ||
        !make_refused(modules, "ñ/x:y.md", false, named_test_note("x"))) {
        GTEST_SKIP() << "no name holding \":\" can be made here (only under wine)";
    }
    // Deep below a path longer than the system's 260 characters.
    std::string deep = "hondo";
    ASSERT_TRUE(make_refused(sb.repo / "knowledge", deep, true));
    for (int i = 0; i < 12; ++i) {
        deep += "/carpeta-profunda-ñandú-" + std::to_string(i);
        ASSERT_TRUE(make_refused(sb.repo / "knowledge", deep, true)) << deep;
    }
    ASSERT_TRUE(make_refused(sb.repo / "knowledge", deep + "/d:e.md", false, named_test_note("d")));
    // Joined as text: joined as paths, the name would replace its folder.
    const std::vector<std::string> left_out = {
        platform::utf8_of(modules) + "\\n:colon.md",
        platform::utf8_of(modules) + "\\\xC3\xB1\\x:y.md",
        platform::utf8_of(sb.repo / "knowledge" / platform::path_from_utf8(deep)) + "\\d:e.md",
    };
    EXPECT_GT(left_out.back().size(), 260u);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan"}, {"check"}, {"graph"}, {"review"}, {"status"}, {"site", "sync"}}) {
        auto r = sb.zorv(args);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        // The inventory reads the notes of the section folders only, for their index.
        for (const auto& path : args[0] == "scan" ? std::vector<std::string>{left_out.front()} : left_out) {
            EXPECT_NE(r.err.find("aviso: se omite " + path + ": Windows no admite ese nombre\n"), std::string::npos)
                << args[0] << ": " << path << "\n"
                << r.err;
        }
        for (const char* bare : {"n:colon.md", "x:y.md", "d:e.md"}) {
            EXPECT_EQ(r.err.find(std::string("aviso: se omite ") + bare), std::string::npos)
                << args[0] << ": " << r.err;
        }
    }
    EXPECT_NE(read_text(modules / "index.md").find("señal"), std::string::npos);
}

TEST_F(ReservedNamesEndToEnd, EvidenceWrittenWithBackslashesIsOneSource) {
    write_text(sb.repo / "src" / "main.rs", "fn main() {}\n");
    const fs::path modules = sb.repo / "knowledge" / "modules";
    write_text(modules / "a.md", named_test_note("a", "src/main.rs"));
    write_text(modules / "b.md", named_test_note("b", "src\\main.rs"));
    write_text(modules / "c.md", named_test_note("c", "'src\\main.rs:1'"));

    auto check = sb.zorv({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    auto first = sb.zorv({"sync"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    write_text(sb.repo / "src" / "main.rs", "fn main() { println!(); }\n");
    auto second = sb.zorv({"sync"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.out.find("sync: 1 fuentes cambiadas\n  - src/main.rs\n"), std::string::npos) << second.out;
    for (const char* note : {"a", "b", "c"}) {
        EXPECT_NE(second.out.find(std::string("stale: knowledge/modules/") + note + ".md\n"), std::string::npos)
            << note << ": " << second.out;
    }
    // One code node, cited by the three notes.
    auto graph = sb.zorv({"graph"});
    ASSERT_EQ(graph.exit_code, 0) << graph.err;
    EXPECT_NE(graph.out.find("\"id\":\"code:src/main.rs\""), std::string::npos) << graph.out;
    EXPECT_EQ(graph.out.find("code:src\\\\main.rs"), std::string::npos) << graph.out;
    // The working state keeps the one key.
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(sb.config)) {
        if (entry.path().filename() == "state.json") state = read_text(entry.path());
    }
    EXPECT_NE(state.find("\"src/main.rs\""), std::string::npos) << state;
    EXPECT_EQ(state.find("src\\\\main.rs"), std::string::npos) << state;
}

}  // namespace
}  // namespace zorv::testing
