/*
 * Checks the state module against its promises: the exact bytes `save_state` writes, how
 * `load_state` treats missing, damaged, non-UTF-8 and half-replaced files, what `state_from_json`
 * accepts and refuses, and that the one-pass `state_members_from_json` agrees with the full
 * reader. File tests share the `StateFiles` fixture, whose fresh temporary folder holds the state
 * path and its backup. Many of them save twice so that a good backup exists, then damage the file
 * and load again. Tests that check notices capture standard error, and looping tests call
 * `forget_recovery_warnings` first because a recovery notice is printed only once per command.
 */
#include "project/state.hpp"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "project/error.hpp"
#include "project/recovery.hpp"
#include "platform/fs.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A state that exercises each kind of value the writer handles: map keys inserted out of order, a
// fixed-length hash, a two-note index entry, a run with `finished_at` unset, and a task run with a
// negative exit code and a reason that needs escaping.
State sample() {
    State s;
    s.file_hashes["src/main.rs"] = std::string(64, 'a');
    s.tasks["T-010"] = "pending";
    // Inserted after "T-010" but written before it, because the maps order their keys byte-wise:
    // '0' < '1' at the third character.
    s.tasks["T-002"] = "done";
    s.source_to_notes["src/main.rs"] = {"knowledge/a.md", "knowledge/b.md"};
    RunRecord run;
    run.run_id = "20240101T000000Z-ab12";
    run.started_at = "2024-01-01T00:00:00Z";
    run.agent = "claude";
    run.tasks_done = {"T-002"};
    TaskRun t;
    t.task_id = "T-002";
    t.status = "done";
    t.duration_ms = 1500;
    // A negative value checks that the exit code is written signed.
    t.exit_code = -1;
    t.attempts = 2;
    t.reason = "dijo \"no\"\tañadió\x01";
    run.tasks.push_back(t);
    s.runs.push_back(run);
    return s;
}

// The exact text `save_state` writes for `sample()`. Members appear in declaration order rather
// than alphabetical order, empty containers are written as [] or {} on one line, an unset optional
// is written as null, and nothing follows the final brace.
const char* const kGolden = R"({
  "version": 1,
  "file_hashes": {
    "src/main.rs": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  },
  "tasks": {
    "T-002": "done",
    "T-010": "pending"
  },
  "source_to_notes": {
    "src/main.rs": [
      "knowledge/a.md",
      "knowledge/b.md"
    ]
  },
  "stale_notes": [],
  "runs": [
    {
      "run_id": "20240101T000000Z-ab12",
      "started_at": "2024-01-01T00:00:00Z",
      "finished_at": null,
      "agent": "claude",
      "tasks_done": [
        "T-002"
      ],
      "tasks_failed": [],
      "tasks": [
        {
          "task_id": "T-002",
          "status": "done",
          "duration_ms": 1500,
          "exit_code": -1,
          "attempts": 2,
          "reason": "dijo \"no\"\tañadió\u0001"
        }
      ]
    }
  ],
  "questions": {}
})";

// The "ws" folder is never created here, so the first save must create it, and a load of a missing
// file must leave it absent.
class StateFiles : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path path = tmp.path() / "ws" / "state.json";
    // The name `state_backup_path` gives: the extension replaced by "json.bak".
    fs::path bak = tmp.path() / "ws" / "state.json.bak";
};

// The saved bytes must equal the golden text, and reading them back must give the same state.
TEST_F(StateFiles, SavedBytesAreExact) {
    save_state(sample(), path);
    EXPECT_EQ(read_text(path), kGolden);
    EXPECT_EQ(load_state(path), sample());
}

// A missing file loads as `State{}`. The parent-folder check shows that loading creates nothing on
// disk.
TEST_F(StateFiles, MissingFileIsAFreshStateAndNothingIsCreated) {
    const State s = load_state(path);
    EXPECT_EQ(s, State{});
    EXPECT_EQ(s.version, 1u);
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

// The parent of the state path is a regular file, so the existence check itself fails. This must
// raise an Io error instead of passing for an absent state.
TEST_F(StateFiles, UninspectableFileIsAnIoError) {
    // The working area is a file: the state cannot be looked at, which must not
    // pass for "no state yet".
    write_text(tmp.path() / "ws", "not a folder");
    try {
        load_state(path);
        // Reached only when `load_state` returns instead of throwing.
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Io);
    }
}

// A folder stands where the state file belongs. Loading still gives a fresh state, but saving must
// fail with Io.
TEST_F(StateFiles, FolderInPlaceOfTheFile) {
    fs::create_directories(path);
    EXPECT_EQ(load_state(path), State{});
    try {
        save_state(sample(), path);
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Io);
    }
    // The folder is not a readable state, so nothing may be copied into a backup.
    EXPECT_FALSE(fs::exists(bak));
    // The only entry beside the folder is the folder itself, so the failed save left no file
    // behind.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "state.json");  // no temporary file left
    }
}

// A first save has no earlier state to copy, so it leaves no backup. The second save copies the
// first save's bytes into the backup before replacing the file.
TEST_F(StateFiles, FirstSaveWritesNoBackupSecondKeepsThePreviousBytes) {
    save_state(sample(), path);
    EXPECT_FALSE(fs::exists(bak));
    const std::string first = read_text(path);
    State next = sample();
    next.stale_notes = {"knowledge/a.md"};
    save_state(next, path);
    EXPECT_EQ(read_text(bak), first);
    EXPECT_EQ(load_state(path), next);
}

// The state file is overwritten with text the reader refuses. The loader then falls back to the
// backup, which holds `sample()`, prints the exact notice and leaves the damaged file as it was.
TEST_F(StateFiles, DamagedFileRecoversFromBackupWithNotice) {
    save_state(sample(), path);
    save_state(sample(), path);  // now a good backup exists
    // Three kinds of damage: an empty file, an object cut off after one member, and a complete
    // object without the required `version`.
    for (const std::string& damaged : {std::string(""), std::string("{\"version\": 1,"), std::string("{}")}) {
        write_text(path, damaged);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_state(path), sample());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "aviso: " + path.string() + " estaba dañado; se recuperó la copia " + bak.string() + "\n");
        EXPECT_EQ(read_text(path), damaged);  // loading writes nothing
    }
}

// With no backup, the Json error carries a fixed message naming the path, and the parse failure
// becomes its cause.
TEST_F(StateFiles, DamagedFileWithoutUsableBackupReportsItsOwnError) {
    write_text(path, "{}");
    try {
        load_state(path);
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Json);
        EXPECT_EQ(e.message(), "no se pudo cargar el estado " + path.string());
        EXPECT_EQ(e.causes(), std::vector<std::string>{"missing field `version`"});
    }
    // This backup is refused too (eight elements where at most seven are read). The error still
    // reports the state file's own cause, not the backup's.
    write_text(bak, "[1, {}, {}, {}, [], [], {}, 8]");
    try {
        load_state(path);
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.causes(), std::vector<std::string>{"missing field `version`"});
    }
}

// The 0xff byte makes the file invalid UTF-8. Unlike damaged JSON, this is an Io error, and the
// good backup is not consulted.
TEST_F(StateFiles, NonUtf8FileIsAnIoErrorEvenWithABackup) {
    save_state(sample(), path);
    save_state(sample(), path);
    write_text(path, "{\"version\": 1, \"tasks\": {\"\xff\": \"done\"}}");
    try {
        load_state(path);
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Io);
    }
}

// After a recovery the state file is still damaged. The next save therefore must not copy it over
// the backup, so the good backup survives both the load and the save.
TEST_F(StateFiles, SaveAfterRecoveryKeepsTheGoodBackup) {
    save_state(sample(), path);
    save_state(sample(), path);
    const std::string good = read_text(bak);
    write_text(path, "{ garbage");

    ::testing::internal::CaptureStderr();
    State s = load_state(path);
    ::testing::internal::GetCapturedStderr();
    s.questions["T-002"] = "¿Qué módulo?";
    save_state(s, path);

    EXPECT_EQ(read_text(bak), good);
    EXPECT_EQ(load_state(path), s);
}

// Temporary files beside an intact state file are ignored when loading. A version other than 0 is
// saved and read back unchanged.
TEST_F(StateFiles, StrayTemporaryFileLeavesPreviousStateLoadable) {
    save_state(sample(), path);
    // What a save interrupted before its rename leaves behind.
    write_text(path.parent_path() / "state.json.tmp.99999", "{\"version\": 1, \"ta");
    write_text(path.parent_path() / "state.json.4242-123.tmp", "{");
    EXPECT_EQ(load_state(path), sample());
    State next = sample();
    next.version = 5;
    save_state(next, path);
    EXPECT_EQ(load_state(path), next);
}

// Where the system has no atomic replace, a save cut short can leave no
// state.json for a moment: the new state whole in its temporary file (under
// today's name or the one earlier versions wrote through), or the previous
// one in the backup copy. Loading takes the newest whole temporary file, else
// the backup copy, and says so, once however often it reads; with pieces left
// but nothing whole it starts empty and says that too.
TEST_F(StateFiles, AReplaceCutShortLeavesTheStateBeside) {
    // Three distinct states. Whichever one loads shows which leftover file the loader picked.
    State older = sample();
    older.version = 3;
    const State newer = sample();
    State newest = sample();
    newest.questions["T-009"] = "¿Cuál?";
    const fs::path ours = platform::temporary_path_of(path, 999999);
    const fs::path cut = platform::temporary_path_of(path, 999998);
    const fs::path earlier_name = path.parent_path() / "state.json.tmp.999997";
    // ".velmora-doc-1000.…" sorts before ".velmora-doc-999.…".
    const fs::path t1000 = platform::temporary_path_of(path, 1000);
    const fs::path t999 = platform::temporary_path_of(path, 999);
    // One file left behind by an interrupted save. Its modification time is set `age_seconds` into
    // the past, so a smaller age means a newer file.
    struct Left {
        fs::path file;
        const State* text;  // nullptr: the first 200 bytes of `newer`
        int age_seconds;
    };
    // `loads` is the state the loader must return, and `named` is the file the notice must name.
    struct Case {
        const char* name;
        std::vector<Left> left;
        const State* loads;  // nullptr: a fresh state
        fs::path named;      // the file the warning names
    };
    // clang-format off
    const Case cases[] = {
        {"whole temporary and backup",    {{ours, &newer, 10}, {bak, &older, 20}},          &newer,  ours},
        {"whole temporary and a cut one", {{ours, &newer, 10}, {cut, nullptr, 5}},          &newer,  ours},
        {"cut temporary and backup",      {{cut, nullptr, 5}, {bak, &older, 20}},           &older,  bak},
        {"backup alone",                  {{bak, &older, 20}},                              &older,  bak},
        {"earlier name of a temporary",   {{earlier_name, &newer, 10}, {bak, &older, 20}},  &newer,  earlier_name},
        {"newest whole one later by name", {{t1000, &newer, 20}, {t999, &newest, 10}},      &newest, t999},
        {"newest whole one first by name", {{t1000, &newest, 10}, {t999, &newer, 20}},      &newest, t1000},
        {"cut temporary alone",           {{cut, nullptr, 5}},                              nullptr, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the once-per-command notice, so each case prints its own warning.
        forget_recovery_warnings();  // each case a command of its own
        // Every case starts from an empty working folder with no state.json in it.
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        for (const auto& left : c.left) {
            // A null text writes the first 200 bytes of `newer`'s JSON, which is an unfinished
            // object that no reader accepts.
            write_text(left.file, left.text ? state_to_json(*left.text) : state_to_json(newer).substr(0, 200));
            // Backdating the file sets the ages that decide which whole file is newest.
            fs::last_write_time(left.file, fs::file_time_type::clock::now() - std::chrono::seconds(left.age_seconds));
        }
        // The backup bytes are recorded before loading, so the later save can be checked for
        // leaving them untouched.
        const std::optional<std::string> backup_before =
            fs::exists(bak) ? std::optional<std::string>(read_text(bak)) : std::nullopt;

        ::testing::internal::CaptureStderr();
        const State loaded = load_state(path);
        // Loading a second time gives the same state. Because stderr is captured across both
        // loads, the single-notice check below also proves the warning is not repeated.
        EXPECT_EQ(load_state(path), loaded);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads ? *c.loads : State{});
        // The notice names the missing path and either the recovered file or the fresh start.
        EXPECT_EQ(err, c.loads ? fmt::format("aviso: faltaba {}; se recuperó {}\n", path.string(), c.named.string())
                               : fmt::format("aviso: faltaba {}; no quedaba copia entera de la que recuperarlo: se "
                                             "empieza con un estado vacío\n",
                                             path.string()));
        EXPECT_FALSE(fs::exists(path)) << "loading writes nothing";

        // The next save puts a recovered temporary file in place first, and
        // leaves what the save cut short would have left: the backup copy as
        // it was (none after a first save), never the text put back, never an
        // empty state; no temporary file beside (a cut one was read, and is
        // swept).
        State next = loaded;
        // Changes the loaded state, so the save below cannot pass just by restoring the recovered
        // text.
        next.questions["T-002"] = "¿Qué módulo?";
        ::testing::internal::CaptureStderr();
        save_state(next, path);
        // A save after a recovery prints nothing of its own.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(load_state(path), next);
        // The backup is compared as optional bytes, so "still absent" and "unchanged" are checked
        // the same way.
        EXPECT_EQ(fs::exists(bak) ? std::optional<std::string>(read_text(bak)) : std::nullopt, backup_before);
        EXPECT_FALSE(has_leftovers(path));
    }
}

// A first save killed leaves its temporary file alone beside the missing
// state: whole when killed between writing it and renaming it, cut short when
// killed while writing it. The next command loads what is whole (else starts
// empty), and its save reaches what an uninterrupted save leaves: the state
// file alone, neither a backup copy nor a temporary file beside it.
TEST_F(StateFiles, AFirstSaveKilledIsFinishedByTheNext) {
    // `left` is the content of the orphaned temporary file, and `loads` is what loading it must
    // give.
    struct Case {
        const char* name;
        std::string left;
        State loads;
    };
    const std::string whole = state_to_json(sample());
    const Case cases[] = {
        {"killed before its rename", whole, sample()},
        {"killed while writing", whole.substr(0, whole.size() / 2), State{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_recovery_warnings();
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        // Only the temporary file exists, at the name `platform::temporary_path_of` gives for id
        // 999999. There is no state file and no backup.
        write_text(platform::temporary_path_of(path, 999999), c.left);

        ::testing::internal::CaptureStderr();
        State loaded = load_state(path);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads);
        loaded.questions["T-002"] = "¿Qué módulo?";
        // No readable state file exists before this save, so it must not create a backup.
        save_state(loaded, path);

        EXPECT_EQ(load_state(path), loaded);
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(path.parent_path())) beside.push_back(e.path().filename().string());
        // The save must leave exactly one entry, state.json: no backup and no leftover temporary
        // file.
        EXPECT_EQ(beside, std::vector<std::string>{"state.json"});
    }
}

// The folder name holds the byte 0xe9, which is not valid UTF-8. Saving, making a backup and
// recovering must all work with such a path.
TEST_F(StateFiles, PathsThatAreNotUtf8) {
    const fs::path odd = tmp.path() / fs::path(std::string("caf\xe9")) / "state.json";
    save_state(sample(), odd);
    // The second save copies the first (`sample()`) into the backup, so recovery later yields
    // `sample()`, not the empty state.
    save_state(State{}, odd);
    EXPECT_TRUE(fs::exists(odd.parent_path() / "state.json.bak"));
    // "x" is not JSON, so the load falls back to the backup.
    write_text(odd, "x");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_state(odd), sample());
    ::testing::internal::GetCapturedStderr();
}

// In array form, a state is read by position, and the error text names seven elements: version,
// file_hashes, tasks, source_to_notes, stale_notes, runs and questions. The rows show that
// trailing positions may be left out ("[3]", a run of six, a task run of five) but not too many.
// "*" accepts any message.
TEST(StateJson, ReadingTable) {
    struct Case {
        const char* what;
        const char* text;
        const char* error;  // nullptr: parses
    };
    const Case cases[] = {
        {"array with only the version", "[3]", nullptr},
        {"array of eight elements", "[1, {}, {}, {}, [], [], {}, 1]",
         "invalid length 8, expected struct State with 7 elements"},
        {"empty array", "[]", "invalid length 0, expected struct State with 7 elements"},
        {"repeated field", R"({"version": 1, "version": 2})", "duplicate field `version`"},
        {"unknown keys skipped", R"({"x": [1, {"y": null}], "version": 1, "x": 2})", nullptr},
        {"missing version", R"({"tasks": {}})", "missing field `version`"},
        {"not an object", R"("state")", "invalid type: string \"state\", expected struct State"},
        {"runs not a list", R"({"version": 1, "runs": {}})", "invalid type: map, expected a sequence"},
        {"null map refused", R"({"version": 1, "tasks": null})", "invalid type: null, expected a map"},
        {"version too large", R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"negative version", R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
        {"fractional version", R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
        {"trailing text", R"({"version": 1} x)", "*"},
        {"white space around", " \n{\"version\": 1}\n\t ", nullptr},
        {"run missing agent",
         R"({"version": 1, "runs": [{"run_id": "r", "started_at": "s", "tasks_done": [], "tasks_failed": []}]})",
         "missing field `agent`"},
        {"run as short array", R"({"version": 1, "runs": [["r", "s", null, "a", []]]})",
         "invalid length 5, expected struct RunRecord with 7 elements"},
        {"run as array without tasks", R"({"version": 1, "runs": [["r", "s", null, "a", [], []]]})", nullptr},
        {"task run short array", R"({"version": 1, "runs": [["r", "s", null, "a", [], [], [["T", "done", 1, null]]]]})",
         "invalid length 4, expected struct TaskRun with 6 elements"},
        {"task run as array without reason",
         R"({"version": 1, "runs": [["r", "s", null, "a", [], [], [["T", "done", 1, null, 1]]]]})", nullptr},
        {"exit code out of range",
         R"({"version": 1, "runs": [["r", "s", null, "a", [], [], [["T", "done", 1, 2147483648, 1]]]]})",
         "invalid value: integer `2147483648`, expected i32"},
        {"null for a required text", R"({"version": 1, "runs": [["r", null, null, "a", [], []]]})",
         "invalid type: null, expected a string"},
        {"duplicate field in a task run",
         R"({"version": 1, "runs": [["r", "s", null, "a", [], [], [{"task_id": "T", "task_id": "U"}]]]})",
         "duplicate field `task_id`"},
    };
    // A null `error` means the text must parse. Otherwise it must throw a Json error whose message
    // matches, unless the expected text is "*".
    for (const auto& c : cases) {
        if (!c.error) {
            EXPECT_NO_THROW(state_from_json(c.text)) << c.what;
            continue;
        }
        try {
            state_from_json(c.text);
            ADD_FAILURE() << c.what;
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreErrorKind::Json) << c.what;
            if (std::string(c.error) != "*") {
                EXPECT_EQ(e.message(), c.error) << c.what;
            }
        }
    }
}

// Shows values the parser keeps as given. A repeated map key keeps its last value, while a
// repeated field is refused. Version 0 stays 0 here, because only `load_state` turns it into 1.
// `finished_at`, `exit_code` and `reason` may be absent.
TEST(StateJson, ValuesAsRead) {
    const State s = state_from_json(R"({
        "questions": {"T-1": "a", "T-1": "b"},
        "version": 0,
        "runs": [{"run_id": "r", "started_at": "s", "agent": "a", "tasks_done": [], "tasks_failed": [],
                  "tasks": [{"task_id": "T", "status": "failed", "duration_ms": 340282366920938463463374607431768211455,
                             "attempts": 3}]}]
    })");
    EXPECT_EQ(s.questions.at("T-1"), "b");  // the last of a repeated map key
    EXPECT_EQ(s.version, 0u);
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0].finished_at, std::nullopt);
    const TaskRun& t = s.runs[0].tasks.at(0);
    // With every bit set, the value is 2^128 − 1, the largest u128. This is the 39-digit number in
    // the text above.
    EXPECT_TRUE(t.duration_ms == ~static_cast<u128>(0));
    EXPECT_EQ(t.exit_code, std::nullopt);
    EXPECT_EQ(t.reason, std::nullopt);

    // Absent optional values are written back as null; u128 survives the trip.
    const std::string json = state_to_json(s);
    EXPECT_NE(json.find("\"finished_at\": null"), std::string::npos);
    EXPECT_NE(json.find("\"duration_ms\": 340282366920938463463374607431768211455,"), std::string::npos);
    // `reason` is the last member of a task run, so null is followed by a line break instead of a
    // comma.
    EXPECT_NE(json.find("\"reason\": null\n"), std::string::npos);
    EXPECT_EQ(state_from_json(json), s);
}

// Version 0 loads as 1, but any other version is kept. Unknown members are dropped on reading, so
// the next save does not write them.
TEST_F(StateFiles, VersionZeroLoadsAsOneOthersStay) {
    write_text(path, R"({"version": 0})");
    EXPECT_EQ(load_state(path).version, 1u);
    write_text(path, R"({"version": 5, "extra": true})");
    State s = load_state(path);
    EXPECT_EQ(s.version, 5u);
    save_state(s, path);
    EXPECT_EQ(read_text(path).find("extra"), std::string::npos);
    // `rfind` from position 0 is a prefix check: the saved text must start with the object and
    // version 5.
    EXPECT_EQ(read_text(path).rfind("{\n  \"version\": 5,\n", 0), 0u);
}

// The writer refuses a map key that is not UTF-8 with a Json error, whereas reading such bytes
// from a file is an Io error.
TEST(StateJson, WriterRefusesTextThatIsNotUtf8) {
    State s;
    s.tasks["\xff"] = "done";
    try {
        state_to_json(s);
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreErrorKind::Json);
    }
}

// The state `full` less the members `keep` leaves out.
State kept_of(State full, const StateMembers& keep) {
    // `version` is never cleared, because a members reader always keeps it.
    if (!keep.file_hashes) full.file_hashes.clear();
    if (!keep.tasks) full.tasks.clear();
    if (!keep.source_to_notes) full.source_to_notes.clear();
    if (!keep.stale_notes) full.stale_notes.clear();
    if (!keep.runs) full.runs.clear();
    if (!keep.questions) full.questions.clear();
    return full;
}

// A state of `n` files cited by two notes each, with runs and questions.
std::string large_state_text(std::size_t n) {
    // For n = 20000, the files spread over 97 folders by i % 97, and their hashes cycle through
    // six letters. Each file cites notes n{i} and n{i+1}, so neighbouring files share a note.
    // Every tenth file adds a "manual" task (2000 of them), and every fiftieth adds a stale note
    // (400).
    State s = sample();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string file = "src/m" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".c";
        s.file_hashes[file] = std::string(64, static_cast<char>('a' + i % 6));
        s.source_to_notes[file] = {"knowledge/n" + std::to_string(i) + ".md",
                                   "knowledge/n" + std::to_string(i + 1) + ".md"};
        if (i % 10 == 0) s.tasks["T-" + std::to_string(i)] = "manual";
        if (i % 50 == 0) s.stale_notes.push_back("knowledge/n" + std::to_string(i) + ".md");
    }
    s.questions["T-002"] = "¿cuál?";
    return state_to_json(s);
}

// The one-pass reader gives what the full reader gives, less the members it
// does not keep; it never takes a text the full reader refuses, and declines
// only the array forms of a text the full reader takes.
TEST(StateMembersJson, AgreesWithTheFullReader) {
    // The outer object plus 127 arrays under the unknown key "x" gives 128 levels, the case named
    // "at the limit". `deep_hashes` nests 128 arrays under a member that must be a map.
    std::string deep_unknown = R"({"version": 1, "x": )";
    std::string deep_hashes = R"({"version": 1, "file_hashes": )";
    for (int i = 0; i < 127; ++i) deep_unknown += "[";
    for (int i = 0; i < 127; ++i) deep_unknown += "]";
    for (int i = 0; i < 128; ++i) deep_hashes += "[";
    for (int i = 0; i < 128; ++i) deep_hashes += "]";
    // Position 20 is just past `"x": `, so the copy gets one more opening bracket. The copy is
    // taken before the closing brace is appended, so it needs "]}".
    const std::string deep_unknown_limit = std::string(deep_unknown).insert(20, "[") + "]}";
    deep_unknown += "}";
    deep_hashes += "}";
    struct Case {
        const char* what;
        std::string text;
        // Set only for a text the full reader accepts but the one-pass reader hands back to it.
        bool declined = false;  // a text the full reader takes, left to it
    };
    // The rows range from valid texts (the saved form, a large state, members in any order,
    // escapes, skipped unknown members) through wrong types in each member to malformed JSON. Bad
    // text inside a member that is not kept must still be refused.
    const Case cases[] = {
        {"saved form", kGolden},
        {"large", large_state_text(20000)},
        {"version only", R"({"version": 7})"},
        {"version zero", R"({"version": 0})"},
        {"empty object", "{}"},
        {"empty text", ""},
        {"white space only", " \n"},
        {"not an object", R"("state")"},
        {"null", "null"},
        {"array form", "[3, {\"a\": \"b\"}]", true},
        {"array form refused", "[]"},
        {"members in another order", R"({"questions": {"T": "q"}, "stale_notes": ["n"], "version": 2,
            "source_to_notes": {"s": ["a", "b"]}, "tasks": {"T": "done"}, "file_hashes": {"s": "h"}})"},
        {"empty containers", R"({"version": 1, "file_hashes": {}, "tasks": {}, "source_to_notes": {"s": []},
            "stale_notes": [], "runs": [], "questions": {}})"},
        {"repeated map keys keep the last", R"({"version": 1, "file_hashes": {"a": "1", "a": "2"},
            "questions": {"T": "a", "T": "b"}})"},
        {"escapes and non-ASCII", R"({"version": 1, "file_hashes": {"a\"b\\c\u00e9\ud83d\ude00": "\u0001\n"},
            "source_to_notes": {"ñ/ü.c": ["knowledge/\t.md"]}, "questions": {"\u00bf": "s\u00ed"}})"},
        {"unknown members skipped", R"({"x": [1, {"y": [null, true, 2.5, -3]}], "version": 1, "x": "again",
            "z": {"file_hashes": 3}})"},
        {"repeated member", R"({"version": 1, "tasks": {}, "tasks": {}})"},
        {"repeated version", R"({"version": 1, "version": 1})"},
        {"missing version", R"({"file_hashes": {"a": "b"}})"},
        {"version as text", R"({"version": "1"})"},
        {"version too large", R"({"version": 4294967296})"},
        {"file hashes null", R"({"version": 1, "file_hashes": null})"},
        {"file hashes a list", R"({"version": 1, "file_hashes": ["a"]})"},
        {"file hash a number", R"({"version": 1, "file_hashes": {"a": 1}})"},
        {"file hash null", R"({"version": 1, "file_hashes": {"a": null}})"},
        {"file hash a map", R"({"version": 1, "file_hashes": {"a": {}}})"},
        {"task status a list", R"({"version": 1, "tasks": {"T": ["done"]}})"},
        {"source index a list", R"({"version": 1, "source_to_notes": [["a"]]})"},
        {"source notes a text", R"({"version": 1, "source_to_notes": {"s": "a"}})"},
        {"source notes nested", R"({"version": 1, "source_to_notes": {"s": [["a"]]}})"},
        {"source note a number", R"({"version": 1, "source_to_notes": {"s": ["a", 2]}})"},
        {"stale notes a map", R"({"version": 1, "stale_notes": {"a": "b"}})"},
        {"stale note false", R"({"version": 1, "stale_notes": ["a", false]})"},
        {"question a number", R"({"version": 1, "questions": {"T": 1}})"},
        {"runs a map", R"({"version": 1, "runs": {}})"},
        {"run missing agent",
         R"({"version": 1, "runs": [{"run_id": "r", "started_at": "s", "tasks_done": [], "tasks_failed": []}]})"},
        {"run as array", R"({"version": 1, "runs": [["r", "s", null, "a", [], []]]})"},
        {"run duration beyond 64 bits",
         R"({"version": 1, "runs": [{"run_id": "r", "started_at": "s", "agent": "a", "tasks_done": [],
            "tasks_failed": [], "tasks": [{"task_id": "T", "status": "done",
            "duration_ms": 340282366920938463463374607431768211455, "exit_code": -2, "attempts": 1}]}]})"},
        {"run duration beyond 128 bits",
         R"({"version": 1, "runs": [{"run_id": "r", "started_at": "s", "agent": "a", "tasks_done": [],
            "tasks_failed": [], "tasks": [{"task_id": "T", "status": "done",
            "duration_ms": 340282366920938463463374607431768211456, "attempts": 1}]}]})"},
        {"nesting at the limit", deep_unknown},
        {"nesting beyond the limit", deep_unknown_limit},
        {"nesting in a checked member", deep_hashes},
        {"unclosed", R"({"version": 1, "file_hashes": {"a": "b")"},
        {"trailing text", R"({"version": 1} x)"},
        {"two documents", R"({"version": 1}{"version": 1})"},
        {"bad escape in a skipped text", R"({"version": 1, "file_hashes": {"a": "\x"}})"},
        {"control character in a skipped text", "{\"version\": 1, \"file_hashes\": {\"a\": \"\x01\"}}"},
        {"lone surrogate in a skipped text", R"({"version": 1, "file_hashes": {"a": "\ud800"}})"},
        {"comment", "{\"version\": 1 /* c */}"},
    };
    const StateMembers all;
    // The designated initializers leave `runs` and `questions` at true, so only those two members
    // (and the version) are kept.
    const StateMembers status{.file_hashes = false, .tasks = false, .source_to_notes = false, .stale_notes = false};
    // Keeps only the version. Every member is still checked.
    const StateMembers none{false, false, false, false, false, false};
    const StateMembers hashes_only{true, false, false, false, false, false};
    for (const auto& c : cases) {
        std::optional<State> full;
        // The full reader's verdict: empty when it refuses the text.
        try {
            full = state_from_json(c.text);
        } catch (const CoreError&) {
        }
        for (const StateMembers& keep : {all, status, none, hashes_only}) {
            const std::optional<State> fast = state_members_from_json(c.text, keep);
            // If the full reader refuses, the fast reader must give nothing. A declined array form
            // also gives nothing. Otherwise, the fast result must equal the full state stripped by
            // `kept_of`.
            if (!full) {
                EXPECT_EQ(fast, std::nullopt) << c.what;
            } else if (c.declined) {
                EXPECT_EQ(fast, std::nullopt) << c.what;
            } else {
                ASSERT_TRUE(fast.has_value()) << c.what;
                EXPECT_EQ(*fast, kept_of(*full, keep)) << c.what;
            }
        }
    }
}

TEST_F(StateFiles, MembersLoadAsTheWholeStateDoes) {
    // Keeps only `runs`. All other members are still checked but left empty.
    const StateMembers runs_only{false, false, false, false, true, false};
    // No file: a fresh state; a stored version 0 reads as 1.
    EXPECT_EQ(load_state_members(path, runs_only), State{});
    write_text(path, R"({"version": 0, "tasks": {"T": "done"}})");
    // The tasks are read but not kept, and version 0 becomes 1, so the result equals a fresh
    // state.
    EXPECT_EQ(load_state_members(path, runs_only), State{});

    // A damaged file: the same recovery from the backup copy, with its notice.
    save_state(sample(), path);
    save_state(sample(), path);
    // `file_hashes` is not kept, yet a number in it still makes the file damaged, so the runs come
    // from the backup.
    write_text(path, "{\"version\": 1, \"file_hashes\": {\"a\": 3}}");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_state_members(path, runs_only), kept_of(sample(), runs_only));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "aviso: " + path.string() + " estaba dañado; se recuperó la copia " + bak.string() + "\n");

    // Without a usable backup, the file's own error; text that is not UTF-8
    // is an I/O error.
    fs::remove(bak);
    // The first text is refused as JSON and the second as not UTF-8. For each, the members loader
    // must fail with the whole loader's message.
    for (const std::string& text : {std::string("{\"version\": 1, \"file_hashes\": {\"a\": 3}}"),
                                    std::string("{\"version\": 1, \"tasks\": {\"\xff\": \"done\"}}")}) {
        write_text(path, text);
        std::string whole_error;
        try {
            load_state(path);
        } catch (const CoreError& e) {
            whole_error = e.message();
        }
        try {
            load_state_members(path, runs_only);
            ADD_FAILURE() << text;
        } catch (const CoreError& e) {
            EXPECT_EQ(e.message(), whole_error);
        }
    }
}

TEST(NotesForSources, FirstAppearanceOnce) {
    State s;
    s.source_to_notes["a"] = {"n1", "n2"};
    s.source_to_notes["b"] = {"n2", "n3"};
    // "b" contributes n2 and n3. "x" has no entry and adds nothing. "a" contributes only n1, since
    // n2 was already taken. The order follows the sources as given, not the map's key order.
    EXPECT_EQ(notes_for_sources(s, {"b", "x", "a"}), (std::vector<std::string>{"n2", "n3", "n1"}));
    // No sources give no notes.
    EXPECT_TRUE(notes_for_sources(s, {}).empty());
}

TEST(TaskStatusText, EachStatusHasItsOwnText) {
    std::vector<std::string_view> texts;
    // Walking `kTaskStatuses` in order must give each text once, in the order of the table.
    for (auto status : kTaskStatuses) texts.push_back(task_status_text(status));
    EXPECT_EQ(texts, (std::vector<std::string_view>{"pending", "running", "done", "failed", "manual", "question"}));
    EXPECT_EQ(task_status_text(TaskStatus::Question), "question");
}

}  // namespace
}  // namespace zorv::project
