// A cited source that is there but cannot be read (its permission bits deny
// it): sync names it and leaves it, its stored hash and its notes alone;
// check says it could not read it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// What root's own run drops so that permission bits bind it.
const std::vector<std::string> kWithoutOverride = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};

class UnreadableSourceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        make_project(sb.repo, "7a7a7a7b-0000-4000-8000-000000000000", "Ilegible");
        write_text(source(), "uno\ndos\ntres\n");
        write_text(sb.repo / "knowledge/modules/app.md",
                   "---\nid: app\ntype: module\nstatus: draft\nsources: [src/app.py:1-2]\n---\nTexto.\n");
        write_text(sb.repo / "knowledge/features/uso.md",
                   "---\nid: uso\ntype: feature\nstatus: draft\nsources: [src/app.py]\n---\nTexto.\n");
    }

    fs::path source() const { return sb.repo / "src/app.py"; }
    fs::path state_file() const {
        fs::path area;
        for (const auto& entry : fs::directory_iterator(sb.config / "projects")) area = entry.path();
        return area / "state.json";
    }

    // Runs zorv so that permission bits bind it: as this user, or, for root
    // (which reads a file of mode 000), as root without the capabilities
    // that let it read past them. Skips where that cannot be had.
    RunResult bound(const std::vector<std::string>& args) const {
        if (::geteuid() != 0) return sb.zorv(args);
        std::vector<std::string> argv = kWithoutOverride;
        argv.push_back(zorv_binary().string());
        argv.insert(argv.end(), args.begin(), args.end());
        return sb.run(argv);
    }
    // Takes every permission from the source, once it is known that the
    // runs of `bound` cannot read it then.
    void deny_source() const {
        if (::geteuid() == 0) {
            if (!program_runs("setpriv")) {
                skip_test("root reads a file of mode 000, and " + cannot_run("setpriv") +
                          " to drop the capabilities that let it");
            }
        }
        fs::permissions(source(), fs::perms::none);
        if (::geteuid() == 0) {
            std::vector<std::string> argv = kWithoutOverride;
            argv.insert(argv.end(), {"cat", source().string()});
            if (sb.run(argv).exit_code == 0) skip_test("setpriv ran, but root still reads a file of mode 000 here");
        }
    }

    Sandbox sb;
};

TEST_F(UnreadableSourceEndToEnd, SyncAndCheckTellItFromADeletedOne) {
    ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
    const std::string state_before = read_text(state_file());
    const std::string hash = nlohmann::json::parse(state_before)["file_hashes"]["src/app.py"];
    const std::string note_before = read_text(sb.repo / "knowledge/modules/app.md");
    deny_source();
    const std::string warning = "aviso: no se pudo leer src/app.py: Permission denied (os error 13)\n";

    // Neither changed nor deleted: named, its notes, hash and state kept.
    auto dry = bound({"sync", "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(dry.err, warning);
    EXPECT_EQ(dry.out, "sync: sin cambios detectados\n(dry-run: notas, tareas y estado sin modificar)\n");
    auto sync = bound({"sync"});
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    EXPECT_EQ(sync.err, warning);
    EXPECT_EQ(sync.out, "sync: sin cambios detectados\n");
    EXPECT_EQ(read_text(sb.repo / "knowledge/modules/app.md"), note_before);
    EXPECT_EQ(read_text(state_file()), state_before);

    // check cannot tell whether the range fits: a warning that says why. The
    // citation without a range needs only to find the file.
    auto check = bound({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "check: 0 errores, 1 avisos\n");
    EXPECT_TRUE(contains(check.err, "no se pudo leer la evidencia src/app.py:1-2: Permission denied (os error 13)\n"))
        << check.err;
    EXPECT_FALSE(contains(check.err, "fuera de rango")) << check.err;

    // Readable again and changed meanwhile: the kept hash shows the change.
    fs::permissions(source(), fs::perms::owner_read | fs::perms::owner_write);
    write_text(source(), "uno\ndos\ntres\ncuatro\n");
    auto changed = sb.zorv({"sync"});
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(changed.err, "");
    EXPECT_EQ(changed.out,
              "sync: 1 fuentes cambiadas\n  - src/app.py\n  stale: knowledge/features/uso.md\n"
              "  stale: knowledge/modules/app.md\n");
    EXPECT_NE(std::string(nlohmann::json::parse(read_text(state_file()))["file_hashes"]["src/app.py"]), hash);
}

}  // namespace
}  // namespace zorv::testing
