/*
 * Checks the scan command's text helpers. It tests that progress paths are shortened by
 * characters, not bytes, and the two progress message forms. It also checks the overview-note
 * summary and the printed summary built from a small sample inventory.
 */
#include "cli/commands/scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorv::cli {
namespace {

TEST(ScanProgressMessage, PathsAreShortenedByCharacters) {
    const std::string fifty(50, 'a');
    EXPECT_EQ(shorten_progress_path(fifty), fifty);
    // Sixty characters keep only the last 49, after "…".
    const std::string sixty = std::string(11, 'x') + std::string(49, 'b');
    EXPECT_EQ(shorten_progress_path(sixty), "…" + std::string(49, 'b'));

    std::string accents;
    for (int i = 0; i < 50; ++i) accents += "é";
    // Fifty two-byte characters stay whole, since only lead bytes are counted.
    EXPECT_EQ(shorten_progress_path(accents), accents);  // 50 characters, 100 bytes
    std::string tail;
    for (int i = 0; i < 49; ++i) tail += "é";
    // Fifty-one characters drop the "ñ" and one "é".
    EXPECT_EQ(shorten_progress_path("ñ" + accents), "…" + tail);

    EXPECT_EQ(scan_progress_message({scan::ScanProgress::Files{"src/a.c", 50}}), "Escaneando… 50 archivos · src/a.c");
    EXPECT_EQ(scan_progress_message({scan::ScanProgress::Phase{"agrupando módulos"}}), "Escaneando: agrupando módulos");
}

scan::Inventory sample() {
    scan::Inventory inv;
    inv.project_root = "/tmp/p";
    inv.total_files = 130;
    // 1572864 / 1048576 gives 1.5 MB.
    inv.total_bytes = 1572864;
    // The first and last values show as the file and line counts.
    inv.languages["Shell"] = {120, 100, 1000};
    inv.languages["YAML"] = {5, 10, 50};
    inv.languages["SQL"] = {5, 10, 40};
    inv.manifests = {"package.json (npm)"};
    inv.entrypoints = {"src/main.rs", "bin/cli.rs"};
    inv.test_files = {"t/a_test.sh"};
    inv.markers = {scan::Marker{"HACK", "a.sh", 1, "HACK"}};
    inv.modules = {scan::ModuleInfo{"src", "src", 12, 100, {}, false, true, 12}};
    return inv;
}

TEST(InventorySummary, NoteRegionText) {
    // Languages follow map order, where "SQL" sorts before "Shell". The trimmed text has no
    // trailing newline.
    EXPECT_EQ(
        inventory_summary_text(sample()),
        "## Resumen\n\n- Archivos: 130 (1.5 MB)\n"
        "- Lenguajes: SQL (5 archivos, 40 líneas), Shell (120 archivos, 1000 líneas), YAML (5 archivos, 50 líneas)\n"
        "- Puntos de entrada: 2\n- Archivos de test: 1\n- Marcadores TODO/FIXME: 1\n- OpenSpec: no detectado\n\n"
        "## Módulos\n\n- `src` — 12 archivos");

    // With no languages or modules, the placeholders appear. The OpenSpec counts come from the two
    // capabilities and one active change.
    scan::Inventory empty;
    empty.openspec = scan::OpenSpecInventory{"openspec", {"auth", "billing"}, {"add-x"}, {}};
    const std::string text = inventory_summary_text(empty);
    EXPECT_NE(text.find("- Lenguajes: ninguno detectado\n"), std::string::npos) << text;
    EXPECT_NE(text.find("- OpenSpec: detectado (2 capabilities, 1 cambios activos)\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("## Módulos\n\n(estructura plana)")) << text;
}

TEST(InventorySummary, PrintedLines) {
    auto inv = sample();
    // Shell leads with 120 files. SQL and YAML tie at 5 and keep name order from the stable sort.
    EXPECT_EQ(inventory_summary_lines(inv),
              "Inventario (/tmp/p)\n"
              "  archivos:     130\n"
              "  tamaño:       1.5 MB\n"
              "  lenguajes:    Shell(120) SQL(5) YAML(5)\n"
              "  manifiestos:  1\n"
              "  entrypoints:  src/main.rs, bin/cli.rs\n"
              "  tests:        1 archivos\n"
              "  marcadores:   1\n"
              "\nSiguiente paso: `zorv plan` para generar las tareas.\n");

    scan::Inventory bare;
    bare.project_root = "/r";
    bare.disabled_tests = {"t/x_test.go"};
    bare.git = scan::GitStats{7, std::nullopt, {"a", "b"}, {}};
    bare.openspec = scan::OpenSpecInventory{"openspec", {"auth"}, {}, {"old"}};
    // Empty languages, manifests and entrypoints drop their lines, and zero bytes prints 0.0 MB.
    EXPECT_EQ(inventory_summary_lines(bare),
              "Inventario (/r)\n"
              "  archivos:     0\n"
              "  tamaño:       0.0 MB\n"
              "  tests:        0 archivos\n"
              "  tests desactivados: 1\n"
              "  marcadores:   0\n"
              "  git:          7 commits analizados, 2 autores\n"
              "  openspec:     1 capabilities, 0 cambios activos\n"
              "\nSiguiente paso: `zorv plan` para generar las tareas.\n");
}

}  // namespace
}  // namespace zorv::cli
