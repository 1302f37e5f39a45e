#include "scan/scanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/secret_glob.hpp"
#include "core/utf8_text.hpp"
#include "scan/classify.hpp"
#include "scan/git.hpp"
#include "scan/modules.hpp"
#include "scan/walker.hpp"

namespace zorv::scan {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Byte helpers

inline std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// 0x80 in every byte of `w` that is zero, 0 elsewhere (exact, no borrows).
inline std::uint64_t zero_bytes(std::uint64_t w) {
    const std::uint64_t t = (w & kLow7) + kLow7;
    return ~(t | w | kLow7);
}

// Number of "\n" bytes in `s`.
std::uint64_t count_newlines(const char* s, std::size_t n) {
    std::uint64_t count = 0;
    std::size_t i = 0;
    constexpr std::uint64_t nl = kOnes * '\n';
    for (; i + 8 <= n; i += 8) count += static_cast<std::uint64_t>(__builtin_popcountll(zero_bytes(load64(s + i) ^ nl)));
    for (; i < n; ++i) count += s[i] == '\n';
    return count;
}

// Well-formed UTF-8, with a quick path over ASCII runs.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    constexpr std::uint64_t high = kOnes * 0x80;
    for (; i + 8 <= s.size(); i += 8) {
        if (load64(s.data() + i) & high) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    // i is at a character boundary: everything before it is ASCII.
    return i == s.size() || core::is_valid_utf8(s.substr(i));
}

inline bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The first `chars` characters of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == chars) return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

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

// Calls `on_candidate(p)` for every position whose first two bytes begin one
// of the keywords ("TO", "FI", "HA", "XX", "de" in any case), in order.
template <class Fn>
void for_each_candidate(std::string_view text, Fn&& on_candidate) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i T = _mm_set1_epi8('T'), O = _mm_set1_epi8('O');
    const __m128i F = _mm_set1_epi8('F'), I = _mm_set1_epi8('I');
    const __m128i H = _mm_set1_epi8('H'), A = _mm_set1_epi8('A');
    const __m128i X = _mm_set1_epi8('X');
    const __m128i lower = _mm_set1_epi8(0x20);
    const __m128i d = _mm_set1_epi8('d'), e = _mm_set1_epi8('e');
    for (; i + 17 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        __m128i m = _mm_and_si128(_mm_cmpeq_epi8(a, T), _mm_cmpeq_epi8(b, O));
        m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(a, F), _mm_cmpeq_epi8(b, I)));
        m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(a, H), _mm_cmpeq_epi8(b, A)));
        m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(a, X), _mm_cmpeq_epi8(b, X)));
        m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, lower), d),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, lower), e)));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
        while (bits) {
            on_candidate(i + static_cast<std::size_t>(__builtin_ctz(bits)));
            bits &= bits - 1;
        }
    }
#endif
    for (; i + 1 < n; ++i) {
        const char a = s[i], b = s[i + 1];
        if ((a == 'T' && b == 'O') || (a == 'F' && b == 'I') || (a == 'H' && b == 'A') || (a == 'X' && b == 'X') ||
            ((a | 0x20) == 'd' && (b | 0x20) == 'e')) {
            on_candidate(i);
        }
    }
}

// ---------------------------------------------------------------------------
// Reading files

// One reused buffer for the bytes of the file being examined.
class ReadBuffer {
public:
    // Reads the regular file at `path`: keeps its first `keep` bytes and reads
    // on up to `total` bytes in all (never more, even when the file has grown
    // since its size was taken), counting "\n" bytes when `count_lines`. The
    // descriptor is opened without blocking and without following a link, so
    // a FIFO or device swapped in after the walk is refused at once.
    // Returns false when the file cannot be opened or read.
    bool read(const char* path, std::uint64_t keep, std::uint64_t total, bool count_lines) {
        kept_ = 0;
        newlines_ = 0;
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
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
            const ssize_t n = ::read(fd, dst, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            const auto got = static_cast<std::size_t>(n);
            if (count_lines) newlines_ += count_newlines(dst, got);
            if (kept_ < keep) kept_ += got;
            done += got;
        }
        ::close(fd);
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
std::optional<core::OpenSpecInventory> openspec_counts(const core::Project& project) {
    const fs::path dir = core::openspec_dir(project.config, project.root);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    core::OpenSpecInventory out;
    out.capabilities = list_subdirs(dir / "specs");
    const fs::path changes = dir / "changes";
    if (fs::is_directory(changes, ec)) {
        DIR* d = ::opendir(changes.c_str());
        if (!d) return std::nullopt;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            names.emplace_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            struct stat st {};
            if (::stat((changes / n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (n == "archive") {
                out.changes_archived = list_subdirs(changes / n);
            } else {
                out.changes_active.push_back(core::utf8_lossy(n));
            }
        }
    }
    if (out.capabilities.empty() && out.changes_active.empty() && out.changes_archived.empty()) return std::nullopt;
    out.path = core::project_rel_path(project, dir);
    return out;
}

class Scanner {
public:
    Scanner(const core::Project& project, const ScanOptions& options)
        : project_(project),
          options_(options),
          secrets_(project.config.scan.secrets_patterns),
          line_limit_(project.config.scan.max_file_size_kb * 1024) {}

    void on_file(const WalkedFile& f) {
        std::string_view raw = f.path;
        if (!valid_utf8(raw)) {
            lossy_ = core::utf8_lossy(raw);
            raw = lossy_;
        }
        const std::string_view rel = raw;
        if (options_.progress && inv_.total_files % kProgressEvery == 0) {
            options_.progress(ScanProgress{ScanProgress::Files{rel, inv_.total_files}});
        }
        if (!f.size) return;
        const std::uint64_t size = *f.size;
        ++inv_.total_files;
        inv_.total_bytes += size;
        if (secrets_.matches(rel)) return;

        const std::optional<std::string_view> language = language_for_path(rel);
        const std::optional<std::string_view> manifest = manifest_kind(file_name(rel));
        const bool is_test = is_test_file(rel);
        const bool count = language && size <= line_limit_;
        const bool scan_markers = language && size <= kTextScanLimit;
        const bool scan_tests = is_test && size <= kTextScanLimit;

        // One read serves every step: the whole file for the line count and
        // the text scans, the first 64 KiB for a manifest.
        bool read_ok = false;
        if (count || manifest || scan_markers || scan_tests) {
            std::uint64_t total = 0;
            if (manifest) total = std::min(size, kManifestReadLimit);
            if (count || scan_markers || scan_tests) total = size;
            const std::uint64_t keep = (scan_markers || scan_tests) ? size : std::min(total, kManifestReadLimit);
            read_ok = buffer_.read(f.full_path.data(), keep, total, count);
        }
        const std::string_view bytes = buffer_.kept();

        if (language) {
            auto& stats = inv_.languages[std::string(*language)];
            stats.files += 1;
            stats.bytes += size;
            if (count) stats.lines += read_ok ? buffer_.newlines() + 1 : 0;
        }

        if (manifest) {
            inv_.manifests.push_back(std::string(rel) + " (" + std::string(*manifest) + ")");
            std::optional<std::string_view> text;
            if (read_ok) {
                const std::string_view head = bytes.substr(0, static_cast<std::size_t>(kManifestReadLimit));
                if (valid_utf8(head)) text = head;
            }
            for (const auto name : detect_frameworks(rel, text)) push_unique(inv_.frameworks, name);
        }

        if (is_entry_point(rel)) inv_.entrypoints.emplace_back(rel);

        // The whole file as text, for the disabled-test check and the markers.
        std::optional<bool> whole_is_text;
        auto whole_text = [&]() -> std::optional<std::string_view> {
            if (!read_ok) return std::nullopt;
            if (!whole_is_text) whole_is_text = valid_utf8(bytes);
            return *whole_is_text ? std::optional<std::string_view>(bytes) : std::nullopt;
        };

        if (is_test) {
            inv_.test_files.emplace_back(rel);
            if (const auto fw = test_framework_for(rel)) push_unique(inv_.test_frameworks, *fw);
            if (scan_tests) {
                if (const auto text = whole_text(); text && has_disabled_tests(*text)) {
                    inv_.disabled_tests.emplace_back(rel);
                }
            }
        }
        if (is_ci_file(rel)) inv_.ci_files.emplace_back(rel);
        if (is_doc_file(rel)) inv_.doc_files.emplace_back(rel);
        if (scan_markers) {
            if (const auto text = whole_text()) find_markers(*text, rel, inv_.markers);
        }

        ScannedFile sf;
        sf.path = std::string(rel);
        sf.size = size;
        if (language) sf.language = std::string(*language);
        sf.is_test = is_test;
        files_.push_back(std::move(sf));
    }

    core::Inventory finish(bool git_history) {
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
                         [](const core::ModuleInfo& a, const core::ModuleInfo& b) { return a.bytes > b.bytes; });
        return std::move(inv_);
    }

    core::Inventory& inventory() { return inv_; }

private:
    void phase(std::string_view text) {
        if (options_.progress) options_.progress(ScanProgress{ScanProgress::Phase{text}});
    }

    const core::Project& project_;
    const ScanOptions& options_;
    core::SecretNameMatcher secrets_;
    std::uint64_t line_limit_;
    core::Inventory inv_;
    std::vector<ScannedFile> files_;
    ReadBuffer buffer_;
    std::string lossy_;
};

}  // namespace

void find_markers(std::string_view text, std::string_view rel, std::vector<core::Marker>& out) {
    // Keywords never hold "\n", so each one lies within a line, and the byte
    // before or after an occurrence is a line end exactly when the line ends
    // there: testing the boundaries in the whole text is the same as per line.
    std::size_t line = 1;        // number of the line that starts at line_start
    std::size_t line_start = 0;
    std::size_t line_end = 0;    // end of the line holding the pending marker
    std::size_t best = kKeywordCount;
    bool pending = false;

    auto emit = [&] {
        std::string_view l = text.substr(line_start, line_end - line_start);
        l = first_chars(core::trim_unicode_ws(l), kMarkerTextChars);
        out.push_back(core::Marker{std::string(kKeywords[best].word), std::string(rel), static_cast<std::uint32_t>(line),
                                   std::string(l)});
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
        line += count_newlines(text.data() + line_start, p - line_start);
        if (const void* prev = ::memrchr(text.data() + line_start, '\n', p - line_start)) {
            line_start = static_cast<std::size_t>(static_cast<const char*>(prev) - text.data()) + 1;
        }
        const void* nl = std::memchr(text.data() + p, '\n', text.size() - p);
        line_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        best = k;
        pending = true;
    });
    if (pending) emit();
}

core::Inventory scan_repository(const core::Project& project, const ScanOptions& options) {
    return scan_repository(project, options, GitUserEnv::from_environment());
}

core::Inventory scan_repository(const core::Project& project, const ScanOptions& options, const GitUserEnv& git_env) {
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
    core::Inventory& inv = scanner.inventory();
    inv.version = 1;
    inv.generated_at = core::format_generated_at(std::chrono::system_clock::now());
    inv.project_root = core::utf8_lossy(project.root.native());

    const std::function<void(const WalkedFile&)> on_file = [&](const WalkedFile& f) { scanner.on_file(f); };
    walk_files(project.root, exclusions, on_file, git_env);
    return scanner.finish(options.git_history);
}

}  // namespace zorv::scan
