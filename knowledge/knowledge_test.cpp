/*
 * Tests for the knowledge-tree functions: note listing and the tree listed ahead, evidence
 * references, the source-to-notes index and stale list, hashing of cited sources (one at a time
 * and in a batch), recording hashes by modification time or by declared outputs, and marking a
 * note stale. Each test opens a fresh project in a ProjectFixture, writes notes through the `note`
 * helper and compares results as root-relative texts. Tests that need symbolic links try to make
 * them; most run every check anyway and only report a skip at the end when the system made none.
 */
#include "knowledge/knowledge.hpp"

#include <gtest/gtest.h>

#include "util/folder_listing.hpp"
#include "platform/clock.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "util/hash.hpp"
#include "tests/support/project_fixture.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::knowledge {
namespace {

namespace fs = std::filesystem;
using zorv::testing::ProjectFixture;

// Turns absolute paths into root-relative texts through project_rel_path, so expectations read
// "knowledge/a.md" whatever temporary root the fixture chose.
std::vector<std::string> rels(const project::Project& project, const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(project::project_rel_path(project, p));
    return out;
}

// `fm` must end in its own newline, since the closing fence follows it directly: note("id: x\n")
// gives "---\nid: x\n---\ntexto\n".
std::string note(const std::string& fm, const std::string& body = "texto\n") { return "---\n" + fm + "---\n" + body; }

TEST(KnowledgeListing, SkipsTemplatesLinksAndNonNotesAndSortsByComponent) {
    ProjectFixture fx;
    auto project = fx.open();
    // Each name probes a rule. "_templates" folders at any depth are skipped. ".md" (no stem),
    // "notes.MD" (upper-case extension) and "plain.txt" are expected not to be listed.
    for (auto rel : {"a.md", "B.md", "features/x.md", "features.md", "a.b.md", "_templates/t.md",
                     "memory/sessions/s1.md", "memory/_templates/deep.md", ".md", "notes.MD", "plain.txt"}) {
        fx.write(std::string("knowledge/") + rel, note("id: x\n"));
    }
    // Links are left out; where the system makes none the rest still holds.
    const bool links =
        testing::make_symlink(fx.root / "knowledge/a.md", fx.root / "knowledge/link.md") &&
        testing::make_directory_symlink(fx.root / "knowledge/features", fx.root / "knowledge/linked-folder");

    // Component-wise byte order: "B.md" comes before "a.b.md" because upper case sorts first.
    // "features/x.md" comes before "features.md" because the component "features" is a prefix of
    // "features.md". A whole-path byte sort would put '.' (0x2E) before '/' (0x2F).
    EXPECT_EQ(
        rels(project, list_note_files(project)),
        (std::vector<std::string>{"knowledge/B.md", "knowledge/a.b.md", "knowledge/a.md", "knowledge/features/x.md",
                                  "knowledge/features.md", "knowledge/memory/sessions/s1.md"}));

    // The plain walker, by contrast, does list template folders. So the skipping belongs to
    // list_note_files. The links do not appear in its result either.
    std::vector<fs::path> all;
    util::walk_markdown_files(fx.root / "knowledge", all);
    auto found = rels(project, all);
    // A whole-string sort, so here "features.md" comes before "features/x.md", unlike the
    // expectation above.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{"knowledge/B.md", "knowledge/_templates/t.md", "knowledge/a.b.md",
                                        "knowledge/a.md", "knowledge/features.md", "knowledge/features/x.md",
                                        "knowledge/memory/_templates/deep.md", "knowledge/memory/sessions/s1.md"}));
    // The skip comes after every check, so a system without links still runs them and the test is
    // only reported as skipped.
    if (!links) GTEST_SKIP() << testing::kNoSymlinks;
}

std::vector<std::string> entry_names(const util::FolderListing& listing) {
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) names.push_back(entry.name);
    return names;
}

TEST(KnowledgeListing, TreeListedAheadGivesEachFolderAsListedAlone) {
    ProjectFixture fx;
    for (auto rel : {"a/b/c/n.md", "a/x.md", "d/e.md", "_templates/t.md", "a/_templates/u.md"}) {
        fx.write(std::string("knowledge/") + rel, note("id: x\n"));
    }
    // The folder behind a link is not listed ahead; where the system makes no
    // link the rest still holds.
    const bool link = testing::make_directory_symlink(fx.root / "knowledge/a", fx.root / "knowledge/link");
    // FolderListings is keyed by the folder's UTF-8 text, so lookups below append "/a" and similar
    // to this text.
    const std::string top = platform::utf8_of(fx.root / "knowledge");
    util::FolderListings listings;
    // Lists the whole tree in one pass, leaving out folders named "_templates" and any folder
    // reached through a link.
    listings.list_tree(top, "_templates");
    // The empty suffix compares the top folder itself. Each stored listing must match a fresh
    // list_folder of the same folder.
    for (auto rel : {"", "/a", "/a/b", "/a/b/c", "/d"}) {
        EXPECT_EQ(entry_names(listings.get(top + rel)), entry_names(util::list_folder(top + rel))) << rel;
    }
    // What was listed ahead is not listed again; template folders and the
    // folder behind a link were left out, so they are listed when asked for.
    for (auto rel : {"knowledge/d", "knowledge/_templates", "knowledge/a/_templates", "knowledge/link"}) {
        // The folders are removed after the pre-listing, so any later answer for them can only
        // come from what was stored.
        fs::remove_all(fx.root / rel);
    }
    // "d" no longer exists, yet its stored listing is returned: what was listed ahead is not
    // listed again.
    EXPECT_EQ(entry_names(listings.get(top + "/d")), std::vector<std::string>{"e.md"});
    // These folders were never listed ahead, so get lists them now. Since they are gone, that
    // listing throws IoError.
    EXPECT_THROW(listings.get(top + "/_templates"), platform::IoError);
    EXPECT_THROW(listings.get(top + "/a/_templates"), platform::IoError);
    EXPECT_THROW(listings.get(top + "/link"), platform::IoError);
    if (!link) GTEST_SKIP() << testing::kNoSymlinks;
}

TEST(KnowledgeListing, MissingFolderGivesNothing) {
    ProjectFixture fx;
    auto project = fx.open();
    // The fixture writes no knowledge folder here, so every function sees a missing folder.
    EXPECT_TRUE(list_note_files(project).empty());
    EXPECT_TRUE(source_notes_index(project).empty());
    EXPECT_TRUE(list_stale_notes(project).empty());
}

TEST(EvidenceReference, PathPartAndRange) {
    using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        std::string ref;
        std::string path;
        Range range;
    };
    // The two functions apply different character rules. With "src/a.rs:-5", only digits and "-"
    // follow the colon, so the path is stripped, yet no range parses without a start. With
    // "src/a.rs:+7", the "+" keeps the text whole as a path, yet the range parser accepts it as 7.
    const std::vector<Case> cases = {
        {"src/a.rs:12-40", "src/a.rs", std::make_pair(12u, 40u)},
        {"src/a.rs:12", "src/a.rs", std::make_pair(12u, 12u)},
        {"src/a.rs", "src/a.rs", std::nullopt},
        {"src/a.rs:", "src/a.rs:", std::nullopt},
        {"src/a.rs:-5", "src/a.rs", std::nullopt},
        {"src/a.rs:5-", "src/a.rs", std::nullopt},
        {"src/a.rs:1-2-3", "src/a.rs", std::nullopt},
        {"src/a.rs:+7", "src/a.rs:+7", std::make_pair(7u, 7u)},
        {"src/a.rs:3-+4", "src/a.rs:3-+4", std::make_pair(3u, 4u)},
        {"C:\\src\\a.rs", "C:\\src\\a.rs", std::nullopt},
        {"C:\\src\\a.rs:3", "C:\\src\\a.rs", std::make_pair(3u, 3u)},
        {"a:18446744073709551615", "a", std::make_pair(UINT64_MAX, UINT64_MAX)},
        {"a:18446744073709551616", "a", std::nullopt},
        {"a:5-3", "a", std::make_pair(5u, 3u)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_evidence_range(c.ref), c.path) << c.ref;
        EXPECT_EQ(parse_line_range(c.ref), c.range) << c.ref;
    }
}

TEST(SourceIndex, ListsEachNoteOncePerSourceAndFindsStaleNotes) {
    ProjectFixture fx;
    auto project = fx.open();
    // auth.md cites src/a.rs twice, once with a range. Ranges are stripped before indexing, so
    // src/a.rs lists auth.md only once.
    fx.write("knowledge/modules/auth.md",
             note("id: auth\nstatus: stale\nsources:\n  - src/a.rs:1-2\n  - src/a.rs\n  - src/b.rs\n"));
    fx.write("knowledge/features/login.md", note("id: login\nstatus: draft\nsources: [src/b.rs:3]\n"));
    // A file with no front matter is listed but cites nothing and is not stale.
    fx.write("knowledge/broken.md", "no front matter\n");
    // "Stale" is not exactly "stale", so locked.md is left out of the stale list, yet its sources
    // are still indexed.
    fx.write("knowledge/locked.md", note("id: l\nstatus: Stale\nsources: [src/c.rs]\n"));

    auto index = source_notes_index(project);
    // src/b.rs lists its notes in listing order: "features/login.md" comes before
    // "modules/auth.md".
    EXPECT_EQ(index, (std::map<std::string, std::vector<std::string>>{
                         {"src/a.rs", {"knowledge/modules/auth.md"}},
                         {"src/b.rs", {"knowledge/features/login.md", "knowledge/modules/auth.md"}},
                         {"src/c.rs", {"knowledge/locked.md"}},
                     }));
    EXPECT_EQ(list_stale_notes(project), std::vector<std::string>{"knowledge/modules/auth.md"});
}

TEST(SourceHashes, RecordOnlyForNotesModifiedSinceTheMoment) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("src/a.rs", "a\n");
    fx.write("src/b.rs", "b\n");
    fs::create_directories(fx.root / "src/dir");
    fx.write("knowledge/old.md", note("id: old\nsources: [src/a.rs:1]\n"));
    fx.write("knowledge/new.md",
             note("id: new\nstatus: stale\nsources: [src/b.rs:1, src/dir, ../outside.rs, src/none.rs, src/link.rs]\n"));
    // The outside file does exist, so its absence from the hashes comes from being outside the
    // root, not from being missing.
    fx.write("../outside.rs", "x\n");
    // A link is not hashed; where the system makes none the source is missing,
    // which is not hashed either.
    const bool link = testing::make_symlink("b.rs", fx.root / "src/link.rs");
    // old.md is pushed two hours back, before `since`, so its source src/a.rs is not hashed again
    // and the stored "keep" survives.
    fs::last_write_time(fx.root / "knowledge/old.md", fs::file_time_type::clock::now() - std::chrono::hours(2));
    auto since = platform::file_time_now();
    // Rewriting new.md moves its modification time to at or after `since`, so its sources are
    // hashed.
    fx.write("knowledge/new.md", fx.read("knowledge/new.md"));  // rewritten after the moment

    project::State state;
    // Entries present beforehand stay, even for a source that no note cites. Recording adds or
    // overwrites and removes nothing.
    state.file_hashes["src/a.rs"] = "keep";
    state.file_hashes["gone.rs"] = "also-kept";
    record_source_hashes(project, state, since);
    EXPECT_EQ(state.file_hashes,
              (std::map<std::string, std::string>{
                  {"gone.rs", "also-kept"}, {"src/a.rs", "keep"}, {"src/b.rs", util::hash_bytes("b\n")}}));
    // The index is rebuilt from every note, including old.md, which was not hashed.
    EXPECT_EQ(state.source_to_notes.at("src/a.rs"), std::vector<std::string>{"knowledge/old.md"});
    // The stale list is replaced with the notes whose status is "stale" now.
    EXPECT_EQ(state.stale_notes, std::vector<std::string>{"knowledge/new.md"});
    if (!link) GTEST_SKIP() << testing::kNoSymlinks;
}

// The batch hashing gives, path by path, what the single-file check gives:
// links in folders resolved, a link in the last component never hashed,
// nothing outside the root.
TEST(SourceHashes, BatchAgreesWithTheSingleFileCheck) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("src/a.rs", "a\n");
    fx.write("src/deep/b.rs", "b\n");
    fx.write("top.rs", "top\n");
    fx.write("../outside/o.rs", "o\n");
    // Here the skip comes first, since most of the cases below depend on these links.
    if (!testing::make_directory_symlink(fx.root / "src/deep", fx.root / "src/inner"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_directory_symlink(fx.root / "../outside", fx.root / "src/out"))
        GTEST_SKIP() << testing::kNoSymlinks;
    if (!testing::make_symlink("a.rs", fx.root / "src/link.rs")) GTEST_SKIP() << testing::kNoSymlinks;
    // These cases cover: a folder link inside the root (hashed), a folder link leading outside
    // (gone), a file link (gone), dot segments, a doubled slash, a trailing slash, an absolute
    // path and an empty text.
    const std::vector<std::string> sources = {
        "src/a.rs",
        "src/deep/b.rs",
        "top.rs",
        "src/inner/b.rs",
        "src/out/o.rs",
        "src/link.rs",
        "src/none.rs",
        "none/x.rs",
        "src/deep",
        "../outside/o.rs",
        "src/../top.rs",
        "src/./a.rs",
        "src//a.rs",
        "src/a.rs/",
        (fx.root / "top.rs").string(),
        "src/inner/../a.rs",
        "",
    };
    const auto hashes = hash_cited_sources(project, sources);
    ASSERT_EQ(hashes.size(), sources.size());
    // Each result is checked three ways: its hash equals hash_project_file's, it is never
    // `unreadable` here, and it equals the single-source call.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto hash = hashes[i].kind == SourceHash::Kind::hashed ? std::optional(hashes[i].text) : std::nullopt;
        EXPECT_EQ(hash, project::hash_project_file(project, sources[i])) << sources[i];
        EXPECT_NE(hashes[i].kind, SourceHash::Kind::unreadable) << sources[i];
        EXPECT_EQ(hashes[i], hash_cited_source(project, sources[i])) << sources[i];
    }
    EXPECT_EQ(hashes[0].text, util::hash_bytes("a\n"));
    // Index 3, "src/inner/b.rs", reaches b.rs through the folder link and hashes its content.
    EXPECT_EQ(hashes[3].text, util::hash_bytes("b\n"));
    // SourceHash{} is kind `gone` with empty text. Index 4 goes out of the root through a link,
    // and index 5 is a link itself.
    EXPECT_EQ(hashes[4], SourceHash{});
    EXPECT_EQ(hashes[5], SourceHash{});
}

TEST(SourceHashes, DetectSelectsDeclaredOutputs) {
    ProjectFixture fx;
    auto project = fx.open();
    fx.write("src/a.rs", "a\n");
    fx.write("src/b.rs", "b\n");
    fx.write("src/c.rs", "c\n");
    fx.write("knowledge/modules/auth.md", note("id: a\nsources: [src/a.rs]\n"));
    fx.write("knowledge/modules/deep/x.md", note("id: x\nsources: [src/b.rs]\n"));
    fx.write("knowledge/other.md", note("id: o\nsources: [src/c.rs]\n"));

    project::State folder;
    // A trailing "/" takes every note under the folder, deep/x.md included, so src/a.rs and
    // src/b.rs are hashed and src/c.rs is not.
    detect_stale_notes(project, folder, {"knowledge/modules/"});
    EXPECT_EQ(folder.file_hashes.size(), 2u);
    EXPECT_TRUE(folder.file_hashes.count("src/a.rs") && folder.file_hashes.count("src/b.rs"));

    project::State exact;
    // Without the slash, "knowledge/modules" is an exact path that names no note, so only
    // other.md's src/c.rs is hashed.
    detect_stale_notes(project, exact, {"knowledge/modules", "knowledge/other.md"});
    EXPECT_EQ(exact.file_hashes, (std::map<std::string, std::string>{{"src/c.rs", util::hash_bytes("c\n")}}));

    project::State none;
    none.stale_notes = {"old"};
    // With no outputs nothing is hashed. The index is still rebuilt for all three notes, and the
    // old "old" stale entry is replaced by an empty list.
    detect_stale_notes(project, none, {});
    EXPECT_TRUE(none.file_hashes.empty());
    EXPECT_EQ(none.source_to_notes.size(), 3u);
    EXPECT_TRUE(none.stale_notes.empty());
}

TEST(MarkNoteStale, Outcomes) {
    ProjectFixture fx;
    fx.open();
    struct Case {
        std::string text;
        StaleMarkOutcome outcome;
        std::string after;  // empty: unchanged
    };
    // A missing status gets a "status: stale" line at the end of the front matter, and CRLF line
    // ends are kept. A `locked` flag or a "locked" status leaves the file untouched, as do an
    // existing stale status and text without front matter.
    const std::vector<Case> cases = {
        {"---\nid: a\n---\nbody\n", StaleMarkOutcome::Marked, "---\nid: a\nstatus: stale\n---\nbody\n"},
        {"---\r\nid: a\r\nstatus: draft\r\n---\r\nb\r\n", StaleMarkOutcome::Marked,
         "---\r\nid: a\r\nstatus: stale\r\n---\r\nb\r\n"},
        {"---\nid: a\nlocked: yes\nstatus: draft\n---\n", StaleMarkOutcome::Locked, ""},
        {"---\nid: a\nstatus: locked\n---\n", StaleMarkOutcome::Locked, ""},
        {"---\nid: a\nstatus: stale\n---\n", StaleMarkOutcome::AlreadyStale, ""},
        {"just text\n", StaleMarkOutcome::NotANote, ""},
    };
    for (const auto& c : cases) {
        // One file is rewritten for each case, so every outcome starts from that case's text.
        fx.write("knowledge/n.md", c.text);
        EXPECT_EQ(mark_note_stale(fx.root / "knowledge/n.md"), c.outcome) << c.text;
        EXPECT_EQ(fx.read("knowledge/n.md"), c.after.empty() ? c.text : c.after) << c.text;
    }
    // A missing file cannot be read, so it throws rather than giving NotANote.
    EXPECT_THROW(mark_note_stale(fx.root / "knowledge/missing.md"), project::CoreError);
    // A byte that is not valid UTF-8 inside the front matter makes the text unreadable as UTF-8,
    // which throws.
    fx.write("knowledge/bad.md", "---\nid: \xff\n---\n");
    EXPECT_THROW(mark_note_stale(fx.root / "knowledge/bad.md"), project::CoreError);
}

// The marked note keeps its permission bits (where the system keeps any) and
// stays a file its owner can write.
TEST(MarkNoteStale, KeepsTheNotesPermissionsAndLeavesItWritable) {
    ProjectFixture fx;
    fx.open();
    const fs::path path = fx.root / "knowledge/n.md";
    fx.write("knowledge/n.md", "---\nid: a\n---\n");
    // Unusual bits (owner read/write, group read) are set, so that keeping them is visible, not a
    // coincidence of defaults.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const unsigned before = platform::file_status(path).permissions;
    EXPECT_EQ(mark_note_stale(path), StaleMarkOutcome::Marked);
    EXPECT_EQ(platform::file_status(path).permissions, before);
    // fx.write succeeding on the marked file shows it stayed writable. The second marking replaces
    // an existing status value in place.
    fx.write("knowledge/n.md", "---\nid: a\nstatus: draft\n---\n");
    EXPECT_EQ(mark_note_stale(path), StaleMarkOutcome::Marked);
    EXPECT_EQ(fx.read("knowledge/n.md"), "---\nid: a\nstatus: stale\n---\n");
}

TEST(FileTimeNow, AFileWrittenAfterwardsIsNeverOlder) {
    ProjectFixture fx;
    // The check is repeated twenty times so that a rounding gap between the clock and the file's
    // time has many chances to show.
    for (int i = 0; i < 20; ++i) {
        auto before = platform::file_time_now();
        fx.write("f.txt", std::to_string(i));
        // Read as the program reads it (the library's last_write_time keeps
        // whole seconds only on Windows).
        EXPECT_GE(platform::modified_time(fx.root / "f.txt").value(), before);
    }
}

}  // namespace
}  // namespace zorv::knowledge
