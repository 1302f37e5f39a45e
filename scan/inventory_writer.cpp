#include "scan/inventory.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/clock.hpp"
#include "util/utf8_text.hpp"

namespace zorv::scan {

// ---------------------------------------------------------------------------
// Writing

namespace {

// The inventory's own writer refuses no text: a broken UTF-8 sequence becomes
// U+FFFD, as the JSON library's replacing writer does it.
struct BrokenText {};
[[noreturn]] void refuse_broken_text() { throw BrokenText{}; }

void put_string(util::JsonWriter& w, std::string_view text) {
    if (util::is_plain_json_text(text)) {
        w.out.push_back('"');
        w.out.append(text);
        w.out.push_back('"');
        return;
    }
    try {
        w.string(text);
    } catch (const BrokenText&) {
        // The writer wrote nothing of it; the library's text is one line.
        w.raw(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

void put_number(util::JsonWriter& w, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    w.out.append(digits, end);
}

void put_strings(util::JsonWriter& w, const std::vector<std::string>& items) {
    w.begin('[');
    for (const auto& item : items) {
        w.item();
        put_string(w, item);
    }
    w.end(']');
}

// Hands the text written so far to the sink, piece by piece. The sink runs on
// a thread of its own once there is more than one piece, so that writing the
// text out and making the next piece overlap; it gets the pieces in order.
class Drain {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit Drain(const Sink* sink) : sink_(sink) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() { stop(); }

    // Whether the text goes to a sink at all.
    bool streams() const { return sink_ != nullptr; }

    // Between two values: hands the text on once it makes a piece.
    void operator()(util::JsonWriter& w) {
        if (sink_ && w.out.size() >= kPiece) hand_on(w);
    }

    // Hands on all the text written so far, and gives the writer an empty
    // buffer that has room already when one is to be had.
    void hand_on(util::JsonWriter& w) {
        hand_on(std::move(w.out));
        w.out = spare();
    }

    // Hands on a piece made elsewhere. Throws what the sink threw.
    void hand_on(std::string piece) {
        if (piece.empty()) return;
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { take_pieces(); });
        room_.wait(lock, [&] { return waiting_.size() < kWaiting || error_; });
        if (error_) std::rethrow_exception(error_);
        waiting_.push_back(std::move(piece));
        lock.unlock();
        ready_.notify_one();
    }

    // An empty buffer, with the room of a piece the sink is done with if any.
    std::string spare() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        std::string out = std::move(spare_.back());
        spare_.pop_back();
        return out;
    }

    // At the end: hands on what is left and waits until the sink has had all
    // of it. Throws what the sink threw.
    void finish(util::JsonWriter& w) {
        if (!sink_) return;
        if (!thread_.joinable()) {
            if (!w.out.empty()) (*sink_)(w.out);
            w.out.clear();
            return;
        }
        hand_on(std::move(w.out));
        w.out.clear();
        stop();
        if (error_) std::rethrow_exception(error_);
    }

private:
    static constexpr std::size_t kPiece = 1 << 20;
    static constexpr std::size_t kWaiting = 2;  // pieces made and not yet taken
    static constexpr std::size_t kSpares = 32;  // pieces kept for their room

    void take_pieces() {
        std::unique_lock lock(mutex_);
        while (true) {
            ready_.wait(lock, [&] { return !waiting_.empty() || done_; });
            if (waiting_.empty()) return;
            std::string piece = std::move(waiting_.front());
            waiting_.pop_front();
            if (!error_) {
                lock.unlock();
                try {
                    (*sink_)(piece);
                } catch (...) {
                    lock.lock();
                    error_ = std::current_exception();
                    lock.unlock();
                }
                lock.lock();
            }
            piece.clear();
            if (spare_.size() < kSpares) spare_.push_back(std::move(piece));  // keeps its room for a later piece
            room_.notify_one();
        }
    }

    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    const Sink* sink_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a piece is waiting, or the end has come
    std::condition_variable room_;   // a piece was taken
    std::deque<std::string> waiting_;
    std::vector<std::string> spare_;
    std::exception_ptr error_;
    bool done_ = false;
};

// How the elements of a markers array are laid out after the first one. Every
// element is an object of the same four members at the same indentation, so
// once the first one has shown where the writer puts an element, each later
// one is a few copies of fixed parts around its values: millions of them take
// a fraction of the time, and may be written on several threads at once.
class MarkerLayout {
public:
    // Learns the layout from what item() wrote before the first element: its
    // line break and indentation. A writer that puts no line breaks gives no
    // layout, and its elements are written member by member.
    explicit MarkerLayout(std::string_view written) {
        const auto nl = written.rfind('\n');
        if (nl == std::string_view::npos || written.find_first_not_of(' ', nl + 1) != std::string_view::npos) return;
        const std::size_t indent = written.size() - nl - 1;
        const std::string outer(indent, ' ');
        const std::string inner(indent + 2, ' ');
        parts_[0] = "{\n" + inner + "\"kind\": ";
        parts_[1] = ",\n" + inner + "\"path\": ";
        parts_[2] = ",\n" + inner + "\"line\": ";
        parts_[3] = ",\n" + inner + "\"text\": ";
        parts_[4] = "\n" + outer + "}";
        next_ = ",\n" + outer;  // what item() writes before every later element
        // The fixed parts, six quotation marks and the longest line number.
        fixed_size_ = next_.size() + 6 + std::numeric_limits<std::uint32_t>::digits10 + 1;
        for (const auto& part : parts_) fixed_size_ += part.size();
    }

    bool known() const { return !next_.empty(); }

    // Whether a path needs no escape, remembered for the path last asked about:
    // markers come file by file.
    struct PathCheck {
        std::string_view path;
        bool plain = false;
    };

    // Appends a later element to `w.out`; the writer's nesting is not touched.
    void write_later(util::JsonWriter& w, PathCheck& check, std::string_view kind, std::string_view path,
                     std::uint32_t line, std::string_view text) const {
        if (path.data() != check.path.data() || path.size() != check.path.size()) {
            check = {path, util::is_plain_json_text(path)};
        }
        if (check.plain && util::is_plain_json_text(kind) && util::is_plain_json_text(text) &&
            fixed_size_ + kind.size() + path.size() + text.size() <= kPiece) {
            // Assembled on the stack and appended at once.
            char piece[kPiece];
            char* p = piece;
            auto put = [&](std::string_view part) {
                std::memcpy(p, part.data(), part.size());
                p += part.size();
            };
            auto put_quoted = [&](std::string_view part) {
                *p++ = '"';
                put(part);
                *p++ = '"';
            };
            put(next_);
            put(parts_[0]);
            put_quoted(kind);
            put(parts_[1]);
            put_quoted(path);
            put(parts_[2]);
            p = std::to_chars(p, piece + sizeof piece, line).ptr;
            put(parts_[3]);
            put_quoted(text);
            put(parts_[4]);
            w.out.append(piece, static_cast<std::size_t>(p - piece));
            return;
        }
        w.out.append(next_);
        write_members(w, kind, path, line, text);
    }

    // The members of an element, after item(); with the layout known.
    void write_members(util::JsonWriter& w, std::string_view kind, std::string_view path, std::uint32_t line,
                       std::string_view text) const {
        w.out.append(parts_[0]);
        put_string(w, kind);
        w.out.append(parts_[1]);
        put_string(w, path);
        w.out.append(parts_[2]);
        put_number(w, line);
        w.out.append(parts_[3]);
        put_string(w, text);
        w.out.append(parts_[4]);
    }

private:
    static constexpr std::size_t kPiece = 2048;
    std::string parts_[5];
    std::string next_;
    std::size_t fixed_size_ = 0;
};

// The elements of a markers array in a writer, in order.
class MarkerArray {
public:
    explicit MarkerArray(util::JsonWriter& w) : w_(w) {
        w_.key("markers");
        w_.begin('[');
    }
    void close() { w_.end(']'); }

    void add(std::string_view kind, std::string_view path, std::uint32_t line, std::string_view text) {
        if (layout_ && layout_->known()) return layout_->write_later(w_, check_, kind, path, line, text);
        w_.item();
        if (!layout_) layout_.emplace(w_.out);
        if (layout_->known()) return layout_->write_members(w_, kind, path, line, text);
        w_.begin('{');
        w_.key("kind");
        put_string(w_, kind);
        w_.key("path");
        put_string(w_, path);
        w_.key("line");
        put_number(w_, line);
        w_.key("text");
        put_string(w_, text);
        w_.end('}');
    }

    // The layout of later elements, once the first one is written.
    const MarkerLayout* layout() const { return layout_ && layout_->known() ? &*layout_ : nullptr; }

private:
    util::JsonWriter& w_;
    std::optional<MarkerLayout> layout_;
    MarkerLayout::PathCheck check_;
};

// Lists shorter than this are written on one thread.
constexpr std::size_t kParallelFrom = 65536;

// Writes the markers [first, end) as later elements of an array laid out as
// `layout`, on several threads, handing each run of them to `drain` in order.
// Runs are made ahead of the sink by a bounded number, in buffers used again.
void write_markers_in_parallel(const MarkerLayout& layout, const MarkerList& markers, std::size_t first, Drain& drain) {
    constexpr std::size_t kRun = 8192;  // markers per run: about a mebibyte of text
    const std::size_t runs = (markers.size() - first + kRun - 1) / kRun;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1;
    struct Slot {
        util::JsonWriter w{refuse_broken_text};
        bool ready = false;
    };
    std::vector<Slot> slots(2 * threads);
    std::mutex mutex;
    std::condition_variable made, taken;
    std::size_t next_run = 0;   // the next run a thread takes up
    std::size_t handed_on = 0;  // runs given to the drain
    bool stopping = false;
    std::exception_ptr error;

    auto work = [&] {
        std::unique_lock lock(mutex);
        while (true) {
            taken.wait(lock, [&] { return stopping || next_run >= runs || next_run < handed_on + slots.size(); });
            if (stopping || next_run >= runs) return;
            const std::size_t run = next_run++;
            Slot& slot = slots[run % slots.size()];
            lock.unlock();
            try {
                MarkerLayout::PathCheck check;
                const std::size_t begin = first + run * kRun;
                const std::size_t end = std::min(markers.size(), begin + kRun);
                for (std::size_t i = begin; i < end; ++i) {
                    layout.write_later(slot.w, check, markers.kind(i), markers.path(i), markers.line(i),
                                       markers.text(i));
                }
            } catch (...) {
                lock.lock();
                if (!error) error = std::current_exception();
                stopping = true;
                made.notify_all();
                taken.notify_all();
                return;
            }
            lock.lock();
            slot.ready = true;
            made.notify_all();
        }
    };

    std::vector<std::thread> pool;
    auto stop = [&] {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        taken.notify_all();
        for (auto& t : pool) t.join();
        pool.clear();
    };
    try {
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::size_t run = 0; run < runs; ++run) {
            Slot& slot = slots[run % slots.size()];
            std::string text;
            {
                std::unique_lock lock(mutex);
                made.wait(lock, [&] { return slot.ready || error; });
                if (error) std::rethrow_exception(error);
                text = std::move(slot.w.out);
                slot.w.out = drain.spare();
                slot.ready = false;
                handed_on = run + 1;
            }
            taken.notify_all();
            drain.hand_on(std::move(text));
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

void write_markers(util::JsonWriter& w, const MarkerList& markers, Drain& drain) {
    MarkerArray array(w);
    std::size_t i = 0;
    for (; i < markers.size() && !array.layout(); ++i) {
        array.add(markers.kind(i), markers.path(i), markers.line(i), markers.text(i));
        drain(w);
    }
    if (drain.streams() && array.layout() && markers.size() - i >= kParallelFrom) {
        drain.hand_on(w);
        write_markers_in_parallel(*array.layout(), markers, i, drain);
        i = markers.size();
    }
    for (; i < markers.size(); ++i) {
        array.add(markers.kind(i), markers.path(i), markers.line(i), markers.text(i));
        drain(w);
    }
    array.close();
}

void write_modules(util::JsonWriter& w, const std::vector<ModuleInfo>& modules, Drain& drain) {
    w.key("modules");
    w.begin('[');
    for (const auto& module : modules) {
        w.item();
        w.begin('{');
        w.key("name");
        put_string(w, module.name);
        w.key("path");
        put_string(w, module.path);
        w.key("files");
        put_number(w, module.files);
        w.key("bytes");
        put_number(w, module.bytes);
        w.key("languages");
        put_strings(w, module.languages);
        w.key("has_tests");
        w.boolean(module.has_tests);
        w.key("recursive");
        w.boolean(module.recursive);
        w.key("code_files");
        put_number(w, module.code_files);
        w.end('}');
        drain(w);
    }
    w.end(']');
}

void write_git(util::JsonWriter& w, const GitStats& git) {
    w.begin('{');
    w.key("commits_analyzed");
    put_number(w, git.commits_analyzed);
    w.key("last_commit");
    if (git.last_commit) {
        put_string(w, *git.last_commit);
    } else {
        w.null();
    }
    w.key("authors");
    put_strings(w, git.authors);
    w.key("hotspots");
    w.begin('{');
    for (const auto& [path, count] : git.hotspots) {
        w.item();
        put_string(w, path);
        w.out += ": ";
        put_number(w, count);
    }
    w.end('}');
    w.end('}');
}

void write_openspec(util::JsonWriter& w, const OpenSpecInventory& openspec) {
    w.begin('{');
    w.key("path");
    put_string(w, openspec.path);
    w.key("capabilities");
    put_strings(w, openspec.capabilities);
    w.key("changes_active");
    put_strings(w, openspec.changes_active);
    w.key("changes_archived");
    put_strings(w, openspec.changes_archived);
    w.end('}');
}

void write_inventory(util::JsonWriter& w, const Inventory& inv, Drain& drain) {
    w.begin('{');
    w.key("version");
    put_number(w, inv.version);
    w.key("generated_at");
    put_string(w, inv.generated_at);
    w.key("project_root");
    put_string(w, inv.project_root);
    w.key("total_files");
    put_number(w, inv.total_files);
    w.key("total_bytes");
    put_number(w, inv.total_bytes);
    w.key("languages");
    w.begin('{');
    for (const auto& [name, stats] : inv.languages) {
        w.item();
        put_string(w, name);
        w.out += ": ";
        w.begin('{');
        w.key("files");
        put_number(w, stats.files);
        w.key("bytes");
        put_number(w, stats.bytes);
        w.key("lines");
        put_number(w, stats.lines);
        w.end('}');
    }
    w.end('}');
    // clang-format off
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"manifests", &inv.manifests},   {"frameworks", &inv.frameworks},         {"entrypoints", &inv.entrypoints},
        {"test_files", &inv.test_files}, {"test_frameworks", &inv.test_frameworks}, {"disabled_tests", &inv.disabled_tests},
        {"ci_files", &inv.ci_files},     {"doc_files", &inv.doc_files},
    };
    // clang-format on
    for (const auto& [key, list] : lists) {
        w.key(key);
        put_strings(w, *list);
        drain(w);
    }
    write_markers(w, inv.markers, drain);
    w.key("git");
    if (inv.git) {
        write_git(w, *inv.git);
    } else {
        w.null();
    }
    w.key("openspec");
    if (inv.openspec) {
        write_openspec(w, *inv.openspec);
    } else {
        w.null();
    }
    write_modules(w, inv.modules, drain);
    w.end('}');
    drain.finish(w);
}

}  // namespace

void write_markers_json(util::JsonWriter& object, const MarkerList& markers) {
    Drain none(nullptr);
    write_markers(object, markers, none);
}

void write_markers_json(util::JsonWriter& object, const std::vector<Marker>& markers) {
    MarkerArray array(object);
    for (const auto& m : markers) array.add(m.kind, m.path, m.line, m.text);
    array.close();
}

void write_modules_json(util::JsonWriter& object, const std::vector<ModuleInfo>& modules) {
    Drain none(nullptr);
    write_modules(object, modules, none);
}

void serialize_inventory(const Inventory& inventory, const std::function<void(std::string_view)>& sink) {
    util::JsonWriter w(refuse_broken_text);
    Drain drain(&sink);
    write_inventory(w, inventory, drain);
}

std::string serialize_inventory(const Inventory& inventory) {
    util::JsonWriter w(refuse_broken_text);
    Drain none(nullptr);
    write_inventory(w, inventory, none);
    return std::move(w.out);
}

std::string format_generated_at(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(time);
    const auto nanos = duration_cast<nanoseconds>(time - secs).count();
    const platform::UtcTime tm = platform::utc_time(secs.time_since_epoch().count());
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.year, tm.month, tm.day, tm.hour, tm.minute, tm.second);
    if (nanos != 0) {
        if (nanos % 1000000 == 0) {
            text += fmt::format(".{:03}", nanos / 1000000);
        } else if (nanos % 1000 == 0) {
            text += fmt::format(".{:06}", nanos / 1000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    text += "+00:00";
    return text;
}

}  // namespace zorv::scan
