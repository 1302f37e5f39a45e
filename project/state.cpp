#include "project/state.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project/error.hpp"
#include "project/recovery.hpp"
#include "util/json_writer.hpp"
#include "util/utf8_text.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"

namespace zorv::project {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Task statuses

namespace {
constexpr std::array<std::string_view, 6> kTaskStatusTexts = {"pending", "running", "done",
                                                              "failed",  "manual",  "question"};
}  // namespace

std::string_view task_status_text(TaskStatus status) { return kTaskStatusTexts[static_cast<std::size_t>(status)]; }

namespace {

// ---------------------------------------------------------------------------
// Reading: a small document tree that keeps repeated keys (so they can be
// refused) and the raw text of numbers too large for 64 bits.

constexpr std::size_t kMaxDepth = 128;

struct JMember;

struct JValue {
    enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    std::string text;  // a string's value, or the raw token of a non-integer number
    std::vector<JValue> items;
    std::vector<JMember> members;  // a vector of a type not yet complete is fine; a pair of one is not
};

struct JMember {
    std::string first;
    JValue second;
};

class TreeBuilder {
public:
    using json = nlohmann::json;

    JValue root;
    std::string error;

    bool null() { return put(JValue{}); }
    bool boolean(bool v) {
        JValue j;
        j.kind = JValue::Kind::Bool;
        j.boolean = v;
        return put(std::move(j));
    }
    bool number_integer(json::number_integer_t v) {
        JValue j;
        j.kind = JValue::Kind::Int;
        j.int_value = v;
        return put(std::move(j));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        JValue j;
        j.kind = JValue::Kind::Uint;
        j.uint_value = v;
        return put(std::move(j));
    }
    bool number_float(json::number_float_t, const json::string_t& raw) {
        JValue j;
        j.kind = JValue::Kind::Float;
        j.text = raw;
        return put(std::move(j));
    }
    bool string(json::string_t& v) {
        JValue j;
        j.kind = JValue::Kind::String;
        j.text = std::move(v);
        return put(std::move(j));
    }
    bool binary(json::binary_t&) {
        error = "unexpected binary value";
        return false;
    }
    bool start_object(std::size_t) { return open(JValue::Kind::Object); }
    bool key(json::string_t& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(JValue::Kind::Array); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // Whether no container is open: after a first value, that value is whole.
    bool closed() const { return stack_.empty(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string message = ex.what();
        if (!message.empty() && message.front() == '[') {
            auto close = message.find("] ");
            if (close != std::string::npos) message.erase(0, close + 2);
        }
        error = std::move(message);
        return false;
    }

private:
    // Places a value in the open container (or as the root) and returns it.
    JValue* place(JValue value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        JValue* parent = stack_.back();
        if (parent->kind == JValue::Kind::Array) {
            parent->items.push_back(std::move(value));
            return &parent->items.back();
        }
        parent->members.push_back(JMember{std::move(pending_key_), std::move(value)});
        return &parent->members.back().second;
    }
    bool put(JValue value) {
        place(std::move(value));
        return true;
    }
    bool open(JValue::Kind kind) {
        if (stack_.size() >= kMaxDepth) {
            error = "recursion limit exceeded";
            return false;
        }
        JValue j;
        j.kind = kind;
        stack_.push_back(place(std::move(j)));
        return true;
    }

    std::vector<JValue*> stack_;
    std::string pending_key_;
};

[[noreturn]] void fail(std::string message) { throw CoreError::json(std::move(message)); }

std::string describe(const JValue& v) {
    switch (v.kind) {
        case JValue::Kind::Null: return "null";
        case JValue::Kind::Bool: return fmt::format("boolean `{}`", v.boolean);
        case JValue::Kind::Int: return fmt::format("integer `{}`", v.int_value);
        case JValue::Kind::Uint: return fmt::format("integer `{}`", v.uint_value);
        case JValue::Kind::Float: return fmt::format("floating point `{}`", v.text);
        case JValue::Kind::String: return fmt::format("string {}", nlohmann::json(v.text).dump());
        case JValue::Kind::Array: return "sequence";
        case JValue::Kind::Object: return "map";
    }
    return "value";
}

[[noreturn]] void wrong_type(const JValue& v, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

std::string read_string(const JValue& v) {
    if (v.kind != JValue::Kind::String) wrong_type(v, "a string");
    return v.text;
}

std::optional<std::string> read_optional_string(const JValue* v) {
    if (!v || v->kind == JValue::Kind::Null) return std::nullopt;
    return read_string(*v);
}

// A non-negative integer no larger than `max`, named `type` in errors.
u128 read_unsigned(const JValue& v, u128 max, std::string_view type) {
    u128 value = 0;
    switch (v.kind) {
        case JValue::Kind::Uint: value = v.uint_value; break;
        case JValue::Kind::Int:
            if (v.int_value < 0) fail(fmt::format("invalid value: {}, expected {}", describe(v), type));
            value = static_cast<u128>(v.int_value);
            break;
        case JValue::Kind::Float: {
            // Integers beyond 64 bits reach us as their raw digits.
            if (v.text.empty() || v.text.find_first_not_of("0123456789") != std::string::npos) {
                wrong_type(v, type);
            }
            const u128 limit = std::numeric_limits<u128>::max();
            for (char c : v.text) {
                auto digit = static_cast<unsigned>(c - '0');
                if (value > (limit - digit) / 10) {
                    fail(fmt::format("invalid value: integer `{}`, expected {}", v.text, type));
                }
                value = value * 10 + digit;
            }
            break;
        }
        default: wrong_type(v, type);
    }
    if (value > max) fail(fmt::format("invalid value: {}, expected {}", describe(v), type));
    return value;
}

std::uint32_t read_u32(const JValue& v) {
    return static_cast<std::uint32_t>(read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::optional<std::int32_t> read_optional_i32(const JValue* v) {
    if (!v || v->kind == JValue::Kind::Null) return std::nullopt;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (v->kind == JValue::Kind::Int) {
        if (v->int_value < lo || v->int_value > hi) fail(fmt::format("invalid value: {}, expected i32", describe(*v)));
        return static_cast<std::int32_t>(v->int_value);
    }
    if (v->kind == JValue::Kind::Uint) {
        if (v->uint_value > static_cast<std::uint64_t>(hi)) {
            fail(fmt::format("invalid value: {}, expected i32", describe(*v)));
        }
        return static_cast<std::int32_t>(v->uint_value);
    }
    wrong_type(*v, "i32");
}

std::vector<std::string> read_string_list(const JValue& v) {
    if (v.kind != JValue::Kind::Array) wrong_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) out.push_back(read_string(item));
    return out;
}

// Maps keep the last value of a repeated key.
template <class T, class ReadValue>
std::map<std::string, T> read_map(const JValue& v, ReadValue read_value) {
    if (v.kind != JValue::Kind::Object) wrong_type(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, value] : v.members) out[key] = read_value(value);
    return out;
}

std::map<std::string, std::string> read_string_map(const JValue& v) { return read_map<std::string>(v, read_string); }

// The fields of a record given as an object or as an array. `array_min` is
// the number of leading fields that the array form must hold; `required` marks
// the fields that the object form must hold.
template <std::size_t N>
std::array<const JValue*, N> record_fields(const JValue& v, std::string_view record,
                                           const std::array<std::string_view, N>& names,
                                           const std::array<bool, N>& required, std::size_t array_min) {
    std::array<const JValue*, N> slots{};
    if (v.kind == JValue::Kind::Array) {
        if (v.items.size() < array_min) {
            fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.items.size(), record, N));
        }
        if (v.items.size() > N) {
            fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.items.size(), record, N));
        }
        for (std::size_t i = 0; i < v.items.size(); ++i) slots[i] = &v.items[i];
        return slots;
    }
    if (v.kind != JValue::Kind::Object) wrong_type(v, fmt::format("struct {}", record));
    for (const auto& [key, value] : v.members) {
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] != key) continue;
            if (slots[i]) fail(fmt::format("duplicate field `{}`", key));
            slots[i] = &value;
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!slots[i] && required[i]) fail(fmt::format("missing field `{}`", names[i]));
    }
    return slots;
}

TaskRun read_task_run(const JValue& v) {
    static constexpr std::array<std::string_view, 6> names = {"task_id",   "status",   "duration_ms",
                                                              "exit_code", "attempts", "reason"};
    static constexpr std::array<bool, 6> required = {true, true, true, false, true, false};
    auto f = record_fields(v, "TaskRun", names, required, 5);
    TaskRun t;
    t.task_id = read_string(*f[0]);
    t.status = read_string(*f[1]);
    t.duration_ms = read_unsigned(*f[2], std::numeric_limits<u128>::max(), "u128");
    t.exit_code = read_optional_i32(f[3]);
    t.attempts = read_u32(*f[4]);
    t.reason = read_optional_string(f[5]);
    return t;
}

RunRecord read_run_record(const JValue& v) {
    static constexpr std::array<std::string_view, 7> names = {"run_id",     "started_at",   "finished_at", "agent",
                                                              "tasks_done", "tasks_failed", "tasks"};
    static constexpr std::array<bool, 7> required = {true, true, false, true, true, true, false};
    auto f = record_fields(v, "RunRecord", names, required, 6);
    RunRecord r;
    r.run_id = read_string(*f[0]);
    r.started_at = read_string(*f[1]);
    r.finished_at = read_optional_string(f[2]);
    r.agent = read_string(*f[3]);
    r.tasks_done = read_string_list(*f[4]);
    r.tasks_failed = read_string_list(*f[5]);
    if (f[6]) {
        if (f[6]->kind != JValue::Kind::Array) wrong_type(*f[6], "a sequence");
        for (const auto& item : f[6]->items) r.tasks.push_back(read_task_run(item));
    }
    return r;
}

// The members of a state, in the order they are written; `read_member` reads
// the one at an index into its place.
constexpr std::array<std::string_view, 7> kStateMembers = {"version",     "file_hashes", "tasks",    "source_to_notes",
                                                           "stale_notes", "runs",        "questions"};
enum StateMember : std::size_t { kVersion, kFileHashes, kTasks, kSourceToNotes, kStaleNotes, kRuns, kQuestions };

void read_member(std::size_t member, const JValue& v, State& s) {
    switch (member) {
        case kVersion: s.version = read_u32(v); break;
        case kFileHashes: s.file_hashes = read_string_map(v); break;
        case kTasks: s.tasks = read_string_map(v); break;
        case kSourceToNotes: s.source_to_notes = read_map<std::vector<std::string>>(v, read_string_list); break;
        case kStaleNotes: s.stale_notes = read_string_list(v); break;
        case kRuns:
            if (v.kind != JValue::Kind::Array) wrong_type(v, "a sequence");
            for (const auto& item : v.items) s.runs.push_back(read_run_record(item));
            break;
        case kQuestions: s.questions = read_string_map(v); break;
        default: break;
    }
}

State read_state(const JValue& v) {
    static constexpr std::array<bool, 7> required = {true, false, false, false, false, false, false};
    auto f = record_fields(v, "State", kStateMembers, required, 1);
    State s;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i]) read_member(i, *f[i], s);
    }
    return s;
}

bool keeps(const StateMembers& keep, std::size_t member) {
    switch (member) {
        case kFileHashes: return keep.file_hashes;
        case kTasks: return keep.tasks;
        case kSourceToNotes: return keep.source_to_notes;
        case kStaleNotes: return keep.stale_notes;
        case kRuns: return keep.runs;
        case kQuestions: return keep.questions;
        default: return true;  // the version
    }
}

// Empties the members of `s` that `keep` leaves out.
void drop_unkept(State& s, const StateMembers& keep) {
    if (!keep.file_hashes) s.file_hashes.clear();
    if (!keep.tasks) s.tasks.clear();
    if (!keep.source_to_notes) s.source_to_notes.clear();
    if (!keep.stale_notes) s.stale_notes.clear();
    if (!keep.runs) s.runs.clear();
    if (!keep.questions) s.questions.clear();
}

// ---------------------------------------------------------------------------
// Reading in one pass: the members kept are built as above, value by value;
// those left out, when they are plain maps or lists of texts, are only checked
// for their shape, without a copy of their texts. Any doubt (a text the full
// reader might refuse, the array forms) stops the pass, and the full reader
// decides.

class MemberReader {
public:
    using json = nlohmann::json;

    explicit MemberReader(const StateMembers& keep) : keep_(keep) {}

    State state;

    // Whether the pass reached the end of a state whose every member it took.
    bool complete() const { return done_ && seen_[kVersion]; }

    bool null() {
        return value(Event::Scalar, [](TreeBuilder& b) { return b.null(); });
    }
    bool boolean(bool v) {
        return value(Event::Scalar, [&](TreeBuilder& b) { return b.boolean(v); });
    }
    bool number_integer(json::number_integer_t v) {
        return value(Event::Scalar, [&](TreeBuilder& b) { return b.number_integer(v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return value(Event::Scalar, [&](TreeBuilder& b) { return b.number_unsigned(v); });
    }
    bool number_float(json::number_float_t v, const json::string_t& raw) {
        return value(Event::Scalar, [&](TreeBuilder& b) { return b.number_float(v, raw); });
    }
    bool string(json::string_t& v) {
        return value(Event::String, [&](TreeBuilder& b) { return b.string(v); });
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t n) {
        if (mode_ == Mode::Root) {
            // The object form only; the array form is the full reader's.
            mode_ = Mode::Members;
            depth_ = 1;
            return true;
        }
        return open(Event::Object, [&](TreeBuilder& b) { return b.start_object(n); });
    }
    bool start_array(std::size_t n) {
        if (mode_ == Mode::Root) return false;
        return open(Event::Array, [&](TreeBuilder& b) { return b.start_array(n); });
    }
    bool key(json::string_t& k) {
        if (mode_ == Mode::Build) return builder_.key(k);
        if (mode_ != Mode::Members) return true;  // a key within a member checked or skipped
        member_ = kStateMembers.size();
        for (std::size_t i = 0; i < kStateMembers.size(); ++i) {
            if (kStateMembers[i] == k) member_ = i;
        }
        if (member_ == kStateMembers.size()) {
            mode_ = Mode::Skip;  // unknown members are passed over
        } else {
            if (seen_[member_]) return false;  // a repeated member is refused
            seen_[member_] = true;
            shape_ = shape_of(member_);
            mode_ = !keeps(keep_, member_) && shape_ ? Mode::Check : Mode::Build;
            if (mode_ == Mode::Build) builder_ = TreeBuilder();
        }
        level_ = 0;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Mode { Root, Members, Build, Check, Skip, End };
    enum class Event { Scalar, String, Object, Array };
    // The containers a member holds, outermost first, its texts within the
    // last: a map of texts, a map of lists of texts, a list of texts.
    struct Shape {
        std::array<Event, 2> containers;
        std::size_t levels;
    };

    static std::optional<Shape> shape_of(std::size_t member) {
        switch (member) {
            case kFileHashes:
            case kTasks:
            case kQuestions: return Shape{{Event::Object, Event::Object}, 1};
            case kSourceToNotes: return Shape{{Event::Object, Event::Array}, 2};
            case kStaleNotes: return Shape{{Event::Array, Event::Array}, 1};
            default: return std::nullopt;
        }
    }

    template <class F>
    bool value(Event event, F&& to_builder) {
        switch (mode_) {
            case Mode::Build:
                if (!to_builder(builder_)) return false;
                return builder_.closed() ? finish_member() : true;
            case Mode::Check:
                // A text where the shape holds texts, nothing else.
                if (event != Event::String || level_ != shape_->levels) return false;
                return true;
            case Mode::Skip:
                if (level_ == 0) mode_ = Mode::Members;
                return true;
            default: return false;  // a lone value as the whole text
        }
    }

    template <class F>
    bool open(Event event, F&& to_builder) {
        // The full reader's limit on nesting, counting the state itself.
        if (depth_ >= kMaxDepth) return false;
        ++depth_;
        switch (mode_) {
            case Mode::Build: return to_builder(builder_);
            case Mode::Check:
                if (level_ >= shape_->levels || shape_->containers[level_] != event) return false;
                ++level_;
                return true;
            case Mode::Skip: ++level_; return true;
            default: return false;
        }
    }

    bool close() {
        --depth_;
        switch (mode_) {
            case Mode::Members:
                mode_ = Mode::End;
                done_ = true;
                return true;
            case Mode::Build:
                builder_.end_object();  // ends arrays alike: both pop the open container
                return builder_.closed() ? finish_member() : true;
            case Mode::Check:
            case Mode::Skip:
                if (--level_ == 0) mode_ = Mode::Members;
                return true;
            default: return false;
        }
    }

    // Reads the member just built into the state, or into nothing when it is
    // not kept; a value the full reader refuses stops the pass.
    bool finish_member() {
        mode_ = Mode::Members;
        try {
            if (keeps(keep_, member_)) {
                read_member(member_, builder_.root, state);
            } else {
                State unkept;
                read_member(member_, builder_.root, unkept);
            }
        } catch (const CoreError&) {
            return false;
        }
        builder_ = TreeBuilder();
        return true;
    }

    StateMembers keep_;
    Mode mode_ = Mode::Root;
    std::array<bool, 7> seen_{};
    std::size_t member_ = 0;
    std::optional<Shape> shape_;
    std::size_t level_ = 0;  // containers open within the member checked or skipped
    std::size_t depth_ = 0;  // containers open, the state's own included
    bool done_ = false;
    TreeBuilder builder_;
};

// ---------------------------------------------------------------------------
// Writing: two-space indentation, one key or element per line, "{}" and "[]"
// for empty containers, no final line break.

using Writer = util::JsonWriter;

void invalid_state_text() { fail("invalid UTF-8 in a text of the working state"); }

void write_string_map(Writer& w, const std::map<std::string, std::string>& map) {
    w.begin('{');
    for (const auto& [k, v] : map) {
        w.key(k);
        w.string(v);
    }
    w.end('}');
}

void write_task_run(Writer& w, const TaskRun& t) {
    w.begin('{');
    w.key("task_id");
    w.string(t.task_id);
    w.key("status");
    w.string(t.status);
    w.key("duration_ms");
    w.number(t.duration_ms);
    w.key("exit_code");
    if (t.exit_code) {
        w.number(static_cast<std::int64_t>(*t.exit_code));
    } else {
        w.null();
    }
    w.key("attempts");
    w.number(static_cast<u128>(t.attempts));
    w.key("reason");
    w.string_or_null(t.reason);
    w.end('}');
}

void write_run_record(Writer& w, const RunRecord& r) {
    w.begin('{');
    w.key("run_id");
    w.string(r.run_id);
    w.key("started_at");
    w.string(r.started_at);
    w.key("finished_at");
    w.string_or_null(r.finished_at);
    w.key("agent");
    w.string(r.agent);
    w.key("tasks_done");
    w.strings(r.tasks_done);
    w.key("tasks_failed");
    w.strings(r.tasks_failed);
    w.key("tasks");
    w.begin('[');
    for (const auto& t : r.tasks) {
        w.item();
        write_task_run(w, t);
    }
    w.end(']');
    w.end('}');
}

// Whether `path` cannot exist because one of its leading components is
// something other than a folder.
bool behind_a_file(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const auto status = platform::file_status_or_missing(folder);
        if (status.exists()) return !status.is_folder();
        if (folder == folder.parent_path()) break;
    }
    return false;
}

// Reads a file only when it is a regular file (never blocks on a pipe).
std::optional<std::string> read_regular(const fs::path& path) {
    if (!platform::file_status_or_missing(path).is_regular()) return std::nullopt;
    try {
        return platform::read_file(path);
    } catch (const platform::IoError&) {
        return std::nullopt;
    }
}

bool parses_as_state(std::string_view text) {
    if (!util::is_valid_utf8(text)) return false;
    try {
        state_from_json(text);
        return true;
    } catch (const CoreError&) {
        return false;
    }
}

}  // namespace

std::string state_to_json(const State& state) {
    Writer w(invalid_state_text);
    w.begin('{');
    w.key("version");
    w.number(static_cast<u128>(state.version));
    w.key("file_hashes");
    write_string_map(w, state.file_hashes);
    w.key("tasks");
    write_string_map(w, state.tasks);
    w.key("source_to_notes");
    w.begin('{');
    for (const auto& [source, notes] : state.source_to_notes) {
        w.key(source);
        w.strings(notes);
    }
    w.end('}');
    w.key("stale_notes");
    w.strings(state.stale_notes);
    w.key("runs");
    w.begin('[');
    for (const auto& run : state.runs) {
        w.item();
        write_run_record(w, run);
    }
    w.end(']');
    w.key("questions");
    write_string_map(w, state.questions);
    w.end('}');
    return std::move(w.out);
}

State state_from_json(std::string_view text) {
    TreeBuilder builder;
    const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                              nlohmann::json::input_format_t::json, true, false);
    if (!ok) fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return read_state(builder.root);
}

fs::path state_backup_path(const fs::path& path) {
    fs::path backup = path;
    backup.replace_extension("json.bak");
    return backup;
}

std::optional<State> state_members_from_json(std::string_view text, const StateMembers& keep) {
    MemberReader reader(keep);
    const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader,
                                              nlohmann::json::input_format_t::json, true, false);
    if (!ok || !reader.complete()) return std::nullopt;
    return std::move(reader.state);
}

namespace {

// The text of the state file at `path`; nothing when there is none (a fresh
// state). Throws as load_state.
std::optional<std::string> read_state_text(const fs::path& path) {
    // Only a missing file means a fresh state: any other failure must not
    // let a later save overwrite a state we could not look at.
    const auto status = core_io([&] { return platform::file_status(path); });
    if (!status.exists() && behind_a_file(path)) throw CoreError(platform::not_a_folder_error());
    if (!status.is_regular()) {
        // A replace cut short where the system has no atomic one leaves the
        // new text whole in its temporary file, or the previous in the backup.
        if (status.exists()) return std::nullopt;
        auto recovered = recover_missing_file(path, parses_as_state, {state_backup_path(path)});
        if (!recovered) {
            // Left over pieces say a state was there: starting anew is said.
            if (has_leftovers(path, {state_backup_path(path)})) {
                warn_not_recovered(path, "se empieza con un estado vacío");
            }
            return std::nullopt;
        }
        warn_recovered(path, recovered->from);
        return std::move(recovered->text);
    }

    std::string text = core_io([&] { return platform::read_file(path); });
    if (!util::is_valid_utf8(text)) throw CoreError(platform::IoError::custom("el archivo no es UTF-8 válido"));
    return text;
}

// The state of the text of the file at `path`, or of its backup copy when
// the text is damaged.
State state_from_file_text(const fs::path& path, std::string_view text) {
    State state;
    try {
        state = state_from_json(text);
    } catch (const CoreError&) {
        const fs::path backup = state_backup_path(path);
        std::optional<State> recovered;
        if (auto backup_text = read_regular(backup); backup_text && util::is_valid_utf8(*backup_text)) {
            try {
                recovered = state_from_json(*backup_text);
            } catch (const CoreError&) {
            }
        }
        if (!recovered) throw;  // the state file's own error, not the backup's
        platform::write_text(stderr, fmt::format("aviso: {} estaba dañado; se recuperó la copia {}\n",
                                                 platform::utf8_of(path), platform::utf8_of(backup)));
        state = std::move(*recovered);
    }
    return state;
}

State load_state_file(const fs::path& path) {
    const std::optional<std::string> text = read_state_text(path);
    if (!text) return State{};
    State state = state_from_file_text(path, *text);
    if (state.version == 0) state.version = 1;
    return state;
}

State load_state_members_file(const fs::path& path, const StateMembers& keep) {
    const std::optional<std::string> text = read_state_text(path);
    if (!text) return State{};
    std::optional<State> state = state_members_from_json(*text, keep);
    if (!state) {
        state = state_from_file_text(path, *text);
        drop_unkept(*state, keep);
    }
    if (state->version == 0) state->version = 1;
    return std::move(*state);
}

void save_state_file(const State& state, const fs::path& path) {
    if (path.has_parent_path()) {
        core_io([&] { platform::create_folders(path.parent_path()); });
    }
    const std::string json = state_to_json(state);
    // What a replace cut short left in the file's place goes back first (the
    // load that read it said so), so that the sweep of dead writers'
    // temporary files cannot lose it.
    const bool restored = restore_missing_file(path, parses_as_state, {}, false);

    // Refresh the backup copy with the current file, but only when that file
    // holds a readable state: after a recovery the damaged file must not
    // replace the good copy it was recovered from. A text just put back from
    // a killed save's temporary file was never in place: the backup copy stays
    // what that save left (none after a first save), as if it had finished.
    if (auto current = restored ? std::optional<std::string>() : read_regular(path);
        current && parses_as_state(*current)) {
        try {
            platform::atomic_write(state_backup_path(path), *current);
        } catch (const platform::IoError&) {
            // A backup copy that cannot be refreshed does not stop the save.
        }
    }
    // Still missing: nothing whole was left. Its temporary files are swept
    // when each of them was read and passed over (cut short, as a save killed
    // while writing leaves one), as an uninterrupted save would have left
    // none; while one could not be read, none is swept (it may be the only
    // copy), and the next save sweeps them.
    const bool in_place = platform::file_status_or_missing(path, platform::Links::no_follow).exists();
    const bool sweep = in_place || leftovers_all_read(path);
    core_io([&] { platform::atomic_write(path, json, {.sweep = sweep}); });
}

}  // namespace

State load_state(const fs::path& path) {
    try {
        return load_state_file(path);
    } catch (const CoreError& e) {
        throw e.context(fmt::format("no se pudo cargar el estado {}", platform::utf8_of(path)));
    }
}

State load_state_members(const fs::path& path, const StateMembers& keep) {
    try {
        return load_state_members_file(path, keep);
    } catch (const CoreError& e) {
        throw e.context(fmt::format("no se pudo cargar el estado {}", platform::utf8_of(path)));
    }
}

void save_state(const State& state, const fs::path& path) {
    try {
        save_state_file(state, path);
    } catch (const CoreError& e) {
        throw e.context(fmt::format("no se pudo guardar el estado {}", platform::utf8_of(path)));
    }
}

std::vector<std::string> notes_for_sources(const State& state, const std::vector<std::string>& sources) {
    std::vector<std::string> out;
    for (const auto& source : sources) {
        auto it = state.source_to_notes.find(source);
        if (it == state.source_to_notes.end()) continue;
        for (const auto& note : it->second) {
            if (std::find(out.begin(), out.end(), note) == out.end()) out.push_back(note);
        }
    }
    return out;
}

}  // namespace zorv::project
