// A cited source that another program holds open without sharing it, as
// virus scanners and sync clients do: sync names it and leaves it, its
// stored hash and its notes alone; check says it could not read it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/path_text.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Holds `path` open for reading with no sharing until destroyed.
class HeldFile {
public:
    explicit HeldFile(const fs::path& path) {
        fs::path whole = path;
        whole.make_preferred();
        const std::wstring name = L"\\\\?\\" + whole.wstring();
        handle_ = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST(UnreadableSourceWindowsEndToEnd, ALockedSourceIsNotDeleted) {
    Sandbox sb;
    make_project(sb.repo, "7a7a7a7c-0000-4000-8000-000000000000", "Bloqueo");
    const std::string source = "src/" + std::string(130, 'x') + "/" + std::string(110, 'y') + "/año_módulo.py";
    const fs::path file = sb.repo / platform::path_from_utf8(source);
    write_text(file, "uno\ndos\ntres\n");
    ASSERT_GT(platform::utf8_of(file).size(), 260u);
    write_text(sb.repo / "knowledge/modules/app.md",
               "---\nid: app\ntype: module\nstatus: draft\nsources: [\"" + source + ":1-2\"]\n---\nTexto.\n");
    ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
    fs::path area;
    for (const auto& entry : fs::directory_iterator(sb.config / "projects")) area = entry.path();
    const std::string state_before = read_text(area / "state.json");
    const std::string note_before = read_text(sb.repo / "knowledge/modules/app.md");

    HeldFile held(file);
    ASSERT_TRUE(held.held());
    const std::string reason = platform::IoError(ERROR_SHARING_VIOLATION).message();

    auto sync = sb.zorv({"sync"});
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    EXPECT_EQ(sync.err, "aviso: no se pudo leer " + source + ": " + reason + "\n");
    EXPECT_EQ(sync.out, "sync: sin cambios detectados\n");
    EXPECT_EQ(read_text(sb.repo / "knowledge/modules/app.md"), note_before);
    EXPECT_EQ(read_text(area / "state.json"), state_before);

    auto check = sb.zorv({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "check: 0 errores, 1 avisos\n");
    EXPECT_TRUE(contains(check.err, "no se pudo leer la evidencia " + source + ":1-2: " + reason)) << check.err;

    // Let go and changed: the kept hash shows the change.
    held.release();
    write_text(file, "uno\ndos\ntres\ncuatro\n");
    auto changed = sb.zorv({"sync"});
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(changed.out, "sync: 1 fuentes cambiadas\n  - " + source + "\n  stale: knowledge/modules/app.md\n");
}

}  // namespace
}  // namespace zorv::testing
