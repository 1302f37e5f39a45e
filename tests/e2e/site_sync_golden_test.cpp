// Every file `zorv site sync` leaves in a project, byte for byte, recorded
// from the program as it was before the copy was made parallel: a knowledge
// base with nested sections, section index pages, every link form, front
// matter of every kind (none, empty, title only, heading only), CRLF endings
// and a note without a final newline, plus specs and hand-written guides.
// With ZORV_UPDATE_GOLDEN set, the golden file is rewritten instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/golden.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

void write_fixture(const fs::path& repo) {
    auto config = project::new_project_config();
    config.project.id = "601de000-0000-4000-8000-000000000000";
    config.project.name = "Dorado";
    fs::create_directories(repo);
    project::save_config(config, repo / "velmora-doc.toml");
    const std::map<std::string, std::string> files = {
        {"docs/.vitepress/config.mts", "export default {}\n"},
        {"docs/guides/setup.md", "# Instalación\n\nVer [[auth]] (sin conversión aquí).\n"},
        {"docs/guides/index.md", "---\ntitle: Guías\n---\n"},
        {"docs/reference/api.md", "Sin título\n"},
        {"knowledge/00-overview.md",
         "---\nid: overview\ntype: overview\ntitle: Visión general\n---\n# Visión\n\n"
         "Módulos: [[auth]], [[modules/billing/invoice|facturas]], [[Glosario]] y [[nada]].\n"},
        {"knowledge/modules/index.md", "---\ntitle: Módulos\n---\n# Índice de módulos\n\n- [[auth]]\n- [[invoice]]\n"},
        {"knowledge/modules/auth.md",
         "---\nid: mod-auth\ntype: module\ntitle: \"Autenticación: <tokens>\"\nstatus: reviewed\n"
         "related:\n  - modules/billing/invoice\n---\n# Auth\n\n## Set up the Token\n\n"
         "Ver [[modules/billing/invoice#Cálculo de IVA|IVA]] y [[auth#Set up the Token]].\n"
         "Código `[[auth]]` y {{ plantilla }} con `{{ code }}`.\n\n```\n[[auth]] {{ x }} <T>\n```\n"},
        {"knowledge/modules/billing/invoice.md",
         "---\nid: mod-invoice\ntype: module\ntitle: Facturas\n---\n# Facturas\r\n\r\n## Cálculo de IVA\r\n\r\n"
         "[fuente](../../../src/invoice.rs), [hermana](tax.md), [ancla](tax.md#x), [web](https://e.x/a).\r\n"},
        {"knowledge/modules/billing/tax.md", "# Impuestos\n\nSin front matter; enlaza [[invoice]] y [[auth.md]]."},
        {"knowledge/modules/billing/index.md", "---\n---\n# Facturación\n"},
        {"knowledge/glossary/Glosario.md", "---\ntype: glossary\n---\nSin encabezado; Vec<T> y List<int>.\n"},
        {"knowledge/glossary/empty.md", ""},
        {"knowledge/findings/f-001.md",
         "---\nid: f-001\ntype: finding\ntitle: Uso de Vec<T> sin límite\nkind: risk\nseverity: high\nstate: open\n"
         "sources:\n  - src/invoice.rs:1\n---\nTexto con [[auth]].\n"},
        {"knowledge/findings/f-002.md",
         "---\nid: f-002\ntype: finding\ntitle: Pregunta abierta\nkind: question\nseverity: low\nstate: open\n---\n"
         "¿Por qué [[tax]]?\n"},
        {"knowledge/memory/sessions/2025-01-01.md", "# Sesión\n\n[[auth]]\n"},
        {"knowledge/memory/stable.md", "---\ntitle: Memoria estable\nmemory: stable\n---\n"},
        {"knowledge/_templates/module.md", "# {{ name }}\n"},
        {"knowledge/espacio con nombre.md", "# Con espacios ñ\n\n[[espacio con nombre]]\n"},
        {"knowledge/img/diagram.png", "png"},
        {"knowledge/Upper.MD", "# no md\n"},
        {"openspec/specs/auth/spec.md", "# Auth spec\n\n[README](../../README.md), {{ x }}, Map<K, V>, [[auth]].\n"},
        {"openspec/specs/billing/spec.md", "---\ntitle: Facturación (spec)\n---\n## Requisitos\n"},
        {"openspec/specs/billing/design.md", "# no se publica\n"},
        {"openspec/specs/empty/README.md", "sin spec\n"},
        {"src/invoice.rs", "fn main() {}\n"},
    };
    for (const auto& [rel, text] : files) write_text(repo / rel, text);
}

void expect_golden_tree(const fs::path& repo) {
    EXPECT_TRUE(matches_golden(tree_text(repo), "tests/e2e/testdata/site_sync/tree.golden"));
}

const char* const kSummary =
    "sitio: 21 páginas en el sidebar (13 del vault, 2 specs)\n"
    "aviso: wikilinks sin destino (quedan como texto): nada\n";

TEST(SiteSyncGolden, EveryWrittenFileByteForByte) {
    Sandbox sb;
    write_fixture(sb.repo);
    auto r = sb.zorv({"site", "sync"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, kSummary);
    expect_golden_tree(sb.repo);

    // A second run over its own output reaches the same tree.
    auto again = sb.zorv({"site", "sync"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, kSummary);
    expect_golden_tree(sb.repo);
}

// What a `site sync` killed at one moment or another leaves behind, in a
// repository whose own docs folder was there before `init` (so no
// `generated-docs` in the working area: the folders are ours by their marker
// alone). Each rerun reaches what an uninterrupted run writes, with no
// temporary file left anywhere.
TEST(SiteSyncGolden, RerunAfterAnInterruptionReachesTheUninterruptedResult) {
    const int dead = finished_process_id();
    // What a writer of `file` killed midway leaves beside it.
    auto leftover = [&](const fs::path& file) { return platform::temporary_path_of(file, dead); };
    const std::string marker = "Carpeta generada por velmora-doc: se borra y regenera en cada `site sync`.\n";
    struct Case {
        const char* name;
        bool synced_before;  // the interrupted run had a complete earlier site to replace
        std::function<void(const fs::path& repo)> leave;
    };
    const Case cases[] = {
        {"killed while filling the wiki", true,
         [&](const fs::path& repo) {
             fs::remove_all(repo / "docs/wiki/modules");
             fs::remove_all(repo / "docs/wiki/findings");
             write_text(leftover(repo / "docs/wiki/findings/f-001.md"), "a medias");
         }},
        {"killed while clearing the wiki: markers still there", true,
         [&](const fs::path& repo) {
             fs::remove_all(repo / "docs/wiki/glossary");
             write_text(repo / "docs/wiki/.generated-by-tarnel-doc", "x");
             write_text(repo / "docs/wiki/viejo.md", "de una versión anterior\n");
         }},
        {"killed between removing the marker and the folder", true,
         [&](const fs::path& repo) {
             fs::remove_all(repo / "docs/wiki");
             fs::create_directories(repo / "docs/wiki");
         }},
        {"killed while writing the marker of a new folder", false,
         [&](const fs::path& repo) {
             write_text(leftover(repo / "docs/wiki/.generated-by-velmora-doc"), "Carpeta");
             write_text(leftover(repo / "docs/specs/.generated-by-velmora-doc"), "");
         }},
        {"killed while replacing the pages, the sidebar and llms.txt", true,
         [&](const fs::path& repo) {
             for (const char* rel : {"docs/estado.md", "docs/hallazgos.md", "docs/preguntas.md", "docs/index.md",
                                     "docs/.vitepress/sidebar.generated.json", "llms.txt", "docs/specs/auth.md"}) {
                 write_text(leftover(repo / rel), "a medias");
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        write_fixture(sb.repo);
        if (c.synced_before) {
            ASSERT_EQ(sb.zorv({"site", "sync"}).exit_code, 0);
        }
        c.leave(sb.repo);
        auto r = sb.zorv({"site", "sync"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, kSummary);
        expect_golden_tree(sb.repo);
        EXPECT_EQ(read_text(sb.repo / "docs/wiki/.generated-by-velmora-doc"), marker);
    }
}

// A wiki that the program did not make is still refused, by every command that
// prepares the site, and kept as it was; only the temporary files of dead
// processes are swept from it and from beside the generated files, the names
// earlier versions gave them only beside the files the site writes: a user's
// file named like one of those stays.
TEST(SiteSyncGolden, RefusalOfAForeignWikiStaysButLeavesNoTemporaryFile) {
    const int dead = finished_process_id();
    Sandbox sb;
    write_fixture(sb.repo);
    write_text(sb.repo / "docs/wiki/mio.md", "mío\n");
    const std::vector<fs::path> swept{platform::temporary_path_of(sb.repo / "docs/wiki/sub/mio.md", dead),
                                      sb.repo / fmt::format("docs/estado.md.tmp.{}", dead),
                                      sb.repo / fmt::format("llms.txt.tmp.{}", dead)};
    const fs::path users = sb.repo / fmt::format("docs/wiki/sub/mio.md.tmp.{}", dead);
    for (const auto& file : swept) write_text(file, "x");
    write_text(users, "mío también\n");
    const std::string refusal =
        "Error: docs/wiki ya existe y no lo generó velmora-doc; muévelo o renómbralo (el sitio lo regenera en cada "
        "`site sync`)\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"site", "sync"}, std::vector<std::string>{"site", "build"},
          std::vector<std::string>{"preview", "--no-open"}}) {
        auto r = sb.zorv(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_TRUE(r.err.ends_with(refusal)) << r.err;
    }
    EXPECT_EQ(read_text(sb.repo / "docs/wiki/mio.md"), "mío\n");
    EXPECT_EQ(read_text(users), "mío también\n");
    for (const auto& file : swept) EXPECT_FALSE(fs::exists(file)) << file;
}

}  // namespace
}  // namespace zorv::testing
