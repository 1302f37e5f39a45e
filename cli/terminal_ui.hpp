#pragma once
// The program's interactive terminal routines: a spinner for long work, a text
// prompt with a default answer and a yes/no confirmation. All three write only
// on standard error.
#include <memory>
#include <string>
#include <string_view>

namespace zorv::cli {

// A handle to one spinner line on standard error: the frame (cyan), the
// message and the time elapsed (dim), redrawn by a ticker thread every 90 ms.
//
// Copies are handles to the same spinner; the ticker stops when the spinner is
// finished or when the last handle is dropped (an unfinished spinner then
// erases its line). A hidden spinner (progress off) has the same operations
// and draws nothing, `println` included.
class Spinner {
public:
    // A hidden spinner.
    Spinner() = default;

    void set_message(std::string message);
    // Prints a line above the spinner, which keeps running below it.
    void println(std::string_view line);
    // Restarts the elapsed-time counter.
    void reset_elapsed();
    // Stops the spinner and leaves its line with the frame "✓".
    void finish();
    // Stops the spinner and erases its line; nothing of it remains.
    void finish_and_clear();
    bool is_hidden() const { return state_ == nullptr; }

    struct State;

private:
    friend Spinner make_spinner(std::string message, bool visible, int fd, bool colors);
    std::shared_ptr<State> state_;
};

// A spinner that is drawn when the progress switch is on, hidden otherwise.
Spinner new_spinner(std::string message);
Spinner new_spinner_str(std::string_view message);
// A spinner drawn on `fd` when `visible` (the constructors above use stderr,
// the progress switch, and colours unless NO_COLOR is non-empty).
Spinner make_spinner(std::string message, bool visible, int fd, bool colors);

// The compact form of an elapsed time: "0s", "59s", "1m", "2h", "3d".
std::string compact_elapsed(double seconds);

// Asks for a text on standard error; returns the trimmed answer, or `default_answer`
// for an empty answer or when standard input is not a terminal (nothing is
// printed or read then). Flush and read failures throw platform::IoError.
std::string prompt_text(std::string_view question, std::string_view default_answer);

// Asks a yes/no question ("[s/N]"). Returns true at once when `yes`; fails with
// "operación requiere confirmación; usa --yes en modo no interactivo" when
// standard input is not a terminal.
bool confirm(std::string_view question, bool yes);

}  // namespace zorv::cli
