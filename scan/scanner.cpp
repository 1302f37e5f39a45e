#include "scan/scanner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/secret_glob.hpp"
#include "util/line_count.hpp"
#include "util/utf8_text.hpp"
#include "scan/classify.hpp"
#include "scan/git.hpp"
#include "scan/modules.hpp"
#include "scan/walker.hpp"
#include "platform/file_status.hpp"
#include "platform/folder.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace zorv::scan {

namespace fs = std::filesystem;

namespace {

// Fixed limits of the per-file work.
constexpr std::uint64_t kProgressEvery = 50;
constexpr std::uint64_t kManifestReadLimit = 64 * 1024;
constexpr std::uint64_t kTextScanLimit = 256 * 1024;
constexpr std::size_t kMarkerTextChars = 160;

// ---------------------------------------------------------------------------
// Byte helpers

inline bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// ---------------------------------------------------------------------------
// Code markers

struct Keyword {
    std::string_view word;
    bool any_case;
};

// In priority order: the first one found on a line gives its marker.
constexpr Keyword kKeywords[] = {
    {"TODO", false}, {"FIXME", false}, {"HACK", false}, {"XXX", false}, {"DEPRECATED", true},
};
constexpr std::size_t kKeywordCount = std::size(kKeywords);

// Whether the keyword `k` stands at `p` with non-alphanumeric bytes (or the
// ends of the text) on both sides.
bool keyword_at(std::string_view text, std::size_t p, std::size_t k) {
    const Keyword& kw = kKeywords[k];
    const std::size_t len = kw.word.size();
    if (p + len > text.size()) return false;
    if (kw.any_case) {
        for (std::size_t i = 0; i < len; ++i) {
            char c = text[p + i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != kw.word[i]) return false;
        }
    } else if (text.compare(p, len, kw.word) != 0) {
        return false;
    }
    if (p > 0 && ascii_alnum(static_cast<unsigned char>(text[p - 1]))) return false;
    if (p + len < text.size() && ascii_alnum(static_cast<unsigned char>(text[p + len]))) return false;
    return true;
}

// Index of the keyword that stands at `p`, or kKeywordCount. Keywords begin
// with different letters, so at most one can.
std::size_t keyword_starting_at(std::string_view text, std::size_t p) {
    const char c = text[p];
    std::size_t k;
    switch (c) {
        case 'T': k = 0; break;
        case 'F': k = 1; break;
        case 'H': k = 2; break;
        case 'X': k = 3; break;
        case 'D':
        case 'd': k = 4; break;
        default: return kKeywordCount;
    }
    return keyword_at(text, p, k) ? k : kKeywordCount;
}

// Calls `on_candidate(p)`, in order, for every position whose first three
// bytes begin one of the keywords ("TOD", "FIX", "HAC", "XXX", "dep" in any
// case). Few positions pass, so the full test runs rarely.
template <class Fn>
void for_each_candidate(std::string_view text, Fn&& on_candidate) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i lower = _mm_set1_epi8(0x20);
    for (; i + 18 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 2));
        __m128i m = _mm_and_si128(_mm_and_si128(eq(a, 'T'), eq(b, 'O')), eq(c, 'D'));
        m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(eq(a, 'F'), eq(b, 'I')), eq(c, 'X')));
        m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(eq(a, 'H'), eq(b, 'A')), eq(c, 'C')));
        m = _mm_or_si128(m, _mm_and_si128(_mm_and_si128(eq(a, 'X'), eq(b, 'X')), eq(c, 'X')));
        m = _mm_or_si128(m,
                         _mm_and_si128(_mm_and_si128(eq(_mm_or_si128(a, lower), 'd'), eq(_mm_or_si128(b, lower), 'e')),
                                       eq(_mm_or_si128(c, lower), 'p')));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
        while (bits) {
            on_candidate(i + static_cast<std::size_t>(__builtin_ctz(bits)));
            bits &= bits - 1;
        }
    }
#endif
    for (; i + 2 < n; ++i) {
        const char a = s[i], b = s[i + 1], c = s[i + 2];
        if ((a == 'T' && b == 'O' && c == 'D') || (a == 'F' && b == 'I' && c == 'X') ||
            (a == 'H' && b == 'A' && c == 'C') || (a == 'X' && b == 'X' && c == 'X') ||
            ((a | 0x20) == 'd' && (b | 0x20) == 'e' && (c | 0x20) == 'p')) {
            on_candidate(i);
        }
    }
}

// Calls `emit(kind, line, text)` for each code marker of a file's text (valid
// UTF-8), in line order: the index of its keyword, its line number and its
// line trimmed and cut to kMarkerTextChars characters.
template <class Emit>
void for_each_marker(std::string_view text, Emit&& emit_marker) {
    // Keywords never hold "\n", so each one lies within a line, and the byte
    // before or after an occurrence is a line end exactly when the line ends
    // there: testing the boundaries in the whole text is the same as per line.
    std::size_t line = 1;  // number of the line that starts at line_start
    std::size_t line_start = 0;
    std::size_t line_end = 0;  // end of the line holding the pending marker
    std::size_t best = kKeywordCount;
    bool pending = false;

    auto emit = [&] {
        std::string_view l = text.substr(line_start, line_end - line_start);
        l = util::first_chars(util::trim_unicode_ws(l), kMarkerTextChars);
        emit_marker(best, line, l);
        pending = false;
        best = kKeywordCount;
    };

    for_each_candidate(text, [&](std::size_t p) {
        if (pending && p < line_end) {
            if (best > 0) {
                const std::size_t k = keyword_starting_at(text, p);
                if (k < best) best = k;
            }
            return;
        }
        const std::size_t k = keyword_starting_at(text, p);
        if (k == kKeywordCount) return;
        if (pending) emit();
        // Move to the line holding p.
        line += util::count_newlines(text.substr(line_start, p - line_start));
        if (const std::size_t prev = text.substr(line_start, p - line_start).rfind('\n');
            prev != std::string_view::npos) {
            line_start += prev + 1;
        }
        const void* nl = std::memchr(text.data() + p, '\n', text.size() - p);
        line_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        best = k;
        pending = true;
    });
    if (pending) emit();
}

// ---------------------------------------------------------------------------
// Reading files

// One reused buffer for the bytes of the file being examined.
class ReadBuffer {
public:
    // Reads the open regular file `file`: keeps its first `keep` bytes and reads
    // on up to `total` bytes in all (never more, even when the file has grown
    // since its size was taken), counting "\n" bytes when `count_lines`.
    // Returns false when the file cannot be read.
    bool read(const platform::FileDescriptor& file, std::uint64_t keep, std::uint64_t total, bool count_lines) {
        kept_ = 0;
        newlines_ = 0;
        keep = std::min(keep, total);
        reserve(static_cast<std::size_t>(keep) + kChunk);
        std::uint64_t done = 0;
        bool ok = true;
        while (done < total) {
            char* dst;
            std::size_t want;
            if (kept_ < keep) {
                dst = data_.get() + kept_;
                want = static_cast<std::size_t>(keep - kept_);
            } else {
                dst = data_.get() + kept_;  // scratch space past what is kept
                want = kChunk;
            }
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, total - done));
            std::size_t got = 0;
            try {
                got = platform::read_some(file, dst, want);
            } catch (const platform::IoError&) {
                ok = false;
                break;
            }
            if (got == 0) break;
            if (count_lines) newlines_ += util::count_newlines(std::string_view(dst, got));
            if (kept_ < keep) kept_ += got;
            done += got;
        }
        return ok;
    }

    std::string_view kept() const { return {data_.get(), kept_}; }
    std::uint64_t newlines() const { return newlines_; }

private:
    static constexpr std::size_t kChunk = 64 * 1024;

    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        data_.reset(new char[n]);
        capacity_ = n;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t kept_ = 0;
    std::uint64_t newlines_ = 0;
};

// ---------------------------------------------------------------------------
// The scan

std::string trim_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string_view file_name(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

bool has_hidden_segment(std::string_view rel) {
    return (!rel.empty() && rel.front() == '.') || rel.find("/.") != std::string_view::npos;
}

template <class Vec, class T>
void push_unique(Vec& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
}

// The OpenSpec counts, or nothing when the folder is missing or holds nothing.
std::optional<scan::OpenSpecInventory> openspec_counts(const project::Project& project) {
    const fs::path dir = project::openspec_dir(project.config, project.root);
    if (!platform::is_folder(dir)) return std::nullopt;
    scan::OpenSpecInventory out;
    out.capabilities = list_subdirs(dir / "specs");
    const fs::path changes = dir / "changes";
    if (platform::is_folder(changes)) {
        std::vector<std::string> names;
        try {
            names = platform::list_folder_sorted(changes);
        } catch (const platform::IoError&) {
            return std::nullopt;
        }
        for (const auto& n : names) {
            const fs::path change = changes / platform::path_from_utf8(n);
            if (!platform::file_status_or_missing(change).is_folder()) continue;
            if (n == "archive") {
                out.changes_archived = list_subdirs(change);
            } else {
                out.changes_active.push_back(util::utf8_lossy(n));
            }
        }
    }
    if (out.capabilities.empty() && out.changes_active.empty() && out.changes_archived.empty()) return std::nullopt;
    out.path = project::project_rel_path(project, dir);
    return out;
}

// One file handed from the walk to the per-file work.
struct Job {
    std::string rel;                             // root-relative, as listed; made valid UTF-8 by the per-file work
    std::shared_ptr<const WalkedFolder> folder;  // where the file is opened; let go once examined
    std::optional<std::uint64_t> size;           // when the walk already read it
};

// One code marker found by the per-file work; its text is in the batch.
struct FoundMarker {
    std::uint32_t line;
    std::uint32_t text_at;
    std::uint32_t text_size;
    std::uint8_t kind;  // index in kKeywords
};

// What the per-file work found; names are the classifier's constants.
struct FileResult {
    enum Status : std::uint8_t { Counted, NoMetadata, NotAFile } status = Counted;
    std::uint64_t size = 0;
    bool secret = false;
    std::optional<std::string_view> language;
    std::optional<std::uint64_t> lines;  // when counted
    std::optional<std::string_view> manifest;
    std::vector<std::string_view> frameworks;
    bool entry = false;
    bool is_test = false;
    std::optional<std::string_view> test_framework;
    bool disabled_tests = false;
    bool ci = false;
    bool doc = false;
    std::uint32_t first_marker = 0;  // in the batch's markers
    std::uint32_t marker_count = 0;
};

// The markers of a run of files, kept by the run: one list and one text for all.
struct FoundMarkers {
    std::vector<FoundMarker> list;
    std::string texts;
};

// The per-file work: classification and everything that reads the file.
// Safe to run on several threads at once, each with its own buffer.
class FileExaminer {
public:
    explicit FileExaminer(const project::Project& project)
        : secrets_(project.config.scan.secrets_patterns), line_limit_(project.config.scan.max_file_size_kb * 1024) {}

    void examine(Job& job, ReadBuffer& buffer, FileResult& r, FoundMarkers& found) const {
        // The name as listed opens the file; a path that is not UTF-8 is
        // shown with U+FFFD in its broken sequences.
        const std::size_t slash = job.rel.rfind('/');
        const std::string_view name = std::string_view(job.rel).substr(slash == std::string::npos ? 0 : slash + 1);
        std::string shown;
        if (!util::is_valid_utf8(job.rel)) shown = util::utf8_lossy(job.rel);
        const std::string_view rel = shown.empty() ? std::string_view(job.rel) : std::string_view(shown);

        const bool secret = secrets_.matches(rel);
        if (!secret) {
            r.language = language_for_path(rel);
            r.manifest = manifest_kind(file_name(rel));
            r.is_test = is_test_file(rel);
        }
        // A file that may be read is opened now, and its size comes from the
        // open descriptor; any other (a secret one above all) is only looked at.
        platform::FileDescriptor file;
        if (!secret && (r.language || r.manifest || r.is_test)) file = open(job, name, r);
        if (r.status == FileResult::Counted && file.get() < 0) look_at(job, name, r);
        job.folder.reset();
        if (!shown.empty()) job.rel = std::move(shown);  // `name` and `rel` are not used past here
        if (r.status != FileResult::Counted) return;
        if (secret) {
            r.secret = true;  // counted in the totals, never opened
            return;
        }
        const std::uint64_t size = r.size;
        const bool count = r.language && size <= line_limit_;
        const bool scan_markers = r.language && size <= kTextScanLimit;
        const bool scan_tests = r.is_test && size <= kTextScanLimit;

        // One read serves every step: the whole file for the line count and
        // the text scans, the first 64 KiB for a manifest.
        bool read_ok = false;
        if (file.get() >= 0 && (count || r.manifest || scan_markers || scan_tests)) {
            std::uint64_t total = 0;
            if (r.manifest) total = std::min(size, kManifestReadLimit);
            if (count || scan_markers || scan_tests) total = size;
            const std::uint64_t keep = (scan_markers || scan_tests) ? size : std::min(total, kManifestReadLimit);
            read_ok = buffer.read(file, keep, total, count);
        }
        file = platform::FileDescriptor();
        const std::string_view bytes = read_ok ? buffer.kept() : std::string_view();

        if (count) r.lines = read_ok ? buffer.newlines() + 1 : 0;
        if (r.manifest) {
            std::optional<std::string_view> text;
            if (read_ok) {
                const std::string_view head = bytes.substr(0, static_cast<std::size_t>(kManifestReadLimit));
                if (util::is_valid_utf8(head)) text = head;
            }
            r.frameworks = detect_frameworks(job.rel, text);
        }
        r.entry = is_entry_point(job.rel);

        // The whole file as text, for the disabled-test check and the markers.
        std::optional<bool> is_text;
        auto whole_text = [&]() -> std::optional<std::string_view> {
            if (!read_ok) return std::nullopt;
            if (!is_text) is_text = util::is_valid_utf8(bytes);
            return *is_text ? std::optional<std::string_view>(bytes) : std::nullopt;
        };
        if (r.is_test) {
            r.test_framework = test_framework_for(job.rel);
            if (scan_tests) {
                const auto text = whole_text();
                r.disabled_tests = text && has_disabled_tests(*text);
            }
        }
        r.ci = is_ci_file(job.rel);
        r.doc = is_doc_file(job.rel);
        if (scan_markers) {
            if (const auto text = whole_text()) {
                r.first_marker = static_cast<std::uint32_t>(found.list.size());
                for_each_marker(*text, [&](std::size_t kind, std::size_t line, std::string_view marker_text) {
                    found.list.push_back(
                        FoundMarker{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(found.texts.size()),
                                    static_cast<std::uint32_t>(marker_text.size()), static_cast<std::uint8_t>(kind)});
                    found.texts.append(marker_text);
                });
                r.marker_count = static_cast<std::uint32_t>(found.list.size()) - r.first_marker;
            }
        }
    }

private:
    // Opens the file for reading, without following a link and without
    // blocking, and takes its size from the open descriptor: one lookup of its
    // name in its folder. Returns no descriptor when that fails; look_at then
    // tells a vanished file or one that is no longer a regular file from one
    // that only cannot be read.
    static platform::FileDescriptor open(const Job& job, std::string_view name, FileResult& r) {
        try {
            std::uint64_t size = 0;
            platform::FileDescriptor file = job.folder->folder().open_file(name, platform::Links::no_follow, &size);
            r.size = job.size ? *job.size : size;
            return file;
        } catch (const platform::IoError&) {
            return {};
        }
    }

    // Reads the file's metadata without opening it.
    static void look_at(const Job& job, std::string_view name, FileResult& r) {
        if (job.size) {
            r.size = *job.size;
            return;
        }
        const platform::FileStatus st = job.folder->folder().status_or_missing(name, platform::Links::no_follow);
        if (!st.exists()) {
            r.status = FileResult::NoMetadata;
        } else if (!st.is_regular()) {
            r.status = FileResult::NotAFile;  // replaced since it was listed
        } else {
            r.size = st.size;
        }
    }

    scan::SecretNameMatcher secrets_;
    std::uint64_t line_limit_;
};

// A run of consecutive files, examined together by one worker.
struct Batch {
    std::vector<Job> jobs;
    std::vector<FileResult> results;
    FoundMarkers markers;
    bool done = false;
};

// The walk stays on the calling thread (it decides the order); the per-file
// work runs on a small pool of workers, and the results are folded into the
// inventory strictly in walk order by a thread of their own (with the totals
// and the progress events), so that the walk goes on meanwhile and the
// inventory is the same whatever the number of workers.
class Scanner {
public:
    Scanner(const project::Project& project, const ScanOptions& options)
        : project_(project), options_(options), examiner_(project) {
        unsigned n = std::thread::hardware_concurrency();
        n = std::min(n == 0 ? 1u : n, kMaxWorkers);
        if (n > 1) {
            for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
            folder_ = std::thread([this] { fold_in_order(); });
        }
    }

    ~Scanner() { stop(); }

    // Files come from the walk without their metadata; the workers read it.
    // The totals and the progress events follow in `fold`, in walk order.
    void on_file(const WalkedFile& f) {
        if (!current_) {
            std::unique_lock lock(mutex_);
            if (spare_.empty()) {
                lock.unlock();
                current_ = std::make_unique<Batch>();
                current_->jobs.reserve(kBatchFiles);
                current_->results.reserve(kBatchFiles);
            } else {
                current_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        current_->jobs.push_back(Job{std::string(f.path), f.folder, f.size});
        if (current_->jobs.size() >= kBatchFiles) submit();
    }

    scan::Inventory finish(bool git_history) {
        submit();
        if (folder_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                walk_ended_ = true;
            }
            batch_done_.notify_all();
            folder_.join();
            if (fold_error_) std::rethrow_exception(fold_error_);
        }
        stop();

        if (git_history) {
            phase("analizando historial git");
            inv_.git = git_history_stats(project_.root);
        }
        phase("detectando OpenSpec");
        inv_.openspec = openspec_counts(project_);

        phase("agrupando módulos");
        std::vector<const ScannedFile*> picked;
        for (const auto& f : files_) {
            if (f.language && !has_hidden_segment(f.path)) picked.push_back(&f);
        }
        const std::uint64_t file_limit = std::max<std::uint64_t>(project_.config.plan.max_files_per_task, 1);
        const std::uint64_t byte_limit = std::max<std::uint64_t>(project_.config.plan.max_bytes_per_task, 1);
        group_modules("", picked, file_limit, byte_limit, 0, inv_.modules);
        std::stable_sort(inv_.modules.begin(), inv_.modules.end(),
                         [](const scan::ModuleInfo& a, const scan::ModuleInfo& b) { return a.bytes > b.bytes; });
        return std::move(inv_);
    }

    scan::Inventory& inventory() { return inv_; }

private:
    static constexpr unsigned kMaxWorkers = 8;
    static constexpr std::size_t kBatchFiles = 256;
    // Batches handed out and not yet folded in, per worker: bounds memory.
    static constexpr std::size_t kInFlightPerWorker = 4;
    static constexpr std::size_t kSpareBatches = 8;

    void submit() {
        if (!current_ || current_->jobs.empty()) return;
        std::unique_ptr<Batch> batch = std::move(current_);
        batch->results.resize(batch->jobs.size());
        if (workers_.empty()) {
            examine_batch(*batch, inline_buffer_);
            fold(*batch);
            recycle(std::move(batch));
            return;
        }
        bool wake;
        {
            // The walk waits while too many batches are not yet folded in.
            std::unique_lock lock(mutex_);
            const std::size_t limit = workers_.size() * kInFlightPerWorker;
            batch_folded_.wait(lock, [&] { return in_order_.size() < limit || fold_error_; });
            if (fold_error_) std::rethrow_exception(fold_error_);
            todo_.push_back(batch.get());
            in_order_.push_back(std::move(batch));
            wake = idle_ > 0;
        }
        if (wake) work_ready_.notify_one();
    }

    // The folding thread: folds each batch once it is examined, in the order
    // the walk handed them out, until the walk has ended and all are folded.
    void fold_in_order() {
        std::unique_lock lock(mutex_);
        while (true) {
            batch_done_.wait(lock, [&] {
                return stopping_ || (!in_order_.empty() && in_order_.front()->done) ||
                       (walk_ended_ && in_order_.empty());
            });
            if (stopping_ || in_order_.empty()) return;
            std::unique_ptr<Batch> batch = std::move(in_order_.front());
            in_order_.pop_front();
            lock.unlock();
            try {
                fold(*batch);
            } catch (...) {
                // Out of memory or the like: the walk stops at its next batch.
                lock.lock();
                fold_error_ = std::current_exception();
                batch_folded_.notify_all();
                return;
            }
            lock.lock();
            recycle(std::move(batch));
            batch_folded_.notify_all();
        }
    }

    void work() {
        ReadBuffer buffer;
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            work_ready_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
            --idle_;
            if (todo_.empty()) return;  // stopping, nothing left
            Batch* batch = todo_.front();
            todo_.pop_front();
            lock.unlock();
            examine_batch(*batch, buffer);
            lock.lock();
            batch->done = true;
            if (batch == in_order_.front().get()) batch_done_.notify_all();
        }
    }

    void examine_batch(Batch& batch, ReadBuffer& buffer) {
        for (std::size_t i = 0; i < batch.jobs.size(); ++i) {
            try {
                examiner_.examine(batch.jobs[i], buffer, batch.results[i], batch.markers);
            } catch (const std::exception&) {
                // Out of memory or the like: the file gets no results of its own.
                FileResult& r = batch.results[i];
                r.secret = true;
                r.marker_count = 0;
            }
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        batch_done_.notify_all();
        if (folder_.joinable()) folder_.join();
        for (auto& t : workers_) t.join();
        workers_.clear();
    }

    // Adds one batch's results to the inventory, in walk order.
    void fold(Batch& batch) {
        for (std::size_t i = 0; i < batch.jobs.size(); ++i) {
            Job& job = batch.jobs[i];
            FileResult& r = batch.results[i];
            if (r.status == FileResult::NotAFile) continue;
            if (options_.progress && inv_.total_files % kProgressEvery == 0) {
                options_.progress(ScanProgress{ScanProgress::Files{job.rel, inv_.total_files}});
            }
            if (r.status == FileResult::NoMetadata) continue;  // not counted
            ++inv_.total_files;
            inv_.total_bytes += r.size;
            if (r.secret) continue;
            if (r.language) {
                auto& stats = inv_.languages[std::string(*r.language)];
                stats.files += 1;
                stats.bytes += r.size;
                if (r.lines) stats.lines += *r.lines;
            }
            if (r.manifest) inv_.manifests.push_back(job.rel + " (" + std::string(*r.manifest) + ")");
            for (const auto name : r.frameworks) push_unique(inv_.frameworks, name);
            if (r.entry) inv_.entrypoints.push_back(job.rel);
            if (r.is_test) {
                inv_.test_files.push_back(job.rel);
                if (r.test_framework) push_unique(inv_.test_frameworks, *r.test_framework);
                if (r.disabled_tests) inv_.disabled_tests.push_back(job.rel);
            }
            if (r.ci) inv_.ci_files.push_back(job.rel);
            if (r.doc) inv_.doc_files.push_back(job.rel);
            for (std::uint32_t k = r.first_marker; k < r.first_marker + r.marker_count; ++k) {
                const FoundMarker& m = batch.markers.list[k];
                inv_.markers.append(kKeywords[m.kind].word, job.rel, m.line,
                                    std::string_view(batch.markers.texts).substr(m.text_at, m.text_size));
            }

            ScannedFile sf;
            sf.path = std::move(job.rel);
            sf.size = r.size;
            if (r.language) sf.language = std::string(*r.language);
            sf.is_test = r.is_test;
            files_.push_back(std::move(sf));
        }
    }

    // A folded batch is used again for later files: its lists keep their room,
    // and millions of markers do not cost a fresh buffer for every batch.
    // Under the lock when there are workers.
    void recycle(std::unique_ptr<Batch> batch) {
        if (spare_.size() >= kSpareBatches) return;
        batch->jobs.clear();
        batch->results.clear();
        batch->markers.list.clear();
        batch->markers.texts.clear();
        batch->done = false;
        spare_.push_back(std::move(batch));
    }

    void phase(std::string_view text) {
        if (options_.progress) options_.progress(ScanProgress{ScanProgress::Phase{text}});
    }

    const project::Project& project_;
    const ScanOptions& options_;
    FileExaminer examiner_;
    scan::Inventory inv_;
    std::vector<ScannedFile> files_;

    std::unique_ptr<Batch> current_;
    std::vector<std::unique_ptr<Batch>> spare_;  // folded batches, ready for more files
    ReadBuffer inline_buffer_;
    std::vector<std::thread> workers_;
    std::thread folder_;  // folds the batches in; with the workers only
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_done_;           // the oldest batch is examined, or the walk has ended
    std::condition_variable batch_folded_;         // there is room for another batch
    std::deque<Batch*> todo_;                      // waiting for a worker
    std::deque<std::unique_ptr<Batch>> in_order_;  // handed out, not yet folded
    unsigned idle_ = 0;                            // workers waiting for a batch
    bool walk_ended_ = false;
    bool stopping_ = false;
    std::exception_ptr fold_error_;
};

}  // namespace

scan::Inventory scan_repository(const project::Project& project, const ScanOptions& options) {
    return scan_repository(project, options, GitUserEnv::from_environment(project.root));
}

scan::Inventory scan_repository(const project::Project& project, const ScanOptions& options,
                                const GitUserEnv& git_env) {
    const auto& cfg = project.config;
    ExclusionInputs inputs;
    inputs.exclude = cfg.paths.exclude;
    inputs.secrets_patterns = cfg.scan.secrets_patterns;
    inputs.knowledge = trim_trailing_slashes(cfg.paths.knowledge);
    inputs.docs = trim_trailing_slashes(cfg.paths.docs);
    inputs.openspec = trim_trailing_slashes(cfg.openspec.path);
    inputs.exclude_docs_folder = generated_docs_marker(project.workspace);
    const ExclusionSet exclusions = build_exclusion_set(inputs);

    Scanner scanner(project, options);
    scan::Inventory& inv = scanner.inventory();
    inv.version = 1;
    inv.generated_at = scan::format_generated_at(std::chrono::system_clock::now());
    inv.project_root = util::utf8_lossy(platform::utf8_of(project.root));

    const std::function<void(const WalkedFile&)> on_file = [&](const WalkedFile& f) { scanner.on_file(f); };
    walk_files(project.root, exclusions, on_file, git_env, /*read_sizes=*/false);
    return scanner.finish(options.git_history);
}

}  // namespace zorv::scan
