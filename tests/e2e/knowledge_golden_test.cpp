// check and graph on a generated knowledge base of a few hundred notes,
// compared byte for byte with golden files. The generator is deterministic:
// the same notes, citations and links on every run. With ZORV_UPDATE_GOLDEN
// set, the golden files are written instead of compared.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "project/registry.hpp"
#include "project/workspace.hpp"
#include "tests/e2e/registry_fixture.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/golden.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// A small linear congruential generator: the fixture must not depend on the
// standard library's distributions.
class Dice {
public:
    // Multiplies and adds in 32-bit unsigned arithmetic, so the state wraps modulo 2^32. The shift
    // drops the low 8 bits, which in a power-of-two modulus generator repeat with short periods,
    // so results lie in [0, 2^24).
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    // Maps a draw into [0, n) by remainder, e.g. next() = 17 with n = 5 gives 2. For n == 0 it
    // returns 0 without drawing, so the state does not advance.
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
    bool one_in(std::uint32_t n) { return below(n) == 0; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        // A non-empty vector costs exactly one draw per call, so the order of picks across the
        // generator fixes every generated byte.
        return items[below(static_cast<std::uint32_t>(items.size()))];
    }

private:
    // A fixed starting state gives the same sequence of draws on every run, which the
    // byte-for-byte golden comparison depends on.
    std::uint32_t state_ = 20240611u;
};

// Double-quoted YAML scalar.
std::string quoted(const std::string& text) {
    // Escapes only the double quote and the backslash: a"b\c becomes "a\"b\\c". Tabs, newlines and
    // other bytes pass through unchanged.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// A generated source file. lines is the number of lines written, which the citation generator uses
// to pick numbers inside or just past the file.
struct SourceFile {
    std::string path;
    unsigned lines;
};

// stem is the file name without folder or ".md". id is the front-matter id, which is not unique
// across notes on purpose.
struct GenNote {
    std::string rel;  // below knowledge/, with ".md"
    std::string key;  // rel without ".md"
    std::string stem;
    std::string id;
    std::string type;
};

// The note index modulo this list's size picks the type, so consecutive notes cycle through all
// eleven types.
const std::vector<std::string> kTypes = {"overview", "module",   "feature", "finding", "test-report", "spec-report",
                                         "glossary", "decision", "memory",  "moc",     "faq"};
// Indexed by i / 11 in plan_notes, so the area changes once per full cycle of types: notes 0–10
// are core, 11–21 net/http.
const std::vector<std::string> kAreas = {"core", "net/http", "ui", "Billing", "core/deep/er"};

// Writes a repository tree: source files, then planned notes with random front matter, citations
// and links, then fixed edge-case notes. All randomness comes from the single dice_, so the output
// depends on the order of every call.
class KnowledgeBaseGenerator {
public:
    explicit KnowledgeBaseGenerator(const fs::path& repo) : repo_(repo), k_(repo / "knowledge") {}

    // Sources come first because citations pick from sources_. All notes are planned before any is
    // written because links pick targets from the whole notes_ list, including notes later in it.
    void write_all() {
        write_sources();
        plan_notes();
        // Notes are rendered in index order and each consumes draws, so reordering this loop would
        // change every later note.
        for (std::size_t i = 0; i < notes_.size(); ++i) write_text(k_ / notes_[i].rel, note_text(i));
        write_special_notes();
    }

private:
    // Makes 40 files whose folder is f % 5 and extension f % 4, e.g. f = 0 gives
    // src/core/file00.rs and f = 2 gives src/ui/file02.py. The fixed notes and the findings cite
    // some of these paths directly.
    void write_sources() {
        const std::vector<std::string> folders = {"src/core", "src/net/http", "src/ui", "lib/util", "tools"};
        const std::vector<std::string> exts = {"rs", "cpp", "py", "go"};
        for (unsigned f = 0; f < 40; ++f) {
            SourceFile file{fmt::format("{}/file{:02}.{}", folders[f % folders.size()], f, exts[f % exts.size()]),
                            dice_.below(90)};
            std::string text;
            // Files 5, 16, 27 and 38 use CRLF.
            const char* eol = f % 11 == 5 ? "\r\n" : "\n";
            for (unsigned l = 1; l <= file.lines; ++l) text += fmt::format("linea {}{}", l, eol);
            // Some files lack the final line feed: their last line still counts.
            if (f % 7 == 3 && !text.empty()) text.pop_back();
            write_text(repo_ / file.path, text);
            sources_.push_back(file);
        }
        // Special entries that the odd citations target: an empty file, a directory, a symlink
        // resolved relative to src/ to src/core/file00.rs, and a dangling symlink.
        write_text(repo_ / "src/empty.rs", "");
        fs::create_directories(repo_ / "src/dir");
        create_symlink_or_skip("core/file00.rs", repo_ / "src/link.rs");
        create_symlink_or_skip("nowhere.rs", repo_ / "src/dangling.rs");
#ifdef _WIN32
        // On Windows no FIFO is made.
        posix_only("FIFOs");
#else
        ::mkfifo((repo_ / "src/pipe.rs").c_str(), 0644);
#endif
        // Lands one level above the repository, so it can be cited as ../outside.txt.
        write_text(repo_ / "../outside.txt", "fuera\ndel\nproyecto\n");
    }

    // Plans 330 candidates. A candidate whose rel path matches an earlier note is skipped, so
    // notes_ holds unique paths.
    void plan_notes() {
        for (unsigned i = 0; i < 330; ++i) {
            const std::string& type = kTypes[i % kTypes.size()];
            // Example: i = 12 is a module in area net/http, giving modules/net/http/module-012.md.
            const std::string& area = kAreas[(i / kTypes.size()) % kAreas.size()];
            std::string folder;
            if (type == "overview") folder = "";
            else if (type == "module") folder = "modules/" + area + "/";
            else if (type == "feature") folder = "features/" + area + "/";
            else if (type == "finding") folder = "findings/";
            else if (type == "test-report") folder = "tests/" + area + "/";
            else if (type == "spec-report") folder = "specs/";
            else if (type == "glossary") folder = "glossary/";
            else if (type == "decision") folder = fmt::format("decisions/{}/", 2020 + i % 4);
            else if (type == "memory") folder = "memory/sessions/";
            else if (type == "moc") folder = "maps/";
            else folder = "faq/";
            // Every tenth note shares a stem with notes in other folders.
            std::string stem = i % 10 == 7 ? fmt::format("compartido-{}", i % 3) : fmt::format("{}-{:03}", type, i);
            // Adds a space and non-ASCII letters, and overrides a shared stem: i = 27 matches both
            // rules and becomes "Nota Ñandú 27".
            if (i % 23 == 4) stem = fmt::format("Nota Ñandú {}", i);
            GenNote note;
            note.rel = folder + stem + ".md";
            note.key = folder + stem;
            note.stem = stem;
            note.id = fmt::format("n{}", i);
            // Ids repeated on purpose: three notes share each of these.
            if (i % 41 == 9) note.id = "repetido";
            // Copies the id of the note ten places earlier, e.g. i = 73 takes n63.
            if (i % 53 == 20) note.id = fmt::format("n{}", i - 10);
            note.type = type;
            bool taken = false;
            // Linear scan over earlier notes. Exact comparison means names that differ only in
            // case are distinct.
            for (const auto& other : notes_) taken = taken || other.rel == note.rel;
            if (taken) continue;
            notes_.push_back(std::move(note));
        }
    }

    std::string source_reference() {
        const SourceFile& file = dice_.pick(sources_);
        const unsigned roll = dice_.below(20);
        if (roll < 12) {
            // Example with 10 lines: a = 4 leaves b in 4..10, since b adds below(7). With 0 lines
            // the span becomes 1-1, which is past the end of the empty file. a never exceeds
            // lines, so lines - a + 1 cannot underflow.
            unsigned a = file.lines == 0 ? 1 : 1 + dice_.below(file.lines);
            unsigned b = file.lines == 0 ? 1 : a + dice_.below(file.lines - a + 1);
            return fmt::format("{}:{}-{}", file.path, a, b);
        }
        if (roll == 12) return fmt::format("{}:{}", file.path, file.lines == 0 ? 1 : 1 + dice_.below(file.lines));
        if (roll == 13) return file.path;
        if (roll == 14) return fmt::format("{}:{}-{}", file.path, 1, file.lines + 1 + dice_.below(5));
        if (roll == 15) return file.path + ":0-3";
        if (roll == 16) return file.path + ":5-3";
        if (roll == 17) return fmt::format("src/missing{}.rs:1-2", dice_.below(4));
        if (roll == 18) return "./" + file.path + ":1";
        // Citations of a directory, symlinks, a FIFO, paths outside the repository or absolute,
        // oversized numbers, and malformed line parts (sign, extra dash, empty, non-digit).
        static const std::vector<std::string> odd = {"src/dir",
                                                     "src/dir:1",
                                                     "src/link.rs:1-2",
                                                     "src/dangling.rs",
                                                     "src/pipe.rs:1",
                                                     "../outside.txt:1-2",
                                                     "../outside.txt:4",
                                                     "/nonexistent/zorv-golden/x.rs:3",
                                                     "src/core/file00.rs:+7",
                                                     "src/core/file00.rs:1-2-3",
                                                     "src/core/file00.rs:",
                                                     "src/core/file00.rs:99999999999999999999",
                                                     "src/core/file00.rs:1-18446744073709551615",
                                                     "src/empty.rs:1",
                                                     "src/empty.rs",
                                                     "src/core/file00.rs:x",
                                                     "src/core/file00.rs:-5",
                                                     "src/core/file00.rs:5-"};
        return dice_.pick(odd);
    }

    // The target is drawn before the form, so every call costs at least two draws. Cases 0–5 fall
    // to the plain key, making it the most frequent form.
    std::string link_text() {
        const GenNote& target = dice_.pick(notes_);
        switch (dice_.below(17)) {
            case 6: return target.stem;
            case 7: return target.id;
            case 8: return target.key + "|Alias con espacios";
            case 9: return target.key + "#sección";
            case 10: return "  " + target.key + "\t";
            case 11: return target.key + ".md";
            case 12: return fmt::format("no-existe-{}", dice_.below(50));
            case 13: return "";
            case 14: return "./" + target.key;
            case 15: return target.stem + ".md.md";
            case 16: return "knowledge/" + target.key;
            default: return target.key;
        }
    }

    // Indices 13, 110, 207 and 304 return early with broken notes and skip every later draw for
    // that note.
    std::string note_text(std::size_t i) {
        const GenNote& note = notes_[i];
        std::string fm;
        // Broken notes: no front matter, YAML that does not parse, an unclosed block.
        if (i % 97 == 13) return "Sin frontmatter, pero con [[" + dice_.pick(notes_).key + "]] y [[roto\n";
        if (i % 97 == 44) return "---\nid: [sin cerrar\ntype: module\n---\nCuerpo [[" + dice_.pick(notes_).key + "]]\n";
        if (i % 97 == 71) return "---\nid: abierto\ntype: module\nCuerpo sin cierre [[nada]]\n";

        // The id is an empty string, a number, absent (when i % 29 == 8), or else the quoted
        // planned id.
        if (i % 29 == 3) fm += "id: ''\n";
        else if (i % 29 == 5) fm += "id: 12\n";
        else if (i % 29 != 8) fm += "id: " + quoted(note.id) + "\n";

        // The type is wrong-cased, a list, tagged, absent (when i % 31 == 2), or else plain.
        if (i % 31 == 6) fm += "type: Finding\n";
        else if (i % 31 == 11) fm += "type: [module]\n";
        else if (i % 31 == 17) fm += "type: !custom " + note.type + "\n";
        else if (i % 31 != 2) fm += "type: " + note.type + "\n";

        switch (i % 9) {
            case 1: fm += "title: " + quoted("Autenticación \"segura\" \\ fin") + "\n"; break;
            // Inside double quotes YAML reads \t and \x01 as escapes, so the title holds a tab and
            // a control byte.
            case 2: fm += "title: \"Con tabulador\\t y control \\x01\"\n"; break;
            case 4: fm += fmt::format("title: Nota {} del tipo {}\n", i, note.type); break;
            case 6: fm += "title: 42\n"; break;
            default: break;
        }
        static const std::vector<std::string> statuses = {"draft", "reviewed", "stale", "locked", "approved", "3"};
        // Status is absent when i % 5 == 0. Otherwise (i / 5) % 6 picks it, e.g. i = 12 gives
        // stale. "3" is a value outside the list of words.
        if (i % 5 != 0) fm += "status: " + statuses[(i / 5) % statuses.size()] + "\n";
        // Only i % 6 == 1. Odd multiples of six plus one (7, 19, …) get the invalid "segura".
        if (i % 6 == 1) fm += fmt::format("confidence: {}\n", i % 12 == 1 ? "high" : "segura");
        if (note.type == "memory")
            fm += fmt::format("memory: {}\n", i % 3 == 0 ? "stable" : (i % 3 == 1 ? "forever" : "temporary"));

        std::vector<std::string> refs;
        if (note.type == "finding") {
            static const std::vector<std::string> kinds = {"risk", "tech-debt", "bug", "dead-code"};
            static const std::vector<std::string> sevs = {"high", "low", "huge", "critical"};
            static const std::vector<std::string> states = {"open", "dismissed", "new", "resolved"};
            // Indexing by i / 11 keeps values steady within a cycle. Each field is absent for one
            // residue: for i = 3, kind is absent since 3 % 4 == 3.
            if (i % 4 != 3) fm += "kind: " + kinds[(i / 11) % kinds.size()] + "\n";
            if (i % 5 != 4) fm += "severity: " + sevs[(i / 11) % sevs.size()] + "\n";
            if (i % 6 != 5) fm += "state: " + states[(i / 22) % states.size()] + "\n";
            // Findings in pairs cite the same files, some in another order.
            if (i % 3 != 2) {
                refs = {"src/core/file00.rs:1-2", fmt::format("src/ui/file{:02}.py:1", 2 + (i % 4) * 5)};
                // Odd indices list the same two citations in reverse order.
                if (i % 2 == 1) std::swap(refs.front(), refs.back());
            }
        } else {
            if (i % 8 == 5) fm += "severity: medium\nstate: open\n";
        }
        // Features with i % 4 == 0 skip the draw as well as the extra citations. Other notes add 0
        // to 4.
        unsigned extra = note.type == "feature" && i % 4 == 0 ? 0 : dice_.below(5);
        for (unsigned r = 0; r < extra; ++r) refs.push_back(source_reference());
        // Writes a plain scalar instead of the list. The citations drawn above are discarded, but
        // their draws still advance the dice.
        if (i % 43 == 10) {
            fm += "sources: src/core/file00.rs\n";
        } else if (!refs.empty()) {
            fm += "sources:\n";
            for (const auto& ref : refs) fm += "  - " + quoted(ref) + "\n";
        }

        // Every third note gets one to three related entries. Every twelfth adds a value written
        // as a wikilink, and i % 13 == 1 (outside multiples of three) gets a scalar instead.
        if (i % 3 == 0) {
            fm += "related:\n";
            for (unsigned r = 0, n = 1 + dice_.below(3); r < n; ++r) fm += "  - " + quoted(link_text()) + "\n";
            if (i % 12 == 0) fm += "  - \"[[" + dice_.pick(notes_).key + "]]\"\n";
        } else if (i % 13 == 1) {
            fm += "related: " + quoted(dice_.pick(notes_).key) + "\n";
        }
        if (i % 4 == 1) {
            // The note first, then the area: one statement each, so that every
            // compiler draws them in the same order.
            const std::string stem = dice_.pick(notes_).stem;
            const std::string area = dice_.pick(kAreas);
            // The area/stem entry is quoted because stems can contain spaces.
            fm += fmt::format("modules: [auth, pagos, modules/auth, \"{}\"]\n", area + "/" + stem);
        }
        // A list for i % 3 == 0, the key for 1, the bare stem for 2. The target is drawn even for
        // the list form.
        if (note.type == "test-report") {
            const GenNote& target = dice_.pick(notes_);
            if (i % 3 == 0) fm += "feature: [" + quoted(target.key) + "]\n";
            else fm += "feature: " + quoted(i % 3 == 1 ? target.key : target.stem) + "\n";
        } else if (i % 17 == 2) {
            fm += "feature: " + quoted(dice_.pick(notes_).key) + "\n";
        }

        std::string body = fmt::format("# {}\n\n", note.stem);
        // Zero to six links on one line after the heading.
        for (unsigned l = 0, n = dice_.below(7); l < n; ++l) body += "Ver [[" + link_text() + "]]. ";
        body += "\n";
        // Nested brackets and a link left open at the end of the line.
        if (i % 19 == 0) body += "Texto con [[a [[b]] y [[sin cierre\n";
        // Links the note to itself, once by key and once by id, which for some notes is shared or
        // repeated.
        if (i % 27 == 0) body += "Enlace al mismo: [[" + note.key + "]] y [[" + note.id + "]].\n";
        std::string text = "---\n" + fm + "---\n" + body;
        // Converts every LF to CRLF, the front-matter fences included. i = 0 gets this, the BOM,
        // and the bracket line above.
        if (i % 37 == 0) {
            std::string crlf;
            for (char c : text) {
                if (c == '\n') crlf += '\r';
                crlf += c;
            }
            text = crlf;
        }
        // Prepended after the conversion, so the UTF-8 byte-order mark stays the first three
        // bytes.
        if (i % 61 == 0) text = "\xEF\xBB\xBF" + text;
        return text;
    }

    // Fixed notes for name clashes: a note beside a folder of the same name, dots, a backslash,
    // quotes, an upper-case extension, a bare ".md", a .txt file, template folders and CRLF, plus
    // symlinks. It draws nothing, so it cannot shift the random notes.
    void write_special_notes() {
        write_text(k_ / "modules/auth.md",
                   "---\nid: auth\ntype: module\ntitle: Autenticación\nstatus: draft\nconfidence: segura\nsources:\n"
                   "  - src/core/file00.rs:1-2\n  - src/core/file00.rs:2\n---\n[[features/login]] [[auth]]\n");
        write_text(k_ / "modules/pagos.md", "---\nid: pagos\ntype: module\n---\n[[modules/auth]]\n");
        write_text(
            k_ / "features/login.md",
            "---\nid: login\ntype: feature\nstatus: stale\nmodules: [auth]\nsources: [src/core/file00.rs]\n---\n");
        // features.md sits next to the features/ folder, and links to both a note and the bare
        // folder name.
        write_text(k_ / "features.md", "---\nid: features-root\ntype: moc\n---\n[[features/login]] [[features]]\n");
        write_text(k_ / "features-old/login.md", "---\nid: login-old\ntype: feature\nsources: [src/empty.rs]\n---\n");
        write_text(k_ / "Zeta.md", "---\nid: zeta\ntype: glossary\n---\n[[zeta]] [[Zeta]]\n");
        write_text(k_ / "a.b.md", "---\nid: ab\ntype: faq\n---\n[[a.b]] [[a]]\n");
        write_text(k_ / "back\\slash.md", "---\nid: backslash\ntype: faq\n---\n[[back/slash]] [[back\\slash]]\n");
        write_text(k_ / "comillas \"x\".md", "---\nid: comillas\ntype: faq\ntitle: \"con \\\"comillas\\\"\"\n---\n");
        write_text(k_ / "notas.MD", "---\nid: mayusculas\ntype: faq\n---\nno es una nota\n");
        write_text(k_ / ".md", "---\nid: punto\n---\nno es una nota\n");
        write_text(k_ / "leeme.txt", "[[no cuenta]]\n");
        write_text(k_ / "_templates/module.md", "---\nid: plantilla\ntype: nada\n---\n[[modules/auth]] [[ninguno]]\n");
        write_text(k_ / "modules/_templates/sub.md", "sin frontmatter [[features/login]]\n");
        write_text(k_ / "duplicated/crlf.md",
                   "---\r\nid: crlf\r\ntype: finding\r\nkind: risk\r\nseverity: low\r\nstate: open\r\nsources:\r\n"
                   "  - src/ui/file02.py:1\r\n  - src/core/file00.rs:1-2\r\n---\r\n");
        // A link to a note is linted (links are followed there) but not listed.
        create_symlink_or_skip("modules/auth.md", k_ / "alias.md");
        // A linked folder outside the knowledge folder, reached twice.
        write_text(repo_ / "elsewhere/ajena.md", "---\nid: ajena\nstatus: stale\n---\n[[afuera]]\n");
        // Two links to the same outside folder, so its note is reachable by two paths.
        create_directory_symlink_or_skip("../elsewhere", k_ / "linked");
        create_directory_symlink_or_skip("../elsewhere", k_ / "linked2");
        // A link back up does not loop.
        create_directory_symlink_or_skip("..", k_ / "modules/arriba");
    }

    fs::path repo_;
    fs::path k_;
    Dice dice_;
    std::vector<SourceFile> sources_;
    std::vector<GenNote> notes_;
};

// Each test gets a fresh sandbox with a fixed project id and name, then the whole generated tree.
class KnowledgeGolden : public ::testing::Test {
protected:
    void SetUp() override {
        make_project(sb.repo, "9b9b9b9b-0000-4000-8000-000000000000", "Golden");
        KnowledgeBaseGenerator(sb.repo).write_all();
    }

    // The output with the sandbox's repository folder replaced by @ROOT@.
    std::string placeholders(std::string text) const {
        // Replaces each occurrence of the repository path, e.g. root/src becomes @ROOT@/src.
        const std::string root = sb.repo.string();
        for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + 1)) {
            text.replace(at, root.size(), "@ROOT@");
        }
        return text;
    }

    // A run as one text: exit code, standard output, standard error.
    std::string whole(const RunResult& run) const {
        // Output and error are appended as given, so any trailing newline comes from the command
        // itself.
        return fmt::format("exit: {}\n--- stdout\n{}--- stderr\n{}", run.exit_code, placeholders(run.out),
                           placeholders(run.err));
    }

    void expect_golden(const std::string& got, const std::string& name) const {
        // The golden path is relative and shared by all tests. The name is streamed so a failure
        // names the file.
        EXPECT_TRUE(matches_golden(got, fs::path("tests/e2e/testdata/knowledge") / name)) << name;
    }

    Sandbox sb;
};

TEST_F(KnowledgeGolden, CheckAndGraphOutputs) {
    expect_golden(whole(sb.zorv({"check"})), "check.txt");
    expect_golden(whole(sb.zorv({"check", "--format", "json"})), "check.json");
    expect_golden(whole(sb.zorv({"check", "--strict", "--format", "json"})), "check-strict.json");
    // Kept so later runs can be compared with it byte for byte.
    const auto graph = sb.zorv({"graph"});
    expect_golden(whole(graph), "graph.json");
    expect_golden(whole(sb.zorv({"graph", "--format", "text"})), "graph.txt");

    // Notes that cannot be read: the check stops at the first in walk order;
    // the graph leaves them out and prints the same document.
    write_text(sb.repo / "knowledge/modules/core/latin1.md", "---\nid: caf\xe9\ntype: module\n---\n");
    write_text(sb.repo / "knowledge/tests/latin1.md", "---\nid: t\xe9\ntype: module\n---\n");
    expect_golden(whole(sb.zorv({"check"})), "check-unreadable.txt");
    // Raw stdout must be identical: the unreadable notes add nothing to the graph.
    EXPECT_TRUE(sb.zorv({"graph"}).out == graph.out) << "the graph changed";

    // A note whose name is not UTF-8 cannot be named: it is left out, with a
    // warning that shows its name byte for byte.
    write_text(sb.repo / "knowledge/caf\xe9.md", "---\nid: cafe\ntype: module\n---\n");
    const auto invalid = sb.zorv({"graph"});
    EXPECT_EQ(invalid.exit_code, 0) << invalid.err;
    EXPECT_TRUE(invalid.out == graph.out) << "the graph changed";
    // The warning escapes the byte as \xE9 instead of writing it raw.
    EXPECT_TRUE(contains(invalid.err, "/knowledge/caf\\xE9.md: el nombre no es UTF-8 válido")) << invalid.err;
}

// A tree whose scan finds markers of every kind, TODO ones among them, more
// than the status digest keeps, some with texts that need JSON escapes.
void write_marker_sources(const fs::path& repo) {
    const std::vector<std::string> kinds = {"TODO", "FIXME", "TODO", "HACK", "XXX", "TODO", "DEPRECATED"};
    unsigned n = 0;
    for (unsigned f = 0; f < 12; ++f) {
        std::string text;
        for (unsigned m = 0; m < 7; ++m, ++n) {
            const std::string& kind = kinds[(f + m) % kinds.size()];
            if (kind == "DEPRECATED") {
                // Quotes, a backslash and non-ASCII text need escaping in JSON output.
                text += fmt::format("// @deprecated usar otra {} \"vía\" \\ ñ\n", n);
            } else {
                text += fmt::format("// {}: revisar {} \"comillas\" \\ año\t fin\n", kind, n);
            }
            text += "int x;\n";
        }
        // Twelve files spread over five folders by f % 5, e.g. f = 7 goes to markers/m02/f07.c.
        write_text(repo / fmt::format("markers/m{:02}/f{:02}.c", f % 5, f), text);
    }
}

// Every file of a folder, in name order, as one text.
std::string folder_text(const fs::path& folder) {
    // directory_iterator order is unspecified, so the paths are sorted for stable output.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string out;
    // A "=== name" line precedes each file's text. The text follows unchanged.
    for (const auto& file : files) out += "=== " + file.filename().string() + "\n" + read_text(file);
    return out;
}

TEST_F(KnowledgeGolden, StatusReviewReportPlanAndResumeOutputs) {
    write_marker_sources(sb.repo);
    // Registers the project under the name "Golden", which resume uses below.
    project::update_registry_file(sb.config / "registry.toml", [&](project::Registry& r) {
        project::upsert_registry_entry(r, "9b9b9b9b-0000-4000-8000-000000000000", "Golden", sb.repo, "init");
    });
    // The lambda limits the scoped config object to this one lookup of the per-project folder.
    const fs::path area = [&] {
        ScopedConfigDir config(sb);
        return project::workspace_dir_for("9b9b9b9b-0000-4000-8000-000000000000", "Golden");
    }();
    // Times, run ids and the per-user folder differ from run to run.
    auto normal = [&](std::string text) {
        text = placeholders(std::move(text));
        // Resumes at the replacement point. This cannot loop because "@AREA@" cannot contain the
        // area path.
        for (std::size_t at = text.find(area.string()); at != std::string::npos; at = text.find(area.string(), at)) {
            text.replace(at, area.string().size(), "@AREA@");
        }
        // Matches a date, a T or a space, hours and minutes, then optional seconds, a fraction and
        // a UTC suffix.
        text = std::regex_replace(text,
                                  std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}(:[0-9]{2})?"
                                             "(\\.[0-9]+)?(\\+00:00|Z| UTC)?"),
                                  "@TIME@");
        // Eight lowercase hex digits after "run ".
        return std::regex_replace(text, std::regex("run [0-9a-f]{8}"), "run @ID@");
    };
    auto run = [&](const std::vector<std::string>& args) { return normal(whole(sb.zorv(args))); };

    // ASSERT stops the test if the scan fails, since the outputs below are compared after it.
    ASSERT_EQ(sb.zorv({"scan", "--no-git"}).exit_code, 0);
    expect_golden(run({"plan"}), "plan.txt");
    // The task files that plan wrote, normalized like the command output.
    expect_golden(normal(folder_text(area / "tasks")), "plan-tasks.md");
    // One task done before the outputs are read.
    const fs::path done = area / "tasks/T-002.md";
    std::string text = read_text(done);
    // 17 is the length of "\nstatus: pending\n". Keeping both newlines matches only a whole line.
    // If the line is missing, find gives npos and replace throws std::out_of_range.
    text.replace(text.find("\nstatus: pending\n"), 17, "\nstatus: done\n");
    write_text(done, text);

    expect_golden(run({"status"}), "status.json");
    expect_golden(run({"status", "--format", "text"}), "status.txt");
    expect_golden(run({"review"}), "review.txt");
    expect_golden(run({"review", "--format", "json"}), "review.json");
    const fs::path md = sb.root() / "report.md";
    const fs::path html = sb.root() / "report.html";
    // --no-open keeps the report from being opened. The run output is compared separately from the
    // file it writes.
    expect_golden(run({"report", "--format", "markdown", "--no-open", "--out", md.string()}), "report-run.txt");
    expect_golden(normal(read_text(md)), "report.md");
    // Only the exit code is checked here; the HTML text is compared after normalization.
    ASSERT_EQ(sb.zorv({"report", "--no-open", "--out", html.string()}).exit_code, 0);
    expect_golden(normal(read_text(html)), "report.html");

    // The hand-over of every pending task to the manual adapter.
    expect_golden(run({"resume", "Golden", "--agent", "manual"}), "resume.txt");
    expect_golden(normal(folder_text(area / "tasks")), "resume-tasks.md");
    expect_golden(run({"status", "--format", "text"}), "status-after-resume.txt");
}

}  // namespace
}  // namespace zorv::testing
