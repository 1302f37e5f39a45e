// Every file `zorv site sync` leaves in a project, byte for byte, recorded
// from the program as it was before the copy was made parallel: a knowledge
// base with nested sections, section index pages, every link form, front
// matter of every kind (none, empty, title only, heading only), CRLF endings
// and a note without a final newline, plus specs and hand-written guides.
// With ZORV_UPDATE_GOLDEN set, the golden file is rewritten instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>

#include "project/config.hpp"
#include "project/project.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"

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

// The whole tree below `repo` as one text: each regular file as
// "== <path> (<size> bytes)\n<content>\n", in path order.
std::string tree_text(const fs::path& repo) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        files[fs::relative(it->path(), repo).generic_string()] = read_text(it->path());
    }
    std::string out;
    for (const auto& [rel, text] : files) out += fmt::format("== {} ({} bytes)\n{}\n", rel, text.size(), text);
    return out;
}

void expect_golden_tree(const fs::path& repo) {
    const fs::path file = fs::path(ZORV_SOURCE_DIR) / "tests/e2e/testdata/site_sync/tree.golden";
    const std::string got = tree_text(repo);
    if (std::getenv("ZORV_UPDATE_GOLDEN")) write_text(file, got);
    EXPECT_EQ(got, read_text(file));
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

}  // namespace
}  // namespace zorv::testing
