/*
 * Runs area_is_orphaned over a table of cases, each in a fresh numbered area folder, writing the
 * workspace record and the inventory only when the case gives them and comparing the answer with
 * the expected orphaned flag.
 */
#include "project/area_prune.hpp"

#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The area may go only when no folder it could belong to is left.
TEST(AreaIsOrphaned, KeepsAnAreaAFolderStillUses) {
    TempDir tmp;
    // A non-ASCII folder name checks that the UTF-8 text of a path leads back to the same folder.
    const fs::path alive = tmp.path() / "proyecto-ñandú";
    fs::create_directories(alive);
    const std::string alive_text = platform::utf8_of(alive);
    const std::string gone_text = platform::utf8_of(tmp.path() / "borrado");
    const std::string file_text = platform::utf8_of(tmp.path() / "archivo");
    // A file stands where a folder might: a path naming it does not count as a living project
    // folder.
    write_text(tmp.path() / "archivo", "x");

    struct Case {
        const char* name;
        std::string entry_path;
        std::optional<std::string> record;     // workspace.json
        std::optional<std::string> inventory;  // inventory.json
        bool orphaned;
    };
    // A root as the inside of a JSON string (a Windows path's backslashes escaped).
    auto json_text = [](const std::string& root) {
        // Each backslash and quote gets a backslash before it, so a root C:\a is written C:\\a
        // inside the JSON string.
        std::string out;
        for (char ch : root) {
            if (ch == '\\' || ch == '"') out += '\\';
            out += ch;
        }
        return out;
    };
    auto record = [&](const std::string& root) {
        return "{\"project_id\": \"1a2b\", \"project_roots\": [\"" + json_text(root) + "\"]}";
    };
    auto inventory = [&](const std::string& root) { return "{\"project_root\": \"" + json_text(root) + "\"}"; };
    // A record that exists but cannot be parsed keeps the area, while an unreadable inventory, or
    // a root that is not a string, counts as naming no root.
    const Case cases[] = {
        {"nothing left", gone_text, std::nullopt, std::nullopt, true},
        {"the entry's folder is back", alive_text, std::nullopt, std::nullopt, false},
        {"an empty entry path", "", std::nullopt, std::nullopt, true},
        {"the entry names a file", file_text, std::nullopt, std::nullopt, true},
        {"a recorded root exists", gone_text, record(alive_text), std::nullopt, false},
        {"no recorded root exists", gone_text, record(gone_text), std::nullopt, true},
        {"a record that cannot be read", gone_text, std::string("{ roto"), std::nullopt, false},
        {"the inventory's root exists", gone_text, std::nullopt, inventory(alive_text), false},
        {"the inventory's root is gone", gone_text, record(gone_text), inventory(gone_text), true},
        {"an inventory that cannot be read", gone_text, std::nullopt, std::string("[1,"), true},
        {"an inventory root that is no text", gone_text, std::nullopt, std::string("{\"project_root\": 3}"), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // n counts the cases, so each gets its own area and no file from an earlier case is seen.
        const fs::path area = tmp.path() / "areas" / std::to_string(n++);
        fs::create_directories(area);
        if (c.record) write_text(area / "workspace.json", *c.record);
        if (c.inventory) write_text(area / "inventory.json", *c.inventory);
        RegistryEntry entry;
        entry.id = "1a2b";
        entry.path = c.entry_path;
        EXPECT_EQ(area_is_orphaned(area, entry), c.orphaned) << c.name;
    }
}

}  // namespace
}  // namespace zorv::project
