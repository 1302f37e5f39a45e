/*
 * Draws a one-line animated spinner on a file descriptor and asks the user questions on standard
 * error. A Spinner is a handle to a shared State. A handle without a State ignores every call,
 * which is how a hidden spinner works. The State draws once when built; a ticker thread then
 * advances the frame every tick under the mutex, with redraws limited by a token bucket. stop
 * marks the State stopped, writes the last line, then wakes and joins the ticker. Prompts read
 * standard input line by line and trim Unicode white space.
 */
#include "cli/terminal_ui.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "cli/progress.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "platform/terminal.hpp"
#include "util/text_escape.hpp"

namespace zorv::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::size_t kFrameCount = std::size(kFrames);
constexpr const char* kFinishedFrame = "✓";
constexpr auto kTick = std::chrono::milliseconds(90);
// Redraw limit: 20 per second on average, bursts of up to 20.
constexpr double kRedrawRate = 20.0;
constexpr double kRedrawBurst = 20.0;

constexpr const char* kClearLine = "\r\x1b[2K";

void write_all(int fd, const std::string& text) {
    platform::write_all_to(fd, text);  // drawing errors are ignored
}

bool no_color_set() {
    // NO_COLOR only turns colours off when it is set to a non-empty value.
    const auto value = platform::environment_value("NO_COLOR");
    return value && !value->empty();
}

}  // namespace

struct Spinner::State {
    State(std::string msg, int out_fd, bool use_colors)
        : message(std::move(msg)), fd(out_fd), colors(use_colors), started(Clock::now()), last_refill(started) {
        // This first draw is forced past the rate limit. It happens before the ticker exists, so
        // it needs no lock.
        draw_locked(true);
        // The thread captures this, so the State must stay in place. It lives behind make_shared,
        // and the destructor joins the thread through stop.
        ticker = std::thread([this] { run_ticker(); });
    }

    ~State() { stop(false); }

    void run_ticker() {
        std::unique_lock lock(mutex);
        while (!stopped) {
            // The wait returns true only once stopped is set, which ends the loop without another
            // frame. A plain timeout advances the frame instead.
            if (cv.wait_for(lock, kTick, [this] { return stopped; })) break;
            frame = (frame + 1) % kFrameCount;
            draw_locked(false);
        }
    }

    // Takes one redraw token; false when the limit is reached.
    bool take_token() {
        auto now = Clock::now();
        double secs = std::chrono::duration<double>(now - last_refill).count();
        last_refill = now;
        // The bucket refills at 20 tokens per elapsed second, capped at 20. For example, 0.5
        // tokens plus 0.03 s gives 1.1 tokens; one is spent and 0.1 is left.
        tokens = std::min(kRedrawBurst, tokens + secs * kRedrawRate);
        if (tokens < 1.0) return false;
        tokens -= 1.0;
        return true;
    }

    std::string line(const char* frame_text) const {
        double secs = std::chrono::duration<double>(Clock::now() - started).count();
        std::string elapsed = compact_elapsed(secs);
        if (colors) {
            return fmt::format("\x1b[36m{}\x1b[0m {} \x1b[2m{}\x1b[0m", frame_text, message, elapsed);
        }
        return fmt::format("{} {} {}", frame_text, message, elapsed);
    }

    void draw_locked(bool force) {
        if (stopped) return;
        // take_token runs even when the draw is forced. A forced draw therefore spends a token if
        // one is there, but it is never skipped.
        if (!take_token() && !force) return;
        write_all(fd, kClearLine + line(kFrames[frame]));
    }

    // Stops the ticker; `finished` leaves the line with the finished frame,
    // otherwise the line is erased.
    void stop(bool finished) {
        {
            std::lock_guard lock(mutex);
            // A second stop, such as finish followed by the destructor, returns here without
            // writing or joining again.
            if (stopped) return;
            stopped = true;
            if (finished) {
                write_all(fd, kClearLine + line(kFinishedFrame) + "\n");
            } else {
                write_all(fd, kClearLine);
            }
        }
        // Notify and join come after the lock is released, because the ticker needs the mutex to
        // wake up and leave its loop.
        cv.notify_all();
        if (ticker.joinable()) ticker.join();
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::string message;
    int fd;
    bool colors;
    Clock::time_point started;
    Clock::time_point last_refill;
    double tokens = kRedrawBurst;
    std::size_t frame = 0;
    bool stopped = false;
    std::thread ticker;
};

void Spinner::set_message(std::string message) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->message = std::move(message);
    state_->draw_locked(false);
}

void Spinner::println(std::string_view text) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // The spinner line is erased and the text written on a line of its own. The spinner is then
    // redrawn below it, forced so it reappears even when out of tokens.
    write_all(state_->fd, kClearLine + std::string(text) + "\n");
    state_->draw_locked(true);
}

void Spinner::reset_elapsed() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->started = Clock::now();
}

void Spinner::finish() {
    if (state_) state_->stop(true);
}

void Spinner::finish_and_clear() {
    if (state_) state_->stop(false);
}

Spinner make_spinner(std::string message, bool visible, int fd, bool colors) {
    Spinner s;
    // An invisible spinner keeps a null state, so no call on it writes anything or starts a
    // thread.
    if (visible) s.state_ = std::make_shared<Spinner::State>(std::move(message), fd, colors);
    return s;
}

Spinner new_spinner(std::string message) {
    return make_spinner(std::move(message), progress_enabled(), platform::kStderrDescriptor, !no_color_set());
}

Spinner new_spinner_str(std::string_view message) { return new_spinner(std::string(message)); }

std::string compact_elapsed(double seconds) {
    // Values truncate toward zero: 59.9 gives "59s", 3599 gives "59m", and 90000 gives "1d".
    auto s = static_cast<long long>(seconds);
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m", s / 60);
    if (s < 86400) return fmt::format("{}h", s / 3600);
    return fmt::format("{}d", s / 86400);
}

namespace {

// The answer with Unicode white space (the White_Space property, no-break
// spaces included) removed at both ends.
icu::UnicodeString trimmed(std::string_view answer) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(answer.data(), static_cast<int32_t>(answer.size())));
    // The scan runs backwards by code point. Given the index of a trailing surrogate, char32At
    // returns the whole pair, and U16_LENGTH then steps over both units.
    int32_t end = u.length();
    while (end > 0) {
        UChar32 c = u.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
    }
    int32_t start = 0;
    while (start < end) {
        UChar32 c = u.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    // Offsets are in UTF-16 units. An answer made only of white space gives start == end, which
    // yields an empty string.
    return icu::UnicodeString(u, start, end - start);
}

}  // namespace

// White space trimmed at both ends (Unicode white space).
static std::string trim_answer(std::string_view answer) {
    icu::UnicodeString u = trimmed(answer);
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Whether an answer means yes: after trimming and Unicode lowercasing it is
// one of "s", "y", "si", "sí", "yes".
static bool is_yes_answer(std::string_view answer) {
    icu::UnicodeString u = trimmed(answer);
    // Root-locale lowercasing lets "SÍ" and "Yes" count as yes.
    u.toLower(icu::Locale::getRoot());
    std::string s;
    u.toUTF8String(s);
    return s == "s" || s == "y" || s == "si" || s == "sí" || s == "yes";
}

namespace {

// One line from standard input without its line break; end of input reads as
// an empty line.
std::string read_line() {
    std::string out;
    char buf[512];
    while (true) {
        // fgets returns null both at end of input and on error. Only the error throws; end of
        // input just ends the line, which may be empty.
        if (std::fgets(buf, sizeof buf, stdin) == nullptr) {
            if (std::ferror(stdin)) throw platform::IoError::last();
            break;
        }
        out += buf;
        // A line longer than the buffer arrives in pieces, so the loop goes on until a piece ends
        // with a newline.
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
            break;
        }
    }
    return out;
}

void flush_stderr() {
    if (std::fflush(stderr) != 0) throw platform::IoError::last();
}

}  // namespace

std::string prompt_text(std::string_view question, std::string_view default_answer) {
    // Without a terminal, the question is not written and the default comes back as given.
    if (!platform::stdin_is_terminal()) return std::string(default_answer);
    if (default_answer.empty()) {
        platform::write_text(stderr, fmt::format("{}: ", question));
    } else {
        // The default may be a folder's name: shown escaped, kept as it is.
        platform::write_text(stderr, fmt::format("{} [{}]: ", question, util::escape_control_chars(default_answer)));
    }
    flush_stderr();
    std::string answer = trim_answer(read_line());
    // A blank answer takes the default, which is returned unescaped even though it was shown
    // escaped.
    return answer.empty() ? std::string(default_answer) : answer;
}

bool confirm(std::string_view question, bool yes) {
    if (yes) return true;
    // Without --yes and without a terminal, the command fails instead of waiting for input or
    // assuming an answer.
    if (!platform::stdin_is_terminal()) {
        throw platform::Error("operación requiere confirmación; usa --yes en modo no interactivo");
    }
    platform::write_text(stderr, fmt::format("{} [s/N] ", question));
    flush_stderr();
    // Anything other than a yes word means no, including an empty line or end of input.
    return is_yes_answer(read_line());
}

}  // namespace zorv::cli
