// Files and folders whose names Windows keeps for a device ("con.md", "aux")
// or drops from a path (a folder ending in a space): no command can read them
// by their path, so every command leaves them out the same way, with a
// warning that names each. They are made through the "\\?\" form of a path,
// which the system takes as it is.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"
#include "project/config.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

std::wstring verbatim_form(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).make_preferred().native(); }

bool exists_verbatim(const fs::path& path) {
    return ::GetFileAttributesW(verbatim_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string reserved_test_note(const std::string& id) {
    return "---\nid: " + id + "\ntype: module\ntitle: \"" + id +
           "\"\nstatus: draft\nconfidence: medium\nsources: []\nupdated: 2026-01-01\n---\n\n# " + id + "\n\nTexto.\n";
}

std::string skipped_warning(const fs::path& path) {
    return "aviso: se omite " + platform::utf8_of(path) + ": Windows no admite ese nombre\n";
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
    // What was made through the "\\?\" form goes the same way, last first:
    // removed by its ordinary path, a device name would reach the device.
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            const std::wstring path = verbatim_form(it->first);
            if (it->second) {
                ::RemoveDirectoryW(path.c_str());
            } else {
                ::DeleteFileW(path.c_str());
            }
        }
    }

    // Creates the folder `path` (its parent exists), whatever its name.
    void make_folder_verbatim(const fs::path& path) {
        ASSERT_TRUE(::CreateDirectoryW(verbatim_form(path).c_str(), nullptr)) << platform::utf8_of(path);
        made_.emplace_back(path, true);
    }

    // Writes `text` to the file `path` (its folder exists), whatever its name.
    void write_verbatim(const fs::path& path, const std::string& text) {
        HANDLE file = ::CreateFileW(verbatim_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << platform::utf8_of(path);
        made_.emplace_back(path, false);
        DWORD written = 0;
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(file);
    }

    Sandbox sb;

private:
    std::vector<std::pair<fs::path, bool>> made_;  // path, whether a folder
};

TEST_F(ReservedNamesEndToEnd, NotesNamedLikeDevicesAreLeftOutAndNamedByEveryCommand) {
    const fs::path modules = sb.repo / "knowledge" / platform::path_from_utf8("módulos");
    write_text(modules / "auth.md", reserved_test_note("auth"));
    write_text(sb.repo / "docs" / ".vitepress" / "config.mts", "export default {}\n");
    ASSERT_FALSE(HasFatalFailure());
    write_verbatim(modules / "con.md", reserved_test_note("con"));
    make_folder_verbatim(sb.repo / "knowledge" / "aux");
    write_verbatim(sb.repo / "knowledge" / "aux" / "nota.md", reserved_test_note("nota"));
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

}  // namespace
}  // namespace zorv::testing
