// Notes whose file names the readers of names may take otherwise: bytes that
// are not UTF-8, a backslash (an ordinary character of a name on Linux) and
// a "|" (which ends a wikilink's target). One such note beside two plain
// ones, all three citing one source, through every command that lists notes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"
#include "util/text_escape.hpp"
#include "util/url_text.hpp"
#include "util/utf8_text.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;

struct NameCase {
    std::string name;  // the note's file name without ".md"
    // Listed, linked and published; else left out with a warning.
    bool listed;
    std::string index_line;  // the line of modules/index.md that lists it (when listed)
    std::string graph_id;    // its node in the graph (when listed)
    std::string warning;     // what the commands that leave it out say (when not listed)
};

std::string note_text(std::string_view id, std::string_view title) {
    return "---\nid: " + std::string(id) + "\ntype: module\nstatus: draft\ntitle: " + std::string(title) +
           "\nsources: [src/a.py]\n---\n# " + std::string(title) + "\n\nTexto.\n";
}

TEST(NoteNamesEndToEnd, EveryCommandListsOrLeavesOutANoteByItsName) {
    // clang-format off
    const NameCase cases[] = {
        {"\xff\xfe", false, "", "",
         "aviso: se omite {root}/knowledge/modules/\\xFF\\xFE.md: el nombre no es UTF-8 válido"},
        {"back\\slash", true, "- [[modules/back\\slash|Raro]]", "modules/back\\slash", ""},
        {"pipe|x", true, "- [Raro](./pipe|x.md)", "modules/pipe|x", ""},
        {"hash#1", true, "- [Raro](./hash%231.md)", "modules/hash#1", ""},
        {"end\\", true, "- [[modules/end\\|Raro]]", "modules/end\\", ""},
        // Characters the list escapes: a wikilink would name the escape.
        {"tab\tx", true, "- [Raro](./tab%09x.md)", "modules/tab\tx", ""},
        {"nl\nx", true, "- [Raro](./nl%0Ax.md)", "modules/nl\nx", ""},
        {"ctl\x01x", true, "- [Raro](./ctl%01x.md)", "modules/ctl\x01x", ""},
        {"cero\u200Bancho", true, "- [Raro](./cero%E2%80%8Bancho.md)", "modules/cero\u200Bancho", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(util::utf8_lossy(c.name));
        Sandbox sb;
        const std::string file = c.name + ".md";
        if (!util::is_valid_utf8(file) && !paths_keep_any_bytes()) continue;  // no path names such bytes
        if (!file_name_allowed(sb.root(), file)) {
            ::testing::Test::RecordProperty("skipped", "the file system takes no file named " + util::utf8_lossy(file));
            continue;
        }
        if (c.name.find('\\') != std::string::npos && path_from_utf8(c.name).has_parent_path()) {
            continue;  // a separator here, not a character of the name
        }
        const std::string rel = "knowledge/modules/" + file;
        write_text(sb.repo / "src/a.py", "print(1)\n");
        write_text(sb.repo / "knowledge/modules/alpha.md", note_text("alpha", "Alfa"));
        write_text(sb.repo / path_from_utf8(rel), note_text("raro", "Raro"));
        write_text(sb.repo / "knowledge/modules/zeta.md", note_text("zeta", "Zeta"));
        const std::string warning = [&] {
            std::string w = c.warning;
            if (auto at = w.find("{root}"); at != std::string::npos) w.replace(at, 6, platform::utf8_of(sb.repo));
            return w;
        }();
        const auto warned = [&](const RunResult& r) {
            if (c.listed) {
                EXPECT_FALSE(contains(r.err, "aviso: se omite")) << r.err;
            } else {
                EXPECT_TRUE(contains(r.err, warning)) << r.err;
            }
        };

        auto init = sb.zorv({"init", "--yes"});
        ASSERT_EQ(init.exit_code, 0) << init.err;
        EXPECT_FALSE(contains(init.err, "sitio no preparado")) << init.err;
        auto scan = sb.zorv({"scan", "--no-git"});
        ASSERT_EQ(scan.exit_code, 0) << scan.err;
        warned(scan);
        const std::string index = read_text(sb.repo / "knowledge/modules/index.md");
        EXPECT_TRUE(contains(index, "- [[modules/alpha|Alfa]]\n")) << index;
        if (c.listed) {
            EXPECT_TRUE(contains(index, c.index_line + "\n")) << index;
        } else {
            EXPECT_FALSE(contains(index, "Raro")) << index;
        }

        // The index zorv wrote leads to every note it lists.
        auto check = sb.zorv({"check"});
        EXPECT_EQ(check.exit_code, 0) << check.err;
        EXPECT_FALSE(contains(check.err, "wikilink sin destino")) << check.err;
        warned(check);

        // An edit of the source marks every note that cites it, and a rerun
        // finds nothing left to do.
        ASSERT_EQ(sb.zorv({"sync"}).exit_code, 0);
        write_text(sb.repo / "src/a.py", "print(2)\n");
        auto sync = sb.zorv({"sync"});
        ASSERT_EQ(sync.exit_code, 0) << sync.err;
        warned(sync);
        for (const auto& note : {std::string("alpha.md"), file, std::string("zeta.md")}) {
            const bool marked = note == file ? c.listed : true;
            EXPECT_EQ(contains(sync.out, "stale: knowledge/modules/" + util::escape_control_chars(note) + "\n"), marked)
                << sync.out;
            EXPECT_EQ(contains(read_text(sb.repo / "knowledge/modules" / path_from_utf8(note)), "status: stale\n"),
                      marked)
                << note;
        }
        auto rerun = sb.zorv({"sync"});
        EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
        EXPECT_TRUE(contains(rerun.out, "sync: sin cambios detectados")) << rerun.out;

        auto graph = sb.zorv({"graph"});
        EXPECT_EQ(graph.exit_code, 0) << graph.err;
        EXPECT_TRUE(util::is_valid_utf8(graph.out));
        warned(graph);
        EXPECT_TRUE(contains(graph.out, "{\"id\":\"modules/alpha\"")) << graph.out;
        if (c.listed) {
            EXPECT_TRUE(contains(graph.out, "{\"id\":" + nlohmann::json(c.graph_id).dump())) << graph.out;
            EXPECT_FALSE(contains(graph.out, "modules/back/slash")) << graph.out;
        }

        auto status = sb.zorv({"status"});
        EXPECT_EQ(status.exit_code, 0) << status.err;
        warned(status);
        EXPECT_TRUE(contains(status.out, "knowledge/modules/zeta.md")) << status.out;
        if (c.listed) {
            EXPECT_TRUE(contains(status.out, nlohmann::json(rel).dump())) << status.out;
        }
        for (const auto& command : {"review", "report"}) {
            auto r = sb.zorv({command});
            EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
            warned(r);
        }

        // The site publishes every note it can name, and the index's link to
        // the odd one leads to its page.
        for (int run = 0; run < 2; ++run) {
            auto site = sb.zorv({"site", "sync"});
            ASSERT_EQ(site.exit_code, 0) << site.err;
            EXPECT_FALSE(contains(site.err, "sin destino")) << site.err;
            if (run == 0) warned(site);
            EXPECT_TRUE(platform::is_file(sb.repo / "docs/wiki/modules/alpha.md"));
            EXPECT_TRUE(platform::is_file(sb.repo / "docs/wiki/modules/zeta.md"));
        }
        const std::string page = read_text(sb.repo / "docs/wiki/modules/index.md");
        EXPECT_FALSE(contains(page, "[[")) << page;
        if (c.listed) {
            // The link's target, decoded, names the note's page in the site.
            const std::size_t at = page.find("[Raro](");
            ASSERT_NE(at, std::string::npos) << page;
            const std::string target = page.substr(at + 7, page.find(')', at) - at - 7);
            const auto decoded = util::percent_decoded(target);
            ASSERT_TRUE(decoded) << target;
            const fs::path served = decoded->starts_with("./")
                                        ? sb.repo / "docs/wiki/modules" / path_from_utf8(decoded->substr(2))
                                        : sb.repo / "docs" / path_from_utf8(decoded->substr(1) + ".md");
            EXPECT_TRUE(contains(read_file_or_empty(served), "Texto.")) << target;
        }
        if (!c.listed) {
            EXPECT_FALSE(platform::is_file(sb.repo / "docs/wiki/modules" / path_from_utf8(file)));
        }
    }
}

}  // namespace
}  // namespace zorv::testing
