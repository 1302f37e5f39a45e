// What the site reads of a repository besides the notes' and specs' texts:
// files reached through links, and source folders placed where VitePress
// builds everything. No VitePress is needed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "project/config.hpp"
#include "project/project.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/env.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

const char* const kRoadsId = "40ad5000-0000-4000-8000-000000000000";

// A project with the site configuration, a spec and a note of its own, and
// a folder beside it ("fuera") that links may lead to.
struct RoadsProject {
    Sandbox sb;
    fs::path workspace;
    fs::path outside;

    explicit RoadsProject(const std::function<void(project::VelmoraConfig&)>& edit = {}) {
        workspace = make_sandbox_project(sb, kRoadsId, "Caminos", edit);
        outside = sb.root() / "fuera";
        write("docs/.vitepress/config.mts", "export default {}\n");
        write("openspec/specs/real/spec.md", "# Real\n\nSPEC-PUBLICADA\n");
        write("knowledge/modules/auth.md", "# Auth\n\nNOTA-PUBLICADA\n");
    }

    void write(const std::string& rel, const std::string& text) const { write_text(sb.repo / rel, text); }
    // A link at `rel` (below the repository) to `target`, as written.
    void link(const fs::path& target, const std::string& rel, bool folder = false) const {
        fs::create_directories((sb.repo / rel).parent_path());
        create_symlink_or_skip(target, sb.repo / rel, folder);
    }

    // Everything the site and the status record give out: the pages the
    // site sync wrote (its cache aside), llms.txt, and the status and review
    // documents.
    std::string published() const {
        std::string all;
        const fs::path docs = sb.repo / "docs";
        for (const auto& entry : fs::recursive_directory_iterator(docs)) {
            if (entry.path().lexically_relative(docs).generic_string().starts_with(".vitepress")) continue;
            if (entry.is_regular_file()) all += read_file_or_empty(entry.path());
        }
        all += read_file_or_empty(sb.repo / "llms.txt");
        all += sb.zorv({"status", "--format", "json"}).out;
        all += sb.zorv({"review", "--format", "json"}).out;
        return all;
    }
};

// A file or folder reached through a symbolic link is not read for the site,
// wherever the link leads (into the repository, out of it, to a folder), as
// the notes' walks read no linked note: specs and their folders, the team's
// open questions and their folder, task files, FAQ and finding notes, the
// overview, changes. Nothing is said of them, as of a linked note.
TEST(SiteRoadsEndToEnd, NothingReachedThroughALinkIsRead) {
    struct Case {
        const char* name;
        std::function<void(RoadsProject&)> setup;
        std::vector<const char*> hidden;  // texts only the linked file holds
    };
    const std::vector<Case> cases = {
        {"a spec linked to the repository's .env",
         [](RoadsProject& p) {
             p.write(".env", "SECRETO=ENV-ENLAZADO\n");
             p.link("../../../.env", "openspec/specs/fuga/spec.md");
         },
         {"ENV-ENLAZADO"}},
        {"a spec linked to a JSON file",
         [](RoadsProject& p) {
             p.write("datos.json", "{\"clave\": \"JSON-ENLAZADO\"}\n");
             p.link("../../../datos.json", "openspec/specs/datos/spec.md");
         },
         {"JSON-ENLAZADO"}},
        {"a spec linked out of the project",
         [](RoadsProject& p) {
             write_text(p.outside / "spec.md", "# Fuera\n\nSPEC-FUERA\n");
             p.link(p.outside / "spec.md", "openspec/specs/fuera/spec.md");
         },
         {"SPEC-FUERA"}},
        {"a capability's folder linked inside the project",
         [](RoadsProject& p) {
             p.write("interno/spec.md", "# Interno\n\nCARPETA-ENLAZADA\n");
             p.link("../../interno", "openspec/specs/interno", true);
         },
         {"CARPETA-ENLAZADA"}},
        {"the specs folder linked",
         [](RoadsProject& p) {
             fs::remove_all(p.sb.repo / "openspec/specs");
             p.write("otras/otra/spec.md", "# Otra\n\nSPECS-ENLAZADAS\n");
             p.link("../otras", "openspec/specs", true);
         },
         {"SPECS-ENLAZADAS"}},
        {"a change's folder linked",
         [](RoadsProject& p) {
             write_text(p.outside / "cambio/proposal.md", "# Cambio\n\nx\n");
             p.link(p.outside / "cambio", "openspec/changes/cambio-enlazado", true);
         },
         {"cambio-enlazado"}},
        {"the open questions linked out of the project",
         [](RoadsProject& p) {
             write_text(p.outside / "preguntas.md", "- PREGUNTA-ENLAZADA\n");
             p.link(p.outside / "preguntas.md", "knowledge/memory/open-questions.md");
         },
         {"PREGUNTA-ENLAZADA"}},
        {"the open questions linked to the repository's .env",
         [](RoadsProject& p) {
             p.write(".env", "- ENV-EN-PREGUNTAS\n");
             p.link("../../.env", "knowledge/memory/open-questions.md");
         },
         {"ENV-EN-PREGUNTAS"}},
        {"the memory folder linked",
         [](RoadsProject& p) {
             write_text(p.outside / "memoria/open-questions.md", "- MEMORIA-ENLAZADA\n");
             p.link(p.outside / "memoria", "knowledge/memory", true);
         },
         {"MEMORIA-ENLAZADA"}},
        {"a task file linked",
         [](RoadsProject& p) {
             write_text(p.outside / "tarea.md",
                        "---\ntask_id: T-900\ntype: module\nmodule: MODULO-ENLAZADO\nstatus: todo\n"
                        "depends_on: []\n---\n\n# Objetivo\n\nx\n\n# Respuestas\n\n"
                        "Pregunta: ¿Qué?\nRespuesta: RESPUESTA-ENLAZADA\n");
             fs::create_directories(p.workspace / "tasks");
             create_symlink_or_skip(p.outside / "tarea.md", p.workspace / "tasks/T-900.md");
         },
         {"MODULO-ENLAZADO", "RESPUESTA-ENLAZADA"}},
        {"a FAQ note linked",
         [](RoadsProject& p) {
             write_text(p.outside / "faq.md", "---\ntype: faq\ntitle: ¿Fuera?\n---\n# ¿Fuera?\n\nFAQ-ENLAZADA\n");
             p.link(p.outside / "faq.md", "knowledge/faq/fuera.md");
         },
         {"FAQ-ENLAZADA"}},
        {"a finding linked",
         [](RoadsProject& p) {
             write_text(p.outside / "hallazgo.md",
                        "---\nid: f-9\ntype: finding\ntitle: HALLAZGO-ENLAZADO\nseverity: high\nstate: open\n---\nx\n");
             p.link(p.outside / "hallazgo.md", "knowledge/findings/fuera.md");
         },
         {"HALLAZGO-ENLAZADO"}},
        {"the overview linked",
         [](RoadsProject& p) {
             write_text(p.outside / "vision.md", "---\ntype: overview\ntitle: V\n---\n# V\n\nVISION-ENLAZADA\n");
             p.link(p.outside / "vision.md", "knowledge/00-overview.md");
         },
         {"VISION-ENLAZADA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoadsProject p;
        c.setup(p);
        const RunResult sync = p.sb.zorv({"site", "sync"});
        ASSERT_EQ(sync.exit_code, 0) << sync.err;
        EXPECT_FALSE(contains(sync.err, "aviso")) << sync.err;
        const std::string published = p.published();
        for (const char* hidden : c.hidden) EXPECT_FALSE(contains(published, hidden)) << hidden;
        // What is no link is published.
        EXPECT_TRUE(contains(published, "SPEC-PUBLICADA") || std::string(c.name) == "the specs folder linked");
        EXPECT_TRUE(contains(published, "NOTA-PUBLICADA"));
    }
}

// A knowledge or OpenSpec folder inside the docs folder (or holding it, or
// being it; written so or through a link) would be built by VitePress as
// it is, beside the site's guarded copies: every command refuses the
// configuration, as it refuses a folder the site regenerates.
TEST(SiteRoadsEndToEnd, SourceFoldersOverlappingTheDocsFolderAreRefused) {
    struct Case {
        const char* name;
        std::function<void(project::VelmoraConfig&)> edit;
        const char* link;  // when set: "kb" is made a link to this folder of the repository
        const char* error;
    };
    const std::vector<Case> cases = {
        {"knowledge inside docs", [](project::VelmoraConfig& c) { c.paths.knowledge = "docs/kb"; }, nullptr,
         "Error: paths.knowledge (docs/kb) se solapa con docs, la carpeta del sitio (paths.docs)\n"},
        {"openspec inside docs", [](project::VelmoraConfig& c) { c.openspec.path = "docs/openspec"; }, nullptr,
         "Error: openspec.path (docs/openspec) se solapa con docs, la carpeta del sitio (paths.docs)\n"},
        {"knowledge linked into docs", [](project::VelmoraConfig& c) { c.paths.knowledge = "kb"; }, "docs/kb",
         "Error: paths.knowledge (kb) se solapa con docs, la carpeta del sitio (paths.docs)\n"},
        {"docs inside knowledge", [](project::VelmoraConfig& c) { c.paths.docs = "knowledge/sitio"; }, nullptr,
         "Error: paths.knowledge (knowledge) se solapa con knowledge/sitio/wiki, que el sitio regenera\n"},
        {"knowledge is docs", [](project::VelmoraConfig& c) { c.paths.knowledge = "docs"; }, nullptr,
         "Error: paths.knowledge (docs) se solapa con docs/wiki, que el sitio regenera\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoadsProject p(c.edit);
        if (c.link) {
            fs::create_directories(p.sb.repo / c.link);
            create_directory_symlink_or_skip(p.sb.repo / c.link, p.sb.repo / "kb");
        }
        p.write("docs/kb/nota.md", "# Nota\n");
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"site", "sync"}, {"site", "build"}, {"status"}, {"check"}}) {
            const RunResult r = p.sb.zorv(command);
            EXPECT_EQ(r.exit_code, 1) << command[0];
            EXPECT_EQ(r.err, c.error) << command[0];
        }
        EXPECT_FALSE(fs::exists(p.sb.repo / "docs/estado.md"));
    }
}

}  // namespace
}  // namespace zorv::testing
