// Small notes, each holding one construct whose page once showed other text
// than the note, built by the real VitePress from npm: each built page shows
// what markdown-it shows for its note (tests/support/page_text.mjs compares
// the two texts), and no note is published as plain text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/e2e.hpp"
#include "tests/support/real_npm.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

struct FidelityNote {
    std::string file;  // below the knowledge folder
    std::string text;
    // The kinds page_text.mjs may give it: "same", or "intended" where the
    // copy shows a dead link as text or VitePress reads a heading's id.
    std::set<std::string> kinds = {"same"};
};

std::vector<FidelityNote> fidelity_notes() {
    // clang-format off
    return {
        // Escapes: a backslash before "<", and one inside raw HTML of a table.
        {"escapes/barra.md", "a \\<b> c\n"},
        {"escapes/tabla.md", "| Opción | Uso |\n|---|---|\n| `-x` | <code>\\<c></code> |\n"},
        // Braces the attribute reader would take; a heading's id is kept.
        {"llaves/parrafo.md", "Text {MD010}\n"},
        {"llaves/item.md", "- Item {MD004}\n"},
        {"llaves/dolar.md", "and ${x}\n"},
        {"llaves/titulo.md", "# Título {#propio}\n\nTexto.\n", {"intended"}},
        // Hidden text, and constructs that once sent the note to plain text.
        {"ocultos/comentario.md", "t<!-- -- c -->t\n"},
        {"ocultos/imagen.md", "A ![a](x.jpg\n)\n", {"same", "intended"}},
        {"ocultos/enlace.md", "[a](x.md \"t\"\n)\n", {"same", "intended"}},
        {"ocultos/div.md", "<div>\n\n- a\n\n  </div>\n</div>\n", {"same", "intended"}},
        // What the copy adds or VitePress changes inside text.
        {"codigo/union.md", "`cmd <x>\n<arg>`\n"},
        // An order to import a file keeps its word joiner even in code: the
        // site must never read a file, whatever decides what is code.
        {"codigo/bloque.md", "```\n<<< x\n```\n", {"same", "intended"}},
        {"codigo/comilla.md", "[a](x:y`z) text `c`.\n", {"same", "intended"}},
        {"codigo/saltos.md", "*a*\n**b**\n\n`x`\n`y`\n"},
        {"codigo/emoji.md", "(?:(?:x)\n"},
        // Links to published notes, across folders and with fragments, stay
        // links; a dead one is text.
        {"enlaces/destino.md", "# Destino\n"},
        {"enlaces/a/b.md", "# B\n\n## Part\n\n[up](../destino.md) y [part](c.md#part).\n"},
        {"enlaces/a/c.md", "# C\n\n## Part\n\n[part](b.md#part) y [x](../../glosario/termino.md#uso).\n"},
        {"glosario/termino.md", "# Término\n\n## Uso\n"},
        {"enlaces/a/muerto.md", "[gone](../falta.md)\n", {"intended"}},
    };
    // clang-format on
}

// Notes whose block starts with a tag line the copy shows as text: the rest
// is read as Markdown, so the code in it shows as written.
const std::map<std::string, std::string> kTagBlockNotes = {
    {"etiquetas/nota.md", "<Note>\nUse `x<y` and `a{{b}}c`\n</Note>\n"},
    {"etiquetas/listado.md", "<Listing caption=\"usa `Rc<T>` aqui\">\n\nTexto.\n\n</Listing>\n"},
};

// The lines page_text.mjs prints for each note: its kind, what its page shows
// and the differences.
struct Judged {
    std::string kind;
    std::string shown;
    std::string lines;
};

std::map<std::string, Judged> judge(const Sandbox& sb) {
    // markdown-it as VitePress bundles it, installed from npm into the build
    // tree where the differential test of the Markdown reader keeps it.
    const fs::path folder = zorv_binary().parent_path() / "markdown-it";
    const fs::path modules = folder / "node_modules";
    if (!fs::is_regular_file(modules / "markdown-it/package.json")) {
        // The certificates the environment gives Node reach npm too.
        std::map<std::string, std::string> env = sb.env;
        if (const char* certs = std::getenv("NODE_EXTRA_CA_CERTS")) env["NODE_EXTRA_CA_CERTS"] = certs;
        auto install = run_command(
            {"npm", "install", "--no-fund", "--no-audit", "--prefix", folder.string(), "markdown-it@14.1.0"}, sb.repo,
            env);
        EXPECT_EQ(install.exit_code, 0) << install.out << install.err;
    }
    auto run = sb.run({"node", std::string(ZORV_SOURCE_DIR) + "/tests/support/page_text.mjs", "--shown",
                       modules.string(), (sb.repo / "knowledge").string(), (sb.repo / "docs").string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::cout << run.out;
    std::map<std::string, Judged> judged;
    Judged* current = nullptr;
    for (const std::string& line : lines_of(run.out)) {
        const auto tab = line.find('\t');
        if (!line.starts_with(" ") && tab != std::string::npos) {
            std::string note = line.substr(tab + 1);
            note = note.substr(0, note.find('\t'));
            current = &judged[note];
            current->kind = line.substr(0, tab);
        } else if (current != nullptr && line.starts_with("  shown: ")) {
            current->shown = line.substr(9);
        } else if (current != nullptr) {
            current->lines += line + "\n";
        }
    }
    return judged;
}

TEST(RealVitePressEndToEnd, EachNotePageShowsWhatMarkdownItShows) {
    const auto began = std::chrono::steady_clock::now();
    Sandbox sb;
    make_plain_site_project(sb, "Fidelidad");
    const std::vector<FidelityNote> notes = fidelity_notes();
    for (const auto& note : notes) write_text(sb.repo / "knowledge" / note.file, note.text);
    for (const auto& [file, text] : kTagBlockNotes) write_text(sb.repo / "knowledge" / file, text);

    {
        auto setup = sb.zorv({"site", "setup"});
        ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    }
    auto build = sb.zorv({"site", "build"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    EXPECT_FALSE(contains(build.err, "se publica como texto plano")) << build.err;

    const std::map<std::string, Judged> judged = judge(sb);
    for (const auto& note : notes) {
        const auto it = judged.find(note.file);
        ASSERT_NE(it, judged.end()) << note.file;
        EXPECT_TRUE(note.kinds.contains(it->second.kind)) << note.file << ": " << it->second.kind << "\n"
                                                          << note.text << "shows: " << it->second.shown << "\n"
                                                          << it->second.lines;
    }
    // A tag line shown as text leaves the code after it as written: no
    // escape of the copy's shows.
    const std::map<std::string, std::vector<std::string>> shown_code = {
        {"etiquetas/nota.md", {"x<y", "a{{b}}c"}},
        {"etiquetas/listado.md", {"Rc<T>", "Texto."}},
    };
    for (const auto& [file, parts] : shown_code) {
        const auto it = judged.find(file);
        ASSERT_NE(it, judged.end()) << file;
        EXPECT_NE(it->second.kind, "plain") << file;
        for (const std::string& part : parts) {
            EXPECT_TRUE(contains(it->second.shown, part)) << file << " shows: " << it->second.shown;
        }
        for (const char* escape : {"&lt;", "&#123;", "&gt;", "&amp;"}) {
            EXPECT_FALSE(contains(it->second.shown, escape)) << file << " shows: " << it->second.shown;
        }
    }

    end_real_build(sb, began);
}

}  // namespace
}  // namespace zorv::testing
