#include "scan/inventory.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "project/error.hpp"
#include "util/utf8_text.hpp"

namespace zorv::scan {

// ---------------------------------------------------------------------------
// The marker list

namespace {

// How many of the latest kinds are looked at before a kind is stored anew.
constexpr std::size_t kRecentKinds = 8;
// Blocks of this size and more are offered for huge pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Text blocks double from the first size up to the last.
constexpr std::size_t kFirstTextBlock = 4096;
constexpr std::size_t kLastTextBlock = std::size_t{64} << 20;

}  // namespace

void MarkerList::FreeBlock::operator()(void* block) const noexcept { std::free(block); }

MarkerList::Block MarkerList::new_block(std::size_t bytes) {
    void* block;
    if (bytes < kHugePage) {
        block = std::malloc(bytes);
    } else {
        // Whole huge pages, aligned on one; the advice may be turned down.
        bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        block = platform::allocate_huge_page_block(bytes, kHugePage);
    }
    if (!block) throw std::bad_alloc();
    return Block(static_cast<char*>(block));
}

MarkerList::Entry* MarkerList::entry_slot(std::size_t index) const {
    // Block k starts at entry kFirstEntries * (2^k - 1).
    const std::size_t k = static_cast<std::size_t>(std::bit_width(index / kFirstEntries + 1)) - 1;
    const std::size_t at = index - kFirstEntries * ((std::size_t{1} << k) - 1);
    return reinterpret_cast<Entry*>(entry_blocks_[k].get()) + at;
}

MarkerList::MarkerList(std::initializer_list<Marker> markers) {
    for (const auto& marker : markers) push_back(marker);
}

MarkerList::MarkerList(const MarkerList& other) {
    for (std::size_t i = 0; i < other.size(); ++i) append(other.kind(i), other.path(i), other.line(i), other.text(i));
}

MarkerList::MarkerList(MarkerList&& other) noexcept { *this = std::move(other); }

MarkerList& MarkerList::operator=(MarkerList&& other) noexcept {
    if (this != &other) {
        size_ = std::exchange(other.size_, 0);
        entry_blocks_ = std::move(other.entry_blocks_);
        kinds_ = std::move(other.kinds_);
        path_bytes_ = std::move(other.path_bytes_);
        path_ends_ = std::move(other.path_ends_);
        text_blocks_ = std::move(other.text_blocks_);
        text_block_size_ = std::exchange(other.text_block_size_, 0);
        text_used_ = std::exchange(other.text_used_, 0);
        other.clear();
    }
    return *this;
}

MarkerList& MarkerList::operator=(const MarkerList& other) {
    if (this != &other) {
        MarkerList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MarkerList& MarkerList::operator=(std::initializer_list<Marker> markers) {
    clear();
    for (const auto& marker : markers) push_back(marker);
    return *this;
}

void MarkerList::clear() {
    size_ = 0;
    entry_blocks_.clear();
    kinds_.clear();
    path_bytes_.clear();
    path_ends_.clear();
    text_blocks_.clear();
    text_block_size_ = 0;
    text_used_ = 0;
}

std::uint32_t MarkerList::kind_id(std::string_view kind) {
    // Lists hold a handful of kinds; a kind seen long ago may be stored twice,
    // which costs a little room and nothing else.
    const std::size_t n = kinds_.size();
    for (std::size_t i = n; i > 0 && n - i < kRecentKinds; --i) {
        if (kinds_[i - 1] == kind) return static_cast<std::uint32_t>(i - 1);
    }
    kinds_.emplace_back(kind);
    return static_cast<std::uint32_t>(n);
}

std::uint32_t MarkerList::path_id(std::string_view path) {
    // Markers come file by file: a path equal to the last one is shared.
    if (!path_ends_.empty()) {
        const std::size_t last = path_ends_.size() - 1;
        const std::size_t begin = last == 0 ? 0 : path_ends_[last - 1];
        if (std::string_view(path_bytes_).substr(begin) == path) return static_cast<std::uint32_t>(last);
    }
    path_bytes_.append(path);
    path_ends_.push_back(path_bytes_.size());
    return static_cast<std::uint32_t>(path_ends_.size() - 1);
}

void MarkerList::store_text(std::string_view text, Entry& entry) {
    if (text_blocks_.empty() || text.size() > text_block_size_ - text_used_) {
        const std::size_t next = text_blocks_.empty() ? kFirstTextBlock : std::min(text_block_size_ * 2, kLastTextBlock);
        text_block_size_ = std::max(next, text.size());
        text_blocks_.push_back(new_block(text_block_size_));
        text_used_ = 0;
    }
    std::memcpy(text_blocks_.back().get() + text_used_, text.data(), text.size());
    entry.text_size = static_cast<std::uint32_t>(text.size());
    entry.text_block = static_cast<std::uint32_t>(text_blocks_.size() - 1);
    entry.text_at = static_cast<std::uint32_t>(text_used_);
    text_used_ += text.size();
}

void MarkerList::append(std::string_view kind, std::string_view path, std::uint32_t line, std::string_view text) {
    const std::size_t k = entry_blocks_.size();
    if (size_ == kFirstEntries * ((std::size_t{1} << k) - 1)) {
        entry_blocks_.push_back(new_block((kFirstEntries << k) * sizeof(Entry)));
    }
    Entry e{};
    e.kind = kind_id(kind);
    e.path = path_id(path);
    e.line = line;
    store_text(text, e);
    *entry_slot(size_) = e;
    ++size_;
}

std::string_view MarkerList::path(std::size_t index) const {
    const std::size_t id = entry(index).path;
    const std::size_t begin = id == 0 ? 0 : path_ends_[id - 1];
    return std::string_view(path_bytes_).substr(begin, path_ends_[id] - begin);
}

std::string_view MarkerList::text(std::size_t index) const {
    const Entry& e = entry(index);
    return {text_blocks_[e.text_block].get() + e.text_at, e.text_size};
}

Marker MarkerList::operator[](std::size_t index) const {
    return Marker{std::string(kind(index)), std::string(path(index)), line(index), std::string(text(index))};
}

Marker MarkerList::at(std::size_t index) const {
    if (index >= size()) throw std::out_of_range("MarkerList::at");
    return (*this)[index];
}

bool MarkerList::operator==(const MarkerList& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if (line(i) != other.line(i) || kind(i) != other.kind(i) || path(i) != other.path(i) ||
            text(i) != other.text(i)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The inventory's own writer refuses no text: a broken UTF-8 sequence becomes
// U+FFFD, as the JSON library's replacing writer does it.
struct BrokenText {};
[[noreturn]] void refuse_broken_text() { throw BrokenText{}; }

// Whether a text is printable ASCII without a quotation mark or a reverse
// solidus, and so written between quotation marks as it is. Eight bytes at a
// time: most paths and marker texts are such texts.
bool plain_ascii(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = ones * 0x80;
    auto has_byte = [](std::uint64_t w, unsigned char b) {
        const std::uint64_t x = w ^ (ones * b);
        return ((x - ones) & ~x & highs) != 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, sizeof w);
        // A byte of 0x80 or more, one below 0x20, a '"' or a '\\'.
        if ((w & highs) != 0 || ((w - ones * 0x20) & ~w & highs) != 0 || has_byte(w, '"') || has_byte(w, '\\')) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

void put_string(util::JsonWriter& w, std::string_view text) {
    if (plain_ascii(text)) {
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
        if (path.data() != check.path.data() || path.size() != check.path.size()) check = {path, plain_ascii(path)};
        if (check.plain && plain_ascii(kind) && plain_ascii(text) &&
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
void write_markers_in_parallel(const MarkerLayout& layout, const MarkerList& markers, std::size_t first,
                               Drain& drain) {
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
    std::size_t next_run = 0;    // the next run a thread takes up
    std::size_t handed_on = 0;   // runs given to the drain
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
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"manifests", &inv.manifests},   {"frameworks", &inv.frameworks},         {"entrypoints", &inv.entrypoints},
        {"test_files", &inv.test_files}, {"test_frameworks", &inv.test_frameworks}, {"disabled_tests", &inv.disabled_tests},
        {"ci_files", &inv.ci_files},     {"doc_files", &inv.doc_files},
    };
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
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.year, tm.month, tm.day, tm.hour,
                                   tm.minute, tm.second);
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

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr int kMaxDepth = 128;

std::string float_text(double value) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}


struct Number {
    std::string text;
    bool is_float = false;
    bool negative = false;
    bool overflow = false;  // integer beyond 64 bits
    std::uint64_t magnitude = 0;
    double value = 0.0;
};

// How a record behaves when a field is not given.
enum class Missing { Required, Absent, Default };

struct Field {
    std::string_view name;
    Missing missing;
    std::function<void()> read;           // reads the value at the current position
    std::function<void()> use_default;    // for Absent and Default
};

// Reads the text from a string, or from a source in pieces: then only a window
// of it is held (`buffer_`), and the lines of the text that left the window
// are counted for the positions of errors.
class Reader {
public:
    using Source = std::function<std::size_t(char*, std::size_t)>;
    using MarkerSink = std::function<void(const MarkerView&)>;

    explicit Reader(std::string_view text) : s_(text) {}
    Reader(Source source, const MarkerSink* on_marker) : source_(std::move(source)), on_marker_(on_marker) {}

    Inventory read_document() {
        Inventory inv;
        read_inventory(inv);
        skip_ws();
        if (more()) fail_peek("trailing characters");
        return inv;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    static constexpr std::size_t kNoPin = std::numeric_limits<std::size_t>::max();

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;

    Source source_;
    const MarkerSink* on_marker_ = nullptr;
    std::string buffer_;
    bool source_done_ = false;
    std::size_t base_ = 0;             // offset in the text of the window's first byte
    std::size_t pin_ = kNoPin;         // a window position kept on refills
    std::size_t lines_before_ = 0;     // line feeds before the window
    std::size_t line_start_before_ = 0;  // offset in the text after the last of them

    // Whether a byte is at i_, reading more of the source when the window is used up.
    bool more() { return i_ < s_.size() || refill(); }
    // Reads until `count` bytes are at i_ or the text ends.
    void ensure(std::size_t count) {
        while (s_.size() - i_ < count && refill()) {
        }
    }

    bool refill() {
        if (!source_ || source_done_) return false;
        const std::size_t keep = std::min(i_, pin_);
        const auto dropped = std::string_view(buffer_).substr(0, keep);
        if (const auto last = dropped.rfind('\n'); last != std::string_view::npos) {
            lines_before_ += static_cast<std::size_t>(std::count(dropped.begin(), dropped.end(), '\n'));
            line_start_before_ = base_ + last + 1;
        }
        buffer_.erase(0, keep);
        base_ += keep;
        i_ -= keep;
        if (pin_ != kNoPin) pin_ -= keep;
        const std::size_t old = buffer_.size();
        buffer_.resize(old + kPiece);
        const std::size_t got = source_(buffer_.data() + old, kPiece);
        buffer_.resize(old + got);
        s_ = buffer_;
        if (got == 0) source_done_ = true;
        return got > 0;
    }

    // -- errors ------------------------------------------------------------

    [[noreturn]] void fail_at(const std::string& message, std::size_t index) const {
        std::size_t line = 1 + lines_before_;
        std::size_t line_start = line_start_before_;
        for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = base_ + k + 1;
            }
        }
        throw project::CoreError::json(
            fmt::format("{} at line {} column {}", message, line, base_ + index - line_start));
    }
    // At the last byte consumed.
    [[noreturn]] void fail(const std::string& message) const { fail_at(message, i_); }
    // At the byte looked at but not consumed.
    [[noreturn]] void fail_peek(const std::string& message) const {
        fail_at(message, std::min(s_.size(), i_ + 1));
    }

    // -- lexing --------------------------------------------------------------

    // Skips whitespace; returns the next byte, or -1 at the end.
    int skip_ws() {
        do {
            while (i_ < s_.size()) {
                const char c = s_[i_];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
                ++i_;
            }
        } while (refill());
        return -1;
    }

    int peek() { return more() ? static_cast<unsigned char>(s_[i_]) : -1; }

    void enter() {
        if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
    }
    void leave() { --depth_; }

    void parse_ident(std::string_view rest) {
        for (char expected : rest) {
            if (!more()) fail_peek("EOF while parsing a value");
            if (s_[i_++] != expected) fail("expected ident");
        }
    }

    // The current byte is the opening quotation mark.
    std::string parse_string() {
        std::string out;
        parse_string_into(out);
        return out;
    }

    void parse_string_into(std::string& out) {
        ++i_;
        out.clear();
        while (true) {
            if (!more()) fail_peek("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return;
            }
            if (c < 0x20) {
                ++i_;
                fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                ++i_;
                parse_escape(out);
                continue;
            }
            if (c >= 0x80) {
                char32_t cp = 0;
                ensure(4);
                const std::size_t len = util::utf8_decode(s_, i_, cp);
                if (len == 0) {
                    ++i_;
                    fail("invalid unicode code point");
                }
                out.append(s_.substr(i_, len));
                i_ += len;
                continue;
            }
            // A run of plain bytes at once.
            std::size_t end = i_ + 1;
            while (end < s_.size()) {
                const auto d = static_cast<unsigned char>(s_[end]);
                if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
                ++end;
            }
            out.append(s_.data() + i_, end - i_);
            i_ = end;
        }
    }

    std::uint32_t parse_hex4() {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            if (!more()) fail_peek("EOF while parsing a string");
            const char c = s_[i_++];
            if (!is_hex(c)) fail("invalid escape");
            value = value * 16 + static_cast<std::uint32_t>(hex_value(c));
        }
        return value;
    }

    void parse_escape(std::string& out) {
        if (!more()) fail_peek("EOF while parsing a string");
        const char c = s_[i_++];
        switch (c) {
            case '"': out += '"'; return;
            case '\\': out += '\\'; return;
            case '/': out += '/'; return;
            case 'b': out += '\b'; return;
            case 'f': out += '\f'; return;
            case 'n': out += '\n'; return;
            case 'r': out += '\r'; return;
            case 't': out += '\t'; return;
            case 'u': break;
            default: fail("invalid escape");
        }
        std::uint32_t cp = parse_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!more()) fail_peek("EOF while parsing a string");
            ensure(2);
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                fail_peek("unexpected end of hex escape");
            }
            i_ += 2;
            const std::uint32_t low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp > 0x10FFFF) fail("invalid unicode code point");
        append_utf8(out, cp);
    }

    bool is_digit_here() { return more() && s_[i_] >= '0' && s_[i_] <= '9'; }

    // The current byte is "-" or a digit.
    Number parse_number() {
        Number n;
        pin_ = i_;  // the number's text stays in the window
        if (s_[i_] == '-') {
            n.negative = true;
            ++i_;
        }
        if (!more()) fail_peek("EOF while parsing a value");
        if (!is_digit_here()) {
            ++i_;
            fail("invalid number");
        }
        if (s_[i_] == '0') {
            ++i_;
            if (is_digit_here()) {
                ++i_;
                fail("invalid number");
            }
        } else {
            while (is_digit_here()) {
                const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
                if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.overflow = true;
                n.magnitude = n.magnitude * 10 + d;
                ++i_;
            }
        }
        if (more() && s_[i_] == '.') {
            n.is_float = true;
            ++i_;
            if (!more()) fail_peek("EOF while parsing a value");
            if (!is_digit_here()) {
                ++i_;
                fail("invalid number");
            }
            while (is_digit_here()) ++i_;
        }
        if (more() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            n.is_float = true;
            ++i_;
            if (more() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!more()) fail_peek("EOF while parsing a value");
            if (!is_digit_here()) {
                ++i_;
                fail("invalid number");
            }
            while (is_digit_here()) ++i_;
        }
        n.text = std::string(s_.substr(pin_, i_ - pin_));
        pin_ = kNoPin;
        if (n.is_float) {
            n.value = std::strtod(n.text.c_str(), nullptr);
            if (std::isinf(n.value)) fail("number out of range");
        }
        return n;
    }

    // Skips any value (unknown keys).
    void skip_value() {
        const int c = skip_ws();
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case '"': parse_string(); return;
            case 't': ++i_; parse_ident("rue"); return;
            case 'f': ++i_; parse_ident("alse"); return;
            case 'n': ++i_; parse_ident("ull"); return;
            case '[': {
                enter();
                ++i_;
                bool first = true;
                while (next_element(first)) skip_value();
                ++i_;
                leave();
                return;
            }
            case '{': {
                enter();
                ++i_;
                bool first = true;
                std::string key;
                while (next_key(first, key)) {
                    parse_colon();
                    skip_value();
                }
                ++i_;
                leave();
                return;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    parse_number();
                    return;
                }
                fail_peek("expected value");
        }
    }

    // Reads the value found where another kind was expected, and fails with
    // "invalid type: <what>, expected <expected>".
    [[noreturn]] void invalid_type(const std::string& expected) {
        const int c = skip_ws();
        std::string found;
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case '"': found = "string " + platform::debug_quote(parse_string()); break;
            case 't': ++i_; parse_ident("rue"); found = "boolean `true`"; break;
            case 'f': ++i_; parse_ident("alse"); found = "boolean `false`"; break;
            case 'n': ++i_; parse_ident("ull"); found = "null"; break;
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    const Number n = parse_number();
                    if (n.is_float) {
                        found = "floating point `" + float_text(n.value) + "`";
                    } else {
                        found = "integer `" + n.text + "`";
                    }
                    break;
                }
                fail_peek("expected value");
        }
        fail("invalid type: " + found + ", expected " + expected);
    }

    // Sequence step: true when another element follows (positioned at it);
    // false at the closing "]", which is left unconsumed.
    bool next_element(bool& first) {
        int c = skip_ws();
        if (c == ']') return false;
        if (c == ',' && !first) {
            ++i_;
            c = skip_ws();
        } else if (c == -1) {
            fail_peek("EOF while parsing a list");
        } else if (!first) {
            fail_peek("expected `,` or `]`");
        }
        first = false;
        if (c == ']') fail_peek("trailing comma");
        if (c == -1) fail_peek("EOF while parsing a value");
        return true;
    }

    // Object step: true with the next key read; false at the closing "}",
    // which is left unconsumed.
    bool next_key(bool& first, std::string& key) {
        int c = skip_ws();
        if (c == '}') return false;
        if (c == ',' && !first) {
            ++i_;
            c = skip_ws();
        } else if (c == -1) {
            fail_peek("EOF while parsing an object");
        } else if (!first) {
            fail_peek("expected `,` or `}`");
        }
        first = false;
        if (c == '"') {
            parse_string_into(key);
            return true;
        }
        if (c == '}') fail_peek("trailing comma");
        if (c == -1) fail_peek("EOF while parsing a value");
        const bool value_start = c == '-' || (c >= '0' && c <= '9') || c == '{' || c == '[' ||
                                 c == 't' || c == 'f' || c == 'n';
        if (value_start) fail_peek("key must be a string");
        fail_peek("expected `\"`");
    }

    void parse_colon() {
        const int c = skip_ws();
        if (c == ':') {
            ++i_;
            return;
        }
        if (c == -1) fail_peek("EOF while parsing an object");
        fail_peek("expected `:`");
    }

    // -- typed values ------------------------------------------------------------

    void read_string(std::string& out) {
        const int c = skip_ws();
        if (c == '"') {
            parse_string_into(out);
            return;
        }
        invalid_type("a string");
    }

    void read_bool(bool& out) {
        const int c = skip_ws();
        if (c == 't') {
            ++i_;
            parse_ident("rue");
            out = true;
            return;
        }
        if (c == 'f') {
            ++i_;
            parse_ident("alse");
            out = false;
            return;
        }
        invalid_type("a boolean");
    }

    std::uint64_t read_unsigned(std::uint64_t max, const char* type) {
        const int c = skip_ws();
        if (c == '-' || (c >= '0' && c <= '9')) {
            const Number n = parse_number();
            if (n.is_float) fail(fmt::format("invalid type: floating point `{}`, expected {}",
                                             float_text(n.value), type));
            if (n.negative && n.magnitude == 0 && !n.overflow) return 0;
            if (n.negative || n.overflow || n.magnitude > max) {
                fail(fmt::format("invalid value: integer `{}`, expected {}", n.text, type));
            }
            return n.magnitude;
        }
        invalid_type(type);
    }

    void read_u64(std::uint64_t& out) {
        out = read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
    }
    void read_u32(std::uint32_t& out) {
        out = static_cast<std::uint32_t>(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
    }

    // An optional value: null reads as absent.
    template <class T, class F>
    void read_optional(std::optional<T>& out, F&& read_value) {
        if (skip_ws() == 'n') {
            ++i_;
            parse_ident("ull");
            out.reset();
            return;
        }
        T value{};
        read_value(value);
        out = std::move(value);
    }

    template <class List, class F>
    void read_list(List& out, F&& read_item) {
        if (skip_ws() != '[') invalid_type("a sequence");
        enter();
        ++i_;
        out.clear();
        bool first = true;
        while (next_element(first)) {
            typename List::value_type item{};
            read_item(item);
            out.push_back(std::move(item));
        }
        ++i_;
        leave();
    }

    void read_string_list(std::vector<std::string>& out) {
        read_list(out, [&](std::string& s) { read_string(s); });
    }

    template <class T, class F>
    void read_map(std::map<std::string, T>& out, F&& read_value) {
        if (skip_ws() != '{') invalid_type("a map");
        enter();
        ++i_;
        out.clear();
        bool first = true;
        std::string key;
        while (next_key(first, key)) {
            parse_colon();
            T value{};
            read_value(value);
            out[key] = std::move(value);  // a repeated key keeps its last value
        }
        ++i_;
        leave();
    }

    // -- records -------------------------------------------------------------------

    void read_struct(const char* name, std::vector<Field>& fields) {
        const std::string type_name = std::string("struct ") + name;
        const int c = skip_ws();
        if (c == -1) fail_peek("EOF while parsing a value");
        if (c == '{') {
            enter();
            ++i_;
            std::uint64_t seen = 0;  // bit k: fields[k] was given
            bool first = true;
            std::string key;
            while (next_key(first, key)) {
                std::size_t index = fields.size();
                for (std::size_t k = 0; k < fields.size(); ++k) {
                    if (key == fields[k].name) {
                        index = k;
                        break;
                    }
                }
                if (index < fields.size() && (seen >> index & 1) != 0) {
                    fail(fmt::format("duplicate field `{}`", fields[index].name));
                }
                parse_colon();
                if (index == fields.size()) {
                    skip_value();
                    continue;
                }
                seen |= std::uint64_t{1} << index;
                fields[index].read();
            }
            ++i_;
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if ((seen >> k & 1) != 0) continue;
                if (fields[k].missing == Missing::Required) {
                    fail(fmt::format("missing field `{}`", fields[k].name));
                }
                fields[k].use_default();
            }
            leave();
            return;
        }
        if (c == '[') {
            enter();
            ++i_;
            bool first = true;
            std::size_t given = 0;
            for (auto& field : fields) {
                if (!next_element(first)) {
                    if (field.missing != Missing::Default) {
                        ++i_;
                        fail(fmt::format("invalid length {}, expected {} with {} elements", given,
                                         type_name, fields.size()));
                    }
                    field.use_default();
                    continue;
                }
                field.read();
                ++given;
            }
            // The array must close right after the last field.
            int d = skip_ws();
            if (d == ',') {
                ++i_;
                d = skip_ws();
                if (d == ']') fail_peek("trailing comma");
                fail_peek("trailing characters");
            }
            if (d == -1) fail_peek("EOF while parsing a list");
            if (d != ']') fail_peek("trailing characters");
            ++i_;
            leave();
            return;
        }
        invalid_type(type_name);
    }

    static std::function<void()> none() { return [] {}; }

    void read_language_stats(LanguageStats& out) {
        std::vector<Field> fields{
            {"files", Missing::Required, [&] { read_u64(out.files); }, none()},
            {"bytes", Missing::Required, [&] { read_u64(out.bytes); }, none()},
            {"lines", Missing::Required, [&] { read_u64(out.lines); }, none()},
        };
        read_struct("LanguageStats", fields);
    }

    // The markers, one record after the other into the same fields; each is
    // kept in `out` or, when a sink is given, handed to it and not kept.
    void read_markers(MarkerList& out) {
        if (skip_ws() != '[') invalid_type("a sequence");
        enter();
        ++i_;
        out.clear();
        Marker marker;
        std::vector<Field> fields{
            {"kind", Missing::Required, [&] { read_string(marker.kind); }, none()},
            {"path", Missing::Required, [&] { read_string(marker.path); }, none()},
            {"line", Missing::Required, [&] { read_u32(marker.line); }, none()},
            {"text", Missing::Required, [&] { read_string(marker.text); }, none()},
        };
        bool first = true;
        while (next_element(first)) {
            read_struct("Marker", fields);
            if (on_marker_) {
                (*on_marker_)(MarkerView{marker.kind, marker.path, marker.line, marker.text});
            } else {
                out.append(marker.kind, marker.path, marker.line, marker.text);
            }
        }
        ++i_;
        leave();
    }

    void read_git(GitStats& out) {
        std::vector<Field> fields{
            {"commits_analyzed", Missing::Required, [&] { read_u32(out.commits_analyzed); }, none()},
            {"last_commit", Missing::Absent,
             [&] { read_optional(out.last_commit, [&](std::string& s) { read_string(s); }); },
             [&] { out.last_commit.reset(); }},
            {"authors", Missing::Required, [&] { read_string_list(out.authors); }, none()},
            {"hotspots", Missing::Required,
             [&] { read_map(out.hotspots, [&](std::uint32_t& v) { read_u32(v); }); }, none()},
        };
        read_struct("GitStats", fields);
    }

    void read_openspec(OpenSpecInventory& out) {
        std::vector<Field> fields{
            {"path", Missing::Required, [&] { read_string(out.path); }, none()},
            {"capabilities", Missing::Required, [&] { read_string_list(out.capabilities); }, none()},
            {"changes_active", Missing::Required, [&] { read_string_list(out.changes_active); }, none()},
            {"changes_archived", Missing::Required, [&] { read_string_list(out.changes_archived); },
             none()},
        };
        read_struct("OpenSpecInventory", fields);
    }

    void read_module(ModuleInfo& out) {
        std::vector<Field> fields{
            {"name", Missing::Required, [&] { read_string(out.name); }, none()},
            {"path", Missing::Required, [&] { read_string(out.path); }, none()},
            {"files", Missing::Required, [&] { read_u64(out.files); }, none()},
            {"bytes", Missing::Required, [&] { read_u64(out.bytes); }, none()},
            {"languages", Missing::Required, [&] { read_string_list(out.languages); }, none()},
            {"has_tests", Missing::Required, [&] { read_bool(out.has_tests); }, none()},
            {"recursive", Missing::Default, [&] { read_bool(out.recursive); },
             [&] { out.recursive = true; }},
            {"code_files", Missing::Default, [&] { read_u64(out.code_files); },
             [&] { out.code_files = 0; }},
        };
        read_struct("ModuleInfo", fields);
    }

    void read_inventory(Inventory& out) {
        std::vector<Field> fields{
            {"version", Missing::Required, [&] { read_u32(out.version); }, none()},
            {"generated_at", Missing::Required, [&] { read_string(out.generated_at); }, none()},
            {"project_root", Missing::Required, [&] { read_string(out.project_root); }, none()},
            {"total_files", Missing::Required, [&] { read_u64(out.total_files); }, none()},
            {"total_bytes", Missing::Required, [&] { read_u64(out.total_bytes); }, none()},
            {"languages", Missing::Required,
             [&] { read_map(out.languages, [&](LanguageStats& v) { read_language_stats(v); }); },
             none()},
            {"manifests", Missing::Required, [&] { read_string_list(out.manifests); }, none()},
            {"frameworks", Missing::Required, [&] { read_string_list(out.frameworks); }, none()},
            {"entrypoints", Missing::Required, [&] { read_string_list(out.entrypoints); }, none()},
            {"test_files", Missing::Required, [&] { read_string_list(out.test_files); }, none()},
            {"test_frameworks", Missing::Required, [&] { read_string_list(out.test_frameworks); },
             none()},
            {"disabled_tests", Missing::Required, [&] { read_string_list(out.disabled_tests); },
             none()},
            {"ci_files", Missing::Required, [&] { read_string_list(out.ci_files); }, none()},
            {"doc_files", Missing::Required, [&] { read_string_list(out.doc_files); }, none()},
            {"markers", Missing::Required,
             [&] { read_markers(out.markers); }, none()},
            {"git", Missing::Absent,
             [&] { read_optional(out.git, [&](GitStats& g) { read_git(g); }); },
             [&] { out.git.reset(); }},
            {"openspec", Missing::Absent,
             [&] { read_optional(out.openspec, [&](OpenSpecInventory& o) { read_openspec(o); }); },
             [&] { out.openspec.reset(); }},
            {"modules", Missing::Required,
             [&] { read_list(out.modules, [&](ModuleInfo& m) { read_module(m); }); }, none()},
        };
        read_struct("Inventory", fields);
    }
};

}  // namespace

Inventory parse_inventory(std::string_view text) {
    Reader reader(text);
    return reader.read_document();
}

Inventory read_inventory_file(const std::filesystem::path& file,
                              const std::function<void(const MarkerView&)>& on_marker) {
    const platform::FileDescriptor fd = platform::open_regular_file(file);
    Reader reader([&](char* buffer, std::size_t size) { return platform::read_some(fd, buffer, size); }, &on_marker);
    return reader.read_document();
}

}  // namespace zorv::scan
